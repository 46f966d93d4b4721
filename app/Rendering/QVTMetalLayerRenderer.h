#pragma once
// One cue's layer on the GPU: the frame converted to RGB at its own size when the source is
// YUV or is deinterlaced (pass 1, into an intermediate texture), then placed, scaled, rotated,
// moved, colour-corrected, cropped and faded into the layer texture (pass 2).
//
// Pass 2 maps each corner p of the full-target quad to (p, 1)·M with M = Ms·Mr·T (scale with
// the sizing mode, then rotation in square pixels, then translation), about the layer's centre
// or, with transform origin 1, its top-left corner. The shaders are compiled once per variant
// of the three constants YUV_TO_RGB, HIGH_BIT_DEPTH and DEINTERLACE.
//
// What needs no pass of its own gets none: an opaque RGB picture of the layer's size shown as it
// is becomes the layer itself when its owner keeps it unchanged (the frame slots' upload), else
// it is copied in; an opaque YCbCr one is converted straight into the layer.
//
// Threads: made on any thread, with every pipeline it may draw with (shared through the manager:
// the first of each kind waits for the GPU's thread); renderWithTexture runs on the
// render thread inside the frame step. setRenderSize and setInputSize may come from the main
// thread, which then makes the layer's textures of the new size ahead of the next frame; on the
// render thread they only record the size, and the frame makes what no one made ahead.

#include "Support/KavioSnapshotCell.h"
#include "Interfaces/QVTMetalLayerRendererInterface.h"
#include "Rendering/KavioSpareTexture.h"

#include "GpuTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class GpuFunctionConstants;
class GpuRenderPipeline;
class QVTMetalManager;

class QVTMetalLayerRenderer : public QVTMetalLayerRendererInterface {
public:
    // A renderer on the manager's device, ready to render; logs "QVTMetalLayerRenderer is ready
    // (yuvToRGB=%d deinterlace=%d size={w, h})". Its layer texture is the layer's from the first
    // frame drawn into it (texture() is nullptr until a frame renders); made off the render
    // thread, the renderer makes it ahead. Without a device it has no pipelines and renders
    // nothing. `shouldFlip` draws the source upside down (frame-sharing sources).
    QVTMetalLayerRenderer(QSizeF outputSize, bool yuvToRGB, bool highBitDepth, bool shouldFlip, bool deinterlace,
                          QVTMetalManager& manager);
    QVTMetalLayerRenderer(QSizeF outputSize, bool yuvToRGB, bool highBitDepth, bool shouldFlip, bool deinterlace);

    // A missing source or a source whose size cannot make the picture is skipped (logged once
    // until a frame renders again); the layer keeps its last picture. An unknown colour space
    // keeps the previous matrix (BT.709 on the first frame) and logs "Error: Unknown
    // colorspace %d" once per run of unknown codes.
    void renderWithTexture(const std::shared_ptr<GpuTexture>& source, const QVTLayerSettings& settings) override;
    // Planes whose textures are missing, of the wrong formats or sizes for the layout, are
    // skipped like a missing source.
    void renderWithPlanes(const QVTPlaneTextures& planes, const QVTLayerSettings& settings) override;
    // The conversion is kept in the intermediate texture; one converted straight into the layer is
    // kept only while the layer shows it unchanged.
    bool reuseFrame(const VideoFrameRef& frame, const QVTLayerSettings& settings) override;
    // A zero size or a side over 16384 is logged and ignored.
    void setRenderSize(QSizeF size) override;
    QSizeF renderSize() const override;
    void setInputSize(QSizeF size) override;
    // The layer's own texture, or the source it shows as it is.
    std::shared_ptr<GpuTexture> texture() const override { return texture_.load(); }
    bool isYUV() const override { return yuvToRGB_; }
    bool textureIsBlank() const override { return textureisblank_.load(); }
    void clearTexture() override;
    void removeResources() override;

    // The intermediate texture's size: zero until the first converted frame. Render thread.
    QSizeF inputSize() const { return inputSize_; }

    // The 3 x 3 matrix M of pass 2, columns first, for a source of (sw, sh) in a layer of
    // (lw, lh). Pure.
    static std::array<float, 9> transformMatrix(double sourceWidth, double sourceHeight, double layerWidth,
                                                double layerHeight, const QVTLayerSettings& settings);
    // The 32-byte pixel-conversion record of colour space 0 (BT.709) or 1 (BT.2020); false
    // for any other code. Pure.
    static bool pixelConversionRecord(std::int32_t colorspace, std::uint8_t (&record)[32]);
    // The plane conversion's record for a picture of that layout and size: three rows that
    // take (Y, Cb, Cr, 1) as sampled (normalised over the whole 8 or 16 bits) to R, G and B;
    // the alpha scale and offset; and the map from the picture's uv to the chroma planes' uv
    // by the siting. Pure.
    using PlaneRecord = std::array<float, 20>;
    static PlaneRecord planeConversionRecord(const VideoFramePlanes& layout, int width, int height);
    // Whether every colour adjustment is neutral as the shader receives it (16-bit floats).
    static bool hasNeutralColor(const QVTLayerSettings& settings);
    // Whether the picture placed by that transform matrix covers every pixel of a layer of that
    // size, so drawing it leaves nothing of the previous frame and the clear can be skipped.
    static bool coversLayer(const std::array<float, 9>& matrix, double layerWidth, double layerHeight);

