// Movie cues decode only near playback: a show of 30 real movie cues on the controller's own
// clock, where only the current cue and its next hold players, GO moves that window down the
// list and a jump far down opens its target before play starts it from its first frame.

#include "ControllerFakes.h"
#include "MediaFixtures.h"

#include "MediaPlayer.h"
#include "TimingChecks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The play button as the application controller runs it: the clock starts and stops.
struct PlayingApp : FakeAppDelegate {
    using FakeAppDelegate::FakeAppDelegate;
    void performTogglePlayWithCompletedHandler(std::function<void()> handler) override
    {
        if (const auto manager = controller.lock()) {
            if (manager->isPlaying())
                manager->stopClockWithCompletedHandler({});
            else
                manager->startClock();
        }
        FakeAppDelegate::performTogglePlayWithCompletedHandler(std::move(handler));
    }
};

struct NearShow : ControllerFixture {
    static constexpr int kCues = 30;
    std::vector<std::shared_ptr<KavioVideoItem>> cues;
    int threadsBefore = 0;

    // Small movies decode on one thread, HD ones (counter25hd.mp4) on frame threads.
    explicit NearShow(const char* movie = "counter25.mp4")
    {
        app = std::make_shared<PlayingApp>(log);
        connected();
        app->controller = controller;
        controller->masterClock()->setSmpteFormat(QVTClockSMPTEFormat25);
        const auto path = QString::fromStdString(MediaFixtures::path(movie));
        threadsBefore = threadCount();
        for (int i = 1; i <= kCues; ++i) {
            auto cue = std::make_shared<KavioVideoItem>([](const QVTOSCMessage&) {});
            EXPECT_TRUE(cue->initMovieCue(path, controller, {}));
            cue->setUid(QStringLiteral("m%1").arg(i));
            controller->insertItem(cue, std::uint64_t(i));
            cues.push_back(cue);
        }
        EXPECT_TRUE(DispatchQueue::runMainUntil(
            [&] { return std::all_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->isReady(); }); }, 120.0));
        controller->buildItemQueue();
        controller->setCurrentItem(cues[0]);
        cues[0]->markAsCurrent(true);
        controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
        controller->masterClock()->runClockRenderer();
        settle();
    }
    ~NearShow()
    {
        if (controller->isPlaying())
            controller->stopClockWithCompletedHandler({});
        DispatchQueue::runMainUntil([&] { return !controller->masterClock()->isRunning(); }, 30.0);
        controller->setCurrentItem(nullptr);
        settle();
    }
    static void settle() { DispatchQueue::runMainUntil([] { return false; }, 0.2); }

    // The 1-based numbers of the cues holding players.
    std::vector<int> openCues() const
    {
        std::vector<int> open;
        for (std::size_t i = 0; i < cues.size(); ++i)
            if (cues[i]->hasOpenPlayers())
                open.push_back(int(i) + 1);
        return open;
    }
    // The 1-based numbers of the closed cues holding a layer renderer.
    std::vector<int> closedCuesWithLayers() const
    {
        std::vector<int> layered;
        for (std::size_t i = 0; i < cues.size(); ++i)
            if (!cues[i]->hasOpenPlayers() && (cues[i]->metalRenderer() || cues[i]->metalRendererHelper()))
                layered.push_back(int(i) + 1);
        return layered;
    }
    // The open cues once they are `expected`, or as they are after a generous wait.
    std::vector<int> openOnceAre(const std::vector<int>& expected) const
    {
        DispatchQueue::runMainUntil([&] { return openCues() == expected; }, 30.0);
        return openCues();
    }
    // The bar code of the picture the cue shows now; -1 for none.
    static int frameShown(const std::shared_ptr<KavioVideoItem>& cue)
    {
        std::shared_ptr<const VideoFrame> frame;
        cue->pixelBufferQueue().sync([&] { frame = cue->pixelBufferCopy(); });
        return frame ? MediaFixtures::frameNumberOf(*frame) : -1;
    }
    // True once the cue shows a picture numbered `from` to `to`.
    static bool showsFrameOnce(const std::shared_ptr<KavioVideoItem>& cue, int from, int to)
    {
        return DispatchQueue::runMainUntil(
            [&] {
                const int number = frameShown(cue);
                return number >= from && number <= to;
            },
            30.0);
    }
};

