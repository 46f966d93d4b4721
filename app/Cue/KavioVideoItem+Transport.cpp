#include "Cue/KavioVideoItem.h"

#include "Clock/QVTClock.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"

#include <cmath>
#include <limits>

namespace {

const QString kHandlePlaybackStateChangeOnWaveform = QStringLiteral("KavioHandlePlaybackStateChangeOnWaveform");

std::int64_t playbackModeOf(const KavioVideoItem& cue)
{
    const auto controller = cue.manager();
    return controller ? controller->playbackMode() : 0;
}

// Paused with preroll: ready to resume at once, the output filled once the frames are in.
void prerollAfterPause(KavioVideoItem& cue)
{
    KLOG_VERBOSE("prerolling after pause");
    cue.prerollVideoAtCurrentTimeWithCompletedHandler([weak = cue.weak_from_this()](bool prerolled) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (playbackModeOf(*self) != 0)
            KLOG_VERBOSE("error, preroll was not needed on pausePlayersWithPreroll");
        else if (prerolled)
            self->fillVideoOutputAfterPauseIfNeeded();
    });
}

// The waveform strip redraws on a start or stop of a live cue; its observers are interface.
void announcePlaybackStateChangeOnWaveform()
{
    RealTimeThread::postToMain([] { NotificationCenter::defaultCenter().post(kHandlePlaybackStateChangeOnWaveform); });
}

}  // namespace

template <typename F>
void KavioVideoItem::handOffPlayerWork(F&& work)
{
    if (!RealTimeThread::currentRole()) {
        work();
        return;
    }
    playerHandOffs_->fetch_add(1);
    RealTimeThread::handOff([pending = playerHandOffs_, work = std::forward<F>(work)]() mutable {
        work();
        pending->fetch_sub(1);
    });
}

void KavioVideoItem::waitForHandedOffPlayerWork()
{
    RealTimeThread::waitForHandOffs();
}

void KavioVideoItem::allowTimeChangedNotifications()
{
    shouldforwardtimejumpedmessages_ = true;
}

// --- First preparation -------------------------------------------------------------------------

void KavioVideoItem::rewindAndPrerollWhenNotIsReady()
{
    if (isReady())
        return;
    setLoopCounter(0);
    rebuildStartAndEndTime();
    if (audioPlayer())
        audioPlayer()->setCurrentTime(inTime().seconds());
    const auto held = presentVideoPlayer();
    MediaPlayer* player = held.get();
    if (!player)
        return;
    setIsSeeking(true);
    const auto prerolled = [weak = weak_from_this(), player](const MediaTime& time, bool finished) {
        const auto cue = weak.lock();
        if (!cue || !cue->ownsPlayer(player))
            return;
        if (finished) {
            KLOG_VERBOSE("prerolling at {:f} finished: {}", time.seconds(), cue->mediaPath().toStdString());
            cue->setPreloadedTime(time);
        } else {
            KLOG_VERBOSE("rewindAndPrerollWhenNotIsReady failed!");
            cue->setPreloadedTime(MediaTime::indefinite());
        }
        if (const auto current = cue->sharedVideoPlayer())
            cue->fillVideoOutputOfPlayerFromCMTime(*current, time);
        cue->applyCachedLoadData();
        cue->setIsReady(true);
        KLOG_VERBOSE("buffers filled on {}, isReady = YES", cue->mediaPath().toStdString());
        if (cue->isLooping())
            cue->setupLoopHelper();
    };
    player->seekToTime(inTime(), MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(),
                       [weak = weak_from_this(), player, prerolled](bool) {
                           const auto cue = weak.lock();
                           if (!cue || !cue->ownsPlayer(player))
                               return;
                           cue->setIsSeeking(false);
                           const MediaTime time = cue->absoluteCurrentCMTime();
                           player->prerollAtRate(float(cue->playbackRate()), DispatchQueue::main(),
                                                 [prerolled, time](bool finished) { prerolled(time, finished); });
                       });
}

// --- Preroll and buffer fill -------------------------------------------------------------------

