#include "GpuDevice.h"

#include "GpuCommandBuffer.h"
#include "GpuDeviceCore.h"
#include "GpuDrawableLayer.h"
#include "GpuLibrary.h"
#include "GpuTexture.h"
#include "Log.h"
#include "RealTimeThread.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qopenglcontext_platform.h>
#include <QOpenGLVersionFunctionsFactory>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <optional>

namespace {

QSurfaceFormat requestedFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

// How long the render thread, with nothing queued, waits at a time on the oldest fence in
// flight: the wait ends as the GPU signals it, so completions run at once, and a task queued
// meanwhile waits at most this long.
constexpr GLuint64 kFenceWaitNanoseconds = 50'000;

// One value handed from the render thread to a thread waiting for it on its own stack. The
// value is set and signalled under the lock, so the waiter cannot leave (and free this) before
// the render thread is done with it.
template <typename T>
class Handover {
public:
    void set(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        set_.notify_one();
    }
    T take()
    {
        std::unique_lock lock(mutex_);
        set_.wait(lock, [this] { return value_.has_value(); });
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable set_;
    std::optional<T> value_;
};

std::atomic<int> g_realTimeWaits{0};

}  // namespace

void reportRealTimeGpuWait(const char* cause)
{
    const char* role = RealTimeThread::currentRole();
    if (!role)
        return;
    g_realTimeWaits.fetch_add(1, std::memory_order_relaxed);
    RealTimeThread::reportQueueWait(role, cause);
}

// ---------------------------------------------------------------------------------------------
// GpuDeviceCore

GpuDeviceCore::GpuDeviceCore()
    : ring(new Queued[kRingSize])
{
}

bool GpuDeviceCore::enqueue(Queued item)
{
    // A real-time thread's ring: a try of its flag (another real-time thread may hold it) and
    // a free slot, or the lock after all. The ticket is taken with the flag or the lock held, so
    // each queue keeps its tickets in order.
    if (RealTimeThread::currentRole() && !ringBusy.test_and_set(std::memory_order_acquire)) {
        if (closed.load(std::memory_order_acquire)) {
            ringBusy.clear(std::memory_order_release);
            return false;
        }
        const std::size_t tail = ringTail.load(std::memory_order_relaxed);
        const bool room = tail - ringHead.load(std::memory_order_acquire) < kRingSize;
        if (room) {
            item.ticket = nextTicket.fetch_add(1, std::memory_order_relaxed);
            ring[tail % kRingSize] = std::move(item);
            ringTail.store(tail + 1, std::memory_order_release);
        }
        ringBusy.clear(std::memory_order_release);
        if (room) {
            wakeRenderThread();
            return true;
        }
    }
    {
        std::lock_guard lock(mutex);
        if (quitting || ended)
            return false;
        item.ticket = nextTicket.fetch_add(1, std::memory_order_relaxed);
        tasks.push_back(std::move(item));
    }
    wakeRenderThread();
    return true;
}

bool GpuDeviceCore::takeNext(Queued& item)
{
    // Under the lock, so that an item of either queue that was queued before another is seen
    // with it: the lower ticket goes first.
    std::lock_guard lock(mutex);
    const std::size_t head = ringHead.load(std::memory_order_relaxed);
    Queued* fromRing = head != ringTail.load(std::memory_order_acquire) ? &ring[head % kRingSize] : nullptr;
    if (!tasks.empty() && (!fromRing || tasks.front().ticket < fromRing->ticket)) {
        item = std::move(tasks.front());
        tasks.pop_front();
        return true;
    }
    if (!fromRing)
        return false;
    item = std::move(*fromRing);
    ringHead.store(head + 1, std::memory_order_release);
    return true;
}

bool GpuDeviceCore::hasQueued()
{
    std::lock_guard lock(mutex);
    return !tasks.empty() || ringHead.load(std::memory_order_relaxed) != ringTail.load(std::memory_order_acquire);
}

void GpuDeviceCore::wakeRenderThread()
{
    queuedCount.fetch_add(1);
    if (sleeping.load())
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&queuedCount), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void GpuDeviceCore::sleepUntilQueued()
{
    // Announced before the queues are looked at: a task queued after the look bumps the count
    // the futex compares, or sees `sleeping` and wakes it.
    sleeping.store(true);
    const std::uint32_t seen = queuedCount.load();
    bool idle = !hasQueued();
    if (idle) {
        std::lock_guard lock(mutex);
        idle = !quitting;
    }
    if (idle)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&queuedCount), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    sleeping.store(false);
}

