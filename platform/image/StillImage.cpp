/*
 * Turns image files and PDF pages into frames by way of a QImage. Each reader decodes its source,
 * keeps the longer side within the caller's cap and hands the picture to frameFromImage, which
 * converts the pixels and builds the frame over them. HEIF files, told by their suffix, and PDF
 * pages go through functions fetched from separately loaded modules; other images go through
 * QImageReader. The module functions write their error text unconditionally, so they get a local
 * string, which fail() then passes on if the caller asked for one.
 */
#include "StillImage.h"

#include "KavioModule.h"
#include "Log.h"
#include "HeifPictures.h"
#include "PdfPages.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

// Qt refuses images above 256 MB by default. Pictures beyond the renderer's limit are read
// and then scaled down, so the limit must admit them (16384 x 16384 at 8 bytes a pixel).
constexpr int kAllocationLimitMegabytes = 2048;

void fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// Goes by the name alone, without opening the file: "photo.HEIC" counts, while HEIF data under
// another suffix is left to Qt's readers.
bool isHeif(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("heif") || suffix == QLatin1String("heic");
}

// Shrinks but never enlarges; a cap of 0 or less means none. With a cap of 1000, 4000 x 3000
// becomes 1000 x 750 and 800 x 600 stays as it is.
QSize fitted(const QSize& size, int maxLongestSide)
{
    if (maxLongestSide <= 0 || std::max(size.width(), size.height()) <= maxLongestSide)
        return size;
    return size.scaled(maxLongestSide, maxLongestSide, Qt::KeepAspectRatio);
}

// A function of a module (the PDF or the HEIF one, reading `files` of its kind), loading it on
// first use; nullptr, with the reason in *error, when it cannot be loaded. A broken installation
// is logged once, whatever the caller logs.
template <typename Function>
Function moduleFunction(const char* module, const char* name, const char* files, QString* error)
{
    std::string reason;
    // The cast is unchecked: `Function` must match the signature the module exports under `name`,
    // so the pointer types in the module headers and the exported functions have to change
    // together.
    const auto function = reinterpret_cast<Function>(KavioModule::function(module, name, &reason));
    if (!function) {
        // A static of a template belongs to one instantiation, so each function type logs its
        // first failure; *error is filled on every one.
        static std::once_flag logged;
        std::call_once(logged, [&] { KLOG_ERROR("{} cannot be read: {}", files, reason); });
        fail(error, QStringLiteral("%1 cannot be read: %2").arg(QLatin1String(files), QString::fromStdString(reason)));
    }
    return function;
}

// The depth per component of a picture as Qt decoded it, half floats counting as 16. Formats not
// listed count as 8.
int bitsPerSampleOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
        return 16;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return 32;
    default:
        return 8;
    }
}

std::optional<StillPicture> readHeif(const QString& path, MediaPixelFormat format, int maxLongestSide,
                                     QString* error)
{
    const auto read = moduleFunction<HeifReadFunction>(kHeifPicturesModule, kHeifReadFunction, "HEIF pictures", error);
    if (!read)
        return std::nullopt;
    QImage picture;
    StillPicture still;
    QString reason;
    if (!read(path, &picture, &still.hasAlpha, &still.bitsPerSample, &reason)) {
        fail(error, reason);
        return std::nullopt;
    }
    // The module decodes at full size, so the cap is applied afterwards. The target already has
    // the right proportions, hence no second aspect correction in scaled().
    const QSize target = fitted(picture.size(), maxLongestSide);
    if (target != picture.size())
        picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // libheif answers a negative depth when it does not know it; 8 is the floor, as for the other
    // readers.
    still.bitsPerSample = std::max(8, still.bitsPerSample);
    still.frame = StillImage::frameFromImage(picture, format);
    return still;
}

}  // namespace

