/*
 * Drives the output set-up window with mouse presses, arrow keys and typed fields, and checks the
 * corner handles, zoom, edge blending, undo and preview. The fixture starts an output manager on a
 * fake 1920 x 1080 display and reaches the canvas through the manager's controls. Edits go from
 * the canvas to the output object it shows, and the tests read them back in three scales: canvas
 * pixels for sizes and handle origins, output pixels with y upwards for pixelValue and the corner
 * fields, and -1 to 1 for the stored corners. Undo is cleared after set-up, so the steps a test
 * finds are its own.
 */
#include "OutputsTestSupport.h"
#include "OutputManagerFakes.h"

#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputCornerHandle.h"
#include "Outputs/KavioVideoOutputSetupView.h"
#include "Views/KavioControllableTextField.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"

#include "../ndi/AudioTestSupport.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

namespace {

class KavioVideoOutputSetupViewTest : public OutputsTest {
protected:
    void SetUpWithDevice() override
    {
        displays = std::make_shared<FakeDisplayList>();
        displays->list = {display("Studio 27", {0, 0, 1920, 1080}, true, {11, 0x10ac, 0xa0c4, 101})};
        videoManager = std::make_shared<FakeVideoManager>();
        outputs = startOutputManager(*manager, displays, videoManager);
        // Scaled to fit this view, the 1920 x 1080 picture becomes 400 x 225, limited by the
        // width. The view needs its size before Fit is chosen, since Fit works from it.
        ui().warpViewScrollView->setFixedSize(402, 245);
        ui().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ui()));
        canvas().handleChangeZoomToLevel("Fit");
        // The callback captures this, so TearDown has to remove it before the fixture goes.
        NotificationCenter::defaultCenter().addObserver(this, "ProjectHasUnsavedChanges", nullptr,
                                                        [this](const Notification&) { ++unsavedPosts; });
        undo().removeAllActions();
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        outputs.reset();
    }

    // This and canvas() return references into the manager, so neither may be used once TearDown
    // has reset it.
    KavioOutputSetupControls& ui() { return outputs->controls(); }
    KavioVideoOutputSetupView& canvas() { return *ui().outputSetupView; }
    UndoManager& undo() { return outputs->undoManager(); }
    // Counts from 0, and at() throws past the end; selectScreenAtIndex counts from 1, so screen 2
    // is output(1).
    std::shared_ptr<KavioVideoOutputObject> output(std::size_t n = 0) { return outputs->outputObjects().at(n); }
    // Fills in the fields and applies them as a user would, then drops the undo steps so that a
    // test's own edits start on an empty stack.
    void grid(int rows, int cols)
    {
        ui().screenRowsField->setText(QString::number(rows));
        ui().screenColsField->setText(QString::number(cols));
        outputs->changeNumberOfScreensManually();
        undo().removeAllActions();
    }

    // Presses the handle at its centre, moves the pointer by each offset (Qt's y downwards) with
    // the button held, and releases.
    void drag(KavioVideoOutputCornerHandle* handle, const std::vector<QPoint>& offsets)
    {
        const QPoint start(6, 6);
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QPoint at = start;
        for (const QPoint& offset : offsets) {
            at += offset;
            // QTest::mouseMove cannot say that a button is held, so the event is built here. The
            // point is in the handle's own coordinates, and mapToGlobal is asked again for each
            // move because the handle may have moved in between.
            QMouseEvent move(QEvent::MouseMove, at, handle->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(handle, &move);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
    }
    // Keys are sent to the canvas, not to a handle; the selected corner is the one that moves.
    void key(Qt::Key k) { QTest::keyClick(&canvas(), k); }

    std::shared_ptr<FakeDisplayList> displays;
    std::shared_ptr<FakeVideoManager> videoManager;
    std::unique_ptr<KavioVideoOutputManager> outputs;
    int unsavedPosts = 0;
};

// Compares the packed bytes, so the corners must match exactly: undo has to bring back the same
// bits, with no tolerance.
bool sameCorners(const KavioCornerCoords& a, const KavioCornerCoords& b)
{
    return a.data() == b.data();
}

TEST_F(KavioVideoOutputSetupViewTest, FitAndPercentagesSizeTheCanvas)
{
    EXPECT_EQ(canvas().size(), QSize(400, 225));
    EXPECT_EQ(canvas().outputObj(), output());
    canvas().undoChangeZoomLevel("100");
    EXPECT_EQ(canvas().size(), QSize(1920, 1080));
    EXPECT_EQ(ui().zoomPopup->titleOfSelectedItem(), "100%");
    EXPECT_EQ(undo().undoActionName(), "Change Zoom Level");
    canvas().undoChangeZoomLevel("25");
    EXPECT_EQ(canvas().size(), QSize(480, 270));
    undo().undo();
    EXPECT_EQ(canvas().size(), QSize(1920, 1080));
    undo().undo();
    EXPECT_EQ(canvas().size(), QSize(400, 225));
    EXPECT_EQ(ui().zoomPopup->titleOfSelectedItem(), "Fit");
    // The corners in pixels survive the zoom; the handles follow the canvas.
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), KavioCornerCoords{}));
    // The inner area lies 18 pixels in from each side, so its top-right corner is at (382, 207)
    // with y counted upwards. The 12-pixel handle is centred there, which puts its origin 6 less
    // on both axes.
    EXPECT_EQ(canvas().topRightHandle()->frameOrigin(), QPointF(376, 201));

    undo().removeAllActions();
    // With registration off, the zoom still changes but leaves no step.
    undo().disableUndoRegistration();
    canvas().undoChangeZoomLevel("50");
    undo().enableUndoRegistration();
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(canvas().size(), QSize(960, 540));
}

