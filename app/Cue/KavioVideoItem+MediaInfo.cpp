/*
 * Answers questions about a cue's media: its frame rate, codec text, dimensions and durations, and
 * the pixel format to decode into. The cue's media type picks the source, which may be the loaded
 * asset, the camera manager, the audio player or a sound file opened for the purpose. Choosing a
 * decode format also writes the cue's YUV and ProRes flags, so that call changes state where the
 * other getters do not. The timing methods move between media seconds, in which the in and out
 * times are stored, and seconds at the current playback rate.
 */
#include "Cue/KavioVideoItem.h"

#include "Sources/KavioCameraManager.h"

#include "Clock/QVTClock.h"

#include "Log.h"
#include "MediaAsset.h"
#include "MediaPlayer.h"

#include <QFileInfo>

#include <cmath>
#include <utility>

namespace {

// Subtypes the codec table names, as MediaTrack::codecType gives them.
const std::pair<std::uint32_t, const char*> kCodecNames[] = {
    {24, "Uncompressed 24-bit RGB"},
    {fourCC("2vuy"), "2vuy"},
    {fourCC("420v"), "4:2:0 YUV"},
    {fourCC("yuvs"), "4:2:2 YUV"},
    {fourCC("avc1"), "H.264"},
    {fourCC("mp1v"), "MPEG-1"},
    {fourCC("mp2v"), "MPEG-2"},
    {fourCC("mp4v"), "MPEG-4"},
    {fourCC("jpeg"), "Photo - JPEG"},
    {fourCC("png "), "PNG"},
    {fourCC("SVQ3"), "Soreson 3"},
    {fourCC("apcn"), "Apple ProRes 422"},
    {fourCC("apch"), "Apple ProRes 422 HQ"},
    {fourCC("apcs"), "Apple ProRes 422 LT"},
    {fourCC("apco"), "Apple ProRes 422 Proxy"},
    {fourCC("ap4h"), "Apple ProRes 4444"},
    {fourCC("Hap1"), "HAP"},
    {fourCC("Hap5"), "HAP Alpha"},
    {fourCC("HapY"), "HAP Q"},
    {fourCC("HapM"), "HAP Q Alpha"},
    {fourCC("dvc "), "DV NTSC"},
    {fourCC("dvcp"), "DV PAL"},
    {fourCC("dvpp"), "DVCPro PAL"},
    {fourCC("dv5n"), "DVCPro 50 NTSC"},
    {fourCC("dv5p"), "DVCPro 50 PAL"},
    {fourCC("dvh2"), "DVCProHD"},
    {fourCC("dvh3"), "DVCProHD"},
    {fourCC("dvh5"), "DVCProHD"},
    {fourCC("dvh6"), "DVCProHD"},
    {fourCC("dvhp"), "DVCProHD"},
    {fourCC("dvhq"), "DVCProHD"},
    {fourCC("aac "), "AAC"},
    {fourCC("aach"), "HE-AAC"},
    {fourCC("aacp"), "HE-AAC"},
    {fourCC("lpcm"), "PCM"},
    {fourCC("alac"), "ALAC"},
    {fourCC("ac-3"), "AC-3"},
    {0x6D732000, "AC-3"},
    {fourCC(".mp1"), "MP3"},
    {fourCC(".mp2"), "MP3"},
    {fourCC(".mp3"), "MP3"},
    {fourCC("samr"), "AMR Narrow Band"},
    {fourCC("text"), "Text"},
    {fourCC("SRT "), "Text"},
    {fourCC("tx3g"), "3GPP Text"},
    {fourCC("SSA "), "SSA"},
    {fourCC("c608"), "CEA-608"},
    {fourCC("c708"), "CEA-708"},
    {fourCC("atcc"), "ATSC/52 part-4"},
    {fourCC("tmcd"), "Timecode"},
    {fourCC("tc64"), "Timecode"},
    {fourCC("cn32"), "Timecode"},
    {fourCC("cn64"), "Timecode"},
};

// Times worked out in floating seconds go back to a MediaTime here, so results share one timescale
// and can be added and compared.
MediaTime secondsAtCueTimescale(double seconds)
{
    return MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
}

// With several tracks of a kind the last one speaks for the asset, and null means there is none.
// Callers must hold the asset for as long as they use the returned pointer.
const MediaTrack* lastTrackOfKind(const MediaAsset& asset, MediaTrackKind kind)
{
    const auto tracks = asset.tracksOfKind(kind);
    return tracks.empty() ? nullptr : tracks.back();
}

}  // namespace

// 0 stands for "no rate": a missing file, a cue that is neither camera nor movie, or a movie whose
// asset is not loaded.
float KavioVideoItem::videoFPS() const
{
    if (isMissing())
        return 0.0f;
    if (mediaType() == KavioMediaTypeCamera)
        return KavioCameraManager::sharedManager()->fpsOfDevice(mediaPath(), deviceUID());
    // Loaded once into a local, so the null test and the read below concern the same asset even if
    // the cue's is replaced meanwhile.
    const auto asset = asset_.load();
    if (mediaType() != KavioMediaTypeMovie || !asset)
        return 0.0f;
    return asset->nominalFrameRate();
}

