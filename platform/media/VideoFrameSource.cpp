#include "VideoFrameSource.h"
#include "FFmpegLibraries.h"

#include "FFmpegSupport.h"
#include "FrameQueue.h"
#include "VideoFrameConverter.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

using namespace MediaFFmpeg;

namespace {

struct RawFrame {
    FramePtr picture;
    uint64_t generation;
};

}  // namespace

struct VideoFrameSource::State : FrameQueue<VideoFrameRef> {
    // Fixed after open.
    std::string path;
    VideoFrameSourceOptions options;
    OpenedTrack track;
    int64_t ptsStep = 1;  // one nominal frame in the time base, for frames without a timestamp
    MediaTime frameDuration;
    int width = 0, height = 0;

    // Decoding and converting overlap: the worker decodes and hands pictures to the converting
    // thread; only the two pictures a seek ends on are converted by the worker itself.
    std::unique_ptr<StreamDecoder> decoder;  // frame-threaded: made by the worker, under `mutex`
    // A frame-threaded decoder gives no picture before its pipeline is full (a packet per
    // thread): the open, and a seek that lands a few frames past a key frame, decode on one
    // thread (track.codec), and the threaded decoder, opened once first needed, takes over from
    // that key frame as reading ahead goes on.
    std::unique_ptr<StreamDecoder> firstPictureDecoder;  // worker only; nullptr: not frame-threaded
    int frameThreads = 0;                                // the threaded decoder's (0: one per core)
    CodecPtr threadedCodec;                              // worker only
    bool threadedFailed = false;  // worker only: it could not be opened, one thread decodes on
    StreamDecoder* active = nullptr;  // worker only: the one reading
    struct HandOver {
        int64_t keyFrameTarget;  // where the seek sent the demuxer
        bool fromStart;
        int64_t decodedUpTo;  // the last picture the one-thread decoder gave
    };
    std::optional<HandOver> handOver;  // worker only
    std::atomic<int> decodedTwice{0};  // skipped pictures the threaded decoder met again
    std::atomic<long> decoded{0};      // pictures the decoders gave
    std::unique_ptr<VideoFrameConverter> seekConverter;  // worker only
    std::unique_ptr<VideoFrameConverter> converter;      // converting thread only

    // Shared with the converting thread, under `mutex`.
    std::condition_variable converterWake;
    std::deque<RawFrame> raw;  // decoded, waiting for the converting thread
    bool converting = false;
    bool decodeEnded = false;  // the worker has decoded the last picture
    std::atomic<int> unconvertible{0};

    std::thread worker;
    std::thread converterThread;

    void convertLoop();
    FramePtr decodeNext();
    StreamDecoder* decoderForSeekTo(int64_t target);
    StreamDecoder* threadedDecoder();
    FramePtr takeOver(const HandOver& from, uint64_t gen);
    VideoFrameRef convert(VideoFrameConverter& with, const AVFrame* frame);
    MediaTime itemTimeOf(const AVFrame* frame) const {
        return toMediaTime(frame->best_effort_timestamp - track.offset, track.stream->time_base);
    }
    int64_t ticks(const MediaTime& time) const {
        return fromMediaTime(time, track.stream->time_base) + track.offset;
    }

    // Counts the pictures the converting thread holds too, so that decoding stays bounded.
    bool wantsMore() const override {
        return !decodeEnded &&
               queue.size() + raw.size() + (converting ? 1 : 0) < size_t(options.queueCapacity);
    }
    void performSeek(Seek seek, uint64_t gen) override;
    void readAhead(uint64_t gen) override;
    // Worker: queues a picture read ahead (nullptr: the track ended), unless `gen` is no longer
    // current.
    void queuePicture(FramePtr picture, uint64_t gen);
    void resetReadAhead(bool trackEnded) override {
        raw.clear();
        decodeEnded = trackEnded;
    }
    int skippedCount() const {
        std::lock_guard lock(mutex);
        const int threaded = decoder ? decoder->skippedCount() : 0;
        const int firstPictures = firstPictureDecoder ? firstPictureDecoder->skippedCount() : 0;
        return threaded + firstPictures - decodedTwice.load() + unconvertible.load();
    }
};

