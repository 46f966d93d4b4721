/*
 * Mixes every connected player node into one output stream and keeps the render thread free of
 * locks and of freeing memory. Control calls change the bus tables under busGuard_ and publish
 * nodes to the render thread through atomics; each cycle walks the buses, runs the nodes whose
 * wake flag is up, then applies the output volume. Finished buffers go to the housekeeping thread
 * through a retire list, and a replaced or disconnected node waits there while the cycle that may
 * still use it runs. A processing format must be set before the stream can start, and a running
 * stream is closed and reopened when the format is set or the device changes.
 */
#include "Audio/KavioAudioEngine.h"

#include "Audio/KavioAudioPlayerNode.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "Support/KavioAlert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include <pthread.h>

// Runs the completions of played buffers and frees what the render thread let go: retired
// buffers, and nodes disconnected while a render cycle could still see them.
// Polled, as the render thread hands items over without waking anyone: every 5 ms after a round
// with work, the wait doubling after each round without up to 40 ms. A playing file's refill
// (its completion) keeps two 8192-frame buffers queued, far more than that; a show at rest no
// longer wakes the thread 200 times a second.
struct KavioAudioEngine::Housekeeping {
    KavioAudioPlayerNode::RetireList retired;
    std::mutex guard;
    std::condition_variable wake;
    bool stopping = false;
    struct Grave {
        std::shared_ptr<KavioAudioPlayerNode> node;
        uint64_t sequence;
    };
    std::vector<Grave> graves;
    std::thread thread;

