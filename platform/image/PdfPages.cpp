// poppler's part of StillImage, built as the module library libkavio-pdf.so (PdfPages.h).
#include "PdfPages.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QPainter>

#include <algorithm>
#include <memory>

#define KAVIO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Opens the document for this one answer and closes it again. A count below zero is raised to 0,
// since the cast to unsigned would otherwise turn it into a huge number.
KAVIO_MODULE_EXPORT std::uint64_t kavioPdfPageCount(const QString& path)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    return document && !document->isLocked() ? std::uint64_t(std::max(document->numPages(), 0)) : 0;
}

KAVIO_MODULE_EXPORT bool kavioRenderPdfPage(const QString& path, std::uint64_t page, int maxLongestSide, QImage* picture,
                                            std::uint64_t* pageCount, QString* error)
{
    *pageCount = 0;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked()) {
        *error = QStringLiteral("%1: not an open PDF document").arg(path);
        return false;
    }
    const int count = document->numPages();
    *pageCount = std::uint64_t(std::max(count, 0));
    // Compared as 64-bit unsigned values, so a page past the int range is refused here and the
    // cast of page - 1 below cannot overflow. A document without pages refuses every number.
    if (page < 1 || page > std::uint64_t(std::max(count, 0))) {
        *error = QStringLiteral("%1: no page %2 of %3").arg(path).arg(page).arg(count);
        return false;
    }
    const std::unique_ptr<Poppler::Page> pdfPage = document->page(int(page - 1));
    const QSizeF points = pdfPage ? pdfPage->pageSizeF() : QSizeF();
    // A default QSizeF is invalid, with negative sides, so this one check catches a page that
    // could not be made as well as one without a size.
    if (points.width() <= 0 || points.height() <= 0) {
        *error = QStringLiteral("%1: page %2 has no size").arg(path).arg(page);
        return false;
    }
    // Pixels per point. The cap can lower it but not raise it: a page of 595 x 842 points with a
    // cap of 1000 gets 1000 / 842 = 1.1876 and becomes 706 x 1000 pixels.
    double scale = 2.0;
    if (maxLongestSide > 0)
        scale = std::min(scale, maxLongestSide / std::max(points.width(), points.height()));
    // The small allowance keeps a side scaled exactly to the cap from truncating one pixel short.
    const QSize pixels(int(points.width() * scale + 1e-6), int(points.height() * scale + 1e-6));
    // A very narrow page can truncate to nothing: 1 x 1000 points capped at 500 gives a width of
    // 0.5, so 0 pixels.
    if (pixels.isEmpty()) {
        *error = QStringLiteral("%1: page %2 is too small to show").arg(path).arg(page);
        return false;
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // poppler takes dots per inch and a point is 1/72 inch, so 72 * scale yields `scale` pixels
    // per point.
    const QImage rendered = pdfPage->renderToImage(72.0 * scale, 72.0 * scale, 0, 0, pixels.width(), pixels.height());
    *picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is filled before the page is painted over it.
    picture->fill(Qt::white);
    QPainter painter(picture);
    painter.drawImage(0, 0, rendered);
    return true;
}
