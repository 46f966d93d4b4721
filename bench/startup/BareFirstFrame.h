#pragma once
// A movie's first picture decoded with FFmpeg called directly, as a program without a media layer
// does: open, read the stream facts, open the video decoder, decode until the first picture.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// The first picture, for the caller to free (av_frame_free); null when the movie gives none.
inline AVFrame* bareFirstFrame(const char* path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0)
        return nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) < 0
                           ? -1 : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream >= 0) {
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        codec = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
        if (codec && avcodec_parameters_to_context(codec, parameters) >= 0 && avcodec_open2(codec, nullptr, nullptr) >= 0) {
            AVPacket* packet = av_packet_alloc();
            frame = av_frame_alloc();
            bool decoded = false;
            while (!decoded && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0)
                    decoded = avcodec_receive_frame(codec, frame) >= 0;
                av_packet_unref(packet);
            }
            if (!decoded && avcodec_send_packet(codec, nullptr) >= 0)
                decoded = avcodec_receive_frame(codec, frame) >= 0;
            av_packet_free(&packet);
            if (!decoded)
                av_frame_free(&frame);
        }
    }
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frame;
}