TEST_F(KavioVideoOutputSetupViewTest, DragStopsAtTheInnerAreaAndUndoReturnsToItsStart)
{
    KavioVideoOutputCornerHandle* topLeft = canvas().topLeftHandle();
    // Moved inwards first, so that undoing the next drag has to return here and not merely to the
    // default corner.
    drag(topLeft, {{40, 30}});
    const KavioCornerCoords moved = output()->cornerCoords();
    EXPECT_GT(moved.topLeft.x, -1.0f);
    EXPECT_LT(moved.topLeft.y, 1.0f);
    undo().removeAllActions();

    std::vector<QPoint> tenEvents(9, QPoint(3, 2));
    tenEvents.push_back({-2000, -2000});
    drag(topLeft, tenEvents);
    // The last move went far outside, and the corner stopped at the limit. pixelValue counts y
    // from the bottom, so the top-left of a 1920 x 1080 output is (0, 1080), stored as (-1, 1).
    EXPECT_EQ(topLeft->pixelValue(), QPointF(0, 1080));
    EXPECT_EQ(output()->cornerCoords().topLeft.x, -1.0f);
    EXPECT_EQ(output()->cornerCoords().topLeft.y, 1.0f);
    EXPECT_EQ(undo().undoActionName(), "Move Corner Point");
    EXPECT_TRUE(undo().undoActionIsDiscardable());
    // One post for each move event: 1 from the first drag and 10 from the second. Press and
    // release add none.
    EXPECT_EQ(unsavedPosts, 11);
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(undo().canUndo()) << "the whole drag is one step";
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), moved));

    drag(canvas().bottomRightHandle(), {{2000, 2000}});
    EXPECT_EQ(canvas().bottomRightHandle()->pixelValue(), QPointF(1920, 0));
    EXPECT_EQ(output()->cornerCoords().bottomRight.x, 1.0f);
    EXPECT_EQ(output()->cornerCoords().bottomRight.y, -1.0f);
}

TEST_F(KavioVideoOutputSetupViewTest, ArrowKeysStepTheSelectedCornerWithinTheFields)
{
    const KavioCornerCoords before = output()->cornerCoords();
    key(Qt::Key_Up);
    key(Qt::Key_Right);
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), before)) << "no handle selected";
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(ui().currentCornerX->stringValue(), "-");
    EXPECT_FALSE(ui().currentCornerX->isEnabled());

    // A plain click selects the handle without moving it, so the next key starts from (0, 0).
    QTest::mouseClick(canvas().bottomLeftHandle(), Qt::LeftButton, {}, {6, 6});
    EXPECT_TRUE(ui().currentCornerY->isEnabled());
    EXPECT_EQ(ui().currentCornerY->maximum(), 1080);
    key(Qt::Key_Up);
    // A key moves the corner by one output pixel, though the canvas shows the picture at about a
    // fifth of its size.
    EXPECT_EQ(canvas().bottomLeftHandle()->pixelValue(), QPointF(0, 1));
    // Pixels 0 to 1080 map onto -1 to 1, so pixel 1 is 2 * 1 / 1080 - 1, about -0.998.
    EXPECT_FLOAT_EQ(output()->cornerCoords().bottomLeft.y, 2.0f / 1080 - 1);
    key(Qt::Key_Left);  // at the minimum already
    EXPECT_EQ(canvas().bottomLeftHandle()->pixelValue(), QPointF(0, 1));

    QTest::mouseClick(canvas().topRightHandle(), Qt::LeftButton, {}, {6, 6});
    // This corner is already at both maxima, so Up and Right change nothing and only Down does.
    key(Qt::Key_Up);
    key(Qt::Key_Right);
    EXPECT_EQ(canvas().topRightHandle()->pixelValue(), QPointF(1920, 1080));
    key(Qt::Key_Down);
    EXPECT_EQ(canvas().topRightHandle()->pixelValue(), QPointF(1920, 1079));
    EXPECT_EQ(ui().currentCornerY->stringValue(), "1079");
}

