// The playlist defaults and settings on a controller whose controls are plain widgets: the first
// run's defaults, stored values at the next start, the settings actions with their undo, the
// notifications reaching real cues, the bulk toggle change and the transport controls.

#include "SteppedShow.h"

#include "Rendering/QVTMetalManager.h"
#include "Shell/KavioPlaylistSettingsItems.h"
#include "Support/KavioColor.h"
#include "Support/KavioPlainColorWell.h"
#include "Support/KavioPlainPopUpButton.h"
#include "Support/KavioPlainTextField.h"

#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// The playlist pane's controls, filled with the program's items.
struct PlaylistControls {
    // connect() hands out the addresses of these members, so a PlaylistControls must stay where it
    // is once it has been connected: a copied or moved one would leave the outlets pointing at the
    // old widgets.
    KavioPlainPopUpButton frameRate, fade, transitionDuration, transition, cueView, jump, panic, deinterlace;
    KavioPlainTextField startTime, nonMovieDuration, browserURL;
    KavioPlainButton audio, fadeIn, fadeOut, transitionToggle, pauseAtBeginning, pauseAtEnd, loop, playlistLoop,
        playlistTransition;
    KavioPlainColorWell matte;

    // Only fills in the outlets it is given. The caller still has to pass them to setOutlets(),
    // which both fixtures here do right after this call.
    void connect(KavioVideoItemManagerOutlets& o)
    {
        o.frameratePopup = &frameRate;
        o.defaultFadeDurationPopup = &fade;
        o.defaultTransitionDurationPopup = &transitionDuration;
        o.defaultTransitionPopup = &transition;
        o.defaultCueViewStatePopup = &cueView;
        o.jumpBehaviourPopup = &jump;
        o.panicBehaviourPopup = &panic;
        o.renderingDeinterlacePopup = &deinterlace;
        o.startTimeField = &startTime;
        o.defaultNonMovieCueDurationField = &nonMovieDuration;
        o.defaultBrowserSourceURLField = &browserURL;
        o.defaultToggleAudio = &audio;
        o.defaultToggleFadeIn = &fadeIn;
        o.defaultToggleFadeOut = &fadeOut;
        o.defaultToggleTransition = &transitionToggle;
        o.defaultTogglePauseAtBeginning = &pauseAtBeginning;
        o.defaultTogglePauseAtEnd = &pauseAtEnd;
        o.defaultToggleLoop = &loop;
        o.defaultTogglePlaylistLoop = &playlistLoop;
        o.defaultTogglePlaylistTransition = &playlistTransition;
        o.matteColorWell = &matte;
        // The items are added through the outlets, so the popups must be assigned above first. The
        // tests then pick items by tag or by title.
        addPlaylistSettingsItems(o);
        for (KavioPlainButton* toggle : {&audio, &fadeIn, &fadeOut, &transitionToggle, &pauseAtBeginning, &pauseAtEnd,
                                         &loop, &playlistLoop, &playlistTransition})
            toggle->setButtonType(KavioButtonType::OnOff);
        // The interface's initial checkbox states are the table's defaults.
        for (KavioPlainButton* on : {&audio, &pauseAtEnd, &playlistTransition})
            on->setState(1);
    }
};

// A controller wired to the plain playlist controls, to the fake application and to a GPU manager.
// The wiring is kept apart from loading, so a test can put values into `defaults` before anything
// reads them.
struct PlaylistFixture : ControllerFixture {
    PlaylistControls controls;
    // Serves as the far end of the matte colour: the tests read back from it what the controller
    // passed on.
    QVTMetalManager gpu{nullptr};

    // Makes the controller on the fixture's defaults and connects controls, delegate and GPU
    // manager before handing it back. It does not call loadPlaylistDefaults(): a test that needs
    // the stored settings applied chains that call, and by then every receiver of a setting is in
    // place.
    std::shared_ptr<KavioVideoItemManager> start()
    {
        controller = KavioVideoItemManager::init(*defaults);
        KavioVideoItemManagerOutlets o = outlets();
        controls.connect(o);
        controller->setOutlets(o);
        controller->setDelegate(app);
        controller->setMetalManager(gpu);
        app->controller = controller;
        return controller;
    }
    // Reads the stored value without choosing a type, which suits the title settings: their text
    // is compared with what the popup shows.
    QVariant stored(const char* key) const { return defaults->objectForKey(QString::fromLatin1(key)); }
};

