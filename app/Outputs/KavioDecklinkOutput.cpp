/*
 * Takes one BGRA picture per call, brings it into the pixel format that the YUV flag and bit depth
 * select, and hands it to the current device. The buffers come from a small fixed pool that is
 * rebuilt when the size or the YUV flag changes, and their reference counts tell which ones the
 * device has finished with. Saving and loading cover only the device's UID; loading also switches
 * the present device's playback off and lets go of it when it answers.
 */
#include "Outputs/KavioDecklinkOutput.h"

#include "BGRAPictureConverter.h"
#include "Log.h"

#include <cstring>

namespace {
// One buffer can be filled while the device holds the other. The pool does not grow, so a device
// that holds both costs the next frame.
constexpr int kPoolMinimum = 2;
}

KavioDecklinkOutput::KavioDecklinkOutput(bool highBitDepth)
    : ishighbithdepth_(highBitDepth), converter_(std::make_unique<BGRAPictureConverter>())
{
}

KavioDecklinkOutput::~KavioDecklinkOutput() = default;

void KavioDecklinkOutput::sendTexture(const uint8_t* bgra, int bytesPerRow, QSizeF size, bool useYUV)
{
    // Changes are noted before the picture is checked, so a call with a new size but no pixels
    // still leads to a rebuild at the next usable frame. The size starts at 0 x 0, which makes the
    // first real frame build the pool.
    if (size != outputSize) {
        outputSize = size;
        shouldrebuild = true;
    }
    if (useYUV != use_yuv) {
        use_yuv = useYUV;
        shouldrebuild = true;
    }
    const int width = int(size.width()), height = int(size.height());
    // Rows may be longer than the picture but not shorter: a width of 1920 needs at least 7680
    // bytes.
    if (width < 1 || height < 1 || !bgra || bytesPerRow < width * 4)
        return;
    // The bit depth is fixed at construction, so the YUV flag is the only thing that can change
    // the format, and its change already forces a rebuild.
    const uint32_t format = !use_yuv ? decklink::kPixelFormatBGRA
                            : ishighbithdepth_ ? decklink::kPixelFormatV210
                                               : decklink::kPixelFormat2vuy;
    if (shouldrebuild) {
        KLOG_INFO("rebuild Decklink output...");
        // Buffers the device still holds stay alive through its references and are freed when it
        // releases them.
        pool.clear();
        for (int i = 0; i < kPoolMinimum; ++i) {
            auto buffer = std::make_shared<decklink::PixelBuffer>();
            buffer->pixelFormat = format, buffer->width = width, buffer->height = height;
            buffer->bytesPerRow = format == decklink::kPixelFormatBGRA ? width * 4
                                  : BGRAPictureConverter::bytesPerRow(format == decklink::kPixelFormatV210
                                                                          ? BGRAPictureConverter::Target::V210
                                                                          : BGRAPictureConverter::Target::UYVY8,
                                                                      width);
            buffer->bytes.resize(size_t(buffer->bytesPerRow) * size_t(height));
            pool.push_back(std::move(buffer));
        }
        poolFormat_.store(format);
        ++poolBuilds_;
        shouldrebuild = false;
    }
    // A buffer the device no longer holds; none free means the card is behind: drop the frame.
    std::shared_ptr<decklink::PixelBuffer> destination;
    // A count of 1 means that only the pool owns the buffer. It cannot rise behind this loop,
    // because new references are handed out by this function alone and it runs on one thread at a
    // time.
    for (const auto& buffer : pool)
        if (buffer.use_count() == 1) {
            destination = buffer;
            break;
        }
    if (!destination)
        return;
    bool converted = true;
    if (format == decklink::kPixelFormatBGRA) {
        // Copied row by row since the source may pad its rows, while the buffer's rows are exactly
        // width * 4 bytes.
        for (int row = 0; row < height; ++row)
            std::memcpy(destination->bytes.data() + size_t(row) * size_t(destination->bytesPerRow),
                        bgra + size_t(row) * size_t(bytesPerRow), size_t(width) * 4);
    } else {
        converted = converter_->convert(
            bgra, bytesPerRow, width, height,
            format == decklink::kPixelFormatV210 ? BGRAPictureConverter::Target::V210 : BGRAPictureConverter::Target::UYVY8,
            destination->bytes.data(), destination->bytesPerRow);
    }
    if (!converted) {
        KLOG_ERROR("Error: Couldn't process VTPixelTransferSessionTransferImage");
        return;  // an unconverted buffer holds an older picture or nothing: not played
    }
    // The local pointer keeps the device alive through the call even if another thread replaces
    // it. Without a device the finished picture is simply not played.
    if (auto device = outputDevice())
        device->playbackPixelBuffer(destination, false);
}

QVariantMap KavioDecklinkOutput::saveData() const
{
    return {{QStringLiteral("deviceUID"), deviceUID()}};
}

void KavioDecklinkOutput::loadWithData(const QVariantMap& data)
{
    // Data without the key leaves the UID as it was, but the device below is still switched off.
    if (data.contains(QStringLiteral("deviceUID")))
        setDeviceUID(data.value(QStringLiteral("deviceUID")).toString());
    auto device = outputDevice();
    if (!device)
        return;
    std::weak_ptr<decklink::DeckLinkDevice> weak = device;
    // The callback holds both sides weakly, so a late answer keeps neither alive. Its text is not
    // looked at: the device is dropped whether or not an error is reported.
    device->setPlaybackActiveVideoFormatDescription(std::nullopt, [self = weak_from_this(), weak](const std::string&) {
        KLOG_INFO("Decklink device will remove!");
        // Only the device that was asked is dropped; a newer one stays.
        auto sink = self.lock();
        std::shared_ptr<decklink::DeckLinkDevice> expected = weak.lock();
        if (sink && expected)
            sink->outputDevice_.compareExchange(expected, nullptr);
    });
}
