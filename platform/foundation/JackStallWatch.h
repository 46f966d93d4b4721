#pragma once
// A JACK server may go without its shutdown notice reaching a client: libjack drops it when
// another client of the same process closes as the server goes. The client then waits for ever
// on a server that runs no more cycles. Its watcher thread reads the process callback's cycle
// count at least once a second and takes a count that has not moved for `limit` as the server's
// loss.
//
//     JackStallWatch stall;
//     stall.restart(cycles);                     // a client of the server that runs now
//     if (stall.stalled(cycles)) serverLost();    // each wake of the watcher

#include <chrono>
#include <cstdint>

class JackStallWatch {
public:
    static constexpr std::chrono::milliseconds kCheckInterval{500};

    explicit JackStallWatch(std::chrono::milliseconds limit = std::chrono::seconds(3)) : limit_(limit) {}

    // Counts from now: the client has just been opened.
    void restart(std::uint64_t cycles) {
        cycles_ = cycles;
        moved_ = std::chrono::steady_clock::now();
    }
    // True once `cycles` has stood still for the limit; then counts afresh.
    bool stalled(std::uint64_t cycles) {
        const auto now = std::chrono::steady_clock::now();
        if (cycles != cycles_) {
            restart(cycles);
            return false;
        }
        if (now - moved_ < limit_) return false;
        restart(cycles);
        return true;
    }
    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::chrono::milliseconds limit_;
    std::uint64_t cycles_ = 0;
    std::chrono::steady_clock::time_point moved_ = std::chrono::steady_clock::now();
};
