#pragma once
// A web page as a live source: rendered by platform/web in a borderless page window parked just
// beside the screens (one point over a corner of one), at the cue's render size times a multiplier,
// and grabbed into a BGRA GpuTexture at the cue's frame rate. After each finished load it injects
// the custom CSS (as an escaped string literal), and once, for a source made while its cue is not
// current, pauses the page's videos. Pausing pauses the videos, or unloads the page (reloaded at
// the next start).
//
// A page that no render pass draws (its cue not current) is frozen once it has loaded: no script,
// timer or animation of it runs and it costs nothing until it is started again, when it goes on
// where it stopped.
//
// Threads: main thread, like the page itself; texture() from any thread, never waiting on the
// main thread. A picture is taken only when the page has drawn a new one, at most at the cue's
// frame rate: a page that does not change costs the main thread nothing. Where the page window
// draws with OpenGL in a context shared with the device's, the picture is blitted on the GPU,
// while the page window has just drawn it, into one of a few textures that nothing else holds
// (the render thread may still be drawing the last one); the "com.dalvek.browsersource" queue,
// the only one that publishes frames, waits for the copy's fence in a context of its own and
// publishes the texture. Where the copy cannot be made or trusted (no OpenGL picture, all
// textures held, a refused copy, a fence that never signals), that frame is read back on the
// main thread instead and converted and queued for upload on the queue.

#include "Cue/KavioLiveSourceInterfaces.h"
#include "Sources/KavioSourceTexture.h"

#include "WebPageRenderer.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUrl>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class DispatchQueue;
class GpuDevice;
class GpuFenceWaiter;
class QTimer;

