/*
 * Turns one caption track inside a movie into timed captions. Listing and reading meet in
 * displayName: readCaptions finds its track by building the same names the list shows and
 * comparing them. Closed-caption bytes then go to the inherited decoder, whose state carries over
 * from sample to sample, while a subtitle sample makes a caption of its own. Both ways append to
 * captions_, and finishStream runs once after the last sample.
 */
#include "Caption/QVTCaptionReaderAVF.h"

#include "CaptionSampleReader.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Log.h"
#include "MediaAsset.h"

#include <QLocale>
#include <QStringDecoder>

namespace {

const QString kClosedCaption = QStringLiteral("clcp");
const QString kSubtitle = QStringLiteral("sbtl");

// The media type of a caption track: closed captions or timed-text subtitles; empty otherwise.
QString mediaTypeOf(const MediaTrack& track)
{
    if (track.codecName == "eia_608") {
        return kClosedCaption;
    }
    if (track.codecName == "mov_text") {
        return kSubtitle;
    }
    return {};
}

}  // namespace

// A code Qt does not know is shown as it stands. An eia_608 track with language "eng" gives
// "English CC", a mov_text one "English". Two tracks of the same language and kind get the same
// name.
QString QVTCaptionReaderAVF::displayName(const MediaTrack& track)
{
    QString name = QStringLiteral("Unknown");
    if (!track.language.empty() && track.language != "und") {
        const QString code = QString::fromStdString(track.language);
        const QLocale::Language language = QLocale::codeToLanguage(code, QLocale::AnyLanguageCode);
        name = language == QLocale::AnyLanguage ? code : QLocale::languageToString(language);
    }
    return mediaTypeOf(track) == kClosedCaption ? name + " CC" : name;
}

QStringList QVTCaptionReaderAVF::embeddedTrackNames(const QString& moviePath, const MediaAsset* probed)
{
    QStringList names;
    // Owns the movie opened here and must outlive the loop below, since asset only borrows it.
    const auto opened = probed ? nullptr : MediaAsset::open(moviePath.toStdString());
    const MediaAsset* asset = probed ? probed : opened.get();
    if (!asset) {
        return names;
    }
    for (const MediaTrack* track : asset->tracksOfKind(MediaTrackKind::Caption)) {
        names << displayName(*track);
    }
    return names;
}

bool QVTCaptionReaderAVF::readCaptions(const QUrl& movie, const QString& track, long fontSize)
{
    fontSizeToUse_ = fontSize;
    // The prefix is cut by length without a test, so track must start with it: ":embedded:English
    // CC" leaves "English CC".
    const QString name = track.mid(kEmbeddedPrefix.size());
    const std::string path = movie.toLocalFile().toStdString();
    const auto asset = MediaAsset::open(path);
    if (!asset) {
        KLOG_VERBOSE("QVTCaptionReaderAVF Error: Couldn't initialize AVURLAsset.");
        return false;
    }
    const auto captionTracks = asset->tracksOfKind(MediaTrackKind::Caption);
    const MediaTrack* option = nullptr;
    for (const MediaTrack* t : captionTracks) {
        // The first match wins, so a later track of the same name cannot be reached.
        if (displayName(*t) == name) {
            option = t;
            break;
        }
    }
    if (!option || option->language.empty()) {
        KLOG_VERBOSE("QVTCaptionReaderAVF Error: No caption track with the specified name.");
        return false;
    }
    const QString mediaType = mediaTypeOf(*option);
    if (mediaType != kClosedCaption && mediaType != kSubtitle) {
        KLOG_VERBOSE("QVTCaptionReaderAVF Warning: Unknown mediaType '{}'.", option->codecName);
        return false;
    }
    MediaError error;
    auto samples = CaptionSampleReader::open(path, option->index, &error);
    if (!samples) {
        KLOG_VERBOSE("QVTCaptionReaderAVF Error: Couldn't create AVAssetReader: {}", error.message);
    }
    while (samples) {
        if (cancelled()) {
            return false;
        }
        const auto sample = samples->next();
        if (!sample) {
            break;
        }
        if (mediaType == kClosedCaption) {
            // The first 8 bytes are passed over, so 10 is the least that leaves a byte pair; a
            // 12-byte sample hands on two pairs.
            if (sample->data.size() < 10) {
                KLOG_VERBOSE("QVTCaptionReaderAVF Warning: CMBlockBufferGetDataPointer returned less than 2 bytes of "
                             "caption data.  Skiping this buffer.");
                continue;
            }
            // The decoder clock restarts at the sample's own time, so frame counting does not
            // drift over the movie.
            parseBytes(sample->data.data() + 8, sample->data.size() - 8, sample->presentationTime);
        } else {
            addSubtitleSample(sample->presentationTime, sample->duration, sample->data);
        }
    }
    // On a subtitle track no decoder caption is under way, so this only sets the last caption's
    // end to 16 s after its start, whatever its sample's duration.
    finishStream();
    return true;
}

void QVTCaptionReaderAVF::addSubtitleSample(const MediaTime& start, const MediaTime& duration,
                                            const std::vector<std::uint8_t>& data)
{
    const std::size_t textLength = data.size() < 2 ? 0 : (std::size_t(data[0]) << 8) | data[1];
    if (textLength == 0) {
        return;
    }
    auto caption = std::make_shared<QVTCaption>();
    caption->alignment = 2;
    caption->drawBackgroundRectangle = true;
    caption->startTime = start;
    // Without a usable duration the caption covers a single instant.
    caption->endTime = duration.isNumeric() ? start + duration : start;
    // Only the text: style boxes may follow it, and a sample may be shorter than it claims.
    const std::size_t available = std::min(textLength, data.size() - 2);
    // Stateless makes a character cut off at the end an error instead of holding it for a next
    // call. On an error the caption is still added, without lines.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(QByteArrayView(data.data() + 2, qsizetype(available)));
    if (!utf8.hasError()) {
        TextAttributes attributes;
        attributes.font = KavioOverlayFontManager::sharedManager().subtitleFont(false, false, fontSizeToUse_);
        attributes.foreground = KavioColor{1, 1, 1, 1};
        attributes.background = KavioColor{0, 0, 0, 1};
        for (const QString& piece : text.split('\n')) {
            caption->lines.push_back({AttributedString(piece, attributes)});
        }
    }
    captions_.push_back(caption);
}
