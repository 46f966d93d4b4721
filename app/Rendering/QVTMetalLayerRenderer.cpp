/*
 * Turns one picture, either a single texture or a video frame's separate planes, into the texture
 * a layer shows at the render size. A frame enters through renderWithTexture, renderWithPlanes or
 * reuseFrame: beginFrame fixes its size, a conversion pass writes RGB into the layer or into an
 * intermediate texture, and renderPicture draws the result with transform, crop and colour. Passes
 * are left out where the picture is shown as it is. Sizes arrive through atomics and textures are
 * made ahead off the render thread, so that a frame rarely has to allocate. The frame calls need
 * the manager's command buffer to be open.
 */
#include "Rendering/QVTMetalLayerRenderer.h"

#include "Rendering/QVTMetalManager.h"
#include "Rendering/KavioRenderingSupport.h"

#include "Log.h"
#include "RealTimePost.h"

#include <cmath>
#include <cstring>

namespace {

// Four groups of four coefficients: R, G, B, then zero; each multiplies (Y, Cb, Cr, 1).
constexpr float kBT709[12] = {1.1640625f, 0.0f, 1.79296875f, -0.96923828125f,
                              1.1640625f, -0.2130126953125f, -0.5341796875f, 0.30078125f,
                              1.1640625f, 2.115234375f, 0.0f, -1.1298828125f};
constexpr float kBT2020[12] = {1.1640625f, -0.02880859375f, 3.291015625f, -1.7041015625f,
                               1.1640625f, -0.2587890625f, -0.82861328125f, 0.470947265625f,
                               1.1640625f, 2.38671875f, 0.021087646484375f, -1.27734375f};

// 3 x 3 matrices in the row-vector convention: m[i][j] is entry i of column j, and p·(A·B)
// applies A first.
struct Mat3 {
    float m[3][3];
    // Each argument gives one output coordinate as factors of (x, y, 1), so a shift sits in the
    // third entry: column {1, 0, 5} means x' = x + 5.
    static Mat3 fromColumns(std::array<float, 3> c0, std::array<float, 3> c1, std::array<float, 3> c2)
    {
        Mat3 r{};
        for (int i = 0; i < 3; ++i) {
            r.m[i][0] = c0[std::size_t(i)];
            r.m[i][1] = c1[std::size_t(i)];
            r.m[i][2] = c2[std::size_t(i)];
        }
        return r;
    }
    Mat3 operator*(const Mat3& b) const
    {
        // Must start at zero, since the loops below add into it.
        Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r.m[i][j] += m[i][k] * b.m[k][j];
        return r;
    }
};

// Moves the top-left corner (-1, 1) to the origin, and back.
const Mat3 kPivot = Mat3::fromColumns({1, 0, 1}, {0, 1, -1}, {0, 0, 1});
// With kPivot the corner (-1, 1) becomes (-1 + 1, 1 - 1) = (0, 0), and this matrix brings it back.
// A matrix put between the two therefore scales or turns about the layer's top-left corner instead
// of its centre.
const Mat3 kPivotInverse = Mat3::fromColumns({1, 0, -1}, {0, 1, 1}, {0, 0, 1});

constexpr const char* kLayerLabel = "QVTMetalLayerRenderer layer";

}  // namespace

// ---------------------------------------------------------------------------------------------
// The factory

std::shared_ptr<QVTMetalLayerRendererInterface> QVTMetalLayerRendererInterface::make(QSizeF outputSize, bool yuvToRGB,
                                                                                     bool highBitDepth, bool shouldFlip,
                                                                                     bool deinterlace)
{
    // An installed factory takes precedence over the class below; when none is set the test fails
    // and a real renderer is made.
    if (const auto& factory = KavioRenderingSupport::installedFactory<Factory>())
        return factory(outputSize, yuvToRGB, highBitDepth, shouldFlip, deinterlace);
    return std::make_shared<QVTMetalLayerRenderer>(outputSize, yuvToRGB, highBitDepth, shouldFlip, deinterlace);
}

// Affects only layers made afterwards. Storing an empty factory gives make() its default back.
void QVTMetalLayerRendererInterface::setFactory(Factory factory)
{
    KavioRenderingSupport::installedFactory<Factory>() = std::move(factory);
}

// ---------------------------------------------------------------------------------------------
// QVTMetalLayerRenderer

std::atomic<std::uint64_t> QVTMetalLayerRenderer::conversions_{0};

QVTMetalLayerRenderer::QVTMetalLayerRenderer(QSizeF outputSize, bool yuvToRGB, bool highBitDepth, bool shouldFlip,
                                             bool deinterlace)
    : QVTMetalLayerRenderer(outputSize, yuvToRGB, highBitDepth, shouldFlip, deinterlace, QVTMetalManager::sharedManager())
{
}

