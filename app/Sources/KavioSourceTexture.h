#pragma once
// The newest picture of a captured source (a window, a web page, a frame-sharing source) as a
// GpuTexture of the picture's own byte order. Each picture is queued for upload with
// GpuTexture::replaceRegion, which holds the picture until the render thread has copied it (the
// caller never waits); a new texture is made when the size or format changes. Only the newest
// frame is kept. A source that fills textures itself on the GPU publishes them whole instead;
// uploads never go into those.
//
// Threads: publish from one thread at a time; texture() and frameCount() from any thread, without
// a lock (the render pass never waits for a capture that is publishing).

#include "GpuTypes.h"

#include <QImage>

#include "Support/KavioSnapshotCell.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GpuDevice;
class GpuTexture;

class KavioSourceTexture {
public:
    // Without a device nothing is ever published.
    KavioSourceTexture(std::shared_ptr<GpuDevice> device, std::string label);

    // `picture` in ARGB32, premultiplied or not (B, G, R, A in memory), or RGB32 (its padding
    // read as opaque). False, keeping the last frame, when there is no device or the upload was
    // refused.
    bool publish(const QImage& picture);
    // A picture in one of the 8-bit four-byte formats (BGRA8Unorm, RGBA8Unorm, BGRX8Unorm,
    // RGBX8Unorm), rows `bytesPerRow` apart; `owner` keeps the bytes alive and unchanged until
    // the upload has run.
    bool publish(GpuPixelFormat format, int width, int height, const void* bytes, std::size_t bytesPerRow,
                 std::shared_ptr<const void> owner);
    // The same for bytes the caller keeps: copied first, rows reversed on the way (the picture's
    // bottom row becomes the texture's first), bytes as they are. The copy goes into a buffer
    // whose last upload has run, so frames of one size seldom allocate.
    bool publishBottomRowFirst(GpuPixelFormat format, int width, int height, const std::uint8_t* bytes,
                               std::size_t bytesPerRow);
    // A texture the caller has filled and writes no more while anything else holds it.
    void publish(std::shared_ptr<GpuTexture> filled);
    // The newest frame; nullptr before the first and after clear().
    std::shared_ptr<GpuTexture> texture() const;
    std::uint64_t frameCount() const;
    void clear();

private:
    // A buffer of that size that no queued upload holds (publishing thread).
    std::shared_ptr<std::vector<std::uint8_t>> freeBuffer(std::size_t size);

    std::shared_ptr<GpuDevice> device_;
    std::string label_;
    KavioSnapshotCell<std::shared_ptr<GpuTexture>> texture_;
    // The texture uploads go into (publishing thread).
    std::shared_ptr<GpuTexture> uploadTarget_;
    std::atomic<std::uint64_t> frames_{0};
    // Copies for publishBottomRowFirst, each held by its upload until that has run.
    std::array<std::shared_ptr<std::vector<std::uint8_t>>, 3> buffers_;
    std::size_t nextBuffer_ = 0;
};
