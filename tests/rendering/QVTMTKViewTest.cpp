// The preview's frame step with a recording controller and output manager, and the preview
// itself in a real window under Xvfb (a screenshot is saved for the developer to look at).

#include "CueTestSupport.h"
#include "RenderingTestSupport.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "Rendering/KavioOverlayer.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMTKView.h"

#include "Support/KavioAlert.h"

#include "DispatchQueue.h"
#include "GpuDevice.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <QResizeEvent>

#include <thread>

namespace {

class RecordingOutputs : public KavioVideoOutputManagerInterface {
public:
    QSizeF size{320, 180};
    std::vector<std::shared_ptr<GpuTexture>> rendered;
    int presents = 0;
    int holds = 0;

    void initManager() override {}
    void holdPictures() override { ++holds; }
    void renderWithTexture(const std::shared_ptr<GpuTexture>& texture) override { rendered.push_back(texture); }
    void presentDrawables() override { ++presents; }
    QSizeF renderSize() const override { return size; }
    bool useHighBitDepthRendering() const override { return false; }
};

class RecordingController : public FakeKavioVideoItemManager {
public:
    std::shared_ptr<RecordingOutputs> outputs = std::make_shared<RecordingOutputs>();
    std::shared_ptr<GpuTexture> picture;
    bool skipForJump = false;
    bool moving = true;
    std::vector<double> composedAt;
    int overlayRequests = 0;
    KavioOverlayer* overlayer = nullptr;  // draws the preview overlay when set
    std::shared_ptr<GpuTexture> overlay;   // what the render pass took last

    void createCurrentTextureAtTime(double time) override { composedAt.push_back(time); }
    std::shared_ptr<GpuTexture> textureName() const override { return picture; }
    bool shouldSkipRenderingBecauseOfProcessingJump() const override { return skipForJump; }
    bool hasMovingPicture() override { return moving; }
    bool prepareOverlayPreview(QSizeF size, const QString& fps) override
    {
        return overlayer && overlayer->prepare(size, true, "00:00:12:05", "00:01:47:20", fps, nullptr);
    }
    std::shared_ptr<GpuTexture> overlayPreviewTexture() override
    {
        ++overlayRequests;
        overlay = overlayer ? overlayer->texture() : nullptr;
        return overlay;
    }
    std::shared_ptr<KavioVideoOutputManagerInterface> videoOutputManager() const override { return outputs; }
    std::int32_t renderingFPS() const override { return 60; }
};

class QVTMTKViewTest : public RenderingTest {
protected:
    void SetUpWithDevice() override
    {
        controller->picture = solid(320, 180, kRed);
    }

    std::unique_ptr<QVTMTKView> makeView(QSize size = {320, 180})
    {
        auto view = std::make_unique<QVTMTKView>(controller, *manager);
        view->resize(size);
        view->show();
        // processEvents returns at once when nothing is pending: wait on the exposure itself.
        DispatchQueue::runMainUntil([&] { return view->isExposed(); }, 30.0);
        // On a busy X server the window can be exposed before its size arrives: deliver it now,
        // as the window system will, so every test starts from the view's real size.
        QResizeEvent resized(size, size);
        QCoreApplication::sendEvent(view.get(), &resized);
        return view;
    }

