#include "JackMidiBackend.h"

#include "JackCycleOrder.h"
#include "JackLibrary.h"
#include "JackPortRegister.h"
#include "JackServerAnswers.h"
#include "JackProcessClients.h"
#include "JackShutdownThread.h"
#include "Log.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

constexpr size_t kInputRingBytes = 1 << 18;
constexpr size_t kOutputRingBytes = 1 << 16;
// How often a backend whose server has gone tries to open its client again.
constexpr std::chrono::milliseconds kRetryInterval{100};

// JACK has no hidden ports: every client lists every port. The input and output ports a copy of
// the program opens for its own connections (as opposed to its destination, which others are
// meant to find) carry this property, and every copy leaves ports carrying it out of its lists,
// so two copies on one server never offer or connect to each other's private ports. Its value is
// the port's full name.
constexpr const char* kPrivatePortKey = "urn:kavio:jack:private-port";

// Ring records: a header, then `length` bytes of MIDI.
struct InputRecord {
    MidiObjectRef port = 0;
    std::uint32_t length = 0;
    MidiTimeStamp timeStamp = 0;
};
struct OutputRecord {
    jack_time_t dueUsecs = 0;  // 0: at once
    std::uint32_t length = 0;
};

class JackMidiBackend final : public MidiBackend {
public:
    ~JackMidiBackend() override { closeClient(client_); }

    std::string name() const override { return "JACK"; }

    MidiStatus inputPortCreate(MidiClientRef client, const std::string& name, MidiReadProc readProc, void* refCon,
                               MidiPortRef* outPort) override {
        return registerPort(client, name, true, false, readProc, refCon, outPort);
    }
    MidiStatus outputPortCreate(MidiClientRef client, const std::string& name, MidiPortRef* outPort) override {
        return registerPort(client, name, false, false, nullptr, nullptr, outPort);
    }
    MidiStatus destinationCreate(MidiClientRef client, const std::string& name, MidiReadProc readProc, void* refCon,
                                 MidiEndpointRef* outDestination) override {
        return registerPort(client, name, true, true, readProc, refCon, outDestination);
    }
    MidiStatus portDispose(MidiPortRef port) override { return unregisterPort(port, false); }
    MidiStatus endpointDispose(MidiEndpointRef endpoint) override { return unregisterPort(endpoint, true); }

    MidiStatus portConnectSource(MidiPortRef port, MidiEndpointRef source, void* connRefCon) override {
        std::lock_guard lock(mutex_);
        auto own = ports_.find(port);
        auto other = endpointNames_.find(source);
        if (!live() || own == ports_.end() || !own->second.isInput || other == endpointNames_.end())
            return -ENOENT;
        int result = libjack().jack_connect(jack_, other->second.c_str(), libjack().jack_port_name(own->second.port));
        if (result != 0 && result != EEXIST) return -std::abs(result);
        own->second.connections[source] = connRefCon;
        return kMidiNoError;
    }

    MidiStatus portDisconnectSource(MidiPortRef port, MidiEndpointRef source) override {
        std::lock_guard lock(mutex_);
        auto own = ports_.find(port);
        if (own == ports_.end() || !own->second.connections.erase(source)) return -ENOENT;
        auto other = endpointNames_.find(source);
        if (live() && other != endpointNames_.end())
            libjack().jack_disconnect(jack_, other->second.c_str(), libjack().jack_port_name(own->second.port));
        return kMidiNoError;
    }

    std::vector<MidiEndpointRef> sources() override { return listPorts(JackPortIsOutput); }
    std::vector<MidiEndpointRef> destinations() override { return listPorts(JackPortIsInput); }

    std::string endpointName(MidiEndpointRef endpoint) override {
        std::lock_guard lock(mutex_);
        auto own = ports_.find(endpoint);
        if (own != ports_.end()) return own->second.isDestination ? own->second.name : std::string();
        auto other = endpointNames_.find(endpoint);
        return other == endpointNames_.end() ? std::string() : other->second;
    }

