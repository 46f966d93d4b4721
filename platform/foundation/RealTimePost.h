#pragma once
// Main-queue tasks from the real-time threads (RealTimeThread.h): queued without a lock or an
// allocation, the main thread woken without one either.
//
// DispatchQueue::main().async takes the queue's mutex and makes a std::function, which allocates
// for captures past two pointers. postToMain() instead writes the callable into a slot of a ring
// made once for the process; the main thread runs it in the order of queueing among every other
// main-queue task (DispatchQueue::drainMain). Elsewhere than on a real-time thread, or when the
// main thread is a whole ring behind, it is DispatchQueue::main().async.

#include "DispatchQueue.h"
#include "InlineFunction.h"
#include "LockFreeRing.h"
#include "RealTimeThread.h"

#include <cstddef>
#include <utility>

namespace RealTimeThread {

// The most a task's captures take.
inline constexpr std::size_t kMainTaskBytes = 112;
using MainTask = InlineFunction<void(), kMainTaskBytes>;

// Queues a task written into its slot by `fill`; false (and `fill` not called) when the main
// thread is a whole ring behind. Any thread.
bool pushMainTask(void (*fill)(MainTask&, void* callable), void* callable);

template <typename F>
void postToMain(F&& task)
{
    if (currentRole()) {
        auto fill = [&task](MainTask& slot) { slot = MainTask(std::forward<F>(task)); };
        if (pushMainTask([](MainTask& slot, void* f) { (*static_cast<decltype(fill)*>(f))(slot); }, &fill))
            return;
    }
    DispatchQueue::main().async(std::forward<F>(task));
}

}  // namespace RealTimeThread
