#include "SyphonServer.h"

#include "SyphonPipeWire.h"

#include "Log.h"

#include <spa/param/video/format-utils.h>
#include <spa/param/buffers.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <vector>

namespace {

// The newest frame, handed from the publishing thread to the loop thread without a lock: of three
// buffers the publisher fills its own and swaps it with the one in between, marked new; the loop
// thread swaps its own with that one when it is marked and reads its own. Neither ever waits for
// the other nor touches a buffer the other holds, and a frame the loop thread has not taken yet
// is replaced by a newer one.
class FrameHandOver {
public:
    // The publisher's buffer, `bytes` long, to fill (publishing thread).
    std::uint8_t* bufferToFill(std::size_t bytes)
    {
        std::vector<std::uint8_t>& buffer = buffers_[filling_];
        buffer.resize(bytes);
        return buffer.data();
    }
    // Hands the filled buffer over (publishing thread).
    void publish() { filling_ = between_.exchange(filling_ | kNew, std::memory_order_acq_rel) & kIndex; }
    // Takes the newest frame published, if one came since the last take (loop thread).
    bool takeNewest()
    {
        if ((between_.load(std::memory_order_acquire) & kNew) == 0)
            return false;
        reading_ = between_.exchange(reading_, std::memory_order_acq_rel) & kIndex;
        return true;
    }
    // The frame taken last; empty before the first (loop thread).
    const std::vector<std::uint8_t>& taken() const { return buffers_[reading_]; }

private:
    static constexpr unsigned kIndex = 3, kNew = 4;
    std::vector<std::uint8_t> buffers_[3];
    unsigned filling_ = 0, reading_ = 1;
    std::atomic<unsigned> between_{2};
};

}  // namespace

struct SyphonServer::Impl {
    SyphonConnection connection{"kavio-syphon"};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    int width = 0, height = 0;
    std::atomic<std::uint32_t> nodeId{0};
    std::atomic<std::uint64_t> published{0};

    FrameHandOver frames;
    // Loop thread: the frame taken has not reached a stream buffer yet; it goes again (a reader
    // has linked, or may have dropped it).
    bool unsent = false, resend = false;
    // Loop thread: when the cycle this stream last ran as the graph's driver began (monotonic
    // ns), 0 once it ended. No other is run before: the end of a cycle hands back the buffer the
    // latest one offered whether or not the reader took it, and a newer frame written into it
    // then reached the reader ahead of an older one queued behind it. A cycle a hung reader never
    // ends counts as ended after one frame's time, so other readers still get frames.
    std::uint64_t cycleStart = 0;
    std::uint64_t framePeriod = 0;  // ns
    // Loop thread: the buffer the last frame went in, and how many times more the frame may go
    // again. A reader's stream drops, saying nothing, a frame that comes in a buffer it has handed
    // back but not let go of yet (it lets go of one a cycle): when no reader is seen holding the
    // last frame as its cycle ends, it goes again two frames' time later unless a newer one went,
    // at most once for each buffer there may be.
    pw_buffer* lastSent = nullptr;
    int resendsLeft = 0;
    // Signalled by publishFrame, which never takes the loop's lock: the loop thread sends.
    spa_source* wake = nullptr;
    // Sends a frame that could not go yet: no event says when a reader hands a buffer back.
    spa_source* retry = nullptr;

    void send();
    void cycleEnded();
    void retryIn(std::uint64_t ns);
    void paramChanged(uint32_t id, const spa_pod* param);
};

namespace {

// Stream buffers a stream may have (it asks for 4).
constexpr int kMostBuffers = 8;

std::uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * SPA_NSEC_PER_SEC + std::uint64_t(now.tv_nsec);
}

// A free stream buffer, or null. One a reader still holds is put at the back of the stream's
// free ones and refused (EBUSY): the others are tried.
pw_buffer* freeBuffer(pw_stream* stream)
{
    for (int tried = 0; tried < kMostBuffers; ++tried) {
        errno = 0;
        if (pw_buffer* buffer = pw_stream_dequeue_buffer(stream))
            return buffer;
        if (errno != EBUSY)
            break;
    }
    return nullptr;
}

// The graph asks for a frame when another node drives it.
void onProcess(void* data)
{
    static_cast<SyphonServer::Impl*>(data)->send();
}

void onTriggerDone(void* data)
{
    static_cast<SyphonServer::Impl*>(data)->cycleEnded();
}

// A new frame is staged (loop thread).
void onWake(void* data, uint64_t)
{
    auto* impl = static_cast<SyphonServer::Impl*>(data);
    if (impl->stream)
        impl->send();
}

