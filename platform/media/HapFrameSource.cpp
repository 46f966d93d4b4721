/*
 * Opens a file through FFmpeg and runs one worker thread that turns the packets of its first video
 * track into Hap frames in a queue. The public methods convert item times to stream ticks and
 * forward to State, whose overrides tell the inherited queue when to read more, how to seek and
 * how to read ahead. The format context, `packet` and `lastPts` belong to the worker once open()
 * has started it, so they need no lock. What both sides touch, such as `skipped` and `ended`, is
 * changed here under `mutex`.
 */
#include "HapFrameSource.h"
#include "FFmpegLibraries.h"

#include "FFmpegSupport.h"
#include "FrameQueue.h"
#include "Log.h"

#include <mutex>
#include <thread>

using namespace MediaFFmpeg;

namespace {

// Read errors in a row after which the demuxer counts as failed for good.
constexpr int kMaxReadFailures = 32;

}  // namespace

struct HapFrameSource::State : FrameQueue<HapFrameRef> {
    // Fixed after open.
    std::string path;
    size_t capacity = 4;
    FormatPtr format;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    // In stream ticks: a packet with this pts shows at item time zero. ticks() adds it and
    // parsePacket() takes it off again, so the two must stay in step.
    int64_t offset = 0;
    // One frame in stream ticks, used to number packets that carry no timestamp.
    int64_t ptsStep = 1;
    uint32_t subType = 0;
    int width = 0, height = 0;
    MediaTime frameDuration;

    // Worker only.
    PacketPtr packet{ffmpeg().av_packet_alloc()};
    int64_t lastPts = AV_NOPTS_VALUE;

    int skipped = 0;  // under `mutex`

    std::thread worker;

    bool readPacket();  // the next packet of the track into `packet`; false at the end
    HapFrameRef parsePacket();
    int64_t ticks(const MediaTime& t) const { return fromMediaTime(t, stream->time_base) + offset; }
    int skippedCount() const {
        std::lock_guard lock(mutex);
        return skipped;
    }

    bool wantsMore() const override { return !ended && queue.size() < capacity; }
    void performSeek(Seek seek, uint64_t gen) override;
    void readAhead(uint64_t gen) override;
};

std::unique_ptr<HapFrameSource> HapFrameSource::open(const std::string& path, int queueCapacity,
                                                     MediaError* error) {
    auto state = std::make_unique<State>();
    state->path = path;
    // A seek hands over two frames, the one showing and the one after, so the queue holds at least
    // two. Clamping before the cast also keeps a negative argument from wrapping to a huge size.
    state->capacity = size_t(std::max(2, queueCapacity));
    state->format = openInput(path, error);
    if (!state->format) return nullptr;
    state->streamIndex = firstStream(state->format.get(), AVMEDIA_TYPE_VIDEO);
    if (state->streamIndex < 0) {
        setError(error, MediaErrorCode::NoSuchTrack, path + ": no video track");
        return nullptr;
    }
    AVStream* stream = state->stream = state->format->streams[state->streamIndex];
    if (stream->codecpar->codec_id != AV_CODEC_ID_HAP) {
        setError(error, MediaErrorCode::NoDecoder, path + ": the video track is not Hap");
        return nullptr;
    }
    for (unsigned i = 0; i < state->format->nb_streams; ++i)
        if (int(i) != state->streamIndex) state->format->streams[i]->discard = AVDISCARD_ALL;
    const uint32_t tag = stream->codecpar->codec_tag;  // little-endian in FFmpeg
    // Reverses the bytes: 'Hap1' arrives as 0x31706148 and becomes 0x48617031.
    state->subType = (tag & 0xff) << 24 | (tag >> 8 & 0xff) << 16 | (tag >> 16 & 0xff) << 8 | tag >> 24;
    state->width = stream->codecpar->width;
    state->height = stream->codecpar->height;
    state->offset = startOffset(state->format.get(), stream);
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        state->frameDuration = MediaTime::make(rate.den, rate.num);
        // At 30 frames per second and a time base of 1/600 the step is 20. A time base coarser
        // than the frame rate could round to 0, and made-up timestamps would then stand still,
        // hence the minimum of 1.
        state->ptsStep = std::max<int64_t>(1, ffmpeg().av_rescale_q(1, av_inv_q(rate), stream->time_base));
    }
    // The thread starts last, when all fields it reads are set. The raw pointer stays good because
    // moving the unique_ptr does not move the State.
    State* raw = state.get();
    state->worker = std::thread([raw] { raw->runWorker(); });
    return std::unique_ptr<HapFrameSource>(new HapFrameSource(std::move(state)));
}

HapFrameSource::HapFrameSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

HapFrameSource::~HapFrameSource() {
    // The worker uses the State until it is joined, so the join must come before the members go.
    // Seeks still pending are answered with false only after that.
    auto pending = state_->requestStop();
    if (state_->worker.joinable()) state_->worker.join();
    State::complete(pending, false);
}

uint32_t HapFrameSource::codecSubType() const { return state_->subType; }
int HapFrameSource::width() const { return state_->width; }
int HapFrameSource::height() const { return state_->height; }
MediaTime HapFrameSource::nominalFrameDuration() const { return state_->frameDuration; }

void HapFrameSource::seekToTime(const MediaTime& time, std::function<void(bool)> completion) {
    state_->requestSeek(time, std::move(completion));
}

void HapFrameSource::cancelPendingSeeks() { state_->cancelPendingSeeks(); }

