#pragma once
// The bare reference for a movie's first picture, which the benchmarks that open movies share:
// libav opens the file, reads its stream facts, opens the video decoder (threads as libav
// chooses), seeks to the start when asked and decodes until the first picture.

#include "KavioBenchSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <string>

// The time in ms; the picture's size in *width and *height when given.
inline double bareFirstPictureMs(const std::string& path, bool seekToStart, int* width = nullptr, int* height = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0, "bare open");
    check(avformat_find_stream_info(format, nullptr) >= 0, "bare stream facts");
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(stream >= 0, "bare video stream");
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    check(avcodec_open2(context, codec, nullptr) == 0, "bare decoder");
    if (seekToStart)
        av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;
    while (!decoded && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0)
            decoded = avcodec_receive_frame(context, frame) == 0;
        av_packet_unref(packet);
    }
    if (!decoded && avcodec_send_packet(context, nullptr) == 0)
        decoded = avcodec_receive_frame(context, frame) == 0;
    check(decoded, "bare first picture");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (width)
        *width = frame->width;
    if (height)
        *height = frame->height;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return ms;
}