// Without a device or library the constructor stops early: no pipelines exist, and the render
// calls then skip each frame with "no pipeline". Conversion is enabled for deinterlacing too, so
// an RGB source that needs only that still goes through the conversion pass.
QVTMetalLayerRenderer::QVTMetalLayerRenderer(QSizeF outputSize, bool yuvToRGB, bool highBitDepth, bool shouldFlip,
                                             bool deinterlace, QVTMetalManager& manager)
    : manager_(manager)
    , yuvToRGB_(yuvToRGB)
    , highBitDepth_(highBitDepth)
    , pixelConversionEnabled_(yuvToRGB || deinterlace)
    , deinterlace_(deinterlace)
    , format_(highBitDepth ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm)
    , quad_(shouldFlip ? KavioRenderingSupport::kFlippedQuad : KavioRenderingSupport::kFullQuad)
{
    // Filled for colour space 0 up front because convert keeps the last good record when a frame
    // names an unknown colour space; even the first frame then has valid coefficients.
    pixelConversionRecord(0, pixelConversionUniforms_);
    if (!manager_.device() || !manager_.library())
        return;
    // One set of constants serves three pipelines and is changed between them. The constants are
    // part of each pipeline's key, so the order matters: the conversion pipeline is made before
    // COLOR_ADJUSTMENTS is set at all.
    GpuFunctionConstants constants;
    constants.setBool("YUV_TO_RGB", yuvToRGB);
    constants.setBool("HIGH_BIT_DEPTH", highBitDepth);
    constants.setBool("DEINTERLACE", deinterlace);
    if (pixelConversionEnabled_)
        pixelConversionPipeline_ = pipeline("vertexShaderDisplay", "fragmentShaderPixelConversion", constants,
                                            "QVTMetalLayerRenderer pixel conversion");
    constants.setBool("COLOR_ADJUSTMENTS", true);
    transformPipeline_ = pipeline("vertexShaderTransform", "fragmentShaderTransform", constants,
                                  "QVTMetalLayerRenderer transform");
    // The cheaper variant that renderPicture picks when all colour settings are neutral. If it
    // could not be made, the full pipeline draws those pictures as well.
    constants.setBool("COLOR_ADJUSTMENTS", false);
    plainTransformPipeline_ = pipeline("vertexShaderTransform", "fragmentShaderTransform", constants,
                                       "QVTMetalLayerRenderer transform without colour adjustments");
    // Every plane arrangement's conversion, so that no frame of the cue makes a pipeline on the
    // render thread.
    for (const bool interleaved : {false, true})
        for (const bool alpha : {false, true}) {
            // The index used to store each pipeline is computed again by convertPlanes from the
            // frame's layout. An entry that stayed null makes convertPlanes refuse frames of that
            // arrangement.
            GpuFunctionConstants planes;
            planes.setBool("INTERLEAVED_CHROMA", interleaved);
            planes.setBool("HAS_ALPHA", alpha);
            planes.setBool("DEINTERLACE", deinterlace);
            planes.setBool("HIGH_BIT_DEPTH", highBitDepth);
            planePipelines_[planePipelineIndex(interleaved, alpha)] = pipeline(
                "vertexShaderPlaneConversion", "fragmentShaderPlaneConversion", planes,
                "QVTMetalLayerRenderer plane conversion");
        }
    // The layer texture (and the conversion's target, with the input size) is made ahead here,
    // off the render thread, for the cue's first frame; the layer holds it from that frame on.
    setRenderSize(outputSize);
    KLOG_INFO("QVTMetalLayerRenderer is ready (yuvToRGB={:d} deinterlace={:d} size={})", int(yuvToRGB),
              int(deinterlace), KavioRenderingSupport::sizeText(outputSize));
}

// Only records the size. The frame in progress keeps the size beginFrame read, and the texture
// itself is replaced by layerTexture in the next frame. A refused size leaves the previous one in
// force.
void QVTMetalLayerRenderer::setRenderSize(QSizeF size)
{
    // No outputs yet, no render size: nothing to refuse, the size comes with the outputs.
    if (!size.isValid())
        return;
    if (!KavioRenderingSupport::isUsableSize(size)) {
        KLOG_ERROR("QVTMetalLayerRenderer: render size {} refused", KavioRenderingSupport::sizeText(size));
        return;
    }
    // Width and height travel in one atomic value, so the render thread can't pair the width of
    // one size with the height of another. A real change also marks the layer blank, which stops
    // reuseFrame from reporting the old picture as still valid.
    const std::uint64_t packed = KavioRenderingSupport::packSize(size);
    if (renderSize_.exchange(packed) != packed)
        textureisblank_.store(true);
    // Off the render thread a layer texture of the new size is made ahead for the frame that needs it.
    const auto device = manager_.device();
    const GpuTextureDescriptor layer{format_, std::uint32_t(size.width()), std::uint32_t(size.height())};
    // On a real-time thread nothing is prepared; layerTexture then makes the texture when the
    // frame asks for it. Nothing is prepared either when the current layer already fits.
    if (device && !RealTimeThread::currentRole() && !KavioSpareTexture::fits(ownTexture_.load(), layer))
        spareLayer_.prepare(*device, layer, kLayerLabel);
}

QSizeF QVTMetalLayerRenderer::renderSize() const
{
    return KavioRenderingSupport::unpackSize(renderSize_.load());
}

// Reads the render size once per frame, so a setRenderSize arriving midway can't mix two sizes in
// one picture. Everything that uses layerWidth_ and layerHeight_ relies on this having run first;
// false means the frame must not be drawn.
bool QVTMetalLayerRenderer::beginFrame()
{
    const QSizeF size = renderSize();
    layerWidth_ = std::uint32_t(size.width());
    layerHeight_ = std::uint32_t(size.height());
    return manager_.currentCommandBuffer() && layerWidth_ > 0 && layerHeight_ > 0;
}

// Returns the layer's own texture, replacing it only when the size differs. It may be called
// several times in a frame: after the first call the later ones get the same texture, which
// renderWithTexture depends on when it compares pointers.
std::shared_ptr<GpuTexture> QVTMetalLayerRenderer::layerTexture(std::uint32_t width, std::uint32_t height)
{
    auto current = ownTexture_.load();
    if (current && current->width() == width && current->height() == height)
        return current;
    auto device = manager_.device();
    if (!device || width == 0 || height == 0)
        return nullptr;
    // Takes the texture setRenderSize prepared if there is one, otherwise makes it now. On failure
    // the old texture stays in place, because nothing has been stored yet.
    auto texture = spareLayer_.takeOrMake(*device, {format_, width, height}, kLayerLabel);
    if (!texture)
        return nullptr;
    // What is replaced may be held by nothing else: the cells let go of it where freeing it costs
    // no frame.
    ownTexture_.store(texture);
    // A layer that showed its own texture, or nothing yet, shows the new one (blank until drawn).
    const auto shown = texture_.load();
    // When the layer is showing its source directly, shown is neither null nor the old own
    // texture. The source then stays visible until pictureDrawn switches over, instead of a blank
    // texture appearing early.
    if (!shown || shown == current)
        texture_.store(texture);
    // Done last, because the comparison above still needs the old pointer.
    RealTimeThread::releaseElsewhere(std::move(current));
    return texture;
}

