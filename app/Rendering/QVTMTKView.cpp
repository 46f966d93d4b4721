/*
 * Renders one frame for each pass it accepts from the render clock and shows a preview of it in a
 * window. Window events, notifications and settings become atomic flags and sizes, and raise the
 * shared change count. renderIfCanAtTime picks these up, composes the picture, hands it to the
 * outputs, draws the preview, commits the command buffer and only then presents. The preview needs
 * setUpDrawing to have run first, which publishes the layer and pipelines through drawingSetUp_.
 * The clock reaches the view through a delegate object that can outlive it.
 */
#include "Rendering/QVTMTKView.h"

#include "Interfaces/KavioVideoItemManagerInterface.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"
#include "Support/KavioAddons.h"
#include "Support/KavioAlert.h"

#include "DispatchQueue.h"
#include "GpuCommandBuffer.h"
#include "GpuDrawableLayer.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimePost.h"
#include "UserDefaults.h"

#include <QResizeEvent>

#include <chrono>
#include <cmath>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// x and y are half extents in a space that runs from -1 to 1: quad(1, 1) covers the whole view,
// while quad(1, 0.9) leaves a bar of 5% of the height above and below.
std::array<float, 16> quad(float x, float y)
{
    // bottom-left, bottom-right, top-left, top-right: position, then texture coordinates
    return {-x, -y, 0, 1, x, -y, 1, 1, -x, y, 0, 0, x, y, 1, 0};
}

// Indices into phases_, in the order a pass goes through them; lap writes by them and
// lastPhaseDurations reads by them.
enum Phase { Compose, Outputs, Preview, Commit, Present };

}  // namespace

// Forwards the render clock's and the cue list controller's calls for as long as the view lives.
class QVTMTKView::Delegate : public QVTMTKViewInterface {
public:
    explicit Delegate(QVTMTKView* view)
        : view_(view)
    {
    }
    bool renderIfCanAtTime(double time) override
    {
        QVTMTKView* view = view_.load();
        return view && view->renderIfCanAtTime(time);
    }
    std::uint64_t maxRenderSize() const override { return QVTMTKView::maxRenderSize(); }
    void setShouldClear(bool clear) override
    {
        if (QVTMTKView* view = view_.load())
            view->setShouldClear(clear);
    }
    void viewDidResize() override
    {
        if (QVTMTKView* view = view_.load())
            view->viewDidResize();
    }
    // Later forwarded calls do nothing, and renderIfCanAtTime answers false. This does not wait
    // for a call that has already loaded the pointer, so the render clock's passes must have ended
    // before the view is destroyed.
    void detach() { view_.store(nullptr); }

private:
    std::atomic<QVTMTKView*> view_;
};

QVTMTKView::QVTMTKView(std::weak_ptr<KavioVideoItemManagerInterface> manager)
    : QVTMTKView(std::move(manager), QVTMetalManager::sharedManager())
{
}