void KavioVideoItem::prerollAudioAtCurrentTime()
{
    if (!isLooping()) {
        setCurrentTimeOnAudioPlayers((currentCMTimeWithEffectivePlaybackRate(false) + inTime()).seconds());
        return;
    }
    // The idle player of a looping pair waits at the in point for the loop switch.
    for (const auto& audio : audioPlayerPair())
        if (audio)
            audio->setCurrentTime(currentTimeForAudioWithPlayer(audio.get()));
}

void KavioVideoItem::prerollVideoAtCurrentTimeWithCompletedHandler(std::function<void(bool)> completed)
{
    const auto answer = [&completed](bool prerolled) {
        if (completed)
            completed(prerolled);
    };
    // The callers' chains (refill, time-jump report) wait for an answer on every path: "no"
    // means nothing was prerolled.
    if (!isReady()) {
        answer(false);
        return;
    }
    const auto player = presentVideoPlayer();
    if (!player) {
        answer(true);
        return;
    }
    const MediaTime time = absoluteCurrentCMTime();
    if (time == preloadedTime()) {
        KLOG_VERBOSE("skip prerolling: {} {:f}", mediaPath().toStdString(), preloadedTime().seconds());
        answer(false);
        return;
    }
    KLOG_VERBOSE("starting preroll: {}", mediaPath().toStdString());
    player->cancelPendingPrerolls();
    player->prerollAtRate(
        float(playbackRate()), DispatchQueue::main(),
        [weak = weak_from_this(), time, prerolled = player.get(), completed = std::move(completed)](bool finished) {
            const auto cue = weak.lock();
            if (!cue)
                return;
            // Closed meanwhile: what this player prerolled says nothing of the cue's next one.
            if (!cue->ownsPlayer(prerolled)) {
                if (completed)
                    completed(false);
                return;
            }
            if (!finished) {
                KLOG_VERBOSE("couldn't preroll: {}", cue->mediaPath().toStdString());
                cue->setPreloadedTime(MediaTime::indefinite());
                if (completed)
                    completed(false);
                return;
            }
            KLOG_VERBOSE("prerolling finished: {}", cue->mediaPath().toStdString());
            cue->setPreloadedTime(time);
            // The frames are decoded when the player answers: the frame source can take them now.
            if (completed)
                completed(true);
        });
}

void KavioVideoItem::fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler(std::function<void()> completed)
{
    if (audioPlayer())
        prerollAudioAtCurrentTime();
    const auto player = presentVideoPlayer();
    if (player && playbackModeOf(*this) == 0) {
        KLOG_VERBOSE("filling buffers on {}", mediaPath().toStdString());
        prerollVideoAtCurrentTimeWithCompletedHandler([weak = weak_from_this(),
                                                       completed = std::move(completed)](bool prerolled) {
            const auto cue = weak.lock();
            if (!cue)
                return;
            const auto current = cue->presentVideoPlayer();
            if (prerolled && current && playbackModeOf(*cue) == 0) {
                const MediaTime time = current->currentTime();
                cue->fillVideoOutputOfPlayerFromCMTime(*current, time);
            }
            const auto next = cue->nextItemToPlay();
            if (next && cue->isProcessingTransitionToNextCueAtCurrentTime())
                next->fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler(completed);
            else if (completed)
                completed();
        });
        return;
    }
    if (player)
        KLOG_VERBOSE("skip prerolling because playback mode is not Standalone");
    if (completed)
        completed();
}

void KavioVideoItem::prerollVideoPlayer(MediaPlayer* player, std::function<void()> completed)
{
    if (!player)
        return;
    player->cancelPendingSeeks();
    player->seekToTime(
        inTime(), MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(),
        [weak = weak_from_this(), player, completed = std::move(completed)](bool) {
            const auto cue = weak.lock();
            if (!cue || !cue->ownsPlayer(player))
                return;
            player->cancelPendingPrerolls();
            player->prerollAtRate(float(cue->playbackRate()), DispatchQueue::main(),
                                  [weak, completed](bool finished) {
                                      const auto cue = weak.lock();
                                      if (!cue)
                                          return;
                                      if (finished)
                                          KLOG_VERBOSE("videoplayer prerolled at rate: {:f}", cue->playbackRate());
                                      else
                                          KLOG_VERBOSE("error, could not preroll player!");
                                      if (completed)
                                          completed();
                                  });
        });
}

// --- Questions ---------------------------------------------------------------------------------

