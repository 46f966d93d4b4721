// The PulseAudio backend (also PipeWire's Pulse server): one context on a threaded main loop,
// subscribed to sinks, sources and the server. Sinks are output devices, sources (monitors
// included) input devices, each named by its server name. Every callback of the loop runs with
// the loop's lock held; our calls take that lock, except when already on the loop's thread.
//
// The first output started after the server came back returns from start() only once the
// device has begun playing it (bounded): a sink just back may take a second or more to play
// (a card opening again), and the players position their sound against the show clock when the
// engine has started, so it is heard in step instead of that much late.

#include "AudioBackend.h"

#include "Log.h"
#include "RealTimePriority.h"
#include "RealTimeThread.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <pthread.h>
#include <utility>

namespace {

// Fixes the size of each stream's planes and caps one render call; writable() splits a larger
// request into several calls.
constexpr std::uint32_t kMaxRenderFrames = 4096;
// The server's buffer ahead of the device. An underrun loses the samples written late, so it is
// long enough for a loaded machine's late refill.
constexpr pa_usec_t kTargetLatency = 100000;
// In microseconds: half a second between attempts to reach a lost server.
constexpr pa_usec_t kReconnectDelay = 500000;
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// Above the master clock's thread (45): a late tick is made up at the next, a late render is heard.
constexpr int kLoopThreadPriority = 50;
// How long the first output after the server's return waits for its device to start playing.
constexpr auto kStartPlayingTimeout = std::chrono::seconds(3);

// Takes the loop's lock for a scope, or does nothing on the loop's own thread, where callbacks
// already hold it and PulseAudio forbids locking. This lets the same methods be called from
// outside and from within callbacks. A null loop_ records that there is nothing to unlock.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The channel map is kept beside the public device info because opening a stream on the device
// needs it.
struct DeviceEntry {
    AudioDeviceInfo info;
    pa_channel_map map{};
};

class PulseAudioBackend;

// What a stream needs of its backend; outlives the backend while a stream holds it.
struct PulseCore {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;  // loop thread, or under the loop lock
    bool serverReturned = false;    // loop lock: no output has started since the server came back
};

// One playback or record stream; a set render_ makes it playback, otherwise capture_ receives the
// sound. start() creates the pa_stream and waits for the loop thread to report it ready, after
// which the loop calls writable() or readable(). stream_ is null while stopped, and it is touched
// under the loop lock or on the loop thread.
class PulseStream : public AudioStream {
public:
    PulseStream(std::shared_ptr<PulseCore> core, std::string device, pa_sample_spec spec, pa_channel_map map,
                bool follow, AudioRenderCallback render, AudioCaptureCallback capture,
                std::function<void()> lost)
        : core_(std::move(core)), device_(std::move(device)), spec_(spec), map_(map), follow_(follow),
          render_(std::move(render)), capture_(std::move(capture)), lost_(std::move(lost)) {
        // Allocated once here so that writable() needs no allocation on the real-time thread. The
        // planes are not resized afterwards, so the pointers stay valid.
        if (render_) {
            planes_.assign(spec_.channels, std::vector<float>(kMaxRenderFrames));
            for (auto& plane : planes_) planePointers_.push_back(plane.data());
        }
    }
    ~PulseStream() override { stop(); }

