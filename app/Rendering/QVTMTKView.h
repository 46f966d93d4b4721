#pragma once
// The main window's picture preview, and the one per-frame render step of the program.
//
// Once per output frame the render clock calls renderIfCanAtTime (through
// renderClockDelegate()): it opens the frame's command buffer, has the cue list compose the
// frame, picks the picture (a blank frame when one was asked for, else the composed texture,
// else the zero texture of the render size), lets every output encode its pass (unless a jump
// is being processed), draws the preview (unless it is paused), commits, then has every output
// present and presents the preview: the presents are queued on the GPU's thread behind the
// commit, so every screen flips the same frame without the render thread waiting for the GPU's
// thread. Nothing at all happens while a project loads.
//
// The preview is a QWindow on a GPU drawable layer: the picture is fitted into the window
// with its aspect ratio (letterbox or pillarbox) over a checkerboard, with the cue-time and
// frames-per-second overlay on top when the defaults "displayCueTimeOverlay" or
// "displayRenderingFPS" are on.
//
// Threads: made, shown, resized and destroyed on the main thread, which also sets the flags
// (shouldClear, viewDidResize, the pause). renderIfCanAtTime runs on the rendering thread and
// reads those flags and the two overlay defaults through atomics: the defaults are re-read on
// the main thread at each "KavioUpdateUI". The overlay's text is drawn there too, at each
// "KavioUpdateUI" and resize, and the rendering thread only takes the texture the controller
// hands it (KavioVideoItemManagerInterface::overlayPreviewTexture). Stop the render clock
// before destroying the view.

#include "Support/KavioSnapshotCell.h"
#include "Interfaces/QVTMTKViewInterface.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWindow>

#include <array>
#include <atomic>
#include <memory>

class DispatchQueue;
class GpuCommandBuffer;
struct GpuRenderPassDescriptor;
class GpuDrawable;
class GpuDrawableLayer;
class GpuRenderPipeline;
class GpuTexture;
class KavioVideoItemManagerInterface;
class QVTMetalManager;

class QVTMTKView : public QWindow {
    Q_OBJECT
public:
    // How long each phase of the last frame step took, in seconds (for the benchmarks).
    struct PhaseDurations {
        double compose = 0, outputs = 0, preview = 0, commit = 0, present = 0;
    };

    // Sets the view up; its drawing too (setUpDrawing) when the GPU's device was made already.
    QVTMTKView(std::weak_ptr<KavioVideoItemManagerInterface> manager, QVTMetalManager& gpu, QWindow* parent = nullptr);
    explicit QVTMTKView(std::weak_ptr<KavioVideoItemManagerInterface> manager);
    ~QVTMTKView() override;

    // Once the device was made: the drawable layer and pipelines, with the user default
    // "useHighBitDepthRendering"; before the window is first shown. Without a GPU it shows the
    // alert "Metal is unsupported :(" and stays without pipelines (the preview then draws
    // nothing). Until then the frame step renders the outputs but not the preview. Main thread.
    void setUpDrawing();

    // What the render clock holds (weakly) as its delegate and the cue list controller as its
    // preview view; it forwards to this view while the view lives.
    std::shared_ptr<QVTMTKViewInterface> renderClockDelegate() const;

    // The frame step; false when nothing was rendered (project loading, no GPU, nothing changed).
    // Rendering thread, never the main thread.
    //
    // Only what changed is rendered: when the controller reports no moving picture (no cue
    // plays, no transition or fade runs, no live source is current, no new frame came) and no
    // change was announced since the last pass (KavioRenderingSupport::setNeedsRender: settings
    // of cues, outputs and overlays, resizes, exposures, the notifications observed below),
    // the pass is skipped: no command buffer, no preview, no frame-rate count; the outputs keep
    // their pictures (holdPictures).
    //
    // At most one frame waits on the GPU's thread: while it has not started the frame before, a
    // real-time caller (the render clock) drops the pass, keeping the outputs' pictures, and any
    // other caller waits for it.
    bool renderIfCanAtTime(double time);
    // Passes rendered, frames skipped for want of changes, and frames dropped while the GPU's
    // thread had not started the frame before, since the view was made.
    std::uint64_t renderedPassCount() const { return renderedPasses_.load(); }
    std::uint64_t skippedPassCount() const { return skippedPasses_.load(); }
    std::uint64_t droppedPassCount() const { return droppedPasses_.load(); }
    // Pictures the preview's window has shown (0 before its drawing is set up).
    std::uint64_t presentedCount() const;

