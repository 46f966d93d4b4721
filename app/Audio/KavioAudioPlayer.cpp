#include "Audio/KavioAudioPlayer.h"

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioPlayerCue.h"
#include "Audio/KavioAudioPlayerNode.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "Clock/QVTClock.h"
#include "AudioSampleReader.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimeThread.h"
#include "UserDefaults.h"

#include <cmath>

namespace {

constexpr int kMaxDeviceChannels = 256;

QString listText(const std::vector<int>& values) {
    QStringList parts;
    for (int v : values) parts << QString::number(v);
    return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}

std::vector<int> toVector(const QList<int>& list) { return std::vector<int>(list.begin(), list.end()); }

// The queue's tasks, the engine's completions and the hand-off thread each hold the player while
// they use it, so any of them may let go of it last. It is destroyed on the main thread, where it
// was made: its strings and routing share data with the cue's, which the main thread frees.
void destroyOnMain(KavioAudioPlayer* player) {
    if (DispatchQueue::isMainThread())
        delete player;
    else
        RealTimeThread::postToMain([player] { delete player; });
}

}  // namespace

KavioAudioPlayer::KavioAudioPlayer()
    : engine_(KavioAudioEngine::sharedEngine()), streamers_(KavioAudioStreamersManager::sharedManager()) {}

std::optional<KavioAudioPlayer::FileFacts> KavioAudioPlayer::readFileFacts(const QString& path,
                                                                          const MediaAsset* probed, MediaError* error) {
    // The track's own description: its channel count and duration.
    const auto probe = AudioSampleReader::open(path.toStdString(), AudioReadFormat{}, error, probed);
    if (!probe) return std::nullopt;
    return FileFacts{probe->sourceChannelCount(), std::max(0.0, probe->duration().seconds())};
}

std::shared_ptr<KavioAudioPlayer> KavioAudioPlayer::initWithFileURL(const QString& path, const QList<int>& mapping,
                                                                   int maxChannels, int delayMs,
                                                                   std::weak_ptr<KavioAudioPlayerCue> cue,
                                                                   double sampleRate, std::optional<FileFacts> known,
                                                                   std::shared_ptr<const MediaAsset> probed,
                                                                   std::string* failure) {
    MediaError error;
    if (!known) known = readFileFacts(path, probed.get(), &error);
    if (!known) {
        const std::string why = error ? error.message : "no sound track in " + path.toStdString();
        KLOG_VERBOSE("no audio track in {}: {}", path.toStdString(), why);
        if (failure) *failure = why;
        return nullptr;
    }
    std::shared_ptr<KavioAudioPlayer> player(new KavioAudioPlayer(), destroyOnMain);
    player->isFilePlayer_ = true;
    player->isUsingStereoDownMix_ = true;
    player->path_ = path;
    player->probed_ = std::move(probed);
    player->audioChannels_ = known->channels;
    player->duration_ = known->duration;
    const double rate = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : KavioAudioEngine::kSampleRate;
    player->length_ = int64_t(player->duration_ * rate);
    if (!player->generalInit(mapping, maxChannels, delayMs, std::move(cue), sampleRate, failure)) return nullptr;
    if (auto owner = player->cue(); owner && owner->readsAhead())
        player->setCurrentTime(owner->currentTimeForAudioWithPlayer(player.get()));
    return player;
}

std::shared_ptr<KavioAudioPlayer> KavioAudioPlayer::initWithDeviceChannels(int channels, const QList<int>& mapping,
                                                                          int maxChannels, int delayMs,
                                                                          std::weak_ptr<KavioAudioPlayerCue> cue,
                                                                          double sampleRate, std::string* failure) {
    std::shared_ptr<KavioAudioPlayer> player(new KavioAudioPlayer(), destroyOnMain);
    player->isFilePlayer_ = false;
    player->currentvolume_ = 0;
    if (const auto format = player->engine_.processingFormat()) player->localbufferformat_ = *format;
    player->audioChannels_ = std::max(0, channels);
    if (!player->generalInit(mapping, maxChannels, delayMs, std::move(cue), sampleRate, failure)) return nullptr;
    return player;
}