namespace StillImage {

VideoFrameRef frameFromImage(const QImage& image, MediaPixelFormat format)
{
    // Qt's ARGB32 is a 32-bit word, which lies in memory as B, G, R, A on a little-endian machine.
    // Any format other than RGBAHalf gets these 8-bit pixels.
    const QImage::Format qtFormat = format == MediaPixelFormat::RGBAHalf ? QImage::Format_RGBA16FPx4_Premultiplied
                                                                         : QImage::Format_ARGB32_Premultiplied;
    // Held by shared pointer because the frame gets a bare pointer into these pixels and `storage`
    // along with it; the pointer is good only while the image lives. A null source or a failed
    // conversion gives a null image and so no frame.
    auto storage = std::make_shared<QImage>(image.convertToFormat(qtFormat));
    if (storage->isNull())
        return nullptr;
    const QImage& converted = *storage;
    return std::make_shared<VideoFrame>(format, converted.width(), converted.height(), int(converted.bytesPerLine()),
                                        converted.constBits(), MediaTime::zero(), storage);
}

std::optional<QSize> imageSize(const QString& path, QString* error)
{
    if (isHeif(path)) {
        const auto size = moduleFunction<HeifSizeFunction>(kHeifPicturesModule, kHeifSizeFunction, "HEIF pictures", error);
        if (!size)
            return std::nullopt;
        QSize found;
        QString reason;
        if (!size(path, &found, &reason)) {
            fail(error, reason);
            return std::nullopt;
        }
        return found;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid()) {
        fail(error, QStringLiteral("%1: %2").arg(path, reader.errorString()));
        return std::nullopt;
    }
    // size() answers the stored size, before orientation. The quarter turns, mirrored or not, all
    // contain the Rotate90 bit (270 degrees is 180 and 90 together), so one test finds them: 4000
    // x 3000 stored on its side is shown as 3000 x 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

std::optional<StillPicture> readImage(const QString& path, MediaPixelFormat format, int maxLongestSide,
                                      QString* error)
{
    if (isHeif(path))
        return readHeif(path, format, maxLongestSide, error);
    // A process-wide setting of Qt's, which has to be in place before read() allocates the
    // picture.
    QImageReader::setAllocationLimit(kAllocationLimitMegabytes);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The longer side is the same before and after the orientation turn, so the stored size
    // can be scaled before reading.
    const QSize stored = reader.size();
    // The scaled size is meant for the stored orientation, the turn follows it: 4000 x 3000 with a
    // cap of 1000 is read as 1000 x 750 and turned to 750 x 1000.
    if (stored.isValid() && fitted(stored, maxLongestSide) != stored)
        reader.setScaledSize(fitted(stored, maxLongestSide));
    const QImage image = reader.read();
    if (image.isNull()) {
        fail(error, QStringLiteral("%1: %2").arg(path, reader.errorString()));
        return std::nullopt;
    }
    StillPicture still;
    still.hasAlpha = image.hasAlphaChannel();
    // Taken from the decoded picture, since frameFromImage converts to the renderer's format and
    // the file's depth can no longer be told from that.
    still.bitsPerSample = bitsPerSampleOf(image.format());
    still.frame = frameFromImage(image, format);
    if (!still.frame) {
        fail(error, QStringLiteral("%1: no memory for the picture").arg(path));
        return std::nullopt;
    }
    return still;
}

std::uint64_t pdfPageCount(const QString& path)
{
    // There is no error string to fill here: a module that cannot be loaded answers 0, like a
    // document that cannot be opened, and leaves its reason in the log.
    const auto count = moduleFunction<PdfPageCountFunction>(kPdfPagesModule, kPdfPageCountFunction, "PDF documents", nullptr);
    return count ? count(path) : 0;
}

std::optional<StillPicture> renderPdfPage(const QString& path, std::uint64_t page, MediaPixelFormat format,
                                          int maxLongestSide, std::uint64_t* pageCount, QString* error)
{
    // Cleared before the module is loaded, so a failure to load it does not leave the caller's old
    // value standing.
    if (pageCount)
        *pageCount = 0;
    const auto render = moduleFunction<PdfPageRenderFunction>(kPdfPagesModule, kPdfPageRenderFunction, "PDF documents", error);
    if (!render)
        return std::nullopt;
    QImage picture;
    std::uint64_t count = 0;
    QString failure;
    const bool rendered = render(path, page, maxLongestSide, &picture, &count, &failure);
    // Passed on before the result is checked: a page number out of range fails, yet the count is
    // known and tells the caller which pages exist.
    if (pageCount)
        *pageCount = count;
    if (!rendered) {
        fail(error, failure);
        return std::nullopt;
    }
    StillPicture still;
    still.hasAlpha = true;
    still.frame = frameFromImage(picture, format);
    return still;
}

}  // namespace StillImage
