#include "Cue/KavioVideoItem.h"

#include "Cue/KavioPlayerItemVideoOutput.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "RealTimeThread.h"

// --- The loop-helper set ----------------------------------------------------------------------------

void KavioVideoItem::setupLoopHelper()
{
    if (mediaType() == KavioMediaTypeMovie && !loopHelperVideoPlayer_.load() && !loopHelperOpenTicket_ && isReady()
        && !isMissing()) {
        setCanLoop(false);
        // Opened as the normal player is, off the main thread.
        loopHelperOpenTicket_ = std::make_shared<std::atomic<bool>>(true);
        openOnPlayerQueue(
            loopHelperOpenTicket_,
            [path = resolvedPathForPath(mediaPath()), asset = asset_.load()](MediaError* error) {
                return makeMoviePlayer(path, asset, error);
            },
            [](KavioVideoItem& cue, std::shared_ptr<MediaPlayer> helper, const MediaError& error) {
                cue.loopHelperOpenTicket_.reset();
                cue.loopHelperPlayerOpened(std::move(helper), error);
            });
    }
    if (const auto normal = normalAudioPlayer_.load(); normal && !loopHelperAudioPlayer_.load() && !isMissing()) {
        const bool live = mediaType() == KavioMediaTypeCamera || mediaType() == KavioMediaTypeNDI;
        // Set up before it is published: the clock thread may switch to it at the next loop point.
        auto helper = makeAudioPlayer(live ? QString() : resolvedPathForPath(mediaPath()), live ? 2 : 0);
        if (helper)
            helper->setVolume(normal->volume());
        loopHelperAudioPlayer_.store(std::move(helper));
    }
    if (loopHelperAudioPlayer_.load())
        KLOG_VERBOSE("loopHelperAudioPlayer is ready, starts at {:f} secs !", inTime().seconds());
}

void KavioVideoItem::loopHelperPlayerOpened(std::shared_ptr<MediaPlayer> helper, const MediaError& error)
{
    if (!helper) {
        KLOG_VERBOSE("cannot make the loop helper player: {}", error.message);
        return;
    }
    auto output = std::make_shared<KavioPlayerItemVideoOutput>(KavioPlayerFrameOutput::forPlayer(*helper), helper->isHap());
    output->setVideoItem(shared_from_this());
    loopHelperVideoPlayer_.store(helper);
    loopHelperVideoOutput_.store(std::move(output));
    // The helper's first decoded frame tells it is ready to take over.
    MediaPlayer* player = helper.get();
    player->prerollAtRate(float(playbackRate()), DispatchQueue::main(), [weak = weak_from_this(), player](bool decoded) {
        if (const auto cue = weak.lock())
            cue->loopHelperPlayerLoaded(player, decoded);
    });
}

void KavioVideoItem::loopHelperPlayerLoaded(MediaPlayer* player, bool ready)
{
    if (player != loopHelperVideoPlayer_.load().get())
        return;
    if (!ready) {
        KLOG_VERBOSE("loop helper player failed");
        setCanLoop(false);
        return;
    }
    setCanLoop(true);
    // The helper waits at the in point, prerolled and its frame source filled.
    if (sharedVideoPlayer().get() != player)
        parkPlayerAtInPoint(player, "loopHelperVideoPlayer couldn't seek, there will be problems!",
                            "loopHelperVideoPlayer couldn't preroll, there will be problems!");
}

void KavioVideoItem::removeLoopHelper()
{
    if (const auto opening = std::exchange(loopHelperOpenTicket_, nullptr))
        opening->store(false);
    if (const auto helper = loopHelperVideoPlayer_.load()) {
        helper->pause();
        helper->cancelPendingPrerolls();
        if (timeJumpedPlayer_ == helper.get())
            observeTimeJumpsOf(nullptr);
        // A frame being taken keeps its own copy of the set; the cue lets go of the source on
        // its frame queue, so none is dropped under a frame being taken.
        onPixelBufferQueue([this] {
            if (playerSet_.load().output == loopHelperVideoOutput_.load())
                setPlayerSet(playerSet_.load().player, nullptr);
            loopHelperVideoOutput_.store(nullptr);
        });
        setCanLoop(false);
    }
    if (const auto audio = loopHelperAudioPlayer_.load()) {
        loopHelperAudioPlayer_.store(nullptr);
        audio->stop();
        audio->removeResources();
        if (audioPlayer() == audio)
            audioPlayer_.store(nullptr);
    }
}

void KavioVideoItem::observeTimeJumpsOf(MediaPlayer* player)
{
    if (MediaPlayer* observed = timeJumpedPlayer_.load(); observed && timeJumpedToken_)
        observed->removeEventObserver(timeJumpedToken_);
    timeJumpedToken_ = 0;
    timeJumpedPlayer_ = player;
    // The reports of the player no longer observed do not come.
    jumpsFilledAhead_ = 0;
    if (!player)
        return;
    timeJumpedToken_ = player->addEventObserver(
        DispatchQueue::main(), [weak = weak_from_this(), player](MediaPlayerEvent event) {
            const auto cue = weak.lock();
            if (!cue || event != MediaPlayerEvent::TimeJumped || !cue->ownsPlayer(player))
                return;
            if (cue->jumpsFilledAhead_.load() > 0)
                cue->jumpsFilledAhead_.fetch_sub(1);
            else
                cue->timeJumped(player);
        });
}