QString KavioVideoItem::videoFPSString() const
{
    if (mediaType() != KavioMediaTypeMovie && mediaType() != KavioMediaTypeCamera)
        return QStringLiteral("-");
    // %g drops trailing zeros, so 25 shows as "25" and 29.97 as "29.97".
    return QString::asprintf("%g", double(videoFPS()));
}

// The rate in thousandths of a frame per second: 25 fps gives 25000. Cues without a rate of their
// own, such as stills, go out at 60 fps.
long KavioVideoItem::fpsForNDIOutput() const
{
    if (mediaType() != KavioMediaTypeMovie && mediaType() != KavioMediaTypeCamera)
        return 60000;
    return long(videoFPS() * 1000.0f);
}

QString KavioVideoItem::codecWithFormatDescription(const MediaTrack* track) const
{
    if (!track)
        return QStringLiteral("Unknown");
    // HEVC stays out of the table because its name depends on the cue's alpha as well as on the
    // code.
    if (track->codecType == fourCC("hvc1"))
        return hasAlpha() ? QStringLiteral("HEVC with Alpha") : QStringLiteral("HEVC");
    for (const auto& [code, name] : kCodecNames)
        if (code == track->codecType)
            return QString::fromLatin1(name);
    return QStringLiteral("Unknown");
}

std::uint32_t KavioVideoItem::defaultDecodeFormatYUV() const
{
    // Both formats are 4:2:2, v210 with 10 bits a sample and 2vuy with 8. A cue without a manager
    // gets the 8-bit one.
    const auto controller = manager();
    return controller && controller->useHighBitDepthRendering() ? fourCC("v210") : fourCC("2vuy");
}

std::uint32_t KavioVideoItem::defaultDecodeFormatRGB() const
{
    // RGhA holds half-float components and BGRA 8-bit ones; both have room for alpha, which the
    // YUV pair lacks.
    const auto controller = manager();
    return controller && controller->useHighBitDepthRendering() ? fourCC("RGhA") : fourCC("BGRA");
}

std::uint32_t KavioVideoItem::decodeFormatWithFormatDescription(const MediaTrack* track)
{
    // Cleared first, so each path returning an RGB format leaves the flag false; the yuv lambda
    // below is the one place that raises it.
    setIsYUV(false);
    if (!track)
        return defaultDecodeFormatRGB();
    const auto yuv = [this] {
        setIsYUV(true);
        return defaultDecodeFormatYUV();
    };
    // The decode format is chosen before the ready step reads the track's alpha into the cue.
    const bool alpha = hasAlpha() || track->hasAlpha;
    const std::uint32_t code = track->codecType;
    if (code == 24 || code == fourCC("jpeg"))
        return yuv();
    if (code == fourCC("apcn") || code == fourCC("apch") || code == fourCC("apcs") || code == fourCC("apco")) {
        setIsProRes(true);
        return yuv();
    }
    // ProRes 4444 may carry alpha, which would be lost in a YUV format, so it decodes to YUV only
    // without it.
    if (code == fourCC("ap4h")) {
        setIsProRes(true);
        return alpha ? defaultDecodeFormatRGB() : yuv();
    }
    if (code == fourCC("mp4v"))
        KLOG_VERBOSE("kCMVideoCodecType_MPEG4Video");
    // HEVC with alpha fails this test and falls through to RGB at the end. For the codecs that
    // pass, high bit depth means RGhA with the YUV flag clear, and otherwise 2vuy with the flag
    // set.
    if (code == fourCC("2vuy") || code == fourCC("avc1") || code == fourCC("mp4v") ||
        (code == fourCC("hvc1") && !alpha)) {
        const auto controller = manager();
        return controller && controller->useHighBitDepthRendering() ? defaultDecodeFormatRGB() : yuv();
    }
    if (code == fourCC("muxa"))
        KLOG_VERBOSE("HEVCWithAlpha");
    return defaultDecodeFormatRGB();
}

int KavioVideoItem::audioChannels() const
{
    // The player's count wins once there is a player; before that the stored count answers.
    const auto player = audioPlayer();
    return player ? player->realChannels() : soundFileChannels_.load();
}

