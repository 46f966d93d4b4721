#pragma once
// The render clock decides when a frame is rendered: once per output frame it calls its
// delegate's renderIfCanAtTime() (the per-frame render step).
//
// One thread, "kaviorenderclk" (a name within the 15 characters Linux keeps; a longer one is
// refused), started with the clock and running for its life, drives both modes:
// - fixed-rate mode (startRenderingWithCVTime): frames at the rate of an NDI or DeckLink
//   output. The thread accumulates the elapsed time and renders one frame whenever a frame
//   duration has built up, sleeping until the next one will have: a late thread catches up one
//   frame per cycle of 555,555 ns, and each frame takes exactly one duration from the
//   accumulator, so the rate holds on average without drift.
// - screen mode (startCVDisplayLinkWithDisplayID): frames at the refresh of one display; the
//   same thread ticks the display link, sleeping from one refresh to the next.
// The thread asks for real-time scheduling (RealTimePriority.h: directly, else through
// RealtimeKit for an ordinary user); refused both ways, it runs at normal priority, and the
// process logs one warning.
//
// The clock also offers the one safe point between two frames: handlers added with
// addCompletedHandlerForCurrentRenderPass run on the rendering thread right after the
// delegate's step, all of them, in the order they were added.
//
// Threads: the start, stop and display operations run on the main thread. The rendering
// thread reads the mode and flags through atomics and never waits for the main thread: the
// pictures must keep coming while the interface is busy. What runs on it (the delegate's step,
// the completed handlers) never calls DispatchQueue::main().sync, nor sync onto any other queue
// (the thread is marked real-time, so such a call is logged as an error and fails the tests),
// never sleeps, posts
// interface work to the main queue asynchronously, hands work that changes the show (a jump,
// a rewind) to the master clock's thread (QVTClock::performOnClockThread) and never destroys an
// object whose destructor joins threads (see RealTimeThread.h).

#include "GpuDisplayLink.h"
#include "InlineFunction.h"
#include "Support/KavioSnapshotCell.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class KavioRenderClockDelegate {
public:
    virtual ~KavioRenderClockDelegate() = default;
    // The per-frame render step, on the rendering thread, with the clock's time in seconds.
    // Answers whether a frame was rendered.
    virtual bool renderIfCanAtTime(double time) = 0;
};

// Where the clock reads the time and sleeps; tests put a virtual clock in its place.
class KavioRenderClockTimeSource {
public:
    virtual ~KavioRenderClockTimeSource() = default;
    // Monotonic host time in nanoseconds.
    virtual std::uint64_t now() = 0;
    // Returns at the absolute deadline (host time), or earlier after wake() or interrupt().
    virtual void sleepUntil(std::uint64_t deadline) = 0;
    // The pending sleepUntil returns at once; when none is pending, the next one does. Any thread;
    // never blocks.
    virtual void wake() {}
    // Called once when the clock ends, so a pending sleepUntil returns.
    virtual void interrupt() { wake(); }

    // CLOCK_MONOTONIC, sleeping on a futex a wake() releases. A new source each call: each clock
    // wakes its own thread only.
    static std::shared_ptr<KavioRenderClockTimeSource> system();
};

class KavioRenderClock {
public:
    // Kept in place: added from a real-time thread (the clock's jump), a handler allocates nothing.
    using Handler = InlineFunction<void(), 112>;

    // Idle: not rendering, stopped, no display link. Starts the render thread.
    explicit KavioRenderClock(std::shared_ptr<KavioRenderClockTimeSource> timeSource = KavioRenderClockTimeSource::system());
    // Ends the render thread and releases the display link.
    ~KavioRenderClock();
    KavioRenderClock(const KavioRenderClock&) = delete;
    KavioRenderClock& operator=(const KavioRenderClock&) = delete;

    // The mode and rate operations below wake the render thread, so the change holds from the
    // next frame on rather than from the thread's next planned wake-up.

