/*
 * Takes a media file from its path to decoded frames. openTrack() chains the steps: openInput()
 * opens the container, using kept stream facts when they still match, firstStream() picks the
 * track, and openDecoder() sets up its codec. A StreamDecoder then works on that format and codec
 * without owning them, so both must outlive it. Its next() alternates between draining the decoder
 * and feeding it packets, while seek() and flush() reset the state next() carries between calls.
 * Failures up to the open decoder are reported through MediaError, and the time helpers convert
 * between stream ticks and MediaTime.
 */
#include "FFmpegSupport.h"
#include "FFmpegLibraries.h"

#include "DecoderBufferStore.h"
#include "Log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace MediaFFmpeg {

namespace {

// Past this many failures in a row a stream counts as ended: no endless retrying.
constexpr int kMaxConsecutiveFailures = 50;
// Counted within one next() call and reset by each packet read: seven errors in a row are retried,
// the eighth ends reading.
constexpr int kMaxConsecutiveReadErrors = 8;

// FFmpeg logs from any thread, decoder threads included; its lines go to our debug level so a
// damaged file does not flood standard error.
void logFromFFmpeg(void* avcl, int level, const char* fmt, va_list args) {
    // FFmpeg's levels grow with verbosity, so this keeps warnings and worse. Asking the logger
    // first saves formatting lines that would be dropped.
    if (level > AV_LOG_WARNING || !KavioLog::logger().should_log(spdlog::level::debug)) return;
    char line[1024];
    int printPrefix = 1;
    ffmpeg().av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &printPrefix);
    std::string text(line);
    // Our logger ends lines itself, so FFmpeg's own line ends go; a message of nothing but line
    // ends is then empty and not logged.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty()) KLOG_DEBUG("ffmpeg: {}", text);
}

}  // namespace

std::string errorString(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(averror, text, sizeof text);
    return text;
}

// Callers not interested in the reason pass null.
void setError(MediaError* error, MediaErrorCode code, std::string message) {
    if (error) {
        error->code = code;
        error->message = std::move(message);
    }
}

namespace {

// The size and time of change of the file now; false when it cannot be read.
bool fileIdentity(const std::string& path, std::uintmax_t* size, std::filesystem::file_time_type* modified) {
    std::error_code ec;
    *size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    *modified = std::filesystem::last_write_time(path, ec);
    return !ec;
}

// Puts the kept facts into a format opened without reading its stream information; false when
// the file or its streams are not those probed (or memory ran out), for a read of its own.
bool takeStreamFacts(const std::string& path, AVFormatContext* format, const ProbedStreamFacts& probed) {
    // A changed size or time of change means another file. The stream count can differ even for
    // the same file, since some containers reveal streams only while packets are read; those are
    // probed again.
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    if (!fileIdentity(path, &size, &modified) || size != probed.fileSize || modified != probed.modified ||
        format->nb_streams != probed.streams.size())
        return false;
    // All streams are compared before the first is written, so a mismatch leaves the format just
    // as it was opened.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const ProbedStreamFacts::Stream& kept = probed.streams[i];
        if (stream->codecpar->codec_type != kept.parameters->codec_type ||
            stream->codecpar->codec_id != kept.parameters->codec_id ||
            av_cmp_q(stream->time_base, kept.timeBase) != 0)
            return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const ProbedStreamFacts::Stream& kept = probed.streams[i];
        // The copy is deep: the format gets parameters of its own, and `probed` stays untouched
        // for later opens.
        if (ffmpeg().avcodec_parameters_copy(stream->codecpar, kept.parameters.get()) < 0) return false;
        stream->avg_frame_rate = kept.averageFrameRate;
        stream->r_frame_rate = kept.realFrameRate;
        stream->start_time = kept.startTime;
        stream->duration = kept.duration;
    }
    format->start_time = probed.startTime;
    format->duration = probed.duration;
    return true;
}

}  // namespace

