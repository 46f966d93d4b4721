#include "Cue/KavioVideoItem.h"

#include <algorithm>

#include "Clock/QVTClock.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "MediaPlayer.h"

#include <cmath>

namespace {

MediaTime cueTime(double seconds)
{
    return MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
}

std::int64_t playbackModeOf(const KavioVideoItem& cue)
{
    const auto controller = cue.manager();
    return controller ? controller->playbackMode() : 0;
}

const QString kNoTimeLeft = QStringLiteral("-00:00:00:00");

}  // namespace

std::shared_ptr<MediaPlayer> KavioVideoItem::presentVideoPlayer() const
{
    return isMissing() ? nullptr : sharedVideoPlayer();
}

bool KavioVideoItem::ownsPlayer(const MediaPlayer* player) const
{
    return player && (player == normalVideoPlayer_.load().get() || player == loopHelperVideoPlayer_.load().get());
}

// --- Rewind and seek ----------------------------------------------------------------------------

void KavioVideoItem::rewind()
{
    rewindWithRebuildStartAndEndTimes(true);
}

void KavioVideoItem::rewindWithRebuildStartAndEndTimes(bool rebuild)
{
    // Any thread: a jump rewinds its cues on the clock thread, the players seek on their own.
    if (!isReady())
        return;
    setLoopCounter(0);
    if (rebuild)
        rebuildStartAndEndTime();
    if (audioPlayer() && isPlaying())
        audioPlayer()->stop();
    const auto player = presentVideoPlayer();
    if (!player) {
        seekToCMTime(inTimeAtCurrentPlaybackSpeed());
        return;
    }
    const MediaTime now = player->currentTime();
    KLOG_VERBOSE("currenttime {:f}", now.seconds());
    KLOG_VERBOSE("inTime {:f}", inTime().seconds());
    if (now != inTime()) {
        KLOG_VERBOSE("rewind: {}", cueName().toStdString());
        seekToCMTime(inTimeAtCurrentPlaybackSpeed());
        return;
    }
    setCurrentTimeOnAudioPlayers(inTime().seconds());
    if (const auto controller = manager())
        if (const auto self = weak_from_this().lock())
            controller->timeJumpedOnItem(self);
}

void KavioVideoItem::seekToSMPTETime(const QString& smpte)
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    if (clock)
        seekToCMTime(cueTime(clock->secondsForSMPTEString(smpte)));
}

void KavioVideoItem::seekToCMTime(const MediaTime& time)
{
    const double seconds = time.seconds();
    if (!std::isfinite(seconds)) {
        KLOG_WARN("refusing a seek of {} to {}", cueName().toStdString(), time.description());
        return;
    }
    MediaTime target = cueTime(seconds * playbackRate());
    if (target < MediaTime::zero())
        target = MediaTime::zero();
    tempCurrentTimeForNonMovies_ = target.seconds();

    const auto player = presentVideoPlayer();
    const bool standalone = playbackModeOf(*this) == 0;
    // Standalone only an audio-only cue moves its audio player here; the time jump stops the
    // others'. Following timecode no jump report comes, so every audio player moves now.
    if (audioPlayer() && (!standalone || mediaType() == KavioMediaTypeAudio)) {
        audioPlayer()->stop();
        volumeChanged();
        if (audioPlayer()->duration() > target.seconds())
            audioPlayer()->setCurrentTime(target.seconds());
    }
    if (!player) {
        // A closed movie only keeps its position: it reports once a new player stands there
        // (openPlayers), so a jump over a long list does not run every idle cue's report.
        if (standalone && !opensPlayersOnDemand())
            timeJumped(nullptr);
        return;
    }
    if (standalone)
        KLOG_VERBOSE("seek {}: {:f}", cueName().toStdString(), target.seconds());
    else
        KLOG_VERBOSE("seek in LTC/MTC mode {}: {:f}", cueName().toStdString(), target.seconds());

    // The player holds its time within the media: a target past the end lands on the end.
    target = MediaTime::minimum(target, player->duration());
    if (player->currentTime() == target) {
        KLOG_VERBOSE("seek is done - it was not needed");
        // Its report is still due: a locate onto where the cue stands restarts a playing show
        // from it, as a seek's landing does.
        if (const auto controller = standalone ? manager() : nullptr)
            if (const auto self = weak_from_this().lock())
                controller->timeJumpedOnItem(self);
        return;
    }
    player->pause();
    player->cancelPendingSeeks();
    setIsSeeking(true);
    setPreloadedTime(MediaTime::indefinite());
    // A player still opening is not observed yet: the time jump this seek posts reaches no one,
    // so its landing reports it (the open's own report gives way to this seek).
    const bool reportOnLanding = timeJumpedPlayer_ != player.get();
    const std::uint64_t seek = seeksIssued_.fetch_add(1) + 1;
    player->seekToTime(target, MediaTime::zero(), MediaTime::zero(), DispatchQueue::main(),
                       [weak = weak_from_this(), sought = player.get(), seek, reportOnLanding](bool finished) {
                           const auto cue = weak.lock();
                           if (!cue)
                               return;
                           KLOG_VERBOSE("seek is done");
                           cue->setIsSeeking(false);
                           // The frame source takes the frames at the new time now, so that the
                           // next render pass shows it, not when the time jump's preroll ends.
                           // A scrub reads its frames directly and leaves the ring as it is; a
                           // cue started meanwhile refills from its time jump, as it runs on.
                           const auto present = cue->presentVideoPlayer();
                           const auto controller = cue->manager();
                           if (finished && present.get() == sought && !cue->isPlaying() && playbackModeOf(*cue) == 0 &&
                               !(controller && controller->isPlayheadMarkerDragging()))
                               cue->fillVideoOutputOfPlayerFromCMTime(*present, present->currentTime());
                           if (finished && reportOnLanding && present.get() == sought &&
                               cue->seekFilledAhead_.load() != seek)
                               cue->timeJumped(sought);
                           cue->seekLanded(seek);
                       });
}