// Loads from defaults in which the test has stored nothing, then checks three things apart: what
// was written to the store, what was applied to the controller, and that neither undo manager
// recorded the writes as something the user did.
TEST(PlaylistDefaults, FirstRunWritesEveryDefaultAndRecordsNoUndo)
{
    PlaylistFixture f;
    f.start()->loadPlaylistDefaults();

    const QByteArray matte = f.defaults->dataForKey(QStringLiteral("matteColor"));
    // The length is settled before the record is decoded, because a record of another length reads
    // as no colour at all, as the test of malformed values shows with 5 bytes.
    ASSERT_EQ(matte.size(), 32);
    EXPECT_EQ(KavioColor::fromRecord(matte), (KavioColor{0.0, 1.0, 0.0, 1.0}));
    // A stored colour does not prove that the renderer got it, so the GPU manager is asked as
    // well.
    const QVTMatteColor gpuMatte = f.gpu.matteColor();
    EXPECT_EQ((KavioColor{gpuMatte.red, gpuMatte.green, gpuMatte.blue, gpuMatte.alpha}), (KavioColor{0.0, 1.0, 0.0, 1.0}));
    for (const auto& [key, on] : {std::pair{"defaultToggleAudio", true}, {"defaultToggleFadeIn", false},
                                  {"defaultToggleFadeOut", false}, {"defaultToggleTransition", false},
                                  {"defaultTogglePauseAtBeginning", false}, {"defaultTogglePauseAtEnd", true},
                                  {"defaultToggleLoop", false}, {"defaultTogglePlaylistLoop", false},
                                  {"defaultTogglePlaylistTransition", true}}) {
        // Presence is checked apart from the value. Six of these nine defaults are off, and a
        // reading of false alone need not mean that anything was written.
        ASSERT_TRUE(f.defaults->hasKey(QString::fromLatin1(key))) << key;
        EXPECT_EQ(f.defaults->boolForKey(QString::fromLatin1(key)), on) << key;
    }
    // Compared with the popup's own selection instead of a fixed text, so the check is that store
    // and control agree, whatever wording the item has.
    EXPECT_EQ(f.stored("defaultFrameRate").toString(), f.controls.frameRate.titleOfSelectedItem());
    EXPECT_EQ(f.stored("defaultPlaylistStartTime").toString(), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(f.stored("defaultFadeDuration").toString(), f.controls.fade.titleOfSelectedItem());
    EXPECT_EQ(f.stored("defaultTransitionDuration").toString(), f.controls.transitionDuration.titleOfSelectedItem());
    EXPECT_FLOAT_EQ(f.defaults->floatForKey(QStringLiteral("defaultNonMovieCueDuration")), 2.0f);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultCueViewState")), 10);
    EXPECT_TRUE(f.defaults->hasKey(QStringLiteral("defaultBrowserSourceURL")));
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultJumpBehaviour")), 1);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultPanicBehaviour")), 10);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultTransitionType")), 10);
    // The applied settings: the popup's 30 fps and its transition length.
    EXPECT_EQ(f.controller->masterClock()->smpteFormat(), QVTClockSMPTEFormat30);
    EXPECT_DOUBLE_EQ(f.controller->defaultTransitionDuration(), 2.0);
    // The playlist transition default reaches the main window's switch.
    EXPECT_EQ(f.app->globalTransition.state(), 1);
    EXPECT_FALSE(f.app->undo.canUndo());
    EXPECT_FALSE(f.app->preferencesUndo.canUndo());
}

// The values go into the store before start(), as an earlier run would have left them. Most differ
// from the first run's, such as 25 fps for 30, a 5 s transition for 2 s and panic 30 for 10, so
// those checks cannot pass on a default that was applied by mistake.
TEST(PlaylistDefaults, StoredValuesApplyAtTheNextStart)
{
    PlaylistFixture f;
    UserDefaults& d = *f.defaults;
    d.setData(KavioColor{0.25, 0.5, 0.75, 0.5}.toRecord(), QStringLiteral("matteColor"));
    d.setBool(true, QStringLiteral("defaultToggleLoop"));
    // Pause at end is on by default and shuts out loop, so it has to be stored as off for the
    // stored loop to take effect.
    d.setBool(false, QStringLiteral("defaultTogglePauseAtEnd"));
    d.setBool(true, QStringLiteral("defaultTogglePlaylistLoop"));
    d.setString(QStringLiteral("25 fps"), QStringLiteral("defaultFrameRate"));
    d.setString(QStringLiteral("01:00:00:00"), QStringLiteral("defaultPlaylistStartTime"));
    d.setString(QStringLiteral("3"), QStringLiteral("defaultFadeDuration"));
    d.setString(QStringLiteral("5"), QStringLiteral("defaultTransitionDuration"));
    d.setFloat(4.0f, QStringLiteral("defaultNonMovieCueDuration"));
    d.setInteger(0, QStringLiteral("defaultCueViewState"));
    d.setString(QStringLiteral("https://example.org/show"), QStringLiteral("defaultBrowserSourceURL"));
    d.setInteger(0, QStringLiteral("defaultJumpBehaviour"));
    d.setInteger(30, QStringLiteral("defaultPanicBehaviour"));
    d.setInteger(KavioTransitionTypeWipeUp, QStringLiteral("defaultTransitionType"));
    f.start()->loadPlaylistDefaults();

    const KavioVideoItemManager& c = *f.controller;
    const QVTMatteColor matte = f.gpu.matteColor();
    EXPECT_EQ((KavioColor{matte.red, matte.green, matte.blue, matte.alpha}), (KavioColor{0.25, 0.5, 0.75, 0.5}));
    EXPECT_DOUBLE_EQ(f.controls.matte.color().alphaF(), 1.0);  // the well shows it opaque
    // Loop on excludes transition and both pauses.
    EXPECT_EQ(f.controls.loop.state(), 1);
    EXPECT_FALSE(f.controls.transitionToggle.isEnabled());
    EXPECT_FALSE(f.controls.pauseAtBeginning.isEnabled());
    EXPECT_EQ(f.app->loop.state(), 1);
    EXPECT_EQ(c.masterClock()->smpteFormat(), QVTClockSMPTEFormat25);
    // One hour of start time is 1 x 3600 seconds, as the clock keeps its offset in seconds.
    EXPECT_DOUBLE_EQ(c.masterClock()->clockOffset(), 3600.0);
    EXPECT_EQ(f.controls.fade.titleOfSelectedItem(), QStringLiteral("3"));
    EXPECT_DOUBLE_EQ(c.defaultTransitionDuration(), 5.0);
    EXPECT_DOUBLE_EQ(c.defaultNonMovieCueDuration(), 4.0);
    // Four whole seconds leave no odd frames, so this text would be the same at 25 and at 30
    // frames a second.
    EXPECT_EQ(f.controls.nonMovieDuration.stringValue(), QStringLiteral("00:00:04:00"));
    EXPECT_EQ(c.defaultCueViewState(), 0);
    EXPECT_EQ(f.controls.cueView.selectedTag(), 0);
    EXPECT_EQ(c.defaultBrowserSourceURL(), QStringLiteral("https://example.org/show"));
    EXPECT_EQ(c.jumpBehaviour(), 0);
    EXPECT_EQ(f.controls.jump.selectedTag(), 0);
    EXPECT_EQ(c.panicBehaviour(), 30);
    EXPECT_EQ(f.controls.panic.selectedTag(), 30);
    EXPECT_EQ(f.controls.transition.selectedTag(), KavioTransitionTypeWipeUp);
    EXPECT_FALSE(f.app->undo.canUndo());
    EXPECT_FALSE(f.app->preferencesUndo.canUndo());
}

