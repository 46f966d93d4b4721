#pragma once
// Nodes that a real-time thread takes without allocating or locking, out of a few made once per
// process, and that any thread gives back. Other threads, and a real-time thread finding all
// taken, get theirs from the heap.

#include "RealTimeThread.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

template <typename T, std::size_t N = 16>
class FixedPool {
public:
    // A free one of the pool on a real-time thread, else one made on the heap.
    static T* take() { return RealTimeThread::currentRole() ? forProcess().takeOrMake() : new T; }
    // Lets go of one from take() and of what it holds, on any thread: back into the pool, or
    // deleted.
    static void giveBack(T* item) { forProcess().free(item); }

private:
    // In static storage (its first use allocates nothing either) and never destroyed: nodes may
    // come back while the process exits.
    static FixedPool& forProcess()
    {
        alignas(FixedPool) static unsigned char storage[sizeof(FixedPool)];
        static FixedPool* pool = ::new (storage) FixedPool;
        return *pool;
    }

    T* takeOrMake()
    {
        for (std::size_t i = 0; i < N; ++i)
            if (!taken_[i].load(std::memory_order_relaxed) && !taken_[i].exchange(true, std::memory_order_acquire))
                return &items_[i];
        return new T;
    }
    void free(T* item)
    {
        if (item < items_.data() || item >= items_.data() + N) {
            delete item;
            return;
        }
        *item = T{};
        taken_[std::size_t(item - items_.data())].store(false, std::memory_order_release);
    }

    std::array<T, N> items_{};
    std::array<std::atomic<bool>, N> taken_{};
};
