// The JACK backend: one client "Kavio"; every other client with audio ports is a device (UID
// "jack:<client>", named after the client), its input ports being the device's output channels
// and its output ports its input channels. One output stream and one capture stream at a time,
// each a set of our own ports connected by index to the device's. The process callback renders
// straight into our output ports; capture leaves the process thread through a lock-free ring to a
// delivery thread.
//
// The operator may patch our ports elsewhere (a routing grid, a patch bay): a stream opened on a
// device where an earlier one ran connects each port where the operator had its namesake, not
// by index. The server may go away (jackd stopped or crashed): the backend then reports the loss,
// keeps trying to open its client again and, when the server is back, reports that too; the
// streams opened then get their ports back under the same names and patched as they were when
// the server went (a peer that comes back later is connected when it appears).

#include "AudioBackend.h"
#include "JackCycleOrder.h"
#include "JackLibrary.h"
#include "JackPortRegister.h"
#include "JackServerAnswers.h"
#include "JackProcessClients.h"
#include "JackShutdownThread.h"

#include "Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <string_view>
#include <utility>

namespace {

constexpr size_t kCaptureRingSeconds = 2;
// How often a lost server is asked for again.
constexpr auto kReconnectInterval = std::chrono::milliseconds(250);

struct JackDevice {
    AudioDeviceInfo info;
    std::vector<std::string> playbackPorts;  // the device's input ports: where we play
    std::vector<std::string> capturePorts;   // the device's output ports: what we record
};

class JackAudioBackend;

// One of our streams: its ports and what the process callback does with them.
class JackStream : public AudioStream {
public:
    JackStream(std::shared_ptr<JackAudioBackend> backend, JackDevice device, uint32_t channels,
               AudioRenderCallback render, AudioCaptureCallback capture);
    ~JackStream() override;
    bool start() override;
    void stop() override;
    bool isRunning() const override { return running_; }
    double latency() const override;
    std::uint64_t underruns() const override;
    void flush() override {}  // the process callback renders each period straight to the ports

    // Process thread.
    void process(jack_nframes_t frames);
    // The server went with the ports: they are forgotten, not unregistered. Client lock held.
    void portsLost() { ports_.clear(); }
    const std::vector<jack_port_t*>& ports() const { return ports_; }
    const std::string& deviceUid() const { return device_.info.uid; }
    bool isOutput() const { return bool(render_); }

private:
    // Registers, attaches and connects the ports; false (logged) when any of it fails.
    bool registerPorts();
    void deliver();

    std::shared_ptr<JackAudioBackend> backend_;
    JackDevice device_;
    uint32_t channels_;
    AudioRenderCallback render_;
    AudioCaptureCallback capture_;
    std::vector<jack_port_t*> ports_;
    std::vector<float*> planes_;       // process thread
    std::vector<float> interleaved_;   // process thread
    jack_ringbuffer_t* ring_ = nullptr;
    std::thread delivery_;
    std::atomic<bool> delivering_{false};
    bool running_ = false;
    uint64_t xrunsBefore_ = 0;  // the client's xruns when the stream was made
};

class JackAudioBackend : public AudioBackend, public std::enable_shared_from_this<JackAudioBackend> {
public:
    ~JackAudioBackend() override {
        closing_ = true;
        wake_.post();
        if (watcher_.joinable()) watcher_.join();
        if (client_) {
            shutdownThread_.awaitEnd();  // a loss the watcher had no time to handle
            libjack().jack_deactivate(client_);
            libjack().jack_client_close(client_);
            processClient_.closed();
        }
    }

    bool open() {
        if (!connectClient()) return false;
        watcher_ = std::thread([this] { watch(); });
        return true;
    }

    std::string name() const override { return "jack"; }
    bool hasServer() const override { return true; }

    std::vector<AudioDeviceInfo> devices() const override {
        std::lock_guard lock(listGuard_);
        std::vector<AudioDeviceInfo> result;
        for (const JackDevice& d : devices_) result.push_back(d.info);
        return result;
    }

