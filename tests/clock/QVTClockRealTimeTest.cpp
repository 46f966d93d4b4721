// The clock thread keeps the real-time rules: over many frames its ticks allocate nothing and
// take no lock, while the main thread adds and removes observers of the clock's centre, and so do
// the log entries it makes and the conversions of cue times it does at cue changes. Its allocations and locks are counted by RealTimeCounts.h, which
// replaces malloc for this program.

#include "QVTClockTestSupport.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "LogFiles.h"
#include "RealTimeCounts.h"
#include "RealTimeSpinCount.h"
#include "RealTimeThread.h"
#include "Rendering/KavioRenderClock.h"

#include <spdlog/details/os.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(QVTClockRealTime, ItsTicksAllocateNothingAndTakeNoLock)
{
    constexpr int kFirstCountedTick = 3;
    constexpr int kCountedTicks = 20;
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    std::atomic<bool> done{false};
    auto clock = clockAt(QVTClockSMPTEFormat30);
    clock->setMaxClockSMPTETime("01:00:00:00");
    clock->notificationCenter().addObserver(nullptr, kTimeChanged, clock.get(), [&](const Notification& n) {
        if (std::this_thread::get_id() == testThread || n.userInfo.isEmpty())
            return;  // the start's own post
        const int tick = ++ticks;
        if (tick == kFirstCountedTick)
            RealTimeCounts::countOnThisThread(true);
        if (tick == kFirstCountedTick + kCountedTicks) {
            RealTimeCounts::countOnThisThread(false);
            done = true;
        }
    });
    clock->runClockRenderer();
    clock->startClock();
    // Meanwhile observers come and go: the posts never wait for the centre's own lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        const auto token = clock->notificationCenter().addObserver(nullptr, kTimeChanged, clock.get(),
                                                                   [](const Notification&) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        clock->notificationCenter().removeObserver(token);
    }
    clock->stopClockWithCompletedHandler({});
    ASSERT_TRUE(done.load()) << ticks.load() << " ticks in 10 s";
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

// Host time, except that the thread standing for the main one may be held inside a read of it:
// that read is made under the clock's state guard, which the thread then holds.
class HoldingTime : public QVTClockTimeSource {
public:
    uint64_t monotonicNanoseconds() override
    {
        if (std::this_thread::get_id() == holder.load() && hold.load()) {
            held = true;
            while (hold.load())
                std::this_thread::yield();
        }
        return host_->monotonicNanoseconds();
    }
    void sleepUntil(uint64_t deadline) override { host_->sleepUntil(deadline); }

    std::atomic<std::thread::id> holder{};
    std::atomic<bool> hold{false}, held{false};

private:
    const std::shared_ptr<QVTClockTimeSource> host_ = QVTClockTimeSource::host();
};