    bool start() override {
        LoopLock lock(core_->loop);
        if (stream_) return true;
        if (!core_->context || pa_context_get_state(core_->context) != PA_CONTEXT_READY) {
            KLOG_WARN("PulseAudio: no server to start a stream on");
            return false;
        }
        stream_ = pa_stream_new(core_->context, render_ ? "Kavio output" : "Kavio input", &spec_, &map_);
        if (!stream_) return false;
        // Set before connecting, so that no state change on the way to ready is missed.
        pa_stream_set_state_callback(stream_, &PulseStream::stateChanged, this);
        // A restarted stream must not pass for playing because its predecessor did.
        playing_ = false;
        // An empty name becomes null, which leaves the choice of device to the server.
        const char* device = device_.empty() ? nullptr : device_.c_str();
        int result;
        if (render_) {
            // PulseAudio counts in bytes, so the times are converted with the stream's format. At
            // 48000 Hz with two float channels, the 100 ms target is 4800 frames or 38400 bytes,
            // and the refill step of a quarter of that is 1200 frames or 9600 bytes. The value -1
            // asks the server for its default.
            pa_buffer_attr attr{};
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = std::uint32_t(pa_usec_to_bytes(kTargetLatency, &spec_));
            attr.prebuf = std::uint32_t(-1);
            attr.minreq = std::uint32_t(pa_usec_to_bytes(kTargetLatency / 4, &spec_));
            attr.fragsize = std::uint32_t(-1);
            // The two timing flags keep the figures that latency() reads up to date between server
            // replies. The two channel flags stop the server from mixing or reordering channels by
            // their positions, so stream channel 3 goes to device channel 3.
            int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING |
                        PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_NO_REMAP_CHANNELS;
            // A stream on a named device stays there or fails, while one on the default may be
            // moved by the server when the default changes.
            if (!follow_) flags |= PA_STREAM_DONT_MOVE;
            pa_stream_set_write_callback(stream_, &PulseStream::writable, this);
            pa_stream_set_underflow_callback(stream_, &PulseStream::underflow, this);
            pa_stream_set_started_callback(stream_, &PulseStream::started, this);
            result = pa_stream_connect_playback(stream_, device, &attr, pa_stream_flags_t(flags), nullptr, nullptr);
        } else {
            pa_buffer_attr attr{};
            attr.maxlength = std::uint32_t(-1);
            // Asks for fragments of 10 ms, so input arrives soon after it is recorded: at 48000 Hz
            // with two float channels, 480 frames or 3840 bytes.
            attr.fragsize = std::uint32_t(pa_usec_to_bytes(10000, &spec_));
            pa_stream_set_read_callback(stream_, &PulseStream::readable, this);
            result = pa_stream_connect_record(stream_, device, &attr,
                                              pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
        }
        // The error is logged before dropStream(), since further calls on the context may replace
        // its last error.
        if (result < 0) {
            KLOG_WARN("PulseAudio: cannot connect a stream to \"{}\": {}", device_,
                      pa_strerror(pa_context_errno(core_->context)));
            dropStream();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        // The wait gives up the loop lock while it sleeps, which lets the loop thread run
        // stateChanged(); its signal wakes this thread to look at the state again. The loop's own
        // thread cannot wait for itself.
        while (pa_stream_get_state(stream_) == PA_STREAM_CREATING && std::chrono::steady_clock::now() < deadline &&
               !pa_threaded_mainloop_in_thread(core_->loop))
            pa_threaded_mainloop_wait(core_->loop);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            KLOG_WARN("PulseAudio: the stream on \"{}\" did not become ready", device_);
            dropStream();
            return false;
        }
        // The order of the tests matters: a capture stream stops at render_ and leaves the flag
        // for the first output, while the exchange clears it so that later outputs do not wait.
        if (render_ && std::exchange(core_->serverReturned, false) && !pa_threaded_mainloop_in_thread(core_->loop)) {
            // A timer wakes the wait at its end: a device that never starts sends nothing.
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(core_->loop);
            timeval when;
            pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(std::chrono::microseconds(kStartPlayingTimeout).count()));
            Wait wait{core_->loop};
            pa_time_event* timer = api->time_new(api, &when, &PulseStream::waitEnded, &wait);
            // Signals on this loop are shared by streams and backend alike, so a wake-up may have
            // nothing to do with this stream and the conditions are tested again. The last one
            // ends the wait when the stream fails before it plays.
            while (!playing_ && !wait.ended && pa_stream_get_state(stream_) == PA_STREAM_READY)
                pa_threaded_mainloop_wait(core_->loop);
            // The timer points at wait on this stack frame, so it must be freed before the scope
            // ends, whether or not it has fired. The loop lock is held again here, so waitEnded()
            // cannot be running meanwhile.
            api->time_free(timer);
            // Only a warning: the stream is connected and start() still succeeds, as the device
            // may begin later.
            if (!playing_) KLOG_WARN("PulseAudio: the device \"{}\" has not started playing yet", device_);
        }
        return true;
    }

