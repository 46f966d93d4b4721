#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Remote/KavioNMCManager.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Support/KavioDoublesNearlyEqual.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "Rendering/KavioRenderingSupport.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "Log.h"
#include "NotificationCenter.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>

namespace {

// The tick's user-info key, made once: built at each tick it would allocate on the clock thread.
const QString kTickTimeKey = QString::fromLatin1(QVTClockNotification::TimeChanged);

}  // namespace

// --- The tick ------------------------------------------------------------------------------------

void KavioVideoItemManager::processOnCurrentClockTime(const Notification& notification)
{
    const QVariant value = notification.userInfo.value(kTickTimeKey);
    if (value.typeId() != QMetaType::QString) {
        KLOG_WARN("CLOCK_TIME_CHANGED without a timecode string: ignored");
        return;
    }
    // A fault of one cue must not end the show: log it once and go on with the next frame.
    try {
        processTick(value.toString());
        tickfaultlogged_ = false;
    } catch (const std::exception& error) {
        if (!tickfaultlogged_.exchange(true))
            KLOG_ERROR("the clock tick failed: {}", error.what());
    } catch (...) {
        if (!tickfaultlogged_.exchange(true))
            KLOG_ERROR("the clock tick failed");
    }
}

void KavioVideoItemManager::processTick(const QString& tickTime)
{
    QString time = tickTime;
    const KavioVideoItemListSnapshot list = items();
    const bool standalone = playbackMode() == 0;

    // 1. Restart by loop: the last cue has ended and the playlist wraps to its start.
    bool restartedByLoop = false;
    if (shouldRestartClockByLoop()) {
        setShouldRestartClockByLoop(false);
        // The followers are not sent this jump back.
        masterClock_->networkLink().setShouldSkipSendingNextLocate(true);
        const auto first = list->empty() ? nullptr : list->front();
        // The transition from the last cue has started the first one: the clock joins it where
        // it stands on the line (its place, which the clock offset may move off zero).
        if (first && first->isPlaying() && list->back()->hasTransition())
            masterClock_->setClockTime(masterClock_->secondsForFrames(KavioVideoItem::frameOnLine(first->originalItemStartFrame())) +
                                       first->currentCMTime().seconds());
        else  // onto the start's frame, without losing the clock's part of a frame
            masterClock_->moveClockToFrameOfTime(masterClock_->clockOffset());
        QVTClock::SMPTEText text;
        const std::string_view written = masterClock_->clockSMPTEText(text);
        restartTickTime_ = QLatin1String(written.data(), qsizetype(written.size()));
        time = restartTickTime_;
        const auto current = currentItem();
        if (current && current->nextItem() && list->size() == 1) {
            current->switchPlayersOnLoop();
            // Laid again from the playlist start, which the clock offset may move off frame 0.
            current->setupSMPTEEndTimeWithStartFrames(masterClock_->frameCountSMPTEString(time));
            current->setIsPlaying(false);
            setShouldTriggerNextItem(false);
            current->startPlayers();
        }
        restartedByLoop = true;
    }

    // Cue times are compared as frame counts: a cue not laid out yet (kNoFrame) never matches.
    const std::int64_t tickFrame = masterClock_->frameCountSMPTEString(time);
    // The texts of the log entries, written without allocating.
    QVTClock::SMPTEText tickText, cueText;

    // 2. Gate.
    const auto current = currentItem();
    if (!isPlaying() || !current)
        return;

    // 3. Beyond the maximum.
    const double maximum = masterClock_->secondsForSMPTEString(masterClock_->maxClockSMPTETime());
    if (masterClock_->secondsForSMPTEString(time) > maximum) {
        if (current->isLooping()) {
            masterClock_->setMaxClockSMPTETime(current->itemEndSMPTETime());
        } else if (!shouldTriggerNextItem() && !current->nextItemToPlay()) {
            // Said once: the clock may stand past the maximum for many frames.
            if (!timeoverlogged_.exchange(true))
                KLOG_VERBOSE("time is over - secs: {:f} maxClockSMPTETime: {:f}", masterClock_->secondsForSMPTEString(time), maximum);
            // The last cue's end frame went by unhandled: its tick came late, or a crossover into
            // the cue still ran then (the end waits for it). The show ends now, as it would have there.
            if (standalone && !isProcessingGlobalTransition() && !willProcessingGlobalTransition() &&
                !endFrameHandled_.exchange(true)) {
                failSafeMovieEnd();
                if (const auto app = delegate())
                    app->stopClockByManagerIfNeeded();
            }
            return;
        }
    }
    timeoverlogged_ = false;
    endFrameHandled_ = false;

    // 4. The running time of cues without a media clock; the first tick after a start stays put.
    const auto transition = isProcessingGlobalTransition() ? currentTransition() : nullptr;
    if (shouldSkipIncreaseTimeBecauseOfFirstFrame()) {
        setShouldSkipIncreaseTimeBecauseOfFirstFrame(false);
    } else {
        const double step = masterClock_->frameTimeOfCurrentSMPTEFormat();
        if (transition) {
            if (const auto source = transition->sourceItem())
                source->increaseTimeForNonMovies(step);
            if (const auto destination = transition->destinationItem(); destination && destination->isPlaying())
                destination->increaseTimeForNonMovies(step);
        } else {
            current->increaseTimeForNonMovies(step);
        }
    }

    // 5. Time display.
    if (const auto app = delegate())
        displayTime(*app, *current, time);

    // 6. Follow-on, or the current cue's own times. Each branch that ends the tick goes to 7.
    const auto globalTransitionLoops = [&] {
        if (!isProcessingGlobalTransition() || !transition)
            return;
        const auto source = transition->sourceItem();
        if (source && source->isLooping() && source->hasNoTimeLeft())
            source->handleLooping();
        const auto destination = transition->destinationItem();
        if (destination && tickFrame == destination->itemEndFrame() && destination->isLooping()) {
            destination->handleLooping();
            rebuildItemTimesByLoopingItem(destination);
        }
    };
    const std::shared_ptr<KavioVideoItem> first = list->empty() ? nullptr : list->front();

    // 6a. The move to the next cue, armed by the previous tick.
    if (shouldTriggerNextItem()) {
        setShouldTriggerNextItem(false);
        if (isProcessingGlobalTransition())
            return globalTransitionLoops();
        const auto old = current;
        if (old->isLooping() && old->shouldLoop()) {
            old->handleLooping();
            rebuildItemTimesByLoopingItem(old);
        } else {
            const auto next = old->nextItemToPlay();
            if (!next) {
                KLOG_WARN("the next cue went away before it could take over");
                return globalTransitionLoops();
            }
            // The leaving cue's sound ends on this tick's sample, where its pass ends when that
            // lies within a few samples, and the next cue's starts on the same one (so stopped
            // first). Stopped later from the main thread, it would end wherever the output's
            // cycle then stood: up to a cycle cut off its end, or a gap before the next.
            if (next != old)
                old->stopAudioPlayers();
            // Come round again before the main thread got to the pause and rewind of its last
            // pass (held, on a looping list): the cue stands where that pass ended and would be
            // taken for playing on from there. Paused and rewound here, as a cut rewinds on this
            // thread; the queued ones leave it alone.
            if (next != old && next->takeLeftUnrewound()) {
                next->pausePlayersWithPreroll(false);
                next->rewind();
            }
            // The tick that moves on was due as the clock entered the frame after the leaving
            // cue's end. One that comes a frame or more late (the clock thread held up) keeps the
            // show's time: a cue starting here starts from that frame, where it would have been
            // had the tick come on time, and the clock keeps all it ran since.
            const double frameTime = masterClock_->frameTimeOfCurrentSMPTEFormat();
            const std::int64_t oldEnd = old->itemEndFrame();
            const double due = oldEnd == KavioVideoItem::kNoFrame
                                   ? std::numeric_limits<double>::infinity()
                                   : masterClock_->secondsForFrames(KavioVideoItem::frameOnLine(oldEnd) + 1);
            // Counted as the tick's own frame is (a clock 94 % through a frame stands on the next).
            const double lateFrames =
                oldEnd == KavioVideoItem::kNoFrame ? 0.0 : double(std::max<std::int64_t>(0, tickFrame - (oldEnd + 1)));
            // In standalone mode a cue that pauses at its beginning waits for the next GO.
            const bool startsHere =
                !next->isPlaying() && !(standalone && next->shouldStopAtBeginning() && !restartedByLoop);
            // The seconds of its currentTimeSMPTE, without that text; for a cue starting here
            // where it stands before its start, which the late frames are counted from.
            const double position =
                masterClock_->secondsForFrames(masterClock_->smpteFrameNumberOfTime(next->currentCMTime().seconds()));
            if (startsHere) {
                const QVTClock::TickFrameMovedBack fromDue(lateFrames * frameTime);
                next->startPlayers();
            }
            next->shouldStartRenderItemIfNotFileBased();
            setCurrentItem(next);
            next->markAsCurrent(true);
            if (const auto toSelect = itemToSelectAfterStop_.load()) {
                selectItem(toSelect);
                itemToSelectAfterStop_.store(nullptr);
            }
            const std::uint64_t nextStart = KavioVideoItem::frameOnLine(next->originalItemStartFrame());
            KLOG_VERBOSE("currenttimesmpte: {:f} originalitemstartsmpte: {}", position,
                         masterClock_->smpteTextOfFrames(nextStart, cueText));
            // On that frame, keeping the clock's part of a frame and the time this tick took:
            // the follow-on moves the clock only when the cue stands on another frame. A cue
            // started late runs from the frame it was due on: its running time and the clock
            // keep the frames since.
            if (startsHere && lateFrames > 0) {
                next->increaseTimeForNonMovies(lateFrames * frameTime);
                masterClock_->moveClockToFrameOfTimeFromDue(position + masterClock_->secondsForFrames(nextStart), due);
            } else {
                masterClock_->moveClockToFrameOfTime(position + masterClock_->secondsForFrames(nextStart));
            }
            if (old->isLooping() || old->wasLooping()) {
                const bool wasLooping = old->wasLooping();
                old->rebuildStartAndEndTime();
                rebuildItemTimesByLoopingItem(old);
                if (old->hasTransition() && wasLooping)
                    rebuildItemTimesByTransitioningItem(old);
            }
            old->markAsCurrent(false);
            if (const auto streamers = outlets_.audioStreamersManager.lock()) {
                streamers->setIsMixing(false);
                streamers->switchBuffers();
                streamers->setVolumeA(next->audioPlayerVolume());
            }
            old->setLeftUnrewound();
            // The cue the clock comes to next is made ready now, off the main thread: held, that
            // thread would leave it closed, or standing where its last pass ended, when the
            // clock gets there (no picture, no sound).
            if (const auto after = next->nextItemToPlay(); after && after != next && after->opensPlayersOnDemand())
                RealTimeThread::handOff([after] { after->prepareToPlayAhead(); });
            RealTimeThread::postToMain([weakSelf = weak_from_this(), weakOld = std::weak_ptr(old), weakNext = std::weak_ptr(next)] {
                const auto self = weakSelf.lock();
                const auto leaving = weakOld.lock();
                if (!self || !leaving)
                    return;
                if (const auto marker = self->outlets_.markerController.lock())
                    marker->setIsMixing(false);
                if (leaving->takeLeftUnrewound()) {
                    leaving->pausePlayersWithPreroll(false);
                    leaving->rewind();
                }
                leaving->updateAudioMeter();
                if (const auto view = self->outlets_.itemsView.lock()) {
                    view->moveStateViewToOrigin(leaving);
                    if (const auto coming = weakNext.lock())
                        view->moveStateViewToOrigin(coming);
                }
            });
        }
        // A cue that pauses at its beginning stands by with the clock stopped.
        if (standalone && currentItem()->shouldStopAtBeginning())
            if (const auto app = delegate())
                app->stopClockByManagerIfNeeded();
        return globalTransitionLoops();
    }

    const std::int64_t end = current->itemEndFrame();
    const auto next = current->nextItemToPlay();

    // 6b. The cue's start.
    if (tickFrame == current->itemStartFrame() && tickFrame != end) {
        if (!current->isPlaying())
            current->startPlayers();
        return globalTransitionLoops();
    }

    // 6c. The start of the transition into the next cue.
    if (current->isTransitionStartSMPTETime(time)) {
        if (current->isLooping() && !current->isLastLoop())
            return globalTransitionLoops();
        KLOG_VERBOSE("start transition at {}", masterClock_->smpteTextOfFrames(std::uint64_t(tickFrame), tickText));
        if (!shouldStartWhenTransitionStarts() && next && !next->isPlaying()) {
            if (next->mediaType() == KavioMediaTypeCamera)
                next->setIsSecondaryCamera(true);
            const auto streamers = outlets_.audioStreamersManager.lock();
            // The mapping is read under the player's lock and copied: on the hand-off thread,
            // before anything the tick hands off after it.
            if (streamers)
                RealTimeThread::handOff([streamers, next] {
                    const QList<int> mapping = next->channelMapping();
                    if (!mapping.isEmpty())
                        streamers->setChannelMappingB(mapping);
                });
            if (!next->shouldStopAtBeginning())
                next->startPlayers();
            if (streamers) {
                streamers->setIsMixing(true);
                streamers->setVolumeB(next->audioPlayerVolume());
            }
        }
        return globalTransitionLoops();
    }

    // 6d. The cue's end.
    if (tickFrame == end && !isProcessingGlobalTransition()) {
        endFrameHandled_ = true;
        const bool onLastPass = !current->isLooping() || current->isLastLoop();
        if (standalone && current->shouldStopAtEnd() && onLastPass) {
            failSafeMovieEnd();
            if (next) {
                chooseItemToSelectAfterStop(current);
                setShouldTriggerNextItem(true);
                if (current->nextItem() == first)
                    setShouldRestartClockByLoop(true);
            }
            if (const auto app = delegate())
                app->stopClockByManagerIfNeeded();
        } else if (next) {
            if (onLastPass)
                chooseItemToSelectAfterStop(current);
            setShouldTriggerNextItem(true);
            if (current->nextItem() == first) {
                if (current != first) {
                    if (!current->isLooping())
                        setShouldRestartClockByLoop(true);
                } else if (!current->isLooping()) {
                    // A one-cue playlist plays itself again from the start.
                    setShouldTriggerNextItem(false);
                    current->setLoopCounter(0);
                    setShouldRestartClockByLoop(true);
                }
            }
        } else if (current->isLooping() && current->shouldLoop()) {
            KLOG_VERBOSE("cue-loop last item");
            setShouldTriggerNextItem(true);
        } else if (standalone) {
            // Following timecode, the outside timecode decides what comes after the last cue.
            failSafeMovieEnd();
            if (const auto app = delegate())
                app->stopClockByManagerIfNeeded();
        }
        return globalTransitionLoops();
    }

    // 6e. The exact end frame was skipped: move on as at the end, a tick late.
    if (!willProcessingGlobalTransition() && !isProcessingGlobalTransition() && next && end != KavioVideoItem::kNoFrame &&
        tickFrame >= end) {
        KLOG_VERBOSE(":: error: video ran out (time:{} end:{})", masterClock_->smpteTextOfFrames(std::uint64_t(tickFrame), tickText),
                     masterClock_->smpteTextOfFrames(std::uint64_t(end), cueText));
        setShouldTriggerNextItem(true);
    }

    // 7. Loops inside a global transition.
    globalTransitionLoops();
}

