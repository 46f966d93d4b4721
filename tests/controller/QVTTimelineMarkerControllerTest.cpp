// The position bar's controller over a fake bar and a recording cue list controller: frames from
// mouse positions, the handles' rules, the playhead feedback, OSC moves, the record and zoom.

#include "Controller/QVTTimelineMarkerController.h"
#include "Interfaces/QVTTimelineMarkerViewInterface.h"
#include "DispatchQueue.h"
#include "QVTOSCMessage.h"
#include "QVTOSCValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A bar of `width` points whose units the test sets.
struct FakeBar : QVTTimelineMarkerViewInterface {
    double w = 320.0, visible = 320.0;
    // Both units are frames per point, despite the accessors' names: at 0.3, a move of 10 points
    // is 3 frames, and throttlerPixelsForTime divides by the unit to go back.
    float markerUnit = 1.0f, throttlerUnit = 1.0f;
    // These flags stand for what the mouse has hold of: the in handle, the out handle or the whole
    // range. A test sets one at a time and clears it before choosing another.
    bool left = false, right = false, range = false, shift = false;
    // The x a range drag is measured from. The controller reads it and writes it back, so it
    // carries over from one throttlerMovedToPoint call to the next.
    float helperX = 10.0f;
    bool indicatorHidden = false;
    double width() const override { return w; }
    void setWidth(double width) override { w = width; }
    double visibleWidth() const override { return visible; }
    float markerTimeUnitInPixels() const override { return markerUnit; }
    float throttlerTimeUnitInPixels() const override { return throttlerUnit; }
    float throttlerPixelsForTime(std::int64_t frames) const override { return float(frames) / throttlerUnit; }
    bool throttlerLeftSideSelected() const override { return left; }
    bool throttlerRightSideSelected() const override { return right; }
    bool throttlerSelected() const override { return range; }
    bool shiftPressed() const override { return shift; }
    float helperXForThrottlerDragMe() const override { return helperX; }
    void setHelperXForThrottlerDragMe(float x) override { helperX = x; }
    void redrawMarker() override {}
    void setNeedsDisplay() override {}
    void setPlayheadIndicatorHidden(bool hidden) override { indicatorHidden = hidden; }
};

// Counts what the bar asks of the cue list controller; the drag bracket's handlers run when the
// test says.
struct FakeManager : QVTTimelineMarkerControllerDelegate {
    int gotos = 0, throttlerDrags = 0;
    // Handlers are kept, not run, so a test can look at the controller between the two halves of a
    // move. A second request would overwrite the first.
    std::function<void()> pendingDown, pendingUp;
    void handleMarkerMouseDownWithCompletedHandler(std::function<void()> handler) override { pendingDown = std::move(handler); }
    void handleMarkerMouseUpWithCompletedHandler(std::function<void()> handler) override { pendingUp = std::move(handler); }
    void performGotoToByMarker() override { ++gotos; }
    void handleMarkerThrottlerDragged() override { ++throttlerDrags; }
};

struct MarkerFixture {
    // Declared before the marker because the marker's sender writes into it: it must exist before
    // the marker is made and outlive it.
    std::vector<float> feedback;
    std::shared_ptr<QVTTimelineMarkerController> marker = QVTTimelineMarkerController::init([this](const QVTOSCMessage& m) {
        ASSERT_EQ(m.address(), QStringLiteral("/kavio/playhead"));
        feedback.push_back(m.values().front()->value().toFloat());
    });
    std::shared_ptr<FakeBar> bar = std::make_shared<FakeBar>();
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
    MarkerFixture()
    {
        marker->setMarkerView(bar);
        marker->setVideoItemManager(manager);
    }
    // A composition of `seconds` at 30 frames a second on a bar of 300 usable points.
    void composition(double seconds)
    {
        // Rate and length go in before addMarkerAndThrottler, which puts the in handle at 0 and
        // the out handle at the last frame they give.
        marker->setCompFPS(30);
        marker->setCompTime(seconds);
        marker->addMarkerAndThrottler();
        // Frames per point over the 320-point bar less a 10-point margin at each end: 10 seconds
        // give 300 frames over 300 points, so 1.0.
        bar->throttlerUnit = float(seconds * 30.0 / 300.0);
        bar->markerUnit = bar->throttlerUnit;
    }
};

TEST(QVTTimelineMarkerController, StartsMovableAtThirtyFramesOverOneSecond)
{
    MarkerFixture f;
    EXPECT_TRUE(f.marker->canMovePlayhead());
    EXPECT_EQ(f.marker->compFPS(), 30u);
    EXPECT_DOUBLE_EQ(f.marker->compTime(), 1.0);
    EXPECT_FALSE(f.marker->isMixing());
    EXPECT_TRUE(f.marker->throttlersEnabled());
    EXPECT_EQ(f.marker->zoomRatio(), 1);
    f.marker->addMarkerAndThrottler();
    EXPECT_EQ(f.marker->inTime(), 0);
    // One second at 30 frames a second ends at frame 30.
    EXPECT_EQ(f.marker->outTime(), 30);
    EXPECT_EQ(f.marker->transitionStartTime(), 4294967295LL);
    f.marker->setEnabled(false);
    EXPECT_TRUE(f.bar->indicatorHidden);
}

