#include "SeqLocked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Three words that tell a torn copy: each is derived from the first.
struct Reading {
    std::uint64_t count = 0;
    std::uint64_t inverted = ~std::uint64_t(0);
    std::uint64_t tripled = 0;
};

Reading readingFor(std::uint64_t count) { return {count, ~count, count * 3}; }

}  // namespace

// Readers on several threads, while one thread writes as fast as it can, only ever see whole
// writes, in the order they were made.
TEST(SeqLocked, ReadersSeeOnlyWholeWritesInOrder)
{
    // At least kLeastWrites writes, and on until every reader has seen kChangesSeen of them (a
    // loaded machine may run a reader late), within a bound.
    constexpr std::uint64_t kLeastWrites = 1000000;
    constexpr std::uint64_t kChangesSeen = 1000;
    constexpr std::uint64_t kMostWrites = 100000000;
    SeqLocked<Reading> value;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::vector<std::uint64_t> torn(3, 0), backwards(3, 0);
    std::vector<std::atomic<std::uint64_t>> seen(3);
    for (std::size_t r = 0; r < torn.size(); ++r)
        readers.emplace_back([&, r] {
            std::uint64_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const Reading reading = value.load();
                if (reading.inverted != ~reading.count || reading.tripled != reading.count * 3)
                    ++torn[r];
                if (reading.count < last)
                    ++backwards[r];
                if (reading.count != last)
                    seen[r].fetch_add(1, std::memory_order_relaxed);
                last = reading.count;
            }
        });
    const auto everyReaderSawEnough = [&] {
        for (const auto& changes : seen)
            if (changes.load(std::memory_order_relaxed) < kChangesSeen)
                return false;
        return true;
    };
    std::uint64_t writes = 0;
    while (writes < kMostWrites && (writes < kLeastWrites || writes % 1024 != 0 || !everyReaderSawEnough()))
        value.store(readingFor(++writes));
    done.store(true, std::memory_order_release);
    for (auto& reader : readers)
        reader.join();
    for (std::size_t r = 0; r < torn.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(torn[r], 0u);
        EXPECT_EQ(backwards[r], 0u);
        EXPECT_GE(seen[r].load(), kChangesSeen);
    }
    EXPECT_EQ(value.load().count, writes);
}