// A hint given ahead of the frames. The request is picked up by the next intermediateTexture call,
// and a frame whose real size differs overrides it there.
void QVTMetalLayerRenderer::setInputSize(QSizeF size)
{
    if (!KavioRenderingSupport::isUsableSize(size))
        return;
    const std::uint64_t packed = KavioRenderingSupport::packSize(size);
    requestedInputSize_.store(packed);
    // A converting layer's target at that size, made ahead off the render thread (once a size).
    const auto device = manager_.device();
    // The order of these conditions matters: the exchange that marks the size as prepared runs
    // only after the device and thread checks pass. A call on a real-time thread thus doesn't use
    // up the one preparation for that size.
    if (pixelConversionEnabled_ && device && !RealTimeThread::currentRole() && preparedInputSize_.exchange(packed) != packed
        && spareIntermediate_.prepare(*device, {format_, std::uint32_t(size.width()), std::uint32_t(size.height())}))
        logIntermediateTexture(size);
}

void QVTMetalLayerRenderer::logIntermediateTexture(QSizeF size)
{
    KLOG_INFO("new _pcTexture, size: {}", KavioRenderingSupport::sizeText(size));
}

void QVTMetalLayerRenderer::makeIntermediateTexture(std::uint32_t width, std::uint32_t height)
{
    const QSizeF size(width, height);
    if (size == inputSize_ || size.isEmpty())
        return;
    inputSize_ = size;
    // Made ahead, it was logged then.
    auto made = spareIntermediate_.take({format_, width, height});
    // Nothing prepared fits, so the texture is made within the frame and logged here instead.
    if (!made) {
        made = manager_.device()->newTexture({format_, width, height});
        logIntermediateTexture(size);
    }
    // The new texture is in place before the old one is handed off, so freeing the old one costs
    // the render thread nothing.
    RealTimeThread::releaseElsewhere(std::exchange(pcTexture_, std::move(made)));
}

// Writes the twelve coefficients as 16-bit halves into the first 24 bytes; the last 8 stay zero
// and form the fourth group. For a colour space other than 0 or 1 it returns false before touching
// the record, so the caller's earlier contents survive.
bool QVTMetalLayerRenderer::pixelConversionRecord(std::int32_t colorspace, std::uint8_t (&record)[32])
{
    const float* table = colorspace == 0 ? kBT709 : colorspace == 1 ? kBT2020 : nullptr;
    if (!table)
        return false;
    std::memset(record, 0, sizeof record);
    for (int i = 0; i < 12; ++i) {
        // Stored low byte first: 1.1640625 is 0x3CA8 as a half and becomes the bytes A8, 3C.
        const std::uint16_t half = KavioRenderingSupport::halfBits(table[i]);
        record[2 * i] = std::uint8_t(half & 0xff);
        record[2 * i + 1] = std::uint8_t(half >> 8);
    }
    return true;
}

// The width is 64 bits wide so that texels times pixels per texel can be checked against the limit
// before it is narrowed. Null tells the caller that the picture can't be converted.
std::shared_ptr<GpuTexture> QVTMetalLayerRenderer::intermediateTexture(std::uint64_t width, std::uint32_t height)
{
    if (width == 0 || width > KavioRenderingSupport::kMaxRenderSide)
        return nullptr;
    // Taking the request with an exchange to zero consumes it, so an announced size is applied
    // once and can't undo a later frame's size.
    if (const std::uint64_t requested = requestedInputSize_.exchange(0)) {
        const QSizeF size = KavioRenderingSupport::unpackSize(requested);
        makeIntermediateTexture(std::uint32_t(size.width()), std::uint32_t(size.height()));
    }
    // The picture's own size has the last word. If 1920 x 1080 was announced but the frame is 1280
    // x 720, the texture is replaced here.
    if (!pcTexture_ || pcTexture_->width() != width || pcTexture_->height() != height)
        makeIntermediateTexture(std::uint32_t(width), height);
    return pcTexture_;
}

std::shared_ptr<GpuTexture> QVTMetalLayerRenderer::convert(const std::shared_ptr<GpuTexture>& source,
                                                           const QVTLayerSettings& settings)
{
    const std::int32_t colorspace = settings.colorspace;
    // The picture's width in pixels: '2vuy' holds two pixels a texel, 'v210' six.
    const std::uint32_t perTexel = !yuvToRGB_                                             ? 1
                                   : source->pixelFormat() == GpuPixelFormat::RGBA32Uint ? 6
                                   : source->pixelFormat() == GpuPixelFormat::RGBA8Unorm ? 2
                                                                                          : 0;
    // A '2vuy' texture 960 texels wide is 1920 pixels wide, and so is a 'v210' texture of 320
    // texels. A YUV layer given any other format gets width 0, which rules out the straight path
    // and makes intermediateTexture return null, so the frame is refused.
    const std::uint64_t width = std::uint64_t(source->width()) * perTexel;
    // An opaque picture shown as it is needs no target of its own: converted straight into the
    // layer, one pass fewer.
    const bool straight = width != 0 && width <= KavioRenderingSupport::kMaxRenderSide
                          && opaqueAsIs(std::uint32_t(width), source->height(), settings);
    if (!straight && !intermediateTexture(width, source->height()))
        return nullptr;
    // In the straight case this is the texture renderWithTexture already obtained, and returning
    // it is how the caller learns that no transform pass is needed.
    const auto into = straight ? layerTexture(layerWidth_, layerHeight_) : pcTexture_;
    if (!into)
        return nullptr;

    // An unknown colour space doesn't stop the frame: the picture is converted with the last valid
    // coefficients. The error is logged once for as long as the same value keeps coming.
    if (!pixelConversionRecord(colorspace, pixelConversionUniforms_)) {
        if (loggedUnknownColorspace_ != colorspace)
            KLOG_ERROR("Error: Unknown colorspace {}", colorspace);
        loggedUnknownColorspace_ = colorspace;
    } else {
        // Forgetting the value lets the same unknown colour space be logged again if it returns
        // after a good frame.
        loggedUnknownColorspace_ = -1;
    }
    // The target's old contents are not loaded, which relies on the quad drawing over every pixel.
    auto encoder = manager_.currentCommandBuffer()->renderCommandEncoder({into, GpuLoadAction::DontCare, {}});
    if (!encoder)
        return nullptr;
    encoder->setRenderPipelineState(pixelConversionPipeline_);
    encoder->setVertexBytes(quad_.data(), sizeof(float) * quad_.size(), 0);
    encoder->setFragmentTexture(source, 0);
    encoder->setFragmentBytes(pixelConversionUniforms_, sizeof pixelConversionUniforms_, 0);
    encoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    conversions_.fetch_add(1, std::memory_order_relaxed);
    return into;
}

