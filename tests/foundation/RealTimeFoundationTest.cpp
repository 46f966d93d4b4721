// What a real-time thread does through the foundation keeps the real-time rules: a post to a
// notification centre, a log entry and a task for the main thread allocate nothing and take no
// lock, while other threads change the centre's observers, write the log or queue main tasks.
// Counted by RealTimeCounts.h.

#include "DispatchQueue.h"
#include "Log.h"
#include "LogFiles.h"
#include "NotificationCenter.h"
#include "RealTimeCounts.h"
#include "RealTimePost.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void expectNothingCounted()
{
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

TEST(RealTimeFoundation, PostsAllocateNothingAndTakeNoLockWhileObserversComeAndGo)
{
    constexpr int kPosts = 2000;
    NotificationCenter center;
    std::atomic<int> calls{0};
    const QString name = QStringLiteral("TICK");
    center.addObserver(nullptr, name, nullptr, [&](const Notification& n) {
        if (n.userInfo.value(name).toString() == QLatin1String("00:00:01:00"))
            ++calls;
    });
    const Notification tick{name, nullptr, {{name, QStringLiteral("00:00:01:00")}}};
    constexpr int kChanges = 10;
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    int posts = 0;
    std::thread clock([&] {
        RealTimeThread::markCurrent("clock");
        RealTimeCounts::countOnThisThread(true);
        // On until observers have come and gone under the posts, however the machine schedules
        // the two threads.
        for (; posts < kPosts || changes.load() < kChanges; ++posts)
            center.post(tick);
        RealTimeCounts::countOnThisThread(false);
        RealTimeThread::markCurrent(nullptr);
        done = true;
    });
    while (!done) {
        const auto token = center.addObserver(nullptr, name, nullptr, [](const Notification&) {});
        // A name never seen before: the centre's table of names grows under the posts.
        center.addObserver(nullptr, QStringLiteral("NEW%1").arg(changes.load()), nullptr, [](const Notification&) {});
        center.removeObserver(token);
        changes.fetch_add(1);
    }
    clock.join();
    EXPECT_EQ(calls.load(), posts);
    EXPECT_GE(changes.load(), kChanges);
    expectNothingCounted();
}

// The first entry of a call site names its function once: it is made before the counting.
TEST(RealTimeFoundation, LogEntriesAllocateNothingTakeNoLockAndKeepTheirOrderThreadAndLevel)
{
    std::ostringstream text;
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    sink->set_pattern("%t %l %v");
    KavioLog::addSink(sink);
    std::size_t renderThread = 0;
    std::thread render([&] {
        RealTimeThread::markCurrent("render");
        renderThread = spdlog::details::os::thread_id();
        for (int i = 0; i < 4; ++i) {
            RealTimeCounts::countOnThisThread(i > 0);
            KAVIO_LOG_AT(i == 3 ? spdlog::level::warn : spdlog::level::info, "entry {} of {}", i, "four");
        }
        RealTimeCounts::countOnThisThread(false);
        RealTimeThread::markCurrent(nullptr);
    });
    render.join();
    KavioLog::writeRealTimeEntries();
    KavioLog::removeSink(sink);

    const std::string id = std::to_string(renderThread);
    EXPECT_EQ(text.str(), id + " info entry 0 of four\n" + id + " info entry 1 of four\n" + id +
                              " info entry 2 of four\n" + id + " warning entry 3 of four\n");
    expectNothingCounted();
}

// More tasks than the ring holds, with captures near its slots' size, between two tasks the main
// thread queues itself: they run in the order they were queued, and the ones the ring took cost
// the real-time thread nothing (those past it take the locked queue).
TEST(RealTimeFoundation, MainTasksOfARealTimeThreadAllocateNothingTakeNoLockAndKeepTheirOrder)
{
    static constexpr int kCounted = 1000, kPosts = 1500;
    std::vector<int> ran;
    ran.reserve(kPosts + 2);
    const auto wide = std::make_shared<std::array<int, 2>>();
    DispatchQueue::main().async([&ran] { ran.push_back(-1); });
    std::thread clock([&] {
        RealTimeThread::markCurrent("clock");
        for (int i = 0; i < kPosts; ++i) {
            RealTimeCounts::countOnThisThread(i < kCounted);
            const std::array<void*, 10> padding{};
            RealTimeThread::postToMain([&ran, i, padding, weak = std::weak_ptr(wide)] {
                if (weak.lock() && !padding[9])
                    ran.push_back(i);
            });
        }
        RealTimeCounts::countOnThisThread(false);
        RealTimeThread::markCurrent(nullptr);
    });
    clock.join();
    DispatchQueue::main().async([&ran] { ran.push_back(kPosts); });
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return ran.size() == std::size_t(kPosts + 2); }, 10));
    for (int i = 0; i < kPosts + 2; ++i)
        ASSERT_EQ(ran[std::size_t(i)], i - 1) << "the task queued " << i << "th ran out of order";
    expectNothingCounted();
}

// Tasks handed off by a real-time thread run on another thread in the order queued, and what they
// hold is let go of there: the real-time thread allocates nothing and takes no lock, not even for
// the heap blocks whose last references it releases elsewhere.
TEST(RealTimeFoundation, HandedOffTasksRunElsewhereInOrderAndCostTheRealTimeThreadNothing)
{
    static constexpr int kTasks = 500;  // with the releases, within one ring
    std::vector<int> ran;
    ran.reserve(kTasks);
    std::atomic<int> done{0};
    std::atomic<bool> ranOnRealTimeThread{false};
    std::thread render([&] {
        RealTimeThread::markCurrent("render");
        const std::thread::id self = std::this_thread::get_id();
        std::vector<std::shared_ptr<int>> blocks;
        for (int i = 0; i < kTasks; ++i)
            blocks.push_back(std::make_shared<int>(i));
        RealTimeCounts::countOnThisThread(true);
        for (int i = 0; i < kTasks; ++i) {
            RealTimeThread::handOff([&, self, i] {
                if (std::this_thread::get_id() == self)
                    ranOnRealTimeThread = true;
                ran.push_back(i);
                done.fetch_add(1);
            });
            RealTimeThread::releaseElsewhere(std::move(blocks[std::size_t(i)]));
        }
        RealTimeCounts::countOnThisThread(false);
        RealTimeThread::markCurrent(nullptr);
    });
    render.join();
    for (int waited = 0; done.load() < kTasks && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(done.load(), kTasks) << "the hand-off thread did not run every task";
    EXPECT_FALSE(ranOnRealTimeThread.load());
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(ran[std::size_t(i)], i) << "the task handed off " << i << "th ran out of order";
    expectNothingCounted();
}

TEST(RealTimeFoundation, WaitingForHandOffsReturnsOnceEveryEarlierOneHasRun)
{
    std::atomic<bool> ran{false};
    std::thread clock([&ran] {
        RealTimeThread::markCurrent("clock");
        RealTimeThread::handOff([&ran] {
            // Slow enough that a wait that does not wait finds it unfinished.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ran = true;
        });
        RealTimeThread::markCurrent(nullptr);
    });
    clock.join();
    RealTimeThread::waitForHandOffs();
    EXPECT_TRUE(ran.load()) << "the wait returned before the task handed off earlier had run";
}

}  // namespace
