// A window's drawables as the render thread takes them after the main thread set the window's
// size or format: the whole ring is made ahead, so neither the first drawables of a size nor the
// later ones cost the render thread an allocation. A process of its own (RealTimeCounts.h).

#include "GpuDevice.h"
#include "GpuDrawableLayer.h"
#include "GpuTestDevice.h"
#include "GpuTexture.h"
#include "RealTimeCounts.h"
#include "RealTimeThread.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <array>
#include <thread>

TEST(GpuRealTimeDrawables, ARingMadeAheadCostsTheRenderThreadNoAllocation)
{
    REQUIRE_GPU_DEVICE();
    QWindow window;
    const auto layer = GpuDrawableLayer::create(GpuTestDevice::device(), &window);
    ASSERT_NE(layer, nullptr);
    struct Step {
        GpuPixelFormat format;
        std::uint32_t width, height;
    };
    // A first size, a new size, then a new format at that size.
    const Step steps[] = {{GpuPixelFormat::BGRA8Unorm, 64, 36},
                          {GpuPixelFormat::BGRA8Unorm, 32, 18},
                          {GpuPixelFormat::RGBA16Float, 32, 18}};
    for (const Step& step : steps) {
        layer->setPixelFormat(step.format);
        layer->setDrawableSize(step.width, step.height);
        // Round the ring and one more: each drawable let go before the next is taken, as a frame does.
        std::array<std::shared_ptr<GpuTexture>, 4> textures;
        long allocations = -1;
        std::thread render([&] {
            RealTimeThread::markCurrent("render");
            const long before = RealTimeCounts::allocations();
            RealTimeCounts::countOnThisThread(true);
            for (auto& texture : textures)
                texture = layer->nextDrawable()->texture();
            RealTimeCounts::countOnThisThread(false);
            allocations = RealTimeCounts::allocations() - before;
            RealTimeThread::markCurrent(nullptr);
        });
        render.join();
        const std::string size = std::to_string(step.width) + " x " + std::to_string(step.height);
        for (const auto& texture : textures) {
            ASSERT_NE(texture, nullptr) << size;
            EXPECT_EQ(texture->width(), step.width) << size;
            EXPECT_EQ(texture->height(), step.height) << size;
            EXPECT_EQ(texture->pixelFormat(), step.format) << size;
        }
        EXPECT_TRUE(textures[0] != textures[1] && textures[1] != textures[2] && textures[0] != textures[2]) << size;
        EXPECT_EQ(textures[3], textures[0]) << "a ring of three, " << size;
        if (RealTimeCounts::counted()) {
            EXPECT_EQ(allocations, 0) << size;
        }
    }
}
