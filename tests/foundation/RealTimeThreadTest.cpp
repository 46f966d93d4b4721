#include "RealTimeThread.h"

#include "DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

}  // namespace

// A main-queue wait on a marked thread is reported once per wait, with the thread's role; the
// same wait from an unmarked thread, and a wait on another queue, are no fault.
TEST(RealTimeThread, MainQueueSyncOnAMarkedThreadIsReported)
{
    RealTimeThread::setMainWaitHandler([](const char* role) {
        g_faultRole = role;
        g_faults.fetch_add(1);
    });
    const int before = RealTimeThread::mainWaitCount();
    DispatchQueue other("com.test.realtime.other");
    std::atomic<int> stage{0};
    std::thread clock([&] {
        DispatchQueue::main().sync([] {});  // not marked yet: fine
        RealTimeThread::markCurrent("clock");
        other.sync([] {});                  // another queue: fine
        DispatchQueue::main().sync([] {});  // the fault
        RealTimeThread::markCurrent(nullptr);
        stage = 1;
    });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return stage.load() == 1; }, 10.0));
    clock.join();
    RealTimeThread::setMainWaitHandler(nullptr);
    EXPECT_EQ(RealTimeThread::mainWaitCount() - before, 1);
    EXPECT_EQ(g_faults.load(), 1);
    EXPECT_STREQ(g_faultRole.load(), "clock");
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
