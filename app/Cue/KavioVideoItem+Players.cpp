#include "Cue/KavioVideoItem.h"

#include "Clock/QVTClock.h"
#include "Cue/KavioPlayerItemVideoOutput.h"
#include "Support/KavioApplicationBoundQueue.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "RealTimeThread.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

void KavioVideoItem::becomeReadyWithoutPlayer()
{
    setLoopCounter(0);
    rebuildStartAndEndTime();
    applyCachedLoadData();
    tempCurrentTimeForNonMovies_ = inTime().seconds();
    setPreloadedTime(MediaTime::indefinite());
    setIsReady(true);
    if (const auto controller = manager())
        controller->requestOpenPlayersUpdate();
}

KavioApplicationBoundQueue& KavioVideoItem::playerOpenQueue()
{
    static KavioApplicationBoundQueue queue("com.dalvek.kavio.playeropens");
    return queue;
}

void KavioVideoItem::openPlayers()
{
    if (mediaType() != KavioMediaTypeMovie || isMissing() || !isReady() || !asset_ || normalVideoPlayer_.load()
        || playerOpening_.load())
        return;
    KLOG_VERBOSE("opening the players of {}", mediaPath().toStdString());
    playerOpening_ = true;
    playerOpenTicket_ = openOnPlayerQueue(
        [path = resolvedPathForPath(mediaPath()), asset = asset_](MediaError* error) {
            return makeMoviePlayer(path, asset, error);
        },
        [](KavioVideoItem& cue, std::shared_ptr<MediaPlayer> player, const MediaError& error) {
            cue.playerOpenTicket_.reset();
            cue.playerOpening_ = false;
            cue.playerOpened(std::move(player), error);
        },
        MediaTime::makeWithSeconds(tempCurrentTimeForNonMovies(), MediaTime::kCueTimescale));
}

std::shared_ptr<std::atomic<bool>> KavioVideoItem::openOnPlayerQueue(
    std::function<std::shared_ptr<MediaPlayer>(MediaError*)> open,
    std::function<void(KavioVideoItem&, std::shared_ptr<MediaPlayer>, const MediaError&)> opened,
    const MediaTime& pictureAt)
{
    const auto ticket = std::make_shared<std::atomic<bool>>(true);
    playerOpenQueue().async([weak = weak_from_this(), ticket, open = std::move(open), opened = std::move(opened),
                             pictureAt] {
        if (!ticket->load())
            return;
        MediaError error;
        auto player = open(&error);
        auto handOver = [weak, player, error, ticket, opened]() mutable {
            const auto cue = weak.lock();
            if (cue && ticket->load()) {
                opened(*cue, std::move(player), error);
                return;
            }
            // A player ends by joining its decoder's threads: not on the main thread.
            if (player)
                RealTimeThread::releaseQueue().async([player = std::move(player)]() mutable { player.reset(); });
        };
        if (!player || !pictureAt.isNumeric()) {
            DispatchQueue::main().async(std::move(handOver));
            return;
        }
        // Handed over once its picture there is decoded: the main thread takes one turn for the
        // open and that picture rather than one for each, and a busy main thread delays neither.
        player->seekToTime(pictureAt, MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(),
                           [handOver = std::move(handOver)](bool) mutable { handOver(); });
    });
    return ticket;
}

void KavioVideoItem::cancelPlayerOpen()
{
    if (!playerOpening_.exchange(false))
        return;
    std::exchange(playerOpenTicket_, nullptr)->store(false);
    // Those waiting for its picture go on rather than wait for ever.
    runPictureWaiters();
}

