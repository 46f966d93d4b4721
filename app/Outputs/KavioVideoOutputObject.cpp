/*
 * Runs one video output: its window and view, the drawing of a frame into it, the delivery to a
 * Syphon, NDI or DeckLink sink, its saved record and its test card. A frame enters
 * renderWithTexture, is drawn by the view, and for the sink kinds is copied into the output
 * texture; a completion handler then publishes it or reads it back and sends it. The read-back
 * buffers belong to those handlers, while the streamer is changed on the output's own queue. Sinks
 * sit in atomic slots that setVideoOutputType fills and empties, and handlers hold the output
 * weakly and look again at its state before they send.
 */
#include "Outputs/KavioVideoOutputObject.h"

#include "Outputs/KavioDecklinkOutput.h"
#include "Interfaces/KavioVideoOutputManagerInterface.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"
#include "Support/KavioAddons.h"
#include "Support/KavioFonts.h"
#include "Views/KavioControlStyle.h"

#include "DispatchQueue.h"
#include "GpuCommandBuffer.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "QVTAudioStreamer.h"
#include "QVTNDISender.h"
#include "SyphonDirectory.h"
#include "SyphonServer.h"
#include "UserDefaults.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QWindow>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The output's borderless window; tells its output when the pointer comes and goes.
class KavioVideoOutputWindow : public QWindow {
public:
    explicit KavioVideoOutputWindow(KavioVideoOutputObject* owner)
        : owner_(owner)
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setTitle(QStringLiteral("Kavio Output"));
        // A placeholder size; takeScreen or orderFront sets the real geometry.
        resize(1, 1);
    }

    // Shows the window over `frame` of its screen. Going from hidden to shown is going full
    // screen: announced before, and again once the window is on its screen (its first expose,
    // or after a second at most, so a screen that never answers does not hold the preview).
    void takeScreen(const QRect& frame)
    {
        const bool entering = !isVisible();
        if (entering) {
            entering_ = true;
            NotificationCenter::defaultCenter().post(kKavioWindowWillEnterFullScreenNotification, this);
            // The window is the timer's context, so a window destroyed within the second takes the
            // pending call with it.
            QTimer::singleShot(1000, this, [this] { finishEntering(); });
        }
        setGeometry(frame);
        show();
        raise();
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            event->type() == QEvent::Enter ? owner_->mouseEntered() : owner_->mouseExited();
        }
        // Uncovered or shown again: the window's picture is drawn anew at the next frame.
        if (event->type() == QEvent::Expose) {
            KavioRenderingSupport::setNeedsRender();
            if (isExposed())
                finishEntering();
        }
        // Hidden before it got to its screen: the entering is over all the same.
        if (event->type() == QEvent::Hide)
            finishEntering();
        return QWindow::event(event);
    }

private:
    // Reached from the first expose, from a hide and from the timer, whichever comes first; the
    // flag lets one of them post and turns the later ones into no-ops.
    void finishEntering()
    {
        if (!entering_)
            return;
        entering_ = false;
        NotificationCenter::defaultCenter().post(kKavioWindowDidEnterFullScreenNotification, this);
    }

    KavioVideoOutputObject* owner_;  // owns this window
    bool entering_ = false;
};

// Appends exactly sizeof(T) bytes, so the type of the field passed in decides the record's layout:
// widening a field would shift what follows it and break the fixed sizes that fromData checks.
template <typename T>
void putLE(QByteArray& bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    bytes.append(raw, sizeof(T));
}

