/*
 * Writes new files from existing media in two ways: a QuickTime movie whose video is re-encoded to
 * Hap or ProRes while other tracks are copied, and an M4A holding the audio as AAC. For a movie
 * the caller opens the writer, starts it, then alternates readSample() and append() until the end,
 * and calls finish(). The sample's data stays in the shared state between those two calls, so it
 * must be appended before the next read. The audio export runs start to end in one call: decode,
 * resample, queue, encode, write. Both delete a partial output when they give up.
 */
#include "MediaWriter.h"
#include "FFmpegLibraries.h"

#include "FFmpegSupport.h"
#include "Log.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <vector>

using namespace MediaFFmpeg;

namespace {

struct SwsFree {
    void operator()(SwsContext* c) const { ffmpeg().sws_freeContext(c); }
};
// swr_free() wants the address of the pointer and clears it; here that is the local parameter.
struct SwrFree {
    void operator()(SwrContext* c) const { ffmpeg().swr_free(&c); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { ffmpeg().av_audio_fifo_free(f); }
};
// An output file: the muxer and its I/O, removed from disk unless it was completed.
struct OutputCloser {
    // avformat_free_context() leaves the I/O open, so that is closed first, while the context
    // still points to it. Deleting the file itself is the work of removeFile().
    void operator()(AVFormatContext* c) const {
        if (c->pb) ffmpeg().avio_closep(&c->pb);
        ffmpeg().avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

// Tags as FFmpeg stores them (first letter in the lowest byte).
constexpr uint32_t ffTag(const char (&code)[5]) { return MKTAG(code[0], code[1], code[2], code[3]); }

// Only sets up the muxer in memory. Nothing exists at the path until openOutput() runs, so a
// failure before that leaves no file to remove.
OutputPtr makeOutput(const char* format, const std::string& path, MediaError* error) {
    AVFormatContext* raw = nullptr;
    const int rc = ffmpeg().avformat_alloc_output_context2(&raw, nullptr, format, path.c_str());
    if (rc < 0 || !raw) {
        setError(error, MediaErrorCode::WriteFailed, "cannot write \"" + path + "\": " + errorString(rc));
        return nullptr;
    }
    return OutputPtr(raw);
}

// Creates the file and writes the header. *created tells whether a file of ours is on disk now
// (a destination that cannot be opened is never ours to remove).
bool openOutput(AVFormatContext* output, const std::string& path, bool* created, MediaError* error) {
    // Opening for writing creates or truncates the file, so from here on it counts as created,
    // even if the header then fails. The callers use that flag to decide on removal.
    int rc = ffmpeg().avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE);
    *created = rc >= 0;
    // Writing the header may change the streams' time bases, which is why packets are rescaled to
    // the output stream's base just before they are written.
    if (rc >= 0) rc = ffmpeg().avformat_write_header(output, nullptr);
    if (rc < 0) {
        setError(error, MediaErrorCode::WriteFailed, "cannot write \"" + path + "\": " + errorString(rc));
        return false;
    }
    return true;
}

// Writes the index and closes the file; false when anything of it failed on the way.
bool closeOutput(AVFormatContext* output, const std::string& path, MediaError* error) {
    // The first failure is the one reported, but the file is closed whatever happened before. The
    // I/O context remembers errors of earlier buffered writes, and closing can still fail on the
    // last flush, so both are looked at.
    int rc = ffmpeg().av_write_trailer(output);
    if (rc >= 0 && output->pb->error < 0) rc = output->pb->error;
    const int closed = ffmpeg().avio_closep(&output->pb);
    if (rc >= 0) rc = closed;
    if (rc < 0) {
        setError(error, MediaErrorCode::WriteFailed, "writing \"" + path + "\" failed: " + errorString(rc));
        return false;
    }
    return true;
}

// Closes before removing, so the last buffered bytes go out while the file still has its name. The
// I/O may be closed already, as after a failed closeOutput(), and then just the removal is left.
void removeFile(AVFormatContext* output, const std::string& path) {
    if (output && output->pb) ffmpeg().avio_closep(&output->pb);
    std::remove(path.c_str());
}

}  // namespace

// Video is settled first, whatever its codec. Two descriptive track types are left out, and the
// remaining tracks, audio and timecode among them, have their packets copied as they are.
MediaWriterRole mediaWriterRoleOf(const MediaTrack& track) {
    if (track.kind == MediaTrackKind::Video) return MediaWriterRole::Reencode;
    if (track.codecType == fourCC("odsm") || track.codecType == fourCC("sdsm")) return MediaWriterRole::Leave;
    return MediaWriterRole::Copy;
}

namespace {

// One output stream and what feeds it.
struct Stream {
    // Both stream pointers are borrowed: `source` belongs to the input context and `out` to the
    // output context.
    AVStream* source = nullptr;
    AVStream* out = nullptr;
    MediaTrackKind kind = MediaTrackKind::Other;
    // Re-encoded video.
    CodecPtr decoder;
    // Set together with the decoder for re-encoded video and empty for copied tracks; readSample()
    // and append() choose their path by these two.
    CodecPtr encoder;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    // One picture in the encoder's format, used again for each frame that is converted.
    FramePtr converted;
    // Pushed when a frame goes in and popped when a packet comes out. This relies on one packet
    // per frame in the same order, which intra-only codecs give.
    std::deque<int64_t> durations;  // of the frames in the encoder, in order (all intra)
    int64_t frameStep = 0;          // one frame in the source's time base
    bool drained = false;           // the decoder gave its last frame
    // Copied packets.
    bool sawFirst = false;
    // In the source's time base; zero or negative, and settled when the track's first packet is
    // appended.
    int64_t shift = 0;  // added to the packets' times (a priming trim the source did not have)
    int64_t read = 0;     // samples read: packets copied, pictures decoded
    int64_t packets = 0;  // packets read, against the index's count
};

}  // namespace

struct MediaWriter::State {
    std::string source, destination;
    MediaWriterCodec codec = MediaWriterCodec::ProRes422;
    FormatPtr input;
    OutputPtr output;
    std::vector<Stream> streams;
    // Has an entry for each input stream, so a packet's stream index can be looked up directly.
    std::vector<int> streamOf;  // source stream index → output stream, -1 left out
    bool audioIsAAC = false;
    MediaTime duration;
    PacketPtr packet{ffmpeg().av_packet_alloc()};
    PacketPtr encoded{ffmpeg().av_packet_alloc()};
    FramePtr frame{ffmpeg().av_frame_alloc()};
    // Tell which of `packet` and `frame` holds the current sample. readSample() sets one of them,
    // and append() clears it once the data is handed on.
    bool holdsPacket = false, holdsFrame = false;
    bool readEnded = false;
    // `started` means a file made by this writer is on disk; `completed` means it was closed
    // without error and must stay.
    bool started = false, completed = false;

