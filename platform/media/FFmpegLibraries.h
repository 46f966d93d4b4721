#pragma once
// FFmpeg, loaded by the first media operation rather than at the program's start: its five
// libraries map some ninety of their own (codecs, network protocols, subtitle renderers) and
// resolve tens of thousands of symbols, a good part of an empty start's time and memory. Code
// of ours calls FFmpeg's functions through the table ffmpeg() answers, never by name, so no
// binary of ours names FFmpeg's libraries.
//
// The first call loads every library and resolves every function of the list at once, so a
// later call never waits for the dynamic loader. Media is opened before any picture or sound of
// it reaches the clock or render thread, so those find the table loaded. A library that cannot
// be loaded is a broken installation: the program says which and ends, as the loader would have
// at its start.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the program calls, by the library that has it (the libraries in the
// order they need each other).
#define KAVIO_FFMPEG_FUNCTIONS(F) \
    F(avutil, av_audio_fifo_alloc) \
    F(avutil, av_audio_fifo_drain) \
    F(avutil, av_audio_fifo_free) \
    F(avutil, av_audio_fifo_read) \
    F(avutil, av_audio_fifo_reset) \
    F(avutil, av_audio_fifo_size) \
    F(avutil, av_audio_fifo_write) \
    F(avutil, av_buffer_create) \
    F(avutil, av_buffer_pool_get) \
    F(avutil, av_buffer_pool_init) \
    F(avutil, av_buffer_pool_uninit) \
    F(avutil, av_buffer_ref) \
    F(avutil, av_buffer_unref) \
    F(avutil, av_channel_layout_compare) \
    F(avutil, av_channel_layout_copy) \
    F(avutil, av_channel_layout_default) \
    F(avutil, av_channel_layout_describe) \
    F(avutil, av_channel_layout_uninit) \
    F(avutil, av_cpu_count) \
    F(avutil, av_dict_free) \
    F(avutil, av_dict_get) \
    F(avutil, av_dict_set) \
    F(avutil, av_display_rotation_get) \
    F(avutil, av_frame_alloc) \
    F(avutil, av_frame_clone) \
    F(avutil, av_frame_free) \
    F(avutil, av_frame_get_buffer) \
    F(avutil, av_frame_make_writable) \
    F(avutil, av_frame_move_ref) \
    F(avutil, av_frame_ref) \
    F(avutil, av_frame_unref) \
    F(avutil, av_free) \
    F(avutil, av_freep) \
    F(avutil, av_get_media_type_string) \
    F(avutil, av_image_fill_linesizes) \
    F(avutil, av_image_fill_plane_sizes) \
    F(avutil, av_log_format_line2) \
    F(avutil, av_log_set_callback) \
    F(avutil, av_mallocz) \
    F(avutil, av_opt_set) \
    F(avutil, av_opt_set_int) \
    F(avutil, av_pix_fmt_desc_get) \
    F(avutil, av_rescale_q) \
    F(avutil, av_rescale_q_rnd) \
    F(avutil, av_rescale_rnd) \
    F(avutil, av_samples_alloc_array_and_samples) \
    F(avutil, av_strerror) \
    F(swresample, swr_alloc_set_opts2) \
    F(swresample, swr_convert) \
    F(swresample, swr_convert_frame) \
    F(swresample, swr_free) \
    F(swresample, swr_get_out_samples) \
    F(swresample, swr_init) \
    F(swscale, sws_alloc_context) \
    F(swscale, sws_freeContext) \
    F(swscale, sws_getCachedContext) \
    F(swscale, sws_getCoefficients) \
    F(swscale, sws_getContext) \
    F(swscale, sws_init_context) \
    F(swscale, sws_scale) \
    F(swscale, sws_scale_frame) \
    F(swscale, sws_setColorspaceDetails) \
    F(avcodec, av_packet_alloc) \
    F(avcodec, av_packet_free) \
    F(avcodec, av_packet_move_ref) \
    F(avcodec, av_packet_rescale_ts) \
    F(avcodec, av_packet_unref) \
    F(avcodec, avcodec_align_dimensions2) \
    F(avcodec, avcodec_alloc_context3) \
    F(avcodec, avcodec_default_get_buffer2) \
    F(avcodec, avcodec_enum_to_chroma_pos) \
    F(avcodec, avcodec_find_decoder) \
    F(avcodec, avcodec_find_encoder) \
    F(avcodec, avcodec_find_encoder_by_name) \
    F(avcodec, avcodec_flush_buffers) \
    F(avcodec, avcodec_free_context) \
    F(avcodec, avcodec_get_name) \
    F(avcodec, avcodec_open2) \
    F(avcodec, avcodec_parameters_alloc) \
    F(avcodec, avcodec_parameters_copy) \
    F(avcodec, avcodec_parameters_free) \
    F(avcodec, avcodec_parameters_from_context) \
    F(avcodec, avcodec_parameters_to_context) \
    F(avcodec, avcodec_receive_frame) \
    F(avcodec, avcodec_receive_packet) \
    F(avcodec, avcodec_send_frame) \
    F(avcodec, avcodec_send_packet) \
    F(avformat, av_codec_get_tag) \
    F(avformat, av_codec_get_tag2) \
    F(avformat, av_find_best_stream) \
    F(avformat, av_find_input_format) \
    F(avformat, av_index_search_timestamp) \
    F(avformat, av_interleaved_write_frame) \
    F(avformat, av_read_frame) \
    F(avformat, av_seek_frame) \
    F(avformat, av_stream_get_side_data) \
    F(avformat, av_stream_new_side_data) \
    F(avformat, av_write_trailer) \
    F(avformat, avformat_alloc_output_context2) \
    F(avformat, avformat_close_input) \
    F(avformat, avformat_find_stream_info) \
    F(avformat, avformat_free_context) \
    F(avformat, avformat_get_mov_video_tags) \
    F(avformat, avformat_index_get_entry) \
    F(avformat, avformat_new_stream) \
    F(avformat, avformat_open_input) \
    F(avformat, avformat_seek_file) \
    F(avformat, avformat_write_header) \
    F(avformat, avio_closep) \
    F(avformat, avio_open)

namespace FFmpegLibraries {

struct Functions {
#define KAVIO_FFMPEG_FUNCTION_POINTER(library, name) decltype(&::name) name = nullptr;
    KAVIO_FFMPEG_FUNCTIONS(KAVIO_FFMPEG_FUNCTION_POINTER)
#undef KAVIO_FFMPEG_FUNCTION_POINTER
};

// Loads the libraries at the first call (see above). Any thread.
const Functions& functions();

// Starts loading the libraries on a thread of its own and returns: a start that opens a show
// soon needs them, and meanwhile builds its windows. Once; the program's end waits for it.
void loadAhead();

}  // namespace FFmpegLibraries

inline const FFmpegLibraries::Functions& ffmpeg() { return FFmpegLibraries::functions(); }
