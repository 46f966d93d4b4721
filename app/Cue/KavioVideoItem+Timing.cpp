#include "Cue/KavioVideoItem.h"

#include "Clock/QVTClock.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "RealTimeThread.h"
#include "UserDefaults.h"

#include <cmath>

namespace {

std::shared_ptr<QVTClock> clockOf(const KavioVideoItem& cue)
{
    const auto controller = cue.manager();
    return controller ? controller->masterClock() : nullptr;
}

constexpr double kDaySeconds = 24 * 3600;

// The last frame of a cue whose frames run from `first` up to `next`, the first after it
// (handleZeroFrameOnSMPTEEndTime's step back, unsigned only from frame 1 on).
std::uint64_t lastFrameBefore(std::uint64_t next)
{
    return next > 0 ? next - 1 : 0;
}

MediaTime cueTime(double seconds)
{
    return MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
}

// The next whole minute (10) or hour (20) after start + length, less the start.
double autoAligned(double start, double length, std::int32_t code)
{
    double unit = 0;
    if (code == 10)
        unit = 60;
    else if (code == 20)
        unit = 3600;
    else
        return length;
    // Cut to a whole count: an end exactly on the unit still moves to the next one.
    const double end = double(std::int32_t((start + length) / unit)) * unit + unit;
    return length + ((end - length) - start);
}

}  // namespace

double KavioVideoItem::getGoodDuration() const
{
    const int type = mediaType();
    // The cache is what a missing cue answers with; reading the length refreshes it.
    auto* self = const_cast<KavioVideoItem*>(this);
    if (isMissing() && (type == KavioMediaTypeMovie || type == KavioMediaTypeAudio)) {
        if (!(cachedGoodDurationWhenMissing() > 0.0f))
            self->setCachedGoodDurationWhenMissing(durationOfNonMovies());
        return cachedGoodDurationWhenMissing();
    }
    double length = 0;
    if (type == KavioMediaTypeMovie)
        length = itemAssetDuration();
    else if (type >= KavioMediaTypeCamera && type <= KavioMediaTypeWindow)
        length = durationOfNonMovies();
    else if (type == KavioMediaTypeAudio) {
        // No player while there is nowhere to play: the length read from the file.
        const auto player = audioPlayer();
        length = player ? player->duration() : soundFileDuration_.load();
    }
    length -= inTime().seconds();
    length -= outTime().seconds();
    if (playbackRateAsPercent() != 100)
        length /= playbackRate();
    self->setCachedGoodDurationWhenMissing(float(length));
    return autoAligned(itemStartCMTime().seconds(), length, autoAlignToDuration());
}

std::uint64_t KavioVideoItem::itemDurationFrames() const
{
    const auto clock = clockOf(*this);
    if (!clock)
        return 0;
    const double duration = getGoodDuration();
    // Up to a day, the frame number of its SMPTE form, without building that string: the clock
    // thread lays cues out again at loop points and follow-ons.
    if (duration >= 0 && duration <= kDaySeconds)
        return clock->smpteFrameNumberOfTime(duration);
    return frameOnLine(clock->frameCountSMPTEString(clock->smpteRepresentationOfTime(duration)));
}

void KavioVideoItem::setupSMPTEStartAndEndTimes()
{
    const auto clock = clockOf(*this);
    if (!clock)
        return;
    const QString start = clock->smpteRepresentationOfTime(itemStartCMTime().seconds());
    setItemStartSMPTETime(start);
    setOriginalItemStartSMPTETime(start);
    const double startSeconds = clock->secondsForSMPTEString(start);
    // Snaps the start to the frame grid.
    setItemStartCMTime(cueTime(startSeconds));
    const double snapped = itemStartCMTime().seconds();
    const double end = clock->secondsForSMPTEString(clock->smpteRepresentationOfTime(snapped + getGoodDuration()));
    setItemDuration(float(end - startSeconds));
    setItemEndSMPTETime(clock->smpteRepresentationOfTime(snapped + itemDuration()));
    handleZeroFrameOnSMPTEEndTime();
    safetySMPTEChecks();
    displayItemTimes();
}

