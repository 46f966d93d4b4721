#include "Cue/KavioVideoItem.h"

#include "Caption/QVTCaptionReader.h"
#include "Clock/QVTClock.h"
#include "DispatchQueue.h"
#include "NotificationCenter.h"

#include <QUrl>

namespace {

constexpr unsigned long kOutputFontSize = 20;
constexpr unsigned long kPreviewFontSize = 10;

}  // namespace

QStringList KavioVideoItem::availableCaptions() const
{
    // The cue's own probe: the file is not opened again for its tracks.
    return QVTCaptionReader::captionTracksForFile(QUrl::fromLocalFile(resolvedMediaPath()), asset_.get())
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
    if (!captionQueue_)
        return;
    if (track == -1) {
        captionQueue_->sync([this] {
            std::shared_ptr<QVTCaptionReader> output, preview;
            // The readers are freed after the lock, which the render pass only tries.
            const std::lock_guard hold(captionLock_);
            captionReaderOutput_.swap(output);
            captionReaderPreview_.swap(preview);
        });
        return;
    }
    const QStringList tracks = availableCaptions();
    if (track < 0 || track >= tracks.size())
        return;
    // Built on the queue too, so a render thread asking meanwhile never sees a half-built
    // reader. A track whose file cannot be read (gone, damaged) gives no reader and no caption.
    const QUrl movie = QUrl::fromLocalFile(resolvedMediaPath());
    const QString name = tracks[track];
    // The render pass never waits for the file to be read: only the swap holds the lock.
    captionQueue_->sync([&] {
        std::shared_ptr<QVTCaptionReader> output = QVTCaptionReader::readerWithMovieFile(movie, name, kOutputFontSize);
        std::shared_ptr<QVTCaptionReader> preview = QVTCaptionReader::readerWithMovieFile(movie, name, kPreviewFontSize);
        const std::lock_guard hold(captionLock_);
        captionReaderOutput_.swap(output);
        captionReaderPreview_.swap(preview);
    });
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
    if (!hascaption_.load() || !captionQueue_ || (controller && controller->isMixing()))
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

MediaTime KavioVideoItem::captionStartTime(bool withDelay) const
{
    MediaTime start = MediaTime::zero();
    if (!hascaption_.load() || !captionQueue_)
        return start;
    bool hasReader = false;
    captionQueue_->sync([&] {
        const std::lock_guard hold(captionLock_);
        if (captionReaderPreview_) {
            hasReader = true;
            start = captionReaderPreview_->captionStartTime();
        }
    });
    if (withDelay && hasReader)
        start = start + MediaTime::makeWithSeconds(captionDelaySeconds(), MediaTime::kCueTimescale);
    return start;
}

QString KavioVideoItem::originalCaptionStartTimeSMTPE() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->smpteRepresentationOfTime(captionStartTime(false).seconds()) : QStringLiteral("00:00:00:00");
}

QString KavioVideoItem::actualCaptionStartTimeSMTPE() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->smpteRepresentationOfTime(captionStartTime(true).seconds()) : QStringLiteral("00:00:00:00");
}