void KavioVideoItemManager::chooseItemToSelectAfterStop(const std::shared_ptr<KavioVideoItem>& current)
{
    // Counted on the snapshot: the clock thread does not wait for the items queue.
    std::shared_ptr<KavioVideoItem> selected;
    int count = 0;
    for (const auto& item : *items())
        if (item->isSelected()) {
            selected = item;
            ++count;
        }
    if (count == 0 || (count == 1 && selected == current))
        itemToSelectAfterStop_.store(current->nextItemToPlay());
}

// --- Around the tick -------------------------------------------------------------------------

void KavioVideoItemManager::failSafeMovieEnd()
{
    const auto current = currentItem();
    if (!current)
        return;
    const double position = current->currentCMTime().seconds();
    const double end = (current->videoDurationCMTime() - current->outTimeAtCurrentPlaybackSpeed() -
                        current->inTimeAtCurrentPlaybackSpeed())
                           .seconds();
    if (KavioDoublesNearlyEqual(position, end, 0.001) || position >= end)
        return;
    const double lag = end - position;
    // The clock thread does not sleep for it: the cue's own time is brought to its end, and a
    // lagging movie pauses there when the clock stops, showing its last frame however far behind
    // it was (a loaded machine, a slow decoder).
    KLOG_VERBOSE("failsafe: the cue lags {:f} s", lag);
    current->increaseTimeForNonMovies(lag);
    current->reachOnNextPause(position + lag);
}

