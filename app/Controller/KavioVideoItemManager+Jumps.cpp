#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "Remote/KavioNMCManager.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "Rendering/KavioRenderClock.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimePost.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// The mix as the position bar shows it during a crossover: 100 frames a second over one second.
constexpr std::uint64_t kMixFPS = 100;
constexpr std::int64_t kNoTransitionMark = 4294967295LL;
// Below this the master fader counts as closed: a crossover into black is a cut.
constexpr double kFaderOpenThreshold = 1e-5;

const QString kTimeLeftAtEnd = QStringLiteral("-00:00:00:00");

std::uint8_t linkFPS(const QVTClock& clock)
{
    return std::uint8_t(clock.framerate());
}

}  // namespace

// --- Between two render passes ----------------------------------------------------------------------

void KavioVideoItemManager::afterRenderPass(PassCompletion then)
{
    // The pass raises isRendering before it reads the skip flags the callers raised: when no
    // pass runs now, every later one sees those flags.
    const auto clock = renderClock();
    if (!isRendering() || !clock) {
        then();
        return;
    }
    clock->addCompletedHandlerForCurrentRenderPass(
        [weakClock = std::weak_ptr<QVTClock>(masterClock_), then = std::move(then)]() mutable {
            if (const auto master = weakClock.lock())
                master->performOnClockThread(std::move(then));
        });
}

// --- Waiting for a jump's end ---------------------------------------------------------------------

void KavioVideoItemManager::performWhenJumpSettled(std::function<void()> task)
{
    if (jumpsSettled_.load() >= jumpsBegun_.load())
        task();
    else
        jumpSettledTasks_.push_back(std::move(task));
}

void KavioVideoItemManager::jumpBegins()
{
    if (jumpsBegun_.fetch_add(1) == jumpsSettled_.load()) {
        jumpIsBegunCrossover_.store(false);
        const auto current = currentItem();
        clipBeforeJump_.store(current ? current->index() : 0);
        timeBeforeJump_.store(masterClock_->clockTime());
    }
}

void KavioVideoItemManager::jumpSettled()
{
    // Every jump begun so far: one that was dropped on its way cannot hold the list for ever.
    jumpsSettled_.store(jumpsBegun_.load());
    lastJumpSettledNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    // The cues near the new current one open now (none opened while the jump was under way).
    requestOpenPlayersUpdate();
    if (DispatchQueue::isMainThread())
        runJumpSettledTasks();
    else
        RealTimeThread::postToMain([weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock())
                self->runJumpSettledTasks();
        });
}

void KavioVideoItemManager::runJumpSettledTasks()
{
    // A jump begun since waits for its own end; the tasks go on waiting with it.
    if (jumpsSettled_.load() < jumpsBegun_.load())
        return;
    for (const auto& task : std::exchange(jumpSettledTasks_, {}))
        task();
}

// --- The jump --------------------------------------------------------------------------------------

bool KavioVideoItemManager::globalTransitionIsOn() const
{
    const auto app = delegate();
    KavioButtonInterface* button = app ? app->globalTransitionButton() : nullptr;
    return button && button->state() == 1;
}

bool KavioVideoItemManager::shouldCrossOverTo(const std::shared_ptr<KavioVideoItem>& item) const
{
    const auto current = currentItem();
    const auto app = delegate();
    if (!globalTransitionIsOn() || item == current)
        return false;
    if (outlets_.masterSlider && outlets_.masterSlider->doubleValue() < kFaderOpenThreshold)
        return false;
    if ((app && app->shiftPressed()) || shouldLoadNextCueByATEM() || shouldLoadNextCueByNDI() ||
        isProcessingPanicBehaviour(30))
        return false;
    // A crossover needs both pictures: without a cue to leave, or without the target's
    // renderer (a cue whose media failed has none), the frame composition would never end it.
    return current && item->transition();
}