// --- Loop passes ------------------------------------------------------------------------------------

void KavioVideoItem::handleLooping()
{
    KLOG_VERBOSE("handleLooping");
    loopCounter_.fetch_add(1);
    switchPlayersOnLoop();
    tempCurrentTimeForNonMovies_ = inTime().seconds();
    setupNewSMPTEEndTimeAfterLooping();
    setFadeOpacity(1.0f);
    startPlayers();
}

void KavioVideoItem::switchPlayersOnLoop()
{
    // On the clock thread at the loop point: the switch is in effect for the start that follows
    // at once; the main thread only learns which player's time jumps to watch.
    KLOG_VERBOSE("switchPlayersOnLoop");
    const double in = inTime().seconds();
    tempCurrentTimeForNonMovies_ = in;
    const auto watchTimeJumpsOf = [this](const std::shared_ptr<MediaPlayer>& player) {
        queueOnMain([watched = std::weak_ptr(player)](KavioVideoItem& cue) {
            const auto still = watched.lock();
            if (still && still == cue.sharedVideoPlayer())
                cue.observeTimeJumpsOf(still.get());
        });
    };
    if (const auto current = sharedVideoPlayer()) {
        const auto next = nextItemToPlay();
        if (hasTransition() && next && next.get() != this && next->isPlaying()) {
            next->pausePlayersWithPreroll(false);
            next->rewind();
        }
        if (!canLoop()) {
            KLOG_VERBOSE("looping handler does not ready...");
        } else if (current == normalVideoPlayer_.load()) {
            setPlayerSet(loopHelperVideoPlayer_.load(), loopHelperVideoOutput_.load());
            KLOG_VERBOSE("switched to loopHelperVideoPlayer");
            watchTimeJumpsOf(loopHelperVideoPlayer_.load());
        } else {
            setPlayerSet(normalVideoPlayer_.load(), normalVideoOutput_.load());
            KLOG_VERBOSE("switched to normalVideoPlayer");
            watchTimeJumpsOf(normalVideoPlayer_.load());
        }
    }
    if (const auto current = audioPlayer()) {
        const bool live = mediaType() == KavioMediaTypeCamera || mediaType() == KavioMediaTypeNDI;
        if (const auto normal = normalAudioPlayer_.load(); current != normal) {
            current->stop();
            seekAudioToInPointOnMain(current, false);
            audioPlayer_.store(normal);
        } else if (!live) {
            current->stop();
            // Without a helper player the normal one stays for startPlayers(), and goes back to
            // the in point once the main thread has read there.
            const auto helper = loopHelperAudioPlayer_.load();
            seekAudioToInPointOnMain(current, !helper);
            if (helper) {
                audioPlayer_.store(helper);
                KLOG_VERBOSE("switched to loopHelperAudioPlayer");
            }
        }
        volumeChanged();
    }
}

void KavioVideoItem::seekAudioToInPointOnMain(const std::shared_ptr<KavioCueAudioPlayer>& player, bool playsOn)
{
    // A seek reads the file: never at the clock's tick. The player that finished its pass waits
    // for the pass after next, time enough for the main thread; one that plays on (no helper)
    // restarts from the in point when the seek lands.
    queueOnMain([weak = std::weak_ptr(player), playsOn](KavioVideoItem& cue) {
        const auto still = weak.lock();
        if (still && (playsOn || still != cue.audioPlayer()))
            still->setCurrentTime(cue.inTime().seconds());
    });
}

void KavioVideoItem::setCurrentTimeOnAudioPlayers(double seconds)
{
    for (const auto& audio : audioPlayerPair())
        if (audio)
            audio->setCurrentTime(seconds);
}

std::array<std::shared_ptr<KavioCueAudioPlayer>, 2> KavioVideoItem::audioPlayerPair() const
{
    // Not {audioPlayer(), helper}: after an odd number of loops that names the helper twice and
    // leaves the normal player out.
    return {normalAudioPlayer_.load(), loopHelperAudioPlayer_.load()};
}

// --- The row around start and stop ------------------------------------------------------------------

void KavioVideoItem::setUIStateAfterPlayback()
{
    queueOnMain([](KavioVideoItem& cue) { cue.openButton_.enabled = false; });
}

void KavioVideoItem::setUIStateAfterStop()
{
    const auto controller = manager();
    if (controller && (controller->shouldStartPlaybackAfterStartTimeHasBeenSet() ||
                       controller->shouldSkipRenderingBecauseOfProcessingJump()))
        return;
    if (!DispatchQueue::isMainThread()) {
        queueOnMain([](KavioVideoItem& cue) { cue.setUIStateAfterStop(); });
        return;
    }
    openButton_.enabled = true;
}