    // The "system" client when it has the channels, else the first device that has.
    AudioDeviceID defaultOutputDevice() const override { return defaultDevice(true); }
    AudioDeviceID defaultInputDevice() const override { return defaultDevice(false); }

    std::unique_ptr<AudioStream> openOutput(AudioDeviceID device, uint32_t channels,
                                            AudioRenderCallback render) override {
        JackDevice target;
        if (channels == 0 || !find(device ? device : defaultOutputDevice(), &target)) return nullptr;
        return std::make_unique<JackStream>(shared_from_this(), target, channels, std::move(render), nullptr);
    }

    std::unique_ptr<AudioStream> openCapture(AudioDeviceID device, AudioCaptureCallback capture, double* sampleRate,
                                             uint32_t* channels) override {
        JackDevice source;
        if (!find(device ? device : defaultInputDevice(), &source) || source.capturePorts.empty()) return nullptr;
        if (sampleRate) {
            std::lock_guard lock(clientGuard_);
            *sampleRate = client_ ? double(libjack().jack_get_sample_rate(client_)) : kSampleRate;
        }
        if (channels) *channels = uint32_t(source.capturePorts.size());
        return std::make_unique<JackStream>(shared_from_this(), source, uint32_t(source.capturePorts.size()), nullptr,
                                            std::move(capture));
    }

    // Our client; nullptr while the server is gone. Hold clientGuard() while using it.
    jack_client_t* client() const { return client_; }
    std::mutex& clientGuard() const { return clientGuard_; }
    // A started stream's ports are watched for the operator's patching, and forgotten if the
    // server goes. Client lock held.
    void addStream(JackStream* stream) { streams_.insert(stream); }
    // The stream ends: its ports' patching (peers still awaited included) is kept for the next
    // stream on its device. Client lock held, before its ports are unregistered.
    void removeStream(JackStream* stream) {
        if (streams_.erase(stream) == 0) return;  // it never started
        auto& kept = kept_[stream->deviceUid()];
        for (jack_port_t* port : stream->ports()) kept[libjack().jack_port_short_name(port)] = connectionsOf(port);
        std::erase_if(pending_, [&](const PendingConnection& c) {
            if (c.stream != stream) return false;
            kept[libjack().jack_port_short_name(c.port)].push_back(c.peer);
            return true;
        });
    }
    // Connects a port of ours just registered: where the operator had its namesake on this
    // device, else to `fallback` (none when empty). A peer not there yet is connected when it
    // appears. Client lock held.
    void connectPort(JackStream* stream, jack_port_t* port, const std::string& fallback, bool output) {
        std::vector<std::string> peers;
        auto& kept = kept_[stream->deviceUid()];
        if (auto found = kept.extract(libjack().jack_port_short_name(port)))
            peers = std::move(found.mapped());
        else if (!fallback.empty())
            peers.push_back(fallback);
        for (std::string& peer : peers)
            if (!connect(port, peer, output)) pending_.push_back({stream, port, std::move(peer), output});
    }
    // The client's xruns so far: JACK reports them for the whole graph, not per port. Any thread.
    uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }

