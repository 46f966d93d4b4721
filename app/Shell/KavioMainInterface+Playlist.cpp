// The playlist pane's actions and the cue list controller's items of the View menu.

#include "Interfaces/KavioMainInterface.h"

#include "Controller/KavioVideoItemManager.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorWell.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"
#include "UndoManager.h"

#include <QAction>
#include <QMenu>
#include <QShortcut>

#include <utility>

namespace {

using Action = void (KavioVideoItemManager::*)();

// What a control's action runs: the controller's step, while the controller lives.
std::function<void()> run(const std::weak_ptr<KavioVideoItemManager>& controller, Action action)
{
    // The weak handle is copied into the function, which therefore stays valid after the caller's
    // local variable is gone. Locking it keeps the controller alive until the step has returned.
    return [controller, action] {
        if (const auto self = controller.lock())
            ((*self).*action)();
    };
}

// Outlets are typed as interfaces, while the action is set on the concrete control named as the
// first template argument. A null outlet, or one of another class, fails the cast and is skipped
// without a message.
template <typename Control, typename Interface>
void setAction(Interface* control, const std::weak_ptr<KavioVideoItemManager>& controller, Action action)
{
    if (auto* widget = dynamic_cast<Control*>(control))
        widget->setAction(run(controller, action));
}

}  // namespace

// Connects each control of the pane to one controller step. The steps take no argument, so a step
// is not told which control set it off. controller_, preferencesUndoManager_ and
// preferencesWindow_ must be set up before.
void KavioMainInterface::connectPlaylistPane(const KavioVideoItemManagerOutlets& c)
{
    const std::weak_ptr<KavioVideoItemManager> controller = controller_;
    using M = KavioVideoItemManager;
    // The first entry names std::pair and so fixes the element type; the other entries must
    // convert to it. That is why popups, wells, toggles and fields each have a loop of their own.
    // The three cue time overlay popups share one step.
    for (const auto& [popup, action] : {std::pair{c.frameratePopup, &M::changeFramerate},
                                        {c.playbackModeOnOpen, &M::changePlaybackModeOnOpen},
                                        {c.defaultTransitionPopup, &M::changeDefaultTransition},
                                        {c.defaultTransitionDurationPopup, &M::changeDefaultTransitionDuration},
                                        {c.defaultFadeDurationPopup, &M::changeDefaultFadeDuration},
                                        {c.defaultCueViewStatePopup, &M::changeDefaultCueViewStates},
                                        {c.jumpBehaviourPopup, &M::changeJumpBehaviour},
                                        {c.panicBehaviourPopup, &M::changePanicBehaviour},
                                        {c.renderingDeinterlacePopup, &M::changeRenderingDeinterlaceMode},
                                        {c.cueTimesOverlayPosition, &M::changeCueTimesOverlay},
                                        {c.cueTimesOverlaySize, &M::changeCueTimesOverlay},
                                        {c.cueTimesOverlayColor, &M::changeCueTimesOverlay},
                                        {c.subtitleOverlaySize, &M::changeSubtitlesOverlayFontSize},
                                        {c.subtitleOverlayFont, &M::changeSubtitlesOverlayFont}})
        setAction<KavioPopUpButton>(popup, controller, action);
    for (const auto& [well, action] : {std::pair{c.matteColorWell, &M::changeMatteColor},
                                       {c.subtitleOverlayFontColor, &M::changeSubtitlesOverlayFontColor},
                                       {c.subtitleOverlayBackgroundColor, &M::changeSubtitlesOverlayBackgroundColor}})
        setAction<KavioColorWell>(well, controller, action);
    // Toggles take their action through the outlet's own type, so a null check replaces the cast.
    // The first five share a single step, which stores the playlist's toggle defaults.
    for (const auto& [toggle, action] : {std::pair{c.defaultToggleAudio, &M::storePlaylistToggleDefaults},
                                         {c.defaultToggleFadeIn, &M::storePlaylistToggleDefaults},
                                         {c.defaultToggleFadeOut, &M::storePlaylistToggleDefaults},
                                         {c.defaultTogglePlaylistLoop, &M::storePlaylistToggleDefaults},
                                         {c.defaultTogglePlaylistTransition, &M::storePlaylistToggleDefaults},
                                         {c.defaultToggleTransition, &M::changeDefaultToggleTransition},
                                         {c.defaultToggleLoop, &M::changeDefaultToggleLoop},
                                         {c.defaultTogglePauseAtBeginning, &M::changeDefaultTogglePauseAtBeginning},
                                         {c.defaultTogglePauseAtEnd, &M::changeDefaultTogglePauseAtEnd},
                                         {c.autoStartButton, &M::changeAutoStart},
                                         {c.autoFullscreenButton, &M::changeAutoFullscreen}})
        if (toggle)
            toggle->setAction(run(controller, action));
    // editingFinished comes on Return or when the field loses focus, so a half-typed start time
    // does not reach the controller at each key. The field is also the connection's context, which
    // ends the connection with it.
    for (const auto& [field, action] : {std::pair{c.startTimeField, &M::changeStartTime},
                                        {c.defaultNonMovieCueDurationField, &M::changeDefaultNonMovieCueDuration},
                                        {c.defaultBrowserSourceURLField, &M::changeDefaultBrowserSourceURL}})
        if (auto* edit = dynamic_cast<KavioTextField*>(field))
            QObject::connect(edit, &QLineEdit::editingFinished, edit, run(controller, action));

    // The preferences have an undo manager apart from undoManager_, which serves the position bar.
    // The shortcuts capture it by reference, so it must live as long as they can fire.
    UndoManager& undo = *preferencesUndoManager_;
    // A QShortcut acts by default only while its parent's window is active, so undo here leaves
    // the main window's edits alone. The window is also the parent that deletes both shortcuts.
    auto* undoShortcut = new QShortcut(QKeySequence::Undo, preferencesWindow_.get());
    QObject::connect(undoShortcut, &QShortcut::activated, undoShortcut, [&undo] { undo.undo(); });
    auto* redoShortcut = new QShortcut(QKeySequence::Redo, preferencesWindow_.get());
    QObject::connect(redoShortcut, &QShortcut::activated, redoShortcut, [&undo] { undo.redo(); });
}

// Adds one entry for each display toggle, in the order listed. controller_ must exist already, as
// it is asked for the titles while the menu is built.
void KavioMainInterface::addPlaylistViewItems(QMenu* view)
{
    const std::weak_ptr<KavioVideoItemManager> controller = controller_;
    using M = KavioVideoItemManager;
    // Titled before the menu shows by the controller's validation.
    for (const auto& [menuAction, action] :
         {std::pair{KavioMenuAction::ToggleTimeDisplay, &M::toggleTimeDisplay},
          {KavioMenuAction::ToggleTRTDisplay, &M::toggleTRTDisplay},
          {KavioMenuAction::ToggleCueTimeOverlay, &M::toggleCueTimeOverlay},
          {KavioMenuAction::ToggleSubtitlesDisplay, &M::toggleSubtitlesDisplay},
          {KavioMenuAction::ToggleRenderingFPSDisplay, &M::toggleRenderingFPSDisplay},
          {KavioMenuAction::ToggleCueAutoScroll, &M::toggleCueAutoScroll}}) {
        // The title comes from the same validation that renews it later, so the first text already
        // fits the current state.
        QAction* item = view->addAction(controller_->validateUserInterfaceItem(menuAction).title, run(controller, action));
        // Stores the enum value as an int on the item, so code that holds only the QAction can
        // tell which menu action to validate.
        item->setProperty("kavioMenuAction", int(menuAction));
    }
}
