#include "SyphonClient.h"

#include "SyphonPipeWire.h"

#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

struct SyphonClient::Impl {
    SyphonConnection connection{"kavio-syphonclient"};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    QStringList sources;  // loop thread, read after a round trip
    pw_stream* stream = nullptr;
    spa_hook streamListener{};

    mutable std::mutex frameLock;
    QImage newest;
    int width = 0, height = 0;  // loop thread
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;  // loop thread
    bool fullRange = false;                              // loop thread: YUV levels
    bool hd = false;                                     // loop thread: BT.709 rather than BT.601
    FailureHandler failed;  // set before the stream exists
    std::atomic<std::uint64_t> frames{0};
    FrameHandler handler;  // set before the stream exists
};

namespace {

void onGlobal(void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
        return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name && isSharedVideoSource(mediaClass))
        impl->sources << QString::fromUtf8(name);
}

pw_registry_events registryEvents()
{
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    return events;
}
const pw_registry_events kRegistryEvents = registryEvents();

void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    impl->width = int(info.size.width), impl->height = int(info.size.height);
    impl->format = info.format;
    impl->fullRange = info.color_range == SPA_VIDEO_COLOR_RANGE_0_255;
    impl->hd = info.color_matrix == SPA_VIDEO_COLOR_MATRIX_BT709 ||
               (info.color_matrix == SPA_VIDEO_COLOR_MATRIX_UNKNOWN && info.size.height > 576);
}

// A source that cannot link (no format both sides take) or errs never sends a frame: the owner
// is told once, so the cue shows it as missing instead of a stale picture.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    if (state != PW_STREAM_STATE_ERROR)
        return;
    const QString reason = QString::fromUtf8(error ? error : "unknown error");
    if (impl->failed)
        impl->failed(reason);
}

// One of I420's planes: where it starts and its stride, in one block or in a block each.
struct Plane {
    const std::uint8_t* data = nullptr;
    int stride = 0;
};

// An I420 picture as premultiplied ARGB32 (opaque), with the source's matrix and levels.
QImage fromI420(const Plane (&planes)[3], int w, int h, bool hd, bool fullRange)
{
    // Fixed point (x 1024) coefficients of R = Y' + cr V, G = Y' - cgu U - cgv V, B = Y' + cb U.
    const int cr = hd ? 1613 : 1436, cgu = hd ? 192 : 352, cgv = hd ? 479 : 731, cb = hd ? 1900 : 1815;
    const int yScale = fullRange ? 1024 : 1192, cScale = fullRange ? 1024 : 1166, yOffset = fullRange ? 0 : 16;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* Y = planes[0].data + std::size_t(y) * planes[0].stride;
        const std::uint8_t* U = planes[1].data + std::size_t(y / 2) * planes[1].stride;
        const std::uint8_t* V = planes[2].data + std::size_t(y / 2) * planes[2].stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int l = (Y[x] - yOffset) * yScale;
            const int u = ((U[x / 2] - 128) * cScale) >> 10, v = ((V[x / 2] - 128) * cScale) >> 10;
            const auto clamp = [](int value) { return std::clamp(value >> 10, 0, 255); };
            out[x] = qRgb(clamp(l + cr * v), clamp(l - cgu * u - cgv * v), clamp(l + cb * u));
        }
    }
    return image;
}

// The buffer's picture as premultiplied ARGB32; a null image when it is short or of a format
// not taken.
QImage pictureOf(const SyphonClient::Impl& impl, const spa_buffer& buffer)
{
    const int w = impl.width, h = impl.height;
    const spa_data& d = buffer.datas[0];
    if (!d.data || w <= 0 || h <= 0)
        return {};
    const auto* base = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    if (impl.format == SPA_VIDEO_FORMAT_I420) {
        Plane planes[3];
        if (buffer.n_datas >= 3) {
            for (int i = 0; i < 3; ++i) {
                const spa_data& p = buffer.datas[i];
                if (!p.data)
                    return {};
                planes[i] = {static_cast<const std::uint8_t*>(p.data) + p.chunk->offset,
                             p.chunk->stride > 0 ? p.chunk->stride : (i ? (w + 1) / 2 : w)};
            }
        } else {
            // One block, planes packed as GStreamer lays them out (rows of 4-byte multiples).
            const int yStride = d.chunk->stride > 0 ? d.chunk->stride : (w + 3) & ~3;
            const int cStride = (((w + 1) / 2) + 3) & ~3;
            const std::size_t ySize = std::size_t(yStride) * h, cSize = std::size_t(cStride) * ((h + 1) / 2);
            if (d.chunk->size < ySize + 2 * cSize)
                return {};
            planes[0] = {base, yStride};
            planes[1] = {base + ySize, cStride};
            planes[2] = {base + ySize + cSize, cStride};
        }
        return fromI420(planes, w, h, impl.hd, impl.fullRange);
    }
    QImage::Format format;
    switch (impl.format) {
    case SPA_VIDEO_FORMAT_BGRA: format = QImage::Format_ARGB32_Premultiplied; break;
    case SPA_VIDEO_FORMAT_BGRx: format = QImage::Format_RGB32; break;
    case SPA_VIDEO_FORMAT_RGBA: format = QImage::Format_RGBA8888_Premultiplied; break;
    case SPA_VIDEO_FORMAT_RGBx: format = QImage::Format_RGBX8888; break;
    default: return {};
    }
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : w * 4;
    if (d.chunk->size < std::uint32_t(stride * (h - 1) + w * 4))
        return {};
    // A copy either way: the buffer goes back to the source.
    const QImage wrapped(base, w, h, stride, format);
    return format == QImage::Format_ARGB32_Premultiplied ? wrapped.copy()
                                                         : wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void onProcess(void* data)
{
    auto* impl = static_cast<SyphonClient::Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(impl->stream);
    if (!buffer)
        return;
    const QImage copy = pictureOf(*impl, *buffer->buffer);
    if (!copy.isNull()) {
        {
            std::lock_guard lock(impl->frameLock);
            impl->newest = copy;
        }
        impl->frames.fetch_add(1);
        if (impl->handler)
            impl->handler(copy);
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
    if (c.stream) {
        spa_hook_remove(&c.streamListener);
        pw_stream_destroy(c.stream);
    }
    if (c.registry) {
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
    if (c.registry) {
        spa_hook_remove(&c.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(c.registry));
    }
    c.sources.clear();
    c.registry = pw_core_get_registry(c.connection.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(c.registry, &c.registryListener, &kRegistryEvents, &c);
    pw_thread_loop_unlock(c.connection.loop);
    c.connection.roundTrip();
    pw_thread_loop_lock(c.connection.loop);
    const QStringList names = c.sources;
    pw_thread_loop_unlock(c.connection.loop);
    return names;
}

void SyphonClient::setFrameHandler(FrameHandler handler)
{
    impl_->handler = std::move(handler);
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
    const QByteArray target = nodeName.toUtf8();
    pw_thread_loop_lock(c.connection.loop);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", PW_KEY_TARGET_OBJECT,
                                             target.constData(), nullptr);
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
            SPA_POD_CHOICE_ENUM_Id(6, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_I420),
            SPA_FORMAT_VIDEO_size,
            SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&usual, &none, &most)));
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        ok = pw_stream_connect(c.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) >= 0;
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
