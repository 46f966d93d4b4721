#pragma once
// Main-queue tasks, and tasks for a hand-off thread of their own, from the real-time threads
// (RealTimeThread.h): queued without a lock or an allocation, the thread woken without one either.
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

// The same for the hand-off thread (handOff below).
bool pushHandOffTask(void (*fill)(MainTask&, void* callable), void* callable);

namespace detail {
// Moves `task` into a slot through `push`; false (the task untouched) when the ring is full.
template <typename F>
bool pushTask(bool (*push)(void (*)(MainTask&, void*), void*), F&& task)
{
    auto fill = [&task](MainTask& slot) { slot = MainTask(std::forward<F>(task)); };
    return push([](MainTask& slot, void* f) { (*static_cast<decltype(fill)*>(f))(slot); }, &fill);
}
}  // namespace detail

template <typename F>
void postToMain(F&& task)
{
    if (currentRole() && detail::pushTask(&pushMainTask, std::forward<F>(task)))
        return;
    DispatchQueue::main().async(std::forward<F>(task));
}

// Work a real-time thread must not do itself goes to the hand-off thread ("kaviohandoff"), which
// runs such tasks one after the other in the order queued: queueing onto a DispatchQueue, whose
// lock the main thread may hold, or letting go of the last reference to a decoded frame, which
// frees it. Queued without a lock or an allocation. Elsewhere than on a real-time thread, or
// when the hand-off thread is a whole ring behind, the task runs at once.
template <typename F>
void handOff(F&& task)
{
    if (currentRole() && detail::pushTask(&pushHandOffTask, std::forward<F>(task)))
        return;
    task();
}

// Waits until the hand-off thread has run every task queued before this call, so that work the
// caller queues next elsewhere comes after it. Not on a real-time thread nor on the hand-off
// thread itself (there it returns at once: what came before has run).
void waitForHandOffs();

// Lets go of `value` on the hand-off thread (on a real-time thread: its destructor may free or
// lock), else at once.
template <typename T>
void releaseElsewhere(T&& value)
{
    handOff([held = std::forward<T>(value)] {});
}

}  // namespace RealTimeThread
