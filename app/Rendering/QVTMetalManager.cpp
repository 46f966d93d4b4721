#include "Rendering/QVTMetalManager.h"

#include "Rendering/KavioRenderingSupport.h"

#include "Log.h"

#include <QCoreApplication>

namespace {

void endSharedDeviceBeforeTheApplicationEnds()
{
    if (const auto& device = QVTMetalManager::sharedManager().device())
        device->end();
}

}  // namespace

QVTMetalManager& QVTMetalManager::sharedManager()
{
    // Never destroyed, but its device ends with the application object: a render thread still
    // running at exit would call into a GL driver that the exit is already unloading, and
    // textures released by static holders would have it do so.
    static QVTMetalManager* manager = [] {
        auto* shared = new QVTMetalManager(GpuDevice::createSystemDefaultDevice());
        if (shared->device())
            qAddPostRoutine(endSharedDeviceBeforeTheApplicationEnds);
        return shared;
    }();
    return *manager;
}

QVTMetalManager::QVTMetalManager(std::shared_ptr<GpuDevice> device)
    : device_(std::move(device))
{
    if (!device_)
        return;
    commandQueue_.store(device_->newCommandQueue());
    library_ = device_->newDefaultLibrary();
    KLOG_INFO("Metal device will be  {}", device_->name());
}

std::shared_ptr<GpuCommandQueue> QVTMetalManager::commandQueue() const
{
    return commandQueue_.load();
}

void QVTMetalManager::createCurrentCommandBuffer()
{
    auto queue = commandQueue();
    commandBuffer_ = queue ? queue->commandBuffer() : nullptr;
}

std::shared_ptr<GpuTexture> QVTMetalManager::clearTextureWithSize(double width, double height)
{
    if (!device_ || !(width >= 1.0) || !(height >= 1.0))
        return nullptr;
    const auto w = std::uint32_t(width);
    const auto h = std::uint32_t(height);
    const GpuPixelFormat format = isHighBitDepth() ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm;
    auto texture = cleartexture.load();
    if (!texture || texture->width() != w || texture->height() != h || texture->pixelFormat() != format) {
        texture = device_->newTexture({format, w, h});
        cleartexture.store(texture);
    }
    return texture && texture->clearToZero() ? texture : nullptr;
}

QVTMatteColor QVTMetalManager::matteColor() const
{
    for (;;) {
        const std::uint32_t before = matteSequence_.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        // Acquire loads keep the second count read after them.
        QVTMatteColor color{matte_[0].load(std::memory_order_acquire), matte_[1].load(std::memory_order_acquire),
                            matte_[2].load(std::memory_order_acquire), matte_[3].load(std::memory_order_acquire)};
        if (matteSequence_.load(std::memory_order_relaxed) == before)
            return color;
    }
}

void QVTMetalManager::setMatteColor(const QVTMatteColor& color)
{
    std::lock_guard lock(matteWriteLock_);
    const std::uint32_t sequence = matteSequence_.load(std::memory_order_relaxed);
    matteSequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees one of them sees the odd count before it too.
    matte_[0].store(color.red, std::memory_order_release);
    matte_[1].store(color.green, std::memory_order_release);
    matte_[2].store(color.blue, std::memory_order_release);
    matte_[3].store(color.alpha, std::memory_order_release);
    matteSequence_.store(sequence + 2, std::memory_order_release);
    KavioRenderingSupport::setNeedsRender();
}

void QVTMetalManager::removeResources()
{
    commandQueue_.store(nullptr);
}
