/*
 * Checks DispatchQueue and DispatchTimer by what their tasks leave behind: the order they ran in,
 * the thread they ran on, and what a delay, a cancel or a destructor does to them. Tasks write to
 * the test's own locals by reference, and the test reads plain ones after a sync, a join or an
 * atomic flag shows that the writer is done. The main queue is pumped by the test thread itself,
 * through runMainUntil or drainMain. All tests share that one queue, so a task left on it would
 * upset the exact counts the drain tests expect.
 */
#include "DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace std::chrono_literals;

TEST(DispatchQueue, RunsTasksInOrderOnItsOwnThread)
{
    DispatchQueue queue("com.test.order");
    std::vector<int> seen;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i) {
        // `i` is captured by value because the loop moves on while the tasks wait; the rest are
        // references to locals that outlive them.
        queue.async([&, i] {
            seen.push_back(i);
            worker = std::this_thread::get_id();
        });
    }
    // An empty sync takes its place behind the hundred tasks, so once it returns they have all run
    // and `seen` and `worker` can be read without a lock.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(DispatchQueue, SyncFromItsOwnQueueRunsInlineInsteadOfDeadlocking)
{
    DispatchQueue queue("com.test.reentrant");
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // Queued instead of run inline, this would wait for the task it is called from, which
        // cannot end until this call returns.
        queue.sync([&] { inner = true; });
        EXPECT_TRUE(inner);  // ran inline, not queued behind us
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueue, QueueSpecificValuesAreSeenOnlyOnThatQueue)
{
    // The array's address is both the key and the stored value, so the checks below compare
    // pointers, not text.
    static const char key[] = "mainQueue";
    DispatchQueue a("com.test.a");
    DispatchQueue b("com.test.b");
    a.setSpecific(key, const_cast<char*>(key));
    void* onA = nullptr;
    // Starts non-null, so that a null afterwards was returned by getSpecific and is not just the
    // initial value.
    void* onB = reinterpret_cast<void*>(1);
    a.sync([&] { onA = DispatchQueue::getSpecific(key); });
    b.sync([&] { onB = DispatchQueue::getSpecific(key); });
    EXPECT_EQ(onA, key);
    EXPECT_EQ(onB, nullptr);
}

TEST(DispatchQueue, MainQueueRunsOnTheMainThreadWhenPumped)
{
    ASSERT_TRUE(DispatchQueue::isMainThread());
    DispatchQueue background("com.test.bg");
    std::atomic<bool> ranOnMain{false};
    // Starts at the wrong answer: only the background task can turn it false.
    bool mainIsCurrentInBackground = true;
    background.async([&] {
        mainIsCurrentInBackground = DispatchQueue::main().isCurrent();
        DispatchQueue::main().async([&] { ranOnMain = DispatchQueue::isMainThread() && DispatchQueue::main().isCurrent(); });
    });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return ranOnMain.load(); }, 5.0));
    // The main task can set `ranOnMain` while the background task is still returning from its
    // async call; this waits for that task to end.
    background.sync([] {});
    EXPECT_FALSE(mainIsCurrentInBackground);
}

TEST(DispatchQueue, SyncOntoMainFromAnotherQueueWaitsForThePump)
{
    DispatchQueue background("com.test.syncmain");
    std::atomic<bool> finished{false};
    int value = 0;
    background.async([&] {
        // Blocks the background thread until the test thread pumps the main queue below.
        // `finished` is set after it returns, so 42 is already stored when the pump's condition
        // holds.
        DispatchQueue::main().sync([&] { value = 42; });
        finished = true;
    });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return finished.load(); }, 5.0));
    EXPECT_EQ(value, 42);
}