// Does no bounds check: callers test the record's full size first. The offset need not be aligned
// for T.
template <typename T>
T getLE(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

// Writes the float's bit pattern, not a converted number, so a value comes back from getFloatLE
// bit for bit.
void putFloatLE(QByteArray& bytes, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    putLE(bytes, bits);
}

float getFloatLE(const QByteArray& bytes, int offset)
{
    const auto bits = getLE<std::uint32_t>(bytes, offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

constexpr long kMaxWarpMode = 12;

// Every half float as an 8-bit channel value (clamped to 0-1), made once.
const std::array<std::uint8_t, 65536>& halfToByteTable()
{
    // A function-local static, so the first caller builds it and threads that arrive meanwhile
    // wait for it; the reference stays good for the whole process.
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (std::uint32_t h = 0; h < 65536; ++h) {
            const int exponent = int(h >> 10) & 0x1f;
            const int mantissa = int(h & 0x3ff);
            // Exponent 0 marks the subnormals, which have no implied leading 1. For 0x3800 the
            // exponent is 14 and the mantissa 0, which makes 0.5 and rounds to 128; 0x3c00 makes
            // 1.0 and gives 255.
            float value = exponent == 0 ? float(mantissa) * std::ldexp(1.0f, -24)
                                        : (1.0f + float(mantissa) / 1024.0f) * std::ldexp(1.0f, exponent - 15);
            // Negative numbers and NaN become 0 and positive infinity becomes 1, settled before
            // the rounding, which has no meaning for NaN.
            if ((h & 0x8000) || exponent == 0x1f)
                value = (h & 0x8000) ? 0.0f : (mantissa ? 0.0f : 1.0f);
            t[h] = std::uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }
        return t;
    }();
    return table;
}

// Guards both the loading of a record and the change of sinks: an unknown number must not tear
// down a sink that is running.
bool isKnownKind(long kind)
{
    return kind == KavioVideoOutputTypeScreen || kind == KavioVideoOutputTypeSyphon || kind == KavioVideoOutputTypeNDI
           || kind == KavioVideoOutputTypeDeckLink;
}

}  // namespace

// --- Raw records ----------------------------------------------------------------------------

QByteArray KavioScreenInfo::data() const
{
    QByteArray bytes;
    // The order is the format: fromData reads these four at offsets 0, 4, 8 and 12.
    putLE(bytes, serial), putLE(bytes, vendor), putLE(bytes, model), putLE(bytes, displayid);
    return bytes;
}

// Takes a record of exactly 16 bytes. On false the caller's value is untouched, which loadWithData
// relies on to keep what it had.
bool KavioScreenInfo::fromData(const QByteArray& data, KavioScreenInfo& info)
{
    if (data.size() != 16)
        return false;
    info = {getLE<std::uint32_t>(data, 0), getLE<std::uint32_t>(data, 4), getLE<std::uint32_t>(data, 8),
            getLE<std::uint32_t>(data, 12)};
    return true;
}

QByteArray KavioEdgeBlendSettings::data() const
{
    QByteArray bytes;
    // Four 64-bit widths fill bytes 0 to 31 and four floats bytes 32 to 47, which makes the 48
    // that fromData asks for.
    putLE(bytes, leftEdgeWidth), putLE(bytes, rightEdgeWidth), putLE(bytes, topEdgeWidth), putLE(bytes, bottomEdgeWidth);
    putFloatLE(bytes, leftEdgePower), putFloatLE(bytes, rightEdgePower);
    putFloatLE(bytes, topEdgePower), putFloatLE(bytes, bottomEdgePower);
    return bytes;
}

bool KavioEdgeBlendSettings::fromData(const QByteArray& data, KavioEdgeBlendSettings& settings)
{
    if (data.size() != 48)
        return false;
    settings = {getLE<std::int64_t>(data, 0),  getLE<std::int64_t>(data, 8), getLE<std::int64_t>(data, 16),
                getLE<std::int64_t>(data, 24), getFloatLE(data, 32),         getFloatLE(data, 36),
                getFloatLE(data, 40),          getFloatLE(data, 44)};
    return true;
}

QByteArray KavioCornerCoords::data() const
{
    QByteArray bytes;
    // Point i lies at byte 8 * i, x before y, so bottomLeft, the third, is at 16 and 20. The list
    // here and the one in fromData must keep the same order.
    for (const KavioPoint32& p : {topLeft, topRight, bottomLeft, bottomRight})
        putFloatLE(bytes, p.x), putFloatLE(bytes, p.y);
    return bytes;
}

bool KavioCornerCoords::fromData(const QByteArray& data, KavioCornerCoords& coords)
{
    if (data.size() != 32)
        return false;
    KavioPoint32* points[] = {&coords.topLeft, &coords.topRight, &coords.bottomLeft, &coords.bottomRight};
    for (int i = 0; i < 4; ++i)
        *points[i] = {getFloatLE(data, 8 * i), getFloatLE(data, 8 * i + 4)};
    return true;
}

// --- Life ------------------------------------------------------------------------------------

KavioVideoOutputObject::KavioVideoOutputObject(const QRectF& frame, bool highBitDepth, QVTMetalManager& gpu,
                                               std::shared_ptr<KavioAudioStreamersManagerInterface> streamers)
    : gpu_(gpu)
    , streamers_(std::move(streamers))
    , queue(std::make_unique<DispatchQueue>("com.dalvek.videooutput_queue"))
    , uuid_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , highbitdepth_(highBitDepth)
{
    // The window comes before the view, which is given a pointer to it.
    window_ = std::make_unique<KavioVideoOutputWindow>(this);
    mtkView_ = std::make_unique<KavioVideoOutputMTKView>(gpu_, window_.get(), highBitDepth);
    mtkView_->setFrame(QRectF(0, 0, 1920, 1080));
    KavioProjectionUniforms first;
    first.rows = first.cols = 0;
    mtkView_->setUniforms(first);
    // Also calls changed(), so the view and its first uniforms are in place by now.
    setFrame(frame);

    auto& defaults = UserDefaults::standardUserDefaults();
    if (defaults.hasKey("audioChannels"))
        audiochannels_.store(std::int32_t(defaults.integerForKey("audioChannels")));
    // An output may have no streamers manager; it then has no streamer, and the queued audio pulls
    // return at once.
    if (streamers_) {
        streamers_->createAudioStreamerWithUUID(uuid_);
        audiostreamer_ = streamers_->streamerWithUUID(uuid_);
    }
    // The callback holds a bare pointer to this output, so it has to be gone before the output is:
    // removeResources and the destructor both remove it.
    NotificationCenter::defaultCenter().addObserver(this, "KavioAudioChannelsChanged", nullptr,
                                                    [this](const Notification&) { audioChannelsChanged(); });
}

KavioVideoOutputObject::~KavioVideoOutputObject()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Takes the output out of service while frames may still be in flight. The flag goes down first,
// so the completion handlers of passes and held pictures return without sending; then the window,
// the streamer and the sinks go.
void KavioVideoOutputObject::removeResources()
{
    isFullscreen_.store(false);
    window_->hide();
    NotificationCenter::defaultCenter().removeObserver(this);
    mtkView_->removeResources();
    // Run on the output's queue and waited for: a pull already running ends first, and one queued
    // later finds no streamer and returns.
    queue->sync([this] {
        if (streamers_)
            streamers_->removeStreamerWithUUID(uuid_);
        QVTAudioStreamer::letGo(std::exchange(audiostreamer_, nullptr));
    });
    destroyTestCard();
    showCursorIfHidden();
    // Taken out of its slot before it is stopped, so another thread that loads the slot from now
    // on gets null and not a server on its way out.
    if (auto server = syphonserver_.exchange(nullptr))
        server->stop();
    if (auto sender = ndisender_.exchange(nullptr))
        sender->removeResources();
    decklinkoutput_.store(nullptr);
}

// Makes the sink of the new kind if there is none yet and drops those of the other kinds. Setting
// the same kind again keeps the sink, and with it a DeckLink sink's device. Index and frame should
// be set beforehand, since the NDI name and the size of the Syphon server are taken from them when
// the sink is made.
void KavioVideoOutputObject::setVideoOutputType(std::int32_t type)
{
    videoOutputType_.store(type);
    changed();
    mtkView_->setVideoOutputType(type);
    if (type == KavioVideoOutputTypeSyphon) {
        if (!syphonserver_.load()) {
            const QRectF frame = this->frame();
            syphonserver_.store(makeSharingServer(frame.isEmpty() ? QSize(1920, 1080) : frame.size().toSize()));
        }
    } else if (isKnownKind(type)) {
        if (auto server = syphonserver_.exchange(nullptr))
            server->stop();
    }
    // An unknown number is stored and passed to the view, but the sinks stay as they were.
    if (!isKnownKind(type))
        return;
    if (type == KavioVideoOutputTypeNDI) {
        if (!ndisender_.load()) {
            auto sender = QVTNDISender::initWithName(
                QString::asprintf("Kavio NDI #%llu", (unsigned long long)index()), highbitdepth_);
            // The streamer is changed on this queue, so it is read there too. The sender goes into
            // its slot only afterwards, so no other thread meets one without its audio source.
            queue->sync([&] { sender->setAudioSource(audiostreamer_); });
            ndisender_.store(sender);
        }
    } else if (auto sender = ndisender_.exchange(nullptr)) {
        sender->removeResources();
    }
    if (type == KavioVideoOutputTypeDeckLink) {
        if (!decklinkoutput_.load())
            decklinkoutput_.store(std::make_shared<KavioDecklinkOutput>(highbitdepth_));
    } else {
        decklinkoutput_.store(nullptr);
    }
}

// --- Showing ---------------------------------------------------------------------------------

void KavioVideoOutputObject::setFrame(const QRectF& frame)
{
    // Changes the record alone: the view and the window are moved by orderFront and
    // changeFrameIfNeeded.
    frame_.store(frame);
    changed();
}

void KavioVideoOutputObject::setColorMatteEnabled(bool on)
{
    colorMatteEnabled_.store(on);
    mtkView_->setShouldUseMatteColor(on);
    changed();
}

// Starts the output. Offline, it still resets its counters and counts as full screen, but neither
// view nor window is placed.
void KavioVideoOutputObject::orderFront()
{
    // An output on its screen draws even an empty show: the GPU's device is made now.
    gpu_.makeDevice();
    if (isOnline()) {
        const QRectF frame = this->frame();
        // The frame is in desktop coordinates and the view in its window's own, so a frame at
        // 1920, 0 of 1280 by 720 gives a view at 0, 0 of that size.
        mtkView_->setFrame(QRectF(QPointF(0, 0), frame.size()));
        if (videoOutputType() == KavioVideoOutputTypeScreen) {
            KLOG_INFO("orderFront frame: {}", stringFromRect(frame).toStdString());
            // With no screen for the stored display id the window keeps the one it has.
            if (QScreen* screen = GpuDisplays::screenForDisplayId(screenInfo().displayid))
                window_->setScreen(screen);
            static_cast<KavioVideoOutputWindow*>(window_.get())->takeScreen(frame.toRect());
        } else {
            // The sink kinds draw through the same view, but their window gets its size without
            // being shown.
            window_->setGeometry(frame.toRect());
        }
    }
    // Reset before the flag goes up, so the first frame takes one frame's worth of audio and not
    // the time since the last show, and the NDI and DeckLink counts start from their first frame.
    elapsedtime_.store(0);
    framecounter_.store(0);
    ndiAudioFrames_.store(0);
    isFullscreen_.store(true);
    changed();
}

// Ends the showing: the window goes, the view draws one cleared picture, and the sinks are left a
// request for a black frame, which handleClearOutputIfNeeded carries out.
void KavioVideoOutputObject::orderOut()
{
    window_->hide();
    isFullscreen_.store(false);
    mtkView_->setShouldOnlyClear(true);
    mtkView_->draw();
    // An empty render size means that no pass has set one, so there is no size for a black frame.
    if (!renderSize().isEmpty())
        shouldclearoutputs_.store(true);
    showCursorIfHidden();
    elapsedtime_.store(0);
    changed();
}

// May be called from another thread: the work is then posted to the main thread, where windows
// must be handled, and dropped if the output is gone by the time it runs.
void KavioVideoOutputObject::changeFrameIfNeeded(const QRectF& frame)
{
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main().async([weak = weak_from_this(), frame] {
            if (auto output = weak.lock())
                output->changeFrameIfNeeded(frame);
        });
        return;
    }
    if (frame == this->frame())
        return;
    setFrame(frame);
    mtkView_->setFrame(QRectF(QPointF(0, 0), frame.size()));
    // A window that is not in use is left alone; orderFront places it from the stored frame.
    if (isFullscreen() && isOnline())
        window_->setGeometry(frame.toRect());
}

