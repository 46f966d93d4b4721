#include "Cue/KavioVideoItem.h"

#include "Cue/KavioLiveSourceInterfaces.h"
#include "Cue/KavioPlayerItemVideoOutput.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Interfaces/QVTMetalLayerRendererInterface.h"
#include "DispatchQueue.h"
#include "FrameTransferSession.h"
#include "GpuTexture.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"
#include "QVTOSCQueryServer.h"
#include "Sources/KavioBrowserSource.h"
#include "RealTimePost.h"
#include "RealTimeThread.h"

#include <cmath>

namespace {

KavioSnapshotCell<std::shared_ptr<KavioCameraManagerInterface>> sharedCameraManager;

// The largest render size the renderers' textures take.
constexpr double kMaxRenderSide = 16384.0;
const QSizeF kNoFrameSize(1, 1);

// The player's time as the frame sources read it: never past the out point. The clock loops or
// follows on one tick after the player reaches the out point; until then the last frame holds.
// `earlyBy` is how early a source may hand out a frame (the ring takes one up to a frame early),
// so its time stops that much sooner; one tick of the cue's timescale covers the rounding.
MediaTime shownTimeOf(const MediaPlayer* player, const MediaTime& outTime, double earlyBy = 0.0)
{
    if (!player)
        return MediaTime::zero();
    const MediaTime now = player->currentTime();
    const MediaTime duration = player->duration();
    if (!duration.isNumeric() || !outTime.isNumeric() || !std::isfinite(earlyBy))
        return now;
    const MediaTime margin = MediaTime::add(MediaTime::makeWithSeconds(earlyBy, MediaTime::kCueTimescale),
                                            MediaTime::make(1, MediaTime::kCueTimescale));
    const MediaTime last = MediaTime::subtract(MediaTime::subtract(duration, outTime), margin);
    return last > MediaTime::zero() ? MediaTime::minimum(now, last) : now;
}

double frameSpanOf(float fps)
{
    return fps > 0.0f ? 1.0 / double(fps) : 0.0;
}

}  // namespace

std::shared_ptr<KavioCameraManagerInterface> KavioCameraManagerInterface::sharedManager()
{
    return sharedCameraManager.load();
}

void KavioCameraManagerInterface::setSharedManager(std::shared_ptr<KavioCameraManagerInterface> manager)
{
    sharedCameraManager.store(std::move(manager));
}

// --- Frame sources --------------------------------------------------------------------------------

bool KavioVideoItem::setupVideoOutputForItem()
{
    if (videoOutput())
        return true;
    const auto player = normalVideoPlayer_.load();
    if (!player)
        return false;
    // Set up before it is published: the clock thread may switch to it at a loop point.
    auto output = std::make_shared<KavioPlayerItemVideoOutput>(KavioPlayerFrameOutput::forPlayer(*player), isHAP());
    if (const auto self = weak_from_this().lock())
        output->setVideoItem(self);
    normalVideoOutput_.store(output);
    setPlayerSet(player, std::move(output));
    return true;
}

KavioPlayerItemVideoOutput* KavioVideoItem::videoOutputOfPlayer(const MediaPlayer* player) const
{
    if (!player)
        return nullptr;
    if (player == normalVideoPlayer_.load().get())
        return normalVideoOutput_.load().get();
    if (player == loopHelperVideoPlayer_.load().get())
        return loopHelperVideoOutput_.load().get();
    return nullptr;
}

void KavioVideoItem::onPixelBufferQueue(const std::function<void()>& step)
{
    // Already on the queue: the task running there holds the lock.
    if (pixelBufferQueue().isCurrent()) {
        step();
        return;
    }
    // Its tasks only need each other out of the way, not its thread: the caller (the main thread
    // when a preroll lands) does not wait for that thread to be scheduled and then to be woken
    // again, which on a busy machine held it for longer than the work takes.
    pixelBufferQueue().syncInPlace([&] {
        const std::lock_guard hold(frameLock_);
        step();
    });
}

void KavioVideoItem::fillVideoOutputOfPlayerFromCMTime(MediaPlayer& player, const MediaTime& time)
{
    // A cue that is not current may still be drawn (the incoming side of a transition): its
    // ring is filled on its queue too.
    onPixelBufferQueue([&] {
        KavioPlayerItemVideoOutput* output = videoOutputOfPlayer(&player);
        if (!output)
            return;
        if (!output->videoItem())
            if (const auto self = weak_from_this().lock())
                output->setVideoItem(self);
        output->fillBuffersFromCMTime(time);
    });
}

