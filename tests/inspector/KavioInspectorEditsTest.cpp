// The General section's edits, typed and clicked as an operator does, each checked on the cues,
// then undone and redone; and what the fields refuse.

#include "InspectorTestSupport.h"

#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioPopUpButton.h"

#include "UndoManager.h"

#include <QTest>

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

using InspectorTest::Fixture;
using InspectorTest::TwoStills;

namespace {

// The tests select one or two cues, then type into the inspector's fields, click its controls or
// call an undo method of the panel directly. The results are read from the cues themselves, from
// the undo manager's count and action names, and from the app's unsavedChanges counter. Undo and
// redo run on the same fixture as the edit, so a later check depends on the stack that the earlier
// steps left. The last test turns this round: it runs a table of entries against one movie and
// expects its times, speed and loop count to stay as they were.
TEST(KavioInspectorEdits, ATitleTypedForTwoCuesIsOneStepAndUndoGivesEachItsOwnBack)
{
    TwoStills f;
    f.a->setDisplayTitle(QStringLiteral("Opening"));
    // The two titles differ so that the single undo further down has to restore a value for each
    // cue rather than one for both.
    f.b->setDisplayTitle(QStringLiteral("Finale"));
    f.select({f.a, f.b});
    const int unsaved = f.app->unsavedChanges;
    // The tab and the outer spaces are trimmed before the title is stored, while the space between
    // the two words stays.
    Fixture::type(f.o().displayTitleField, QStringLiteral("\t Both cues  "));
    EXPECT_EQ(f.a->displayTitle(), QStringLiteral("Both cues"));
    EXPECT_EQ(f.b->displayTitle(), QStringLiteral("Both cues"));
    EXPECT_GT(f.app->unsavedChanges, unsaved);
    // Both cues share one undo record. The titles set straight on the cues above record nothing,
    // or the count would be higher than 1.
    EXPECT_EQ(f.undo().undoCount(), 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Cue Display Titles"));
    // Committing a field hands the keyboard back to the cue list.
    EXPECT_TRUE(f.list->hasFocus());
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.a->displayTitle(), QStringLiteral("Opening"));
    EXPECT_EQ(f.b->displayTitle(), QStringLiteral("Finale"));
    EXPECT_EQ(f.undo().redoActionName(), QStringLiteral("Change Cue Display Titles"));
    ASSERT_TRUE(f.undo().redo());
    EXPECT_EQ(f.b->displayTitle(), QStringLiteral("Both cues"));

    // Notes, with the same name for one cue and several.
    f.select({f.a});
    Fixture::type(f.o().notesField, QStringLiteral("  fade slowly "));
    EXPECT_EQ(f.a->cueNotes(), QStringLiteral("fade slowly"));
    EXPECT_EQ(f.o().notesField->text(), QStringLiteral("fade slowly"));
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Cue Notes"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.a->cueNotes(), QString());
}

TEST(KavioInspectorEdits, TheCueIDIsTrimmedUpperCasedCutToSixAndRelabelsTheGotoEntry)
{
    TwoStills f;
    f.select({f.a});
    // With no ID of its own the cue goes by "1", shown here as the placeholder and in the goto
    // popup as its entry's title.
    EXPECT_EQ(Fixture::placeholder(f.o().cueIDField), QStringLiteral("1"));
    Fixture::type(f.o().cueIDField, QStringLiteral(" ab1 "));
    EXPECT_EQ(f.a->cueID(), QStringLiteral("AB1"));
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Cue IDs"));
    EXPECT_GE(f.o().gotoPopup->indexOfItemWithTitle(QStringLiteral("AB1")), 2);
    // The result -1 means no such title: the cue's entry was renamed from "1" to "AB1", not listed
    // a second time.
    EXPECT_EQ(f.o().gotoPopup->indexOfItemWithTitle(QStringLiteral("1")), -1);

    // The field takes no seventh character.
    Fixture::type(f.o().cueIDField, QStringLiteral("ab12cd9"));
    EXPECT_EQ(f.a->cueID(), QStringLiteral("AB12CD"));
    // A longer value handed to the step is cut, never inside a surrogate pair.
    f.panel->undoChangeCueID(QStringLiteral("ab12cd9"), f.b->uid());
    EXPECT_EQ(f.b->cueID(), QStringLiteral("AB12CD"));
    // The last character lies outside the basic plane and takes two UTF-16 units, so the text is 5
    // + 2 = 7 units long. A plain cut at six would keep half of the pair, so the cut falls back to
    // five.
    f.panel->undoChangeCueID(QStringLiteral("abcde") + QString::fromUtf8("\xF0\x9F\x98\x80"), f.b->uid());
    EXPECT_EQ(f.b->cueID(), QStringLiteral("ABCDE"));
    // Each direct call to the step records its own undo, so one undo returns to the ID set by the
    // call before it.
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.b->cueID(), QStringLiteral("AB12CD"));
}