void KavioVideoOutputObject::mouseEntered()
{
    if (!UserDefaults::standardUserDefaults().boolForKey("disableMouseCursorHide") || cursorhidden_)
        return;
    // Qt keeps override cursors on a stack, so each one set needs one restore. cursorhidden_ keeps
    // a second enter from pushing another, which a single leave would not undo.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    cursorhidden_ = true;
}

void KavioVideoOutputObject::mouseExited()
{
    showCursorIfHidden();
}

// Called on leaving and also from orderOut and removeResources, so that the pointer comes back
// even if the window goes away under it.
void KavioVideoOutputObject::showCursorIfHidden()
{
    if (!cursorhidden_)
        return;
    QGuiApplication::restoreOverrideCursor();
    cursorhidden_ = false;
}

// --- The pass --------------------------------------------------------------------------------

void KavioVideoOutputObject::renderWithTexture(const std::shared_ptr<GpuTexture>& texture,
                                               const std::shared_ptr<GpuTexture>& overlay, bool /*hasCaption*/,
                                               QSizeF atSize, std::uint16_t edgeBlendPaddingX,
                                               std::uint16_t edgeBlendPaddingY)
{
    const QSizeF viewSize = mtkView_->frameSize();
    // The render size follows the view, and the output texture is made anew when the view's size
    // or the input's changes. Without a device the slot holds null, and handOver then has nothing
    // to copy into.
    if (viewSize != renderSize() || atSize != inputTextureSize_) {
        inputTextureSize_ = atSize;
        renderSize_.store(viewSize);
        shouldRedrawTestCard_.store(true);
        KLOG_INFO("set new render size: {}", KavioRenderingSupport::sizeText(viewSize));
        const GpuPixelFormat format = highbitdepth_ ? GpuPixelFormat::RGBA16Float : GpuPixelFormat::BGRA8Unorm;
        outputTexture_.store(gpu_.device() ? gpu_.device()->newTexture({format, std::uint32_t(viewSize.width()),
                                                                         std::uint32_t(viewSize.height())})
                                           : nullptr);
    }
    const QSizeF size = viewSize;

    const KavioCornerCoords c = cornerCoords();
    KavioVideoOutputMTKView::Corners corners;
    corners.bottomLeft = {c.bottomLeft.x, c.bottomLeft.y};
    corners.bottomRight = {c.bottomRight.x, c.bottomRight.y};
    corners.topLeft = {c.topLeft.x, c.topLeft.y};
    corners.topRight = {c.topRight.x, c.topRight.y};
    mtkView_->setCorners(corners);

    const bool span = enableSpanMode();
    // With span mode off the grid is one by one, whatever span is stored.
    const KavioScreenSpan grid = span ? screenSpan() : KavioScreenSpan{1, 1};
    const KavioScreenLocation location = screenLocation();

    // A screen whose shape differs from the picture's by more than 0.01 becomes the destination
    // itself: 1024 by 768 (1.333) on 1920 by 1080 (1.778) gives 1920 by 1080. A 3840 by 2160
    // picture on that screen has the same ratio and keeps its own size.
    QSizeF destination = atSize;
    if (videoOutputType() == KavioVideoOutputTypeScreen && !size.isEmpty() && !atSize.isEmpty()
        && std::abs(size.width() / size.height() - atSize.width() / atSize.height()) > 0.01)
        destination = size;

    KavioProjectionUniforms u;
    u.enableSpanMode = span;
    u.rows = grid.rows, u.cols = grid.cols;
    u.row = location.row, u.col = location.col;
    u.edgeBlendPaddingX = edgeBlendPaddingX, u.edgeBlendPaddingY = edgeBlendPaddingY;
    // The size of the whole wall, not of this output's part: two columns of a 1920 wide input make
    // 3840.
    u.textureWidth = std::int32_t(grid.cols * atSize.width());
    u.textureHeight = std::int32_t(grid.rows * atSize.height());
    u.destinationWidth = std::int32_t(destination.width());
    u.destinationHeight = std::int32_t(destination.height());
    u.orientation = float(orientation());
    u.gamma = 1.0f;
    const KavioEdgeBlendSettings blend = edgeBlendSettings();
    u.left.gamma = blend.leftEdgePower, u.right.gamma = blend.rightEdgePower;
    u.top.gamma = blend.topEdgePower, u.bottom.gamma = blend.bottomEdgePower;
    if (edgeBlendEnabled() && !size.isEmpty()) {
        // The shader values are fractions of the view's side: 192 pixels on a 1920 wide view are
        // 0.1. With blending off or an empty view they keep their defaults, while the gammas are
        // set in either case.
        u.left.blending = float(blend.leftEdgeWidth / size.width());
        u.right.blending = float(blend.rightEdgeWidth / size.width());
        u.top.blending = float(blend.topEdgeWidth / size.height());
        u.bottom.blending = float(blend.bottomEdgeWidth / size.height());
        const QRectF frame = this->frame();
        if (frame.width() > 0 && frame.height() > 0 && frame.width() != double(float(atSize.width()))) {
            // Widths are set against the canvas: scale them into the frame, each axis by its own side.
            const float horizontal = float(atSize.width() / frame.width());
            const float vertical = float(atSize.height() / frame.height());
            for (KavioEdgeUniform* e : {&u.left, &u.right})
                e->blending = e->blending > 0 ? e->blending * horizontal : e->blending;
            for (KavioEdgeUniform* e : {&u.top, &u.bottom})
                e->blending = e->blending > 0 ? e->blending * vertical : e->blending;
        }
    }
    mtkView_->setUniforms(u);

    mtkView_->setTexture(texture);
    mtkView_->setOverLaytexture(overlay);
    // A pass without a picture still draws, as a clear, so the last one does not stay up.
    if (!texture)
        mtkView_->setShouldOnlyClear(true);
    mtkView_->setWarpMode(warpMode());
    mtkView_->draw();

    // A screen has its picture once drawn, so its audio follows here. For the sink kinds the audio
    // waits for the completion handler in handOver.
    if (videoOutputType() == KavioVideoOutputTypeScreen) {
        handleAudioOutput();
        return;
    }
    if (auto drawn = mtkView_->currentDrawableTexture())
        handOver(drawn, size);
}

