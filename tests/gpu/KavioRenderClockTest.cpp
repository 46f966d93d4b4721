// The render clock on a virtual time source: its thread runs free in virtual time, each sleep
// moving the time to the deadline, until the test's limit; nothing sleeps for real.

#include "GpuDisplayLink.h"
#include "Rendering/KavioRenderClock.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <pthread.h>

namespace {

constexpr std::uint64_t kStart = 5'000'000'000;  // virtual host time at the start
constexpr std::uint64_t kMs = 1'000'000;

class VirtualTime final : public KavioRenderClockTimeSource {
public:
    std::uint64_t now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleepUntil(std::uint64_t deadline) override
    {
        std::unique_lock lock(mutex_);
        pending_ = deadline;
        ++sleeps_;
        changed_.notify_all();
        changed_.wait(lock, [&] {
            // A thread held off from stallAt for stallLength wakes no earlier than the stall's
            // end, however long it meant to sleep, also when it went to sleep before the stall
            // was set.
            if (stallAt_ && deadline >= stallAt_) {
                deadline = std::max(deadline, stallAt_ + stallLength_);
                pending_ = deadline;
                stallAt_ = 0;
            }
            return interrupted_ || woken_ || deadline <= limit_;
        });
        // Woken, the thread goes on at the time it was woken: no time passes.
        if (!interrupted_ && !woken_)
            now_ = deadline;
        woken_ = false;
        pending_ = 0;
    }

    void wake() override
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        // The thread no longer waits for its old deadline: runUntil waits for its next sleep.
        pending_ = 0;
        changed_.notify_all();
    }

    void interrupt() override
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

    // Lets the clock's thread run until its next wake-up would pass `time`, and waits for it.
    void runUntil(std::uint64_t time)
    {
        std::unique_lock lock(mutex_);
        limit_ = time;
        changed_.notify_all();
        changed_.wait(lock, [&] { return pending_ > limit_; });
    }

    // How many times the thread has gone to sleep: each is a wake-up, a context switch.
    std::uint64_t sleeps()
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // The first sleep whose deadline reaches `at` oversleeps by `length`.
    void stall(std::uint64_t at, std::uint64_t length)
    {
        std::lock_guard lock(mutex_);
        stallAt_ = at;
        stallLength_ = length;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t now_ = kStart;
    std::uint64_t limit_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t stallAt_ = 0;
    std::uint64_t stallLength_ = 0;
    std::uint64_t sleeps_ = 0;
    bool interrupted_ = false;
    bool woken_ = false;
};

struct Frame {
    double clockTime;
    std::uint64_t hostTime;
};

class RecordingDelegate final : public KavioRenderClockDelegate {
public:
    explicit RecordingDelegate(VirtualTime& time)
        : time_(time)
    {
    }
    bool renderIfCanAtTime(double t) override
    {
        std::lock_guard lock(mutex);
        frames.push_back({t, time_.now()});
        return true;
    }
    std::vector<Frame> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }
    std::mutex mutex;
    std::vector<Frame> frames;

private:
    VirtualTime& time_;
};

class KavioRenderClockTest : public testing::Test {
protected:
    void SetUp() override
    {
        time = std::make_shared<VirtualTime>();
        delegate = std::make_shared<RecordingDelegate>(*time);
        clock = std::make_unique<KavioRenderClock>(time);
        clock->setDelegate(delegate);
        time->runUntil(kStart);  // the thread is up and parked on its first sleep
    }
    void TearDown() override { clock.reset(); }

    std::shared_ptr<VirtualTime> time;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<KavioRenderClock> clock;
};