// Builds the matrix that takes the quad's corners, in coordinates from -1 to 1, to their place in
// the layer. The sizing mode gives a base scale, the user's scale multiplies it, then come
// rotation and translation. Heights must not be zero, since both aspect ratios divide by them.
std::array<float, 9> QVTMetalLayerRenderer::transformMatrix(double sourceWidth, double sourceHeight, double layerWidth,
                                                            double layerHeight, const QVTLayerSettings& s)
{
    const float sw = float(sourceWidth), sh = float(sourceHeight);
    const float lw = float(layerWidth), lh = float(layerHeight);
    const float as = (sw / sh) * s.pixelAspectRatio;
    const float al = lw / lh;
    float fx = 1.0f, fy = 1.0f;
    // Mode 0 shrinks one axis so that the whole picture fits, mode 1 enlarges one axis so that it
    // fills the layer. A 1440 x 1080 picture in a 1920 x 1080 layer has as = 1.333 and al = 1.778:
    // mode 0 gives fx = 0.75, mode 1 gives fy = 1.333. With equal ratios, or in a mode not handled
    // here, both factors stay 1 and the picture is stretched to the layer.
    if (s.sizingMode == 0 && al > as)
        fx = as / al;
    else if (s.sizingMode == 0 && as > al)
        fy = al / as;
    else if (s.sizingMode == 1 && as > al)
        fx = as / al;
    else if (s.sizingMode == 1 && al > as)
        fy = al / as;
    else if (s.sizingMode == 3) {
        // One source pixel per layer pixel: 960 pixels in a 1920 wide layer give fx = 0.5. The
        // pixel aspect ratio plays no part in this mode.
        fx = sw / lw;
        fy = sh / lh;
    }
    fx *= s.scaleX;
    fy *= s.scaleY;
    const bool topLeft = s.transformOrigin == 1;

    const Mat3 scaling = Mat3::fromColumns({fx, 0, 0}, {0, fy, 0}, {0, 0, 1});
    const Mat3 ms = topLeft ? kPivot * scaling * kPivotInverse : scaling;

    // The minus sign makes positive degrees turn clockwise with y pointing up: at 90 the point (0,
    // 1) at the top goes to (1, 0) on the right.
    const float theta = float(double(s.rotation) * M_PI / -180.0);
    const Mat3 rotation = Mat3::fromColumns({std::cos(theta), -std::sin(theta), 0}, {std::sin(theta), std::cos(theta), 0},
                                            {0, 0, 1});
    // The -1 to 1 coordinates have units of different length on a layer that isn't square, and
    // rotating in them would skew the picture. Dividing y by the aspect ratio first and
    // multiplying it back afterwards keeps angles true: on a 16:9 layer a quarter turn takes (1,
    // 0) to (0, -1.778), the same distance in pixels.
    const Mat3 toSquare = Mat3::fromColumns({1, 0, 0}, {0, 1 / al, 0}, {0, 0, 1});
    const Mat3 fromSquare = Mat3::fromColumns({1, 0, 0}, {0, al, 0}, {0, 0, 1});
    Mat3 mr = toSquare * rotation * fromSquare;
    if (topLeft)
        mr = kPivot * mr * kPivotInverse;

    // The layer is 2 units wide and high, so a translation of 0.5 moves the picture by half the
    // layer; positive Y moves it up.
    const Mat3 translation =
        Mat3::fromColumns({1, 0, 2 * s.translationX}, {0, 1, 2 * s.translationY}, {0, 0, 1});
    // Row vectors apply the left factor first: scale, rotate, then move. With the translation
    // last, the distance moved depends on neither scale nor rotation.
    const Mat3 m = ms * mr * translation;
    std::array<float, 9> columns{};
    // Flattened column by column, which puts the shifts at indexes 2 and 5. coversLayer and the
    // record in renderPicture read this same layout.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            columns[std::size_t(3 * j + i)] = m.m[i][j];
    return columns;
}