void KavioVideoItem::releaseVideoOutputs()
{
    // The render pass reads the sources on this queue: none is dropped under a frame being taken.
    onPixelBufferQueue([this] {
        setPlayerSet(playerSet_.load().player, nullptr);
        normalVideoOutput_.store(nullptr);
        loopHelperVideoOutput_.store(nullptr);
    });
}

void KavioVideoItem::fillVideoOutputAfterPauseIfNeeded()
{
    onPixelBufferQueue([this] {
        if (const auto output = playerSet_.load().output)
            output->fillBuffersAfterPauseIfNeeded();
    });
}

// --- The picture of this frame (render thread) ----------------------------------------------------

std::shared_ptr<const VideoFrame> KavioVideoItem::frameForRenderPass()
{
    auto& last = renderPassFrames_[shouldOperateWithTransitionHelper() ? 1 : 0];
    // A refill or release holds the sources (on the main or clock thread): on the render thread
    // the frame shown last holds rather than the pass waiting for them (without one yet, the
    // next pass takes the first).
    const auto hold = RealTimeThread::lockForReading(frameLock_);
    if (hold.owns_lock()) {
        // The frame replaced may be the decoder's no longer: its release frees it.
        auto frame = pixelBufferCopy();
        if (frame != last)
            RealTimeThread::releaseElsewhere(std::exchange(last, std::move(frame)));
    }
    return last;
}

std::shared_ptr<const VideoFrame> KavioVideoItem::pixelBufferCopy()
{
    switch (mediaType()) {
    case KavioMediaTypeMovie:
        return moviePixelBufferCopy();
    case KavioMediaTypeCamera:
        return cameraPixelBufferCopy();
    case KavioMediaTypeNDI:
        return ndiPixelBufferCopy();
    case KavioMediaTypeStill: {
        if (isMissing()) {
            setSourceSize(kNoFrameSize);
            return nullptr;
        }
        auto still = stillPixelBuffer();
        if (still)
            setSourceSize(QSizeF(still->width(), still->height()));
        return still;
    }
    case KavioMediaTypeAudio:
        return stillPixelBuffer();
    case KavioMediaTypeSyphon: {
        // A planar frame-sharing source's planes; packed sources give textures instead.
        const auto client = syphonClient_.load();
        auto frame = client ? client->planarFrame() : nullptr;
        if (frame)
            setSourceSize(QSizeF(frame->width(), frame->height()));
        return frame;
    }
    default:
        return nullptr;
    }
}

std::shared_ptr<const VideoFrame> KavioVideoItem::moviePixelBufferCopy()
{
    if (isMissing())
        return nullptr;
    if (shouldOperateWithTransitionHelper()) {
        // The cue crosses into its own next pass: the other player's frames feed the helper side.
        const bool normalPlays = playerSet_.load().player == normalVideoPlayer_.load();
        const auto output = normalPlays ? loopHelperVideoOutput_.load() : normalVideoOutput_.load();
        const auto player = normalPlays ? loopHelperVideoPlayer_.load() : normalVideoPlayer_.load();
        return output ? output->copyBufferedPixelBufferForCurrentTime(shownTimeOf(player.get(), outTime(), frameSpanOf(videoFPS())))
                      : nullptr;
    }
    // One copy of the set per frame: the player and its own frame source, alive until the end.
    const PlayerSet set = playerSet_.load();
    KavioPlayerItemVideoOutput* output = set.output.get();
    if (!output)
        return nullptr;
    // The ring holds frames in playing order: only for normal speed on the own clock, unscrubbed.
    const auto controller = manager();
    const bool ordered = !controller || (!controller->isPlayheadMarkerDragging() && controller->playbackMode() == 0);
    if (output->canUseTripleBuffering() && ordered && playbackRateAsPercent() == 100)
        return output->copyBufferedPixelBufferForCurrentTime(shownTimeOf(set.player.get(), outTime(), frameSpanOf(videoFPS())));
    return output->copyPixelBufferForItemTime(shownTimeOf(set.player.get(), outTime()));
}

