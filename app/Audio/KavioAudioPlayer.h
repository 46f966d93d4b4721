#pragma once
// The sound of one cue: a file player decodes the first audio track of the cue's media a buffer
// at a time; a live player takes the buffers its cue pushes. Each buffer is routed channel by
// channel onto the output channels, slowed down or sped up for the playback rate, scheduled on
// the player's node (one bus of the engine's mixer) and handed in the same form to the audio
// streamers, deck A while the cue is current and deck B otherwise. A fixed number of buffers is
// kept ahead: three after a seek, six after creation or an engine restart; each buffer played
// brings one more read.
//
// Threads: creation, rate and routing on the main thread; seeks on any thread, one after the
// other (a seek from a real-time thread is posted to the main thread; a cue opened ahead of the
// clock reads its place off the main thread). Reads run on the player's serial queue "com.dalvek.audioconverter" (refills
// queued from the node's completions, and the seek's reader set-up and fill, run synchronously).
// Start, stop and volume may be called from any thread and never wait: the clock thread starts
// and stops players at its tick. They act on the node at once and post the rest (the streamers'
// share, dropping what was read ahead) to the queue, in order with the reads. Live buffers
// arrive on the source's thread.
//
// Ownership: the cue owns its players (shared_ptr) and calls removeResources before dropping
// one; a player holds its cue weakly and owns its node, reader and queue. It is destroyed on the
// main thread, whichever thread lets go of it last.

#include "Interfaces/KavioAudioOutputManagerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "PcmBuffer.h"

#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class AudioSampleReader;
class DispatchQueue;
class KavioAudioEngine;
class KavioAudioPlayerCue;
class KavioAudioPlayerNode;
class KavioAudioStreamersManager;
class MediaAsset;
struct MediaError;

class KavioAudioPlayer : public KavioCueAudioPlayer, public std::enable_shared_from_this<KavioAudioPlayer> {
public:
    static constexpr uint32_t kBufferFrames = 8192;
    static constexpr int kBuffersPerFill = 3;
    static constexpr int kMeterChannels = 16;
    // Silence scheduled when the reader fails before it gave any buffer.
    static constexpr uint32_t kFailureSilenceFrames = 4096;
    static constexpr int kMaxConsecutiveReadFailures = 3;
    static constexpr int kMaxDelayMs = 60000;
    // How far from a tick's place a pass may end for the tick to take its end (50 ms).
    static constexpr int64_t kSeamFrames = 2400;

    // What a file player reads of its file's first audio track before it plays.
    struct FileFacts {
        int channels = 0;       // the track's own channel count
        double duration = 0.0;  // seconds, 0 when the file does not say
    };
    // Opens the first audio track of `path` as a player would; empty when the file has no audio
    // track or it cannot be read, with why in `error` when given. Takes as long as opening the
    // file does; with the file's asset (`probed`), its stream facts are not read again. Any thread.
    static std::optional<FileFacts> readFileFacts(const QString& path, const MediaAsset* probed = nullptr,
                                                  MediaError* error = nullptr);
    // A file player for the first audio track of `path`; nullptr when the file has no audio
    // track or cannot be opened, or no mixer bus is free, with why in `failure` when given
    // (logged either way). Starts stopped, with six
    // buffers from the cue's time scheduled. `known` are the facts read already (readFileFacts,
    // off the main thread); without them the file is read here. `probed`, the file's asset when
    // the cue probed it, is kept: each opening of the file for reading takes its stream facts.
    static std::shared_ptr<KavioAudioPlayer> initWithFileURL(const QString& path, const QList<int>& mapping,
                                                             int maxChannels, int delayMs,
                                                             std::weak_ptr<KavioAudioPlayerCue> cue,
                                                             double sampleRate,
                                                             std::optional<FileFacts> known = std::nullopt,
                                                             std::shared_ptr<const MediaAsset> probed = nullptr,
                                                             std::string* failure = nullptr);
    // A live player for `channels` source channels fed by scheduleBuffer; nullptr when no bus
    // is free (why in `failure` when given).
    static std::shared_ptr<KavioAudioPlayer> initWithDeviceChannels(int channels, const QList<int>& mapping,
                                                                    int maxChannels, int delayMs,
                                                                    std::weak_ptr<KavioAudioPlayerCue> cue,
                                                                    double sampleRate, std::string* failure = nullptr);
    ~KavioAudioPlayer() override;
    KavioAudioPlayer(const KavioAudioPlayer&) = delete;
    KavioAudioPlayer& operator=(const KavioAudioPlayer&) = delete;