// Five bad values are loaded in one go, each of another kind: two unknown titles, a short record,
// an unknown tag and a negative length. One that is turned down must not keep the others from
// being handled, and each has its own way out, checked below.
TEST(PlaylistDefaults, MalformedStoredValuesGiveWayAndLoseNothingElse)
{
    PlaylistFixture f;
    UserDefaults& d = *f.defaults;
    d.setString(QStringLiteral("99 fps"), QStringLiteral("defaultFrameRate"));
    d.setString(QStringLiteral("soon"), QStringLiteral("defaultTransitionDuration"));
    d.setData(QByteArray(5, '\x01'), QStringLiteral("matteColor"));
    d.setInteger(77, QStringLiteral("defaultPanicBehaviour"));
    d.setDouble(-3.0, QStringLiteral("defaultNonMovieCueDuration"));
    f.start()->loadPlaylistDefaults();

    // Titles no item carries: replaced by the selection.
    EXPECT_EQ(f.stored("defaultFrameRate").toString(), f.controls.frameRate.titleOfSelectedItem());
    EXPECT_EQ(f.stored("defaultTransitionDuration").toString(), f.controls.transitionDuration.titleOfSelectedItem());
    // A colour of the wrong length reads as absent.
    EXPECT_EQ(KavioColor::fromRecord(d.dataForKey(QStringLiteral("matteColor"))), (KavioColor{0.0, 1.0, 0.0, 1.0}));
    // A tag no item carries: the popup stays, the property takes it.
    EXPECT_EQ(f.controller->panicBehaviour(), 77);
    EXPECT_EQ(f.controls.panic.selectedTag(), 10);
    // A negative duration becomes one frame.
    EXPECT_DOUBLE_EQ(f.controller->defaultNonMovieCueDuration(), 1.0 / 30.0);
    // The frame is 1/30 s here because the unknown "99 fps" left the rate at the default 30. The
    // length is thus 1/30 s, and the field shows it as frame 01.
    EXPECT_EQ(f.controls.nonMovieDuration.stringValue(), QStringLiteral("00:00:00:01"));
}

