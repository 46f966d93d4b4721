#pragma once
// One log line per interval for what a sender may repeat by the thousand (a controller's typo, a
// fader's bad value): the first of an interval is logged, the rest counted for the next line.
// Any thread.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

class LogInterval {
public:
    static constexpr std::chrono::seconds kInterval{10};

    // How many were left out since the last line when this one is to be logged; nothing while
    // the interval of the last line lasts.
    std::optional<std::size_t> admit()
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (lastReport_ && now - *lastReport_ < kInterval) {
            ++unreported_;
            return std::nullopt;
        }
        lastReport_ = now;
        const std::size_t leftOut = unreported_;
        unreported_ = 0;
        return leftOut;
    }

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
    std::size_t unreported_ = 0;
};