    // The stream the process callback serves in each role; false when one is already there.
    bool attach(JackStream* stream, bool output) {
        JackStream* expected = nullptr;
        return (output ? output_ : capture_).compare_exchange_strong(expected, stream);
    }
    // When it returns, the process callback no longer runs the stream.
    void detach(JackStream* stream) {
        for (auto* slot : {&output_, &capture_}) {
            JackStream* expected = stream;
            slot->compare_exchange_strong(expected, nullptr);
        }
        // A cycle that took the stream may still run it; a server that died mid-cycle never ends
        // it, hence the bound.
        const uint64_t sequence = processSequence_.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (sequence % 2 == 1 && processSequence_.load() == sequence && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

private:
    struct PendingConnection {
        JackStream* stream;
        jack_port_t* port;
        std::string peer;
        bool output;
    };

    bool connect(jack_port_t* port, const std::string& peer, bool output) {
        if (!libjack().jack_port_by_name(client_, peer.c_str())) return false;
        const char* ours = libjack().jack_port_name(port);
        const int rc = output ? libjack().jack_connect(client_, ours, peer.c_str()) : libjack().jack_connect(client_, peer.c_str(), ours);
        return rc == 0 || rc == EEXIST;
    }

    // Opens our client with its callbacks and reads the device list; false when no server
    // answers. open() and the watcher thread only.
    bool connectClient() {
        jack_client_t* client = nullptr;
        if (!processClient_.open([&] {
                jack_status_t status{};
                client = libjack().jack_client_open("Kavio", JackNoStartServer, &status);
                return client != nullptr;
            }))
            return false;
        if (libjack().jack_get_sample_rate(client) != jack_nframes_t(kSampleRate))
            KLOG_WARN("JACK runs at {} Hz: audio plays at that rate, unconverted", libjack().jack_get_sample_rate(client));
        libjack().jack_set_process_callback(client, &JackAudioBackend::processCallback, this);
        libjack().jack_set_port_registration_callback(client, &JackAudioBackend::portRegistered, this);
        libjack().jack_set_client_registration_callback(client, &JackAudioBackend::clientRegistered, this);
        libjack().jack_set_port_connect_callback(client, &JackAudioBackend::portConnected, this);
        libjack().jack_on_shutdown(client, &JackAudioBackend::serverGone, this);
        libjack().jack_set_xrun_callback(client, &JackAudioBackend::xrun, this);
        {
            std::lock_guard lock(clientGuard_);
            client_ = client;
        }
        refresh(false);
        if (libjack().jack_activate(client) == 0) return true;
        closeClient(dropClient());
        return false;
    }

    void closeClient(jack_client_t* client) {
        libjack().jack_client_close(client);
        processClient_.closed();
    }

    // The server is gone: the streams' ports went with it; where the operator had them
    // connected is kept for their return. Answers the client, no longer ours, for the caller to
    // close: a stopped or hung server holds the close until it runs again, and the client lock
    // the main thread takes is not held meanwhile. Watcher thread.
    jack_client_t* dropClient() {
        std::vector<JackStream*> streams;
        {
            std::lock_guard lock(clientGuard_);
            streams.assign(streams_.begin(), streams_.end());
        }
        // Only the pointers are compared: a stream ending meanwhile is never touched.
        for (JackStream* stream : streams) detach(stream);
        std::lock_guard lock(clientGuard_);
        // Patching as last seen, and the peers still awaited.
        for (JackStream* stream : streams_) {
            auto& kept = kept_[stream->deviceUid()];
            for (jack_port_t* port : stream->ports()) {
                auto& peers = kept[libjack().jack_port_short_name(port)];
                peers.clear();
                for (const Link& link : connections_[port]) peers.push_back(link.peer);
            }
            stream->portsLost();
        }
        for (const PendingConnection& c : pending_) kept_[c.stream->deviceUid()][libjack().jack_port_short_name(c.port)].push_back(c.peer);
        pending_.clear();
        connections_.clear();
        return std::exchange(client_, nullptr);
    }

    // The full names of the ports `port` is connected to. Client lock held.
    std::vector<std::string> connectionsOf(jack_port_t* port) const {
        std::vector<std::string> peers;
        if (const char** names = libjack().jack_port_get_all_connections(client_, port)) {
            for (const char** n = names; *n; ++n) peers.emplace_back(*n);
            libjack().jack_free(names);
        }
        return peers;
    }

    // Where each port of our streams is connected now, for when the server is gone and cannot
    // be asked. A peer port that went while linked (its program quit or started again: a port of
    // that name now is another one) is linked again when it appears, as after the server's
    // return: a peer still closing when the server came back took our restored link with it. A
    // link the operator undid leaves the same port there and is not made again. Watcher thread,
    // client lock held.
    void recordConnections() {
        std::map<jack_port_t*, std::vector<Link>> seen;
        for (JackStream* stream : streams_)
            for (jack_port_t* port : stream->ports()) {
                std::vector<Link>& now = seen[port];
                for (std::string& peer : connectionsOf(port)) now.push_back({peer, uuidOf(peer), departuresOf(peer)});
                const auto before = connections_.find(port);
                if (before == connections_.end()) continue;
                for (const Link& link : before->second) {
                    const bool linked = std::ranges::any_of(now, [&](const Link& l) { return l.peer == link.peer; });
                    if (linked || (uuidOf(link.peer) == link.uuid && departuresOf(link.peer) == link.departures)) continue;
                    if (!connect(port, link.peer, stream->isOutput()))
                        pending_.push_back({stream, port, link.peer, stream->isOutput()});
                }
            }
        connections_ = std::move(seen);
    }
    // The port's identity on the server; 0 when no port has that name. Client lock held.
    jack_uuid_t uuidOf(const std::string& name) const {
        jack_port_t* port = libjack().jack_port_by_name(client_, name.c_str());
        return port ? libjack().jack_port_uuid(port) : 0;
    }
    // A port's number is reused as soon as it is free: a peer program that quits and starts again
    // between two reads of the graph leaves a port of the same name and number. Its departure is
    // counted (by the client's name, in one of a few slots) when the server says it left.
    static std::size_t departureSlot(std::string_view client) {
        return std::hash<std::string_view>{}(client) % kDepartureSlots;
    }
    std::uint32_t departuresOf(const std::string& port) const {
        return departures_[departureSlot(std::string_view(port).substr(0, port.find(':')))].load();
    }

    AudioDeviceID defaultDevice(bool output) const {
        std::lock_guard lock(listGuard_);
        AudioDeviceID first = 0;
        for (const JackDevice& d : devices_) {
            const bool has = output ? !d.playbackPorts.empty() : !d.capturePorts.empty();
            if (!has) continue;
            if (d.info.name == "system") return d.info.id;
            if (!first) first = d.info.id;
        }
        return first;
    }

    bool find(AudioDeviceID id, JackDevice* out) const {
        std::lock_guard lock(listGuard_);
        for (const JackDevice& d : devices_)
            if (d.info.id == id) {
                *out = d;
                return true;
            }
        return false;
    }

    void refresh(bool announce) {
        const std::string self = libjack().jack_get_client_name(client_);
        std::map<std::string, JackDevice> byClient;
        std::vector<std::string> order;
        if (const char** ports = libjack().jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
            for (const char** p = ports; *p; ++p) {
                const std::string port = *p;
                const std::string owner = port.substr(0, port.find(':'));
                jack_port_t* handle = libjack().jack_port_by_name(client_, *p);
                if (owner == self || !handle) continue;
                auto [it, inserted] = byClient.try_emplace(owner);
                if (inserted) order.push_back(owner);
                (libjack().jack_port_flags(handle) & JackPortIsInput ? it->second.playbackPorts : it->second.capturePorts)
                    .push_back(port);
            }
            libjack().jack_free(ports);
        }
        std::vector<JackDevice> list;
        for (const std::string& owner : order) {
            JackDevice device = byClient[owner];
            // The UID differs from the name the operator reads, as device UIDs do elsewhere.
            const std::string uid = "jack:" + owner;
            device.info = {idForUid(uid), uid, owner, int(device.capturePorts.size()),
                           int(device.playbackPorts.size()), double(libjack().jack_get_sample_rate(client_))};
            list.push_back(std::move(device));
        }
        bool changed;
        {
            std::lock_guard lock(listGuard_);
            auto key = [](const std::vector<JackDevice>& l) {
                std::vector<std::tuple<AudioDeviceID, int, int>> k;
                for (const JackDevice& d : l) k.emplace_back(d.info.id, d.info.inputChannels, d.info.outputChannels);
                return k;
            };
            changed = key(list) != key(devices_);
            devices_ = std::move(list);
        }
        {
            std::lock_guard lock(clientGuard_);
            // Peers the operator's connections wait for may have come.
            std::erase_if(pending_, [&](const PendingConnection& c) { return connect(c.port, c.peer, c.output); });
            recordConnections();
        }
        if (announce && changed) postEvent(AudioBackendEvent::DevicesChanged);
    }

    bool connectionsPending() const {
        std::lock_guard lock(clientGuard_);
        return !pending_.empty();
    }

    // JACK's notification thread may not call the server, nor take a lock (see JackWake): it only
    // marks the list stale.
    void markStale() {
        stale_ = true;
        wake_.post();
    }

    // Watcher thread. The loss is told before the old client is closed, which a stopped or hung
    // server holds until it runs again.
    void serverLost() {
        KLOG_WARN("JACK: the server went away; waiting for it to come back");
        shutdownThread_.awaitEnd();
        jack_client_t* lost = dropClient();
        {
            std::lock_guard listLock(listGuard_);
            devices_.clear();
        }
        postEvent(AudioBackendEvent::ConfigurationChanged);
        postEvent(AudioBackendEvent::DevicesChanged);
        closeClient(lost);
    }

    // Asks for the server until it answers or the backend closes. Watcher thread.
    void awaitServer() {
        while (!closing_) {
            wake_.waitFor(kReconnectInterval);
            // The new client reads the list as it opens: a change after that marks it stale again.
            stale_ = false;
            if (closing_ || !connectClient()) continue;
            KLOG_INFO("JACK: the server is back");
            postEvent(AudioBackendEvent::DevicesChanged);
            postEvent(AudioBackendEvent::ConfigurationChanged);
            return;
        }
    }

    void watch() {
        while (!closing_) {
            // client_ changes only here once the watcher runs: it is read without the client lock.
            if (jackServerWentSilently(wake_, [this] { return closing_ || stale_ || gone_; }, client_, processSequence_,
                                       cyclesSeen_)) {
                KLOG_WARN("JACK: the server no longer answers (stopped, hung or gone without a word)");
                gone_ = true;
            }
            if (closing_) break;
            if (!stale_ && !gone_) {
                // A connection the server refused (a peer's port not yet ready) is tried again
                // each quiet second, not only at the next change of the graph.
                if (connectionsPending()) refresh(true);
                continue;
            }
            if (gone_.exchange(false)) {
                processClient_.lost();
                serverLost();
                // What told the loss until the client closed (its own notice, another backend's)
                // was about that client: the next one starts with none.
                gone_ = false;
                awaitServer();
                continue;
            }
            stale_ = false;
            // Let a burst of registrations settle into one read.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            refresh(true);
        }
    }

    static int processCallback(jack_nframes_t frames, void* arg) {
        const JackCycleOrder cycle;
        auto* self = static_cast<JackAudioBackend*>(arg);
        self->processSequence_.fetch_add(1);
        if (JackStream* out = self->output_.load()) out->process(frames);
        if (JackStream* in = self->capture_.load()) in->process(frames);
        self->processSequence_.fetch_add(1);
        return 0;
    }
    // JACK's notification thread: only counts.
    static int xrun(void* arg) {
        static_cast<JackAudioBackend*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static void portRegistered(jack_port_id_t, int, void* arg) { static_cast<JackAudioBackend*>(arg)->markStale(); }
    static void clientRegistered(const char* name, int registered, void* arg) {
        auto* self = static_cast<JackAudioBackend*>(arg);
        if (!registered && name) self->departures_[departureSlot(name)].fetch_add(1);
        self->markStale();
    }
    static void portConnected(jack_port_id_t, jack_port_id_t, int, void* arg) {
        static_cast<JackAudioBackend*>(arg)->markStale();
    }
    static void serverGone(void* arg) {
        auto* self = static_cast<JackAudioBackend*>(arg);
        self->shutdownThread_.note();
        self->lossNoticed();
    }
    // On JACK's threads (its real-time one too) and another backend's watcher: no lock.
    void lossNoticed() {
        gone_ = true;
        wake_.post();
    }

    // Written by open() and the watcher thread only, under clientGuard_; the stream calls read
    // it under that lock.
    jack_client_t* client_ = nullptr;
    mutable std::mutex clientGuard_;
    std::set<JackStream*> streams_;                                  // client lock
    struct Link {
        std::string peer;
        jack_uuid_t uuid;  // the peer port's identity when seen
        std::uint32_t departures;  // its program's departures counted then (departuresOf)
    };
    static constexpr std::size_t kDepartureSlots = 64;
    std::array<std::atomic<std::uint32_t>, kDepartureSlots> departures_{};  // JACK's notification thread counts
    std::map<jack_port_t*, std::vector<Link>> connections_;  // client lock: last seen
    // Client lock: device UID → our port's short name → the peers the operator patched it to.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> kept_;
    std::vector<PendingConnection> pending_;  // client lock
    mutable std::mutex listGuard_;
    std::vector<JackDevice> devices_;
    // What wakes the watcher, and why.
    JackWake wake_;
    std::atomic<bool> stale_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> closing_{false};
    JackShutdownThread shutdownThread_;  // the thread that reported the server's loss
    std::thread watcher_;
    std::atomic<JackStream*> output_{nullptr};
    std::atomic<JackStream*> capture_{nullptr};
    std::atomic<uint64_t> processSequence_{0};
    uint64_t cyclesSeen_ = 0;  // watcher
    std::atomic<uint64_t> xruns_{0};
    // Last: it leaves the process's list before anything its loss wake-up touches goes.
    JackProcessClients::Member processClient_{[this] { lossNoticed(); }};
};

JackStream::JackStream(std::shared_ptr<JackAudioBackend> backend, JackDevice device, uint32_t channels,
                       AudioRenderCallback render, AudioCaptureCallback capture)
    : backend_(std::move(backend)), device_(std::move(device)), channels_(channels), render_(std::move(render)),
      capture_(std::move(capture)), xrunsBefore_(backend_->xruns()) {
    planes_.resize(channels_);
    std::lock_guard lock(backend_->clientGuard());
    jack_client_t* client = backend_->client();
    const jack_nframes_t bufferFrames = client ? libjack().jack_get_buffer_size(client) : 0;
    const size_t rate = client ? libjack().jack_get_sample_rate(client) : size_t(AudioBackend::kSampleRate);
    if (capture_) {
        interleaved_.resize(size_t(bufferFrames) * channels_);
        ring_ = libjack().jack_ringbuffer_create(kCaptureRingSeconds * rate * channels_ * sizeof(float));
    }
}

JackStream::~JackStream() {
    stop();
    if (ring_) libjack().jack_ringbuffer_free(ring_);
}

bool JackStream::start() {
    if (running_) return true;
    if (!registerPorts()) {
        stop();
        return false;
    }
    if (capture_) {
        delivering_ = true;
        delivery_ = std::thread([this] { deliver(); });
    }
    running_ = true;
    return true;
}

bool JackStream::registerPorts() {
    std::lock_guard lock(backend_->clientGuard());
    jack_client_t* client = backend_->client();
    if (!client) {
        KLOG_WARN("JACK: no server to start a stream on");
        return false;
    }
    const char* prefix = render_ ? "out_" : "in_";
    for (uint32_t c = 0; c < channels_; ++c) {
        const std::string name = prefix + std::to_string(c + 1);
        jack_port_t* port = jackRegisterPort(client, name, JACK_DEFAULT_AUDIO_TYPE, render_ ? JackPortIsOutput : JackPortIsInput);
        if (!port) {
            KLOG_WARN("JACK: cannot register port {}", name);
            return false;
        }
        ports_.push_back(port);
    }
    if (!backend_->attach(this, bool(render_))) {
        KLOG_WARN("JACK: a stream of this kind runs already");
        return false;
    }
    backend_->addStream(this);
    // Our channel k to the device's channel k, never remixed.
    const auto& theirs = render_ ? device_.playbackPorts : device_.capturePorts;
    for (size_t c = 0; c < ports_.size(); ++c)
        backend_->connectPort(this, ports_[c], c < theirs.size() ? theirs[c] : std::string(), bool(render_));
    return true;
}

void JackStream::stop() {
    backend_->detach(this);
    if (delivery_.joinable()) {
        delivering_ = false;
        delivery_.join();
    }
    std::lock_guard lock(backend_->clientGuard());
    backend_->removeStream(this);
    for (jack_port_t* port : ports_) libjack().jack_port_unregister(backend_->client(), port);
    ports_.clear();
    running_ = false;
}

double JackStream::latency() const {
    std::lock_guard lock(backend_->clientGuard());
    jack_client_t* client = backend_->client();
    if (ports_.empty() || !render_ || !client) return 0;
    jack_latency_range_t range{};
    libjack().jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    const double rate = libjack().jack_get_sample_rate(client);
    return rate > 0 ? double(range.max + libjack().jack_get_buffer_size(client)) / rate : 0;
}

uint64_t JackStream::underruns() const { return render_ ? backend_->xruns() - xrunsBefore_ : 0; }

void JackStream::process(jack_nframes_t frames) {
    if (render_) {
        for (uint32_t c = 0; c < channels_; ++c) {
            planes_[c] = static_cast<float*>(libjack().jack_port_get_buffer(ports_[c], frames));
            std::fill_n(planes_[c], frames, 0.0f);
        }
        render_(planes_.data(), channels_, frames);
        return;
    }
    if (size_t(frames) * channels_ > interleaved_.size()) return;  // the buffer size grew: skip
    for (uint32_t c = 0; c < channels_; ++c) {
        const float* in = static_cast<const float*>(libjack().jack_port_get_buffer(ports_[c], frames));
        for (jack_nframes_t f = 0; f < frames; ++f) interleaved_[f * channels_ + c] = in[f];
    }
    const size_t bytes = size_t(frames) * channels_ * sizeof(float);
    if (libjack().jack_ringbuffer_write_space(ring_) >= bytes)
        libjack().jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(interleaved_.data()), bytes);
}

void JackStream::deliver() {
    const size_t frameBytes = channels_ * sizeof(float);
    std::vector<float> chunk(interleaved_.size());
    while (delivering_) {
        const size_t available = libjack().jack_ringbuffer_read_space(ring_) / frameBytes;
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const size_t frames = std::min(available, chunk.size() / channels_);
        libjack().jack_ringbuffer_read(ring_, reinterpret_cast<char*>(chunk.data()), frames * frameBytes);
        const AudioCaptureBuffer buffer{chunk.data(), channels_, uint32_t(frames)};
        capture_(std::span<const AudioCaptureBuffer>(&buffer, 1));
    }
}

}  // namespace

std::shared_ptr<AudioBackend> makeJackAudioBackend() {
    // libjack's open waits for ever for a stopped or hung server, and the choice is made on the
    // main thread at start: the server is asked first, within a bound.
    constexpr std::chrono::seconds kAnswerLimit{3};
    const std::optional<bool> answers = JackProcessClients::serverAnswers(kAnswerLimit);
    if (!answers)
        KLOG_ERROR("the JACK server did not answer within {} ms (stopped or hung): audio plays without JACK until "
                   "Kavio is started again",
                   std::chrono::milliseconds(kAnswerLimit).count());
    if (!answers.value_or(false)) return nullptr;
    auto backend = std::make_shared<JackAudioBackend>();
    if (!backend->open()) return nullptr;
    return backend;
}