TEST_F(KavioVideoOutputSetupViewTest, ResetCornersIsOneStepRestoringAllFour)
{
    QTest::mouseClick(canvas().topLeftHandle(), Qt::LeftButton, {}, {6, 6});
    key(Qt::Key_Right);
    QTest::mouseClick(canvas().bottomRightHandle(), Qt::LeftButton, {}, {6, 6});
    key(Qt::Key_Up);
    const KavioCornerCoords edited = output()->cornerCoords();
    // Leaves the reset as the only step, so a single undo has to bring back both edited corners.
    undo().removeAllActions();
    canvas().resetHandles();
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), KavioCornerCoords{}));
    EXPECT_EQ(undo().undoActionName(), "Reset Corners");
    EXPECT_FALSE(canvas().hasSelectedPin());
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(undo().canUndo());
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), edited));
}

TEST_F(KavioVideoOutputSetupViewTest, UndoingAnotherOutputsStepShowsThatOutputFirst)
{
    grid(1, 2);
    outputs->selectScreenAtIndex(2);
    ASSERT_EQ(canvas().outputObj(), output(1));
    QTest::mouseClick(canvas().bottomLeftHandle(), Qt::LeftButton, {}, {6, 6});
    key(Qt::Key_Up);
    EXPECT_NE(output(1)->cornerCoords().bottomLeft.y, -1.0f);
    outputs->selectScreenAtIndex(1);
    ASSERT_EQ(canvas().outputObj(), output(0));
    // The step belongs to output(1) while output(0) is on the canvas, so undo has to switch the
    // canvas and the selected number as well as restore the corner.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(canvas().outputObj(), output(1));
    EXPECT_EQ(outputs->selectedOutput(), 2u);
    EXPECT_TRUE(sameCorners(output(1)->cornerCoords(), KavioCornerCoords{}));
    EXPECT_TRUE(sameCorners(output(0)->cornerCoords(), KavioCornerCoords{}));
}

TEST_F(KavioVideoOutputSetupViewTest, EdgeBlendingIsOneStepSharedWithTheNeighbour)
{
    grid(1, 2);
    outputs->undoChangeEdgeBlendToState(true);
    outputs->selectScreenAtIndex(2);
    // A blend may take up to half the picture: 1920 / 2 = 960 across and 1080 / 2 = 540 up or
    // down.
    EXPECT_EQ(ui().edgeBlendWidths[0]->maximum(), 960);
    EXPECT_EQ(ui().edgeBlendWidths[2]->maximum(), 540);
    EXPECT_TRUE(ui().edgeBlendWidths[0]->isEnabled()) << "a neighbour on the left";
    EXPECT_FALSE(ui().edgeBlendWidths[1]->isEnabled());
    EXPECT_FALSE(ui().edgeBlendPowers[2]->isEnabled());
    undo().removeAllActions();

    ui().edgeBlendWidths[0]->setStringValue("200");
    ui().edgeBlendPowers[0]->setStringValue("2.5");
    // The typed values take effect with this call, which also writes them to the right edge of
    // output(0), the other side of the same seam.
    canvas().changeEdgeBlending();
    EXPECT_EQ(undo().undoActionName(), "Set Edge Blending");
    EXPECT_FALSE(undo().undoActionIsDiscardable());
    EXPECT_EQ(output(1)->edgeBlendSettings().leftEdgeWidth, 200);
    EXPECT_EQ(output(0)->edgeBlendSettings().rightEdgeWidth, 200);
    EXPECT_FLOAT_EQ(output(0)->edgeBlendSettings().rightEdgePower, 2.5f);

    canvas().resetEdgeBlend();
    EXPECT_EQ(undo().undoActionName(), "Reset Edge Blending");
    EXPECT_EQ(output(1)->edgeBlendSettings().data(), KavioEdgeBlendSettings{}.data());
    EXPECT_EQ(output(0)->edgeBlendSettings().rightEdgeWidth, 0);
    EXPECT_EQ(ui().edgeBlendPowers[0]->stringValue(), "1");
    // Undoes the reset alone, on both outputs at once; the step that set the 200 stays in force.
    undo().undo();
    EXPECT_EQ(output(1)->edgeBlendSettings().leftEdgeWidth, 200);
    EXPECT_EQ(output(0)->edgeBlendSettings().rightEdgeWidth, 200);
}