std::shared_ptr<const ProbedStreamFacts> keepStreamFacts(const std::string& path,
                                                         const AVFormatContext* format) {
    auto facts = std::make_shared<ProbedStreamFacts>();
    if (!fileIdentity(path, &facts->fileSize, &facts->modified)) return nullptr;
    facts->startTime = format->start_time;
    facts->duration = format->duration;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        ProbedStreamFacts::Stream kept;
        // Parameters are copied into memory the facts own, because those of the stream go when its
        // format is closed.
        kept.parameters.reset(ffmpeg().avcodec_parameters_alloc());
        if (!kept.parameters || ffmpeg().avcodec_parameters_copy(kept.parameters.get(), stream->codecpar) < 0)
            return nullptr;
        kept.timeBase = stream->time_base;
        kept.averageFrameRate = stream->avg_frame_rate;
        kept.realFrameRate = stream->r_frame_rate;
        kept.startTime = stream->start_time;
        kept.duration = stream->duration;
        facts->streams.push_back(std::move(kept));
    }
    return facts;
}

FormatPtr openInput(const std::string& path, MediaError* error, const ProbedStreamFacts* probed) {
    static std::once_flag routeLogs;
    // Set before the first open, so that FFmpeg's messages about that very file already reach our
    // log.
    std::call_once(routeLogs, [] { ffmpeg().av_log_set_callback(logFromFFmpeg); });

    std::error_code ec;
    // With an error code, exists() answers false instead of throwing, so a path that cannot be
    // examined counts as not found.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        setError(error, MediaErrorCode::FileNotFound, "no file at \"" + path + "\"");
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(path, ec) || access(path.c_str(), R_OK) != 0) {
        setError(error, MediaErrorCode::Unreadable, "cannot read \"" + path + "\"");
        return nullptr;
    }
    // Stays a raw pointer until the open succeeds: avformat_open_input allocates the context and
    // frees it itself on failure.
    AVFormatContext* raw = nullptr;
    int rc = ffmpeg().avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        setError(error,
                 rc == AVERROR(EACCES) || rc == AVERROR(EIO) ? MediaErrorCode::Unreadable
                                                             : MediaErrorCode::NotMedia,
                 "\"" + path + "\" is not a readable media file: " + errorString(rc));
        return nullptr;
    }
    FormatPtr format(raw);
    // When the facts do not fit, control falls through to the full read, so stale facts cost time
    // but do not fail the open.
    if (probed && takeStreamFacts(path, format.get(), *probed)) return format;
    rc = ffmpeg().avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        setError(error, MediaErrorCode::NotMedia,
                 "\"" + path + "\" has no readable streams: " + errorString(rc));
        return nullptr;
    }
    return format;
}

int firstStream(const AVFormatContext* format, AVMediaType type) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // Cover art is stored as a one-picture video stream; it is not the movie's video.
        if (stream->codecpar->codec_type == type &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

CodecPtr openDecoder(const AVStream* stream, int threads, const std::string& path,
                     MediaError* error) {
    const AVCodec* codec = ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        setError(error, MediaErrorCode::NoDecoder,
                 "no decoder for \"" + std::string(ffmpeg().avcodec_get_name(stream->codecpar->codec_id)) +
                     "\" in \"" + path + "\"");
        return nullptr;
    }
    CodecPtr context(ffmpeg().avcodec_alloc_context3(codec));
    if (!context || ffmpeg().avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        setError(error, MediaErrorCode::NoDecoder,
                 "cannot set up the decoder for \"" + path + "\"");
        return nullptr;
    }
    // Tells the decoder the unit of its packets' timestamps, which the codec parameters do not
    // carry.
    context->pkt_timebase = stream->time_base;
    // The store and the threading must be set before avcodec_open2, which creates the decoder's
    // threads from these fields.
    DecoderBufferStore::attach(context.get());
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int rc = ffmpeg().avcodec_open2(context.get(), codec, nullptr);
    if (rc < 0) {
        setError(error, MediaErrorCode::NoDecoder,
                 "cannot open the " + std::string(codec->name) + " decoder for \"" + path +
                     "\": " + errorString(rc));
        return nullptr;
    }
    return context;
}

int decoderThreadsForPicture(int width, int height) {
    // Widened to 64 bits before multiplying, so large sizes cannot overflow. Unknown or negative
    // sizes count as 0 pixels and get one thread. 1024 x 576 is 589,824 pixels, above 414,720 but
    // within 921,600, so it gets two.
    const int64_t pixels = int64_t(std::max(width, 0)) * int64_t(std::max(height, 0));
    if (pixels <= 720 * 576) return 1;
    if (pixels <= 1280 * 720) return 2;
    return 0;
}