bool KavioAudioPlayer::generalInit(const QList<int>& mapping, int maxChannels, int delayMs,
                                   std::weak_ptr<KavioAudioPlayerCue> cue, double, std::string* failure) {
    currenttimeattemptsafterstop_ = 0;
    setDelay(delayMs);
    currenttime_ = -1.0;
    startPosition_ = 0;
    workingrate_ = 1.0f;
    for (auto& meter : channelmeters_) meter.store(0.0);
    isPlaying_ = false;
    queue_ = std::make_unique<DispatchQueue>("com.dalvek.audioconverter");
    playerNode_ = std::make_shared<KavioAudioPlayerNode>();
    parentCue_ = std::move(cue);
    setOutputChannelMapping(mapping.isEmpty() ? QList<int>{0, 1} : mapping, maxChannels);

    mixerbus_ = engine_.nextAvailableMixerInputBus();
    if (mixerbus_ == KavioAudioEngine::kNoBus) {
        const std::string why =
            "no free mixer bus: " + std::to_string(KavioAudioEngine::kMixerInputBusLimit) + " players hold one already";
        KLOG_ERROR("{}, this one is not made", why);
        if (failure) *failure = why;
        removed_ = true;
        return false;
    }
    KLOG_VERBOSE("player will use Bus #{}", mixerbus_);
    engine_.connectNode(playerNode_, mixerbus_);

    audioEngineDidStart();
    engine_.enableMeteringOnBus(mixerbus_);
    std::weak_ptr<KavioAudioPlayer> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, KavioAudioEngine::kWillStopNotification, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock()) self->audioEngineWillStop();
    });
    center.addObserver(this, KavioAudioEngine::kDidStartNotification, nullptr, [weak](const Notification&) {
        if (DispatchQueue::isMainThread()) {
            if (auto self = weak.lock()) self->audioEngineDidStart();
            return;
        }
        RealTimeThread::postToMain([weak] {
            if (auto self = weak.lock()) self->audioEngineDidStart();
        });
    });
    return true;
}

KavioAudioPlayer::~KavioAudioPlayer() {
    NotificationCenter::defaultCenter().removeObserver(this);
    removeResources();
}

std::shared_ptr<KavioAudioOutputManagerInterface> KavioAudioPlayer::outputManager() const {
    auto owner = cue();
    return owner ? owner->audioOutputManager() : nullptr;
}

bool KavioAudioPlayer::cueIsCurrent() const {
    auto owner = cue();
    return owner && owner->isCurrent();
}

PcmFormat KavioAudioPlayer::localFormat() const {
    if (!isFilePlayer_) return localbufferformat_;
    return engine_.processingFormat().value_or(PcmFormat(KavioAudioEngine::kSampleRate, 2));
}

void KavioAudioPlayer::toStreamers(const std::shared_ptr<const PcmBuffer>& buffer) const {
    if (cueIsCurrent())
        streamers_.addBufferA(buffer);
    else
        streamers_.addBufferB(buffer);
}

// --- Routing ---------------------------------------------------------------------------------

QList<int> KavioAudioPlayer::channelMapping() const {
    std::lock_guard lock(mapGuard_);
    return QList<int>(channelmap_.begin(), channelmap_.end());
}

void KavioAudioPlayer::setOutputChannelMapping(const QList<int>& mapping, int maxChannels) {
    const std::vector<int> requested = toVector(mapping);
    KLOG_VERBOSE("setOutputChannelMapping: {} maxChannels: {} audioChannels: {}", listText(requested).toStdString(),
                 maxChannels, int(audioChannels_));
    deviceChannels_ = std::clamp(maxChannels, 0, kMaxDeviceChannels);
    const int outputs = deviceChannels_;
    const int real = realChannels();
    std::vector<int> verified(size_t(outputs), 0);
    auto owner = cue();
    const long spread = UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("extendMonoFilesPopup"));
    if (real == 1 && owner && owner->isUsingDefaultAudioChannels() && spread > 0) {
        const int spreadTo = spread == 20 ? outputs : std::min(2, outputs);
        for (int i = 0; i < spreadTo; ++i) verified[size_t(i)] = 1;
    } else {
        for (int i = 0; i < outputs; ++i) {
            if (size_t(i) < requested.size()) {
                const int entry = requested[size_t(i)];
                KLOG_VERBOSE("channel: {} realChannels: {}", entry - 1, real);
                verified[size_t(i)] = entry <= real ? entry : 0;
            } else {
                verified[size_t(i)] = i < real ? i + 1 : 0;
            }
        }
    }
    KLOG_VERBOSE("verifiedchmapping: {}", listText(verified).toStdString());
    {
        std::lock_guard lock(mapGuard_);
        channelmap_ = verified;
    }
    const QList<int> stored(verified.begin(), verified.end());
    if (owner && owner->isCurrent())
        streamers_.setChannelMappingA(stored);
    else
        streamers_.setChannelMappingB(stored);
}

