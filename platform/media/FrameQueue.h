#pragma once
// The queue of frames a source keeps ahead of playback, with its seek bookkeeping and its worker
// loop, shared by VideoFrameSource and HapFrameSource (for their own state only; no public
// header includes it). A source derives its state from FrameQueue, says when the worker should
// read further and how it seeks and reads, and converts item times to the ticks used here: the
// stream's time base, the file's start offset included.
//
// `mutex` guards the shared fields. Functions marked "under the lock" expect the caller to hold
// it and those marked "worker" run on the worker thread; all others take the lock themselves and
// may be called from any thread. The lock is held for bookkeeping only: no decoding, converting
// or freeing of frames dropped by a seek happens under it, as the render thread reads here.
// A real-time thread (RealTimeThread.h) never waits for it: while it is busy the queue stays as
// it is, a reader is handed the frame handed last again and finds no new frame.

#include "MediaError.h"
#include "MediaTime.h"
#include "RealTimePost.h"
#include "RealTimeThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class FrameRef>
class FrameQueue {
public:
    struct Seek {
        MediaTime time;
        std::function<void(bool)> completion;
    };

    virtual ~FrameQueue() = default;

    static void complete(std::optional<Seek>& seek, bool finished) {
        if (seek && seek->completion) seek->completion(finished);
    }

    // Worker: the thread's body. Carries out seeks and otherwise reads ahead while wantsMore().
    void runWorker() {
        for (;;) {
            std::optional<Seek> seek;
            uint64_t gen;
            {
                std::unique_lock lock(mutex);
                workerWake.wait(
                    lock, [this] { return stop || pendingSeek || (positioned && wantsMore()); });
                if (stop) return;
                seek.swap(pendingSeek);
                gen = generation;
            }
            if (seek)
                performSeek(std::move(*seek), gen);
            else
                readAhead(gen);
        }
    }

    // Drops the queue at once and hands the seek to the worker, replacing a pending one. A seek
    // to the time of the one under way joins it; one to where the last seek landed, with no
    // frame handed out or let go since, has nothing to do and completes at once, here.
    void requestSeek(const MediaTime& time, std::function<void(bool)> completion) {
        std::optional<Seek> replaced;
        std::function<void(bool)> replacedJoined;
        Frames dropped;  // freed after the lock, which the render thread reads under
        FrameRef handed;
        bool landed;
        {
            std::lock_guard lock(mutex);
            const bool sameTarget = !stop && time.isNumeric() && time == seekTarget;
            if (sameTarget && seekActive) {
                joined.push_back(std::move(completion));
                return;
            }
            landed = sameTarget && standsAtSeek;
            if (!landed) {
                handed = lastHanded.exchange(nullptr);
                ++generation;
                replaced.swap(pendingSeek);
                pendingSeek = Seek{time, std::move(completion)};
                replacedJoined = takeJoined();
                seekTarget = time;
                standsAtSeek = false;
                seekActive = true;
                positioned = false;
                dropped.swap(queue);
                resetReadAhead(false);
                ended = false;
                lastHandedSerial = 0;
            }
        }
        if (landed) {
            if (completion) completion(true);
            return;
        }
        workerWake.notify_all();
        frameReady.notify_all();
        complete(replaced, false);
        if (replacedJoined) replacedJoined(false);
    }

    void cancelPendingSeeks() {
        std::optional<Seek> cancelled;
        std::function<void(bool)> cancelledJoined;
        {
            std::lock_guard lock(mutex);
            if (!seekActive) return;
            ++generation;
            seekActive = false;
            seekTarget = MediaTime::invalid();
            cancelled.swap(pendingSeek);
            cancelledJoined = takeJoined();
        }
        frameReady.notify_all();
        complete(cancelled, false);
        if (cancelledJoined) cancelledJoined(false);
    }

    // Ends the worker's loop and every other loop of the source that watches `stop`. The source
    // joins its threads, then completes the returned seek (if any) with false.
    [[nodiscard]] std::optional<Seek> requestStop() {
        std::optional<Seek> pending;
        {
            std::lock_guard lock(mutex);
            stop = true;
            ++generation;
            pending.swap(pendingSeek);
            if (auto others = takeJoined()) {
                auto own = pending ? std::move(pending->completion) : nullptr;
                auto both = [own = std::move(own), others = std::move(others)](bool finished) {
                    if (own) own(finished);
                    others(finished);
                };
                pending = Seek{MediaTime::invalid(), std::move(both)};
            }
        }
        workerWake.notify_all();
        frameReady.notify_all();
        return pending;
    }

