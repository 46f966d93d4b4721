#include "Rendering/QVTMetalManager.h"

#include "Rendering/KavioRenderingSupport.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimeThread.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QThread>

#include <future>
#include <utility>

// Qt's own modules set the context that Qt::AA_ShareOpenGLContexts has every later context share
// with; the attribute alone makes one only as the application starts.
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

QOpenGLContext* ownShareContext = nullptr;
// The share context prepareDevice() makes off the GUI thread, until makeDevice() takes it. GUI
// thread.
std::future<QOpenGLContext*> preparedShareContext;
// The device prepareDevice() started, its context made on its own thread, until makeDevice()
// takes it. GUI thread.
std::shared_ptr<GpuDevice::Start> startedDevice;

void endSharedDeviceBeforeTheApplicationEnds()
{
    // A preparation still under way ends before the application does.
    if (preparedShareContext.valid())
        delete preparedShareContext.get();
    if (startedDevice)
        if (const auto device = GpuDevice::finishSystemDefaultDevice(std::exchange(startedDevice, nullptr)))
            device->end();
    if (const auto& device = QVTMetalManager::sharedManager().device())
        device->end();
    if (ownShareContext) {
        qt_gl_set_global_share_context(nullptr);
        delete std::exchange(ownShareContext, nullptr);
    }
}

// The context every later OpenGL context shares objects with: a web page's picture is copied on
// the GPU from its render widget (GpuSharedCopy.h), and the web engine, loaded with the first
// page, asks for the attribute. Made on any thread: the first context loads the OpenGL driver,
// which takes long. Handed to the GUI thread, which owns it. nullptr when none can be made.
QOpenGLContext* makeShareContext(QThread* guiThread)
{
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create())
        return nullptr;
    context->moveToThread(guiThread);
    return context.release();
}

// Once: the device and the share context end, and a preparation under way is waited for, while
// the application object still lives.
void endBeforeTheApplicationEnds()
{
    static bool added = false;
    if (!std::exchange(added, true))
        qAddPostRoutine(endSharedDeviceBeforeTheApplicationEnds);
}

