/*
 * Turns a click on a cue row's button into a change on the selected cues, applies such a change to
 * one cue, and works out which toggles may be used together. The click path settles the button's
 * state, selects the row if needed and hands code and state to the manager. The per-cue path maps
 * a code to one setter, which updates the button and whatever cue field or renderer goes with it.
 * Validation uses those same setters, so a button must be switched off before it is disabled.
 */
#include "Cue/KavioVideoItem.h"

#include "Log.h"
#include "NotificationCenter.h"

// --- The row's actions -----------------------------------------------------------------------------

std::shared_ptr<KavioVideoItemManagerInterface> KavioVideoItem::selectItemIfNotSelected()
{
    const auto controller = manager();
    // The lock yields null when no shared_ptr owns the cue, and callers then get the same null as
    // for a cue without a manager.
    const auto self = weak_from_this().lock();
    if (!controller || !self)
        return nullptr;
    if (!isSelected())
        controller->selectItem(self);
    return controller;
}

void KavioVideoItem::toggleActionFromUI(KavioRowButton& button, KavioToggleCode code, KavioToggleSender sender)
{
    KavioCueChangeBatch batch(*this);
    // Leaving here keeps both the button's state and the selection as they were.
    if (!button.enabled)
        return;
    // A button click has flipped its state already; a menu entry has not.
    if (sender == KavioToggleSender::MenuItem)
        button.state = button.state == 1 ? 0 : 1;
    // A click on an unselected row's toggle acts on that cue alone.
    if (const auto controller = selectItemIfNotSelected())
        controller->cueToggleChangedOnSelectedItems(code, button.state == 1);
}

// This wrapper and those after it pair a button with its code. The two must match: the new state
// is read from the button, while the code tells the manager which toggle to change.
void KavioVideoItem::changeAudioOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(soundButton_, KavioToggleSound, sender);
}

void KavioVideoItem::changeFadeInOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(fadeInButton_, KavioToggleFadeIn, sender);
}

void KavioVideoItem::changeFadeOutOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(fadeOutButton_, KavioToggleFadeOut, sender);
}

void KavioVideoItem::changePauseAtBeginningOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(pauseAtBeginningButton_, KavioTogglePauseAtBeginning, sender);
}

void KavioVideoItem::changePauseAtEndOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(pauseAtEndButton_, KavioTogglePauseAtEnd, sender);
}

void KavioVideoItem::changeLoopOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(loopButton_, KavioToggleLoop, sender);
}

void KavioVideoItem::changeTransitionOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(transitionButton_, KavioToggleTransition, sender);
}

void KavioVideoItem::changeGotoOnSelectedItemsFromUI(KavioToggleSender sender)
{
    toggleActionFromUI(gotoButton_, KavioToggleGoto, sender);
}

// --- The per-cue operations ----------------------------------------------------------------------

void KavioVideoItem::changeToggleToState(int code, bool state)
{
    KavioCueChangeBatch batch(*this);
    switch (code) {
    case KavioToggleSound:
        changeAudioToState(state);
        break;
    case KavioToggleFadeIn:
        changeFadeInToState(state);
        break;
    case KavioToggleFadeOut:
        changeFadeOutToState(state);
        break;
    case KavioTogglePauseAtBeginning:
        changePauseAtBeginningToState(state);
        break;
    case KavioTogglePauseAtEnd:
        changePauseAtEndToState(state);
        break;
    case KavioToggleLoop:
        changeLoopToState(state);
        break;
    case KavioToggleTransition:
        changeTransitionToState(state);
        break;
    case KavioToggleGoto:
        changeGotoToState(state);
        break;
    // The code arrives as a plain int, so a value outside the known toggles is possible and
    // changes nothing.
    default:
        break;
    }
}

void KavioVideoItem::markToggleChanged()
{
    if (const auto controller = manager())
        controller->setHasUnsavedChanges(true);
}

// The result tells whether the change was accepted, not whether the state differs: setting an
// enabled button to the state it already has still returns true.
bool KavioVideoItem::takeToggleState(KavioRowButton& button, bool state)
{
    // A disabled toggle refuses every change.
    if (!button.enabled)
        return false;
    button.state = state ? 1 : 0;
    return true;
}

void KavioVideoItem::changeAudioToState(bool state)
{
    if (!takeToggleState(soundButton_, state))
        return;
    // Without a player there is no volume to update, and the button alone carries the state.
    if (audioPlayer())
        volumeChanged();
    markToggleChanged();
}

void KavioVideoItem::changeFadeInToState(bool state)
{
    if (takeToggleState(fadeInButton_, state))
        markToggleChanged();
}

void KavioVideoItem::changeFadeOutToState(bool state)
{
    if (takeToggleState(fadeOutButton_, state))
        markToggleChanged();
}

void KavioVideoItem::changePauseAtBeginningToState(bool state)
{
    if (!takeToggleState(pauseAtBeginningButton_, state))
        return;
    // Reached only once the button has accepted the state, so a refused change leaves the stop
    // property alone too.
    setShouldStopAtBeginning(state);
    markToggleChanged();
}

void KavioVideoItem::changePauseAtEndToState(bool state)
{
    if (!takeToggleState(pauseAtEndButton_, state))
        return;
    setShouldStopAtEnd(state);
    markToggleChanged();
}

void KavioVideoItem::changeLoopToState(bool state)
{
    if (!takeToggleState(loopButton_, state))
        return;
    const bool looping = loopButton_.state == 1;
    // Compares with the field, not the button, because validation can clear the button alone. With
    // the button at 0 and the field still true, a call with false finds true != false and does the
    // full switch-off.
    if (isLooping_.exchange(looping) != looping) {
        setupLoopHelper();
        const auto controller = manager();
        const auto self = weak_from_this().lock();
        if (controller && self) {
            if (looping)
                controller->loopingTurnedOnOnItem(self);
            else
                controller->loopingTurnedOffOnItem(self);
        }
        if (!looping)
            KLOG_VERBOSE("disable looping!");
    }
    markToggleChanged();
}