TEST(KavioInspectorEdits, TheLoopCountSkipsEqualValuesAndBelowOneIsEndless)
{
    TwoStills f;
    f.select({f.a});
    EXPECT_EQ(Fixture::placeholder(f.o().loopCountField), QStringLiteral("∞"));
    Fixture::type(f.o().loopCountField, QStringLiteral("3"));
    EXPECT_EQ(f.a->loopCount(), 3);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Loop Counts"));
    const int records = f.undo().undoCount();
    const int unsaved = f.app->unsavedChanges;
    // Typing the count that the cue already has must neither add an undo record nor mark the
    // project as changed.
    Fixture::type(f.o().loopCountField, QStringLiteral("3"));
    EXPECT_EQ(f.undo().undoCount(), records);
    EXPECT_EQ(f.app->unsavedChanges, unsaved);
    // Zero is below one, so the cue stores the endless constant, and the field shows it as empty
    // text with the ∞ placeholder instead of a number.
    Fixture::type(f.o().loopCountField, QStringLiteral("0"));
    EXPECT_EQ(f.a->loopCount(), KavioLoopCountEndless);
    EXPECT_EQ(f.o().loopCountField->text(), QString());
    EXPECT_EQ(Fixture::placeholder(f.o().loopCountField), QStringLiteral("∞"));
    // One undo is enough to reach 3 again, because the repeated 3 in between left no record.
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.a->loopCount(), 3);
    ASSERT_TRUE(f.undo().redo());
    EXPECT_EQ(f.a->loopCount(), KavioLoopCountEndless);
}

TEST(KavioInspectorEdits, AColourTagClickedForTwoCuesIsUndoneToEachCuesOwnTag)
{
    TwoStills f;
    f.a->setColorTag(10);
    f.b->setColorTag(20);
    f.select({f.a, f.b});
    const int unsaved = f.app->unsavedChanges;
    KavioColorTagIndicator* green = nullptr;
    for (KavioColorTagIndicator* swatch : f.o().colorTagView->swatches())
        if (swatch->colorTag() == 30)
            green = swatch;
    // The pointer stays null if no swatch carries tag 30, and the test must stop here before the
    // click uses it.
    ASSERT_NE(green, nullptr);
    QTest::mouseClick(green, Qt::LeftButton, {}, QPoint(10, 10));
    // The new tag is awaited on the main queue rather than read straight after the click, and both
    // cues must have it before the undo stack is looked at.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.a->colorTag() == 30 && f.b->colorTag() == 30; }, 30.0));
    EXPECT_TRUE(green->isSelected());
    EXPECT_GT(f.app->unsavedChanges, unsaved);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Color Tags"));
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.a->colorTag(), 10);
    EXPECT_EQ(f.b->colorTag(), 20);
    ASSERT_TRUE(f.undo().redo());
    EXPECT_EQ(f.a->colorTag(), 30);
    EXPECT_EQ(f.b->colorTag(), 30);
}

