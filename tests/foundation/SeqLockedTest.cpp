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
    constexpr std::uint64_t kWrites = 200000;
    SeqLocked<Reading> value;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::vector<std::uint64_t> torn(3, 0), backwards(3, 0), seen(3, 0);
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
                    ++seen[r];
                last = reading.count;
            }
        });
    for (std::uint64_t count = 1; count <= kWrites; ++count)
        value.store(readingFor(count));
    done.store(true, std::memory_order_release);
    for (auto& reader : readers)
        reader.join();
    for (std::size_t r = 0; r < torn.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(torn[r], 0u);
        EXPECT_EQ(backwards[r], 0u);
        EXPECT_GT(seen[r], 0u);
    }
    EXPECT_EQ(value.load().count, kWrites);
}