// --- Reading ---------------------------------------------------------------------------------

void KavioAudioPlayer::setupAssetReader() {
    assetReader_.reset();
    auto manager = outputManager();
    const bool downmix = manager ? manager->shouldUseStereoDownMix()
                                 : localFormat().channelLayoutTag() == PcmFormat::kChannelLayoutTagStereo;
    AudioReadFormat format;
    format.sampleRate = int(KavioAudioEngine::kSampleRate);
    isUsingStereoDownMix_ = downmix;
    // A mono file is read as it is and routed like any other: the down-mix would put it on both
    // sides, whatever the routing and the mono setting say.
    format.stereoDownmix = copiesDecodedChannels();
    format.channels = format.stereoDownmix ? 2 : downmix ? 0 : int(localFormat().channelCount());
    MediaError error;
    std::string path = path_.toStdString();
    auto owner = cue();
    if (owner && !owner->resolvedMediaPath().isEmpty()) path = owner->resolvedMediaPath().toStdString();
    assetReader_ = AudioSampleReader::open(path, format, &error, probed_.get());
    readerOpen_ = assetReader_ != nullptr;
    if (!assetReader_) {
        KLOG_VERBOSE("error, assettrack is nil!");
        if (owner && owner->mediaType() == KavioAudioPlayerCue::kMediaTypeAudio) owner->setIsMissing(true);
        return;
    }
    KLOG_VERBOSE("assetTrackOutput is ready!");
    if (!assetReader_->seekToFrame(startPosition_)) KLOG_VERBOSE("error, cannot start reading! {}", "seek refused");
    decoded_.assign(size_t(assetReader_->channelCount()), std::vector<float>(kBufferFrames));
}

template <typename Work>
void KavioAudioPlayer::post(Work&& work) {
    if (!RealTimeThread::currentRole()) {
        awaitHandedOff();
        queue_->async(std::forward<Work>(work));
        return;
    }
    ++handedOff_;
    RealTimeThread::handOff([weak = weak_from_this(), work = std::forward<Work>(work)]() mutable {
        if (const auto self = weak.lock()) {
            self->queue_->async(std::move(work));
            --self->handedOff_;
        }
    });
}

void KavioAudioPlayer::awaitHandedOff() const {
    if (handedOff_.load() > 0) RealTimeThread::waitForHandOffs();
}

void KavioAudioPlayer::scheduleWithRefill(const std::shared_ptr<const PcmBuffer>& buffer) {
    std::weak_ptr<KavioAudioPlayer> weak = weak_from_this();
    playerNode_->scheduleBuffer(buffer, [weak] {
        auto self = weak.lock();
        if (!self || !self->isPlaying()) return;
        self->queue_->async([weak] {
            if (auto player = weak.lock(); player && player->isPlaying()) player->readNextSampleBuffer();
        });
    });
}

