// The refresh from the selection: layouts by media type, several cues at once, the colour tag,
// nothing while a project loads, the feedback, the keyboard back to the list, an open edit.

#include "InspectorTestSupport.h"

#include "Inspector/KavioColorChangingTextFieldCell.h"
#include "Inspector/KavioInspectorThumbnailView.h"
#include "NotificationCenter.h"
#include "Inspector/KavioVideoItemPreferencesViewItem.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <thread>

#include <gtest/gtest.h>

using InspectorTest::Fixture;

namespace {

// The tests change what the inspector shows from outside, by the selection, a project load, a
// background notification or a new section height, and then read its widgets. The cues are set up
// first and selected afterwards, because it is the selection that makes the inspector pull their
// values. Focus and thumbnails arrive through the main queue, so those checks run it until the
// state is reached. This helper lists the tags of the selected swatches, and an empty list means
// that no colour is marked.
std::vector<std::int32_t> markedTags(const KavioColorTagView& view)
{
    std::vector<std::int32_t> tags;
    for (const KavioColorTagIndicator* swatch : view.swatches())
        if (swatch->isSelected())
            tags.push_back(swatch->colorTag());
    return tags;
}

TEST(KavioInspectorRefresh, TheGeneralSectionTakesTheLayoutOfTheCuesMediaType)
{
    Fixture f;
    const auto movie = f.add(InspectorTest::movie30());
    const auto audio = f.add(InspectorTest::wav());
    const auto still = f.add(f.still(QStringLiteral("s.png")));
    // Nothing here writes gone.mp4, yet a cue is made for it. It gets the still's layout: 210
    // high, with neither in and out points nor speed.
    const auto gone = f.add(f.media.filePath(QStringLiteral("gone.mp4")));
    ASSERT_TRUE(movie && audio && still && gone);

    struct Case {
        std::shared_ptr<KavioVideoItem> cue;
        int height;
        bool inOut, speed;
    };
    // The movie has every row. Audio drops the speed row and is 36 lower, and the still drops the
    // in and out points too and is another 34 lower.
    for (const Case& c : {Case{movie, 280, true, true}, Case{audio, 244, true, false}, Case{still, 210, false, false},
                          Case{gone, 210, false, false}}) {
        f.select({c.cue});
        SCOPED_TRACE(c.cue->mediaPath().toStdString());
        EXPECT_EQ(f.o().infoView->height(), c.height);
        // The widget's own hidden flag is read, so the result does not depend on whether its
        // parents are on screen.
        EXPECT_EQ(!f.o().inOutPointsBox->isHidden(), c.inOut);
        EXPECT_EQ(!f.o().playbackSpeedBox->isHidden(), c.speed);
        EXPECT_FALSE(f.o().gotoBox->isHidden());
        // The options stay at the top of the section, the goto row at its bottom.
        EXPECT_EQ(f.o().topOptionsBox->y(), 0);
        // QRect::bottom() is one less than the true lower edge, hence the + 1. The box ends 5
        // pixels below the section's height, at 285 for the movie.
        EXPECT_EQ(f.o().bottomOptionsBox->geometry().bottom() + 1, c.height + 5);
        EXPECT_EQ(f.o().locaitonInfoField->text(), c.cue->mediaPath());
    }
    // The cue with the missing file was selected last in the loop, so this checks that its in
    // point cannot be edited.
    EXPECT_FALSE(f.o().inTimecodeField->isEnabled());
    f.select({movie});
    EXPECT_EQ(f.o().playbackSpeedField->text(), QStringLiteral("100"));
    EXPECT_EQ(f.o().playbackSpeedBox->y(), 280 - 49 - f.o().playbackSpeedBox->height());
}

TEST(KavioInspectorRefresh, SeveralCuesShowDashesMixedPlaceholdersAndTheirCommonTag)
{
    Fixture f;
    const auto a = f.add(f.still(QStringLiteral("a.png")));
    const auto b = f.add(f.still(QStringLiteral("b.png")));
    a->setDisplayTitle(QStringLiteral("Opening"));
    b->setDisplayTitle(QStringLiteral("Finale"));
    a->setCueNotes(QStringLiteral("same"));
    b->setCueNotes(QStringLiteral("same"));
    a->setColorTag(10);
    b->setColorTag(20);
    f.select({a, b});
    EXPECT_TRUE(f.sectionHidden(QStringLiteral("Thumbnail")));
    EXPECT_TRUE(f.o().gotoBox->isHidden());
    EXPECT_EQ(f.o().infoView->height(), 136);
    EXPECT_EQ(f.o().codecInfoField->text(), QStringLiteral("-"));
    EXPECT_EQ(f.o().locaitonInfoField->text(), QStringLiteral("-"));
    EXPECT_EQ(f.o().inTimecodeField->text(), QStringLiteral("-"));
    EXPECT_EQ(f.o().displayTitleField->text(), QString());
    EXPECT_EQ(Fixture::placeholder(f.o().displayTitleField), QStringLiteral("(mixed)"));
    EXPECT_EQ(f.o().notesField->text(), QStringLiteral("same"));
    // Neither cue has an ID, which counts as agreement, so the placeholder is neither the mixed
    // title nor a cue's number.
    EXPECT_EQ(Fixture::placeholder(f.o().cueIDField), QString());
    EXPECT_FALSE(f.o().gotoPopup->isEnabled());
    EXPECT_TRUE(markedTags(*f.o().colorTagView).empty());

    b->setColorTag(10);
    a->setColorTag(30);
    b->setColorTag(30);
    f.select({a, b});
    EXPECT_EQ(markedTags(*f.o().colorTagView), std::vector<std::int32_t>{30});
}

TEST(KavioInspectorRefresh, NothingHappensWhileAProjectLoadsAndEachRefreshAsksForTheFeedback)
{
    Fixture f;
    const auto a = f.add(f.still(QStringLiteral("a.png")));
    // The counter is read after the cue was added, so only what the selection and the later pull
    // ask for is measured.
    const int feedbacks = f.recording->selectedFeedbacks;
    f.controller->setIsLoadingProject(true);
    f.select({a});
    EXPECT_EQ(f.recording->selectedFeedbacks, feedbacks);
    EXPECT_TRUE(f.o().preferencesView->shouldDrawThereAreNoItems());
    f.controller->setIsLoadingProject(false);
    f.panel->pullCurrentItemData();
    // Ending the load and the pull after it ask for the feedback once between them.
    EXPECT_EQ(f.recording->selectedFeedbacks, feedbacks + 1);
    EXPECT_FALSE(f.o().preferencesView->shouldDrawThereAreNoItems());
}

TEST(KavioInspectorRefresh, ARefreshGivesTheKeyboardToTheListAndDropsAnEditTypedForOtherCues)
{
    Fixture f;
    const auto a = f.add(f.still(QStringLiteral("a.png")));
    const auto b = f.add(f.still(QStringLiteral("b.png")));
    f.select({a});
    KavioTextField* title = f.o().displayTitleField;
    title->setFocus();
    // The field must really have the keyboard before the keys are sent, or there would be no open
    // edit to drop.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return title->hasFocus(); }, 30.0));
    QTest::keyClicks(title, QStringLiteral("typed for a"));
    // The selection changes from elsewhere while the edit is open.
    f.select({b});
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.list->hasFocus(); }, 30.0));
    // The text must reach neither the cue it was typed for nor the one now selected, and it must
    // leave no undo record.
    EXPECT_EQ(a->displayTitle(), QString());
    EXPECT_EQ(b->displayTitle(), QString());
    EXPECT_EQ(f.undo().undoCount(), 0);
    EXPECT_EQ(title->text(), QString());
}