    // The first alias the server keeps for the port (what a desktop's patchbay shows), else
    // its full name.
    std::string endpointDisplayName(MidiEndpointRef endpoint) override {
        std::lock_guard lock(mutex_);
        auto other = endpointNames_.find(endpoint);
        if (other == endpointNames_.end()) return std::string();
        jack_port_t* port = live() ? libjack().jack_port_by_name(jack_, other->second.c_str()) : nullptr;
        if (port) {
            const int size = libjack().jack_port_name_size();
            std::string first(size, '\0'), second(size, '\0');
            char* aliases[2] = {first.data(), second.data()};
            if (libjack().jack_port_get_aliases(port, aliases) > 0) return std::string(aliases[0]);
        }
        return other->second;
    }

    MidiStatus send(MidiPortRef port, MidiEndpointRef destination, const MidiPacketList& list) override {
        std::lock_guard lock(mutex_);
        auto own = ports_.find(port);
        auto other = endpointNames_.find(destination);
        if (!live() || own == ports_.end() || own->second.isInput || other == endpointNames_.end()) return -ENOENT;
        OwnPort& out = own->second;
        if (!out.connected.count(destination)) {
            int result = libjack().jack_connect(jack_, libjack().jack_port_name(out.port), other->second.c_str());
            if (result != 0 && result != EEXIST) return -std::abs(result);
            out.connected.insert(destination);
        }
        const MidiTimeStamp hostNow = midiHostTime();
        const jack_time_t jackNow = libjack().jack_get_time();
        for (const MidiPacket& packet : list.packets) {
            OutputRecord record;
            record.length = std::uint32_t(packet.bytes.size());
            if (packet.timeStamp > hostNow) record.dueUsecs = jackNow + (packet.timeStamp - hostNow) / 1000;
            if (libjack().jack_ringbuffer_write_space(out.ring) < sizeof record + record.length) return -ENOBUFS;
            libjack().jack_ringbuffer_write(out.ring, reinterpret_cast<const char*>(&record), sizeof record);
            libjack().jack_ringbuffer_write(out.ring, reinterpret_cast<const char*>(packet.bytes.data()), record.length);
        }
        return kMidiNoError;
    }

protected:
    MidiStatus openClient(const std::string& name, MidiClientRef* outClient) override {
        std::lock_guard lock(mutex_);
        if (jack_) return -EBUSY;
        jack_status_t status{};
        rt_.store(new RtPorts);
        if (!connect(name, &status)) {
            delete rt_.exchange(nullptr);
            KLOG_WARN("cannot open a JACK client (status {:#x})", unsigned(status));
            return -ECONNREFUSED;
        }
        clientName_ = name;
        inputRing_ = libjack().jack_ringbuffer_create(kInputRingBytes);
        sem_init(&inputReady_, 0, 0);
        stopping_ = false;
        reader_ = std::thread([this] { readInput(); });
        watcher_ = std::thread([this] { watch(); });
        client_ = nextRef();
        *outClient = client_;
        return kMidiNoError;
    }

