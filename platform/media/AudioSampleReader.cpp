/*
 * Reads one audio track as a continuous run of frames at a fixed rate, channel count and sample
 * type, with seeking to an exact frame. A read drains the fifo and, when that is empty, has
 * decodeMore() decode a frame, resample it into the fifo and drop what lies before the target. A
 * seek only repositions the decoder and clears the state; the first frame decoded afterwards, by
 * its timestamp, settles where the fifo stands on the output timeline. From then on fifoStart has
 * to move with every change at the fifo's front. Nothing here locks, so calls on one reader must
 * not overlap.
 */
#include "AudioSampleReader.h"
#include "FFmpegLibraries.h"

#include "FFmpegSupport.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

using namespace MediaFFmpeg;

namespace {

// The starting size of the fifo and the scratch buffers, and the most frames one pass of
// readInto() takes, so a pass fits the scratch buffers.
constexpr int kChunkFrames = 4096;

struct ResamplerFree {
    // swr_free wants the address of the pointer so that it can null it; here that is the
    // parameter's own copy.
    void operator()(SwrContext* c) const { ffmpeg().swr_free(&c); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { ffmpeg().av_audio_fifo_free(f); }
};

}  // namespace

struct AudioSampleReader::State {
    std::string path;
    AudioReadFormat request;
    OpenedTrack track;
    // Built on raw pointers into `track`, so it is declared after it and thus destroyed before it.
    std::unique_ptr<StreamDecoder> decoder;

    int sourceChannels = 0;
    int resampledChannels = 0;  // what the resampler writes: 2 for the down-mix, else the source's
    int outputChannels = 0;
    int outputRate = 0;
    MediaTime duration;

    std::unique_ptr<SwrContext, ResamplerFree> resampler;
    AVSampleFormat resamplerInFormat = AV_SAMPLE_FMT_NONE;
    int resamplerInRate = 0;
    AVChannelLayout resamplerFrameLayout{};  // as the frames give it (unnamed channels included)
    AVChannelLayout resamplerInLayout{};     // as the resampler is told it
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    std::vector<std::vector<uint8_t>> scratch;  // one buffer per resampled channel
    std::vector<void*> planes;                  // pointers into scratch

    int64_t fifoStart = 0;  // output frame index of the fifo's first frame
    int64_t target = 0;     // frames before this are dropped as they come
    bool synced = false;    // fifoStart is known (from the first frame's timestamp)
    bool fromStart = true;  // decoding began at the stream's start
    // No more decoding until a seek: the track ran out, decoding failed or the seek itself did.
    // Frames still in the fifo are handed out all the same.
    bool ended = false;
    int lastConverted = 0;  // frames the last resampler call gave
    MediaError error;

    // Channel layouts are plain C structs that can own an allocated channel map, so they need
    // releasing by hand.
    ~State() {
        ffmpeg().av_channel_layout_uninit(&resamplerFrameLayout);
        ffmpeg().av_channel_layout_uninit(&resamplerInLayout);
    }