QString KavioVideoItem::codecString() const
{
    if (isMissing())
        return QStringLiteral("-");
    // An empty string means that part is absent, which decides the final form: both, one of them,
    // or "-".
    QString video, audio;
    // The file's own count where no player has read the sound yet (no audio device, sound off).
    int fileChannels = 0;
    if (mediaType() == KavioMediaTypeCamera) {
        if (const auto format = KavioCameraManager::sharedManager()->formatDescriptionOfDevice(mediaPath(), deviceUID())) {
            // A camera has no track, so a temporary one carries its pixel format into the codec
            // lookup.
            MediaTrack track;
            track.codecType = format->pixelFormat;
            video = codecWithFormatDescription(&track);
        }
    } else if (const auto asset = asset_.load(); mediaType() == KavioMediaTypeMovie && asset) {
        if (const MediaTrack* track = lastTrackOfKind(*asset, MediaTrackKind::Video))
            video = codecWithFormatDescription(track);
        if (const MediaTrack* track = lastTrackOfKind(*asset, MediaTrackKind::Audio)) {
            audio = codecWithFormatDescription(track);
            fileChannels = track->channelCount;
        }
    } else if (mediaType() == KavioMediaTypeAudio) {
        // The sound file is opened on each call, so this branch costs file access.
        const auto file = MediaAsset::open(resolvedPathForPath(mediaPath()).toStdString());
        if (file && !file->tracks().empty()) {
            audio = codecWithFormatDescription(&file->tracks().front());
            fileChannels = file->tracks().front().channelCount;
        }
    }
    if (!audio.isEmpty()) {
        // "1 ch" is the singular; other counts, 0 included, read "chs".
        const int channels = audioChannels() > 0 ? audioChannels() : fileChannels;
        audio += channels == 1 ? QStringLiteral(" (%1 ch)").arg(channels) : QStringLiteral(" (%1 chs)").arg(channels);
    }
    if (!video.isEmpty() && !audio.isEmpty())
        return QStringLiteral("%1 / %2 ").arg(video, audio);
    if (!video.isEmpty())
        return video;
    return audio.isEmpty() ? QStringLiteral("-") : audio;
}

QString KavioVideoItem::videoDimensions() const
{
    if (mediaType() == KavioMediaTypeAudio)
        return QStringLiteral("-");
    return QString::asprintf("%.0f x %.0f", sourceSize().width(), sourceSize().height());
}

QString KavioVideoItem::videoDurationString() const
{
    const double total = getGoodDuration() + inTime().seconds() + outTime().seconds();
    // Minutes do not roll over into hours: 125.5 s gives "02:05.500" and 3725 s gives "62:05.000".
    const long minutes = long(total / 60.0);
    const long seconds = long(float(total) - float(minutes * 60));
    const long milliseconds = long((total - std::trunc(total)) * 1000.0);
    return QString::asprintf("%02ld:%02ld.%03ld", minutes, seconds, milliseconds);
}

QString KavioVideoItem::videoTRTSMPTE() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->smpteRepresentationOfTime(getGoodDuration()) : QStringLiteral("00:00:00:00");
}

double KavioVideoItem::videoTRT() const
{
    return getGoodDuration();
}

// The trims are added back as they last at the current rate. With 8 s of good duration, in 2 s,
// out 4 s and rate 2, the result is 8 + 1 + 2 = 11 s.
double KavioVideoItem::videoDuration() const
{
    return getGoodDuration() + inTimeAtCurrentPlaybackSpeed().seconds() + outTimeAtCurrentPlaybackSpeed().seconds();
}

MediaTime KavioVideoItem::videoDurationCMTime() const
{
    return secondsAtCueTimescale(videoDuration());
}

MediaTime KavioVideoItem::absoluteEndCMTime() const
{
    return videoDurationCMTime();
}

// An in time of 10 s at rate 2 becomes 5 s. The rate must not be 0.
MediaTime KavioVideoItem::inTimeAtCurrentPlaybackSpeed() const
{
    return secondsAtCueTimescale(inTime().seconds() / playbackRate());
}

MediaTime KavioVideoItem::outTimeAtCurrentPlaybackSpeed() const
{
    return secondsAtCueTimescale(outTime().seconds() / playbackRate());
}

// The inverse of the getter: 5 s given at rate 2 is stored as 10 s of media.
void KavioVideoItem::setInTimeAtCurrentPlaybackSpeed(const MediaTime& time)
{
    setInTime(secondsAtCueTimescale(time.seconds() * playbackRate()));
}

void KavioVideoItem::setOutTimeAtCurrentPlaybackSpeed(const MediaTime& time)
{
    setOutTime(secondsAtCueTimescale(time.seconds() * playbackRate()));
}

// Where the out point lies, counted from the untrimmed start: in the 11 s example above, 11 - 2 =
// 9 s.
MediaTime KavioVideoItem::endCMTime() const
{
    return secondsAtCueTimescale(videoDuration() - outTimeAtCurrentPlaybackSpeed().seconds());
}

std::int64_t KavioVideoItem::inTimeFramesForDisplay() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    // Counted from the timecode text rather than from the seconds, so the number agrees with the
    // timecode the clock displays.
    return clock ? clock->frameCountSMPTEString(
                       clock->smpteRepresentationOfTime(inTimeAtCurrentPlaybackSpeed().seconds()))
                 : 0;
}

std::int64_t KavioVideoItem::outTimeFramesForDisplay() const
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->frameCountSMPTEString(clock->smpteRepresentationOfTime(endCMTime().seconds())) : 0;
}

MediaTime KavioVideoItem::absoluteCurrentCMTime() const
{
    return currentCMTime() + inTime();
}

MediaTime KavioVideoItem::absoluteCurrentCMTimeAtCurrentRate() const
{
    // The current time is turned into media seconds before the in time, already in media seconds,
    // is added: 3 s at rate 2 with in 10 s gives 16 s.
    return secondsAtCueTimescale(currentCMTime().seconds() * playbackRate()) + inTime();
}
