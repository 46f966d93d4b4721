#pragma once
// The one GPU device of the test run, made on the main thread by main().

#include "GpuDevice.h"

#include "RealTimeThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace GpuTestDevice {
std::shared_ptr<GpuDevice>& device();

// A long task of the main thread's GPU users (a thumbnail, the output set-up canvas): from its
// own thread it holds the device's thread until release() (or 20 s, the sign that someone
// waited for the device meanwhile).
class Hold {
public:
    explicit Hold(GpuDevice& device)
        : user_([this, &device] {
            device.runOnRenderThread([this] {
                holding_ = true;
                heldUntilReleased_ = released_.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            });
        })
    {
        while (!holding_)
            std::this_thread::yield();
    }
    ~Hold() { release(); }
    // True when the hold lasted until this call.
    bool release()
    {
        if (user_.joinable()) {
            released_.set_value();
            user_.join();
        }
        return heldUntilReleased_;
    }

private:
    std::promise<void> released_;
    std::atomic<bool> holding_{false};
    bool heldUntilReleased_ = false;
    std::thread user_;
};

// Runs `work` on a thread marked as the render thread, and waits for it.
inline void onRealTimeThread(const std::function<void()>& work)
{
    std::thread([&] {
        RealTimeThread::markCurrent("render");
        work();
        RealTimeThread::markCurrent(nullptr);
    }).join();
}
}  // namespace GpuTestDevice

// Skips the test when this run has no OpenGL (no X display): rendering tests run under Xvfb.
#define REQUIRE_GPU_DEVICE()                                                                    \
    do {                                                                                        \
        if (!GpuTestDevice::device())                                                           \
            GTEST_SKIP() << "no OpenGL 3.3 device (run under xvfb-run -a)";                     \
    } while (0)