// Computes the twenty floats for the plane shader: one row each for R, G, B and alpha, holding
// three factors and an offset, then the scale and offset that take luma coordinates to chroma
// coordinates. Range, bit depth and colour matrix are folded into the rows, so the shader needs no
// cases for them.
QVTMetalLayerRenderer::PlaneRecord QVTMetalLayerRenderer::planeConversionRecord(const VideoFramePlanes& layout, int width,
                                                                               int height)
{
    // The BT.709 weights, kept for every matrix the switch doesn't name.
    double kr = 0.2126, kb = 0.0722;
    switch (layout.matrixForSize(height)) {
    case MediaColorMatrix::ITU_R_601:
        kr = 0.299, kb = 0.114;
        break;
    case MediaColorMatrix::ITU_R_2020:
        kr = 0.2627, kb = 0.0593;
        break;
    case MediaColorMatrix::SMPTE_240M:
        kr = 0.212, kb = 0.087;
        break;
    default:
        break;
    }
    const double kg = 1.0 - kr - kb;
    // A sample arrives as n = stored / (2^(8 x bytes) - 1); its code at its own depth is n x codes.
    const double codes = (layout.bytesPerSample == 2 ? 65535.0 : 255.0) / std::ldexp(1.0, layout.sampleShift);
    const double maxCode = std::ldexp(1.0, layout.bitDepth) - 1.0;
    // Scales the 8-bit range limits to the real depth: 4 for 10 bits. Limited-range white, code
    // 940, gives 940 / 876 - 16 / 219 = 1, and black, code 64, gives 0.
    const double unit = std::ldexp(1.0, layout.bitDepth - 8);
    double yScale = codes / maxCode, yOffset = 0.0;
    double cScale = codes / maxCode, cOffset = -std::ldexp(1.0, layout.bitDepth - 1) / maxCode;
    if (!layout.fullRange) {
        yScale = codes / (219.0 * unit), yOffset = -16.0 / 219.0;
        cScale = codes / (224.0 * unit), cOffset = -128.0 / 224.0;
    }
    // The usual derivation from the luma weights. For BT.709 it gives crR = 1.5748, cbB = 1.8556,
    // cbG = -0.1873 and crG = -0.4681.
    const double crR = 2.0 * (1.0 - kr), cbB = 2.0 * (1.0 - kb);
    const double cbG = -2.0 * kb * (1.0 - kb) / kg, crG = -2.0 * kr * (1.0 - kr) / kg;

    // Where a luma pixel's centre falls among the chroma texels: chroma sited at the first
    // luma sample of its group lies half a luma pixel less a half group to the left (or up).
    auto axis = [](int size, int chromaSize, int shift, int sited) {
        // With chroma halved and sited left, the offset is 0.5 - 0.25 = 0.25 chroma texels: the
        // first luma centre lies at 0.25 and moves to 0.5, the centre of the first chroma texel.
        // The scale differs from 1 only when the chroma plane covers more than the picture, as
        // with 1921 luma pixels over 961 chroma texels: 1921 / 1922.
        const double group = std::ldexp(1.0, shift);
        const double offset = sited * (0.5 - 0.5 / group);
        return std::pair{float(size / (group * chromaSize)), float(offset / chromaSize)};
    };
    const MediaChromaSiting siting = layout.siting;
    const bool left = siting == MediaChromaSiting::Left || siting == MediaChromaSiting::TopLeft
                      || siting == MediaChromaSiting::BottomLeft;
    // The sign gives the direction of the shift: siting at the bottom mirrors siting at the top,
    // and centred chroma needs none.
    const int vertical = siting == MediaChromaSiting::TopLeft || siting == MediaChromaSiting::Top       ? 1
                         : siting == MediaChromaSiting::BottomLeft || siting == MediaChromaSiting::Bottom ? -1
                                                                                                          : 0;
    const auto [scaleX, offsetX] = axis(width, layout.chromaWidth(width), layout.chromaShiftX, left ? 1 : 0);
    const auto [scaleY, offsetY] = axis(height, layout.chromaHeight(height), layout.chromaShiftY, vertical);
    // Each colour row carries its luma and chroma offsets summed into one constant. The alpha row
    // has only the full-range scale, so alpha is never expanded as limited range, whatever the
    // luma uses.
    return {float(yScale), 0.0f, float(crR * cScale), float(yOffset + crR * cOffset),
            float(yScale), float(cbG * cScale), float(crG * cScale), float(yOffset + (cbG + crG) * cOffset),
            float(yScale), float(cbB * cScale), 0.0f, float(yOffset + cbB * cOffset),
            float(codes / maxCode), 0.0f, 0.0f, 0.0f,
            scaleX, scaleY, offsetX, offsetY};
}

// The key holds everything that tells two pipelines apart: both functions, the target format and
// the constants. Anything new that changes the pipeline must go into it as well, or layers would
// share the wrong one. The label is not part of it. The library must exist, which the constructor
// checks before its first call.
std::shared_ptr<GpuRenderPipeline> QVTMetalLayerRenderer::pipeline(const char* vertexFunction, const char* fragmentFunction,
                                                                 const GpuFunctionConstants& constants, const char* label)
{
    const std::string key = std::string(vertexFunction) + " " + fragmentFunction
                            + (format_ == GpuPixelFormat::RGBA16Float ? " 16F\n" : " 8\n") + constants.defines();
    return manager_.sharedPipeline(key, [&] {
        GpuLibrary& library = *manager_.library();
        return KavioRenderingSupport::makePipeline(library, vertexFunction,
                                                   library.newFunction(fragmentFunction, constants), format_, label);
    });
}