    // Both choices are planar with 4 bytes a sample, which the scratch sizes rely on; interleaving
    // is left to readInto().
    AVSampleFormat resampledFormat() const {
        return request.samples == AudioReadFormat::Samples::PlanarFloat32 ? AV_SAMPLE_FMT_FLTP
                                                                          : AV_SAMPLE_FMT_S32P;
    }
    bool ensureResampler(const AVFrame* frame);
    bool decodeMore();
    bool append(const uint8_t* const* input, int frames);
    bool padWithSilence(int64_t frames);
    void dropBeforeTarget();
    void restart(int64_t frame, bool toStart);
};

// Sets up all but the resampler, which waits for the first decoded frame because only that tells
// the real sample format and layout. Any failure answers nullptr with *error set.
std::unique_ptr<AudioSampleReader> AudioSampleReader::open(const std::string& path,
                                                           const AudioReadFormat& format,
                                                           MediaError* error,
                                                           const MediaAsset* probed) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->request = format;
    OpenedTrack& track = state->track;
    // Facts from an earlier probe are used only when they belong to this very path.
    const ProbedStreamFacts* facts =
        probed && probed->path() == path ? probed->probedStreamFacts() : nullptr;
    if (!openTrack(path, AVMEDIA_TYPE_AUDIO, 1, track, error, facts)) return nullptr;
    AVStream* stream = track.stream;
    state->sourceChannels = std::max(1, stream->codecpar->ch_layout.nb_channels);
    state->resampledChannels = format.stereoDownmix ? 2 : state->sourceChannels;
    // The down-mix wins over a requested count. Without it nothing is mixed: a six-channel file
    // asked for 8 gives its six and two silent ones, asked for 2 it gives its first two.
    state->outputChannels = format.stereoDownmix  ? 2
                            : format.channels > 0 ? format.channels
                                                  : state->sourceChannels;
    state->outputRate = format.sampleRate > 0 ? format.sampleRate : stream->codecpar->sample_rate;
    if (state->outputRate <= 0) {
        setError(error, MediaErrorCode::NoDecoder, "\"" + path + "\" has no audio sample rate");
        return nullptr;
    }
    // The track's own end is preferred; the container's duration, in FFmpeg's AV_TIME_BASE units,
    // stands in when the track has none.
    state->duration = trackEnd(track.format.get(), stream);
    if (!state->duration.isValid() && track.format->duration != AV_NOPTS_VALUE &&
        track.format->duration > 0)
        state->duration = toMediaTime(track.format->duration, AV_TIME_BASE_Q);
    state->fifo.reset(
        ffmpeg().av_audio_fifo_alloc(state->resampledFormat(), state->resampledChannels, kChunkFrames));
    if (!state->fifo) {
        setError(error, MediaErrorCode::DecodeFailed, "out of memory opening \"" + path + "\"");
        return nullptr;
    }
    state->scratch.assign(size_t(state->resampledChannels), std::vector<uint8_t>(kChunkFrames * 4));
    state->planes.resize(size_t(state->resampledChannels));
    state->decoder = std::make_unique<StreamDecoder>(track.format.get(), track.codec.get(),
                                                     track.streamIndex, 0, path);
    return std::unique_ptr<AudioSampleReader>(new AudioSampleReader(std::move(state)));
}

AudioSampleReader::AudioSampleReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioSampleReader::~AudioSampleReader() = default;

int AudioSampleReader::channelCount() const {
    return state_->outputChannels;
}
int AudioSampleReader::sourceChannelCount() const {
    return state_->sourceChannels;
}
int AudioSampleReader::sampleRate() const {
    return state_->outputRate;
}
MediaTime AudioSampleReader::duration() const {
    return state_->duration;
}
const MediaError& AudioSampleReader::error() const {
    return state_->error;
}
int AudioSampleReader::skippedPacketCount() const {
    return state_->decoder->skippedCount();
}

// Rounded down to whole output frames, 0 when the duration is unknown: 1001/30000 s at 48000 Hz is
// 1601.6, so 1601.
int64_t AudioSampleReader::lengthInFrames() const {
    const MediaTime& d = state_->duration;
    if (!d.isNumeric()) return 0;
    return ffmpeg().av_rescale_rnd(d.value, state_->outputRate, d.timescale, AV_ROUND_DOWN);
}

// Before the first frame after a seek fifoStart means nothing, so the target is the answer. After
// it, fifoStart can still lie below the target while whole decoded frames are being dropped, hence
// the larger of the two.
int64_t AudioSampleReader::position() const {
    return state_->synced ? std::max(state_->target, state_->fifoStart) : state_->target;
}

// A negative frame counts as 0. An earlier error is cleared, so a reader that failed can be used
// again if the seek succeeds.
bool AudioSampleReader::seekToFrame(int64_t frame) {
    state_->restart(std::max<int64_t>(0, frame), false);
    return !state_->error;
}