    // Starts; when already playing, seeks to the cue's time instead.
    void play();
    // Starts the node, after the delay, and hands the buffers read so far to the streamers
    // (with the delay's silence ahead of them) on the queue. Nothing while playing; while the
    // engine is not running, only noted (logged): the engine's start plays it from the cue's time
    // then. On the main thread, first waits for the reads of the seeks before it.
    void startPlayback();
    // Stops and drops everything scheduled at once; what was read ahead is dropped and the
    // streamers' current deck emptied (when the cue is current) on the queue.
    void stop();
    // Seeks to media time `seconds` (file players). Negative or NaN times are refused; a time
    // within 1 ms of the last seek does nothing. A playing player plays on from there. On a
    // real-time thread the seek is posted to the main thread; elsewhere it is done there. A stopped player reads its new
    // place on its queue without holding the caller; a start from the main thread waits for it.
    void setCurrentTime(double seconds);
    // Positive finite rates only (others refused, logged). Drops what is scheduled; the next
    // seek reads again.
    void setRate(float rate);
    float rate() const { return workingrate_; }
    float volume() const override;
    void setVolume(float volume) override;
    // For the next start; negative is 0, more than 60 s is 60 s.
    void setDelay(int delayMs) override;

    // KavioCueAudioPlayer.
    QList<int> channelMapping() const override;
    int deviceChannels() const override { return deviceChannels_; }
    void setOutputChannelMapping(const QList<int>& mapping, int maxChannels) override;

    int realChannels() const { return std::min(audioChannels_.load(), deviceChannels_.load()); }
    int audioChannels() const { return audioChannels_; }
    double duration() const { return duration_; }
    bool isUsingStereoDownMix() const override { return isUsingStereoDownMix_; }
    bool isPlaying() const { return isPlaying_; }
    bool isFilePlayer() const { return isFilePlayer_; }

    // Live players: one pushed buffer (only while playing). A buffer of another format becomes
    // the live format; the cue's players then get the default routing again.
    void scheduleBuffer(const std::shared_ptr<const PcmBuffer>& buffer) override;

    // Reads the bus's levels into the meters. Main thread (the interface tick).
    void updateMeters();
    // The levels updateMeters last read, in dB, one per meter channel.
    std::vector<double> meterLevels() const;
    // KavioCueAudioPlayer: updateMeters, then the levels read.
    QList<float> channelMeters() override;
    // Mutes the engine's device output for kind 10 or disabled output, else unmutes it.
    void checkForAudioKindChanged() override;
    // Stops, leaves the mixer and drops the reader and the cue. The player is not used again.
    void removeResources();
    // KavioCueAudioPlayer: stops and drops the file reader and every buffer read; the player
    // keeps its bus, routing and volume, and the next setCurrentTime() reads again.
    void releaseReader() override;

    // The buffer at `rate`: frames dropped above 1, linearly interpolated below; a buffer of
    // one frame repeats it, of none gives none.
    static std::shared_ptr<PcmBuffer> changePlaybackRateOfBuffer(const PcmBuffer& buffer, float rate);

    // For tests: the node, its bus, the buffers scheduled while stopped, the next read position.
    const KavioAudioPlayerNode& playerNode() const { return *playerNode_; }
    uint32_t mixerBus() const { return mixerbus_; }
    size_t preloadedBufferCount() const;
    int64_t startPosition() const;

private:
    KavioAudioPlayer();
    bool generalInit(const QList<int>& mapping, int maxChannels, int delayMs, std::weak_ptr<KavioAudioPlayerCue> cue,
                     double sampleRate, std::string* failure);
    std::shared_ptr<KavioAudioPlayerCue> cue() const { return parentCue_.lock(); }
    std::shared_ptr<KavioAudioOutputManagerInterface> outputManager() const;
    bool cueIsCurrent() const;
    PcmFormat localFormat() const;
    // The down-mixed stereo of a file of two or more channels plays as decoded; everything else
    // goes through the routing.
    bool copiesDecodedChannels() const { return isUsingStereoDownMix_ && audioChannels_ != 1; }
    void toStreamers(const std::shared_ptr<const PcmBuffer>& buffer) const;
    void setupAssetReader();
    void readNextSampleBuffer();
    void scheduleWithRefill(const std::shared_ptr<const PcmBuffer>& buffer);
    void fillBuffers();
    // The reads from here on start a new pass at file frame `position`. The player's queue.
    void startPass(int64_t position);
    // startPass, then reads the buffers ahead from there, dropping those read before.
    void readPassFrom(int64_t position);
    // A read asked for `position` before the start that landed after it: reads from where the
    // clock is now and plays on from there. The player's queue.
    void readWhereTheClockIs(int64_t position);
    void handBuffersToStreamers(int64_t delayFrames);
    // The stop's work on the node and the queue; the show's wish to play is left as it is.
    void silence();
    void finishStop(uint64_t stopped, bool wasCurrent);
    void resetBuffers();
    // Drops what the node holds; a stop at the clock's tick still sounding the pass's last
    // samples plays them out first (it then drops what was scheduled since).
    void dropScheduledBuffers();
    // The engine sample time at which the pass playing falls silent, the file read to its end;
    // KavioAudioPlayerNode::kNow when not known.
    int64_t passEndSampleTime() const;
    void audioEngineWillStop();
    void audioEngineDidStart();