    void stop() override {
        LoopLock lock(core_->loop);
        // With the loop lock held, no callback of this stream is running on another thread, and
        // none follows once they are taken off, so the owner may then free what render_ or
        // capture_ uses.
        dropStream();
    }

    bool isRunning() const override {
        LoopLock lock(core_->loop);
        return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    double latency() const override {
        LoopLock lock(core_->loop);
        pa_usec_t usec = 0;
        int negative = 0;
        // The latency is unknown until the first timing data has come, and PulseAudio then returns
        // an error, reported here as 0. A negative latency also becomes 0; otherwise microseconds
        // turn into seconds, 150000 giving 0.15.
        if (!stream_ || pa_stream_get_latency(stream_, &usec, &negative) < 0) return 0;
        return negative ? 0 : double(usec) / 1e6;
    }

    std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }

    // Throws away sound already written but not yet played. It does not wait for the server's
    // answer, and dropping the reference to the operation does not cancel it.
    void flush() override {
        LoopLock lock(core_->loop);
        if (!render_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        if (pa_operation* operation = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(operation);
    }

private:
    // Takes the callbacks off before disconnecting; otherwise the disconnect would come back as a
    // terminated state, and stateChanged() would report an intended stop as a lost stream. They
    // also carry a plain pointer to this object, which may be on its way out. Needs the loop lock,
    // and does nothing without a stream.
    void dropStream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_started_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // Signals on each change, since start() may be waiting for ready as well as for failure.
        pa_threaded_mainloop_signal(self->core_->loop, 0);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->lost_) self->lost_();
    }

    // The loop thread's real-time side: renders into the fixed planes, interleaves into the
    // server's memory block.
    static void writable(pa_stream* stream, size_t bytes, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        const std::uint32_t channels = self->spec_.channels;
        const size_t frameBytes = sizeof(float) * channels;
        // The server may ask for more than one block or one render holds. For example, 40000 bytes
        // at 8 bytes a frame are 5000 frames: given a large enough block, the first pass renders
        // 4096 and the second 904. A rest smaller than one frame is left unwritten.
        while (bytes >= frameBytes) {
            void* data = nullptr;
            // Goes in as the size wanted and comes back as the size of the block granted, which
            // may be smaller.
            size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
            const std::uint32_t frames = std::uint32_t(std::min<size_t>(size / frameBytes, kMaxRenderFrames));
            // A block too small for one frame has to be handed back, as it was taken with
            // pa_stream_begin_write() and will not be written.
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            // Clears just the frames about to be rendered, so whatever the callback leaves alone
            // is silence and not the previous block.
            for (auto& plane : self->planes_) std::fill_n(plane.data(), frames, 0.0f);
            self->render_(self->planePointers_.data(), channels, frames);
            auto* out = static_cast<float*>(data);
            // Frame by frame, one sample of each channel: with two channels the block reads left
            // 0, right 0, left 1, right 1.
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < channels; ++c) *out++ = self->planes_[c][f];
            // No free callback is given because the memory came from pa_stream_begin_write(), and
            // this call hands it back to the library. Relative seek by 0 appends to what was
            // written before.
            pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= frames * frameBytes;
        }
    }

    // Lives on the stack of start() and tells a timeout apart from the loop's other signals.
    struct Wait {
        pa_threaded_mainloop* loop;
        bool ended = false;
    };
    static void waitEnded(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* wait = static_cast<Wait*>(userdata);
        wait->ended = true;
        pa_threaded_mainloop_signal(wait->loop, 0);
    }

    // The loop thread: the device has begun playing what the stream wrote.
    static void started(pa_stream*, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        self->playing_ = true;
        pa_threaded_mainloop_signal(self->core_->loop, 0);
    }

    // The loop thread, beside the writes: only counts.
    static void underflow(pa_stream*, void* userdata) {
        static_cast<PulseStream*>(userdata)->underruns_.fetch_add(1, std::memory_order_relaxed);
    }