// Converts into the given target, or into the intermediate texture when target is null. Returns
// null without encoding anything when the textures don't match their layout.
std::shared_ptr<GpuTexture> QVTMetalLayerRenderer::convertPlanes(const QVTPlaneTextures& planes,
                                                                 const std::shared_ptr<GpuTexture>& target)
{
    const VideoFramePlanes& layout = planes.layout;
    const auto& luma = planes.textures[0];
    // Interleaved chroma makes two planes and separate chroma three; alpha adds one and is always
    // last, at count - 1.
    const int count = (layout.interleavedChroma ? 2 : 3) + (layout.hasAlpha ? 1 : 0);
    // Luma is tested first because its size is read below and is the measure for all other planes.
    // Depth plus shift must fit the sample: 10 bits shifted by 6 just fill two bytes.
    if (!luma || layout.count != count || (layout.bytesPerSample != 1 && layout.bytesPerSample != 2)
        || layout.bitDepth < 8 || layout.sampleShift < 0 || layout.bitDepth + layout.sampleShift > 8 * layout.bytesPerSample)
        return nullptr;
    const bool wide = layout.bytesPerSample == 2;
    const GpuPixelFormat single = wide ? GpuPixelFormat::R16Unorm : GpuPixelFormat::R8Unorm;
    const GpuPixelFormat pairs = wide ? GpuPixelFormat::RG16Unorm : GpuPixelFormat::RG8Unorm;
    const int width = int(luma->width()), height = int(luma->height());
    // Checks format and exact size, with the layout's own rounding for chroma. A plane of another
    // size would not line up with the coordinates planeConversionRecord computes.
    auto fits = [&](int index, GpuPixelFormat format, bool chroma) {
        const auto& texture = planes.textures[index];
        return texture && texture->pixelFormat() == format
               && int(texture->width()) == (chroma ? layout.chromaWidth(width) : width)
               && int(texture->height()) == (chroma ? layout.chromaHeight(height) : height);
    };
    bool ok = fits(0, single, false);
    if (layout.interleavedChroma)
        ok = ok && fits(1, pairs, true);
    else
        ok = ok && fits(1, single, true) && fits(2, single, true);
    if (layout.hasAlpha)
        ok = ok && fits(count - 1, single, false);
    const auto& planePipeline = planePipelines_[planePipelineIndex(layout.interleavedChroma, layout.hasAlpha)];
    // The intermediate texture is requested last and only without a target, so that refused planes
    // don't resize it.
    if (!ok || !planePipeline || (!target && !intermediateTexture(std::uint64_t(width), std::uint32_t(height))))
        return nullptr;

    const auto& into = target ? target : pcTexture_;
    auto encoder = manager_.currentCommandBuffer()->renderCommandEncoder({into, GpuLoadAction::DontCare, {}});
    if (!encoder)
        return nullptr;
    const PlaneRecord record = planeConversionRecord(layout, width, height);
    encoder->setRenderPipelineState(planePipeline);
    encoder->setVertexBytes(quad_.data(), sizeof(float) * quad_.size(), 0);
    for (int i = 0; i < count; ++i)
        encoder->setFragmentTexture(planes.textures[i], i);
    // Luma and alpha lie texel for texel on the target, which has their size. 8-bit samples
    // filtered there come out exactly as they are; read unfiltered they cost the rasteriser less.
    if (!wide)
        for (const int plane : {0, count - 1})
            if (plane == 0 || layout.hasAlpha)
                encoder->setFragmentSamplerFilter(GpuSamplerFilter::Nearest, plane);
    // Read by the vertex stage, once per corner: the software rasteriser reads a uniform block
    // anew for every pixel.
    encoder->setVertexBytes(record.data(), sizeof(float) * record.size(), 1);
    encoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    conversions_.fetch_add(1, std::memory_order_relaxed);
    return into;
}

// Leaves the shown texture alone and logs only the first of a run of skipped frames; pictureDrawn
// rearms the message.
void QVTMetalLayerRenderer::skipFrame(const char* why)
{
    if (!loggedSkip_)
        KLOG_ERROR("QVTMetalLayerRenderer: frame skipped, {}", why);
    loggedSkip_ = true;
}

// Takes the cheapest way that gives the right picture: show the source itself, copy it, convert it
// straight into the layer, or draw it with the full transform. Each failed step skips the frame.
void QVTMetalLayerRenderer::renderWithTexture(const std::shared_ptr<GpuTexture>& source, const QVTLayerSettings& settings)
{
    if (!transformPipeline_ || (pixelConversionEnabled_ && !pixelConversionPipeline_))
        return skipFrame("no pipeline");
    if (!source)
        return skipFrame("missing texture");
    if (!beginFrame())
        return skipFrame("no command buffer or layer size");
    // The layer and the intermediate texture take this picture.
    forgetFrame();

    // An opaque 8-bit picture shown as it is is the layer: shown itself when nothing writes it
    // while the layer shows it, else copied (a fraction of a draw's work for the software
    // rasteriser).
    const bool asIs = !pixelConversionEnabled_ && source->pixelFormat() == GpuPixelFormat::BGRA8Unorm
                      && opaqueAsIs(source->width(), source->height(), settings);
    // Shown as it is, an opaque source is known opaque to whoever reads the layer (its next
    // upload withdraws that).
    if (asIs)
        source->markOpaque();
    // No GPU work at all: the source becomes the shown texture. This is valid only while the
    // caller keeps its promise in the settings that the source's pixels don't change.
    if (asIs && settings.sourceStaysUnchanged)
        return pictureDrawn(source);
    // Obtained before convert, which may write straight into it.
    const auto layer = layerTexture(layerWidth_, layerHeight_);
    if (!layer)
        return skipFrame("no layer texture");
    if (asIs) {
        auto blit = manager_.currentCommandBuffer()->blitCommandEncoder();
        blit->copyFromTexture(source, {0, 0, source->width(), source->height()}, layer, 0, 0);
        blit->endEncoding();
        return pictureDrawn(layer);
    }
    std::shared_ptr<GpuTexture> picture = source;
    if (pixelConversionEnabled_) {
        picture = convert(source, settings);
        if (!picture)
            return skipFrame("the source's width does not fit its packing");
        // The conversion went straight into the layer, so it is finished; drawing it again would
        // read and write the same texture.
        if (picture == ownTexture_.load())
            return pictureDrawn(picture);
    }
    renderPicture(picture, settings);
}

