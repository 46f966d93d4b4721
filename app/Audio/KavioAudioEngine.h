#pragma once
// The one audio processing graph: every cue's player node on its own input bus of our mixer,
// the mix at a fixed processing format (48000 Hz, 32-bit float, planar, N channels) into one
// output stream of the audio backend, bound to the device the output manager chooses.
//
// Threads: set-up, device binding, stop and start run on the main thread; the bus calls,
// metering reads and the format getter on any thread. render() runs on the backend's
// real-time thread and takes no lock, allocates, frees and logs nothing: node changes reach it
// through atomics, and buffers it has finished leave to the engine's housekeeping thread,
// which also runs their completions.
//
// Buses: every cue's player holds one for its life, so a long show holds thousands. They come
// in blocks of kMixerBusBlock, made off the render thread when every bus is held (up to
// kMixerInputBusLimit) and never moved nor freed while the engine lives: the render thread reads
// them without waiting. A bus costs the cycle one flag read while its node has nothing to play:
// the node raises the flag when it is given work, and the cycle that finds it idle lowers it.
//
// Notifications on the default centre: "KavioAudioEngineWillStop" and
// "KavioAudioEngineDidStart" (no object) as their names say, posted synchronously on the
// calling thread; kConfigurationChangeNotification, kDevicesChangedNotification and
// kDefaultOutputChangedNotification (object: the engine) on the backend's notification thread
// when the backend reports those events.

#include "AudioBackend.h"
#include "PcmFormat.h"
#include "PeakLimiter.h"

#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class AudioStream;
class KavioAudioPlayerNode;

class KavioAudioEngine {
public:
    static constexpr uint32_t kMixerBusBlock = 1024;
    static constexpr uint32_t kMixerInputBusLimit = 64 * kMixerBusBlock;
    static constexpr uint32_t kNoBus = UINT32_MAX;
    static constexpr double kSampleRate = 48000.0;
    // Status codes of setAUDeviceID.
    static constexpr int32_t kAudioHardwareBadDeviceError = 0x21646576;  // '!dev'
    static constexpr int32_t kAudioParamError = -50;

    static inline const QString kWillStopNotification = QStringLiteral("KavioAudioEngineWillStop");
    static inline const QString kDidStartNotification = QStringLiteral("KavioAudioEngineDidStart");
    static inline const QString kConfigurationChangeNotification =
        QStringLiteral("KavioAudioEngineConfigurationChange");
    static inline const QString kDevicesChangedNotification = QStringLiteral("KavioAudioHardwareDevicesChanged");
    static inline const QString kDefaultOutputChangedNotification =
        QStringLiteral("KavioAudioHardwareDefaultOutputChanged");

    // The program's engine on AudioBackend::shared(), made on first use.
    static KavioAudioEngine& sharedEngine();
    explicit KavioAudioEngine(std::shared_ptr<AudioBackend> backend);
    ~KavioAudioEngine();
    KavioAudioEngine(const KavioAudioEngine&) = delete;
    KavioAudioEngine& operator=(const KavioAudioEngine&) = delete;

    const std::shared_ptr<AudioBackend>& backend() const { return backend_; }

    // Nothing until the first setupProcessingFormatWithChannels.
    std::optional<PcmFormat> processingFormat() const;
    // A new processing format of `channels` channels (at least 1), discrete in order, or in
    // the stereo layout when `stereoMixDown`; then reconnectMixer. Neither stops nor starts.
    void setupProcessingFormatWithChannels(int channels, bool stereoMixDown);
    // The output stream takes the processing format's channel count at the next start.
    void reconnectMixer();

    // Binds the output to `device`: kAudioHardwareBadDeviceError for 0 or a device that is not
    // present (the binding stays); after binding, kAudioParamError with the "Cannot initialize
    // audio device :-(" alert (on the main queue) when there is no processing format yet;
    // else 0. A running engine moves its stream to the device.
    int32_t setAUDeviceID(AudioDeviceID device);
    AudioDeviceID getAUDeviceID() const;
    int32_t retryAttempts() const { return retryattempts_; }

    bool isRunning() const { return running_; }
    // Posts "KavioAudioEngineWillStop" when running, then stops; always resets the mixer.
    void stopEngine();
    // Opens and starts the output stream; posts "KavioAudioEngineDidStart" on success only.
    void startEngine();
    // The backend's latency of the running output, in seconds (0 when stopped or unknown).
    double outputLatency() const;
    // How often the device ran dry (under-runs the server reported) since the engine was made,
    // over every output stream it has opened. Main thread.
    uint64_t outputUnderruns() const;
    // Drops the sound the output stream holds ahead of the device (up to its latency), so that
    // players just stopped fall silent at once instead of playing out: after the show's stop or
    // panic. Main thread.
    void dropQueuedOutput();