bool KavioVideoItem::needsRewindBeforeStartPlayback() const
{
    const MediaTime in = inTimeAtCurrentPlaybackSpeed();
    const MediaTime playhead = currentCMTime() + in;
    if (playhead >= in && playhead <= videoDurationCMTime() - outTimeAtCurrentPlaybackSpeed())
        return false;
    KLOG_VERBOSE("playheadtime: {:f}", playhead.seconds());
    return true;
}

bool KavioVideoItem::itemIsRewindedAndPreloaded() const
{
    const MediaTime time = absoluteCurrentCMTime();
    return time == inTime() && time == preloadedTime();
}

void KavioVideoItem::shouldStartRenderItemIfNotFileBased()
{
    if (const auto source = (mediaType() == KavioMediaTypeBrowser ? browserSource_ : windowSource_).load();
        source && (mediaType() == KavioMediaTypeBrowser || mediaType() == KavioMediaTypeWindow))
        source->setShouldRender(true);
}

// --- Start and pause ---------------------------------------------------------------------------

void KavioVideoItem::startPlayers()
{
    // Runs where the start is decided (the clock thread at its tick): the players start from
    // this moment, whatever the main thread is doing.
    KLOG_VERBOSE("startPlayers: {}", mediaPath().toStdString());
    setIsPlaying(true);
    pauseReach_.store(std::numeric_limits<double>::quiet_NaN());
    if (fadeInButton_.state != 1)
        setFadeOpacity(1.0f);
    shouldforwardtimejumpedmessages_ = false;
    const auto next = nextItemToPlay();
    if (hasTransition() && next && next.get() != this && isCurrent() && isProcessingTransition())
        next->startPlayers();
    if (auto player = presentVideoPlayer()) {
        // Started now, as the clock was: a seek still under way holds the picture at its target
        // and the player then runs on from this moment, not from when the frames came, so the
        // picture keeps the clock's time (a chased timecode starts the show on a seek).
        // At the clock's tick, from the moment the clock entered the tick's frame: the cue's
        // position then names the clock's frame however long the tick's work took to get here.
        const std::uint64_t tickFrame = QVTClock::tickFrameHostTime();
        const MediaTime hostTime =
            tickFrame ? MediaTime::make(std::int64_t(tickFrame), 1'000'000'000) : MediaPlayer::hostTimeNow();
        const bool parkIdle = canLoop() && (isLooping() || nextItem().get() == this);
        // The player's own work (its locks, its queues) goes to the hand-off thread from the
        // clock's tick, in order with the tick's other hand-offs; the start keeps the tick's
        // host time however late it runs.
        handOffPlayerWork([weak = weak_from_this(), player = std::move(player), rate = float(playbackRate()),
                           hostTime, parkIdle] {
            player->cancelPendingSeeks();
            player->cancelPendingPrerolls();
            player->setRate(rate, MediaTime::invalid(), hostTime);
            if (const auto cue = parkIdle ? weak.lock() : nullptr)
                cue->parkIdlePlayerAtInPoint();
        });
    }
    if (audioPlayer() && !isMissing()) {
        const auto controller = manager();
        if (!(controller && controller->isProcessingGlobalTransition())) {
            setAudioFade(1.0f);
            volumeChanged();
        }
        audioPlayer()->play();
    }
    if (!isLooping())
        resetStartToOriginal();
    setPreloadedTime(MediaTime::indefinite());
    shouldStartRenderItemIfNotFileBased();
    if (mediaType() == KavioMediaTypeNDI && isCurrent())
        announcePlaybackStateChangeOnWaveform();
}

void KavioVideoItem::reachOnNextPause(double seconds)
{
    // In the player's media time: the in point and the cue's time, both at the cue's speed.
    pauseReach_.store((inTimeAtCurrentPlaybackSpeed().seconds() + seconds) * playbackRate());
}

void KavioVideoItem::parkIdlePlayerAtInPoint()
{
    MediaPlayer* current = sharedVideoPlayer().get();  // compared only
    const auto normal = normalVideoPlayer_.load();
    const auto helper = loopHelperVideoPlayer_.load();
    const bool normalInUse = current == normal.get();
    if (!normalInUse && current != helper.get())
        return;
    MediaPlayer* idle = normalInUse ? helper.get() : normal.get();
    if (!idle || idle->currentTime() == inTime())
        return;
    idle->cancelPendingSeeks();
    if (normalInUse)
        parkPlayerAtInPoint(idle, "loopHelperVideoPlayer couldn't seek, there will be problems!",
                            "loopHelperVideoPlayer couldn't preroll, there will be problems!");
    else
        parkPlayerAtInPoint(idle, "normalVideoPlayer couldn't seek, there will be problems!",
                            "normalVideoPlayer couldn't preroll, there will be problems!");
}

void KavioVideoItem::parkPlayerAtInPoint(MediaPlayer* player, const char* seekFailure, const char* prerollFailure)
{
    player->pause();
    player->seekToTime(
        inTime(), MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(),
        [weak = weak_from_this(), player, seekFailure, prerollFailure](bool sought) {
            const auto cue = weak.lock();
            if (!cue || !cue->ownsPlayer(player))
                return;
            if (!sought && seekFailure)
                KLOG_VERBOSE("{}", seekFailure);
            player->cancelPendingPrerolls();
            player->prerollAtRate(float(cue->playbackRate()), DispatchQueue::main(),
                                  [weak, player, prerollFailure](bool prerolled) {
                                      const auto cue = weak.lock();
                                      if (!cue || !cue->ownsPlayer(player))
                                          return;
                                      if (!prerolled)
                                          KLOG_VERBOSE("{}", prerollFailure);
                                      cue->fillVideoOutputOfPlayerFromCMTime(*player, player->currentTime());
                                  });
        });
}

void KavioVideoItem::handleInTimeChange()
{
    if (!isLooping())
        return;
    KLOG_VERBOSE("prerolling helper because of inTime change ...");
    // The set in use plays on; the idle set waits at the in point for the next loop switch. The
    // audio pair swaps without the helper picture too (not ready yet, or an audio cue).
    const auto current = audioPlayer();
    for (const auto& audio : audioPlayerPair())
        if (audio && audio != current)
            audio->setCurrentTime(inTime().seconds());
    if (!canLoop())
        return;
    const auto normal = normalVideoPlayer_.load();
    const bool helperInUse = videoPlayer() != normal.get();
    MediaPlayer* idle = helperInUse ? normal.get() : loopHelperVideoPlayer_.load().get();
    if (!idle)
        return;
    parkPlayerAtInPoint(idle, nullptr,
                        helperInUse ? "error, could not preroll normalVideoPlayer!"
                                    : "error, could not preroll loopHelperVideoPlayer!");
}

void KavioVideoItem::stopAudioPlayers()
{
    for (const auto& audio : audioPlayerPair())
        if (audio)
            audio->stop();
}

void KavioVideoItem::pausePlayersWithPreroll(bool preroll)
{
    // Any thread, like the start: the clock and the render pass pause players without waiting.
    const bool wasPlaying = isPlaying();
    setIsPlaying(false);
    const double reach = pauseReach_.exchange(std::numeric_limits<double>::quiet_NaN());
    auto player = presentVideoPlayer();
    if (player && wasPlaying) {
        // From a real-time thread the start ran on the hand-off thread: the pause, and the
        // preroll after it, follow it there so they never overtake it (elsewhere they run here).
        // It stands the movie where it was now, as the clock stops now, however late that
        // thread gets to it.
        const MediaTime decided = MediaPlayer::hostTimeNow();
        handOffPlayerWork([weak = weak_from_this(), player = std::move(player), preroll, reach, decided] {
            if (std::isfinite(reach))
                player->pauseAt(MediaTime::makeWithSeconds(reach, 1'000'000'000));
            else
                player->pauseAtHostTime(decided);
            if (const auto cue = preroll ? weak.lock() : nullptr)
                prerollAfterPause(*cue);
        });
    }
    const auto audioPlayers = audioPlayerPair();
    if ((audioPlayers[0] || audioPlayers[1]) && wasPlaying) {
        stopAudioPlayers();
        if (preroll) {
            KLOG_VERBOSE("should preroll audio: {}", int(preroll));
            prerollAudioAtCurrentTime();
        }
    }
    if (mediaType() == KavioMediaTypeNDI && isCurrent())
        announcePlaybackStateChangeOnWaveform();
}