void KavioVideoItemManager::jumpToItem(const std::shared_ptr<KavioVideoItem>& item, bool isRewind)
{
    if (!item || !canjump_.load() || !item->isReady())
        return;
    // Its layers are made here rather than by the render thread at its first frame. On the
    // main thread a closed movie starts opening now too, while the clock stops and the pass
    // ends: its picture comes that much sooner, and when it is there before the jump completes
    // the jump waits for no turn of the main thread. Its report is left to the jump (a reporting
    // waiter), which makes it current and reports from its rewind.
    if (DispatchQueue::isMainThread())
        item->openPlayersThen([] {});
    else
        item->prepareLayers();
    itemToSelectAfterStop_.store(nullptr);
    setShouldRestartClockByLoop(false);

    // Plain jumps and rewinds reach a backup only with the panic behaviours that mirror them;
    // otherwise the backup applies its own behaviour to the panic it receives.
    KavioNMCManager& link = masterClock_->networkLink();
    const std::uint8_t fps = linkFPS(*masterClock_);
    const auto current = currentItem();
    if (shouldStartWhenTransitionStarts() || shouldStartPlaybackAfterStartTimeHasBeenSet()) {
        link.sendKavioPlayCue(item->index(), fps);
    } else if (!shouldProcessPanicBehaviour()) {
        if (isRewind && panicBehaviour() == 20 && current)
            link.sendKavioRewindCue(current->index(), fps);
        else if (!isRewind && panicBehaviour() == 30)
            link.sendKavioJumpToCue(item->index(), fps);
    }

    checkIfCurrentCueIsProcessingTransitionAndHandleStateView();

    if (!isRewind && shouldCrossOverTo(item)) {
        startTransitionToItem(item);
        setShouldStartWhenTransitionStarts(false);
        return;
    }

    jumpBegins();
    canjump_ = false;
    isprocessingjump_ = true;
    setShouldSkipRenderingBecauseOfProcessingJump(true);
    if (!isPlaying()) {
        performJump(item, isRewind, false);
        return;
    }
    if (isRewind)
        isprocessingrewind_ = true;
    else
        KLOG_VERBOSE("jumping without transition...");
    stopClockWithCompletedHandler([weakSelf = weak_from_this(), item, isRewind] {
        if (const auto self = weakSelf.lock())
            self->performJump(item, isRewind, true);
    });
}

void KavioVideoItemManager::performJump(const std::shared_ptr<KavioVideoItem>& item, bool isRewind, bool wasPlaying)
{
    KLOG_VERBOSE("wasplaying: {}", int(wasPlaying));
    bool startClockAfter = isprocessingtransitionfallback_.load();
    if (isRewind)
        startClockAfter = wasPlaying;
    else if (jumpBehaviour() == 0 && !shouldLoadNextCueByATEM() && !shouldLoadNextCueByNDI() &&
             !isProcessingPanicBehaviour(30))
        startClockAfter = true;
    afterRenderPass([weakSelf = weak_from_this(), item, startClockAfter] {
        if (const auto self = weakSelf.lock())
            self->completeJump(item, startClockAfter);
    });
}