void GpuDeviceCore::quit()
{
    {
        std::lock_guard lock(mutex);
        quitting = true;
        closed.store(true);
    }
    wakeRenderThread();
}

bool GpuDeviceCore::post(Task task)
{
    Queued item;
    item.task = std::move(task);
    return enqueue(std::move(item));
}

bool GpuDeviceCore::postPresent(std::shared_ptr<GpuDrawableLayer> layer, std::shared_ptr<GpuTexture> texture)
{
    Queued item;
    item.layer = std::move(layer);
    item.texture = std::move(texture);
    return enqueue(std::move(item));
}

bool GpuDeviceCore::runSync(const std::function<void()>& task, const char* cause)
{
    if (onRenderThread()) {
        task();
        return true;
    }
    reportRealTimeGpuWait(cause);
    Handover<bool> done;
    if (!post([&task, &done] {
            task();
            done.set(true);
        }))
        return false;
    return done.take();
}

bool GpuDeviceCore::runOrQueue(Task task, const char* cause)
{
    if (RealTimeThread::currentRole() && !onRenderThread())
        return post(std::move(task));
    return runSync([&task] { task(); }, cause);
}

void GpuDeviceCore::run()
{
    Queued item, next;
    bool haveNext = false;
    for (;;) {
        bool took = haveNext;
        if (haveNext) {
            item = std::move(next);
            haveNext = false;
        } else {
            took = takeNext(item);
        }
        if (!took) {
            bool quit;
            {
                std::lock_guard lock(mutex);
                quit = quitting;
            }
            if (quit)
                break;
            if (inFlight.empty())
                sleepUntilQueued();
            else if (gl->glClientWaitSync(static_cast<GLsync>(inFlight.front().fence), 0, kFenceWaitNanoseconds)
                     != GL_TIMEOUT_EXPIRED)
                completeSignalled(false);
            continue;
        }
        if (item.layer) {
            // The presents queued one after another go as one batch.
            presentBatch.emplace_back(std::move(item.layer), std::move(item.texture));
            while ((haveNext = takeNext(next)) && next.layer)
                presentBatch.emplace_back(std::move(next.layer), std::move(next.texture));
            GpuDrawableLayer::presentBatch(*this, presentBatch);
            presentBatch.clear();
        } else {
            item.task();
            // What the task held is let go of before completions are looked at.
            item.task = nullptr;
        }
        completeSignalled(false);
    }
    completeSignalled(true);
}

void GpuDeviceCore::executeCommitted(const std::shared_ptr<GpuCommandBuffer>& buffer)
{
    buffer->execute(*this);
    GLsync fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl->glFlush();
    buffer->setStatus(GpuCommandBuffer::Status::Scheduled);
    inFlight.push_back({fence, buffer});
}

void GpuDeviceCore::completeSignalled(bool waitForAll)
{
    // Fences signal in submission order, so the oldest decides: handlers stay in commit order.
    while (!inFlight.empty()) {
        auto fence = static_cast<GLsync>(inFlight.front().fence);
        const GLuint64 timeout = waitForAll ? GL_TIMEOUT_IGNORED : 0;
        const GLenum result = gl->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
        if (result == GL_TIMEOUT_EXPIRED)
            return;
        gl->glDeleteSync(fence);
        auto buffer = std::move(inFlight.front().buffer);
        inFlight.pop_front();
        buffer->complete();
        buffer->released();
    }
}