    void closeClient(MidiClientRef client) override {
        {
            std::lock_guard lock(mutex_);
            if (client_ == 0 || client != client_) return;
            client_ = 0;
        }
        stopping_ = true;
        wake_.post();
        if (watcher_.joinable()) watcher_.join();
        {
            std::lock_guard lock(mutex_);
            if (jack_) {
                shutdownThread_.awaitEnd();  // a loss the watcher had no time to handle
                libjack().jack_deactivate(jack_);
                libjack().jack_client_close(jack_);
                processClient_.closed();
                jack_ = nullptr;
            }
        }
        sem_post(&inputReady_);
        if (reader_.joinable()) reader_.join();
        std::lock_guard lock(mutex_);
        for (auto& [ref, own] : ports_)
            if (own.ring) libjack().jack_ringbuffer_free(own.ring);
        ports_.clear();
        delete rt_.exchange(nullptr);
        freeRetired();
        libjack().jack_ringbuffer_free(inputRing_);
        inputRing_ = nullptr;
        sem_destroy(&inputReady_);
    }

private:
    struct OwnPort {
        jack_port_t* port = nullptr;
        std::string name;
        bool isInput = false;
        bool isDestination = false;
        MidiReadProc readProc = nullptr;
        void* refCon = nullptr;
        std::map<MidiEndpointRef, void*> connections;
        std::set<MidiEndpointRef> connected;  // destinations an output port is wired to
        jack_ringbuffer_t* ring = nullptr;    // output ports: records for the process callback
    };
    // What the process callback works on: built whole and swapped in, never changed in place.
    struct RtPorts {
        std::vector<std::pair<jack_port_t*, MidiObjectRef>> inputs;
        std::vector<std::pair<jack_port_t*, jack_ringbuffer_t*>> outputs;
    };

    bool live() const { return jack_ && !serverGone_; }

    // Opens a client with our callbacks as jack_ (set before the callbacks may run, as they read
    // it), runs `beforeActivation` and activates the client, both with mutex_ held (so no sender
    // or port change comes between them), and counts the server as there; false, jack_ null, when
    // no server answers. The open may wait for a stopped or hung server: the watcher opens without
    // mutex_, which the main thread takes.
    bool connect(const std::string& name, jack_status_t* status, const std::function<void()>& beforeActivation = {}) {
        jack_client_t* client = nullptr;
        if (!processClient_.open([&] { return (client = libjack().jack_client_open(name.c_str(), JackNoStartServer, status)) != nullptr; }))
            return false;
        libjack().jack_set_process_callback(client, &JackMidiBackend::process, this);
        libjack().jack_set_port_registration_callback(client, &JackMidiBackend::portRegistered, this);
        libjack().jack_set_port_rename_callback(client, &JackMidiBackend::portRenamed, this);
        libjack().jack_on_shutdown(client, &JackMidiBackend::serverGone, this);
        std::lock_guard lock(mutex_);
        jack_ = client;
        if (beforeActivation) beforeActivation();
        // Before the activation: a loss told from then on is this client's.
        serverGone_ = false;
        if (libjack().jack_activate(client) == 0) return true;
        KLOG_WARN("cannot activate the JACK client");
        serverGone_ = true;
        libjack().jack_client_close(client);
        processClient_.closed();
        jack_ = nullptr;
        forgetPortHandles();
        return false;
    }

    // Follows the server: when it goes, tries every kRetryInterval to open the client again and,
    // once a server answers, brings our ports back under their names and references (the
    // destination other programs send to included) and reconnects them. Sources that come back
    // later are connected when their ports appear. Watcher thread.
    void watch() {
        for (;;) {
            // jack_ changes only here once the watcher runs (closeClient ends the watcher before it
            // closes the client): it is read without mutex_, which the senders take.
            if (jackServerWentSilently(wake_, [this] { return stopping_ || rewire_ || serverGone_ || setupChanged_; }, jack_,
                                       cycles_, cyclesSeen_)) {
                KLOG_WARN("the JACK server no longer answers (stopped, hung or gone without a word): MIDI waits for it");
                serverGone_ = true;
                setupChanged_ = true;
            }
            if (stopping_) return;
            if (setupChanged_.exchange(false)) announceSetupChanged();
            if (!rewire_ && !serverGone_) continue;
            const bool gone = serverGone_;
            rewire_ = false;
            if (gone)
                rejoin();
            else
                reconnectSources();
            if (serverGone_ && !stopping_) wake_.waitFor(kRetryInterval);
        }
    }