long AudioSampleReader::read(float* const* channels, long maxFrames) {
    // The fifo holds the sample type chosen at opening and is not converted here, so the wrong
    // overload is refused. The error stays until the next seek and keeps further frames from being
    // decoded.
    if (state_->request.samples != AudioReadFormat::Samples::PlanarFloat32) {
        state_->error = {MediaErrorCode::DecodeFailed, "planar float read from an integer reader"};
        return 0;
    }
    return readInto(reinterpret_cast<uint8_t* const*>(channels), true, maxFrames);
}

long AudioSampleReader::read(int32_t* interleaved, long maxFrames) {
    if (state_->request.samples != AudioReadFormat::Samples::InterleavedInt32) {
        state_->error = {MediaErrorCode::DecodeFailed,
                         "interleaved integer read from a float reader"};
        return 0;
    }
    // Interleaved output has a single buffer, passed as a list of one; readInto() uses only its
    // first entry when not planar.
    uint8_t* destination = reinterpret_cast<uint8_t*>(interleaved);
    return readInto(&destination, false, maxFrames);
}

// Fills the buffers in passes and answers the frames written. Fewer than maxFrames means the track
// ended or something failed, which error() tells apart; frames written before a failure still
// count.
long AudioSampleReader::readInto(uint8_t* const* destinations, bool planar, long maxFrames) {
    State& s = *state_;
    long written = 0;
    while (written < maxFrames) {
        if (ffmpeg().av_audio_fifo_size(s.fifo.get()) == 0) {
            // Success does not promise samples: the decoded frame may lie before the target, or
            // the resampler may still hold it back. So the fifo is looked at again rather than
            // read at once.
            if (s.ended || s.error || !s.decodeMore()) break;
            continue;
        }
        // Bounded by what is there, what is still wanted and what the scratch buffers are sure to
        // hold: with 6000 frames in the fifo and 5000 wanted, the passes take 4096 and 904.
        const int n = int(std::min<long>(
            {long(ffmpeg().av_audio_fifo_size(s.fifo.get())), maxFrames - written, long(kChunkFrames)}));
        std::vector<void*>& planes = s.planes;
        // append() may have grown a buffer and so moved it; the pointers are taken afresh.
        for (int c = 0; c < s.resampledChannels; ++c)
            planes[size_t(c)] = s.scratch[size_t(c)].data();
        ffmpeg().av_audio_fifo_read(s.fifo.get(), planes.data(), n);
        s.fifoStart += n;
        // Output channel c takes resampled channel c; channels the file lacks stay silent.
        for (int c = 0; c < s.outputChannels; ++c) {
            const bool present = c < s.resampledChannels;
            if (planar) {
                auto* out = reinterpret_cast<float*>(destinations[c]) + written;
                if (present)
                    std::memcpy(out, planes[size_t(c)], size_t(n) * sizeof(float));
                else
                    std::fill(out, out + n, 0.f);
            } else {
                // The first sample of channel c in this pass, later ones following a whole frame
                // apart: with 2 channels, 100 frames written and c = 1 they go to 201, 203, 205.
                auto* out =
                    reinterpret_cast<int32_t*>(destinations[0]) + written * s.outputChannels + c;
                const auto* in = present ? static_cast<const int32_t*>(planes[size_t(c)]) : nullptr;
                for (int i = 0; i < n; ++i)
                    out[i * s.outputChannels] = in ? in[i] : 0;
            }
        }
        written += n;
    }
    return written;
}

// ---- decoding ----

