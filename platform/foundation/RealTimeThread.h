#pragma once
// The show's real-time threads (the clock's, the render thread, the sound output) and their two
// rules: they never wait for the main thread, and they never run a destructor that joins threads.
//
// Each such thread marks itself once it runs. A DispatchQueue::main().sync called on a marked
// thread is a fault: it is logged as an error, counted, and handed to the fault handler (the
// test suites fail the running test there); then the wait happens as asked. A sync onto any
// other queue (whose tasks wait for locks, files or the main thread in turn) is the same fault,
// counted and handed over apart.
//
// Objects whose destructors join threads (players, cues with their queues) are shared through
// RealTimeThread::share(): when a marked thread happens to drop the last reference, the object
// is destroyed on a background queue instead.
//
// State that a real-time thread reads under a lock other threads hold as well is read through
// lockForReading(): a real-time thread only tries such a lock and, while it is busy, keeps what it
// showed last.

#include <memory>
#include <mutex>

class DispatchQueue;

namespace RealTimeThread {

// Marks the calling thread; `role` names it in fault reports and must outlive it (a string
// literal). nullptr clears the mark.
void markCurrent(const char* role);
// The calling thread's role, or nullptr when it is no real-time thread.
const char* currentRole();
// Called on the thread at each markCurrent, after the mark (the test suites' counts of what
// real-time threads do start there). Set it before the threads start.
using MarkHandler = void (*)(const char* role);
void setMarkHandler(MarkHandler handler);

// Reports a main-queue wait on the calling real-time thread (DispatchQueue::sync does).
void reportMainWait(const char* role);
// How many main-queue waits real-time threads attempted in this process.
int mainWaitCount();
// Called on the offending thread at each such wait, after the error is logged. Empty: only
// the log. Set it before the threads start.
using FaultHandler = void (*)(const char* role);
void setMainWaitHandler(FaultHandler handler);

// The same for a sync onto another queue, named by its label (DispatchQueue::sync reports it).
void reportQueueWait(const char* role, const char* queueLabel);
int queueWaitCount();
using QueueFaultHandler = void (*)(const char* role, const char* queueLabel);
void setQueueWaitHandler(QueueFaultHandler handler);

// The queue destructors run on when a real-time thread let go ("com.kavio.release"). Never
// destroyed: a release may be queued while the process exits.
DispatchQueue& releaseQueue();
// Destroys `object` now, or on releaseQueue() when called on a real-time thread.
void destroyElsewhereIfRealTime(void (*destroy)(void*), void* object);

// A moment's pause of the CPU between two tries of a lock: a short spin, never a sleep nor a
// system call.
void cpuPause();

// The lock of state a real-time thread reads. Elsewhere taken as usual, waiting for it. On a
// real-time thread only tried once: its holder may be the main thread or another of normal
// priority, preempted with it held, and the real-time thread neither waits nor spins for that;
// the caller checks owns_lock() and without it leaves the state as it is until its next pass.
template <typename Lockable>
std::unique_lock<Lockable> lockForReading(Lockable& mutex)
{
    if (!currentRole())
        return std::unique_lock<Lockable>(mutex);
    return std::unique_lock<Lockable>(mutex, std::try_to_lock);
}

// Shares `object` so that its last owner never destroys it on a real-time thread.
template <typename T>
std::shared_ptr<T> share(std::unique_ptr<T> object)
{
    if (!object)
        return nullptr;
    return std::shared_ptr<T>(object.release(), [](T* last) {
        destroyElsewhereIfRealTime([](void* p) { delete static_cast<T*>(p); }, last);
    });
}

}  // namespace RealTimeThread
