#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Caption/QVTCaption.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"
#include "Rendering/KavioFrameSlots.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Rendering/KavioOverlayer.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMetalManager.h"
#include "Support/KavioColor.h"
#include "Interfaces/KavioColorWellInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "GpuTexture.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimePost.h"
#include "UserDefaults.h"
#include "VideoFrame.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace {

// A transition's progress limited to 0..1; not a number (a zero-length transition) counts as 1.
float limitedProgress(double progress)
{
    return std::isnan(progress) ? 1.0f : float(std::clamp(progress, 0.0, 1.0));
}

// Passes that draw the current cue's frame after the last change seen: the change itself is drawn
// by the first (a frame lock the pass misses delays the seeing, not the showing); the few more
// cover a change that lands in several steps. Only a pass that drew counts: one a jump holds, one
// dropped while the GPU is behind or one whose frame waits for its textures showed the picture
// before. Kept short: a GO that meets a pass under way waits for it.
constexpr int kSettlePasses = 3;

}  // namespace

// --- The GPU side ------------------------------------------------------------------------------

QVTMetalManager& KavioVideoItemManager::metalManager() const
{
    return metalManager_ ? *metalManager_ : QVTMetalManager::sharedManager();
}

void KavioVideoItemManager::setMetalManager(QVTMetalManager& manager)
{
    metalManager_ = &manager;
    previewoverlayer_ = std::make_unique<KavioOverlayer>(manager);
    outputoverlayer_ = std::make_unique<KavioOverlayer>(manager);
}

void KavioVideoItemManager::createTextureCache()
{
    QVTMetalManager& manager = metalManager();
    // A list cleared before the first picture made the device: the slots come with it
    // (appLaunched).
    if (!manager.isDeviceMade())
        return;
    if (!manager.device()) {
        KLOG_ERROR("Error at CVMetalTextureCacheCreate:  {}", -1);
        return;
    }
    textureCache_.store(std::make_shared<KavioFrameSlots>(manager));
}

void KavioVideoItemManager::prepareFrameSlotsFor(const VideoFrame& frame)
{
    if (const auto frameSlots = textureCache_.load())
        frameSlots->prepare(frame);
}

std::shared_ptr<KavioVideoOutputManagerInterface> KavioVideoItemManager::videoOutputManager() const
{
    return outlets_.videoOutputManager.lock();
}

std::int32_t KavioVideoItemManager::renderingFPS() const
{
    const auto clock = renderClock();
    return clock ? clock->renderingFPS() : 0;
}

// --- The pass ----------------------------------------------------------------------------------

void KavioVideoItemManager::createCurrentTextureAtTime(double time)
{
    // Raised before the jump flag is read: a jump that raises its flag afterwards waits for us.
    setIsRendering(true);
    // What a cue throws ends this pass only: the render loop goes on, and a jump waiting for
    // isRendering to drop is not kept waiting for ever. Logged once per run of failing passes.
    try {
        if (!shouldSkipRenderingBecauseOfProcessingJump())
            composeFrame(time);
        passFailureLogged_ = false;
    } catch (const std::exception& error) {
        if (!std::exchange(passFailureLogged_, true))
            KLOG_ERROR("composition pass failed: {}", error.what());
    }
    setIsRendering(false);
}

