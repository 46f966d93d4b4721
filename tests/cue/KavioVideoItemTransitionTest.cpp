// A cue's transition into the cue after it, on a real master clock: the length limits, where the
// transition lies on the line, whether it runs and how far it has come.

#include "CueRendererFakes.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Cues of given lengths under a fake controller with a real clock, with recording renderers.
struct TransitionLine {
    // Transition renderers are collected in the order they are made, so the newest is at the back.
    RecordingRenderers renderers;
    RecordingOSCOutput osc;
    std::shared_ptr<FakeKavioVideoItemManager> controller = std::make_shared<FakeKavioVideoItemManager>();
    // The controller and the tests share this clock, and the tests set its time by hand.
    std::shared_ptr<QVTClock> clock = QVTClock::initClock();

    explicit TransitionLine(int format = QVTClockSMPTEFormat25)
    {
        // Set before any cue is made, because cue() turns seconds into time code and takes one
        // frame off the end in the clock's current format.
        clock->setSmpteFormat(format);
        controller->clock = clock;
    }
    // A still of `length` seconds starting at `start` on the line.
    std::shared_ptr<KavioVideoItem> cue(double length, double start = 0.0)
    {
        auto item = std::make_shared<KavioVideoItem>(osc.sender());
        item->setManager(controller);
        item->setIndex(controller->items.size() + 1);
        item->setMediaType(KavioMediaTypeStill);
        // The length is stored as a float, so expectations worked out from it allow for rounding
        // or start from itemDuration().
        item->setItemDuration(float(length));
        item->setOriginalItemStartSMPTETime(clock->smpteRepresentationOfTime(start));
        item->setItemStartSMPTETime(clock->smpteRepresentationOfTime(start));
        // The end is the cue's last frame, not the one after it: 10 seconds from 0 at 25 fps end
        // at 9.96 s.
        item->setItemEndSMPTETime(clock->smpteRepresentationOfTime(start + length - clock->frameTimeOfCurrentSMPTEFormat()));
        controller->items.push_back(item);
        return item;
    }
    // `from` crosses into `to` over `length` seconds.
    void link(const std::shared_ptr<KavioVideoItem>& from, const std::shared_ptr<KavioVideoItem>& to, double length)
    {
        // The next cue comes before the length, since the length is limited by both cues.
        from->setNextItem(to);
        from->setTransitionTime(length);
        // The toggle and the cue's flag are set separately here, without going through
        // changeTransitionToState. Validation later switches the flag back on while the toggle is
        // still on.
        from->transitionButton().state = 1;
        from->setHasTransition(true);
        from->setupTransition();
        // Tests that compare calls should see only their own, not those made by linking.
        controller->calls.clear();
    }
    // This moves the master clock only. A still's own played time is moved with
    // increaseTimeForNonMoviesNonRecursively, and tests that need both set both.
    void clockAt(double seconds) { clock->setClockTime(seconds); }
};

struct LengthCase {
    int format;
    double thisLength;
    double nextLength;  // 0: no next cue
    double requested;
    double stored;
};

class TransitionLength : public testing::TestWithParam<LengthCase> {};

TEST_P(TransitionLength, IsLimitedByBothCues)
{
    const LengthCase c = GetParam();
    TransitionLine line(c.format);
    const auto cue = line.cue(c.thisLength);
    // The next cue starts where this one ends; a next length of 0 leaves the cue without one.
    if (c.nextLength > 0)
        cue->setNextItem(line.cue(c.nextLength, c.thisLength));
    cue->setTransitionTime(c.requested);
    EXPECT_NEAR(cue->transitionTime(), c.stored, 1e-6);
    EXPECT_GE(cue->transitionTime(), 0.0);
}

