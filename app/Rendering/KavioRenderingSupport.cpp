/*
 * Gives the renderers their shared size checks, pipeline creation and count of announced changes,
 * that count being the only state kept here.
 */
#include "Rendering/KavioRenderingSupport.h"

#include <atomic>

#include "Log.h"
#include "PixelPacking.h"

#include <cmath>

namespace KavioRenderingSupport {

// A NaN side fails the comparisons, so it is refused too.
bool isUsableSize(QSizeF size)
{
    return size.width() >= 1.0 && size.height() >= 1.0 && size.width() <= kMaxRenderSide
           && size.height() <= kMaxRenderSide;
}

std::string sizeText(QSizeF size)
{
    return "{" + std::to_string(long(size.width())) + ", " + std::to_string(long(size.height())) + "}";
}

std::uint64_t packSize(QSizeF size)
{
    // The width goes in the high half and the height in the low one: 1920.7 x 1080 becomes 1920 <<
    // 32 | 1080. Sides of -1 or less have no defined conversion to an unsigned integer.
    return (std::uint64_t(std::uint32_t(size.width())) << 32) | std::uint32_t(size.height());
}

QSizeF unpackSize(std::uint64_t packed)
{
    return QSizeF(double(packed >> 32), double(packed & 0xffffffffu));
}

std::shared_ptr<GpuRenderPipeline> makePipeline(GpuLibrary& library, const std::string& vertexFunction,
                                                std::shared_ptr<GpuFunction> fragmentFunction, GpuPixelFormat format,
                                                const std::string& label)
{
    GpuRenderPipelineDescriptor descriptor;
    descriptor.label = label;
    descriptor.vertexFunction = library.newFunction(vertexFunction);
    descriptor.fragmentFunction = std::move(fragmentFunction);
    descriptor.colorPixelFormat = format;
    std::string error;
    auto pipeline = library.queueRenderPipelineState(descriptor, &error);
    if (!pipeline)
        KLOG_ERROR("Error: Failed to created pipeline state in {}: {}", label, error);
    return pipeline;
}

namespace {
std::atomic<std::uint64_t> renderChanges{1};
}

void setNeedsRender()
{
    // Release order pairs with the acquire in renderChangeCount: what was stored before this call
    // is visible to a thread that sees the new count.
    renderChanges.fetch_add(1, std::memory_order_release);
}

std::uint64_t renderChangeCount()
{
    return renderChanges.load(std::memory_order_acquire);
}

std::uint16_t halfBits(float value)
{
    return PixelPacking::halfFromFloat(value);
}

}  // namespace KavioRenderingSupport