    // Watcher thread, with serverGone_ set: nothing else calls libjack with jack_ meanwhile. The
    // close and the open wait for a stopped or hung server until it runs again: they run without
    // mutex_, so the main thread's calls are refused meanwhile rather than held.
    void rejoin() {
        if (jack_) {
            KLOG_WARN("the JACK server has gone: MIDI waits for it to return");
            processClient_.lost();
            shutdownThread_.awaitEnd();
            libjack().jack_client_close(jack_);
            processClient_.closed();
            std::lock_guard lock(mutex_);
            jack_ = nullptr;
            forgetPortHandles();
        }
        // Our ports are back, and in the process callback's view, before the client is active: the
        // server refuses links to an inactive client's ports, so a peer that links as soon as it
        // can has its first note read.
        jack_status_t status{};
        if (!connect(clientName(), &status, [this] {
                for (auto& [ref, own] : ports_) {
                    own.port = registerJackPort(own.name, own.isInput, own.isDestination);
                    if (!own.port) KLOG_WARN("jack: cannot open the port {} again", own.name);
                }
                std::erase_if(ports_, [](const auto& entry) {
                    if (entry.second.port) return false;
                    if (entry.second.ring) libjack().jack_ringbuffer_free(entry.second.ring);
                    return true;
                });
                publish();
            }))
            return;
        std::lock_guard lock(mutex_);
        KLOG_INFO("the JACK server is back: MIDI ports open again");
        reconnectSources();
        announceSetupChanged();
    }

    // The client's port handles go with it, and the next client's process callback starts with no
    // ports until they are open again. Mutex held, no callback of the client running.
    void forgetPortHandles() {
        delete rt_.exchange(new RtPorts);
        freeRetired();
        for (auto& [ref, own] : ports_) {
            own.port = nullptr;
            own.connected.clear();
        }
    }

    // Connects every input port to the sources chosen for it that the server lists now.
    void reconnectSources() {
        std::lock_guard lock(mutex_);
        if (!live()) return;
        for (auto& [ref, own] : ports_)
            for (const auto& [source, refCon] : own.connections)
                if (auto other = endpointNames_.find(source); other != endpointNames_.end())
                    if (libjack().jack_port_by_name(jack_, other->second.c_str()))
                        libjack().jack_connect(jack_, other->second.c_str(), libjack().jack_port_name(own.port));
    }

    // A port of our client under `name` cut to the server's limit; a private one is marked so
    // no copy of the program lists it. Mutex held.
    jack_port_t* registerJackPort(const std::string& name, bool input, bool destination) {
        // A port's full name ("client:port") has a size limit; long names are cut.
        const size_t room = size_t(libjack().jack_port_name_size()) - std::string(libjack().jack_get_client_name(jack_)).size() - 2;
        const std::string shortName = name.substr(0, room);
        jack_port_t* port = jackRegisterPort(jack_, shortName, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput);
        if (port && !destination &&
            libjack().jack_set_property(jack_, libjack().jack_port_uuid(port), kPrivatePortKey, libjack().jack_port_name(port), "text/plain") != 0)
            KLOG_WARN("jack: cannot mark the port {} as private; other programs will list it", shortName);
        return port;
    }
    MidiObjectRef nextRef() { return ++lastRef_; }

    MidiStatus registerPort(MidiClientRef client, const std::string& name, bool input, bool destination,
                            MidiReadProc readProc, void* refCon, MidiObjectRef* outRef) {
        std::lock_guard lock(mutex_);
        if (!live() || client != client_) return -EINVAL;
        jack_port_t* port = registerJackPort(name, input, destination);
        if (!port) return -EEXIST;
        OwnPort own;
        own.port = port;
        own.name = name;
        own.isInput = input;
        own.isDestination = destination;
        own.readProc = readProc;
        own.refCon = refCon;
        if (!input) own.ring = libjack().jack_ringbuffer_create(kOutputRingBytes);
        *outRef = nextRef();
        ports_.emplace(*outRef, std::move(own));
        publish();
        return kMidiNoError;
    }

