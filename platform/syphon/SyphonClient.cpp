#include "SyphonClient.h"

#include "SyphonFrameReader.h"
#include "SyphonPipeWire.h"

#include "Log.h"

#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

struct SyphonClient::Impl {
    SyphonConnection connection{"kavio-syphonclient"};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    // The graph as the registry last told it (loop thread; read by others under the loop lock).
    struct Node {
        QString name;
        bool sharedSource = false;  // a video source others may read
    };
    std::map<std::uint32_t, Node> nodes;
    struct Port {
        std::uint32_t node = SPA_ID_INVALID;
        bool output = false;
    };
    std::map<std::uint32_t, Port> ports;

    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    // The reader links its source itself (loop thread): the session manager would move a stream
    // it linked to the default source whenever the one named went (an output changing size
    // publishes anew under its name) or the default changed, leaving it on another producer, or
    // on two at once, whose buffers then do not fit the format agreed. The link asked for (from
    // that node's port), until the daemon removes it (its source or a port gone).
    pw_proxy* link = nullptr;
    spa_hook linkListener{};
    std::uint32_t linkedSource = SPA_ID_INVALID, linkedPort = SPA_ID_INVALID;
    // A link removed or refused is judged once the daemon has answered a sync asked for then
    // (-1: none asked), as the registry says a port or node went only after its link: a refusal
    // while the port is still listed is the source's failure, else the source went meanwhile.
    spa_hook coreListener{};
    int settleSeq = -1;
    std::string linkError;

    mutable std::mutex frameLock;
    QImage newest;
    SyphonPictureFormat picture;  // loop thread: as agreed with the producer
    bool formatTaken = false;     // loop thread: the agreed format is one the reader takes
    // Frames refused as their buffer did not fit are logged at most once per kDropLogInterval
    // with the count refused since (loop thread), so a broken producer cannot flood the log.
    static constexpr std::chrono::seconds kDropLogInterval{10};
    std::optional<std::chrono::steady_clock::time_point> lastDropLog;
    std::uint64_t dropsSinceLog = 0;
    QString serverName;  // set before the stream exists
    FailureHandler failed;  // set before the stream exists
    bool failureTold = false;  // loop thread
    std::atomic<std::uint64_t> frames{0};
    FrameHandler handler;  // set before the stream exists
    PlanesHandler planesHandler;  // set before the stream exists

    // The owner hears of a failure once: a stream that erred or a link that could not be made.
    void fail(const char* reason)
    {
        if (failureTold)
            return;
        failureTold = true;
        if (failed)
            failed(QString::fromUtf8(reason && *reason ? reason : "unknown error"));
    }
    void linkIfReady();
    void settle() { settleSeq = pw_core_sync(connection.core, PW_ID_CORE, 0); }
    void settled()
    {
        settleSeq = -1;
        if (!linkError.empty() && ports.count(linkedPort) && ports[linkedPort].node == linkedSource)
            fail(linkError.c_str());
        linkError.clear();
        linkIfReady();
    }
    void dropped(const char* fault)
    {
        ++dropsSinceLog;
        const auto now = std::chrono::steady_clock::now();
        if (lastDropLog && now - *lastDropLog < kDropLogInterval)
            return;
        lastDropLog = now;
        KLOG_WARN("frame-sharing source {}: frame dropped, {} ({} dropped in {} s)", serverName.toStdString(), fault,
                  dropsSinceLog, kDropLogInterval.count());
        dropsSinceLog = 0;
    }
};

namespace {

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (!props)
        return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
        const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
        if (!node || !direction)
            return;
        impl->ports[id] = {std::uint32_t(std::strtoul(node, nullptr, 10)), std::strcmp(direction, "out") == 0};
        impl->linkIfReady();
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
        return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name) {
        impl->nodes[id] = {QString::fromUtf8(name), isSharedVideoSource(mediaClass)};
        impl->linkIfReady();
    }
}

void onGlobalRemove(void* data, uint32_t id)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    impl->nodes.erase(id);
    impl->ports.erase(id);
}

pw_registry_events registryEvents()
{
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    events.global_remove = onGlobalRemove;
    return events;
}
const pw_registry_events kRegistryEvents = registryEvents();