// Above half of either cue the requested length is halved, not cut to the limit: 6 against 10
// gives 3 rather than 5, and 4 against a next cue of 6 gives 2 rather than 3. At exactly half, two
// frames of 0.04 s come off, so 5 becomes 4.92.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransitionLength,
    testing::Values(LengthCase{QVTClockSMPTEFormat25, 10, 10, 6, 3},                  // above half: halved
                    LengthCase{QVTClockSMPTEFormat25, 10, 10, 5, 4.92},               // exactly half: two frames off
                    LengthCase{QVTClockSMPTEFormat25, 10, 6, 4, 2},                   // above half the next cue
                    LengthCase{QVTClockSMPTEFormat25, 10, 0, 0.0005, 0.0005},         // too short to limit
                    LengthCase{QVTClockSMPTEFormat24, 3.0 / 24.0, 10, 2, 0.0}));      // three frames: never negative

TEST(KavioVideoItemTransition, TheControllerIsToldAndNonFiniteLengthsAreRefused)
{
    TransitionLine line;
    const auto cue = line.cue(10);
    // The cue has no transition yet, so no times need rebuilding. With one, as below, the rebuild
    // comes before the report.
    cue->setTransitionTime(1.0);
    EXPECT_EQ(line.controller->calls, QStringList{"transitionChanged 1"});

    line.controller->calls.clear();
    cue->setHasTransition(true);
    cue->setTransitionTime(1.5);
    EXPECT_EQ(line.controller->calls, (QStringList{"rebuild 1", "transitionChanged 1"}));

    line.controller->calls.clear();
    // NaN compares false with every number, so range checks alone can let it through.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0})
        cue->setTransitionTime(bad);
    EXPECT_DOUBLE_EQ(cue->transitionTime(), 1.5);
    EXPECT_TRUE(line.controller->calls.isEmpty());
}

TEST(KavioVideoItemTransition, FollowsTheDefaultLengthOnlyWhenAsked)
{
    TransitionLine line;
    const auto cue = line.cue(10);
    const auto own = line.cue(10);
    // Only this cue gives up the default; the other keeps the setting it was made with. The new
    // default of 3.5 is below half of 10, so the length limit does not alter it.
    own->setIsUsingDefaultTransitionDuration(false);
    own->setTransitionTime(1.0);
    cue->changeDefaultTransitionDuration({kKavioDefaultTransitionDurationChangedNotification, nullptr,
                                          {{kKavioDefaultTransitionDurationKey, 3.5}}});
    own->changeDefaultTransitionDuration({kKavioDefaultTransitionDurationChangedNotification, nullptr,
                                          {{kKavioDefaultTransitionDurationKey, 3.5}}});
    EXPECT_DOUBLE_EQ(cue->transitionTime(), 3.5);
    EXPECT_DOUBLE_EQ(own->transitionTime(), 1.0);
}

TEST(KavioVideoItemTransition, SetupBindsAFreshRendererAndReplacesTheOld)
{
    TransitionLine line;
    const auto a = line.cue(10);
    // It starts at 8, so it overlaps the last two seconds of the first cue, the span of the
    // transition.
    const auto b = line.cue(10, 8);
    line.link(a, b, 2);
    // Calling back() on an empty list is undefined, so the test has to stop here if no renderer
    // was made.
    ASSERT_FALSE(line.renderers.transitions.empty());
    const auto first = line.renderers.transitions.back();
    EXPECT_EQ(a->transition(), first);
    EXPECT_EQ(first->sourceItem(), a);
    EXPECT_EQ(first->destinationItem(), b);
    EXPECT_DOUBLE_EQ(first->duration(), 2.0);
    EXPECT_EQ(first->type, KavioTransitionTypeDissolve);
    EXPECT_EQ(first->outputSize, QSizeF(1920, 1080));

    a->setTransitionType(KavioTransitionTypeWipeUp);
    a->setupTransition();
    // The replaced renderer must be removed exactly once; it is kept in a local so this can still
    // be read.
    EXPECT_EQ(first->removals, 1);
    EXPECT_NE(a->transition(), first);
    EXPECT_EQ(line.renderers.transitions.back()->type, KavioTransitionTypeWipeUp);
    // No layer comes with it: an idle cue holds none.
    EXPECT_EQ(a->metalRenderer(), nullptr);
    EXPECT_EQ(a->metalRendererHelper(), nullptr);
}

