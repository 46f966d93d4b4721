/*
 * Makes the small movies the transcoder tests convert, and reads files back through FFmpeg's own
 * libraries. The maker functions each run one ffmpeg command and are passed to
 * MediaFixtures::madePath, which hands the test a path. The readers share no state: a file is
 * opened afresh through an Input for each call, and a file or stream that can't be had gives an
 * empty, zero or -1 result instead of an exception.
 */
#include "TranscoderTestSupport.h"

#include "MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <fstream>

namespace TranscoderTestSupport {

namespace {

bool makeShowSource(const std::string& name)
{
    // The output stream is a temporary, so the captions are flushed and closed when this statement
    // ends, before ffmpeg reads them. The command below names show.srt without a folder, so it
    // relies on ffmpeg running inside MediaFixtures::folder().
    std::ofstream(MediaFixtures::folder() + "/show.srt")
        << "1\n00:00:00,500 --> 00:00:01,500\nFirst line\n\n2\n00:00:02,000 --> 00:00:02,800\nSecond line\n";
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25:duration=3 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -i show.srt "
                                 "-map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                 "-c:a aac -ac 2 -c:s mov_text -timecode 01:00:00:00 " +
                                 name);
}

bool makeAlphaSource(const std::string& name)
{
    // Alpha is 0 for X below 64 and 255 from there on: in the 128 pixel wide picture x = 63 is the
    // last transparent column and x = 64 the first opaque one. PNG keeps the alpha channel and is
    // lossless, so both values survive exactly.
    return MediaFixtures::ffmpeg("-f lavfi -i \"testsrc2=size=128x96:rate=25:duration=1,format=rgba,"
                                 "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,64),0,255)'\" -c:v png " +
                                 name);
}

bool makeUndeclaredPrimingSource(const std::string& name)
{
    // AAC encoding puts priming samples ahead of the sound. With -use_editlist 0 the muxer writes
    // no edit that would tell a reader to skip them.
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                                 "-c:v libx264 -preset ultrafast -c:a aac -use_editlist 0 " +
                                 name);
}

bool makeDropFrameSource(const std::string& name)
{
    // Drop-frame counting belongs to rates such as 30000/1001. The matrix tag comes back as
    // frame->colorspace in rgbaAt, so the red read there depends on the matrix chosen for it.
    return MediaFixtures::ffmpeg("-f lavfi -i color=c=red:size=128x96:rate=30000/1001:duration=1 "
                                 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -colorspace smpte170m "
                                 "-color_primaries smpte170m -color_trc smpte170m -color_range tv "
                                 "-timecode '10:00:00;00' " +
                                 name);
}

// Owns the demuxer context for the length of one reader call; anything taken from it, such as
// codecpar or metadata, must be copied or used up before the Input goes out of scope.
struct Input {
    AVFormatContext* format = nullptr;
    explicit Input(const std::string& path)
    {
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0)
            format = nullptr;
    }
    ~Input() { avformat_close_input(&format); }
    // Negative both when the file didn't open and when it has no such stream, so callers need a
    // single check before they touch format.
    int stream(AVMediaType type) const { return format ? av_find_best_stream(format, type, -1, -1, nullptr, 0) : -1; }
};

}  // namespace

std::string showSource() { return MediaFixtures::madePath("transcoder_show.mov", makeShowSource); }
std::string alphaSource() { return MediaFixtures::madePath("transcoder_alpha.mov", makeAlphaSource); }
std::string dropFrameSource() { return MediaFixtures::madePath("transcoder_df601.mov", makeDropFrameSource); }
std::string undeclaredPrimingSource()
{
    return MediaFixtures::madePath("transcoder_noedit.mov", makeUndeclaredPrimingSource);
}