void KavioVideoOutputObject::handOver(const std::shared_ptr<GpuTexture>& drawn, QSizeF size)
{
    // Copied behind the output's pass in the frame's own buffer, and read once the frame is
    // done: no command buffer, fence and completion round of its own a frame.
    auto target = outputTexture();
    auto buffer = gpu_.currentCommandBuffer();
    if (!target || !buffer)
        return;
    auto blit = buffer->blitCommandEncoder();
    // The smallest of the three sizes on each axis, since a drawable may lag behind a resize: 1280
    // by 720 drawn for a 1920 by 1080 target copies 1280 by 720 and stays inside both textures.
    const GpuRegion region{0, 0, std::min(std::uint32_t(size.width()), std::min(drawn->width(), target->width())),
                           std::min(std::uint32_t(size.height()), std::min(drawn->height(), target->height()))};
    blit->copyFromTexture(drawn, region, target, 0, 0);
    blit->endEncoding();
    buffer->addCompletedHandler([weak = weak_from_this()] {
        auto output = weak.lock();
        // Asked again at completion: a frame that ends after orderOut must not follow the
        // clearing.
        if (!output || !output->isFullscreen())
            return;
        // Read now and not when the frame was drawn, so after a change of kind the frame is
        // handled for the sink now in place.
        const auto kind = output->videoOutputType();
        if (kind == KavioVideoOutputTypeSyphon) {
            output->publishToSyphon();
            output->handleAudioOutput();
        } else if (kind == KavioVideoOutputTypeNDI || kind == KavioVideoOutputTypeDeckLink) {
            // Comes before the check for receivers, so the audio is pulled at its pace with nobody
            // watching too.
            output->handleAudioOutput();
            // Nobody watching an NDI output: its tally is still polled, nothing is read back.
            if (auto sender = output->ndiSender(); sender && !sender->hasReceivers()) {
                sender->checkTally();
                return;
            }
            QSize size;
            if (output->readBackOutputTexture(size))
                output->sendReadbackToSink(size);
        }
    });
}

