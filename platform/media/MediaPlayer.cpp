/*
 * Plays one media file by pairing a computed clock with a frame source that decodes ahead. The
 * clock is an anchor (item time, host time, rate) changed under the state's mutex and republished
 * for lock-free readers. Operations that move the frames take `control` first and `mutex` second,
 * bump a generation number, and start the frame seek after `mutex` is released. When the frames
 * arrive, frameSeekEnded() compares that number, lets the clock run and arranges the end check.
 * The worker queue runs preroll waits and end checks, and callbacks go out through the queues
 * their callers named.
 */
#include "MediaPlayer.h"

#include "DispatchQueue.h"
#include "HapFrameSource.h"
#include "Log.h"
#include "SeqLocked.h"
#include "VideoFrameSource.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <time.h>

namespace {

// Fits in 32 bits, so it can serve as a MediaTime timescale; products with it are widened first.
constexpr int32_t kNanoscale = 1000000000;

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * kNanoscale + now.tv_nsec;
}

// The product is formed in 128 bits because value × 1,000,000,000 leaves 64 bits once the value
// passes about 9.2 billion. The division truncates: 1001/30000 s gives 33,366,666 ns.
int64_t toNs(const MediaTime& t) {
    return int64_t(__int128(t.value) * kNanoscale / t.timescale);
}

// A completion that still has to run, with the queue to run it on. Whoever takes it out of its
// slot under the lock must deliver it, which is how it runs once.
struct Pending {
    uint64_t generation = 0;
    DispatchQueue* queue = nullptr;
    MediaPlayer::Completion completion;
};

// The `alive` flag is shared with calls already queued, so a removal also stops those that have
// not started yet.
struct Observer {
    int token;
    DispatchQueue* queue;
    MediaPlayer::EventHandler handler;
    std::shared_ptr<std::atomic<bool>> alive;
};

// Takes the pending callback by value and queues it; an empty slot or an empty completion is
// passed over. Callers do this after letting go of the state's mutex.
void deliver(std::optional<Pending> pending, bool finished) {
    if (!pending || !pending->completion) return;
    pending->queue->async([completion = std::move(pending->completion), finished] {
        completion(finished);
    });
}

// Empties the slot by swapping. Moving from an optional would leave it engaged with a hollow
// value, and a later take would then find a Pending that is no longer there.
template <class T>
std::optional<T> take(std::optional<T>& slot) {
    std::optional<T> taken;
    taken.swap(slot);
    return taken;
}

}  // namespace

struct MediaPlayer::State {
    // Fixed after open.
    std::shared_ptr<const MediaAsset> asset;
    // Not numeric when neither the track nor the asset tells a length; the clock then has no upper
    // bound and no end check is scheduled.
    MediaTime duration;
    MediaTime frameDuration;
    std::unique_ptr<VideoFrameSource> video;  // exactly one of the two
    std::unique_ptr<HapFrameSource> hap;
    std::unique_ptr<DispatchQueue> worker;  // preroll waits and end checks
    // Weak, so the state does not keep itself alive. Callbacks hold copies of it and lock it when
    // they run.
    std::weak_ptr<State> self;

    // Serialises the operations that move the frame source, so its seeks keep the order of
    // the player's own. Never taken by a callback.
    std::mutex control;

    struct Clock {
        MediaTime anchorItem = MediaTime::zero();  // the clock read anchorItem at anchorHost
        // In nanoseconds of the monotonic clock; it may lie in the future when a start was given a
        // host time.
        int64_t anchorHost = 0;
        double rate = 0;
        bool seeking = false;  // the clock holds at anchorItem until the frames there are decoded
    };
    // A copy of `clock` taken at each change, which currentTime() and rate() read without the
    // lock: the render and clock threads read them every pass and must not wait for a seek.
    SeqLocked<Clock> publishedClock;