void KavioVideoItemManager::composeFrame(double time)
{
    const auto item = currentItem();
    if (!item || !item->isReady()) {
        renderedglobaltransition_ = false;
        renderedcuetransition_ = false;
        // Without a current cue nothing shows; a cue not ready yet keeps the last picture.
        if (!item) {
            lastrendereditem_.reset();
            RealTimeThread::releaseElsewhere(std::exchange(lastLayerPicture_, nullptr));
            awaitsFirstLayerPicture_ = false;
        }
        // What this pass shows is all there is to show until the cue is ready, which is a
        // change of its own: the pass counts towards rest, or an empty show never rests.
        if (settleFrames_ > 0)
            --settleFrames_;
        return;
    }
    lastrendereditem_ = item;

    // The list is a snapshot: walked here without waiting for the items queue.
    const auto cues = items();
    for (const auto& cue : *cues)
        cue->processTasksOnDisplayLink();

    if (shouldFadeOut())
        processFadeOut(time);
    else if (shouldFadeIn())
        processFadeIn(time);
    renderedcuetransition_ = false;

    const auto global = isProcessingGlobalTransition() ? currentTransition() : nullptr;
    float globalProgress = 0.0f;
    if (!global) {
        const auto own = item->hasTransition() && item->isProcessingTransition() ? item->transition() : nullptr;
        if (own) {
            renderTransition(*own, limitedProgress(item->transitionProgress()), false);
        } else {
            // The cue's frame of now drawn: a pass towards rest after a change.
            if (renderItem(item) && settleFrames_ > 0)
                --settleFrames_;
            // Read without displayTexture()'s clearing of a blank layer, which textureName() does.
            const auto renderer = item->metalRenderer();
            const auto picture = renderer ? renderer->texture() : nullptr;
            awaitsFirstLayerPicture_ = !picture && item->mediaType() == KavioMediaTypeMovie && !item->isMissing();
            // A cue that shows nothing (a sound) lets the picture before go: it never comes back.
            if (picture != lastLayerPicture_ && !awaitsFirstLayerPicture_)
                RealTimeThread::releaseElsewhere(std::exchange(lastLayerPicture_, picture));
        }
        renderedcuetransition_ = bool(own);
        renderedglobaltransition_ = false;
    } else {
        // The first pass of a crossover adds no time; later ones the time since the previous.
        const double previous = temprendertime_;
        const double step = previous > 0.0 ? time - previous : 0.0;
        const double elapsed = double(global->progress()) * global->duration() + step;
        globalProgress = limitedProgress(elapsed / global->duration());
        if (const std::uint64_t toEnd = crossoverToEnd_.load(); toEnd != 0 && toEnd == crossoversBegun_.load())
            globalProgress = 1.0f;
        renderTransition(*global, globalProgress, true);
        renderedglobaltransition_ = true;

        if (item->hasTransition() && item->isProcessingTransition()) {
            const auto next = item->nextItemToPlay();
            if (next && next->isPlaying()) {
                next->pausePlayersWithPreroll(false);
                next->rewind();
            }
        }
        const auto source = global->sourceItem();
        const auto destination = global->destinationItem();
        if (globalProgress >= 1.0f)
            stopTransitionToItem();
        else
            temprendertime_ = time;
        for (const auto& cue : {source, destination})
            if (cue)
                cue->updateAudioMeter();
    }

    if (isPlaying() || global) {
        frameRedrawMixing_.store(bool(global));
        frameRedrawMarkerTime_.store(std::int64_t(globalProgress * 100.0f));
        // Without a lock or an allocation: this runs every frame of a show. A redraw still
        // waiting takes this frame's values; the main queue's ring never fills with them.
        if (!frameRedrawPosted_.exchange(true))
            RealTimeThread::postToMain([weakSelf = weak_from_this()] {
                const auto self = weakSelf.lock();
                if (!self)
                    return;
                // Cleared first: a frame rendered from here on posts again.
                self->frameRedrawPosted_.store(false);
                if (!self->frameRedrawMixing_.load()) {
                    self->redrawPlayheadAndMeters();
                } else if (const auto marker = self->outlets_.markerController.lock()) {
                    marker->setMarkerTime(self->frameRedrawMarkerTime_.load());
                    marker->redrawMarkerView();
                }
            });
    }
}