TEST_F(KavioRenderClockTest, FixedRateCadenceAndClockTime)
{
    EXPECT_TRUE(clock->isStopped());
    EXPECT_TRUE(clock->isRenderingForScreens());
    clock->startRenderingWithCVTime({24000, 1001, 0});
    EXPECT_FALSE(clock->isStopped());
    EXPECT_FALSE(clock->isRenderingForScreens());
    time->runUntil(kStart + 10'000 * kMs);

    const auto frames = delegate->taken();
    const double duration = double(1.0f / (24000.0f / 1001.0f));
    EXPECT_NEAR(clock->frameRate(), duration, 1e-12);
    EXPECT_NEAR(duration, 0.0417083, 1e-7);
    ASSERT_GE(frames.size(), 239u);
    ASSERT_LE(frames.size(), 240u);  // 23.976 frames a second over 10 s
    for (std::size_t n = 0; n < frames.size(); ++n)
        EXPECT_NEAR(frames[n].clockTime, double(n + 1) * duration, 1e-9) << "frame " << n + 1;
    // Each frame falls within one wake-up cycle of its ideal time.
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const double ideal = double(kStart) + double(n + 1) * duration * 1e9;
        EXPECT_NEAR(double(frames[n].hostTime), ideal, 555'555 + 1000) << "frame " << n + 1;
    }
}

// Between two frames nothing is due: the thread sleeps until the next one, one wake-up a frame
// (a stopped show sending its held picture to an NDI output costs no more), and each frame comes
// at its time rather than on a later cycle.
TEST(KavioRenderClockFixedRate, WakesOnceAFrameAndRendersEachAtItsTime)
{
    const GpuTime rates[] = {{24000, 1001, 0}, {25, 1, 0}, {30000, 1001, 0}, {60, 1, 0}};
    for (const GpuTime& rate : rates) {
        SCOPED_TRACE(testing::Message() << rate.timeValue << "/" << rate.timeScale);
        auto time = std::make_shared<VirtualTime>();
        auto delegate = std::make_shared<RecordingDelegate>(*time);
        KavioRenderClock clock(time);
        clock.setDelegate(delegate);
        time->runUntil(kStart);
        clock.startRenderingWithCVTime(rate);
        const std::uint64_t sleeps = time->sleeps();
        time->runUntil(kStart + 2000 * kMs);

        const auto frames = delegate->taken();
        const double duration = clock.frameRate();
        ASSERT_GE(frames.size(), std::size_t(2.0 / duration) - 1);
        EXPECT_LE(double(time->sleeps() - sleeps), double(frames.size()) + 1.0);
        for (std::size_t n = 0; n < frames.size(); ++n) {
            const double ideal = double(kStart) + double(n + 1) * duration * 1e9;
            EXPECT_GE(double(frames[n].hostTime), ideal - 1.0) << "frame " << n + 1;
            EXPECT_LE(double(frames[n].hostTime), ideal + 2000.0) << "frame " << n + 1;
        }
    }
}

TEST_F(KavioRenderClockTest, StalledThreadCatchesUpOneFramePerCycle)
{
    clock->startRenderingWithCVTime({25, 1, 0});
    time->runUntil(kStart + 1001 * kMs);  // up to the frame of 1000 ms
    const double lastClockTime = delegate->taken().back().clockTime;
    time->stall(kStart + 1002 * kMs, 100 * kMs);
    time->runUntil(kStart + 1400 * kMs);

    const auto frames = delegate->taken();
    ASSERT_GE(frames.size(), 8u);
    // The frames due at 1040 and 1080 ms come on the two cycles after the stall ends, 555,555 ns
    // apart; the one of 1120 ms is on time, and the 40 ms cadence goes on.
    EXPECT_GE(frames[0].hostTime, kStart + 1100 * kMs);
    EXPECT_LT(frames[0].hostTime, kStart + 1103 * kMs);
    EXPECT_EQ(frames[1].hostTime - frames[0].hostTime, 555'555u);
    EXPECT_NEAR(double(frames[2].hostTime), double(kStart + 1120 * kMs), 555'555.0 + 1000);
    for (std::size_t i = 3; i < frames.size(); ++i)
        EXPECT_NEAR(double(frames[i].hostTime - frames[i - 1].hostTime), 40e6, 555'555.0 + 1000) << "frame " << i;
    // No frame time is lost: the clock time goes on by exactly one duration a frame.
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_NEAR(frames[i].clockTime, lastClockTime + 0.04 * double(i + 1), 1e-6) << "frame " << i;
}

// A thread asleep until the next frame of a slow rate sees a new rate at once: the first frame of
// the new rate comes one new frame after the change, not when the old frame would have.
TEST_F(KavioRenderClockTest, ARateChangeHoldsFromTheNextFrame)
{
    clock->startRenderingWithCVTime({1, 1, 0});
    time->runUntil(kStart + 100 * kMs);  // asleep until about a second
    EXPECT_TRUE(delegate->taken().empty());
    const std::uint64_t changedAt = time->now();
    clock->startRenderingWithCVTime({50, 1, 0});
    time->runUntil(kStart + 200 * kMs);

    const auto frames = delegate->taken();
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames.front().hostTime, changedAt + 20 * kMs - 555'555);
    EXPECT_LE(frames.front().hostTime, changedAt + 20 * kMs + 555'555);
    EXPECT_NEAR(frames.front().clockTime, 0.02, 1e-6);
    EXPECT_GE(frames.size(), 9u);  // and every 20 ms after
}

TEST_F(KavioRenderClockTest, StopRenderingKeepsRunningHandlersButNotTheDelegate)
{
    clock->startRenderingWithCVTime({25, 1, 0});
    time->runUntil(kStart + 100 * kMs);
    EXPECT_FALSE(delegate->taken().empty());

    clock->stopRendering();
    EXPECT_TRUE(clock->isStopped());
    EXPECT_FALSE(clock->isRenderingForScreens());
    std::vector<int> ran;
    std::thread::id handlerThread;
    clock->addCompletedHandlerForCurrentRenderPass([&] {
        ran.push_back(1);
        handlerThread = std::this_thread::get_id();
    });
    clock->addCompletedHandlerForCurrentRenderPass([&] { ran.push_back(2); });  // both run, in order
    time->runUntil(kStart + 200 * kMs);
    EXPECT_TRUE(delegate->taken().empty());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());

    // Started again, the clock time restarts at 0.
    clock->startRenderingWithCVTime({25, 1, 0});
    time->runUntil(kStart + 300 * kMs);
    const auto frames = delegate->taken();
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(frames.front().clockTime, 0.04, 1e-6);
}

// The owners' teardown: endPasses returns only once the pass in progress has ended and the
// render thread holds the delegate no more, and no pass starts afterwards, in either mode.
TEST(KavioRenderClockTeardown, EndPassesWaitsForThePassInProgressAndStartsNoOther)
{
    struct HeldDelegate final : KavioRenderClockDelegate {
        bool renderIfCanAtTime(double) override
        {
            std::unique_lock lock(mutex);
            ++passes;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return true;
        }
        std::mutex mutex;
        std::condition_variable changed;
        int passes = 0;
        bool released = false;
    };
    auto time = std::make_shared<VirtualTime>();
    auto delegate = std::make_shared<HeldDelegate>();
    KavioRenderClock clock(time);
    clock.setDelegate(delegate);
    clock.startRenderingWithCVTime({25, 1, 0});
    std::thread frames([&] { time->runUntil(kStart + 1000 * kMs); });
    {
        std::unique_lock lock(delegate->mutex);
        delegate->changed.wait(lock, [&] { return delegate->passes == 1; });
    }
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        clock.endPasses();
        ended.store(true);
    });
    // Held in its pass, the render thread keeps endPasses waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended.load());
    {
        std::lock_guard lock(delegate->mutex);
        delegate->released = true;
    }
    delegate->changed.notify_all();
    ending.join();
    frames.join();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(delegate.use_count(), 1);
    EXPECT_FALSE(clock.handleDisplayLinkRendering(2.0));
    time->runUntil(kStart + 2000 * kMs);
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->passes, 1);
}

TEST_F(KavioRenderClockTest, HandlersRunAfterTheDelegateStep)
{
    clock->startRenderingWithCVTime({50, 1, 0});
    time->runUntil(kStart + 100 * kMs);
    delegate->taken();
    std::size_t framesSeenByHandler = 0;
    clock->addCompletedHandlerForCurrentRenderPass([&] {
        std::lock_guard lock(delegate->mutex);
        framesSeenByHandler = delegate->frames.size();
    });
    time->runUntil(kStart + 200 * kMs);
    EXPECT_EQ(framesSeenByHandler, 1u);  // the step of that frame had run
}

// Another thread adds handlers while the render thread runs and frees those of each pass: every
// one runs once, in the order added (a ThreadSanitizer build also sees that no adder reads a node
// the render thread has freed).
TEST_F(KavioRenderClockTest, HandlersAddedDuringPassesAllRunOnceInOrder)
{
    constexpr int kHandlers = 500;
    clock->startRenderingWithCVTime({50, 1, 0});
    std::vector<int> ran;  // the render thread's alone until the adder is joined
    std::atomic<bool> added{false};
    std::thread adder([&] {
        for (int i = 0; i < kHandlers; ++i)
            clock->addCompletedHandlerForCurrentRenderPass([&ran, i] { ran.push_back(i); });
        added.store(true);
    });
    std::uint64_t until = kStart;
    while (!added.load()) {
        until += 20 * kMs;
        time->runUntil(until);
    }
    adder.join();
    time->runUntil(until + 40 * kMs);  // the pass after the last one added

    ASSERT_EQ(ran.size(), std::size_t(kHandlers));
    for (int i = 0; i < kHandlers; ++i)
        ASSERT_EQ(ran[std::size_t(i)], i);
}

// Linux refuses a thread name longer than 15 characters: the thread would go unnamed.
TEST_F(KavioRenderClockTest, TheRenderThreadCarriesItsName)
{
    std::array<char, 32> name{};
    clock->startRenderingWithCVTime({25, 1, 0});
    clock->addCompletedHandlerForCurrentRenderPass([&] { pthread_getname_np(pthread_self(), name.data(), name.size()); });
    time->runUntil(kStart + 100 * kMs);
    EXPECT_STREQ(name.data(), "kaviorenderclk");
}

TEST_F(KavioRenderClockTest, ScreenModeTicksAtTheDisplayRefresh)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    clock->startCVDisplayLinkWithDisplayID(GpuDisplays::displayIdForScreen(screen));
    EXPECT_TRUE(clock->isRenderingForScreens());
    EXPECT_FALSE(clock->isStopped());
    const std::int32_t fps = clock->renderingFPS();
    ASSERT_GT(fps, 0);
    time->runUntil(kStart + 1000 * kMs);
    const auto frames = delegate->taken();
    EXPECT_NEAR(double(frames.size()), double(fps), 2.0);
    ASSERT_FALSE(frames.empty());
    EXPECT_DOUBLE_EQ(frames.front().clockTime, double(frames.front().hostTime) / 1e9);

    // An unknown display keeps the link on its display.
    clock->setDisplayForDisplayLink(12345);
    EXPECT_EQ(clock->renderingFPS(), fps);

    clock->stopRendering();
    EXPECT_TRUE(clock->isStopped());
    time->runUntil(kStart + 1500 * kMs);
    EXPECT_TRUE(delegate->taken().empty());
}

