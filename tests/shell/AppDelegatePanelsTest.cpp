// The main window's shell on the real main interface: side panels, menu validation, always on
// top, and the background view's bevel.

#include "ShellTestSupport.h"

#include "Audio/KavioWaveformManager.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "../media/MediaFixtures.h"
#include "NotificationCenter.h"
#include "Shell/KavioMasterView.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "Views/KavioHidingView.h"
#include "Views/KavioWaveformView.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QFile>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Members are built in the order they are declared, and each one needs those before it: the
// program takes the environment, and the two references reach into the program. Reordering them
// would bind references to objects not yet built.
struct PanelsFixture {
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    AppDelegate& app = program.app();
    const AppDelegateOutlets& o = app.outlets();

    PanelsFixture()
    {
        program.ui->window().show();
        // An ASSERT cannot stand in a constructor, because it returns from the function, so a
        // window that does not appear is only recorded as a failure.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&program.ui->window()));
    }
    // The outlets are typed as interfaces, while QTest needs a widget, hence the cast to the
    // concrete button class.
    static void click(KavioButtonInterface* button) { QTest::mouseClick(dynamic_cast<KavioButton*>(button), Qt::LeftButton); }
    // Waits for the panel button to come back (its animation ended).
    static bool settled(KavioButtonInterface* button)
    {
        // A panel button is disabled while its panel moves, so being enabled again marks the end
        // of the change. Checks on geometry belong after this wait.
        return QTest::qWaitFor([button] { return button->isEnabled(); }, 10000);
    }
};

TEST(AppDelegatePanels, HidingAndShowingTheRightPanelGivesTheCentreItsWidthBack)
{
    PanelsFixture f;
    // Both measures are taken before the click, as the expected sizes are computed from them.
    const QRect middle = f.o.middleView->geometry();
    const int rightWidth = f.o.rightView->width();

    PanelsFixture::click(f.o.rightViewButton);
    // The panel is hidden as soon as the click is handled, while the button stays disabled until
    // the centre has finished growing.
    EXPECT_TRUE(f.o.rightView->isHidden());
    EXPECT_FALSE(f.o.rightViewButton->isEnabled());
    ASSERT_NE(f.app.runningPanelAnimation(), nullptr);
    EXPECT_EQ(f.app.runningPanelAnimation()->totalDuration(), 400);
    // A second toggle while the animation runs changes nothing (it only beeps).
    f.app.toggleRightView(f.o.showHideCuePreferences);
    // The click already brought the state to 0. A second toggle that was obeyed would have put it
    // back to 1.
    EXPECT_EQ(f.o.rightViewButton->state(), 0);
    ASSERT_TRUE(PanelsFixture::settled(f.o.rightViewButton));
    // The centre takes over exactly the panel's width: a centre of 600 beside a panel of 250 would
    // end at 850.
    EXPECT_EQ(f.o.middleView->width(), middle.width() + rightWidth);
    EXPECT_EQ(f.o.showHideCuePreferences->text(), QStringLiteral("Show Cue Preferences"));
    EXPECT_FALSE(f.o.showHideCuePreferences->isChecked());
    // The hidden panel keeps its former width as its maximum, which is what lets the centre return
    // to the same geometry below.
    EXPECT_EQ(f.o.rightView->maxWidth(), rightWidth);
    EXPECT_TRUE(f.app.hasUnsavedChanges());

    // The menu twin acts as a click.
    f.o.showHideCuePreferences->trigger();
    EXPECT_EQ(f.o.rightViewButton->state(), 1);
    ASSERT_TRUE(PanelsFixture::settled(f.o.rightViewButton));
    EXPECT_EQ(f.o.middleView->geometry(), middle);
    EXPECT_FALSE(f.o.rightView->isHidden());
    EXPECT_EQ(f.o.showHideCuePreferences->text(), QStringLiteral("Hide Cue Preferences"));
}

