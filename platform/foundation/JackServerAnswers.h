#pragma once
// Whether the JACK server still runs a client. The shutdown notice may never come (libjack tearing
// down another client of the process when the server died can take it along), and a stopped or
// hung server sends none: only the client's cycles, stopping, tell then.

#include "JackLibrary.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <utility>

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
// after a quiet second it looks whether the server ran any of `client`'s cycles meanwhile
// (`cycles` counts them, `seen` keeps the count the last look saw). True when `woken` still does
// not hold and it ran none: the server is stopped, hung, or gone without its notice. Asking the
// server would tell a dead one, but a stopped one holds the request until it runs again.
template <class Predicate>
bool jackServerWentSilently(JackWake& wake, Predicate woken, jack_client_t* client,
                            const std::atomic<std::uint64_t>& cycles, std::uint64_t& seen) {
    if (woken() || wake.waitFor(std::chrono::seconds(1)) || !client) {
        seen = cycles.load();
        return false;
    }
    const std::uint64_t counted = cycles.load();
    return counted == std::exchange(seen, counted) && !woken();
}