void KavioAudioPlayer::readNextSampleBuffer() {
    if (!assetReader_ || readFailures_ >= kMaxConsecutiveReadFailures) return;
    const PcmFormat format = localFormat();
    std::vector<float*> planes;
    for (auto& plane : decoded_) planes.push_back(plane.data());
    const long frames = planes.empty() ? 0 : assetReader_->read(planes.data(), kBufferFrames);
    if (frames <= 0) {
        if (!assetReader_->error()) {  // the end: the chain of reads ends
            passEnd_ = startPosition_.load();
            return;
        }
        if (++readFailures_ >= kMaxConsecutiveReadFailures) {
            KLOG_VERBOSE("audio: reading stopped after {} failures in a row", readFailures_);
            return;
        }
        KLOG_VERBOSE("audio: error, AVAssetReaderStatusFailed");
        const uint32_t silent = samplesInLastBuffer_ ? samplesInLastBuffer_ : kFailureSilenceFrames;
        startPosition_ += silent;
        // The buffers read before the failure stay queued on the node: the streamers get them too
        // at the start, or they would run ahead of the device.
        setupAssetReader();
        auto silence = std::make_shared<PcmBuffer>(format, silent);
        silence->setFrameLength(silent);
        if (!isPlaying()) preloadedBuffers_.push_back(silence);
        scheduleWithRefill(silence);
        return;
    }
    readFailures_ = 0;
    samplesInLastBuffer_ = uint32_t(frames);
    auto routed = std::make_shared<PcmBuffer>(format, uint32_t(frames));
    routed->setFrameLength(uint32_t(frames));
    const uint32_t decodedChannels = uint32_t(decoded_.size());
    if (copiesDecodedChannels()) {
        for (uint32_t c = 0; c < std::min(decodedChannels, format.channelCount()); ++c)
            std::copy_n(decoded_[c].data(), frames, routed->floatChannelData(c));
    } else {
        std::lock_guard lock(mapGuard_);
        const int sources = std::min<int>(audioChannels_, int(decodedChannels));
        for (uint32_t i = 0; i < format.channelCount() && i < channelmap_.size(); ++i) {
            const int v = channelmap_[i];
            if (v > 0 && v <= sources) std::copy_n(decoded_[size_t(v - 1)].data(), frames, routed->floatChannelData(i));
        }
    }
    std::shared_ptr<const PcmBuffer> buffer = routed;
    if (workingrate_ != 1.0f) buffer = changePlaybackRateOfBuffer(*routed, workingrate_);
    if (isPlaying())
        toStreamers(buffer);
    else
        preloadedBuffers_.push_back(buffer);
    scheduleWithRefill(buffer);
    startPosition_ += frames;
}

void KavioAudioPlayer::fillBuffers() {
    preloadedSamples_ = 0;
    for (int i = 0; i < kBuffersPerFill; ++i) {
        const size_t before = preloadedBuffers_.size();
        readNextSampleBuffer();
        if (preloadedBuffers_.size() > before) preloadedSamples_ += preloadedBuffers_.back()->frameLength();
    }
}

int64_t KavioAudioPlayer::startPosition() const {
    // Where the reads queued so far leave it.
    int64_t position = 0;
    awaitHandedOff();
    queue_->sync([&] { position = startPosition_; });
    return position;
}

size_t KavioAudioPlayer::preloadedBufferCount() const {
    size_t count = 0;
    awaitHandedOff();
    queue_->sync([&] { count = preloadedBuffers_.size(); });
    return count;
}

std::shared_ptr<PcmBuffer> KavioAudioPlayer::changePlaybackRateOfBuffer(const PcmBuffer& buffer, float rate) {
    const uint32_t inFrames = buffer.frameLength();
    const uint32_t outFrames = uint32_t(float(inFrames) / rate);
    auto out = std::make_shared<PcmBuffer>(buffer.format(), outFrames);
    out->setFrameLength(outFrames);
    if (inFrames == 0) return out;
    for (uint32_t c = 0; c < buffer.format().channelCount(); ++c) {
        const float* in = buffer.floatChannelData(c);
        float* dst = out->floatChannelData(c);
        if (rate > 1.0f) {
            for (uint32_t k = 0; k < outFrames; ++k) dst[k] = in[std::min(inFrames - 1, uint32_t(float(k) * rate))];
        } else if (inFrames == 1) {
            std::fill_n(dst, outFrames, in[0]);
        } else {
            const float last = float(inFrames - 2);
            for (uint32_t k = 0; k < outFrames; ++k) {
                float p = float(k) * rate;
                if (std::isnan(p) || p > last) p = last;
                const uint32_t i = uint32_t(p);
                const float fraction = p - float(i);
                dst[k] = in[i] + fraction * (in[i + 1] - in[i]);
            }
        }
    }
    return out;
}

// --- Transport -------------------------------------------------------------------------------

void KavioAudioPlayer::play() {
    if (isPlaying()) {
        if (auto owner = cue()) setCurrentTime(owner->currentTimeForAudioWithPlayer(this));
        return;
    }
    startPlayback();
}

