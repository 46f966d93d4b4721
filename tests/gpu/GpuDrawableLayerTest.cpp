// The drawable layer on a real window under Xvfb: drawables follow the size and format, come
// from a ring of reused textures, presents show the drawable on every X screen of the display
// and stop once the window is detached.

#include "DispatchQueue.h"
#include "GpuCommandBuffer.h"
#include "GpuDevice.h"
#include "GpuDrawableLayer.h"
#include "GpuTestDevice.h"
#include "GpuTexture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <future>

namespace {

// A layer on a 64x36 window, shown and exposed.
std::shared_ptr<GpuDrawableLayer> exposedLayer(QWindow& window)
{
    auto layer = GpuDrawableLayer::create(GpuTestDevice::device(), &window);
    window.resize(64, 36);
    window.show();
    // processEvents returns at once when nothing is pending: wait on the exposure itself.
    DispatchQueue::runMainUntil([&] { return window.isExposed(); }, 30.0);
    return layer;
}

}  // namespace

TEST(GpuDrawableLayer, DrawablesFollowSizeAndFormatAndReuseARing)
{
    REQUIRE_GPU_DEVICE();
    QWindow window;
    auto layer = GpuDrawableLayer::create(GpuTestDevice::device(), &window);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(window.format().swapInterval(), 0);
    EXPECT_EQ(layer->nextDrawable(), nullptr) << "no size yet";

    layer->setDrawableSize(64, 36);
    std::vector<std::shared_ptr<GpuTexture>> textures;
    for (int i = 0; i < 4; ++i)
        textures.push_back(layer->nextDrawable()->texture());
    EXPECT_EQ(textures[0]->width(), 64u);
    EXPECT_EQ(textures[0]->pixelFormat(), GpuPixelFormat::BGRA8Unorm);
    EXPECT_NE(textures[0], textures[1]);
    EXPECT_EQ(textures[3], textures[0]) << "a ring of three";

    layer->setPixelFormat(GpuPixelFormat::RGBA16Float);
    layer->setDrawableSize(32, 18);
    auto changed = layer->nextDrawable()->texture();
    EXPECT_EQ(changed->pixelFormat(), GpuPixelFormat::RGBA16Float);
    EXPECT_EQ(changed->width(), 32u);
}

TEST(GpuDrawableLayer, PresentsReachTheWindowUntilDetached)
{
    REQUIRE_GPU_DEVICE();
    QWindow window;
    auto layer = exposedLayer(window);
    layer->setDrawableSize(64, 36);

    auto drawable = layer->nextDrawable();
    drawable->present();
    drawable->present();  // once only
    GpuTestDevice::device()->runOnRenderThread([] {});
    EXPECT_EQ(layer->presentedCount(), 1u);

    layer->detach();
    layer->nextDrawable()->present();
    GpuTestDevice::device()->runOnRenderThread([] {});
    EXPECT_EQ(layer->presentedCount(), 1u);
}

// The quit: the stop waits for a present queued before it (behind work that holds the GPU's
// thread), which shows while its window is there; once stopped, no present reaches a window made
// before, though it is destroyed without its layer being detached. A window made later presents.
TEST(GpuDrawableLayer, StoppedPresentsReachNoWindowMadeBefore)
{
    REQUIRE_GPU_DEVICE();
    auto window = std::make_unique<QWindow>();
    auto layer = exposedLayer(*window);
    layer->setDrawableSize(64, 36);
    {
        GpuTestDevice::Hold hold(*GpuTestDevice::device());
        layer->nextDrawable()->present();
        auto stopped = std::async(std::launch::async, [] { GpuTestDevice::device()->stopPresenting(); });
        EXPECT_TRUE(hold.release());
        stopped.get();
    }
    EXPECT_EQ(layer->presentedCount(), 1u);
    window.reset();
    layer->nextDrawable()->present();
    GpuTestDevice::device()->runOnRenderThread([] {});
    EXPECT_EQ(layer->presentedCount(), 1u);

    QWindow later;
    auto laterLayer = exposedLayer(later);
    laterLayer->setDrawableSize(64, 36);
    laterLayer->nextDrawable()->present();
    GpuTestDevice::device()->runOnRenderThread([] {});
    EXPECT_EQ(laterLayer->presentedCount(), 1u);
}

// A picture shown as it is belongs to someone else (a cue's frame, a transition's picture), who
// may write it again only once nobody else holds it: neither the drawable showing it nor the
// present keeps it once it has been shown.
TEST(GpuDrawableLayer, APictureShownAsItIsIsLetGoOnceShown)
{
    REQUIRE_GPU_DEVICE();
    QWindow window;
    auto layer = exposedLayer(window);
    auto picture = GpuTestDevice::device()->newTexture({GpuPixelFormat::BGRA8Unorm, 64, 36});
    auto drawable = layer->drawableShowing(picture);
    EXPECT_EQ(drawable->texture(), picture);
    drawable->present();
    GpuTestDevice::device()->runOnRenderThread([] {});
    EXPECT_EQ(layer->presentedCount(), 1u);
    EXPECT_EQ(picture.use_count(), 1) << "the picture is still held after its present";
    layer->detach();
}

