#include "Sources/KavioBrowserSource.h"

#include "DispatchQueue.h"
#include "GpuDevice.h"
#include "GpuFenceWaiter.h"
#include "GpuSharedCopy.h"
#include "GpuTexture.h"
#include "Log.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// A copy's fence that has not signalled by then never will: the copy is given up.
constexpr std::chrono::seconds kCopyTimeout(5);

const QString kPauseVideosScript = QStringLiteral(
    "var videos = document.querySelectorAll(\"video\"); for (var i = videos.length - 1; i >= 0; i--) { videos[i].pause(); };");

QString text(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

KavioBrowserSource::KavioBrowserSource(QSizeF renderSize, std::int32_t renderFPS, bool isCurrent, std::shared_ptr<GpuDevice> device)
    : device_(device),
      frames_(std::move(device), "web page source"),
      page_(WebPageRenderer::create(kKavioBrowserSourceUserAgent, &unavailableReason_)),
      grabTimer_(std::make_unique<QTimer>()),
      framesqueue_(std::make_unique<DispatchQueue>("com.dalvek.browsersource")),
      fences_(device_ ? std::make_unique<GpuFenceWaiter>() : nullptr),
      renderSize_(renderSize),
      renderingfps_(renderFPS),
      shouldpausevideoelementsonfirstrun_(!isCurrent)
{
    if (page_) {
        page_->setLoadFinishedHandler([this](bool ok) { pageFinishedLoading(ok); });
        page_->setFrameHandler([this](const WebPageRenderer::GLPicture* picture) { pageChanged(picture); });
    }
    grabTimer_->setSingleShot(true);
    grabTimer_->setTimerType(Qt::PreciseTimer);
    grabTimer_->callOnTimeout([this] { grabFrame(); });
    setWindowOriginToASafeArea();
}

KavioBrowserSource::~KavioBrowserSource()
{
    removeResources();
}

double KavioBrowserSource::multiplierForTag(std::int32_t tag)
{
    return tag == 20 ? 0.5 : tag == 10 ? 0.75 : 1.0;
}

QString KavioBrowserSource::customCSSScript(const QString& css)
{
    return QStringLiteral("var style = document.createElement('style'); style.innerHTML = %1; document.head.appendChild(style);")
        .arg(WebPageRenderer::stringLiteral(css));
}

QPointF KavioBrowserSource::safeWindowOrigin(const QRectF& mainScreen, const QList<QRectF>& screens, QSizeF size)
{
    QRectF leftmost = mainScreen, rightmost = mainScreen, top = mainScreen, bottom = mainScreen, all;
    for (const QRectF& frame : screens) {
        if (frame.x() < leftmost.x())
            leftmost = frame;
        if (frame.x() > rightmost.x())
            rightmost = frame;
        if (frame.y() > top.y())
            top = frame;
        if (frame.y() < bottom.y())
            bottom = frame;
        all = all.united(frame);
    }
    // Wholly beyond the screens' common frame on one axis, so that no screen shows any of it.
    const double w = size.width(), h = size.height();
    if (all.width() > all.height()) {
        if (mainScreen == leftmost) {
            KLOG_VERBOSE("leftmostrect: {}", text(leftmost).toStdString());
            return {all.x() - w, leftmost.y() - h};
        }
        KLOG_VERBOSE("rightmostrect: {}", text(rightmost).toStdString());
        return {all.x() + all.width(), rightmost.y() - h};
    }
    if (mainScreen == top) {
        KLOG_VERBOSE("toprect: {}", text(top).toStdString());
        return {top.x() - w, all.y() + all.height()};
    }
    KLOG_VERBOSE("bottomrect: {}", text(bottom).toStdString());
    return {bottom.x() - w, all.y() - h};
}

void KavioBrowserSource::setWindowOriginToASafeArea()
{
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main().async([this] { setWindowOriginToASafeArea(); });
        return;
    }
    if (!page_)
        return;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    // Qt's screens are y-downward; the placement is worked out y-upward from the main screen's
    // bottom edge, then turned back.
    const QRect mainGeometry = primary->geometry();
    const auto upward = [&](const QRect& r) {
        return QRectF(r.x(), mainGeometry.bottom() + 1 - (r.y() + r.height()), r.width(), r.height());
    };
    QList<QRectF> frames;
    for (const QScreen* screen : QGuiApplication::screens())
        frames << upward(screen->geometry());
    const QSize size(int(renderSize_.width()), int(renderSize_.height()));
    const QPointF origin = safeWindowOrigin(upward(mainGeometry), frames, renderSize_);
    KLOG_VERBOSE("_safewindoworigin: {{{}, {}}}", origin.x(), origin.y());
    page_->setGeometry(QPoint(int(origin.x()), int(mainGeometry.bottom() + 1 - (origin.y() + size.height()))), size);
    // Parked again after the inspector showed it: it is out of sight once more.
    freezeUnlessShown();
}