TEST(KavioInspectorEdits, TheGotoPopupListsOtherCuesAndAFirstTargetSwitchesTheTogglesOn)
{
    TwoStills f;
    f.select({f.a});
    KavioPopUpButton* popup = f.o().gotoPopup;
    const int own = popup->indexOfItemWithTitle(QStringLiteral("1"));
    const int other = popup->indexOfItemWithTitle(QStringLiteral("2"));
    ASSERT_GE(own, 2);
    ASSERT_GE(other, 2);
    // A cue's own entry stays in the list but is disabled, so the operator cannot pick the cue as
    // its own target.
    EXPECT_FALSE(popup->itemAtIndex(own).enabled);
    EXPECT_TRUE(popup->itemAtIndex(other).enabled);
    popup->chooseItemAtIndex(other);
    EXPECT_EQ(f.a->gotoItemUID(), f.b->uid());
    ASSERT_TRUE(f.a->gotoButton().enabled);
    EXPECT_EQ(f.a->gotoButton().state, 1);
    EXPECT_EQ(f.a->gotoTargetButton().state, 1);
    EXPECT_EQ(f.undo().undoActionName(), QStringLiteral("Change Goto Item"));
    // The entry for no target stores the empty string.
    popup->chooseItemAtIndex(0);
    EXPECT_EQ(f.a->gotoItemUID(), QString());
    ASSERT_TRUE(f.undo().undo());
    EXPECT_EQ(f.a->gotoItemUID(), f.b->uid());
}

// Text a new operator might type into each field; refused text changes no cue, records nothing
// and leaves the field as it was.
TEST(KavioInspectorEdits, EveryFieldRefusesWhatIsNoValueOfItsKind)
{
    Fixture f;
    const auto movie = f.addMovieWithPlayhead();
    const QString longText(300, QLatin1Char('x'));
    struct Case {
        KavioTextField* field;
        QString typed;
        std::optional<QString> shown;  // none: the field's text from before
    };
    const auto& o = f.o();
    // Three entries are accepted: the 300-character title is kept whole, "nan" is a valid cue ID
    // once upper-cased, and the long ID is cut to six. The others have no shown value and must be
    // refused.
    const std::vector<Case> cases = {
        {o.displayTitleField, longText, longText},
        {o.cueIDField, QStringLiteral("nan"), QStringLiteral("NAN")},
        {o.cueIDField, longText, QStringLiteral("XXXXXX")},
        {o.loopCountField, QStringLiteral("abc"), std::nullopt},
        {o.loopCountField, QStringLiteral("nan"), std::nullopt},
        {o.inTimecodeField, QStringLiteral("12:99:99:99"), std::nullopt},
        {o.inTimecodeField, QStringLiteral("nan"), std::nullopt},
        {o.inTimecodeField, QString(), std::nullopt},
        {o.inTimecodeField, longText, std::nullopt},
        {o.outTimecodeField, QStringLiteral("1:2:3:4:5"), std::nullopt},
        {o.outTimecodeField, QStringLiteral("00:00:00:25"), std::nullopt},
        {o.outTimecodeField, QString(), std::nullopt},
        {o.playbackSpeedField, QStringLiteral("0"), std::nullopt},
        {o.playbackSpeedField, QStringLiteral("5000"), std::nullopt},
        {o.playbackSpeedField, QStringLiteral("nan"), std::nullopt},
        {o.playbackSpeedField, QString(), std::nullopt},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        // All cases share one movie, and selecting it again refreshes the fields, so the text read
        // next is the state that a refusal must return to.
        f.select({movie});
        const QString before = c.field->text();
        const int records = f.undo().undoCount();
        const MediaTime in = movie->inTimeAtCurrentPlaybackSpeed();
        const MediaTime out = movie->outTimeAtCurrentPlaybackSpeed();
        const std::int32_t loops = movie->loopCount();
        Fixture::type(c.field, c.typed);
        EXPECT_EQ(c.field->text(), c.shown.value_or(before));
        // The undo count must grow exactly when the case names a shown text. A refusal that still
        // left a record fails here, and so does an accepted value that left none.
        EXPECT_EQ(f.undo().undoCount() > records, c.shown.has_value());
        EXPECT_EQ(movie->inTimeAtCurrentPlaybackSpeed(), in);
        EXPECT_EQ(movie->outTimeAtCurrentPlaybackSpeed(), out);
        EXPECT_EQ(movie->playbackRateAsPercent(), 100);
        EXPECT_EQ(movie->loopCount(), loops);
        // A NaN or infinity that found its way into the duration through "nan" or a speed of 0
        // fails here.
        EXPECT_TRUE(std::isfinite(movie->itemDuration()));
    }
}

}  // namespace