std::unique_ptr<VideoFrameSource> VideoFrameSource::open(const std::string& path,
                                                         const VideoFrameSourceOptions& options,
                                                         MediaError* error) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->options = options;
    state->options.queueCapacity = std::max(2, options.queueCapacity);
    OpenedTrack& track = state->track;
    const ProbedStreamFacts* probed =
        options.asset && options.asset->path() == path ? options.asset->probedStreamFacts() : nullptr;
    // One thread first: how many the movie decodes on depends on its picture.
    if (!openTrack(path, AVMEDIA_TYPE_VIDEO, 1, track, error, probed)) return nullptr;
    AVStream* stream = track.stream;
    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        state->frameDuration = MediaTime::make(rate.den, rate.num);
        state->ptsStep = std::max<int64_t>(1, ffmpeg().av_rescale_q(1, av_inv_q(rate), stream->time_base));
    }
    state->width = stream->codecpar->width;
    state->height = stream->codecpar->height;
    // Decoding and converting threads alike.
    const int threads = options.decoderThreads
                            ? options.decoderThreads
                            : decoderThreadsForPicture(state->width, state->height);
    state->converter = std::make_unique<VideoFrameConverter>(options.pixelFormat, threads);
    state->seekConverter = std::make_unique<VideoFrameConverter>(options.pixelFormat, threads);
    auto oneThread = std::make_unique<StreamDecoder>(track.format.get(), track.codec.get(),
                                                     track.streamIndex, state->ptsStep, path);
    if (threads == 1) {
        state->decoder = std::move(oneThread);
    } else if (track.codec->codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
        state->firstPictureDecoder = std::move(oneThread);
        state->frameThreads = threads;
    } else {
        // Slice threads give every picture at once: the only decoder, opened now.
        oneThread.reset();
        track.codec = openDecoder(track.stream, threads, path, error);
        if (!track.codec) return nullptr;
        state->decoder = std::make_unique<StreamDecoder>(track.format.get(), track.codec.get(),
                                                         track.streamIndex, state->ptsStep, path);
    }
    state->active = state->decoder ? state->decoder.get() : state->firstPictureDecoder.get();
    // The first pictures come as a seek's do.
    state->requestSeek(MediaTime::zero(), {});

    State* raw = state.get();
    state->worker = std::thread([raw] { raw->runWorker(); });
    state->converterThread = std::thread([raw] { raw->convertLoop(); });
    return std::unique_ptr<VideoFrameSource>(new VideoFrameSource(std::move(state)));
}

VideoFrameSource::VideoFrameSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

VideoFrameSource::~VideoFrameSource() {
    auto pending = state_->requestStop();
    state_->converterWake.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
    if (state_->converterThread.joinable()) state_->converterThread.join();
    State::complete(pending, false);
}

MediaPixelFormat VideoFrameSource::pixelFormat() const {
    return state_->options.pixelFormat;
}
int VideoFrameSource::width() const {
    return state_->width;
}
int VideoFrameSource::height() const {
    return state_->height;
}
MediaTime VideoFrameSource::nominalFrameDuration() const {
    return state_->frameDuration;
}

void VideoFrameSource::seekToTime(const MediaTime& time, std::function<void(bool)> completion) {
    state_->requestSeek(time, std::move(completion));
}

void VideoFrameSource::cancelPendingSeeks() {
    state_->cancelPendingSeeks();
}

bool VideoFrameSource::hasNewFrameForItemTime(const MediaTime& time) const {
    return state_->hasNewFrameAt(state_->ticks(time));
}