    // Returns false so that callers can report and leave in one statement.
    bool fail(MediaError* error, MediaErrorCode code, const std::string& message) {
        setError(error, code, message);
        return false;
    }
    bool setUpEncoder(Stream& stream, MediaError* error);
    bool writeEncoded(Stream& stream, MediaError* error);
    bool writePacket(AVPacket* packet, MediaError* error);
    bool endedEarly(MediaError* error) const;
};

// Opens the encoder at the source's picture size, prepares the frame it is fed from and describes
// the result on the output stream. The output context must exist already, since its format decides
// on the global header flag.
bool MediaWriter::State::setUpEncoder(Stream& stream, MediaError* error) {
    const AVCodecParameters* par = stream.source->codecpar;
    const bool hap = codec == MediaWriterCodec::Hap || codec == MediaWriterCodec::HapAlpha;
    const AVCodec* encoder = ffmpeg().avcodec_find_encoder_by_name(hap ? "hap" : "prores_ks");
    if (!encoder) return fail(error, MediaErrorCode::WriteFailed, "no encoder for the chosen codec");
    stream.encoder.reset(ffmpeg().avcodec_alloc_context3(encoder));
    AVCodecContext* enc = stream.encoder.get();
    enc->width = par->width;
    enc->height = par->height;
    // Sharing the source's time base lets a decoded picture's timestamp go to the encoder
    // unchanged.
    enc->time_base = stream.source->time_base;
    enc->framerate = stream.source->avg_frame_rate;
    enc->sample_aspect_ratio = par->sample_aspect_ratio;
    // Zero lets libavcodec choose the number of threads.
    enc->thread_count = 0;
    AVDictionary* options = nullptr;
    switch (codec) {
    case MediaWriterCodec::Hap:
    case MediaWriterCodec::HapAlpha:
        // The Hap encoder takes RGBA pictures, with or without alpha in the result, so append()
        // has to convert from YUV with the right matrix.
        enc->pix_fmt = AV_PIX_FMT_RGBA;
        ffmpeg().av_dict_set(&options, "format", codec == MediaWriterCodec::Hap ? "hap" : "hap_alpha", 0);
        enc->codec_tag = codec == MediaWriterCodec::Hap ? ffTag("Hap1") : ffTag("Hap5");
        break;
    case MediaWriterCodec::ProRes422:
        enc->pix_fmt = AV_PIX_FMT_YUV422P10;
        ffmpeg().av_dict_set(&options, "profile", "standard", 0);
        enc->codec_tag = ffTag("apcn");
        break;
    case MediaWriterCodec::ProRes4444:
        enc->pix_fmt = AV_PIX_FMT_YUVA444P10;
        ffmpeg().av_dict_set(&options, "profile", "4444", 0);
        enc->codec_tag = ffTag("ap4h");
        break;
    }
    // ProRes keeps the source's colour description at video range. Hap pictures have become RGB by
    // then, so a YUV description would not fit them.
    if (!hap) {
        enc->color_primaries = par->color_primaries;
        enc->color_trc = par->color_trc;
        enc->colorspace = par->color_space;
        enc->color_range = AVCOL_RANGE_MPEG;
    }
    // Has to be set before the encoder is opened, because that is when it decides where its header
    // goes.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = ffmpeg().avcodec_open2(enc, encoder, &options);
    // avcodec_open2() takes out the options it used and leaves the rest in the dictionary, so it
    // is freed on success and failure alike.
    ffmpeg().av_dict_free(&options);
    if (rc < 0)
        return fail(error, MediaErrorCode::WriteFailed,
                    "the " + std::string(encoder->name) + " encoder refuses " + std::to_string(par->width) + "x" +
                        std::to_string(par->height) + " pictures of \"" + source + "\": " + errorString(rc));
    stream.converted.reset(ffmpeg().av_frame_alloc());
    stream.converted->format = enc->pix_fmt;
    stream.converted->width = enc->width;
    stream.converted->height = enc->height;
    if (ffmpeg().av_frame_get_buffer(stream.converted.get(), 0) < 0)
        return fail(error, MediaErrorCode::WriteFailed, "out of memory");
    // Done after the open, when the encoder has filled in the fields the muxer needs, such as its
    // extra data.
    ffmpeg().avcodec_parameters_from_context(stream.out->codecpar, enc);
    stream.out->time_base = enc->time_base;
    stream.out->avg_frame_rate = stream.source->avg_frame_rate;
    // The track's display rotation goes with the new pictures, whichever the codec.
    size_t size = 0;
    if (const uint8_t* matrix = ffmpeg().av_stream_get_side_data(stream.source, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
        if (uint8_t* copy = ffmpeg().av_stream_new_side_data(stream.out, AV_PKT_DATA_DISPLAYMATRIX, size))
            memcpy(copy, matrix, size);
    }
    // The average rate is preferred; streams that do not state one fall back to the guessed base
    // rate.
    const AVRational rate = stream.source->avg_frame_rate.num > 0 ? stream.source->avg_frame_rate
                                                                   : stream.source->r_frame_rate;
    // At 25 frames a second and a time base of 1/12800, one frame is 12800 / 25 = 512 units. With
    // no known rate the step is 1, so made-up times still increase.
    stream.frameStep = rate.num > 0 ? ffmpeg().av_rescale_q(1, av_inv_q(rate), stream.source->time_base) : 1;
    return true;
}

MediaWriter::MediaWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

// A writer dropped between start() and a successful finish() takes its partial file with it.
MediaWriter::~MediaWriter() {
    if (state_->started && !state_->completed) removeFile(state_->output.get(), state_->destination);
}

// Prepares the tracks without touching the destination, which start() creates. On failure the
// half-built state frees its contexts and codecs by going out of scope.
std::unique_ptr<MediaWriter> MediaWriter::open(const std::string& source, const std::string& destination,
                                               MediaWriterCodec codec, MediaError* error) {
    auto state = std::make_unique<State>();
    state->source = source;
    state->destination = destination;
    state->codec = codec;
    const auto asset = MediaAsset::open(source, error);
    if (!asset) return nullptr;
    if (!asset->hasVideo()) {
        setError(error, MediaErrorCode::NoSuchTrack, "\"" + source + "\" has no video track");
        return nullptr;
    }
    state->duration = asset->duration();
    state->input = openInput(source, error);
    if (!state->input) return nullptr;
    state->output = makeOutput("mov", destination, error);
    if (!state->output || !state->packet || !state->encoded || !state->frame) return nullptr;

    AVFormatContext* input = state->input.get();
    // Streams count as left out until they are given an output stream below.
    state->streamOf.assign(input->nb_streams, -1);
    AVStream* firstVideo = nullptr;
    std::string timecode;
    for (const MediaTrack& track : asset->tracks()) {
        AVStream* in = input->streams[track.index];
        const MediaWriterRole role = mediaWriterRoleOf(track);
        if (track.kind == MediaTrackKind::Audio) state->audioIsAAC = track.codecType == fourCC("aac ");
        if (role == MediaWriterRole::Leave) continue;
        // The muxer keeps a copied timecode track's samples but not its drop-frame flag, so
        // 10:00:00;00 would read back as 09:59:24:00. A timecode track with a start time is
        // written again by the muxer from that time ("10:00:00;00": its ';' is the flag).
        const AVDictionaryEntry* start = ffmpeg().av_dict_get(in->metadata, "timecode", nullptr, 0);
        // The first such track gets no output stream: its start text moves to the first video
        // stream's metadata below, from which the muxer writes a new track. A timecode track
        // without a start time, or a further one with it, is copied like other tracks.
        if (track.kind == MediaTrackKind::Timecode && start && timecode.empty()) {
            timecode = start->value;
            continue;
        }
        Stream stream;
        stream.source = in;
        stream.kind = track.kind;
        stream.out = ffmpeg().avformat_new_stream(state->output.get(), nullptr);
        if (!stream.out) {
            setError(error, MediaErrorCode::WriteFailed, "out of memory");
            return nullptr;
        }
        if (const AVDictionaryEntry* lang = ffmpeg().av_dict_get(in->metadata, "language", nullptr, 0))
            ffmpeg().av_dict_set(&stream.out->metadata, "language", lang->value, 0);
        if (role == MediaWriterRole::Reencode) {
            stream.decoder = openDecoder(in, 0, source, error);
            if (!stream.decoder || !state->setUpEncoder(stream, error)) return nullptr;
            if (!firstVideo) firstVideo = stream.out;
        } else {
            ffmpeg().avcodec_parameters_copy(stream.out->codecpar, in->codecpar);
            // The container picks its own tag for codecs it knows; others (timecode) keep theirs.
            unsigned tag = 0;
            // A tag from the source's container may not suit this one. When the output format has
            // a tag for the codec, zero leaves the choice to the muxer.
            if (ffmpeg().av_codec_get_tag2(state->output->oformat->codec_tag, in->codecpar->codec_id, &tag))
                stream.out->codecpar->codec_tag = 0;
            stream.out->time_base = in->time_base;
            // A timecode track is written at its frame rate.
            stream.out->avg_frame_rate = in->avg_frame_rate;
        }
        // The index is taken before the push, so it is the position the stream is about to get.
        state->streamOf[track.index] = int(state->streams.size());
        state->streams.push_back(std::move(stream));
    }
    // Set after the loop, as the timecode track may come before the video track in the file.
    if (!timecode.empty() && firstVideo) ffmpeg().av_dict_set(&firstVideo->metadata, "timecode", timecode.c_str(), 0);
    // Lets the demuxer skip these streams' packets; readSample() still drops those that come
    // through.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (state->streamOf[i] < 0) input->streams[i]->discard = AVDISCARD_ALL;
    return std::unique_ptr<MediaWriter>(new MediaWriter(std::move(state)));
}

std::size_t MediaWriter::inputCount() const { return state_->streams.size(); }
bool MediaWriter::audioIsAAC() const { return state_->audioIsAAC; }
MediaTime MediaWriter::duration() const { return state_->duration; }

bool MediaWriter::start(MediaError* error) {
    return openOutput(state_->output.get(), state_->destination, &state_->started, error);
}

// Gives the next decoded picture or copied packet. Decoders are polled before more input is read,
// and the loop goes round until there is something to hand out, the input ends or a step fails.
MediaWriter::Step MediaWriter::readSample(Sample& sample, MediaError* error) {
    State& s = *state_;
    // Frees what the last call handed out, so a sample that was not appended by now is lost.
    if (s.holdsPacket) ffmpeg().av_packet_unref(s.packet.get());
    if (s.holdsFrame) ffmpeg().av_frame_unref(s.frame.get());
    s.holdsPacket = s.holdsFrame = false;
    for (;;) {
        // Pictures the decoders hold come first: they were read before the next packet.
        bool allDrained = true;
        for (std::size_t i = 0; i < s.streams.size(); ++i) {
            Stream& stream = s.streams[i];
            if (!stream.decoder || stream.drained) continue;
            const int rc = ffmpeg().avcodec_receive_frame(stream.decoder.get(), s.frame.get());
            if (rc == 0) {
                // A picture the decoder had to patch up ends the job with an error instead of
                // being encoded as if it were sound.
                if (s.frame->decode_error_flags || (s.frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                    s.fail(error, MediaErrorCode::DecodeFailed, "a damaged picture in \"" + s.source + "\"");
                    return Step::Failed;
                }
                // A picture without a time gets one from its count: the tenth, with nine read
                // before it and a step of 512, is put at 9 × 512 = 4608.
                if (s.frame->best_effort_timestamp == AV_NOPTS_VALUE)
                    s.frame->best_effort_timestamp = stream.read * stream.frameStep;
                ++stream.read;
                s.holdsFrame = true;
                sample = {};
                sample.input = i;
                sample.kind = stream.kind;
                // The start offset is taken off the time reported to the caller; the frame's own
                // timestamp stays raw, and append() encodes with that one.
                sample.time = toMediaTime(s.frame->best_effort_timestamp - startOffset(s.input.get(), stream.source),
                                          stream.source->time_base);
                return Step::Sample;
            }
            // The flush has brought out this decoder's last picture; the flag keeps it from being
            // polled again.
            if (rc == AVERROR_EOF) {
                stream.drained = true;
                continue;
            }
            if (rc != AVERROR(EAGAIN)) {
                s.fail(error, MediaErrorCode::DecodeFailed,
                       "decoding \"" + s.source + "\" failed: " + errorString(rc));
                return Step::Failed;
            }
            allDrained = false;
        }
        // After the flush the decoders need no more input, so the loop goes on until they have
        // reported their end. Only then is the number of packets compared with the index.
        if (s.readEnded) {
            if (!allDrained) continue;
            return s.endedEarly(error) ? Step::Failed : Step::End;
        }
        const int rc = ffmpeg().av_read_frame(s.input.get(), s.packet.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF) {
                s.fail(error, MediaErrorCode::DecodeFailed, "reading \"" + s.source + "\" failed: " + errorString(rc));
                return Step::Failed;
            }
            s.readEnded = true;
            // A null packet tells a decoder that the input is over, and it then gives up the
            // pictures it was holding back for reordering or threading.
            for (Stream& stream : s.streams)
                if (stream.decoder) ffmpeg().avcodec_send_packet(stream.decoder.get(), nullptr);
            continue;
        }
        const int index = s.streamOf[std::size_t(s.packet->stream_index)];
        if (index < 0) {
            ffmpeg().av_packet_unref(s.packet.get());
            continue;
        }
        Stream& stream = s.streams[std::size_t(index)];
        // Counted before decoding, so that endedEarly() compares packets with packets, however
        // many pictures come out of them.
        ++stream.packets;
        if (stream.decoder) {
            // Reaching this point means the decoders were emptied above until they asked for
            // input, so there is room for this packet.
            const int sent = ffmpeg().avcodec_send_packet(stream.decoder.get(), s.packet.get());
            ffmpeg().av_packet_unref(s.packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                s.fail(error, MediaErrorCode::DecodeFailed, "decoding \"" + s.source + "\" failed: " + errorString(sent));
                return Step::Failed;
            }
            continue;
        }
        ++stream.read;
        s.holdsPacket = true;
        sample = {};
        sample.input = std::size_t(index);
        sample.kind = stream.kind;
        const AVRational base = stream.source->time_base;
        // Packets without a presentation time are placed by their decoding time.
        sample.time = toMediaTime(s.packet->pts == AV_NOPTS_VALUE ? s.packet->dts : s.packet->pts, base);
        if (stream.kind == MediaTrackKind::Audio) {
            sample.sampleRate = stream.source->codecpar->sample_rate;
            // A negative time on the first packet is encoder priming: a pts of -2112 at 1/44100 is
            // reported as a trim of 2112/44100 s, about 48 ms. Once append() has taken a packet of
            // the track, later ones report none.
            if (!stream.sawFirst && s.packet->pts != AV_NOPTS_VALUE && s.packet->pts < 0)
                sample.trimAtStart = toMediaTime(-s.packet->pts, base);
        }
        return Step::Sample;
    }
}

bool MediaWriter::State::endedEarly(MediaError* error) const {
    // An index that promises more than the file holds: the file was cut short.
    for (const Stream& stream : streams) {
        // Other kinds of track are not checked, and a count of zero means that the container gives
        // none. With 250 samples promised and 240 read, the job fails although reading ended
        // normally.
        const bool counted = stream.kind == MediaTrackKind::Video || stream.kind == MediaTrackKind::Audio;
        if (counted && stream.source->nb_frames > 0 && stream.packets < stream.source->nb_frames) {
            setError(error, MediaErrorCode::DecodeFailed,
                     "\"" + source + "\" ends early: " + std::to_string(stream.packets) + " of " +
                         std::to_string(stream.source->nb_frames) + " samples of a track");
            return true;
        }
    }
    return false;
}

// av_interleaved_write_frame() takes over the packet's data and may hold it back to order the
// streams, so the packet is blank afterwards. The I/O error is checked too, as a buffered write
// can fail later than the call that caused it.
bool MediaWriter::State::writePacket(AVPacket* pkt, MediaError* error) {
    const int rc = ffmpeg().av_interleaved_write_frame(output.get(), pkt);
    if (rc < 0 || output->pb->error < 0)
        return fail(error, MediaErrorCode::WriteFailed,
                    "writing \"" + destination + "\" failed: " + errorString(rc < 0 ? rc : output->pb->error));
    return true;
}

// Writes out what the encoder has ready. Wanting more input and having reached the end both count
// as success, so append() and finish() can share it.
bool MediaWriter::State::writeEncoded(Stream& stream, MediaError* error) {
    for (;;) {
        const int rc = ffmpeg().avcodec_receive_packet(stream.encoder.get(), encoded.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return fail(error, MediaErrorCode::WriteFailed, "encoding failed: " + errorString(rc));
        // Puts the source's duration on the packet, so pictures of uneven length keep their
        // timing.
        if (!stream.durations.empty()) {
            encoded->duration = stream.durations.front();
            stream.durations.pop_front();
        }
        encoded->stream_index = stream.out->index;
        // The muxer may have picked another time base for the stream when the header was written.
        ffmpeg().av_packet_rescale_ts(encoded.get(), stream.encoder->time_base, stream.out->time_base);
        if (!writePacket(encoded.get(), error)) return false;
    }
}

// Takes the payload from the state, not from `sample`, of which it reads the input number and, for
// a track's first copied packet, the trim. A picture is converted and encoded; a packet is
// shifted, rescaled and written.
bool MediaWriter::append(const Sample& sample, MediaError* error) {
    State& s = *state_;
    if (sample.input >= s.streams.size())
        return s.fail(error, MediaErrorCode::WriteFailed, "no such output stream");
    Stream& stream = s.streams[sample.input];
    if (s.holdsFrame && stream.encoder) {
        AVFrame* in = s.frame.get();
        AVFrame* out = stream.converted.get();
        // The encoder may still hold a reference to the last picture's buffer. This gives the
        // frame a buffer of its own in that case, so the new pixels do not overwrite one being
        // encoded.
        if (ffmpeg().av_frame_make_writable(out) < 0) return s.fail(error, MediaErrorCode::WriteFailed, "out of memory");
        // The call returns the old context if nothing changed, or frees it and makes another, so
        // ownership is released to it first. This also covers a source whose picture size or
        // format changes midway.
        stream.scaler.reset(ffmpeg().sws_getCachedContext(stream.scaler.release(), in->width, in->height,
                                                 AVPixelFormat(in->format), out->width, out->height,
                                                 AVPixelFormat(out->format), SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!stream.scaler) return s.fail(error, MediaErrorCode::WriteFailed, "cannot convert the pictures");
        if (out->format == AV_PIX_FMT_RGBA) {
            // RGB needs the source's matrix; untagged pictures read as their size suggests.
            int space = in->colorspace;
            // An untagged picture of 1080 lines is read as BT.709; one of 576 lines is not above
            // the limit and is read as BT.601.
            if (space == AVCOL_SPC_UNSPECIFIED) space = in->height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
            // The source's range follows its tag, and the RGB side is full range. The last three
            // numbers are neutral: brightness 0, and contrast and saturation at 1.0 in 16.16 fixed
            // point.
            ffmpeg().sws_setColorspaceDetails(stream.scaler.get(), ffmpeg().sws_getCoefficients(space),
                                     in->color_range == AVCOL_RANGE_JPEG, ffmpeg().sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                     1 << 16, 1 << 16);
        }
        ffmpeg().sws_scale(stream.scaler.get(), in->data, in->linesize, 0, in->height, out->data, out->linesize);
        // Needs no rescaling, because the encoder was given the source's time base.
        out->pts = in->best_effort_timestamp;
        // ProRes writes each frame's own colour description into its header, and players
        // believe it over the container's: the frames say what the track says.
        out->color_primaries = stream.encoder->color_primaries;
        out->color_trc = stream.encoder->color_trc;
        out->colorspace = stream.encoder->colorspace;
        out->color_range = stream.encoder->color_range;
        // Queued before the frame is sent, so the entry is there when its packet comes out. A
        // picture without a duration counts as one nominal frame.
        stream.durations.push_back(in->pkt_duration > 0 ? in->pkt_duration : stream.frameStep);
        const int rc = ffmpeg().avcodec_send_frame(stream.encoder.get(), out);
        ffmpeg().av_frame_unref(in);
        s.holdsFrame = false;
        if (rc < 0) return s.fail(error, MediaErrorCode::WriteFailed, "encoding failed: " + errorString(rc));
        return s.writeEncoded(stream, error);
    }
    if (!s.holdsPacket) return s.fail(error, MediaErrorCode::WriteFailed, "no sample to append");
    AVPacket* pkt = s.packet.get();
    if (!stream.sawFirst) {
        stream.sawFirst = true;
        // A trim the caller put on a track whose source has none: the track starts that much
        // earlier, so the file's edit list skips it.
        if (sample.trimAtStart.isNumeric() && !(pkt->pts != AV_NOPTS_VALUE && pkt->pts < 0))
            stream.shift = -fromMediaTime(sample.trimAtStart, stream.source->time_base);
    }
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += stream.shift;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += stream.shift;
    pkt->stream_index = stream.out->index;
    // The byte position belongs to the source file and means nothing in the new one, so it is
    // marked unknown.
    pkt->pos = -1;
    ffmpeg().av_packet_rescale_ts(pkt, stream.source->time_base, stream.out->time_base);
    const bool written = s.writePacket(pkt, error);
    // Cleared even if the write failed, as the packet's data has been given away by then.
    s.holdsPacket = false;
    return written;
}

// Flushes the encoders first, because their last packets must be in the file before the trailer
// writes its index. A failure on the way removes the file through cancel().
bool MediaWriter::finish(MediaError* error) {
    State& s = *state_;
    if (!s.started) return s.fail(error, MediaErrorCode::WriteFailed, "the writer was not started");
    for (Stream& stream : s.streams) {
        if (!stream.encoder) continue;
        // A null frame ends the encoder's input, so writeEncoded() then runs until the encoder
        // reports its end.
        ffmpeg().avcodec_send_frame(stream.encoder.get(), nullptr);
        if (!s.writeEncoded(stream, error)) {
            cancel();
            return false;
        }
    }
    if (!closeOutput(s.output.get(), s.destination, error)) {
        cancel();
        return false;
    }
    // From here on neither cancel() nor the destructor removes the file.
    s.completed = true;
    return true;
}

// Clearing `started` makes a second cancel and the destructor leave the path alone, and makes a
// later finish() fail. A completed file is kept.
void MediaWriter::cancel() {
    if (state_->started && !state_->completed) removeFile(state_->output.get(), state_->destination);
    state_->started = false;
}

// --- Audio export ----------------------------------------------------------------------------------

namespace {

// The AAC encoder for a source track, open: the source's rate when AAC has it (else 48 kHz), and
// the source's channel layout when the encoder codes it, else stereo. FFmpeg 5.1's encoder lists
// no layouts: it is tried with the source's, and its open refuses what it cannot code.
CodecPtr openAudioEncoder(const AVCodec* aac, const AVCodecContext* decoder, bool globalHeader) {
    // Begins with the usual layout for the channel count and replaces it with the decoder's own
    // when that is a plain native one, so other orders are reduced to their count.
    AVChannelLayout source;
    ffmpeg().av_channel_layout_default(&source, decoder->ch_layout.nb_channels);
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) ffmpeg().av_channel_layout_copy(&source, &decoder->ch_layout);
    bool listed = !aac->ch_layouts;
    for (const AVChannelLayout* layout = aac->ch_layouts; layout && layout->nb_channels; ++layout)
        listed = listed || !ffmpeg().av_channel_layout_compare(layout, &source);
    AVChannelLayout stereo;
    ffmpeg().av_channel_layout_default(&stereo, 2);
    CodecPtr encoder;
    // Stereo is the second try; when the source's layout is not listed, both tries are stereo. If
    // neither opens, the encoder is reset and the caller gets null.
    for (const AVChannelLayout* layout : {listed ? &source : &stereo, &stereo}) {
        encoder.reset(ffmpeg().avcodec_alloc_context3(aac));
        AVCodecContext* enc = encoder.get();
        if (!enc) break;
        // Stays at 48000 unless the encoder lists the source's rate: 44100 is kept, while 192000,
        // which AAC does not have, is resampled to 48000.
        enc->sample_rate = 48000;
        for (const int* rate = aac->supported_samplerates; rate && *rate; ++rate)
            if (*rate == decoder->sample_rate) enc->sample_rate = decoder->sample_rate;
        ffmpeg().av_channel_layout_copy(&enc->ch_layout, layout);
        // Planar float is the sample format FFmpeg's own AAC encoder works in; the resampler is
        // set up to deliver it.
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // One unit is one sample, so timestamps are plain sample counts.
        enc->time_base = AVRational{1, enc->sample_rate};
        if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (ffmpeg().avcodec_open2(enc, aac, nullptr) >= 0) break;
        encoder.reset();
    }
    ffmpeg().av_channel_layout_uninit(&source);
    return encoder;
}

// What one export owns, so leaving exportAudioToM4A() on any path frees it. The FIFO sits between
// the resampler, which gives out blocks of varying length, and the encoder, which wants a fixed
// frame size.
struct AudioExport {
    std::string source, destination;
    OpenedTrack track;
    OutputPtr output;
    CodecPtr encoder;
    std::unique_ptr<SwrContext, SwrFree> resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    AVStream* out = nullptr;
    // Doubles as the timestamp of the next frame.
    int64_t written = 0;  // samples given to the encoder
    // True once the destination has been created by this job, and so may be removed by it.
    bool opened = false;

    bool setUp(MediaError* error);
    bool encodeFromFifo(bool all, MediaError* error);
    bool drainEncoder(MediaError* error);
};

// Plain WAV and AIFF declare only a channel count: such audio takes the count's usual layout,
// which the resampler needs to convert it.
void defaultLayoutWhenUnspecified(AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
    // Saved first, because clearing the layout also wipes its channel count.
    const int channels = layout.nb_channels;
    ffmpeg().av_channel_layout_uninit(&layout);
    ffmpeg().av_channel_layout_default(&layout, channels);
}

bool AudioExport::setUp(MediaError* error) {
    if (!openTrack(source, AVMEDIA_TYPE_AUDIO, 0, track, error)) return false;
    // Comes before the encoder and the resampler are set up, since both are configured from this
    // layout.
    defaultLayoutWhenUnspecified(track.codec->ch_layout);
    const AVCodec* aac = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_AAC);
    output = makeOutput("ipod", destination, error);
    if (!aac || !output) return false;
    encoder = openAudioEncoder(aac, track.codec.get(), output->oformat->flags & AVFMT_GLOBALHEADER);
    AVCodecContext* enc = encoder.get();
    out = enc ? ffmpeg().avformat_new_stream(output.get(), nullptr) : nullptr;
    if (!out) {
        setError(error, MediaErrorCode::WriteFailed, "the AAC encoder refuses the audio of \"" + source + "\"");
        return false;
    }
    ffmpeg().avcodec_parameters_from_context(out->codecpar, enc);
    out->time_base = enc->time_base;
    SwrContext* swr = nullptr;
    const int rc = ffmpeg().swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &track.codec->ch_layout,
                             track.codec->sample_fmt, track.codec->sample_rate, 0, nullptr);
    // Handed to its owner before the result is checked, so a context whose setup fails is freed
    // too.
    resampler.reset(swr);
    if (rc < 0 || ffmpeg().swr_init(swr) < 0) {
        setError(error, MediaErrorCode::WriteFailed, "cannot convert the audio of \"" + source + "\"");
        return false;
    }
    // Room for one encoder frame to begin with; writing more makes the FIFO grow.
    fifo.reset(ffmpeg().av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, enc->frame_size));
    // The file is created last, so the failures above leave nothing on disk.
    return fifo && openOutput(output.get(), destination, &opened, error);
}

// Writes the packets the encoder has ready. It returns true both when the encoder wants more
// samples and when it has been flushed to its end.
bool AudioExport::drainEncoder(MediaError* error) {
    PacketPtr packet(ffmpeg().av_packet_alloc());
    for (;;) {
        const int rc = ffmpeg().avcodec_receive_packet(encoder.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            setError(error, MediaErrorCode::WriteFailed, "encoding failed: " + errorString(rc));
            return false;
        }
        packet->stream_index = out->index;
        ffmpeg().av_packet_rescale_ts(packet.get(), encoder->time_base, out->time_base);
        const int w = ffmpeg().av_interleaved_write_frame(output.get(), packet.get());
        if (w < 0 || output->pb->error < 0) {
            setError(error, MediaErrorCode::WriteFailed,
                     "writing \"" + destination + "\" failed: " + errorString(w < 0 ? w : output->pb->error));
            return false;
        }
    }
}

// Encodes whole encoder frames from the FIFO; `all` also the last, shorter one.
bool AudioExport::encodeFromFifo(bool all, MediaError* error) {
    // With a frame size of 1024 and 2500 samples queued, two frames are encoded and 452 samples
    // wait for the next call; with `all` set they go out as a third, shorter frame.
    const int size = encoder->frame_size;
    FramePtr frame(ffmpeg().av_frame_alloc());
    while (ffmpeg().av_audio_fifo_size(fifo.get()) >= size || (all && ffmpeg().av_audio_fifo_size(fifo.get()) > 0)) {
        frame->nb_samples = std::min(size, ffmpeg().av_audio_fifo_size(fifo.get()));
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        ffmpeg().av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        // The buffer is allocated anew in each round, because the unref after sending drops the
        // frame's buffer along with its fields, which are set again above for the same reason.
        if (ffmpeg().av_frame_get_buffer(frame.get(), 0) < 0 ||
            ffmpeg().av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples) < 0) {
            setError(error, MediaErrorCode::WriteFailed, "out of memory");
            return false;
        }
        frame->pts = written;
        written += frame->nb_samples;
        const int rc = ffmpeg().avcodec_send_frame(encoder.get(), frame.get());
        ffmpeg().av_frame_unref(frame.get());
        if (rc < 0) {
            setError(error, MediaErrorCode::WriteFailed, "encoding failed: " + errorString(rc));
            return false;
        }
        if (!drainEncoder(error)) return false;
    }
    return true;
}

}  // namespace