TEST_F(KavioVideoOutputSetupViewTest, AZeroSizeOutputKeepsItsStoredCorners)
{
    // These differ from the defaults, so a stray write of default corners would show as well.
    KavioCornerCoords stored;
    stored.topLeft = {-0.5f, 0.75f};
    output()->setCornerCoords(stored);
    output()->changeFrameIfNeeded(QRectF());
    LogCapture log;
    canvas().setOutputObj(output());
    EXPECT_EQ(log.count("invalid zoom frame!"), 1);
    EXPECT_EQ(canvas().size(), QSize(400, 225)) << "a frame that is not a number is not applied";
    // With a width and height of 0 there is no way from pixels to the -1 to 1 scale, so neither
    // the key, the drag nor the zoom changes may write the corners.
    QTest::mouseClick(canvas().topLeftHandle(), Qt::LeftButton, {}, {6, 6});
    key(Qt::Key_Down);
    drag(canvas().topLeftHandle(), {{20, 20}});
    canvas().undoChangeZoomLevel("100");
    canvas().undoChangeZoomLevel("Fit");
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), stored));
}

// Lengths of the runs of filled and empty cells up the preview's middle column, bottom first.
std::vector<int> runsUpTheMiddle(const QImage& image)
{
    std::vector<int> runs;
    const int x = image.width() / 2;
    bool filled = false;
    for (int y = image.height() - 1; y >= 0; --y) {
        // The limit is half of full alpha, so a softened cell edge falls to one side or the other
        // and makes no run of its own.
        const bool here = qAlpha(image.pixel(x, y)) > 128;
        // The empty() test opens the first run whatever its state; after that a new one starts at
        // each change. Two filled pixels and then three empty ones give {2, 3}.
        if (runs.empty() || here != filled)
            runs.push_back(0);
        filled = here;
        ++runs.back();
    }
    return runs;
}