void KavioVideoItemManager::completeJump(const std::shared_ptr<KavioVideoItem>& item, bool startClockAfter)
{
    // A closed target opens on the main queue; the jump completes between two passes once its
    // picture is there, so the outputs never show it without one and the jump settles then.
    if (item->awaitsPicture()) {
        RealTimeThread::postToMain([weakSelf = weak_from_this(), item, startClockAfter] {
            item->openPlayersThen([weakSelf, item, startClockAfter] {
                if (const auto self = weakSelf.lock())
                    self->afterRenderPass([weakSelf, item, startClockAfter] {
                        if (const auto again = weakSelf.lock())
                            again->completeJump(item, startClockAfter);
                    });
            });
        });
        return;
    }
    setShouldTriggerNextItem(false);

    if (const auto current = currentItem()) {
        current->updateAudioMeter();
        current->markAsCurrent(false);
        setCurrentItem(item);
        item->markAsCurrent(true);
    } else {
        masterClock_->setClockStartTime(0.0);
        // No cue is current to report a time jump, which is what ends the rendering skip.
        setShouldSkipRenderingBecauseOfProcessingJump(false);
    }
    // A play that came while the jump was under way waits for it too.
    if (startClockAfter && !shouldStartClockAfterStartTimeHasBeenSet())
        armClockStart(masterClock_->startTicket());

    // The target's rewind may report its time jump at once, and that report starts the clock
    // when asked: the jump's flags are cleared before it, after every cue that could play
    // stands rewound. A closed movie only keeps a position for its next open: those are
    // rewound once the target has started, so a GO on a long list does not wait for them.
    // The closed ones are marked with the cut's number rather than listed: the clock thread,
    // where a cut mostly completes, makes nothing on the heap.
    const std::uint64_t cut = cutsCompleted_.fetch_add(1) + 1;
    const KavioVideoItemListSnapshot list = items();
    bool anyClosed = false;
    for (const auto& cue : *list) {
        if (cue == item)
            continue;
        if (cue->mediaType() == KavioMediaTypeMovie && !cue->hasOpenPlayers() && !cue->isPlaying()) {
            cue->setRewindAfterCut(cut);
            anyClosed = true;
        } else {
            cue->rewind();
        }
    }
    isprocessingjump_ = false;
    isprocessingrewind_ = false;
    canjump_ = true;
    setShouldStartWhenTransitionStarts(false);
    item->rewind();
    jumpSettled();
    if (!anyClosed)
        return;
    // Timed on the main queue from this moment (a timer there takes its lock and allocates).
    const auto due = std::chrono::steady_clock::now() + kAfterJumpTheCurrentCueStartsAlone;
    RealTimeThread::postToMain([weakSelf = weak_from_this(), list, cut, due] {
        const auto wait = std::max(std::chrono::steady_clock::duration::zero(), due - std::chrono::steady_clock::now());
        DispatchQueue::main().asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(wait), [weakSelf, list, cut] {
            const auto self = weakSelf.lock();
            const auto current = self ? self->currentItem() : nullptr;
            // One the show moved on to meanwhile stands where that put it.
            for (const auto& cue : *list)
                if (cue->rewindAfterCut() == cut && cue != current && !cue->isPlaying())
                    cue->rewind();
        });
    });
}

void KavioVideoItemManager::jumpToItemByClock(const Notification& notification)
{
    bool ok = false;
    const qlonglong index = notification.userInfo.value(QString::fromLatin1(QVTClockNotification::JumpToItem)).toLongLong(&ok);
    const auto list = items();
    if (!ok || index < 0 || std::uint64_t(index) >= list->size()) {
        KLOG_VERBOSE("Cue number is larger then available Cues, ignore...");
        return;
    }
    // MSC GO and MMC play name a cue to play: GO on it, in its turn, so the clock starts on the
    // cue's own place with its own picture.
    performJumpToItem([cue = (*list)[std::size_t(index)]] { return cue; }, true);
}

void KavioVideoItemManager::performMachineCommand(QVTMachineCommand command)
{
    using Turn = QVTMachineCommand::Turn;
    if (command.turn != Turn::Go) {
        const std::optional<bool> playState =
            command.turn == Turn::Action ? std::nullopt : std::optional<bool>(command.turn == Turn::Play);
        performPeerTransportCommand(machineCommands_, std::move(command.apply), playState);
        return;
    }
    // The cue is looked up in the GO's turn, in the list as it then stands. None while the clock
    // follows timecode or past the list's end: the clock's own handling then ignores or logs it.
    machineCommands_.post([weakSelf = weak_from_this(), cue = command.cue, apply = std::move(command.apply)]() mutable {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        self->performTransportJump(
            [manager = self.get(), cue](const auto&) -> std::shared_ptr<KavioVideoItem> {
                const auto list = manager->items();
                if (manager->masterClock_->followsTimecode() || std::uint64_t(cue) >= list->size())
                    return nullptr;
                return (*list)[std::size_t(cue)];
            },
            true, std::move(apply));
    });
}