void KavioAudioPlayer::startPlayback() {
    if (isPlaying() || removed_) return;
    if (!engine_.isRunning()) {
        // The device is away: the engine's start plays it from where the clock then is.
        showPlays_ = true;
        KLOG_VERBOSE("ERROR: engine is not running!");
        return;
    }
    // Started from the main thread, the player plays what its seeks read; the clock thread never
    // waits (a seek it asked for was posted, and plays on once read).
    if (pendingReads_.load() > 0 && !RealTimeThread::currentRole()) {
        awaitHandedOff();
        queue_->sync([] {});
    }
    const int64_t delayFrames = int64_t(KavioAudioEngine::kSampleRate * delayinms_ / 1000.0);
    ++transport_;
    // The streamers take what was read ahead on the player's queue, in order with the reads that
    // follow; posted, as the clock thread starts players at its tick and never waits.
    post([weak = weak_from_this(), delayFrames] {
        if (const auto self = weak.lock()) self->handBuffersToStreamers(delayFrames);
    });
    if (const uint64_t tick = QVTClock::tickFrameHostTime()) {
        startSample_ = engine_.sampleTimeAtHostTime(tick) + delayFrames;
        playerNode_->play(startSample_);
    } else {
        startSample_ = engine_.sampleTime() + delayFrames;
        if (delayinms_ < 1)
            playerNode_->play();
        else
            playerNode_->play(startSample_);
    }
    showPlays_ = true;
    isPlaying_ = true;
    KLOG_VERBOSE("audio playback started, currentime was {}", currenttime_.load());
    currenttime_ = -1.0;
}

void KavioAudioPlayer::handBuffersToStreamers(int64_t delayFrames) {
    if (delayFrames > 0) {
        auto silence = std::make_shared<PcmBuffer>(localFormat(), uint32_t(delayFrames));
        silence->setFrameLength(uint32_t(delayFrames));
        toStreamers(silence);
    }
    const bool current = cueIsCurrent();
    for (const auto& buffer : preloadedBuffers_) {
        toStreamers(buffer);
        if (current)
            streamers_.setVolumeA(playerNode_->volume());
        else
            streamers_.setVolumeB(playerNode_->volume());
    }
}

void KavioAudioPlayer::stop() {
    // Also while the engine is down and the node already silent: the engine's start must not
    // play a player the show has stopped meanwhile.
    showPlays_ = false;
    silence();
}

void KavioAudioPlayer::silence() {
    if (!queue_ || !isPlaying_.exchange(false)) return;
    currenttimeattemptsafterstop_ = 0;
    // Silent from this moment, whichever thread asks: the node drops what it holds at once. At
    // the clock's tick (a loop point, a hand-over), from the tick's sample, where the player
    // taking over starts. The rest is the queue's, posted and never waited for.
    if (const uint64_t tick = QVTClock::tickFrameHostTime()) {
        // A pass that ends at this tick (a loop point, a follow-on) stops where its sound ends,
        // and the player taking over starts there: the tick's own place may lie a few
        // milliseconds off it, which would be heard as a gap or a stumble.
        int64_t at = engine_.sampleTimeAtHostTime(tick);
        const int64_t end = passEndSampleTime();
        if (end != KavioAudioPlayerNode::kNow && std::abs(end - at) <= kSeamFrames) {
            at = end;
            KavioAudioEngine::holdSampleTimeOfHostTime(tick, at);
        }
        playerNode_->stopAt(at);
    } else
        playerNode_->stop();
    const uint64_t stopped = ++transport_;
    post([weak = weak_from_this(), stopped, current = cueIsCurrent()] {
        if (const auto self = weak.lock()) self->finishStop(stopped, current);
    });
}

int64_t KavioAudioPlayer::passEndSampleTime() const {
    const int64_t first = playerNode_->firstSampleTime(), end = passEnd_.load();
    if (first == KavioAudioPlayerNode::kNow || end < 0) return KavioAudioPlayerNode::kNow;
    return first + int64_t(double(end - passStart_.load()) / double(workingrate_.load()));
}

void KavioAudioPlayer::finishStop(uint64_t stopped, bool wasCurrent) {
    // A read under way at the stop scheduled its buffer after the node's drop: the next start
    // drops it too (it plays only what is scheduled from now on), unless the player started
    // again since. A timed stop plays on to its sample meanwhile.
    if (transport_.load() == stopped) playerNode_->holdNewBuffers();
    preloadedBuffers_.clear();
    if (wasCurrent) streamers_.clearCurrentBuffer();
}

void KavioAudioPlayer::dropScheduledBuffers() {
    // Cut off here, the last samples would leave a gap before the player taking over, which
    // starts on the stop's sample. Once the stop is reached, everything goes at once.
    playerNode_->holdNewBuffers();
    if (!playerNode_->isStopping()) playerNode_->stop();
}