    // A blank frame (the view's zero texture) at the next frame step, on the preview and every
    // output, once.
    void setShouldClear(bool clear);
    bool shouldClear() const { return shouldClear_.load(); }
    // The picture quads are rebuilt at the next frame (the view or the render size changed).
    void viewDidResize();
    // Pause and resume the preview's own drawing (a window going full screen, the main window
    // occluded); logs "_tempdisablerenderingpreview on" / "... off". Outputs keep rendering.
    void handleWindowFullscreenWillChangeState();
    void handleWindowFullscreenDidChangeState();
    // The preview's own drawing is paused now.
    bool isPreviewPaused() const { return tempdisablerenderingpreview_.load(); }

    static constexpr long maxRenderSize() { return 16384; }

    // The picture of the last frame step.
    std::shared_ptr<GpuTexture> texture() const { return texture_.load(); }
    // The frames-per-second label handed to the overlay ("60 fps"); empty until the first
    // second has passed.
    QString renderingfps() const;
    PhaseDurations lastPhaseDurations() const;

    // The picture quad's half extents (x, y) in normalised coordinates for a render size in a
    // view: the picture keeps its aspect ratio and touches the view on two sides.
    static QPointF fitQuad(QSizeF renderSize, QSizeF viewSize);
    // The label for a measured rate: the nominal rate when the measure lies within one of it,
    // else the measure ("%.0f fps").
    static QString fpsLabel(double measured, std::int32_t nominal);

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    class Delegate;
    void drawPreview(KavioVideoItemManagerInterface& manager);
    // One textured quad into the pass's target; false when the pass cannot be opened.
    static bool drawQuad(GpuCommandBuffer& buffer, const GpuRenderPassDescriptor& pass,
                         const std::shared_ptr<GpuRenderPipeline>& pipeline, const std::shared_ptr<GpuTexture>& texture,
                         const std::array<float, 16>& quad);
    std::shared_ptr<GpuTexture> clearTextureWithSize(QSizeF size);
    void rebuildQuads(QSizeF renderSize);
    void measureFrameRate(std::int32_t nominal);
    void readOverlayDefaults();
    // Has the controller draw the overlay for the view's size (main thread).
    void prepareOverlay();

    std::weak_ptr<KavioVideoItemManagerInterface> manager_;
    QVTMetalManager& gpu_;
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<GpuDrawableLayer> layer_;
    std::shared_ptr<GpuRenderPipeline> pipelineState_;
    std::shared_ptr<GpuRenderPipeline> pipelineStateOverlay_;
    std::unique_ptr<DispatchQueue> serialqueue_;

    // Main thread writes, rendering thread reads.
    std::atomic<bool> drawingSetUp_{false};  // layer_ and the pipelines are in place
    std::atomic<bool> shouldClear_{false};
    std::atomic<bool> shouldUpdateVertex_{true};
    std::atomic<bool> tempdisablerenderingpreview_{false};
    std::atomic<bool> displayCueTimeOverlay_{false};
    std::atomic<bool> displayRenderingFPS_{false};
    std::atomic<std::uint64_t> viewSize_{0};  // logical size, KavioRenderingSupport::packSize
    std::atomic<double> pixelRatio_{1.0};

    // Rendering thread.
    KavioHandOffCell<GpuTexture> texture_;
    std::shared_ptr<GpuDrawable> drawable_;
    std::shared_ptr<GpuTexture> cleartexture_;
    std::array<float, 16> quadBuffer_{};
    std::array<float, 16> quadBufferOverlay_{};
    bool quadFillsView_ = false;  // the picture's quad covers the whole view: no clear colour shows
    float fps_average_ = 0;
    std::int32_t fpscount_ = 0;
    double fps_time_elapsed_ = 0, fps_time_last_ = 0, fpsStart_ = 0;
    double render_time_started_ = 0;
    // The last second's measured rate and the nominal one, for the label (-1: none yet).
    std::atomic<double> measuredFps_{-1};
    std::atomic<std::int32_t> nominalFps_{0};
    std::atomic<double> phases_[5] = {0, 0, 0, 0, 0};
    std::uint64_t renderedChanges_ = 0;  // the change count the last pass saw
    std::atomic<std::uint64_t> renderedPasses_{0}, skippedPasses_{0}, droppedPasses_{0};
    std::shared_ptr<GpuCommandBuffer> lastCommitted_;  // rendering thread only
};