void KavioVideoItem::performWhenSeekLanded(std::function<void()> task)
{
    // Only the seek under way now: one a later command issues (a chase, a transition's own
    // placing) never holds the task on.
    const std::uint64_t awaited = seeksIssued_.load();
    if (seeksLanded_.load() >= awaited)
        task();
    else
        seekLandedTasks_.emplace_back(awaited, std::move(task));
}

void KavioVideoItem::seekLanded(std::uint64_t seek)
{
    // Ended, landed or replaced: the tasks waiting for this seek or an earlier one are due. A
    // replaced seek's late completion never runs the tasks of the seek that replaced it.
    if (seek > seeksLanded_.load())
        seeksLanded_.store(seek);
    const std::uint64_t ended = seeksLanded_.load();
    std::vector<std::function<void()>> due;
    std::erase_if(seekLandedTasks_, [&](auto& waiting) {
        if (waiting.first > ended)
            return false;
        due.push_back(std::move(waiting.second));
        return true;
    });
    for (const auto& task : due)
        task();
}

// --- Position -------------------------------------------------------------------------------------

MediaTime KavioVideoItem::currentCMTimeWithEffectivePlaybackRate(bool effective) const
{
    const int type = mediaType();
    MediaTime raw = MediaTime::zero();
    if (const auto player = type == KavioMediaTypeMovie ? presentVideoPlayer() : nullptr) {
        raw = player->currentTime();
        if (raw.timescale == 1)
            raw.timescale = MediaTime::kCueTimescale;
    } else if ((type >= KavioMediaTypeMovie && type <= KavioMediaTypeWindow) || type == KavioMediaTypeAudio) {
        raw = cueTime(tempCurrentTimeForNonMovies());
    }
    const MediaTime sinceIn = raw - inTime();
    if (effective && playbackRateAsPercent() != 100)
        return cueTime(sinceIn.seconds() / playbackRate());
    return sinceIn;
}

MediaTime KavioVideoItem::currentCMTime() const
{
    return currentCMTimeWithEffectivePlaybackRate(true);
}

double KavioVideoItem::currentTimeForAudioWithPlayer(const KavioCueAudioPlayer* player) const
{
    if (player && player == audioPlayer().get())
        return (currentCMTimeWithEffectivePlaybackRate(false) + inTime()).seconds();
    return inTime().seconds();
}

std::shared_ptr<const MediaAsset> KavioVideoItem::itemAsset() const
{
    return sharedVideoPlayer() ? asset_.load() : nullptr;
}

QString KavioVideoItem::currentTimeSMPTE() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->smpteRepresentationOfTime(currentCMTime().seconds()) : QStringLiteral("00:00:00:00");
}

std::shared_ptr<QVTClock> KavioVideoItem::clockAndSecondsLeft(double& left) const
{
    const auto controller = manager();
    auto clock = controller ? controller->masterClock() : nullptr;
    if (!isReady() || !clock)
        return nullptr;
    // Duration less the time played: 4 s into a 10 s cue leave 6 s. A movie that played to its
    // end stands at its duration and reads "-00:00:00:00".
    left = std::max(double(itemDuration()) - currentCMTime().seconds(), 0.0);
    return clock;
}

