/*
 * Paints the time boxes, the frame-rate box and the caption into a CPU image and passes it, paired
 * with its texture, from the preparing thread to the rendering one. prepare() chooses between a
 * full rebuild, a repaint over the old image and no drawing, then stores a new Picture in
 * picture_. texture() loads that cell and queues an upload when the Picture is not the one it
 * uploaded last. The image, fonts, old texts and box rectangles belong to the preparing side,
 * uploaded_ to the texture() side, and picture_ is the link between them.
 */
#include "Rendering/KavioOverlayer.h"

#include "Caption/QVTCaptionRenderer.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"
#include "Support/KavioFonts.h"

#include "Log.h"
#include "RealTimePost.h"
#include "UserDefaults.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

KavioOverlayer::KavioOverlayer() = default;

// Keeps only a pointer: the manager must outlive the overlayer.
KavioOverlayer::KavioOverlayer(QVTMetalManager& manager)
    : manager_(&manager)
{
}

void KavioOverlayer::rebuild(QSizeF size, bool useAbsoluteSize)
{
    // Reset before the settings are read, so a request from another thread during the rebuild
    // stays set and causes another one.
    setShouldClear(false);
    // The image is wiped below, so drawBox must find no old box to erase.
    lastLeftRect_ = lastRightRect_ = lastFpsRect_ = QRectF();
    rendersize_ = size;
    if (image_.size() != size.toSize())
        image_ = QImage(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image_.fill(Qt::transparent);
    const auto& fonts = KavioOverlayFontManager::sharedManager();
    if (useAbsoluteSize) {
        fontsize_ = fonts.overlayFontSizeForPreview();
        textpadding_ = fonts.overlayTextPadding();
    } else {
        fontsize_ = fonts.overlayFontSizeForOutput();
        // The division is between integers: a size of 43 gives 10 + 2.5 = 12.5.
        textpadding_ = double(fontsize_ / 4) + 2.5;
    }
    rectcolor_ = fonts.backgroundColor();
    textFont_ = KavioFonts::font(QStringLiteral("Monaco"), double(fontsize_));
    fpsTextFont_ = KavioFonts::font(QStringLiteral("Monaco"), kFpsFontSize);
    fpsTextPadding_ = kFpsTextPadding;
    // Comes after the fonts and paddings are set, since it measures the first and scales both.
    if (useAbsoluteSize)
        fitPreviewText(size);
    isbottom_ = UserDefaults::standardUserDefaults().integerForKey("cueTimesOverlayPosition") >= 11;
    // The image is blank now, so prepare must draw even when the texts are unchanged.
    needsDraw_ = true;
}

namespace {

double textHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    // The same sum as the box height in drawBox; if the two differed, the fit would be tested on
    // other boxes than those drawn.
    return metrics.ascent() + metrics.descent();
}

}  // namespace

double KavioOverlayer::heightForBoxes(const QFont& timeFont, const QFont& fpsFont)
{
    // The two 5 % borders leave 0.9 of the height. Text heights of 30 and 15 with the margin of 5
    // make 50, which needs 50 / 0.9, about 55.6.
    return (textHeight(timeFont) + textHeight(fpsFont) + kBoxMargin) / 0.9;
}

double KavioOverlayer::previewHeightForBoxes()
{
    return heightForBoxes(
        KavioFonts::font(QStringLiteral("Monaco"), KavioOverlayFontManager::sharedManager().overlayFontSizeForPreview()),
        KavioFonts::font(QStringLiteral("Monaco"), kFpsFontSize));
}

void KavioOverlayer::fitPreviewText(QSizeF size)
{
    // The widest times the controller hands over side by side, a box margin apart inside the
    // borders of 5 %.
    const double across = 0.9 * size.width() - 5 * kBoxMargin;
    // Of the five margins taken off, four lie inside the two boxes and one between them: a width
    // of 400 leaves 335 for both texts.
    const auto fits = [&] {
        const QFontMetricsF metrics(textFont_);
        return metrics.horizontalAdvance(QStringLiteral("00:00:00:00"))
                       + metrics.horizontalAdvance(QStringLiteral("-00:00:00:00"))
                   <= across
               && heightForBoxes(textFont_, fpsTextFont_) <= size.height();
    };
    // A preview too small for the set sizes gets smaller text rather than boxes over each other.
    const long nominal = fontsize_;
    double scale = 1.0;
    // Goes down a point at a time and stops at 1, whether or not the boxes fit then. From 26 to 20
    // the scale is 0.77, and the fps font becomes floor(9.23) = 9.
    while (fontsize_ > 1 && !fits()) {
        --fontsize_;
        scale = double(fontsize_) / double(nominal);
        textFont_ = KavioFonts::font(QStringLiteral("Monaco"), double(fontsize_));
        fpsTextFont_ = KavioFonts::font(QStringLiteral("Monaco"), std::max(1.0, std::floor(kFpsFontSize * scale)));
    }
    // Scaled once, after the loop; rebuild sets the full padding before each call, so the
    // shrinking does not add up.
    textpadding_ *= scale;
    fpsTextPadding_ = kFpsTextPadding * scale;
}

