#include "Cue/KavioVideoItem.h"

#include "Caption/QVTCaptionReader.h"
#include "Clock/QVTClock.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QUrl>

#include <condition_variable>
#include <mutex>

namespace {

constexpr unsigned long kOutputFontSize = 20;
constexpr unsigned long kPreviewFontSize = 10;

// Caption readers lay their text out with the application's fonts, whose database goes with the
// application object: a build still reading then would abort the program as it quits. Each
// application object lets builds run from its start; its end stops them and waits for the one
// under way, which ends at its next caption.
struct CaptionBuilds {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    bool open = false;
    std::atomic<bool> closing{false};
};

// Never destroyed: a build may still ask while the process exits.
CaptionBuilds& captionBuilds()
{
    static auto* builds = new CaptionBuilds;
    return *builds;
}

void closeCaptionBuilds()
{
    CaptionBuilds& builds = captionBuilds();
    std::unique_lock lock(builds.mutex);
    builds.open = false;
    builds.closing.store(true);
    builds.ended.wait(lock, [&builds] { return builds.running == 0; });
}

void openCaptionBuilds()
{
    CaptionBuilds& builds = captionBuilds();
    {
        const std::lock_guard lock(builds.mutex);
        builds.open = true;
        builds.closing.store(false);
    }
    // Post routines run first in the application object's destructor.
    qAddPostRoutine(closeCaptionBuilds);
}
Q_COREAPP_STARTUP_FUNCTION(openCaptionBuilds)

// One build, let run while an application object lives.
class CaptionBuild {
public:
    CaptionBuild()
    {
        CaptionBuilds& builds = captionBuilds();
        const std::lock_guard lock(builds.mutex);
        admitted_ = builds.open;
        builds.running += admitted_ ? 1 : 0;
    }
    ~CaptionBuild()
    {
        if (!admitted_)
            return;
        CaptionBuilds& builds = captionBuilds();
        const std::lock_guard lock(builds.mutex);
        if (--builds.running == 0)
            builds.ended.notify_all();
    }
    CaptionBuild(const CaptionBuild&) = delete;
    CaptionBuild& operator=(const CaptionBuild&) = delete;

    // False once the application object is going (or before there is one): the build stops.
    bool mayGoOn() const { return admitted_ && !captionBuilds().closing.load(); }

private:
    bool admitted_ = false;
};

}  // namespace

QStringList KavioVideoItem::availableCaptions() const
{
    // The cue's own probe: the file is not opened again for its tracks.
    return QVTCaptionReader::captionTracksForFile(QUrl::fromLocalFile(resolvedMediaPath()), asset_.load().get())
        .value_or(QStringList());
}

void KavioVideoItem::searchForCaptions()
{
    if (!availableCaptions().isEmpty()) {
        // Only a movie with captions has the queue (and its thread); made before the render
        // thread can see hascaption_.
        if (!captionQueue_)
            captionQueue_ = std::make_unique<DispatchQueue>("com.dalvek.kavio.captionqueue");
        hascaption_ = true;
        setSelectedCaptionTrack(0);
        // Observed once however often the cue searches.
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.removeObserver(this, kKavioSubtitleSettingsChangedNotification, nullptr);
        center.addObserver(this, kKavioSubtitleSettingsChangedNotification, nullptr,
                           [weak = weak_from_this()](const Notification&) {
                               if (const auto cue = weak.lock())
                                   cue->reloadCaption();
                           });
    } else {
        hascaption_ = false;
        setSelectedCaptionTrack(-1);
    }
}

void KavioVideoItem::setSelectedCaptionTrack(std::int32_t track)
{
    selectedCaptionTrack_.store(track);
    captionDelaySeconds_.store(0.0);
    pendingCaptionStartSeconds_.store(std::numeric_limits<double>::quiet_NaN());
    if (!captionQueue_)
        return;
    QString name;  // none: the readers are dropped
    if (track != -1) {
        const QStringList tracks = availableCaptions();
        if (track < 0 || track >= tracks.size())
            return;
        name = tracks[track];
    }
    const std::uint64_t generation = ++*captionGeneration_;
    // A track whose file cannot be read (gone, damaged) gives no reader and no caption. Reading a
    // large file takes long: the caller never waits for it. The build holds no reference to the
    // cue meanwhile: a cue released ends it at its next caption (the cue's end waits for its
    // queue), as do a later selection and the application object's end.
    captionQueue_->async([weak = weak_from_this(), generations = captionGeneration_, generation,
                          movie = resolvedMediaPath(), name] {
        std::shared_ptr<QVTCaptionReader> output, preview;
        if (!name.isEmpty()) {
            const CaptionBuild build;
            const QVTCaptionReader::Cancel cancel = [&] {
                return !build.mayGoOn() || weak.expired() || generation != generations->load();
            };
            if (cancel())
                return;
            const QUrl url = QUrl::fromLocalFile(movie);
            for (auto [reader, fontSize] : {std::pair{&output, kOutputFontSize}, {&preview, kPreviewFontSize}}) {
                *reader = QVTCaptionReader::readerWithMovieFile(url, name, fontSize, cancel);
                if (cancel())
                    return;
            }
        }
        auto cue = weak.lock();
        if (!cue)
            return;
        cue->installCaptionReaders(generation, std::move(output), std::move(preview));
        // The cue's last reference may be this one: it goes on the main thread, where the cue
        // ends, never here, where it would end its own queue.
        DispatchQueue::main().async([cue = std::move(cue), generation] { cue->captionReadersArrived(generation); });
    });
}

