#pragma once
// A std::shared_ptr (or std::weak_ptr) that threads load and replace whole: what
// std::atomic<std::shared_ptr> and std::atomic<std::weak_ptr> offer, with the ordering their
// loads need. The standard library's (GCC 12) ends a load with a relaxed
// release of its internal lock, so the load's read of the pointer is not ordered before the next
// store's write: a race ThreadSanitizer reports and a weakly ordered processor may act on (a
// reference taken on one block for the pointer of another).
//
// The lock is a flag held only to copy or swap the pointer (a reference count update): its holder
// never waits, allocates or frees inside it, so a real-time thread's load spins for a few
// instructions at most, unless the holder was preempted inside. A replaced value is released
// after the flag, on the caller's thread. Where no real-time thread replaces the value,
// KavioSnapshotCell is the better fit: its readers never wait for a writer.

#include "RealTimeThread.h"

#include <atomic>
#include <memory>
#include <utility>

template <typename Pointer>
class KavioAtomicPointer {
public:
    KavioAtomicPointer() = default;
    KavioAtomicPointer(const KavioAtomicPointer&) = delete;
    KavioAtomicPointer& operator=(const KavioAtomicPointer&) = delete;

    Pointer load() const
    {
        const Hold hold(busy_);
        return value_;
    }

    void store(Pointer value) { exchange(std::move(value)); }

    Pointer exchange(Pointer value)
    {
        {
            const Hold hold(busy_);
            value_.swap(value);
        }
        return value;
    }

    // As std::atomic's: replaces the value with `desired` when it is `expected`; otherwise sets
    // `expected` to the value.
    bool compare_exchange_strong(Pointer& expected, Pointer desired)
    {
        Pointer current;
        {
            const Hold hold(busy_);
            if (value_ == expected) {
                value_.swap(desired);
                return true;
            }
            current = value_;
        }
        expected = std::move(current);
        return false;
    }

private:
    struct Hold {
        explicit Hold(std::atomic_flag& flag) : flag(flag)
        {
            while (flag.test_and_set(std::memory_order_acquire))
                RealTimeThread::cpuPause();
        }
        ~Hold() { flag.clear(std::memory_order_release); }
        std::atomic_flag& flag;
    };

    mutable std::atomic_flag busy_;
    Pointer value_;
};

template <typename T>
using KavioAtomicShared = KavioAtomicPointer<std::shared_ptr<T>>;
template <typename T>
using KavioAtomicWeak = KavioAtomicPointer<std::weak_ptr<T>>;