std::vector<Packet> packetsOf(const std::string& path, const std::string& kind)
{
    Input input(path);
    // Any kind other than "video" is read as audio.
    const int index = input.stream(kind == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    std::vector<Packet> packets;
    if (index < 0)
        return packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.format, packet) >= 0) {
        // The bytes are copied here because the unref below releases the packet's buffer before
        // the next read reuses it.
        if (packet->stream_index == index)
            packets.push_back({packet->pts, packet->duration, {packet->data, packet->data + packet->size}});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

int audioTimescale(const std::string& path)
{
    Input input(path);
    const int index = input.stream(AVMEDIA_TYPE_AUDIO);
    // The denominator equals the sample rate only where the time base is one sample long, such as
    // 1/48000.
    return index < 0 ? 0 : input.format->streams[index]->time_base.den;
}

std::vector<int> rgbaAt(const std::string& path, int x, int y)
{
    Input input(path);
    const int index = input.stream(AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return {};
    const AVCodecParameters* par = input.format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    std::vector<int> pixel;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(decoder, codec, nullptr) >= 0) {
        // A decoder may take several packets before it gives its first picture; a failed receive
        // just leads on to the next packet. The loop ends once pixel is filled.
        while (pixel.empty() && av_read_frame(input.format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0 &&
                avcodec_receive_frame(decoder, frame) >= 0) {
                std::vector<uint8_t> rgba(size_t(frame->width) * frame->height * 4);
                uint8_t* planes[1] = {rgba.data()};
                const int strides[1] = {frame->width * 4};
                SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                                 frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr,
                                                 nullptr, nullptr);
                // The picture's own matrix; undeclared, BT.709 as players take it.
                const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : frame->colorspace;
                // The output is full range (the 1), with neutral brightness 0 and with contrast
                // and saturation of 1.0 in 16.16 fixed point (1 << 16).
                sws_setColorspaceDetails(sws, sws_getCoefficients(space), frame->color_range == AVCOL_RANGE_JPEG,
                                         sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                sws_freeContext(sws);
                // Rows are packed without padding, four bytes a pixel: in a 128 wide picture (70,
                // 10) starts at byte (10 * 128 + 70) * 4 = 5400. x and y must lie inside the
                // picture.
                const uint8_t* at = &rgba[(size_t(y) * frame->width + x) * 4];
                pixel = {at[0], at[1], at[2], at[3]};
            }
            av_packet_unref(packet);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return pixel;
}

int alphaAt(const std::string& path, int x, int y)
{
    const std::vector<int> pixel = rgbaAt(path, x, y);
    return pixel.empty() ? -1 : pixel[3];
}

std::string timecodeOf(const std::string& path)
{
    Input input(path);
    // The first stream that carries the tag wins, whatever its type. The test of input.format
    // covers a file that didn't open.
    for (unsigned i = 0; input.format && i < input.format->nb_streams; ++i)
        if (const AVDictionaryEntry* tc = av_dict_get(input.format->streams[i]->metadata, "timecode", nullptr, 0))
            return tc->value;
    return {};
}

DecodedAudio decodeAudio(const std::string& path)
{
    Input input(path);
    const int index = input.stream(AVMEDIA_TYPE_AUDIO);
    DecodedAudio audio;
    if (index < 0)
        return audio;
    const AVCodecParameters* par = input.format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool whole = avcodec_open2(decoder, codec, nullptr) >= 0;
    audio.channels = par->ch_layout.nb_channels;
    audio.sampleRate = par->sample_rate;
    // Takes out every frame that is ready. It runs after each packet so the decoder's queue has
    // room for the next one, as a refused packet would count as an error.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            audio.frames += frame->nb_samples;
            if (frame->decode_error_flags)
                whole = false;
        }
    };
    while (whole && av_read_frame(input.format, packet) >= 0) {
        if (packet->stream_index == index) {
            whole = avcodec_send_packet(decoder, packet) >= 0;
            drain();
        }
        av_packet_unref(packet);
    }
    // A null packet marks the end of the stream, which makes the decoder release the frames it
    // still holds back; without it the count would miss them.
    avcodec_send_packet(decoder, nullptr);
    drain();
    // Copied only now, since the last drain can still clear it.
    audio.whole = whole;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return audio;
}

}  // namespace TranscoderTestSupport
