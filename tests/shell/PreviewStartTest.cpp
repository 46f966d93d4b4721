// The GPU and FFmpeg at start: an empty start makes no device, loads no FFmpeg or HEIF library and paints
// the empty preview itself, as the GPU then draws it; the first cue added makes the device, loads
// FFmpeg, and its movie plays in the preview.

#include "ShellTestSupport.h"
#include "MappedLibraries.h"

#include "../media/MediaFixtures.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMTKView.h"
#include "Rendering/QVTMetalManager.h"
#include "Shell/KavioPreviewHost.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"

#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// What the screen shows where the preview is.
QImage shownAt(QWidget* host)
{
    const QPoint at = host->mapToGlobal(QPoint(0, 0));
    return host->screen()
        ->grabWindow(0, at.x(), at.y(), host->width(), host->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Pixels of a colour, not a grey: the empty preview has none.
qsizetype colouredPixels(const QImage& image)
{
    qsizetype count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            count += std::max({r, g, b}) - std::min({r, g, b}) > 80;
        }
    return count;
}

struct EmptyStart {
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    KavioPreviewHost* host = nullptr;

    EmptyStart()
    {
        program.launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&program.ui->window()));
        host = dynamic_cast<KavioPreviewHost*>(program.ui->window().findChild<QWidget*>(QStringLiteral("previewHost")));
        // The start-up window would cover the preview on the screen.
        if (QWidget* startup = program.app().outlets().startupWindow)
            startup->hide();
        // A few interface updates pass: none of them asks for the GPU.
        QTest::qWait(300);
    }
};

TEST(PreviewStart, EmptyStartPaintsThePreviewAsTheGPUDrawsIt)
{
    EmptyStart start;
    ASSERT_TRUE(start.host);
    QVTMetalManager& gpu = QVTMetalManager::sharedManager();
    EXPECT_FALSE(gpu.isDeviceMade()) << "an empty start made the GPU's device";
    ASSERT_FALSE(start.host->showsView());
    const QImage painted = shownAt(start.host);

    ASSERT_TRUE(gpu.makeDevice());
    ASSERT_TRUE(start.host->showsView());
    QVTMTKView* preview = start.program.app().outlets().preview;
    ASSERT_TRUE(preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isExposed() && preview->presentedCount() > 0; }, 10000));
    // One more picture, surely drawn into the exposed window.
    const std::uint64_t presented = preview->presentedCount();
    KavioRenderingSupport::setNeedsRender();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->presentedCount() > presented; }, 10000));
    // The preview's own window, as the GPU drew it (it shows nothing before its first present).
    QImage drawn;
    const bool same = QTest::qWaitFor(
        [&] {
            drawn = preview->screen()->grabWindow(preview->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            return drawn == painted;
        },
        5000);
    if (!same && drawn.size() == painted.size()) {
        qsizetype differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != painted.pixel(x, y) && differing++ == 0)
                    first = {x, y};
        ADD_FAILURE() << differing << " pixels differ, the first at " << first.x() << "," << first.y() << ": painted "
                      << std::hex << painted.pixel(first) << ", drawn " << drawn.pixel(first);
    } else {
        EXPECT_TRUE(same) << "painted " << painted.width() << "x" << painted.height() << ", drawn " << drawn.width()
                          << "x" << drawn.height();
    }
}

TEST(PreviewStart, FirstCueOfAnEmptyStartMakesTheDeviceAndPlaysInThePreview)
{
    EmptyStart start;
    ASSERT_TRUE(start.host);
    QVTMetalManager& gpu = QVTMetalManager::sharedManager();
    ASSERT_FALSE(gpu.isDeviceMade());
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample", "libheif"})
        EXPECT_FALSE(isMapped(library)) << library << " was loaded by the start";
    const QString movie = start.env.dir.filePath(QStringLiteral("first.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), movie));

    const auto controller = start.program.ui->controller();
    const auto cue = controller->createItemWithPath(movie);
    ASSERT_TRUE(cue);
    EXPECT_TRUE(gpu.device()) << "the first cue made no GPU device";
    EXPECT_TRUE(start.host->showsView());
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady() && controller->canJump(); }, 30));

    auto* play = dynamic_cast<KavioButton*>(start.program.app().outlets().playButton);
    ASSERT_TRUE(play && play->isEnabled());
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return controller->isPlaying(); }, 10));
    // The movie's colour bars, where the empty preview has only greys.
    const qsizetype area = qsizetype(start.host->width()) * start.host->height();
    EXPECT_TRUE(QTest::qWaitFor([&] { return colouredPixels(shownAt(start.host)) > area / 20; }, 10000))
        << "the playing movie never showed in the preview";
    EXPECT_TRUE(isMapped("libavcodec"));
}

}  // namespace