    KavioAudioEngine& engine_;
    KavioAudioStreamersManager& streamers_;
    std::shared_ptr<KavioAudioPlayerNode> playerNode_;
    std::unique_ptr<AudioSampleReader> assetReader_;  // the player's queue only
    std::atomic<bool> readerOpen_{false};              // assetReader_ is there; read anywhere
    std::atomic<int> pendingReads_{0};                 // seeks and fills queued, not read yet
    mutable std::mutex mapGuard_;  // the routing is set on the main thread, read by the queue
    std::vector<int> channelmap_;
    std::vector<std::shared_ptr<const PcmBuffer>> preloadedBuffers_;  // the player's queue only
    std::weak_ptr<KavioAudioPlayerCue> parentCue_;
    QString path_;
    // The file's asset as the cue probed it; set once when made. Any thread.
    std::shared_ptr<const MediaAsset> probed_;
    uint32_t preloadedSamples_ = 0;
    uint32_t samplesInLastBuffer_ = 0;
    int64_t length_ = 0;
    double duration_ = 0;
    std::atomic<int64_t> startPosition_{0};
    // The file's frames of the pass playing: from the last seek read to the end of the file, once
    // the reading reached it (-1 before). Written on the player's queue, in order with the reads.
    std::atomic<int64_t> passStart_{0};
    std::atomic<int64_t> passEnd_{-1};
    std::unique_ptr<DispatchQueue> queue_;
    // Work for the queue, in the order asked: a real-time thread's goes by way of the hand-off
    // thread (queueing locks and allocates), and other threads let such work reach the queue
    // before they queue or wait for theirs.
    template <typename Work>
    void post(Work&& work);
    void awaitHandedOff() const;
    std::atomic<int> handedOff_{0};  // real-time work on its way to the queue
    int32_t delayinms_ = 0;
    // The last seek's time (-1: none since a start or a release), and the seeks since a stop;
    // a seek sets both under seekGuard_, which keeps seeks of two threads in order.
    std::atomic<double> currenttime_{-1.0};
    std::mutex seekGuard_;
    std::array<std::atomic<double>, kMeterChannels> channelmeters_{};
    bool isFilePlayer_ = false;
    std::atomic<int32_t> currenttimeattemptsafterstop_{0};
    uint32_t mixerbus_ = UINT32_MAX;
    // Whether the show plays it: set by every start, also one the stopped engine could not take,
    // cleared by every stop. A starting engine starts the players the show plays, at the cue's time.
    std::atomic<bool> showPlays_{false};
    std::atomic<float> currentvolume_{0.0f};  // set by the render thread in a dissolve, read at an engine start
    std::atomic<float> workingrate_{1.0f};  // read by the clock thread at a stop
    PcmFormat localbufferformat_;  // live players: the pushed buffers' format
    std::atomic<bool> isPlaying_{false};
    // The engine sample time at which the last start placed the cue's time (its tick's, plus the
    // delay). Set by the starting thread, read by a read landing after the start.
    std::atomic<int64_t> startSample_{0};
    std::atomic<uint64_t> transport_{0};  // counts starts and stops: a stop's queued part sees a start after it
    std::atomic<bool> isUsingStereoDownMix_{true};  // set by the queue's reads
    std::atomic<int32_t> deviceChannels_{0};
    std::atomic<int32_t> audioChannels_{0};
    int readFailures_ = 0;
    std::atomic<bool> removed_{false};
    std::vector<std::vector<float>> decoded_;  // the player's queue only
};
