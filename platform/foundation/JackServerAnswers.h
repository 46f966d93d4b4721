#pragma once
// Whether the JACK server still answers for `client`. The shutdown notice may never come (libjack
// tearing down another client of the process when the server died can take it along); only a
// request to the server tells then. Not from a real-time thread: it waits for the server.

#include <jack/jack.h>

#include <chrono>

// How often a watcher asks.
constexpr auto kJackAnswerCheckInterval = std::chrono::seconds(1);

inline bool jackServerAnswers(jack_client_t* client) {
    char* uuid = jack_get_uuid_for_client_name(client, jack_get_client_name(client));
    if (!uuid) return false;
    jack_free(uuid);
    return true;
}
