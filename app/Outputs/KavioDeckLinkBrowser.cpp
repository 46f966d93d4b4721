/*
 * Turns the DeckLink backend's devices into what the rest of the program works with: notifications
 * when one comes or goes, lookups by UID or name, and capture inputs for the camera manager. The
 * backend calls didAddDevice and didRemoveDevice, which take the device's name and UID from its
 * input object in Inputs and post them. Inputs makes one DeckLinkInput per device on demand, under
 * its own mutex. In the other direction, captured pictures, audio and format changes enter a
 * DeckLinkInput on the backend's thread, are checked or translated there, and pass through
 * forward() to the delegate's queue.
 */
#include "Outputs/KavioDeckLinkBrowser.h"

#include "Interfaces/KavioDeckLinkCaptureInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"

#include <QVariantMap>

#include <map>
#include <mutex>

namespace {

// A capture format as the camera manager reads it: the display mode's picture size and frame
// duration (the mode's rate turned over). nullptr for a mode the table does not know.
KavioVideoFormatRef describe(const decklink::VideoFormatDescription& format)
{
    for (const decklink::DisplayMode& mode : decklink::displayModes())
        if (mode.code == format.displayMode) {
            auto description = std::make_shared<KavioVideoFormatDescription>();
            description->displayMode = format.displayMode;
            description->pixelFormat = format.pixelFormat;
            description->width = mode.width;
            description->height = mode.height;
            // A frame's duration is the inverse of its rate, so the two fields swap roles: a mode
            // with timeValue 30000 and timeScale 1001 runs at 30000/1001 frames a second, and each
            // frame lasts 1001/30000 s.
            description->frameDurationValue = mode.timeScale;
            description->frameDurationTimescale = std::int32_t(mode.timeValue);
            return description;
        }
    return nullptr;
}

bool isCapturePixelFormat(std::uint32_t format)
{
    // didCaptureFrame casts the format to MediaPixelFormat after this test, so a format added here
    // must also be one that VideoFrame can carry.
    return format == decklink::kPixelFormat2vuy || format == decklink::kPixelFormatV210 ||
           format == decklink::kPixelFormatBGRA;
}

// One connected device as an input of the camera manager. Deliveries arrive on the backend's
// thread and go on to the capture delegate's queue with the frame's bytes shared, not copied.
class DeckLinkInput : public KavioDeckLinkCaptureDevice,
                      public decklink::CaptureDelegate,
                      public std::enable_shared_from_this<DeckLinkInput> {
public:
    explicit DeckLinkInput(std::shared_ptr<decklink::DeckLinkDevice> device) : device_(std::move(device)) {}
    // The device may have a newer input object by now: only a registration of this one is undone.
    ~DeckLinkInput() override
    {
        // The device was given a plain pointer to this object, so it has to be taken back before
        // the object goes.
        if (registered_)
            device_->setCaptureDelegate(nullptr);
    }

    std::int64_t persistantID() const override { return device_->persistantID(); }
    std::int64_t topologicalID() const override { return device_->topologicalID(); }
    QString displayName() const override { return QString::fromStdString(device_->displayName()); }
    bool captureSupported() const override { return device_->captureSupported(); }

    QList<KavioVideoFormatRef> captureVideoFormatDescriptions() const override
    {
        QList<KavioVideoFormatRef> formats;
        // Formats whose display mode is not in the table are left out, so this list can be shorter
        // than the device's own.
        for (const auto& format : device_->captureVideoFormatDescriptions())
            if (auto description = describe(format))
                formats << description;
        return formats;
    }
    QList<KavioDeckLinkAudioFormat> captureAudioFormatDescriptions() const override
    {
        QList<KavioDeckLinkAudioFormat> formats;
        // Only 16-bit formats are offered: KavioDeckLinkAudioFormat carries no sample size,
        // setCaptureActiveAudioFormatDescription asks for 16 bits, and didCaptureAudio hands on
        // int16 samples.
        for (const auto& format : device_->captureAudioFormatDescriptions())
            if (format.bitsPerSample == 16 && format.channels > 0)
                formats << KavioDeckLinkAudioFormat{double(format.sampleRate), std::uint32_t(format.channels)};
        return formats;
    }
    KavioVideoFormatRef captureActiveVideoFormatDescription() const override
    {
        std::lock_guard lock(mutex_);
        // The device is asked only while nothing is held. If it has no format, or one that
        // describe() does not know, active_ stays null and the next call asks again.
        if (!active_)
            if (const auto format = device_->captureActiveVideoFormatDescription())
                active_ = describe(*format);
        return active_;
    }
    bool setCaptureActiveVideoFormatDescription(KavioVideoFormatRef format, QString* error) override
    {
        // A null format fails here with a text of its own and the device is not asked.
        const std::string failure = format ? device_->setCaptureActiveVideoFormatDescription({format->displayMode, format->pixelFormat})
                                           : std::string("no format");
        // active_ changes only after the device has accepted the format, so a refused one leaves
        // the earlier description in place. The lambda may capture by reference because finish()
        // runs it before returning.
        return finish(failure, error, [&] {
            std::lock_guard lock(mutex_);
            active_ = std::move(format);  // held here: the caller's copy may go
        });
    }
    bool setCaptureActiveAudioFormatDescription(const KavioDeckLinkAudioFormat& format, QString* error) override
    {
        // The backend's order is channels, rate, bits: 2 channels at 48000.0 become {2, 48000,
        // 16}.
        return finish(device_->setCaptureActiveAudioFormatDescription({int(format.channels), int(format.sampleRate), 16}),
                      error, [] {});
    }
    void setCaptureDelegate(KavioDeckLinkCaptureDelegate* delegate, DispatchQueue* queue) override
    {
        {
            // The fields are set before the device is told, so a frame that arrives at once
            // already finds its queue; when clearing, forward() stops queueing before the device
            // lets go. The lock ends before the device call because forward() takes the same mutex
            // on the backend's thread.
            std::lock_guard lock(mutex_);
            delegate_ = delegate;
            queue_ = delegate ? queue : nullptr;
            registered_ = delegate != nullptr;
        }
        device_->setCaptureDelegate(delegate ? this : nullptr);
    }
    bool startCaptureWithError(QString* error) override { return finish(device_->startCapture(), error, [] {}); }
    void stopCapture() override { device_->stopCapture(); }

    void didCaptureFrame(decklink::DeckLinkDevice&, const decklink::CapturedFrame& frame) override
    {
        // The bytes the picture claims to have: rows of 3840 bytes at height 1080 need 4,147,200.
        // A negative height counts as 0 here, and a negative row length, which would wrap to a
        // huge number, is refused by its own test before the sizes are compared.
        const std::size_t needed = std::size_t(frame.bytesPerRow) * std::size_t(std::max(frame.height, 0));
        if (!frame.bytes || !isCapturePixelFormat(frame.pixelFormat) || frame.width <= 0 || frame.height <= 0 ||
            frame.bytesPerRow <= 0 || frame.bytes->size() < needed) {
            KLOG_WARN("DeckLink input {}: a captured frame that does not fit its size is dropped", device_->displayName());
            return;
        }
        // The cast only satisfies VideoFrame's constructor. The bytes are still shared with the
        // backend, so nothing downstream may write to them. Passing the storage along as owner
        // lets them outlive this call.
        auto storage = std::const_pointer_cast<std::vector<std::uint8_t>>(frame.bytes);
        auto picture = std::make_shared<const VideoFrame>(MediaPixelFormat(frame.pixelFormat), frame.width, frame.height,
                                                          frame.bytesPerRow, storage->data(), MediaTime::zero(), storage);
        forward([picture](KavioDeckLinkCaptureDelegate& delegate, DeckLinkInput& self) {
            delegate.didCaptureVideoSampleBuffer(&self, picture);
        });
    }
    void didCaptureAudio(decklink::DeckLinkDevice&, const decklink::CapturedAudio& audio) override
    {
        // The frame size and the sample pointer below depend on both of these, so such a packet is
        // dropped without a word.
        if (!audio.samples || audio.channels <= 0)
            return;
        // The block carries its own copy of the packet, since `audio` is only a reference during
        // this call. buffer.data points into that packet's samples, so a delegate that needs them
        // after its callback has to copy them.
        forward([audio](KavioDeckLinkCaptureDelegate& delegate, DeckLinkInput& self) {
            KavioDeckLinkAudioBuffer buffer;
            buffer.channelsPerFrame = std::uint32_t(audio.channels);
            // Two bytes for each int16 sample: stereo gives 4 bytes per frame, 8 channels give 16.
            // byteSize counts the samples really present, so 3200 of them are 6400 bytes.
            buffer.bytesPerFrame = std::uint32_t(audio.channels) * 2;
            buffer.sampleRate = audio.sampleRate;
            buffer.sampleCount = audio.frames;
            buffer.data = audio.samples->data();
            buffer.byteSize = audio.samples->size() * sizeof(std::int16_t);
            delegate.didCaptureAudioSampleBuffer(&self, buffer);
        });
    }
    void didChangeCaptureFormat(decklink::DeckLinkDevice&, const decklink::VideoFormatDescription& format) override
    {
        // A change to a mode outside the table is not reported, so the delegate can count on a
        // description that is not null.
        const KavioVideoFormatRef description = describe(format);
        if (!description)
            return;
        forward([description](KavioDeckLinkCaptureDelegate& delegate, DeckLinkInput& self) {
            delegate.didChangeActiveVideoFormatDescription(&self, description);
        });
    }

private:
    // The backend reports failure as a text and success as an empty one. `apply` runs only on
    // success; `error` may be null and is written only on failure.
    template <typename Apply>
    static bool finish(const std::string& failure, QString* error, Apply apply)
    {
        if (!failure.empty()) {
            if (error)
                *error = QString::fromStdString(failure);
            return false;
        }
        apply();
        return true;
    }

    // Runs `deliver` on the delegate's queue while this input is still registered with it.
    template <typename Deliver>
    void forward(Deliver deliver)
    {
        DispatchQueue* queue;
        {
            std::lock_guard lock(mutex_);
            queue = queue_;
        }
        if (!queue)
            return;
        // The queued block holds the input weakly, so waiting deliveries do not keep an unplugged
        // device's input alive. This relies on the input being owned by a shared_ptr, as
        // inputLocked() makes it.
        queue->async([weak = weak_from_this(), deliver = std::move(deliver)] {
            // Held until the delivery ends. If the other owners let go meanwhile, the input is
            // destroyed here, on the delegate's queue.
            const auto self = weak.lock();
            if (!self)
                return;
            // Read again when the block runs: a delegate cleared after the frame was queued is not
            // called.
            KavioDeckLinkCaptureDelegate* delegate;
            {
                std::lock_guard lock(self->mutex_);
                delegate = self->delegate_;
            }
            // Called with the mutex released, so the delegate may call back into this input, for
            // instance to change the format or unregister, without locking the mutex twice.
            if (delegate)
                deliver(*delegate, *self);
        });
    }

    const std::shared_ptr<decklink::DeckLinkDevice> device_;
    // Shared by the callers' threads, the backend's thread and the delegate's queue. It is not
    // recursive, so it is held just for field access and the first format query, not while a
    // delegate runs.
    mutable std::mutex mutex_;
    mutable KavioVideoFormatRef active_;
    KavioDeckLinkCaptureDelegate* delegate_ = nullptr;
    DispatchQueue* queue_ = nullptr;
    bool registered_ = false;
};

}  // namespace