QVTMTKView::QVTMTKView(std::weak_ptr<KavioVideoItemManagerInterface> manager, QVTMetalManager& gpu, QWindow* parent)
    : QWindow(parent)
    , manager_(std::move(manager))
    , gpu_(gpu)
    , delegate_(std::make_shared<Delegate>(this))
    , serialqueue_(std::make_unique<DispatchQueue>("com.dalvek.kavio.mtkview"))
{
    fpsStart_ = render_time_started_ = now();
    readOverlayDefaults();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, "KavioRenderSizeChanged", nullptr, [this](const Notification&) { viewDidResize(); });
    // Edits of cues and outputs, a new current cue or selection, a cue that became ready and new
    // caption settings change what a stopped show looks like.
    for (const char* name : {"ProjectHasUnsavedChanges", "KavioSelectionChanged", "KavioItemBecameReady",
                             "KavioSubtitleSettingsChanged"})
        center.addObserver(this, name, nullptr, [](const Notification&) { KavioRenderingSupport::setNeedsRender(); });
    center.addObserver(this, kKavioWindowWillEnterFullScreenNotification, nullptr,
                       [this](const Notification&) { handleWindowFullscreenWillChangeState(); }, &DispatchQueue::main());
    center.addObserver(this, kKavioWindowDidEnterFullScreenNotification, nullptr,
                       [this](const Notification&) { handleWindowFullscreenDidChangeState(); }, &DispatchQueue::main());
    center.addObserver(this, "KavioMainWindowWentVisible", nullptr,
                       [this](const Notification&) { handleWindowFullscreenDidChangeState(); }, &DispatchQueue::main());
    center.addObserver(this, "KavioMainWindowWentOccluded", nullptr,
                       [this](const Notification&) { handleWindowFullscreenWillChangeState(); }, &DispatchQueue::main());
    center.addObserver(this, "KavioUpdateUI", nullptr, [this](const Notification&) { readOverlayDefaults(); },
                       &DispatchQueue::main());
    // Without a device yet, the view has no layer or pipelines until setUpDrawing is called later;
    // drawPreview returns early until then.
    if (gpu_.isDeviceMade())
        setUpDrawing();
}

// Builds the layer and both pipelines once. Without a device or library it shows an alert and
// leaves drawingSetUp_ false, so a later call tries again.
void QVTMTKView::setUpDrawing()
{
    if (drawingSetUp_.load(std::memory_order_relaxed))
        return;
    const auto& device = gpu_.device();
    const auto& library = gpu_.library();
    if (!device || !library) {
        KavioAlert::showOnMainQueue({"Metal is unsupported :(", "This app requires a Metal-compatible graphics card.",
                                     {"Ok"}, {}});
        return;
    }
    // Read once here, so a later change of the setting leaves this view's format as it is. The
    // layer and both pipelines share the format because the pipelines draw into the layer's
    // drawables.
    const bool highBitDepth = UserDefaults::standardUserDefaults().boolForKey("useHighBitDepthRendering");
    const GpuPixelFormat format = highBitDepth ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm;
    layer_ = GpuDrawableLayer::create(device, this);
    layer_->setPixelFormat(format);
    // A view that has no size yet gets its drawable size from resizeEvent.
    if (!size().isEmpty())
        layer_->setDrawableSize(std::uint32_t(width() * devicePixelRatio()), std::uint32_t(height() * devicePixelRatio()));

    GpuRenderPipelineDescriptor descriptor;
    descriptor.label = "QVTMTKView main";
    descriptor.vertexFunction = library->newFunction("vertexShaderDisplay");
    descriptor.fragmentFunction = library->newFunction("fragmentShaderWithCheckerboardPreview");
    descriptor.colorPixelFormat = format;
    std::string error;
    pipelineState_ = library->queueRenderPipelineState(descriptor, &error);
    if (!pipelineState_)
        KLOG_ERROR("Error: Failed to created pipeline state (main) in QVTMTKView: {}", error);

    // The descriptor is reused: the vertex function and colour format carry over from the main
    // pipeline.
    descriptor.label = "QVTMTKView overlay";
    descriptor.fragmentFunction = library->newFunction("fragmentShaderPreview");
    descriptor.blendingEnabled = true;
    // The overlay's colour is added in full, as premultiplied colour needs: 0.25 at alpha 0.5 over
    // 0.4 gives 0.25 + 0.4 * 0.5 = 0.45.
    descriptor.sourceRGBBlendFactor = GpuBlendFactor::One;
    descriptor.sourceAlphaBlendFactor = GpuBlendFactor::SourceAlpha;
    descriptor.destinationRGBBlendFactor = descriptor.destinationAlphaBlendFactor = GpuBlendFactor::OneMinusSourceAlpha;
    pipelineStateOverlay_ = library->queueRenderPipelineState(descriptor, &error);
    if (!pipelineStateOverlay_)
        KLOG_ERROR("Error: Failed to created pipeline state (overlay) in QVTMTKView: {}", error);
    // Stored last, with release order: a render thread that reads true with acquire order also
    // sees the layer and pipelines written above. A pipeline that could not be built is null,
    // which drawPreview checks for.
    drawingSetUp_.store(true, std::memory_order_release);
    KavioRenderingSupport::setNeedsRender();
    KLOG_INFO("QVTMTKView is ready");
}

