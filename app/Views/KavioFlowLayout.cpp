/*
 * Arranges items in rows from left to right, with one routine, layOut(), doing both the measuring
 * and the placing. heightForWidth() calls it to learn a height without moving an item, and
 * setGeometry() calls it to place them, so the height reported and the rows shown come from the
 * same arithmetic. Items that report themselves empty take neither room nor a gap. The layout owns
 * its items until takeAt() hands one back.
 */
#include "Views/KavioFlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace {

QSize itemSize(const QLayoutItem* item)
{
    return item->sizeHint().expandedTo(item->minimumSize());
}

}  // namespace

KavioFlowLayout::KavioFlowLayout(QWidget* parent) : QLayout(parent) {}

KavioFlowLayout::~KavioFlowLayout()
{
    // takeAt(0) returns null once the list is empty, which ends the loop; QLayout itself leaves
    // the deleting to the subclass.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void KavioFlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

int KavioFlowLayout::count() const
{
    return int(items_.size());
}

QLayoutItem* KavioFlowLayout::itemAt(int index) const
{
    return items_.value(index);
}

QLayoutItem* KavioFlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations KavioFlowLayout::expandingDirections() const
{
    return {};
}

bool KavioFlowLayout::hasHeightForWidth() const
{
    return true;
}

int KavioFlowLayout::heightForWidth(int width) const
{
    return layOut(QRect(0, 0, width, 0), false);
}

QSize KavioFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(itemSize(item));
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize KavioFlowLayout::sizeHint() const
{
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = itemSize(item);
        width += (width > 0 ? spacing() : 0) + size.width();
        height = std::max(height, size.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void KavioFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    layOut(rect, true);
}

int KavioFlowLayout::layOut(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A style may report a negative spacing, which would make neighbours overlap.
    const int gap = std::max(spacing(), 0);
    int top = area.y();
    QList<QLayoutItem*> row;
    int rowWidth = 0, rowHeight = 0;
    const auto endRow = [&] {
        if (place && !row.isEmpty()) {
            // The first item at the left edge, the rest together at the right edge.
            const QSize first = itemSize(row.front());
            int x = area.x();
            for (qsizetype n = 0; n < row.size(); ++n) {
                const QSize size = itemSize(row[n]);
                // With an area 300 wide starting at 0, a gap of 10 and widths 100, 50 and 40,
                // rowWidth is 210, so the second item starts at 300 - (210 - 100 - 10) = 200.
                if (n == 1)
                    x = area.right() + 1 - (rowWidth - first.width() - gap);
                row[n]->setGeometry(QRect(QPoint(x, top + (rowHeight - size.height()) / 2), size));
                x += size.width() + gap;
            }
        }
        if (!row.isEmpty())
            top += rowHeight + gap;
        row.clear();
        rowWidth = rowHeight = 0;
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = itemSize(item);
        // An item wider than the whole area still gets placed, because an empty row is not ended.
        if (!row.isEmpty() && rowWidth + gap + size.width() > area.width())
            endRow();
        rowWidth += (row.isEmpty() ? 0 : gap) + size.width();
        rowHeight = std::max(rowHeight, size.height());
        row.append(item);
    }
    endRow();
    // Each row added a gap below itself, so the last one is taken off: heights 20 and 30 with a
    // gap of 6 move top by 62, and 56 is used.
    const int used = top > area.y() ? top - gap - area.y() : 0;
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}
