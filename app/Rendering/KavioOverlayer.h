#pragma once
// Text over the picture: the current cue's elapsed time in a box on the left, its remaining
// time in a box on the right, an optional frames-per-second readout in a small box on the
// opposite edge, and the current caption. Drawn with QPainter into a premultiplied ARGB32
// image (BGRA in memory) and uploaded into one texture, which is kept while the size holds.
//
// Drawing and uploading are apart: prepare() draws off the real-time threads (the preview's
// overlay on the main thread) and hands the picture over through a snapshot cell; texture()
// uploads a picture it has not uploaded yet, on the render thread without a lock or an
// allocation (the texture is made by prepare()). renderWithSize() does both on the calling
// thread (the outputs' overlays).
//
// The image is rebuilt (cleared, fonts and colours read again from KavioOverlayFontManager)
// when the size changes, when shouldClear is set, when the caption is another one than the
// last, or when the caption has a transparent background. Otherwise unchanged texts keep the
// picture as it is, without drawing; a changed text clears only its own old box (grown by one
// pixel) before filling the new one. A missing text (a null QString) or caption draws nothing
// and equals a missing one.
//
// Threads: prepare and renderWithSize on one thread at a time; texture on the render thread;
// setShouldClear from any thread.

#include "Caption/QVTCaption.h"
#include "Support/KavioColor.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "Support/KavioSnapshotCell.h"

#include <atomic>
#include <memory>

class GpuTexture;
class QPainter;
class QVTMetalManager;

class KavioOverlayer {
public:
    explicit KavioOverlayer(QVTMetalManager& manager);
    // On QVTMetalManager::sharedManager(), looked up at the first upload: making an overlayer
    // does not make the GPU device.
    KavioOverlayer();

    // Draws the overlay (BGRA8Unorm, size W x H in pixels) for texture() to hand out; none for a
    // zero or too large size (logged "error with creating CGBitmapContextCreate (Overlay) {w, h}")
    // or without a GPU. `useAbsoluteSize` picks the preview's fixed sizes (smaller where the size
    // cannot hold the boxes apart at them), else the outputs' sizes, which follow the render
    // height. True when the picture handed over changed.
    bool prepare(QSizeF size, bool useAbsoluteSize, const QString& normalTime, const QString& remainingTime,
                 const QString& fps, const QVTCaptionPtr& caption);
    // Hands over nothing: texture() answers nullptr until the next prepare. True when a picture
    // was handed over before.
    bool clear();
    // The texture of the last picture prepared, uploaded first when it was not yet; nullptr when
    // none. On the render thread it neither locks nor allocates nor waits.
    std::shared_ptr<GpuTexture> texture();
    // prepare(), then texture().
    std::shared_ptr<GpuTexture> renderWithSize(QSizeF size, bool useAbsoluteSize, const QString& normalTime,
                                               const QString& remainingTime, const QString& fps,
                                               const QVTCaptionPtr& caption);

    // The height a preview needs for a time box over the fps box at the set sizes, each 5 % of
    // the height from its edge and a box margin apart.
    static double previewHeightForBoxes();

    bool shouldClear() const { return shouldClear_.load(); }
    void setShouldClear(bool clear) { shouldClear_.store(clear); }
    QVTCaptionPtr previousCaption() const { return previousCaption_; }
    void setPreviousCaption(QVTCaptionPtr caption) { previousCaption_ = std::move(caption); }

    // The time boxes' point size and text padding of the last rebuild.
    long fontsize() const { return fontsize_; }
    double textpadding() const { return textpadding_; }
    // The bitmap as last drawn.
    const QImage& image() const { return image_; }
    // The boxes as last filled (image coordinates, y down); empty for a box not drawn since the
    // last rebuild.
    QRectF leftBox() const { return lastLeftRect_; }
    QRectF rightBox() const { return lastRightRect_; }
    QRectF fpsBox() const { return lastFpsRect_; }

private:
    void rebuild(QSizeF size, bool useAbsoluteSize);
    // Shrinks the preview's fonts, where its size cannot hold the boxes at their set sizes, until
    // the two time boxes side by side and a time box over the fps box keep apart.
    void fitPreviewText(QSizeF size);
    static double heightForBoxes(const QFont& timeFont, const QFont& fpsFont);
    // Draws one text in its box; `lastRect` is the box drawn before (image coordinates).
    void drawBox(QPainter& painter, const QString& text, const QFont& font, double padding, bool atLeft, bool atBottom,
                 QRectF& lastRect);

    // A drawn picture and the texture it goes into.
    struct Picture {
        std::shared_ptr<const QImage> image;
        std::shared_ptr<GpuTexture> texture;
    };

    QVTMetalManager* manager_ = nullptr;
    std::atomic<bool> shouldClear_{false};
    QVTCaptionPtr previousCaption_;
    std::shared_ptr<GpuTexture> texture_;  // the preparing thread's
    KavioSnapshotCell<std::shared_ptr<const Picture>, 4, KavioSnapshotRelease::HandOff> picture_;
    std::shared_ptr<const Picture> uploaded_;  // texture()'s thread
    QImage image_;
    QSizeF rendersize_;
    bool needsDraw_ = true;
    QString oldnormalTime_, oldremainingTime_, oldfps_;
    long fontsize_ = 0;
    double textpadding_ = 0.0;
    KavioColor rectcolor_;
    QFont textFont_, fpsTextFont_;
    static constexpr double kFpsTextPadding = 4.0;
    static constexpr double kFpsFontSize = 12.0;
    // Room left and right of the text inside its box.
    static constexpr double kBoxMargin = 5.0;
    double fpsTextPadding_ = kFpsTextPadding;
    bool isbottom_ = false;
    QRectF lastLeftRect_, lastRightRect_, lastFpsRect_;
};