// --- Previous, next, selected, by name -------------------------------------------------------------

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::nextItemFrom(const std::shared_ptr<KavioVideoItem>& from) const
{
    if (!from)
        return nullptr;
    if (auto next = from->nextItem())
        return next;
    // The last cue fast-forwards: a jump to it.
    const auto list = items();
    return list->empty() ? nullptr : list->back();
}

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::prevItemFrom(const std::shared_ptr<KavioVideoItem>& from) const
{
    const auto list = items();
    for (std::size_t i = 1; i < list->size(); ++i)
        if ((*list)[i] == from)
            return (*list)[i - 1];
    return nullptr;
}

void KavioVideoItemManager::jumpToPrevItem()
{
    const auto current = currentItem();
    if (!current)
        return;
    const auto list = items();
    if (!list->empty() && list->front() == current)
        rewind();
    else
        jumpToItem(prevItemFrom(current));
}

void KavioVideoItemManager::jumpToNextItem()
{
    jumpToItem(nextItemFrom(currentItem()));
}

void KavioVideoItemManager::performJumpToPrevItem()
{
    // The first cue's Previous is its rewind, which a playing show plays on from.
    performTransportJump([this](const auto& from) { return prevItemFrom(from); }, false, [this] { jumpToPrevItem(); });
}

void KavioVideoItemManager::performJumpToNextItem()
{
    performTransportJump([this](const auto& from) { return nextItemFrom(from); }, false, {});
}

void KavioVideoItemManager::performJumpToItem(std::function<std::shared_ptr<KavioVideoItem>()> item, bool plays)
{
    performTransportJump([item = std::move(item)](const auto&) { return item(); }, plays, {}, true);
}

void KavioVideoItemManager::jumpToSelectedItem()
{
    const auto selected = selectedItems();
    if (!selected.empty())
        jumpToItem(selected.front());
}

void KavioVideoItemManager::jumpToItemWithName(const QString& name)
{
    if (!name.isEmpty())
        jumpToItem(itemWithName(name));
}

void KavioVideoItemManager::jumpToAndPlaySelectedItem()
{
    if (repostToMain([](KavioVideoItemManager& self) { self.jumpToAndPlaySelectedItem(); }))
        return;
    const auto selected = selectedItems();
    if (!selected.empty())
        jumpToAndPlayItem(selected.front());
}

void KavioVideoItemManager::jumpToAndPlayItemAtIndex(std::uint64_t index)
{
    if (repostToMain([index](KavioVideoItemManager& self) { self.jumpToAndPlayItemAtIndex(index); }))
        return;
    jumpToAndPlayItem(itemWithIndex(index));
}

void KavioVideoItemManager::jumpToAndPlayItemWithName(const QString& name)
{
    if (repostToMain([name](KavioVideoItemManager& self) { self.jumpToAndPlayItemWithName(name); }))
        return;
    jumpToAndPlayItem(itemWithName(name));
}

void KavioVideoItemManager::jumpToAndPlayItemWithCueID(const QString& cueID)
{
    if (repostToMain([cueID](KavioVideoItemManager& self) { self.jumpToAndPlayItemWithCueID(cueID); }))
        return;
    jumpToAndPlayItem(itemWithCueID(cueID));
}

// --- GO ----------------------------------------------------------------------------------------------

void KavioVideoItemManager::pressPlayButton(int state, std::function<void()> completed)
{
    const auto app = delegate();
    if (!app)
        return;
    if (KavioButtonInterface* play = app->playButton())
        play->setStateByOSC(state);
    app->performTogglePlayWithCompletedHandler(std::move(completed));
}

void KavioVideoItemManager::jumpToAndPlayItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (!canjump_.load())
        return;
    if (repostToMain([item](KavioVideoItemManager& self) { self.jumpToAndPlayItem(item); }))
        return;
    if (!item || !item->isReady())
        return;
    const auto current = currentItem();
    if (item != current) {
        jumpToAndPlayItemFromItsStart(item);
        return;
    }
    if (isPlaying())
        return;
    const auto list = items();
    const bool waitsAtEnd = item->shouldStopAtEnd() && shouldTriggerNextItem();
    const bool lastAtEnd = !list->empty() && list->back() == item && item->timeLeftSMPTE() == kTimeLeftAtEnd;
    setShouldTriggerNextItem(false);
    if (waitsAtEnd || lastAtEnd) {
        setShouldStartPlaybackAfterStartTimeHasBeenSet(true);
        jumpToItem(item);
        return;
    }
    pressPlayButton(1, [weakSelf = weak_from_this(), weakItem = std::weak_ptr(item)] {
        const auto self = weakSelf.lock();
        const auto cue = weakItem.lock();
        if (self && cue)
            self->masterClock()->networkLink().sendKavioPlayCue(cue->index(), linkFPS(*self->masterClock()));
    });
}

