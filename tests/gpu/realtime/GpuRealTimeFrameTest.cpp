// The GPU layer's frame as the render thread makes it: a command buffer from the queue, an upload
// that holds its bytes, a drawn pass and a copy, a completion handler and the commit. On a
// real-time thread a frame allocates nothing and takes no lock once the first frames warmed the
// reused buffers, and its picture is what the same frame draws anywhere else. A process of its
// own: the counting of allocations and locks (RealTimeCounts.h) replaces malloc for all of it.

#include "GpuCommandBuffer.h"
#include "GpuLibrary.h"
#include "GpuTestDevice.h"
#include "GpuTexture.h"
#include "RealTimeCounts.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 8, kHeight = 4;

struct Bgra {
    std::uint8_t b, g, r, a;
    bool operator==(const Bgra&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgra& p)
{
    return out << "BGRA(" << int(p.b) << ", " << int(p.g) << ", " << int(p.r) << ", " << int(p.a) << ")";
}

// What one frame needs, made before the frames (on the main thread).
struct Scene {
    std::shared_ptr<GpuCommandQueue> queue;
    std::shared_ptr<GpuRenderPipeline> pipeline;
    std::shared_ptr<GpuTexture> upload, drawn, target;
    // Frame n uploads picture n % 2: the left half's colour tells which upload the draw saw.
    std::shared_ptr<std::vector<Bgra>> pictures[2];
    std::atomic<int> completed{-1};
};

// Frame n: the upload of picture n % 2, drawn over `drawn`, whose left half is copied to
// `target` after a pass that clears `target` to a colour of its own.
void encodeFrame(Scene& scene, int n)
{
    const auto& picture = scene.pictures[n % 2];
    scene.upload->replaceRegion({0, 0, kWidth, kHeight}, picture->data(), kWidth * 4, picture);
    auto buffer = scene.queue->commandBuffer();
    const float quad[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    auto* draw = buffer->renderCommandEncoder({scene.drawn, GpuLoadAction::Clear, {0, 0, 0, 1}});
    draw->setRenderPipelineState(scene.pipeline);
    draw->setFragmentTexture(scene.upload, 0);
    draw->setFragmentSamplerFilter(GpuSamplerFilter::Nearest, 0);
    draw->setVertexBytes(quad, sizeof quad, 0);
    draw->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    draw->endEncoding();
    buffer->renderCommandEncoder({scene.target, GpuLoadAction::Clear, {0, 0, 1.0, 1}})->endEncoding();
    auto* copy = buffer->blitCommandEncoder();
    copy->copyFromTexture(scene.drawn, {0, 0, kWidth / 2, kHeight}, scene.target, 0, 0);
    copy->endEncoding();
    buffer->addCompletedHandler([&scene, n] { scene.completed.store(n); });
    buffer->commit();
}

TEST(GpuRealTimeFrame, AllocatesAndLocksNothingAndDrawsWhatItShould)
{
    REQUIRE_GPU_DEVICE();
    const auto& device = GpuTestDevice::device();
    Scene scene;
    scene.queue = device->newCommandQueue();
    const auto library = device->newDefaultLibrary();
    GpuRenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = library->newFunction("vertexShaderDisplay");
    descriptor.fragmentFunction = library->newFunction("textureToScreenSamplingShader");
    std::string error;
    scene.pipeline = library->newRenderPipelineState(descriptor, &error);
    ASSERT_NE(scene.pipeline, nullptr) << error;
    for (auto* texture : {&scene.upload, &scene.drawn, &scene.target})
        *texture = device->newTexture({GpuPixelFormat::BGRA8Unorm, kWidth, kHeight});
    const Bgra colours[2] = {{0, 200, 0, 255}, {200, 0, 0, 255}};
    for (int i = 0; i < 2; ++i)
        scene.pictures[i] = std::make_shared<std::vector<Bgra>>(kWidth * kHeight, colours[i]);

    // Enough frames to go round the reused buffers several times; the first ones may grow
    // storage that the later ones keep.
    constexpr int kWarmUp = 40, kFrames = 200;
    long allocations = -1, locks = -1;
    std::thread render([&] {
        RealTimeThread::markCurrent("render");
        for (int n = 0; n < kWarmUp + kFrames; ++n) {
            if (n == kWarmUp)
                RealTimeCounts::countOnThisThread(true);
            encodeFrame(scene, n);
            // One frame at a time, as the render clock drops a frame the GPU has not started: the
            // wait is the test's, uncounted.
            RealTimeCounts::countOnThisThread(false);
            while (scene.completed.load() < n)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            RealTimeCounts::countOnThisThread(n >= kWarmUp);
        }
        RealTimeCounts::countOnThisThread(false);
        allocations = RealTimeCounts::allocations();
        locks = RealTimeCounts::locks();
        RealTimeThread::markCurrent(nullptr);
    });
    render.join();

    std::vector<Bgra> shown(kWidth * kHeight);
    ASSERT_TRUE(scene.target->getBytes(shown.data(), kWidth * 4, {0, 0, kWidth, kHeight}));
    const Bgra last = colours[(kWarmUp + kFrames - 1) % 2], cleared{255, 0, 0, 255};
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            EXPECT_EQ(shown[y * kWidth + x], x < kWidth / 2 ? last : cleared) << "at " << x << ", " << y;
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer";
    EXPECT_EQ(allocations, 0) << kFrames << " frames on a real-time thread";
    EXPECT_EQ(locks, 0) << kFrames << " frames on a real-time thread";
}

}  // namespace
