#pragma once
// Tasks a peer's thread hands to the main queue, at most a fixed number waiting there. A peer
// faster than the main thread takes them would otherwise grow the program without limit; the
// newest beyond the limit are refused and that is said once while it lasts. The tasks taken keep
// their place on the main queue among every other surface's, so arrival order is unchanged.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class MainPostLimit {
public:
    // What one peer surface may have waiting: far more than any show takes at once.
    static constexpr int kPeerCommands = 1024;

    // `what` names the tasks in the log line ("OSC commands").
    explicit MainPostLimit(std::string what, int max = kPeerCommands);

    // Any thread. Posts `task` to the main queue unless `max` posted tasks have not run yet;
    // false when refused.
    bool post(std::function<void()> task);

    int maximum() const { return max_; }

private:
    struct Count {
        std::atomic<int> waiting{0};
        std::atomic<bool> refusing{false};
    };
    std::shared_ptr<Count> count_ = std::make_shared<Count>();  // the posted tasks may outlive us
    std::string what_;
    int max_;
};