std::shared_ptr<const VideoFrame> KavioVideoItem::cameraPixelBufferCopy()
{
    const auto cameras = KavioCameraManagerInterface::sharedManager();
    if (isMissing() || !cameras) {
        setSourceSize(kNoFrameSize);
        return nullptr;
    }
    copiedSampleBuffer_ = isSecondaryCamera() ? cameras->videoSampleBufferSecondary() : cameras->videoSampleBufferCopy();
    if (!copiedSampleBuffer_) {
        setSourceSize(kNoFrameSize);
        return nullptr;
    }
    VideoFrameRef result = copiedSampleBuffer_;
    const auto controller = manager();
    if (controller && controller->useHighBitDepthRendering() && !isDeckLinkDevice()) {
        // A frame that cannot be converted is dropped: the layer keeps its last picture rather
        // than showing a buffer nothing was written into.
        if (!inputTransferSession_)
            inputTransferSession_ = std::make_shared<FrameTransferSession>();
        result = inputTransferSession_->transferToV210(*copiedSampleBuffer_);
        if (!result) {
            KLOG_VERBOSE("problem transfering to kCVPixelFormatType_444YpCbCr10");
            return nullptr;
        }
    }
    setSourceSize(QSizeF(result->width(), result->height()));
    return result;
}

std::shared_ptr<const VideoFrame> KavioVideoItem::ndiPixelBufferCopy()
{
    // While the main thread swaps the receiver the pass takes no new frame: the layer keeps its
    // last picture, as when the source sent none.
    const std::unique_lock hold(ndiLock_, std::try_to_lock);
    if (!hold.owns_lock())
        return nullptr;
    if (isMissing() || !ndiReceiver_) {
        setSourceSize(kNoFrameSize);
        return nullptr;
    }
    setHasAlpha(ndiReceiver_->hasAlpha());
    VideoFrameRef result = ndiReceiver_->pixelBuffer();
    if (result)
        setSourceSize(QSizeF(result->width(), result->height()));
    setIsYUV(ndiReceiver_->isYUV());
    return result;
}

void KavioVideoItem::setNDIReceiver(std::shared_ptr<KavioNDIReceiverInterface> receiver)
{
    if (!ndiQueueOwner_) {
        ndiQueueOwner_ = std::make_shared<DispatchQueue>(kKavioNDISourceQueueLabel.toStdString());
        ndiQueue_.store(ndiQueueOwner_.get());
    }
    ndiQueueOwner_->sync([&] {
        {
            const std::lock_guard hold(ndiLock_);
            ndiReceiver_.swap(receiver);
        }
        // The receiver replaced ends its connection here, outside the lock the render pass tries.
        receiver.reset();
    });
}

std::shared_ptr<GpuTexture> KavioVideoItem::hapTexture()
{
    if (isMissing())
        return nullptr;
    // Under the frame lock, where the sources are dropped; while a refill or release holds it the
    // render thread keeps the picture it drew last, as frameForRenderPass() keeps its frame.
    auto& last = renderPassHapTexture_;
    const auto hold = RealTimeThread::lockForReading(frameLock_);
    if (!hold.owns_lock())
        return last;
    const PlayerSet set = playerSet_.load();
    last = set.output ? set.output->hapTextureAtTime(shownTimeOf(set.player.get(), outTime())) : nullptr;
    return last;
}

QSizeF KavioVideoItem::hapTextureSize() const
{
    const auto output = playerSet_.load().output;
    return isMissing() || !output ? sourceSize() : output->hapTextureSize();
}

std::shared_ptr<GpuTexture> KavioVideoItem::syphonSourceTexture()
{
    const auto client = syphonClient_.load();
    if (!client)
        return nullptr;
    auto texture = client->texture();
    if (texture)
        setSourceSize(QSizeF(texture->width(), texture->height()));
    return texture;
}

std::shared_ptr<GpuTexture> KavioVideoItem::browserSourceTexture()
{
    const auto source = browserSource_.load();
    return source ? source->texture() : nullptr;
}

std::uint64_t KavioVideoItem::browserFrameCount() const
{
    const auto browser = std::dynamic_pointer_cast<KavioBrowserSource>(browserSource_.load());
    return browser ? browser->frameCount() : 0;
}

std::shared_ptr<GpuTexture> KavioVideoItem::windowSourceTexture()
{
    const auto source = windowSource_.load();
    return source ? source->texture() : nullptr;
}