bool AudioSampleReader::State::ensureResampler(const AVFrame* frame) {
    // Compared with the layout as the frames give it, not as the resampler was told it. The two
    // differ for unnamed channels, and comparing the wrong one would rebuild the resampler at
    // every frame and lose the samples it holds.
    if (resampler && frame->format == resamplerInFormat && frame->sample_rate == resamplerInRate &&
        ffmpeg().av_channel_layout_compare(&frame->ch_layout, &resamplerFrameLayout) == 0)
        return true;
    ffmpeg().av_channel_layout_uninit(&resamplerFrameLayout);
    ffmpeg().av_channel_layout_copy(&resamplerFrameLayout, &frame->ch_layout);
    ffmpeg().av_channel_layout_uninit(&resamplerInLayout);
    // Unnamed channels get FFmpeg's default layout for their number, so two are taken as stereo.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        ffmpeg().av_channel_layout_default(&resamplerInLayout, std::max(1, frame->ch_layout.nb_channels));
    else
        ffmpeg().av_channel_layout_copy(&resamplerInLayout, &frame->ch_layout);
    resamplerInFormat = AVSampleFormat(frame->format);
    resamplerInRate = frame->sample_rate;
    // Without the down-mix the fifo and scratch buffers were made for the source's count, so
    // another count cannot be carried on. The down-mix writes two channels whatever comes in.
    if (resamplerInLayout.nb_channels != sourceChannels && !request.stereoDownmix) {
        error = {MediaErrorCode::DecodeFailed,
                 "the channel count of \"" + path + "\" changes mid-track"};
        return false;
    }
    // Discrete output keeps the file's layout, so the resampler never mixes channels.
    AVChannelLayout outLayout{};
    if (request.stereoDownmix)
        ffmpeg().av_channel_layout_default(&outLayout, 2);
    else
        ffmpeg().av_channel_layout_copy(&outLayout, &resamplerInLayout);
    SwrContext* raw = nullptr;
    int rc =
        ffmpeg().swr_alloc_set_opts2(&raw, &outLayout, resampledFormat(), outputRate, &resamplerInLayout,
                            resamplerInFormat, resamplerInRate, 0, nullptr);
    ffmpeg().av_channel_layout_uninit(&outLayout);
    // Owned before the result is checked, so a half-made resampler is freed as well.
    resampler.reset(raw);
    if (rc < 0 || (rc = ffmpeg().swr_init(resampler.get())) < 0) {
        error = {MediaErrorCode::DecodeFailed,
                 "cannot convert the audio of \"" + path + "\": " + errorString(rc)};
        // Left empty, so the format check at the top cannot take a resampler that failed to start
        // for a usable one.
        resampler.reset();
        return false;
    }
    return true;
}