// Stands in for a pass when the picture has not changed: the audio goes on, and NDI and DeckLink
// are sent the bytes of the last read-back again with no drawing and no new read-back.
void KavioVideoOutputObject::holdPicture()
{
    const auto kind = videoOutputType();
    if (kind == KavioVideoOutputTypeScreen) {
        // A screen's audio goes nowhere and nothing plays into it while frames are held: no pull
        // (two thread hops a frame at rest); the next pass pulls one frame's worth.
        elapsedtime_.store(0);
        return;
    }
    auto queue = gpu_.commandQueue();
    if (!queue) {
        handleAudioOutput();
        return;
    }
    // The buffer is empty and committed for its completion handler alone, so that readback_ is
    // used from the same place as after a drawn frame.
    auto buffer = queue->commandBuffer();
    buffer->addCompletedHandler([weak = weak_from_this()] {
        auto output = weak.lock();
        if (!output || !output->isFullscreen())
            return;
        output->handleAudioOutput();
        const auto kind = output->videoOutputType();
        const auto texture = output->outputTexture();
        if ((kind != KavioVideoOutputTypeNDI && kind != KavioVideoOutputTypeDeckLink) || !texture)
            return;
        if (auto sender = output->ndiSender(); sender && !sender->hasReceivers()) {
            sender->checkTally();
            return;
        }
        const QSize size(int(texture->width()), int(texture->height()));
        // The old bytes go out only if they fit the present texture: after a change from 1280 by
        // 720 to 1920 by 1080 there are 3686400 of them where 8294400 are needed, so nothing is
        // sent until a new frame is read back.
        if (output->readback_.size() == std::size_t(size.width()) * std::size_t(size.height()) * 4)
            output->sendReadbackToSink(size);
    });
    buffer->commit();
}

bool KavioVideoOutputObject::readBackOutputTexture(QSize& size)
{
    auto texture = outputTexture();
    if (!texture)
        return false;
    size = QSize(int(texture->width()), int(texture->height()));
    const std::size_t row = std::size_t(size.width()) * 4;
    // Four bytes a pixel with no padding between rows, which is what sendReadbackToSink and the
    // size test in holdPicture count on.
    readback_.resize(row * std::size_t(size.height()));
    return readBackTexture(*texture, readback_.data(), row);
}

// Fills rows with BGRA bytes whatever the texture's format. The caller's buffer must hold
// bytesPerRow times the height, and its rows may be longer than the picture. High bit depth goes
// through one shared scratch buffer, so two calls must not run at once.
bool KavioVideoOutputObject::readBackTexture(const GpuTexture& texture, std::uint8_t* rows, std::size_t bytesPerRow)
{
    const GpuRegion whole{0, 0, texture.width(), texture.height()};
    if (texture.pixelFormat() == GpuPixelFormat::BGRA8Unorm)
        return texture.getBytes(rows, bytesPerRow, whole);
    // High bit depth: half-float RGBA read back, then narrowed to BGRA.
    const std::size_t width = texture.width();
    readbackHalves_.resize(width * texture.height() * 4);
    // Four half floats of two bytes each make 8 bytes a pixel in the scratch buffer, against 4 in
    // the result.
    if (!texture.getBytes(readbackHalves_.data(), width * 8, whole))
        return false;
    const auto& narrow = halfToByteTable();
    for (std::size_t y = 0; y < texture.height(); ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint16_t* rgba = &readbackHalves_[(y * width + x) * 4];
            std::uint8_t* bgra = rows + y * bytesPerRow + x * 4;
            // Red and blue change places: a full red of 0x3c00 at rgba[0] ends as 255 at bgra[2].
            bgra[0] = narrow[rgba[2]], bgra[1] = narrow[rgba[1]], bgra[2] = narrow[rgba[0]], bgra[3] = narrow[rgba[3]];
        }
    return true;
}