TEST_F(KavioVideoOutputSetupViewTest, PreviewOfTheDefaultProjectionIsTheCheckerboardItself)
{
    canvas().redrawWithNewSettings();
    const QImage& board = canvas().sourceBackGround();
    const QImage& preview = canvas().perspectiveCorrectBackground();
    // The board fills the inner area: 400 - 2 * 18 = 364 by 225 - 2 * 18 = 189.
    ASSERT_EQ(board.size(), QSize(364, 189));
    ASSERT_EQ(preview.size(), board.size());
    EXPECT_GT(qAlpha(board.pixel(2, board.height() - 2)), 200) << "the bottom-left cell is filled";
    // Eight columns of 364 / 8 = 45.5 pixels put x = 47 just inside the second cell, which is
    // empty.
    EXPECT_EQ(qAlpha(board.pixel(board.width() / 8 + 2, board.height() - 2)), 0);
    int differing = 0;
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x) {
            const QRgb a = board.pixel(x, y), b = preview.pixel(x, y);
            // A difference of up to 2 in a channel is let through as rounding.
            if (std::abs(qAlpha(a) - qAlpha(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2)
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(KavioVideoOutputSetupViewTest, PreviewShowsPerspectiveForAConvexQuadAndBilinearCellsForABowTie)
{
    KavioCornerCoords pulled;
    pulled.topLeft = {-0.5f, 1.0f};
    pulled.topRight = {0.5f, 1.0f};
    output()->setCornerCoords(pulled);
    canvas().redrawWithNewSettings();
    const std::vector<int> perspective = runsUpTheMiddle(canvas().perspectiveCorrectBackground());
    // The middle column crosses eight rows whose cells alternate, so each row gives one run.
    ASSERT_EQ(perspective.size(), 8u);
    EXPECT_GT(perspective.front(), perspective.back() * 1.3) << "rows shorten towards the narrow top";
    const QImage& warped = canvas().perspectiveCorrectBackground();
    // A corner at -0.5 lies a quarter of the way across, about x = 91, so x = 2 near the top is
    // outside the quad.
    EXPECT_EQ(qAlpha(warped.pixel(2, 2)), 0) << "outside the pulled-in top corner";

    KavioCornerCoords bowTie;
    // Swapping the two top corners makes the sides cross, a shape that a single perspective map of
    // the rectangle cannot give.
    bowTie.topLeft = {1.0f, 1.0f};
    bowTie.topRight = {-1.0f, 1.0f};
    output()->setCornerCoords(bowTie);
    output()->setWarpMode(1);  // subdivided: the cells follow the bilinear grid
    canvas().redrawWithNewSettings();
    // Near the unchanged bottom edge the columns keep their even widths: no perspective weight.
    const QImage& crossed = canvas().perspectiveCorrectBackground();
    std::vector<int> columns;
    bool filled = false;
    for (int x = 0; x < crossed.width(); ++x) {
        const bool here = qAlpha(crossed.pixel(x, crossed.height() - 2)) > 128;
        if (columns.empty() || here != filled)
            columns.push_back(0);
        filled = here;
        ++columns.back();
    }
    // A sliver at either end where the slanted sides cross the scanline is no cell.
    if (columns.back() < 4)
        columns.pop_back();
    if (columns.front() < 4)
        columns.erase(columns.begin());
    ASSERT_EQ(columns.size(), 8u);
    for (int run : columns)
        EXPECT_NEAR(run, 364 / 8.0, 3.0);
}

TEST_F(KavioVideoOutputSetupViewTest, PreviewDarkensALeftBlendInARamp)
{
    canvas().redrawWithNewSettings();
    // A copy, not a reference: the next redraw renews the preview, and the two are compared below.
    const QImage plain = canvas().perspectiveCorrectBackground();
    output()->setEdgeBlendEnabled(true);
    KavioEdgeBlendSettings blend;
    blend.leftEdgeWidth = 480;  // a quarter of the picture
    output()->setEdgeBlendSettings(blend);
    canvas().redrawWithNewSettings();
    const QImage blended = canvas().perspectiveCorrectBackground();
    ASSERT_FALSE(blended.isNull());
    const int y = blended.height() - 5;  // along the bottom row of cells, whose first cell is filled
    // The ramp covers 480 of 1920 pixels, so in the 364-pixel preview it ends at x = 91.
    const int quarter = blended.width() / 4;
    EXPECT_LT(qGreen(blended.pixel(2, y)), qGreen(plain.pixel(2, y)) / 2);
    // x = 2 and x = 30 lie in the same 45-pixel cell, so the ramp is what makes them differ.
    EXPECT_LT(qGreen(blended.pixel(2, y)), qGreen(blended.pixel(30, y)));
    // x = 91 + 80 = 171 is past the ramp, where the preview must be unchanged.
    EXPECT_EQ(qGreen(blended.pixel(quarter + 80, y)), qGreen(plain.pixel(quarter + 80, y)));
}

TEST_F(KavioVideoOutputSetupViewTest, AnEmptyInnerAreaGivesNoPreviewAndTheCanvasStillDraws)
{
    canvas().resize(30, 30);
    // 1% of 1920 x 1080 is 19.2 x 10.8, and the fractions are cut off. Taking 18 pixels from each
    // side then leaves no room for a board.
    canvas().handleChangeZoomToLevel("1");  // 19 x 10: no inner area
    EXPECT_EQ(canvas().size(), QSize(19, 10));
    canvas().redrawWithNewSettings();
    EXPECT_TRUE(canvas().sourceBackGround().isNull());
    EXPECT_TRUE(canvas().perspectiveCorrectBackground().isNull());
    // grab() paints the widget, so this runs the drawing code with both images null.
    EXPECT_FALSE(canvas().grab().isNull());
    EXPECT_TRUE(sameCorners(output()->cornerCoords(), KavioCornerCoords{}));
}

TEST_F(KavioVideoOutputSetupViewTest, ScreenshotOfTheSetUpWindow)
{
    grid(1, 2);
    outputs->undoChangeEdgeBlendToState(true);
    outputs->selectScreenAtIndex(2);
    QTest::mouseClick(canvas().topLeftHandle(), Qt::LeftButton, {}, {6, 6});
    for (int i = 0; i < 30; ++i)
        key(Qt::Key_Right);
    ui().edgeBlendWidths[0]->setStringValue("300");
    canvas().changeEdgeBlending();
    // save() does not create folders, so the folder has to exist first. The picture is compared
    // with nothing; the test asks only that it could be written.
    QDir().mkpath(KAVIO_SCREENSHOT_DIR);
    ASSERT_TRUE(ui().grab().save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/output-setup-window.png")));
}

}  // namespace
