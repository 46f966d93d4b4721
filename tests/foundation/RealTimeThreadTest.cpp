#include "RealTimeThread.h"
#include "RealTimeSpinCount.h"

#include "DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_faults{0};
std::atomic<const char*> g_faultRole{nullptr};

// Joins a thread in its destructor, as players and cue queues do.
struct JoinsInDestructor {
    explicit JoinsInDestructor(std::thread::id* where) : destroyedOn(where) {}
    std::thread::id* destroyedOn;
    ~JoinsInDestructor() { *destroyedOn = std::this_thread::get_id(); }
};

// A lock that is busy for its first `busyTries` tries, counting the tries and the waits.
struct ScriptedLock {
    int busyTries = 0;
    int tries = 0, waits = 0;
    bool try_lock() { return ++tries > busyTries; }
    void lock() { ++waits; }
    void unlock() {}
};

}  // namespace

// A wait on a marked thread is reported once per wait, with the thread's role: onto the main
// queue as a main wait, onto another queue as a queue wait naming it. The same waits from an
// unmarked thread, and a sync a queue's own task makes onto that queue (run inline), are no fault.
TEST(RealTimeThread, SyncOnAMarkedThreadIsReported)
{
    static std::atomic<int> queueFaults{0};
    static std::atomic<const char*> queueFaultLabel{nullptr};
    RealTimeThread::setMainWaitHandler([](const char* role) {
        g_faultRole = role;
        g_faults.fetch_add(1);
    });
    RealTimeThread::setQueueWaitHandler([](const char*, const char* label) {
        queueFaultLabel = label;
        queueFaults.fetch_add(1);
    });
    // Counted afresh: the test may run again in the same process (--gtest_repeat).
    g_faults = 0;
    g_faultRole = nullptr;
    queueFaults = 0;
    queueFaultLabel = nullptr;
    const int before = RealTimeThread::mainWaitCount();
    const int queueBefore = RealTimeThread::queueWaitCount();
    DispatchQueue other("com.test.realtime.other");
    std::atomic<int> stage{0};
    std::thread clock([&] {
        DispatchQueue::main().sync([] {});  // not marked yet: fine
        other.sync([] {});                  // likewise
        RealTimeThread::markCurrent("clock");
        other.sync([] {});                  // a queue wait
        DispatchQueue::main().sync([] {});  // a main wait
        RealTimeThread::markCurrent(nullptr);
        stage = 1;
    });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return stage.load() == 1; }, 10.0));
    clock.join();
    // A marked thread running a queue's task syncs onto that queue inline: nothing to report.
    other.sync([&] {
        RealTimeThread::markCurrent("render");
        other.sync([] {});
        RealTimeThread::markCurrent(nullptr);
    });
    RealTimeThread::setMainWaitHandler(nullptr);
    RealTimeThread::setQueueWaitHandler(nullptr);
    EXPECT_EQ(RealTimeThread::mainWaitCount() - before, 1);
    EXPECT_EQ(g_faults.load(), 1);
    EXPECT_STREQ(g_faultRole.load(), "clock");
    EXPECT_EQ(RealTimeThread::queueWaitCount() - queueBefore, 1);
    EXPECT_EQ(queueFaults.load(), 1);
    EXPECT_STREQ(queueFaultLabel.load(), "com.test.realtime.other");
}

// The last reference dropped on a real-time thread destroys the object on the release queue;
// dropped elsewhere, on the spot.
TEST(RealTimeThread, LastReferenceOnARealTimeThreadIsDestroyedElsewhere)
{
    std::thread::id destroyedOn;
    auto shared = RealTimeThread::share(std::make_unique<JoinsInDestructor>(&destroyedOn));
    std::thread::id renderThread;
    std::thread render([&, last = std::move(shared)]() mutable {
        RealTimeThread::markCurrent("render");
        renderThread = std::this_thread::get_id();
        last.reset();
    });
    render.join();
    RealTimeThread::releaseQueue().sync([] {});
    EXPECT_NE(destroyedOn, std::thread::id());
    EXPECT_NE(destroyedOn, std::this_thread::get_id());
    EXPECT_NE(destroyedOn, renderThread);

    auto here = RealTimeThread::share(std::make_unique<JoinsInDestructor>(&destroyedOn));
    here.reset();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
    EXPECT_EQ(RealTimeThread::share(std::unique_ptr<JoinsInDestructor>()), nullptr);
}

// A reader of real-time state on a real-time thread only tries the lock, once: a lock held by
// anyone is given up on at once, without a spin. Any other thread waits for the lock.
TEST(RealTimeThread, ReadersOnARealTimeThreadTryTheLockOnce)
{
    const struct {
        const char* role;
        int busyTries;
        bool owns;
        int tries, waits;
    } cases[] = {
        {"render", 0, true, 1, 0},
        {"render", 1, false, 1, 0},
        {"clock", 1000, false, 1, 0},
        {nullptr, 1000, true, 0, 1},
    };
    for (const auto& c : cases) {
        ScriptedLock lock{c.busyTries};
        bool owns = false;
        const long spinsBefore = RealTimeThread::spinWaitCount();
        std::thread([&] {
            RealTimeThread::markCurrent(c.role);
            owns = RealTimeThread::lockForReading(lock).owns_lock();
        }).join();
        const std::string name = std::string(c.role ? c.role : "other") + " busy " + std::to_string(c.busyTries);
        EXPECT_EQ(owns, c.owns) << name;
        EXPECT_EQ(lock.tries, c.tries) << name;
        EXPECT_EQ(RealTimeThread::spinWaitCount(), spinsBefore) << name;
        EXPECT_EQ(lock.waits, c.waits) << name;
    }
}