TEST(DispatchQueue, AsyncAfterWaitsForTheDelayAndKeepsOrderOfDueTimes)
{
    DispatchQueue queue("com.test.after");
    std::vector<int> seen;
    std::atomic<int> count{0};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration firstAt{};
    // The longer delay is asked for first, so running in call order would give {2, 1}.
    queue.asyncAfter(200ms, [&] { seen.push_back(2); ++count; });
    queue.asyncAfter(20ms, [&] {
        // `start` was taken before the call, so a delay that is kept can never measure less than
        // 20 ms here.
        firstAt = std::chrono::steady_clock::now() - start;
        seen.push_back(1);
        ++count;
    });
    // The second is due first unless this thread was held between the calls for the difference.
    const auto scheduling = std::chrono::steady_clock::now() - start;
    // Gives up after 15000 waits of 2 ms, at least 30 s, so a lost task fails the checks instead
    // of hanging the test.
    for (int i = 0; i < 15000 && count < 2; ++i) {
        std::this_thread::sleep_for(2ms);
    }
    queue.sync([] {});
    // With less than 180 ms between the calls, the second task is due before 180 + 20 = 200 ms
    // from `start`, and the first no sooner than 200 ms. With a longer gap the order is open and
    // only the count is checked.
    if (scheduling < 180ms) {
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_GE(firstAt, 20ms);
}

TEST(DispatchQueue, DelayedTaskOfADestroyedQueueIsDropped)
{
    std::atomic<bool> ran{false};
    {
        DispatchQueue queue("com.test.dropped");
        queue.asyncAfter(30ms, [&] { ran = true; });
    }
    // Sleeps well past the 30 ms due time, so a task that outlived its queue would have set the
    // flag, which is declared outside the block to be still there for it.
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(ran);
}

TEST(DispatchQueue, DestructorFinishesQueuedWork)
{
    std::atomic<int> count{0};
    {
        DispatchQueue queue("com.test.finish");
        for (int i = 0; i < 50; ++i) {
            queue.async([&] { ++count; });
        }
    }
    // The end of the block destroys the queue, and the destructor must not return before work
    // already queued has run, unlike a delayed task that is not yet due.
    EXPECT_EQ(count, 50);
}

TEST(DispatchTimer, FiresRepeatedlyOnItsQueueUntilCancelled)
{
    DispatchQueue queue("com.test.timer");
    std::atomic<int> fired{0};
    // Only ever turned from true to false, so a single firing off the queue is remembered.
    std::atomic<bool> onQueue{true};
    DispatchTimer timer(queue, 5ms, [&] {
        if (!queue.isCurrent()) {
            onQueue = false;
        }
        ++fired;
    });
    timer.start();
    for (int i = 0; i < 15000 && fired < 3; ++i) {
        std::this_thread::sleep_for(2ms);
    }
    timer.cancel();
    // A firing may be under way when cancel is called; this lets it end, so the count taken next
    // is final.
    queue.sync([] {});
    const int afterCancel = fired;
    // Six periods of 5 ms, enough for a timer still running to raise the count.
    std::this_thread::sleep_for(30ms);
    EXPECT_GE(afterCancel, 3);
    EXPECT_EQ(fired, afterCancel);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(timer.isRunning());
}

// Many threads hammer one queue with async, sync and sync in place at once; every task runs exactly once and
// tasks never overlap.
TEST(DispatchQueue, StressManyProducersAsyncAndSync)
{
    DispatchQueue queue("com.test.stress");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    long total = 0;  // only touched on the queue
    constexpr int threads = 8, perThread = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Refers to the test's variables and none of the loop's, as an async task may run
                // after its iteration has ended.
                auto task = [&] {
                    // fetch_add returns the count before adding, so anything but 0 means another
                    // task is inside at this moment.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    ++total;
                    inside.fetch_sub(1);
                };
                // Of seven calls in a row one is sync, one in place and five async; `t` shifts the
                // cycle, so thread 0 starts with a sync and thread 1 with a task in place.
                if ((i + t) % 7 == 0) {
                    queue.sync(task);
                } else if ((i + t) % 7 == 1) {
                    queue.syncInPlace(task);
                } else {
                    queue.async(task);
                }
            }
        });
    }
    for (auto& p : producers) {
        p.join();
    }
    // The joins prove that every call was made, not that the async tasks have run; this waits for
    // those.
    queue.sync([] {});
    EXPECT_EQ(total, long(threads) * perThread);
    EXPECT_FALSE(overlapped);
}

