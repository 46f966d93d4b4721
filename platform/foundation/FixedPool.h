#pragma once
// A few objects made once that a real-time thread takes without allocating or locking, and that
// any thread gives back. When all are taken the caller gets one from the heap, as it would
// without the pool.

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

template <typename T, std::size_t N>
class FixedPool {
public:
    // One pool of T for the process, in static storage (its first use allocates nothing either)
    // and never destroyed: objects may come back while the process exits.
    static FixedPool& forProcess()
    {
        alignas(FixedPool) static unsigned char storage[sizeof(FixedPool)];
        static FixedPool* pool = ::new (storage) FixedPool;
        return *pool;
    }

    // A free one of the pool, else one made on the heap.
    T* takeOrMake()
    {
        for (std::size_t i = 0; i < N; ++i)
            if (!taken_[i].load(std::memory_order_relaxed) && !taken_[i].exchange(true, std::memory_order_acquire))
                return &items_[i];
        return new T;
    }
    // Lets go of one from takeOrMake() and of what it holds: back into the pool, or deleted.
    void free(T* item)
    {
        if (item < items_.data() || item >= items_.data() + N) {
            delete item;
            return;
        }
        *item = T{};
        taken_[std::size_t(item - items_.data())].store(false, std::memory_order_release);
    }

private:
    std::array<T, N> items_{};
    std::array<std::atomic<bool>, N> taken_{};
};