// --- The layer ------------------------------------------------------------------------------------

std::shared_ptr<QVTMetalLayerRendererInterface> KavioVideoItem::makeLayerRenderer() const
{
    const auto controller = manager();
    auto renderer = QVTMetalLayerRendererInterface::make(
        controller ? controller->renderSize() : QSizeF(), isYUV(),
        controller && controller->useHighBitDepthRendering(), preferedTransform() == 10,
        isInterlaced() && controller && controller->deinterlaceMode() != 0);
    if (renderer)
        renderer->setInputSize(sourceSize());
    return renderer;
}

void KavioVideoItem::releaseLayers()
{
    // Stored only when there is something to drop: the controller closes every idle cue at each
    // update, and a store allocates.
    for (auto* renderer : {&metalRenderer_, &metalRendererHelper_})
        if (renderer->load())
            renderer->store(nullptr);
    if (const auto transition = transition_.load())
        transition->releaseTexture();
    dropRenderPassFrames_.store(true);
}

void KavioVideoItem::dropRenderPassFramesIfAsked()
{
    if (!dropRenderPassFrames_.load(std::memory_order_relaxed) || !dropRenderPassFrames_.exchange(false))
        return;
    RealTimeThread::releaseElsewhere(std::exchange(renderPassFrames_, {}));
    RealTimeThread::releaseElsewhere(std::move(renderPassHapTexture_));
}

void KavioVideoItem::makeLayers(bool onlyWhenMissing)
{
    const auto needed = [&] {
        const auto current = metalRenderer_.load();
        return !current || (!onlyWhenMissing && (current->isYUV() != isYUV() || shouldrebuildlayerrenderer_.load()));
    };
    // One thread makes them at a time, and checks again once it may: renderers stored over
    // those the other thread just drew into would show a blank frame.
    if (!needed() || layersBeingMade_.exchange(true))
        return;
    if (needed()) {
        if (metalRenderer_.load())
            KLOG_VERBOSE("rebuild metalRenderer because YUV format change OR _shouldrebuildlayerrenderer");
        shouldrebuildlayerrenderer_ = false;
        metalRenderer_.store(makeLayerRenderer());
        metalRendererHelper_.store(makeLayerRenderer());
    }
    layersBeingMade_.store(false);
}

void KavioVideoItem::prepareLayers()
{
    if (RealTimeThread::currentRole() || !isReady())
        return;
    makeLayers(true);
    // The textures its frames draw into are made here too, not by the render thread.
    const auto controller = manager();
    if (const auto transition = transition_.load(); transition && controller)
        transition->prepareTexture(controller->renderSize());
    // A movie's frames are read once decoded (runPictureWaiters), not at every update.
    if (mediaType() != KavioMediaTypeMovie)
        prepareFrameSlots();
}

void KavioVideoItem::prepareFrameSlots()
{
    const auto controller = manager();
    if (RealTimeThread::currentRole() || !controller || isMissing())
        return;
    VideoFrameRef frame;
    switch (mediaType()) {
    case KavioMediaTypeStill:
    case KavioMediaTypeAudio:
        frame = stillPixelBuffer();
        break;
    case KavioMediaTypeMovie:
        // The frames decoded ahead, as the frame source holds them: reading them moves nothing.
        if (const auto output = normalVideoOutput_.load(); output && !isHAP())
            onPixelBufferQueue([&] {
                for (int i = 0; i < 3 && !frame; ++i)
                    frame = output->pixelBuffer(i);
            });
        break;
    default:
        break;
    }
    if (frame)
        controller->prepareFrameSlotsFor(*frame);
}

std::shared_ptr<QVTMetalLayerRendererInterface> KavioVideoItem::layerRendererForFrame()
{
    makeLayers(false);
    return shouldOperateWithTransitionHelper() ? metalRendererHelper_.load() : metalRenderer_.load();
}