VideoFrameRef VideoFrameSource::copyFrameForItemTime(const MediaTime& time,
                                                     MediaTime* displayTime) {
    return state_->copyFrameAt(state_->ticks(time), displayTime);
}

bool VideoFrameSource::waitForItemTime(const MediaTime& time, double timeoutSeconds,
                                       std::optional<uint64_t> since) {
    return state_->waitFor(state_->ticks(time), timeoutSeconds, since);
}

uint64_t VideoFrameSource::seekCount() const {
    return state_->seekCount();
}

bool VideoFrameSource::isAtEnd() const {
    return state_->isAtEnd();
}

long VideoFrameSource::decodedPictureCount() const {
    return state_->decoded.load(std::memory_order_relaxed);
}

int VideoFrameSource::skippedFrameCount() const {
    return state_->skippedCount();
}

MediaError VideoFrameSource::error() const {
    return state_->error();
}

// ---- worker ----

void VideoFrameSource::State::performSeek(Seek seek, uint64_t gen) {
    const int64_t target = ticks(seek.time);
    bool fromStart = false;
    handOver.reset();
    active = decoderForSeekTo(target);
    active->seek(target, false);
    FramePtr candidate, after;
    bool trackEnded = false;
    for (;;) {
        if (!isCurrent(gen)) {
            if (seek.completion) seek.completion(false);
            return;
        }
        FramePtr frame = decodeNext();
        const bool overshot = !frame || frame->best_effort_timestamp > target;
        if (overshot && !candidate && !fromStart) {
            // The demuxer's index put us past the target: decode from the very start instead.
            fromStart = true;
            active->seek(target, true);
            continue;
        }
        if (!frame) {
            trackEnded = true;
            break;
        }
        if (!overshot) {
            candidate = std::move(frame);
            // A picture that starts at the target is the one showing there: the seek lands
            // without waiting for the next to be decoded.
            if (candidate->best_effort_timestamp == target) break;
            continue;
        }
        after = std::move(frame);
        break;
    }
    Found shown, next;
    if (candidate)
        shown = {convert(*seekConverter, candidate.get()), candidate->best_effort_timestamp};
    if (after) next = {convert(*seekConverter, after.get()), after->best_effort_timestamp};
    const bool handsOver = active == firstPictureDecoder.get() && !threadedFailed;
    // Only the track's first frame can come without a candidate before it, and a seek to the
    // start lands on it.
    const bool holdsEarlier = !candidate || target <= ticks(MediaTime::zero());
    if (candidate && !after && !trackEnded) {
        finishSeek(std::move(seek), gen, std::move(shown), {}, holdsEarlier, false);
        // The picture after it comes from the same decoder, as it would have before the seek
        // landed; the threaded one takes over from there.
        FramePtr following = decodeNext();
        if (handsOver)
            handOver = HandOver{target, fromStart,
                                (following ? following : candidate)->best_effort_timestamp};
        queuePicture(std::move(following), gen);
        return;
    }
    if (handsOver && (after || candidate))
        handOver = HandOver{target, fromStart, (after ? after : candidate)->best_effort_timestamp};
    finishSeek(std::move(seek), gen, std::move(shown), std::move(next), holdsEarlier, trackEnded);
}

void VideoFrameSource::State::readAhead(uint64_t gen) {
    queuePicture(handOver ? takeOver(*std::exchange(handOver, std::nullopt), gen) : decodeNext(),
                 gen);
}

void VideoFrameSource::State::queuePicture(FramePtr picture, uint64_t gen) {
    // Native pictures the GPU takes as they are need no conversion: the worker queues them
    // itself, sparing each frame the hop to the converting thread and back.
    VideoFrameRef wrapped;
    if (picture && options.pixelFormat == MediaPixelFormat::Native)
        wrapped = seekConverter->wrap(picture.get(), itemTimeOf(picture.get()));
    std::lock_guard lock(mutex);
    if (generation != gen || !positioned) return;
    if (wrapped && raw.empty() && !converting) {  // else behind the pictures still converting
        appendInOrder(picture->best_effort_timestamp, std::move(wrapped));
        frameReady.notify_all();
        return;
    }
    if (picture) {
        raw.push_back({std::move(picture), gen});
        converterWake.notify_one();
        return;
    }
    decodeEnded = true;
    if (raw.empty() && !converting) {
        ended = true;
        frameReady.notify_all();
    }
}