    // Fixed-rate mode at the rate record (frames per second = timeValue / timeScale): stops a
    // display link, restarts the clock time at 0. Logs "clock ->  rendering with FPS: v/s".
    // A rate that is not positive renders no frames.
    void startRenderingWithCVTime(const GpuTime& rate);
    // Screen mode on that display. A display link that can't be made is logged ("error on
    // CVDisplayLinkCreateWithActiveCGDisplays: code") and the clock still counts as started.
    void startCVDisplayLinkWithDisplayID(std::uint32_t displayId);
    // Moves a display link to another display (0 keeps the display) and measures its refresh
    // rate; logs "error, cannot set CG display: code" when the display is unknown.
    void setDisplayForDisplayLink(std::uint32_t displayId);
    // Stops and drops a running display link; nothing when none runs.
    void stopDisplaylinkIfNeeded();
    // No more frames. In fixed-rate mode the thread goes on counting frames and running
    // pending handlers, but no longer calls the delegate.
    void stopRendering();
    // No pass starts after this returns, and the pass in progress has ended: the render thread
    // holds the delegate and what a pass borrows (the controller, the outputs) no more, so their
    // owners may let them go. For the owners' teardown; nothing starts passes again. Main thread.
    void endPasses();

    // Frames per second: the fixed rate rounded to the nearest integer, or the display's
    // refresh rate in screen mode. Any thread.
    std::int32_t renderingFPS() const;
    // 1 / renderingFPS.
    double frameTime() const;
    // The fixed-rate frame duration in seconds, computed in single precision.
    double frameRate() const;
    bool isRenderingForScreens() const { return !renderWithThread_.load(std::memory_order_acquire); }
    bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

    // The screen-mode tick: without a delegate (or once passes have ended) answers false; else
    // runs the delegate's step, then the pending handlers, and answers the step's result. Screen
    // mode ignores the stop flag: a running display link always renders. Rendering thread.
    bool handleDisplayLinkRendering(double time);

    // Queues a handler for the end of the current render pass. Any thread; real-time threads
    // allocate nothing (up to a few handlers pending at once). A handler already
    // pending is logged ("!!! possible error, adding new completed handler while already have
    // one!") and kept: both run, in order.
    void addCompletedHandlerForCurrentRenderPass(Handler handler);
    // Runs and removes every pending handler, oldest first. Rendering thread.
    void doCompletedHandlerIfNeeded();

    // The delegate is not owned; a delegate that has gone is no delegate.
    std::shared_ptr<KavioRenderClockDelegate> delegate() const { return delegate_.load().lock(); }
    void setDelegate(std::weak_ptr<KavioRenderClockDelegate> delegate) { delegate_.store(std::move(delegate)); }

    // A display timestamp handed on: seconds past whole days are kept, so the time stays
    // below one day (90000 s becomes 3600 s).
    static double displayLinkTimeForTimestamp(double seconds);
    // Whole frames per second of a refresh period, rounded (1001/60000 gives 60).
    static std::int32_t refreshRateForPeriod(const GpuTime& period);

private:
    // Taken from FixedPool, as the clock's jump adds handlers on its real-time thread.
    struct HandlerNode {
        Handler handler;
        HandlerNode* next = nullptr;
    };

    void render();
    void renderFixedRateCycle(std::uint64_t now, std::uint64_t lasttime, double& accumulator);
    void tickDisplayLink(std::uint64_t now, std::uint64_t& nextRefresh);
    // The delegate's step at `time` and its answer; nothing without a delegate or once passes
    // have ended. The delegate is held only inside the pass.
    std::optional<bool> renderPass(double time);
    // Nanoseconds the thread sleeps after the cycle at `now`.
    std::uint64_t sleepAfterCycle(std::uint64_t now, double accumulator, std::uint64_t nextRefresh) const;

    std::shared_ptr<KavioRenderClockTimeSource> timeSource_;
    KavioSnapshotCell<std::weak_ptr<KavioRenderClockDelegate>> delegate_;
    std::atomic<HandlerNode*> handlers_{nullptr};

    // Written on the main thread, read by the render thread.
    std::atomic<bool> renderWithThread_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<std::uint64_t> startCount_{0};  // each fixed-rate start restarts the clock time
    std::atomic<std::uint64_t> startTime_{0};   // host time of the last fixed-rate start
    std::atomic<float> frameDuration_{0.0f};
    std::atomic<std::int32_t> fixedFPS_{0};
    std::atomic<std::int32_t> refreshrate{0};
    std::atomic<bool> displayTicking_{false};
    std::atomic<std::uint64_t> displayPeriod_{0};  // nanoseconds
    std::atomic<bool> quit_{false};
    // endPasses and the render thread's pass: each sets its own flag before it reads the other's
    // (sequentially consistent), so either the pass sees the end or endPasses sees the pass.
    std::atomic<bool> passesEnded_{false};
    std::atomic<bool> inPass_{false};

    double clocktime = 0.0;  // render thread only
    std::unique_ptr<GpuDisplayLink> displayLink;  // main thread only
    std::thread thread_;
};
