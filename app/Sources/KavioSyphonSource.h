#pragma once
// A frame-sharing cue's receiver: a SyphonClient connected to one server description of the
// SyphonDirectory. Packed frames are queued for upload on the client's PipeWire thread (the
// render thread only picks up the newest) into textures of their own byte order, padding read as
// opaque, so no pass over the pixels converts them; they are stored bottom row first, as the
// cue's layer renderer draws frame-sharing sources flipped (the rows are reversed in the one copy
// the buffer needs). Planar (I420) frames are kept as their planes, top row first, for the render
// thread to upload and convert as it does movie planes (its two flipped passes leave them
// upright).
//
// Threads: make and drop on the main thread; texture() from any thread.

#include "Support/KavioSnapshotCell.h"
#include "Cue/KavioLiveSourceInterfaces.h"

#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class GpuDevice;
class KavioSourceTexture;
class SyphonClient;

class KavioSyphonSource : public KavioTextureSourceInterface {
public:
    // Connects at once; without a device or a daemon it never shows a frame.
    KavioSyphonSource(const QVariantMap& description, std::shared_ptr<GpuDevice> device);
    ~KavioSyphonSource() override;

    const QVariantMap& serverDescription() const { return description_; }
    // Called once, on the client's PipeWire thread, with the daemon's reason when the source
    // cannot be linked (no format both take) or fails: it will send nothing. The failure is
    // logged with the reason. A failure that came before the handler was set (the link is tried
    // as the source is made) is handed to it at once, on the caller's thread.
    void setLinkFailureHandler(std::function<void(const QString& reason)> handler);
    std::shared_ptr<GpuTexture> texture() override;
    std::shared_ptr<const VideoFrame> planarFrame() override;
    std::uint64_t frameCount() const;

private:
    QVariantMap description_;
    std::shared_ptr<KavioSourceTexture> frames_;
    KavioHandOffCell<const VideoFrame> planar_;
    std::atomic<std::uint64_t> planarFrames_{0};
    std::mutex failureGuard_;
    std::function<void(const QString& reason)> linkFailed_;
    std::optional<QString> failedBeforeHandler_;
    std::unique_ptr<SyphonClient> client_;  // last: its thread stops before the textures it feeds go
};