void KavioVideoItemManager::jumpToAndPlayItemFromItsStart(const std::shared_ptr<KavioVideoItem>& item)
{
    // A crossover plays on from what plays; a cut of a playing show stands by (jump behaviour 1),
    // also with the global transition on where none crosses over (to the current cue itself, the
    // fader down, Shift held): the GO then presses play once the cut has landed.
    if (!isPlaying() || (jumpBehaviour() == 1 && !shouldCrossOverTo(item)))
        setShouldStartPlaybackAfterStartTimeHasBeenSet(true);
    setShouldStartWhenTransitionStarts(true);
    jumpToItem(item);
}

// --- Crossovers ----------------------------------------------------------------------------------------

void KavioVideoItemManager::startTransitionToItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (!item || isProcessingGlobalTransition())
        return;
    // Read now: the jump that asked for the crossover clears it when this call returns.
    const bool startPlaying = shouldStartWhenTransitionStarts();
    if (!item->awaitsPicture()) {
        beginTransitionToItem(item, startPlaying);
        return;
    }
    // Its next cue or goto target is kept open ahead; any other closed movie opens first and
    // crosses in with its picture, not black. Held as a jump meanwhile: no other starts.
    jumpBegins();
    canjump_ = false;
    crossoverAwaitsPicture_ = true;
    DispatchQueue::main().async([weakSelf = weak_from_this(), item, startPlaying] {
        item->openPlayersThen([weakSelf, item, startPlaying] {
            if (const auto self = weakSelf.lock())
                self->beginTransitionToItem(item, startPlaying);
        });
    });
}

void KavioVideoItemManager::beginTransitionToItem(const std::shared_ptr<KavioVideoItem>& item, bool startPlaying)
{
    crossoverAwaitsPicture_ = false;
    const auto transition = item->transition();
    const auto current = currentItem();
    if (!transition || !current) {
        KLOG_WARN("a crossover to cue {} needs the current cue and its transition renderer; not started",
                  long(item->index()));
        // One that waited for its target's picture held the jumps: they go again.
        if (!canjump_.exchange(true))
            jumpSettled();
        return;
    }
    setShouldTriggerNextItem(false);
    setCurrentTransition(transition);
    crossoversBegun_.fetch_add(1);
    setWillProcessingGlobalTransition(true);
    jumpBegins();
    canjump_ = false;
    transition->setSourceItem(current);
    transition->setDestinationItem(item);
    transition->setProgress(0.0f);
    transition->setDuration(item->transitionTime());
    if (item->mediaType() == KavioMediaTypeCamera)
        item->setIsSecondaryCamera(true);

    DispatchQueue::main().async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (const auto marker = self->outlets_.markerController.lock()) {
            marker->setCompFPS(kMixFPS);
            marker->setCompTime(1.0);
            marker->setInTime(0);
            marker->setOutTime(std::int64_t(kMixFPS) - 1);
            marker->setMarkerTime(0);
            marker->setTransitionStartTime(kNoTransitionMark);
            marker->redrawMarkerView();
        }
        if (const auto waveform = self->outlets_.waveformManager.lock())
            waveform->setDrawsMixing(true);
    });

    afterRenderPass([weakSelf = weak_from_this(), item, current, startPlaying] {
        if (const auto self = weakSelf.lock())
            self->continueTransitionToItem(item, current, startPlaying);
    });
}

