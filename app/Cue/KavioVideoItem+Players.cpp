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

DispatchQueue& KavioVideoItem::playerPlacingQueue()
{
    static DispatchQueue* queue = new DispatchQueue("com.dalvek.kavio.playerplacing");
    return *queue;
}

namespace {

// A player ends by joining its decoder's threads: not on the main thread.
void letGoOfPlayer(std::shared_ptr<MediaPlayer> player)
{
    if (player)
        RealTimeThread::releaseQueue().async([player = std::move(player)]() mutable { player.reset(); });
}

}  // namespace

void KavioVideoItem::openPlayers()
{
    if (mediaType() != KavioMediaTypeMovie || isMissing() || !isReady())
        return;
    startPlayerOpen(false);
}

void KavioVideoItem::prepareToPlayAhead()
{
    playerPlacingQueue().async([weak = weak_from_this()] {
        const auto cue = weak.lock();
        if (!cue || cue->isLooping())
            return;
        if (cue->hasOpenPlayers())
            cue->rewindAhead();
        else
            cue->openPlayersAhead();
    });
}

void KavioVideoItem::openPlayersAhead()
{
    if (!opensPlayersOnDemand() || !isReady())
        return;
    setWantsPlayers(true);
    startPlayerOpen(true);
}

void KavioVideoItem::rewindAhead()
{
    // Taken here, the main thread's queued pause and rewind and the follow-on leave it alone.
    if (takeLeftUnrewound()) {
        pausePlayersWithPreroll(false);
        const std::uint64_t seeks = seeksIssued_.load();
        rewind();
        // Its report comes by the player's event once the main thread observes the player, by
        // the seek's landing before: either way it is passed over.
        if (const std::uint64_t sought = seeksIssued_.load(); sought != seeks) {
            seekFilledAhead_ = sought;
            if (timeJumpedPlayer_.load() == presentVideoPlayer().get())
                jumpsFilledAhead_.fetch_add(1);
        }
    }
    // A rewind whose landing the main thread has not taken yet (it began just before that
    // thread was held) has its frames filled here too.
    if (const auto player = presentVideoPlayer(); player && !itemIsRewindedAndPreloaded())
        fillAhead(player);
}

void KavioVideoItem::startPlayerOpen(bool ahead)
{
    const auto asset = asset_.load();
    const auto ticket = std::make_shared<std::atomic<bool>>(true);
    const std::lock_guard hold(playerOpenLock_);
    if (!asset || normalVideoPlayer_.load())
        return;
    if (playerOpening_.load()) {
        // The main thread's open places its player there: held, that thread would leave the cue
        // without its picture and sound when the clock comes to it.
        if (!ahead || openingAhead_)
            return;
        playerOpenTicket_->store(false);
    }
    KLOG_VERBOSE("opening the players of {}{}", mediaPath().toStdString(), ahead ? " ahead" : "");
    playerOpening_ = true;
    openingAhead_ = ahead;
    playerOpenTicket_ = ticket;
    auto open = [path = resolvedPathForPath(mediaPath()), asset](MediaError* error) {
        return makeMoviePlayer(path, asset, error);
    };
    const MediaTime position = MediaTime::makeWithSeconds(tempCurrentTimeForNonMovies(), MediaTime::kCueTimescale);
    if (ahead)
        openOnPlayerQueue(
            ticket, std::move(open),
            [ticket](KavioVideoItem& cue, std::shared_ptr<MediaPlayer> player, const MediaError& error) {
                cue.playerOpenedAhead(std::move(player), error, ticket);
            },
            position, playerPlacingQueue());
    else
        openOnPlayerQueue(
            ticket, std::move(open),
            [ticket](KavioVideoItem& cue, std::shared_ptr<MediaPlayer> player, const MediaError& error) {
                cue.placeOpenedPlayer(std::move(player), error, ticket);
            },
            position);
}

void KavioVideoItem::openOnPlayerQueue(
    std::shared_ptr<std::atomic<bool>> ticket, std::function<std::shared_ptr<MediaPlayer>(MediaError*)> open,
    std::function<void(KavioVideoItem&, std::shared_ptr<MediaPlayer>, const MediaError&)> opened,
    const MediaTime& pictureAt, DispatchQueue& handOverOn)
{
    playerOpenQueue().async([weak = weak_from_this(), ticket = std::move(ticket), open = std::move(open),
                             opened = std::move(opened), pictureAt, queue = &handOverOn] {
        if (!ticket->load())
            return;
        MediaError error;
        auto player = open(&error);
        auto handOver = [weak, player, error, ticket, opened]() mutable {
            const auto cue = weak.lock();
            if (cue && ticket->load())
                opened(*cue, std::move(player), error);
            else
                letGoOfPlayer(std::move(player));
        };
        if (!player || !pictureAt.isNumeric()) {
            queue->async(std::move(handOver));
            return;
        }
        // Handed over once its picture there is decoded: the main thread takes one turn for the
        // open and that picture rather than one for each, and a busy main thread delays neither.
        player->seekToTime(pictureAt, MediaTime::zero(), MediaTime::zero(), *queue,
                           [handOver = std::move(handOver)](bool) mutable { handOver(); });
    });
}

bool KavioVideoItem::lowerPlayerOpenTicket()
{
    if (!playerOpening_.exchange(false))
        return false;
    std::exchange(playerOpenTicket_, nullptr)->store(false);
    return true;
}

