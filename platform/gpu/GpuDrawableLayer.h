#pragma once
// A window's picture as the renderer sees it: each frame takes a drawable (a texture of the
// drawable size that passes draw into) and presents it once its command buffer is committed.
// Presenting blits the texture into the window and swaps the window's buffers without waiting
// for the display (swap interval 0), on the GPU's own thread, after everything committed
// before it, so what was drawn is what shows.
//
// Each window presents through a context of its own, bound to it alone, made on the GPU's thread.
// On the device's X screen it shares objects with the device's context and blits the texture
// itself; a window on another X screen (separate desktops whose GL objects cannot be shared)
// gets a context on that screen, and presenting reads the texture back and draws the copy there.
//
// Threads: make the layer and detach it on the GUI thread; take and present drawables from the
// rendering thread. The layer reuses a ring of textures while size and format hold, and its
// drawables once the rendering thread let go of them, so a frame allocates nothing. A size or
// format set off the real-time threads has the ring of textures made there, ahead: the
// rendering thread takes it whole at the next drawable rather than making textures itself.

#include "GpuTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class GpuDevice;
class GpuDrawableLayer;
class GpuTexture;
class QWindow;
struct GpuDeviceCore;

class GpuDrawable {
public:
    GpuDrawable(std::weak_ptr<GpuDrawableLayer> layer, std::shared_ptr<GpuTexture> texture);
    // Nullptr once presented.
    const std::shared_ptr<GpuTexture>& texture() const { return texture_; }
    // Shows the texture in the window, behind every command buffer committed before the call,
    // and lets go of it: the present holds it until it has shown it. Once: later calls do
    // nothing.
    void present();

private:
    friend class GpuDrawableLayer;
    std::weak_ptr<GpuDrawableLayer> layer_;
    std::shared_ptr<GpuTexture> texture_;
    bool presented_ = false;
};

class GpuDrawableLayer : public std::enable_shared_from_this<GpuDrawableLayer> {
public:
    // A layer showing in `window`, which it makes an OpenGL surface with swap interval 0 (call
    // before the window is first shown). The window must outlive the layer or be detached
    // first. GUI thread.
    static std::shared_ptr<GpuDrawableLayer> create(std::shared_ptr<GpuDevice> device, QWindow* window);
    ~GpuDrawableLayer();
    GpuDrawableLayer(const GpuDrawableLayer&) = delete;
    GpuDrawableLayer& operator=(const GpuDrawableLayer&) = delete;

    // BGRA8Unorm (default) or RGBA16Float. Any thread; takes effect at the next drawable. Off
    // the real-time threads it has the ring's textures made ahead (queued, without waiting).
    void setPixelFormat(GpuPixelFormat format);
    GpuPixelFormat pixelFormat() const { return format_.load(std::memory_order_relaxed); }
    // The drawables' size in pixels, normally the window's size times its pixel ratio. Any
    // thread; takes effect at the next drawable. Off the real-time threads it has the ring's
    // textures made ahead (queued, without waiting).
    void setDrawableSize(std::uint32_t width, std::uint32_t height);

    // The next drawable, or nullptr for a zero size or a texture that cannot be made.
    // Rendering thread.
    std::shared_ptr<GpuDrawable> nextDrawable();
    // A drawable that shows `texture` itself (drawn by someone else) when presented. Rendering
    // thread.
    std::shared_ptr<GpuDrawable> drawableShowing(std::shared_ptr<GpuTexture> texture);

    // The window goes away: waits for a present under way; later presents show nothing.
    void detach();

    // How many presents reached the window (for tests and the frame statistics).
    std::uint64_t presentedCount() const { return presented_.load(std::memory_order_relaxed); }

    // Shows each texture in its layer's window, in order, with one fence behind the device's
    // commands and one return to the device's context at the end. GPU thread (GpuDeviceCore).
    static void presentBatch(GpuDeviceCore& core,
                             const std::vector<std::pair<std::shared_ptr<GpuDrawableLayer>, std::shared_ptr<GpuTexture>>>& presents);

private:
    GpuDrawableLayer(std::shared_ptr<GpuDevice> device, QWindow* window);
    friend class GpuDrawable;
    void present(std::shared_ptr<GpuTexture> texture);

    struct WindowContext;
    // The window's own context, made again when the window moves to another screen. GPU thread.
    WindowContext* windowContextFor(QWindow* window);
    // With the device's context current: a window on another screen reads the texture back.
    void readBackForWindow(WindowContext& own, const GpuTexture& texture);
    // Makes the window's context current and shows the texture; `drawn` (the device's fence, for
    // a context that shares the texture) is waited on there.
    void presentInWindow(WindowContext& own, QWindow* window, const GpuTexture& texture, void* drawn);

    // A drawable of the layer's own for the texture: one nobody else holds, or a new one.
    std::shared_ptr<GpuDrawable> reusedDrawable(std::shared_ptr<GpuTexture> texture);

    static constexpr int kRingSize = 3;
    struct Ring {
        std::shared_ptr<GpuTexture> textures[kRingSize];
    };
    // Makes a ring of the size and format set, for the rendering thread to take.
    void prepareRing();
    static constexpr int kDrawables = 4;
    std::unique_ptr<WindowContext> own_;  // GPU thread only
    std::shared_ptr<GpuDevice> device_;
    QWindow* window_;  // read and cleared on the GPU's thread only, after creation
    const std::uint64_t serial_;  // GpuDeviceCore::layersMade
    std::atomic<GpuPixelFormat> format_{GpuPixelFormat::BGRA8Unorm};
    std::atomic<std::uint64_t> size_{0};  // width in the high, height in the low 32 bits
    Ring ring_;  // rendering thread only
    std::atomic<Ring*> preparedRing_{nullptr};  // made ahead, owned here until taken
    int next_ = 0;
    std::shared_ptr<GpuDrawable> drawables_[kDrawables];  // made by create(); rendering thread
    int nextDrawable_ = 0;
    std::atomic<std::uint64_t> presented_{0};
};
