// The frame queue's lock as its readers meet it while the decoder or a seek holds it: a reader on
// a real-time thread (the render pass) never waits for it, any other reader does.

#include "FrameQueue.h"
#include "VideoFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace {

constexpr auto kHang = std::chrono::seconds(20);  // only reached when a reader waits for the lock

// A queue without a worker: frames land as a seek that found them would queue them, one tick
// apart from tick 0.
struct ScriptedQueue : FrameQueue<VideoFrameRef> {
    bool wantsMore() const override { return false; }
    void performSeek(Seek, uint64_t) override {}
    void readAhead(uint64_t) override {}

    std::vector<VideoFrameRef> land(int count) {
        std::vector<VideoFrameRef> frames;
        for (int tick = 0; tick < count; ++tick) {
            auto bytes = std::make_shared<std::vector<uint8_t>>(16);
            frames.push_back(std::make_shared<VideoFrame>(MediaPixelFormat::BGRA, 2, 2, 8, bytes->data(),
                                                          MediaTime::make(tick, 25), bytes));
        }
        uint64_t gen;
        {
            std::lock_guard lock(mutex);
            gen = generation;
        }
        finishSeek({}, gen, {frames[0], 0}, {frames[1], 1}, true, false);
        std::lock_guard lock(mutex);
        for (int tick = 2; tick < count; ++tick) appendInOrder(tick, frames[size_t(tick)]);
        return frames;
    }
    std::mutex& lock() { return mutex; }
};

// Runs `read` on a thread of its own, marked as the render thread when `role` is given.
template <typename Read>
auto readOn(const char* role, Read read) {
    return std::async(std::launch::async, [role, read] {
        RealTimeThread::markCurrent(role);
        return read();
    });
}

}  // namespace

// While the lock is held a real-time reader is handed the frame it was handed last, finds nothing
// new and leaves the queue as it is; a reader on any other thread waits and gets the new frame.
TEST(FrameQueue, WhileTheLockIsHeldARealTimeReaderKeepsItsLastFrameAndOthersWait) {
    ScriptedQueue queue;
    const auto frames = queue.land(3);
    EXPECT_EQ(readOn("render", [&] { return queue.copyFrameAt(0, nullptr); }).get(), frames[0]);

    std::unique_lock held(queue.lock());
    MediaTime shown;
    auto busy = readOn("render", [&] {
        return std::make_pair(queue.copyFrameAt(1, &shown), queue.hasNewFrameAt(1));
    });
    ASSERT_EQ(busy.wait_for(kHang), std::future_status::ready) << "the real-time reader waited for the lock";
    const auto [frame, fresh] = busy.get();
    EXPECT_EQ(frame, frames[0]);
    EXPECT_EQ(shown, frames[0]->presentationTime());
    EXPECT_FALSE(fresh);
    held.unlock();
    EXPECT_TRUE(queue.hasNewFrameAt(1));
    EXPECT_EQ(queue.copyFrameAt(1, nullptr), frames[1]);

    held.lock();
    auto waiting = readOn(nullptr, [&] { return queue.copyFrameAt(2, nullptr); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held.unlock();
    EXPECT_EQ(waiting.get(), frames[2]);
}

// With no frame handed since the open or the last seek there is none to keep: a real-time reader
// gives up on a lock held on after its few tries, empty-handed rather than with a frame from
// before the seek, and its next read takes the picture.
TEST(FrameQueue, AFirstRealTimeReadGivesUpOnAHeldLockAndTheNextTakesThePicture) {
    ScriptedQueue queue;
    for (const bool afterASeek : {false, true}) {
        if (afterASeek) {
            EXPECT_NE(queue.copyFrameAt(0, nullptr), nullptr);
            queue.requestSeek(MediaTime::zero(), nullptr);
        }
        const auto frames = queue.land(2);
        std::unique_lock held(queue.lock());
        auto first = readOn("render", [&] { return queue.copyFrameAt(0, nullptr); });
        ASSERT_EQ(first.wait_for(kHang), std::future_status::ready) << "the real-time reader waited for the lock";
        EXPECT_EQ(first.get(), nullptr) << afterASeek;
        held.unlock();
        EXPECT_EQ(readOn("render", [&] { return queue.copyFrameAt(0, nullptr); }).get(), frames[0]) << afterASeek;
    }
}