    // Guards the fields below it and orders the stores to publishedClock. Where both locks are
    // needed, `control` is taken first.
    mutable std::mutex mutex;
    Clock clock;
    bool anchorHostFixed = false;  // a start at a given host time: keep it after a seek
    // Number of the latest seek of the frames. An ending that carries an older number is ignored.
    uint64_t seekGeneration = 0;
    std::optional<Pending> seekCompletion;
    // Moves on with each new, cancelled or interrupted preroll, so a wait on the worker for an
    // older one stops at its next pass.
    uint64_t prerollGeneration = 0;
    std::optional<Pending> preroll;
    // Moves on with each clock change, which turns end checks scheduled before it into no-ops.
    uint64_t clockGeneration = 0;
    // Keeps EndReached to one post per arrival. A move of the frames clears it; pausing and
    // starting again at the end does not.
    bool endPosted = false;
    bool stopping = false;
    std::vector<Observer> observers;
    int nextToken = 1;

    // Invalid and negative times become zero. An unknown duration leaves the time unbounded above.
    MediaTime clamp(const MediaTime& t) const {
        if (!t.isNumeric() || t < MediaTime::zero()) return MediaTime::zero();
        return duration.isNumeric() && t > duration ? duration : t;
    }
    // Example: anchored at item time 2 s with rate 0.5, the clock reads 4 s when 4 s of host time
    // have passed. Before a future anchorHost the elapsed part is negative, so it reads earlier
    // times, down to 0.
    MediaTime timeOf(const Clock& at, int64_t now) const {
        if (at.rate == 0 || at.seeking) return at.anchorItem;
        const int64_t elapsed = std::llround(double(now - at.anchorHost) * at.rate);
        return clamp(MediaTime::make(toNs(at.anchorItem) + elapsed, kNanoscale));
    }
    MediaTime currentLocked(int64_t now) const { return timeOf(clock, now); }
    // The number of the frame showing at `t` on the track's nominal grid (frameDuration numeric).
    int64_t frameIndexOf(const MediaTime& t) const {
        // Cross-multiplied in 128 bits to stay exact, then truncated: at a frame duration of
        // 1001/30000, the time 1 s gives 30000 / 1001 = 29.
        return int64_t(__int128(t.value) * frameDuration.timescale / (__int128(t.timescale) * frameDuration.value));
    }
    // Under the lock, after each change of `clock`.
    void clockChanged() {
        // Publishing inside the lock keeps the lock-free copy in the same order as the changes
        // themselves.
        publishedClock.store(clock);
        ++clockGeneration;
    }

    void postEvent(MediaPlayerEvent event);
    // Under `control`: moves the frame source to `target`; the clock holds until it is there.
    void seekFrames(const MediaTime& target, uint64_t generation);
    void frameSeekEnded(uint64_t generation, bool finished);
    void runPreroll(uint64_t generation);
    void endPreroll(uint64_t generation, bool ready);
    void scheduleEndCheck();
    void checkEnd(uint64_t generation);
    // The frame source's seek count: read before the clock's time, which a wait for the frames
    // there then takes with it.
    uint64_t frameSeekCount() const { return video ? video->seekCount() : hap->seekCount(); }
    // A wait for time `t` read after frameSeekCount() answered `seeks`. A seek since then may
    // have moved the clock away from `t`: the wait then ends false, releasing nothing, as the
    // frames before `t` may be the new seek's own.
    bool framesReadyAt(const MediaTime& t, double timeoutSeconds, uint64_t seeks) {
        return video ? video->waitForItemTime(t, timeoutSeconds, seeks)
                     : hap->waitForItemTime(t, timeoutSeconds, seeks);
    }
    bool framesEnded() const {
        return video ? video->isAtEnd() || video->error() : hap->isAtEnd() || hap->error();
    }
};