void KavioVideoItemManager::renderTransition(KavioMetalTransitionRendererInterface& transition, float progress,
                                             bool global)
{
    if (const auto streamers = outlets_.audioStreamersManager.lock())
        streamers->setMixProgress(progress);
    const auto source = transition.sourceItem();
    const auto destination = transition.destinationItem();
    if (source) {
        source->setAudioFade((1.0f - progress) * source->fadeOpacity());
        source->volumeChanged();
        renderItem(source);
        // A cue crossing into its own next pass shows its loop helper as the destination.
        if (source->isLooping())
            source->setShouldOperateWithTransitionHelper(true);
    }
    if (destination) {
        destination->setAudioFade(destination->fadeOpacity() * progress);
        destination->volumeChanged();
        if (!global)
            destination->updateAudioMeter();
        // Slot B: slot A still holds the source's frame, which the GPU reads at commit.
        renderItem(destination, true);
    }
    if (source)
        source->setShouldOperateWithTransitionHelper(false);
    transition.setRenderSize(renderSize());
    transition.setProgress(progress);
    transition.render();
    if (source && destination) {
        const int direction = source->index() < destination->index() ? 20 : 10;
        source->animateCurrentStateOffFromDirection(direction, progress);
        destination->animateCurrentStateOnFromDirection(direction, progress);
    }
}

bool KavioVideoItemManager::renderItem(const std::shared_ptr<KavioVideoItem>& item, bool isB)
{
    if (!item)
        return false;
    // Cleared when the frame slots hold the frame back while its textures are made.
    bool drawn = true;
    // The cue's frame through the frame slots; false when it has none.
    const auto renderFrame = [&] {
        const auto frameSlots = textureCache_.load();
        if (!frameSlots)
            return false;
        // Taken without waiting for the cue's frame queue; the frame is the pass's own copy.
        const auto frame = item->frameForRenderPass();
        if (!frame)
            return false;
        // A movie runs at its own rate, slower than the passes: a frame the layer was converted
        // from is neither uploaded nor converted again (nothing fetched, the slots stay).
        if (frame->pixelFormat() == MediaPixelFormat::Native && item->reuseLayerForFrame(frame))
            return true;
        if (!isB) {
            texA_.reset();
            texB_.reset();
        }
        auto& slot = isB ? texB_ : texA_;
        const auto which = isB ? KavioFrameSlots::B : KavioFrameSlots::A;
        // Movie frames come as the decoder's planes and are converted on the GPU; packed
        // frames (stills, live sources, pictures without a plane layout) are uploaded whole.
        if (frame->pixelFormat() == MediaPixelFormat::Native) {
            const QVTPlaneTextures planes = frameSlots->uploadPlanes(frame, which);
            slot = planes.textures[0];
            // A frame held while its textures are made keeps the layer's picture.
            drawn = !frameSlots->held(which);
            if (drawn)
                item->renderLayerControlsWithPlanes(planes);
            return true;
        }
        slot = frameSlots->uploadFrame(frame, which);
        drawn = !frameSlots->held(which);
        if (slot)
            item->renderLayerControlsWithMTLTexture(slot, true);
        return true;
    };
    std::shared_ptr<GpuTexture> source;
    switch (item->mediaType()) {
    case KavioMediaTypeSyphon:
        source = item->syphonSourceTexture();
        // A planar source's frames come as their planes, converted on the GPU as movie planes are.
        if (!source && renderFrame())
            return drawn;
        // Without a source (gone, unreadable, not sending yet) the layer shows nothing, never the
        // last picture of the source before as if it were live.
        if (!source)
            if (const auto picture = item->displayTexture())
                picture->clearToZero();
        break;
    case KavioMediaTypeBrowser:
        source = item->browserSourceTexture();
        break;
    case KavioMediaTypeWindow:
        source = item->windowSourceTexture();
        break;
    case KavioMediaTypeMovie:
        if (item->isHAP()) {
            source = item->hapTexture();
            break;
        }
        [[fallthrough]];
    default:
        renderFrame();
        return drawn;
    }
    // A source without a picture yet keeps the layer's last one.
    if (source)
        item->renderLayerControlsWithMTLTexture(source);
    return true;
}

