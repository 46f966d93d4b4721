/*
 * Grabs one X11 window at a steady rate and keeps the newest picture for other threads to read.
 * setShouldRender makes or drops the timer, whose ticks run captureFrame on framesqueue_; that
 * copies the settings under mutex_, grabs, and publishes into frames_. The grabber is made, used
 * and dropped on that queue, so teardown goes timer, grabber, queue, then texture.
 */
#include "Sources/KavioWindowSource.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "X11WindowCapture.h"

#include <QImage>

KavioWindowSource::KavioWindowSource(QSizeF renderSize, std::int32_t renderFPS, std::uint32_t windowID, bool /*isCurrent*/,
                                     std::shared_ptr<GpuDevice> device)
    : frames_(std::move(device), "window source"),
      windowid_(windowID),
      renderSize_(renderSize),
      renderingfps_(renderFPS),
      framesqueue_(std::make_unique<DispatchQueue>("com.dalvek.windowsource"))
{
}

KavioWindowSource::~KavioWindowSource()
{
    alive_.reset();
    removeResources();
}

void KavioWindowSource::setShouldRender(bool shouldRender)
{
    if (shouldRender == shouldRender_)
        return;
    shouldRender_ = shouldRender;
    if (shouldRender) {
        restartTimer();
        KLOG_VERBOSE("capture started - error: (null), fps: {}", renderingfps_.load());
    } else {
        timer_.reset();
        KLOG_VERBOSE("capture stopped!");
    }
}

void KavioWindowSource::restartTimer()
{
    timer_.reset();
    if (!framesqueue_)
        return;
    const std::int32_t rate = renderingfps_.load();
    // A rate of zero or below falls back to 30, which also keeps the divisions below from zero: 30
    // gives an interval of 33,333,333 ns.
    const double fps = rate > 0 ? double(rate) : 30.0;
    KLOG_VERBOSE("new captureConfig - {}x{} {}", long(renderSize_.width()), long(renderSize_.height()), 1.0 / fps);
    timer_ = std::make_unique<DispatchTimer>(*framesqueue_, std::chrono::nanoseconds(std::int64_t(1e9 / fps)),
                                             [this] { captureFrame(); });
    timer_->start();
}

void KavioWindowSource::setRenderingFPS(std::int32_t fps)
{
    // The render pass paces the source: it only notes the rate, and the capture timer (which
    // may be mid-capture) is restarted on the main thread, where the source lives and dies.
    if (renderingfps_.exchange(fps) == fps)
        return;
    // A paused source has no timer and stays paused; restartTimer reads the noted rate when
    // capture next starts.
    const auto restart = [this] {
        if (timer_)
            restartTimer();
    };
    if (DispatchQueue::isMainThread()) {
        restart();
        return;
    }
    // The source is destroyed on the main thread too, so it cannot go between the check and
    // restart().
    DispatchQueue::main().async([alive = std::weak_ptr(alive_), restart] {
        if (alive.lock())
            restart();
    });
}

void KavioWindowSource::setRenderSize(QSizeF size)
{
    std::lock_guard lock(mutex_);
    renderSize_ = size;
}

void KavioWindowSource::setShowCursor(bool showCursor)
{
    std::lock_guard lock(mutex_);
    showCursor_ = showCursor;
}

void KavioWindowSource::captureFrame()
{
    if (!capture_)
        capture_ = std::make_unique<X11WindowCapture>();
    QSize size;
    bool cursor = false;
    {
        // Held only while copying, so a setter on the main thread does not wait for a grab.
        std::lock_guard lock(mutex_);
        size = QSize(int(renderSize_.width()), int(renderSize_.height()));
        cursor = showCursor_;
    }
    // A window that is gone gives no picture: the last frame stays.
    frames_.publish(capture_->grab(windowid_, size, cursor));
}

std::shared_ptr<GpuTexture> KavioWindowSource::texture()
{
    return frames_.texture();
}

std::uint64_t KavioWindowSource::frameCount() const
{
    return frames_.frameCount();
}

QVariantMap KavioWindowSource::saveData() const
{
    return {{kKavioWindowSourceShowCursorKey, showCursor_}};
}

void KavioWindowSource::loadWithData(const QVariantMap& data)
{
    // A missing key gives an invalid QVariant and silently leaves the setting as it was.
    const QVariant value = data.value(kKavioWindowSourceShowCursorKey);
    if (value.typeId() == QMetaType::Bool)
        setShowCursor(value.toBool());
    else if (value.isValid())
        KLOG_WARN("window source record: \"showcursor\" is not a boolean, ignored");
}

void KavioWindowSource::removeResources()
{
    timer_.reset();
    if (framesqueue_) {
        // sync returns once the block has run, so the grabber is gone before its queue is. A later
        // call, such as the destructor's after an explicit one, finds no queue and skips this.
        framesqueue_->sync([this] { capture_.reset(); });
        framesqueue_.reset();
    }
    frames_.clear();
}