// Builds the state first and wraps it last, so an early return only drops the shared state. The
// worker is created once the frame source has opened.
std::unique_ptr<MediaPlayer> MediaPlayer::open(const std::string& path,
                                               const MediaPlayerOptions& options,
                                               MediaError* error) {
    auto asset = options.asset ? options.asset : MediaAsset::open(path, error);
    if (!asset) return nullptr;
    auto state = std::make_shared<State>();
    state->self = state;
    state->asset = asset;
    if (asset->isHap()) {
        state->hap = HapFrameSource::open(path, options.queueCapacity, error);
        if (!state->hap) return nullptr;
        state->frameDuration = state->hap->nominalFrameDuration();
    } else {
        VideoFrameSourceOptions frameOptions;
        frameOptions.pixelFormat = options.pixelFormat;
        frameOptions.queueCapacity = options.queueCapacity;
        frameOptions.decoderThreads = options.decoderThreads;
        frameOptions.asset = asset;
        state->video = VideoFrameSource::open(path, frameOptions, error);
        if (!state->video) return nullptr;
        state->frameDuration = state->video->nominalFrameDuration();
    }
    const MediaTrack* track = asset->firstVideoTrack();
    // The track's own length comes first, as the asset's may span other tracks that run longer
    // than the pictures.
    state->duration = track && track->duration.isNumeric() ? track->duration : asset->duration();
    state->worker = std::make_unique<DispatchQueue>("com.kavio.mediaplayer");
    return std::unique_ptr<MediaPlayer>(new MediaPlayer(std::move(state)));
}

MediaPlayer::MediaPlayer(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The order matters: `stopping` and the emptied slots keep late callbacks from reporting or
// scheduling anything, then the worker goes while the frame source its preroll waits use still
// exists, and the source goes last.
MediaPlayer::~MediaPlayer() {
    std::optional<Pending> seek, preroll;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        seek = take(state_->seekCompletion);
        preroll = take(state_->preroll);
        // Event calls that are queued but not begun see this flag and skip their handler.
        for (Observer& observer : state_->observers) *observer.alive = false;
        state_->observers.clear();
    }
    state_->worker.reset();
    deliver(std::move(seek), false);
    deliver(std::move(preroll), false);
    state_->video.reset();
    state_->hap.reset();
}

MediaTime MediaPlayer::hostTimeNow() {
    return MediaTime::make(nowNs(), kNanoscale);
}

const MediaAsset& MediaPlayer::asset() const { return *state_->asset; }
MediaTime MediaPlayer::duration() const { return state_->duration; }
bool MediaPlayer::isHap() const { return state_->hap != nullptr; }

float MediaPlayer::rate() const {
    return float(state_->publishedClock.load().rate);
}

MediaTime MediaPlayer::currentTime() const {
    return state_->timeOf(state_->publishedClock.load(), nowNs());
}

// Re-anchors the clock at the target and the start's host time. If the target differs from where
// the clock stands, it also becomes a frame seek, and the clock holds there until
// frameSeekEnded().
void MediaPlayer::setRate(float rate, const MediaTime& itemTime, const MediaTime& hostTime) {
    // NaN compares false with everything, so the sign test alone would let it through; isfinite()
    // catches it and the infinities.
    if (rate < 0 || !std::isfinite(rate)) {
        KLOG_WARN("{}: rate {} not supported, pausing", state_->asset->path(), rate);
        rate = 0;
    }
    // Held until the frame seek has been handed over, so two callers cannot pass their seeks to
    // the source in the opposite order to their clock changes.
    std::lock_guard control(state_->control);
    std::optional<Pending> preroll, replacedSeek;
    std::optional<uint64_t> jump;
    MediaTime target;
    {
        std::lock_guard lock(state_->mutex);
        const int64_t now = nowNs();
        const MediaTime current = state_->currentLocked(now);
        target = itemTime.isNumeric() ? state_->clamp(itemTime) : current;
        // Asking for the time the clock already shows is no jump: nothing is decoded again, and a
        // seek under way to that same time goes on with its completion.
        if (target != current) {
            jump = ++state_->seekGeneration;
            replacedSeek = take(state_->seekCompletion);
            state_->clock.seeking = true;
            state_->endPosted = false;
        }
        if (rate != 0) {
            preroll = take(state_->preroll);
            ++state_->prerollGeneration;
        }
        state_->clock.anchorItem = target;
        // Remembers whether the caller chose the host time; frameSeekEnded() then leaves the
        // anchor alone.
        state_->anchorHostFixed = hostTime.isNumeric();
        state_->clock.anchorHost = state_->anchorHostFixed ? toNs(hostTime) : now;
        state_->clock.rate = rate;
        state_->clockChanged();
    }
    deliver(std::move(preroll), false);
    deliver(std::move(replacedSeek), false);
    if (jump) {
        state_->postEvent(MediaPlayerEvent::TimeJumped);
        state_->seekFrames(target, *jump);
    }
    // Returns at once while the jump is still seeking; frameSeekEnded() schedules the check then.
    state_->scheduleEndCheck();
}