// Takes one step: a decoded frame into the fifo, the flush at the end, or a restart. True means it
// is worth looking at the fifo again, false that nothing more will come.
bool AudioSampleReader::State::decodeMore() {
    FramePtr frame = decoder->next();
    if (!frame) {
        if (decoder->failure())
            error = decoder->failure();
        else if (resampler)
            while (append(nullptr, 0) && lastConverted > 0) {
            }  // what the resampler still holds, which may take several calls
        ended = true;
        return ffmpeg().av_audio_fifo_size(fifo.get()) > 0;
    }
    if (!synced) {
        // The timestamp as an output frame index, counted from the track's offset: 1024 ticks of
        // 1/44100 s at 48000 Hz are 1114.56, so 1115. Only the first frame after a seek is placed
        // so; later ones follow on by count, and rounding cannot add up.
        const int64_t first = ffmpeg().av_rescale_q_rnd(
            frame->best_effort_timestamp - track.offset, track.stream->time_base,
            AVRational{1, outputRate}, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        // The fromStart test keeps this from repeating: if even the beginning lies after the
        // target, the gap is real and is dealt with below.
        if (first > target && !fromStart) {
            // The demuxer landed after the frame we want: start over from the beginning.
            restart(target, true);
            // True even if the restart failed, since readInto() then finds `ended` and the error
            // set and stops.
            return true;
        }
        fifoStart = first;
        synced = true;
        if (first > target) {
            // A gap of more than a minute is a broken timestamp rather than a late start.
            if (first - target > int64_t(outputRate) * 60)
                fifoStart = target;
            else if (!padWithSilence(first - target))
                return false;
        }
    }
    if (!ensureResampler(frame.get())) return false;
    // Comes after any silence has been written, as the fifo gives its frames back in the order
    // they went in.
    if (!append(frame->extended_data, frame->nb_samples)) return false;
    dropBeforeTarget();
    return true;
}

// Resamples `frames` input frames into the fifo. Called with no input, it draws out what the
// resampler still holds, and lastConverted tells decodeMore() when that has run dry.
bool AudioSampleReader::State::append(const uint8_t* const* input, int frames) {
    // Sized for everything the resampler can give now, so one call never leaves samples behind
    // (a second call without input would flush it as if the track had ended). The input is
    // always handed over, even when no output can come of it yet.
    const int room = std::max(1, ffmpeg().swr_get_out_samples(resampler.get(), frames));
    for (int c = 0; c < resampledChannels; ++c) {
        // The buffers grow and never shrink, so they keep the kChunkFrames capacity readInto()
        // counts on.
        if (scratch[size_t(c)].size() < size_t(room) * 4)
            scratch[size_t(c)].resize(size_t(room) * 4);
        planes[size_t(c)] = scratch[size_t(c)].data();
    }
    const int got = ffmpeg().swr_convert(resampler.get(), reinterpret_cast<uint8_t**>(planes.data()), room,
                                const_cast<const uint8_t**>(input), frames);
    lastConverted = got;
    // The fifo enlarges itself as needed, so a short write means it could not get the memory.
    if (got < 0 || (got > 0 && ffmpeg().av_audio_fifo_write(fifo.get(), planes.data(), got) < got)) {
        error = {MediaErrorCode::DecodeFailed, "cannot convert the audio of \"" + path + "\""};
        return false;
    }
    return true;
}

// Puts `frames` of silence into the still empty fifo and moves fifoStart back by as many: a first
// frame at 4800 with target 0 gives 4800 silent frames and a fifoStart of 0. Zero bytes are
// silence in both the float and the integer format.
bool AudioSampleReader::State::padWithSilence(int64_t frames) {
    // The track starts after the file does: the time before its first sample is silence.
    for (auto& plane : scratch)
        std::fill(plane.begin(), plane.end(), uint8_t(0));
    for (int c = 0; c < resampledChannels; ++c)
        planes[size_t(c)] = scratch[size_t(c)].data();
    // At 4 bytes a sample, the frames one scratch buffer holds. With 4096, a gap of 4800 is
    // written as 4096 and 704.
    const int64_t chunk = int64_t(scratch.front().size() / 4);
    for (int64_t left = frames; left > 0; left -= chunk) {
        const int n = int(std::min(left, chunk));
        if (ffmpeg().av_audio_fifo_write(fifo.get(), planes.data(), n) < n) {
            error = {MediaErrorCode::DecodeFailed, "out of memory reading \"" + path + "\""};
            return false;
        }
    }
    fifoStart -= frames;
    return true;
}

void AudioSampleReader::State::dropBeforeTarget() {
    if (fifoStart >= target) return;
    // Drops no more than the fifo holds; later frames see to the rest. With target 10000 and
    // fifoStart 9000, a fifo of 1024 loses 1000 and keeps 24, while one of 600 is emptied and
    // fifoStart becomes 9600.
    const int drop = int(std::min<int64_t>(target - fifoStart, ffmpeg().av_audio_fifo_size(fifo.get())));
    ffmpeg().av_audio_fifo_drain(fifo.get(), drop);
    fifoStart += drop;
}

// Moves the decoder and forgets all that was decoded. `target` is kept exact, while the decoder
// may land earlier; the frames between are decoded and dropped.
void AudioSampleReader::State::restart(int64_t frame, bool toStart) {
    // Rounded down so that the seek does not aim past the wanted frame. The offset decodeMore()
    // takes off the timestamps is added back here.
    const int64_t ticks =
        ffmpeg().av_rescale_q_rnd(frame, AVRational{1, outputRate}, track.stream->time_base, AV_ROUND_DOWN) +
        track.offset;
    const bool moved = decoder->seek(ticks, toStart);
    if (resampler) ffmpeg().swr_init(resampler.get());  // forgets buffered samples and filter history
    ffmpeg().av_audio_fifo_reset(fifo.get());
    target = frame;
    synced = false;
    fromStart = toStart;
    ended = false;
    error = {};
    // Set after the reset above, which would wipe it; with `ended` set, the next read stops at
    // once instead of decoding from an unknown place.
    if (!moved) {
        error = {MediaErrorCode::DecodeFailed, "cannot seek in \"" + path + "\""};
        ended = true;
    }
}
