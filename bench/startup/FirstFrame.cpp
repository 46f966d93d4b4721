// The work a start no longer does and the first movie now does: from exec to a movie's first
// picture decoded, through the media layer (which loads FFmpeg at its first call), beside
// FFmpeg linked and called directly (KAVIO_BARE_FFMPEG): the launch's saving must not come back
// at the first cue. Prints "first frame <width>x<height>" once the picture is there.
//
//   startup_first_frame <movie>        startup_first_frame_bare <movie>

#ifdef KAVIO_BARE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#else
#include "VideoFrameSource.h"
#endif

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <movie>\n", argv[0]);
        return 2;
    }
#ifdef KAVIO_BARE_FFMPEG
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0)
        return 1;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return 1;
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
    if (!codec || avcodec_parameters_to_context(codec, parameters) < 0 || avcodec_open2(codec, nullptr, nullptr) < 0)
        return 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;
    while (!decoded && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0)
            decoded = avcodec_receive_frame(codec, frame) >= 0;
        av_packet_unref(packet);
    }
    if (!decoded) {
        avcodec_send_packet(codec, nullptr);
        decoded = avcodec_receive_frame(codec, frame) >= 0;
    }
    if (!decoded)
        return 1;
    std::printf("first frame %dx%d\n", frame->width, frame->height);
#else
    const auto source = VideoFrameSource::open(argv[1]);
    if (!source || !source->waitForItemTime(MediaTime::zero(), 30))
        return 1;
    const VideoFrameRef frame = source->copyFrameForItemTime(MediaTime::zero());
    if (!frame)
        return 1;
    std::printf("first frame %dx%d\n", frame->width(), frame->height());
#endif
    std::fflush(stdout);
    return 0;
}