void MediaPlayer::pause() {
    setRate(0);
}

void MediaPlayer::pauseAt(const MediaTime& time) {
    std::lock_guard control(state_->control);
    {
        std::lock_guard lock(state_->mutex);
        const int64_t now = nowNs();
        const MediaTime current = state_->currentLocked(now);
        // During a seek the clock stays at the seek's target, so moving it ahead would part it
        // from the frames being fetched.
        const bool ahead = time.isNumeric() && !state_->clock.seeking && state_->clamp(time) > current;
        state_->clock.anchorItem = ahead ? state_->clamp(time) : current;
        state_->anchorHostFixed = false;
        state_->clock.anchorHost = now;
        state_->clock.rate = 0;
        state_->clockChanged();
    }
}

// Example at 25 frames a second and rate 1: told to stop when the clock read 2.00 s but run when
// it reads 2.05 s, the frame index falls from 51 to 50, so the frames are sought back to 2.00 s.
// No seek completion can be waiting in that case, since during a seek both readings equal the
// anchor.
void MediaPlayer::pauseAtHostTime(const MediaTime& hostTime) {
    std::lock_guard control(state_->control);
    std::optional<uint64_t> back;
    MediaTime target;
    {
        std::lock_guard lock(state_->mutex);
        const int64_t now = nowNs();
        const MediaTime current = state_->currentLocked(now);
        target = hostTime.isNumeric() && toNs(hostTime) < now ? state_->timeOf(state_->clock, toNs(hostTime)) : current;
        // Within the frame it shows now nothing is decoded again; an earlier frame may be let go.
        if (target < current && state_->frameDuration.isNumeric() &&
            state_->frameIndexOf(target) != state_->frameIndexOf(current)) {
            back = ++state_->seekGeneration;
            state_->clock.seeking = true;
            state_->endPosted = false;
        }
        state_->clock.anchorItem = target;
        state_->anchorHostFixed = false;
        state_->clock.anchorHost = now;
        state_->clock.rate = 0;
        state_->clockChanged();
    }
    if (back) state_->seekFrames(target, *back);
}

// The clock may land on a frame's start while the frames are sought for the time asked for; both
// lie in the same frame. toleranceAfter counts only towards whether the seek is exact.
void MediaPlayer::seekToTime(const MediaTime& time, const MediaTime& toleranceBefore,
                             const MediaTime& toleranceAfter, DispatchQueue& queue,
                             Completion completion) {
    std::lock_guard control(state_->control);
    const MediaTime target = state_->clamp(time);
    MediaTime landing = target;
    const bool exact = toleranceBefore == MediaTime::zero() && toleranceAfter == MediaTime::zero();
    if (!exact && state_->frameDuration.isNumeric()) {
        const MediaTime& frame = state_->frameDuration;
        const MediaTime start = MediaTime::make(state_->frameIndexOf(target) * frame.value, frame.timescale);
        // With frames of 1/25 s, a seek to 1.03 s falls in frame 25, which starts at 1.00 s. A
        // toleranceBefore of 0.05 s covers the 0.03 s between, so the clock lands on 1.00 s.
        if (target - start <= toleranceBefore) landing = start;
    }
    std::optional<Pending> replaced, preroll;
    uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        generation = ++state_->seekGeneration;
        replaced = take(state_->seekCompletion);
        // Stored before the frame seek starts, so an ending that comes at once already finds it.
        state_->seekCompletion = Pending{generation, &queue, std::move(completion)};
        preroll = take(state_->preroll);
        ++state_->prerollGeneration;
        state_->clock.anchorItem = landing;
        state_->clock.anchorHost = nowNs();
        state_->anchorHostFixed = false;
        state_->clock.seeking = true;
        state_->endPosted = false;
        state_->clockChanged();
    }
    deliver(std::move(replaced), false);
    deliver(std::move(preroll), false);
    state_->postEvent(MediaPlayerEvent::TimeJumped);
    state_->seekFrames(target, generation);
}