QVTLayerSettings KavioVideoItem::layerSettings() const
{
    const auto controller = manager();
    const KavioGeometryCrop crop = geometryCrop();
    QVTLayerSettings settings;
    settings.pixelAspectRatio = pixelAspect();
    settings.colorspace = workingcolorspace();
    settings.sizingMode = geometryScaleMode();
    settings.transformOrigin = geometryOrigin();
    settings.scaleX = geometryScaleH() + 1.0f;
    settings.scaleY = geometryScaleV() + 1.0f;
    // At its own pixel size, a picture decoded smaller than it is keeps the size it has.
    if (settings.sizingMode == 3 && mediaType() == KavioMediaTypeStill)
        if (const auto still = stillPixelBuffer(); still && still->width() > 0 && still->height() > 0) {
            settings.scaleX *= float(sourceSize().width() / double(still->width()));
            settings.scaleY *= float(sourceSize().height() / double(still->height()));
        }
    settings.translationX = geometryPosX();
    settings.translationY = geometryPosY();
    settings.rotation = geometryRotate();
    settings.brightness = brightness();
    settings.contrast = contrast();
    settings.hue = hue();
    settings.saturation = saturation() + 1.0f;
    settings.vibrance = vibrance();
    settings.cropTop = crop.top;
    settings.cropRight = crop.right;
    settings.cropBottom = crop.bottom;
    settings.cropLeft = crop.left;
    settings.opacity = opacity() * fadeOpacity() * (controller ? controller->masterSliderValue() : 1.0f);
    // A captured window's picture may carry alpha whatever the window says.
    settings.sourceHasAlpha = hasAlpha() || mediaType() == KavioMediaTypeWindow;
    return settings;
}

void KavioVideoItem::renderLayerControlsWithMTLTexture(const std::shared_ptr<GpuTexture>& texture, bool staysUnchanged)
{
    const auto renderer = texture ? layerRendererForFrame() : nullptr;
    if (!renderer)
        return;
    QVTLayerSettings settings = layerSettings();
    settings.sourceStaysUnchanged = staysUnchanged;
    renderer->renderWithTexture(texture, settings);
}

void KavioVideoItem::renderLayerControlsWithPlanes(const QVTPlaneTextures& planes)
{
    if (!planes.textures[0])
        return;
    if (const auto renderer = layerRendererForFrame())
        renderer->renderWithPlanes(planes, layerSettings());
}

bool KavioVideoItem::reuseLayerForFrame(const std::shared_ptr<const VideoFrame>& frame)
{
    const auto renderer = layerRendererForFrame();
    return renderer && renderer->reuseFrame(frame, layerSettings());
}

std::shared_ptr<GpuTexture> KavioVideoItem::displayTexture() const
{
    const auto renderer = metalRenderer_.load();
    if (!renderer)
        return nullptr;
    if (renderer->textureIsBlank())
        renderer->clearTexture();
    return renderer->texture();
}

std::shared_ptr<GpuTexture> KavioVideoItem::helperTexture() const
{
    const auto renderer = metalRendererHelper_.load();
    return renderer ? renderer->texture() : nullptr;
}

std::shared_ptr<QVTMetalLayerRendererInterface> KavioVideoItem::metalRenderer() const
{
    return metalRenderer_.load();
}

std::shared_ptr<QVTMetalLayerRendererInterface> KavioVideoItem::metalRendererHelper() const
{
    return metalRendererHelper_.load();
}

void KavioVideoItem::setSourceSize(const QSizeF& size)
{
    sourceSize_.store(size);
    for (const auto& renderer : {metalRenderer_.load(), metalRendererHelper_.load()})
        if (renderer)
            renderer->setInputSize(size);
}

void KavioVideoItem::deinterlaceModeChanged()
{
    if (isInterlaced())
        shouldrebuildlayerrenderer_ = true;
}

// --- The render size --------------------------------------------------------------------------------

void KavioVideoItem::observeRenderingNotifications()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    const std::weak_ptr<KavioVideoItem> weak = weak_from_this();
    center.addObserver(this, kKavioRenderSizeChangedNotification, nullptr, [weak](const Notification&) {
        if (const auto cue = weak.lock())
            cue->renderSizeChanged();
    });
    center.addObserver(this, kKavioDeinterlaceStateChangedNotification, nullptr, [weak](const Notification&) {
        if (const auto cue = weak.lock())
            cue->deinterlaceModeChanged();
    });
    center.addObserver(this, kKavioDefaultTransitionDurationChangedNotification, nullptr,
                       [weak](const Notification& notification) {
                           if (const auto cue = weak.lock())
                               cue->changeDefaultTransitionDuration(notification);
                       });
    center.addObserver(this, kKavioDefaultFadeDurationChangedNotification, nullptr,
                       [weak](const Notification& notification) {
                           if (const auto cue = weak.lock())
                               cue->changeDefaultFadeDuration(notification);
                       });
}

