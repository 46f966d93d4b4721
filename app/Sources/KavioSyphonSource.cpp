#include "Sources/KavioSyphonSource.h"

#include "Sources/KavioSourceTexture.h"
#include "Log.h"
#include "SyphonClient.h"
#include "SyphonDirectory.h"

namespace {

// The texture that samples a packed layout in its own byte order: padding reads as opaque.
GpuPixelFormat textureFormatOf(SyphonClient::PackedLayout layout)
{
    switch (layout) {
    case SyphonClient::PackedLayout::BGRA: break;
    case SyphonClient::PackedLayout::BGRx: return GpuPixelFormat::BGRX8Unorm;
    case SyphonClient::PackedLayout::RGBA: return GpuPixelFormat::RGBA8Unorm;
    case SyphonClient::PackedLayout::RGBx: return GpuPixelFormat::RGBX8Unorm;
    }
    return GpuPixelFormat::BGRA8Unorm;
}

}  // namespace

KavioSyphonSource::KavioSyphonSource(const QVariantMap& description, std::shared_ptr<GpuDevice> device)
    : description_(description)
    , frames_(std::make_shared<KavioSourceTexture>(std::move(device), "syphon source"))
    , client_(std::make_unique<SyphonClient>())
{
    // A source sends one kind at a time: a new kind's first frame retires the other's last.
    client_->setFrameHandler([this](const SyphonClient::PackedFrame& frame) {
        planar_.store(nullptr);
        // The one copy the buffer needs (it goes back to the source) reverses the rows, as the
        // layer renderer draws frame-sharing sources flipped.
        frames_->publishBottomRowFirst(textureFormatOf(frame.layout), frame.width, frame.height, frame.data,
                                       std::size_t(frame.bytesPerRow));
    });
    client_->setPlanesHandler([this](std::shared_ptr<const VideoFrame> frame) {
        if (frames_->texture())
            frames_->clear();
        planar_.store(std::move(frame));
        planarFrames_.fetch_add(1);
    });
    const QString server = description.value(SyphonDirectory::kNameKey).toString();
    client_->setFailureHandler([this, server](const QString& reason) {
        KLOG_WARN("frame-sharing source {} cannot be read: {}", server.toStdString(), reason.toStdString());
        std::lock_guard lock(failureGuard_);
        if (linkFailed_)
            linkFailed_(reason);
        else
            failedBeforeHandler_ = reason;
    });
    if (!client_->connectToServer(server))
        KLOG_WARN("cannot receive frame-sharing source {}", server.toStdString());
}

KavioSyphonSource::~KavioSyphonSource() = default;

void KavioSyphonSource::setLinkFailureHandler(std::function<void(const QString& reason)> handler)
{
    std::lock_guard lock(failureGuard_);
    linkFailed_ = std::move(handler);
    if (linkFailed_ && failedBeforeHandler_)
        linkFailed_(*std::exchange(failedBeforeHandler_, std::nullopt));
}

std::shared_ptr<GpuTexture> KavioSyphonSource::texture()
{
    return frames_->texture();
}

std::shared_ptr<const VideoFrame> KavioSyphonSource::planarFrame()
{
    return planar_.load();
}

std::uint64_t KavioSyphonSource::frameCount() const
{
    return frames_->frameCount() + planarFrames_.load();
}
