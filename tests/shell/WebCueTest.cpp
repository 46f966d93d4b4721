// A web-page cue in the running program, the show stopped: a page that does not change costs no
// render passes once drawn; one that animates brings a pass per picture it draws.

#include "ShellTestSupport.h"

#include "../support/CapturedLog.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Rendering/QVTMTKView.h"

#include <QFile>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

constexpr double kTimeout = 60.0;

struct WebCueShow {
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    std::shared_ptr<KavioVideoItemManager> controller;
    std::shared_ptr<KavioVideoItem> cue;

    explicit WebCueShow(const QByteArray& page)
    {
        program.launch();
        controller = program.ui->controller();
        QFile file(env.dir.filePath(QStringLiteral("page.html")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
        file.close();
        controller->setDefaultBrowserSourceURL(QUrl::fromLocalFile(file.fileName()).toString());
        controller->createBrowserCue();
        EXPECT_EQ(controller->items()->size(), 1u);
        cue = controller->items()->front();
        controller->setCurrentItem(cue);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->browserFrameCount() > 0; }, kTimeout))
            << "the page drew nothing";
    }
    // Until the page has drawn nothing new for a second: under load a page's first paints
    // stretch over several seconds.
    void waitUntilStill()
    {
        for (int waited = 0; waited < 10; ++waited) {
            const std::uint64_t frames = cue->browserFrameCount();
            DispatchQueue::runMainUntil([] { return false; }, 1.0);
            if (cue->browserFrameCount() == frames) return;
        }
    }
    // The preview's render passes over `seconds`, once the show has settled.
    std::uint64_t passesOver(double seconds)
    {
        QVTMTKView* preview = program.app().outlets().preview;
        DispatchQueue::runMainUntil([] { return false; }, 1.0);
        const std::uint64_t before = preview->renderedPassCount();
        DispatchQueue::runMainUntil([] { return false; }, seconds);
        return preview->renderedPassCount() - before;
    }
};

TEST(WebCue, AStillPageCostsNoPassesAndAnAnimatedOneAPassAPicture)
{
    {
        WebCueShow still("<html><body style=\"margin:0;background:#f00\"></body></html>");
        ASSERT_FALSE(still.controller->isPlaying());
        still.waitUntilStill();
        const std::uint64_t frames = still.cue->browserFrameCount();
        const std::uint64_t passes = still.passesOver(3.0);
        EXPECT_LE(passes, 3u) << "a page that does not change is rendered again and again ("
                              << still.cue->browserFrameCount() - frames << " pictures)";
    }
    {
        WebCueShow animated("<html><body style=\"margin:0;background:#0f0\"><script>var n = 0; setInterval(function() { "
                            "document.body.style.background = (++n % 2) ? '#00f' : '#0f0'; }, 200);</script></body></html>");
        const std::uint64_t frames = animated.cue->browserFrameCount();
        const std::uint64_t passes = animated.passesOver(3.0);
        const std::uint64_t drawn = animated.cue->browserFrameCount() - frames;
        EXPECT_GE(passes, 5u) << "the animation is not rendered";
        // Each picture renders a few passes as it settles, no more.
        EXPECT_LE(passes, 4 * (drawn + 1)) << drawn << " pictures";
    }
}

}  // namespace

// A new web cue before its address is typed shows a blank page: it is not missing and nothing is
// said to be refused.
TEST(WebCue, ANewCueWithoutAnAddressIsNotMissing)
{
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    program.launch();
    CapturedLog log;
    const auto controller = program.ui->controller();
    ASSERT_TRUE(controller->defaultBrowserSourceURL().isEmpty());
    controller->createBrowserCue();
    ASSERT_EQ(controller->items()->size(), 1u);
    const auto cue = controller->items()->front();
    EXPECT_TRUE(cue->mediaPath().isEmpty());
    EXPECT_FALSE(cue->isMissing());
    EXPECT_EQ(log.count("Web page not shown"), 0);
}