void VideoFrameSource::State::convertLoop() {
    for (;;) {
        RawFrame item;
        {
            std::unique_lock lock(mutex);
            converterWake.wait(lock, [this] { return stop || !raw.empty(); });
            if (stop) return;
            item = std::move(raw.front());
            raw.pop_front();
            converting = true;
        }
        VideoFrameRef converted = convert(*converter, item.picture.get());
        if (!converted) ++unconvertible;
        {
            std::lock_guard lock(mutex);
            converting = false;
            if (item.generation == generation && positioned) {
                appendInOrder(item.picture->best_effort_timestamp, std::move(converted));
                if (decodeEnded && raw.empty()) ended = true;
            }
            frameReady.notify_all();
        }
        workerWake.notify_all();
    }
}

FramePtr VideoFrameSource::State::decodeNext() {
    FramePtr frame = active->next();
    if (frame) decoded.fetch_add(1, std::memory_order_relaxed);
    if (!frame && active->failure()) {
        std::lock_guard lock(mutex);
        fatal = active->failure();
    }
    return frame;
}

StreamDecoder* VideoFrameSource::State::threadedDecoder() {
    if (!decoder && !threadedFailed) {
        CodecPtr codec = openDecoder(track.stream, frameThreads, path, nullptr);
        threadedFailed = !codec;
        if (codec) {
            auto made = std::make_unique<StreamDecoder>(track.format.get(), codec.get(),
                                                        track.streamIndex, ptsStep, path);
            std::lock_guard lock(mutex);
            threadedCodec = std::move(codec);
            decoder = std::move(made);
        }
    }
    return decoder ? decoder.get() : firstPictureDecoder.get();
}

StreamDecoder* VideoFrameSource::State::decoderForSeekTo(int64_t target) {
    if (!firstPictureDecoder) return decoder.get();
    // The index tells how far past its key frame the target lies (without one, nothing is known
    // of it). Up to as many pictures as the pipeline holds, one thread gives them sooner.
    AVStream* stream = track.stream;
    const int key = ffmpeg().av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = key >= 0 ? ffmpeg().avformat_index_get_entry(stream, key) : nullptr;
    // The one after the target too.
    const int64_t pictures = entry ? (target - entry->timestamp) / ptsStep + 2 : INT64_MAX;
    const int pipeline = frameThreads > 0 ? frameThreads : ffmpeg().av_cpu_count();
    return pictures <= pipeline ? firstPictureDecoder.get() : threadedDecoder();
}

FramePtr VideoFrameSource::State::takeOver(const HandOver& from, uint64_t gen) {
    StreamDecoder* threaded = threadedDecoder();
    if (threaded == firstPictureDecoder.get()) return decodeNext();
    // The one-thread decoder's pictures go back to the store; the threaded one decodes again
    // from the key frame and goes on after the last picture given.
    firstPictureDecoder->flush();
    active = threaded;
    const int skippedBefore = threaded->skippedCount();
    threaded->seek(from.keyFrameTarget, from.fromStart);
    for (;;) {
        if (!isCurrent(gen)) return nullptr;
        FramePtr frame = decodeNext();
        if (!frame || frame->best_effort_timestamp > from.decodedUpTo) {
            decodedTwice += threaded->skippedCount() - skippedBefore;
            return frame;
        }
    }
}

VideoFrameRef VideoFrameSource::State::convert(VideoFrameConverter& with, const AVFrame* frame) {
    return with.convert(frame, itemTimeOf(frame));
}