// Idle, the task runs on the caller's thread as the queue's own (its specifics, inline re-entry);
// busy, it waits behind what was queued before it.
TEST(DispatchQueue, SyncInPlaceRunsOnTheCallerWhenIdleAndInTurnWhenBusy)
{
    DispatchQueue queue("com.test.inplace");
    static const char key = 0;
    queue.setSpecific(&key, const_cast<char*>(&key));
    std::thread::id ranOn;
    void* specific = nullptr;
    bool nested = false;
    queue.syncInPlace([&] {
        ranOn = std::this_thread::get_id();
        specific = DispatchQueue::getSpecific(&key);
        queue.syncInPlace([&] { nested = queue.isCurrent(); });
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(specific, &key);
    EXPECT_TRUE(nested);
    // The caller stands in for the queue only while the task runs, and its thread sees no
    // specifics afterwards.
    EXPECT_EQ(DispatchQueue::getSpecific(&key), nullptr);

    std::atomic<bool> release{false};
    std::vector<int> order;
    queue.async([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
        order.push_back(1);
    });
    queue.async([&] { order.push_back(2); });
    std::thread caller([&] { queue.syncInPlace([&] { order.push_back(3); }); });
    // Gives the caller time to arrive while the queue is busy. Arriving late it would still come
    // third, but the busy case would go untested.
    std::this_thread::sleep_for(20ms);
    release = true;
    caller.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // Busy with another caller's task in place: a second caller's task and one queued meanwhile
    // wait for it, and only then run.
    std::atomic<bool> borrowing{false}, endBorrow{false}, secondRan{false}, queuedRan{false};
    std::thread borrower([&] {
        queue.syncInPlace([&] {
            borrowing = true;
            while (!endBorrow)
                std::this_thread::sleep_for(1ms);
        });
    });
    // Both tasks below must find the queue already taken, so nothing goes on until the borrower's
    // task is running.
    while (!borrowing)
        std::this_thread::sleep_for(1ms);
    std::thread second([&] { queue.syncInPlace([&] { secondRan = true; }); });
    std::this_thread::sleep_for(20ms);
    queue.async([&] { queuedRan = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(queuedRan);
    endBorrow = true;
    borrower.join();
    second.join();
    // Joining `second` proves its task ran, but the async one needs this sync behind it.
    queue.sync([] {});
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(queuedRan);
    // The queue's thread takes tasks again after one ran in place.
    queue.syncInPlace([] {});
    std::atomic<bool> after{false};
    queue.async([&] { after = true; });
    queue.sync([] {});
    EXPECT_TRUE(after);
}

// The event loop's drain stops once its time is up; what is left stays queued, in order.
TEST(DispatchQueue, DrainWithinATimeLeavesTheRestInOrder)
{
    std::vector<int> ran;
    for (int i = 0; i < 10; ++i)
        DispatchQueue::main().async([&ran, i] {
            std::this_thread::sleep_for(5ms);
            ran.push_back(i);
        });
    // Ten tasks of at least 5 ms need 50 ms, so 12 ms cannot finish them. Sleeps may overrun,
    // hence a range and not an exact number.
    const int first = DispatchQueue::drainMain(12ms);
    EXPECT_GE(first, 1);
    EXPECT_LT(first, 10);
    // The result is the number of tasks run: if the first drain ran 3, this one must run 7.
    EXPECT_EQ(DispatchQueue::drainMain(), 10 - first);
    std::vector<int> all(10);
    for (int i = 0; i < 10; ++i)
        all[i] = i;
    EXPECT_EQ(ran, all);
}

// A task queued ahead (the quit a signal asks for) runs as soon as the task running ends, before
// a backlog queued earlier, from another thread too; the backlog then runs in its own order.
TEST(DispatchQueue, ATaskQueuedAheadOvertakesTheBacklog)
{
    std::vector<int> ran;
    DispatchQueue::main().async([&ran] {
        ran.push_back(0);
        // Joined at once, so that -1 is queued before -2 and their order is certain.
        std::thread([&ran] { DispatchQueue::main().asyncAhead([&ran] { ran.push_back(-1); }); }).join();
        DispatchQueue::main().asyncAhead([&ran] { ran.push_back(-2); });
    });
    for (int i = 1; i <= 100; ++i)
        DispatchQueue::main().async([&ran, i] { ran.push_back(i); });
    // The first task, the two queued ahead while draining and the backlog of 100 make 103.
    EXPECT_EQ(DispatchQueue::drainMain(), 103);
    std::vector<int> expected{0, -1, -2};
    for (int i = 1; i <= 100; ++i)
        expected.push_back(i);
    EXPECT_EQ(ran, expected);
}

// A queue first used by a real-time thread runs its tasks at the normal scheduling, not the
// real-time one its thread would inherit.
TEST(DispatchQueue, AQueueFirstUsedByARealTimeThreadRunsAtTheNormalScheduling)
{
    DispatchQueue queue("test.inherited");
    std::promise<int> policy;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 10;
        // Without the permission this returns an error; -1 then stands for "not tried", and the
        // return keeps the promise from being set twice.
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
            policy.set_value(-1);
            return;
        }
        // The queue's first task, given from the real-time thread: a thread started here with
        // default attributes would inherit SCHED_FIFO.
        queue.async([&] {
            int now = -1;
            sched_param unused{};
            pthread_getschedparam(pthread_self(), &now, &unused);
            policy.set_value(now);
        });
    }).join();
    const int seen = policy.get_future().get();
    if (seen == -1)
        GTEST_SKIP() << "this user may not run a thread at real-time priority";
    EXPECT_EQ(seen, SCHED_OTHER);
}