void KavioOverlayer::drawBox(QPainter& painter, const QString& text, const QFont& font, double padding, bool atLeft,
                             bool atBottom, QRectF& lastRect)
{
    const double W = rendersize_.width(), H = rendersize_.height();
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    const double h = metrics.ascent() + metrics.descent();
    // Placed as from the bottom-left (y up), then turned into image rows.
    const double x = atLeft ? 0.05 * W : W - 0.05 * W - w - 2 * kBoxMargin;
    // With H = 1080 and h = 50, a bottom box has y = 54 and starts at image row 976; a top box has
    // y = 976 and starts at row 54.
    const double y = atBottom ? 0.05 * H : H - h - 0.05 * H;
    const QRectF box(x, H - y - h, w + 2 * kBoxMargin, h);
    if (!lastRect.isEmpty() && lastRect != box) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(lastRect.adjusted(-1, -1, 1, 1), Qt::transparent);
    }
    // Source replaces pixels instead of blending, so the old digits vanish even when the box is
    // unchanged and nothing was cleared.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(box, rectcolor_.toQColor());
    lastRect = box;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(x + kBoxMargin, H - (y + padding)), text);
}

bool KavioOverlayer::prepare(QSizeF size, bool useAbsoluteSize, const QString& normalTime,
                             const QString& remainingTime, const QString& fps, const QVTCaptionPtr& caption)
{
    const QSizeF whole(std::floor(size.width()), std::floor(size.height()));
    if (!KavioRenderingSupport::isUsableSize(whole)) {
        KLOG_ERROR("error with creating CGBitmapContextCreate (Overlay) {}", KavioRenderingSupport::sizeText(size));
        return clear();
    }
    // Painted again over itself, a translucent caption would grow denser, so it gets a blank image
    // at each prepare.
    const bool transparentCaption = caption && caption->hasTransparency();
    if (whole != rendersize_ || shouldClear() || caption != previousCaption_ || transparentCaption)
        rebuild(whole, useAbsoluteSize);

    // Testing texture_ makes a prepare after a failed texture creation draw and try again,
    // although needsDraw_ is already false.
    if (texture_ && !needsDraw_ && normalTime == oldnormalTime_ && remainingTime == oldremainingTime_
        && fps == oldfps_) {
        // Unchanged, but handed over again after a clear().
        if (picture_.load())
            return false;
        picture_.store(std::make_shared<const Picture>(Picture{std::make_shared<const QImage>(image_), texture_}));
        return true;
    }
    oldnormalTime_ = normalTime;
    oldremainingTime_ = remainingTime;
    oldfps_ = fps;
    previousCaption_ = caption;
    needsDraw_ = false;

    {
        // The block ends the painter before image_ is copied below: Qt copies the pixels of an
        // image that is still being painted on.
        QPainter painter(&image_);
        painter.setRenderHint(QPainter::TextAntialiasing, false);  // no font smoothing
        if (!normalTime.isNull())
            drawBox(painter, normalTime, textFont_, textpadding_, true, isbottom_, lastLeftRect_);
        if (!remainingTime.isNull())
            drawBox(painter, remainingTime, textFont_, textpadding_, false, isbottom_, lastRightRect_);
        if (!fps.isNull())
            drawBox(painter, fps, fpsTextFont_, fpsTextPadding_, false, !isbottom_, lastFpsRect_);
        // Painted last, so it lies over the boxes and fills in again where clearing an old box cut
        // into it.
        if (caption)
            QVTCaptionRenderer::renderCaption(caption.get(), 2, painter, whole);
    }

    const auto width = std::uint32_t(whole.width()), height = std::uint32_t(whole.height());
    if (!texture_ || texture_->width() != width || texture_->height() != height) {
        auto device = (manager_ ? *manager_ : QVTMetalManager::sharedManager()).device();
        // A Picture handed over earlier holds its own texture, so replacing this one does not pull
        // it from under the render thread.
        texture_ = device ? device->newTexture({GpuPixelFormat::BGRA8Unorm, width, height}) : nullptr;
        if (!texture_)
            return clear();
        texture_->setLabel("KavioOverlayer");
    }
    // A shallow copy of the picture: the next paint copies it only while the upload holds it.
    picture_.store(std::make_shared<const Picture>(Picture{std::make_shared<const QImage>(image_), texture_}));
    return true;
}

bool KavioOverlayer::clear()
{
    // One thread prepares: nothing stores between the two.
    const bool handedOver = picture_.load() != nullptr;
    // Image, texture and old texts stay, so an unchanged prepare can hand them over again without
    // drawing.
    picture_.store(nullptr);
    return handedOver;
}

std::shared_ptr<GpuTexture> KavioOverlayer::texture()
{
    // Loaded once, so the upload and the returned texture belong to the same picture even if
    // prepare() stores another meanwhile.
    const std::shared_ptr<const Picture> picture = picture_.load();
    // Comparing pointers is enough: uploaded_ keeps its Picture alive, so a new one cannot have
    // the same address.
    if (picture != uploaded_) {
        if (picture) {
            const QImage& image = *picture->image;
            // Queued, holding the picture until it has run.
            picture->texture->replaceRegion({0, 0, std::uint32_t(image.width()), std::uint32_t(image.height())},
                                            image.constBits(), std::size_t(image.bytesPerLine()), picture->image);
        }
        // The picture before may be held by nothing else now: let go of off this thread.
        RealTimeThread::releaseElsewhere(std::exchange(uploaded_, picture));
    }
    return picture ? picture->texture : nullptr;
}

std::shared_ptr<GpuTexture> KavioOverlayer::renderWithSize(QSizeF size, bool useAbsoluteSize, const QString& normalTime,
                                                           const QString& remainingTime, const QString& fps,
                                                           const QVTCaptionPtr& caption)
{
    // The result is not needed, as texture() finds out itself whether to upload; after a failed
    // prepare it returns nullptr.
    prepare(size, useAbsoluteSize, normalTime, remainingTime, fps, caption);
    return texture();
}
