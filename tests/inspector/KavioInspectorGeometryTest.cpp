// The Geometry section at a 1920 × 1080 canvas and after the outputs change it to 1280 × 720:
// pixel fields and their bounds, the link, the crop and the resets, each undone and redone.

#include "InspectorTestSupport.h"

#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"

#include "UndoManager.h"

#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using InspectorTest::Fixture;

namespace {

// The geometry controls take pixels, percent or degrees, and the tests compare these with the
// fractions and angles that the cues store. ThreeStills supplies three still cues and sets the
// render size, which has to be known before a pixel field can convert anything. Cues are prepared
// through their own setters, which record nothing, and then edited through fields, popups, sliders
// or the options menu, which do. Where a test needs an exact undo count after earlier edits, it
// empties the stack first.
struct ThreeStills : Fixture {
    std::shared_ptr<KavioVideoItem> a, b, c;
    ThreeStills()
    {
        a = add(still(QStringLiteral("a.png")));
        b = add(still(QStringLiteral("b.png")));
        c = add(still(QStringLiteral("c.png")));
        setRenderSize({1920, 1080});
    }
};

// The arguments run clockwise from the top, in the order the braces fill the struct. Swapping two
// of them would cut the wrong edge without a compile error.
KavioGeometryCrop cropOf(float top, float right, float bottom, float left)
{
    return {top, right, bottom, left};
}

// The floats are compared exactly on purpose: undo has to hand back the stored values, not ones
// recomputed through pixels.
bool sameCrop(const KavioGeometryCrop& x, const KavioGeometryCrop& y)
{
    return x.top == y.top && x.right == y.right && x.bottom == y.bottom && x.left == y.left;
}

TEST(KavioInspectorGeometry, PixelFieldsTakeWhatTheCanvasHoldsAndFollowARenderSizeChange)
{
    ThreeStills f;
    f.select({f.a});
    const auto& o = f.o();
    struct Bound {
        KavioTextField* field;
        long lowest, highest;  // at 1920 × 1080, then at 1280 × 720
        long lowestSmall, highestSmall;
    };
    // A position may move by one whole canvas either way, and a crop may cut at most half of it:
    // 1920 / 2 = 960 across and 1080 / 2 = 540 down, then 640 and 360 on the smaller canvas.
    const Bound bounds[] = {
        {o.geometryPosXField, -1920, 1920, -1280, 1280}, {o.geometryPosYField, -1080, 1080, -720, 720},
        {o.cropLeftField, 0, 960, 0, 640},               {o.cropRightField, 0, 960, 0, 640},
        {o.cropTopField, 0, 540, 0, 360},                {o.cropBottomField, 0, 540, 0, 360},
    };
    const auto checkBounds = [&](bool small) {
        for (const Bound& b : bounds) {
            const long lowest = small ? b.lowestSmall : b.lowest;
            const long highest = small ? b.highestSmall : b.highest;
            SCOPED_TRACE(QStringLiteral("%1..%2").arg(lowest).arg(highest).toStdString());
            // The highest value is typed last, so it is what the field holds when the values
            // beyond the bounds are tried next.
            for (const long edge : {lowest, highest}) {
                Fixture::type(b.field, QString::number(edge));
                EXPECT_EQ(b.field->text(), QString::number(edge));
            }
            // For the X position these are -1921 and 1921. Both must leave the field at 1920 and
            // add no undo record.
            for (const long beyond : {lowest - 1, highest + 1}) {
                const QString before = b.field->text();
                const int records = f.undo().undoCount();
                Fixture::type(b.field, QString::number(beyond));
                EXPECT_EQ(b.field->text(), before);
                EXPECT_EQ(f.undo().undoCount(), records);
            }
        }
    };
    checkBounds(false);

    Fixture::type(o.geometryPosXField, QStringLiteral("960"));
    const float s = f.a->geometryPosX();
    // 960 of 1920 is the fraction 0.5. The product is truncated, not rounded, so a stored value
    // even slightly too small would come out as 959.
    EXPECT_EQ(long(std::trunc(double(o.geometryPosXSlider->floatValue()) * 1920)), 960);
    EXPECT_EQ(long(std::trunc(double(s) * 1920)), 960);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Geometry X Positions"));
    // The right field counts the pixels cut from the right edge.
    Fixture::type(o.cropRightField, QStringLiteral("420"));
    // The cue counts its right crop from the left edge, so a cut of 420 pixels reads 1920 - 420 =
    // 1500.
    EXPECT_EQ(f.a->geometryCropRightAsPixels(), 1500);

    f.setRenderSize({1280, 720});
    // The cue keeps its fraction when the canvas changes and only the pixels are worked out again:
    // 0.5 of 1280 shows as 640.
    EXPECT_EQ(o.geometryPosXField->text(), QString::number(long(std::trunc(double(s) * 1280))));
    EXPECT_EQ(o.cropRightField->text(), QString::number(1280 - f.a->geometryCropRightAsPixels()));
    checkBounds(true);

    // No canvas: no pixels to place by, so nothing changes.
    f.setRenderSize({0, 0});
    // This is read after the bounds check has left the position at its highest value, so an
    // accepted 0 would be seen as a change.
    const float x = f.a->geometryPosX();
    const int records = f.undo().undoCount();
    for (KavioTextField* field : {o.geometryPosXField, o.cropLeftField})
        Fixture::type(field, QStringLiteral("0"));
    EXPECT_EQ(f.a->geometryPosX(), x);
    EXPECT_EQ(f.undo().undoCount(), records);
}

TEST(KavioInspectorGeometry, ScaleFieldsSpeakPercentAndALinkedCueMovesBothScales)
{
    ThreeStills f;
    const auto& o = f.o();
    f.a->setGeometryScaleH(0.5f);
    f.select({f.a});
    // The stored scale is an offset from full size, and the field shows (1 + scale) × 100: 0.5
    // reads 150 and 0 reads 100.
    EXPECT_EQ(o.geometryScaleHField->text(), QStringLiteral("150"));

    f.a->setGeometryScaleH(0);
    f.a->setGeometryScaleLink(false);
    f.b->setGeometryScaleLink(true);
    f.select({f.a, f.b});
    Fixture::type(o.geometryScaleHField, QStringLiteral("150"));
    EXPECT_FLOAT_EQ(o.geometryScaleHSlider->floatValue(), 0.5f);
    for (const auto& cue : {f.a, f.b})
        EXPECT_FLOAT_EQ(cue->geometryScaleH(), 0.5f);
    // Only the linked cue takes the H value for V as well; the unlinked one keeps its 0.
    EXPECT_FLOAT_EQ(f.a->geometryScaleV(), 0.0f);
    EXPECT_FLOAT_EQ(f.b->geometryScaleV(), 0.5f);
    EXPECT_FLOAT_EQ(o.geometryScaleVSlider->floatValue(), 0.5f);
    // H and V of both cues go into a single record, so one undo brings back every scale changed
    // here.
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Geometry Scales"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_FLOAT_EQ(f.b->geometryScaleH(), 0.0f);
    EXPECT_FLOAT_EQ(f.b->geometryScaleV(), 0.0f);
    ASSERT_TRUE(f.undo().redo());
    EXPECT_FLOAT_EQ(f.b->geometryScaleV(), 0.5f);

    // Rotation and scale keep to their ranges; letters never reach the field.
    for (const auto& [field, typed] : {std::pair{o.geometryScaleHField, "201"}, std::pair{o.geometryScaleHField, "-1"},
                                        std::pair{o.geometryRotateField, "181"}, std::pair{o.geometryRotateField, "abc"}}) {
        // Each entry lies just past its range or is no number: 201 and -1 percent would mean
        // scales of 1.01 and -1.01, and 181 is one degree too many.
        SCOPED_TRACE(typed);
        const QString before = field->text();
        const int records = f.undo().undoCount();
        Fixture::type(field, QString::fromUtf8(typed));
        EXPECT_EQ(field->text(), before);
        EXPECT_EQ(f.undo().undoCount(), records);
    }
    Fixture::type(o.geometryRotateField, QStringLiteral("-45"));
    EXPECT_FLOAT_EQ(f.a->geometryRotate(), -45.0f);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Geometry Rotates"));

    // A link click: one record per cue, no group; linking gives V the H value.
    f.select({f.a, f.b, f.c});
    for (const auto& cue : {f.a, f.b, f.c})
        cue->setGeometryScaleLink(false);
    f.c->setGeometryScaleH(0.25f);
    f.undo().removeAllActions();
    // The handler takes no argument, so the button must already carry the new state when it is
    // called.
    o.geometryScaleLinkButton->setState(1);
    f.panel->changeGeometryScaleLink();
    EXPECT_EQ(f.undo().undoCount(), 3);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Geometry Scale Link"));
    EXPECT_TRUE(f.c->geometryScaleLink());
    EXPECT_FLOAT_EQ(f.c->geometryScaleV(), 0.25f);
    // One undo takes back only the newest of the three records. That one belongs to c, the last
    // cue of the selection.
    ASSERT_TRUE(f.undo().undo());
    EXPECT_FALSE(f.c->geometryScaleLink());
}

TEST(KavioInspectorGeometry, CropAndResetsGiveEachCueItsOwnValuesBackOnUndo)
{
    ThreeStills f;
    const auto& o = f.o();
    // The left values 0.4, 0 and 0.25 all differ, which makes the left field show the mixed title
    // and lets undo be checked cue by cue.
    const KavioGeometryCrop crops[] = {cropOf(0.1f, 0.2f, 0.3f, 0.4f), cropOf(0.5f, 0, 0, 0), cropOf(0, 0, 0, 0.25f)};
    f.a->setGeometryCrop(crops[0]);
    f.b->setGeometryCrop(crops[1]);
    f.c->setGeometryCrop(crops[2]);
    f.a->setGeometryPosX(0.25f);
    f.b->setGeometryRotate(30);
    f.select({f.a, f.b, f.c});
    EXPECT_EQ(Fixture::placeholder(o.cropLeftField), kKavioMixedTitle);
    f.undo().removeAllActions();

    const QStringList titles = Fixture::chooseFromOptionsMenu(o.geometryOptionsButton, QStringLiteral("Reset Crop"));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Reset All Parameters"), QString(), QStringLiteral("Reset Scale"),
                                   QStringLiteral("Reset Position"), QStringLiteral("Reset Rotate"), QStringLiteral("Reset Crop")}));
    for (const auto& cue : {f.a, f.b, f.c})
        EXPECT_TRUE(sameCrop(cue->geometryCrop(), {}));
    EXPECT_EQ(o.cropLeftField->text(), QStringLiteral("0"));
    EXPECT_EQ(o.cropRightField->text(), QStringLiteral("0"));
    EXPECT_EQ(o.cropTopField->text(), QStringLiteral("0"));
    EXPECT_EQ(o.cropBottomField->text(), QStringLiteral("0"));
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Crops"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_TRUE(sameCrop(f.a->geometryCrop(), crops[0]));
    EXPECT_TRUE(sameCrop(f.b->geometryCrop(), crops[1]));
    EXPECT_TRUE(sameCrop(f.c->geometryCrop(), crops[2]));
    EXPECT_EQ(f.undo().redoActionName(), QStringLiteral("Change Crops"));
    ASSERT_TRUE(f.undo().redo());
    EXPECT_TRUE(sameCrop(f.b->geometryCrop(), {}));
    // The crops must be back on the cues before the stack is emptied below, since the reset of all
    // parameters is later undone to crops[0].
    ASSERT_TRUE(f.undo().undo());

    f.undo().removeAllActions();
    Fixture::chooseFromOptionsMenu(o.geometryOptionsButton, QStringLiteral("Reset All Parameters"));
    // Position, rotation and crop of three cues are reset together, yet the operator gets a single
    // step.
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Reset All Parameters"));
    EXPECT_FLOAT_EQ(f.a->geometryPosX(), 0.0f);
    EXPECT_FLOAT_EQ(f.b->geometryRotate(), 0.0f);
    ASSERT_TRUE(f.undo().undo());
    EXPECT_FLOAT_EQ(f.a->geometryPosX(), 0.25f);
    EXPECT_FLOAT_EQ(f.b->geometryRotate(), 30.0f);
    EXPECT_TRUE(sameCrop(f.a->geometryCrop(), crops[0]));
    // The redo also leaves every crop at zero, which the slider checks below start from.
    ASSERT_TRUE(f.undo().redo());
    EXPECT_FLOAT_EQ(f.b->geometryRotate(), 0.0f);

    // Nothing cut: every crop slider sits at its left end, as its field reads 0. A press further
    // right cuts more, the right and top sliders included: half-way cuts half of their half.
    KavioSlider* const sliders[] = {o.cropLeftSlider, o.cropRightSlider, o.cropTopSlider, o.cropBottomSlider};
    for (KavioSlider* slider : sliders)
        EXPECT_EQ(slider->cell().knobRectInFrame(QRectF(slider->rect())).left(), 0.0) << slider->objectName().toStdString();
    for (KavioSlider* slider : sliders)
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
    // A crop amount is a share of the half that an edge may lose, so a press in the middle gives
    // about 0.5, or 480 of the 960 pixels on the left. The tolerance leaves room for the knob's
    // width and whole pixels.
    const KavioGeometryCrop half = f.a->geometryCrop();
    for (const float amount : {half.top, half.right, half.bottom, half.left})
        EXPECT_NEAR(amount, 0.5f, 0.05f);
}

