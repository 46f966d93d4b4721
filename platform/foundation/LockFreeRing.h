#pragma once
// What real-time threads hand to other threads without a lock, an allocation or a wait.
//
// LockFreeRing: a bounded queue of preallocated slots that any number of threads fill without a
// lock (each slot's sequence number says whose turn it is) and one consumer at a time empties,
// oldest first. A push onto a full ring fails at once; the caller decides what then. A task
// travels in a slot as an InlineFunction, without a heap block of its own.

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

template <typename T, std::size_t kSlots>
class LockFreeRing {
public:
    LockFreeRing()
    {
        for (std::size_t i = 0; i < kSlots; ++i)
            slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    LockFreeRing(const LockFreeRing&) = delete;
    LockFreeRing& operator=(const LockFreeRing&) = delete;

    // Claims the next slot and lets `fill` write into it, then publishes it. Any thread; never
    // waits. False, with `fill` not called, when the consumer is a whole ring behind.
    template <typename Fill>
    bool tryPush(Fill&& fill)
    {
        std::size_t position = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position % kSlots];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto turn = std::ptrdiff_t(sequence) - std::ptrdiff_t(position);
            if (turn < 0)
                return false;
            if (turn == 0 && tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                fill(slot.value);
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
            if (turn > 0)
                position = tail_.load(std::memory_order_relaxed);
        }
    }

    // The oldest published slot, or nullptr when there is none. The consumer only.
    T* front()
    {
        Slot& slot = slots_[head_ % kSlots];
        return slot.sequence.load(std::memory_order_acquire) == head_ + 1 ? &slot.value : nullptr;
    }
    // Hands the slot front() answered back to the producers. The consumer only.
    void pop()
    {
        slots_[head_ % kSlots].sequence.store(head_ + kSlots, std::memory_order_release);
        ++head_;
    }

private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    std::array<Slot, kSlots> slots_;
    std::atomic<std::size_t> tail_{0};
    std::size_t head_ = 0;  // the consumer's
};
