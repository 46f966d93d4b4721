// Decoded frames into the two slot textures, and through a layer renderer.

#include "RenderingTestSupport.h"
#include "Rendering/KavioFrameSlots.h"
#include "Rendering/QVTMetalLayerRenderer.h"

#include "PixelPacking.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A frame of `rows` copies of one row of bytes, `bytesPerRow` apart.
VideoFrameRef frameOf(MediaPixelFormat format, int width, int height, std::vector<std::uint8_t> row, int bytesPerRow)
{
    // The buffer starts as zeros, so a `row` shorter than `bytesPerRow` leaves zero padding and an
    // empty one gives an all-zero frame. `row` must not be longer than `bytesPerRow`, or the copy
    // of the last row would run past the buffer.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(bytesPerRow) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::copy(row.begin(), row.end(), bytes->begin() + std::ptrdiff_t(y) * bytesPerRow);
    // The vector goes along as the last argument because the raw pointer beside it is only good
    // while the vector lives.
    return std::make_shared<const VideoFrame>(format, width, height, bytesPerRow, bytes->data(), MediaTime{}, bytes);
}

class KavioFrameSlotsTest : public RenderingTest {};

TEST_F(KavioFrameSlotsTest, EachFormatGoesIntoItsTexelPacking)
{
    // `format` and `width` describe the frame; `texture` and `texels` are the format and width its
    // slot texture must come out with.
    struct Case {
        MediaPixelFormat format;
        int width;
        GpuPixelFormat texture;
        std::uint32_t texels;
    };
    // BGRA and half-float take one texel a pixel. YUV422_8 packs two pixels into a texel, 1920 / 2
    // = 960; YUV422_10 packs six, so 1920 / 6 = 320, while 1280 / 6 gives 213 with two pixels left
    // over.
    const Case cases[] = {
        {MediaPixelFormat::BGRA, 1920, GpuPixelFormat::BGRA8Unorm, 1920},
        {MediaPixelFormat::RGBAHalf, 1920, GpuPixelFormat::RGBA16Float, 1920},
        {MediaPixelFormat::YUV422_8, 1920, GpuPixelFormat::RGBA8Unorm, 960},
        {MediaPixelFormat::YUV422_10, 1920, GpuPixelFormat::RGBA32Uint, 320},
        {MediaPixelFormat::YUV422_10, 1280, GpuPixelFormat::RGBA32Uint, 213},  // the last partial group is dropped
    };
    KavioFrameSlots frameSlots(*manager);
    for (const auto& c : cases) {
        const int rowBytes = bytesPerRowFor(c.format, c.width);
        auto texture = frameSlots.uploadFrame(frameOf(c.format, c.width, 2, std::vector<std::uint8_t>(std::size_t(rowBytes)), rowBytes),
                                         KavioFrameSlots::A);
        ASSERT_NE(texture, nullptr) << c.width;
        EXPECT_EQ(texture->pixelFormat(), c.texture);
        EXPECT_EQ(texture->width(), c.texels);
        EXPECT_EQ(texture->height(), 2u);
    }
}

TEST_F(KavioFrameSlotsTest, SlotsKeepTheirTexturesAndRefuseFramesThatDoNotFit)
{
    KavioFrameSlots frameSlots(*manager);
    const int rowBytes = bytesPerRowFor(MediaPixelFormat::BGRA, 8);
    const auto red = frameOf(MediaPixelFormat::BGRA, 8, 4, {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255,
                                                            0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255},
                             rowBytes);
    auto a = frameSlots.uploadFrame(red, KavioFrameSlots::A);
    auto b = frameSlots.uploadFrame(red, KavioFrameSlots::B);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    // Only the address is kept, and `b` is let go before the next upload: a reference still held
    // here would make the slot turn to another texture.
    const GpuTexture* first = b.get();
    b.reset();
    EXPECT_EQ(frameSlots.uploadFrame(red, KavioFrameSlots::B).get(), first)
        << "same size and format, held nowhere else: same texture";
    EXPECT_TRUE(near(pixel(*a, 7, 3), kRed));

    // Each frame breaks one rule. Five pixels are fewer than the six of a YUV422_10 texel; 16
    // bytes are fewer than the 32 that eight BGRA pixels need; 20000 pixels do have their 80000
    // bytes, so there the width alone is refused.
    const VideoFrameRef refused[] = {
        frameOf(MediaPixelFormat::YUV422_10, 5, 4, std::vector<std::uint8_t>(128), 128),  // no whole texel
        frameOf(MediaPixelFormat::BGRA, 8, 4, std::vector<std::uint8_t>(16), 16),         // rows too short
        frameOf(MediaPixelFormat::BGRA, 20000, 1, {}, 80000),                             // too wide
    };
    for (const auto& frame : refused)
        EXPECT_EQ(frameSlots.uploadFrame(frame, KavioFrameSlots::A), nullptr) << frame->width();
    // A refused upload returns null but leaves the slot as it was, so its former texture can still
    // be shown.
    EXPECT_EQ(frameSlots.texture(KavioFrameSlots::A), a);
    EXPECT_TRUE(near(pixel(*a, 7, 3), kRed)) << "the last picture stays";
}

