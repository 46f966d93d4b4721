#pragma once
// A std::shared_ptr that threads load and replace whole: what std::atomic<std::shared_ptr> offers,
// with the ordering its loads need. The standard library's (GCC 12) ends a load with a relaxed
// release of its internal lock, so the load's read of the pointer is not ordered before the next
// store's write: a race ThreadSanitizer reports and a weakly ordered processor may act on (a
// reference taken on one block for the pointer of another).
//
// The lock is a flag held only to copy or swap the pointer (a reference count update): its holder
// never waits, allocates or frees inside it, so a real-time thread's load spins for a few
// instructions at most. A replaced value is released after the flag, on the caller's thread.

#include "RealTimeThread.h"

#include <atomic>
#include <memory>
#include <utility>

template <typename T>
class KavioAtomicShared {
public:
    KavioAtomicShared() = default;
    KavioAtomicShared(const KavioAtomicShared&) = delete;
    KavioAtomicShared& operator=(const KavioAtomicShared&) = delete;

    std::shared_ptr<T> load() const
    {
        const Hold hold(busy_);
        return value_;
    }

    void store(std::shared_ptr<T> value) { exchange(std::move(value)); }

    std::shared_ptr<T> exchange(std::shared_ptr<T> value)
    {
        {
            const Hold hold(busy_);
            value_.swap(value);
        }
        return value;
    }

    // As std::atomic's: replaces the value with `desired` when it is `expected`; otherwise sets
    // `expected` to the value.
    bool compare_exchange_strong(std::shared_ptr<T>& expected, std::shared_ptr<T> desired)
    {
        std::shared_ptr<T> current;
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
    std::shared_ptr<T> value_;
};
