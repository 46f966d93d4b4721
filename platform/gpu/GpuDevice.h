#pragma once
// The GPU device: one OpenGL 3.3 core context and the render thread that owns it.
//
// Every OpenGL call of the program runs on that one thread. Other threads talk to it through
// the objects of this layer: they encode work into command buffers (GpuCommandBuffer.h) that
// the render thread executes on commit, and they create, fill and read textures
// (GpuTexture.h) through calls that the render thread performs while the caller waits. A
// real-time thread (the frame step's) never waits: what it makes or fills is queued, in order,
// ahead of the command buffers it commits afterwards.

#include "GpuTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GpuCommandBuffer;
class GpuCommandQueue;
class GpuLibrary;
class GpuTexture;
struct GpuDeviceCore;

struct GpuTextureDescriptor {
    GpuPixelFormat pixelFormat = GpuPixelFormat::BGRA8Unorm;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class GpuDevice {
public:
    // Makes the device and starts its render thread ("kaviogpu"). Call on the GUI thread once
    // the QGuiApplication exists: the offscreen surface is made there. The context shares
    // objects with Qt's global share context when the application enabled one, so Qt OpenGL
    // widgets can show this device's textures. Answers nullptr, with the reason in *error,
    // when no OpenGL 3.3 core context can be made (no display, no GL driver).
    static std::shared_ptr<GpuDevice> createSystemDefaultDevice(std::string* error = nullptr);
    // The same in two steps, for a GUI thread that must not wait for the driver: start makes
    // the surface (GUI thread) and starts the render thread, which makes the context and then
    // calls `started` there (not when the surface could not be made); finish (GUI thread, once
    // for each start) answers the device, waiting for the context if it is not made yet.
    class Start;
    static std::shared_ptr<Start> startSystemDefaultDevice(std::function<void()> started);
    static std::shared_ptr<GpuDevice> finishSystemDefaultDevice(const std::shared_ptr<Start>& start,
                                                                std::string* error = nullptr);
    // Has the windowing platform make here what it would make with the first OpenGL context, so
    // that context can be made on another thread while the GUI thread goes on. The X11
    // platforms make it lazily, on whichever thread asks first, and the GUI thread reads it
    // without a lock: xcb its OpenGL integration (at every X event it does not know itself), the
    // offscreen platform its native interface (asked for by whoever looks at the X connection).
    // Loads no GL driver. Start (above) calls it; anyone else who makes a QOpenGLContext off the
    // GUI thread calls it first. GUI thread, with the QGuiApplication alive; later calls cost
    // next to nothing. The offscreen platform's X display is still opened by the first context,
    // so the GUI thread must not ask for it (QX11Application::display()) until that context is
    // made.
    static void settlePlatformOpenGL();

    // Ends the device (see end()).
    ~GpuDevice();
    // Executes what was committed, waits for the GPU, runs the completion handlers, then ends
    // the render thread and deletes the context and its surface. Objects of this device that
    // outlive it become inert. Call on the GUI thread while the QGuiApplication exists; a
    // second call does nothing.
    void end();
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;

    // The OpenGL renderer string, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    const std::string& name() const;

    std::shared_ptr<GpuCommandQueue> newCommandQueue();
    // The program's shader library: the GLSL files built into the program from resources/shaders.
    std::shared_ptr<GpuLibrary> newDefaultLibrary();
    // A 2D texture without mipmaps, linear filtering, clamped at the edges; its contents are
    // undefined until written. nullptr for an invalid format or a zero or too large size.
    // Any thread. Waits for the render thread, except on a real-time thread (RealTimeThread.h):
    // there the texture is made by a queued task, ahead of anything committed afterwards, and
    // storage the driver refuses is only logged (the texture then draws and reads nothing).
    std::shared_ptr<GpuTexture> newTexture(const GpuTextureDescriptor& descriptor);
    // The same without waiting on any thread: made by a queued task, ahead of anything committed
    // afterwards, as on a real-time thread. For textures made ahead of the frames that use them
    // (spares, a window's drawables): a busy render thread would hold the caller otherwise.
    std::shared_ptr<GpuTexture> newTextureAhead(const GpuTextureDescriptor& descriptor);

    // True on the device's render thread (where completion handlers run).
    bool isRenderThread() const;
    // Runs the task on the render thread while the caller waits (inline on the render thread),
    // so state that completion handlers also touch needs no lock. False, without running it,
    // once the device has ended.
    bool runOnRenderThread(const std::function<void()>& task);
    // From now on no present reaches the window of a layer made before the call (later layers
    // present as usual); waits for the presents queued before it. The quit calls it before
    // windows go: a present queued then would otherwise draw into a window already destroyed.
    // The GUI thread.
    void stopPresenting();

    // How many times a real-time thread (RealTimeThread.h) waited for the render thread in this
    // process: a task, an upload, a read-back, a command buffer. Each is also reported as a
    // queue wait ("kaviogpu (<cause>)"): work the main thread queued ahead would hold up the frame.
    static int realTimeWaitCount();

private:
    friend class GpuDrawableLayer;
    explicit GpuDevice(std::shared_ptr<GpuDeviceCore> core);
    std::shared_ptr<GpuTexture> makeTexture(const GpuTextureDescriptor& descriptor, bool waits);

    std::shared_ptr<GpuDeviceCore> core_;
};

// Makes command buffers. Safe from any thread. A real-time thread (RealTimeThread.h) gets
// buffers of the queue's own, made with it and reused once their work completed and nobody
// holds them, so its frames allocate none; while all are in use it gets a new one.
class GpuCommandQueue {
public:
    explicit GpuCommandQueue(std::shared_ptr<GpuDeviceCore> core);
    std::shared_ptr<GpuCommandBuffer> commandBuffer();

private:
    std::shared_ptr<GpuDeviceCore> core_;
    // A few frames' buffers: each frame's own and its outputs' may wait on the GPU at once.
    static constexpr std::size_t kReused = 16;
    std::vector<std::shared_ptr<GpuCommandBuffer>> reused_;
    std::atomic_flag taking_;  // held by the real-time thread that looks for a free one
    std::size_t next_ = 0;     // where the next look starts, with taking_ held
};