    bool hasNewFrameAt(int64_t t) const {
        const auto lock = RealTimeThread::lockForReading(mutex);
        if (!lock.owns_lock()) return false;
        const long index = indexFor(t);
        return index >= 0 && queue[size_t(index)].serial != lastHandedSerial;
    }

    FrameRef copyFrameAt(int64_t t, MediaTime* displayTime) {
        FrameRef frame = lastHanded.load();
        FrameRef previous;  // freed after the lock
        bool taken = false;
        {
            // A real-time reader that finds the worker (or a seek) holding the queue hands the
            // frame it handed last again, or none yet: the next pass takes the new one.
            const auto lock = RealTimeThread::lockForReading(mutex);
            if (lock.owns_lock()) {
                const long index = indexFor(t);
                if (index < 0) return nullptr;
                releaseBefore(index);
                standsAtSeek = false;
                lastHandedSerial = queue.front().serial;
                frame = queue.front().frame;
                previous = lastHanded.exchange(frame);
                taken = true;
            }
        }
        // The frame handed before may be held nowhere else: a real-time reader does not free it.
        RealTimeThread::releaseElsewhere(std::move(previous));
        if (taken) workerWake.notify_all();
        if (frame && displayTime) *displayTime = frame->presentationTime();
        return frame;
    }

    // Changes with every seek and cancel. Read before the time a wait is for, it tells whether a
    // seek came in between: that time may belong to the position the seek replaced.
    uint64_t seekCount() const {
        std::lock_guard lock(mutex);
        return generation;
    }

    // With `since` (seekCount() read before `t` was), false at once when a seek came since, and
    // nothing is released: frames before a stale time may be those the new position shows.
    bool waitFor(int64_t t, double timeoutSeconds, std::optional<uint64_t> since = std::nullopt) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(timeoutSeconds));
        Frames released;  // freed after the lock (declared before it)
        std::unique_lock lock(mutex);
        const auto replaced = [&] { return stop || (since && generation != *since); };
        for (;;) {
            if (replaced()) return false;
            if (positioned) {
                long index = indexFor(t);
                if (index > 0) {
                    releaseBefore(index, &released);
                    workerWake.notify_all();
                    index = 0;
                }
                if (isExact(index, t)) return true;
                // The reader has taken the frames up to and past `t` already (a read-ahead
                // ring does): nothing at `t` is left to come, and the reader holds it.
                if (index < 0 && readPast(t)) return true;
                if (ended) return false;
            } else if (!seekActive) {
                return false;  // a cancelled seek: nothing comes until the next one
            }
            if (frameReady.wait_until(lock, deadline) == std::cv_status::timeout)
                return !replaced() && positioned && isExact(indexFor(t), t);
        }
    }

    bool isAtEnd() const {
        std::lock_guard lock(mutex);
        return positioned && ended;
    }

    MediaError error() const {
        std::lock_guard lock(mutex);
        return fatal;
    }