void KavioVideoOutputObject::sendReadbackToSink(QSize size)
{
    const int row = size.width() * 4;
    // During a change from DeckLink to NDI both slots are filled for a moment; the NDI sender then
    // gets the frame.
    if (auto sender = ndiSender()) {
        const GpuTime rate = framerate();
        sender->sendMetalTexture(readback_.data(), row, QSizeF(size), convertToYUV(),
                                 {rate.timeValue, rate.timeScale, rate.flags});
    } else if (auto sink = decklinkOutput()) {
        sink->sendTexture(readback_.data(), row, QSizeF(size), convertToYUV());
    }
}

QString KavioVideoOutputObject::sharingName() const
{
    const QString name = QString::fromLatin1(kSyphonProgramOutputPrefix) + QString::number(index());
    return sharingShowName_.isEmpty() ? name : name + QStringLiteral(" - ") + sharingShowName_;
}

std::shared_ptr<SyphonServer> KavioVideoOutputObject::makeSharingServer(QSize size) const
{
    // The rate is fixed when the server is made. The name may come out different from
    // sharingName() if another source already uses it.
    const GpuTime rate = framerate();
    return std::make_shared<SyphonServer>(SyphonDirectory::sharedDirectory().unusedName(sharingName()), size,
                                          int(rate.timeValue), int(rate.timeScale));
}

// A server's name is set at its making, so a new show name means a new server of the same size. It
// is made first and put in the slot before the old one stops. With no server the name is just kept
// for the next one.
void KavioVideoOutputObject::setSharingShowName(const QString& show)
{
    if (show == sharingShowName_)
        return;
    sharingShowName_ = show;
    const auto server = syphonserver_.load();
    if (!server)
        return;
    if (auto old = syphonserver_.exchange(makeSharingServer(server->size())))
        old->stop();
}

void KavioVideoOutputObject::publishToSyphon()
{
    auto server = syphonserver_.load();
    const auto texture = outputTexture();
    if (!server || !texture)
        return;
    const QSize size(int(texture->width()), int(texture->height()));
    if (server->size() != size) {
        // The source follows the output's size: a new stream of the same name.
        const QString name = server->name();
        // Stopped before its successor is made, because both carry the same name.
        server->stop();
        const GpuTime rate = framerate();
        server = std::make_shared<SyphonServer>(name, size, int(rate.timeValue), int(rate.timeScale));
        // The new server goes in only where one is still held. If a change of kind or
        // removeResources has emptied the slot meanwhile, it is dropped and not brought back.
        std::shared_ptr<SyphonServer> expected = syphonserver_.load();
        if (!expected || !syphonserver_.compareExchange(expected, server))
            return;  // the kind changed meanwhile
    }
    // Read back straight into the source's buffer: no copy of the frame on the way.
    server->publishFrame(size, [this, texture = texture.get()](std::uint8_t* rows, std::size_t bytesPerRow) {
        return readBackTexture(*texture, rows, bytesPerRow);
    });
}

void KavioVideoOutputObject::handleClearOutputIfNeeded()
{
    // Reading the flag also lowers it, so one orderOut leads to one black frame at most; for a
    // screen or Syphon, or without a command queue, the request ends here.
    if (!shouldclearoutputs_.exchange(false))
        return;
    const auto kind = videoOutputType();
    auto queue = gpu_.commandQueue();
    if ((kind != KavioVideoOutputTypeNDI && kind != KavioVideoOutputTypeDeckLink) || !queue)
        return;
    // One black frame of the render size, sent from the completion thread like every frame, so
    // it never overlaps a hand-over.
    const QSize size = renderSize().toSize();
    auto buffer = queue->commandBuffer();
    buffer->addCompletedHandler([weak = weak_from_this(), size] {
        auto output = weak.lock();
        // Unlike the other handlers this one does not ask isFullscreen(): orderOut has already
        // lowered that flag, and the black frame would be lost.
        if (!output || size.isEmpty())
            return;
        output->readback_.assign(std::size_t(size.width()) * std::size_t(size.height()) * 4, 0);
        // The fourth byte of a BGRA pixel is its alpha, so bytes 3, 7, 11 and so on turn the
        // zeroed buffer into opaque black.
        for (std::size_t i = 3; i < output->readback_.size(); i += 4)
            output->readback_[i] = 255;
        output->sendReadbackToSink(size);
    });
    buffer->commit();
}

// --- Records ---------------------------------------------------------------------------------

QString KavioVideoOutputObject::stringFromRect(const QRectF& rect)
{
    // Seventeen significant digits bring a double back unchanged when read again. A frame at 1920,
    // 0 of 1280 by 720 is written as {{1920, 0}, {1280, 720}}.
    auto n = [](double v) { return QString::number(v, 'g', 17); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(n(rect.x()), n(rect.y()), n(rect.width()), n(rect.height()));
}

// Reads what stringFromRect writes, with spaces allowed between the parts. The rectangle is
// written only when all four numbers are good, so on false the caller's value stands.
bool KavioVideoOutputObject::rectFromString(const QString& text, QRectF& rect)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = match.captured(i + 1).toDouble(&ok);
        // The pattern checks characters, not numbers: "1-2" passes it and fails here, and so does
        // 1e999, which is too large for a double.
        if (!ok || !std::isfinite(v[i]))
            return false;
    }
    rect = QRectF(v[0], v[1], v[2], v[3]);
    return true;
}