std::optional<SyphonPixelFormat> pixelFormatOf(spa_video_format format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRA: return SyphonPixelFormat::BGRA;
    case SPA_VIDEO_FORMAT_BGRx: return SyphonPixelFormat::BGRx;
    case SPA_VIDEO_FORMAT_RGBA: return SyphonPixelFormat::RGBA;
    case SPA_VIDEO_FORMAT_RGBx: return SyphonPixelFormat::RGBx;
    case SPA_VIDEO_FORMAT_I420: return SyphonPixelFormat::I420;
    case SPA_VIDEO_FORMAT_NV12: return SyphonPixelFormat::NV12;
    case SPA_VIDEO_FORMAT_YUY2: return SyphonPixelFormat::YUY2;
    default: return std::nullopt;
    }
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    const std::optional<SyphonPixelFormat> pixels = pixelFormatOf(info.format);
    impl->formatTaken = pixels.has_value();
    impl->picture.pixels = pixels.value_or(SyphonPixelFormat::BGRA);
    impl->picture.width = int(std::min<std::uint32_t>(info.size.width, INT32_MAX));
    impl->picture.height = int(std::min<std::uint32_t>(info.size.height, INT32_MAX));
    impl->picture.fullRange = info.color_range == SPA_VIDEO_COLOR_RANGE_0_255;
    impl->picture.hd = info.color_matrix == SPA_VIDEO_COLOR_MATRIX_BT709 ||
                       (info.color_matrix == SPA_VIDEO_COLOR_MATRIX_UNKNOWN && info.size.height > 576);
}

// A source that cannot link (no format both sides take) or errs never sends a frame: the owner
// is told once, so the cue shows it as missing instead of a stale picture. The stream's node, and
// with it the link, may come with any state.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        impl->fail(error);
    else
        impl->linkIfReady();
}

// The daemon refused the link: the source cannot be linked, or went meanwhile.
void onLinkError(void* data, int, int, const char* message)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    impl->linkError = message && *message ? message : "the source cannot be linked";
    impl->settle();
}

// The link is gone with its source or a port, or was never made: once the graph is known, a
// source of the name and both ports link again.
void onLinkRemoved(void* data)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    spa_hook_remove(&impl->linkListener);
    pw_proxy_destroy(impl->link);
    impl->link = nullptr;
    impl->settle();
}

void onCoreDone(void* data, uint32_t id, int seq)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (id == PW_ID_CORE && seq == impl->settleSeq)
        impl->settled();
}

const pw_core_events kCoreEvents = coreDoneEvents(onCoreDone);

pw_proxy_events linkProxyEvents()
{
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.error = onLinkError;
    events.removed = onLinkRemoved;
    return events;
}
const pw_proxy_events kLinkProxyEvents = linkProxyEvents();

// The reader's view of a buffer: its mapped blocks with the chunks the producer wrote (at most
// the three planes a picture may use).
std::span<const SyphonBlock> blocksOf(const spa_buffer& buffer, SyphonBlock (&blocks)[3])
{
    const std::size_t count = std::min<std::size_t>(buffer.n_datas, std::size(blocks));
    for (std::size_t i = 0; i < count; ++i) {
        const spa_data& d = buffer.datas[i];
        blocks[i] = {static_cast<const std::uint8_t*>(d.data), d.data ? d.maxsize : 0, d.chunk->offset, d.chunk->size,
                     d.chunk->stride};
    }
    return {blocks, count};
}

// A packed picture as premultiplied ARGB32, top row first (a copy: the buffer goes back to the
// source).
QImage imageOf(const SyphonClient::PackedFrame& frame)
{
    using Layout = SyphonClient::PackedLayout;
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    switch (frame.layout) {
    case Layout::BGRA: break;
    case Layout::BGRx: format = QImage::Format_RGB32; break;
    case Layout::RGBA: format = QImage::Format_RGBA8888_Premultiplied; break;
    case Layout::RGBx: format = QImage::Format_RGBX8888; break;
    }
    const QImage wrapped(frame.data, frame.width, frame.height, frame.bytesPerRow, format);
    return format == QImage::Format_ARGB32_Premultiplied ? wrapped.copy()
                                                         : wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void onProcess(void* data)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(impl->stream);
    if (!buffer)
        return;
    SyphonBlock blocks[3];
    SyphonPicture picture = impl->formatTaken ? syphonPictureOf(impl->picture, blocksOf(*buffer->buffer, blocks))
                                              : SyphonPicture{.fault = "no format was agreed"};
    if (picture.planes) {
        impl->frames.fetch_add(1);
        if (impl->planesHandler)
            impl->planesHandler(std::move(picture.planes));
    } else if (picture.packed.data) {
        // The handler takes the picture as it is; only a client without one keeps an image.
        if (impl->handler) {
            impl->handler(picture.packed);
        } else {
            QImage copy = imageOf(picture.packed);
            std::lock_guard lock(impl->frameLock);
            impl->newest = std::move(copy);
        }
        impl->frames.fetch_add(1);
    } else {
        impl->dropped(picture.fault);
    }
    pw_stream_queue_buffer(impl->stream, buffer);
}

pw_stream_events streamEvents()
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}
const pw_stream_events kStreamEvents = streamEvents();

}  // namespace

