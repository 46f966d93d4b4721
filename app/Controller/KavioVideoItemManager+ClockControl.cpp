#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioMetalTransitionRendererInterface.h"

#include "Clock/QVTClock.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Interfaces/KavioATEMManagerInterface.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimePost.h"
#include "UserDefaults.h"

namespace {

const QString kPlaybackModeKey = QStringLiteral("playbackmode");

// Runs `body` with the controller on the main queue later, while the controller lives. The
// clock thread's stops and starts call it: queued without a lock or an allocation.
template <typename Body>
void onMainLater(const std::weak_ptr<KavioVideoItemManager>& controller, Body body)
{
    RealTimeThread::postToMain([controller, body = std::move(body)] {
        if (const auto self = controller.lock())
            body(*self);
    });
}

// The application controller's play button and transport follow the playing state.
void showPlaying(KavioVideoItemManager& controller, bool playing)
{
    const auto app = controller.delegate();
    if (!app)
        return;
    if (KavioButtonInterface* play = app->playButton())
        play->setState(playing ? 1 : 0);
    app->setMainUIStateAfterPlaybackChanged();
}

void refreshPlayingRelatedOptions(KavioVideoItemManager& controller)
{
    if (KavioVideoItemPreferencesControllerInterface* inspector = controller.itemPreferencesController())
        inspector->handlePlayingRelatedOptions();
}

}  // namespace

// --- Operations ------------------------------------------------------------------------------

void KavioVideoItemManager::startClock()
{
    startClockWithTicket(masterClock_->startTicket());
}

void KavioVideoItemManager::startArmedClock()
{
    startClockWithTicket(armedStartTicket_.load());
}

void KavioVideoItemManager::armClockStart(std::uint64_t ticket)
{
    armedStartTicket_.store(ticket);
    setShouldStartClockAfterStartTimeHasBeenSet(true);
}

void KavioVideoItemManager::startClockWithTicket(std::uint64_t ticket)
{
    KLOG_VERBOSE("startClock");
    setShouldStartPlaybackAfterStartTimeHasBeenSet(false);
    setShouldStartClockAfterStartTimeHasBeenSet(false);
    const auto current = currentItem();
    if (!current)
        return;
    // Already playing (a locate's landing restarted the clock before a play that came after it
    // was applied): a second start would restart the cue's players under a seek of their own.
    if (isPlaying() && masterClock_->isRunning()) {
        KLOG_VERBOSE("startClock: the show plays already");
        return;
    }
    // A jump still under way (its cut, or the time jump that places the clock on its cue) takes
    // the start with it: started now, the clock would run off the new cue's place, which stays
    // frozen. The jump's time jump starts the clock; a stop before then cancels it.
    // So does a crossover that stands by on its cue (it leaves the cue's players stopped): the
    // clock starts once the crossover has placed it on the cue.
    const auto crossover = isProcessingGlobalTransition() ? currentTransition() : nullptr;
    const auto incoming = crossover ? crossover->destinationItem() : nullptr;
    const bool standingBy = willProcessingGlobalTransition() || (incoming && !incoming->isPlaying());
    if (isprocessingjump_.load() || shouldSkipRenderingBecauseOfProcessingJump() || standingBy) {
        KLOG_VERBOSE("startClock waits for the jump being processed");
        armClockStart(ticket);
        return;
    }
    if (current->needsRewindBeforeStartPlayback() && !shouldTriggerNextItem() && !isProcessingGlobalTransition()) {
        KLOG_VERBOSE("rewind because of needsRewindBeforeStartPlayback");
        armClockStart(ticket);
        current->rewind();
        return;
    }
    masterClock_->startClock(ticket);
}

void KavioVideoItemManager::stopClockWithCompletedHandler(std::function<void()> handler)
{
    KLOG_VERBOSE("stopClock");
    setShouldStartClockAfterStartTimeHasBeenSet(false);
    masterClock_->stopClockWithCompletedHandler(std::move(handler));
}

void KavioVideoItemManager::locateClockToTime(double seconds, std::function<void()> handler)
{
    if (!masterClock_->isRunning()) {
        masterClock_->locateClockToTime(seconds);
        if (handler)
            handler();
        return;
    }
    stopClockWithCompletedHandler([weakSelf = weak_from_this(), seconds, handler = std::move(handler),
                                   ticket = masterClock_->startTicket()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // The clock's thread, once stopped. A stop taken meanwhile is the last word: the show
        // lands there stopped (the clock drops the start). Read after the restart is armed, so a
        // stop between the two still clears it (the stop cancels before it clears).
        self->armClockStart(ticket);
        if (self->masterClock_->startTicket() != ticket)
            self->setShouldStartClockAfterStartTimeHasBeenSet(false);
        self->masterClock_->locateClockToTime(seconds);
        if (handler)
            handler();
    });
}

bool KavioVideoItemManager::cancelPendingRestart()
{
    const bool running = masterClock_->cancelPendingStarts();
    setShouldStartClockAfterStartTimeHasBeenSet(false);
    setShouldStartPlaybackAfterStartTimeHasBeenSet(false);
    return running;
}

