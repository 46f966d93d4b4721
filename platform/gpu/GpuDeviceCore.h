#pragma once
// Private to the GPU layer: the render thread, its task queue and the OpenGL state that only
// that thread touches.

#include "GpuTypes.h"
#include "InlineFunction.h"

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class GpuCommandBuffer;
class GpuDrawableLayer;
class GpuRenderPipeline;
class GpuTexture;

// Uniform-buffer binding points: bytes set for the vertex stage at index i bind at i, for the
// fragment stage at kFragmentBindingBase + i.
constexpr int kMaxBufferIndex = 8;
constexpr int kFragmentBindingBase = kMaxBufferIndex;
constexpr int kMaxTextureIndex = 8;

// How OpenGL stores and transfers a format: internal format, and the pixel format and type of
// uploads and read-backs (uncompressed formats; compressed ones use only `internal`).
struct GpuGLFormat {
    unsigned internal;
    unsigned format;
    unsigned type;
};
GpuGLFormat glFormatFor(GpuPixelFormat format);

// Called before a wait for the render thread (a task, a command buffer): on a real-time thread
// the wait is counted and reported as a wait on the queue named by `cause` (RealTimeThread.h).
void reportRealTimeGpuWait(const char* cause);

struct GpuDeviceCore {
    using GL = QOpenGLFunctions_3_3_Core;
    // A queued task. Its captures must fit: a real-time thread queues without allocating.
    using Task = InlineFunction<void(), 128>;

    GpuDeviceCore();

    // --- any thread ---
    // Queues a task for the render thread; false (task dropped) once the device has ended. A
    // real-time thread (RealTimeThread.h) queues on a ring of its own, without a lock or an
    // allocation; every other thread, or a real-time one whose ring is full, under the lock.
    // Tasks run in the order they were queued, across both.
    bool post(Task task);
    // Queues the present of `texture` in the layer's window (GpuDrawableLayer). The presents of
    // one frame, asked for one after another with no other task queued between them, run as
    // one batch: one fence, and one return to this context after the last window.
    bool postPresent(std::shared_ptr<GpuDrawableLayer> layer, std::shared_ptr<GpuTexture> texture);
    // Runs the task on the render thread with the context current and waits for it; runs
    // inline on the render thread. False when the device has ended (the task did not run).
    // `cause` names the wait in the report a real-time thread's wait makes (see
    // GpuDevice::realTimeWaitCount).
    bool runSync(const std::function<void()>& task, const char* cause);
    // Makes an object of the context: like runSync, except on a real-time thread, which never
    // waits: there the task is only queued, ahead of anything committed afterwards, and true
    // means queued. The task must then hold what it uses.
    bool runOrQueue(Task task, const char* cause);
    // Ends the queues: later posts are refused; the render thread runs what was queued, then stops.
    void quit();
    int maxTextureSize = 0;  // GL_MAX_TEXTURE_SIZE, read once at the start
    bool onRenderThread() const { return std::this_thread::get_id() == threadId; }

    // --- render thread only ---
    void run();  // the thread's loop
    void executeCommitted(const std::shared_ptr<GpuCommandBuffer>& buffer);
    void completeSignalled(bool waitForAll);
    unsigned framebufferFor(unsigned texture);
    void deleteTexture(unsigned texture);
    // Applies the draw state collected by the current render encoder, then draws.
    void draw(GpuPrimitiveType type, int start, int count);

    GL* gl = nullptr;
    QOpenGLContext* context = nullptr;
    QOffscreenSurface* surface = nullptr;  // made and destroyed on the GUI thread
    std::string rendererName;
    // Set once at the start: the context shares objects with Qt's global share context.
    bool sharesQtContexts = false;
    // Layers are numbered as they are made, from 1 (GUI thread); the presents of those numbered
    // up to presentsStoppedThrough are dropped (GpuDevice::stopPresenting; render thread).
    std::atomic<std::uint64_t> layersMade{0};
    std::uint64_t presentsStoppedThrough = 0;
    std::thread thread;
    std::thread::id threadId;

    // A queued task, or a present (layer set, task empty). `ticket` orders the two queues.
    struct Queued {
        std::uint64_t ticket = 0;
        Task task;
        std::shared_ptr<GpuDrawableLayer> layer;
        std::shared_ptr<GpuTexture> texture;
    };
    bool enqueue(Queued item);
    // Takes the next item by ticket; false when both queues are empty.
    bool takeNext(Queued& item);
    bool hasQueued();
    // Wakes the render thread when it sleeps for want of work.
    void wakeRenderThread();
    // Sleeps until a task is queued or the device quits (render thread, nothing in flight).
    void sleepUntilQueued();

    std::mutex mutex;  // the locked queue and the flags below
    std::deque<Queued> tasks;
    bool quitting = false;
    bool ended = false;
    std::atomic<bool> closed{false};  // quitting || ended, for the ring's producer
    std::atomic<std::uint64_t> nextTicket{0};
    // The real-time producer's ring: it alone writes ringTail and the slots ahead of it (taken
    // with ringBusy held), the render thread alone ringHead and the slots behind it.
    static constexpr std::size_t kRingSize = 512;
    std::unique_ptr<Queued[]> ring;
    std::atomic<std::size_t> ringHead{0}, ringTail{0};
    std::atomic_flag ringBusy;
    // Bumped at every queueing; the render thread sleeps on it (a futex) when `sleeping`.
    std::atomic<std::uint32_t> queuedCount{0};
    std::atomic<bool> sleeping{false};
    // The presents being gathered into one batch (render thread only).
    std::vector<std::pair<std::shared_ptr<GpuDrawableLayer>, std::shared_ptr<GpuTexture>>> presentBatch;

    struct InFlight {
        void* fence;  // GLsync
        std::shared_ptr<GpuCommandBuffer> buffer;
    };
    std::deque<InFlight> inFlight;

    // Objects made once for the whole context.
    unsigned vertexArray = 0;
    unsigned vertexBuffer = 0;
    std::array<unsigned, 2 * kMaxBufferIndex> uniformBuffers{};
    unsigned readFramebuffer = 0;
    unsigned nearestSampler = 0;  // GpuSamplerFilter::Nearest
    std::unordered_map<unsigned, unsigned> framebuffers;  // texture -> framebuffer
    std::unordered_map<std::string, unsigned> programs;   // program cache: key -> program

    // State of the render pass being executed.
    struct Pass {
        unsigned framebuffer = 0;
        GpuPixelFormat targetFormat = GpuPixelFormat::Invalid;
        std::shared_ptr<GpuRenderPipeline> pipeline;
        std::vector<std::uint8_t> vertexBytes[kMaxBufferIndex];
        std::vector<std::uint8_t> fragmentBytes[kMaxBufferIndex];
        unsigned textures[kMaxTextureIndex] = {};
        bool nearest[kMaxTextureIndex] = {};
    } pass;
};
