/*
 * Lets cue tests see what would be drawn without a GPU. While a RecordingRenderers lives, both
 * renderer interfaces make recording objects through its factories; each new one is given its
 * creation arguments, added to a list and returned to the caller. The test then reads sizes,
 * settings and call counts from the lists. Neither kind produces a texture.
 */
#pragma once
// Recording layer and transition renderers, installed as the renderers' factories for the life
// of a RecordingRenderers (the GPU renderers come back afterwards).

#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Interfaces/QVTMetalLayerRendererInterface.h"

#include <QSizeF>

#include <memory>
#include <vector>

struct RecordingLayerRenderer : QVTMetalLayerRendererInterface {
    // The size given to the factory. It is separate from layerSize, which setRenderSize changes
    // and renderSize answers, so the two can be compared.
    QSizeF outputSize;
    bool yuvToRGB = false, highBitDepth = false, shouldFlip = false, deinterlace = false;
    QSizeF inputSize, layerSize;
    std::vector<QVTLayerSettings> renders;
    std::vector<std::shared_ptr<GpuTexture>> sources;
    bool blank = true;
    int clears = 0;

    void renderWithTexture(const std::shared_ptr<GpuTexture>& source, const QVTLayerSettings& settings) override
    {
        // Only texture renders add a source, while plane renders add settings alone. After a mix
        // of both, the same index in the two lists no longer means the same render.
        sources.push_back(source);
        renders.push_back(settings);
        blank = false;
    }
    void renderWithPlanes(const QVTPlaneTextures&, const QVTLayerSettings& settings) override
    {
        renders.push_back(settings);
        blank = false;
    }
    // Keeps no conversion: every frame comes with its planes.
    bool reuseFrame(const VideoFrameRef&, const QVTLayerSettings&) override { return false; }
    void setRenderSize(QSizeF size) override { layerSize = size; }
    void setInputSize(QSizeF size) override { inputSize = size; }
    QSizeF renderSize() const override { return layerSize; }
    std::shared_ptr<GpuTexture> texture() const override { return nullptr; }
    bool isYUV() const override { return yuvToRGB; }
    bool textureIsBlank() const override { return blank; }
    // Counts the request and leaves the blank flag as it was, so after a render textureIsBlank
    // keeps answering false even when a clear follows.
    void clearTexture() override { ++clears; }
    void removeResources() override {}
};

struct RecordingTransitionRenderer : KavioMetalTransitionRendererInterface {
    QSizeF outputSize;
    bool highBitDepth = false;
    std::int32_t type = 0;
    // Weak, so the recorder doesn't keep the cues alive; sourceItem and destinationItem answer
    // null once their cue is gone.
    std::weak_ptr<KavioVideoItem> source, destination;
    double length = 0.0;
    float progressValue = 0.0f;
    int removals = 0;
    int textureReleases = 0;

    std::shared_ptr<KavioVideoItem> sourceItem() const override { return source.lock(); }
    void setSourceItem(const std::shared_ptr<KavioVideoItem>& item) override { source = item; }
    std::shared_ptr<KavioVideoItem> destinationItem() const override { return destination.lock(); }
    void setDestinationItem(const std::shared_ptr<KavioVideoItem>& item) override { destination = item; }
    double duration() const override { return length; }
    void setDuration(double seconds) override { length = seconds; }
    float progress() const override { return progressValue; }
    void setProgress(float p) override { progressValue = p; }
    void setRenderSize(QSizeF) override {}
    // Answers the size given at creation; setRenderSize has no effect here, unlike in the layer
    // recorder.
    QSizeF renderSize() const override { return outputSize; }
    void render() override {}
    std::shared_ptr<GpuTexture> texture() const override { return nullptr; }
    void releaseTexture() override { ++textureReleases; }
    void removeResources() override { ++removals; }
};

// Every renderer made while it lives, in order of making.
struct RecordingRenderers {
    // The lists share ownership, so a renderer and its counts can still be read after the cue has
    // dropped it.
    std::vector<std::shared_ptr<RecordingLayerRenderer>> layers;
    std::vector<std::shared_ptr<RecordingTransitionRenderer>> transitions;

    RecordingRenderers()
    {
        // The factory is shared by the whole program and captures this object, so it must be
        // replaced before the object goes away.
        QVTMetalLayerRendererInterface::setFactory(
            [this](QSizeF size, bool yuv, bool highBitDepth, bool flip, bool deinterlace) {
                auto renderer = std::make_shared<RecordingLayerRenderer>();
                renderer->outputSize = size;
                renderer->yuvToRGB = yuv;
                renderer->highBitDepth = highBitDepth;
                renderer->shouldFlip = flip;
                renderer->deinterlace = deinterlace;
                layers.push_back(renderer);
                return renderer;
            });
        KavioMetalTransitionRendererInterface::setFactory([this](QSizeF size, bool highBitDepth, std::int32_t type) {
            auto renderer = std::make_shared<RecordingTransitionRenderer>();
            renderer->outputSize = size;
            renderer->highBitDepth = highBitDepth;
            renderer->type = type;
            transitions.push_back(renderer);
            return renderer;
        });
    }
    ~RecordingRenderers()
    {
        // Clears whatever factory is installed, not just its own: with two of these alive at once,
        // the end of one would also switch off the other.
        QVTMetalLayerRendererInterface::setFactory({});
        KavioMetalTransitionRendererInterface::setFactory({});
    }
    // A copy would not be the object the factories write to, and its destructor would uninstall
    // them while the first is still in use.
    RecordingRenderers(const RecordingRenderers&) = delete;
    RecordingRenderers& operator=(const RecordingRenderers&) = delete;
};