TEST(KavioVideoItemTransition, RunsOnTheClockInsideTheLastPassOnly)
{
    TransitionLine line;
    const auto a = line.cue(10);
    const auto b = line.cue(10, 8);
    line.link(a, b, 2);
    // The pass ends at 10 s and the transition takes the last 2, so it starts at 8.
    EXPECT_EQ(a->transitionStartSMPTETime(), "00:00:08:00");

    line.clockAt(7.0);
    EXPECT_FALSE(a->isProcessingTransition());
    line.clockAt(9.0);
    EXPECT_TRUE(a->isProcessingTransition());
    // During a global transition only until the next cue starts.
    line.controller->globalTransition = true;
    // The clock is at 9 and the next cue started at 8, so the global transition rules this one
    // out.
    EXPECT_FALSE(a->isProcessingTransition());
    line.controller->globalTransition = false;

    // A looping cue crosses only out of its last pass.
    a->setIsLooping(true);
    a->setLoopCount(3);
    // The loop counter has not been moved yet, so 9 s belongs to the first of three passes.
    EXPECT_FALSE(a->isProcessingTransition());
    a->setLoopCounter(2);
    // The counter starts at 0, so 2 means the third pass: 3 times 10 s, less 2 s, is 28 s.
    EXPECT_EQ(a->transitionStartSMPTETime(), "00:00:28:00");
    line.clockAt(29.0);
    EXPECT_TRUE(a->isProcessingTransition());
}

TEST(KavioVideoItemTransition, ALongLoopsPassEndIsWorkedOutInDoublePrecision)
{
    TransitionLine line;
    const auto a = line.cue(4.1231);
    const auto b = line.cue(10, 8);
    // Two seconds is just under half of 4.1231 s, so the length is stored uncut and the sums below
    // can use 2.0.
    line.link(a, b, 2);
    a->setLoopCounter(9999);
    const double exact = double(a->itemDuration()) * 10000.0 - 2.0;
    // Here the product is rounded to a float before it is widened. Near 41231 neighbouring floats
    // are 1/256 s apart, enough to tip the result into another frame.
    const double single = double(a->itemDuration() * 10000.0f) - 2.0;
    // In single precision this pass would end a frame early.
    ASSERT_NE(line.clock->smpteRepresentationOfTime(exact), line.clock->smpteRepresentationOfTime(single));
    EXPECT_EQ(a->transitionStartSMPTETime(), line.clock->smpteRepresentationOfTime(exact));
}

TEST(KavioVideoItemTransition, WithoutANextCueTheIconIsBrokenAndNothingRuns)
{
    TransitionLine line;
    const auto a = line.cue(10);
    const auto b = line.cue(10, 8);
    line.link(a, b, 2);
    // The cue is taken away after linking, so the transition flag and renderer are already in
    // place and only the next cue is lacking.
    a->setNextItem(nullptr);
    EXPECT_EQ(a->transitionButton().imageName, "kavio_transition_broken");
    EXPECT_EQ(a->transitionButton().toolTip, "No next Cue! - Transition to Next Cue");
    line.clockAt(9.0);
    EXPECT_FALSE(a->isProcessingTransition());
}

TEST(KavioVideoItemTransition, ANextCueEarlierOnTheLineCountsAsInside)
{
    TransitionLine line;
    const auto a = line.cue(10, 20);
    const auto b = line.cue(10, 5);
    line.link(a, b, 2);
    // The first cue's own transition would start at 28 s, but the next cue starts at 5. A clock at
    // 6 is one second into it and counts as inside; 4 is before its start and does not.
    line.clockAt(6.0);
    EXPECT_TRUE(a->shouldHandleSpecialCaseWithLoopingAndTransitionAtTime(line.clock->clockSMPTETime()));
    EXPECT_TRUE(a->isProcessingTransition());
    line.clockAt(4.0);
    EXPECT_FALSE(a->isProcessingTransition());
}