QVariantMap KavioVideoOutputObject::saveData() const
{
    QVariantMap data;
    data.insert("frame", stringFromRect(frame()));
    // Empty names are left out, and loadWithData keeps its present name for a missing key. The
    // frame sharing screen is stored under a name of its own, which loadWithData turns back.
    if (!screenName().isEmpty())
        data.insert("screenName", screenName() == kFrameSharingScreenName ? kFrameSharingRecordName : screenName());
    data.insert("screenInfo", screenInfo().data());
    data.insert("orientation", QVariant::fromValue<qulonglong>(orientation()));
    data.insert("warpMode", QVariant::fromValue<qlonglong>(warpMode()));
    data.insert("enableSpanMode", enableSpanMode());
    data.insert("index", QVariant::fromValue<qulonglong>(index()));
    data.insert("edgeBlendEnabled", edgeBlendEnabled());
    data.insert("videoOutputType", videoOutputType());
    data.insert("timeOverlayEnabled", timeOverlayEnabled());
    data.insert("subtitlesEnabled", subtitlesEnabled());
    data.insert("colorMatteEnabled", colorMatteEnabled());
    if (!videoOutputFormatString().isEmpty())
        data.insert("videoOutputFormatString", videoOutputFormatString());
    data.insert("decklinkKeyer", decklinkKeyer());
    data.insert("edgeBlendSettings", edgeBlendSettings().data());
    data.insert("cornerCoords", cornerCoords().data());
    return data;
}

// Applies a saved record; an empty one changes nothing. Missing keys are treated in two ways:
// orientation, warp mode, span mode, index and the blend switch fall back to zero or false, while
// names, kind, overlays, blend settings and corners stay as they are. A value that is present but
// unusable is logged and the old one kept.
void KavioVideoOutputObject::loadWithData(const QVariantMap& data)
{
    if (data.isEmpty())
        return;
    QRectF frame;
    if (data.contains("frame") && !rectFromString(data.value("frame").toString(), frame)) {
        KLOG_ERROR("output record: unreadable frame \"{}\", kept", data.value("frame").toString().toStdString());
        frame = this->frame();
    }
    setFrame(frame);
    if (data.contains("screenName")) {
        const QString name = data.value("screenName").toString();
        setScreenName(name == kFrameSharingRecordName ? kFrameSharingScreenName : name);
    }

    KavioScreenInfo info = screenInfo();
    // The present display id is not carried over: it becomes 0 unless the record brings a valid
    // screenInfo with one of its own.
    info.displayid = 0;
    if (data.contains("screenInfo") && !KavioScreenInfo::fromData(data.value("screenInfo").toByteArray(), info))
        KLOG_ERROR("output record: \"screenInfo\" is not 16 bytes, kept");
    setScreenInfo(info);

    setOrientation(data.value("orientation").toULongLong());
    const long warp = data.value("warpMode").toLongLong();
    if (warp >= 0 && warp <= kMaxWarpMode)
        setWarpMode(warp);
    else
        KLOG_ERROR("output record: warp mode {} out of range, kept", warp);
    setEnableSpanMode(data.value("enableSpanMode").toBool());
    // Set before the kind below, which may make an NDI sender or a Syphon server named after the
    // index.
    setIndex(data.value("index").toULongLong());
    setEdgeBlendEnabled(data.value("edgeBlendEnabled").toBool());
    if (data.contains("videoOutputType")) {
        const long kind = data.value("videoOutputType").toLongLong();
        if (isKnownKind(kind))
            setVideoOutputType(std::int32_t(kind));
        else
            KLOG_ERROR("output record: unknown kind {}, kept", kind);
    }
    if (data.contains("timeOverlayEnabled"))
        setTimeOverlayEnabled(data.value("timeOverlayEnabled").toBool());
    if (data.contains("subtitlesEnabled"))
        setSubtitlesEnabled(data.value("subtitlesEnabled").toBool());
    if (data.contains("colorMatteEnabled"))
        setColorMatteEnabled(data.value("colorMatteEnabled").toBool());
    if (data.contains("videoOutputFormatString"))
        setVideoOutputFormatString(data.value("videoOutputFormatString").toString());
    // Only the word is stored here; the card itself is told by setDecklinkKeyer. A record without
    // the key means None.
    decklinkkeyer_.store(data.contains("decklinkKeyer") ? data.value("decklinkKeyer").toString()
                                                        : QStringLiteral("None"));

    KavioEdgeBlendSettings blend = edgeBlendSettings();
    if (data.contains("edgeBlendSettings")) {
        if (KavioEdgeBlendSettings::fromData(data.value("edgeBlendSettings").toByteArray(), blend))
            setEdgeBlendSettings(blend);
        else
            KLOG_ERROR("output record: \"edgeBlendSettings\" is not 48 bytes, kept");
    }
    KavioCornerCoords corners = cornerCoords();
    if (data.contains("cornerCoords")) {
        if (KavioCornerCoords::fromData(data.value("cornerCoords").toByteArray(), corners))
            setCornerCoords(corners);
        else
            KLOG_ERROR("output record: \"cornerCoords\" is not 32 bytes, kept");
    }
}

// Gives a picture of any size the output's corners and blending. The blend widths are divided by
// the output's frame and not by the size asked for, so 192 pixels of a 1920 wide frame are 0.1 in
// a 480 wide picture too.
KavioVideoOutputObject::ProjectionData KavioVideoOutputObject::projectionDataForRenderingHelperForSize(QSizeF size) const
{
    ProjectionData data;
    data.corners = cornerCoords();
    KavioProjectionUniforms& u = data.uniforms;
    u.textureWidth = u.destinationWidth = std::int32_t(size.width());
    u.textureHeight = u.destinationHeight = std::int32_t(size.height());
    const KavioEdgeBlendSettings blend = edgeBlendSettings();
    u.left.gamma = blend.leftEdgePower, u.right.gamma = blend.rightEdgePower;
    u.top.gamma = blend.topEdgePower, u.bottom.gamma = blend.bottomEdgePower;
    const QRectF frame = this->frame();
    if (edgeBlendEnabled() && frame.width() > 0 && frame.height() > 0) {
        u.left.blending = float(blend.leftEdgeWidth / frame.width());
        u.right.blending = float(blend.rightEdgeWidth / frame.width());
        u.top.blending = float(blend.topEdgeWidth / frame.height());
        u.bottom.blending = float(blend.bottomEdgeWidth / frame.height());
    }
    return data;
}