TEST(GpuDrawableLayer, EveryScreensWindowShowsItsDrawable)
{
    // On the device's X screen the window's context shares the drawable; on another one (a
    // display started with a second -screen, e.g. Xvfb :9 -screen 0 640x480x24 -screen 1
    // 640x480x24) it draws a read-back copy. Two presents a window, the first right after its
    // context is made, the second in another colour, so each present must show its own picture.
    REQUIRE_GPU_DEVICE();
    const std::vector<std::uint8_t> colours[2] = {{0, 0, 255, 255}, {255, 0, 0, 255}};  // BGRA: red, blue
    for (QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen == QGuiApplication::primaryScreen() ? "the device's screen" : "another X screen");
        QWindow window(screen);
        auto layer = GpuDrawableLayer::create(GpuTestDevice::device(), &window);
        window.setGeometry(QRect(screen->geometry().topLeft(), QSize(64, 36)));
        window.show();
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return window.isExposed(); }, 30.0));
        const auto ratio = window.devicePixelRatio();
        layer->setDrawableSize(std::uint32_t(64 * ratio), std::uint32_t(36 * ratio));
        for (const auto& bgra : colours) {
            auto drawable = layer->nextDrawable();
            const auto& texture = drawable->texture();
            std::vector<std::uint8_t> pixels;
            for (std::uint32_t i = 0; i < texture->width() * texture->height(); ++i)
                pixels.insert(pixels.end(), bgra.begin(), bgra.end());
            ASSERT_TRUE(texture->replaceRegion({0, 0, texture->width(), texture->height()}, pixels.data(),
                                               texture->width() * 4));
            drawable->present();
            GpuTestDevice::device()->runOnRenderThread([] {});
            const QColor expected(bgra[2], bgra[1], bgra[0]);
            QColor shown;
            DispatchQueue::runMainUntil([&] {
                shown = screen->grabWindow(window.winId()).toImage().pixelColor(32, 18);
                return shown == expected;
            }, 30.0);
            EXPECT_EQ(shown.name().toStdString(), expected.name().toStdString());
        }
        EXPECT_EQ(layer->presentedCount(), 2u);
        layer->detach();
    }
}

// The presents of one frame go out together (one fence, one return to the device's context), but
// a present never overtakes a command buffer committed before it: the second window's drawable is
// cleared to green by a buffer committed between the two presents while the GPU's thread is held,
// and must show green, not the blue it held when the first present was queued.
TEST(GpuDrawableLayer, APresentNeverOvertakesABufferCommittedBeforeIt)
{
    REQUIRE_GPU_DEVICE();
    auto device = GpuTestDevice::device();
    QWindow windows[2];
    std::shared_ptr<GpuDrawableLayer> layers[2];
    std::shared_ptr<GpuDrawable> drawables[2];
    const std::uint8_t colours[2][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}};  // BGRA: red, blue
    for (int i = 0; i < 2; ++i) {
        layers[i] = GpuDrawableLayer::create(device, &windows[i]);
        windows[i].setGeometry(QRect(100 * i, 0, 64, 36));
        windows[i].show();
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return windows[i].isExposed(); }, 30.0));
        const auto ratio = windows[i].devicePixelRatio();
        layers[i]->setDrawableSize(std::uint32_t(64 * ratio), std::uint32_t(36 * ratio));
        drawables[i] = layers[i]->nextDrawable();
        const auto& texture = drawables[i]->texture();
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t p = 0; p < texture->width() * texture->height(); ++p)
            pixels.insert(pixels.end(), colours[i], colours[i] + 4);
        ASSERT_TRUE(texture->replaceRegion({0, 0, texture->width(), texture->height()}, pixels.data(),
                                           texture->width() * 4));
    }

    auto queue = device->newCommandQueue();
    std::promise<void> release;
    auto held = queue->commandBuffer();
    held->addCompletedHandler([gate = release.get_future().share()] { gate.wait(); });
    held->commit();
    drawables[0]->present();
    auto clear = queue->commandBuffer();
    clear->renderCommandEncoder({drawables[1]->texture(), GpuLoadAction::Clear, {0, 1, 0, 1}})->endEncoding();
    clear->commit();
    drawables[1]->present();
    release.set_value();
    device->runOnRenderThread([] {});

    const QColor expected[2] = {QColor(255, 0, 0), QColor(0, 255, 0)};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(layers[i]->presentedCount(), 1u);
        QColor shown;
        DispatchQueue::runMainUntil([&] {
            shown = windows[i].screen()->grabWindow(windows[i].winId()).toImage().pixelColor(32, 18);
            return shown == expected[i];
        }, 30.0);
        EXPECT_EQ(shown.name().toStdString(), expected[i].name().toStdString()) << "window " << i;
        layers[i]->detach();
    }
}
