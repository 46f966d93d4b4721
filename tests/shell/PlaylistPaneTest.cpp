// The playlist pane and the View menu's display toggles in the running program, under the test's X
// server, with pictures of both kept in the build folder for a look.

#include "ShellTestSupport.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Shell/KavioWindow.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"
#include "Views/KavioPopUpButton.h"

#include <QAction>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Draws the widget through grab(), so the picture holds that widget's own contents and not
// whatever else lies over it on the screen. A picture that can't be written fails the test but
// lets it run on. The name comes without its extension and must be Latin-1.
void save(QWidget& widget, const char* name)
{
    // QPixmap::save makes no folders, so the folder has to be there first; mkpath accepts one that
    // already exists.
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(KAVIO_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Finds an item by the number in its property, so the lookup holds while titles flip. It looks at
// the menu's own items and not into submenus, and gives null when none matches, which the caller
// has to check.
QAction* viewItem(QMenu& view, KavioMenuAction action)
{
    for (QAction* item : view.actions())
        if (item->property("kavioMenuAction").toInt() == int(action))
            return item;
    return nullptr;
}

TEST(PlaylistPane, ChoosingAFrameRateRecountsTheCuesAndTheViewMenuTitlesFlip)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
    controller->insertItem(cue, 1);
    controller->handleItemTimesUpdated();
    // The test needs a clock that starts at 30, or choosing 25 below would prove no change.
    ASSERT_EQ(controller->masterClock()->smpteFormat(), QVTClockSMPTEFormat30);
    // Kept before the rate changes, because the cue gives its end in the frames of the current
    // rate.
    const QString endAt30 = cue->itemEndSMPTETime();

    controller->editPlaylistSettings();
    QWidget& preferences = program.ui->preferencesWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences));
    EXPECT_EQ(program.app().outlets().preferencesTabView->currentWidget()->objectName(), QStringLiteral("playlist"));
    auto* frameRate = dynamic_cast<KavioPopUpButton*>(controller->outlets().frameratePopup);
    ASSERT_NE(frameRate, nullptr);
    // Chosen by its tag, so the wording and order of the pop-up's entries don't matter here.
    frameRate->chooseItemAtIndex(frameRate->indexOfItemWithTag(QVTClockSMPTEFormat25));
    // The limit is in milliseconds. The end time and the stored default are read only after the
    // clock has taken the new rate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->masterClock()->smpteFormat() == QVTClockSMPTEFormat25; }, 30000));
    // Two seconds of still end a frame short of two seconds, in the new rate's frames.
    EXPECT_EQ(endAt30, QStringLiteral("00:00:01:29"));
    // Two seconds are 60 frames at 30, the last one numbered 59, hence 01:29; at 25 they are 50
    // frames, the last numbered 49, hence 01:24.
    EXPECT_EQ(cue->itemEndSMPTETime(), QStringLiteral("00:00:01:24"));
    EXPECT_EQ(program.defaults->stringForKey(QStringLiteral("defaultFrameRate")), frameRate->titleOfSelectedItem());
    // Handles the events still pending, so that the picture shows their effects.
    QTest::qWait(0);
    save(preferences, "playlist-pane");

    KavioWindow& window = program.ui->window();
    QMenu* view = nullptr;
    for (QAction* top : window.menuBar()->actions())
        if (top->text() == QStringLiteral("View"))
            view = top->menu();
    ASSERT_NE(view, nullptr);
    QAction* overlay = viewItem(*view, KavioMenuAction::ToggleCueTimeOverlay);
    ASSERT_NE(overlay, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // popup() returns at once where exec() would block, so the test can read the menu while it is
    // open.
    view->popup(window.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(overlay->text(), QStringLiteral("Hide Cue Times Overlay on Preview"));
    EXPECT_TRUE(overlay->isEnabled());
    save(*view, "view-menu");
    view->hide();
    overlay->trigger();
    // Opened a second time before the title is read, since the flipped title is checked as the
    // operator would see it.
    view->popup(window.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(overlay->text(), QStringLiteral("Show Cue Times Overlay on Preview"));
    view->hide();
    controller->removeItem(cue);
}

// Every action the controller validates has one item in the menu bar; opening its menu enables it
// by the controller's rules.
TEST(PlaylistPane, TheControllersMenuItemsFollowItsRules)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    KavioWindow& window = program.ui->window();
    // Both maps have the action's number as key; the menu is kept beside the item because the
    // item's state is read with that menu open.
    QMap<int, QAction*> items;
    QMap<int, QMenu*> menus;
    for (QAction* top : window.menuBar()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* item : menu->actions())
                if (const int action = item->property("kavioMenuAction").toInt(); action != int(KavioMenuAction::Other)) {
                    // Has to come before the insert, which would silently replace an earlier item
                    // under the same number.
                    EXPECT_FALSE(items.contains(action)) << "one item per action: " << action;
                    items.insert(action, item);
                    menus.insert(action, menu);
                }
    // Walks the enumerators by number, so an action added between these two needs a menu item as
    // well, while one added after the last goes unchecked here.
    for (int action = int(KavioMenuAction::RewindCurrentItem); action <= int(KavioMenuAction::CreateWindowSourceCue);
         ++action)
        EXPECT_TRUE(items.contains(action)) << "no item for action " << action;

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Opens the action's menu, reads the item's state while it shows, then closes it, so each call
    // sees the state as of that moment. The action must be in both maps, as value() gives null for
    // a missing one.
    const auto enabledWhenShown = [&](KavioMenuAction action) {
        QMenu* menu = menus.value(int(action));
        menu->popup(window.mapToGlobal(QPoint(40, 40)));
        // An ASSERT can't stand here: it returns nothing, and this lambda returns a bool.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        const bool enabled = items.value(int(action))->isEnabled();
        menu->hide();
        return enabled;
    };
    // An empty show on the internal clock: cues can be made, nothing is current to rewind.
    EXPECT_TRUE(enabledWhenShown(KavioMenuAction::CreateVideoCue));
    EXPECT_FALSE(enabledWhenShown(KavioMenuAction::RewindCurrentItem));
    EXPECT_FALSE(enabledWhenShown(KavioMenuAction::SetGotoOnCurrentToSelected));
    EXPECT_TRUE(enabledWhenShown(KavioMenuAction::DoPanic));
    // Only the fader changes between the two panic checks, so the different answer comes from it.
    controller->outlets().masterSlider->setDoubleValue(0.0);
    EXPECT_FALSE(enabledWhenShown(KavioMenuAction::DoPanic)) << "panic with the fader down";

    // Collapsing wants a selection, and flips the selected rows.
    EXPECT_FALSE(enabledWhenShown(KavioMenuAction::ToggleCollapseExpandCues));
    const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
    controller->insertItem(cue, 1);
    controller->selectItem(cue);
    EXPECT_TRUE(enabledWhenShown(KavioMenuAction::ToggleCollapseExpandCues));
    items.value(int(KavioMenuAction::ToggleCollapseExpandCues))->trigger();
    EXPECT_TRUE(cue->isCollapsed());
    // The second trigger takes the same row back, which covers both directions of the toggle.
    items.value(int(KavioMenuAction::ToggleCollapseExpandCues))->trigger();
    EXPECT_FALSE(cue->isCollapsed());
    controller->removeItem(cue);
}

// The pane shows the clock as it is when it opens, whatever changed the clock meanwhile.
TEST(PlaylistPane, OpeningThePaneShowsTheClocksFormatAndOffset)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    controller->masterClock()->setSmpteFormat(QVTClockSMPTEFormat25);
    // The offset is in seconds: 3600 make one hour, read below as 01:00:00:00.
    controller->masterClock()->setClockOffset(3600.0);
    // Comes after both clock changes, which bypass the pane. The checks follow without a wait, so
    // the fields must be filled by the time this call returns.
    controller->editPlaylistSettings();
    EXPECT_EQ(controller->outlets().frameratePopup->selectedTag(), QVTClockSMPTEFormat25);
    EXPECT_EQ(controller->outlets().startTimeField->stringValue(), QStringLiteral("01:00:00:00"));
}

}  // namespace