// The seek's generation stays as it is, so its ending still releases the clock; it just finds no
// completion to run.
void MediaPlayer::cancelPendingSeeks() {
    std::optional<Pending> cancelled;
    {
        std::lock_guard lock(state_->mutex);
        cancelled = take(state_->seekCompletion);
    }
    deliver(std::move(cancelled), false);
}

void MediaPlayer::prerollAtRate(float, DispatchQueue& queue, Completion completion) {
    // Frames decode forward at any rate, so the rate asked for changes nothing here.
    std::optional<Pending> replaced;
    // Zero marks the playing case. Real prerolls count from 1, as the counter is raised before it
    // is read.
    uint64_t generation = 0;
    MediaTime at;
    bool held = true;
    // Read before the clock: a seek that slips in between shows as a changed count and makes the
    // wait answer false, where the other order could accept frames for a stale time.
    const uint64_t seeks = state_->frameSeekCount();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->clock.rate != 0) {
            replaced = Pending{0, &queue, std::move(completion)};  // nothing to preroll: playing
        } else {
            replaced = take(state_->preroll);
            generation = ++state_->prerollGeneration;
            state_->preroll = Pending{generation, &queue, std::move(completion)};
            at = state_->currentLocked(nowNs());
            held = state_->clock.seeking;
        }
    }
    deliver(std::move(replaced), false);
    if (generation == 0) return;
    // Decoded already (a seek that just landed): answered without a turn of the worker.
    if (!held && state_->framesReadyAt(at, 0.0, seeks)) {
        state_->endPreroll(generation, true);
        return;
    }
    // A queued task holds no strong reference, so it does nothing when the player has gone.
    std::weak_ptr<State> weak = state_;
    state_->worker->async([weak, generation] {
        if (auto state = weak.lock()) state->runPreroll(generation);
    });
}

void MediaPlayer::cancelPendingPrerolls() {
    std::optional<Pending> cancelled;
    {
        std::lock_guard lock(state_->mutex);
        cancelled = take(state_->preroll);
        ++state_->prerollGeneration;
    }
    deliver(std::move(cancelled), false);
}

int MediaPlayer::addEventObserver(DispatchQueue& queue, EventHandler handler) {
    std::lock_guard lock(state_->mutex);
    const int token = state_->nextToken++;
    state_->observers.push_back(
        {token, &queue, std::move(handler), std::make_shared<std::atomic<bool>>(true)});
    return token;
}

// Sets the shared flag before erasing, since calls already queued carry their own copy of the
// handler.
void MediaPlayer::removeEventObserver(int token) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->observers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->token != token) continue;
        *it->alive = false;
        list.erase(it);
        return;
    }
}

bool MediaPlayer::hasNewFrameForItemTime(const MediaTime& time) const {
    return state_->video ? state_->video->hasNewFrameForItemTime(time)
                         : state_->hap->hasNewFrameForItemTime(time);
}

VideoFrameRef MediaPlayer::copyFrameForItemTime(const MediaTime& time, MediaTime* displayTime) {
    return state_->video ? state_->video->copyFrameForItemTime(time, displayTime) : nullptr;
}

HapFrameRef MediaPlayer::copyHapFrameForItemTime(const MediaTime& time, MediaTime* displayTime) {
    return state_->hap ? state_->hap->copyFrameForItemTime(time, displayTime) : nullptr;
}

// ---- inside ----

void MediaPlayer::State::postEvent(MediaPlayerEvent event) {
    // Works on a copy of the list, so the observers' queues are entered without holding the mutex.
    std::vector<Observer> targets;
    {
        std::lock_guard lock(mutex);
        targets = observers;
    }
    for (Observer& observer : targets)
        observer.queue->async([handler = std::move(observer.handler), alive = observer.alive, event] {
            if (*alive) handler(event);
        });
}