// Every OpenGL context made from here on shares objects with `context`. GUI thread.
void shareQtContexts(QOpenGLContext* context)
{
    if (!context)
        return;
    ownShareContext = context;
    qt_gl_set_global_share_context(ownShareContext);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace

QVTMetalManager& QVTMetalManager::sharedManager()
{
    // Never destroyed, but its device ends with the application object: a render thread still
    // running at exit would call into a GL driver that the exit is already unloading, and
    // textures released by static holders would have it do so.
    static QVTMetalManager* manager = new QVTMetalManager;
    return *manager;
}

QVTMetalManager::QVTMetalManager(std::shared_ptr<GpuDevice> device)
{
    setDevice(std::move(device));
}

void QVTMetalManager::setDevice(std::shared_ptr<GpuDevice> device)
{
    device_ = std::move(device);
    if (device_) {
        commandQueue_.store(device_->newCommandQueue());
        library_ = device_->newDefaultLibrary();
        KLOG_INFO("Metal device will be  {}", device_->name());
    }
    deviceSet_.store(true, std::memory_order_release);
}

bool QVTMetalManager::prepareDevice()
{
    if (deviceSet_.load(std::memory_order_acquire))
        return false;
    if (preparedShareContext.valid() || startedDevice)
        return true;
    endBeforeTheApplicationEnds();
    // Once the share context is made, the device's surface is made in a turn of its own and its
    // context on its render thread; the device is taken in a turn after that.
    const auto startDeviceInATurnOfItsOwn = [this] {
        DispatchQueue::main().async([this] {
            if (deviceSet_.load(std::memory_order_acquire) || startedDevice)
                return;
            if (preparedShareContext.valid())
                shareQtContexts(preparedShareContext.get());
            startedDevice = GpuDevice::startSystemDefaultDevice([this] { DispatchQueue::main().async([this] { makeDevice(); }); });
        });
    };
    // Nothing to load ahead when the application made its context itself.
    if (QOpenGLContext::globalShareContext()) {
        startDeviceInATurnOfItsOwn();
        return true;
    }
    GpuDevice::settlePlatformOpenGL();
    preparedShareContext = std::async(std::launch::async, [gui = QCoreApplication::instance()->thread(), startDeviceInATurnOfItsOwn] {
        QOpenGLContext* context = makeShareContext(gui);
        startDeviceInATurnOfItsOwn();
        return context;
    });
    return true;
}

bool QVTMetalManager::makeDevice()
{
    if (deviceSet_.load(std::memory_order_acquire))
        return device_ != nullptr;
    if (preparedShareContext.valid())
        shareQtContexts(preparedShareContext.get());
    else if (!QOpenGLContext::globalShareContext())
        shareQtContexts(makeShareContext(QCoreApplication::instance()->thread()));
    std::string error;
    setDevice(GpuDevice::finishSystemDefaultDevice(
        startedDevice ? std::exchange(startedDevice, nullptr) : GpuDevice::startSystemDefaultDevice({}), &error));
    if (!device_)
        KLOG_ERROR("no GPU device: {}", error);
    if (device_ || ownShareContext)
        endBeforeTheApplicationEnds();
    NotificationCenter::defaultCenter().post(kKavioMetalDeviceReadyNotification, this);
    return device_ != nullptr;
}

const std::shared_ptr<GpuDevice>& QVTMetalManager::device() const
{
    static const std::shared_ptr<GpuDevice> none;
    return deviceSet_.load(std::memory_order_acquire) ? device_ : none;
}

const std::shared_ptr<GpuLibrary>& QVTMetalManager::library() const
{
    static const std::shared_ptr<GpuLibrary> none;
    return deviceSet_.load(std::memory_order_acquire) ? library_ : none;
}

std::shared_ptr<GpuCommandQueue> QVTMetalManager::commandQueue() const
{
    return commandQueue_.load();
}

void QVTMetalManager::createCurrentCommandBuffer()
{
    auto queue = commandQueue();
    commandBuffer_ = queue ? queue->commandBuffer() : nullptr;
}

std::shared_ptr<GpuTexture> QVTMetalManager::clearTextureWithSize(double width, double height)
{
    const auto& device = this->device();
    if (!device || !(width >= 1.0) || !(height >= 1.0))
        return nullptr;
    const auto w = std::uint32_t(width);
    const auto h = std::uint32_t(height);
    const GpuPixelFormat format = isHighBitDepth() ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm;
    auto texture = cleartexture.load();
    if (!texture || texture->width() != w || texture->height() != h || texture->pixelFormat() != format) {
        texture = device->newTexture({format, w, h});
        cleartexture.store(texture);
    }
    return texture && texture->clearToZero() ? texture : nullptr;
}

QVTMatteColor QVTMetalManager::matteColor() const
{
    for (;;) {
        const std::uint32_t before = matteSequence_.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        // Acquire loads keep the second count read after them.
        QVTMatteColor color{matte_[0].load(std::memory_order_acquire), matte_[1].load(std::memory_order_acquire),
                            matte_[2].load(std::memory_order_acquire), matte_[3].load(std::memory_order_acquire)};
        if (matteSequence_.load(std::memory_order_relaxed) == before)
            return color;
    }
}

void QVTMetalManager::setMatteColor(const QVTMatteColor& color)
{
    std::lock_guard lock(matteWriteLock_);
    const std::uint32_t sequence = matteSequence_.load(std::memory_order_relaxed);
    matteSequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees one of them sees the odd count before it too.
    matte_[0].store(color.red, std::memory_order_release);
    matte_[1].store(color.green, std::memory_order_release);
    matte_[2].store(color.blue, std::memory_order_release);
    matte_[3].store(color.alpha, std::memory_order_release);
    matteSequence_.store(sequence + 2, std::memory_order_release);
    KavioRenderingSupport::setNeedsRender();
}

std::shared_ptr<GpuRenderPipeline> QVTMetalManager::sharedPipeline(
    const std::string& key, const std::function<std::shared_ptr<GpuRenderPipeline>()>& make)
{
    // Made under the lock: two renderers asking at once make the pipeline once. A real-time thread
    // only tries it (another thread may hold it while the GPU's thread links) and otherwise
    // makes its own.
    const auto hold = RealTimeThread::lockForReading(pipelinesLock_);
    if (!hold.owns_lock())
        return make();
    auto& pipeline = pipelines_[key];
    if (!pipeline)
        pipeline = make();
    return pipeline;
}

void QVTMetalManager::removeResources()
{
    commandQueue_.store(nullptr);
}