    MidiStatus unregisterPort(MidiObjectRef ref, bool destination) {
        std::lock_guard lock(mutex_);
        auto own = ports_.find(ref);
        if (own == ports_.end() || own->second.isDestination != destination) return -ENOENT;
        OwnPort gone = std::move(own->second);
        ports_.erase(own);
        if (gone.ring) retiredRings_.push_back(gone.ring);
        publish();  // the process callback no longer sees the port once this returns
        if (live()) {
            if (!gone.isDestination) libjack().jack_remove_property(jack_, libjack().jack_port_uuid(gone.port), kPrivatePortKey);
            libjack().jack_port_unregister(jack_, gone.port);
        }
        return kMidiNoError;
    }

    // Swaps in the process callback's view of our ports and waits until a cycle that might
    // still use the old view has ended; then frees the old views and the rings of ports gone. A
    // server that is gone or hung may hold its cycle past the wait (and a slow one may run on after
    // it was taken for hung): what that cycle may read is kept until a later cycle is seen to end or
    // the client is closed. Called with mutex_ held.
    void publish() {
        auto* next = new RtPorts;
        for (auto& [ref, own] : ports_) {
            if (own.isInput)
                next->inputs.emplace_back(own.port, ref);
            else
                next->outputs.emplace_back(own.port, own.ring);
        }
        retiredViews_.push_back(rt_.exchange(next));
        const std::uint64_t cycle = cycles_.load();
        for (int waited = 0; inCycle_.load() && cycles_.load() == cycle && !serverGone_ && waited < 1000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!inCycle_.load() || cycles_.load() != cycle) freeRetired();
    }

    // Mutex held, and no cycle of the client can still read what was retired.
    void freeRetired() {
        for (RtPorts* view : retiredViews_) delete view;
        retiredViews_.clear();
        for (jack_ringbuffer_t* ring : retiredRings_) libjack().jack_ringbuffer_free(ring);
        retiredRings_.clear();
    }

