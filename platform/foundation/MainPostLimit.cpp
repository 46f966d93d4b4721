#include "MainPostLimit.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <utility>

MainPostLimit::MainPostLimit(std::string what, int max) : what_(std::move(what)), max_(max) {}

bool MainPostLimit::post(std::function<void()> task)
{
    if (count_->waiting.fetch_add(1) >= max_) {
        count_->waiting.fetch_sub(1);
        if (!count_->refusing.exchange(true))
            KLOG_WARN("{} {} wait for the main thread: later ones are refused until it takes them", max_, what_);
        return false;
    }
    DispatchQueue::main().async([count = count_, task = std::move(task)] {
        if (count->waiting.fetch_sub(1) == 1)
            count->refusing = false;
        task();
    });
    return true;
}