// Like renderWithTexture for frames in separate planes, but it also remembers the frame, the
// settings and the size, so that reuseFrame can answer for the same frame later.
void QVTMetalLayerRenderer::renderWithPlanes(const QVTPlaneTextures& planes, const QVTLayerSettings& settings)
{
    if (!transformPipeline_)
        return skipFrame("no pipeline");
    if (!beginFrame())
        return skipFrame("no command buffer or layer size");
    const auto layer = layerTexture(layerWidth_, layerHeight_);
    if (!layer)
        return skipFrame("no layer texture");
    // Withdrawn before anything is encoded, so that leaving early below can't let reuseFrame
    // report a picture that was never finished.
    showsConvertedFrame_ = false;
    // An opaque frame shown whole and unchanged: converted straight into the layer, one pass
    // fewer per cue and frame.
    const auto& luma = planes.textures[0];
    // Unlike opaqueAsIs this doesn't ask for an 8-bit layer: the conversion writes the layer's own
    // format, so high bit depth takes the short way too.
    const bool straight = luma && !planes.layout.hasAlpha && transformsAsIs(luma->width(), luma->height(), settings);
    const auto picture = convertPlanes(planes, straight ? layer : nullptr);
    if (!picture) {
        forgetFrame();
        return skipFrame("planes missing, or not of their layout's formats and sizes");
    }
    if (convertedFrame_ != planes.frame)
        RealTimeThread::releaseElsewhere(std::exchange(convertedFrame_, planes.frame));
    // Tells reuseFrame that the converted picture exists only in the layer, not in the
    // intermediate texture.
    convertedIntoLayer_ = straight;
    if (straight) {
        // Every pixel drawn, alpha 1 without an alpha plane.
        layer->markOpaque();
        pictureDrawn(layer);
    } else if (!renderPicture(picture, settings)) {
        // The frame stays remembered although the draw failed: its conversion is in the
        // intermediate texture, and reuseFrame can try the draw again.
        return;
    }
    showsConvertedFrame_ = true;
    shownSettings_ = settings;
    shownSize_ = KavioRenderingSupport::packSize(QSizeF(layerWidth_, layerHeight_));
}

// True means the frame is shown and its planes needn't be supplied again; false asks the caller
// for renderWithPlanes. The same frame with the same settings and size costs nothing, and with
// changed settings, such as opacity during a fade, only the transform pass runs.
bool QVTMetalLayerRenderer::reuseFrame(const VideoFrameRef& frame, const QVTLayerSettings& settings)
{
    if (!frame || frame != convertedFrame_ || !transformPipeline_ || !beginFrame())
        return false;
    const std::uint64_t size = KavioRenderingSupport::packSize(QSizeF(layerWidth_, layerHeight_));
    if (showsConvertedFrame_ && settings == shownSettings_ && size == shownSize_ && !textureisblank_.load())
        return true;
    // Converted straight into the layer, the conversion is gone once the layer must change.
    if (convertedIntoLayer_ || !pcTexture_)
        return false;
    // Settings and size are stored even when the draw fails. That does no harm, because they count
    // only while showsConvertedFrame_ is true.
    showsConvertedFrame_ = renderPicture(pcTexture_, settings);
    shownSettings_ = settings;
    shownSize_ = size;
    return showsConvertedFrame_;
}

// Needed whenever the layer or the intermediate texture stops holding the remembered frame, or
// reuseFrame would pass off another picture as that frame.
void QVTMetalLayerRenderer::forgetFrame()
{
    showsConvertedFrame_ = false;
    if (convertedFrame_)
        RealTimeThread::releaseElsewhere(std::move(convertedFrame_));
}

bool QVTMetalLayerRenderer::hasNeutralColor(const QVTLayerSettings& s)
{
    using KavioRenderingSupport::halfBits;
    // Compared as halves, because that is the precision the shader receives: 1e-9 rounds to zero
    // and counts as neutral. The mask drops the sign bit, so -0 counts as well.
    const auto isZero = [](float value) { return (halfBits(value) & 0x7fff) == 0; };
    return isZero(s.brightness) && isZero(s.contrast) && isZero(s.hue) && isZero(s.vibrance)
           && halfBits(s.saturation) == halfBits(1.0f);
}

// Decides whether the layer must be cleared before drawing. A wrong true would leave undefined
// pixels around the picture, so doubtful cases answer false.
bool QVTMetalLayerRenderer::coversLayer(const std::array<float, 9>& m, double layerWidth, double layerHeight)
{
    // Positions are row vectors: (x, y, 1) times the matrix whose columns m holds. The quad's
    // image is a parallelogram; it covers the layer when the centres of the layer's corner
    // pixels map back inside the quad, by more than a hundredth of a pixel for the rasteriser's
    // rounding.
    const double a = m[0], b = m[1], c = m[2];  // column 0: x' = a x + b y + c
    const double d = m[3], e = m[4], f = m[5];  // column 1: y' = d x + e y + f
    const double det = a * e - b * d;
    // A determinant near zero means the quad has collapsed to a line or point, as with a scale of
    // 0. The conditions are written as negated comparisons so that NaN ends up here too.
    if (!(std::abs(det) > 1e-12) || !(layerWidth >= 1) || !(layerHeight >= 1))
        return false;
    // The quad is 2 units across, so for 1920 pixels a pixel is 2 / 1920 and this margin a
    // hundredth of it.
    const double margin = 0.02 / std::max(layerWidth, layerHeight);
    for (const double tx : {-1.0 + 1.0 / layerWidth, 1.0 - 1.0 / layerWidth})
        for (const double ty : {-1.0 + 1.0 / layerHeight, 1.0 - 1.0 / layerHeight}) {
            // Solves the two equations above for x and y. With fx = 0.75 on a 1920 wide layer a
            // corner centre at 0.99948 maps back to 1.333, outside the quad, so the bars at the
            // sides need clearing.
            const double x = (e * (tx - c) - b * (ty - f)) / det;
            const double y = (a * (ty - f) - d * (tx - c)) / det;
            if (!(std::abs(x) <= 1.0 - margin && std::abs(y) <= 1.0 - margin))
                return false;
        }
    return true;
}