// A stop, a restart or a move of the clock a real-time thread asks for (the clock thread at a
// show's end, the render thread at a crossover's end or a jump) while another thread holds the
// clock's state guard: the thread neither waits nor spins for it (it did, until the holder ran
// again), and the request takes effect, after the holder's, once the guard is free. A start the
// main thread asks for after it comes after it too: an operator's GO just after a show's end
// plays (the end's stop, made later, stopped it).
TEST(QVTClockRealTime, ARequestAskedWhileTheGuardIsHeldWaitsForNothing)
{
    enum Kind { Stop, Restart, Move, Set };
    const struct {
        Kind kind;
        const char* askedOn;  // "clock" or another real-time thread's role
        bool thenStart = false;  // the main thread starts the clock next
    } cases[] = {{Stop, "clock"}, {Restart, "clock"}, {Stop, "render"}, {Restart, "render"},
                 {Move, "render"}, {Set, "render"}, {Stop, "render", true}};
    for (const auto& c : cases) {
        const std::string name = std::string(std::array{"stop", "restart", "move", "set"}[c.kind]) + " on " + c.askedOn +
                                 (c.thenStart ? ", then a start" : "");
        // Where each leaves a running clock (the holder's own setting, 10 s, comes first).
        const double target = std::array{0.0, 20.0, 30.0, 40.0}[c.kind];
        const auto time = std::make_shared<HoldingTime>();
        auto clock = clockAt(QVTClockSMPTEFormat30, time);
        clock->setMaxClockSMPTETime("01:00:00:00");
        clock->runClockRenderer();
        clock->startClock();
        const auto until = [](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        // The clock thread in its cycles (its start takes the guard too).
        ASSERT_TRUE(until([&] { return clock->clockTime() > 0.05; })) << name;
        std::thread holder([&] {
            time->holder = std::this_thread::get_id();
            time->hold = true;
            clock->setClockStartTimeWithoutOffset(10.0);
        });
        ASSERT_TRUE(until([&] { return time->held.load(); })) << name;
        const long spinsBefore = RealTimeThread::spinWaitCount();
        std::atomic<bool> asked{false}, followed{false}, started{false};
        const auto ask = [&] {
            switch (c.kind) {
            case Stop: clock->stopClockWithCompletedHandler([&] { followed = true; }); break;
            case Restart: clock->restartClockFromTimeWithoutNotifyingManager(target, [&] { followed = true; }); break;
            case Move: clock->moveClockToFrameOfTime(target); break;
            case Set: clock->setClockTime(target); break;
            }
            asked = true;
        };
        const auto inEffect = [&] {
            if (c.thenStart)
                return started.load();
            return c.kind == Move || c.kind == Set ? clock->clockTime() >= target : followed.load();
        };
        std::thread other, main;
        if (std::string(c.askedOn) == "clock") {
            clock->performOnClockThread(ask);
        } else {
            other = std::thread([&] {
                RealTimeThread::markCurrent(c.askedOn);
                ask();
            });
        }
        const bool askedWhileHeld = until([&] { return asked.load(); });
        const long spins = RealTimeThread::spinWaitCount() - spinsBefore;
        if (c.thenStart)
            main = std::thread([&] {
                clock->startClock();
                started = true;
            });
        const bool inEffectWhileHeld = inEffect();
        time->hold = false;
        holder.join();
        for (std::thread* thread : {&other, &main})
            if (thread->joinable())
                thread->join();
        EXPECT_TRUE(askedWhileHeld) << name;
        EXPECT_EQ(spins, 0) << name;
        EXPECT_FALSE(inEffectWhileHeld) << name;
        ASSERT_TRUE(until(inEffect)) << name;
        // Past the clock thread's next turns: a request handed on has been made by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(clock->isRunning(), c.kind != Stop || c.thenStart) << name;
        if (c.kind != Stop) {
            EXPECT_NEAR(clock->clockTime(), target, 1.0) << name;
        }
        clock->stopClockWithCompletedHandler({});
    }
}

// A start decided before a stop (a locate's landing restarting the show while the operator
// stops it) is dropped, however late it is carried out: at once, or handed on to the clock
// thread because the guard was held. One carried out before the stop's cancellation is seen by
// it, so the stop that follows acts on it.
TEST(QVTClockRealTime, AStartDecidedBeforeAStopsCancellationIsDroppedOrSeenByIt)
{
    enum When { BeforeCancel, AfterCancel, HandedOnThenCancel, HandedOnNoCancel };
    const struct {
        When when;
        const char* name;
        bool runs;  // the clock runs at the end
        bool cancelSeesRunning;
    } cases[] = {{BeforeCancel, "started, then cancelled", true, true},
                 {AfterCancel, "cancelled, then started", false, false},
                 {HandedOnThenCancel, "handed on, cancelled, then carried out", false, false},
                 {HandedOnNoCancel, "handed on, carried out", true, false}};
    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    for (const auto& c : cases) {
        const auto time = std::make_shared<HoldingTime>();
        auto clock = clockAt(QVTClockSMPTEFormat30, time);
        clock->setMaxClockSMPTETime("01:00:00:00");
        clock->runClockRenderer();
        const std::uint64_t ticket = clock->startTicket();
        bool cancelSawRunning = false;
        switch (c.when) {
        case BeforeCancel:
            clock->startClock(ticket);
            cancelSawRunning = clock->cancelPendingStarts();
            break;
        case AfterCancel:
            cancelSawRunning = clock->cancelPendingStarts();
            clock->startClock(ticket);
            break;
        case HandedOnThenCancel:
        case HandedOnNoCancel: {
            std::thread holder([&] {
                time->holder = std::this_thread::get_id();
                time->hold = true;
                clock->setClockStartTimeWithoutOffset(10.0);
            });
            ASSERT_TRUE(until([&] { return time->held.load(); })) << c.name;
            std::thread render([&] {
                RealTimeThread::markCurrent("render");
                clock->startClock(ticket);
            });
            render.join();
            std::thread canceller;
            if (c.when == HandedOnThenCancel) {
                // Raised at once; its look at the clock waits for the guard.
                canceller = std::thread([&] { cancelSawRunning = clock->cancelPendingStarts(); });
                ASSERT_TRUE(until([&] { return clock->startTicket() != ticket; })) << c.name;
            }
            time->hold = false;
            holder.join();
            if (canceller.joinable())
                canceller.join();
            break;
        }
        }
        // Past the clock thread's next turns: a start handed on has been made or dropped by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(clock->isRunning(), c.runs) << c.name;
        EXPECT_EQ(cancelSawRunning, c.cancelSeesRunning) << c.name;
        clock->stopClockWithCompletedHandler({});
    }
}

TEST(QVTClockRealTime, CueTimeConversionsAllocateNothing)
{
    const auto clock = clockAt(QVTClockSMPTEFormat25);
    const QString smpte = QStringLiteral("01:00:36:11");
    int64_t frames = 0;
    bool same = false;
    double seconds = 0;
    std::thread([&] {
        RealTimeCounts::countOnThisThread(true);
        frames = clock->frameCountSMPTEString(smpte);
        same = clock->smpteRepresentationOfFramesIs(uint64_t(frames), smpte);
        seconds = clock->secondsForFrames(uint64_t(frames));
        RealTimeCounts::countOnThisThread(false);
    }).join();
    EXPECT_EQ(frames, 90000 + 911);
    EXPECT_TRUE(same);
    EXPECT_DOUBLE_EQ(seconds, 3636.44);
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

// A cue's end stops the show from a tick: the request, the stop at the cycle's end and its
// "QVTCLOCK_STOPPED" all run on the clock thread, with nothing made on the heap.
TEST(QVTClockRealTime, AStopAskedForAtATickAndTheStopItselfAllocateNothingAndTakeNoLock)
{
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    std::atomic<bool> stopped{false};
    bool stoppedAsNamed = false;
    auto clock = clockAt(QVTClockSMPTEFormat30);
    clock->setMaxClockSMPTETime("01:00:00:00");
    clock->notificationCenter().addObserver(nullptr, kTimeChanged, clock.get(), [&](const Notification&) {
        if (std::this_thread::get_id() != testThread && ++ticks == 3) {
            RealTimeCounts::countOnThisThread(true);
            clock->stopClockWithCompletedHandler({});
        }
    });
    clock->notificationCenter().addObserver(nullptr, kStopped, clock.get(), [&](const Notification& n) {
        if (std::this_thread::get_id() == testThread)
            return;
        stoppedAsNamed = n.userInfo.value(kStopped).toString() == kStopped;
        RealTimeCounts::countOnThisThread(false);
        stopped = true;
    });
    clock->runClockRenderer();
    clock->startClock();
    for (int i = 0; i < 1000 && !stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    ASSERT_TRUE(stopped.load()) << ticks.load() << " ticks and no stop in 10 s";
    EXPECT_TRUE(stoppedAsNamed);
    EXPECT_FALSE(clock->isRunning());
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

// The clock thread logs an entry at ticks 2 to 5 (the first one made before the counting: a log
// call site names its function once); the entries reach the sinks in order, with their thread.
TEST(QVTClockRealTime, ItsLogEntriesAllocateNothingTakeNoLockAndKeepTheirOrderAndThread)
{
    std::ostringstream text;
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    sink->set_pattern("%t %v");
    KavioLog::addSink(sink);
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int> ticks{0};
    std::atomic<std::size_t> clockThreadId{0};
    std::atomic<bool> done{false};
    auto clock = clockAt(QVTClockSMPTEFormat30);
    clock->setMaxClockSMPTETime("01:00:00:00");
    clock->notificationCenter().addObserver(nullptr, kTimeChanged, clock.get(), [&](const Notification&) {
        if (std::this_thread::get_id() == testThread || done)
            return;
        const int tick = ++ticks;
        if (tick < 2)
            return;
        clockThreadId = spdlog::details::os::thread_id();
        RealTimeCounts::countOnThisThread(tick > 2);
        KLOG_INFO("tick {} of the real-time log test", tick);
        if (tick == 5) {
            RealTimeCounts::countOnThisThread(false);
            done = true;
        }
    });
    clock->runClockRenderer();
    clock->startClock();
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clock->stopClockWithCompletedHandler({});
    KavioLog::writeRealTimeEntries();
    KavioLog::removeSink(sink);

    ASSERT_TRUE(done.load());
    // The thread's own entries: a user without real-time priority also has its refusal logged there.
    std::istringstream lines(text.str());
    std::string ticksLogged;
    for (std::string line; std::getline(lines, line);)
        if (line.find(" of the real-time log test") != std::string::npos)
            ticksLogged += line + "\n";
    const std::string id = std::to_string(clockThreadId.load());
    EXPECT_EQ(ticksLogged, id + " tick 2 of the real-time log test\n" + id + " tick 3 of the real-time log test\n" + id +
                              " tick 4 of the real-time log test\n" + id + " tick 5 of the real-time log test\n");
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

// A cut on the clock thread waits for the end of the render pass under way, and the render
// thread hands the cut's completion back to the clock thread: neither allocates nor locks for
// it. Round after round, once the earlier ones ran, every message runs once, in the order sent.
TEST(QVTClockRealTime, MessagesAndPassHandlersFromRealTimeThreadsAllocateNothingAndRunInOrder)
{
    constexpr int kRounds = 3, kMessages = 8;
    auto clock = clockAt(QVTClockSMPTEFormat30);
    clock->runClockRenderer();
    KavioRenderClock renderClock;
    renderClock.startRenderingWithCVTime({50, 1, 0});  // no delegate: its passes run the handlers only
    std::vector<int> ran;  // the clock thread's until the messages ran
    std::atomic<int> messagesRun{0}, handlersRun{0};
    for (int round = 0; round < kRounds; ++round) {
        std::thread([&] {
            RealTimeThread::markCurrent("render");
            RealTimeCounts::countOnThisThread(true);
            for (int i = 0; i < kMessages; ++i)
                clock->performOnClockThread([&ran, &messagesRun, number = round * kMessages + i] {
                    ran.push_back(number);
                    ++messagesRun;
                });
            renderClock.addCompletedHandlerForCurrentRenderPass([&handlersRun] { ++handlersRun; });
            RealTimeCounts::countOnThisThread(false);
            RealTimeThread::markCurrent(nullptr);
        }).join();
        // The nodes come back on the main queue and the hand-off thread.
        ASSERT_TRUE(DispatchQueue::runMainUntil(
            [&] { return messagesRun == (round + 1) * kMessages && handlersRun == round + 1; }, 10.0))
            << messagesRun.load() << " messages and " << handlersRun.load() << " handlers ran";
        DispatchQueue::runMainUntil([] { return false; }, 0.05);
        RealTimeThread::waitForHandOffs();
    }
    clock->stopClockWithCompletedHandler({});
    std::vector<int> expected(kRounds * kMessages);
    for (int i = 0; i < kRounds * kMessages; ++i)
        expected[std::size_t(i)] = i;
    EXPECT_EQ(ran, expected);
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

}  // namespace
