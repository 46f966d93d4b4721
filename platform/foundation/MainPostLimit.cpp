#include "MainPostLimit.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <utility>

struct MainPostLimit::Waiting {
    Fold fold;
    std::function<void()> task;  // empty once it began
};

MainPostLimit::MainPostLimit(std::string what, int max)
    : sequence_(std::make_shared<Sequence>()), what_(std::move(what)), max_(max)
{
}

MainPostLimit::MainPostLimit(std::string what, int max, const MainPostLimit& peer)
    : sequence_(peer.sequence_), what_(std::move(what)), max_(max)
{
}

bool MainPostLimit::post(std::function<void()> task)
{
    return post(std::move(task), nullptr);
}

bool MainPostLimit::post(std::function<void()> task, Fold fold)
{
    return post(std::move(task), &fold);
}

bool MainPostLimit::post(std::function<void()> task, const Fold* fold)
{
    // Held while posting too: the task posted last is the one last on the main queue.
    std::lock_guard lock(sequence_->mutex);
    std::shared_ptr<Waiting>& last = sequence_->last;
    if (fold && last && last->fold == *fold && last->task) {
        last->task = std::move(task);
        return true;
    }
    if (count_->waiting.fetch_add(1) >= max_) {
        count_->waiting.fetch_sub(1);
        if (!count_->refusing.exchange(true))
            KLOG_WARN("{} {} wait for the main thread: later ones are refused until it takes them", max_, what_);
        return false;
    }
    // A folding task waits where a later one may replace it; another is carried by its step.
    const auto waiting = fold ? std::make_shared<Waiting>(Waiting{*fold, std::move(task)}) : nullptr;
    last = waiting;
    DispatchQueue::main().async([count = count_, sequence = sequence_, waiting, task = std::move(task)]() mutable {
        if (waiting) {
            std::lock_guard taking(sequence->mutex);
            task = std::exchange(waiting->task, {});
        }
        if (count->waiting.fetch_sub(1) == 1)
            count->refusing = false;
        task();
    });
    return true;
}