QVTMTKView::~QVTMTKView()
{
    // The observers' handlers capture this, so they are removed before the members they use go
    // away.
    NotificationCenter::defaultCenter().removeObserver(this);
    delegate_->detach();
    if (layer_)
        layer_->detach();
}

std::uint64_t QVTMTKView::presentedCount() const
{
    return drawingSetUp_.load(std::memory_order_acquire) && layer_ ? layer_->presentedCount() : 0;
}

std::shared_ptr<QVTMTKViewInterface> QVTMTKView::renderClockDelegate() const
{
    return delegate_;
}

void QVTMTKView::readOverlayDefaults()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    const bool times = defaults.boolForKey("displayCueTimeOverlay");
    const bool fps = defaults.boolForKey("displayRenderingFPS");
    if (displayCueTimeOverlay_.exchange(times) != times || displayRenderingFPS_.exchange(fps) != fps)
        KavioRenderingSupport::setNeedsRender();
    prepareOverlay();
}

// Has the manager prepare the overlay outside the render pass, at the view's rounded size and with
// the current rate label. A new pass is requested only when the manager answers true.
void QVTMTKView::prepareOverlay()
{
    if (!displayCueTimeOverlay_.load() && !displayRenderingFPS_.load())
        return;
    const auto manager = manager_.lock();
    const QSizeF bounds = KavioRenderingSupport::unpackSize(viewSize_.load());
    if (manager && manager->prepareOverlayPreview(QSizeF(std::round(bounds.width()), std::round(bounds.height())),
                                                  renderingfps()))
        KavioRenderingSupport::setNeedsRender();
}

void QVTMTKView::setShouldClear(bool clear)
{
    // Stored before the count is raised, so a pass that sees the new count sees the flag too. The
    // next rendered pass resets the flag as it reads it, so one call blanks one frame.
    shouldClear_.store(clear);
    KavioRenderingSupport::setNeedsRender();
}

void QVTMTKView::viewDidResize()
{
    shouldUpdateVertex_.store(true);
    KavioRenderingSupport::setNeedsRender();
}

void QVTMTKView::handleWindowFullscreenWillChangeState()
{
    // sync holds the caller until the flag is set. Only the preview pauses; the outputs go on
    // receiving frames.
    serialqueue_->sync([this] {
        tempdisablerenderingpreview_.store(true);
        KavioRenderingSupport::setNeedsRender();
        KLOG_INFO("_tempdisablerenderingpreview on");
    });
}

void QVTMTKView::handleWindowFullscreenDidChangeState()
{
    serialqueue_->sync([this] {
        tempdisablerenderingpreview_.store(false);
        KavioRenderingSupport::setNeedsRender();
        KLOG_INFO("_tempdisablerenderingpreview off");
    });
}

void QVTMTKView::exposeEvent(QExposeEvent* event)
{
    QWindow::exposeEvent(event);
    // With a still show the change count is what lets a pass through; without this the uncovered
    // window would get no new frame.
    KavioRenderingSupport::setNeedsRender();
}

void QVTMTKView::resizeEvent(QResizeEvent* event)
{
    QWindow::resizeEvent(event);
    const QSizeF size = event->size();
    // The size is kept in logical units and the drawable's in device pixels: 800 x 600 at ratio 2
    // stores 800 x 600 and sets a 1600 x 1200 drawable. It must be stored before viewDidResize
    // raises the flag, or a pass could rebuild the quads from the old size.
    viewSize_.store(KavioRenderingSupport::packSize(size));
    pixelRatio_.store(devicePixelRatio());
    if (layer_)
        layer_->setDrawableSize(std::uint32_t(size.width() * devicePixelRatio()),
                                std::uint32_t(size.height() * devicePixelRatio()));
    viewDidResize();
    prepareOverlay();
    NotificationCenter::defaultCenter().post(kKavioViewFrameDidChangeNotification, static_cast<QVTMTKViewInterface*>(delegate_.get()));
}