bool HapFrameSource::hasNewFrameForItemTime(const MediaTime& time) const {
    return state_->hasNewFrameAt(state_->ticks(time));
}

HapFrameRef HapFrameSource::copyFrameForItemTime(const MediaTime& time, MediaTime* displayTime) {
    return state_->copyFrameAt(state_->ticks(time), displayTime);
}

bool HapFrameSource::waitForItemTime(const MediaTime& time, double timeoutSeconds,
                                     std::optional<uint64_t> since) {
    return state_->waitFor(state_->ticks(time), timeoutSeconds, since);
}

uint64_t HapFrameSource::seekCount() const {
    return state_->seekCount();
}

bool HapFrameSource::isAtEnd() const { return state_->isAtEnd(); }
int HapFrameSource::skippedFrameCount() const { return state_->skippedCount(); }
MediaError HapFrameSource::error() const { return state_->error(); }

// ---- worker ----

void HapFrameSource::State::readAhead(uint64_t gen) {
    HapFrameRef frame;
    // Reading and parsing run without the lock, so a seek may arrive meanwhile. The generation
    // check below then drops this packet, which belongs to the old position.
    const bool more = readPacket();
    if (more) frame = parsePacket();
    std::lock_guard lock(mutex);
    if (generation != gen || !positioned) return;
    if (!more)
        ended = true;
    else
        appendInOrder(packet->pts, std::move(frame));
    frameReady.notify_all();
}

void HapFrameSource::State::performSeek(Seek seek, uint64_t gen) {
    // Looks for the last packet at or before the target and the first one after it. With packets
    // at 0, 20, 40 and 60 and a target of 45, 40 becomes `shown` and 60 becomes `next`.
    const int64_t target = ticks(seek.time);
    if (ffmpeg().av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        ffmpeg().av_seek_frame(format.get(), streamIndex, offset, AVSEEK_FLAG_BACKWARD);
    // Untimed packets after the jump must not count on from the old position.
    lastPts = AV_NOPTS_VALUE;
    bool fromStart = false;
    PacketPtr candidate{ffmpeg().av_packet_alloc()};
    bool haveCandidate = false, trackEnded = false;
    Found shown, next;
    for (;;) {
        // Checked for each packet, so a newer seek ends this one early. finishSeek() is not
        // reached on this path, so the completion is answered here.
        if (!isCurrent(gen)) {
            if (seek.completion) seek.completion(false);
            return;
        }
        if (!readPacket()) {
            trackEnded = true;
            break;
        }
        if (packet->pts <= target) {
            // av_packet_move_ref overwrites its destination without freeing it, so the older
            // candidate is released first. Candidates stay unparsed until the search ends, and
            // those passed over cost no parsing.
            ffmpeg().av_packet_unref(candidate.get());
            ffmpeg().av_packet_move_ref(candidate.get(), packet.get());
            haveCandidate = true;
            continue;
        }
        // Done once at most: if the target lies before the first frame, the second pass also finds
        // no candidate and must take that first frame as `next` instead of looping.
        if (!haveCandidate && !fromStart) {
            // The index put us past the target: read from the very start instead.
            fromStart = true;
            ffmpeg().av_seek_frame(format.get(), streamIndex, offset, AVSEEK_FLAG_BACKWARD);
            lastPts = AV_NOPTS_VALUE;
            continue;
        }
        // parsePacket() works on `packet`, so this one is parsed before the candidate is moved
        // into its place.
        next = {parsePacket(), packet->pts};
        break;
    }
    if (haveCandidate) {
        ffmpeg().av_packet_unref(packet.get());
        ffmpeg().av_packet_move_ref(packet.get(), candidate.get());
        shown = {parsePacket(), packet->pts};
    }
    // A damaged frame at the target: the next one stands in.
    const bool holdsEarlier = !shown.frame;
    // `holdsEarlier` is also true when no candidate was found because the target lies before the
    // first frame.
    finishSeek(std::move(seek), gen, std::move(shown), std::move(next), holdsEarlier, trackEnded);
}

bool HapFrameSource::State::readPacket() {
    // Counts within one call: 31 errors are retried and the 32nd sets `fatal`. The result is false
    // both then and at a normal end, so only `fatal` tells them apart.
    int failures = 0;
    for (;;) {
        ffmpeg().av_packet_unref(packet.get());
        const int rc = ffmpeg().av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF) return false;
        if (rc < 0) {
            if (++failures < kMaxReadFailures) continue;
            std::lock_guard lock(mutex);
            fatal = {MediaErrorCode::DecodeFailed, path + ": reading failed: " + errorString(rc)};
            return false;
        }
        if (packet->stream_index != streamIndex) continue;
        // Falls back from pts to dts, then to the previous packet plus one step (40 and a step of
        // 20 give 60), so callers can compare pts without testing for a missing value.
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = lastPts == AV_NOPTS_VALUE ? offset : lastPts + ptsStep;
        lastPts = packet->pts;
        return true;
    }
}

HapFrameRef HapFrameSource::State::parsePacket() {
    HapFrameRef frame = HapDecoderFrame::decode(packet->data, size_t(packet->size), subType, width,
                                                height, toMediaTime(packet->pts - offset, stream->time_base));
    if (frame->isValid()) return frame;
    int count;
    {
        // The count is copied under the lock so that logging can happen outside it. Only the first
        // three skips are logged; later ones are just counted.
        std::lock_guard lock(mutex);
        count = ++skipped;
    }
    if (count <= 3) KLOG_WARN("{}: skipped a Hap frame: {}", path, frame->error());
    return nullptr;
}
