/*
 * Moves the playhead and the master fader for the transport: jumps, single-frame steps, speed
 * changes that halt playback around them, fades, panic, and starts and stops asked for from
 * elsewhere. A fade or a panic begins as a set of flags; processFadeOut and processFadeIn then
 * move the level one step per call, and a panic's fade out leads into endPanic. Work on the
 * controls is often posted to the main thread, through weak references that are checked when the
 * block runs.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "Remote/KavioNMCManager.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "RealTimePost.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

std::uint8_t linkFPS(const QVTClock& clock)
{
    // The conversion drops the fraction: a rate of 29.97 goes out as 29.
    return std::uint8_t(clock.framerate());
}

}  // namespace

// --- Rewind and fast-forward -------------------------------------------------------------------------

void KavioVideoItemManager::rewindCurrentItem()
{
    if (const auto current = currentItem())
        jumpToItem(current, true);
}

void KavioVideoItemManager::rewind()
{
    const auto list = items();
    if (list->empty())
        return;
    const auto first = list->front();
    // The flag is true when the first cue is already current, which makes this the same jump as
    // rewindCurrentItem.
    jumpToItem(first, first == currentItem());
}

void KavioVideoItemManager::fastForward()
{
    const auto list = items();
    if (!list->empty())
        jumpToItem(list->back());
}

// --- Frame steps --------------------------------------------------------------------------------------

bool KavioVideoItemManager::canStepPrevFrame() const
{
    const auto current = currentItem();
    // Timecode texts are compared, so a step back is refused when the clock shows the cue's start,
    // and also when no cue is current.
    return current && masterClock_->clockSMPTETime() != current->originalItemStartSMPTETime();
}

bool KavioVideoItemManager::canStepNextFrame() const
{
    const auto current = currentItem();
    return current && masterClock_->clockSMPTETime() != current->itemEndSMPTETime();
}

void KavioVideoItemManager::stepToPrevFrame()
{
    if (canStepPrevFrame())
        performFrameSteppingByValue(-1);
}

void KavioVideoItemManager::stepToNextFrame()
{
    if (canStepNextFrame())
        performFrameSteppingByValue(1);
}

// Steps by one of two ways: a cue with a player seeks in its movie, any other moves the clock by
// one timecode frame. Both end in finishFrameStep, which clears the flag set here; a refused clock
// step clears it itself.
void KavioVideoItemManager::performFrameSteppingByValue(int step)
{
    const auto current = currentItem();
    if (!current)
        return;
    setSeekPerformedByFrameSteps(true);
    // Just the sign of the step counts: 5 moves one frame on, and 0 counts as a step back.
    const int direction = step < 1 ? -1 : 1;
    if (current->sharedVideoPlayer() && !current->isMissing()) {
        // One frame of the movie itself, at the cue's speed; the seek's time jump realigns the clock.
        const float fps = current->videoFPS();
        // A movie frame lasts less time the faster the cue runs: at 25 fps and a rate of 2 it is 1
        // / 25 / 2 = 0.02 s. Without a known movie rate the clock's frame length stands in.
        const double frame = fps > 0.0f ? 1.0 / double(fps) / current->playbackRate()
                                        : masterClock_->frameTimeOfCurrentSMPTEFormat();
        // The seek takes a time in the movie, so the in point is added to the position within the
        // cue before the step.
        const MediaTime target = current->inTimeAtCurrentPlaybackSpeed() + current->currentCMTime() +
                                 MediaTime::makeWithSeconds(direction * frame, MediaTime::kCueTimescale);
        current->seekToCMTime(target);
        finishFrameStep(current, direction);
        return;
    }
    const std::int64_t frames = masterClock_->frameCountSMPTEString(masterClock_->clockSMPTETime()) + direction;
    const QString target = masterClock_->smpteRepresentationOfFrames(std::uint64_t(std::max<std::int64_t>(frames, 0)));
    // The sign is tested apart from the range because the target was clamped: a step to frame -1
    // gives the text of frame 0, which could pass as lying inside a cue that starts there.
    if (frames < 0 ||
        !smpteTimeIsBetweenStartAndEnd(target, current->originalItemStartSMPTETime(), current->itemEndSMPTETime())) {
        // Left set, the next seek would be taken for a step inside the cue.
        setSeekPerformedByFrameSteps(false);
        return;
    }
    locateClockToTime(masterClock_->secondsForSMPTEString(target), [weakSelf = weak_from_this(), weakItem = std::weak_ptr(current), direction] {
        const auto self = weakSelf.lock();
        const auto item = weakItem.lock();
        if (self && item)
            self->finishFrameStep(item, direction);
    });
}

void KavioVideoItemManager::finishFrameStep(const std::shared_ptr<KavioVideoItem>& item, int step)
{
    setSeekPerformedByFrameSteps(false);
    // Read now and carried by value, so the marker shows the playhead of this step even if the
    // main queue gets to it later.
    const std::int64_t playhead = item->currentPlayhead();
    DispatchQueue::main().async([weakSelf = weak_from_this(), playhead] {
        const auto self = weakSelf.lock();
        if (const auto marker = self ? self->outlets_.markerController.lock() : nullptr) {
            marker->setMarkerTime(playhead);
            marker->redrawMarkerView();
        }
    });
    const double frame = masterClock_->frameTimeOfCurrentSMPTEFormat();
    // Unlike the seek in the movie, the frame added here is the clock's, whatever the movie's own
    // rate is.
    const double t = (item->inTimeAtCurrentPlaybackSpeed() + item->currentCMTime()).seconds() + (step > 0 ? frame : -frame);
    masterClock_->networkLink().sendKavioSeek(masterClock_->smpteRepresentationOfTime(t), linkFPS(*masterClock_),
                                                   item->index());
}

// --- Speed and the temporary stop --------------------------------------------------------------------

void KavioVideoItemManager::handleChangeOfPlaybackSpeedOnItem(const std::shared_ptr<KavioVideoItem>& item,
                                                               std::int64_t speed, std::function<void()> completed)
{
    const auto done = [completed] {
        if (completed)
            completed();
    };
    // No cue or an unchanged speed completes at once on the caller's thread, without halting
    // playback.
    if (!item || item->playbackRateAsPercent() == speed) {
        done();
        return;
    }
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    const std::weak_ptr<KavioVideoItem> weakItem = item;
    // A cue that is not current can change speed while another plays, so there is no temporary
    // stop. The completion runs even if the cue or the manager is gone by then.
    if (item != currentItem()) {
        DispatchQueue::main().async([weakSelf, weakItem, speed, done] {
            const auto cue = weakItem.lock();
            if (!cue)
                return done();
            cue->setPlaybackRatePercent(speed, [weakSelf, done] {
                if (const auto self = weakSelf.lock())
                    self->handleItemTimesUpdated();
                done();
            });
        });
        return;
    }
    if (const auto marker = outlets_.markerController.lock())
        marker->setEnabled(false);
    if (const auto waveform = outlets_.waveformManager.lock())
        waveform->refreshWaveformView();
    // The order matters: playback halts, the speed changes on the main queue, the cue times and
    // the marker follow, and playback resumes last. The caller's completion is handed to that last
    // call, so it runs after playback was started again.
    handleTemporaryPlaybackStopWithCompletedHandler([weakSelf, weakItem, speed, completed] {
        DispatchQueue::main().async([weakSelf, weakItem, speed, completed] {
            const auto self = weakSelf.lock();
            const auto cue = weakItem.lock();
            if (!self || !cue)
                return;
            cue->setPlaybackRatePercent(speed, [weakSelf, completed] {
                const auto self = weakSelf.lock();
                if (!self)
                    return;
                self->handleItemTimesUpdated();
                self->updateMarkerSettingsToCurrentItem();
                if (const auto marker = self->outlets_.markerController.lock())
                    marker->setEnabled(true);
                if (const auto waveform = self->outlets_.waveformManager.lock())
                    waveform->refreshWaveformView();
                self->handleEndOfTemporaryPlaybackStopWithCompletedHandler(completed);
            });
        });
    });
}

void KavioVideoItemManager::handleTemporaryPlaybackStopWithCompletedHandler(std::function<void()> handler)
{
    KLOG_VERBOSE("handleTemporaryPlaybackStopWithCompletedHandler");
    // Remembered before the play button is released below, as isPlaying could no longer tell
    // afterwards whether to resume.
    cachedwasplaying_ = isPlaying();
    // Jumps stay barred and the stop stays marked as temporary until
    // handleEndOfTemporaryPlaybackStopWithCompletedHandler undoes both; the two calls must be
    // paired.
    canjump_ = false;
    isprocessingtemporarystop_ = true;
    // When nothing plays the handler runs right here, before validateTransport.
    if (isPlaying())
        pressPlayButton(0, std::move(handler));
    else if (handler)
        handler();
    validateTransport();
}

void KavioVideoItemManager::handleEndOfTemporaryPlaybackStopWithCompletedHandler(std::function<void()> handler)
{
    // Both flags are restored before the handler or the play press, so neither runs with jumps
    // still barred.
    canjump_ = true;
    isprocessingtemporarystop_ = false;
    // Playback resumes just if it ran before the stop; a cue that was halted stays halted and the
    // handler runs directly.
    if (!cachedwasplaying_.load()) {
        if (handler)
            handler();
        return;
    }
    KLOG_VERBOSE("_cachedwasplaying");
    pressPlayButton(1, [handler = std::move(handler)] {
        KLOG_VERBOSE("performTogglePlayWithCompletedHandler");
        if (handler)
            handler();
    });
}

// --- Frame rate ------------------------------------------------------------------------------------------

void KavioVideoItemManager::frameRateChangedByMTC()
{
    // Taken on the calling thread, so the pop-up gets the format of this change and not one set
    // before the block runs.
    const std::int32_t format = masterClock_->smpteFormat();
    DispatchQueue::main().async([weakSelf = weak_from_this(), format] {
        const auto self = weakSelf.lock();
        if (self && self->outlets_.frameratePopup)
            self->outlets_.frameratePopup->selectItemWithTag(format);
    });
}

void KavioVideoItemManager::convertFramerateTo(std::int32_t format)
{
    // The clock has the new format when this returns, while the pop-up follows later on the main
    // queue.
    masterClock_->setSmpteFormat(format);
    DispatchQueue::main().async([weakSelf = weak_from_this(), format] {
        const auto self = weakSelf.lock();
        if (self && self->outlets_.frameratePopup)
            self->outlets_.frameratePopup->selectItemWithTag(format);
    });
    KLOG_VERBOSE("changeFramerate, new format: {}", format);
}

// --- Master fader, fades and panic -----------------------------------------------------------------------

void KavioVideoItemManager::masterSliderChanged()
{
    const auto current = currentItem();
    // During a transition the cue's volume is left alone here.
    if (current && current->audioPlayer() && !current->isProcessingTransition())
        current->volumeChanged();
    // Set again so the fader sends its feedback.
    if (KavioSliderInterface* fader = outlets_.masterSlider)
        fader->setDoubleValue(fader->doubleValue());
}

void KavioVideoItemManager::doFade()
{
    KavioSliderInterface* fader = outlets_.masterSlider;
    if (!fader)
        return;
    const auto app = delegate();
    const bool alt = app && app->altPressed();
    KavioButtonInterface* button = outlets_.masterButton;
    if (fader->doubleValue() > 0.0) {
        if (!alt) {
            // The opposite fade is cleared first, so the two do not pull the fader against each
            // other.
            setShouldFadeIn(false);
            if (button)
                button->setShouldShowAlternateImage(false);
            setShouldFadeOut(true);
            return;
        }
        fader->setDoubleValue(0.0);
        if (button)
            button->setShouldShowAlternateImage(true);
        masterSliderChanged();
        return;
    }
    if (button)
        button->setShouldShowAlternateImage(false);
    if (!alt) {
        setShouldFadeIn(true);
        setShouldFadeOut(false);
        return;
    }
    fader->setDoubleValue(1.0);
    masterSliderChanged();
}

namespace {

// The fader's move for `elapsed` seconds of a fade of the pop-up's length, in single precision; a
// length that is not positive (a duration title that is no number) ends the fade in one step.
float fadeStep(const KavioPopUpButtonInterface* durationPopup, double elapsed)
{
    const float duration = durationPopup ? durationPopup->titleOfSelectedItem().toFloat() : 0.0f;
    // For example 0.04 s of a 2 s fade gives 0.02 of the fader's range.
    return duration > 0.0f ? float(elapsed) / duration : 1.0f;
}

// The fader after one step; single-precision sums of the steps fall a hair short of the end,
// which would cost a further frame, so a level within half a step of 0 or 1 lands on it.
double fadeLevelAfterStep(float level, float step)
{
    const float next = level + step;
    const float half = std::fabs(step) * 0.5f;
    // With a step of -0.02 half is 0.01, so a level of 0.0299 gives 0.0099 and lands on 0. The
    // test also catches overshoot: a step of -1 from 0.4 gives -0.6 and ends at 0. A rising step
    // from 0 or above is never caught here, as the sum is at least the whole step.
    if (next < half)
        return 0.0;
    if (next > 1.0f - half)
        return 1.0;
    return double(next);
}

}  // namespace

// Takes one step of a fade, with -1 for out and 1 for in, and returns true once the level followed
// here has reached its end. The caller must have checked that the fader exists, and must set
// masterFadeTime_ back to NaN when the fade is over.
bool KavioVideoItemManager::stepMasterFade(float direction, double time)
{
    // A step moves the fader by the time since the one before, not by a frame's share: a loaded
    // machine renders fewer frames, and the fade must still end at its length. The press came
    // within the frame before a fade's first step, which counts one frame at the render clock's
    // rate; so does a step after the pass's clock went back (a fixed-rate clock restarts at 0).
    const double previous = std::exchange(masterFadeTime_, time);
    // The level is followed here from the fader's at the first step: a busy main thread sets the
    // fader some frames late, and its value would end the fade late by as much.
    if (std::isnan(previous))
        masterFadeLevel_ = float(outlets_.masterSlider->doubleValue());
    const std::int32_t fps = renderingFPS();
    // On a first step the previous time is NaN, for which the comparison is false, so it takes the
    // one-frame branch without a test of its own: at 25 fps that is 0.04 s. An unknown rate counts
    // as no time passed.
    const double elapsed = time >= previous ? time - previous : (fps > 0 ? 1.0 / fps : 0.0);
    const float step = direction * fadeStep(outlets_.defaultFadeDurationPopup, elapsed);
    // Landing on the end ends the fade in this pass, and a panic stops in it, rather than in the
    // next pass after the main queue set the fader: at a few frames a second that is a late stop.
    const double end = direction < 0.0f ? 0.0 : 1.0;
    const double level = fadeLevelAfterStep(masterFadeLevel_, step);
    masterFadeLevel_ = float(level);
    // Exact comparison is sound, because fadeLevelAfterStep returns the literal 0.0 or 1.0 when it
    // lands.
    const bool ends = level == end;
    RealTimeThread::postToMain([weakSelf = weak_from_this(), step, ends, end] {
        const auto self = weakSelf.lock();
        KavioSliderInterface* fader = self ? self->outlets_.masterSlider : nullptr;
        if (!fader)
            return;
        // The last step sets the end outright, so the fader finishes there even if its own sum of
        // steps differs from the level followed by the fade.
        fader->setDoubleValue(ends ? end : fadeLevelAfterStep(float(fader->doubleValue()), step));
        self->masterSliderChanged();
    });
    return ends;
}

void KavioVideoItemManager::processFadeOut(double time)
{
    KavioSliderInterface* fader = outlets_.masterSlider;
    // A missing fader, or one already at 0, has nothing to fade and goes straight to the ending
    // below; a panic with the fader down thus stops in the first call.
    if (fader && fader->doubleValue() > 0.0 && !stepMasterFade(-1.0f, time))
        return;
    // NaN marks that no fade is under way, so the next one reads its starting level from the fader
    // again.
    masterFadeTime_ = std::numeric_limits<double>::quiet_NaN();
    setShouldFadeOut(false);
    // The panic flag has to be read before it is cleared below, since it alone tells a panic's
    // fade out from an ordinary one.
    if (shouldPanic())
        endPanic();
    setShouldPanic(false);
}

void KavioVideoItemManager::processFadeIn(double time)
{
    KavioSliderInterface* fader = outlets_.masterSlider;
    if (fader && fader->doubleValue() < 1.0 && !stepMasterFade(1.0f, time))
        return;
    masterFadeTime_ = std::numeric_limits<double>::quiet_NaN();
    setShouldFadeIn(false);
    setShouldPanic(false);
}

void KavioVideoItemManager::doPanic()
{
    setShouldFadeIn(false);
    setShouldPanic(true);
    // Set after the panic flag: a fade out seen first could finish at once with the fader at 0 and
    // miss that it belongs to a panic.
    setShouldFadeOut(true);
    masterClock_->networkLink().sendKavioPanic();
}

void KavioVideoItemManager::endPanic()
{
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    if (isPlaying()) {
        // The behaviour is applied by the clock's stop handling.
        setShouldProcessPanicBehaviour(true);
        // A clock following timecode is halted by changing the source mode, not by the play
        // button.
        const bool followsTimecode = masterClock_->isMTCSlave() || masterClock_->isLTCSlave();
        RealTimeThread::postToMain([weakSelf, followsTimecode] {
            const auto self = weakSelf.lock();
            const auto app = self ? self->delegate() : nullptr;
            if (!app)
                return;
            if (followsTimecode) {
                app->toggleSourceMode(0);
                return;
            }
            // togglePlay takes no direction, so the button's state is set first: 0 here, 1 in
            // startPlayback.
            if (KavioButtonInterface* play = app->playButton())
                play->setStateByOSC(0);
            app->togglePlay();
        });
        return;
    }
    setShouldPanic(false);
    setShouldProcessPanicBehaviour(false);
    const std::int32_t behaviour = panicBehaviour();
    // With playback already halted, just two behaviours have work left: 20 rewinds the current cue
    // and 30 jumps to the next one.
    if (behaviour != 20 && behaviour != 30)
        return;
    // Stays set across the posted jump and is cleared by the block once the jump call has
    // returned.
    setShouldProcessPanicBehaviour(true);
    RealTimeThread::postToMain([weakSelf, behaviour] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (behaviour == 20) {
            self->rewindCurrentItem();
            self->setShouldProcessPanicBehaviour(false);
            self->selectCurrentItem();
            return;
        }
        if (const auto current = self->currentItem())
            self->jumpToItem(current->nextItem());
        self->setShouldProcessPanicBehaviour(false);
        // Read again after the jump, which may have made another cue current.
        const auto current = self->currentItem();
        self->selectItem(current);
        self->scrollToItem(current);
    });
}

// --- Playback from elsewhere ---------------------------------------------------------------------------

void KavioVideoItemManager::startPlayback()
{
    // When the call is passed on to the main thread this run ends, and the posted one does the
    // work.
    if (repostToMain([](KavioVideoItemManager& self) { self.startPlayback(); }))
        return;
    const auto app = delegate();
    if (!app)
        return;
    if (KavioButtonInterface* play = app->playButton())
        play->setStateByOSC(1);
    app->togglePlay();
}

void KavioVideoItemManager::stopPlaybackWithCompletedHandler(std::function<void()> handler)
{
    // The handler is copied into the posted call, not moved, as it is still needed below when no
    // repost takes place.
    if (repostToMain([handler](KavioVideoItemManager& self) { self.stopPlaybackWithCompletedHandler(handler); }))
        return;
    if (!delegate()) {
        // Without a delegate there is no button to press, but the caller still gets its
        // completion.
        if (handler)
            handler();
        return;
    }
    pressPlayButton(0, std::move(handler));
}