bool KavioVideoItemManager::stopCancelsPendingRestart()
{
    const bool running = cancelPendingRestart();
    // The button shows the clock's start a moment after it (posted from the clock's thread): a
    // landing that restarted the clock just now still reads stopped there.
    const auto app = delegate();
    KavioButtonInterface* play = app ? app->playButton() : nullptr;
    if (play && play->state() == 0 && playbackMode() == 0 && running)
        showPlaying(*this, true);
    return running;
}

void KavioVideoItemManager::shouldLoop(bool loop)
{
    std::shared_ptr<KavioVideoItem> last;
    onItemsQueue([&] {
        const auto list = items_.load();
        if (list->empty())
            return;
        last = list->back();
        if (!loop) {
            last->setNextItem(nullptr);
            return;
        }
        last->setNextItem(list->front());
        const auto current = currentItem();
        if (list->size() == 1 && current)
            current->setupLoopHelper();
    });
    if (!last)
        return;
    DispatchQueue::main().async([weakLast = std::weak_ptr<KavioVideoItem>(last)] {
        if (const auto item = weakLast.lock()) {
            item->validateToggles();
            item->validateTransition();
        }
    });
}

// --- The clock's notifications ----------------------------------------------------------------

bool KavioVideoItemManager::isProcessingPanicBehaviour(std::int32_t behaviour) const
{
    return shouldProcessPanicBehaviour() && panicBehaviour() == behaviour;
}

void KavioVideoItemManager::handleClockStart()
{
    KLOG_VERBOSE("handleClockStart");
    if (!currentItem())
        return;
    setShouldSkipIncreaseTimeBecauseOfFirstFrame(true);
    setIsPlaying(true);
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    onMainLater(weakSelf, refreshPlayingRelatedOptions);
    if (outlets_.masterSlider && outlets_.masterSlider->doubleValue() <= 0.0)
        setShouldFadeIn(true);
    for (const auto& item : *items())
        item->setUIStateAfterPlayback();
    onMainLater(weakSelf, [](KavioVideoItemManager& self) { showPlaying(self, true); });
}

void KavioVideoItemManager::handleClockStop()
{
    KLOG_VERBOSE("handleClockStop, _isprocessingrewind {}", int(isprocessingrewind_.load()));
    const auto current = currentItem();
    if (!current)
        return;
    const bool loadNext = shouldLoadNextCueByATEM() || shouldLoadNextCueByNDI();
    const bool rewindByIntegration = shouldRewindCueByATEM() || shouldRewindCueByNDI();
    const bool panicRewind = isProcessingPanicBehaviour(20);
    const bool panicLoadNext = isProcessingPanicBehaviour(30);

    // 1. Pause the cues: what the stop belongs to decides whether they stay ready to resume.
    if (cachedhandledraggingmarker_.load() || seekPerformedByGoto() || isprocessingjump_.load() ||
        shouldStopAfterTransitionStops()) {
        current->pausePlayersWithPreroll(false);
        const auto next = current->nextItemToPlay();
        if (current->hasTransition() && next && next->isPlaying()) {
            next->pausePlayersWithPreroll(false);
            next->updateAudioMeter();
        }
    } else {
        if (!isprocessingrewind_.load() && !isprocessingtemporarystop_.load() && !loadNext && !rewindByIntegration &&
            !panicRewind && !panicLoadNext) {
            // Stopped on its very last frame (a lagging movie is brought there as it pauses):
            // nothing to resume, the switcher takes over.
            if (current->shouldStopAtEnd() && (current->hasNoTimeLeft() || current->reachesOnNextPause())) {
                current->pausePlayersWithPreroll(false);
                if (const auto atem = outlets_.atemManager.lock())
                    atem->handleCueAtPauseAtEnd();
            } else {
                current->pausePlayersWithPreroll(true);
            }
        } else {
            KLOG_VERBOSE("pausePlayersWithPreroll: NO");
            current->pausePlayersWithPreroll(false);
        }
        for (const auto& item : *items())
            if (item != current)
                item->pausePlayersWithPreroll(true);
    }

    // 2-3. Not playing any more; load the next cue when an integration or a panic asked.
    setIsPlaying(false);
    if (!loadNext && !panicLoadNext) {
        current->allowTimeChangedNotifications();
    } else {
        KLOG_VERBOSE("shouldLoadNextCue by ATEM/NDI or Panic...");
        jumpToItem(current->nextItem());
        setShouldLoadNextCueByATEM(false);
        setShouldLoadNextCueByNDI(false);
        const auto toSelect = itemToSelectAfterStop_.load();
        if (!toSelect || toSelect == current)
            itemToSelectAfterStop_.store(currentItem());
    }

    // 4-5. The interface; in standalone mode the transport and the cues' rows too.
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    onMainLater(weakSelf, refreshPlayingRelatedOptions);
    if (playbackMode() == 0) {
        onMainLater(weakSelf, [](KavioVideoItemManager& self) { showPlaying(self, false); });
        for (const auto& item : *items())
            item->setUIStateAfterStop();
        displayAndSetCurrentItemStartTime();
        if (panicRewind || rewindByIntegration) {
            rewindCurrentItem();
            selectCurrentItem();
            setShouldRewindCueByATEM(false);
            setShouldRewindCueByNDI(false);
        } else if (const auto toSelect = itemToSelectAfterStop_.load()) {
            selectItem(toSelect);
            onMainLater(weakSelf, [toSelect](KavioVideoItemManager& self) { self.scrollToItem(toSelect); });
        }
    }

    // 6. Every mode.
    itemToSelectAfterStop_.store(nullptr);
    onMainLater(weakSelf, [](KavioVideoItemManager& self) { self.redrawPlayheadAndMeters(); });
    setShouldProcessPanicBehaviour(false);
}