// A layer may show an uploaded frame itself: a texture held outside the slot keeps its picture
// while later frames go into others, and the slot comes back to it once it is let go.
TEST_F(KavioFrameSlotsTest, AHeldFrameIsNeverOverwritten)
{
    KavioFrameSlots frameSlots(*manager);
    const auto solidFrame = [](std::uint8_t red) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < 8; ++x)
            row.insert(row.end(), {0, 0, red, 255});
        return frameOf(MediaPixelFormat::BGRA, 8, 4, row, 32);
    };
    // These references keep the slot off the earlier textures. Without them it could reuse one,
    // and the colour checked below would be gone.
    std::vector<std::shared_ptr<GpuTexture>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(frameSlots.uploadFrame(solidFrame(std::uint8_t(10 * i)), KavioFrameSlots::A));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(frameSlots.texture(KavioFrameSlots::A), held.back());
    }
    // Reds of 0, 10, 20, 30 and 40 are compared with no tolerance, so an overwritten texture shows
    // up; the inner loop covers all ten pairs of textures.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(near(pixel(*held[std::size_t(i)], 3, 2), {10 * i, 0, 0, 255}, 0)) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(held[std::size_t(i)], held[std::size_t(j)]);
    }
    // Shown by a layer, frame after frame: two textures in turn.
    const GpuTexture* shown[4] = {};
    held.clear();
    std::shared_ptr<GpuTexture> layer;
    for (auto& texture : shown) {
        // `layer` still holds the previous texture while the upload runs, since the assignment
        // comes after it. The new frame therefore goes elsewhere, and the old texture is free
        // again by the next round: first, second, first, second.
        layer = frameSlots.uploadFrame(solidFrame(200), KavioFrameSlots::A);
        texture = layer.get();
    }
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_EQ(shown[0], shown[2]);
    EXPECT_EQ(shown[1], shown[3]);
}

// On the render thread a frame whose textures nobody made ahead is held back while the hand-off
// thread makes them, then uploads; one whose textures were prepared uploads at its first pass,
// in either slot.
TEST_F(KavioFrameSlotsTest, OnTheRenderThreadAFrameWaitsForTexturesNotMadeAhead)
{
    const auto frameSlots = std::make_shared<KavioFrameSlots>(*manager);
    const auto solidFrame = [](int width, std::uint8_t red) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < width; ++x)
            row.insert(row.end(), {0, 0, red, 255});
        return frameOf(MediaPixelFormat::BGRA, width, 4, row, width * 4);
    };
    // Passes of the render thread uploading `frame` into `slot` until one does (or 5 s passed).
    const auto passesUntilUploaded = [&](const VideoFrameRef& frame, KavioFrameSlots::Slot slot,
                                         std::shared_ptr<GpuTexture>& uploaded) {
        int passes = 0;
        // The mark applies to the thread that sets it, so the passes run on a thread of their own
        // and the test's thread stays unmarked.
        std::thread render([&] {
            RealTimeThread::markCurrent("render");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // At least one pass runs, and in each held() must say the opposite of whether a
            // texture came back. The pause leaves the hand-off thread time to make one.
            do {
                ++passes;
                uploaded = frameSlots->uploadFrame(frame, slot);
                EXPECT_EQ(frameSlots->held(slot), !uploaded) << "pass " << passes;
                if (!uploaded)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } while (!uploaded && std::chrono::steady_clock::now() < end);
            RealTimeThread::markCurrent(nullptr);
        });
        // The thread writes `passes` and `uploaded` by reference, so it has to end before either
        // is read.
        render.join();
        return passes;
    };

    std::shared_ptr<GpuTexture> uploaded;
    // Running out of time also counts more than one pass, which is why the texture itself is
    // checked next.
    EXPECT_GT(passesUntilUploaded(solidFrame(8, 200), KavioFrameSlots::A, uploaded), 1) << "held first";
    ASSERT_NE(uploaded, nullptr) << "the hand-off thread never made the slot's texture";
    EXPECT_TRUE(near(pixel(*uploaded, 7, 3), {200, 0, 0, 255}, 0));

    // At 16 pixels wide this frame cannot use the 8-pixel texture slot A already has, and the
    // single prepare() must serve both slots.
    const auto wider = solidFrame(16, 100);
    frameSlots->prepare(*wider);
    for (const auto slot : {KavioFrameSlots::A, KavioFrameSlots::B}) {
        EXPECT_EQ(passesUntilUploaded(wider, slot, uploaded), 1) << "slot " << slot;
        ASSERT_NE(uploaded, nullptr);
        EXPECT_EQ(uploaded->width(), 16u);
        EXPECT_TRUE(near(pixel(*uploaded, 15, 3), {100, 0, 0, 255}, 0)) << "slot " << slot;
    }
}

TEST_F(KavioFrameSlotsTest, A2vuyFrameThroughItsLayer)
{
    // In video-range BT.709, red is about 1.164 * (51 - 16) + 1.793 * (212 - 128) = 191, while
    // green and blue come out near 0. There is one chroma sample for two pixels, hence 32.
    std::vector<std::uint8_t> y(64, 51), cb(32, 109), cr(32, 212);
    const int rowBytes = bytesPerRowFor(MediaPixelFormat::YUV422_8, 64);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    PixelPacking::packUYVYRow(y.data(), cb.data(), cr.data(), 64, row.data());
    KavioFrameSlots frameSlots(*manager);
    auto slot = frameSlots.uploadFrame(frameOf(MediaPixelFormat::YUV422_8, 64, 4, row, rowBytes), KavioFrameSlots::A);
    ASSERT_NE(slot, nullptr);
    // The layer is 64 pixels wide although the slot texture has only 32 texels a row, so drawing
    // has to unpack two pixels from each texel.
    QVTMetalLayerRenderer layer({64, 4}, true, false, false, false, *manager);
    frame([&] { layer.renderWithTexture(slot, {}); });
    EXPECT_TRUE(near(pixel(*layer.texture(), 10, 2), {191, 0, 0, 255}, 3));
}

}  // namespace
