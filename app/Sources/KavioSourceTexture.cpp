#include "Sources/KavioSourceTexture.h"

#include "GpuDevice.h"
#include "GpuTexture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

KavioSourceTexture::KavioSourceTexture(std::shared_ptr<GpuDevice> device, std::string label)
    : device_(std::move(device)), label_(std::move(label))
{
}

bool KavioSourceTexture::publish(const QImage& picture)
{
    if (picture.isNull())
        return false;
    // ARGB32 is B, G, R, A in memory on little-endian machines: the texture's BGRA; RGB32 is
    // B, G, R and padding the texture reads as opaque.
    const GpuPixelFormat format
        = picture.format() == QImage::Format_RGB32 ? GpuPixelFormat::BGRX8Unorm : GpuPixelFormat::BGRA8Unorm;
    auto owner = std::make_shared<QImage>(picture);
    return publish(format, picture.width(), picture.height(), owner->constBits(), std::size_t(owner->bytesPerLine()),
                   owner);
}

bool KavioSourceTexture::publish(GpuPixelFormat format, int width, int height, const void* bytes,
                                 std::size_t bytesPerRow, std::shared_ptr<const void> owner)
{
    if (!device_ || width <= 0 || height <= 0)
        return false;
    std::shared_ptr<GpuTexture> target = uploadTarget_;
    if (!target || target->pixelFormat() != format || int(target->width()) != width || int(target->height()) != height) {
        GpuTextureDescriptor descriptor;
        descriptor.pixelFormat = format;
        descriptor.width = std::uint32_t(width);
        descriptor.height = std::uint32_t(height);
        target = device_->newTexture(descriptor);
        if (!target)
            return false;
        target->setLabel(label_);
    }
    GpuRegion region;
    region.width = std::uint32_t(width);
    region.height = std::uint32_t(height);
    if (!target->replaceRegion(region, bytes, bytesPerRow, std::move(owner)))
        return false;
    uploadTarget_ = target;
    publish(std::move(target));
    return true;
}

void KavioSourceTexture::publish(std::shared_ptr<GpuTexture> filled)
{
    // The texture replaced is freed here, on the publishing thread: the render pass only reads.
    texture_.store(std::move(filled));
    frames_.fetch_add(1);
}

bool KavioSourceTexture::publishBottomRowFirst(GpuPixelFormat format, int width, int height, const std::uint8_t* bytes,
                                               std::size_t bytesPerRow)
{
    const std::size_t row = std::size_t(std::max(width, 0)) * GpuPixelFormats::bytesPerPixel(format);
    if (!device_ || !bytes || row == 0 || height <= 0 || bytesPerRow < row)
        return false;
    auto copy = freeBuffer(row * std::size_t(height));
    std::uint8_t* out = copy->data() + copy->size();
    for (int y = 0; y < height; ++y) {
        out -= row;
        std::memcpy(out, bytes + std::size_t(y) * bytesPerRow, row);
    }
    return publish(format, width, height, copy->data(), row, copy);
}

std::shared_ptr<std::vector<std::uint8_t>> KavioSourceTexture::freeBuffer(std::size_t size)
{
    for (auto& buffer : buffers_)
        if (buffer && buffer.use_count() == 1) {
            // The upload that held it let it go on the render thread: its reads come before our
            // writes. A copy's count increment (acquire-release in libstdc++) reads that release.
            [[maybe_unused]] const auto acquired = buffer;
            buffer->resize(size);
            return buffer;
        }
    // All held (the render thread is behind): a new one takes the place of the oldest, which its
    // upload frees.
    auto& fresh = buffers_[nextBuffer_];
    nextBuffer_ = (nextBuffer_ + 1) % buffers_.size();
    fresh = std::make_shared<std::vector<std::uint8_t>>(size);
    return fresh;
}

std::shared_ptr<GpuTexture> KavioSourceTexture::texture() const
{
    return texture_.load();
}

std::uint64_t KavioSourceTexture::frameCount() const
{
    return frames_.load();
}

void KavioSourceTexture::clear()
{
    texture_.store(nullptr);
    uploadTarget_.reset();
}