TEST(QVTTimelineMarkerController, ThePlayheadTakesTheFrameUnderTheMouseRoundedHalfAwayFromZero)
{
    MarkerFixture f;
    // The composition keeps its default 30 frames here, so the limit of 90 in the table comes from
    // the bar's width and unit, not from the composition's length.
    f.bar->markerUnit = 0.3f;  // 90 frames over 300 points
    const struct {
        float x;
        std::int64_t frames;
    } table[] = {{15.0f, 2}, {11.5f, 0}, {5.0f, 0}, {16.6f, 2}, {200.0f, 57}, {400.0f, 90}, {10.0f, 0}};
    f.marker->setMarkerTime(-1);
    for (const auto& row : table) {
        f.marker->moveMarkerToPos(row.x);
        EXPECT_EQ(f.marker->markerTime(), row.frames) << row.x;
    }
    // Only the moves that changed the frame located the clock.
    EXPECT_EQ(f.manager->gotos, 6);
}

TEST(QVTTimelineMarkerController, HandlesSnapToWholeSecondsUnlessShiftAndStopAFrameShortOfEachOther)
{
    MarkerFixture f;
    f.composition(10.0);  // 300 frames, one per point
    f.bar->left = true;
    f.marker->throttlerMovedToPoint(55.0);  // frame 45, down to 30
    EXPECT_EQ(f.marker->inTime(), 30);
    f.bar->shift = true;
    f.marker->throttlerMovedToPoint(55.0);
    EXPECT_EQ(f.marker->inTime(), 45);
    // Frame 300 is where the out handle stands, so the in handle stops at 299 and the range keeps
    // at least one frame.
    f.marker->throttlerMovedToPoint(1000.0);  // onto the out handle
    EXPECT_EQ(f.marker->inTime(), 299);
    f.bar->shift = false;
    f.marker->throttlerMovedToPoint(40.0);
    EXPECT_EQ(f.marker->inTime(), 30);
    // Counted from here on, so the expectations below don't depend on how many drags came before.
    const int told = f.manager->throttlerDrags;
    // Frame 31 snaps down to 30, where the handle already is, so the cue list controller isn't
    // told.
    f.marker->throttlerMovedToPoint(41.0);  // the same frame after the snap: nothing
    EXPECT_EQ(f.manager->throttlerDrags, told);

    f.bar->left = false;
    f.bar->right = true;
    // Shift is up, yet the result is 31, not a whole second: the one-frame limit against the in
    // handle at 30 is applied after the snap.
    f.marker->throttlerMovedToPoint(0.0);  // onto the in handle
    EXPECT_EQ(f.marker->outTime(), 31);
    f.marker->throttlerMovedToPoint(100.0);
    EXPECT_EQ(f.marker->outTime(), 90);
    EXPECT_EQ(f.manager->throttlerDrags, told + 2);
}

TEST(QVTTimelineMarkerController, TheRangeMovesByWholeSecondsAndStaysInsideTheComposition)
{
    MarkerFixture f;
    f.composition(10.0);
    f.marker->setInTime(30);
    f.marker->setOutTime(90);
    f.bar->range = true;
    f.bar->helperX = 100.0f;
    f.marker->throttlerMovedToPoint(115.0);  // 15 frames: under a second, the range stays
    EXPECT_EQ(f.marker->inTime(), 30);
    // The controller hears of the drag even though neither handle moved, unlike a single handle
    // that stays on its frame.
    EXPECT_EQ(f.manager->throttlerDrags, 1);
    // Still measured from 100, because the move that was too short left the helper where it was.
    // Had it advanced to 115, these 25 frames would be under a second too.
    f.marker->throttlerMovedToPoint(140.0);  // 40 frames: one second
    EXPECT_EQ(f.marker->inTime(), 60);
    EXPECT_EQ(f.marker->outTime(), 120);
    // The helper takes the mouse position, not the 130 that one whole second would reach, so the
    // 10 spare frames aren't carried into the next move.
    EXPECT_FLOAT_EQ(f.bar->helperX, 140.0f);
    f.bar->shift = true;
    // With shift the 5 frames from 140 count as they are: 60 becomes 65.
    f.marker->throttlerMovedToPoint(145.0);
    EXPECT_EQ(f.marker->inTime(), 65);
    f.bar->helperX = 10.0f;
    // The range is stopped as a whole and keeps its 60 frames: out is held at 300 and in follows
    // at 240. Moving each end on its own would squeeze the range.
    f.marker->throttlerMovedToPoint(1000.0);  // clamped to the composition's end
    EXPECT_EQ(f.marker->outTime(), 300);
    EXPECT_EQ(f.marker->inTime(), 240);
    f.bar->helperX = 310.0f;
    f.marker->throttlerMovedToPoint(0.0);  // and to its start
    EXPECT_EQ(f.marker->inTime(), 0);
    EXPECT_EQ(f.marker->outTime(), 60);
}