    std::vector<MidiEndpointRef> listPorts(unsigned long flags) {
        std::lock_guard lock(mutex_);
        std::vector<MidiEndpointRef> refs;
        if (!live()) return refs;
        const char** names = libjack().jack_get_ports(jack_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        for (const char** name = names; name && *name; ++name) {
            jack_port_t* port = libjack().jack_port_by_name(jack_, *name);
            if (!port || libjack().jack_port_is_mine(jack_, port) || isPrivate(port)) continue;
            refs.push_back(refForName(*name));
        }
        libjack().jack_free(names);
        return refs;
    }

    // The server keeps metadata in a file across its restarts, and hands a port's UUID to
    // another port later: a mark counts only on the port it names.
    static bool isPrivate(const jack_port_t* port) {
        char* value = nullptr;
        char* type = nullptr;
        if (libjack().jack_get_property(libjack().jack_port_uuid(port), kPrivatePortKey, &value, &type) != 0) return false;
        const bool marked = value && std::strcmp(value, libjack().jack_port_name(port)) == 0;
        libjack().jack_free(value);
        libjack().jack_free(type);
        return marked;
    }

    // Other clients' ports keep one reference per full name for the life of the backend.
    MidiEndpointRef refForName(const std::string& name) {
        for (const auto& [ref, known] : endpointNames_)
            if (known == name) return ref;
        MidiEndpointRef ref = nextRef();
        endpointNames_[ref] = name;
        return ref;
    }

    static int process(jack_nframes_t frames, void* arg) {
        const JackCycleOrder cycle;
        auto* self = static_cast<JackMidiBackend*>(arg);
        self->inCycle_.store(true);
        if (RtPorts* ports = self->rt_.load()) {
            self->receive(*ports, frames);
            self->transmit(*ports, frames);
        }
        self->cycles_.fetch_add(1);
        self->inCycle_.store(false);
        return 0;
    }

    // Real-time: copies each incoming event with its host time into the input ring.
    void receive(const RtPorts& ports, jack_nframes_t frames) {
        const jack_nframes_t cycleStart = libjack().jack_last_frame_time(jack_);
        const MidiTimeStamp hostNow = midiHostTime();
        const jack_time_t jackNow = libjack().jack_get_time();
        bool any = false;
        for (const auto& [port, ref] : ports.inputs) {
            void* buffer = libjack().jack_port_get_buffer(port, frames);
            const std::uint32_t count = libjack().jack_midi_get_event_count(buffer);
            for (std::uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (libjack().jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
                InputRecord record;
                record.port = ref;
                record.length = std::uint32_t(event.size);
                const auto eventUsecs = std::int64_t(libjack().jack_frames_to_time(jack_, cycleStart + event.time));
                record.timeStamp = hostNow + (eventUsecs - std::int64_t(jackNow)) * 1000;
                if (libjack().jack_ringbuffer_write_space(inputRing_) < sizeof record + record.length) continue;
                libjack().jack_ringbuffer_write(inputRing_, reinterpret_cast<const char*>(&record), sizeof record);
                libjack().jack_ringbuffer_write(inputRing_, reinterpret_cast<const char*>(event.buffer), record.length);
                any = true;
            }
        }
        if (any) sem_post(&inputReady_);
    }

    // Real-time: writes every record due before the next cycle at its frame offset; later ones
    // (and those behind them, to keep the order) wait for their cycle.
    void transmit(const RtPorts& ports, jack_nframes_t frames) {
        jack_nframes_t currentFrames = 0;
        jack_time_t currentUsecs = 0, nextUsecs = 0;
        float periodUsecs = 0;
        if (libjack().jack_get_cycle_times(jack_, &currentFrames, &currentUsecs, &nextUsecs, &periodUsecs) != 0) {
            currentUsecs = libjack().jack_get_time();
            nextUsecs = currentUsecs + 1;
        }
        const jack_time_t span = nextUsecs > currentUsecs ? nextUsecs - currentUsecs : 1;
        for (const auto& [port, ring] : ports.outputs) {
            void* buffer = libjack().jack_port_get_buffer(port, frames);
            libjack().jack_midi_clear_buffer(buffer);
            jack_nframes_t lastOffset = 0;
            OutputRecord record;
            while (libjack().jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&record), sizeof record) == sizeof record) {
                if (libjack().jack_ringbuffer_read_space(ring) < sizeof record + record.length) break;
                if (record.dueUsecs >= nextUsecs) break;
                jack_nframes_t offset = 0;
                if (record.dueUsecs > currentUsecs)
                    offset = jack_nframes_t((record.dueUsecs - currentUsecs) * frames / span);
                offset = std::min(std::max(offset, lastOffset), frames - 1);
                jack_midi_data_t* data = libjack().jack_midi_event_reserve(buffer, offset, record.length);
                if (!data) break;  // the port's buffer is full: the rest goes next cycle
                libjack().jack_ringbuffer_read_advance(ring, sizeof record);
                libjack().jack_ringbuffer_read(ring, reinterpret_cast<char*>(data), record.length);
                lastOffset = offset;
            }
        }
    }

    void readInput() {
        std::vector<std::uint8_t> bytes;
        for (;;) {
            while (sem_wait(&inputReady_) != 0 && errno == EINTR) {
            }
            if (stopping_) return;
            InputRecord record;
            while (libjack().jack_ringbuffer_peek(inputRing_, reinterpret_cast<char*>(&record), sizeof record) ==
                   sizeof record) {
                if (libjack().jack_ringbuffer_read_space(inputRing_) < sizeof record + record.length) break;
                libjack().jack_ringbuffer_read_advance(inputRing_, sizeof record);
                bytes.resize(record.length);
                libjack().jack_ringbuffer_read(inputRing_, reinterpret_cast<char*>(bytes.data()), record.length);
                dispatch(record.port, record.timeStamp, bytes);
            }
        }
    }

