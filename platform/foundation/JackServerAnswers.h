#pragma once
// Whether the JACK server still answers for a client. The shutdown notice may never come (libjack
// tearing down another client of the process when the server died can take it along); only a
// request to the server tells then. Not from a real-time thread: it waits for the server.

#include "JackLibrary.h"

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <ctime>

inline bool jackServerAnswers(jack_client_t* client) {
    char* uuid = libjack().jack_get_uuid_for_client_name(client, libjack().jack_get_client_name(client));
    if (!uuid) return false;
    libjack().jack_free(uuid);
    return true;
}

// What wakes a backend's watcher thread. libjack runs a client's callbacks on its own threads and,
// closing a client whose server has gone, cancels them asynchronously wherever they stand: a
// callback cut inside a lock, an allocation or a condition variable's notify leaves the lock
// taken or ends the program. So a callback only stores atomic flags and posts this semaphore,
// which takes no lock; a post is kept until the watcher takes it, none is missed.
class JackWake {
public:
    JackWake() { sem_init(&posted_, 0, 0); }
    ~JackWake() { sem_destroy(&posted_); }
    JackWake(const JackWake&) = delete;
    JackWake& operator=(const JackWake&) = delete;

    void post() { sem_post(&posted_); }
    // True when a post came within `limit`; the posts piled up meanwhile go with it (the watcher
    // reads every flag each time it wakes).
    bool waitFor(std::chrono::milliseconds limit) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const auto nanoseconds = std::chrono::nanoseconds(limit).count() + until.tv_nsec;
        until.tv_sec += time_t(nanoseconds / 1000000000);
        until.tv_nsec = long(nanoseconds % 1000000000);
        int waited;
        while ((waited = sem_clockwait(&posted_, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
        }
        if (waited != 0) return false;
        while (sem_trywait(&posted_) == 0) {
        }
        return true;
    }

private:
    sem_t posted_{};
};

// A backend's watcher thread waits on `wake` for a second at most, unless `woken` holds already;
// after a quiet second it asks the server for `client` (none: nothing to ask). True when the
// server did not answer and `woken` still does not hold: the server went without its notice.
// `client` is the watcher's own to change, so no lock is taken for the request.
template <class Predicate>
bool jackServerWentSilently(JackWake& wake, Predicate woken, jack_client_t* client) {
    if (woken() || wake.waitFor(std::chrono::seconds(1)) || !client) return false;
    return !jackServerAnswers(client) && !woken();
}
