#pragma once
// The one process-wide holder of the GPU: the device every renderer, view and texture uses,
// its command queue and shader library, the command buffer of the frame being rendered, a
// reusable all-zero texture, and the outputs' matte colour.
//
// The program's device is made when the first picture needs it (makeDevice: the first cue or
// output), or prepared at start when a project is named (prepareDevice), not at an empty start:
// an OpenGL context maps the driver (with a software rasteriser, some 50 MB) and costs the empty
// window its start-up time.

#include "Support/KavioSnapshotCell.h"
#include "GpuCommandBuffer.h"
#include "GpuDevice.h"
#include "GpuLibrary.h"
#include "GpuTexture.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct QVTMatteColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;
};

// Posted on the GUI thread, synchronously, once makeDevice() made a device.
inline const QString kKavioMetalDeviceReadyNotification = QStringLiteral("KavioMetalDeviceReady");

class QVTMetalManager {
public:
    // The single instance, made on first use from any thread, without a device until
    // makeDevice(). Its device ends when the application object does; later GPU work is refused.
    static QVTMetalManager& sharedManager();

    // A manager on the given device; nullptr stands for a machine without a GPU. Logs
    // "Metal device will be  <name>". The program uses sharedManager(); tests make their own.
    explicit QVTMetalManager(std::shared_ptr<GpuDevice> device);
    QVTMetalManager(const QVTMetalManager&) = delete;
    QVTMetalManager& operator=(const QVTMetalManager&) = delete;

    // Makes the shared manager's device on the first call, after turning on Qt's shared OpenGL
    // contexts (web pages copy their pictures through them), and posts
    // kKavioMetalDeviceReadyNotification; later calls answer what the first made. A manager made
    // on a device answers it. GUI thread, with the QGuiApplication alive. False without a GPU.
    bool makeDevice();
    // Starts making the shared manager's device without holding the GUI thread: the OpenGL
    // driver is loaded, with the share context, on a thread of its own (a second or more with a
    // software rasteriser), once the platform's OpenGL state is made on the GUI thread
    // (GpuDevice::settlePlatformOpenGL); the device's surface is made in a turn of the main queue of its own
    // and its context on its render thread; then makeDevice() takes the device in a turn of its
    // own and posts kKavioMetalDeviceReadyNotification. A makeDevice() called meanwhile waits
    // for the driver. Answers whether that notification is still to come: false once the device is made
    // (or on a manager made on a device). GUI thread, with the QGuiApplication alive.
    bool prepareDevice();
    // makeDevice() ran, or the manager was made on a device (or on none). Any thread.
    bool isDeviceMade() const { return deviceSet_.load(std::memory_order_acquire); }

    // Set once, by the constructor or makeDevice(); nullptr until then and without a GPU, when
    // every view that needs one shows its own alert. commandQueue() is nullptr after
    // removeResources(). Any thread.
    const std::shared_ptr<GpuDevice>& device() const;
    std::shared_ptr<GpuCommandQueue> commandQueue() const;
    const std::shared_ptr<GpuLibrary>& library() const;

    // Opens the frame's command buffer, replacing the previous (committed) one. Render thread
    // only, once per frame before anything is encoded; no lock.
    void createCurrentCommandBuffer();
    // The current frame's command buffer (after the frame, the last one, already committed);
    // nullptr before the first frame or without a queue. Render thread only.
    std::shared_ptr<GpuCommandBuffer> currentCommandBuffer() const { return commandBuffer_; }

    // A texture of that size whose every texel is zero, or nullptr when it can't be made. The
    // same texture comes back, zeroed again, while the size and the format (RGBA16Float when
    // isHighBitDepth, else BGRA8Unorm) stay the same. Callable from the render thread and
    // from command-buffer completion handlers; on the render thread the texture is made and
    // zeroed by queued tasks, ahead of the frame that uses it, without a wait.
    std::shared_ptr<GpuTexture> clearTextureWithSize(double width, double height);

    // Read and written whole: a reader never sees half of a colour. Any thread; reads take no
    // lock (the render thread reads it every frame).
    QVTMatteColor matteColor() const;
    void setMatteColor(const QVTMatteColor& color);

    bool isHighBitDepth() const { return isHighBitDepth_.load(std::memory_order_relaxed); }
    void setIsHighBitDepth(bool on) { isHighBitDepth_.store(on, std::memory_order_relaxed); }

    // The pipeline kept under `key`, made by `make` at the first ask (a failure, nullptr, is not
    // kept): the layers of every cue draw with the same few pipelines, so a cue's renderers are
    // made without a trip to the GPU's thread once each kind was made. Any thread; a real-time
    // thread only tries the cache's lock, and makes a pipeline of its own while it is held.
    std::shared_ptr<GpuRenderPipeline> sharedPipeline(const std::string& key,
                                                      const std::function<std::shared_ptr<GpuRenderPipeline>()>& make);

    // Drops the command queue.
    void removeResources();

private:
    QVTMetalManager() = default;
    void setDevice(std::shared_ptr<GpuDevice> device);

    // device_ and library_ are written once, on the GUI thread, before deviceSet_ is raised,
    // and read only once it is seen.
    std::atomic<bool> deviceSet_{false};
    std::shared_ptr<GpuDevice> device_;
    // Replaced on the main thread only; the render thread reads it without waiting.
    KavioSnapshotCell<std::shared_ptr<GpuCommandQueue>> commandQueue_;
    std::shared_ptr<GpuLibrary> library_;
    std::shared_ptr<GpuCommandBuffer> commandBuffer_;
    // The render thread and completion handlers (the GPU's thread) replace it; neither waits.
    KavioHandOffCell<GpuTexture> cleartexture;
    std::atomic<bool> isHighBitDepth_{false};

    // The matte colour under a sequence lock: writers (serialised by matteWriteLock_) make the
    // sequence odd while they write; readers retry until they saw one even sequence throughout.
    mutable std::mutex matteWriteLock_;
    std::atomic<std::uint32_t> matteSequence_{0};
    std::atomic<double> matte_[4] = {0.0, 0.0, 0.0, 1.0};

    std::mutex pipelinesLock_;
    std::map<std::string, std::shared_ptr<GpuRenderPipeline>> pipelines_;
};