    void dispatch(MidiObjectRef ref, MidiTimeStamp timeStamp, const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(mutex_);
        auto own = ports_.find(ref);
        if (own == ports_.end() || !own->second.readProc) return;
        const MidiPacket packet{timeStamp, bytes};
        void* connRefCon =
            own->second.connections.size() == 1 ? own->second.connections.begin()->second : nullptr;
        own->second.readProc(MidiPacketList{std::span(&packet, 1)}, own->second.refCon, connRefCon);
    }

    // JACK's notification thread: changes of other clients' ports, leaving out new ports that
    // are not MIDI (a port that goes away no longer tells its type reliably), are announced by
    // the watcher, which also connects a chosen source back after the server returned (JACK's own
    // thread may not connect). Flags and a wake-up only (see JackWake).
    static void portRegistered(jack_port_id_t id, int registered, void* arg) {
        auto* self = static_cast<JackMidiBackend*>(arg);
        jack_port_t* port = libjack().jack_port_by_id(self->jack_, id);
        if (port && libjack().jack_port_is_mine(self->jack_, port)) return;
        if (port && registered && std::strcmp(libjack().jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0) return;
        if (registered) self->rewire_ = true;
        self->setupChanged_ = true;
        self->wake_.post();
    }
    static void portRenamed(jack_port_id_t id, const char*, const char*, void* arg) { portRegistered(id, 1, arg); }
    static void serverGone(void* arg) {
        auto* self = static_cast<JackMidiBackend*>(arg);
        self->shutdownThread_.note();
        self->lossNoticed();
    }

    // On JACK's threads (its real-time one too) and another backend's watcher: no lock.
    void lossNoticed() {
        serverGone_ = true;
        setupChanged_ = true;
        wake_.post();
    }

    // Recursive: held while a read proc runs, and a read proc may reach the backend again.
    std::recursive_mutex mutex_;
    jack_client_t* jack_ = nullptr;
    MidiClientRef client_ = 0;
    MidiObjectRef lastRef_ = 0;
    std::map<MidiObjectRef, OwnPort> ports_;
    std::map<MidiEndpointRef, std::string> endpointNames_;
    std::atomic<RtPorts*> rt_{nullptr};
    // Views and output rings the process callback may still read (see publish). Mutex.
    std::vector<RtPorts*> retiredViews_;
    std::vector<jack_ringbuffer_t*> retiredRings_;
    std::atomic<bool> inCycle_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::string clientName_;  // mutex
    std::string clientName() {
        std::lock_guard lock(mutex_);
        return clientName_;
    }
    std::uint64_t cyclesSeen_ = 0;  // watcher
    // What wakes the watcher, and why.
    JackWake wake_;
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> setupChanged_{false};
    std::atomic<bool> rewire_{false};
    JackShutdownThread shutdownThread_;  // the thread that reported the server's loss
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    jack_ringbuffer_t* inputRing_ = nullptr;
    sem_t inputReady_{};
    std::thread reader_;
    // Last: it leaves the process's list before anything its loss wake-up touches goes.
    JackProcessClients::Member processClient_{[this] { lossNoticed(); }};
};

}  // namespace

bool jackServerRunning(std::chrono::milliseconds limit) {
    // The caller (the start-up) goes on without JACK when no answer comes in time.
    const std::optional<bool> answers = JackProcessClients::serverAnswers(limit);
    if (!answers)
        KLOG_ERROR("the JACK server did not answer within {} ms (stopped or hung): MIDI runs without JACK until Kavio "
                   "is started again",
                   limit.count());
    return answers.value_or(false);
}

std::shared_ptr<MidiBackend> makeJackMidiBackend() { return std::make_shared<JackMidiBackend>(); }
