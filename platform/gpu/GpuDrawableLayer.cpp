#include "GpuDrawableLayer.h"

#include "GpuDevice.h"
#include "GpuDeviceCore.h"
#include "GpuTexture.h"
#include "Log.h"
#include "RealTimePost.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <QScreen>
#include <QWindow>

#include <vector>

// The window's own context, bound to the window alone: one context switched between the window
// and the offscreen surface makes the software rasteriser allocate the window's buffers anew at
// every present (a full-size shared-memory image a frame). On the device's X screen the context
// shares objects with the device and blits the drawable itself; a window on another screen
// cannot share them and gets a read-back copy.
struct GpuDrawableLayer::WindowContext {
    QScreen* screen = nullptr;
    bool sharesObjects = false;
    std::unique_ptr<QOpenGLContext> context;
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    GLuint framebuffer = 0;  // reads the drawable, or the copy on another screen
    GLuint texture = 0;      // the copy, on another screen only
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // grows with the picture, never per frame
    // Deleting the context frees its texture and framebuffer.
};

GpuDrawable::GpuDrawable(std::weak_ptr<GpuDrawableLayer> layer, std::shared_ptr<GpuTexture> texture)
    : layer_(std::move(layer))
    , texture_(std::move(texture))
{
}

void GpuDrawable::present()
{
    if (presented_)
        return;
    presented_ = true;
    // The present holds the texture until it has shown it; the drawable lets go of it now. A
    // picture shown as it is (a cue's frame) would otherwise stay held until the drawable is
    // reused, frames later, and its owner could not write it again meanwhile.
    if (const auto layer = layer_.lock())
        layer->present(std::move(texture_));
}

std::shared_ptr<GpuDrawableLayer> GpuDrawableLayer::create(std::shared_ptr<GpuDevice> device, QWindow* window)
{
    if (!device || !window)
        return nullptr;
    window->setSurfaceType(QSurface::OpenGLSurface);
    QSurfaceFormat format = window->requestedFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(0);  // presenting never waits for the display's refresh
    window->setFormat(format);
    std::shared_ptr<GpuDrawableLayer> layer(new GpuDrawableLayer(std::move(device), window));
    for (auto& drawable : layer->drawables_)
        drawable = std::make_shared<GpuDrawable>(layer, nullptr);
    return layer;
}

GpuDrawableLayer::GpuDrawableLayer(std::shared_ptr<GpuDevice> device, QWindow* window)
    : device_(std::move(device))
    , window_(window)
    , serial_(device_->core_->layersMade.fetch_add(1) + 1)
{
}

GpuDrawableLayer::~GpuDrawableLayer()
{
    detach();
    delete preparedRing_.exchange(nullptr);
}

void GpuDrawableLayer::setPixelFormat(GpuPixelFormat format)
{
    if (!GpuPixelFormats::isRenderable(format))
        return;
    if (format_.exchange(format, std::memory_order_relaxed) != format)
        prepareRing();
}

void GpuDrawableLayer::setDrawableSize(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t size = (std::uint64_t(width) << 32) | height;
    if (size_.exchange(size, std::memory_order_relaxed) != size)
        prepareRing();
}

void GpuDrawableLayer::prepareRing()
{
    const std::uint64_t size = size_.load(std::memory_order_relaxed);
    const GpuTextureDescriptor descriptor{pixelFormat(), std::uint32_t(size >> 32), std::uint32_t(size & 0xffffffffu)};
    if (RealTimeThread::currentRole() || descriptor.width == 0 || descriptor.height == 0)
        return;
    auto ring = std::make_unique<Ring>();
    for (auto& texture : ring->textures)
        if (!(texture = device_->newTextureAhead(descriptor)))
            return;
    delete preparedRing_.exchange(ring.release(), std::memory_order_acq_rel);
}