// Follows two settings through change, undo and redo. After each step the property, the stored
// value or the field is read, since an undo that restored only one of them would leave the window
// and the next start at odds.
TEST(PlaylistDefaults, DurationAndAddressUndoAndRedoOnThePreferencesWindow)
{
    PlaylistFixture f;
    f.start()->loadPlaylistDefaults();
    KavioVideoItemManager& c = *f.controller;
    UndoManager& undo = f.app->preferencesUndo;

    // Stands in for typing: the text goes into the field first, and the action then reads it from
    // there.
    f.controls.nonMovieDuration.setStringValue(QStringLiteral("00:00:05:00"));
    c.changeDefaultNonMovieCueDuration();
    EXPECT_DOUBLE_EQ(c.defaultNonMovieCueDuration(), 5.0);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Change Default non-Movie Cue Duration"));
    // The action asks the application to end the field's editing, once for the one change made so
    // far.
    EXPECT_EQ(f.app->endedEditing, 1);
    ASSERT_TRUE(undo.undo());
    // Back to the 2 s that the first load set, which shows that the load's value was the starting
    // point the undo kept.
    EXPECT_DOUBLE_EQ(c.defaultNonMovieCueDuration(), 2.0);
    EXPECT_FLOAT_EQ(f.defaults->floatForKey(QStringLiteral("defaultNonMovieCueDuration")), 2.0f);
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Change Default non-Movie Cue Duration"));
    ASSERT_TRUE(undo.redo());
    EXPECT_DOUBLE_EQ(c.defaultNonMovieCueDuration(), 5.0);
    EXPECT_EQ(f.controls.nonMovieDuration.stringValue(), QStringLiteral("00:00:05:00"));

    // Nothing, NaN and less than a frame all become one frame, shown as one frame.
    for (const double seconds : {0.0, std::numeric_limits<double>::quiet_NaN(), 0.01}) {
        // Called directly because a timecode field has no text for NaN or for 0.01 s. A frame at
        // 30 a second lasts about 0.033 s, so 0.01 falls short of one. NaN compares false with
        // everything, so a plain "less than a frame" test would let it through; whoever changes
        // the limit has to keep all three cases.
        c.undoChangeDefaultNonMovieCueDuration(seconds);
        EXPECT_DOUBLE_EQ(c.defaultNonMovieCueDuration(), 1.0 / 30.0) << seconds;
        EXPECT_EQ(f.controls.nonMovieDuration.stringValue(), QStringLiteral("00:00:00:01"));
    }
    // The same lower limit by way of the field: a typed zero is not just corrected inside, the
    // field is rewritten too.
    f.controls.nonMovieDuration.setStringValue(QStringLiteral("00:00:00:00"));
    c.changeDefaultNonMovieCueDuration();
    EXPECT_EQ(f.controls.nonMovieDuration.stringValue(), QStringLiteral("00:00:00:01"));

    // Two changes in a row, so that undoing the second has a known address to return to, not
    // merely the default. The undo has to bring "a" back in the property, the store and the field,
    // and the redo leads to "b" again.
    f.controls.browserURL.setStringValue(QStringLiteral("https://example.org/a"));
    c.changeDefaultBrowserSourceURL();
    f.controls.browserURL.setStringValue(QStringLiteral("https://example.org/b"));
    c.changeDefaultBrowserSourceURL();
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Change Default Browser Source URL"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(c.defaultBrowserSourceURL(), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(f.defaults->stringForKey(QStringLiteral("defaultBrowserSourceURL")), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(f.controls.browserURL.stringValue(), QStringLiteral("https://example.org/a"));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(c.defaultBrowserSourceURL(), QStringLiteral("https://example.org/b"));
}

// Each step sets a checkbox and then calls its action, the order a click has. The action stores
// the value and works out afresh which of the other toggles may be used.
TEST(PlaylistDefaults, ToggleActionsApplyTheCouplingAndStore)
{
    PlaylistFixture f;
    f.start()->loadPlaylistDefaults();
    KavioVideoItemManager& c = *f.controller;
    PlaylistControls& t = f.controls;
    // Pause at end is on by default: loop and transition are free again only once it is off.
    t.pauseAtEnd.setState(0);
    c.changeDefaultTogglePauseAtEnd();
    EXPECT_FALSE(f.defaults->boolForKey(QStringLiteral("defaultTogglePauseAtEnd")));
    EXPECT_TRUE(t.loop.isEnabled());
    t.transitionToggle.setState(1);
    c.changeDefaultToggleTransition();
    // Transition switches loop off and locks both loop and pause at end, but leaves pause at the
    // beginning free. That is narrower than loop, which locks both pauses.
    EXPECT_EQ(t.loop.state(), 0);
    EXPECT_FALSE(t.loop.isEnabled());
    EXPECT_FALSE(t.pauseAtEnd.isEnabled());
    EXPECT_TRUE(t.pauseAtBeginning.isEnabled());
    EXPECT_TRUE(f.defaults->boolForKey(QStringLiteral("defaultToggleTransition")));
    t.transitionToggle.setState(0);
    c.changeDefaultToggleTransition();
    // Turning transition off has to free both toggles it had locked, or they would stay out of
    // reach.
    EXPECT_TRUE(t.loop.isEnabled());
    EXPECT_TRUE(t.pauseAtEnd.isEnabled());
    // The seven plain toggles are written together.
    t.fadeIn.setState(1);
    t.playlistLoop.setState(1);
    // No single action was called for fade in or playlist loop: this one call picks up both states
    // from the checkboxes and stores them.
    c.storePlaylistToggleDefaults();
    EXPECT_TRUE(f.defaults->boolForKey(QStringLiteral("defaultToggleFadeIn")));
    EXPECT_TRUE(f.defaults->boolForKey(QStringLiteral("defaultTogglePlaylistLoop")));
}