// --- Test card -------------------------------------------------------------------------------

void KavioVideoOutputObject::renderTestCardWithEdgeBlendPaddingX(std::uint64_t paddingX, std::uint64_t paddingY)
{
    // The card is looked at before the pass that may raise the flag, so a new size noticed in
    // renderWithTexture shows in the card from the next call on.
    if (!testCardTexture_ || shouldRedrawTestCard_.exchange(false))
        generateTestCardWithSize(frame().size(), paddingX, paddingY);
    // The paddings are already drawn into the card, so the pass gets none.
    renderWithTexture(testCardTexture_, nullptr, false, renderSize(), 0, 0);
}

// Draws the card from its arguments alone, without the output's state. The paddings shift the
// pattern right and down but do not shrink it, so its far edges may fall outside the image, which
// keeps the size asked for.
QImage KavioVideoOutputObject::drawTestCard(QSizeF size, std::uint64_t paddingX, std::uint64_t paddingY,
                                           std::uint64_t index)
{
    const double w = size.width(), h = size.height();
    const double px = double(paddingX), py = double(paddingY);
    QImage card(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (card.isNull())
        return card;
    card.fill(QColor::fromRgbF(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0));
    QPainter painter(&card);
    QPen pen(Qt::white, 2);
    painter.setPen(pen);
    // Left edge, middle and right edge: with a width of 1920 and no padding the lines are at 0.5,
    // 960 and 1919.
    for (double x : {px + 0.5, px + 0.5 + (w - 1) / 2, px + w - 1})
        painter.drawLine(QPointF(x, 0.5), QPointF(x, h - 1));
    for (double y : {py + 0.5, py + 0.5 + (h - 1) / 2})
        painter.drawLine(QPointF(0.5, y), QPointF(w - 0.5, y));
    painter.drawLine(QPointF(0.5, py + h - 1), QPointF(w - 0.5, py + h - 0.5));

    pen.setWidth(1);
    painter.setPen(pen);
    // Fifteen lines make sixteen columns and the nine below make ten rows: 120 by 108 pixels at
    // 1920 by 1080.
    for (int k = 1; k <= 15; ++k)
        painter.drawLine(QPointF(px + k * w / 16, 0), QPointF(px + k * w / 16, py + h));
    for (int k = 1; k <= 9; ++k)
        painter.drawLine(QPointF(0, py + k * h / 10), QPointF(w, py + k * h / 10));

    pen.setWidth(2);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing);  // lines stay crisp on their pixels, circles smooth
    const double corner = w / 8;  // radius of the corner circles (diameter w / 4)
    // Centred on the pattern's corners, so without padding a quarter of each circle shows.
    for (QPointF c : {QPointF(px, py), QPointF(px + w, py), QPointF(px, py + h), QPointF(px + w, py + h)})
        painter.drawEllipse(c, corner, corner);
    painter.setBrush(Qt::white);
    const QPointF centre(px + w / 2, py + h / 2);
    painter.drawEllipse(centre, w / 4, w / 4);

    // The program's icon, a square of w / 8 in the centre; the text sits above and below it.
    const double iconHalf = w / 16;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(centre.x() - iconHalf, centre.y() - iconHalf, 2 * iconHalf, 2 * iconHalf),
                      KavioControlStyle::applicationIcon());
    painter.setPen(Qt::black);
    auto centred = [&](const QString& text, const QFont& font, double baseline) {
        painter.setFont(font);
        const double width = painter.fontMetrics().horizontalAdvance(text);
        painter.drawText(QPointF(centre.x() - width / 2, baseline), text);
    };
    centred(QString::asprintf("%.0f x %.0f", w, h), KavioFonts::font("Helvetica-Light", 36),
            centre.y() - iconHalf - 80);
    const QFont numberFont = KavioFonts::font("Helvetica-Bold", 120);
    // drawText places the baseline, so the capital height is added to put the top of the digits 60
    // pixels under the icon: at 1920 by 1080 without padding the icon ends at 660 and the digits
    // begin at about 720.
    centred(QString::number(qulonglong(index)), numberFont,
            centre.y() + iconHalf + 60 + QFontMetricsF(numberFont).capHeight());
    return card;
}

void KavioVideoOutputObject::generateTestCardWithSize(QSizeF size, std::uint64_t paddingX, std::uint64_t paddingY)
{
    KLOG_INFO("_rendersize: {} paddings: {} {}", KavioRenderingSupport::sizeText(size), paddingX, paddingY);
    // Too small to draw: the card made before, if there is one, stays in use.
    if (size.width() < 1 || size.height() < 1)
        return;
    const QImage card = drawTestCard(size, paddingX, paddingY, index());
    if (card.isNull()) {
        KLOG_ERROR("error with creating CGBitmapContextCreate (generateTestCardWithSize)");
        return;
    }
    auto texture = gpu_.device() ? gpu_.device()->newTexture({GpuPixelFormat::BGRA8Unorm, std::uint32_t(card.width()),
                                                              std::uint32_t(card.height())})
                                 : nullptr;
    // Queued, holding the card: the render thread does not wait for the upload.
    auto held = std::make_shared<const QImage>(card);
    if (!texture || !texture->replaceRegion({0, 0, texture->width(), texture->height()}, held->constBits(),
                                            std::size_t(held->bytesPerLine()), held)) {
        KLOG_ERROR("Error: cannot create Testcard Metal texture: {}", "no texture of that size");
        // With no texture kept, this pass draws a clear and the next call tries again.
        testCardTexture_.reset();
        return;
    }
    // Replaced only when the upload has been accepted, so a card that could not be drawn leaves
    // the earlier texture in place.
    testCardTexture_ = std::move(texture);
}