TEST(KavioVideoItemManagerOpenPlayers, OnlyTheCurrentCueAndItsNextHoldPlayersAndGOMovesThemDownTheList)
{
    NearShow show;
    EXPECT_EQ(show.openOnceAre({1, 2}), (std::vector<int>{1, 2}));
    // Every closed cue is ready from its probe, and holds no decoding thread: the 28 idle cues
    // and the two open ones together stay far below what 30 open players take.
    for (const auto& cue : show.cues) {
        EXPECT_TRUE(cue->isReady());
        EXPECT_FALSE(cue->isMissing());
        EXPECT_GT(cue->itemDuration(), 1.9f);
    }
    EXPECT_LT(threadCount() - show.threadsBefore, NearShow::kCues * 2 + 40);
    // Nor a layer.
    EXPECT_EQ(show.closedCuesWithLayers(), std::vector<int>{});

    // GO on each cue in turn while the show plays: each plays its own pictures, and the players
    // follow it down the list.
    for (int i = 0; i < NearShow::kCues; ++i) {
        SCOPED_TRACE(i + 1);
        const auto cue = show.cues[std::size_t(i)];
        show.controller->jumpToAndPlayItem(cue);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isPlaying(); }, 30.0));
        EXPECT_TRUE(NearShow::showsFrameOnce(cue, 3, 49)) << NearShow::frameShown(cue);
        EXPECT_LE(show.openCues().size(), 4u);
    }
    show.controller->stopClockWithCompletedHandler({});
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !show.controller->isPlaying(); }, 30.0));
    // The last cue has no next: it alone stays open.
    EXPECT_EQ(show.openOnceAre({NearShow::kCues}), (std::vector<int>{NearShow::kCues}));
    EXPECT_EQ(show.closedCuesWithLayers(), std::vector<int>{});
}

TEST(KavioVideoItemManagerOpenPlayers, AJumpFarDownOpensTheTargetAndPlayStartsItFromItsFirstFrame)
{
    for (const char* movie : {"counter25.mp4", "counter25hd.mp4"}) {
        SCOPED_TRACE(movie);
        NearShow show(movie);
        const auto target = show.cues[19];
        ASSERT_FALSE(target->hasOpenPlayers());
        show.controller->jumpToItem(target);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return show.controller->currentItem() == target; }, 30.0));
        EXPECT_EQ(show.openOnceAre({20, 21}), (std::vector<int>{20, 21}));
        EXPECT_TRUE(NearShow::showsFrameOnce(target, 0, 0)) << NearShow::frameShown(target);
        EXPECT_EQ(target->currentCMTime(), MediaTime::zero());
        EXPECT_FALSE(show.controller->isPlaying());

        // Play: the clock starts on the target's first frame and the cue plays on from there.
        // (The sanitizer decodes the 1080p movie slower than its pace: its cue ends first.)
        if (std::string(movie) == "counter25hd.mp4" && !timingChecked("a 1080p movie played at its pace"))
            continue;
        show.app->performTogglePlayWithCompletedHandler({});
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return target->isPlaying(); }, 30.0));
        EXPECT_TRUE(NearShow::showsFrameOnce(target, 5, 49)) << NearShow::frameShown(target);
        EXPECT_EQ(show.controller->currentItem(), target);
        EXPECT_GE(show.controller->masterClock()->secondsForSMPTEString(show.controller->masterClock()->clockSMPTETime()),
                  show.controller->masterClock()->secondsForSMPTEString(target->originalItemStartSMPTETime()));
    }
}