void KavioVideoItemManager::timeJumpedOnItem(const std::shared_ptr<KavioVideoItem>& item)
{
    const auto current = currentItem();
    if (isPlaying() || !current || item != current || !item->isReady())
        return;
    setShouldTriggerNextItem(false);
    setShouldRestartClockByLoop(false);
    RealTimeThread::postToMain([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (KavioVideoItemPreferencesControllerInterface* inspector = self ? self->itemPreferencesController() : nullptr)
            inspector->handlePlayheadChangedRelatedOptions();
    });
    if (cachedhandledraggingmarker_.load())
        return;
    if (playbackMode() == 0)
        setClockAndItemStartTimeAfterJump();
    else
        setShouldSkipRenderingBecauseOfProcessingJump(false);
    isprocessingtransitionfallback_ = false;

    if (shouldStartClockAfterStartTimeHasBeenSet()) {
        startArmedClock();
    } else if (shouldStartPlaybackAfterStartTimeHasBeenSet()) {
        const auto press = [weakSelf = weak_from_this()] {
            const auto self = weakSelf.lock();
            const auto app = self ? self->delegate() : nullptr;
            if (!app)
                return;
            if (KavioButtonInterface* play = app->playButton())
                play->setStateByOSC(1);
            app->performTogglePlayWithCompletedHandler({});
        };
        if (DispatchQueue::isMainThread())
            press();
        else
            RealTimeThread::postToMain(press);
    }
}

