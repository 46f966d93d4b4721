/*
 * Moves the show and the playhead: gotos before a cue's end, the playhead drag, the in and out
 * handles, and locating by timecode. seekToSMPTETime does the central work, turning a time of the
 * show into a cue and a position in its media. While the seekPerformedByGoto flag is set it stays
 * on the current cue instead of searching the list, so the flag goes up before a goto locates and
 * comes down when the locate has ended. Handle drags go through the inspector's undo calls, and
 * the reset handlers then bring marker, waveform and feedback up to date.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "Remote/KavioNMCManager.h"
#include "Interfaces/AppDelegateInterface.h"
#include "DispatchQueue.h"
#include "Log.h"

#include <QScopeGuard>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The link takes the rate as one byte, so the clock's frame rate has to lie within 0 to 255.
std::uint8_t linkFPS(const QVTClock& clock)
{
    return std::uint8_t(clock.framerate());
}

MediaTime cueTime(double seconds)
{
    return MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
}

}  // namespace

// --- Goto before the end ---------------------------------------------------------------------------

void KavioVideoItemManager::performGoto10()
{
    performGotoToFromEnd(10.0);
}

void KavioVideoItemManager::performGoto20()
{
    performGotoToFromEnd(20.0);
}

void KavioVideoItemManager::performGoto30()
{
    performGotoToFromEnd(30.0);
}

// Locates the given number of seconds before the current cue's end, on the main thread, and does
// nothing during a global transition. For a cue from 60 s to 90 s a distance of 10 gives 80 s; for
// one from 60 s to 65 s it gives 60 s, the cue's start.
void KavioVideoItemManager::performGotoToFromEnd(double seconds)
{
    if (isProcessingGlobalTransition())
        return;
    if (repostToMain([seconds](KavioVideoItemManager& self) { self.performGotoToFromEnd(seconds); }))
        return;
    const auto current = currentItem();
    if (!current)
        return;
    setSeekPerformedByGoto(true);
    // The end names the cue's last frame: on a cue just as long as the distance, that distance
    // back lies a frame before the cue. The show lands on the cue's start, never before it (its
    // own start, not the time it starts playing from, which follows the clock).
    const double target = std::max(masterClock_->secondsForSMPTEString(current->originalItemStartSMPTETime()),
                                   masterClock_->secondsForSMPTEString(current->itemEndSMPTETime()) - seconds);
    // Manager and cue are held weakly until the locate has ended. If the cue is gone by then, the
    // link message is left out but the flag still comes down; left up, it would tie later locates
    // to the current cue.
    locateClockToTime(target, [weakSelf = weak_from_this(), weakItem = std::weak_ptr(current), seconds] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // The link gets the distance as a timecode, "00:00:10:00" for 10 seconds, with the index
        // of the cue the goto started on, even if another is current by now.
        if (const auto item = weakItem.lock())
            self->masterClock()->networkLink().sendKavioGoto(QString::asprintf("00:00:%d:00", int(seconds)),
                                                             linkFPS(*self->masterClock()), item->index());
        self->setSeekPerformedByGoto(false);
    });
}

// --- The playhead drag -------------------------------------------------------------------------------

void KavioVideoItemManager::handleMarkerMouseDownWithCompletedHandler(std::function<void()> handler)
{
    KLOG_VERBOSE("handleMarkerMouseDownWithCompletedHandler");
    // Stays set for the whole drag; the last step of the mouse up clears it.
    cachedhandledraggingmarker_ = true;
    handleTemporaryPlaybackStopWithCompletedHandler(std::move(handler));
}

// Ends the drag in two stages: the current cue first fills its buffers at the place where the
// playhead was dropped, then finish puts the audio decks in order and ends the temporary stop.
// Without a current cue there is nothing to fill and finish runs at once, so the drag state is
// cleared on that path too.
void KavioVideoItemManager::handleMarkerMouseUpWithCompletedHandler(std::function<void()> handler)
{
    KLOG_VERBOSE("handleMarkerMouseUpWithCompletedHandler");
    checkIfCurrentCueIsNotProcessingTransitionToNextCueAndHandleStateView();
    const auto current = currentItem();
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    const auto finish = [weakSelf, handler = std::move(handler)] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        self->cachedhandledraggingmarker_ = false;
        self->canjump_ = true;
        // Comes after both flags, so the transport is validated with the drag already over.
        self->validateTransport();
        // Read again rather than captured: filling the buffers takes time, and the current cue may
        // have changed meanwhile.
        const auto cue = self->currentItem();
        const auto streamers = self->outlets_.audioStreamersManager.lock();
        if (cue && streamers) {
            // Dropped inside the transition to the next cue, the playhead needs both decks: the
            // current cue's volume on A, the next cue's mapping and volume on B, and the mix
            // switched on last, when both are set.
            if (cue->isProcessingTransitionToNextCueAtCurrentTime()) {
                const auto next = cue->nextItemToPlay();
                if (next && !next->channelMapping().isEmpty())
                    streamers->setChannelMappingB(next->channelMapping());
                streamers->setVolumeA(cue->audioPlayerVolume());
                if (next)
                    streamers->setVolumeB(next->audioPlayerVolume());
                streamers->setIsMixing(true);
            } else if (streamers->isMixing()) {
                // Ending the mix swaps the decks: the current cue goes back onto deck A.
                streamers->setIsMixing(false);
                streamers->switchBuffers();
                streamers->setVolumeA(cue->audioPlayerVolume());
            }
        }
        self->handleEndOfTemporaryPlaybackStopWithCompletedHandler(handler);
    };
    if (!current) {
        finish();
        return;
    }
    // The link is told a place in the media, not in the show: with an in time of 2 s and 5 s
    // already played, it gets 7 s.
    const double position = (current->inTimeAtCurrentPlaybackSpeed() + current->currentCMTime()).seconds();
    masterClock_->networkLink().sendKavioSeek(masterClock_->smpteRepresentationOfTime(position),
                                                   linkFPS(*masterClock_), current->index());
    current->fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler(finish);
}

void KavioVideoItemManager::performGotoToByMarker()
{
    // Only a stopped transport is located here; a drag stops it first (what a goto should do
    // while playing is not settled).
    const auto current = currentItem();
    const auto marker = outlets_.markerController.lock();
    if (!current || !marker || isPlaying())
        return;
    setSeekPerformedByGoto(true);
    // The marker counts frames from the start of the media, so the in time is taken off to get the
    // distance into the cue. At 25 frames per second, with the cue starting at 60 s, no loops, the
    // in point at frame 25 and the marker at frame 100, the target is 60 + 75 × 0.04 = 63 s.
    const double target = masterClock_->secondsForSMPTEString(current->originalItemStartSMPTETime()) +
                          current->loopedCMTime().seconds() +
                          masterClock_->frameTimeOfCurrentSMPTEFormat() * double(marker->markerTime() - marker->inTime());
    locateClockToTime(target, [weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock())
            self->setSeekPerformedByGoto(false);
    });
}

// --- In and out handles --------------------------------------------------------------------------------

void KavioVideoItemManager::handleMarkerThrottlerDragged()
{
    const auto current = currentItem();
    const auto marker = outlets_.markerController.lock();
    KavioVideoItemPreferencesControllerInterface* inspector = itemPreferencesController();
    if (!current || !marker)
        return;
    const double frame = masterClock_->frameTimeOfCurrentSMPTEFormat();
    // With the whole range selected both handles move, so both times are set; otherwise only the
    // side being dragged.
    const bool range = marker->throttlerSelected();
    if (inspector && (range || marker->throttlerLeftSideSelected()))
        inspector->undoSetInTime(cueTime(double(marker->inTime()) * frame), current->uid());
    // The marker's out point counts from the start of the media, the cue's out time back from its
    // end. In a 10 s movie at 25 frames per second, a handle at frame 200 stands at 8 s and gives
    // an out time of 2 s.
    if (inspector && (range || marker->throttlerRightSideSelected()))
        inspector->undoSetOutTime(cueTime(current->videoDuration() - double(marker->outTime()) * frame), current->uid());
    // A handle pulled past the running playhead leaves it outside the playable range, so the cue
    // starts over.
    if (isPlaying() && (marker->markerTime() > marker->outTime() || marker->markerTime() < marker->inTime()))
        rewindCurrentItem();
}

void KavioVideoItemManager::resetInOutTime()
{
    const auto current = currentItem();
    if (KavioVideoItemPreferencesControllerInterface* inspector = itemPreferencesController(); current && inspector)
        inspector->undoSetInTimeAndOutTime(MediaTime::zero(), MediaTime::zero(), current->uid());
}

// Writes the cue's times back to the marker, the reverse of handleMarkerThrottlerDragged: seconds
// become frames, and the out time is again counted from the start of the media. The item must not
// be null. Times and the unsaved mark are updated even when there is no marker to draw.
void KavioVideoItemManager::handleInOutChangeOnItem(const std::shared_ptr<KavioVideoItem>& item)
{
    handleItemTimesUpdated();
    setHasUnsavedChanges(true);
    const auto marker = outlets_.markerController.lock();
    if (!marker)
        return;
    const double frame = masterClock_->frameTimeOfCurrentSMPTEFormat();
    marker->setInTime(std::int64_t(item->inTimeAtCurrentPlaybackSpeed().seconds() / frame));
    marker->setOutTime(std::int64_t((item->videoDuration() - item->outTimeAtCurrentPlaybackSpeed().seconds()) / frame));
    marker->setTransitionStartTime(item->transitionStartTimeFrames());
    marker->redrawMarkerView();
    if (const auto waveform = outlets_.waveformManager.lock())
        waveform->redrawMinMaxOnWaveformWithMin(marker->inPointForWaveform(), marker->outPointForWaveform());
}

void KavioVideoItemManager::handleInTimeResetOnItem(const std::shared_ptr<KavioVideoItem>& item)
{
    // Marker, waveform and running time show the current cue, so a reset on another cue changes
    // nothing here.
    if (!item || item != currentItem())
        return;
    item->handleInTimeChange();
    handleInOutChangeOnItem(item);
    sendCurrentCueTRTOSCFeedback();
}

void KavioVideoItemManager::handleOutTimeResetOnItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (!item || item != currentItem())
        return;
    handleInOutChangeOnItem(item);
    sendCurrentCueTRTOSCFeedback();
}

void KavioVideoItemManager::handleInOutTimeResetOnItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (!item || item != currentItem())
        return;
    // With both ends reset the playhead goes back to the start before the marker is redrawn.
    rewindCurrentItem();
    handleInOutChangeOnItem(item);
    sendCurrentCueTRTOSCFeedback();
}

// --- Locating the show --------------------------------------------------------------------------------

bool KavioVideoItemManager::smpteTimeIsBetweenStartAndEnd(const QString& time, const QString& start,
                                                          const QString& end) const
{
    // Bounds and time pass through the same conversion, so equal timecodes compare equal. Both
    // ends count as inside.
    const auto at1000 = [this](const QString& smpte) {
        return MediaTime::makeWithSeconds(double(float(masterClock_->secondsForSMPTEString(smpte))), 1000);
    };
    const MediaTime t = at1000(time);
    return t >= at1000(start) && t <= at1000(end);
}

// Takes one of four ways: an empty list only shows the clock's offset; a time past the clock's
// maximum parks the show at the end of the last cue; a goto or frame step moves within the current
// cue; anything else searches the list for the cue that takes the time.
void KavioVideoItemManager::seekToSMPTETime(const QString& smpte)
{
    const double s = masterClock_->secondsForSMPTEString(smpte);
    const auto list = items();
    const auto displayItemStart = [this] { displayAndSetCurrentItemStartTime(); };
    // Every way out hands the keys back to the list, so the arrows and Space act on it again
    // (later, on the main queue, when the clock thread located).
    const auto refocusList = qScopeGuard([this] {
        const auto refocus = [](KavioVideoItemManager& self) {
            if (const auto view = self.outlets_.itemsView.lock())
                view->becomeFirstResponder(true);
        };
        if (!repostToMain(refocus))
            refocus(*this);
    });

    if (list->empty()) {
        if (const auto app = delegate())
            app->displayTimeIfNeeded(masterClock_->smpteRepresentationOfTime(masterClock_->clockOffset()));
        return;
    }

    if (s > masterClock_->secondsForSMPTEString(masterClock_->maxClockSMPTETime()) && !seekPerformedByGoto()) {
        const auto last = list->back();
        setCurrentItem(last);
        last->markAsCurrent(true);
        // Once only: a last cue ending past a stale maximum would otherwise come back here.
        if (masterClock_->secondsForSMPTEString(last->itemEndSMPTETime()) < s)
            seekToSMPTETime(last->itemEndSMPTETime());
        masterClock_->setClockTime(masterClock_->secondsForSMPTEString(last->itemEndSMPTETime()));
        setShouldTriggerNextItem(false);
        for (const auto& cue : *list)
            if (cue != last) {
                cue->rewind();
                cue->markAsCurrent(false);
            }
        return;
    }

    const auto current = currentItem();
    if (current && (seekPerformedByGoto() || seekPerformedByFrameSteps())) {
        // Distance into the present pass, to which the in time is added for the place in the
        // media. For 70 s on a cue that starts at 60 s, with no loops and an in time of 2 s, x is
        // 10 and the seek goes to 12 s.
        const double x = s - current->itemStartCMTime().seconds() - current->loopedCMTime().seconds();
        current->seekToCMTime(cueTime(x + current->inTimeAtCurrentPlaybackSpeed().seconds()));
        // Stopped, the clock stands where the goto asks at once: what reads it next (a reply, a
        // report, the next relative goto) must not see the place before, until the seek's time
        // jump report confirms it.
        if (!isPlaying())
            masterClock_->setClockStartTimeWithoutOffset(s);
        displayItemStart();
        return;
    }

    // The one cue that takes the time: the last whose span holds it (a cue's end is the next
    // one's start), or a looping cue it comes after. Every other cue stands rewound, so that a
    // later jump to one finds it at its start.
    std::shared_ptr<KavioVideoItem> target;
    bool looping = false;
    for (const auto& cue : *list) {
        const QString start = cue->originalItemStartSMPTETime();
        looping = cue->isLooping() && masterClock_->smpteTimeIsEqualOrGreatThanSMPTETime(smpte, start);
        if (looping || smpteTimeIsBetweenStartAndEnd(smpte, start, cue->itemEndSMPTETime()))
            target = cue;
        // Stopping here keeps looping true for the target itself; going on, the next cue would
        // overwrite it. When no looping cue is met, the flag is false after the last one.
        if (looping)
            break;
    }
    for (const auto& cue : *list) {
        if (cue != target) {
            cue->rewindWithRebuildStartAndEndTimes(false);
            cue->markAsCurrent(false);
            continue;
        }
        const QString start = cue->originalItemStartSMPTETime();
        if (const auto previous = currentItem(); previous && previous != cue)
            previous->markAsCurrent(false);
        setCurrentItem(cue);
        cue->markAsCurrent(true);
        setShouldTriggerNextItem(false);
        double loopOffset = 0.0;
        if (looping) {
            const auto duration = std::int64_t(cue->itemDurationFrames());
            const std::int64_t startFrames = masterClock_->frameCountSMPTEString(start);
            const bool firstPass = masterClock_->smpteTimeIsEqualOrLowerThanSMPTETime(
                smpte, masterClock_->smpteRepresentationOfFrames(std::uint64_t(startFrames + duration)));
            // A cue of no frames has no passes to count.
            if (firstPass || duration <= 0) {
                cue->setLoopCounter(0);
            } else {
                // Whole passes already played, counted in frames. For a cue starting at frame 250
                // and 250 frames long, a locate to frame 875 gives (875 - 250) / 250 = 2 passes,
                // and 500 frames are taken off the seek below, which lands 125 frames into the
                // third pass. Frame 500 still counts as the first pass and stands at its end.
                const std::int64_t passes = (masterClock_->frameCountSMPTEString(smpte) - startFrames) / duration;
                cue->setLoopCounter(std::uint64_t(passes));
                loopOffset = masterClock_->secondsForSMPTEString(
                    masterClock_->smpteRepresentationOfFrames(std::uint64_t(passes * duration)));
            }
            // Done before the seek, which reads the cue's start time.
            rebuildItemTimesByLoopingItem(cue);
        }
        cue->seekToCMTime(cueTime(s - cue->itemStartCMTime().seconds() - loopOffset +
                                  cue->inTimeAtCurrentPlaybackSpeed().seconds()));
        displayItemStart();
    }
}

void KavioVideoItemManager::seekToSMPTETimeOnCurrentItem(const QString& smpte)
{
    const auto current = currentItem();
    if (!current)
        return;
    // The time is relative to the cue here and becomes a time of the show further down. Past the
    // cue's length it is held just before the last frame: at 25 frames per second a length of 10 s
    // gives 10 - 0.04 - 0.001 = 9.959 s.
    double x = masterClock_->secondsForSMPTEString(smpte);
    const double length = masterClock_->secondsForSMPTEString(current->videoTRTSMPTE());
    if (x > length)
        x = length - masterClock_->frameTimeOfCurrentSMPTEFormat() - 0.001;
    x += masterClock_->secondsForSMPTEString(current->originalItemStartSMPTETime()) + current->loopedCMTime().seconds();
    // Set around the call so that seekToSMPTETime keeps to the current cue, even when the time
    // touches a neighbour's span or passes the clock's maximum.
    setSeekPerformedByGoto(true);
    seekToSMPTETime(masterClock_->smpteRepresentationOfTime(x));
    setSeekPerformedByGoto(false);
}

void KavioVideoItemManager::setClockToTime(const QString& text)
{
    if (text.isEmpty())
        return;
    // While the display shows the time left, getting that same text back is no request to locate.
    const auto current = currentItem();
    if (displayTimeLeft() && current && text == current->timeLeftSMPTE())
        return;
    static const QRegularExpression timecode(QStringLiteral("^[+-]?[0-9:]+$"));
    if (!timecode.match(text).hasMatch()) {
        KLOG_WARN("\"{}\" is no timecode; the clock stays where it is", text.toStdString());
        if (const auto app = delegate())
            app->displayTimeIfNeeded(masterClock_->clockSMPTETime());
        return;
    }
    const QChar sign = text.front();
    const bool relative = sign == QLatin1Char('+') || sign == QLatin1Char('-');
    // A sign makes the text a distance from the present clock time. At 25 frames per second
    // "+00:00:02:00" is 50 frames, so the clock goes 2 s ahead; without the sign the same text
    // names the place 2 s itself.
    const double offset = double(masterClock_->frameCountSMPTEString(relative ? text.mid(1) : text)) *
                          masterClock_->frameTimeOfCurrentSMPTEFormat();
    double target = offset;
    if (sign == QLatin1Char('+'))
        target = masterClock_->clockTime() + offset;
    else if (sign == QLatin1Char('-'))
        // Before the playlist's start there is no show to locate to.
        target = std::max(masterClock_->clockTime() - offset, masterClock_->clockOffset());
    seekToSMPTETime(masterClock_->smpteRepresentationOfTime(target));
}

bool KavioVideoItemManager::isJumpToSelectedItemEnabled() const
{
    // A clock slaved to MTC or LTC follows its source, so no jump is offered then; a jump also
    // needs exactly one selected cue as its target.
    return !masterClock_->isMTCSlave() && !masterClock_->isLTCSlave() && !isTranscoding() && selectedItems().size() == 1;
}

bool KavioVideoItemManager::isMixing() const
{
    const auto streamers = outlets_.audioStreamersManager.lock();
    return streamers && streamers->isMixing();
}