TEST(QVTTimelineMarkerController, FeedbackIsZeroAtTheInPointOneAtTheOutAndZeroForAnEmptyRange)
{
    MarkerFixture f;
    f.marker->setInTime(10);
    f.marker->setOutTime(110);
    // The value is the playhead's share of the range: frame 60 is 50 frames into the 100 between
    // 10 and 110, so 0.5.
    for (const auto& [frames, expected] : {std::pair{10, 0.0f}, {110, 1.0f}, {60, 0.5f}}) {
        f.marker->setMarkerTime(frames);
        EXPECT_FLOAT_EQ(f.feedback.back(), expected) << frames;
    }
    const std::size_t sent = f.feedback.size();
    f.marker->setMarkerTime(60);  // unchanged: nothing sent
    EXPECT_EQ(f.feedback.size(), sent);
    // In and out are now both 10, so the share would divide by zero. The answer must be 0, though
    // the playhead still stands at 60.
    f.marker->setOutTime(10);
    f.marker->processOSCFeedback();
    EXPECT_FLOAT_EQ(f.feedback.back(), 0.0f);
}

TEST(QVTTimelineMarkerController, OSCMovesAreGatedClampedAndRefuseNotANumber)
{
    MarkerFixture f;
    f.marker->setInTime(0);
    f.marker->setOutTime(100);
    f.marker->setMarkerTimeByOSC(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(f.manager->pendingDown);
    // Above the range of 0 to 1; it is accepted and held to 1, which gives frame 100 once the
    // handler runs.
    f.marker->setMarkerTimeByOSC(1.5f);
    ASSERT_TRUE(f.manager->pendingDown);
    EXPECT_FALSE(f.marker->canMovePlayhead());
    // Taking the handler out leaves the slot empty, so the check after the next move shows whether
    // a new request came in.
    auto down = std::exchange(f.manager->pendingDown, nullptr);
    f.marker->setMarkerTimeByOSC(0.25f);  // the previous move is still applied: dropped
    EXPECT_FALSE(f.manager->pendingDown);
    // Running the mouse-down handler moves the playhead, locates the clock once and asks for the
    // mouse-up step. The gate stays shut until that second handler has run too.
    down();
    EXPECT_EQ(f.marker->markerTime(), 100);
    EXPECT_EQ(f.manager->gotos, 1);
    ASSERT_TRUE(f.manager->pendingUp);
    EXPECT_FALSE(f.marker->canMovePlayhead());
    std::exchange(f.manager->pendingUp, nullptr)();
    EXPECT_TRUE(f.marker->canMovePlayhead());
    // About 25.5 frames into the 100, which comes out as frame 25, not 26.
    f.marker->setMarkerTimeByOSC(0.255f);
    std::exchange(f.manager->pendingDown, nullptr)();
    EXPECT_EQ(f.marker->markerTime(), 25);
}

TEST(QVTTimelineMarkerController, TheRecordRoundTripsAndABadOneKeepsTheRange)
{
    MarkerFixture f;
    f.marker->setInTime(12);
    // Well past the default composition's 30 frames, so the round trip also shows that neither
    // setting nor loading cuts the range to the composition.
    f.marker->setOutTime(340);
    const QVariantMap saved = f.marker->saveData();
    MarkerFixture g;
    g.marker->loadData(saved);
    EXPECT_EQ(g.marker->inTime(), 12);
    EXPECT_EQ(g.marker->outTime(), 340);
    // In order: nothing at all, a fractional frame, text in place of a number, an empty range, a
    // reversed one and a missing in point. In each record with a valid out point, taking over that
    // half alone would show as 20.
    const QVariantMap bad[] = {
        {},
        {{"inTime", 1.5}, {"outTime", 20}},
        {{"inTime", QStringLiteral("1")}, {"outTime", 20}},
        {{"inTime", 20}, {"outTime", 20}},
        {{"inTime", 30}, {"outTime", 20}},
        {{"outTime", 20}},
    };
    for (const QVariantMap& record : bad) {
        g.marker->loadData(record);
        EXPECT_EQ(g.marker->inTime(), 12);
        EXPECT_EQ(g.marker->outTime(), 340);
    }
}

TEST(QVTTimelineMarkerController, ZoomDoublesAndHalvesTheWidthInsideTheMarginsNeverBelowTheVisibleWidth)
{
    MarkerFixture f;
    f.marker->zoomIn();
    // Only the part between the two 10-point margins scales: (320 - 20) * 2 + 20 = 620, then 600 *
    // 2 + 20 = 1220.
    EXPECT_DOUBLE_EQ(f.bar->w, 620.0);
    f.marker->zoomIn();
    EXPECT_DOUBLE_EQ(f.bar->w, 1220.0);
    f.marker->zoomOut();
    EXPECT_DOUBLE_EQ(f.bar->w, 620.0);
    f.marker->zoomOut();
    // One zoom out more than there were zooms in: halving again would give 170, so the width stays
    // at the visible 320.
    f.marker->zoomOut();
    EXPECT_DOUBLE_EQ(f.bar->w, 320.0);
    EXPECT_EQ(f.marker->zoomRatio(), 1);
}

}  // namespace