TEST(PlaylistDefaults, DeinterlaceAndBehaviourPopupsStoreTheirTags)
{
    PlaylistFixture f;
    f.start()->loadPlaylistDefaults();
    KavioVideoItemManager& c = *f.controller;
    int posted = 0;
    // The counter's address names the observer, and the controller is given as sender so that only
    // its own notifications count. The handler refers to a local variable, so the observer has to
    // be removed before this test ends.
    NotificationCenter::defaultCenter().addObserver(&posted, kKavioDeinterlaceStateChangedNotification, f.controller.get(),
                                                    [&posted](const Notification&) { ++posted; });
    f.controls.deinterlace.selectItemWithTag(0);
    c.changeRenderingDeinterlaceMode();
    EXPECT_EQ(c.deinterlaceMode(), 0);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("deinterlaceMode")), 0);
    EXPECT_EQ(posted, 1);
    NotificationCenter::defaultCenter().removeObserver(&posted);
    // The tags 20, 0 and 0 for panic, jump and cue view differ from the first run's 10, 1 and 10,
    // so neither the properties nor the store can pass on what loading left there.
    f.controls.panic.selectItemWithTag(20);
    c.changePanicBehaviour();
    f.controls.jump.selectItemWithTag(0);
    c.changeJumpBehaviour();
    f.controls.cueView.selectItemWithTag(0);
    c.changeDefaultCueViewStates();
    EXPECT_EQ(c.panicBehaviour(), 20);
    EXPECT_EQ(c.jumpBehaviour(), 0);
    EXPECT_EQ(c.defaultCueViewState(), 0);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultPanicBehaviour")), 20);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultJumpBehaviour")), 0);
    EXPECT_EQ(f.defaults->integerForKey(QStringLiteral("defaultCueViewState")), 0);
}

// Runs without loadPlaylistDefaults(): the view settings already have values once the controller
// is made, with the cue time overlay shown.
TEST(PlaylistDefaults, ViewTogglesFlipTheirDefaultsAndTheMenuTitles)
{
    PlaylistFixture f;
    f.start();
    KavioVideoItemManager& c = *f.controller;
    // Asks for the title anew each time, since it is worked out from the current setting. It names
    // what a click would do next: while the overlay is shown it reads "Hide", and after the toggle
    // "Show".
    const auto title = [&c](KavioMenuAction a) { return c.validateUserInterfaceItem(a).title; };
    EXPECT_EQ(title(KavioMenuAction::ToggleCueTimeOverlay), QStringLiteral("Hide Cue Times Overlay on Preview"));
    // Counted from here because connecting the controller may already have cleared the view. The
    // toggle itself must add exactly one clear, which takes the old overlay off the preview.
    const int clears = f.mtkView->clears;
    c.toggleCueTimeOverlay();
    EXPECT_FALSE(f.defaults->boolForKey(QStringLiteral("displayCueTimeOverlay")));
    EXPECT_EQ(f.mtkView->clears, clears + 1);
    EXPECT_EQ(title(KavioMenuAction::ToggleCueTimeOverlay), QStringLiteral("Show Cue Times Overlay on Preview"));
    c.toggleTimeDisplay();
    // With the time left on display, the title offers the way back to the current playlist time.
    EXPECT_TRUE(c.displayTimeLeft());
    EXPECT_EQ(title(KavioMenuAction::ToggleTimeDisplay), QStringLiteral("Display Current Playlist Time"));
    c.toggleTRTDisplay();
    EXPECT_FALSE(f.defaults->boolForKey(QStringLiteral("displayTRT")));
    c.toggleCueAutoScroll();
    EXPECT_EQ(title(KavioMenuAction::ToggleCueAutoScroll), QStringLiteral("Enable Auto-Scroll to Current Cue"));
}

// --- Start time and frame rate ----------------------------------------------------------------------

struct SettingsShow : SteppedShowFixture<> {
    // A show of two cues, 50 and 75 frames long, with the playlist controls added. At its 25
    // frames a second the cues last 2 s and 3 s, the base of the timecodes in the tests below.
    PlaylistControls controls;
    SettingsShow() : SteppedShowFixture({50, 75})
    {
        // Starts from the outlets the show already has and adds to them. A fresh set would cut off
        // the controls the base fixture connected.
        KavioVideoItemManagerOutlets o = controller->outlets();
        controls.connect(o);
        controller->setOutlets(o);
        // Popup and start field are set by hand to what the clock already uses, since this fixture
        // does not load the defaults. Without that, the first change in a test would also carry a
        // difference the test did not make.
        controls.frameRate.selectItemWithTag(QVTClockSMPTEFormat25);
        controls.startTime.setStringValue(QStringLiteral("00:00:00:00"));
        openJumps();
        settle();
    }
    // Lists each cue as "start-end", in list order. The end is the cue's last frame and not the
    // first one after it: 50 frames from zero are numbers 0 to 49, and at 25 a second number 49 is
    // 00:00:01:24.
    QStringList times()
    {
        QStringList out;
        for (const auto& cue : cues)
            out << cue->itemStartSMPTETime() + QLatin1Char('-') + cue->itemEndSMPTETime();
        return out;
    }
};

