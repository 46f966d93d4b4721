#pragma once
// Private to the GPU layer: the render thread, its task queue and the OpenGL state that only
// that thread touches.

#include "GpuTypes.h"

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <condition_variable>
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

    // --- any thread ---
    // Queues a task for the render thread; false (task dropped) once the device has ended.
    bool post(std::function<void()> task);
    // Queues the present of `texture` in the layer's window (GpuDrawableLayer). The presents of
    // one frame, asked for one after another with no other task queued between them, share one
    // task: one fence, and one return to this context after the last window.
    bool postPresent(std::shared_ptr<GpuDrawableLayer> layer, std::shared_ptr<GpuTexture> texture);
    // Runs the task on the render thread with the context current and waits for it; runs
    // inline on the render thread. False when the device has ended (the task did not run).
    // `cause` names the wait in the report a real-time thread's wait makes (see
    // GpuDevice::realTimeWaitCount).
    bool runSync(const std::function<void()>& task, const char* cause);
    // Makes an object of the context: like runSync, except on a real-time thread, which never
    // waits: there the task is only queued, ahead of anything committed afterwards, and true
    // means queued. The task must then hold what it uses.
    bool runOrQueue(std::function<void()> task, const char* cause);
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
    std::thread thread;
    std::thread::id threadId;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    struct PresentBatch {
        std::vector<std::pair<std::shared_ptr<GpuDrawableLayer>, std::shared_ptr<GpuTexture>>> presents;
    };
    // The batch the last queued task shows, while it has not started; null otherwise.
    std::shared_ptr<PresentBatch> openPresents;
    bool quitting = false;
    bool ended = false;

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