// Pulls decoded frames one at a time through the resampler and the FIFO into the encoder, then
// empties these stages in the same order. Cancelling is looked at once per decoded frame.
bool exportAudioToM4A(const std::string& source, const std::string& destination,
                      const std::atomic<bool>& cancelled, std::atomic<float>& progress, MediaError* error) {
    AudioExport job;
    job.source = source;
    job.destination = destination;
    // Removes the destination only if this job created it, so an existing file that could not be
    // opened is left as it was.
    const auto giveUp = [&] {
        if (job.opened) removeFile(job.output.get(), destination);
        return false;
    };
    if (!job.setUp(error)) return giveUp();
    const MediaTime end = trackEnd(job.track.format.get(), job.track.stream);
    // Zero when the track's end is unknown; progress then stays where it was until the export
    // finishes.
    const double length = end.isNumeric() ? end.seconds() : 0;
    StreamDecoder decoder(job.track.format.get(), job.track.codec.get(), job.track.streamIndex, 1, source);
    FramePtr converted(ffmpeg().av_frame_alloc());
    while (FramePtr frame = decoder.next()) {
        // Needed on each frame as well as on the decoder: swr_convert_frame() refuses a frame
        // whose layout differs from the one the resampler was set up with.
        defaultLayoutWhenUnspecified(frame->ch_layout);
        if (cancelled.load()) {
            setError(error, MediaErrorCode::Cancelled, "the export of \"" + source + "\" was cancelled");
            return giveUp();
        }
        // The unref at the end of the round clears these fields, and the resampler reads them to
        // know what to produce. With no buffer attached it allocates one of the right size.
        converted->format = job.encoder->sample_fmt;
        converted->sample_rate = job.encoder->sample_rate;
        ffmpeg().av_channel_layout_copy(&converted->ch_layout, &job.encoder->ch_layout);
        const int rc = ffmpeg().swr_convert_frame(job.resampler.get(), converted.get(), frame.get());
        if (rc < 0 || ffmpeg().av_audio_fifo_write(job.fifo.get(), reinterpret_cast<void**>(converted->data),
                                          converted->nb_samples) < 0) {
            setError(error, MediaErrorCode::WriteFailed, "cannot convert the audio of \"" + source + "\"");
            return giveUp();
        }
        ffmpeg().av_frame_unref(converted.get());
        if (!job.encodeFromFifo(false, error)) return giveUp();
        const double at = toMediaTime(frame->best_effort_timestamp - job.track.offset, job.track.stream->time_base)
                              .seconds();
        // A frame at 30 s in a track of 120 s reports 0.25. The clamp covers times before the
        // start or past the stated end.
        if (length > 0 && std::isfinite(at)) progress.store(float(std::clamp(at / length, 0.0, 1.0)));
    }
    // next() ends the loop with null both at the end of the track and after an error; this tells
    // the two apart, so a broken source does not pass as a shorter one.
    if (decoder.failure()) {
        if (error) *error = decoder.failure();
        return giveUp();
    }
    // What the resampler still holds, then the encoder's tail.
    converted->format = job.encoder->sample_fmt;
    converted->sample_rate = job.encoder->sample_rate;
    ffmpeg().av_channel_layout_copy(&converted->ch_layout, &job.encoder->ch_layout);
    // A null input asks the resampler for the samples its filter still holds. There may be none,
    // for instance when the rate did not change.
    if (ffmpeg().swr_convert_frame(job.resampler.get(), converted.get(), nullptr) >= 0 && converted->nb_samples > 0)
        ffmpeg().av_audio_fifo_write(job.fifo.get(), reinterpret_cast<void**>(converted->data), converted->nb_samples);
    if (!job.encodeFromFifo(true, error)) return giveUp();
    // Ends the encoder's input, so the drain below reaches its last packets before the trailer is
    // written.
    ffmpeg().avcodec_send_frame(job.encoder.get(), nullptr);
    if (!job.drainEncoder(error) || !closeOutput(job.output.get(), destination, error)) return giveUp();
    progress.store(1.0f);
    return true;
}