// The flag works for one change. The first toggle uses it up, and the second one must run for the
// usual 400 milliseconds.
TEST(AppDelegatePanels, SynchronousFlagShowsTheLayoutAtOnceAndClearsItself)
{
    PanelsFixture f;
    f.app.setShouldUseSynchronousAnimationOnLeft(true);
    PanelsFixture::click(f.o.leftViewButton);
    // With the flag set there may be no animation object left to look at, or one with no duration.
    // Both are accepted.
    if (QAbstractAnimation* animation = f.app.runningPanelAnimation()) {
        EXPECT_EQ(animation->totalDuration(), 0);
    }
    ASSERT_TRUE(PanelsFixture::settled(f.o.leftViewButton));
    // With the panel hidden, the placeholder lies at the left edge and the centre starts right
    // where it ends.
    EXPECT_EQ(f.o.verticalPlaceholderLeft->x(), 0);
    EXPECT_EQ(f.o.middleView->x(), f.o.verticalPlaceholderLeft->width());
    EXPECT_FALSE(f.app.shouldUseSynchronousAnimationOnLeft());
    EXPECT_FALSE(f.o.showHidePlaylist->isChecked());

    // Without the flag the next change takes its time.
    PanelsFixture::click(f.o.leftViewButton);
    ASSERT_NE(f.app.runningPanelAnimation(), nullptr);
    EXPECT_EQ(f.app.runningPanelAnimation()->totalDuration(), 400);
    ASSERT_TRUE(PanelsFixture::settled(f.o.leftViewButton));
    // Showing the panel moves the placeholder to the right by the panel's maximum width, which
    // makes room for it.
    EXPECT_EQ(f.o.verticalPlaceholderLeft->x(), f.o.leftView->maxWidth());
    EXPECT_FALSE(f.o.leftView->isHidden());
}

TEST(AppDelegatePanels, OneSidePanelAlwaysStaysAndTheWaveformStripMovesTheCentre)
{
    PanelsFixture f;
    // Both side panels are showing, so either may be hidden.
    EXPECT_TRUE(f.app.validateMenuItem(f.o.showHideCuePreferences));
    f.app.setShouldUseSynchronousAnimationOnLeft(true);
    f.app.toggleLeftView(f.o.showHidePlaylist);
    ASSERT_TRUE(PanelsFixture::settled(f.o.leftViewButton));
    // Now the right panel is the last one left and its menu item is refused, while the item that
    // brings the left panel back stays available.
    EXPECT_FALSE(f.app.validateMenuItem(f.o.showHideCuePreferences));
    EXPECT_TRUE(f.app.validateMenuItem(f.o.showHidePlaylist));

    const int height = f.o.middleView->height();
    f.app.toggleWaveformView(f.o.showHideWaveform);
    ASSERT_TRUE(PanelsFixture::settled(f.o.waveformViewButton));
    EXPECT_TRUE(f.o.waveformView->isHidden());
    // The hidden strip still reports its height, so the centre's gain can be computed after the
    // change.
    EXPECT_EQ(f.o.middleView->height(), height + f.o.waveformView->height());
    EXPECT_EQ(f.o.showHideWaveform->text(), QStringLiteral("Show Waveform"));
}