// Between two refreshes nothing is due: the thread sleeps until the next one, so a show at rest
// costs one wake-up a frame, and each frame still comes at its refresh.
TEST_F(KavioRenderClockTest, ScreenModeWakesOnceARefresh)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    clock->startCVDisplayLinkWithDisplayID(GpuDisplays::displayIdForScreen(screen));
    const std::int32_t fps = clock->renderingFPS();
    ASSERT_GT(fps, 0);
    time->runUntil(kStart + 100 * kMs);  // the link's first refresh has come
    delegate->taken();
    const std::uint64_t sleeps = time->sleeps();
    time->runUntil(kStart + 1100 * kMs);
    const auto frames = delegate->taken();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_LE(double(time->sleeps() - sleeps), double(frames.size()) + 1.0);
    const double period = 1e9 / fps;
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_NEAR(double(frames[i].hostTime - frames[i - 1].hostTime), period, period * 0.01) << "frame " << i;
}

TEST_F(KavioRenderClockTest, RateThatIsNotPositiveRendersNoFrames)
{
    clock->startRenderingWithCVTime({0, 1, 0});
    time->runUntil(kStart + 200 * kMs);
    clock->startRenderingWithCVTime({-25, 1, 0});
    time->runUntil(kStart + 400 * kMs);
    EXPECT_TRUE(delegate->taken().empty());
}

