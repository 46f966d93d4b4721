/*
 * Mixes a queue of PCM buffers into the output one render cycle at a time, while other threads
 * schedule, start and stop without locks. New buffers go onto an atomic inbox stack, which render
 * moves to a queue that it alone walks; played and dropped items go to the caller's retire list,
 * so render frees nothing. Each item carries the generation current when it was scheduled, and
 * render sounds only items matching the play generation. A stop, a commit or a reached stop time
 * advances the play generation and so drops older items; a hold or a pending timed stop advances
 * only the scheduling generation, so newer buffers wait.
 */
#include "KavioAudioPlayerNode.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Matches the 1e-12 threshold in render: 10 * log10(1e-12) is -120.
constexpr float kSilenceDb = -120.0f;

void freeList(KavioAudioPlayerNode::Item* item) {
    while (item) delete std::exchange(item, item->next);
}

}  // namespace

// Reads the render queue without synchronisation, so no render may still be running. Retired items
// are not freed here; they belong to the list render pushed them to.
KavioAudioPlayerNode::~KavioAudioPlayerNode() {
    freeList(inbox_.exchange(nullptr));
    freeList(queueHead_);
}

// A failed exchange reloads the current head into item->next, so the loop needs no body. The
// newest retired item ends up first.
void KavioAudioPlayerNode::RetireList::push(Item* item) {
    item->next = head.load(std::memory_order_relaxed);
    while (!head.compare_exchange_weak(item->next, item, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void KavioAudioPlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) {
    // A buffer with nothing to play is dropped without its completion being called, so a refill
    // must not depend on one.
    if (!buffer || buffer->frameLength() == 0 || buffer->format().channelCount() == 0) return;
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    // Only buffers of the held generation take the hold's place. The next stop or hold moves the
    // generation on, which ends the placement without clearing it.
    const int64_t placedAt = placedGeneration_.load(std::memory_order_acquire) == generation
                                 ? placedAt_.load(std::memory_order_relaxed)
                                 : kNow;
    auto* item = new Item{std::move(buffer), std::move(completion), generation, placedAt};
    item->next = inbox_.load(std::memory_order_relaxed);
    while (!inbox_.compare_exchange_weak(item->next, item, std::memory_order_release, std::memory_order_relaxed)) {
    }
    wake();
}

void KavioAudioPlayerNode::setWakeFlag(std::atomic<bool>* flag) {
    wake_.store(flag, std::memory_order_release);
    wake();
}

// The playing flag is stored last with release order, so a render that sees it set also sees the
// start time, the cleared stop time and the play generation stored before it.
void KavioAudioPlayerNode::play(int64_t sampleTime) {
    firstSample_.store(kNow, std::memory_order_relaxed);
    // What waited behind a timed stop plays now; the stop's remainder is dropped.
    playGeneration_.store(generation_.load(std::memory_order_acquire), std::memory_order_release);
    stopTime_.store(kNoStop, std::memory_order_relaxed);
    startTime_.store(sampleTime, std::memory_order_relaxed);
    playing_.store(true, std::memory_order_release);
    wake();
}

// Moves both generations on together, so everything scheduled so far turns stale at once: with
// generation 4 queued, both become 5 and the next render retires the 4s. Buffers scheduled
// afterwards carry 5 and wait for play().
void KavioAudioPlayerNode::stop() {
    playing_.store(false, std::memory_order_release);
    stopTime_.store(kNoStop, std::memory_order_relaxed);
    playGeneration_.store(generation_.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
    wake();
}

void KavioAudioPlayerNode::stopAt(int64_t sampleTime) {
    if (!playing_.load(std::memory_order_acquire)) {
        stop();
        return;
    }
    // Only the scheduling generation moves: what is queued still sounds up to the stop time, while
    // buffers scheduled from here on wait behind it.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    stopTime_.store(sampleTime, std::memory_order_release);
    wake();
}

void KavioAudioPlayerNode::holdNewBuffers(int64_t placedAt) {
    placedAt_.store(placedAt, std::memory_order_relaxed);
    const uint64_t held = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Published after placedAt_ with release order, so a scheduler that finds its generation here
    // also reads the matching place. UINT64_MAX matches no generation in use, so a hold at kNow
    // leaves its buffers unplaced.
    placedGeneration_.store(placedAt == kNow ? UINT64_MAX : held, std::memory_order_release);
}

// Makes the held generation the playing one: the next render drops the older buffers and goes
// straight on with the held ones. Resetting firstSample_ keeps the previous pass's place from
// being taken for the new one's.
void KavioAudioPlayerNode::commitHeldBuffers() {
    firstSample_.store(kNow, std::memory_order_relaxed);
    playGeneration_.store(generation_.load(std::memory_order_acquire), std::memory_order_release);
    wake();
}

float KavioAudioPlayerNode::averagePower(uint32_t channel) const {
    return channel < kMeteredChannels ? power_[channel].load(std::memory_order_relaxed) : kSilenceDb;
}

void KavioAudioPlayerNode::resetMeters() {
    for (auto& p : power_) p.store(kSilenceDb, std::memory_order_relaxed);
}

bool KavioAudioPlayerNode::render(float* const* planes, uint32_t channels, uint32_t frames, int64_t cycleStart,
                                  RetireList& retired) {
    // The inbox holds the newest first: reverse it onto the end of the queue.
    Item* taken = inbox_.exchange(nullptr, std::memory_order_acquire);
    Item* reversed = nullptr;
    while (taken) {
        Item* next = taken->next;
        taken->next = reversed;
        reversed = taken;
        taken = next;
    }
    if (reversed) {
        if (queueTail_)
            queueTail_->next = reversed;
        else
            queueHead_ = reversed;
        queueTail_ = reversed;
        while (queueTail_->next) queueTail_ = queueTail_->next;
    }

    // Read once per cycle, so a stop or commit made during this render takes effect in the next
    // one.
    const uint64_t generation = playGeneration_.load(std::memory_order_acquire);
    // Buffers scheduled before the last stop or commit never play; newer ones wait their turn.
    const auto dropStale = [&] {
        while (queueHead_ && queueHead_->generation < generation) {
            Item* stale = queueHead_;
            queueHead_ = stale->next;
            if (!queueHead_) queueTail_ = nullptr;
            retired.push(stale);
        }
    };
    dropStale();
    const auto retirePlayedHead = [&] {
        Item* played = queueHead_;
        queueHead_ = played->next;
        if (!queueHead_) queueTail_ = nullptr;
        // Tells a buffer that was played or passed over from one dropped as stale, which keeps the
        // flag unset.
        played->played = true;
        retired.push(played);
    };

    const bool metering = metering_.load(std::memory_order_relaxed);
    float sums[kMeteredChannels] = {};
    uint32_t meteredChannels = 0;
    const int64_t start = startTime_.load(std::memory_order_relaxed);
    const int64_t stopTime = stopTime_.load(std::memory_order_acquire);
    const int64_t cycleEnd = cycleStart + int64_t(frames);
    if (playing_.load(std::memory_order_acquire) && (start == kNow || start < cycleEnd) && stopTime > cycleStart) {
        const float gain = volume_.load(std::memory_order_relaxed);
        // Start and stop fall on exact frames within the cycle: with cycleStart 1000 and 512
        // frames, a start at 1200 gives frame 200 and a stop at 1300 gives end 300, so only frames
        // 200 to 299 sound.
        uint32_t frame = start == kNow || start <= cycleStart ? 0 : uint32_t(start - cycleStart);
        const uint32_t end = stopTime >= cycleEnd ? frames : uint32_t(stopTime - cycleStart);
        while (frame < end && queueHead_) {
            Item* item = queueHead_;
            if (item->generation != generation) {
                dropStale();
                if (queueHead_ && queueHead_->generation > generation) break;  // held for a commit
                continue;
            }
            const PcmBuffer& buffer = *item->buffer;
            if (item->generation != soundedGeneration_) {
                if (item->placedAt != kNow) {
                    // What fell due before now is passed over, over as many buffers and cycles as
                    // it takes; the buffers passed over count as played.
                    if (item->generation != passingGeneration_) {
                        passingGeneration_ = item->generation;
                        passedFrames_ = 0;
                    }
                    // Placed at 1000 and first reached at 11000, a pass is 10000 frames late: a
                    // first buffer of 8192 is passed over whole, then 1808 frames of the next.
                    // passedFrames_ outlives the cycle, so if the queue runs dry meanwhile, the
                    // count goes on with the buffers that arrive later.
                    const int64_t due = cycleStart + int64_t(frame) - item->placedAt - passedFrames_;
                    if (due > 0) {
                        const auto passed = uint32_t(std::min<int64_t>(due, buffer.frameLength() - item->position));
                        item->position += passed;
                        passedFrames_ += passed;
                        if (item->position >= buffer.frameLength()) {
                            retirePlayedHead();
                            continue;
                        }
                    }
                }
                soundedGeneration_ = item->generation;
                // A placed pass records its intended place, not the later frame where sound began,
                // so sample times still map to the right position in the pass.
                firstSample_.store(item->placedAt != kNow ? item->placedAt : cycleStart + int64_t(frame),
                                   std::memory_order_release);
            }
            const uint32_t n = std::min(end - frame, buffer.frameLength() - item->position);
            const uint32_t shared = std::min(buffer.format().channelCount(), channels);
            meteredChannels = std::max(meteredChannels, std::min(buffer.format().channelCount(), kMeteredChannels));
            for (uint32_t c = 0; c < shared; ++c) {
                const float* in = buffer.floatChannelData(c) + item->position;
                float* out = planes[c] + frame;
                float sum = 0;
                for (uint32_t k = 0; k < n; ++k) {
                    const float v = in[k] * gain;
                    // Adds to what the planes already hold; the caller clears them.
                    out[k] += v;
                    sum += v * v;
                }
                if (c < kMeteredChannels) sums[c] += sum;
            }
            frame += n;
            item->position += n;
            if (item->position >= buffer.frameLength()) retirePlayedHead();
        }
    }
    // A timed stop reached: what it played is done, the rest never plays. The flag stays for
    // the next play() to change (writing it here could undo a play() made meanwhile).
    if (stopTime != kNoStop && stopTime != kStopped && stopTime <= cycleEnd) {
        // Both exchanges succeed only if the value is still the one this cycle read, so a play(),
        // stop() or commit made meanwhile is not overwritten.
        uint64_t expected = generation;
        playGeneration_.compare_exchange_strong(expected, generation_.load(std::memory_order_acquire),
                                                std::memory_order_acq_rel);
        int64_t reached = stopTime;
        stopTime_.compare_exchange_strong(reached, kStopped, std::memory_order_acq_rel);
    }
    if (metering && frames > 0)
        for (uint32_t c = 0; c < kMeteredChannels; ++c) {
            // Averaged over the whole cycle, silent frames included: a steady 0.5 gives 0.25,
            // about -6 dB, and half that power if it sounds for only half the cycle. Channels
            // without sound fall to the floor.
            const float meanSquare = c < meteredChannels ? sums[c] / float(frames) : 0.0f;
            power_[c].store(meanSquare > 1e-12f ? std::max(kSilenceDb, 10.0f * std::log10(meanSquare)) : kSilenceDb,
                            std::memory_order_relaxed);
        }
    // A node that sounded this cycle runs the next one too: its meters fall to silence there.
    return meteredChannels > 0 ||
           (playing_.load(std::memory_order_acquire) && stopTime_.load(std::memory_order_acquire) != kStopped);
}
