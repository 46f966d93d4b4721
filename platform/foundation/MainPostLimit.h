#pragma once
// Tasks a peer's thread hands to the main queue, at most a fixed number waiting there. A peer
// faster than the main thread takes them would otherwise grow the program without limit; the
// newest beyond the limit are refused and that is said once while it lasts. The tasks taken keep
// their place on the main queue among every other surface's, so arrival order is unchanged.
//
// A task that sets a value (a cue's loop, the master fader) may fold: when the task the peer
// posted last sets the same value of the same subject and has not begun, the new task takes its
// place there, counted once. A controller's stream of states then waits as its latest one, so
// what follows the stream is not held up behind it nor refused for it; what was posted between
// two such tasks keeps them apart, so each command still takes effect in its place.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class MainPostLimit {
public:
    // What one peer surface may have waiting: far more than any show takes at once.
    static constexpr int kPeerCommands = 1024;

    // The value a folding task sets: `property` (the address of a constant naming it) of
    // `subject` (an object's address, nullptr for the program's own values).
    struct Fold {
        const void* subject = nullptr;
        const void* property = nullptr;
        bool operator==(const Fold&) const = default;
    };

    // `what` names the tasks in the log line ("OSC commands").
    explicit MainPostLimit(std::string what, int max = kPeerCommands);
    // A limit of its own for more tasks of the peer that posts through `peer`: a task folds only
    // into the task posted last through either.
    MainPostLimit(std::string what, int max, const MainPostLimit& peer);

    // Any thread. Posts `task` to the main queue unless `max` posted tasks have not run yet;
    // false when refused.
    bool post(std::function<void()> task);
    // As post(), but `task` takes the place of the task posted last through this limit or its
    // peers when that one has the same `fold` and has not begun (true, nothing more waits).
    bool post(std::function<void()> task, Fold fold);

    int maximum() const { return max_; }

private:
    struct Count {
        std::atomic<int> waiting{0};
        std::atomic<bool> refusing{false};
    };
    struct Waiting;
    // What the peer posted last, shared by its limits. Its lock also guards each waiting task
    // that may fold, for the moment it is replaced or taken to run.
    struct Sequence {
        std::mutex mutex;
        std::shared_ptr<Waiting> last;  // none when the last task posted does not fold
    };
    bool post(std::function<void()> task, const Fold* fold);

    std::shared_ptr<Count> count_ = std::make_shared<Count>();  // the posted tasks may outlive us
    std::shared_ptr<Sequence> sequence_;
    std::string what_;
    int max_;
};