QString KavioVideoItem::timeLeftSMPTE() const
{
    double left = 0;
    const auto clock = clockAndSecondsLeft(left);
    return clock ? QStringLiteral("-") + clock->smpteRepresentationOfTime(left) : kNoTimeLeft;
}

bool KavioVideoItem::hasNoTimeLeft() const
{
    double left = 0;
    const auto clock = clockAndSecondsLeft(left);
    return !clock || clock->smpteFrameNumberOfTime(left) == 0;
}

double KavioVideoItem::timeLeftUntilEndOrTransition() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    // The clock reads the text without its sign: the time left on the frame grid.
    const double left = clock ? clock->secondsForSMPTEString(timeLeftSMPTE()) : 0.0;
    if (!hasTransition())
        return left;
    return std::max(left - transitionTime(), 0.0);
}

MediaTime KavioVideoItem::loopedCMTime() const
{
    // Double precision: a single-precision product drifts past a frame after days of looping.
    return cueTime(double(loopCounter()) * double(itemDuration()));
}

void KavioVideoItem::increaseTimeForNonMovies(double seconds)
{
    increaseTimeForNonMoviesNonRecursively(seconds);
    const auto next = nextItemToPlay();
    if (!hasTransition() || !next || next.get() == this || !next->isPlaying())
        return;
    const auto controller = manager();
    const bool intoFirst = next->index() == 1;
    const bool firstBackToFirst = index() == 1 && next->nextItemToPlay().get() == this;
    if (intoFirst || firstBackToFirst || !(controller && controller->isProcessingGlobalTransition()))
        next->increaseTimeForNonMoviesNonRecursively(seconds);
}

void KavioVideoItem::increaseTimeForNonMoviesNonRecursively(double seconds)
{
    tempCurrentTimeForNonMovies_.fetch_add(seconds);
}

// --- Time jumps -----------------------------------------------------------------------------------

void KavioVideoItem::reportTimeJumpIfAllowed()
{
    const auto controller = manager();
    const auto self = weak_from_this().lock();
    if (controller && self && shouldforwardtimejumpedmessages_)
        controller->timeJumpedOnItem(self);
}

void KavioVideoItem::timeJumped(const MediaPlayer* source)
{
    // Any thread: the player's own report comes on the main queue, a cue's seek reports on the
    // thread that sought (the clock's in a jump), and neither waits for the other.
    // The idle player of a looping pair jumps when it is parked: not the cue's position.
    if (source && source != sharedVideoPlayer().get())
        return;
    if (!isReady() && !isMissing() && mediaType() == KavioMediaTypeMovie)
        return;
    if (playbackModeOf(*this) != 0) {
        reportTimeJumpIfAllowed();
        return;
    }
    const auto player = presentVideoPlayer();
    const DispatchQueue* queue = DispatchQueue::current();
    KLOG_VERBOSE("time jumped on item: {} thread: {} time: {:f}", source ? "TimeJumped" : "(null)",
                 queue ? queue->label() : std::string("(no queue)"), player ? player->currentTime().seconds() : 0.0);

    const auto next = nextItemToPlay();
    if (isProcessingTransitionToNextCueAtCurrentTime()) {
        // Negative inside the transition: -x is the time since it began. The next cue stands
        // that far past its own in point, the rule the controller places cues by.
        const double x = double(itemDuration()) - transitionTime() - currentCMTime().seconds();
        if (next)
            next->seekToCMTime(next->inTimeAtCurrentPlaybackSpeed() + cueTime(-x));
    } else if (next) {
        if (!next->itemIsRewindedAndPreloaded() && !next->isPlaying() && isCurrent() && next.get() != this) {
            KLOG_VERBOSE("will call setShouldFillbuffersAfterRewind on nextItemToPlay: {}", next->mediaPath().toStdString());
            next->setShouldFillbuffersAfterRewind(true);
            next->rewind();
        } else {
            next->setShouldFillbuffersAfterRewind(false);
        }
    }
    if (audioPlayer()) {
        audioPlayer()->stop();
        volumeChanged();
    }
    const auto controller = manager();
    const bool dragging = controller && controller->isPlayheadMarkerDragging();
    if (player && (!dragging || shouldFillbuffersAfterRewind())) {
        setShouldFillbuffersAfterRewind(false);
        KLOG_VERBOSE("filling buffer on {} because isPlayheadMarkerDragging is NO or shouldFillbuffersAfterRewind", index());
        fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler([weak = weak_from_this()] {
            if (const auto cue = weak.lock())
                cue->reportTimeJumpIfAllowed();
        });
        return;
    }
    reportTimeJumpIfAllowed();
}
