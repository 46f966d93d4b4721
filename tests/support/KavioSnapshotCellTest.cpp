// The cell real-time threads read and replace whole: a real-time thread's store neither
// allocates nor locks and leaves the old value to the main queue; readers on other threads never
// copy a value while it is replaced or freed, and no replaced value outlives the stores for long.
// This program links RealTimeCounts.h, which counts the marked thread's allocations and locks.

#include "Support/KavioSnapshotCell.h"

#include "DispatchQueue.h"
#include "RealTimeCounts.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::atomic<int> liveProbes{0};

// A value that tells whether it is whole, counts the live ones and notes where it was freed.
struct Probe {
    explicit Probe(int v) : value(v), twice(2 * v) { ++liveProbes; }
    ~Probe()
    {
        value = -1;
        freedOn = std::this_thread::get_id();
        if (freedHere)
            *freedHere = freedOn;
        --liveProbes;
    }
    bool whole() const { return value >= 0 && twice == 2 * value; }
    int value, twice;
    std::thread::id freedOn;
    std::thread::id* freedHere = nullptr;
};
using Cell = KavioSnapshotCell<std::shared_ptr<Probe>>;

TEST(KavioSnapshotCell, ARealTimeStoreAllocatesNothingTakesNoLockAndFreesTheOldValueOnTheMainQueue)
{
    std::thread::id firstFreedOn;
    auto first = std::make_shared<Probe>(1);
    first->freedHere = &firstFreedOn;
    Cell cell(std::move(first));
    const auto second = std::make_shared<Probe>(2), third = std::make_shared<Probe>(3);
    std::thread([&] {
        RealTimeThread::markCurrent("clock");
        RealTimeCounts::countOnThisThread(true);
        cell.store(second);
        cell.store(third);
        cell.store(second);
        RealTimeCounts::countOnThisThread(false);
        RealTimeThread::markCurrent(nullptr);
    }).join();

    EXPECT_EQ(cell.load(), second);
    EXPECT_EQ(firstFreedOn, std::thread::id()) << "the first value was freed before the main queue ran";
    DispatchQueue::runMainUntil([&] { return firstFreedOn != std::thread::id(); }, 5);
    EXPECT_EQ(firstFreedOn, std::this_thread::get_id()) << "the first value was not freed on the main queue";
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

// Readers on three threads while a real-time thread and an ordinary one store in turn, more
// often than the cell has slots: each copy is whole, and once the stores end every replaced
// value is freed.
TEST(KavioSnapshotCell, ReadersCopyOnlyWholeValuesWhileTwoThreadsStoreAndNoneIsKept)
{
    constexpr int kStores = 20000;
    {
        Cell cell(std::make_shared<Probe>(0));
        std::atomic<bool> storing{true};
        std::atomic<long> broken{0}, copies{0};
        std::atomic<int> writersDone{0};
        std::vector<std::thread> threads;
        for (int r = 0; r < 3; ++r)
            threads.emplace_back([&] {
                while (storing) {
                    const auto value = cell.load();
                    if (!value || !value->whole())
                        ++broken;
                    ++copies;
                }
            });
        for (const char* role : {"clock", static_cast<const char*>(nullptr)})
            threads.emplace_back([&cell, &writersDone, role] {
                RealTimeThread::markCurrent(role);
                for (int i = 1; i <= kStores; ++i)
                    cell.store(std::make_shared<Probe>(i));
                RealTimeThread::markCurrent(nullptr);
                ++writersDone;
            });
        // The real-time writer's old values are freed here meanwhile.
        DispatchQueue::runMainUntil([&] { return writersDone.load() == 2; }, 120);
        for (std::size_t w = 3; w < threads.size(); ++w)
            threads[w].join();
        storing = false;
        for (int r = 0; r < 3; ++r)
            threads[std::size_t(r)].join();

        EXPECT_EQ(broken.load(), 0) << "of " << copies.load() << " copies";
        // A slot a reader still held at its store is freed by the next one.
        cell.store(std::make_shared<Probe>(0));
        DispatchQueue::runMainUntil([] { return liveProbes.load() == 1; }, 5);
        EXPECT_EQ(liveProbes.load(), 1) << "replaced values are kept";
    }
    EXPECT_EQ(liveProbes.load(), 0);
}

// A compare-exchange replaces only the value expected and otherwise hands back the value there;
// on a real-time thread it allocates nothing and takes no lock, as a store.
TEST(KavioSnapshotCell, ACompareExchangeReplacesOnlyTheValueExpected)
{
    const auto first = std::make_shared<Probe>(1), second = std::make_shared<Probe>(2);
    Cell cell(first);
    bool won = false, lost = true;
    std::shared_ptr<Probe> stale = second, fresh = first, seenOnLoss;
    std::thread([&] {
        RealTimeThread::markCurrent("render");
        RealTimeCounts::countOnThisThread(true);
        lost = cell.compareExchange(stale, nullptr);
        won = cell.compareExchange(fresh, second);
        seenOnLoss = stale;
        RealTimeCounts::countOnThisThread(false);
        RealTimeThread::markCurrent(nullptr);
    }).join();
    EXPECT_FALSE(lost);
    EXPECT_EQ(seenOnLoss, first) << "a failed exchange hands back the value there";
    EXPECT_TRUE(won);
    EXPECT_EQ(cell.load(), second);
    DispatchQueue::runMainUntil([] { return DispatchQueue::drainMain() == 0; }, 5);
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

// Two threads, one of them real-time, take the same values out (as the spare textures are): each
// value is taken exactly once while the test's thread puts new ones into the emptied cell.
TEST(KavioSnapshotCell, OfTwoThreadsTakingTheSameValueOnlyOneGetsIt)
{
    constexpr int kValues = 5000;
    Cell cell;
    std::atomic<int> taken{0};
    std::atomic<bool> putting{true};
    std::vector<std::atomic<int>> takes(kValues + 1);
    std::vector<std::thread> threads;
    for (const char* role : {"render", static_cast<const char*>(nullptr)})
        threads.emplace_back([&, role] {
            RealTimeThread::markCurrent(role);
            while (putting || cell.load()) {
                auto value = cell.load();
                if (!value)
                    continue;
                const auto wanted = value;
                if (cell.compareExchange(value, nullptr)) {
                    takes[std::size_t(wanted->value)].fetch_add(1);
                    ++taken;
                }
            }
            RealTimeThread::markCurrent(nullptr);
        });
    for (int i = 1; i <= kValues; ++i) {
        auto expected = std::shared_ptr<Probe>();
        // Put in only into an empty cell, so every value waits its turn to be taken.
        while (!cell.compareExchange(expected, std::make_shared<Probe>(i)))
            expected = nullptr;
    }
    putting = false;
    for (std::thread& thread : threads)
        thread.join();
    DispatchQueue::runMainUntil([] { return DispatchQueue::drainMain() == 0; }, 5);
    int more = 0;
    for (int i = 1; i <= kValues; ++i)
        more += takes[std::size_t(i)].load() > 1;
    EXPECT_EQ(taken.load(), kValues);
    EXPECT_EQ(more, 0) << "values taken twice";
}

}  // namespace
