#pragma once
// One cue's voice in the engine's mixer: a queue of scheduled PCM buffers played in order on
// one mixer bus, from now or from a given engine sample time, at a volume, with post-fader
// levels per channel.
//
// Threads: schedule, play, stop and volume may be called from any thread, concurrently; the
// engine's render thread consumes the buffers without locks or allocation: scheduled buffers
// reach it through a lock-free list, and played or dropped ones leave it, with their
// completions, to the engine's housekeeping thread, which runs the completions and frees them.
//
// Ownership: the player owns its node (shared_ptr); the engine holds it while it is connected
// and frees it on its housekeeping thread once no render cycle can still see it.

#include "PcmBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class KavioAudioPlayerNode {
public:
    using Completion = std::function<void()>;
    static constexpr uint32_t kMeteredChannels = 32;
    // A start time meaning "at the next render cycle".
    static constexpr int64_t kNow = INT64_MIN;
    static constexpr int64_t kNoStop = INT64_MAX;
    static constexpr int64_t kStopped = INT64_MIN;  // a timed stop that was reached

    KavioAudioPlayerNode() = default;
    ~KavioAudioPlayerNode();
    KavioAudioPlayerNode(const KavioAudioPlayerNode&) = delete;
    KavioAudioPlayerNode& operator=(const KavioAudioPlayerNode&) = delete;

    // Queues the buffer after those already scheduled. `completion` runs on the engine's
    // housekeeping thread once the buffer has been played to its end; never for a buffer that
    // stop() dropped. Null or empty buffers are ignored.
    void scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion = {});
    // Starts playing at the next cycle, or at engine sample time `sampleTime` (frames before
    // it stay silent; a time already passed starts at once).
    void play(int64_t sampleTime = kNow);
    // Stops and drops every buffer scheduled so far, without their completions.
    void stop();
    // Plays what is scheduled up to engine sample time `sampleTime`, then falls silent and drops
    // it: a transport change at the clock's tick takes effect at the tick's sample, as the start
    // of the player taking over does, so nothing falls silent between them. Buffers scheduled
    // from now on wait for the next play().
    void stopAt(int64_t sampleTime);
    // Buffers scheduled from now on wait behind those playing, until commitHeldBuffers() makes
    // them the ones that play from the next cycle and drops the rest: a seek while playing reads
    // its new place while the old one still sounds. Placed at engine sample time `placedAt`,
    // their first frame belongs there: what of them falls due before they come to play is
    // passed over, so a read that took its time still sounds on the clock. Placed buffers are
    // scheduled from one thread at a time.
    void holdNewBuffers(int64_t placedAt = kNow);
    void commitHeldBuffers();
    // Whether it plays on: false from a stop or a timed stop on.
    bool isPlaying() const {
        return playing_.load(std::memory_order_acquire) && stopTime_.load(std::memory_order_acquire) == kNoStop;
    }

    // Whether a timed stop still has samples to play.
    bool isStopping() const {
        const int64_t stopTime = stopTime_.load(std::memory_order_acquire);
        return playing_.load(std::memory_order_acquire) && stopTime != kNoStop && stopTime != kStopped;
    }
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
    // The start time of the last play() (kNow for "at once").
    int64_t startSampleTime() const { return startTime_.load(std::memory_order_relaxed); }
    // The engine sample time at which the buffers playing now began to sound (placed buffers:
    // where their first frame belongs): those of the last play() or commit. kNow until they have.
    int64_t firstSampleTime() const { return firstSample_.load(std::memory_order_acquire); }

    // Engine side. ------------------------------------------------------------------------
    struct Item {
        std::shared_ptr<const PcmBuffer> buffer;
        Completion completion;
        uint64_t generation = 0;
        int64_t placedAt = kNow;  // see holdNewBuffers
        uint32_t position = 0;
        bool played = false;
        Item* next = nullptr;
    };
    // The list the render thread hands finished items to (lock-free push, whole-list take).
    struct RetireList {
        std::atomic<Item*> head{nullptr};
        void push(Item* item);
        Item* takeAll() { return head.exchange(nullptr, std::memory_order_acq_rel); }
    };
    // Render thread: adds this node's frames of the cycle starting at engine sample time
    // `cycleStart` into `planes`, and measures them when metering is on. Whether the next cycle
    // has anything to do: false once the node neither plays nor has meters to bring down, until
    // it is given work (which raises the wake flag).
    bool render(float* const* planes, uint32_t channels, uint32_t frames, int64_t cycleStart, RetireList& retired);
    // The engine's flag for this node's bus, raised now and by every schedule, play, stop and
    // commit from then on; nullptr when the node leaves its bus. Under the engine's bus guard.
    void setWakeFlag(std::atomic<bool>* flag);
    void setMetering(bool on) { metering_.store(on, std::memory_order_relaxed); }
    // The last cycle's average power of channel c in dB (-120 for silence or no data).
    float averagePower(uint32_t channel) const;
    void resetMeters();

private:
    void wake() {
        if (std::atomic<bool>* flag = wake_.load(std::memory_order_acquire)) flag->store(true, std::memory_order_release);
    }

    std::atomic<Item*> inbox_{nullptr};  // newest first
    Item* queueHead_ = nullptr;          // render thread only, oldest first
    Item* queueTail_ = nullptr;
    // Buffers carry the generation they were scheduled in; the node plays those of playGeneration_,
    // drops older ones and keeps newer ones waiting.
    std::atomic<uint64_t> generation_{0};
    std::atomic<uint64_t> playGeneration_{0};
    std::atomic<bool> playing_{false};
    std::atomic<int64_t> stopTime_{kNoStop};  // while playing_: the sample it falls silent at
    std::atomic<int64_t> startTime_{kNow};
    std::atomic<float> volume_{1.0f};
    std::atomic<std::atomic<bool>*> wake_{nullptr};
    std::atomic<int64_t> firstSample_{kNow};
    uint64_t soundedGeneration_ = UINT64_MAX;  // render thread only: whose first sample firstSample_ is
    // The generation held with a place, and the place (holdNewBuffers).
    std::atomic<uint64_t> placedGeneration_{UINT64_MAX};
    std::atomic<int64_t> placedAt_{kNow};
    // Render thread only: the placed generation being passed over to its place, and how much of it.
    uint64_t passingGeneration_ = UINT64_MAX;
    int64_t passedFrames_ = 0;
    std::atomic<bool> metering_{false};
    std::array<std::atomic<float>, kMeteredChannels> power_{};
};