void KavioAudioPlayer::resetBuffers() {
    dropScheduledBuffers();
    currenttimeattemptsafterstop_ = 0;
    preloadedBuffers_.clear();
    if (cueIsCurrent()) streamers_.clearCurrentBuffer();
}

void KavioAudioPlayer::setCurrentTime(double seconds) {
    if (!isFilePlayer_ || removed_) return;
    if (RealTimeThread::currentRole()) {
        // A seek reads the file: asked at the clock's tick (a rewind, a start of a playing
        // player), it is done on the main thread; the player plays on from there when it plays.
        RealTimeThread::postToMain([weak = weak_from_this(), seconds] {
            if (const auto self = weak.lock()) self->setCurrentTime(seconds);
        });
        return;
    }
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        KLOG_VERBOSE("skipping setCurrentTime!");
        return;
    }
    const std::lock_guard hold(seekGuard_);
    auto owner = cue();
    if (std::abs(seconds - currenttime_) <= 0.001) return;
    currenttime_ = seconds;
    ++currenttimeattemptsafterstop_;
    KLOG_VERBOSE("setcurrenttime processed on {} with time: {}", owner ? owner->index() : 0, seconds);
    const int64_t position = duration_ > 0 ? std::min(length_, int64_t(seconds / duration_ * double(length_))) : 0;
    // No pass end is known from here until this place is read (the pass starts there).
    passEnd_ = -1;
    if (isPlaying()) {
        // Playing on from the new place: the old one sounds until the new one is read, then
        // the node changes over between two samples (a stop first would be heard as a gap as
        // long as the reading takes).
        awaitHandedOff();
        queue_->sync([this, position] {
            playerNode_->holdNewBuffers();
            startPass(position);
            if (cueIsCurrent()) streamers_.clearCurrentBuffer();
            handBuffersToStreamers(int64_t(KavioAudioEngine::kSampleRate * delayinms_ / 1000.0));
            setupAssetReader();
            fillBuffers();
            playerNode_->commitHeldBuffers();
        });
        return;
    }
    const bool dropScheduled = currenttimeattemptsafterstop_ >= 2;
    // A stop at the clock's tick may still be sounding its last samples: they keep their volume.
    if (!playerNode_->isStopping()) playerNode_->setVolume(0);
    // Read on the queue, in order with the reads before it: the main thread goes on meanwhile
    // (a start on it waits for the read, see startPlayback).
    ++pendingReads_;
    post([weak = weak_from_this(), dropScheduled, position] {
        const auto self = weak.lock();
        if (!self) return;
        // A start on the clock thread waits for no read: started since, the player plays on as
        // after a seek while playing (what the node holds sounds until this is read). Dropping
        // what is scheduled then would stop the node under a playing player.
        if (self->isPlaying()) {
            self->readWhereTheClockIs(position);
        } else {
            if (dropScheduled) self->dropScheduledBuffers();
            self->readPassFrom(position);
            // Started during the read, its buffers reached a node playing since the start's sample.
            if (self->isPlaying()) self->readWhereTheClockIs(position);
        }
        --self->pendingReads_;
    });
}

void KavioAudioPlayer::readWhereTheClockIs(int64_t position) {
    // The start's sample stood for `position`: the clock has gone on from there at the player's
    // rate. The buffers' first frame belongs at `now`, so the time the reading takes is passed over.
    const int64_t startSample = startSample_.load();
    const int64_t now = std::max(startSample, engine_.sampleTime());
    playerNode_->holdNewBuffers(now);
    readPassFrom(std::min(length_, position + int64_t(double(now - startSample) * workingrate_)));
    playerNode_->commitHeldBuffers();
}

void KavioAudioPlayer::readPassFrom(int64_t position) {
    startPass(position);
    preloadedBuffers_.clear();
    setupAssetReader();
    fillBuffers();
}

void KavioAudioPlayer::startPass(int64_t position) {
    startPosition_ = position;
    passStart_ = position;
    passEnd_ = -1;
    readFailures_ = 0;
}

void KavioAudioPlayer::setRate(float rate) {
    if (!(rate > 0) || !std::isfinite(rate)) {
        KLOG_VERBOSE("audio rate {} refused", rate);
        return;
    }
    if (isPlaying()) KLOG_VERBOSE(":ERROR - setRate: called while playing!");
    if (rate == workingrate_) return;
    KLOG_VERBOSE("audio rate changed to {} from {}", rate, workingrate_.load());
    awaitHandedOff();
    queue_->sync([&] {
        workingrate_ = rate;
        resetBuffers();
    });
    currenttime_ = -1.0;
}

