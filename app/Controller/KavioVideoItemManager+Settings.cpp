/*
 * Applies the playlist settings and keeps the transport controls in step with the playlist. A
 * change handler reads its control and stores the choice in the user defaults. Start time and
 * frame rate pass through an apply method that also serves as its own undo: it changes the master
 * clock, rewinds, and registers a call to itself with the previous value. Outlets, the app
 * delegate and its buttons may be absent, and the steps that need them are then skipped. Transport
 * validation gathers a plain state, has the rules decide on it, and applies the answer to the
 * buttons.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Clock/QVTClock.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QRegularExpression>
#include <algorithm>

// The playlist settings: start time, frame rate, default fade and transition; and the transport
// controls' states.

namespace {

// A duration popup's title read as seconds; a title that is not a number gives 0.
float secondsOfTitle(const KavioPopUpButtonInterface* popup)
{
    return popup ? popup->titleOfSelectedItem().toFloat() : 0.0f;
}

}  // namespace

// The closure holds only a weak reference, so an entry left on the undo stack neither keeps the
// manager alive nor calls it once it is gone. Without a delegate or an undo manager the change
// simply cannot be undone.
void KavioVideoItemManager::registerPreferencesUndo(std::function<void(KavioVideoItemManager&)> undo, const QString& name)
{
    const auto app = delegate();
    UndoManager* manager = app ? app->preferencesUndoManager() : nullptr;
    if (!manager)
        return;
    manager->registerUndo(this, [weakSelf = weak_from_this(), undo = std::move(undo)] {
        if (const auto self = weakSelf.lock())
            undo(*self);
    });
    manager->setActionName(name);
}

void KavioVideoItemManager::editPlaylistSettings()
{
    // The clock may have changed since the pane last showed it (a project, a followed source).
    refreshStartTimeAndFPS();
    if (const auto app = delegate())
        app->showPlaylistPreferences();
}

void KavioVideoItemManager::refreshStartTimeAndFPS()
{
    // The popup's tags are the clock's SMPTE format numbers, so the format selects its entry
    // directly.
    if (outlets_.frameratePopup)
        outlets_.frameratePopup->selectItemWithTag(masterClock_->smpteFormat());
    if (outlets_.startTimeField)
        outlets_.startTimeField->setStringValue(masterClock_->smpteRepresentationOfTime(masterClock_->clockOffset()));
}

// --- Start time -------------------------------------------------------------------------------------

void KavioVideoItemManager::changeStartTime()
{
    KavioTextFieldInterface* field = outlets_.startTimeField;
    if (!field)
        return;
    // Accepts groups of digits separated by single colons: "10" and "01:00:00:00" match, while
    // "1:", ":30" and "01:00:00;00" do not. The number of groups and their ranges are not checked
    // here.
    static const QRegularExpression timecode(QStringLiteral("^[0-9]+(:[0-9]+)*$"));
    const QString text = field->stringValue().trimmed();
    if (!timecode.match(text).hasMatch()) {
        // An empty field (the pane before any start time was entered) just shows the offset.
        if (!text.isEmpty())
            KLOG_WARN("\"{}\" is no timecode; the playlist start stays where it is", text.toStdString());
        // Rejected text is replaced by the clock's current offset, so the field does not keep
        // showing a start time that was not applied.
        field->setStringValue(masterClock_->smpteRepresentationOfTime(masterClock_->clockOffset()));
    } else {
        undoApplyStartTime(text);
    }
    if (const auto app = delegate(); app && app->isPreferencesWindowVisible())
        app->endPreferencesEditing();
}

// Serves both the edit and its undo. The old and new offsets are compared as timecode text rather
// than as seconds, so an entry that reads the same after conversion causes no rewind, no undo
// entry and no write to the defaults.
void KavioVideoItemManager::undoApplyStartTime(const QString& smpte)
{
    const QString oldText = masterClock_->smpteRepresentationOfTime(masterClock_->clockOffset());
    masterClock_->setClockOffset(masterClock_->secondsForSMPTEString(smpte));
    const QString newText = masterClock_->smpteRepresentationOfTime(masterClock_->clockOffset());
    KLOG_INFO("clock offset: {} newtime: {}", oldText.toStdString(), newText.toStdString());
    if (oldText == newText)
        return;
    if (outlets_.startTimeField)
        outlets_.startTimeField->setStringValue(newText);
    // The clock goes back to the start under the new offset before the items' times are worked out
    // again.
    rewind();
    // An empty list has no times; its update would also switch the loop button off, which
    // the playlist defaults have just set.
    if (!items()->empty())
        handleItemTimesUpdated();
    // Running this entry calls the method again with the old text, which registers the opposite
    // change in turn. If the start goes from 00:00:00:00 to 01:00:00:00, the entry carries
    // 00:00:00:00, and running it registers one that carries 01:00:00:00.
    registerPreferencesUndo([oldText](KavioVideoItemManager& self) { self.undoApplyStartTime(oldText); },
                            QStringLiteral("Change Playlist Start Time"));
    // The clock's own rendering is stored, not the text as typed, so the default has the form that
    // the field shows.
    defaults_.setString(newText, QStringLiteral("defaultPlaylistStartTime"));
    defaults_.synchronizeSoon();
}

// --- Frame rate -------------------------------------------------------------------------------------

void KavioVideoItemManager::changeFramerate()
{
    if (!outlets_.frameratePopup)
        return;
    // Tags outside 0 to 3 are pulled to the nearest end: -1 becomes 0 and 7 becomes 3.
    undoApplyFramerate(std::int32_t(std::clamp<long>(outlets_.frameratePopup->selectedTag(), 0, 3)));
}

// Serves both the edit and its undo. The conversion may be put off until playback has stopped,
// while the undo entry, the popup and the stored default are updated right away.
void KavioVideoItemManager::undoApplyFramerate(std::int32_t format)
{
    // The format and the running state are read before the stop and the conversion, because both
    // can change them: the undo needs the earlier format, and the restart needs to know whether
    // the clock was running.
    const std::int32_t old = masterClock_->smpteFormat();
    const bool wasRunning = masterClock_->isRunning();
    const auto app = delegate();
    KavioButtonInterface* play = app ? app->playButton() : nullptr;

    // The conversion runs once playback has stopped: the clock thread must not tick on a
    // timeline whose frames are being recounted.
    const auto convert = [weakSelf = weak_from_this(), format, wasRunning] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // The comparison is made when the conversion runs, against the clock's format at that
        // moment. An equal format skips the recount but still rewinds.
        if (format != self->masterClock_->smpteFormat()) {
            self->convertFramerateTo(format);
            // The cues' start and end texts are frame counts: they are recounted at the new rate.
            if (!self->items()->empty())
                self->handleItemTimesUpdated();
        }
        // Rewinding comes before the restart, so playback that was running resumes from the
        // beginning and not from its old position.
        self->rewind();
        if (wasRunning)
            self->startPlayback();
    };
    // The play button's state decides whether to stop first. With the button off or absent, the
    // conversion runs at once within this call.
    if (play && play->state() != 0)
        stopPlaybackWithCompletedHandler(convert);
    else
        convert();

    registerPreferencesUndo([old](KavioVideoItemManager& self) { self.undoApplyFramerate(old); },
                            QStringLiteral("Change Playlist Frame rate"));
    if (outlets_.frameratePopup) {
        // The entry is selected before its title is read. On an undo from format 2 to 1 the popup
        // still shows 2, and without this step the title of the wrong rate would be stored.
        outlets_.frameratePopup->selectItemWithTag(format);
        defaults_.setString(outlets_.frameratePopup->titleOfSelectedItem(), QStringLiteral("defaultFrameRate"));
        defaults_.synchronizeSoon();
    }
}

// --- Default fade and transition ----------------------------------------------------------------------

void KavioVideoItemManager::changeDefaultFadeDuration()
{
    KavioPopUpButtonInterface* popup = outlets_.defaultFadeDurationPopup;
    if (!popup)
        return;
    // Observers receive the duration as a number, while the defaults keep the popup's title: the
    // title "1.5" is posted as 1.5 and stored as "1.5".
    NotificationCenter::defaultCenter().post(kKavioDefaultFadeDurationChangedNotification, this,
                                             {{kKavioDefaultFadeDurationKey, secondsOfTitle(popup)}});
    defaults_.setString(popup->titleOfSelectedItem(), QStringLiteral("defaultFadeDuration"));
    defaults_.synchronizeSoon();
}

void KavioVideoItemManager::changeDefaultTransition()
{
    if (!outlets_.defaultTransitionPopup)
        return;
    // The transition type is stored by its tag, unlike the durations, which are stored by title.
    defaults_.setInteger(outlets_.defaultTransitionPopup->selectedTag(), QStringLiteral("defaultTransitionType"));
    defaults_.synchronizeSoon();
}

void KavioVideoItemManager::changeDefaultTransitionDuration()
{
    KavioPopUpButtonInterface* popup = outlets_.defaultTransitionDurationPopup;
    if (!popup)
        return;
    const float seconds = secondsOfTitle(popup);
    // The manager takes the new value before the notification is posted, so an observer that asks
    // the manager does not get the old one.
    setDefaultTransitionDuration(seconds);
    NotificationCenter::defaultCenter().post(kKavioDefaultTransitionDurationChangedNotification, this,
                                             {{kKavioDefaultTransitionDurationKey, seconds}});
    defaults_.setString(popup->titleOfSelectedItem(), QStringLiteral("defaultTransitionDuration"));
    defaults_.synchronizeSoon();
}

// --- Transport controls ---------------------------------------------------------------------------------

void KavioVideoItemManager::validateTransport()
{
    // While a project loads, the controls are left as they are. A call that was reposted to the
    // main queue passes this test again when it runs there.
    if (isLoadingProject())
        return;
    // Buttons only: from the clock thread (a stop's completion) it runs later on the main queue.
    if (repostToMain([](KavioVideoItemManager& self) { self.validateTransport(); }))
        return;
    const auto list = items();
    KLOG_VERBOSE("validateTransport, items: {}", list->size());
    const auto app = delegate();
    const auto current = currentItem();
    // The state is filled completely before any button is touched. Changes made further down, such
    // as switching the play button off, therefore cannot influence the decision.
    KavioTransportState state;
    state.itemCount = list->size();
    state.markerDragging = isPlayheadMarkerDragging();
    KavioButtonInterface* play = app ? app->playButton() : nullptr;
    state.playButtonOn = play && play->state() != 0;
    state.hasCurrent = current != nullptr;
    state.currentDuration = current ? current->itemDuration() : 0.0f;
    const KavioTransportControls c = transportControlsForState(state);

    // Each answer has three values: true enables, false disables, and an empty optional leaves the
    // button as it is.
    const auto apply = [](KavioButtonInterface* button, const std::optional<bool>& enabled) {
        if (button && enabled)
            button->setEnabled(*enabled);
    };
    apply(outlets_.goto10Button, c.goto10);
    apply(outlets_.goto20Button, c.goto20);
    apply(outlets_.goto30Button, c.goto30);
    // A non-null play button can only have come from the delegate, so app needs no test of its own
    // here.
    if (c.stopPlayback && play) {
        play->setState(0);
        app->togglePlay();
    }
    // The order matters: the calls below address these buttons by index, 0 for play up to 5 for
    // next. Entries may be null.
    KavioButtonInterface* const row[] = {play,
                                         app ? app->loopButton() : nullptr,
                                         app ? app->rewindButton() : nullptr,
                                         app ? app->fastforwardButton() : nullptr,
                                         app ? app->prevItemButton() : nullptr,
                                         app ? app->nextItemButton() : nullptr};
    if (c.switchButtonsOff)
        for (KavioButtonInterface* button : row)
            if (button)
                button->setState(0);
    apply(row[0], c.play);
    apply(row[1], c.loop);
    apply(row[2], c.rewind);
    apply(row[3], c.fastForward);
    apply(row[4], c.previous);
    apply(row[5], c.next);
    // The global transition button is not part of the row, so switching the row off leaves its
    // state alone.
    apply(app ? app->globalTransitionButton() : nullptr, c.globalTransition);
    apply(outlets_.masterButton, c.masterButton);
    if (app && c.timecodeField)
        app->setMainTimecodeFieldEnabled(*c.timecodeField);
    if (const auto marker = outlets_.markerController.lock(); marker && c.marker)
        marker->setEnabled(*c.marker);
}