// The inputs face: one DeckLinkInput per connected device, kept while it is connected.
class KavioDeckLinkBrowser::Inputs : public KavioDeckLinkCaptureBrowserInterface {
public:
    explicit Inputs(const KavioDeckLinkBrowser& browser) : browser_(browser) {}

    QList<std::shared_ptr<KavioDeckLinkCaptureDevice>> connectedDevices() const override
    {
        QList<std::shared_ptr<KavioDeckLinkCaptureDevice>> devices;
        // Held over the whole walk, as inputLocked() requires; devices that have no input yet get
        // one here.
        std::lock_guard lock(mutex_);
        for (const auto& device : browser_.connectedDevices())
            devices << inputLocked(device);
        return devices;
    }
    // The name and UID text the camera manager finds its cameras by.
    QVariantMap deviceInfo(const std::shared_ptr<decklink::DeckLinkDevice>& device) const
    {
        std::lock_guard lock(mutex_);
        const auto input = inputLocked(device);
        return {{kDeckLinkDeviceNameKey, input->displayName()}, {kDeckLinkDeviceUIDKey, input->uid()}};
    }
    void forget(const decklink::DeckLinkDevice* device)
    {
        std::lock_guard lock(mutex_);
        // Drops only the map's reference: whoever still holds the input keeps it, and through it
        // the device object.
        inputs_.erase(device);
    }

private:
    std::shared_ptr<DeckLinkInput> inputLocked(const std::shared_ptr<decklink::DeckLinkDevice>& device) const
    {
        // The key is a bare address, but the input stored under it owns the device, so that
        // address cannot pass to another device while the entry exists. The caller holds mutex_.
        auto& input = inputs_[device.get()];
        if (!input)
            input = std::make_shared<DeckLinkInput>(device);
        return input;
    }