TEST(PlaylistSettings, StartTimeMovesEveryCueAndUndoesOnlyRealChanges)
{
    SettingsShow s;
    UndoManager& undo = s.app->preferencesUndo;
    s.controller->changeStartTime();
    EXPECT_FALSE(undo.canUndo());  // the same offset registers nothing

    s.controls.startTime.setStringValue(QStringLiteral("00:00:10:00"));
    s.controller->changeStartTime();
    s.settle();
    EXPECT_DOUBLE_EQ(s.clock->clockOffset(), 10.0);
    // Both cues move by the same 10 s and stay back to back: the first fills 10:00 to 11:24, the
    // second begins at 12:00, and its 75 frames end at 14:24.
    EXPECT_EQ(s.times(), (QStringList{"00:00:10:00-00:00:11:24", "00:00:12:00-00:00:14:24"}));
    EXPECT_EQ(s.defaults->stringForKey(QStringLiteral("defaultPlaylistStartTime")), QStringLiteral("00:00:10:00"));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Change Playlist Start Time"));
    EXPECT_EQ(s.controller->currentItem(), s.cues[0]);  // rewound to the first cue

    // Undo goes the whole way back: clock offset, cue times and the text in the field.
    ASSERT_TRUE(undo.undo());
    s.settle();
    EXPECT_DOUBLE_EQ(s.clock->clockOffset(), 0.0);
    EXPECT_EQ(s.times(), (QStringList{"00:00:00:00-00:00:01:24", "00:00:02:00-00:00:04:24"}));
    EXPECT_EQ(s.controls.startTime.stringValue(), QStringLiteral("00:00:00:00"));
    EXPECT_TRUE(undo.canRedo());

    // Text that is no timecode is refused; the field shows the offset again.
    s.controls.startTime.setStringValue(QStringLiteral("ten seconds"));
    s.controller->changeStartTime();
    EXPECT_DOUBLE_EQ(s.clock->clockOffset(), 0.0);
    EXPECT_EQ(s.controls.startTime.stringValue(), QStringLiteral("00:00:00:00"));
}

// The application controller's play decision on the real clock: a stop completes once the clock
// has stopped, a start starts the clock.
struct PlayingDelegate : FakeAppDelegate {
    using FakeAppDelegate::FakeAppDelegate;
    // The play button's state is read as the state wanted: 0 asks for a stop, 1 for a start. A
    // manager that is already gone takes neither branch, and the handler still runs, so a caller
    // waiting on it is not left hanging.
    void performTogglePlayWithCompletedHandler(std::function<void()> handler) override
    {
        log.add(play.state() ? QStringLiteral("app.play") : QStringLiteral("app.stop"));
        const auto manager = controller.lock();
        if (play.state() == 0 && manager) {
            // The handler is captured by value because the stop completes after this call has
            // returned. It is then queued on the main thread instead of being run inside the
            // clock's completion.
            manager->stopClockWithCompletedHandler([handler] {
                if (handler)
                    DispatchQueue::main().async(handler);
            });
            // Leaves here so that the handler does not also run at the end, before the clock has
            // stopped.
            return;
        }
        if (manager)
            manager->startClock();
        // A start has nothing to wait for, so its handler runs straight away.
        if (handler)
            handler();
    }
};