void KavioVideoItem::installCaptionReaders(std::uint64_t generation, std::shared_ptr<QVTCaptionReader> output,
                                           std::shared_ptr<QVTCaptionReader> preview)
{
    // The readers put out are freed after the lock, which the render pass only tries.
    const std::lock_guard hold(captionLock_);
    // Selected again while the file was read: the newer selection's readers come next.
    if (generation != captionGeneration_->load())
        return;
    captionReaderOutput_.swap(output);
    captionReaderPreview_.swap(preview);
    captionReadersGeneration_ = generation;
}

void KavioVideoItem::captionReadersArrived(std::uint64_t generation)
{
    if (generation != captionGeneration_->load())
        return;
    const double start = pendingCaptionStartSeconds_.exchange(std::numeric_limits<double>::quiet_NaN());
    if (!std::isnan(start))
        applyCaptionStart(start);
    NotificationCenter::defaultCenter().post(kKavioCaptionReadersChangedNotification, this);
}

void KavioVideoItem::setCaptionStartSMPTE(const QString& smpte)
{
    pendingCaptionStartSeconds_.store(std::numeric_limits<double>::quiet_NaN());
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    if (smpte.isEmpty() || !clock) {
        captionDelaySeconds_.store(0.0);
        return;
    }
    const double seconds = clock->secondsForSMPTEString(smpte);
    // Against a track not read yet the delay would be taken from time zero.
    if (!captionStartTime(false))
        pendingCaptionStartSeconds_.store(seconds);
    else
        applyCaptionStart(seconds);
}

void KavioVideoItem::applyCaptionStart(double seconds)
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    if (!clock)
        return;
    double delay = seconds - clock->secondsForSMPTEString(originalCaptionStartTimeSMTPE());
    if (!std::isfinite(delay))
        delay = 0;
    KLOG_VERBOSE("subtitle delay: {}", delay);
    captionDelaySeconds_.store(delay);
}

void KavioVideoItem::reloadCaption()
{
    setSelectedCaptionTrack(selectedCaptionTrack());
}

std::shared_ptr<QVTCaption> KavioVideoItem::currentCaptionOutput()
{
    return currentCaption(true);
}

std::shared_ptr<QVTCaption> KavioVideoItem::currentCaptionPreview()
{
    return currentCaption(false);
}

std::shared_ptr<QVTCaption> KavioVideoItem::currentCaption(bool output)
{
    const auto controller = manager();
    if (!hasCaption() || !captionQueue_ || (controller && controller->isMixing()))
        return nullptr;
    const MediaTime time = absoluteCurrentCMTimeAtCurrentRate() -
                           MediaTime::makeWithSeconds(captionDelaySeconds(), MediaTime::kCueTimescale);
    // While the caption queue swaps the readers the caption shown last holds.
    auto& last = lastCaptions_[output ? 0 : 1];
    const std::unique_lock hold(captionLock_, std::try_to_lock);
    if (!hold.owns_lock())
        return last;
    const auto& reader = output ? captionReaderOutput_ : captionReaderPreview_;
    last = reader ? reader->captionForTime(time) : nullptr;
    return last;
}

std::optional<MediaTime> KavioVideoItem::captionStartTime(bool withDelay) const
{
    if (!hascaption_.load())
        return MediaTime::zero();
    MediaTime start;
    {
        // Held only by a swap of the readers or a render pass's lookup, both short.
        const std::lock_guard hold(captionLock_);
        if (captionReadersGeneration_ != captionGeneration_->load())
            return std::nullopt;
        if (!captionReaderPreview_)
            return MediaTime::zero();
        start = captionReaderPreview_->captionStartTime();
    }
    if (withDelay)
        start = start + MediaTime::makeWithSeconds(captionDelaySeconds(), MediaTime::kCueTimescale);
    return start;
}

QString KavioVideoItem::originalCaptionStartTimeSMTPE() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->smpteRepresentationOfTime(captionStartTime(false).value_or(MediaTime::zero()).seconds())
                 : QStringLiteral("00:00:00:00");
}

QString KavioVideoItem::actualCaptionStartTimeSMTPE() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    if (!clock)
        return QStringLiteral("00:00:00:00");
    const double kept = pendingCaptionStartSeconds_.load();
    return clock->smpteRepresentationOfTime(std::isnan(kept) ? captionStartTime(true).value_or(MediaTime::zero()).seconds()
                                                             : kept);
}
