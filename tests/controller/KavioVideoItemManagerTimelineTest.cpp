/*
 * Checks how a cue list is laid on a clock's timeline: each cue's start and end timecode, the
 * links between neighbours, the clock's maximum and the project's running time. Tests build a
 * fixture, add cues by length in frames, change a transition, a loop or the list, and then trigger
 * a rebuild or a partial walk. Results are read back from the cues and the clock, and in some
 * tests from a log of calls made on the fakes. That log is emptied by reading it, so a test takes
 * it once before the step under test to drop the entries of its own setup.
 */
#include "ControllerFakes.h"

#include <gtest/gtest.h>

namespace {

// Expected times are compared as text, so every field has to be padded to two digits.
QString tc(int h, int m, int s, int f)
{
    return QString::asprintf("%02d:%02d:%02d:%02d", h, m, s, f);
}

struct TimelineFixture : ControllerFixture {
    // Format and offset are set before a test adds its cues, so the times laid out for them
    // already use both.
    TimelineFixture(std::int32_t format = QVTClockSMPTEFormat25, double offset = 0.0)
    {
        connected();
        controller->masterClock()->setSmpteFormat(format);
        controller->masterClock()->setClockOffset(offset);
    }
};

struct RateCase {
    std::int32_t format;
    int fps;
    // Serves twice: as the clock's offset in seconds (1 becomes 3600.0) and as the hour field of
    // the expected timecodes.
    int offsetHours;
};

class TimelineAtRate : public testing::TestWithParam<RateCase> {};

TEST_P(TimelineAtRate, CuesStandEndToEndAndTransitionsPullTheNextStartIn)
{
    const auto [format, fps, h] = GetParam();
    TimelineFixture f(format, h * 3600.0);
    auto cues = f.addCues({10 * fps, 5 * fps, 2 * fps});

    EXPECT_EQ(cues[0]->itemStartSMPTETime(), tc(h, 0, 0, 0));
    // An end names the cue's last frame, not the one after it. At 25 fps, 250 frames run from 0 to
    // 249, so the end is 09:24 and the next cue starts at 10:00.
    EXPECT_EQ(cues[0]->itemEndSMPTETime(), tc(h, 0, 9, fps - 1));
    EXPECT_EQ(cues[1]->itemStartSMPTETime(), tc(h, 0, 10, 0));
    EXPECT_EQ(cues[1]->originalItemStartSMPTETime(), tc(h, 0, 10, 0));
    EXPECT_EQ(cues[2]->itemStartSMPTETime(), tc(h, 0, 15, 0));
    EXPECT_EQ(f.controller->masterClock()->maxClockSMPTETime(), tc(h, 0, 16, fps - 1));
    // The running time leaves out the clock's offset, so its hour is 0 even where the cues start
    // at hour 1.
    EXPECT_EQ(f.controller->projectTRT(), tc(0, 0, 16, fps - 1));
    EXPECT_EQ(f.controller->newCueIndex(), 4u);

    // The overlap moves the whole tail, not only the neighbour: one second takes the second cue
    // from 10 s to 9 s and the third from 15 s to 14 s.
    cues[0]->setTransition(1.0);
    f.controller->buildItemQueue();
    EXPECT_EQ(cues[1]->itemStartSMPTETime(), tc(h, 0, 9, 0));
    EXPECT_EQ(cues[2]->itemStartSMPTETime(), tc(h, 0, 14, 0));

    // Half a second is half a frame short of whole frames at 25: the start is truncated.
    cues[0]->setTransition(0.5);
    f.controller->buildItemQueue();
    // The last term rounds the start down when fps is odd. At 25: 250 - 12 - 1 = 237, the
    // truncated 237.5. At 24: 240 - 12 = 228, and at 30: 300 - 15 = 285, both exact.
    const int half = 10 * fps - fps / 2 - (fps % 2);
    EXPECT_EQ(cues[1]->itemStartSMPTETime(), tc(h, 0, half / fps, half % fps));
}

INSTANTIATE_TEST_SUITE_P(Rates, TimelineAtRate,
                         testing::Values(RateCase{QVTClockSMPTEFormat24, 24, 0}, RateCase{QVTClockSMPTEFormat25, 25, 0},
                                         RateCase{QVTClockSMPTEFormat30, 30, 0}, RateCase{QVTClockSMPTEFormat24, 24, 1},
                                         RateCase{QVTClockSMPTEFormat25, 25, 1}, RateCase{QVTClockSMPTEFormat30, 30, 1}));

TEST(KavioVideoItemManagerTimeline, HalfSecondTransitionAfterFrame249StartsOnFrame237)
{
    TimelineFixture f;
    auto cues = f.addCues({250, 250});
    cues[0]->setTransition(0.5);
    f.controller->buildItemQueue();
    EXPECT_EQ(f.controller->masterClock()->frameCountSMPTEString(cues[1]->itemStartSMPTETime()), 237);
}

TEST(KavioVideoItemManagerTimeline, OneTenSecondCueRunsNineSecondsAndTwentyFourFrames)
{
    TimelineFixture f(QVTClockSMPTEFormat25, 3600.0);
    f.addCues({250});
    EXPECT_EQ(f.controller->projectTRT(), QStringLiteral("00:00:09:24"));
}

TEST(KavioVideoItemManagerTimeline, EmptyListSetsNoTimes)
{
    TimelineFixture f;
    // A leftover maximum of one minute, so that a rebuild of an empty list which left the clock
    // alone would show.
    f.controller->masterClock()->setMaxClockSMPTETime(QStringLiteral("00:01:00:00"));
    f.controller->buildItemQueue();
    EXPECT_EQ(f.controller->newCueIndex(), 1u);
    EXPECT_EQ(f.controller->projectTRT(), QStringLiteral("00:00:00:00"));
    EXPECT_NE(f.controller->masterClock()->maxClockSMPTETime(), QStringLiteral("00:01:00:00"));
}

TEST(KavioVideoItemManagerTimeline, CueOfZeroFramesStillGetsTimesAndTheListRunsNoTime)
{
    TimelineFixture f;
    // An inclusive end would lie one frame before the start here, so this guards against a
    // negative or wrapped running time.
    auto cues = f.addCues({0});
    EXPECT_EQ(cues[0]->itemStartSMPTETime(), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(f.controller->projectTRT(), QStringLiteral("00:00:00:00"));
}

TEST(KavioVideoItemManagerTimeline, SingleCueLoopsToItselfAndGetsItsLoopHelperOnlyWhenReadyAndNotLoading)
{
    struct Case {
        bool ready;
        bool loading;
        int helpers;
    };
    for (const Case c : {Case{true, false, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
        TimelineFixture f;
        f.app->loop.setState(1);
        auto cues = f.addCues({250});
        cues[0]->setIsReady(c.ready);
        f.controller->setIsLoadingProject(c.loading);
        // Read just before the rebuild, so that helper setups made while the cue was added or
        // marked ready don't count.
        const int before = cues[0]->loopHelperSetups;
        f.controller->buildItemQueue();
        EXPECT_EQ(cues[0]->nextItem(), cues[0]);
        EXPECT_EQ(cues[0]->loopHelperSetups - before, c.helpers) << c.ready << c.loading;
    }
}

TEST(KavioVideoItemManagerTimeline, PlaylistLoopLinksTheLastCueToTheFirstAndOffUnlinksIt)
{
    TimelineFixture f;
    f.app->loop.setState(1);
    auto cues = f.addCues({250, 250});
    EXPECT_EQ(cues[1]->nextItem(), cues[0]);
    // The loop is linked one way only: the last cue points on to the first, but the first has no
    // predecessor.
    EXPECT_EQ(cues[0]->prevItem(), nullptr);
    f.app->loop.setState(0);
    // The changed loop state reaches the links through a rebuild of the queue.
    f.controller->buildItemQueue();
    EXPECT_EQ(cues[1]->nextItem(), nullptr);
    EXPECT_EQ(cues[1]->prevItem(), cues[0]);
}

TEST(KavioVideoItemManagerTimeline, LoopWalkMovesTheFollowingCuesAndStopsAtTheFirst)
{
    TimelineFixture f;
    f.app->loop.setState(1);
    auto cues = f.addCues({250, 250, 250});
    const int firstSetups = cues[0]->timeSetups;
    // The first cue loops once more: it now ends ten seconds later.
    cues[0]->setItemEndSMPTETime(QStringLiteral("00:00:19:24"));
    // The walk starts from the end now stored on the given cue: 19:24 plus one frame puts the
    // second cue at 20:00, and the third follows ten seconds later.
    f.controller->loopingTurnedOffOnItem(cues[0]);

    EXPECT_EQ(cues[1]->itemStartSMPTETime(), QStringLiteral("00:00:20:00"));
    EXPECT_EQ(cues[2]->itemStartSMPTETime(), QStringLiteral("00:00:30:00"));
    EXPECT_EQ(cues[1]->originalItemStartSMPTETime(), QStringLiteral("00:00:10:00"));  // left alone
    // With the playlist looping, the last cue's next item is the first cue again. The walk has to
    // end there without setting the first cue's times anew.
    EXPECT_EQ(cues[0]->timeSetups, firstSetups);
    EXPECT_EQ(f.controller->masterClock()->maxClockSMPTETime(), QStringLiteral("00:00:39:24"));
}

TEST(KavioVideoItemManagerTimeline, LoopOnChangesOnlyTheClocksMaximum)
{
    TimelineFixture f;
    auto cues = f.addCues({250, 250});
    const int setups = cues[1]->timeSetups;
    cues[1]->setItemEndSMPTETime(QStringLiteral("00:00:29:24"));
    // The cue passed in is the first, yet the maximum comes from the end of the last cue, 29:24.
    // An unchanged setup count shows that no cue was laid out again.
    f.controller->loopingTurnedOnOnItem(cues[0]);
    EXPECT_EQ(cues[1]->timeSetups, setups);
    EXPECT_EQ(cues[1]->itemStartSMPTETime(), QStringLiteral("00:00:10:00"));
    EXPECT_EQ(f.controller->masterClock()->maxClockSMPTETime(), QStringLiteral("00:00:29:24"));
}

TEST(KavioVideoItemManagerTimeline, TransitionWalkResetsUnshiftedStartsAndMarksTheProjectChanged)
{
    TimelineFixture f;
    auto cues = f.addCues({250, 250, 250});
    f.log.take();
    cues[0]->setTransition(1.0);
    f.controller->rebuildItemTimesByTransitioningItem(cues[0]);
    EXPECT_EQ(cues[1]->itemStartSMPTETime(), QStringLiteral("00:00:09:00"));
    // Unlike the walk after a loop, this one also moves the original starts: 10 s becomes 9 s, and
    // 20 s becomes 19 s.
    EXPECT_EQ(cues[1]->originalItemStartSMPTETime(), QStringLiteral("00:00:09:00"));
    EXPECT_EQ(cues[2]->originalItemStartSMPTETime(), QStringLiteral("00:00:19:00"));
    EXPECT_EQ(f.log.take(), QStringList({"app.forceTRT(1)", "app.unsaved(1)"}));

    // A null cue is accepted and does nothing, so the project isn't marked as changed.
    f.controller->rebuildItemTimesByTransitioningItem(nullptr);
    EXPECT_TRUE(f.log.take().isEmpty());
}

TEST(KavioVideoItemManagerTimeline, TransitionLongerThanItsCueIsShortenedBeforeItIsSubtracted)
{
    TimelineFixture f;
    auto cues = f.addCues({250, 25, 250});
    cues[1]->setTransition(2.0);
    f.controller->buildItemQueue();
    // Validating the line limits it below half of its 1 s cue; only that much overlaps.
    EXPECT_TRUE(cues[1]->hasTransition());
    EXPECT_LT(cues[1]->transitionTime(), 0.5);
    // Built a second time so that the start checked below rests on the shortened transition, not
    // on the 2 s first asked for.
    f.controller->buildItemQueue();
    const auto clock = f.controller->masterClock();
    // The end is inclusive, so one frame is added to get the start without overlap. The
    // transition's frames are then subtracted and the result truncated, using the cue's actual
    // transition time because its exact limit isn't fixed here.
    const double following = double(clock->frameCountSMPTEString(cues[1]->itemEndSMPTETime()) + 1);
    EXPECT_EQ(clock->frameCountSMPTEString(cues[2]->itemStartSMPTETime()),
              std::int64_t(following - clock->framerate() * cues[1]->transitionTime()));
}

TEST(KavioVideoItemManagerTimeline, InsertShiftsTheFollowingCuesUnlessAProjectLoads)
{
    TimelineFixture f;
    auto cues = f.addCues({25, 25, 25});
    auto inserted = std::make_shared<FixedLengthCue>(f.controller->masterClock(), 25, QStringLiteral("new"));
    // Indexes count from 1: the new cue takes 2, and the cues from there on move up by one.
    f.controller->insertItem(inserted, 2);
    f.controller->buildItemQueue();
    EXPECT_EQ(f.uidsInOrder(), QStringList({"c1", "new", "c2", "c3"}));

    f.controller->setIsLoadingProject(true);
    auto loaded = std::make_shared<FixedLengthCue>(f.controller->masterClock(), 25, QStringLiteral("loaded"));
    f.controller->insertItem(loaded, 2);
    f.controller->buildItemQueue();
    // Equal indexes keep their list order: the loaded cue follows the cue already at 2.
    EXPECT_EQ(f.uidsInOrder(), QStringList({"c1", "new", "loaded", "c2", "c3"}));

    f.controller->removeItem(inserted);
    auto fresh = std::make_shared<FixedLengthCue>(f.controller->masterClock(), 25, QStringLiteral("fresh"));
    // Only four cues remain, so position 6 matches none and the call changes nothing. The next
    // call puts the same cue in place of the first.
    f.controller->replaceItemAtPosition(6, fresh);
    f.controller->replaceItemAtPosition(1, fresh);
    f.controller->buildItemQueue();
    EXPECT_EQ(f.uidsInOrder(), QStringList({"fresh", "loaded", "c2", "c3"}));
}

TEST(KavioVideoItemManagerTimeline, EveryEditEndsInTheSameSteps)
{
    TimelineFixture f;
    auto cues = f.addCues({250, 250});
    f.controller->setCurrentItem(cues[0]);
    // Runs the work queued by the change of current cue now, so that its calls don't land in the
    // log checked below.
    DispatchQueue::drainMain();
    cues[0]->setIsLooping(true);
    cues[0]->setLoopCounter(3);
    f.log.take();
    f.controller->handleItemsUpdatedWithScrollOption(10);
    // The transport controls follow the list (the marker is enabled for a list with cues).
    EXPECT_EQ(f.log.take(), QStringList({"inspector.videoItemsUpdated", "hyperdeck.refreshPlaylist", "view.refresh(10)",
                                         "marker.setEnabled(1)", "app.forceTRT(1)", "app.unsaved(1)"}));
    EXPECT_EQ(cues[0]->loopCounter(), 0u);
    EXPECT_EQ(f.inspector->lastItems, f.controller->items());

    // While a project loads, the lists are still refreshed, but the marker, the running time and
    // the unsaved flag are left alone.
    f.controller->setIsLoadingProject(true);
    f.controller->handleItemTimesUpdated();
    EXPECT_EQ(f.log.take(), QStringList({"inspector.videoItemsUpdated", "hyperdeck.refreshPlaylist", "view.refresh(0)"}));
}

// An edit of the list while the show plays (files dropped on it, a dissolve changed): the clock
// keeps the time it ran since the current cue's last tick, and moves only as far as the cue
// moved on the line.
TEST(KavioVideoItemManagerTimeline, AnEditWhileTheShowPlaysKeepsTheClocksRunningTime)
{
    TimelineFixture f;
    auto cues = f.addCues({250, 250, 250});
    f.controller->setCurrentItem(cues[1]);
    DispatchQueue::drainMain();
    f.controller->setIsPlaying(true);
    // The second cue (from 10 s) has run 2 s as of the last tick; the clock 30 ms more since.
    cues[1]->increaseTimeForNonMovies(2.0);
    const auto clock = f.controller->masterClock();
    clock->setClockStartTimeWithoutOffset(12.03);

    f.controller->handleItemsUpdatedWithScrollOption(0);
    EXPECT_NEAR(clock->clockTime(), 12.03, 1e-9) << "the list's rebuild moved the running clock";
    cues[0]->setTransition(0.0);
    f.controller->rebuildItemTimesByTransitioningItem(cues[0]);
    EXPECT_NEAR(clock->clockTime(), 12.03, 1e-9) << "a rebuild that moved no cue moved the running clock";

    // A second's dissolve into it lays the cue a second earlier: the clock goes with it.
    cues[0]->setTransition(1.0);
    f.controller->handleItemsUpdatedWithScrollOption(0);
    EXPECT_EQ(cues[1]->itemStartSMPTETime(), QStringLiteral("00:00:09:00"));
    EXPECT_NEAR(clock->clockTime(), 11.03, 1e-9);

    // Stopped, the clock stands where the cue does, as after a jump.
    f.controller->setIsPlaying(false);
    // The cue starts at 9 s and has run 2 s, which gives 11.0: the 30 ms kept during play are
    // dropped.
    f.controller->handleItemsUpdatedWithScrollOption(0);
    EXPECT_NEAR(clock->clockTime(), 11.0, 1e-9);
}

}  // namespace