TEST(PlaylistSettings, FrameRateChangeWhilePlayingStopsConvertsRebuildsAndRestarts)
{
    SettingsShow s;
    auto playing = std::make_shared<PlayingDelegate>(s.log);
    // The new delegate shares the show's log, so its entries land beside the others. It has to
    // know the controller, be the controller's delegate and replace `s.app`, because the undo
    // manager is read from `s.app` further down.
    playing->controller = s.controller;
    s.app = playing;
    s.controller->setDelegate(playing);
    s.go();
    playing->play.setState(1);
    ASSERT_FALSE(s.nextTick().isEmpty());
    ASSERT_TRUE(s.clock->isRunning());
    // The log is read off here and dropped, so that the later look at the order of stop and start
    // concerns the rate change alone.
    s.calls();

    // Runs a change and sees it through to the restart; the action and its undo both go through
    // here. The button must be off as soon as the change returns. The clock is then stepped by
    // hand, up to 50 ticks, until the new format is in, and the main queue runs until clock and
    // button are on again. The result is false if that does not happen in 30 s.
    const auto changeAndRun = [&s, &playing](const std::function<void()>& change, std::int32_t format) {
        change();
        EXPECT_EQ(playing->play.state(), 0);
        // The stop completes at the clock's next cycle; the conversion and the restart follow.
        for (int i = 0; i < 50 && s.clock->smpteFormat() != format; ++i)
            s.nextTick();
        return DispatchQueue::runMainUntil([&] { return s.clock->isRunning() && playing->play.state() == 1; }, 30.0);
    };
    s.controls.frameRate.selectItemWithTag(QVTClockSMPTEFormat24);
    ASSERT_TRUE(changeAndRun([&s] { s.controller->changeFramerate(); }, QVTClockSMPTEFormat24));
    // The timecodes that follow count in this format. Frame 49 is 2 x 24 + 1, so the first cue
    // ends at 02:01. The second holds frames 50 to 124: 50 is 2 x 24 + 2 and 124 is 5 x 24 + 4,
    // which gives 02:02 to 05:04.
    EXPECT_EQ(s.clock->smpteFormat(), QVTClockSMPTEFormat24);
    // The cues are recounted at 24 frames a second: 50 and 75 frames of 25 were 2 s and 3 s.
    // These cues last whole frames: 50 and 75 frames now end at 24 frames a second's timecodes.
    EXPECT_EQ(s.times(), (QStringList{"00:00:00:00-00:00:02:01", "00:00:02:02-00:00:05:04"}));
    EXPECT_EQ(s.controller->currentItem(), s.cues[0]);
    const QStringList calls = s.calls();
    // The old rate has to be stopped before the new one is started: converting under a running
    // clock would change the cue times while they are in use.
    EXPECT_LT(calls.indexOf(QStringLiteral("app.stop")), calls.indexOf(QStringLiteral("app.play"))) << calls.join(' ').toStdString();
    EXPECT_EQ(s.defaults->stringForKey(QStringLiteral("defaultFrameRate")), s.controls.frameRate.titleOfSelectedItem());
    UndoManager& undo = s.app->preferencesUndo;
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Change Playlist Frame rate"));

    // Undoing stops, converts and restarts just as the change did. The frame counts were kept
    // throughout, so going back to 25 gives exactly the earlier timecodes, with no rounding left
    // over.
    ASSERT_TRUE(changeAndRun([&undo] { undo.undo(); }, QVTClockSMPTEFormat25));
    EXPECT_EQ(s.clock->smpteFormat(), QVTClockSMPTEFormat25);
    EXPECT_EQ(s.times(), (QStringList{"00:00:00:00-00:00:01:24", "00:00:02:00-00:00:04:24"}));
    EXPECT_EQ(s.controls.frameRate.selectedTag(), QVTClockSMPTEFormat25);
    EXPECT_TRUE(undo.canRedo());
    s.controller->stopClockWithCompletedHandler({});
    // A stop completes at the clock's next cycle, so it needs one more tick before the show is
    // taken down.
    s.nextTick();
}

// The test adds an item with tag 7, a value beyond the formats. The show starts at 25 frames a
// second, so ending at 30 means that the tag was brought down to the limit and applied, not
// ignored.
TEST(PlaylistSettings, FrameRateTagsAboveThreeApplyAsThree)
{
    SettingsShow s;
    s.controls.frameRate.addItem(QStringLiteral("60 fps"), 7);
    s.controls.frameRate.selectItemWithTag(7);
    s.controller->changeFramerate();
    s.settle();
    EXPECT_EQ(s.clock->smpteFormat(), QVTClockSMPTEFormat30);
}

// --- What reaches the cues ----------------------------------------------------------------------------

TEST(PlaylistSettings, DefaultDurationNotificationsReachRealCues)
{
    PlaylistFixture f;
    f.start();
    QTemporaryDir media;
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString path = media.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(image.save(path));
    // Set before the two cues are made, and long enough to leave ample room for the 5 s transition
    // chosen below.
    f.controller->storeDefaultNonMovieCueDuration(60.0);
    const auto following = f.controller->createItemWithPath(path);
    const auto own = f.controller->createItemWithPath(path);
    ASSERT_TRUE(following && own);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return following->isReady() && own->isReady(); }, 30.0));
    // The two cues differ in this flag: one follows the playlist's transition length, the other
    // keeps its own 1.5 s whatever the default becomes.
    following->setIsUsingDefaultTransitionDuration(true);
    own->setIsUsingDefaultTransitionDuration(false);
    own->setTransitionTime(1.5);

    // Starts at a value no fade can have, so the 0.5 found later must have come with the
    // notification. The observer writes to this local variable and is removed once both changes
    // are made.
    float fade = -1.0f;
    NotificationCenter::defaultCenter().addObserver(&fade, kKavioDefaultFadeDurationChangedNotification, f.controller.get(),
                                                    [&fade](const Notification& n) {
                                                        fade = n.userInfo.value(kKavioDefaultFadeDurationKey).toFloat();
                                                    });
    f.controls.transitionDuration.selectItemWithTitle(QStringLiteral("5"));
    f.controller->changeDefaultTransitionDuration();
    f.controls.fade.selectItemWithTitle(QStringLiteral("0.5"));
    f.controller->changeDefaultFadeDuration();
    NotificationCenter::defaultCenter().removeObserver(&fade);

    EXPECT_DOUBLE_EQ(following->transitionTime(), 5.0);
    EXPECT_DOUBLE_EQ(own->transitionTime(), 1.5);
    EXPECT_FLOAT_EQ(fade, 0.5f);
    EXPECT_EQ(f.defaults->stringForKey(QStringLiteral("defaultTransitionDuration")), QStringLiteral("5"));
    EXPECT_EQ(f.defaults->stringForKey(QStringLiteral("defaultFadeDuration")), QStringLiteral("0.5"));
    // A title that is no number is no length at all.
    f.controls.transitionDuration.addItem(QStringLiteral("long"), 999);
    f.controls.transitionDuration.selectItemWithTitle(QStringLiteral("long"));
    f.controller->changeDefaultTransitionDuration();
    // The earlier 5 s does not survive an unreadable title: the length becomes zero instead of
    // staying as it was.
    EXPECT_DOUBLE_EQ(f.controller->defaultTransitionDuration(), 0.0);
}