std::shared_ptr<GpuDrawable> GpuDrawableLayer::nextDrawable()
{
    const std::uint64_t size = size_.load(std::memory_order_relaxed);
    const auto width = std::uint32_t(size >> 32);
    const auto height = std::uint32_t(size & 0xffffffffu);
    const GpuPixelFormat format = pixelFormat();
    if (width == 0 || height == 0)
        return nullptr;
    const auto fits = [&](const std::shared_ptr<GpuTexture>& texture) {
        return texture && texture->width() == width && texture->height() == height && texture->pixelFormat() == format;
    };
    // A ring made ahead for this size and format is taken whole; the textures it replaces (held
    // by drawables under way, or by nothing) are let go on the hand-off thread.
    if (!fits(ring_.textures[next_]))
        if (Ring* prepared = preparedRing_.exchange(nullptr, std::memory_order_acq_rel)) {
            if (fits(prepared->textures[0]))
                std::swap(ring_, *prepared);
            RealTimeThread::handOff([prepared] { delete prepared; });
        }
    auto& texture = ring_.textures[next_];
    next_ = (next_ + 1) % kRingSize;
    if (!fits(texture))
        RealTimeThread::releaseElsewhere(std::exchange(texture, device_->newTexture({format, width, height})));
    if (!texture)
        return nullptr;
    return reusedDrawable(texture);
}

std::shared_ptr<GpuDrawable> GpuDrawableLayer::drawableShowing(std::shared_ptr<GpuTexture> texture)
{
    return reusedDrawable(std::move(texture));
}

std::shared_ptr<GpuDrawable> GpuDrawableLayer::reusedDrawable(std::shared_ptr<GpuTexture> texture)
{
    // The next drawable nobody else holds any more; a new one only when every one is still held
    // (their presents are behind). The texture a reused one held is let go off this thread.
    int slot = nextDrawable_;
    for (int tried = 0; tried < kDrawables && drawables_[slot].use_count() != 1; ++tried)
        slot = (slot + 1) % kDrawables;
    auto& drawable = drawables_[slot];
    nextDrawable_ = (slot + 1) % kDrawables;
    if (drawable.use_count() != 1)
        drawable = std::make_shared<GpuDrawable>(weak_from_this(), nullptr);
    RealTimeThread::releaseElsewhere(std::exchange(drawable->texture_, std::move(texture)));
    drawable->presented_ = false;
    return drawable;
}

void GpuDrawableLayer::present(std::shared_ptr<GpuTexture> texture)
{
    device_->core_->postPresent(shared_from_this(), std::move(texture));
}