void KavioVideoItem::setupSMPTEEndTimeWithStartFrames(std::int64_t startFrames)
{
    const auto clock = clockOf(*this);
    if (!clock)
        return;
    const std::uint64_t first = frameOnLine(startFrames);
    setTimeFrame(CueTime::Start, first);
    setItemStartCMTime(cueTime(clock->secondsForFrames(first)));
    const std::uint64_t frames = itemDurationFrames();
    setItemDuration(float(clock->secondsForFrames(frames)));
    // The end and its checks (handleZeroFrameOnSMPTEEndTime, safetySMPTEChecks) worked out
    // before the one store: a cue of no frame ends one frame after its start.
    const std::uint64_t last = lastFrameBefore(first + frames);
    setTimeFrame(CueTime::End, last == first ? first + 1 : last);
    displayItemTimes();
}

void KavioVideoItem::setupNewSMPTEEndTimeAfterLooping()
{
    const auto clock = clockOf(*this);
    if (!clock)
        return;
    const std::uint64_t first = frameOnLine(originalItemStartFrame());
    const std::uint64_t frames = itemDurationFrames();
    resetStartToOriginal();
    setTimeFrame(CueTime::End, lastFrameBefore(frames * loopCounter() + first + frames));
    displayItemTimes();
}

void KavioVideoItem::handleZeroFrameOnSMPTEEndTime()
{
    const auto clock = clockOf(*this);
    if (!clock)
        return;
    // An unsigned step back from frame 0 would wrap to the far end of the timecode line.
    setTimeFrame(CueTime::End, frameOnLine(itemEndFrame() - 1));
}

void KavioVideoItem::safetySMPTEChecks()
{
    const auto clock = clockOf(*this);
    if (!clock || itemStartFrame() != itemEndFrame())
        return;
    setTimeFrame(CueTime::End, frameOnLine(itemStartFrame()) + 1);
}

void KavioVideoItem::rebuildStartAndEndTime()
{
    if (clockOf(*this))
        setupSMPTEEndTimeWithStartFrames(frameOnLine(originalItemStartFrame()));
}

void KavioVideoItem::resetStartToOriginal()
{
    const std::int64_t original = originalItemStartFrame();
    if (original == kNoFrame)
        setItemStartSMPTETime(originalItemStartSMPTETime());
    else
        setTimeFrame(CueTime::Start, std::uint64_t(original));
}

KavioVideoItem::CueTimeCells KavioVideoItem::cellsOf(CueTime which)
{
    switch (which) {
    case CueTime::Start:
        return {itemStartSMPTETime_, itemStartFrame_};
    case CueTime::End:
        return {itemEndSMPTETime_, itemEndFrame_};
    case CueTime::OriginalStart:
        break;
    }
    return {originalItemStartSMPTETime_, originalItemStartFrame_};
}

void KavioVideoItem::setTimeText(CueTime which, const QString& text)
{
    const auto clock = clockOf(*this);
    const CueTimeCells cells = cellsOf(which);
    cells.frame.store(clock && !text.isEmpty() ? clock->frameCountSMPTEString(text) : kNoFrame);
    cells.text.store(text);
}

void KavioVideoItem::setTimeFrame(CueTime which, std::uint64_t frame)
{
    const bool moved = cellsOf(which).frame.exchange(std::int64_t(frame)) != std::int64_t(frame);
    // The clock thread builds no text: the main thread writes it before it runs anything the
    // clock thread queued after this move.
    if (!RealTimeThread::currentRole())
        writeTimeText(which);
    else if (moved)
        queueOnMain([which](KavioVideoItem& cue) { cue.writeTimeText(which); });
}