void KavioVideoItem::changeTransitionToState(bool state)
{
    if (!transitionButton_.enabled)
        return;
    const bool changed = hasTransition_.exchange(state) != state;
    // Written even when the field already matches, since validateTransition() can clear the field
    // and leave the button at 1. A later call with false then brings the button to 0 and stops at
    // the check below.
    transitionButton_.state = state ? 1 : 0;
    if (!changed)
        return;
    setupTransition();
    const auto controller = manager();
    const auto self = weak_from_this().lock();
    if (controller && self) {
        controller->rebuildItemTimesByTransitioningItem(self);
        controller->handleTransitionTimeChangeOnItem(self);
    }
}

// The transition's renderer holds the next cue to play as its destination, so a cue with a
// transition needs a new setup once its goto is switched.
void KavioVideoItem::changeGotoToState(bool state)
{
    if (!takeToggleState(gotoButton_, state))
        return;
    // The cue that follows may have changed.
    if (hasTransition())
        setupTransition();
    updateTransitionIcon();
    gotoTargetButton_.state = gotoButton_.state;
    NotificationCenter::defaultCenter().post(kKavioCueOSCAddressSpaceChangedNotification, this);
    markToggleChanged();
}

// --- The rules between the toggles ----------------------------------------------------------------

void KavioVideoItem::validateToggles()
{
    KavioCueChangeBatch batch(*this);
    // Must run before the timecode rule, because it can enable the pause buttons again.
    validateTogglesAgainstEachOther();
    // Following timecode the clock is not ours to pause: both pause buttons stay off and
    // disabled, whatever path validated the toggles (the properties keep their values).
    if (const auto controller = manager(); controller && controller->playbackMode() != 0)
        disablePauseButtons();
}

void KavioVideoItem::disablePauseButtons()
{
    for (KavioRowButton* button : {&pauseAtBeginningButton_, &pauseAtEndButton_}) {
        // Set directly: the pause setters would also clear the stop properties and mark the show
        // as changed.
        button->state = 0;
        button->enabled = false;
    }
}

void KavioVideoItem::validateTogglesAgainstEachOther()
{
    // Reads the live state on each call, so later rules see what earlier ones switched off.
    const auto isOn = [](const KavioRowButton& button) { return button.state == 1; };
    const bool endless = loopCount() == KavioLoopCountEndless;

    // A cue that follows itself (the only cue of a looping list) can neither pause, loop on its
    // own nor cross into anything else.
    if (nextItem().get() == this) {
        // Each toggle is switched off before it is disabled, as a disabled one would refuse the
        // change.
        changeLoopToState(false);
        loopButton_.enabled = false;
        changeTransitionToState(false);
        transitionButton_.enabled = false;
        setGotoItemUID(QString());
        updateTransitionOnGotoItemChangeIfNeeded();
        changePauseAtBeginningToState(false);
        pauseAtBeginningButton_.enabled = false;
        changePauseAtEndToState(false);
        pauseAtEndButton_.enabled = false;
        // The rules below would enable some of these buttons again.
        return;
    }

    // Pauses against loop and transition.
    if (!isOn(loopButton_) && !isOn(transitionButton_)) {
        pauseAtBeginningButton_.enabled = true;
        pauseAtEndButton_.enabled = true;
    } else {
        // A finite loop has a last pass to pause after. With a loop count of 3 and no transition,
        // pause at end stays available while pause at beginning is switched off and disabled; if
        // pause at end is on, the transition button is then disabled below.
        if (isOn(loopButton_) && !isOn(transitionButton_) && !endless) {
            pauseAtEndButton_.enabled = true;
        } else {
            changePauseAtEndToState(false);
            pauseAtEndButton_.enabled = false;
        }
        if (isOn(loopButton_)) {
            changePauseAtBeginningToState(false);
            pauseAtBeginningButton_.enabled = false;
        } else {
            pauseAtBeginningButton_.enabled = true;
        }
    }

    // The goto button and label follow the target again.
    setGotoItemUID(gotoItemUID());
    updateTransitionOnGotoItemChangeIfNeeded();

    // Loop and transition against the pauses.
    if (!isOn(pauseAtBeginningButton_) && !isOn(pauseAtEndButton_)) {
        loopButton_.enabled = true;
        transitionButton_.enabled = true;
    } else {
        // Provisional: with pause at beginning and a transition both on and a finite count, this
        // disables the loop button, and the last rule enables it again.
        loopButton_.enabled = !isOn(transitionButton_) && !endless;
        transitionButton_.enabled = !isOn(pauseAtEndButton_);
    }

    // An endless loop and a transition exclude each other. Only the buttons change here: the
    // cue's fields follow through validateTransition() and the next changeLoopToState().
    if (isOn(loopButton_)) {
        if (endless) {
            // The loop is tested first and so wins when both are on: clearing this state makes the
            // transition test below fail.
            transitionButton_.state = 0;
            transitionButton_.enabled = false;
        } else if (!isOn(pauseAtEndButton_)) {
            transitionButton_.enabled = true;
        }
    }
    if (isOn(transitionButton_)) {
        if (endless) {
            // An endless count gets here only with the loop button already off, so the lasting
            // effect is that it can't be switched on.
            loopButton_.state = 0;
            loopButton_.enabled = false;
        } else {
            loopButton_.enabled = true;
        }
    }
}
