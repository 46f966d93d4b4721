/*
 * Turns a composed picture into what one output's drawable shows. The constructor builds the layer
 * and both pipelines as soon as a GPU device exists, and an atomic flag raised last lets draw
 * begin. Each draw takes the cheapest route that fits: hand the texture over untouched, draw it as
 * a plain quad, or bend it over a mesh spanned by the four corners and run the projection shaders;
 * an overlay follows in a second pass. presentDrawable shows what the last successful draw stored,
 * so it belongs after draw.
 */
#include "Outputs/KavioVideoOutputMTKView.h"

#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"
#include "Support/KavioAddons.h"
#include "Support/KavioAlert.h"

#include "GpuCommandBuffer.h"
#include "GpuDrawableLayer.h"
#include "GpuTexture.h"
#include "Log.h"
#include "NotificationCenter.h"

#include <cstring>

namespace {

// Copies exactly four bytes with memcpy, so the offset needs no alignment. The value must point to
// a 32-bit field and offset + 4 must stay within the buffer.
void put32(std::uint8_t* bytes, std::size_t offset, const void* value)
{
    std::memcpy(bytes + offset, value, 4);
}

struct Vec2 {
    float x, y;
};

Vec2 lerp(Vec2 a, Vec2 b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

Vec2 toVec(QPointF p)
{
    return {float(p.x()), float(p.y())};
}

}  // namespace

// The flag takes byte 0 and bytes 1 to 3 stay zero, so the 32-bit fields begin at 4. fromBytes
// repeats these offsets by hand: a field moved here must move there and in the shaders too.
std::array<std::uint8_t, KavioProjectionUniforms::kSize> KavioProjectionUniforms::bytes() const
{
    std::array<std::uint8_t, kSize> out{};
    out[0] = enableSpanMode ? 1 : 0;
    put32(out.data(), 4, &rows);
    put32(out.data(), 8, &cols);
    put32(out.data(), 12, &row);
    put32(out.data(), 16, &col);
    std::memcpy(out.data() + 20, &edgeBlendPaddingX, 2);
    std::memcpy(out.data() + 22, &edgeBlendPaddingY, 2);
    put32(out.data(), 24, &textureWidth);
    put32(out.data(), 28, &textureHeight);
    put32(out.data(), 32, &destinationWidth);
    put32(out.data(), 36, &destinationHeight);
    put32(out.data(), 40, &orientation);
    put32(out.data(), 44, &gamma);
    // Each edge takes 8 bytes from 48 on, in the order left, right, top, bottom. Top (i = 2) has
    // its blending at 64 and its gamma at 68, and bottom's gamma ends the record at byte 80.
    const KavioEdgeUniform* edges[] = {&left, &right, &top, &bottom};
    for (int i = 0; i < 4; ++i) {
        put32(out.data(), 48 + 8 * std::size_t(i), &edges[i]->blending);
        put32(out.data(), 52 + 8 * std::size_t(i), &edges[i]->gamma);
    }
    return out;
}

// The inverse of bytes(): the caller must supply 80 readable bytes. A flag byte other than zero
// reads as true.
KavioProjectionUniforms KavioProjectionUniforms::fromBytes(const std::uint8_t* bytes)
{
    KavioProjectionUniforms u;
    auto get = [bytes](std::size_t offset, void* value) { std::memcpy(value, bytes + offset, 4); };
    u.enableSpanMode = bytes[0] != 0;
    get(4, &u.rows), get(8, &u.cols), get(12, &u.row), get(16, &u.col);
    std::memcpy(&u.edgeBlendPaddingX, bytes + 20, 2);
    std::memcpy(&u.edgeBlendPaddingY, bytes + 22, 2);
    get(24, &u.textureWidth), get(28, &u.textureHeight), get(32, &u.destinationWidth), get(36, &u.destinationHeight);
    get(40, &u.orientation), get(44, &u.gamma);
    KavioEdgeUniform* edges[] = {&u.left, &u.right, &u.top, &u.bottom};
    for (int i = 0; i < 4; ++i) {
        get(48 + 8 * std::size_t(i), &edges[i]->blending);
        get(52 + 8 * std::size_t(i), &edges[i]->gamma);
    }
    return u;
}

// Agrees with buildMeshInto for mode x 8 subdivisions: mode 0 is one cell with 6 vertices, mode 1
// is 9 x 9 cells with 486. Change both together.
std::uint32_t KavioVideoOutputMTKView::vertexCountForWarpMode(long warpMode)
{
    const std::uint32_t cells = std::uint32_t(warpMode) * 8 + 1;
    return cells * cells * 6;
}

std::vector<KavioMeshVertex> KavioVideoOutputMTKView::buildMesh(const Corners& corners, int subdivisions)
{
    std::vector<KavioMeshVertex> mesh;
    buildMeshInto(corners, subdivisions, mesh);
    return mesh;
}

// Each grid point is found by going down the left and right edges by t, then across between those
// two points by s. Row 0 is the top edge with t = 0, so texture rows run downwards while positions
// have y up.
void KavioVideoOutputMTKView::buildMeshInto(const Corners& corners, int subdivisions, std::vector<KavioMeshVertex>& mesh)
{
    // A negative count is taken as 0, which leaves at least two points per side and keeps points -
    // 1 from being a zero divisor.
    const int n = std::max(subdivisions, 0);
    const int points = n + 2;
    const Vec2 tl = toVec(corners.topLeft), tr = toVec(corners.topRight);
    const Vec2 bl = toVec(corners.bottomLeft), br = toVec(corners.bottomRight);
    auto gridPoint = [&](int r, int c) {
        const float t = float(r) / float(points - 1);
        const float s = float(c) / float(points - 1);
        const Vec2 p = lerp(lerp(tl, bl, t), lerp(tr, br, t), s);
        return KavioMeshVertex{p.x, p.y, 0, 0, s, t, 1, 0};
    };

    // One quad with perspective: the diagonals' crossing gives each corner its weight.
    KavioMeshVertex quad[4] = {gridPoint(0, 0), gridPoint(0, 1), gridPoint(1, 0), gridPoint(1, 1)};
    if (n == 0) {
        const Vec2 p0 = tl, p1 = tr, p2 = bl, p3 = br;
        // d1 runs from top left to bottom right, d2 from top right to bottom left. Their cross
        // product c is zero when they are parallel or a corner pair has collapsed; every q then
        // stays 1 and the texture is mapped without perspective.
        const Vec2 d1{p3.x - p0.x, p3.y - p0.y}, d2{p2.x - p1.x, p2.y - p1.y};
        const float c = d1.x * d2.y - d2.x * d1.y;
        if (c != 0.0f) {
            // a and b are the fractions of d1 and d2 at which the diagonals cross, and both lie
            // strictly between 0 and 1 when the quad is convex. With top corners at x = -0.5 and
            // 0.5 and bottom ones at -1 and 1, a = b = 1/3: the top weights are 1.5 and the bottom
            // ones 3.
            const float b = (d1.x * (p0.y - p1.y) - d1.y * (p0.x - p1.x)) / c;
            const float a = (d2.x * (p0.y - p1.y) - (p0.x - p1.x) * d2.y) / c;
            if (a > 0.0f && a < 1.0f && b > 0.0f && b < 1.0f) {
                const float weights[4] = {1.0f / (1.0f - a), 1.0f / (1.0f - b), 1.0f / b, 1.0f / a};
                for (int i = 0; i < 4; ++i) {
                    // s and t are scaled together with q, so s / q and t / q at a corner still
                    // give its plain texture coordinate; only the interpolation between corners
                    // changes.
                    quad[i].s *= weights[i];
                    quad[i].t *= weights[i];
                    quad[i].q = weights[i];
                }
            }
        }
    }

    const std::size_t cells = std::size_t(points - 1);
    // The loops below write every element, so old contents need no clearing, and a mesh of
    // unchanged size reuses its storage.
    mesh.resize(cells * cells * 6);
    std::size_t k = 0;
    for (int i = 0; i + 1 < points; ++i) {
        for (int j = 0; j + 1 < points; ++j) {
            // With n = 0 the loops visit a single cell, so r and c are 0 or 1 and r * 2 + c picks
            // the matching entry of quad.
            auto at = [&](int r, int c) { return n == 0 ? quad[r * 2 + c] : gridPoint(r, c); };
            const KavioMeshVertex ul = at(i, j), ur = at(i, j + 1), dl = at(i + 1, j), dr = at(i + 1, j + 1);
            // Both triangles share the diagonal from bottom left to top right and turn the same
            // way round.
            mesh[k++] = dl, mesh[k++] = ul, mesh[k++] = ur;
            mesh[k++] = ur, mesh[k++] = dr, mesh[k++] = dl;
        }
    }
}

// Drawing is set up here when the device exists, otherwise in the observer's callback. Either way
// draw returns at once until the set-up has finished.
KavioVideoOutputMTKView::KavioVideoOutputMTKView(QVTMetalManager& gpu, QWindow* window, bool highBitDepth)
    : gpu_(gpu)
    , window_(window)
    , highBitDepth_(highBitDepth)
{
    if (gpu_.isDeviceMade()) {
        setUpDrawing();
        return;
    }
    // The device comes with the first picture (a cue, or an output put on its screen), before
    // this window first shows.
    NotificationCenter::defaultCenter().addObserver(this, kKavioMetalDeviceReadyNotification, &gpu_,
                                                    [this](const Notification&) { setUpDrawing(); });
}

// The stride and the offsets mirror KavioMeshVertex: two position floats at 0, then s, t, q and w
// at 16, passing over the unused bytes at 8. A change to that struct has to be repeated here.
void KavioVideoOutputMTKView::describeProjection(GpuRenderPipelineDescriptor& descriptor, GpuLibrary& library)
{
    descriptor.vertexFunction = library.newFunction("vertexShaderProjection");
    descriptor.fragmentFunction = library.newFunction("fragmentShaderProjection");
    descriptor.vertexStride = sizeof(KavioMeshVertex);
    descriptor.vertexAttributes = {{0, 2, 0}, {1, 4, 16}};
}

// Without a device or library it returns before the ready flag is raised, so layer_ stays null and
// draw never reaches it.
void KavioVideoOutputMTKView::setUpDrawing()
{
    const auto& device = gpu_.device();
    const auto& library = gpu_.library();
    if (!device || !library) {
        KavioAlert::showOnMainQueue({"Metal is unsupported :(",
                                     "Kavio requires a Metal-compatible graphics card to output on external screens.",
                                     {"Ok"},
                                     {}});
        return;
    }
    // The layer and both pipelines take this one format; draw also compares it with the picture's
    // before handing a texture over directly.
    const GpuPixelFormat format = highBitDepth_ ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm;
    layer_ = GpuDrawableLayer::create(device, window_);
    layer_->setPixelFormat(format);
    setDrawableSizeAhead();

    GpuRenderPipelineDescriptor descriptor;
    descriptor.colorPixelFormat = format;
    descriptor.blendingEnabled = true;
    // Colour comes out as source + destination x (1 - alpha), so the source colour is not
    // multiplied by its alpha here. Alpha has its own factor: 0.5 over a transparent target is
    // written as 0.25.
    descriptor.sourceRGBBlendFactor = GpuBlendFactor::One;
    descriptor.sourceAlphaBlendFactor = GpuBlendFactor::SourceAlpha;
    descriptor.destinationRGBBlendFactor = descriptor.destinationAlphaBlendFactor = GpuBlendFactor::OneMinusSourceAlpha;
    descriptor.label = "OutputMTKView projection";
    describeProjection(descriptor, *library);
    std::string error;
    // A pipeline that fails is logged and set-up goes on. draw tests each pointer before use, so
    // the output then still clears its drawable.
    pipelineState_ = library->queueRenderPipelineState(descriptor, &error);
    if (!pipelineState_)
        KLOG_ERROR("Error: Failed to created pipeline state in OutputMTKView: {}", error);

    // The descriptor is used again, so the overlay keeps the projection's format and blending;
    // only label, functions and vertex layout change. Its vertices are 16 bytes: two position
    // floats, then two texture floats.
    descriptor.label = "OutputMTKView overlay";
    descriptor.vertexFunction = library->newFunction("vertexShaderDisplay");
    descriptor.fragmentFunction = library->newFunction("fragmentShaderPreview");
    descriptor.vertexStride = 16;
    descriptor.vertexAttributes = {{0, 2, 0}, {1, 2, 8}};
    pipelineStateOverlay_ = library->queueRenderPipelineState(descriptor, &error);
    if (!pipelineStateOverlay_)
        KLOG_ERROR("Error: Failed to created pipeline state (overlay) in OutputMTKView: {}", error);
    // This store must come last. Its release order pairs with the acquire in draw, so a rendering
    // thread that sees true also sees layer_ and the pipelines.
    drawingSetUp_.store(true, std::memory_order_release);
    KLOG_INFO("KavioVideoOutputMTKView is ready");
}

KavioVideoOutputMTKView::~KavioVideoOutputMTKView()
{
    // The observer's callback captures this, so it must be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (layer_)
        layer_->detach();
}

void KavioVideoOutputMTKView::setFrame(const QRectF& frame)
{
    frame_ = frame;
    // The size is stored before the flag is raised, so a draw that takes the flag reads this size
    // or a newer one.
    frameSize_.store(KavioRenderingSupport::packSize(frame.size()));
    shouldupdatedrawablesize_.store(true);
    setDrawableSizeAhead();
}

void KavioVideoOutputMTKView::setDrawableSizeAhead()
{
    // The drawables of the new size are made here, not by the first frame that needs them (the
    // frame still announces the size as it takes effect).
    const QSizeF size = frameSize();
    // Before the device exists there is no layer; setUpDrawing calls this again once it has made
    // one. Fractions of a point are cut off.
    if (layer_ && !size.isEmpty())
        layer_->setDrawableSize(std::uint32_t(size.width()), std::uint32_t(size.height()));
}

QRectF KavioVideoOutputMTKView::frame() const
{
    return frame_;
}

// Width and height travel in one 64-bit atomic, so a reader never pairs the width of one frame
// with the height of another.
QSizeF KavioVideoOutputMTKView::frameSize() const
{
    return KavioRenderingSupport::unpackSize(frameSize_.load());
}

// Every condition must hold for the projection to be skipped. Aspect is compared by
// cross-multiplying in 64 bits, without rounding: a 1920 x 1080 destination suits a 3840 x 2160
// texture, as 1920 x 2160 = 1080 x 3840. The picture must still match the drawable in size, so
// that case fails there.
bool KavioVideoOutputMTKView::showsPictureAsIs(const Corners& corners, const KavioProjectionUniforms& u,
                                               QSize pictureSize, QSize drawableSize)
{
    const Corners own;
    const bool ownCorners = corners.bottomLeft == own.bottomLeft && corners.bottomRight == own.bottomRight
                            && corners.topLeft == own.topLeft && corners.topRight == own.topRight;
    const bool noEdges = u.left.blending <= 0 && u.right.blending <= 0 && u.top.blending <= 0 && u.bottom.blending <= 0;
    // The destination keeps the picture's aspect when its sides are in the picture's proportion.
    const bool sameAspect = (u.destinationWidth <= 0 || u.destinationHeight <= 0)
                            || std::int64_t(u.destinationWidth) * u.textureHeight
                                   == std::int64_t(u.destinationHeight) * u.textureWidth;
    return ownCorners && noEdges && sameAspect && !u.enableSpanMode && u.orientation == 0.0f
           && u.edgeBlendPaddingX == 0 && u.edgeBlendPaddingY == 0 && !pictureSize.isEmpty()
           && pictureSize == drawableSize && pictureSize == QSize(u.textureWidth, u.textureHeight);
}

void KavioVideoOutputMTKView::draw()
{
    if (!drawingSetUp_.load(std::memory_order_acquire))
        return;
    // Refused before the rendering thread's fields are read.
    if (KavioAddons::isMainQueueOrIsMainThread()) {
        KLOG_ERROR("--- skip drawing on the main thread!");
        return;
    }
    // Read once, so the whole draw acts on one answer even if the main thread asks for clearing
    // meanwhile.
    const bool onlyClear = shouldOnlyClear_.load();
    if (!texture_ && !onlyClear)
        return;
    // The flag is taken before the size is read. A resize arriving after the exchange raises it
    // again, and the next draw applies that one.
    if (shouldupdatedrawablesize_.exchange(false)) {
        const QSizeF size = frameSize();
        layer_->setDrawableSize(std::uint32_t(size.width()), std::uint32_t(size.height()));
        KLOG_INFO("Output MTKView size has been updated to {}", KavioRenderingSupport::sizeText(size));
    }
    auto buffer = gpu_.currentCommandBuffer();
    if (!buffer)
        return;
    // The plain case of a window: no pass, the composed picture goes to the window as it is.
    // An output that hands its picture on (a copy read back) takes it as it is too when it is
    // opaque: blended over the clear target it would come out the same.
    const bool asIs = texture_
                      && showsPictureAsIs(corners_, uniforms_, QSize(int(texture_->width()), int(texture_->height())),
                                          frameSize().toSize());
    // An overlay, a clearing request, a matte colour or a differing pixel format each needs a real
    // pass, so any of them rules out the direct hand-over.
    if (asIs && (videoOutputType_.load() == KavioVideoOutputTypeScreen || texture_->isKnownOpaque()) && !overlay_
        && !onlyClear && !shouldUseMatteColor_.load() && texture_->pixelFormat() == layer_->pixelFormat()) {
        drawable_ = layer_->drawableShowing(texture_);
        drawnTexture_.store(texture_);
        return;
    }
    const auto drawable = layer_->nextDrawable();
    if (!drawable)
        return;
    drawable_ = drawable;
    drawnTexture_.store(drawable->texture());

    GpuClearColor clear{0, 0, 0, 0};
    // The matte shows wherever the warped picture leaves the drawable uncovered or transparent;
    // otherwise the target starts fully transparent.
    if (shouldUseMatteColor_.load()) {
        const QVTMatteColor matte = gpu_.matteColor();
        clear = {matte.red, matte.green, matte.blue, matte.alpha};
    }
    // The Clear action does the clearing by itself, so a clearing draw needs this pass with
    // nothing encoded in it.
    auto encoder = buffer->renderCommandEncoder({drawable->texture(), GpuLoadAction::Clear, clear});
    if (encoder && !onlyClear && asIs && pipelineStateOverlay_) {
        // Shown as it is, the picture needs none of the projection's arithmetic: the plain quad
        // under the same blending gives the same pixels for a fraction of the rasteriser's work.
        encoder->setRenderPipelineState(pipelineStateOverlay_);
        encoder->setVertexBytes(KavioRenderingSupport::kFullQuad.data(),
                                sizeof(float) * KavioRenderingSupport::kFullQuad.size(), 0);
        encoder->setFragmentTexture(texture_, 0);
        // Picture and drawable have the same size on this route, so each pixel falls on one texel
        // and nearest sampling loses nothing.
        encoder->setFragmentSamplerFilter(GpuSamplerFilter::Nearest, 0);
        encoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    } else if (encoder && !onlyClear && pipelineState_) {
        encoder->setRenderPipelineState(pipelineState_);
        buildMeshInto(corners_, int(warpMode_ * 8), mesh_);
        // The shaders read the vertical edges exchanged; the stored record stays as the output set it.
        KavioProjectionUniforms drawn = uniforms_;
        std::swap(drawn.top, drawn.bottom);
        const auto bytes = drawn.bytes();
        encoder->setVertexBytes(mesh_.data(), mesh_.size() * sizeof(KavioMeshVertex), 0);
        // Both shader stages get the same 80-byte record in slot 1, because the mesh occupies
        // vertex slot 0.
        encoder->setVertexBytes(bytes.data(), bytes.size(), 1);
        encoder->setFragmentBytes(bytes.data(), bytes.size(), 1);
        encoder->setFragmentTexture(texture_, 0);
        encoder->drawPrimitives(GpuPrimitiveType::Triangle, 0, int(mesh_.size()));
    }
    if (encoder)
        encoder->endEncoding();

    if (overlay_ && !onlyClear && pipelineStateOverlay_) {
        // Load keeps what the first pass drew; Clear would wipe the picture from under the
        // overlay.
        auto overlayEncoder = buffer->renderCommandEncoder({drawable->texture(), GpuLoadAction::Load, {0, 0, 0, 0}});
        if (!overlayEncoder) {
            KLOG_ERROR("no overlayRenderPass");
        } else {
            overlayEncoder->setRenderPipelineState(pipelineStateOverlay_);
            overlayEncoder->setFragmentTexture(overlay_, 0);
            overlayEncoder->setVertexBytes(KavioRenderingSupport::kFullQuad.data(),
                                           sizeof(float) * KavioRenderingSupport::kFullQuad.size(), 0);
            overlayEncoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
            overlayEncoder->endEncoding();
        }
    }
    // The request this draw served; one the main thread made meanwhile waits for the next.
    if (onlyClear)
        shouldOnlyClear_.store(false);
}

std::shared_ptr<GpuTexture> KavioVideoOutputMTKView::currentDrawableTexture() const
{
    return drawnTexture_.load();
}

// Shows what the last successful draw stored. A draw that returned early leaves the earlier
// drawable in place.
void KavioVideoOutputMTKView::presentDrawable()
{
    if (videoOutputType_.load() != KavioVideoOutputTypeScreen || !drawable_)
        return;
    drawable_->present();
}

// Detaches the layer but keeps the object, so the destructor will detach it once more.
void KavioVideoOutputMTKView::removeResources()
{
    KLOG_INFO("MTKView removeResources");
    if (layer_)
        layer_->detach();
}