void KavioVideoItem::playerOpened(std::shared_ptr<MediaPlayer> opened, const MediaError& error)
{
    // Raised before the player is in place: a jump on another thread that finds it there
    // waits for its picture all the same.
    opening_ = true;
    if (!placeMoviePlayer(std::move(opened), error)) {
        handlePlayerFailed(QStringLiteral("the player could not be made"));
        // Missing now: a jump waiting for it goes on and reports from its rewind; otherwise
        // reported as a missing cue's seek is.
        if (!hasReportingPictureWaiters())
            timeJumped(nullptr);
        runPictureWaiters();
        return;
    }
    MediaPlayer* player = normalVideoPlayer_.load().get();
    if (isLooping())
        setupLoopHelper();
    // Once the picture there is decoded, the frame source is made, the cue prerolls and fills
    // it, those waiting for the picture go on, and the cue reports the time jump as any seek
    // does (a GO waiting for this cue goes on). A cue that plays by then (a crossover's incoming
    // cue) runs on untouched.
    setIsSeeking(true);
    // New players have prerolled nothing, whatever an earlier pair left behind.
    setPreloadedTime(MediaTime::indefinite());
    // Read once the player is in place: a start on the clock thread from now on starts it
    // itself. A cue that plays already (the main thread came to the open after its start) runs
    // from where the clock has it at this host time, so that once its frames are decoded its
    // picture is where the clock is, not where the cue stood when it started.
    const bool playing = isPlaying();
    const MediaTime host = MediaPlayer::hostTimeNow();
    const MediaTime position = playing ? positionOnClock()
                                       : MediaTime::makeWithSeconds(tempCurrentTimeForNonMovies(), MediaTime::kCueTimescale);
    // In a turn of the main thread of its own, before what the seek below completes (at once
    // when the open decoded the picture there already): placing it reads the file. A playing
    // cue's sound plays on from where the clock is once read.
    queueOnMain([player, position](KavioVideoItem& cue) {
        const auto audio = cue.audioPlayer();
        if (audio && cue.ownsPlayer(player))
            audio->setCurrentTime((cue.isPlaying() ? cue.positionOnClock() : position).seconds());
    });
    player->seekToTime(position, MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(),
                       [weak = weak_from_this(), player](bool finished) {
                           const auto cue = weak.lock();
                           if (!cue || !cue->ownsPlayer(player))
                               return;
                           cue->setIsSeeking(false);
                           // Made with frames decoded, as after a load: the frame source probes
                           // them to decide on its ring, and one made before any frame came
                           // would run without it.
                           if (cue->setupVideoOutputForItem())
                               cue->observeTimeJumpsOf(player);
                           // A seek that replaced this one reports for itself; a second report
                           // would restart the preroll it waits on. A cue that plays runs on from
                           // where its player stands: its frame source starts there.
                           if (!finished || cue->isPlaying()) {
                               if (finished)
                                   cue->fillVideoOutputOfPlayerFromCMTime(*player, player->currentTime());
                               cue->runPictureWaiters();
                               return;
                           }
                           cue->fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler([weak, player] {
                               const auto filled = weak.lock();
                               if (!filled || !filled->ownsPlayer(player))
                                   return;
                               // A jump waiting for the picture makes the cue current and
                               // reports from its rewind: a second report would press play
                               // twice. A cue started during the preroll (its start cancels
                               // it) plays on untouched: the report stops its sound and reads
                               // it again from where the cue stood before the start.
                               const bool awaited = filled->hasReportingPictureWaiters();
                               filled->runPictureWaiters();
                               if (!awaited && !filled->isPlaying())
                                   filled->timeJumped(player);
                           });
                       });
    if (playing)
        player->setRate(float(playbackRate()), MediaTime::invalid(), host);
}

MediaTime KavioVideoItem::positionOnClock() const
{
    // The cue's time as of the clock's last tick, and the part of a frame the clock has run
    // since; a tick between the two readings is read again.
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    double seconds = tempCurrentTimeForNonMovies();
    if (clock) {
        const double frame = clock->frameTimeOfCurrentSMPTEFormat();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double before = clock->clockTime();
            seconds = tempCurrentTimeForNonMovies();
            const double after = clock->clockTime();
            if (std::floor(before / frame) == std::floor(after / frame)) {
                seconds += std::clamp(after - std::floor(after / frame) * frame, 0.0, frame) * playbackRate();
                break;
            }
        }
    }
    return MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
}

void KavioVideoItem::openPlayersThen(std::function<void()> then, bool reports)
{
    prepareLayers();
    if (!awaitsPicture()) {
        then();
        return;
    }
    pictureWaiters_.push_back(std::move(then));
    reportingPictureWaiters_ += reports ? 1 : 0;
    setWantsPlayers(true);
    openPlayers();
    // Nothing to wait for when no player comes of it (a cue not ready yet).
    if (!hasOpenPlayers() && !isOpeningPlayers())
        runPictureWaiters();
}

void KavioVideoItem::runPictureWaiters()
{
    opening_ = false;
    // The picture is there (or will not come): what its frames upload into is made now.
    prepareFrameSlots();
    reportingPictureWaiters_ = 0;
    for (const auto& waiter : std::exchange(pictureWaiters_, {}))
        waiter();
}

void KavioVideoItem::closePlayers()
{
    if (isPlaying())
        return;
    releaseLayers();
    if (mediaType() != KavioMediaTypeMovie)
        return;
    cancelPlayerOpen();
    // A loop helper may have been made for a closed cue (its loop switched on): it goes too.
    if (normalVideoPlayer_.load() || loopHelperVideoPlayer_.load()) {
        KLOG_VERBOSE("closing the players of {}", mediaPath().toStdString());
        // Let go last on the release queue: a player ends by joining its decoder's threads,
        // which finish the picture they decode first, and the main thread does not wait for it.
        std::vector<std::shared_ptr<MediaPlayer>> closing{normalVideoPlayer_.load(), loopHelperVideoPlayer_.load()};
        if (const auto inUse = sharedVideoPlayer())
            tempCurrentTimeForNonMovies_ = inUse->currentTime().seconds();
        removeLoopHelper();
        if (const auto normal = normalVideoPlayer_.load()) {
            normal->cancelPendingSeeks();
            normal->cancelPendingPrerolls();
        }
        observeTimeJumpsOf(nullptr);
        // The frame sources go on the frame queue, so none goes under a frame being taken.
        onPixelBufferQueue([this] {
            setPlayerSet(nullptr, nullptr);
            normalVideoOutput_.store(nullptr);
            loopHelperVideoOutput_.store(nullptr);
        });
        normalVideoPlayer_.store(nullptr);
        loopHelperVideoPlayer_.store(nullptr);
        RealTimeThread::releaseQueue().async([closing = std::move(closing)]() mutable { closing.clear(); });
        setPreloadedTime(MediaTime::indefinite());
        setIsSeeking(false);
        // Closed before its picture came: those waiting go on rather than wait for ever.
        runPictureWaiters();
    }
    if (const auto audio = normalAudioPlayer()) {
        setAudioPlayer(audio);
        audio->releaseReader();
    }
}
