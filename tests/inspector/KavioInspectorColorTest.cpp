// The Color Controls section: the six adjustments typed for two cues, the resets' undo steps,
// and what the fields refuse.

#include "InspectorTestSupport.h"

#include "Views/KavioButton.h"
#include "Views/KavioSlider.h"

#include "UndoManager.h"

#include <gtest/gtest.h>

using InspectorTest::Fixture;
using InspectorTest::TwoStills;

namespace {

using Outlets = KavioVideoItemPreferencesOutlets;

// One adjustment reached through member pointers, so the same test body runs for each row on
// whichever fixture and cue it holds. `typed` is in the field's units, `value` in the units that
// slider and cue share.
struct Adjustment {
    const char* typed;
    float value;  // slider and cue
    KavioSlider* Outlets::*slider;
    KavioTextField* Outlets::*field;
    float (KavioVideoItem::*get)() const;
    void (KavioVideoItem::*set)(float);
    const char* plural;  // the edit's name, for its undo and its redo
};

// Fields show hundredths, so "-25" is -0.25, except hue, which is in degrees over 180: "90" gives
// 90 / 180 = 0.5. Each value differs from the 0.1, 0.2 and ±0.3 the tests start from, so an edit
// that did nothing would be noticed.
const Adjustment kAdjustments[] = {
    {"50", 0.5f, &Outlets::videoBrightness, &Outlets::videoBrightnessField, &KavioVideoItem::brightness,
     &KavioVideoItem::setBrightness, "Change Cues Brightness"},
    {"-25", -0.25f, &Outlets::videoContrast, &Outlets::videoContrastField, &KavioVideoItem::contrast,
     &KavioVideoItem::setContrast, "Change Cues Contrast"},
    {"90", 0.5f, &Outlets::videoHue, &Outlets::videoHueField, &KavioVideoItem::hue, &KavioVideoItem::setHue,
     "Change Cues Hue"},
    {"100", 1.0f, &Outlets::videoSaturation, &Outlets::videoSaturationField, &KavioVideoItem::saturation,
     &KavioVideoItem::setSaturation, "Change Cues Saturation"},
    {"-100", -1.0f, &Outlets::videoVibrance, &Outlets::videoVibranceField, &KavioVideoItem::vibrance,
     &KavioVideoItem::setVibrance, "Change Cues Vibrance"},
    {"50", 0.5f, &Outlets::videoOpacity, &Outlets::videoOpacityField, &KavioVideoItem::opacity, &KavioVideoItem::setOpacity,
     "Change Cues Opacity"},
};

// The cues start at different values, so undo has to bring back each cue's own value and not one
// common to both.
TEST(KavioInspectorColor, ATypedValueMovesTheSliderAndBothCuesInOneStepAndUndoShowsMixed)
{
    TwoStills f;
    for (const Adjustment& adj : kAdjustments) {
        SCOPED_TRACE(adj.plural);
        ((*f.a).*adj.set)(0.1f);
        ((*f.b).*adj.set)(0.2f);
        f.select({f.a, f.b});
        KavioTextField* field = f.o().*adj.field;
        EXPECT_EQ(Fixture::placeholder(field), kKavioMixedTitle);
        // Cleared after the selection and the direct setters, so the count of 1 below belongs to
        // the typed edit alone.
        f.undo().removeAllActions();
        Fixture::type(field, QString::fromUtf8(adj.typed));
        // The parentheses are required: -> binds tighter than .*, so without them it would apply
        // to the member pointer.
        EXPECT_FLOAT_EQ((f.o().*adj.slider)->floatValue(), adj.value);
        EXPECT_FLOAT_EQ(((*f.a).*adj.get)(), adj.value);
        EXPECT_FLOAT_EQ(((*f.b).*adj.get)(), adj.value);
        EXPECT_EQ(field->text(), QString::fromUtf8(adj.typed));
        EXPECT_EQ(Fixture::placeholder(field), QString());
        EXPECT_EQ(f.undo().undoCount(), 1);
        EXPECT_EQ(f.undo().undoActionName(), QString::fromUtf8(adj.plural));
        ASSERT_TRUE(f.undo().undo());
        EXPECT_FLOAT_EQ(((*f.a).*adj.get)(), 0.1f);
        EXPECT_FLOAT_EQ(((*f.b).*adj.get)(), 0.2f);
        EXPECT_EQ(Fixture::placeholder(field), kKavioMixedTitle);
        EXPECT_EQ(f.undo().redoActionName(), QString::fromUtf8(adj.plural));
        ASSERT_TRUE(f.undo().redo());
        EXPECT_FLOAT_EQ(((*f.b).*adj.get)(), adj.value);
    }
}

TEST(KavioInspectorColor, ResetsMakeOneStepPerAdjustmentAndResetAllOneOuterStep)
{
    TwoStills f;
    for (const Adjustment& adj : kAdjustments) {
        ((*f.a).*adj.set)(0.3f);
        ((*f.b).*adj.set)(-0.3f);
    }
    f.select({f.a, f.b});
    const struct {
        const char* title;
        // The three partial resets record one step per adjustment, 3 + 2 + 1 = 6 for the whole
        // table, while the last folds everything into one. It must stay last, because the action
        // name checked after the loop is the one it leaves.
        int steps;
    } resets[] = {{"Reset HSV", 3}, {"Reset Brightness & Contrast", 2}, {"Reset Opacity", 1}, {"Reset All Parameters", 1}};
    for (const auto& reset : resets) {
        SCOPED_TRACE(reset.title);
        f.undo().removeAllActions();
        const QStringList titles = Fixture::chooseFromOptionsMenu(f.o().colorControlsOptionsButton, QString::fromUtf8(reset.title));
        // Every menu entry counts here, separators included as empty strings, so adding an entry
        // to the menu changes this number.
        EXPECT_EQ(titles.size(), 5);
        EXPECT_EQ(f.undo().undoCount(), reset.steps);
    }
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Reset All Parameters"));
    EXPECT_FLOAT_EQ(f.a->opacity(), 1.0f);
    EXPECT_EQ(f.o().videoOpacityField->text(), QStringLiteral("100"));
    EXPECT_FLOAT_EQ(f.b->hue(), 0.0f);

    // One undo of "Reset All Parameters" brings every adjustment of both cues back.
    f.undo().removeAllActions();
    // A different adjustment is changed on each cue, straight on the cue and not through the
    // panel. The single undo therefore has to restore across both cues and both adjustments, and
    // the empty undo stack afterwards shows there was no second step.
    f.a->setHue(0.3f);
    f.b->setOpacity(0.4f);
    Fixture::chooseFromOptionsMenu(f.o().colorControlsOptionsButton, QStringLiteral("Reset All Parameters"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_FLOAT_EQ(f.a->hue(), 0.3f);
    EXPECT_FLOAT_EQ(f.b->opacity(), 0.4f);
    EXPECT_FALSE(f.undo().canUndo());
}

// The numbers lie one step outside the range: 100 either way for brightness and contrast, 180 for
// hue, 0 to 100 for opacity. The lone "-" is the start of a number but not one itself.
TEST(KavioInspectorColor, FieldsRefuseLettersAndValuesBeyondTheirRange)
{
    TwoStills f;
    f.select({f.a});
    const auto& o = f.o();
    // std::pair deduces const char* for the literals, so strings of different lengths still give
    // one element type, which the braced list needs.
    for (const auto& [field, typed] : {std::pair{o.videoBrightnessField, "101"}, std::pair{o.videoContrastField, "-101"},
                                        std::pair{o.videoHueField, "181"}, std::pair{o.videoOpacityField, "-1"},
                                        std::pair{o.videoOpacityField, "101"}, std::pair{o.videoSaturationField, "abc"},
                                        std::pair{o.videoVibranceField, "-"}}) {
        SCOPED_TRACE(typed);
        const QString before = field->text();
        Fixture::type(field, QString::fromUtf8(typed));
        EXPECT_EQ(field->text(), before);
        // The count starts at 0 because `add` clears the records after making each still, and it
        // stays there through all the refusals.
        EXPECT_EQ(f.undo().undoCount(), 0);
    }
    for (const Adjustment& adj : kAdjustments)
        EXPECT_TRUE(std::isfinite(((*f.a).*adj.get)()));
}

}  // namespace