void KavioVideoItemManager::setClockAndItemStartTimeAfterJump()
{
    if (const auto current = currentItem()) {
        double target = (current->currentCMTime() + current->itemStartCMTime() + current->loopedCMTime()).seconds();
        const double end = masterClock_->secondsForFrames(KavioVideoItem::frameOnLine(current->itemEndFrame()));
        if (target > end)
            target = end;
        if (!isPlaying()) {
            masterClock_->setClockStartTimeWithoutOffset(target);
        } else {
            // The cue's time is that of the clock's last tick: set to it, a running clock would
            // lose the part of a frame it ran since, and all the time this thread was held
            // between the reading and the setting (the show would end that much late). It moves
            // only when the cue's place on the line moved, onto the cue's frame, keeping that
            // part; a frame apart is the clock's tick coming before the cue's step.
            const std::int64_t apart =
                std::int64_t(masterClock_->smpteFrameNumberOfTime(target)) - std::int64_t(masterClock_->clockFrame());
            if (std::abs(apart) <= 1) {
                setShouldSkipRenderingBecauseOfProcessingJump(false);
                return;
            }
            masterClock_->moveClockToFrameOfTime(target);
        }
        QVTClock::SMPTEText clockText;
        KLOG_VERBOSE("currentCMTime: {:f} targettime: {:f} clocktime: {}", current->currentCMTime().seconds(), target,
                     masterClock_->clockSMPTEText(clockText));
    }
    displayAndSetCurrentItemStartTime();
    setShouldSkipRenderingBecauseOfProcessingJump(false);
}