QString KavioBrowserSource::refusalOfURL(const QUrl& url)
{
    // No address yet (a new web cue before one is typed): a blank page, nothing refused.
    if (url.isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file")))
        return {};
    return QStringLiteral("Web page not shown: only http, https and file URLs are loaded, not \"%1\"")
        .arg(url.toDisplayString());
}

void KavioBrowserSource::loadURL(const QUrl& url)
{
    loadedurl_ = url;
    loading_ = true;
    const QString refusal = refusalOfURL(url);
    if (!refusal.isEmpty())
        KLOG_WARN("{}", refusal.toStdString());
    if (page_)
        page_->load(refusal.isEmpty() && !url.isEmpty() ? url : QUrl(QStringLiteral("about:blank")));
}

void KavioBrowserSource::unloadPage()
{
    loading_ = true;
    if (page_)
        page_->load(QUrl(QStringLiteral("about:blank")));
    shouldreloadwhenstartrendering_ = true;
}

void KavioBrowserSource::freezeUnlessShown()
{
    if (!page_ || shouldRender_)
        return;
    // A load under way is let finish first, hidden, so that the page is ready when it is shown
    // and draws and animates nothing meanwhile: a page whose load never ends (a resource that
    // never answers) ran out of sight for good.
    if (loading_)
        page_->hide();
    else
        page_->setFrozen(true);
}

void KavioBrowserSource::pauseVideoElements()
{
    KLOG_VERBOSE("pause video tags");
    if (page_)
        page_->runJavaScript(kPauseVideosScript, [](const QString& error) {
            if (!error.isEmpty())
                KLOG_VERBOSE("pauseVideoElements: {}", error.toStdString());
        });
}

void KavioBrowserSource::pageFinishedLoading(bool ok)
{
    loading_ = false;
    if (!ok) {
        KLOG_WARN("WKWebView navigation failed with {}", loadedurl_.toString().toStdString());
        freezeUnlessShown();
        return;
    }
    KLOG_VERBOSE("_loadedurl: {}", loadedurl_.toString().toStdString());
    if (!customCSS_.isEmpty()) {
        const QString script = customCSSScript(customCSS_);
        page_->runJavaScript(script, [script](const QString& error) {
            KLOG_VERBOSE("script: {}", script.toStdString());
            KLOG_VERBOSE("error: {}", error.isEmpty() ? std::string("(null)") : error.toStdString());
        });
    }
    if (shouldpausevideoelementsonfirstrun_) {
        shouldpausevideoelementsonfirstrun_ = false;
        pauseVideoElements();
    }
    // The scripts above were sent first: they run before the page freezes.
    freezeUnlessShown();
}

void KavioBrowserSource::setShouldRender(bool shouldRender)
{
    if (shouldRender == shouldRender_ || !page_)
        return;
    shouldRender_ = shouldRender;
    if (shouldRender) {
        page_->setFrozen(false);
        if (shouldreloadwhenstartrendering_) {
            shouldreloadwhenstartrendering_ = false;
            loadURL(loadedurl_);
        }
        // The page may have changed while paused, and need not change again.
        grabTimer_->start(0);
        KLOG_VERBOSE("capture started - error: (null), fps: {}", renderingfps_.load());
        return;
    }
    if (shouldUnloadOnPause_)
        unloadPage();
    else
        pauseVideoElements();
    grabTimer_->stop();
    freezeUnlessShown();
}

void KavioBrowserSource::setRenderingFPS(std::int32_t fps)
{
    renderingfps_ = fps;
}

std::chrono::nanoseconds KavioBrowserSource::framePeriod() const
{
    const std::int32_t fps = renderingfps_;
    return std::chrono::nanoseconds(std::int64_t(1e9 / (fps > 0 ? double(fps) : 30.0)));
}

void KavioBrowserSource::pageChanged(const WebPageRenderer::GLPicture* picture)
{
    pictureInGL_ = picture != nullptr;
    if (!shouldRender_ || !grabTimer_)
        return;
    using namespace std::chrono;
    const nanoseconds period = framePeriod();
    const steady_clock::time_point now = steady_clock::now();
    // A drawing a little early for its slot takes it: the next may be a whole period away.
    const bool due = copyDue_ || (!grabTimer_->isActive() && now >= lastGrab_ + period * 3 / 4);
    copyDue_ = false;
    if (due) {
        if (picture && copyPicture(*picture)) {
            grabTimer_->stop();
            lastGrab_ = now;
            return;
        }
        // This frame is read back, as soon as the drawing is over.
        readBackDue_ = true;
        grabTimer_->start(0);
        return;
    }
    // The slot takes the next drawing, or the newest again, so one between slots is never lost.
    if (!grabTimer_->isActive())
        grabTimer_->start(std::max(duration_cast<milliseconds>(lastGrab_ + period - now), milliseconds(0)));
}

bool KavioBrowserSource::copyPicture(const WebPageRenderer::GLPicture& picture)
{
    if (!fences_ || copyFailed_)
        return false;
    std::shared_ptr<GpuTexture> target = freeTexture(picture.size);
    if (!target || !GpuSharedCopy::canWrite(*target, picture.context))
        return false;
    const GpuSharedCopy::Fence fence = GpuSharedCopy::copyFramebuffer(picture.context, picture.framebuffer, *target);
    if (!fence)
        return false;
    const std::uint64_t grab = ++newestGrab_;
    framesqueue_->async([this, target = std::move(target), fence, grab] {
        if (!fences_->wait(fence, kCopyTimeout)) {
            KLOG_ERROR("a copy of the page on the GPU did not finish: the page is read back from now on");
            copyFailed_ = true;
            // The slot this copy stood for is read back; the timer goes before this queue does.
            QMetaObject::invokeMethod(grabTimer_.get(), [this] {
                if (shouldRender_)
                    grabTimer_->start(0);
            });
            return;
        }
        if (grab == newestGrab_.load())
            frames_.publish(target);
    });
    return true;
}

std::shared_ptr<GpuTexture> KavioBrowserSource::freeTexture(QSize size)
{
    std::shared_ptr<GpuTexture>* spare = nullptr;
    for (std::shared_ptr<GpuTexture>& texture : pool_) {
        // Held elsewhere: published, waited for on the queue, or drawn by the render thread.
        if (texture && texture.use_count() > 1)
            continue;
        if (texture && QSize(int(texture->width()), int(texture->height())) == size) {
            // Let go on another thread: its reads come before our copy (the copy returned
            // increments the count with acquire-release in libstdc++, reading that release).
            return texture;
        }
        spare = &texture;
    }
    if (!spare || !device_ || size.isEmpty())
        return nullptr;
    GpuTextureDescriptor descriptor;
    descriptor.pixelFormat = GpuPixelFormat::BGRA8Unorm;
    descriptor.width = std::uint32_t(size.width());
    descriptor.height = std::uint32_t(size.height());
    *spare = device_->newTexture(descriptor);
    if (*spare)
        (*spare)->setLabel("web page source");
    return *spare;
}

void KavioBrowserSource::setRenderSize(QSizeF size)
{
    if (size == renderSize_ && !rendersizemultipliertagchanged_)
        return;
    rendersizemultipliertagchanged_ = false;
    renderSize_ = QSizeF(std::trunc(size.width() * rendersizemultiplier_), std::trunc(size.height() * rendersizemultiplier_));
    setWindowOriginToASafeArea();
}

void KavioBrowserSource::setRenderSizeMultiplierTag(std::int32_t tag)
{
    if (tag == rendersizemultipliertag_)
        return;
    rendersizemultipliertag_ = tag;
    rendersizemultiplier_ = multiplierForTag(tag);
    rendersizemultipliertagchanged_ = true;
}

QString KavioBrowserSource::customCSS() const
{
    return customCSS_;
}

void KavioBrowserSource::setCustomCSS(const QString& css)
{
    customCSS_ = css;
}

QWindow* KavioBrowserSource::webWindow() const
{
    return page_ ? page_->window() : nullptr;
}

void KavioBrowserSource::grabFrame()
{
    if (!page_ || !framesqueue_)
        return;
    if (pictureInGL_ && !readBackDue_ && !copyFailed_) {
        if (copyDue_) {
            // No drawing came for a whole period: the page draws its newest picture again.
            page_->redraw();
        } else {
            // The page's next drawing is copied, which spares it a drawing of our own.
            copyDue_ = true;
            grabTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(framePeriod()));
        }
        return;
    }
    lastGrab_ = std::chrono::steady_clock::now();
    readBackDue_ = false;
    QImage picture = page_->grab();
    if (picture.isNull())
        return;
    const std::uint64_t grab = ++newestGrab_;
    framesqueue_->async([this, picture = std::move(picture), grab] {
        if (grab == newestGrab_.load())
            frames_.publish(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    });
}

std::shared_ptr<GpuTexture> KavioBrowserSource::texture()
{
    return frames_.texture();
}

std::uint64_t KavioBrowserSource::frameCount() const
{
    return frames_.frameCount();
}

QVariantMap KavioBrowserSource::saveData() const
{
    return {{kKavioBrowserSourceCustomCSSKey, customCSS_},
            {kKavioBrowserSourceShouldUnloadOnPauseKey, shouldUnloadOnPause_},
            {kKavioBrowserSourceRenderSizeMultiplierTagKey, rendersizemultipliertag_}};
}

void KavioBrowserSource::loadWithData(const QVariantMap& data)
{
    const auto typed = [&](const QString& key, std::initializer_list<int> types) {
        const QVariant value = data.value(key);
        if (!value.isValid())
            return QVariant();
        if (std::find(types.begin(), types.end(), value.typeId()) == types.end()) {
            KLOG_WARN("web page source record: {} has the wrong type, ignored", key.toStdString());
            return QVariant();
        }
        return value;
    };
    if (const QVariant css = typed(kKavioBrowserSourceCustomCSSKey, {QMetaType::QString}); css.isValid()) {
        setCustomCSS(css.toString());
        if (!loadedurl_.isEmpty())
            loadURL(loadedurl_);
    }
    if (const QVariant unload = typed(kKavioBrowserSourceShouldUnloadOnPauseKey, {QMetaType::Bool}); unload.isValid())
        setShouldUnloadOnPause(unload.toBool());
    const QVariant tag = typed(kKavioBrowserSourceRenderSizeMultiplierTagKey,
                               {QMetaType::Int, QMetaType::LongLong, QMetaType::UInt, QMetaType::ULongLong});
    if (tag.isValid())
        setRenderSizeMultiplierTag(std::int32_t(tag.toLongLong()));
}

void KavioBrowserSource::removeResources()
{
    shouldRender_ = false;
    if (grabTimer_)
        grabTimer_->stop();
    page_.reset();
    ++newestGrab_;  // what is still queued is dropped
    if (framesqueue_) {
        framesqueue_->sync([this] {
            if (fences_)
                fences_->finish();
        });
        framesqueue_.reset();
    }
    fences_.reset();
    grabTimer_.reset();
    pool_ = {};
    frames_.clear();
}