std::shared_ptr<GpuTexture> KavioVideoItemManager::textureName() const
{
    if (renderedglobaltransition_) {
        const auto transition = currentTransition();
        return transition ? transition->texture() : nullptr;
    }
    // No current cue, no picture, also while a jump keeps the pass from composing.
    const auto current = currentItem();
    const auto item = current ? lastrendereditem_.lock() : nullptr;
    if (!item)
        return nullptr;
    if (renderedcuetransition_) {
        const auto transition = item->transition();
        return transition ? transition->texture() : nullptr;
    }
    // A pass that did not compose (a hand-over settling) shows the cue before, whose layer goes
    // when it closes: its last picture is kept.
    auto picture = item->displayTexture();
    return picture || (!awaitsFirstLayerPicture_ && item == current) ? picture : lastLayerPicture_;
}

// --- Render only what changed ----------------------------------------------------------------

bool KavioVideoItemManager::hasMovingPicture()
{
    const auto item = currentItem();
    // A clock chasing MIDI timecode or LTC moves the cues whenever the source does.
    if (isPlaying() || playbackMode() != 0 || isProcessingGlobalTransition() || shouldFadeIn() || shouldFadeOut())
        return true;
    if (item) {
        const int type = item->mediaType();
        // A web page is no stream: it moves when it draws (a still page costs what a still does).
        const bool live = type == KavioMediaTypeCamera || type == KavioMediaTypeSyphon || type == KavioMediaTypeNDI
                          || type == KavioMediaTypeWindow;
        if (live || item->isPlaying() || item->isProcessingTransition())
            return true;
    }
    // The frame a stopped cue would show: its frame copy (what the pass would upload); a Hap
    // movie, whose frames are textures, by its time.
    std::shared_ptr<const VideoFrame> frame;
    double time = 0.0;
    const std::uint64_t pageFrames = item ? item->browserFrameCount() : 0;
    if (item && item->isReady()) {
        if (item->mediaType() == KavioMediaTypeMovie && item->isHAP())
            time = item->currentCMTime().seconds();
        else
            frame = item->frameForRenderPass();
    }
    const float fader = masterSliderValue();
    if (item != movingItem_.lock() || frame != movingFrame_.lock() || time != movingTime_ ||
        pageFrames != movingPageFrames_ || fader != movingFader_) {
        movingItem_ = item;
        // The frame before may be gone: the last reference to its control block frees it.
        RealTimeThread::releaseElsewhere(std::exchange(movingFrame_, frame));
        movingTime_ = time;
        movingPageFrames_ = pageFrames;
        movingFader_ = fader;
        settleFrames_ = kSettlePasses;
    }
    // Run down by the passes that draw (composeFrame).
    return settleFrames_ > 0;
}

// --- Overlays ----------------------------------------------------------------------------------

void KavioVideoItemManager::readOverlayDefaults()
{
    displayCueTimeOverlay_ = defaults_.boolForKey(QStringLiteral("displayCueTimeOverlay"));
    displayRenderingFPS_ = defaults_.boolForKey(QStringLiteral("displayRenderingFPS"));
    displaySubtitles_ = defaults_.boolForKey(QStringLiteral("displaySubtitles"));
}

bool KavioVideoItemManager::prepareOverlayPreview(QSizeF size, const QString& fps)
{
    const auto item = currentItem();
    if (!item || size.isEmpty())
        return previewoverlayer_->clear();
    const bool times = displayCueTimeOverlay_;
    return previewoverlayer_->prepare(size, true, times ? item->currentTimeSMPTE() : QString(),
                                      times ? item->timeLeftSMPTE() : QString(), displayRenderingFPS_ ? fps : QString(),
                                      displaySubtitles_ ? item->currentCaptionPreview() : nullptr);
}

std::shared_ptr<GpuTexture> KavioVideoItemManager::overlayPreviewTexture()
{
    return previewoverlayer_->texture();
}