void KavioVideoItemManager::displayAndSetCurrentItemStartTime()
{
    QVTClock::SMPTEText clockText;
    KLOG_VERBOSE("displayAndSetCurrentItemStartTime: {}", masterClock_->clockSMPTEText(clockText));
    const auto current = currentItem();
    if (!current)
        masterClock_->setClockStartTime(0.0);
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    // The clock stands still here: a real-time thread leaves the time's text to the main thread.
    if (RealTimeThread::currentRole())
        RealTimeThread::postToMain([weakSelf] {
            if (const auto self = weakSelf.lock())
                self->displayClockTime();
        });
    else
        displayClockTime();
    // A stopped show draws only what changed: the overlay's times have, whether or not the cue
    // has a new frame to show (a still's or a sound's has none).
    KavioRenderingSupport::setNeedsRender();
    if (current) {
        // The next start of the clock starts the cue's players on its first tick.
        current->setItemStartFrame(masterClock_->clockFrame());
        if (cachedhandledraggingmarker_.load())
            return;
    }
    RealTimeThread::postToMain([weakSelf] {
        const auto self = weakSelf.lock();
        const auto marker = self ? self->outlets_.markerController.lock() : nullptr;
        if (!marker)
            return;
        const auto item = self->currentItem();
        marker->setMarkerTime(item ? item->currentPlayhead() : 0);
        marker->redrawMarkerView();
    });
}

void KavioVideoItemManager::displayTime(AppDelegateInterface& app, const KavioVideoItem& current,
                                        const QString& clockTime)
{
    if (!displayTimeLeft()) {
        app.displayTimeIfNeeded(clockTime);
        return;
    }
    // As timeLeftSMPTE() reads, "-00:00:00:00" while the cue is not ready.
    double left = 0;
    const auto clock = current.clockAndSecondsLeft(left);
    app.displayTimeLeftIfNeeded(clock ? clock->smpteFrameNumberOfTime(left) : 0);
}

void KavioVideoItemManager::displayClockTime()
{
    const auto app = delegate();
    if (!app)
        return;
    if (const auto current = currentItem())
        displayTime(*app, *current, displayTimeLeft() ? QString() : masterClock_->clockSMPTETime());
    else
        // No cue to count down: the display shows where the clock stands (an emptied show's
        // start), not the time of the show that was cleared.
        app->displayTimeIfNeeded(masterClock_->clockSMPTETime());
    // The clock may have stood there already (a locate places it before the cue's seek lands):
    // the cue's own times in the feedback have moved all the same.
    app->resendTimeFeedback();
}

void KavioVideoItemManager::redrawPlayheadAndMeters()
{
    const auto current = currentItem();
    if (const auto marker = outlets_.markerController.lock()) {
        marker->setMarkerTime(current ? current->currentPlayhead() : 0);
        marker->redrawMarkerView();
    }
    if (current)
        current->updateAudioMeter();
}