void QVTMTKView::mousePressEvent(QMouseEvent* event)
{
    QWindow::mousePressEvent(event);
    NotificationCenter::defaultCenter().post("KavioViewSelected", this);
}

QString QVTMTKView::renderingfps() const
{
    const double measured = measuredFps_.load();
    // A negative rate stands for no measurement yet and gives an empty string.
    return measured < 0 ? QString() : fpsLabel(measured, nominalFps_.load());
}

QVTMTKView::PhaseDurations QVTMTKView::lastPhaseDurations() const
{
    // Each value is loaded on its own, so a pass running meanwhile can leave durations of two
    // different frames in one answer.
    return {phases_[Compose].load(), phases_[Outputs].load(), phases_[Preview].load(), phases_[Commit].load(),
            phases_[Present].load()};
}

QPointF QVTMTKView::fitQuad(QSizeF renderSize, QSizeF viewSize)
{
    if (renderSize.isEmpty() || viewSize.isEmpty())
        return {1, 1};
    // The larger ratio wins, so the whole picture fits. For 1920 x 1080 in a 960 x 600 view, s =
    // max(2, 1.8) = 2, the picture becomes 960 x 540, and the answer is (1, 0.9): full width with
    // bars above and below.
    const float s = std::max(float(renderSize.width() / viewSize.width()), float(renderSize.height() / viewSize.height()));
    return {float((renderSize.width() / s) / viewSize.width()), float((renderSize.height() / s) / viewSize.height())};
}

QString QVTMTKView::fpsLabel(double measured, std::int32_t nominal)
{
    const QString text = QString::asprintf("%.0f", measured);
    const int value = text.toInt();
    // The rounded number is compared, not the measured one: against a nominal 60, 58.6 rounds to
    // 59 and shows "60 fps", while 47.2 shows "47 fps".
    if (value >= nominal - 1 && value <= nominal + 1)
        return QString::asprintf("%d fps", nominal);
    return text + " fps";
}

// Runs only in a pass that finds shouldUpdateVertex_ set, so a change of view or render size must
// go through viewDidResize to reach the quads. The overlay's quad covers the view whatever the
// picture's shape.
void QVTMTKView::rebuildQuads(QSizeF renderSize)
{
    const QPointF fit = fitQuad(renderSize, KavioRenderingSupport::unpackSize(viewSize_.load()));
    quadBuffer_ = quad(float(fit.x()), float(fit.y()));
    quadFillsView_ = fit == QPointF(1, 1);
    quadBufferOverlay_ = quad(1, 1);
}

std::shared_ptr<GpuTexture> QVTMTKView::clearTextureWithSize(QSizeF size)
{
    const auto w = std::uint32_t(size.width()), h = std::uint32_t(size.height());
    if (w == 0 || h == 0)
        return nullptr;
    // The texture is kept between calls and remade only when the size changes, but it is cleared
    // on each call. If it can't be made, the caller falls back to the shared clear texture.
    if (!cleartexture_ || cleartexture_->width() != w || cleartexture_->height() != h)
        cleartexture_ = gpu_.device()->newTexture({GpuPixelFormat::BGRA8Unorm, w, h});
    if (cleartexture_)
        cleartexture_->clearToZero();
    return cleartexture_;
}