inline const QString kKavioBrowserSourceCustomCSSKey = QStringLiteral("KavioBrowserSource_CustomCSS");
inline const QString kKavioBrowserSourceShouldUnloadOnPauseKey = QStringLiteral("KavioBrowserSource_shouldUnloadOnPause");
inline const QString kKavioBrowserSourceRenderSizeMultiplierTagKey = QStringLiteral("KavioBrowserSource_renderSizeMultiplierTag");
inline const QString kKavioBrowserSourceUserAgent = QStringLiteral(
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.0 Safari/605.1.15");

class KavioBrowserSource : public KavioBrowserSourceInterface {
public:
    // The page window is parked at once; nothing loads and nothing is grabbed yet. A source made
    // while its cue is not current pauses the page's videos after the first finished load.
    // Textures are made on `device`; without one the page renders but yields no texture.
    KavioBrowserSource(QSizeF renderSize, std::int32_t renderFPS, bool isCurrent, std::shared_ptr<GpuDevice> device);
    ~KavioBrowserSource() override;

    // Loads the page when its URL is an http, https or file one; any other (a browser's own pages,
    // scripts, other protocols, nothing readable) is refused with refusalOfURL's log line and
    // leaves the window blank. Either way the URL is the one loaded again at the next start.
    void loadURL(const QUrl& url) override;
    // Why `url` is not loaded: empty for an http, https or file URL. Any thread.
    static QString refusalOfURL(const QUrl& url);
    // Why no page can be shown at all (the web module did not load): empty when pages render.
    QString unavailableReason() const { return unavailableReason_; }
    QUrl loadedURL() const { return loadedurl_; }
    void unloadPage() override;
    void pauseVideoElements();

    bool shouldRender() const { return shouldRender_; }
    // Start: reloads an unloaded page, then takes its picture, and again each time it changes (at
    // most at the frame rate). Pause: unloads the page or pauses its videos, and stops taking
    // pictures. The same value again does nothing.
    void setShouldRender(bool shouldRender) override;
    // Any thread: the fastest rate pictures are taken at, from the next one.
    void setRenderingFPS(std::int32_t fps) override;
    // The capture size: `size` times the multiplier, each side truncated. The same size with an
    // unchanged tag does nothing.
    void setRenderSize(QSizeF size) override;
    QSizeF renderSize() const { return renderSize_; }
    // 20 -> 0.5, 10 -> 0.75, anything else -> 1.0; takes effect at the next setRenderSize.
    std::int32_t renderSizeMultiplierTag() const override { return rendersizemultipliertag_; }
    void setRenderSizeMultiplierTag(std::int32_t tag) override;
    static double multiplierForTag(std::int32_t tag);

    QString customCSS() const override;
    void setCustomCSS(const QString& css) override;
    bool shouldUnloadOnPause() const override { return shouldUnloadOnPause_; }
    void setShouldUnloadOnPause(bool unload) override { shouldUnloadOnPause_ = unload; }

    QWindow* webWindow() const override;
    // Parks the page window over one corner of the screens (see safeWindowOrigin).
    void setWindowOriginToASafeArea() override;
    // Where the page window of `size` goes, in y-upward coordinates with the main screen's
    // frame `mainScreen` among `screens`: beside the leftmost or rightmost screen when the
    // screens together are wider than high, else above the top or below the bottom one, at that
    // screen's corner and wholly outside the frame of all screens, so nothing of it shows.
    static QPointF safeWindowOrigin(const QRectF& mainScreen, const QList<QRectF>& screens, QSizeF size);
    // The script that adds `css` to the page as a style element.
    static QString customCSSScript(const QString& css);

    // The newest page frame; nullptr before the first.
    std::shared_ptr<GpuTexture> texture() override;
    // Frames delivered so far: one per change of the page, not one per frame period.
    std::uint64_t frameCount() const;
    // {CSS, unload on pause, multiplier tag}; loading takes each key of the right type (others
    // are logged and ignored); CSS reloads the page so it applies.
    QVariantMap saveData() const override;
    void loadWithData(const QVariantMap& data) override;
    // Stops taking pictures, waits for the one being converted, and closes the page window.
    void removeResources();
    // The page, for tests.
    WebPageRenderer* page() const { return page_.get(); }

private:
    void pageFinishedLoading(bool ok);
    // Freezes the page while it is not rendered; hides it while a load is under way.
    void freezeUnlessShown();
    // The page drew a new picture: copy it now when its frame slot has come, else at that slot.
    void pageChanged(const WebPageRenderer::GLPicture* picture);
    // The frame slot: the page's next drawing is copied (drawn again if none comes within a
    // period), or the page is read back.
    void grabFrame();
    std::chrono::nanoseconds framePeriod() const;
    // Blits the picture into a free texture and hands it to the queue; false when it cannot.
    bool copyPicture(const WebPageRenderer::GLPicture& picture);
    // A texture of that size that nothing but the pool holds; nullptr when all are held.
    std::shared_ptr<GpuTexture> freeTexture(QSize size);

    std::shared_ptr<GpuDevice> device_;
    KavioSourceTexture frames_;
    // Main thread: the copies' textures.
    std::array<std::shared_ptr<GpuTexture>, 3> pool_;
    // The last drawing came as an OpenGL picture: the next slot asks for a copy.
    bool pictureInGL_ = false;
    // The slot has come: copy the next drawing.
    bool copyDue_ = false;
    // The slot's picture is read back.
    bool readBackDue_ = false;
    // Set on the queue when a copy's fence failed: copies stop, pictures are read back.
    std::atomic<bool> copyFailed_{false};
    QString unavailableReason_;
    std::unique_ptr<WebPageRenderer> page_;
    // Single shot, main thread: the next picture, one frame period after the last at the soonest.
    std::unique_ptr<QTimer> grabTimer_;
    std::chrono::steady_clock::time_point lastGrab_;
    // Converts and publishes the pictures; a picture is skipped when a newer one is queued.
    std::unique_ptr<DispatchQueue> framesqueue_;
    // Made on the main thread, waits on the queue.
    std::unique_ptr<GpuFenceWaiter> fences_;
    std::atomic<std::uint64_t> newestGrab_{0};
    QSizeF renderSize_;
    // Set by the cue on the render thread each frame, read on the main thread.
    std::atomic<std::int32_t> renderingfps_;
    double rendersizemultiplier_ = 1.0;
    std::int32_t rendersizemultipliertag_ = 1;
    bool rendersizemultipliertagchanged_ = false;
    bool shouldreloadwhenstartrendering_ = false;
    bool shouldpausevideoelementsonfirstrun_;
    bool shouldRender_ = false;
    bool shouldUnloadOnPause_ = false;
    // A load was asked for and has not finished.
    bool loading_ = false;
    QUrl loadedurl_;
    QString customCSS_;
};