    // Hands each recorded fragment to capture_ straight from the server's memory, so the samples
    // are valid only during that call. The loop empties whatever has piled up, which may be
    // several fragments.
    static void readable(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // Null data with a nonzero size is a gap in the recording: nothing is delivered for
            // it, but it must still be dropped below to move on.
            if (data) {
                // Bytes become frames: 3840 bytes with two float channels are 3840 / 8 = 480.
                const AudioCaptureBuffer buffer{static_cast<const float*>(data), self->spec_.channels,
                                                std::uint32_t(bytes / (sizeof(float) * self->spec_.channels))};
                self->capture_(std::span<const AudioCaptureBuffer>(&buffer, 1));
            }
            // Peeking does not advance the stream; without the drop, the next pass would see the
            // same fragment again.
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseCore> core_;
    // The server's name for the device, or empty for the default.
    std::string device_;
    pa_sample_spec spec_;
    pa_channel_map map_;
    // True for an output on the default device, which the server may then move.
    bool follow_;
    AudioRenderCallback render_;
    AudioCaptureCallback capture_;
    // Called on the loop thread, with its lock held, when the stream fails or ends without stop().
    std::function<void()> lost_;
    pa_stream* stream_ = nullptr;
    bool playing_ = false;  // under the loop lock
    std::vector<std::vector<float>> planes_;
    std::vector<float*> planePointers_;
    std::atomic<std::uint64_t> underruns_{0};
};

// Keeps a copy of the server's devices and opens streams on them. Once the context is ready, it
// subscribes to changes and refresh() asks for three lists; partDone() counts their ends, swaps
// the finished copy in and posts what changed. When the server goes, contextStateChanged() empties
// the list and a timer tries again until a context is ready. Connection state belongs to the loop
// thread or its lock, while the published list has listGuard_ of its own, so readers do not wait
// for the loop.
class PulseAudioBackend : public AudioBackend, public std::enable_shared_from_this<PulseAudioBackend> {
public:
    PulseAudioBackend() : core_(std::make_shared<PulseCore>()) {}

    ~PulseAudioBackend() override {
        // There is no loop if open() was not called or could not create one.
        if (!core_->loop) return;
        {
            // The timer and the context are given up under the lock, so none of their callbacks
            // can run on a half-destroyed object. The scope ends before the loop is stopped,
            // because stopping joins the loop thread, which may need that lock to finish.
            LoopLock lock(core_->loop);
            closing_ = true;
            if (reconnectTimer_) api()->time_free(reconnectTimer_);
            dropContext();
        }
        pa_threaded_mainloop_stop(core_->loop);
        pa_threaded_mainloop_free(core_->loop);
        core_->loop = nullptr;
    }

    // Connects and reads the first device list; false when no server answers.
    bool open() {
        // On failure this returns without cleaning up; the destructor frees whatever had been
        // made.
        core_->loop = pa_threaded_mainloop_new();
        if (!core_->loop || pa_threaded_mainloop_start(core_->loop) < 0) return false;
        LoopLock lock(core_->loop);
        // Under the loop's lock: the request is an event on the running loop.
        pa_threaded_mainloop_once_unlocked(core_->loop, &PulseAudioBackend::raiseLoopPriority, nullptr);
        if (!connectContext()) return false;
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        // partDone() sets listed_ and signals, and so does a failed context without setting it.
        // Being connected is not enough: the caller gets a backend whose device list is already
        // filled.
        while (!listed_ && core_->context && std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(core_->context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            pa_threaded_mainloop_wait(core_->loop);
        }
        return listed_;
    }

    std::string name() const override { return "pulse"; }
    bool hasServer() const override { return true; }

    // The loop's thread renders the output: at normal priority a loaded machine leaves it
    // waiting past the stream's buffer, and the device runs dry. Refused (no real-time
    // scheduling granted), it renders at normal priority and says so. A show thread, marked as
    // the clock's and the render thread are.
    static void raiseLoopPriority(pa_threaded_mainloop*, void*) {
        RealTimePriority::raiseCurrentThread("sound output", kLoopThreadPriority);
        RealTimeThread::markCurrent("sound output");
    }

    std::vector<AudioDeviceInfo> devices() const override {
        std::lock_guard lock(listGuard_);
        std::vector<AudioDeviceInfo> result;
        for (const DeviceEntry& entry : devices_) result.push_back(entry.info);
        return result;
    }

    AudioDeviceID defaultOutputDevice() const override { return defaultDevice(defaultSink_); }
    AudioDeviceID defaultInputDevice() const override { return defaultDevice(defaultSource_); }

    std::unique_ptr<AudioStream> openOutput(AudioDeviceID device, std::uint32_t channels,
                                            AudioRenderCallback render) override {
        // PulseAudio keeps the channel count in a byte, so the limit also protects the narrowing
        // below.
        if (channels == 0 || channels > PA_CHANNELS_MAX) return nullptr;
        DeviceEntry entry;
        // Device 0 skips the lookup and leaves entry empty: the stream gets no device name and
        // follows the server's default.
        if (device != 0 && (!entry_(device, &entry) || entry.info.outputChannels <= 0)) return nullptr;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(kSampleRate), std::uint8_t(channels)};
        // A named device keeps its own channel map; the stream's channels go to its channels
        // by index, never remixed.
        pa_channel_map map;
        // The device's map fits only when the counts agree. For two channels on a device with six,
        // a default map for two is made instead.
        if (device != 0 && entry.map.channels == channels)
            map = entry.map;
        else
            pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
        return std::make_unique<PulseStream>(core_, device ? entry.info.uid : std::string(), spec, map, device == 0,
                                             std::move(render), nullptr, lostHandler());
    }