TEST(AppDelegatePanels, ThePanelsComeBackFromTheRecordWithoutAnimation)
{
    // Declared outside the block, because the record has to outlive the program that wrote it.
    QVariantMap record;
    {
        PanelsFixture f;
        f.app.setShouldUseSynchronousAnimationOnRight(true);
        f.app.toggleRightView(f.o.showHideCuePreferences);
        ASSERT_TRUE(PanelsFixture::settled(f.o.rightViewButton));
        f.app.toggleWaveformView(f.o.showHideWaveform);
        ASSERT_TRUE(PanelsFixture::settled(f.o.waveformViewButton));
        // Set while the panel is hidden, so that the record holds a width that differs from the
        // one the second program shows.
        f.o.rightView->setMaxWidth(300);
        record = f.app.saveData();
    }
    EXPECT_EQ(record.value(QStringLiteral("rightViewButton")), false);
    EXPECT_EQ(record.value(QStringLiteral("waveformViewButton")), false);
    EXPECT_EQ(record.value(QStringLiteral("leftViewButton")), true);
    EXPECT_EQ(record.value(QStringLiteral("rightViewMaxWidth")), 300.0f);

    PanelsFixture f;
    const QRect middle = f.o.middleView->geometry();
    const int shownWidth = f.o.rightView->width();
    f.app.loadWithData(record);
    // The side panel is laid out at once; the strip animates as usual. Hiding keeps the width
    // the panel had as its width.
    EXPECT_TRUE(f.o.rightView->isHidden());
    // The record says 300, but hiding the panel during the load replaces that with the width it
    // was showing.
    EXPECT_EQ(f.o.rightView->maxWidth(), shownWidth);
    ASSERT_TRUE(PanelsFixture::settled(f.o.rightViewButton));
    ASSERT_TRUE(PanelsFixture::settled(f.o.waveformViewButton));
    EXPECT_EQ(f.o.middleView->width(), middle.width() + shownWidth);
    EXPECT_TRUE(f.o.waveformView->isHidden());
    EXPECT_FALSE(f.o.leftView->isHidden());

    // The text \"0\" is no order to hide, so the left panel's button stays at 1, while the width
    // in the same record is still taken.
    f.app.loadWithData({{QStringLiteral("rightViewMaxWidth"), 280.0f}, {QStringLiteral("leftViewButton"), QStringLiteral("0")}});
    EXPECT_EQ(f.o.rightView->maxWidth(), 280);
    EXPECT_EQ(f.o.leftViewButton->state(), 1);
}

TEST(AppDelegatePanels, CueTypesAndMenuTitles)
{
    PanelsFixture f;
    // The counter's address also serves as the observer's identity. Exactly one notification is
    // expected for one toggle.
    int posted = 0;
    NotificationCenter::defaultCenter().addObserver(&posted, kKavioCueTypesToggledNotification, nullptr,
                                                    [&posted](const Notification&) { ++posted; });
    f.app.toggleCueTypes();
    NotificationCenter::defaultCenter().removeObserver(&posted);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(f.program.defaults->boolForKey(QStringLiteral("toggleShowCueTypes")));
    EXPECT_TRUE(f.app.validateMenuItem(f.o.toggleCueTypesMenuItem));
    EXPECT_EQ(f.o.toggleCueTypesMenuItem->text(), QStringLiteral("Hide Cue Types"));

    // While transcoding runs, neither a new project nor loading another may be chosen.
    f.program.ui->controller()->setIsTranscoding(true);
    EXPECT_FALSE(f.app.validateMenuItem(f.o.newProjectMenuItem));
    EXPECT_FALSE(f.app.validateMenuItem(f.o.loadProjectMenuItem));
}

TEST(AppDelegatePanels, AlwaysOnTopTwiceIsBackToNormal)
{
    PanelsFixture f;
    f.app.changeAlwaysOnTop();
    EXPECT_EQ(f.app.mainWindowLevel(), 25);
    EXPECT_TRUE(f.o.alwaysOnTopMenuItem->isChecked());
    // Qt hides a window when its flags are changed, so the switch has to show it again. This is
    // checked in both directions.
    EXPECT_TRUE(f.program.ui->window().isVisible());
    f.app.changeAlwaysOnTop();
    EXPECT_EQ(f.app.mainWindowLevel(), 0);
    EXPECT_FALSE(f.o.alwaysOnTopMenuItem->isChecked());
    EXPECT_TRUE(f.program.ui->window().isVisible());
}