// Fills `track` step by step, so after a false return it may hold an open format without a codec.
// `track.stream` points into `track.format` and is valid only as long as that is.
bool openTrack(const std::string& path, AVMediaType type, int threads, OpenedTrack& track,
               MediaError* error, const ProbedStreamFacts* probed) {
    track.format = openInput(path, error, probed);
    if (!track.format) return false;
    track.streamIndex = firstStream(track.format.get(), type);
    if (track.streamIndex < 0) {
        setError(error, MediaErrorCode::NoSuchTrack,
                 "\"" + path + "\" has no " + ffmpeg().av_get_media_type_string(type) + " track");
        return false;
    }
    track.stream = track.format->streams[track.streamIndex];
    if (threads == 0 && type == AVMEDIA_TYPE_VIDEO)
        threads = decoderThreadsForPicture(track.stream->codecpar->width, track.stream->codecpar->height);
    track.codec = openDecoder(track.stream, threads, path, error);
    if (!track.codec) return false;
    // The demuxer drops packets of discarded streams itself, so next() seldom has to read and
    // throw away another track's data.
    for (unsigned i = 0; i < track.format->nb_streams; ++i)
        if (int(i) != track.streamIndex) track.format->streams[i]->discard = AVDISCARD_ALL;
    track.offset = startOffset(track.format.get(), track.stream);
    return true;
}

// Counts from the file's start, not the track's. In a 1/1000 time base, with the file starting at
// 500, the stream at 700 and a duration of 2000, the end is 700 - 500 + 2000 = 2200, or 2.2 s. A
// stream without a start time is taken to start with the file.
MediaTime trackEnd(const AVFormatContext* format, const AVStream* stream) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return MediaTime::invalid();
    const int64_t offset = startOffset(format, stream);
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? offset : stream->start_time;
    return toMediaTime(start - offset + stream->duration, stream->time_base);
}

// The container's start is in microseconds: 500,000 becomes 45,000 in a 1/90000 time base. A file
// that gives no start counts from 0.
int64_t startOffset(const AVFormatContext* format, const AVStream* stream) {
    if (format->start_time == AV_NOPTS_VALUE) return 0;
    return ffmpeg().av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
}

MediaTime toMediaTime(int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return MediaTime::invalid();
    // A 1/N time base carries over with N as the timescale. Others are rounded to microseconds:
    // one tick of 1001/30000 becomes 33,367.
    if (timeBase.num == 1) return MediaTime::make(value, timeBase.den);
    return MediaTime::make(ffmpeg().av_rescale_q(value, timeBase, AVRational{1, 1000000}), 1000000);
}