// Exact comparison is intended: anything but a perfect identity goes through the filtered draw. A
// rotation of 360 degrees doesn't pass, since the sine of the rounded angle isn't exactly zero,
// and a flipped quad doesn't either. Uses the layer size from beginFrame.
bool QVTMetalLayerRenderer::mapsTexelForTexel(std::uint32_t width, std::uint32_t height,
                                              const QVTLayerSettings& s) const
{
    if (width != layerWidth_ || height != layerHeight_ || quad_ != KavioRenderingSupport::kFullQuad)
        return false;
    constexpr std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    return transformMatrix(width, height, width, height, s) == identity;
}

bool QVTMetalLayerRenderer::transformsAsIs(std::uint32_t width, std::uint32_t height,
                                           const QVTLayerSettings& s) const
{
    using KavioRenderingSupport::halfBits;
    // Opacity and colour are compared at the shader's half precision. The matrix is tested last,
    // as it is the costliest check.
    return halfBits(s.opacity) == halfBits(1.0f) && hasNeutralColor(s) && s.cropTop == 0 && s.cropRight == 0
           && s.cropBottom == 0 && s.cropLeft == 0 && mapsTexelForTexel(width, height, s);
}

bool QVTMetalLayerRenderer::opaqueAsIs(std::uint32_t width, std::uint32_t height, const QVTLayerSettings& settings) const
{
    // Drawn, an opaque picture is premultiplied by 1 and clamped to what 8 bits hold anyway.
    return !settings.sourceHasAlpha && format_ == GpuPixelFormat::BGRA8Unorm && transformsAsIs(width, height, settings);
}

// The common end of each successful draw. It switches the shown texture only after the passes were
// encoded, clears the blank mark and rearms the skip message.
void QVTMetalLayerRenderer::pictureDrawn(const std::shared_ptr<GpuTexture>& shown)
{
    // The picture shown before may be held by nothing else (a layer texture replaced).
    if (texture_.load() != shown)
        texture_.store(shown);
    textureisblank_.store(false);
    loggedSkip_ = false;
}

// Draws the picture into the layer with transform, crop, opacity and colour. False means nothing
// was drawn and the skip was already reported.
bool QVTMetalLayerRenderer::renderPicture(const std::shared_ptr<GpuTexture>& picture, const QVTLayerSettings& settings)
{
    const auto layer = layerTexture(layerWidth_, layerHeight_);
    if (!layer) {
        skipFrame("no layer texture");
        return false;
    }
    const auto m = transformMatrix(picture->width(), picture->height(), layer->width(), layer->height(), settings);
    // A quad that covers the layer needs no clear. Otherwise the layer is cleared to transparent,
    // so that an earlier picture doesn't show beside a smaller or rotated one.
    const bool covered = coversLayer(m, layer->width(), layer->height());
    auto encoder = manager_.currentCommandBuffer()->renderCommandEncoder(
        {layer, covered ? GpuLoadAction::DontCare : GpuLoadAction::Clear, {0, 0, 0, 0}});
    if (!encoder) {
        skipFrame("no render pass");
        return false;
    }

    // The byte offsets must match the shaders' block. The matrix columns start at 0, 16 and 32 and
    // use 12 bytes each, crop and layer size follow as floats from 48, and the six colour values
    // are halves from 72 to 83.
    KavioRenderingSupport::Record<96> record;
    for (int column = 0; column < 3; ++column)
        for (int i = 0; i < 3; ++i)
            record.putFloat(std::size_t(16 * column + 4 * i), m[std::size_t(3 * column + i)]);
    record.putFloat(48, settings.cropTop);
    record.putFloat(52, settings.cropRight);
    record.putFloat(56, settings.cropBottom);
    record.putFloat(60, settings.cropLeft);
    record.putFloat(64, float(layer->width()));
    record.putFloat(68, float(layer->height()));
    record.putHalf(72, settings.brightness);
    record.putHalf(74, settings.contrast);
    record.putHalf(76, settings.opacity);
    record.putHalf(78, settings.hue);
    record.putHalf(80, settings.saturation);
    record.putHalf(82, settings.vibrance);

    encoder->setRenderPipelineState(hasNeutralColor(settings) && plainTransformPipeline_ ? plainTransformPipeline_
                                                                                        : transformPipeline_);
    encoder->setVertexBytes(quad_.data(), sizeof(float) * quad_.size(), 0);
    // The same record is bound twice, to the vertex stage for the matrix and to the fragment stage
    // below.
    encoder->setVertexBytes(record.bytes, sizeof record.bytes, 1);
    encoder->setFragmentTexture(picture, 0);
    // Each pixel centre then falls on a texel centre, so filtering would change nothing and only
    // cost time.
    if (mapsTexelForTexel(picture->width(), picture->height(), settings))
        encoder->setFragmentSamplerFilter(GpuSamplerFilter::Nearest, 0);
    encoder->setFragmentBytes(record.bytes, sizeof record.bytes, 0);
    encoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    pictureDrawn(layer);
    return true;
}

// Blanks what the layer shows without touching a source texture that others may own. A layer that
// never showed anything has nothing to clear.
void QVTMetalLayerRenderer::clearTexture()
{
    // A layer showing its source has no picture of its own to clear: it gets one, blank.
    auto own = ownTexture_.load();
    if (!own && texture_.load()) {
        // Read from the atomic rather than from layerWidth_, because a clear isn't preceded by
        // beginFrame.
        const QSizeF size = renderSize();
        own = layerTexture(std::uint32_t(size.width()), std::uint32_t(size.height()));
    }
    if (!own)
        return;
    own->clearToZero();
    // Stored after the clear, so that a layer that was showing its source switches to a texture
    // already blank.
    texture_.store(std::move(own));
}

// Lets go of the textures but keeps pipelines and render size, so that layerTexture can make a new
// layer for a later frame.
void QVTMetalLayerRenderer::removeResources()
{
    texture_.store(nullptr);
    ownTexture_.store(nullptr);
    pcTexture_.reset();
    // Without this reuseFrame could still report the last frame as shown although its texture is
    // gone.
    forgetFrame();
    spareLayer_.clear();
    spareIntermediate_.clear();
}