float KavioAudioPlayer::volume() const { return playerNode_->volume(); }

void KavioAudioPlayer::checkForAudioKindChanged() {
    auto manager = outputManager();
    const bool muted = manager && (manager->audioOutputKind() == 10 || manager->isDisabled());
    engine_.setOutputVolume(muted ? 0.0f : 1.0f);
}

void KavioAudioPlayer::setVolume(float volume) {
    checkForAudioKindChanged();
    if (std::abs(volume - playerNode_->volume()) <= 0.0001f) return;
    playerNode_->setVolume(volume);
    currentvolume_ = volume;
    if (cueIsCurrent())
        streamers_.setVolumeA(volume);
    else
        streamers_.setVolumeB(volume);
}

void KavioAudioPlayer::setDelay(int delayMs) { delayinms_ = std::clamp(delayMs, 0, kMaxDelayMs); }

// --- Live buffers ----------------------------------------------------------------------------

void KavioAudioPlayer::scheduleBuffer(const std::shared_ptr<const PcmBuffer>& buffer) {
    if (!isPlaying() || !buffer || buffer->frameLength() == 0 || !buffer->format().isValid()) return;
    const PcmFormat& format = buffer->format();
    if (format.channelCount() != localbufferformat_.channelCount() ||
        format.sampleRate() != localbufferformat_.sampleRate()) {
        localbufferformat_ = format;
        playerNode_->stop();
        audioChannels_ = int32_t(format.channelCount());
        if (auto owner = cue()) owner->setPlayersToDefaultChannelMapping();
        playerNode_->scheduleBuffer(buffer);
        playerNode_->play();
    } else {
        playerNode_->scheduleBuffer(buffer);
    }
    toStreamers(buffer);
}

// --- Engine stop and start -------------------------------------------------------------------

void KavioAudioPlayer::audioEngineWillStop() {
    // Silent while the engine is stopped, still playing for the show.
    silence();
    currenttime_ = -1.0;
}

void KavioAudioPlayer::audioEngineDidStart() {
    if (removed_) return;
    const auto owner = cue();
    if (isFilePlayer_ && (!owner || owner->readsAhead())) {
        if (owner) setCurrentTime(owner->currentTimeForAudioWithPlayer(this));
        ++pendingReads_;
        post([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->fillBuffers();
                --self->pendingReads_;
            }
        });
    }
    setVolume(currentvolume_);
    if (showPlays_) startPlayback();
}

// --- Meters and removal ----------------------------------------------------------------------

void KavioAudioPlayer::updateMeters() {
    const std::vector<double> levels =
        engine_.meteringDataOnBus(mixerbus_, int(std::min<uint32_t>(localFormat().channelCount(), kMeterChannels)));
    for (size_t c = 0; c < levels.size(); ++c) channelmeters_[c].store(levels[c]);
}

std::vector<double> KavioAudioPlayer::meterLevels() const {
    std::vector<double> meters;
    for (const auto& meter : channelmeters_) meters.push_back(meter.load());
    return meters;
}

QList<float> KavioAudioPlayer::channelMeters() {
    updateMeters();
    QList<float> meters;
    for (const auto& meter : channelmeters_) meters.append(float(meter.load()));
    return meters;
}

void KavioAudioPlayer::releaseReader() {
    if (!isFilePlayer_ || removed_ || !queue_) return;
    currenttime_ = -1.0;
    // Nothing read and nothing playing (a cue far from playback): nothing to let go, and no wait
    // on the queue, which would start its thread.
    if (!readerOpen_ && !isPlaying()) return;
    stop();
    awaitHandedOff();
    queue_->sync([this] {
        resetBuffers();
        assetReader_.reset();
        readerOpen_ = false;
        decoded_ = {};
    });
}

void KavioAudioPlayer::removeResources() {
    if (removed_ || !queue_) return;
    stop();
    removed_ = true;
    engine_.disconnectBus(mixerbus_);
    awaitHandedOff();
    queue_->sync([this] {
        assetReader_.reset();
        readerOpen_ = false;
        preloadedBuffers_.clear();
    });
    parentCue_.reset();
}