TEST(KavioInspectorGeometry, DifferingCuesShowMixedPerControlAndAgreeingOnesTheirValue)
{
    ThreeStills f;
    const auto& o = f.o();
    f.a->setGeometryScaleMode(1);
    f.b->setGeometryScaleMode(2);
    f.a->setGeometryCrop(cropOf(0, 0, 0, 0.5f));
    f.select({f.a, f.b});
    KavioPopUpButton* modes = o.geometryScaleModePopup;
    EXPECT_EQ(modes->titleOfSelectedItem(), kKavioMixedTitle);
    // The mixed title is a disabled entry at the top of the menu, so it can be shown but not
    // chosen.
    EXPECT_FALSE(modes->itemAtIndex(0).enabled);
    EXPECT_EQ(Fixture::placeholder(o.cropLeftField), kKavioMixedTitle);
    // Only the left crop differs between the cues, so the other controls must not be marked as
    // mixed along with it.
    for (KavioTextField* same : {o.cropRightField, o.cropTopField, o.cropBottomField, o.geometryPosXField})
        EXPECT_EQ(Fixture::placeholder(same), QString());

    // The mode is looked up by tag because the mixed entry at the top shifts the indexes of the
    // real ones.
    modes->chooseItemAtIndex(modes->indexOfItemWithTag(3));
    EXPECT_EQ(f.a->geometryScaleMode(), 3);
    EXPECT_EQ(f.b->geometryScaleMode(), 3);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Scale Modes"));
    // Once the cues agree, the mixed entry is removed from the menu again.
    EXPECT_EQ(modes->indexOfItemWithTitle(kKavioMixedTitle), -1);
    EXPECT_EQ(modes->selectedTag(), 3);
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.a->geometryScaleMode(), 1);
    EXPECT_EQ(f.b->geometryScaleMode(), 2);

    o.geometryOriginPopup->chooseItemAtIndex(o.geometryOriginPopup->indexOfItemWithTag(1));
    EXPECT_EQ(f.b->geometryOrigin(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Origin"));
}

}  // namespace