void GpuDrawableLayer::presentBatch(
    GpuDeviceCore& core,
    const std::vector<std::pair<std::shared_ptr<GpuDrawableLayer>, std::shared_ptr<GpuTexture>>>& presents)
{
    // First, with the device's context current: the contexts, the read-backs for other screens
    // and one fence for every window that shares the textures.
    std::vector<std::pair<QWindow*, WindowContext*>> shown(presents.size(), {nullptr, nullptr});
    GLsync drawn = nullptr;
    for (std::size_t i = 0; i < presents.size(); ++i) {
        const auto& [layer, texture] = presents[i];
        QWindow* window = layer->serial_ > core.presentsStoppedThrough ? layer->window_ : nullptr;
        WindowContext* own = window && window->handle() ? layer->windowContextFor(window) : nullptr;
        if (!own)
            continue;
        shown[i] = {window, own};
        if (!own->sharesObjects)
            layer->readBackForWindow(*own, *texture);
        else if (!drawn)
            drawn = core.gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    if (drawn)
        core.gl->glFlush();
    bool switched = false;
    for (std::size_t i = 0; i < presents.size(); ++i)
        if (const auto [window, own] = shown[i]; own) {
            presents[i].first->presentInWindow(*own, window, *presents[i].second, drawn);
            switched = true;
        }
    if (switched)
        core.context->makeCurrent(core.surface);
    if (drawn)
        core.gl->glDeleteSync(drawn);
}

GpuDrawableLayer::WindowContext* GpuDrawableLayer::windowContextFor(QWindow* window)
{
    QScreen* screen = window->screen();
    if (own_ && own_->screen == screen)
        return own_->gl ? own_.get() : nullptr;
    auto* core = device_->core_.get();
    QScreen* deviceScreen = core->context->screen();
    own_ = std::make_unique<WindowContext>();
    own_->screen = screen;
    own_->sharesObjects = !screen || !deviceScreen || screen->virtualSiblings().contains(deviceScreen);
    own_->context = std::make_unique<QOpenGLContext>();
    own_->context->setFormat(window->format());
    if (own_->sharesObjects)
        own_->context->setShareContext(core->context);
    else
        own_->context->setScreen(screen);
    const bool made = own_->context->create() && own_->context->makeCurrent(window);
    // A driver that refused to share gets the read-back copy, as another screen does.
    own_->sharesObjects = own_->sharesObjects && QOpenGLContext::areSharing(own_->context.get(), core->context);
    if (made) {
        own_->gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(own_->context.get());
        if (own_->gl && !own_->gl->initializeOpenGLFunctions())
            own_->gl = nullptr;
    }
    if (own_->gl) {
        own_->gl->glGenFramebuffers(1, &own_->framebuffer);
        if (!own_->sharesObjects)
            own_->gl->glGenTextures(1, &own_->texture);
    }
    // The present goes on with the device's context: it fences or reads back the drawable there.
    core->context->makeCurrent(core->surface);
    if (!own_->gl) {
        KLOG_ERROR("no OpenGL context for a window on screen {}", screen ? screen->name().toStdString() : "?");
        return nullptr;
    }
    return own_.get();
}

void GpuDrawableLayer::readBackForWindow(WindowContext& own, const GpuTexture& texture)
{
    auto* core = device_->core_.get();
    const std::uint32_t w = texture.width(), h = texture.height();
    own.pixels.resize(std::size_t(w) * h * 4);
    core->gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, core->framebufferFor(texture.glName()));
    core->gl->glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, own.pixels.data());
}

void GpuDrawableLayer::presentInWindow(WindowContext& own, QWindow* window, const GpuTexture& texture, void* drawn)
{
    const std::uint32_t w = texture.width(), h = texture.height();
    if (!own.context->makeCurrent(window))
        return;
    auto* gl = own.gl;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, own.framebuffer);
    if (own.sharesObjects) {
        // The window's context reads the drawable once the device's commands before it are done.
        gl->glWaitSync(static_cast<GLsync>(drawn), 0, GL_TIMEOUT_IGNORED);
        gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.glName(), 0);
    } else {
        gl->glBindTexture(GL_TEXTURE_2D, own.texture);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (own.width != w || own.height != h) {
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                             own.pixels.data());
            gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, own.texture, 0);
            own.width = w, own.height = h;
        } else {
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE,
                                own.pixels.data());
        }
    }
    const qreal ratio = window->devicePixelRatio();
    const auto targetWidth = GLint(window->width() * ratio), targetHeight = GLint(window->height() * ratio);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, own.context->defaultFramebufferObject());
    gl->glDisable(GL_SCISSOR_TEST);
    // Texture row 0 is the picture's top; the window's row 0 is its bottom. A picture of the
    // window's size is copied texel for texel, with no filtering to pay for.
    const bool scaled = targetWidth != GLint(w) || targetHeight != GLint(h);
    gl->glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, targetHeight, targetWidth, 0, GL_COLOR_BUFFER_BIT,
                          scaled ? GL_LINEAR : GL_NEAREST);
    own.context->swapBuffers(window);
    presented_.fetch_add(1, std::memory_order_relaxed);
}

void GpuDrawableLayer::detach()
{
    device_->runOnRenderThread([this] {
        window_ = nullptr;
        own_.reset();
    });
}