TEST(KavioMasterView, DrawsItsBevel)
{
    KavioMasterView view;
    view.resize(100, 60);
    // The image starts black, so a pixel the view leaves unpainted reads 0 and falls outside the
    // tolerance of every check below.
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    view.render(&image);
    const auto grey = [&image](int x, int y) { return qGray(image.pixel(x, y)); };
    // 0.18 of 255 is 45.9, rounded to 46.
    const int body = 46;     // white 0.18
    // Half of 127.5 plus half of 45.9 is 86.7, rounded to 87.
    const int light = 87;    // white 0.5 at half opacity over the body
    // 0.1 of 255 is 25.5, rounded to 26. The tolerance of 2 allows for rounding while drawing.
    const int dark = 26;     // white 0.1
    EXPECT_NEAR(grey(50, 30), body, 2);
    EXPECT_NEAR(grey(50, 0), light, 2);   // top edge
    EXPECT_NEAR(grey(0, 30), light, 2);   // left edge
    EXPECT_NEAR(grey(50, 59), dark, 2);   // bottom edge
    EXPECT_NEAR(grey(99, 30), dark, 2);   // right edge
    // Rows 1 and 58 already show the body colour, so the edges at rows 0 and 59 are one pixel
    // thick.
    EXPECT_NEAR(grey(50, 1), body, 2);
    EXPECT_NEAR(grey(50, 58), body, 2);
}

}  // namespace

TEST(AppDelegatePanels, TheWaveformStripFollowsTheCurrentCueAndShowsABusyBarWhileWaveformsAreBuilt)
{
    PanelsFixture f;
    const auto controller = f.program.ui->controller();
    // The view has no meta-object of its own, so findChild cannot tell it from other widgets.
    KavioWaveformView* strip = nullptr;
    // Tries the cast on each child widget and keeps the first that fits.
    for (QWidget* child : f.o.waveformView->findChildren<QWidget*>())
        strip = strip ? strip : dynamic_cast<KavioWaveformView*>(child);
    ASSERT_NE(strip, nullptr);
    auto* busy = strip->findChild<QProgressBar*>();
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isHidden());

    // The manager follows the current cue and draws the range into the strip.
    const QString sound = f.env.dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("tone44k.wav")), sound));
    ASSERT_TRUE(controller->createItemWithPath(sound));
    const auto cue = controller->items()->front();
    controller->setCurrentItem(cue);
    // The outlet is a weak pointer. If the manager is gone or of another class, the result is null
    // and the test stops at the next line.
    const auto waveform = std::dynamic_pointer_cast<KavioWaveformManager>(controller->outlets().waveformManager.lock());
    ASSERT_TRUE(waveform);
    // The manager takes up the new cue through work on the main queue, so the queue has to run
    // before the range is drawn.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return waveform->currentItem() == cue; }, 30.0));
    waveform->redrawMinMaxOnWaveformWithMin(5.0, 50.0);
    EXPECT_EQ(strip->displayMin(), 5.0f);
    EXPECT_EQ(strip->displayMax(), 50.0f);
    // A hidden strip keeps what it showed.
    f.app.toggleWaveformView(f.o.showHideWaveform);
    ASSERT_TRUE(PanelsFixture::settled(f.o.waveformViewButton));
    // The values differ from the 5 and 50 drawn before, so a hidden strip that took them would be
    // noticed.
    waveform->redrawMinMaxOnWaveformWithMin(7.0, 70.0);
    EXPECT_EQ(strip->displayMin(), 5.0f);
    EXPECT_EQ(strip->displayMax(), 50.0f);

    // Two jobs running, one ends: the bar stays until the last one ends.
    auto& center = NotificationCenter::defaultCenter();
    // Two starts and one end leave one job running. A bar that was a plain on and off switch would
    // already be hidden after the first end.
    center.post(KavioWaveformNotification::DidStart);
    center.post(KavioWaveformNotification::DidStart);
    center.post(KavioWaveformNotification::DidEnd);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !busy->isHidden(); }, 30.0));
    // The second end brings the running jobs to none, and the bar must go.
    center.post(KavioWaveformNotification::DidEnd);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return busy->isHidden(); }, 30.0));
}
