// libheif's part of StillImage, built as the module library libkavio-heif.so (HeifPictures.h).
#include "HeifPictures.h"

#include <libheif/heif.h>

#include <QFile>

#include <memory>

// The loader looks these functions up by their plain names, so C linkage keeps the names unmangled
// and default visibility keeps them exported even when the library is built with hidden symbols.
#define KAVIO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// libheif handles, released by their owners.
struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

// Reads the file into the caller's context and answers its primary picture, or an empty handle
// with *error set. Both callers declare the context before the handle, so the handle is released
// first. *error is written without a null check: a caller must pass a real string.
HeifHandle openHeif(const QString& path, HeifContext& context, QString* error)
{
    context.reset(heif_context_alloc());
    const QByteArray file = QFile::encodeName(path);
    heif_error result = heif_context_read_from_file(context.get(), file.constData(), nullptr);
    heif_image_handle* handle = nullptr;
    // Runs only after a successful read, so `result` keeps the first failure and the one check
    // below covers both steps.
    if (result.code == heif_error_Ok)
        result = heif_context_get_primary_image_handle(context.get(), &handle);
    if (result.code != heif_error_Ok) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(result.message));
        return nullptr;
    }
    return HeifHandle(handle);
}

}  // namespace

KAVIO_MODULE_EXPORT bool kavioHeifSize(const QString& path, QSize* size, QString* error)
{
    HeifContext context;
    const HeifHandle handle = openHeif(path, context, error);
    if (!handle)
        return false;
    *size = QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    return true;
}

// Decodes in two stages, the handle first and then its pixels; the alpha and depth answers come
// from the handle, since the decoded image has been converted to 8-bit RGBA by then.
KAVIO_MODULE_EXPORT bool kavioReadHeif(const QString& path, QImage* picture, bool* hasAlpha, int* bitsPerSample,
                                       QString* error)
{
    HeifContext context;
    const HeifHandle handle = openHeif(path, context, error);
    if (!handle)
        return false;
    heif_image* decoded = nullptr;
    // Interleaved RGBA gives one plane of four bytes a pixel whatever the file's own chroma
    // layout, which is what Format_RGBA8888 expects below.
    const heif_error result =
        heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (result.code != heif_error_Ok) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(result.message));
        return false;
    }
    // Owned from here on, so the early return for an image without pixels releases it too.
    const std::unique_ptr<heif_image, HeifImageDeleter> image(decoded);
    // The bytes from one row to the next, which padding can make larger than width * 4; QImage has
    // to be told it or the rows would shear.
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) {
        *error = QStringLiteral("%1: the decoded HEIF image has no pixels").arg(path);
        return false;
    }
    // The view over libheif's plane is copied before the plane goes.
    *picture = QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
    *hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    *bitsPerSample = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    return true;
}