int64_t fromMediaTime(const MediaTime& time, AVRational timeBase) {
    // Halved limits leave room to add or subtract an offset without overflowing.
    if (!time.isNumeric())
        return time.isPositiveInfinity()   ? INT64_MAX / 2
               : time.isNegativeInfinity() ? INT64_MIN / 2
                                           : 0;
    // AV_ROUND_DOWN goes towards minus infinity, also below zero: in a 1/25 time base 0.05 s is
    // 1.25 ticks and gives 1, while -0.05 s gives -2.
    return ffmpeg().av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timeBase,
                            AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

StreamDecoder::StreamDecoder(AVFormatContext* format, AVCodecContext* codec, int streamIndex,
                             int64_t ptsStep, std::string path)
    : format_(format),
      codec_(codec),
      streamIndex_(streamIndex),
      ptsStep_(ptsStep),
      path_(std::move(path)),
      packet_(ffmpeg().av_packet_alloc()),
      decoded_(ffmpeg().av_frame_alloc()) {}

// Asks the decoder for a picture first and reads a packet only when it answers EAGAIN, since one
// packet may yield several pictures or none. After giving up, further calls return nullptr until
// flush() or seek() clears failure_.
FramePtr StreamDecoder::next() {
    if (!packet_ || !decoded_ || failure_) return nullptr;
    int readErrors = 0;
    for (;;) {
        int rc = ffmpeg().avcodec_receive_frame(codec_, decoded_.get());
        if (rc == 0) {
            if (decoded_->decode_error_flags || (decoded_->flags & AV_FRAME_FLAG_CORRUPT)) {
                ffmpeg().av_frame_unref(decoded_.get());
                if (noteFailure("damaged picture", 0)) return nullptr;
                continue;
            }
            // Only a good picture ends a run of failures; a packet the decoder merely accepted
            // does not.
            consecutiveFailures_ = 0;
            FramePtr out(ffmpeg().av_frame_alloc());
            if (!out) return nullptr;
            // Moves the picture's references out without copying pixels and leaves decoded_ blank
            // for the next receive.
            ffmpeg().av_frame_move_ref(out.get(), decoded_.get());
            // With a last timestamp of 3000 and a step of 512, an unstamped frame gets 3512; with
            // no frame before it, 0.
            if (out->best_effort_timestamp == AV_NOPTS_VALUE)
                out->best_effort_timestamp = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + ptsStep_;
            lastPts_ = out->best_effort_timestamp;
            return out;
        }
        if (rc == AVERROR_EOF) return nullptr;
        if (rc != AVERROR(EAGAIN)) {
            if (noteFailure("decoding failed", rc)) return nullptr;
            continue;
        }
        if (draining_) return nullptr;
        rc = ffmpeg().av_read_frame(format_, packet_.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF && ++readErrors < kMaxConsecutiveReadErrors) continue;
            if (rc != AVERROR_EOF) KLOG_WARN("reading \"{}\" stopped: {}", path_, errorString(rc));
            // At the end of the file, or after too many read errors, the null packet makes the
            // decoder hand out the pictures it still holds. The loop then collects them until
            // AVERROR_EOF.
            draining_ = true;
            ffmpeg().avcodec_send_packet(codec_, nullptr);
            continue;
        }
        readErrors = 0;
        bool gaveUp = false;
        if (packet_->stream_index == streamIndex_) {
            rc = ffmpeg().avcodec_send_packet(codec_, packet_.get());
            // noteFailure() stands last in the condition so that it counts real errors only. The
            // result is kept rather than returned at once, because the packet must be released
            // first.
            gaveUp = rc < 0 && rc != AVERROR(EAGAIN) && noteFailure("damaged packet", rc);
        }
        ffmpeg().av_packet_unref(packet_.get());
        if (gaveUp) return nullptr;
    }
}

// Tries up to three moves: to the key frame, to the stream's start, then to the file's first byte.
// With `toStart`, rc begins at -1, which skips the first.
bool StreamDecoder::seek(int64_t target, bool toStart) {
    int rc = -1;
    if (!toStart) rc = ffmpeg().av_seek_frame(format_, streamIndex_, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        const AVStream* stream = format_->streams[streamIndex_];
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        rc = ffmpeg().avformat_seek_file(format_, streamIndex_, INT64_MIN, start, start, 0);
    }
    if (rc < 0) rc = ffmpeg().av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
    if (rc < 0) KLOG_WARN("cannot seek in \"{}\": {}", path_, errorString(rc));
    // Done even when no move succeeded, so a failed seek also drops the held pictures and clears
    // an earlier failure.
    flush();
    return rc >= 0;
}

void StreamDecoder::flush() {
    // A drained decoder refuses packets until it is flushed, so this and clearing draining_ belong
    // together. skipped_ is kept and counts over the decoder's whole life.
    ffmpeg().avcodec_flush_buffers(codec_);
    draining_ = false;
    consecutiveFailures_ = 0;
    failure_ = {};
    lastPts_ = AV_NOPTS_VALUE;
}

// Packet, decoding and picture failures share one run: the first 49 return false and are skipped,
// the 50th sets failure_ and returns true, on which next() must stop.
bool StreamDecoder::noteFailure(const char* what, int rc) {
    ++skipped_;
    if (++consecutiveFailures_ < kMaxConsecutiveFailures) {
        KLOG_DEBUG("skipped data of \"{}\": {} {}", path_, what, rc ? errorString(rc) : "");
        return false;
    }
    failure_ = {MediaErrorCode::DecodeFailed,
                "decoding \"" + path_ + "\" failed " + std::to_string(consecutiveFailures_) +
                    " times in a row; the rest of the track is skipped"};
    KLOG_WARN("{}", failure_.message);
    return true;
}

MediaColorMatrix colorMatrixOf(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709: return MediaColorMatrix::ITU_R_709;
    // These two tags, for 625-line and 525-line video, name the same matrix coefficients.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return MediaColorMatrix::ITU_R_601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return MediaColorMatrix::ITU_R_2020;
    case AVCOL_SPC_SMPTE240M: return MediaColorMatrix::SMPTE_240M;
    default: return MediaColorMatrix::Unspecified;
    }
}

}  // namespace MediaFFmpeg