// A frame waiting for its turn or a buffer, or the last one to go again (loop thread).
void onRetry(void* data, uint64_t)
{
    auto* impl = static_cast<SyphonServer::Impl*>(data);
    if (!impl->stream)
        return;
    if (!impl->unsent && !impl->resend && impl->lastSent && impl->resendsLeft > 0) {
        --impl->resendsLeft;
        impl->resend = true;
    }
    impl->send();
}

// Readers holding the buffer now (the count their streams keep in it), 0 when it keeps none.
int holders(const pw_buffer* buffer)
{
    const auto* busy = static_cast<const spa_meta_busy*>(
        spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
    return busy ? int(__atomic_load_n(&busy->count, __ATOMIC_ACQUIRE)) : 0;
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    static_cast<SyphonServer::Impl*>(data)->paramChanged(id, param);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* impl = static_cast<SyphonServer::Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        KLOG_ERROR("frame sharing stream error: {}", error ? error : "");
    if (!impl->stream)
        return;
    impl->nodeId.store(pw_stream_get_node_id(impl->stream));
    // A cycle running when the stream stops never ends.
    impl->cycleStart = 0;
    // A reader has linked: it gets the picture standing now, which a stopped show publishes no
    // new frame of (none before the first).
    if (state == PW_STREAM_STATE_STREAMING) {
        impl->resend = true;
        impl->resendsLeft = kMostBuffers;
        impl->send();
    }
}

// Stream buffers are memfds of ours, so readers in other processes map them.
void onAddBuffer(void* data, pw_buffer* buffer)
{
    auto* impl = static_cast<SyphonServer::Impl*>(data);
    spa_data& d = buffer->buffer->datas[0];
    if ((d.type & (1u << SPA_DATA_MemFd)) == 0)
        return;
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.maxsize = std::uint32_t(impl->width) * std::uint32_t(impl->height) * 4;
    d.mapoffset = 0;
    d.fd = memfd_create("kavio-syphon", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (d.fd < 0 || ftruncate(d.fd, d.maxsize) < 0) {
        KLOG_ERROR("frame sharing: no shared memory for a buffer");
        return;
    }
    fcntl(d.fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    void* mapped = mmap(nullptr, d.maxsize, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
    d.data = mapped == MAP_FAILED ? nullptr : mapped;
}

void onRemoveBuffer(void* data, pw_buffer* buffer)
{
    auto* impl = static_cast<SyphonServer::Impl*>(data);
    if (impl->lastSent == buffer)
        impl->lastSent = nullptr;
    spa_data& d = buffer->buffer->datas[0];
    if (d.type != SPA_DATA_MemFd)
        return;
    if (d.data)
        munmap(d.data, d.maxsize);
    if (d.fd >= 0)
        close(int(d.fd));
    d.data = nullptr;
}

pw_stream_events streamEvents()
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.add_buffer = onAddBuffer;
    events.remove_buffer = onRemoveBuffer;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    events.trigger_done = onTriggerDone;
    return events;
}

const pw_stream_events kStreamEvents = streamEvents();

}  // namespace

void SyphonServer::Impl::paramChanged(uint32_t id, const spa_pod* param)
{
    if (id != SPA_PARAM_Format || !param)
        return;
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const int stride = width * 4;
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, kMostBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    pw_stream_update_params(stream, params, 1);
}

// Queues a buffer of the newest picture, when it has not been sent or is to go again, and runs a
// cycle (loop locked). The buffer is queued before the cycle is asked for, so that cycle sends it:
// a buffer queued from the stream's process call, which comes after the cycle it asked for, went
// one cycle late. While the last cycle runs or no buffer is free the frame waits: the cycle's end
// or the retry timer sends it, so the last frame published reaches the reader.
void SyphonServer::Impl::send()
{
    unsent = frames.takeNewest() || unsent;
    const std::vector<std::uint8_t>& frame = frames.taken();
    if ((!unsent && !resend) || frame.empty())
        return;
    const std::uint64_t now = monotonicNs();
    if (cycleStart != 0 && now - cycleStart < framePeriod)
        return retryIn(framePeriod - (now - cycleStart));
    pw_buffer* buffer = freeBuffer(stream);
    if (!buffer)
        return retryIn(framePeriod / 4);
    spa_data& d = buffer->buffer->datas[0];
    // A buffer too small for the picture goes empty, and the frame with it.
    const bool fits = d.data && d.maxsize >= frame.size();
    if (fits) {
        std::memcpy(d.data, frame.data(), frame.size());
        if (unsent) {
            published.fetch_add(1);
            resendsLeft = kMostBuffers;
        }
    }
    lastSent = fits ? buffer : nullptr;
    unsent = resend = false;
    d.chunk->offset = 0;
    d.chunk->stride = width * 4;
    d.chunk->size = fits ? std::uint32_t(frame.size()) : 0;
    pw_stream_queue_buffer(stream, buffer);
    cycleStart = pw_stream_is_driving(stream) ? now : 0;
    pw_stream_trigger_process(stream);
}

// The cycle this stream drove has ended: a frame published meanwhile goes now; else the last one
// goes again later unless a reader holds it.
void SyphonServer::Impl::cycleEnded()
{
    cycleStart = 0;
    send();
    if (cycleStart != 0 || unsent || resend || !lastSent || resendsLeft == 0)
        return;
    if (holders(lastSent) > 0)
        resendsLeft = 0;
    else
        retryIn(2 * framePeriod);
}

void SyphonServer::Impl::retryIn(std::uint64_t ns)
{
    ns = std::max<std::uint64_t>(ns, 1);
    timespec value{time_t(ns / SPA_NSEC_PER_SEC), long(ns % SPA_NSEC_PER_SEC)};
    pw_loop_update_timer(pw_thread_loop_get_loop(connection.loop), retry, &value, nullptr, false);
}

SyphonServer::SyphonServer(const QString& name, QSize size, int rateNumerator, int rateDenominator)
    : name_(name)
    , size_(size)
    , impl_(std::make_unique<Impl>())
{
    Impl& s = *impl_;
    s.width = size.width(), s.height = size.height();
    s.framePeriod = rateNumerator > 0 && rateDenominator > 0
                        ? SPA_NSEC_PER_SEC * std::uint64_t(rateDenominator) / std::uint64_t(rateNumerator)
                        : SPA_NSEC_PER_SEC / 30;
    if (!s.connection.connected() || size.isEmpty())
        return;
    const QByteArray nodeName = name.toUtf8();
    pw_thread_loop_lock(s.connection.loop);
    s.wake = pw_loop_add_event(pw_thread_loop_get_loop(s.connection.loop), onWake, &s);
    s.retry = pw_loop_add_timer(pw_thread_loop_get_loop(s.connection.loop), onRetry, &s);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                             PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Production",
                                             PW_KEY_NODE_NAME, nodeName.constData(), PW_KEY_NODE_DESCRIPTION,
                                             nodeName.constData(), nullptr);
    s.stream = pw_stream_new(s.connection.core, nodeName.constData(), props);
    if (s.stream) {
        pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRA;
        info.size = SPA_RECTANGLE(std::uint32_t(s.width), std::uint32_t(s.height));
        info.framerate = SPA_FRACTION(std::uint32_t(rateNumerator), std::uint32_t(rateDenominator));
        const spa_pod* params[1] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
            KLOG_ERROR("cannot publish frame-sharing source {}", nodeName.toStdString());
    }
    pw_thread_loop_unlock(s.connection.loop);
    // The node is in the graph when the constructor returns.
    s.connection.roundTrip();
}

SyphonServer::~SyphonServer()
{
    stop();
    Impl& s = *impl_;
    if (!s.wake)
        return;
    pw_thread_loop_lock(s.connection.loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(s.connection.loop), s.wake);
    if (s.retry)
        pw_loop_destroy_source(pw_thread_loop_get_loop(s.connection.loop), s.retry);
    pw_thread_loop_unlock(s.connection.loop);
}

bool SyphonServer::isConnected() const
{
    return impl_->stream != nullptr;
}

std::uint32_t SyphonServer::nodeId() const
{
    const std::uint32_t id = impl_->nodeId.load();
    return id == SPA_ID_INVALID ? 0 : id;
}

std::uint64_t SyphonServer::publishedCount() const
{
    return impl_->published.load();
}

void SyphonServer::publishFrame(const std::uint8_t* bgra, std::size_t bytesPerRow, QSize size)
{
    if (!bgra)
        return;
    publishFrame(size, [bgra, bytesPerRow, height = size.height()](std::uint8_t* rows, std::size_t row) {
        for (int y = 0; y < height; ++y)
            std::memcpy(rows + row * std::size_t(y), bgra + bytesPerRow * std::size_t(y), row);
        return true;
    });
}

void SyphonServer::publishFrame(QSize size, Fill fill)
{
    Impl& s = *impl_;
    if (!s.stream || !s.wake || size != size_)
        return;
    const std::size_t row = std::size_t(s.width) * 4;
    // A frame not wholly written is not handed on: the one before stays the newest.
    if (!fill(s.frames.bufferToFill(row * std::size_t(s.height)), row))
        return;
    s.frames.publish();
    pw_loop_signal_event(pw_thread_loop_get_loop(s.connection.loop), s.wake);
}

void SyphonServer::stop()
{
    Impl& s = *impl_;
    if (!s.stream)
        return;
    pw_thread_loop_lock(s.connection.loop);
    spa_hook_remove(&s.streamListener);
    pw_stream_destroy(s.stream);
    s.stream = nullptr;
    pw_thread_loop_unlock(s.connection.loop);
    s.connection.roundTrip();  // the node has left the graph when stop returns
}