    // A plain reference: the list may be asked for devices only while the browser lives, which for
    // the shared browser is the whole process.
    const KavioDeckLinkBrowser& browser_;
    mutable std::mutex mutex_;
    mutable std::map<const decklink::DeckLinkDevice*, std::shared_ptr<DeckLinkInput>> inputs_;
};

KavioDeckLinkBrowser& KavioDeckLinkBrowser::sharedBrowser()
{
    // The language runs this initialiser once even when several threads arrive together. Nothing
    // called from inside it may call sharedBrowser() again, as the static is not ready until the
    // lambda returns.
    static KavioDeckLinkBrowser* browser = [] {
        auto* made = new KavioDeckLinkBrowser(decklink::createDeviceBrowser());  // process-long
        KavioDeckLinkCaptureBrowserInterface::setSharedBrowser(made->captureBrowser());
        return made;
    }();
    return *browser;
}

// inputs_ is declared before deviceBrowser_, so it exists before a device can be reported and is
// destroyed after the backend's browser.
KavioDeckLinkBrowser::KavioDeckLinkBrowser(std::unique_ptr<decklink::DeckLinkDeviceBrowser> browser)
    : inputs_(std::make_shared<Inputs>(*this)), deviceBrowser_(std::move(browser))
{
    if (deviceBrowser_) {
        deviceBrowser_->start();
        deviceBrowser_->setDelegate(this);
    }
}