// A cue that counts its revalidations (and leaves its toggles as they were set: the cue's own
// rules would take the goto off a cue without a target).
class ToggleCue : public FixedLengthCue {
public:
    using FixedLengthCue::FixedLengthCue;
    void validateToggles() override { ++validations; }
    int validations = 0;
};

TEST(PlaylistSettings, AToggleChangesOnEverySelectedCue)
{
    ControllerFixture f;
    f.connected();
    const auto cues = f.addCues<ToggleCue>({30, 30, 30, 30});
    for (const auto& cue : cues)
        cue->gotoButton().enabled = true;
    // The fourth cue is left unselected as the counterpart: its state and its count of
    // revalidations must both stay at 0.
    for (int i = 0; i < 3; ++i)
        cues[size_t(i)]->setIsSelected(true);
    f.controller->cueToggleChangedOnSelectedItems(KavioToggleGoto, true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cues[size_t(i)]->gotoButton().state, 1) << i;
        EXPECT_EQ(cues[size_t(i)]->validations, 1) << i;
    }
    EXPECT_EQ(cues[3]->gotoButton().state, 0);
    EXPECT_EQ(cues[3]->validations, 0);
    // 99 names no toggle, so no button changes, yet the selected cues are revalidated all the same
    // and their count goes from 1 to 2.
    f.controller->cueToggleChangedOnSelectedItems(99, false);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cues[size_t(i)]->gotoButton().state, 1) << i;
        EXPECT_EQ(cues[size_t(i)]->validations, 2) << i;
    }
}

// --- Transport controls ----------------------------------------------------------------------------------

TEST(PlaylistSettings, ValidateTransportSetsTheControlsAndWaitsWhenCalledFromAnotherThread)
{
    ControllerFixture f;
    f.connected();
    KavioPlainButton master;
    KavioVideoItemManagerOutlets o = f.controller->outlets();
    o.masterButton = &master;
    f.controller->setOutlets(o);
    FakeAppDelegate& app = *f.app;
    // Both are switched on first, so that leaving them alone during loading and switching them off
    // afterwards can be told apart.
    app.play.setState(1);
    app.loop.setState(1);

    // While a project loads nothing changes.
    f.controller->setIsLoadingProject(true);
    f.controller->validateTransport();
    EXPECT_EQ(app.play.state(), 1);
    f.controller->setIsLoadingProject(false);

    f.controller->validateTransport();
    EXPECT_EQ(app.play.state(), 0);
    EXPECT_EQ(app.loop.state(), 0);
    // Playing is ended by way of the application and not just by flipping the button, so whatever
    // the application ties to the play button takes part too.
    EXPECT_TRUE(f.log.take().contains(QStringLiteral("app.togglePlay")));
    for (const KavioPlainButton* b : {&app.play, &app.loop, &app.rewind, &app.fastforward, &app.prevItem,
                                      &app.nextItem, &app.globalTransition, &master})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(app.timecodeFieldEnabled);
    EXPECT_FALSE(f.marker->enabled);

    // One cue of 15 s, current, validated from the clock thread: the call returns at once,
    // without waiting for the main thread, and the controls change when the main queue runs.
    const auto cues = f.addCues({450});  // 15 s at 30 frames a second
    f.controller->setCurrentItem(cues[0]);
    std::thread clockThread([&] {
        // Marks this thread as the clock's, one that must not be held up by the main thread. The
        // mark has to be set before validateTransport() is called.
        RealTimeThread::markCurrent("clock");
        f.controller->validateTransport();
    });
    clockThread.join();
    // The call has returned, but the main queue has not run since, so the control is still as it
    // was. That is what shows the update was queued and not made on the clock thread.
    EXPECT_FALSE(app.play.isEnabled());
    DispatchQueue::runMainUntil([&] { return app.play.isEnabled(); }, 30.0);
    EXPECT_TRUE(app.play.isEnabled());
    EXPECT_TRUE(app.prevItem.isEnabled());
    // A single cue has nothing after it, so next and the transition stay off, while previous is
    // available even on the first cue.
    EXPECT_FALSE(app.nextItem.isEnabled());
    EXPECT_FALSE(app.globalTransition.isEnabled());
    EXPECT_TRUE(app.timecodeFieldEnabled);
    // The jumps depend on the cue's 15 s: there is room for the one at 10 s, but not for those at
    // 20 and 30.
    EXPECT_TRUE(f.goto10.isEnabled());
    EXPECT_FALSE(f.goto20.isEnabled());
    EXPECT_FALSE(f.goto30.isEnabled());
    f.controller->setCurrentItem(nullptr);
}

}  // namespace