    std::unique_ptr<AudioStream> openCapture(AudioDeviceID device, AudioCaptureCallback capture, double* sampleRate,
                                             std::uint32_t* channels) override {
        // Unlike an output, a capture on the default is tied to the device that is default now and
        // does not follow later changes.
        if (device == 0) device = defaultInputDevice();
        DeviceEntry entry;
        if (!entry_(device, &entry) || entry.info.inputChannels <= 0) return nullptr;
        // Records in the device's own rate and channel count, which the caller learns through
        // sampleRate and channels.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(entry.info.sampleRate),
                                  std::uint8_t(entry.info.inputChannels)};
        if (sampleRate) *sampleRate = entry.info.sampleRate;
        if (channels) *channels = spec.channels;
        return std::make_unique<PulseStream>(core_, entry.info.uid, spec, entry.map, false, nullptr,
                                             std::move(capture), lostHandler());
    }

private:
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(core_->loop); }

    std::function<void()> lostHandler() {
        // Streams keep this handler and may outlast the backend. A weak reference does not prolong
        // its life and turns the call into nothing once it is gone.
        std::weak_ptr<PulseAudioBackend> weak = weak_from_this();
        return [weak] {
            if (auto self = weak.lock()) self->postEvent(AudioBackendEvent::ConfigurationChanged);
        };
    }

    // The name comes by reference to defaultSink_ or defaultSource_, so it is read only after
    // listGuard_ is taken. Gives 0 when no listed device bears it, as while the server is lost.
    AudioDeviceID defaultDevice(const std::string& uid) const {
        std::lock_guard lock(listGuard_);
        for (const DeviceEntry& entry : devices_)
            if (entry.info.uid == uid) return entry.info.id;
        return 0;
    }

    // Copies the entry out under the lock, as the loop thread may replace the whole list right
    // after. Leaves out untouched when the id is not found.
    bool entry_(AudioDeviceID id, DeviceEntry* out) const {
        std::lock_guard lock(listGuard_);
        for (const DeviceEntry& entry : devices_)
            if (entry.info.id == id) {
                *out = entry;
                return true;
            }
        return false;
    }

    // Loop lock held.
    bool connectContext() {
        // Returning true means only that connecting has begun; the outcome arrives in
        // contextStateChanged().
        core_->context = pa_context_new(api(), "Kavio");
        if (!core_->context) return false;
        pa_context_set_state_callback(core_->context, &PulseAudioBackend::contextStateChanged, this);
        pa_context_set_subscribe_callback(core_->context, &PulseAudioBackend::subscribed, this);
        // Without autospawn, a missing server is an error to report or retry, not a reason to
        // launch one.
        if (pa_context_connect(core_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return false;
        }
        return true;
    }

    void dropContext() {
        if (!core_->context) return;
        // Callbacks go first, or disconnecting would report a terminated context and be taken for
        // a lost server.
        pa_context_set_state_callback(core_->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(core_->context, nullptr, nullptr);
        pa_context_disconnect(core_->context);
        pa_context_unref(core_->context);
        core_->context = nullptr;
        // A read in flight dies with its context and never answers: without this, the next
        // context's first read would wait on it for ever and the list would stay empty.
        refreshing_ = false;
        refreshAgain_ = false;
        pendingLeft_ = 0;
        pending_.clear();
    }

    void scheduleReconnect() {
        // One timer at a time: a failed attempt can ask for a retry from the state callback as
        // well as from reconnect(). Once closing_ is set, no new timer may appear.
        if (closing_ || reconnectTimer_) return;
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), kReconnectDelay);
        reconnectTimer_ = api()->time_new(api(), &when, &PulseAudioBackend::reconnect, this);
    }

    static void reconnect(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        // The fired timer is freed and forgotten first, or the scheduleReconnect() below would see
        // it as pending and give up retrying.
        api->time_free(event);
        self->reconnectTimer_ = nullptr;
        // A failed context cannot be connected again, so a new one replaces it.
        self->dropContext();
        if (!self->connectContext()) self->scheduleReconnect();
    }

    static void contextStateChanged(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // Subscribes before the lists are asked for, so a change during the read brings an
            // event and another read instead of going unnoticed. A subscription belongs to its
            // context and has to be renewed after a reconnect.
            pa_operation_unref(pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr));
            if (self->lost_) {
                KLOG_INFO("PulseAudio: the server is back");
                self->lost_ = false;
                self->core_->serverReturned = true;
                // Not posted yet: partDone() does it once the new list is in place, so listeners
                // who reopen streams find the devices.
                self->announceConfiguration_ = true;
            }
            self->refresh();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Wakes open(), which may be waiting for the first list.
            pa_threaded_mainloop_signal(self->core_->loop, 0);
            if (!self->listed_) return;  // open() gives up on its own
            // Each failed retry comes through here too, but the loss is logged and announced once,
            // until the server returns.
            if (!self->lost_) {
                KLOG_WARN("PulseAudio: the server was lost, reconnecting");
                self->lost_ = true;
                {
                    // The default names stay, yet without entries they resolve to 0. If the server
                    // returns with the same default output, partDone() therefore sees no change of
                    // default.
                    std::lock_guard lock(self->listGuard_);
                    self->devices_.clear();
                }
                self->postEvent(AudioBackendEvent::ConfigurationChanged);
                self->postEvent(AudioBackendEvent::DevicesChanged);
            }
            self->scheduleReconnect();
            break;
        default:
            break;
        }
    }

    // Which object changed is ignored, since refresh() reads everything anew.
    static void subscribed(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<PulseAudioBackend*>(userdata)->refresh();
    }

    // Reads the server, sink and source lists; a storm of events while a read runs costs one
    // more read, not one per event.
    void refresh() {
        if (refreshing_) {
            refreshAgain_ = true;
            return;
        }
        refreshing_ = true;
        // One for each request below. The answers come later on the loop thread, and each must
        // call partDone() exactly once.
        pendingLeft_ = 3;
        pending_.clear();
        pa_context* context = core_->context;
        pa_operation_unref(pa_context_get_server_info(context, &PulseAudioBackend::serverInfo, this));
        pa_operation_unref(pa_context_get_sink_info_list(context, &PulseAudioBackend::sinkInfo, this));
        pa_operation_unref(pa_context_get_source_info_list(context, &PulseAudioBackend::sourceInfo, this));
    }

    // A failed request comes with null info: the names from the last read are kept, and the part
    // still counts as done so the refresh can end.
    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        if (info) {
            self->pendingSink_ = info->default_sink_name ? info->default_sink_name : "";
            self->pendingSource_ = info->default_source_name ? info->default_source_name : "";
        }
        self->partDone();
    }

    // Adds a device to the list being built, which readers do not see until partDone(). The text
    // is copied, as the server's structures last only for the callback.
    void addPending(const char* name, const char* description, const pa_sample_spec& spec,
                    const pa_channel_map& map, bool output) {
        if (!name) return;
        DeviceEntry entry;
        entry.info.id = idForUid(name);
        entry.info.uid = name;
        entry.info.name = description ? description : "";
        (output ? entry.info.outputChannels : entry.info.inputChannels) = spec.channels;
        entry.info.sampleRate = spec.rate;
        entry.map = map;
        pending_.push_back(entry);
    }

    // Called once per sink and then a last time with eol set, positive at the end of the list and
    // negative on an error. Both count as the end, so an error does not leave the refresh hanging.
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        if (eol) return self->partDone();
        if (info) self->addPending(info->name, info->description, info->sample_spec, info->channel_map, true);
    }

    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        if (eol) return self->partDone();
        if (info) self->addPending(info->name, info->description, info->sample_spec, info->channel_map, false);
    }

    void partDone() {
        // Runs three times per refresh, the count going 3, 2, 1, 0, and only the last call
        // publishes the result.
        if (--pendingLeft_ > 0) return;
        bool devicesChanged;
        bool defaultChanged;
        {
            std::lock_guard lock(listGuard_);
            // Reduces a list to its ids and channel counts, so the order of the server's answers
            // makes no difference. Device 7 going from 2 to 6 output channels is a change; a new
            // description alone is stored without an event.
            auto key = [](const std::vector<DeviceEntry>& list) {
                std::map<AudioDeviceID, std::pair<int, int>> k;
                for (const DeviceEntry& e : list) k[e.info.id] = {e.info.inputChannels, e.info.outputChannels};
                return k;
            };
            devicesChanged = key(devices_) != key(pending_);
            // The first list has nothing to be compared with, so it announces no change of
            // default.
            defaultChanged = listed_ && defaultSink_ != pendingSink_;
            devices_ = pending_;
            defaultSink_ = pendingSink_;
            defaultSource_ = pendingSource_;
        }
        // Remembered before listed_ is set, as the first list is the answer to open() and not a
        // change.
        const bool first = !listed_;
        listed_ = true;
        // Cleared before the refresh() at the end, which would otherwise just note a request that
        // nobody takes up.
        refreshing_ = false;
        pa_threaded_mainloop_signal(core_->loop, 0);
        // Events go out after listGuard_ is released and the new list is in place, so a listener
        // can call devices() at once and see what the event is about.
        if (!first && devicesChanged) postEvent(AudioBackendEvent::DevicesChanged);
        if (defaultChanged) postEvent(AudioBackendEvent::DefaultOutputChanged);
        if (std::exchange(announceConfiguration_, false)) postEvent(AudioBackendEvent::ConfigurationChanged);
        // Last, because it empties pending_ and starts a new count. Ten events during one read
        // lead to this single extra read.
        if (std::exchange(refreshAgain_, false)) refresh();
    }

    std::shared_ptr<PulseCore> core_;
    // The pending retry, or null. Its callback frees it, as does the destructor.
    pa_time_event* reconnectTimer_ = nullptr;
    bool closing_ = false;
    // The loop thread's own state.
    bool listed_ = false;
    // True from the loss of a server that had been listed until a context is ready again.
    bool lost_ = false;
    bool announceConfiguration_ = false;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    int pendingLeft_ = 0;
    // The list under construction, and below it the default names that go with it; partDone()
    // copies them to the published members.
    std::vector<DeviceEntry> pending_;
    std::string pendingSink_, pendingSource_;
    // What other threads read.
    mutable std::mutex listGuard_;
    // Written by the loop thread under listGuard_ and emptied while the server is lost.
    std::vector<DeviceEntry> devices_;
    std::string defaultSink_, defaultSource_;
};

}  // namespace

// The backend has to be owned by a shared_ptr, as lostHandler() takes a weak reference to it. If
// open() fails, leaving the function destroys the backend and its loop, and the caller gets null.
std::shared_ptr<AudioBackend> makePulseAudioBackend() {
    auto backend = std::make_shared<PulseAudioBackend>();
    if (!backend->open()) return nullptr;
    return backend;
}