// A cue announces a new thumbnail from the thread that made it. The inspector takes it on the
// main thread alone: nothing of it runs on that thread, where holding it could end it and its
// widgets if it closed meanwhile.
TEST(KavioInspectorRefresh, ANewThumbnailAnnouncedFromTheBackgroundReachesTheTileOnTheMainThread)
{
    Fixture f;
    const auto still = f.add(f.still(QStringLiteral("a.png")));
    f.select({still});
    // The cue needs its real thumbnail first, as the later checks compare the tile with it.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return still->thumbnailImage() != nullptr; }, 30.0));
    // The join means that the post has returned before the test goes on, while the main queue has
    // not run since.
    const auto announce = [&still] {
        std::thread([&still] {
            NotificationCenter::defaultCenter().post(kKavioCurrentItemThumbnailChangedNotification, still.get());
        }).join();
    };
    f.o().theThumbnailView->setCGImage(nullptr);
    announce();
    // The tile is still empty because nothing has run the main queue yet. An image here would mean
    // that the observer worked on the posting thread.
    EXPECT_EQ(f.o().theThumbnailView->image(), nullptr);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.o().theThumbnailView->image() != nullptr; }, 30.0));
    EXPECT_EQ(f.o().theThumbnailView->image(), still->thumbnailImage());

    // Announced, then the inspector closes before the main thread takes the announcement.
    const std::weak_ptr<KavioVideoItemPreferencesController> inspector = f.panel;
    announce();
    f.panel.reset();
    // The announcement is still waiting at this point, and it must not keep the inspector alive.
    EXPECT_TRUE(inspector.expired());
    // The condition is never true, so the queue runs for the whole short time and the waiting
    // announcement is delivered with the inspector already gone.
    DispatchQueue::runMainUntil([] { return false; }, 0.05);
}

TEST(KavioInspectorRefresh, TheScrollPositionStaysWhileTheInspectorGrowsOrShrinks)
{
    Fixture f;
    const auto movie = f.add(InspectorTest::movie30());
    const auto still = f.add(f.still(QStringLiteral("a.png")));
    f.select({movie});
    QScrollBar* bar = f.o().scrollView->verticalScrollBar();
    // With a smaller range the bar would clamp the 120 set next, and the check would no longer
    // compare the intended position.
    ASSERT_GT(bar->maximum(), 120);
    bar->setValue(120);
    // The general section shrinks from 280 to 210 here, and the scroll position must not move with
    // it.
    f.select({still});
    EXPECT_EQ(bar->value(), 120);
    // Opening a section grows the inspector; what was in view stays in view.
    auto* thumbnail = f.panel->preferenceItemWithTitle(QStringLiteral("Thumbnail"));
    thumbnail->collapse();
    // The collapsed height has to be applied before the bar is set, so that 60 is a position in
    // the shorter inspector that the click then grows.
    f.panel->updateHeightOfPreferencesViewWithDisplay(false);
    bar->setValue(60);
    QTest::mouseClick(thumbnail->itemTitle(), Qt::LeftButton);
    EXPECT_FALSE(thumbnail->isCollapsed());
    EXPECT_EQ(bar->value(), 60);
}

}  // namespace