void KavioVideoItem::cancelPlayerOpen()
{
    bool lowered = false;
    {
        const std::lock_guard hold(playerOpenLock_);
        lowered = lowerPlayerOpenTicket();
    }
    // Those waiting for its picture go on rather than wait for ever.
    if (lowered)
        runPictureWaiters();
}

bool KavioVideoItem::placePlayerOfOpen(std::shared_ptr<MediaPlayer>& player, const MediaError& error,
                                       const std::shared_ptr<std::atomic<bool>>& ticket)
{
    // Cancelled or closed meanwhile, or replaced by an open ahead that places its own.
    if (!ticket->load() || playerOpenTicket_ != ticket) {
        letGoOfPlayer(std::move(player));
        return false;
    }
    playerOpenTicket_.reset();
    playerOpening_ = false;
    // Raised before the player is in place: a jump on another thread that finds it there
    // waits for its picture all the same.
    opening_ = true;
    // In place before another open can start.
    if (player)
        placeMoviePlayer(player, error);
    return true;
}

void KavioVideoItem::placeOpenedPlayer(std::shared_ptr<MediaPlayer> player, const MediaError& error,
                                       const std::shared_ptr<std::atomic<bool>>& ticket)
{
    {
        const std::lock_guard hold(playerOpenLock_);
        if (!placePlayerOfOpen(player, error, ticket))
            return;
    }
    playerOpened(std::move(player), error);
}

void KavioVideoItem::playerOpened(std::shared_ptr<MediaPlayer> opened, const MediaError& error)
{
    if (!opened) {
        placeMoviePlayer(nullptr, error);
        handlePlayerFailed(QStringLiteral("the player could not be made"));
        // Missing now: a jump waiting for it goes on and reports from its rewind; otherwise
        // reported as a missing cue's seek is.
        if (!hasReportingPictureWaiters())
            timeJumped(nullptr);
        runPictureWaiters();
        return;
    }
    MediaPlayer* player = opened.get();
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

void KavioVideoItem::playerOpenedAhead(std::shared_ptr<MediaPlayer> player, const MediaError& error,
                                       const std::shared_ptr<std::atomic<bool>>& ticket)
{
    if (!player) {
        // Made missing there, as an open of its own fails.
        DispatchQueue::main().async([weak = weak_from_this(), error, ticket] {
            if (const auto cue = weak.lock())
                cue->placeOpenedPlayer(nullptr, error, ticket);
        });
        return;
    }
    {
        const std::lock_guard hold(playerOpenLock_);
        if (!placePlayerOfOpen(player, error, ticket))
            return;
        setPreloadedTime(MediaTime::indefinite());
        // Its picture at the cue's position is decoded (the open sought there): the frame source
        // probes those frames to decide on its ring.
        setupVideoOutputForItem();
    }
    // Read once the player is in place: a start on the clock thread from now on starts it itself.
    // One that came before runs the cue from where the clock is, as the main thread's open does.
    if (isPlaying()) {
        DispatchQueue::main().async([weak = weak_from_this(), player, error] {
            if (const auto cue = weak.lock(); cue && cue->ownsPlayer(player.get()))
                cue->playerOpened(player, error);
        });
        return;
    }
    fillAhead(player);
}

void KavioVideoItem::fillAhead(const std::shared_ptr<MediaPlayer>& player)
{
    // Its sound is read there too, on its player's queue.
    if (const auto audio = audioPlayer())
        audio->setCurrentTime(tempCurrentTimeForNonMovies());
    const MediaTime time = absoluteCurrentCMTime();
    player->prerollAtRate(float(playbackRate()), playerPlacingQueue(),
                          [weak = weak_from_this(), player, time](bool prerolled) {
                              const auto cue = weak.lock();
                              if (!cue || !cue->ownsPlayer(player.get()))
                                  return;
                              if (prerolled)
                                  cue->setPreloadedTime(time);
                              // Started meanwhile, it plays on from where its player stands.
                              if (prerolled || cue->isPlaying())
                                  cue->fillVideoOutputOfPlayerFromCMTime(*player, player->currentTime());
                              cue->opening_ = false;
                              cue->queueOnMain([player](KavioVideoItem& filled) { filled.playerFilledAhead(player); });
                          });
}

void KavioVideoItem::playerFilledAhead(const std::shared_ptr<MediaPlayer>& player)
{
    if (!ownsPlayer(player.get()))
        return;
    if (player == sharedVideoPlayer())
        observeTimeJumpsOf(player.get());
    prepareLayers();
    // A jump waiting for the picture reports from its rewind; a command that only waits for it
    // to be in effect leaves the report to the cue, as after an open of its own.
    const bool waited = hasPictureWaiters();
    const bool awaited = hasReportingPictureWaiters();
    runPictureWaiters();
    if (waited && !awaited && !isPlaying())
        timeJumped(player.get());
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
    // An open ahead places its player under the same lock: it is cancelled or closed here.
    std::unique_lock hold(playerOpenLock_);
    bool letGo = lowerPlayerOpenTicket();
    // A loop helper may have been made for a closed cue (its loop switched on): it goes too.
    if (normalVideoPlayer_.load() || loopHelperVideoPlayer_.load()) {
        letGo = true;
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
    }
    hold.unlock();
    // Closed before its picture came: those waiting go on rather than wait for ever.
    if (letGo)
        runPictureWaiters();
    if (const auto audio = normalAudioPlayer()) {
        setAudioPlayer(audio);
        audio->releaseReader();
    }
}