bool QVTMTKView::renderIfCanAtTime(double time)
{
    auto manager = manager_.lock();
    if (!manager || manager->isLoadingProject() || !gpu_.device())
        return false;
    // Read before the pass: a change announced while it runs brings another pass.
    const std::uint64_t changes = KavioRenderingSupport::renderChangeCount();
    // Answers false so that a skipped or dropped pass can return it directly, after telling the
    // outputs to keep what they show.
    auto holdPictures = [&] {
        if (auto outputs = manager->videoOutputManager())
            outputs->holdPictures();
        return false;
    };
    // A moving picture renders on each pass; a still one only when the count differs from the one
    // the last rendered pass recorded.
    if (!manager->hasMovingPicture() && changes == renderedChanges_) {
        skippedPasses_.fetch_add(1, std::memory_order_relaxed);
        return holdPictures();
    }
    // The GPU's thread has not started the previous frame yet (work queued ahead of it by the
    // main thread's GPU users, or a GPU slower than the frame rate): the render thread drops
    // this frame rather than wait or pile frames up; other callers (tests, benchmarks) wait.
    if (lastCommitted_ && lastCommitted_->status() == GpuCommandBuffer::Status::Committed) {
        if (RealTimeThread::currentRole()) {
            droppedPasses_.fetch_add(1, std::memory_order_relaxed);
            return holdPictures();
        }
        lastCommitted_->waitUntilScheduled();
    }
    // Recorded only after the drop check above: a dropped pass leaves the change pending, so the
    // next pass tries again.
    renderedChanges_ = changes;
    renderedPasses_.fetch_add(1, std::memory_order_relaxed);
    // Must come before composing: the preview later fetches this same current buffer from gpu_,
    // and the commit below submits it.
    gpu_.createCurrentCommandBuffer();
    auto buffer = gpu_.currentCommandBuffer();
    if (!buffer)
        return false;
    double mark = now();
    // Stores the time since the previous lap and restarts from there, so the phases follow each
    // other without gaps.
    auto lap = [&](Phase phase) {
        const double t = now();
        phases_[phase].store(t - mark);
        mark = t;
    };

    manager->createCurrentTextureAtTime(time);
    std::shared_ptr<GpuTexture> picture;
    // exchange takes the request and clears it in one step, so a request arriving later in this
    // pass is kept for the next one.
    if (shouldClear_.exchange(false))
        picture = clearTextureWithSize(KavioRenderingSupport::unpackSize(viewSize_.load()));
    else
        picture = manager->textureName();
    auto outputs = manager->videoOutputManager();
    const QSizeF renderSize = outputs ? outputs->renderSize() : QSizeF();
    if (shouldUpdateVertex_.exchange(false))
        rebuildQuads(renderSize);
    if (!picture)
        picture = gpu_.clearTextureWithSize(renderSize.width(), renderSize.height());
    lap(Compose);

    // During a processing jump the outputs get no new picture, while the preview is still drawn
    // and the presents below still run.
    if (outputs && !manager->shouldSkipRenderingBecauseOfProcessingJump())
        outputs->renderWithTexture(picture);
    lap(Outputs);

    // The picture before may be held by nothing else now (a transition's or a layer's replaced):
    // the cell lets go of it on the hand-off thread.
    texture_.store(picture);
    if (!tempdisablerenderingpreview_.load())
        drawPreview(*manager);
    lap(Preview);

    // The presents below are queued behind the commit: every screen flips this frame once the
    // GPU's thread has run it, and the render thread does not wait for that.
    buffer->commit();
    // The next pass checks this buffer's status to tell whether the GPU's thread has started on
    // it.
    lastCommitted_ = buffer;
    lap(Commit);

    if (outputs)
        outputs->presentDrawables();
    // Reset after presenting, so a pass that draws no preview does not present an old drawable
    // again.
    if (drawable_) {
        drawable_->present();
        drawable_.reset();
    }
    lap(Present);

    measureFrameRate(manager->renderingFPS());
    return true;
}