    // Pixel conversions drawn by every renderer of the process (planes or a packed YCbCr frame to
    // RGB, or a deinterlace), for the benchmarks and tests. Any thread.
    static std::uint64_t conversions() { return conversions_.load(std::memory_order_relaxed); }

private:
    void skipFrame(const char* why);
    // Takes the frame's layer size; false without a command buffer or a size.
    bool beginFrame();
    // False when nothing was drawn.
    bool renderPicture(const std::shared_ptr<GpuTexture>& picture, const QVTLayerSettings& settings);
    // What the layer and the intermediate texture hold is no frame's any more (reuseFrame refuses).
    void forgetFrame();
    // The transform pass lays a picture of that size on the layer texel for texel: the layer's
    // size, an identity matrix and the unflipped quad (it is then drawn without filtering).
    bool mapsTexelForTexel(std::uint32_t width, std::uint32_t height, const QVTLayerSettings& settings) const;
    // The transform pass would copy an opaque picture of the layer's size texel for texel: mapped
    // so, with no crop, neutral colour and full opacity.
    bool transformsAsIs(std::uint32_t width, std::uint32_t height, const QVTLayerSettings& settings) const;
    // The transform pass would give exactly the pixels of a picture of that size: opaque (the
    // source has no alpha), shown as it is (transformsAsIs), in an 8-bit layer. Such a picture
    // needs no target of its own: it is shown itself, copied or converted straight into the layer.
    bool opaqueAsIs(std::uint32_t width, std::uint32_t height, const QVTLayerSettings& settings) const;
    // The layer shows a new picture: its own texture or the source itself.
    void pictureDrawn(const std::shared_ptr<GpuTexture>& shown);
    std::shared_ptr<GpuTexture> intermediateTexture(std::uint64_t width, std::uint32_t height);
    // Into `target` when given (the layer itself), else into the intermediate texture.
    std::shared_ptr<GpuTexture> convertPlanes(const QVTPlaneTextures& planes,
                                              const std::shared_ptr<GpuTexture>& target = nullptr);
    // The manager's shared pipeline of those functions and constants, drawing into the layer's format.
    std::shared_ptr<GpuRenderPipeline> pipeline(const char* vertexFunction, const char* fragmentFunction,
                                                const GpuFunctionConstants& constants, const char* label);
    static constexpr int planePipelineIndex(bool interleavedChroma, bool hasAlpha)
    {
        return (interleavedChroma ? 2 : 0) + (hasAlpha ? 1 : 0);
    }
    void makeIntermediateTexture(std::uint32_t width, std::uint32_t height);
    static void logIntermediateTexture(QSizeF size);
    // The layer's own texture at that size, made or remade here; nullptr without a device.
    std::shared_ptr<GpuTexture> layerTexture(std::uint32_t width, std::uint32_t height);
    // Into the layer itself when the picture is opaqueAsIs, else into the intermediate texture.
    std::shared_ptr<GpuTexture> convert(const std::shared_ptr<GpuTexture>& source, const QVTLayerSettings& settings);

    QVTMetalManager& manager_;
    bool yuvToRGB_;
    bool highBitDepth_;
    bool pixelConversionEnabled_;
    bool deinterlace_;
    GpuPixelFormat format_;
    std::array<float, 16> quad_;
    std::shared_ptr<GpuRenderPipeline> pixelConversionPipeline_;
    // With and without the colour adjustments: most layers leave them all neutral.
    std::shared_ptr<GpuRenderPipeline> transformPipeline_;
    std::shared_ptr<GpuRenderPipeline> plainTransformPipeline_;

    std::atomic<std::uint64_t> renderSize_{0};  // width in the high, height in the low 32 bits
    KavioHandOffCell<GpuTexture> texture_;    // what the layer shows
    KavioHandOffCell<GpuTexture> ownTexture_; // the layer's from the first picture drawn into it
    // The layer texture and the conversion's target, made ahead off the render thread.
    KavioSpareTexture spareLayer_;
    KavioSpareTexture spareIntermediate_;
    std::atomic<std::uint64_t> preparedInputSize_{0};  // as renderSize_
    std::atomic<bool> textureisblank_{true};
    std::atomic<std::uint64_t> requestedInputSize_{0};  // as renderSize_

    // Render thread only.
    std::uint32_t layerWidth_ = 0, layerHeight_ = 0;  // the render size of the frame under way
    QSizeF inputSize_;
    std::shared_ptr<GpuTexture> pcTexture_;
    std::uint8_t pixelConversionUniforms_[32] = {};
    std::shared_ptr<GpuRenderPipeline> planePipelines_[4];  // by planePipelineIndex
    std::int32_t loggedUnknownColorspace_ = -1;
    bool loggedSkip_ = false;
    // The frame last converted from planes, kept converted in the intermediate texture or, when
    // convertedIntoLayer_, in the layer itself; and how the layer shows it, when it does.
    VideoFrameRef convertedFrame_;
    bool convertedIntoLayer_ = false;
    bool showsConvertedFrame_ = false;
    QVTLayerSettings shownSettings_;
    std::uint64_t shownSize_ = 0;  // as renderSize_

    static std::atomic<std::uint64_t> conversions_;
};
