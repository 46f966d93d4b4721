/*
 * Runs one capture on a thread of its own: opens the input, finds its video stream and decoder,
 * then reads packets, decodes them, converts each picture and calls the frame handler. The
 * constructor starts the thread; the destructor sets the stop flag, wakes a pending wait and
 * joins. The mutex guards the stop flag and the published format, while removal of the device
 * arrives through the shared atomic flag. A failed open or a read error ends the thread with a log
 * line, and the object then stays idle until its owner destroys it.
 */
#include "FFmpegCaptureStream.h"
#include "FFmpegLibraries.h"

#include "FFmpegSupport.h"
#include "KavioModule.h"
#include "Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <vector>

namespace {

constexpr const char* kAVDeviceLibrary = "libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR);

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return text;
}

// One picture converted to '2vuy'; the bytes live as long as the frame.
VideoFrameRef convertTo2vuy(SwsContext*& scaler, const AVFrame& picture, const MediaTime& time)
{
    const int width = picture.width, height = picture.height;
    // Reuses the scaler while size and source format stay the same and replaces it when they
    // change, so a format change between pictures needs no other handling. The caller's pointer is
    // updated through the reference, and run() frees the last one.
    scaler = ffmpeg().sws_getCachedContext(scaler, width, height, AVPixelFormat(picture.format), width, height,
                                  AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return nullptr;
    const int bytesPerRow = bytesPerRowFor(MediaPixelFormat::YUV422_8, width);
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(bytesPerRow) * size_t(height));
    // UYVY is packed into a single plane, so only the first pointer and stride are filled in.
    uint8_t* planes[4] = {bytes->data(), nullptr, nullptr, nullptr};
    int strides[4] = {bytesPerRow, 0, 0, 0};
    // The scaler returns the number of rows written; anything but the full height means an
    // incomplete picture, which is dropped.
    if (ffmpeg().sws_scale(scaler, picture.data, picture.linesize, 0, height, planes, strides) != height)
        return nullptr;
    return std::make_shared<VideoFrame>(MediaPixelFormat::YUV422_8, width, height, bytesPerRow, bytes->data(),
                                        time, bytes);
}

}  // namespace

FFmpegCaptureStream::FFmpegCaptureStream(std::string inputFormat, std::string url,
                                         std::map<std::string, std::string> options, bool paced,
                                         std::shared_ptr<std::atomic<bool>> present,
                                         CaptureBackend::FrameHandler onFrame)
    : inputFormat_(std::move(inputFormat)),
      url_(std::move(url)),
      options_(std::move(options)),
      paced_(paced),
      present_(std::move(present)),
      onFrame_(std::move(onFrame))
{
    // Started in the body, once the members are initialised, because run() reads them straight
    // away.
    thread_ = std::thread([this] { run(); });
}