protected:
    struct Queued {
        int64_t pts;  // ticks
        uint64_t serial;
        FrameRef frame;
    };

    // What a seek found: the frame showing at its time and the one after, either may be missing.
    struct Found {
        FrameRef frame;
        int64_t pts = 0;
    };

    // Under the lock, positioned: the worker should read another frame.
    virtual bool wantsMore() const = 0;
    // Worker: goes to `seek.time` and lands with finishSeek(), or completes the seek with false
    // when isCurrent(gen) turns false on the way.
    virtual void performSeek(Seek seek, uint64_t gen) = 0;
    // Worker: reads one frame further for the queue, unless `gen` is no longer current.
    virtual void readAhead(uint64_t gen) = 0;
    // Under the lock, when a seek is requested (trackEnded false) and when it lands: drops what
    // the source holds beyond the queue and notes whether the track has ended.
    virtual void resetReadAhead(bool /*trackEnded*/) {}

    bool isCurrent(uint64_t gen) const {
        std::lock_guard lock(mutex);
        return generation == gen && !stop;
    }

    // Worker: queues what the seek found unless a later seek or a cancel replaced it meanwhile
    // (the newer one owns the queue then), and runs its completion.
    void finishSeek(Seek seek, uint64_t gen, Found shown, Found next, bool holdsEarlier,
                    bool trackEnded) {
        bool finished = false;
        std::function<void(bool)> others;
        Frames dropped;  // freed after the lock
        {
            std::lock_guard lock(mutex);
            if (generation == gen && !stop) {
                others = takeJoined();
                standsAtSeek = true;
                dropped.swap(queue);
                resetReadAhead(trackEnded);
                if (shown.frame) queue.push_back({shown.pts, nextSerial++, std::move(shown.frame)});
                if (next.frame) queue.push_back({next.pts, nextSerial++, std::move(next.frame)});
                frontHoldsEarlier = holdsEarlier;
                ended = trackEnded;
                positioned = true;
                seekActive = false;
                frameReady.notify_all();
                finished = true;
            }
        }
        if (seek.completion) seek.completion(finished);
        if (others) others(finished);
    }

    // Under the lock: queues a frame read ahead; a missing one, or one not after the last queued
    // (a repeated or out-of-order timestamp), is left out.
    void appendInOrder(int64_t pts, FrameRef frame) {
        if (frame && (queue.empty() || pts > queue.back().pts))
            queue.push_back({pts, nextSerial++, std::move(frame)});
    }

    mutable std::mutex mutex;
    std::condition_variable workerWake;
    std::condition_variable frameReady;
    // Dropping frames from the front keeps the storage: the render thread reads and drops without
    // freeing memory.
    using Frames = std::vector<Queued>;
    Frames queue;
    bool frontHoldsEarlier = true;  // the queue's first frame also shows before its own time
    bool positioned = true;         // the queue follows a finished seek (or the start)
    bool ended = false;             // no frame comes after the queue's last
    bool stop = false;
    bool seekActive = false;  // pending or being carried out
    uint64_t generation = 0;  // changes with every seek and cancel
    std::optional<Seek> pendingSeek;
    MediaTime seekTarget = MediaTime::invalid();  // the last seek's, while it is not cancelled
    bool standsAtSeek = false;  // positioned where it landed, nothing handed out or let go since
    std::vector<std::function<void(bool)>> joined;  // seeks to the time of the one under way
    uint64_t nextSerial = 1;
    uint64_t lastHandedSerial = 0;
    // The frame of lastHandedSerial, or nullptr since a seek: written under the lock, read
    // without it by a real-time reader that found the lock busy.
    std::atomic<FrameRef> lastHanded;
    MediaError fatal;

private:
    // Under the lock: the completions of the seeks that joined the one under way, as one.
    std::function<void(bool)> takeJoined() {
        if (joined.empty()) return {};
        return [all = std::exchange(joined, {})](bool finished) {
            for (const auto& completion : all)
                if (completion) completion(finished);
        };
    }

    // Under the lock: the queued frame showing at `t`, -1 for none.
    long indexFor(int64_t t) const {
        if (!positioned || queue.empty()) return -1;
        long found = -1;
        for (size_t i = 0; i < queue.size() && queue[i].pts <= t; ++i) found = long(i);
        if (found < 0 && frontHoldsEarlier) found = 0;
        return found;
    }

    // Under the lock: the frame at `index` shows at `t` for sure, as no frame can still be queued
    // between the two; so does the frame a seek to `t` landed on, which starts at `t` itself.
    bool isExact(long index, int64_t t) const {
        if (index < 0) return false;
        return size_t(index) + 1 < queue.size() || ended || t < queue[size_t(index)].pts ||
               (standsAtSeek && t == queue[size_t(index)].pts);
    }

    // Under the lock: the reader released the frame showing at `t` by reading a later one.
    bool readPast(int64_t t) const {
        return lastHandedSerial != 0 && !frontHoldsEarlier && !queue.empty() && queue.front().pts > t;
    }

    // Under the lock. With `released`, the frames dropped move there, to be freed by the caller
    // once the lock is let go; without, the reader itself lets go of them here, a real-time one
    // through the hand-off thread.
    void releaseBefore(long index, Frames* released = nullptr) {
        if (index > 0) {
            if (released)
                std::move(queue.begin(), queue.begin() + index, std::back_inserter(*released));
            else
                for (long i = 0; i < index; ++i)
                    RealTimeThread::releaseElsewhere(std::move(queue[size_t(i)].frame));
            queue.erase(queue.begin(), queue.begin() + index);
            frontHoldsEarlier = false;
            standsAtSeek = false;
        }
    }
};