void MediaPlayer::State::seekFrames(const MediaTime& target, uint64_t generation) {
    std::weak_ptr<State> weak = self;
    auto ended = [weak, generation](bool finished) {
        if (auto state = weak.lock()) state->frameSeekEnded(generation, finished);
    };
    if (video)
        video->seekToTime(target, ended);
    else
        hap->seekToTime(target, ended);
}

void MediaPlayer::State::frameSeekEnded(uint64_t generation, bool finished) {
    std::optional<Pending> done;
    {
        std::lock_guard lock(mutex);
        // A replaced seek's completion already ran when it was replaced.
        if (stopping || generation != seekGeneration) return;
        // Released even when the seek ended unfinished; otherwise the clock would hold until the
        // next seek.
        clock.seeking = false;
        // Restarting from now keeps the decoding time out of playback. With a fixed start the
        // clock catches up instead: due at 10.0 s and decoded at 10.2 s, at rate 1 it reads 0.2 s
        // past its target at once.
        if (!anchorHostFixed) clock.anchorHost = nowNs();
        clockChanged();
        if (seekCompletion && seekCompletion->generation == generation) done = take(seekCompletion);
    }
    deliver(std::move(done), finished);
    scheduleEndCheck();
}

// Waits in slices of 20 ms and reads the state anew between them, so a cancel, a replacement or
// the destructor is noticed soon, and the time waited for follows the clock.
void MediaPlayer::State::runPreroll(uint64_t generation) {
    const int64_t deadline = nowNs() + int64_t(kPrerollTimeoutSeconds * kNanoscale);
    bool ready = false;
    for (;;) {
        MediaTime t;
        bool held;
        const uint64_t seeks = frameSeekCount();
        {
            std::lock_guard lock(mutex);
            if (stopping || generation != prerollGeneration) return;
            t = currentLocked(nowNs());
            held = clock.seeking;
        }
        if (framesReadyAt(t, 0.02, seeks)) {
            if (!held) {
                ready = true;
                break;
            }
            // The frames are there but the seek's completion is still on its way: let it
            // report first, as the seek came first.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (frameSeekCount() != seeks) continue;  // `t` and `held` may be of before that seek
        if (!held && framesEnded()) break;         // nothing decodable at this time
        if (nowNs() > deadline) {
            KLOG_WARN("{}: preroll gave up: no frame decoded at {}", asset->path(), t.seconds());
            break;
        }
    }
    endPreroll(generation, ready);
}

void MediaPlayer::State::endPreroll(uint64_t generation, bool ready) {
    std::optional<Pending> done;
    {
        std::lock_guard lock(mutex);
        // An overtaken preroll has another number, and a cancelled or destroyed one has an empty
        // slot; either way nothing runs twice.
        if (generation == prerollGeneration) done = take(preroll);
    }
    deliver(std::move(done), ready);
}

void MediaPlayer::State::scheduleEndCheck() {
    // Under the lock, so the destructor's `stopping` is seen before the worker goes away.
    std::lock_guard lock(mutex);
    if (stopping || clock.rate <= 0 || clock.seeking || endPosted || !duration.isNumeric()) return;
    const int64_t left = toNs(duration) - toNs(currentLocked(nowNs()));
    // The item time left is turned into host time: 6 s left at rate 2 gives a wait of 3 s. A clock
    // already at the end gives zero, and the check runs without delay.
    const auto wait = std::chrono::nanoseconds(std::max<int64_t>(0, std::llround(double(left) / clock.rate)));
    std::weak_ptr<State> weak = self;
    worker->asyncAfter(wait, [weak, generation = clockGeneration] {
        if (auto state = weak.lock()) state->checkEnd(generation);
    });
}

void MediaPlayer::State::checkEnd(uint64_t generation) {
    bool reached;
    {
        std::lock_guard lock(mutex);
        if (stopping || generation != clockGeneration || endPosted) return;
        // The flag is set under the same lock as the test, so two checks of the same generation
        // cannot both post.
        reached = endPosted = currentLocked(nowNs()) >= duration;
    }
    if (reached)
        postEvent(MediaPlayerEvent::EndReached);
    else
        scheduleEndCheck();  // host-time rounding: not quite there yet
}