// Links the output port of the source of the server's name (the first listed) to this stream's
// input port whenever both exist and no link is: ports come in either order, and again with a
// source published anew. A reader told of a failure links no more.
void SyphonClient::Impl::linkIfReady()
{
    if (link || !stream || failureTold || settleSeq != -1)
        return;
    const std::uint32_t self = pw_stream_get_node_id(stream);
    if (self == SPA_ID_INVALID)
        return;
    const auto source = std::find_if(nodes.begin(), nodes.end(), [this](const auto& node) {
        return node.second.sharedSource && node.second.name == serverName;
    });
    if (source == nodes.end())
        return;
    std::uint32_t output = SPA_ID_INVALID, input = SPA_ID_INVALID;
    for (const auto& [id, port] : ports) {
        if (port.output && port.node == source->first && output == SPA_ID_INVALID)
            output = id;
        if (!port.output && port.node == self && input == SPA_ID_INVALID)
            input = id;
    }
    if (output == SPA_ID_INVALID || input == SPA_ID_INVALID)
        return;
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", source->first);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", self);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", input);
    link = static_cast<pw_proxy*>(
        pw_core_create_object(connection.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (!link)
        return fail("the source cannot be linked");
    pw_proxy_add_listener(link, &linkListener, &kLinkProxyEvents, this);
    linkedSource = source->first;
    linkedPort = output;
}

namespace {

// Starts following the graph and the daemon's answers (under the loop lock); the first listing
// arrives with the next round trip.
void watchGraph(SyphonClient::Impl& c)
{
    if (c.registry)
        return;
    c.registry = pw_core_get_registry(c.connection.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(c.registry, &c.registryListener, &kRegistryEvents, &c);
    pw_core_add_listener(c.connection.core, &c.coreListener, &kCoreEvents, &c);
}

}  // namespace

SyphonClient::SyphonClient()
    : impl_(std::make_unique<Impl>())
{
}

SyphonClient::~SyphonClient()
{
    Impl& c = *impl_;
    if (!c.connection.connected())
        return;
    pw_thread_loop_lock(c.connection.loop);
    if (c.link) {
        spa_hook_remove(&c.linkListener);
        pw_proxy_destroy(c.link);
    }
    if (c.stream) {
        spa_hook_remove(&c.streamListener);
        pw_stream_destroy(c.stream);
    }
    if (c.registry) {
        spa_hook_remove(&c.coreListener);
        spa_hook_remove(&c.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(c.registry));
    }
    pw_thread_loop_unlock(c.connection.loop);
}

bool SyphonClient::isConnected() const
{
    return impl_->connection.connected();
}

QStringList SyphonClient::serverNames()
{
    Impl& c = *impl_;
    if (!c.connection.connected())
        return {};
    pw_thread_loop_lock(c.connection.loop);
    watchGraph(c);
    pw_thread_loop_unlock(c.connection.loop);
    c.connection.roundTrip();
    pw_thread_loop_lock(c.connection.loop);
    QStringList names;
    for (const auto& [id, node] : c.nodes)
        if (node.sharedSource)
            names << node.name;
    pw_thread_loop_unlock(c.connection.loop);
    return names;
}

void SyphonClient::setFrameHandler(FrameHandler handler)
{
    impl_->handler = std::move(handler);
}

void SyphonClient::setPlanesHandler(PlanesHandler handler)
{
    impl_->planesHandler = std::move(handler);
}

void SyphonClient::setFailureHandler(FailureHandler handler)
{
    impl_->failed = std::move(handler);
}

bool SyphonClient::connectToServer(const QString& nodeName)
{
    Impl& c = *impl_;
    if (!c.connection.connected() || c.stream)
        return false;
    pw_thread_loop_lock(c.connection.loop);
    watchGraph(c);
    pw_thread_loop_unlock(c.connection.loop);
    c.connection.roundTrip();
    pw_thread_loop_lock(c.connection.loop);
    c.serverName = nodeName;
    // Linked by the reader alone: the session manager leaves a stream that does not ask for it.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
    c.stream = pw_stream_new(c.connection.core, "kavio-syphon-client", props);
    bool ok = c.stream != nullptr;
    if (ok) {
        pw_stream_add_listener(c.stream, &c.streamListener, &kStreamEvents, &c);
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle smallest = SPA_RECTANGLE(1, 1), largest = SPA_RECTANGLE(16384, 16384),
                      preferred = SPA_RECTANGLE(1920, 1080);
        spa_fraction none = SPA_FRACTION(0, 1), most = SPA_FRACTION(1000, 1), usual = SPA_FRACTION(60, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(8, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_I420,
                                   SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_YUY2),
            SPA_FORMAT_VIDEO_size,
            SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&usual, &none, &most)));
        ok = pw_stream_connect(c.stream, PW_DIRECTION_INPUT, PW_ID_ANY, PW_STREAM_FLAG_MAP_BUFFERS, params, 1) >= 0;
    }
    pw_thread_loop_unlock(c.connection.loop);
    return ok;
}

QImage SyphonClient::newestFrame() const
{
    std::lock_guard lock(impl_->frameLock);
    return impl_->newest;
}

std::uint64_t SyphonClient::frameCount() const
{
    return impl_->frames.load();
}
