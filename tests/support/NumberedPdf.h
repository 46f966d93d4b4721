#pragma once
// A PDF whose pages show their own numbers, for the tests that add or page through PDF cues.

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

inline QString writeNumberedPdf(const QString& path, int pages, QPageSize::PageSizeId size = QPageSize::A4)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(size));
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.drawText(100, 100, QString::number(page));
    }
    return path;
}