void KavioVideoItem::renderSizeChanged()
{
    const auto controller = manager();
    if (!controller)
        return;
    const QSizeF size = controller->renderSize();
    // Nothing can render at such a size: the cue keeps its layers and ranges as they are.
    if (!(size.width() >= 1.0 && size.height() >= 1.0 && size.width() <= kMaxRenderSide &&
          size.height() <= kMaxRenderSide)) {
        KLOG_ERROR("render size {} x {} ignored", size.width(), size.height());
        return;
    }
    if (hascaption_.load())
        setSelectedCaptionTrack(selectedCaptionTrack());
    if (const auto browser = browserSourceInterface())
        browser->setRenderSize(size);
    for (const auto& renderer : {metalRenderer_.load(), metalRendererHelper_.load()})
        if (renderer)
            renderer->setRenderSize(size);
    // A picture held at the old render size is decoded again for the new one.
    if (mediaType() == KavioMediaTypeStill && !isPDF() && !isMissing())
        queueOnMain([](KavioVideoItem& cue) { cue.decodeStill(cue.resolvedPathForPath(cue.mediaPath())); });

    QVTOSCQueryServer* server = controller->oscQueryServer();
    if (!server)
        return;
    const QString id = cueID().isEmpty() ? QString::number(long(index())) : cueID();
    const long w = long(size.width()), h = long(size.height());
    const struct {
        const char* name;
        long min, max;
    } ranges[] = {
        {"posXAsPixels", -w, w},          {"posYAsPixels", -h, h},
        {"cropTopAsPixels", h / 2, h},    {"cropBottomAsPixels", 0, h / 2},
        {"cropLeftAsPixels", 0, w / 2},   {"cropRightAsPixels", w / 2, w},
    };
    for (const auto& range : ranges)
        server->setRangeWithMin(QVariant::fromValue(range.min), QVariant::fromValue(range.max),
                                QStringLiteral("/kavio/%1/%2").arg(id, QLatin1String(range.name)));
}

// --- The web-page source's settings ------------------------------------------------------------------

std::shared_ptr<KavioBrowserSourceInterface> KavioVideoItem::browserSourceInterface() const
{
    return std::dynamic_pointer_cast<KavioBrowserSourceInterface>(browserSource_.load());
}

QString KavioVideoItem::browserCustomCSS() const
{
    const auto source = browserSourceInterface();
    return source ? source->customCSS() : QString();
}

void KavioVideoItem::setBrowserCustomCSS(const QString& css)
{
    if (const auto source = browserSourceInterface())
        source->setCustomCSS(css);
}

bool KavioVideoItem::browserNeedsOnloadOnPause() const
{
    const auto source = browserSourceInterface();
    return source && source->shouldUnloadOnPause();
}

void KavioVideoItem::setBrowserNeedsUnloadOnPause(bool unload)
{
    if (const auto source = browserSourceInterface())
        source->setShouldUnloadOnPause(unload);
}

std::int32_t KavioVideoItem::browserRenderSizeMultiplierTag() const
{
    const auto source = browserSourceInterface();
    return source ? source->renderSizeMultiplierTag() : 0;
}

void KavioVideoItem::setBrowserRenderSizeMultiplierTag(std::int32_t tag)
{
    const auto source = browserSourceInterface();
    if (!source)
        return;
    source->setRenderSizeMultiplierTag(tag);
    // The multiplier takes effect at once.
    const auto controller = manager();
    source->setRenderSize(controller ? controller->renderSize() : QSizeF());
}

QWindow* KavioVideoItem::browserWindow() const
{
    const auto source = browserSourceInterface();
    return source ? source->webWindow() : nullptr;
}

void KavioVideoItem::putBrowserWindowToSafeArea()
{
    if (const auto source = browserSourceInterface())
        source->setWindowOriginToASafeArea();
}

void KavioVideoItem::handleBrowserSourceAfterLoading()
{
    const auto source = browserSourceInterface();
    if (!source)
        return;
    const auto controller = manager();
    source->setRenderSize(controller ? controller->renderSize() : QSizeF());
    if (isCurrent())
        return;
    if (source->shouldUnloadOnPause())
        source->unloadPage();
    else
        source->setShouldRender(false);
}