    // The lowest bus no node holds or has reserved, now reserved (a new block of buses when
    // every one is held); kNoBus when all kMixerInputBusLimit are.
    uint32_t nextAvailableMixerInputBus();
    // Connects the node to its reserved bus (replacing a node there); the engine holds it.
    void connectNode(const std::shared_ptr<KavioAudioPlayerNode>& node, uint32_t bus);
    // Disconnects whatever node is on the bus and frees the bus. The engine lets the node go
    // once no render cycle can still see it.
    void disconnectBus(uint32_t bus);
    void enableMeteringOnBus(uint32_t bus);
    // The post-fader average power (dB) of each of `channelCount` channels of the bus; one
    // entry per channel (-120 when the bus has no node), empty for a count of 0 or less.
    std::vector<double> meteringDataOnBus(uint32_t bus, int channelCount) const;

    // The main mixer's output volume: the audible master switch of the device output.
    float outputVolume() const { return outputVolume_.load(std::memory_order_relaxed); }
    void setOutputVolume(float volume) { outputVolume_.store(volume, std::memory_order_relaxed); }
    // The engine sample time of the start of the next render cycle.
    int64_t sampleTime() const { return sampleTime_.load(std::memory_order_relaxed); }
    // The engine sample time that stands for host time `hostNs` (CLOCK_MONOTONIC): the render
    // cycles' pace, placed at the furthest the output has lately rendered ahead of the host, so
    // a time now is one no cycle has rendered yet (never more than kLeadJump past sampleTime()).
    // Starts and stops at one clock tick placed by it meet sample for sample, and a start at a
    // tick 2 s after another comes 96000 samples after it, whichever cycles the server asked for
    // meanwhile. Any thread; sampleTime() while nothing has rendered. The same host time asked
    // again on one thread answers the same sample.
    int64_t sampleTimeAtHostTime(uint64_t hostNs) const;
    // From now on sampleTimeAtHostTime(hostNs) answers `sampleTime` on the calling thread: a
    // player whose pass ends at the tick places the tick where its sound ends, for the player
    // taking over.
    static void holdSampleTimeOfHostTime(uint64_t hostNs, int64_t sampleTime);

    // The render function: mixes every connected node into the planes (arriving zeroed). Real-
    // time thread; public so tests and benchmarks can run it directly.
    void render(float* const* planes, uint32_t channels, uint32_t frames);

    struct Housekeeping;

private:
    void handleBackendEvent(AudioBackendEvent event);
    // Opens and starts the output stream with the processing format on the bound device.
    bool startEngineStream();
    void reopenStream();
    // Drops the output stream, keeping its under-run count.
    void closeOutput();
    void retireNode(std::shared_ptr<KavioAudioPlayerNode> node);
    // Makes and publishes the next block of buses. Under busGuard_.
    void addBusBlock();

    std::shared_ptr<AudioBackend> backend_;
    std::unique_ptr<Housekeeping> housekeeping_;

    // Main thread.
    std::optional<PcmFormat> processingformat_;
    std::unique_ptr<AudioStream> output_;
    uint64_t underrunsOfClosedOutputs_ = 0;
    AudioDeviceID currentAudioDeviceID_ = 0;
    int32_t retryattempts_ = 0;
    std::atomic<bool> running_{false};

    // What the render thread reads of kMixerBusBlock buses: each bus's node and whether the node
    // has anything to do (raised by the node, see KavioAudioPlayerNode::setWakeFlag).
    struct BusBlock {
        std::array<std::atomic<KavioAudioPlayerNode*>, kMixerBusBlock> nodes{};
        std::array<std::atomic<bool>, kMixerBusBlock> awake{};
    };
    static constexpr uint32_t kMaxBusBlocks = kMixerInputBusLimit / kMixerBusBlock;
    // The bus's place in its block, which exists (main side, under busGuard_).
    BusBlock& blockOf(uint32_t bus) const { return *blocks_[bus / kMixerBusBlock].load(std::memory_order_relaxed); }

    // Buses: the render thread reads the blocks; the rest is under busGuard_. A block is published
    // before any bus of it is connected, and freed with the engine.
    mutable std::mutex busGuard_;
    std::vector<std::shared_ptr<KavioAudioPlayerNode>> owners_;  // one per bus of the blocks made
    std::vector<bool> reserved_;
    uint32_t freeFrom_ = 0;  // no bus below it is free
    std::array<std::atomic<BusBlock*>, kMaxBusBlocks> blocks_{};
    std::atomic<uint32_t> busEnd_{0};  // one past the highest bus ever connected

    std::atomic<float> outputVolume_{1.0f};
    PeakLimiter limiter_{kSampleRate};  // the output stream's render thread only
    std::atomic<int64_t> sampleTime_{0};
    // The render cycles' lead on the host: the end of a cycle less the host time it began at, in
    // samples. The furthest lead seen, let down by a sample every kLeadDecayFrames (100 ppm: the
    // device's clock may drift from the host's) and taken anew when it falls by more than a jump
    // (the stream stalled). Render thread; published in lead_.
    static constexpr int64_t kLeadJump = 4800;
    static constexpr int64_t kLeadDecayFrames = 10000;
    int64_t leadEstimate_ = INT64_MIN;
    int64_t leadDecay_ = 0;
    std::atomic<int64_t> lead_{INT64_MIN};
    std::atomic<uint64_t> renderSequence_{0};  // odd while a render cycle runs
};