unsigned GpuDeviceCore::framebufferFor(unsigned texture)
{
    auto found = framebuffers.find(texture);
    if (found != framebuffers.end())
        return found->second;
    GLuint framebuffer = 0;
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    framebuffers.emplace(texture, framebuffer);
    return framebuffer;
}

void GpuDeviceCore::deleteTexture(unsigned texture)
{
    auto found = framebuffers.find(texture);
    if (found != framebuffers.end()) {
        gl->glDeleteFramebuffers(1, &found->second);
        framebuffers.erase(found);
    }
    gl->glDeleteTextures(1, &texture);
}

// ---------------------------------------------------------------------------------------------
// GpuDevice

namespace {

// The render thread's start: makes the context current for good and the objects every pass
// uses. Answers an error text, empty on success.
std::string startContext(GpuDeviceCore& core)
{
    core.context = new QOpenGLContext;
    if (QOpenGLContext* share = QOpenGLContext::globalShareContext())
        core.context->setShareContext(share);
    core.context->setFormat(requestedFormat());
    if (!core.context->create())
        return "cannot create an OpenGL context";
    if (QOpenGLContext* share = QOpenGLContext::globalShareContext())
        core.sharesQtContexts = QOpenGLContext::areSharing(core.context, share);
    if (!core.context->makeCurrent(core.surface))
        return "cannot make the OpenGL context current";
    const QSurfaceFormat format = core.context->format();
    if (format.version() < qMakePair(3, 3) || format.profile() != QSurfaceFormat::CoreProfile)
        return "OpenGL 3.3 core profile is not available";
    core.gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(core.context);
    if (!core.gl || !core.gl->initializeOpenGLFunctions())
        return "cannot resolve the OpenGL 3.3 core functions";
    auto* gl = core.gl;
    core.rendererName = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
    gl->glGenVertexArrays(1, &core.vertexArray);
    gl->glBindVertexArray(core.vertexArray);
    gl->glGenBuffers(1, &core.vertexBuffer);
    gl->glGenBuffers(GLsizei(core.uniformBuffers.size()), core.uniformBuffers.data());
    gl->glGenFramebuffers(1, &core.readFramebuffer);
    gl->glGenSamplers(1, &core.nearestSampler);
    for (const GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
        gl->glSamplerParameteri(core.nearestSampler, filter, GL_NEAREST);
    for (const GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
        gl->glSamplerParameteri(core.nearestSampler, wrap, GL_CLAMP_TO_EDGE);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &core.maxTextureSize);
    return {};
}

void stopContext(GpuDeviceCore& core)
{
    if (core.gl) {
        core.gl->glFinish();
        // Deleting the context frees every object of it.
        core.framebuffers.clear();
        core.programs.clear();
    }
    core.context->doneCurrent();
    delete core.context;
    core.context = nullptr;
    core.gl = nullptr;
}

}  // namespace

class GpuDevice::Start {
public:
    std::shared_ptr<GpuDeviceCore> core;  // nullptr when the surface could not be made
    std::string failure;                  // why, then
    Handover<std::string> started;        // the context's making: an error text, empty on success
};

void GpuDevice::settlePlatformOpenGL()
{
    if (!qGuiApp)
        return;
#if QT_CONFIG(xcb)
    static_cast<void>(qGuiApp->nativeInterface<QNativeInterface::QX11Application>());
#endif
#if QT_CONFIG(xcb_glx_plugin)
    // Adopting no context: xcb chooses its OpenGL integration for it and answers nothing.
    QNativeInterface::QGLXContext::fromNative(nullptr);
#endif
}

std::shared_ptr<GpuDevice::Start> GpuDevice::startSystemDefaultDevice(std::function<void()> started)
{
    auto start = std::make_shared<Start>();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        start->failure = "no QGuiApplication";
        return start;
    }
    settlePlatformOpenGL();
    auto core = std::make_shared<GpuDeviceCore>();
    core->surface = new QOffscreenSurface;
    core->surface->setFormat(requestedFormat());
    core->surface->create();
    if (!core->surface->isValid()) {
        delete core->surface;
        start->failure = "cannot create an offscreen surface";
        return start;
    }
    core->thread = std::thread([raw = core.get(), start = start.get(), started = std::move(started)] {
        pthread_setname_np(pthread_self(), "kaviogpu");
        const std::string failure = startContext(*raw);
        if (!failure.empty()) {
            stopContext(*raw);
            {
                std::lock_guard lock(raw->mutex);
                raw->ended = true;
                raw->closed.store(true);
            }
            start->started.set(failure);
            if (started)
                started();
            return;
        }
        start->started.set({});
        if (started)
            started();
        raw->run();
        stopContext(*raw);
    });
    core->threadId = core->thread.get_id();
    start->core = std::move(core);
    return start;
}

