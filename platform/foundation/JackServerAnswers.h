#pragma once
// Whether the JACK server still answers for a client. The shutdown notice may never come (libjack
// tearing down another client of the process when the server died can take it along); only a
// request to the server tells then. Not from a real-time thread: it waits for the server.

#include "JackLibrary.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

inline bool jackServerAnswers(jack_client_t* client) {
    char* uuid = libjack().jack_get_uuid_for_client_name(client, libjack().jack_get_client_name(client));
    if (!uuid) return false;
    libjack().jack_free(uuid);
    return true;
}

// A backend's watcher thread waits on `wake` until `woken` holds; after each quiet second it asks
// the server for `client` (none: nothing to ask), `lock` released meanwhile. True when the server
// did not answer and nothing woke the watcher meanwhile: the server went without its notice.
// `client` is the watcher's own to change, so no other lock is taken for the request.
template <class Predicate>
bool jackServerWentSilently(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Predicate woken,
                            jack_client_t* client) {
    if (wake.wait_for(lock, std::chrono::seconds(1), woken) || !client) return false;
    lock.unlock();
    const bool answers = jackServerAnswers(client);
    lock.lock();
    return !answers && !woken();
}
