// The cue's thumbnail: made off the main thread, cached under a lock, shown by the row on the
// main thread.

#include "Cue/KavioVideoItem.h"

#include "Audio/KavioWaveformManager.h"
#include "Support/KavioApplicationBoundQueue.h"
#include "Support/KavioBackgroundPriority.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "MediaAsset.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"
#include "StillImage.h"
#include "VideoFrameSource.h"

#include <QImage>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

namespace {

// Every thumbnail fits this box: three times the row's 96 x 54 tile, sharp on a scaled screen
// and in the inspector's tile. A picture is decoded or scaled to it before it is kept, so a UHD
// movie or a huge still costs a thumbnail's memory, not the picture's.
constexpr QSize kThumbnailBox(288, 162);
// A decoder that gives no picture for this long has stalled.
constexpr double kStallSeconds = 10.0;

QSize fittedSize(const QSize& size)
{
    if (size.width() <= kThumbnailBox.width() && size.height() <= kThumbnailBox.height())
        return size;
    return QSizeF(size).scaled(QSizeF(kThumbnailBox), Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
}

// The longest side an image of that size is decoded at to fit the box (0: its own).
int fittingLongestSide(const std::optional<QSize>& size)
{
    if (!size || size->isEmpty())
        return std::max(kThumbnailBox.width(), kThumbnailBox.height());
    const QSize fitted = fittedSize(*size);
    return fitted == *size ? 0 : std::max(fitted.width(), fitted.height());
}

QImage fittedImage(const QImage& image)
{
    const QSize fitted = fittedSize(image.size());
    return fitted == image.size() ? image : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A copy of the frame, fitted to the box; turned (counter-clockwise, as tracks say) when asked.
QImage thumbnailOfFrame(const VideoFrame& frame, double rotation = 0)
{
    const QImage view(frame.data(), frame.width(), frame.height(), frame.bytesPerRow(),
                      QImage::Format_ARGB32_Premultiplied);
    if (rotation == 0)
        return fittedImage(view).copy();
    // Scaled first, so only a thumbnail is turned; fitted again once turned.
    const int side = std::max(kThumbnailBox.width(), kThumbnailBox.height());
    const QImage small = view.scaled(QSize(side, side).boundedTo(view.size()), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
    return fittedImage(small.transformed(QTransform().rotate(-rotation), Qt::SmoothTransformation));
}

// Whether the frame at `time` came. A frame far past its key frame in a UHD movie can take the
// decoder longer than any fixed wait on a busy machine (a show's players decode beside it): the
// wait goes on while pictures are being decoded on the way there.
bool frameArrives(VideoFrameSource& source, const MediaTime& time)
{
    long decoded = source.decodedPictureCount();
    while (!source.waitForItemTime(time, kStallSeconds)) {
        const long now = source.decodedPictureCount();
        if (now == decoded)
            return false;
        decoded = now;
    }
    return true;
}

// The rows a window shows first: collapsed rows (30 pixels) filling a 2160-pixel-high screen.
constexpr std::uint64_t kRowsOnAScreen = 72;

// Thumbnails are never made once the application object is gone. Those of the rows a window
// shows first are what a person waits for after an open: made at the interface's priority, three
// at a time (a row to each queue in turn). The rest of a long show's are made one at a time at a
// low priority.
void queueThumbnail(std::uint64_t row, DispatchQueue::Task task)
{
    static KavioApplicationBoundQueue firstRows[] = {KavioApplicationBoundQueue("com.dalvek.kavio.firstthumbnails"),
                                                      KavioApplicationBoundQueue("com.dalvek.kavio.firstthumbnails"),
                                                      KavioApplicationBoundQueue("com.dalvek.kavio.firstthumbnails")};
    static KavioApplicationBoundQueue otherRows("com.dalvek.kavio.thumbnails");
    if (row <= kRowsOnAScreen) {
        firstRows[row % std::size(firstRows)].async(std::move(task));
        return;
    }
    otherRows.async([task = std::move(task)] {
        KavioRunAtBackgroundPriority();
        task();
    });
}

}  // namespace

struct KavioVideoItem::Thumbnail {
    QImage shown;
    QImage cached;
    bool isPage = false;
};

void KavioVideoItem::generateThumbnailAsync()
{
    // The decoding holds no reference to the cue: a cue its owner lets go of ends at once; the
    // result is dropped when the cue is gone.
    const std::weak_ptr<KavioVideoItem> weakSelf = weak_from_this();
    NotificationCenter::defaultCenter().post(KavioThumbnailNotification::DidStart);
    queueThumbnail(index(), [weakSelf, work = thumbnailWork()] {
        // A cue let go of before its turn (its show closed) needs none.
        if (!weakSelf.expired()) {
            const Thumbnail made = work();
            if (const auto self = weakSelf.lock())
                self->applyThumbnail(made);
        }
        NotificationCenter::defaultCenter().post(KavioThumbnailNotification::DidEnd);
    });
}

void KavioVideoItem::generateThumbnail()
{
    applyThumbnail(thumbnailWork()());
}

void KavioVideoItem::setAndGenerateThumbnailAtCurrentTime()
{
    if (mediaType() != KavioMediaTypeMovie || isMissing())
        return;
    const auto player = sharedVideoPlayer();
    setThumbTime(player ? player->currentTime() : MediaTime::makeWithSeconds(0, MediaTime::kCueTimescale));
    generateThumbnailAsync();
}

std::function<KavioVideoItem::Thumbnail()> KavioVideoItem::thumbnailWork() const
{
    const auto media = asset();
    const MediaTrack* track = media ? media->firstVideoTrack() : nullptr;
    const MediaTime wanted = thumbTime();
    const bool past = !wanted.isNumeric() || getGoodDuration() <= wanted.seconds();
    return [missing = isMissing(), type = mediaType(), pdf = isPDF(), page = pdfPage(), path = resolvedMediaPath(),
            media, rotation = track ? track->rotationDegrees : 0.0,
            time = past ? MediaTime::makeWithSeconds(0, MediaTime::kCueTimescale) : wanted]() -> Thumbnail {
        Thumbnail made;
        if (missing)
            return made;
        if (type == KavioMediaTypeMovie) {
            MediaError error{};
            // One frame is wanted: a short queue and few threads, not a player's.
            VideoFrameSourceOptions options;
            options.queueCapacity = 2;
            options.decoderThreads = 2;
            // The facts the cue read already: the file is not probed again.
            options.asset = media;
            const auto source = VideoFrameSource::open(path.toStdString(), options, &error);
            VideoFrameRef frame;
            if (source) {
                source->seekToTime(time);
                if (frameArrives(*source, time))
                    frame = source->copyFrameForItemTime(time);
            }
            if (!frame) {
                KLOG_WARN("cannot generate thumbnail, error: {}",
                          source ? "no frame at the thumbnail time" : "the movie does not open");
                return made;
            }
            made.shown = thumbnailOfFrame(*frame, rotation);
            made.cached = made.shown;
        } else if (type == KavioMediaTypeStill && !pdf) {
            // Decoded at the thumbnail's size: a huge still is never held whole.
            const auto picture =
                StillImage::readImage(path, MediaPixelFormat::BGRA, fittingLongestSide(StillImage::imageSize(path)));
            if (!picture)
                return made;
            made.shown = thumbnailOfFrame(*picture->frame);
            made.cached = made.shown;
        } else if (type == KavioMediaTypeStill) {
            // Rendered on white no larger than the box's longer side, then fitted.
            const auto rendered = StillImage::renderPdfPage(path, page, MediaPixelFormat::BGRA,
                                                            std::max(kThumbnailBox.width(), kThumbnailBox.height()));
            if (!rendered)
                return made;
            made.shown = thumbnailOfFrame(*rendered->frame);
            made.isPage = true;
            made.cached = made.shown;
        } else {
            made.shown = mediaTypeIconImage(type);
            made.cached = made.shown;
        }
        return made;
    };
}

void KavioVideoItem::applyThumbnail(const Thumbnail& made)
{
    // Nothing made: the old thumbnail stays.
    if (made.cached.isNull())
        return;
    thumbnailimage_.store(std::make_shared<const QImage>(made.cached));
    // What the row shows is the main thread's.
    queueOnMain([shown = made.shown, isPage = made.isPage](KavioVideoItem& cue) {
        cue.rowThumbnail_ = shown;
        cue.rowThumbnailIsPage_ = isPage;
        cue.announce(KavioCueChange::Thumbnail);
    });
    if (isCurrent())
        NotificationCenter::defaultCenter().post(QStringLiteral("KavioCurrentItemThumbnailChanged"), this);
}