// A jump onto a closed movie opens it without the main thread waiting for the decoder, from
// the command on: the cue becomes current only with its picture there, and the jump settles
// (what a HyperDeck goto and a remote GO wait on) only then.
TEST(KavioVideoItemManagerOpenPlayers, AJumpOntoAClosedMovieSettlesWhenItsPictureIsThere)
{
    for (const char* movie : {"counter25.mp4", "counter25hd.mp4"}) {
        SCOPED_TRACE(movie);
        NearShow show(movie);
        const auto target = show.cues[24];
        ASSERT_FALSE(target->hasOpenPlayers());
        int settledShowing = -2;
        show.controller->jumpToItem(target);
        show.controller->performWhenJumpSettled([&] {
            settledShowing = show.controller->currentItem() == target ? NearShow::frameShown(target) : -3;
        });
        EXPECT_TRUE(target->isOpeningPlayers()) << "the open waits for a later turn";
        EXPECT_NE(show.controller->currentItem(), target) << "current before its open began";
        bool currentWithoutPicture = false;
        EXPECT_TRUE(DispatchQueue::runMainUntil(
            [&] {
                if (show.controller->currentItem() == target && NearShow::frameShown(target) < 0)
                    currentWithoutPicture = true;
                return settledShowing != -2;
            },
            30.0));
        EXPECT_FALSE(currentWithoutPicture);
        EXPECT_EQ(settledShowing, 0);
        EXPECT_TRUE(show.controller->canJump());
        EXPECT_EQ(show.openOnceAre({25, 26}), (std::vector<int>{25, 26}));
    }
}

// A movie whose file goes away while its cue is closed cannot open when a GO reaches it: the
// cue turns missing and the GO is not left waiting for a picture that never comes: the jump
// ends on the cue, whose time runs from its start as a missing cue's does. The file watcher's
// report of the removal may come after the GO: it is older than the GO and stops nothing.
TEST(KavioVideoItemManagerOpenPlayers, AGoOnAClosedMovieWhoseFileWentAwayEndsItsJump)
{
    NearShow show;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), path));
    const auto gone = std::make_shared<KavioVideoItem>([](const QVTOSCMessage&) {});
    ASSERT_TRUE(gone->initMovieCue(path, show.controller, {}));
    show.controller->insertItem(gone, std::uint64_t(NearShow::kCues + 1));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return gone->isReady(); }, 60.0));
    show.controller->buildItemQueue();
    NearShow::settle();
    ASSERT_FALSE(gone->hasOpenPlayers());
    ASSERT_TRUE(QFile::remove(path));

    show.controller->jumpToAndPlayItem(gone);
    const auto clock = show.controller->masterClock();
    const double start = clock->secondsForSMPTEString(gone->originalItemStartSMPTETime());
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] { return show.controller->currentItem() == gone && show.controller->canJump(); }, 30.0));
    const auto ended = std::chrono::steady_clock::now();
    const double noticed = clock->clockTime();
    EXPECT_TRUE(gone->isMissing());
    EXPECT_FALSE(gone->hasOpenPlayers());
    // Long enough for the watcher's report, well short of the cue's 2 s.
    DispatchQueue::runMainUntil([] { return false; }, 0.6);
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
    EXPECT_TRUE(clock->isRunning());
    EXPECT_GE(clock->clockTime(), start + 0.3) << clock->clockSMPTETime().toStdString();
    // It ran on from where the jump left it, at its pace; it was there by the time the main
    // thread heard of the jump's end.
    EXPECT_LE(clock->clockTime(), noticed + ran + 0.1) << clock->clockSMPTETime().toStdString();
    if (timingChecked("the main thread hears of the jump's end within 0.1 s"))
        EXPECT_LE(noticed, start + 0.1) << noticed - start << " s past the cue's start";
}

}  // namespace