void QVTMTKView::drawPreview(KavioVideoItemManagerInterface& manager)
{
    // Acquire order pairs with the release at the end of setUpDrawing; layer_ and the pipelines
    // must not be read before this answers true.
    if (!drawingSetUp_.load(std::memory_order_acquire))
        return;
    auto picture = texture_.load();
    if (!picture || !layer_ || !pipelineState_)
        return;
    if (KavioAddons::isMainQueueOrIsMainThread()) {
        KLOG_ERROR("--- skip drawing on the main thread!");
        return;
    }
    const bool overlaid = displayCueTimeOverlay_.load() || displayRenderingFPS_.load();
    // An opaque picture filling the view shows no checkerboard: the window's present scales the
    // picture itself, as the drawn quad would, without a pass into a drawable of its own.
    if (!overlaid && quadFillsView_ && picture->isKnownOpaque() && picture->pixelFormat() == layer_->pixelFormat()) {
        // The formats must match for this shortcut: an 8-bit picture on a half-float layer takes
        // the drawn path below.
        drawable_ = layer_->drawableShowing(picture);
        return;
    }
    auto buffer = gpu_.currentCommandBuffer();
    drawable_ = layer_->nextDrawable();
    // Without a drawable the window gets nothing new in this pass, but the frame still goes to the
    // outputs.
    if (!buffer || !drawable_)
        return;
    // The picture over the checkerboard, in the fitted quad, on the clear colour.
    if (!drawQuad(*buffer, {drawable_->texture(), GpuLoadAction::Clear, {0.2, 0.2, 0.2, 1.0}}, pipelineState_, picture,
                  quadBuffer_)) {
        KLOG_ERROR("no renderpass");
        return;
    }
    if (!overlaid)
        return;
    // A missing overlay texture or pipeline leaves the picture drawn above to be presented without
    // it.
    auto overlay = manager.overlayPreviewTexture();
    if (!overlay || !pipelineStateOverlay_)
        return;
    // The overlay blended over the whole view, keeping the picture drawn above.
    if (!drawQuad(*buffer, {drawable_->texture(), GpuLoadAction::Load, {0, 0, 0, 0}}, pipelineStateOverlay_, overlay,
                  quadBufferOverlay_))
        KLOG_ERROR("no overlayRenderPass");
}

bool QVTMTKView::drawQuad(GpuCommandBuffer& buffer, const GpuRenderPassDescriptor& pass,
                          const std::shared_ptr<GpuRenderPipeline>& pipeline, const std::shared_ptr<GpuTexture>& texture,
                          const std::array<float, 16>& quad)
{
    auto encoder = buffer.renderCommandEncoder(pass);
    if (!encoder)
        return false;
    encoder->setRenderPipelineState(pipeline);
    encoder->setFragmentTexture(texture, 0);
    // 16 floats make 64 bytes: four vertices of position x, y and texture u, v, in the strip order
    // quad() lays out.
    encoder->setVertexBytes(quad.data(), sizeof(float) * quad.size(), 0);
    encoder->drawPrimitives(GpuPrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    return true;
}

void QVTMTKView::measureFrameRate(std::int32_t nominal)
{
    const double t = now();
    fpscount_ += 1;
    // Skipped and dropped passes return before reaching this, so the interval runs from one
    // rendered frame to the next.
    fps_time_last_ = fps_time_elapsed_;
    fps_time_elapsed_ = t - fpsStart_;
    fpsStart_ = t;
    // Sums weighted intervals, 0.9 of the latest and 0.1 of the one before, until at least a
    // second has passed. Sixty frames evenly 1/60 s apart sum to about 1 s, a mean of 1/60 s, and
    // 1 s divided by that gives 60.
    fps_average_ += float(0.9 * fps_time_elapsed_ + 0.1 * fps_time_last_);
    const double elapsed = t - render_time_started_;
    if (elapsed < 1.0)
        return;
    render_time_started_ = t;
    const double measured = elapsed / (double(fps_average_) / fpscount_);
    // The label is made by whoever shows it: a string a second is an allocation here.
    nominalFps_.store(nominal);
    // Stored after the nominal rate, while renderingfps loads them in the opposite order: a reader
    // that sees this measurement sees a nominal rate at least as new.
    measuredFps_.store(measured);
    fpscount_ = 0;
    fps_average_ = 0;
}