    explicit Housekeeping(const std::atomic<uint64_t>& renderSequence) {
        thread = std::thread([this, &renderSequence] { run(renderSequence); });
    }
    ~Housekeeping() {
        {
            std::lock_guard lock(guard);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
        // Items the thread had not reached still get their completions and are freed here, on the
        // thread that destroys the engine.
        drain();
    }

    static constexpr std::chrono::milliseconds kBusyWait{5}, kRestWait{40};

    // Whether anything was retired.
    bool drain() {
        KavioAudioPlayerNode::Item* item = retired.takeAll();
        const bool any = item != nullptr;
        // Newest first: reverse, so completions run in the order the buffers finished.
        KavioAudioPlayerNode::Item* ordered = nullptr;
        while (item) {
            KavioAudioPlayerNode::Item* next = item->next;
            item->next = ordered;
            ordered = item;
            item = next;
        }
        while (ordered) {
            KavioAudioPlayerNode::Item* next = ordered->next;
            if (ordered->played && ordered->completion) ordered->completion();
            delete ordered;
            ordered = next;
        }
        return any;
    }

    void run(const std::atomic<uint64_t>& renderSequence) {
        pthread_setname_np(pthread_self(), "kavioaudiohouse");
        std::chrono::milliseconds wait = kBusyWait;
        std::unique_lock lock(guard);
        while (!stopping) {
            wake.wait_for(lock, wait);
            const uint64_t now = renderSequence.load();
            std::vector<Grave> freed;
            std::erase_if(graves, [&](Grave& grave) {
                // A node retired at sequence 7 stays while the sequence is 7; at 8 its cycle is
                // over, and later cycles read a slot that no longer names it.
                if (grave.sequence == now) return false;
                freed.push_back(std::move(grave));
                return true;
            });
            // Destructors and completions run unlocked: a completion that disconnects a bus can
            // get to retireNode(), which takes this same guard and would deadlock.
            lock.unlock();
            const bool worked = !freed.empty();
            freed.clear();
            const bool retiredAny = drain();
            lock.lock();
            // Without work the wait goes 5, 10, 20, 40 ms and stays there; a grave still waiting
            // keeps it at 5 ms.
            wait = worked || retiredAny || !graves.empty() ? kBusyWait : std::min(wait * 2, kRestWait);
        }
    }
};

KavioAudioEngine& KavioAudioEngine::sharedEngine() {
    static KavioAudioEngine engine(AudioBackend::shared());
    return engine;
}

KavioAudioEngine::KavioAudioEngine(std::shared_ptr<AudioBackend> backend)
    : backend_(std::move(backend)) {
    addBusBlock();
    // Started once every member it reads exists.
    housekeeping_ = std::make_unique<Housekeeping>(renderSequence_);
    currentAudioDeviceID_ = backend_->defaultOutputDevice();
    backend_->setEventHandler([this](AudioBackendEvent event) { handleBackendEvent(event); });
    KLOG_VERBOSE("input buses: {}", kMixerBusBlock);
}

KavioAudioEngine::~KavioAudioEngine() {
    // The order matters: events stop first, then the stream, whose render uses the housekeeping's
    // retire list, then the housekeeping, and last the bus blocks, which hold the flags that nodes
    // raise.
    backend_->setEventHandler({});
    output_.reset();
    {
        std::lock_guard lock(busGuard_);
        // A player may outlive the engine: its node no longer raises a flag of ours.
        for (const auto& node : owners_)
            if (node) node->setWakeFlag(nullptr);
    }
    housekeeping_.reset();
    for (auto& block : blocks_) delete block.exchange(nullptr);
}

void KavioAudioEngine::addBusBlock() {
    const auto first = uint32_t(reserved_.size());
    // reserved_.size() is a multiple of the block size, so the second block has first = 1024 and
    // goes to blocks_[1]. The release store lets a cycle that loads the pointer see the block's
    // cleared slots.
    blocks_[first / kMixerBusBlock].store(new BusBlock, std::memory_order_release);
    owners_.resize(first + kMixerBusBlock);
    reserved_.resize(first + kMixerBusBlock, false);
}

void KavioAudioEngine::handleBackendEvent(AudioBackendEvent event) {
    switch (event) {
    case AudioBackendEvent::DevicesChanged:
        NotificationCenter::defaultCenter().post(kDevicesChangedNotification, this);
        break;
    case AudioBackendEvent::DefaultOutputChanged:
        NotificationCenter::defaultCenter().post(kDefaultOutputChangedNotification, this);
        break;
    case AudioBackendEvent::ConfigurationChanged:
        NotificationCenter::defaultCenter().post(kConfigurationChangeNotification, this);
        break;
    }
}

std::optional<PcmFormat> KavioAudioEngine::processingFormat() const {
    std::lock_guard lock(busGuard_);
    return processingformat_;
}

void KavioAudioEngine::setupProcessingFormatWithChannels(int channels, bool stereoMixDown) {
    {
        std::lock_guard lock(busGuard_);
        processingformat_ = PcmFormat(kSampleRate, uint32_t(std::max(1, channels)), stereoMixDown);
    }
    // Called with the lock released: reopening the stream reads processingFormat(), which takes
    // busGuard_ again, and the mutex is not recursive.
    reconnectMixer();
}

void KavioAudioEngine::reconnectMixer() {
    // The stream takes the processing format when it opens: a running one is reopened.
    if (running_) reopenStream();
}

void KavioAudioEngine::closeOutput() {
    // Added before the stream goes, so outputUnderruns() does not fall when a stream is replaced.
    if (output_) underrunsOfClosedOutputs_ += output_->underruns();
    output_.reset();
}

void KavioAudioEngine::reopenStream() {
    closeOutput();
    running_ = false;
    if (!startEngineStream()) KLOG_VERBOSE("cannot restart engine: {}", "the output stream could not be reopened");
}

int32_t KavioAudioEngine::setAUDeviceID(AudioDeviceID device) {
    KLOG_VERBOSE("currentaudiounit: {} deviceId to change: {}", currentAudioDeviceID_, device);
    if (device == 0) return kAudioHardwareBadDeviceError;
    KLOG_VERBOSE("AudioUnitSetProperty...");
    if (!backend_->deviceInfo(device, nullptr)) {
        KLOG_VERBOSE("error when setting kAudioOutputUnitProperty_CurrentDevice: {}", kAudioHardwareBadDeviceError);
        ++retryattempts_;
        return kAudioHardwareBadDeviceError;
    }
    const bool moved = currentAudioDeviceID_ != device;
    currentAudioDeviceID_ = device;
    KLOG_VERBOSE("new output DeviceID has been set!");
    if (moved && running_) reopenStream();
    KLOG_VERBOSE("buffer size: {}", int(outputLatency() * kSampleRate));
    // Checked after the binding, which therefore stays in place although an error is returned.
    if (!processingFormat()) {
        KavioAlertSpec alert;
        alert.messageText = QStringLiteral("Cannot initialize audio device :-(");
        alert.informativeText = QStringLiteral(
            "We are so sorry, but Kavio was not able to initialize the audio device for some reason :/ Please "
            "contact us from the Help menu and submit a bug report. Thanks! ");
        KavioAlert::showOnMainQueue(alert);
        return kAudioParamError;
    }
    return 0;
}

AudioDeviceID KavioAudioEngine::getAUDeviceID() const { return currentAudioDeviceID_; }

void KavioAudioEngine::stopEngine() {
    if (running_) {
        // Posted while the stream still runs and isRunning() is still true, so observers can act
        // before the sound ends.
        NotificationCenter::defaultCenter().post(kWillStopNotification);
        closeOutput();
        running_ = false;
    }
    std::lock_guard lock(busGuard_);
    for (const auto& node : owners_)
        if (node) node->resetMeters();
}

bool KavioAudioEngine::startEngineStream() {
    const auto format = processingFormat();
    if (!format) {
        KLOG_VERBOSE("cannot restart engine: {}", "no processing format");
        return false;
    }
    // No cycle runs until the stream starts: the new stream's lead is its own.
    leadEstimate_ = INT64_MIN;
    lead_.store(INT64_MIN, std::memory_order_release);
    // The limiter comes after the whole mix and the output volume; a direct call of render() goes
    // without it.
    output_ = backend_->openOutput(currentAudioDeviceID_, format->channelCount(), [this](float* const* p, uint32_t c, uint32_t f) {
        render(p, c, f);
        limiter_.process(p, c, f);
    });
    if (!output_ || !output_->start()) {
        KLOG_VERBOSE("cannot restart engine: {}", "the audio server refused the output stream");
        closeOutput();
        return false;
    }
    running_ = true;
    return true;
}

void KavioAudioEngine::startEngine() {
    if (running_) return;
    if (!startEngineStream()) return;
    KLOG_VERBOSE("engine started");
    KLOG_VERBOSE("voiceprocessing: {}", 0);
    NotificationCenter::defaultCenter().post(kDidStartNotification);
}

double KavioAudioEngine::outputLatency() const { return output_ ? output_->latency() : 0.0; }

void KavioAudioEngine::dropQueuedOutput() {
    if (output_) output_->flush();
}

uint64_t KavioAudioEngine::outputUnderruns() const {
    return underrunsOfClosedOutputs_ + (output_ ? output_->underruns() : 0);
}

uint32_t KavioAudioEngine::nextAvailableMixerInputBus() {
    std::lock_guard lock(busGuard_);
    while (freeFrom_ < reserved_.size() && reserved_[freeFrom_]) ++freeFrom_;
    // With buses 0 to 1023 held the scan ends at 1024, a block is added and bus 1024 is given out.
    // The bus counts as taken from here on, before any node is connected.
    if (freeFrom_ == reserved_.size()) {
        if (reserved_.size() >= kMixerInputBusLimit) return kNoBus;
        addBusBlock();
        KLOG_VERBOSE("input buses: {}", reserved_.size());
    }
    reserved_[freeFrom_] = true;
    return freeFrom_;
}

void KavioAudioEngine::connectNode(const std::shared_ptr<KavioAudioPlayerNode>& node, uint32_t bus) {
    if (!node) return;
    std::shared_ptr<KavioAudioPlayerNode> previous;
    {
        std::lock_guard lock(busGuard_);
        if (bus >= reserved_.size()) return;
        reserved_[bus] = true;
        previous = std::exchange(owners_[bus], node);
        if (previous && previous != node) previous->setWakeFlag(nullptr);
        BusBlock& block = blockOf(bus);
        // The node goes in before its flag is raised: a cycle that saw the flag first would lower
        // it, find no node and leave the new one asleep.
        block.nodes[bus % kMixerBusBlock].store(node.get());
        // Raised at once: what was scheduled before the connection plays.
        node->setWakeFlag(&block.awake[bus % kMixerBusBlock]);
        // Raised last, once the block and the slot are in place, and never lowered, so it bounds
        // the render loop even after buses are freed.
        if (busEnd_.load() <= bus) busEnd_.store(bus + 1);
    }
    if (previous && previous != node) retireNode(std::move(previous));
}

void KavioAudioEngine::disconnectBus(uint32_t bus) {
    std::shared_ptr<KavioAudioPlayerNode> node;
    {
        std::lock_guard lock(busGuard_);
        if (bus >= reserved_.size()) return;
        blockOf(bus).nodes[bus % kMixerBusBlock].store(nullptr);
        node = std::move(owners_[bus]);
        if (node) node->setWakeFlag(nullptr);
        reserved_[bus] = false;
        // Keeps the rule that no bus below freeFrom_ is free: after bus 3 is freed, the next
        // search starts at 3 or lower.
        freeFrom_ = std::min(freeFrom_, bus);
    }
    if (node) retireNode(std::move(node));
}

void KavioAudioEngine::retireNode(std::shared_ptr<KavioAudioPlayerNode> node) {
    // The slot no longer names the node. A cycle that started before that may still be using
    // it: then the node waits for the render sequence to move on.
    const uint64_t sequence = renderSequence_.load();
    // An even sequence means no cycle is running, so the reference is simply dropped on return.
    if (sequence % 2 == 0) return;
    std::lock_guard lock(housekeeping_->guard);
    housekeeping_->graves.push_back({std::move(node), sequence});
}

// Metering belongs to the node: calling this before connectNode() does nothing, and nothing here
// carries the setting over to a replacement.
void KavioAudioEngine::enableMeteringOnBus(uint32_t bus) {
    std::lock_guard lock(busGuard_);
    if (bus < owners_.size() && owners_[bus]) owners_[bus]->setMetering(true);
}

std::vector<double> KavioAudioEngine::meteringDataOnBus(uint32_t bus, int channelCount) const {
    std::vector<double> levels;
    if (channelCount <= 0) return levels;
    std::lock_guard lock(busGuard_);
    const KavioAudioPlayerNode* node = bus < owners_.size() ? owners_[bus].get() : nullptr;
    for (int c = 0; c < channelCount; ++c) levels.push_back(node ? node->averagePower(uint32_t(c)) : -120.0);
    return levels;
}

namespace {

int64_t hostNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t hostSamples(int64_t ns) { return int64_t(double(ns) * KavioAudioEngine::kSampleRate * 1e-9); }

// One tick stops one player and starts the next: both get the same sample, even when a cycle
// moved the lead between the two calls.
thread_local uint64_t lastHostNs = 0;
thread_local int64_t lastSampleTime = 0;

}  // namespace

void KavioAudioEngine::holdSampleTimeOfHostTime(uint64_t hostNs, int64_t sampleTime) {
    // The pair is kept per thread and not per engine, so it answers for every engine asked on this
    // thread until another host time is looked up.
    lastHostNs = hostNs;
    lastSampleTime = sampleTime;
}

int64_t KavioAudioEngine::sampleTimeAtHostTime(uint64_t hostNs) const {
    if (hostNs != 0 && hostNs == lastHostNs) return lastSampleTime;
    const int64_t lead = lead_.load(std::memory_order_acquire);
    const int64_t next = this->sampleTime();
    // With a lead of 1480, host sample 47100 gives 48580. A host time far ahead is held to 4800
    // samples, 100 ms, past the next cycle.
    const int64_t sampleTime =
        lead == INT64_MIN ? next : std::min(hostSamples(int64_t(hostNs)) + lead, next + kLeadJump);
    lastHostNs = hostNs;
    lastSampleTime = sampleTime;
    return sampleTime;
}

void KavioAudioEngine::render(float* const* planes, uint32_t channels, uint32_t frames) {
    // Odd from here to the matching add at the end; retireNode() relies on it.
    renderSequence_.fetch_add(1);
    const int64_t cycleStart = sampleTime_.load(std::memory_order_relaxed);
    // A cycle of 480 frames from sample 48000, begun at host sample 47000, has a lead of 48480 -
    // 47000 = 1480.
    const int64_t lead = cycleStart + int64_t(frames) - hostSamples(hostNowNs());
    leadDecay_ += frames;
    // A larger lead is taken at once, a slightly smaller one only by slow decay, so cycles that
    // start late do not move it. With cycles of 1024 frames the tenth brings leadDecay_ to 10240:
    // one sample comes off and 240 are carried over.
    if (leadEstimate_ == INT64_MIN || lead > leadEstimate_ || lead < leadEstimate_ - kLeadJump) {
        leadEstimate_ = lead;
        leadDecay_ = 0;
    } else if (leadDecay_ >= kLeadDecayFrames) {
        leadEstimate_ -= leadDecay_ / kLeadDecayFrames;
        leadDecay_ %= kLeadDecayFrames;
    }
    lead_.store(leadEstimate_, std::memory_order_release);
    const uint32_t end = busEnd_.load(std::memory_order_acquire);
    for (uint32_t first = 0; first < end; first += kMixerBusBlock) {
        BusBlock& block = *blocks_[first / kMixerBusBlock].load(std::memory_order_acquire);
        // The last block may be used in part: with end at 1500 the second block has 476 buses to
        // visit.
        const uint32_t count = std::min(kMixerBusBlock, end - first);
        for (uint32_t i = 0; i < count; ++i) {
            // Lowered before the node runs: work given meanwhile raises it again.
            std::atomic<bool>& awake = block.awake[i];
            // The plain load comes first so that idle buses cost no atomic exchange.
            if (!awake.load(std::memory_order_relaxed) || !awake.exchange(false, std::memory_order_acquire)) continue;
            KavioAudioPlayerNode* node = block.nodes[i].load(std::memory_order_acquire);
            // A true result keeps the node awake for the next cycle; otherwise the node has to
            // raise its flag itself. A bus disconnected with its flag up gives a null node here,
            // and the flag stays down.
            if (node && node->render(planes, channels, frames, cycleStart, housekeeping_->retired))
                awake.store(true, std::memory_order_relaxed);
        }
    }
    const float volume = outputVolume_.load(std::memory_order_relaxed);
    if (volume != 1.0f)
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f) planes[c][f] *= volume;
    sampleTime_.store(cycleStart + frames, std::memory_order_relaxed);
    renderSequence_.fetch_add(1);
}