TEST_F(KavioRenderClockTest, WithoutDelegateTheScreenTickRendersNothing)
{
    clock->setDelegate({});
    bool ran = false;
    clock->addCompletedHandlerForCurrentRenderPass([&] { ran = true; });
    EXPECT_FALSE(clock->handleDisplayLinkRendering(1.0));
    EXPECT_FALSE(ran);
}

TEST(KavioRenderClockRates, RenderingFPSRoundsTheFixedRate)
{
    struct Case {
        GpuTime rate;
        std::int32_t fps;
    };
    KavioRenderClock clock;
    for (const Case& c : {Case{{30000, 1001, 0}, 30}, Case{{60000, 1001, 0}, 60}, Case{{24000, 1001, 0}, 24},
                          Case{{25, 1, 0}, 25}, Case{{50, 1, 0}, 50}}) {
        clock.startRenderingWithCVTime(c.rate);
        EXPECT_EQ(clock.renderingFPS(), c.fps) << c.rate.timeValue << "/" << c.rate.timeScale;
        EXPECT_DOUBLE_EQ(clock.frameTime(), 1.0 / c.fps);
    }
    clock.stopRendering();
}

TEST(KavioRenderClockRates, RefreshRateOfADisplayPeriod)
{
    EXPECT_EQ(KavioRenderClock::refreshRateForPeriod({1001, 60000, 0}), 60);  // 59.94 Hz
    EXPECT_EQ(KavioRenderClock::refreshRateForPeriod({1000, 59940, 0}), 60);
    EXPECT_EQ(KavioRenderClock::refreshRateForPeriod({1000, 50000, 0}), 50);
    EXPECT_EQ(KavioRenderClock::refreshRateForPeriod({1, 144, 0}), 144);
    EXPECT_EQ(KavioRenderClock::refreshRateForPeriod({0, 0, 0}), 0);
}

TEST(KavioRenderClockRates, DisplayTimestampsWrapAtADay)
{
    EXPECT_DOUBLE_EQ(KavioRenderClock::displayLinkTimeForTimestamp(90000.0), 3600.0);
    EXPECT_DOUBLE_EQ(KavioRenderClock::displayLinkTimeForTimestamp(86400.0), 86400.0);
    EXPECT_DOUBLE_EQ(KavioRenderClock::displayLinkTimeForTimestamp(2 * 86400.0 + 5.5), 5.5);
    EXPECT_DOUBLE_EQ(KavioRenderClock::displayLinkTimeForTimestamp(12.25), 12.25);
}

}  // namespace