FFmpegCaptureStream::~FFmpegCaptureStream()
{
    {
        // Set under the mutex so that waitUntil() cannot test the flag, miss the wake-up and then
        // sleep for its full time.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a handler call in progress, so the frame handler must not destroy its own stream:
    // the thread would be joining itself.
    thread_.join();
}

CaptureFormat FFmpegCaptureStream::format() const
{
    std::lock_guard lock(mutex_);
    return format_;
}

// Returns true when the time has passed and false as soon as stopping is requested; the predicate
// absorbs spurious wake-ups. Clearing the presence flag does not wake it.
bool FFmpegCaptureStream::waitUntil(double seconds)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void FFmpegCaptureStream::run()
{
    // libavdevice maps some sixty libraries (SDL, OpenAL, ...): loaded with the first capture,
    // not at the program's start. Without it no device input opens, as with a device that refuses.
    static const bool registered = [] {
        // Static initialisation runs this once per process while other streams wait for it. A
        // failure is remembered too, so later streams return without trying or logging again.
        std::string error;
        const auto registerAll = reinterpret_cast<decltype(&avdevice_register_all)>(
            KavioModule::function(kAVDeviceLibrary, "avdevice_register_all", &error));
        if (!registerAll) {
            KLOG_ERROR("capture devices cannot be opened: {}", error);
            return false;
        }
        registerAll();
        return true;
    }();
    if (!registered)
        return;
    const auto stopped = [this] {
        std::lock_guard lock(mutex_);
        return stopping_ || !present_->load();
    };

    const AVInputFormat* input = ffmpeg().av_find_input_format(inputFormat_.c_str());
    AVDictionary* dictionary = nullptr;
    for (const auto& [key, value] : options_)
        ffmpeg().av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
    AVFormatContext* rawContext = nullptr;
    const int opened = input ? ffmpeg().avformat_open_input(&rawContext, url_.c_str(), input, &dictionary) : AVERROR_DEMUXER_NOT_FOUND;
    // Opening leaves the options it did not recognise in the dictionary, so it has to be freed
    // after success and failure alike.
    ffmpeg().av_dict_free(&dictionary);
    if (opened < 0) {
        KLOG_WARN("capture device {} refused to open: {}", url_, errorText(opened));
        return;
    }
    // Ownership is taken only after success, since avformat_open_input frees the context itself
    // when it fails.
    MediaFFmpeg::FormatPtr context(rawContext);
    ffmpeg().avformat_find_stream_info(context.get(), nullptr);
    const int streamIndex = ffmpeg().av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        KLOG_WARN("capture device {} gives no pictures", url_);
        return;
    }
    const AVStream* stream = context->streams[streamIndex];
    const AVCodec* codec = ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, MediaFFmpeg::CodecCloser> decoder(codec ? ffmpeg().avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || ffmpeg().avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        ffmpeg().avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        KLOG_WARN("capture device {}: format refused ({})", url_, ffmpeg().avcodec_get_name(stream->codecpar->codec_id));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The average rate is preferred, with r_frame_rate used when its numerator is 0. For
        // example 30000/1001 is published as about 29.97, and a zero denominator as 0, meaning
        // unknown.
        const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
        format_ = {stream->codecpar->width, stream->codecpar->height, rate.den ? av_q2d(rate) : 0.0,
                   MediaPixelFormat::YUV422_8};
    }

    std::unique_ptr<AVPacket, MediaFFmpeg::PacketFree> packet(ffmpeg().av_packet_alloc());
    std::unique_ptr<AVFrame, MediaFFmpeg::FrameFree> picture(ffmpeg().av_frame_alloc());
    SwsContext* scaler = nullptr;
    const auto started = std::chrono::steady_clock::now();
    int64_t firstPts = AV_NOPTS_VALUE;
    while (!stopped()) {
        const int read = ffmpeg().av_read_frame(context.get(), packet.get());
        // No data is ready yet. The 5 ms pause keeps the loop from spinning, and a stop request
        // cuts it short.
        if (read == AVERROR(EAGAIN)) {
            if (!waitUntil(0.005))
                break;
            continue;
        }
        if (read < 0) {
            // Unplugged mid-stream, or the end of a finite graph: the last frame stays with the
            // consumer.
            KLOG_WARN("capture device {} stopped: {}", url_, errorText(read));
            break;
        }
        // A packet may yield no picture or several, so the decoder is drained before the next
        // packet is sent.
        if (packet->stream_index == streamIndex && ffmpeg().avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            while (ffmpeg().avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
                const int64_t pts = picture->best_effort_timestamp;
                // The numerator goes into the value and the denominator becomes the timescale: pts
                // 50 with time base 1/25 is make(50, 25), two seconds.
                const MediaTime time = pts == AV_NOPTS_VALUE ? MediaTime::zero()
                    : MediaTime::make(pts * stream->time_base.num, stream->time_base.den);
                if (paced_ && pts != AV_NOPTS_VALUE) {
                    if (firstPts == AV_NOPTS_VALUE)
                        firstPts = pts;
                    // Due times count from the first pts, so a graph need not start at 0. With
                    // time base 1/25, first pts 100 and pts 110, the picture is due 0.4 s after
                    // `started`; at 0.3 s the thread waits 0.1 s. A late picture goes out at once,
                    // and as the origin never moves, delivery catches up.
                    const double due = double(pts - firstPts) * av_q2d(stream->time_base);
                    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    if (due > now && !waitUntil(due - now))
                        break;
                }
                // Asked again because the device may have been removed during the wait. The breaks
                // here leave only the inner loop; the outer condition then ends the thread's work.
                if (stopped())
                    break;
                if (auto frame = convertTo2vuy(scaler, *picture, time))
                    onFrame_(std::move(frame));
                ffmpeg().av_frame_unref(picture.get());
            }
        }
        ffmpeg().av_packet_unref(packet.get());
    }
    // Still null when no picture was converted, which sws_freeContext accepts.
    ffmpeg().sws_freeContext(scaler);
}