std::shared_ptr<GpuDevice> GpuDevice::finishSystemDefaultDevice(const std::shared_ptr<Start>& start, std::string* error)
{
    std::string failure = start->failure;
    if (start->core && failure.empty()) {
        failure = start->started.take();
        if (failure.empty())
            return std::shared_ptr<GpuDevice>(new GpuDevice(std::move(start->core)));
        start->core->thread.join();
        delete start->core->surface;
        start->core.reset();
    }
    KLOG_ERROR("no GPU device: {}", failure);
    if (error)
        *error = failure;
    return nullptr;
}

std::shared_ptr<GpuDevice> GpuDevice::createSystemDefaultDevice(std::string* error)
{
    return finishSystemDefaultDevice(startSystemDefaultDevice({}), error);
}

GpuDevice::GpuDevice(std::shared_ptr<GpuDeviceCore> core)
    : core_(std::move(core))
{
}

GpuDevice::~GpuDevice()
{
    end();
}

void GpuDevice::end()
{
    core_->quit();
    if (core_->thread.joinable())
        core_->thread.join();
    // What never ran is let go of outside the lock: a layer it held may post as it goes.
    std::deque<GpuDeviceCore::Queued> dropped;
    {
        std::lock_guard lock(core_->mutex);
        core_->ended = true;
        dropped.swap(core_->tasks);
    }
    dropped.clear();
    GpuDeviceCore::Queued item;
    while (core_->takeNext(item))
        item = {};
    delete core_->surface;
    core_->surface = nullptr;
}

const std::string& GpuDevice::name() const
{
    return core_->rendererName;
}

bool GpuDevice::isRenderThread() const
{
    return core_->onRenderThread();
}

bool GpuDevice::runOnRenderThread(const std::function<void()>& task)
{
    return core_->runSync(task, "kaviogpu (task)");
}

void GpuDevice::stopPresenting()
{
    const std::uint64_t made = core_->layersMade.load();
    core_->runSync([core = core_.get(), made] { core->presentsStoppedThrough = made; }, "kaviogpu (stop presenting)");
}

int GpuDevice::realTimeWaitCount()
{
    return g_realTimeWaits.load(std::memory_order_relaxed);
}

std::shared_ptr<GpuCommandQueue> GpuDevice::newCommandQueue()
{
    return std::make_shared<GpuCommandQueue>(core_);
}

std::shared_ptr<GpuLibrary> GpuDevice::newDefaultLibrary()
{
    return std::make_shared<GpuLibrary>(core_, ":/shaders");
}

std::shared_ptr<GpuTexture> GpuDevice::newTexture(const GpuTextureDescriptor& descriptor)
{
    return makeTexture(descriptor, !RealTimeThread::currentRole());
}

std::shared_ptr<GpuTexture> GpuDevice::newTextureAhead(const GpuTextureDescriptor& descriptor)
{
    return makeTexture(descriptor, false);
}

