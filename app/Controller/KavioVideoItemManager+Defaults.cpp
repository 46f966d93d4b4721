/*
 * Moves the playlist settings between the defaults store, the preference controls and the
 * manager's own properties. loadPlaylistDefaults goes from store to controls and seeds absent
 * keys, while the change handlers go the other way and write their key once the control has its
 * final state. Transition, loop and the two pause toggles depend on one another, so their states
 * pass through shared rule functions before they are stored. Duration and address edits run
 * through methods that register themselves for undo. The rest flips the View menu's display
 * switches and gathers the snapshot from which menu items are validated.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "Rendering/QVTMetalManager.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Support/KavioColor.h"
#include "Interfaces/KavioColorWellInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QGuiApplication>

#include <cmath>
#include <tuple>

// The playlist defaults: read at launch into the controls, written back by each control at once.

namespace {

// Reduces a button to 0 or 1, so the result can be compared with another state or stored as a
// bool: a missing button gives 0, and a state of -1 gives 1.
int stateOf(const KavioButtonInterface* button)
{
    return button && button->state() != 0 ? 1 : 0;
}

// Both windows' undo managers, for switching registration off around the load.
std::vector<UndoManager*> windowUndoManagers(AppDelegateInterface* app)
{
    // With no app the list is empty, and the loops that switch registration off and on do nothing.
    if (!app)
        return {};
    // The main undo manager comes by reference and is always listed; the preferences one may be
    // null and is then left out, so callers can dereference every entry without a check.
    std::vector<UndoManager*> managers{&app->undoManager()};
    if (UndoManager* preferences = app->preferencesUndoManager())
        managers.push_back(preferences);
    return managers;
}

}  // namespace

// The order matters: the toggles are restored before the coupling rules read them, and the
// controls are filled before the four change calls at the end. A key missing from the store is
// seeded from a fallback, a control or a property, so the next launch finds a value.
void KavioVideoItemManager::loadPlaylistDefaults()
{
    const KavioVideoItemManagerOutlets& o = outlets_;
    const auto app = delegate();
    // The same list serves the disabling here and the enabling at the end, so the two stay
    // balanced for each manager.
    const std::vector<UndoManager*> undoManagers = windowUndoManagers(app.get());
    // Filling the controls from the store must not leave undo steps behind. Registration stays off
    // until the last loop of this method, so an early return added in between would leave it off.
    for (UndoManager* undo : undoManagers)
        undo->disableUndoRegistration();

    // An absent matte colour falls back to opaque green, passed as a record because that is the
    // form in which the default is kept.
    const KavioColor matte = KavioColor::fromRecord(colorDefault(QStringLiteral("matteColor"), KavioColor{0.0, 1.0, 0.0, 1.0}.toRecord()));
    // The well gets the colour with its alpha forced to 1, while the Metal manager gets the stored
    // alpha. A matte saved with alpha 0.5 therefore shows as opaque in the well and still renders
    // with 0.5.
    if (o.matteColorWell)
        o.matteColorWell->setColor(KavioColor{matte.red, matte.green, matte.blue, 1.0}.toQColor());
    metalManager().setMatteColor({matte.red, matte.green, matte.blue, matte.alpha});

    // Only the first entry spells out std::tuple: the list's element type is deduced from it and
    // the other entries convert to that type. The third column is the value stored when the key is
    // absent.
    for (const auto& [key, toggle, fallback] :
         {std::tuple{"defaultToggleAudio", o.defaultToggleAudio, true},
          {"defaultToggleFadeIn", o.defaultToggleFadeIn, false},
          {"defaultToggleFadeOut", o.defaultToggleFadeOut, false},
          {"defaultToggleTransition", o.defaultToggleTransition, false},
          {"defaultTogglePauseAtBeginning", o.defaultTogglePauseAtBeginning, false},
          {"defaultTogglePauseAtEnd", o.defaultTogglePauseAtEnd, true},
          {"defaultToggleLoop", o.defaultToggleLoop, false},
          {"defaultTogglePlaylistLoop", o.defaultTogglePlaylistLoop, false},
          {"defaultTogglePlaylistTransition", o.defaultTogglePlaylistTransition, true}}) {
        const QString name = QString::fromLatin1(key);
        // hasKey tells a stored false from a key never written: defaultTogglePauseAtEnd stored as
        // false sets its button to 0, but absent it is seeded with true. Seeding does not touch
        // the button.
        if (!defaults_.hasKey(name))
            defaults_.setBool(fallback, name);
        else if (toggle)
            toggle->setState(defaults_.boolForKey(name) ? 1 : 0);
    }

    // Popups matched by title: a stored title no item carries gives way to the selection.
    const auto restoreTitle = [this](const char* key, KavioPopUpButtonInterface* popup) {
        const QString name = QString::fromLatin1(key);
        if (!popup)
            return;
        if (defaults_.hasKey(name) && popup->selectItemWithTitle(defaults_.stringForKey(name)))
            return;
        // Reached when the key is absent or its title matched no item, so afterwards store and
        // popup agree. Without a popup the stored title is left as it was.
        defaults_.setString(popup->titleOfSelectedItem(), name);
    };
    restoreTitle("defaultFrameRate", o.frameratePopup);
    const QString startTimeKey = QStringLiteral("defaultPlaylistStartTime");
    // The start time is kept as SMPTE text rather than seconds, so it goes into the field without
    // conversion.
    if (!defaults_.hasKey(startTimeKey))
        defaults_.setString(QStringLiteral("00:00:00:00"), startTimeKey);
    else if (o.startTimeField)
        o.startTimeField->setStringValue(defaults_.stringForKey(startTimeKey));
    restoreTitle("defaultFadeDuration", o.defaultFadeDurationPopup);
    restoreTitle("defaultTransitionDuration", o.defaultTransitionDurationPopup);

    const QString durationKey = QStringLiteral("defaultNonMovieCueDuration");
    // Absent, the current value is stored; either way the field shows it.
    if (!defaults_.hasKey(durationKey))
        defaults_.setFloat(float(defaultNonMovieCueDuration()), durationKey);
    // The setter raises the value to at least one frame and writes the field. A stored 0 thus
    // gives a property of one frame, while the store keeps its 0 until the next edit.
    setDefaultNonMovieCueDuration(defaults_.doubleForKey(durationKey));

    const QString viewStateKey = QStringLiteral("defaultCueViewState");
    if (defaults_.hasKey(viewStateKey))
        setDefaultCueViewState(std::int32_t(defaults_.integerForKey(viewStateKey)));
    else
        defaults_.setInteger(defaultCueViewState(), viewStateKey);

    const QString urlKey = QStringLiteral("defaultBrowserSourceURL");
    // The first address comes from whatever text the field holds, or is an empty string when there
    // is no field.
    if (!defaults_.hasKey(urlKey))
        defaults_.setString(o.defaultBrowserSourceURLField ? o.defaultBrowserSourceURLField->stringValue() : QString(), urlKey);
    // Reading back from the store gives a fresh seed and a saved address the same path into the
    // property and the field.
    setDefaultBrowserSourceURL(defaults_.stringForKey(urlKey));
    if (o.defaultBrowserSourceURLField)
        o.defaultBrowserSourceURLField->setStringValue(defaultBrowserSourceURL());

    // Selected from the property rather than the store, so the popup is right whether the key was
    // loaded or has just been seeded.
    if (o.defaultCueViewStatePopup)
        o.defaultCueViewStatePopup->selectItemWithTag(defaultCueViewState());
    // Has to follow the toggle loop above, because the rule works on the states the buttons show.
    // It may change their state and enabling; applyToggleRule itself writes nothing to the store.
    handleDefaultCueToggleStates();

    // Popups matched by tag: a tag no item carries leaves the popup, the property takes it.
    for (const auto& [key, popup, get, set] :
         {std::tuple{"defaultJumpBehaviour", o.jumpBehaviourPopup, &KavioVideoItemManager::jumpBehaviour,
                     &KavioVideoItemManager::setJumpBehaviour},
          {"defaultPanicBehaviour", o.panicBehaviourPopup, &KavioVideoItemManager::panicBehaviour,
           &KavioVideoItemManager::setPanicBehaviour}}) {
        const QString name = QString::fromLatin1(key);
        // A stored tag goes into the property first, and the popup is then selected from the
        // getter, so it shows what the property holds. An absent key takes the property's present
        // value as its seed.
        if (defaults_.hasKey(name)) {
            (this->*set)(std::int32_t(defaults_.integerForKey(name)));
            if (popup)
                popup->selectItemWithTag((this->*get)());
        } else {
            defaults_.setInteger((this->*get)(), name);
        }
    }
    const QString transitionKey = QStringLiteral("defaultTransitionType");
    // No property is set for the transition type here: the store and the popup's selection hold
    // it.
    if (!defaults_.hasKey(transitionKey))
        defaults_.setInteger(KavioTransitionTypeDissolve, transitionKey);
    else if (o.defaultTransitionPopup)
        o.defaultTransitionPopup->selectItemWithTag(defaults_.integerForKey(transitionKey));

    if (app) {
        // The main window's Loop button follows the playlist toggle, not the stored key directly,
        // so a missing toggle counts as off.
        const int playlistLoop = stateOf(o.defaultTogglePlaylistLoop);
        KavioButtonInterface* loop = app->loopButton();
        if (loop && loop->state() != playlistLoop)
            loop->setState(playlistLoop);
        // Called even when there is no Loop button or it already showed the right state, since the
        // list's looping is separate from the button.
        shouldLoop(playlistLoop != 0);
        KavioButtonInterface* global = app->globalTransitionButton();
        const int playlistTransition = stateOf(o.defaultTogglePlaylistTransition);
        if (global && global->state() != playlistTransition)
            global->setState(playlistTransition);
    }
    // One request covers all the seeds written above.
    defaults_.synchronizeSoon();

    // These four run after the popups and the start field have been filled, and before
    // registration is switched on again, so nothing they do becomes an undo step.
    changeFramerate();
    changeStartTime();
    changeDefaultFadeDuration();
    changeDefaultTransitionDuration();
    for (UndoManager* undo : undoManagers)
        undo->enableUndoRegistration();
}

// --- Coupling rules of the default toggles --------------------------------------------------------

namespace {

using ToggleRule = KavioDefaultToggleStates (*)(KavioDefaultToggleStates);

// Reads the four buttons into a plain value, lets the rule work out new states, and writes back
// both state and enabling. The buttons, the states and the results must keep one order:
// transition, loop, pause at beginning, pause at end. Swapping two in one list alone would drive
// the wrong buttons.
void applyToggleRule(const KavioVideoItemManagerOutlets& o, ToggleRule rule)
{
    KavioButtonInterface* const buttons[] = {o.defaultToggleTransition, o.defaultToggleLoop,
                                             o.defaultTogglePauseAtBeginning, o.defaultTogglePauseAtEnd};
    const auto read = [](const KavioButtonInterface* b) {
        // A missing button reads as off but enabled, so the rule does not take it for a control
        // that was locked. Whatever the rule returns for it is dropped below.
        return KavioDefaultToggleStates::Toggle{b && b->state() != 0, !b || b->isEnabled()};
    };
    KavioDefaultToggleStates states{read(buttons[0]), read(buttons[1]), read(buttons[2]), read(buttons[3])};
    states = rule(states);
    const KavioDefaultToggleStates::Toggle result[] = {states.transition, states.loop, states.pauseAtBeginning,
                                                       states.pauseAtEnd};
    for (int i = 0; i < 4; ++i) {
        if (!buttons[i])
            continue;
        buttons[i]->setState(result[i].on ? 1 : 0);
        buttons[i]->setEnabled(result[i].enabled);
    }
}

}  // namespace

void KavioVideoItemManager::handleDefaultCueToggleStates()
{
    // The leading :: picks the free rule function; without it the name would find this member
    // function of the same name.
    applyToggleRule(outlets_, &::handleDefaultCueToggleStates);
}

// Run after transition or loop has changed, so the pauses can follow.
void KavioVideoItemManager::handleDefaultPauseToggleStates()
{
    applyToggleRule(outlets_, &::handleDefaultPauseToggleStates);
}

// The opposite direction: run after one of the pauses has changed, so loop and transition can
// follow.
void KavioVideoItemManager::handleDefaultLoopAndTransitionToggleStates()
{
    applyToggleRule(outlets_, &::handleDefaultLoopAndTransitionToggleStates);
}

// Writes the listed toggles in one go. The cue's transition and loop are not among them; their own
// change handlers store those. A missing button leaves its stored value alone, whereas storeToggle
// would write false.
void KavioVideoItemManager::storePlaylistToggleDefaults()
{
    const KavioVideoItemManagerOutlets& o = outlets_;
    for (const auto& [key, toggle] : {std::pair{"defaultToggleAudio", o.defaultToggleAudio},
                                      {"defaultToggleFadeIn", o.defaultToggleFadeIn},
                                      {"defaultToggleFadeOut", o.defaultToggleFadeOut},
                                      {"defaultTogglePauseAtBeginning", o.defaultTogglePauseAtBeginning},
                                      {"defaultTogglePauseAtEnd", o.defaultTogglePauseAtEnd},
                                      {"defaultTogglePlaylistLoop", o.defaultTogglePlaylistLoop},
                                      {"defaultTogglePlaylistTransition", o.defaultTogglePlaylistTransition}})
        if (toggle)
            defaults_.setBool(toggle->state() != 0, QString::fromLatin1(key));
    defaults_.synchronizeSoon();
}

namespace {

// Stores the button's state as it stands at the call, so any coupling rule has to run first. A
// missing button is stored as false.
void storeToggle(UserDefaults& defaults, const char* key, const KavioButtonInterface* toggle)
{
    defaults.setBool(stateOf(toggle) != 0, QString::fromLatin1(key));
    defaults.synchronizeSoon();
}

// Transition and loop exclude each other: the one switched on turns the other off and disables it.
void excludeOther(const KavioButtonInterface* changed, KavioButtonInterface* other)
{
    if (!other)
        return;
    if (stateOf(changed)) {
        other->setState(0);
        other->setEnabled(false);
    } else {
        // Gives the other button back to the user but does not restore its state. If transition
        // was on when loop was switched on, it stays off after loop is switched off again.
        other->setEnabled(true);
    }
}

}  // namespace

void KavioVideoItemManager::changeDefaultTogglePauseAtBeginning()
{
    // The rule writes back all four buttons, including this one, so the state is stored only after
    // it has run.
    handleDefaultLoopAndTransitionToggleStates();
    storeToggle(defaults_, "defaultTogglePauseAtBeginning", outlets_.defaultTogglePauseAtBeginning);
}

void KavioVideoItemManager::changeDefaultTogglePauseAtEnd()
{
    handleDefaultLoopAndTransitionToggleStates();
    storeToggle(defaults_, "defaultTogglePauseAtEnd", outlets_.defaultTogglePauseAtEnd);
}

void KavioVideoItemManager::changeDefaultToggleTransition()
{
    // The exclusion comes first so that the pause rule sees the final pair of transition and loop.
    // In the reverse order it could judge a loop that is about to be cleared.
    excludeOther(outlets_.defaultToggleTransition, outlets_.defaultToggleLoop);
    handleDefaultPauseToggleStates();
    storeToggle(defaults_, "defaultToggleTransition", outlets_.defaultToggleTransition);
}

void KavioVideoItemManager::changeDefaultToggleLoop()
{
    // The mirror case: switching loop on clears and disables transition before the pause rule
    // reads either of them.
    excludeOther(outlets_.defaultToggleLoop, outlets_.defaultToggleTransition);
    handleDefaultPauseToggleStates();
    storeToggle(defaults_, "defaultToggleLoop", outlets_.defaultToggleLoop);
}

// --- Default durations and addresses ---------------------------------------------------------------

void KavioVideoItemManager::changeDefaultNonMovieCueDuration()
{
    if (!outlets_.defaultNonMovieCueDurationField)
        return;
    // The typed SMPTE text becomes seconds and takes the undoable path, whose setter then rewrites
    // the field with the duration actually kept.
    undoChangeDefaultNonMovieCueDuration(masterClock_->secondsForSMPTEString(outlets_.defaultNonMovieCueDurationField->stringValue()));
    if (const auto app = delegate())
        app->endPreferencesEditing();
}

// Serves the edit, its undo and its redo. Changing 5 seconds to 8 registers a call with 5; running
// that sets 5 and registers a call with 8.
void KavioVideoItemManager::undoChangeDefaultNonMovieCueDuration(double seconds)
{
    const double old = defaultNonMovieCueDuration();
    setDefaultNonMovieCueDuration(seconds);
    registerPreferencesUndo([old](KavioVideoItemManager& self) { self.undoChangeDefaultNonMovieCueDuration(old); },
                            QStringLiteral("Change Default non-Movie Cue Duration"));
    // Stores the property rather than the argument, so the one-frame minimum reaches the store
    // too: entering 0 saves one frame.
    defaults_.setFloat(float(defaultNonMovieCueDuration()), QStringLiteral("defaultNonMovieCueDuration"));
    defaults_.synchronizeSoon();
}

void KavioVideoItemManager::setDefaultNonMovieCueDuration(double seconds)
{
    // NaN fails every comparison: it takes the one frame too.
    const double frame = masterClock_->frameTimeOfCurrentSMPTEFormat();
    // With a frame of 0.04 seconds, 0.01 becomes 0.04 and 5 stays 5. The form of the comparison
    // matters: std::max(seconds, frame) would hand a NaN straight through.
    storeDefaultNonMovieCueDuration(seconds > frame ? seconds : frame);
    if (outlets_.defaultNonMovieCueDurationField)
        outlets_.defaultNonMovieCueDurationField->setStringValue(masterClock_->smpteRepresentationOfTime(defaultNonMovieCueDuration()));
}

void KavioVideoItemManager::changeDefaultBrowserSourceURL()
{
    if (!outlets_.defaultBrowserSourceURLField)
        return;
    undoChangeDefaultBrowserSourceURL(outlets_.defaultBrowserSourceURLField->stringValue());
    if (const auto app = delegate())
        app->endPreferencesEditing();
}

// Registers itself like the duration's method, but keeps and stores the text exactly as given.
void KavioVideoItemManager::undoChangeDefaultBrowserSourceURL(const QString& url)
{
    const QString old = defaultBrowserSourceURL();
    setDefaultBrowserSourceURL(url);
    // An undo also puts the address back into the field.
    if (outlets_.defaultBrowserSourceURLField && outlets_.defaultBrowserSourceURLField->stringValue() != url)
        outlets_.defaultBrowserSourceURLField->setStringValue(url);
    // The old address is captured by value, and the manager arrives as an argument instead of
    // being captured.
    registerPreferencesUndo([old](KavioVideoItemManager& self) { self.undoChangeDefaultBrowserSourceURL(old); },
                            QStringLiteral("Change Default Browser Source URL"));
    defaults_.setString(url, QStringLiteral("defaultBrowserSourceURL"));
    defaults_.synchronizeSoon();
}

// --- Behaviour popups and switches -------------------------------------------------------------------

namespace {

// The popup's selected tag into the property and the default; nothing without the popup.
template <typename Set>
void storeTag(UserDefaults& defaults, const KavioPopUpButtonInterface* popup, const char* key, Set set)
{
    if (!popup)
        return;
    const auto tag = std::int32_t(popup->selectedTag());
    set(tag);
    // Stores the popup's tag itself, not what the setter made of it.
    defaults.setInteger(tag, QString::fromLatin1(key));
    defaults.synchronizeSoon();
}

}  // namespace

void KavioVideoItemManager::changeJumpBehaviour()
{
    storeTag(defaults_, outlets_.jumpBehaviourPopup, "defaultJumpBehaviour", [this](std::int32_t t) { setJumpBehaviour(t); });
}

void KavioVideoItemManager::changePanicBehaviour()
{
    storeTag(defaults_, outlets_.panicBehaviourPopup, "defaultPanicBehaviour", [this](std::int32_t t) { setPanicBehaviour(t); });
}

void KavioVideoItemManager::changeDefaultCueViewStates()
{
    storeTag(defaults_, outlets_.defaultCueViewStatePopup, "defaultCueViewState",
             [this](std::int32_t t) { setDefaultCueViewState(t); });
}

void KavioVideoItemManager::changeAutoStart()
{
    storeToggle(defaults_, "autoStart", outlets_.autoStartButton);
}

void KavioVideoItemManager::changeAutoFullscreen()
{
    storeToggle(defaults_, "autoFullscreen", outlets_.autoFullscreenButton);
}

void KavioVideoItemManager::changeRenderingDeinterlaceMode()
{
    // The property takes only the low eight bits of the tag, while the store keeps all of it: a
    // tag of 258 would set mode 2 and store 258.
    storeTag(defaults_, outlets_.renderingDeinterlacePopup, "deinterlaceMode",
             [this](std::int32_t t) { setDeinterlaceMode(t & 0xff); });
    // Posted after storeTag, so observers find the property and the default already changed.
    // Without a popup nothing changed and nothing is posted.
    if (outlets_.renderingDeinterlacePopup)
        NotificationCenter::defaultCenter().post(kKavioDeinterlaceStateChangedNotification, this);
}

// --- The View menu's display toggles --------------------------------------------------------------------

namespace {

bool flipDefault(UserDefaults& defaults, const char* key)
{
    const QString name = QString::fromLatin1(key);
    // Flips the stored value, which is also what menuState reads back for these switches.
    const bool on = !defaults.boolForKey(name);
    defaults.setBool(on, name);
    defaults.synchronizeSoon();
    return on;
}

}  // namespace

void KavioVideoItemManager::toggleTimeDisplay()
{
    const bool timeLeft = !displayTimeLeft();
    setDisplayTimeLeft(timeLeft);
    const auto current = currentItem();
    // Shows the other reading at once: the cue's remaining time or the clock's time. With no
    // current cue only the setting changes.
    if (const auto app = delegate(); app && current)
        app->displayTimeIfNeeded(timeLeft ? current->timeLeftSMPTE() : masterClock_->clockSMPTETime());
}

void KavioVideoItemManager::toggleTRTDisplay()
{
    flipDefault(defaults_, "displayTRT");
    // The flip comes first, so the cues refresh their times with the new setting already in the
    // store.
    onItemsQueue([this] {
        for (const auto& item : *items())
            item->displayItemTimes();
    });
}

void KavioVideoItemManager::toggleCueAutoScroll()
{
    flipDefault(defaults_, "autoScrollToCurrentCue");
}

void KavioVideoItemManager::flipOverlayDefault(const char* key)
{
    flipDefault(defaults_, key);
    // The overlay settings are read again right after the flip so that they follow the store. The
    // view is held weakly and is asked to clear only while it exists.
    readOverlayDefaults();
    if (const auto view = outlets_.mtkView.lock())
        view->setShouldClear(true);
}

void KavioVideoItemManager::toggleCueTimeOverlay()
{
    flipOverlayDefault("displayCueTimeOverlay");
}

void KavioVideoItemManager::toggleSubtitlesDisplay()
{
    flipOverlayDefault("displaySubtitles");
}

void KavioVideoItemManager::toggleRenderingFPSDisplay()
{
    flipOverlayDefault("displayRenderingFPS");
}

// --- Menu validation ------------------------------------------------------------------------------------

KavioMenuState KavioVideoItemManager::menuState() const
{
    // Collects everything validation needs into one plain value, so the decision itself needs no
    // access to the manager.
    KavioMenuState s;
    s.markerDragging = isPlayheadMarkerDragging();
    s.slave = masterClock_->isMTCSlave() || masterClock_->isLTCSlave();
    s.transcoding = isTranscoding();
    s.playing = isPlaying();
    s.loadingProject = isLoadingProject();
    s.masterFader = masterSliderValue();
    s.jumpToSelectedEnabled = isJumpToSelectedItemEnabled();
    s.canStepPrev = canStepPrevFrame();
    s.canStepNext = canStepNextFrame();
    // "xcb" is Qt's name for its X11 platform plugin, so a Wayland session reports window capture
    // as unavailable.
    s.windowCaptureAvailable = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto app = delegate();
    s.cueListIsFirstResponder = app && app->isCueListFirstResponder();

    // Held in one local so that the iterators compared below all belong to the same list.
    const auto list = items();
    s.listEmpty = list->empty();
    s.anySelected = std::any_of(list->begin(), list->end(), [](const auto& item) { return item->isSelected(); });
    const auto current = currentItem();
    const auto reference = lastClickedItem() ? lastClickedItem() : current;
    const auto at = std::find(list->begin(), list->end(), reference);
    // The reference is the last clicked cue, or else the current one. If it is no longer in the
    // list, both flags keep their defaults. The first of three cues has only a next, the second
    // has both, and a single cue has neither.
    if (reference && at != list->end()) {
        s.referenceHasPrevious = at != list->begin();
        s.referenceHasNext = std::next(at) != list->end();
    }
    if (current) {
        s.hasCurrent = true;
        s.currentMediaType = current->mediaType();
        s.currentIsMissing = current->isMissing();
        s.currentIsSelected = current->isSelected();
        // A point counts as set when its time is not zero, so an in point at exactly 0 is the same
        // as none.
        s.currentHasInOrOutPoint = current->inTimeAtCurrentPlaybackSpeed().seconds() != 0.0 ||
                                   current->outTimeAtCurrentPlaybackSpeed().seconds() != 0.0;
    }
    s.displayTimeLeft = displayTimeLeft();
    s.displayTRT = defaults_.boolForKey(QStringLiteral("displayTRT"));
    s.displayCueTimeOverlay = defaults_.boolForKey(QStringLiteral("displayCueTimeOverlay"));
    s.displaySubtitles = defaults_.boolForKey(QStringLiteral("displaySubtitles"));
    s.displayRenderingFPS = defaults_.boolForKey(QStringLiteral("displayRenderingFPS"));
    s.autoScrollToCurrentCue = defaults_.boolForKey(QStringLiteral("autoScrollToCurrentCue"));
    return s;
}

KavioMenuValidation KavioVideoItemManager::validateUserInterfaceItem(KavioMenuAction action) const
{
    // The state is gathered anew for each call, so no cached value can go stale between two
    // openings of a menu.
    return validateMenuAction(action, menuState());
}