    // The frame step runs on the rendering thread, never the main thread; waits until what it
    // presented has reached the window.
    bool step(QVTMTKView& view, double time = 1.0)
    {
        bool rendered = false;
        std::thread([&] { rendered = view.renderIfCanAtTime(time); }).join();
        manager->device()->runOnRenderThread([] {});
        return rendered;
    }

    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
};

TEST_F(QVTMTKViewTest, NothingWhileAProjectLoads)
{
    auto view = makeView();
    controller->loadingProject = true;
    EXPECT_FALSE(step(*view));
    EXPECT_EQ(manager->currentCommandBuffer(), nullptr) << "no command buffer opened";
    EXPECT_TRUE(controller->composedAt.empty());
    EXPECT_TRUE(controller->outputs->rendered.empty());
    EXPECT_EQ(controller->outputs->presents, 0);
}

TEST_F(QVTMTKViewTest, ComposesSendsToTheOutputsAndPresents)
{
    auto view = makeView();
    EXPECT_TRUE(step(*view, 2.5));
    EXPECT_EQ(controller->composedAt, std::vector<double>{2.5});
    ASSERT_EQ(controller->outputs->rendered.size(), 1u);
    EXPECT_EQ(controller->outputs->rendered[0], controller->picture);
    EXPECT_EQ(view->texture(), controller->picture);
    EXPECT_EQ(controller->outputs->presents, 1);
    EXPECT_EQ(manager->currentCommandBuffer()->status(), GpuCommandBuffer::Status::Completed);
}

TEST_F(QVTMTKViewTest, ShouldClearBlanksExactlyOneFrame)
{
    auto view = makeView({200, 100});
    view->setShouldClear(true);
    step(*view);
    EXPECT_FALSE(view->shouldClear());
    ASSERT_EQ(controller->outputs->rendered.size(), 1u);
    const auto blank = controller->outputs->rendered[0];
    EXPECT_EQ(blank, view->texture()) << "the preview and the outputs show the same blank";
    EXPECT_EQ(blank->width(), 200u) << "sized to the view";
    EXPECT_TRUE(near(pixel(*blank, 100, 50), kTransparent));
    step(*view);
    EXPECT_EQ(controller->outputs->rendered[1], controller->picture);
}

TEST_F(QVTMTKViewTest, AJumpSkipsTheOutputsPassButStillPresents)
{
    auto view = makeView();
    controller->skipForJump = true;
    EXPECT_TRUE(step(*view));
    EXPECT_TRUE(controller->outputs->rendered.empty());
    EXPECT_EQ(controller->outputs->presents, 1);
    EXPECT_EQ(view->texture(), controller->picture) << "the preview still shows the frame";
}

// A stopped show renders nothing: no pass, no preview, no frame counted; the outputs keep their
// pictures. An output setting, the matte colour or a resize each bring exactly one pass; a
// moving picture (a fade, a playing cue) a pass every frame.
TEST_F(QVTMTKViewTest, AStoppedShowRendersOnlyWhatChanged)
{
    auto view = makeView();
    controller->moving = false;
    KavioVideoOutputObject output(QRectF(0, 0, 320, 180), false, *manager, nullptr);
    // What making the view and the output announced is rendered once.
    for (int i = 0; i < 5 && step(*view); ++i) {
    }
    const auto still = [&] {
        const std::size_t composed = controller->composedAt.size();
        const int presents = controller->outputs->presents, holds = controller->outputs->holds;
        const std::uint64_t passes = view->renderedPassCount();
        for (int i = 0; i < 5; ++i)
            if (step(*view))
                return false;
        return controller->composedAt.size() == composed && controller->outputs->presents == presents
               && controller->outputs->holds == holds + 5 && view->renderedPassCount() == passes;
    };
    const auto oneFrame = [&](const char* what, const std::function<void()>& change) {
        SCOPED_TRACE(what);
        const std::size_t composed = controller->composedAt.size();
        change();
        EXPECT_TRUE(step(*view));
        EXPECT_FALSE(step(*view));
        EXPECT_EQ(controller->composedAt.size(), composed + 1);
    };
    EXPECT_TRUE(still());
    oneFrame("an output's orientation", [&] { output.setOrientation(90); });
    oneFrame("an output's corners", [&] { output.setCornerCoords({{0, 0}, {1, 0}, {0, 1}, {1, 1}}); });
    oneFrame("the matte colour", [&] { manager->setMatteColor({0.5, 0, 0, 1}); });
    oneFrame("a blank frame asked for", [&] { view->setShouldClear(true); });
    EXPECT_TRUE(still());

    controller->moving = true;  // a fade runs, a cue plays
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(step(*view));
    controller->moving = false;
    // The last moving frame was rendered; nothing has changed since.
    EXPECT_TRUE(still());
}

TEST_F(QVTMTKViewTest, WithoutAComposedPictureTheZeroTextureOfTheRenderSize)
{
    auto view = makeView();
    controller->picture.reset();
    controller->outputs->size = {640, 360};
    step(*view);
    ASSERT_EQ(controller->outputs->rendered.size(), 1u);
    EXPECT_EQ(controller->outputs->rendered[0]->width(), 640u);
    EXPECT_TRUE(near(pixel(*controller->outputs->rendered[0], 320, 180), kTransparent));
}

TEST_F(QVTMTKViewTest, OverlayOnlyForTheCueTimeOrTheFrameRate)
{
    auto& defaults = UserDefaults::standardUserDefaults();
    struct Case {
        bool cueTime, fps, subtitles;
        int requests;
    };
    for (const Case c : {Case{false, false, true, 0}, Case{true, false, false, 1}, Case{false, true, false, 1}}) {
        defaults.setBool(c.cueTime, "displayCueTimeOverlay");
        defaults.setBool(c.fps, "displayRenderingFPS");
        defaults.setBool(c.subtitles, "displaySubtitles");
        controller->overlayRequests = 0;
        auto view = makeView();
        step(*view);
        EXPECT_EQ(controller->overlayRequests, c.requests) << c.cueTime << c.fps << c.subtitles;
    }
    for (const char* key : {"displayCueTimeOverlay", "displayRenderingFPS", "displaySubtitles"})
        defaults.removeObjectForKey(key);
}

TEST_F(QVTMTKViewTest, PausedPreviewStillRendersTheOutputs)
{
    auto view = makeView();
    view->handleWindowFullscreenWillChangeState();
    controller->overlayRequests = 0;
    step(*view);
    EXPECT_EQ(controller->outputs->rendered.size(), 1u);
    EXPECT_EQ(controller->outputs->presents, 1);
    view->handleWindowFullscreenDidChangeState();
    step(*view);
    EXPECT_EQ(controller->outputs->presents, 2);
}

// A main-thread GPU user (a thumbnail, the output set-up canvas) holds the GPU's thread. The
// render thread's frame steps keep returning: the frame committed meanwhile makes its textures
// (the zero picture of a new render size, the overlay) and uploads by queued tasks, and the
// frames after it are dropped, the outputs keeping their pictures, while it has not started.
// Not one wait for the GPU's thread; once it is free the frame shows what was asked.
TEST_F(QVTMTKViewTest, TheRenderThreadNeverWaitsForTheMainThreadsGpuWork)
{
    KavioOverlayer overlayer(*manager);
    controller->overlayer = &overlayer;
    UserDefaults::standardUserDefaults().setBool(true, "displayCueTimeOverlay");
    auto view = makeView();
    UserDefaults::standardUserDefaults().removeObjectForKey("displayCueTimeOverlay");
    controller->picture.reset();
    controller->outputs->size = {64, 36};
    const int waitsBefore = GpuDevice::realTimeWaitCount();
    constexpr int kFrames = 6;
    {
        GpuTestDevice::Hold hold(*manager->device());
        GpuTestDevice::onRealTimeThread([&] {
            for (int frame = 0; frame < kFrames; ++frame)
                view->renderIfCanAtTime(frame);
        });
        EXPECT_TRUE(hold.release()) << "a frame step waited for the held GPU thread";
    }
    EXPECT_EQ(GpuDevice::realTimeWaitCount(), waitsBefore) << "waits of the render thread for the GPU's thread";
    EXPECT_EQ(view->renderedPassCount(), 1u);
    EXPECT_EQ(view->droppedPassCount(), std::uint64_t(kFrames - 1));
    EXPECT_EQ(controller->outputs->holds, kFrames - 1);
    ASSERT_EQ(controller->outputs->rendered.size(), 1u);
    const auto& zero = controller->outputs->rendered[0];
    EXPECT_EQ(zero->width(), 64u);
    EXPECT_TRUE(near(pixel(*zero, 32, 18), kTransparent));
    ASSERT_NE(controller->overlay, nullptr);
    const QImage drawn = overlayer.image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage readBack(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(controller->overlay->getBytes(readBack.bits(), std::size_t(readBack.bytesPerLine()),
                                              {0, 0, std::uint32_t(drawn.width()), std::uint32_t(drawn.height())}));
    EXPECT_EQ(readBack, drawn) << "the overlay uploaded as it was painted";

    // Free again, the render thread renders again, still without a wait.
    GpuTestDevice::onRealTimeThread([&] { EXPECT_TRUE(view->renderIfCanAtTime(kFrames)); });
    EXPECT_EQ(GpuDevice::realTimeWaitCount(), waitsBefore);
}

TEST_F(QVTMTKViewTest, PreviewScreenshotLetterboxesThePictureOverACheckerboardWithTheOverlay)
{
    // 16:9 picture in a 4:3 view: bands above and below. Its right half is half transparent.
    controller->outputs->size = {320, 180};
    controller->picture = filled(320, 180, [](std::uint32_t x, std::uint32_t y) {
        if (x >= 160)
            return Rgba{0, 0, 128, 128};  // premultiplied half-transparent blue
        return y < 90 ? kRed : Rgba{0, 200, 0, 255};
    });
    KavioOverlayer overlayer(*manager);
    controller->overlayer = &overlayer;
    UserDefaults::standardUserDefaults().setBool(true, "displayCueTimeOverlay");
    auto view = makeView({320, 240});
    UserDefaults::standardUserDefaults().removeObjectForKey("displayCueTimeOverlay");
    ASSERT_TRUE(step(*view));
    QGuiApplication::processEvents();
    const QImage shot = view->screen()->grabWindow(view->winId()).toImage();
    const QString path = QStringLiteral("preview-screenshot.png");
    shot.save(path);
    RecordProperty("screenshot", path.toStdString());
    ASSERT_EQ(shot.size(), QSize(320, 240));
    EXPECT_EQ(QColor(shot.pixel(160, 5)), QColor(51, 51, 51)) << "letterbox band in the clear colour";
    EXPECT_EQ(QColor(shot.pixel(80, 60)), QColor(255, 0, 0)) << "top-left of the picture, upright";
    EXPECT_EQ(QColor(shot.pixel(80, 180)), QColor(0, 200, 0));
    EXPECT_NE(QColor(shot.pixel(240, 120)).blue(), 0) << "blue over the checkerboard";
    EXPECT_EQ(controller->overlayRequests, 1);
    EXPECT_EQ(QColor(shot.pixel(17, 14)), QColor(85, 85, 85)) << "the elapsed-time box, dark grey, 5 % below the top";
}

// A picture known to be opaque that fills the view goes to the window as it is, scaled by the
// present, rather than drawn over the checkerboard first: the window must show the same pixels
// as for the same picture not known to be opaque, which is drawn. A fine pattern in every
// channel shows any difference of filtering or orientation; the view sizes keep the picture's
// size, halve it, scale it by three quarters and enlarge it.
TEST_F(QVTMTKViewTest, AnOpaquePictureFillingTheViewShowsAsWhenDrawn)
{
    controller->outputs->size = {320, 180};
    const auto pattern = [](std::uint32_t x, std::uint32_t y) {
        return Rgba{int((x * 37 + y * 11) % 256), int((x * 5 + y * 67) % 256), int((x ^ y) * 13 % 256), 255};
    };
    for (const QSize size : {QSize(320, 180), QSize(160, 90), QSize(240, 135), QSize(480, 270)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        auto view = makeView(size);
        const auto shot = [&](bool knownOpaque) {
            controller->picture = filled(320, 180, pattern);
            if (knownOpaque)
                controller->picture->markOpaque();
            EXPECT_TRUE(step(*view));
            QGuiApplication::processEvents();
            return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage drawn = shot(false);
        const QImage shown = shot(true);
        ASSERT_EQ(shown.size(), size);
        int differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                differing += shown.pixel(x, y) != drawn.pixel(x, y);
        EXPECT_EQ(differing, 0) << "pixels unlike the drawn picture's";
    }
}

TEST(QVTMTKViewWithoutGPU, AlertsAndRendersNothing)
{
    std::vector<KavioAlertSpec> shown;
    KavioAlert::setAnswerer([&](const KavioAlertSpec& spec) {
        shown.push_back(spec);
        return KavioAlertAnswer{};
    });
    QVTMetalManager noGpu(nullptr);
    auto controller = std::make_shared<RecordingController>();
    QVTMTKView view(controller, noGpu);
    DispatchQueue::runMainUntil([&] { return !shown.empty(); }, 10);
    KavioAlert::setAnswerer({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText, "Metal is unsupported :(");
    EXPECT_EQ(shown[0].informativeText, "This app requires a Metal-compatible graphics card.");
    EXPECT_EQ(shown[0].buttons, QStringList{"Ok"});
    EXPECT_FALSE(view.renderIfCanAtTime(0));
    EXPECT_TRUE(controller->composedAt.empty());
}

TEST(QVTMTKViewGeometry, FitsTheRenderSizeIntoTheView)
{
    struct Case {
        QSizeF view;
        QPointF expected;
    };
    for (const auto& c : {Case{{800, 600}, {1, 0.75}}, Case{{1000, 1000}, {1, 0.5625}}, Case{{500, 1000}, {1, 0.28125}},
                          Case{{1920, 540}, {0.5, 1}}}) {
        const QPointF fit = QVTMTKView::fitQuad({1920, 1080}, c.view);
        EXPECT_FLOAT_EQ(float(fit.x()), float(c.expected.x())) << c.view.width() << "x" << c.view.height();
        EXPECT_FLOAT_EQ(float(fit.y()), float(c.expected.y())) << c.view.width() << "x" << c.view.height();
    }
}

TEST(QVTMTKViewGeometry, FrameRateLabelShowsTheNominalRateWhenClose)
{
    EXPECT_EQ(QVTMTKView::fpsLabel(59.2, 60), "60 fps");
    EXPECT_EQ(QVTMTKView::fpsLabel(60.6, 60), "60 fps");
    EXPECT_EQ(QVTMTKView::fpsLabel(55.0, 60), "55 fps");
    EXPECT_EQ(QVTMTKView::fpsLabel(24.97, 25), "25 fps");
    EXPECT_EQ(QVTMTKView::fpsLabel(12.4, 25), "12 fps");
}

}  // namespace