std::shared_ptr<GpuTexture> KavioVideoItemManager::overlayOutputTextureForSize(QSizeF size, bool useAbsoluteSize,
                                                                               bool renderTime, bool renderCaption)
{
    const auto item = currentItem();
    if ((!renderTime && !renderCaption) || !item || size.isEmpty())
        return nullptr;
    return outputoverlayer_->renderWithSize(size, useAbsoluteSize, renderTime ? item->currentTimeSMPTE() : QString(),
                                            renderTime ? item->timeLeftSMPTE() : QString(), QString(),
                                            renderCaption ? item->currentCaptionOutput() : nullptr);
}

bool KavioVideoItemManager::currentItemHasCaption() const
{
    const auto item = currentItem();
    return item && item->hasCaption();
}

// --- Settings actions --------------------------------------------------------------------------

void KavioVideoItemManager::changeMatteColor()
{
    if (!outlets_.matteColorWell)
        return;
    KavioColor color = KavioColor::fromQColor(outlets_.matteColorWell->color());
    color.alpha = 1.0;
    metalManager().setMatteColor({color.red, color.green, color.blue, color.alpha});
    defaults_.setData(color.toRecord(), QStringLiteral("matteColor"));
    defaults_.synchronizeSoon();
}

void KavioVideoItemManager::changeCueTimesOverlay()
{
    const KavioVideoItemManagerOutlets& o = outlets_;
    for (const auto& [key, popup] : {std::pair{"cueTimesOverlayPosition", o.cueTimesOverlayPosition},
                                     {"cueTimesOverlaySize", o.cueTimesOverlaySize},
                                     {"cueTimesOverlayColor", o.cueTimesOverlayColor}})
        if (popup)
            defaults_.setInteger(popup->selectedTag(), QString::fromLatin1(key));
    defaults_.synchronizeSoon();
    previewoverlayer_->setShouldClear(true);
    outputoverlayer_->setShouldClear(true);
}

void KavioVideoItemManager::changeSubtitlesOverlayFontSize()
{
    if (outlets_.subtitleOverlaySize)
        defaults_.setInteger(outlets_.subtitleOverlaySize->selectedTag(), QStringLiteral("subtitlesFontSize"));
    captionSettingsChanged();
}

void KavioVideoItemManager::changeSubtitlesOverlayFont()
{
    if (outlets_.subtitleOverlayFont)
        defaults_.setString(outlets_.subtitleOverlayFont->titleOfSelectedItem(), QStringLiteral("subtitlesFont"));
    captionSettingsChanged();
}

void KavioVideoItemManager::changeSubtitlesOverlayBackgroundColor()
{
    if (outlets_.subtitleOverlayBackgroundColor) {
        const KavioColor color = KavioColor::fromQColor(outlets_.subtitleOverlayBackgroundColor->color());
        KavioOverlayFontManager::sharedManager().setSubtitleBackgroundColor(color);
        defaults_.setData(color.toRecord(), QStringLiteral("subtitlesBackgroundColor"));
    }
    captionSettingsChanged();
}

void KavioVideoItemManager::changeSubtitlesOverlayFontColor()
{
    if (outlets_.subtitleOverlayFontColor) {
        // Caption text is drawn opaque.
        KavioColor color = KavioColor::fromQColor(outlets_.subtitleOverlayFontColor->color());
        color.alpha = 1.0;
        KavioOverlayFontManager::sharedManager().setSubtitleFontColor(color);
        defaults_.setData(color.toRecord(), QStringLiteral("subtitlesFontColor"));
    }
    captionSettingsChanged();
}

void KavioVideoItemManager::captionSettingsChanged()
{
    defaults_.synchronizeSoon();
    NotificationCenter::defaultCenter().post(kKavioSubtitleSettingsChangedNotification, this);
    previewoverlayer_->setShouldClear(true);
    outputoverlayer_->setShouldClear(true);
}

void KavioVideoItemManager::handleMiddleViewResize()
{
    const auto marker = outlets_.markerController.lock();
    if (!marker)
        return;
    if (const auto waveform = outlets_.waveformManager.lock())
        waveform->redrawMinMaxOnWaveformWithMin(marker->inPointForWaveform(), marker->outPointForWaveform());
    marker->redrawMarkerView();
}