std::shared_ptr<GpuTexture> GpuDevice::makeTexture(const GpuTextureDescriptor& descriptor, bool waits)
{
    const GpuPixelFormat format = descriptor.pixelFormat;
    const auto maxSize = std::uint32_t(std::max(core_->maxTextureSize, 0));
    if (format == GpuPixelFormat::Invalid || descriptor.width == 0 || descriptor.height == 0
        || descriptor.width > maxSize || descriptor.height > maxSize)
        return nullptr;
    auto name = std::make_shared<unsigned>(0);
    GpuDeviceCore::Task make = [core = core_.get(), name, descriptor] {
        auto* gl = core->gl;
        const GpuPixelFormat format = descriptor.pixelFormat;
        while (gl->glGetError() != GL_NO_ERROR) {
        }
        GLuint made = 0;
        gl->glGenTextures(1, &made);
        gl->glBindTexture(GL_TEXTURE_2D, made);
        // Integer texels cannot be filtered: a linear filter would leave the texture incomplete.
        const GLint filter = format == GpuPixelFormat::RGBA32Uint ? GL_NEAREST : GL_LINEAR;
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Padded pixels are stored as they came, in RGBA's byte order (a plain copy, where a
        // BGRA upload is swizzled by some drivers); the sampler swaps BGRX's R and B back and
        // reads the padding as opaque: no pass over the pixels.
        if (GpuPixelFormats::hasPaddingAlpha(format)) {
            const bool swapped = format == GpuPixelFormat::BGRX8Unorm;
            const GLint swizzle[4] = {swapped ? GL_BLUE : GL_RED, GL_GREEN, swapped ? GL_RED : GL_BLUE, GL_ONE};
            gl->glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
        const GLsizei w = GLsizei(descriptor.width);
        const GLsizei h = GLsizei(descriptor.height);
        const GpuGLFormat gl_format = glFormatFor(format);
        if (GpuPixelFormats::isCompressed(format)) {
            const auto bytes = GLsizei(GpuPixelFormats::imageBytes(format, descriptor.width, descriptor.height));
            gl->glCompressedTexImage2D(GL_TEXTURE_2D, 0, gl_format.internal, w, h, 0, bytes, nullptr);
        } else {
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GLint(gl_format.internal), w, h, 0, gl_format.format, gl_format.type,
                             nullptr);
        }
        if (gl->glGetError() != GL_NO_ERROR) {
            gl->glDeleteTextures(1, &made);
            made = 0;
            KLOG_ERROR("no texture of {}x{}: the driver refused its storage", w, h);
        }
        // Other contexts of the share group may write it next (GpuSharedCopy): its storage must
        // have reached the driver first.
        gl->glFlush();
        *name = made;
    };
    // On the render thread the task runs inline, so the texture is known good at once; made in a
    // queued task, only once it ran.
    const bool inline_ = waits || core_->onRenderThread();
    const bool done = inline_ ? core_->runSync([&make] { make(); }, "kaviogpu (texture)") : core_->post(std::move(make));
    if (!done || (inline_ && *name == 0))
        return nullptr;
    return std::make_shared<GpuTexture>(core_, std::move(name), descriptor);
}

// ---------------------------------------------------------------------------------------------
// GpuCommandQueue

namespace {
// Commands a reused buffer keeps room for: a frame of several cues and outputs.
constexpr std::size_t kReservedCommands = 256;
}  // namespace

GpuCommandQueue::GpuCommandQueue(std::shared_ptr<GpuDeviceCore> core)
    : core_(std::move(core))
{
    reused_.reserve(kReused);
    for (std::size_t i = 0; i < kReused; ++i)
        reused_.push_back(std::make_shared<GpuCommandBuffer>(core_, kReservedCommands));
}

std::shared_ptr<GpuCommandBuffer> GpuCommandQueue::commandBuffer()
{
    if (RealTimeThread::currentRole() && !taking_.test_and_set(std::memory_order_acquire)) {
        std::shared_ptr<GpuCommandBuffer> found;
        for (std::size_t i = 0; i < kReused && !found; ++i) {
            auto& buffer = reused_[(next_ + i) % kReused];
            // Held by the queue alone, it cannot be taken by anyone else while this thread looks.
            if (buffer.use_count() == 1 && buffer->isReusable()) {
                buffer->reuse();
                found = buffer;
                next_ = (next_ + i + 1) % kReused;
            }
        }
        taking_.clear(std::memory_order_release);
        if (found)
            return found;
    }
    return std::make_shared<GpuCommandBuffer>(core_);
}