void KavioVideoItemManager::continueTransitionToItem(const std::shared_ptr<KavioVideoItem>& item,
                                                     const std::shared_ptr<KavioVideoItem>& current, bool startPlaying)
{
    const double targetStart = masterClock_->secondsForSMPTEString(item->originalItemStartSMPTETime());
    if (!startPlaying && jumpBehaviour() != 0) {
        // Stand by on the target: the clock moves to its place, and a running one stops when
        // the crossover ends.
        if (jumpBehaviour() == 1) {
            masterClock_->setClockStartTimeWithoutOffset(targetStart);
            if (masterClock_->isRunning())
                setShouldStopAfterTransitionStops(true);
        }
        // A target the outgoing cue's own transition started stands by at its start too, whether
        // it plays on or a stop paused it partway: the crossover's end stands the show where the
        // target is.
        if (item->isPlaying())
            item->pausePlayersWithPreroll(false);
        if (item->currentCMTime() > MediaTime::zero())
            item->rewind();
        startTransitionBody(item, false, false);
        return;
    }
    const auto realignOutgoing = [this, current] {
        current->setupSMPTEStartAndEndTimes();
        if (current->isLooping() || current->wasLooping())
            rebuildItemTimesByLoopingItem(current);
    };
    if (!isPlaying() || !masterClock_->isRunning()) {
        masterClock_->setClockStartTimeWithoutOffset(targetStart);
        // A target a stop paused partway through the outgoing cue's own transition plays from
        // its start with the clock, not on from where it stood.
        if (item->currentCMTime() > MediaTime::zero())
            item->rewind();
        realignOutgoing();
        startTransitionBody(item, true, true);
        return;
    }
    if (item->isPlaying()) {
        // The outgoing cue's own transition has started the target, from its start on the line:
        // it plays on from where it is, and so does the clock, which stands on its time there.
        // Sent back to the target's start, the clock would run behind the target's players.
        masterClock_->performOnClockThread(
            [weakSelf = weak_from_this(), weakItem = std::weak_ptr(item), targetStart, realignOutgoing] {
                const auto self = weakSelf.lock();
                const auto target = weakItem.lock();
                if (!self || !target)
                    return;
                realignOutgoing();
                self->placeClockOnPlayingTarget(*target, targetStart);
                self->startTransitionBody(target, false, false);
            });
        return;
    }
    masterClock_->restartClockFromTimeWithoutNotifyingManager(
        targetStart, [weakSelf = weak_from_this(), weakItem = std::weak_ptr(item), realignOutgoing] {
            const auto self = weakSelf.lock();
            const auto target = weakItem.lock();
            if (!self || !target)
                return;
            realignOutgoing();
            self->startTransitionBody(target, true, false);
        });
}

void KavioVideoItemManager::placeClockOnPlayingTarget(const KavioVideoItem& target, double targetStart)
{
    // Where the target's start lies behind the clock (the last cue's transition starting the
    // first) the clock joins it where it stands on the line; a frame apart is the clock's tick
    // coming before the target's step, and the clock keeps its time.
    const double onLine = targetStart + target.currentCMTime().seconds();
    const std::int64_t apart =
        std::int64_t(masterClock_->smpteFrameNumberOfTime(onLine)) - std::int64_t(masterClock_->clockFrame());
    if (std::abs(apart) > 1)
        masterClock_->moveClockToFrameOfTime(onLine);
}