void KavioVideoItemManager::handleIntegrationsOnPauseAtEnd()
{
    if (shouldLoadNextCueByATEM() || shouldLoadNextCueByNDI()) {
        KLOG_VERBOSE("shouldLoadNextCue by ATEM or NDI...");
        if (const auto current = currentItem())
            jumpToItem(current->nextItem());
        setShouldLoadNextCueByATEM(false);
        setShouldLoadNextCueByNDI(false);
    } else if (shouldRewindCueByATEM() || shouldRewindCueByNDI()) {
        rewindCurrentItem();
        selectCurrentItem();
        setShouldRewindCueByATEM(false);
        setShouldRewindCueByNDI(false);
    }
    selectCurrentItem();
    scrollToItem(currentItem());
}

void KavioVideoItemManager::handleClockRewind()
{
    if (currentItem())
        rewind();
}

void KavioVideoItemManager::handleExternalStartTimeSet(const Notification& notification)
{
    if (!currentItem())
        return;
    const QVariant value = notification.userInfo.value(QString::fromLatin1(QVTClockNotification::ExtStartTimeSet));
    if (value.typeId() != QMetaType::QString) {
        KLOG_WARN("QVTCLOCK_EXT_START_TIME_SET without a timecode string: ignored");
        return;
    }
    // On the posting thread (the clock's for a clamp at the maximum): the clock's locate returns
    // once the cues have been sent there, without waiting for the interface.
    seekToSMPTETime(value.toString());
}

void KavioVideoItemManager::handleClockSlaveStateChanged()
{
    const bool locked = masterClock_->isConnectedToSlave();
    const bool jamSync = masterClock_->isInJamSync();
    KLOG_VERBOSE("handleClockSlaveStateChanged: {} jamsync: {}", int(locked), int(jamSync));
    if (!delegate())
        return;
    const QString image = jamSync ? QStringLiteral("kavio_timecode_lost")
                          : locked ? QStringLiteral("kavio_timecode")
                                   : QStringLiteral("kavio_wait");
    onMainLater(weak_from_this(), [image](KavioVideoItemManager& self) {
        const auto app = self.delegate();
        if (KavioButtonInterface* play = app ? app->playButton() : nullptr)
            play->setImageName(image);
    });
}

// --- Sync sources ---------------------------------------------------------------------------

void KavioVideoItemManager::handleSwitchToStandaloneMode()
{
    KLOG_VERBOSE("handleSwitchToStandaloneMode (will call Stop)");
    handleClockStop();
    onItemsQueue([&] {
        for (const auto& item : *items_.load())
            item->handleSwitchToStandaloneMode();
    });
}

void KavioVideoItemManager::handleSwitchToSlaveMode()
{
    onItemsQueue([&] {
        for (const auto& item : *items_.load())
            item->handleSwitchToSlaveMode();
    });
}

void KavioVideoItemManager::handleFallbackToStandaloneMode()
{
    setPlaybackMode(0);
    onItemsQueue([&] {
        for (const auto& item : *items_.load())
            item->handleSwitchToStandaloneMode();
    });
}

void KavioVideoItemManager::syncSourceChanged(const QVTMIDIManager* manager, const QString& name)
{
    masterClock_->setMtcSource(manager, name);
}

void KavioVideoItemManager::changePlaybackModeOnOpen()
{
    if (!outlets_.playbackModeOnOpen)
        return;
    defaults_.setInteger(outlets_.playbackModeOnOpen->selectedTag(), kPlaybackModeKey);
    defaults_.synchronizeSoon();
}

std::int64_t KavioVideoItemManager::storedPlaybackModeOnOpen() const
{
    const std::int64_t mode = defaults_.integerForKey(kPlaybackModeKey);
    if (mode < 0 || mode > 2) {
        KLOG_WARN("stored playbackmode {} is no mode; standalone is used", mode);
        return 0;
    }
    return mode;
}

void KavioVideoItemManager::setDisplayTimeLeft(bool timeLeft)
{
    displayTimeLeft_ = timeLeft;
    defaults_.setBool(timeLeft, QStringLiteral("displayTimeLeft"));
    defaults_.synchronizeSoon();
}

