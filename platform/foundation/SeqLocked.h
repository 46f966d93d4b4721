#pragma once
// A small trivially copyable value (a media time, a size, a clock's anchor) that real-time threads
// read while another thread writes it.
//
// A reader takes no lock and never waits for a writer: the value is kept twice, and a write
// moves readers to one copy while it rewrites the other, then back. A reader copies the words of
// the copy it is sent to and reads again only when a write step ended during its copy, so a
// writer that is preempted halfway holds no reader up. Writers are serialised by a short spin; a
// write is two copies of a few words.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class SeqLocked {
    static_assert(std::is_trivially_copyable_v<T>, "SeqLocked holds plain values only");
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    using Words = std::array<std::uint64_t, kWords>;

public:
    explicit SeqLocked(const T& value = T{}) { store(value); }
    SeqLocked(const SeqLocked&) = delete;
    SeqLocked& operator=(const SeqLocked&) = delete;

    T load() const
    {
        Words words;
        std::uint32_t sequence = 0;
        do {
            sequence = sequence_.load(std::memory_order_acquire);
            const auto& copy = copies_[sequence & 1u];
            // Acquire loads keep the second sequence read after the words: a reader that sees a
            // word of a newer write sees that write's sequence too.
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = copy[i].load(std::memory_order_acquire);
        } while (sequence_.load(std::memory_order_relaxed) != sequence);
        T value{};
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return value;
    }

    void store(const T& value)
    {
        Words words{};
        std::memcpy(words.data(), &value, sizeof(T));
        while (writing_.test_and_set(std::memory_order_acquire)) {
        }
        const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        // Readers go to the other copy, then this one is rewritten; then the same the other way.
        for (std::uint32_t step = 1; step <= 2; ++step) {
            sequence_.store(sequence + step, std::memory_order_release);
            auto& copy = copies_[(sequence + step - 1) & 1u];
            // Release stores publish the new sequence to any reader that sees a new word.
            for (std::size_t i = 0; i < kWords; ++i)
                copy[i].store(words[i], std::memory_order_release);
        }
        writing_.clear(std::memory_order_release);
    }

private:
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
    std::array<std::array<std::atomic<std::uint64_t>, kWords>, 2> copies_{};
};