KavioDeckLinkBrowser::~KavioDeckLinkBrowser()
{
    // The backend's browser holds a plain pointer to this object, so it is stopped and detached
    // before the members are destroyed.
    if (deviceBrowser_) {
        deviceBrowser_->stop();
        deviceBrowser_->setDelegate(nullptr);
    }
}

std::shared_ptr<KavioDeckLinkCaptureBrowserInterface> KavioDeckLinkBrowser::captureBrowser() const
{
    return inputs_;
}

std::vector<std::shared_ptr<decklink::DeckLinkDevice>> KavioDeckLinkBrowser::connectedDevices() const
{
    return deviceBrowser_ ? deviceBrowser_->connectedDevices() : std::vector<std::shared_ptr<decklink::DeckLinkDevice>>{};
}

std::shared_ptr<decklink::DeckLinkDevice> KavioDeckLinkBrowser::deviceWithUID(const QString& uid) const
{
    if (uid.isEmpty())
        return nullptr;
    // Text that is no number gives 0, and the tests for IDs above 0 keep that from matching a
    // device without an ID. Both IDs of one device are tried before the next device: with "7", a
    // first device with topological ID 7 wins over a second one with persistent ID 7.
    const qint64 wanted = uid.toLongLong();
    for (const auto& device : connectedDevices()) {
        if (device->persistantID() > 0 && device->persistantID() == wanted)
            return device;
        if (device->topologicalID() > 0 && device->topologicalID() == wanted)
            return device;
    }
    return nullptr;
}

std::shared_ptr<decklink::DeckLinkDevice> KavioDeckLinkBrowser::deviceWithName(const QString& name) const
{
    // Only a null name is turned away. An empty one is compared like any other and finds a device
    // whose name is empty.
    if (name.isNull())
        return nullptr;
    for (const auto& device : connectedDevices())
        if (QString::fromStdString(device->displayName()) == name)
            return device;
    return nullptr;
}

void KavioDeckLinkBrowser::didAddDevice(decklink::DeckLinkDeviceBrowser&,
                                        const std::shared_ptr<decklink::DeckLinkDevice>& device)
{
    NotificationCenter::defaultCenter().post(kDeviceConnectedNotification, device.get(), inputs_->deviceInfo(device));
}

void KavioDeckLinkBrowser::didRemoveDevice(decklink::DeckLinkDeviceBrowser&,
                                           const std::shared_ptr<decklink::DeckLinkDevice>& device)
{
    // The input object goes with the device: a device plugged in again gets a new one.
    const QVariantMap info = inputs_->deviceInfo(device);
    // The info has to be read before this: deviceInfo() makes an input when it finds none, so
    // calling it afterwards would put the removed device back into the map.
    inputs_->forget(device.get());
    NotificationCenter::defaultCenter().post(kDeviceDisconnectedNotification, device.get(), info);
}