void KavioVideoItemManager::startTransitionBody(const std::shared_ptr<KavioVideoItem>& item, bool startPlayers,
                                                bool pressPlay)
{
    KLOG_VERBOSE("startProcessingTransitionBlock!");
    temprendertime_ = 0.0;
    setShouldStartWhenTransitionStarts(false);
    jumpIsBegunCrossover_.store(true);
    setIsProcessingGlobalTransition(true);
    setWillProcessingGlobalTransition(false);
    // The cue crossed to is in effect from here on, as HyperDeck reports it: the feedback names
    // it now, not once the crossover is over.
    sendCurrentCueOSCFeedback();
    // The frame composition gives the renderer the output size on its own thread every pass.

    if (const auto streamers = outlets_.audioStreamersManager.lock()) {
        const QList<int> mapping = item->channelMapping();
        if (!mapping.isEmpty())
            streamers->setChannelMappingB(mapping);
        streamers->setVolumeB(item->audioPlayerVolume());
        streamers->setIsMixing(true);
    }
    DispatchQueue::main().async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (const auto marker = self ? self->outlets_.markerController.lock() : nullptr)
            marker->setIsMixing(true);
    });
    if (startPlayers) {
        item->setAudioFade(0.0f);
        item->volumeChanged();
        item->startPlayers();
    }
    item->shouldStartRenderItemIfNotFileBased();
    if (pressPlay) {
        const auto press = [weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock())
                self->pressPlayButton(1, {});
        };
        if (DispatchQueue::isMainThread())
            press();
        else
            DispatchQueue::main().async(press);
    }
    RealTimeThread::postToMain([weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock())
            self->answerWhileCrossingOver();
    });
}

void KavioVideoItemManager::stopTransitionToItem()
{
    temprendertime_ = 0.0;
    const auto transition = currentTransition();
    const auto incoming = transition ? transition->destinationItem() : nullptr;
    // The incoming cue is current before the crossover is over: whoever asks between the two
    // finds it in effect, never the cue it left.
    if (incoming)
        setCurrentItem(incoming);
    setIsProcessingGlobalTransition(false);
    if (!transition)
        return;
    transition->setProgress(0.0f);
    const auto outgoing = transition->sourceItem();
    if (!incoming) {
        canjump_ = true;
        jumpSettled();
        return;
    }
    incoming->markAsCurrent(true);

    if (!shouldStopAfterTransitionStops()) {
        finishTransition(outgoing, incoming);
        return;
    }
    stopClockWithCompletedHandler([weakSelf = weak_from_this(), outgoing, incoming] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        self->setShouldStopAfterTransitionStops(false);
        self->setShouldTriggerNextItem(false);
        if (const auto current = self->currentItem())
            current->rebuildStartAndEndTime();
        self->finishTransition(outgoing, incoming);
    });
}

void KavioVideoItemManager::finishTransition(const std::shared_ptr<KavioVideoItem>& outgoing,
                                             const std::shared_ptr<KavioVideoItem>& incoming)
{
    if (outgoing)
        outgoing->markAsCurrent(false);
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    RealTimeThread::postToMain([weakSelf, outgoing, incoming] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (const auto view = self->outlets_.itemsView.lock()) {
            if (outgoing)
                view->moveStateViewToOrigin(outgoing);
            view->moveStateViewToOrigin(incoming);
        }
        if (const auto waveform = self->outlets_.waveformManager.lock())
            waveform->setDrawsMixing(false);
    });
    if (const auto streamers = outlets_.audioStreamersManager.lock()) {
        streamers->setIsMixing(false);
        streamers->switchBuffers();
        streamers->setVolumeA(incoming->audioPlayerVolume());
    }
    RealTimeThread::postToMain([weakSelf, outgoing, incoming] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (outgoing) {
            // The outgoing cue's own transition may have started its next cue meanwhile.
            const auto next = outgoing->hasTransition() ? outgoing->nextItemToPlay() : nullptr;
            if (next && next->isPlaying() && next != incoming) {
                next->pausePlayersWithPreroll(false);
                next->rewind();
                next->updateAudioMeter();
            }
        }
        if (incoming->isLooping())
            incoming->displayItemTimes();
        if (outgoing) {
            outgoing->pausePlayersWithPreroll(false);
            outgoing->rewind();
            outgoing->updateAudioMeter();
        }
        if (!self->isPlaying()) {
            self->setClockAndItemStartTimeAfterJump();
            // A play that came while the crossover stood by starts the cue now.
            if (self->shouldStartClockAfterStartTimeHasBeenSet())
                self->startArmedClock();
        }
        // The new current cue's own renderer crosses into its next cue again.
        if (const auto current = self->currentItem())
            current->resetTransition();
        self->canjump_ = true;
        self->jumpSettled();
    });
}