void KavioVideoItem::writeTimeText(CueTime which)
{
    const auto clock = clockOf(*this);
    const CueTimeCells cells = cellsOf(which);
    const std::int64_t frame = cells.frame.load();
    KavioSnapshotCell<QString>& text = cells.text;
    if (clock && frame != kNoFrame && !clock->smpteRepresentationOfFramesIs(std::uint64_t(frame), text.load()))
        text.store(clock->smpteRepresentationOfFrames(std::uint64_t(frame)));
}

void KavioVideoItem::setPlaybackRatePercent(std::int64_t percent, std::function<void()> completed)
{
    const auto done = [completed] {
        if (completed)
            completed();
    };
    // A rate of 0 or less would stop the cue's clock and divide its times by zero.
    if (percent <= 0) {
        KLOG_WARN("refusing a playback rate of {} %", percent);
        done();
        return;
    }
    const auto controller = manager();
    if (percent != playbackRateAsPercent()) {
        playbackRateAsPercent_ = percent;
        setLoopCounter(0);
        rebuildStartAndEndTime();
        setPreloadedTime(MediaTime::indefinite());
        for (const auto& audio : audioPlayerPair())
            if (audio)
                audio->setRate(float(playbackRate()));
        fillVideoAndAudioBuffersAtCurrentTimeWithCompletedHandler();
        // The idle player of a looping pair takes over at the loop point: it must stand ready
        // at the new rate too.
        const auto normal = normalVideoPlayer_.load();
        MediaPlayer* idle = videoPlayer() == normal.get() ? loopHelperVideoPlayer_.load().get() : normal.get();
        if (isLooping() && idle) {
            idle->prerollAtRate(float(playbackRate()), DispatchQueue::main(),
                                [weak = weak_from_this(), idle, done](bool) {
                                    const auto cue = weak.lock();
                                    if (cue && cue->ownsPlayer(idle))
                                        cue->fillVideoOutputOfPlayerFromCMTime(*idle, idle->currentTime());
                                    done();
                                });
        } else {
            done();
        }
    } else {
        done();
    }
    if (controller)
        controller->setHasUnsavedChanges(true);
}

void KavioVideoItem::displayItemTimes()
{
    if (!DispatchQueue::isMainThread()) {
        queueOnMain([](KavioVideoItem& cue) { cue.writeRowTimes(); });
        return;
    }
    writeRowTimes();
}

void KavioVideoItem::writeRowTimes()
{
    const auto controller = manager();
    const bool current = controller && controller->currentItem().get() == this;
    // The row shows where the cue starts on the show's line. The current cue's start time
    // follows the clock while the show stands inside it (the next start of the clock starts its
    // players on the first tick); its place stays the original start.
    rowTimes_.start = current ? originalItemStartSMPTETime() : itemStartSMPTETime();
    if (UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("displayTRT"))) {
        if (rowTimes_.endLabel != QLatin1String("TRT:"))
            rowTimes_.endLabel = QStringLiteral("TRT:");
        rowTimes_.endLabelToolTip = QStringLiteral("Total Run Time");
        rowTimes_.end = videoTRTSMPTE();
    } else {
        if (rowTimes_.endLabel != QLatin1String("End:")) {
            rowTimes_.endLabel = QStringLiteral("End:");
            rowTimes_.endLabelToolTip = QStringLiteral("End Time");
        }
        rowTimes_.end = itemEndSMPTETime();
    }
    if (!isLooping())
        rowTimes_.loop.clear();
    else if (loopCount() != KavioLoopCountEndless)
        rowTimes_.loop = current ? QString::asprintf("Play %ld/%d", long(loopCounter() + 1), loopCount())
                                 : QString::asprintf("Plays: %d", loopCount());
    else if (loopCounter() == 0)
        rowTimes_.loop = QStringLiteral("Plays: ∞");
    else
        rowTimes_.loop = QString::asprintf("Play %ld", long(loopCounter()));
    announce(KavioCueChange::Timing);
}