TEST(KavioVideoItemTransition, ProgressFollowsTheCueTime)
{
    TransitionLine line;
    const auto a = line.cue(10);
    const auto b = line.cue(10, 8);
    EXPECT_DOUBLE_EQ(a->transitionProgress(), 0.0);  // no renderer yet
    line.link(a, b, 2);
    // The argument is added to the time already played. The calls here bring the cue to 7, 9, 12
    // and back to 9 seconds.
    a->increaseTimeForNonMoviesNonRecursively(7.0);
    EXPECT_DOUBLE_EQ(a->transitionProgress(), 0.0);
    a->increaseTimeForNonMoviesNonRecursively(2.0);
    // The transition starts at 8 s, so 9 s is one second into two.
    EXPECT_DOUBLE_EQ(a->transitionProgress(), 0.5);
    line.clockAt(9.0);
    EXPECT_DOUBLE_EQ(a->transitionProgressInSeconds(), 1.0);
    // No upper bound.
    a->increaseTimeForNonMoviesNonRecursively(3.0);
    EXPECT_DOUBLE_EQ(a->transitionProgress(), 2.0);

    // Pausing at the end on the end frame shows the incoming picture whole.
    a->setShouldStopAtEnd(true);
    // Back at 9 s the played time alone would give 0.5, so the 1.0 below can only come from the
    // stop at the end.
    a->increaseTimeForNonMoviesNonRecursively(-3.0);
    line.clockAt(9.96);
    // The rule applies on the end frame alone, so the test first makes sure that 9.96 s is that
    // frame.
    ASSERT_EQ(line.clock->clockSMPTETime(), a->itemEndSMPTETime());
    EXPECT_DOUBLE_EQ(a->transitionProgress(), 1.0);

    // A length of 0 has no progress to tell.
    a->setShouldStopAtEnd(false);
    a->setTransitionTime(0.0);
    // Dividing by a length of 0 would give no usable number, so the answer has to be 0.
    EXPECT_DOUBLE_EQ(a->transitionProgress(), 0.0);
}

TEST(KavioVideoItemTransition, OwnPlayheadInsideWhileTheNextCueWaits)
{
    TransitionLine line;
    const auto a = line.cue(10);
    const auto b = line.cue(10, 8);
    line.link(a, b, 2);
    // Only the cue's own time is moved and the master clock is not set, which separates this check
    // from isProcessingTransition.
    a->increaseTimeForNonMoviesNonRecursively(9.0);
    EXPECT_FALSE(a->isProcessingTransitionToNextCueAtCurrentTime());  // not current
    a->markAsCurrent(true);
    EXPECT_TRUE(a->isProcessingTransitionToNextCueAtCurrentTime());
    b->setIsPlaying(true);
    // Once the next cue plays, it no longer counts as waiting.
    EXPECT_FALSE(a->isProcessingTransitionToNextCueAtCurrentTime());
}

TEST(KavioVideoItemTransition, PositionsInTheMediaAndValidation)
{
    TransitionLine line;
    const auto a = line.cue(10);
    // Without a transition the answer is the largest unsigned 32-bit value, not 0, so it cannot be
    // mistaken for the first frame.
    EXPECT_EQ(a->transitionStartTimeFrames(), 4294967295);
    const auto b = line.cue(10, 8);
    line.link(a, b, 2);
    a->setInTime(MediaTime::makeWithSeconds(1.0, MediaTime::kCueTimescale));
    EXPECT_EQ(a->transitionStartTimeFrames(), 225);  // 10 + 1 - 2 s at 25 fps

    // Longer than the cue: switched off, whatever the toggle says.
    a->setItemDuration(0.0005f);
    a->validateTransition();
    EXPECT_FALSE(a->hasTransition());
    a->setItemDuration(10.0f);
    a->validateTransition();
    // The toggle stayed on throughout, so validation brings the transition back as soon as it fits
    // the cue again.
    EXPECT_TRUE(a->hasTransition());
}

}  // namespace
