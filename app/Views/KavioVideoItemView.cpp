/*
 * Runs one cue's row widget: its tie to the cue, its background, clicks, and dragging rows into a
 * new order. The row holds its cue weakly and redraws through a change observer, so code here
 * looks the cue and its controller up again and gives up when either is gone. A left press starts
 * a hold timer; a release before it fires settles the selection, while a hold starts the drag.
 * During the drag the rows that the pointer enters move the cues at once, so the drop itself moves
 * nothing. The undo group opened by the first such move stays open until endReorderDrag closes it
 * on the row where the drag began.
 */
#include "Views/KavioVideoItemView.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "Interfaces/AppDelegateInterface.h"
#include "UndoManager.h"
#include "Views/KavioFlippedGeometry.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioVideoItemContextMenu.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

// Colour-tag tints over the row's background.
QColor tintForTag(std::int32_t tag)
{
    // A tag without a case here gives an invalid QColor, which paintEvent tests with isValid() to
    // leave the background untinted.
    switch (tag) {
    case 10: return QColor::fromRgbF(0.976f, 0.376f, 0.337f, 0.09f);
    case 20: return QColor::fromRgbF(0.972f, 0.811f, 0.329f, 0.09f);
    case 30: return QColor::fromRgbF(0.372f, 0.815f, 0.396f, 0.09f);
    case 40: return QColor::fromRgbF(0.501f, 0.27f, 0.976f, 0.09f);
    case 50: return QColor::fromRgbF(0.947f, 0.1f, 0.806f, 0.09f);
    default: return {};
    }
}

QColor white(double w, double alpha = 1.0)
{
    return QColor::fromRgbF(float(w), float(w), float(w), float(alpha));
}

// The row's cue and the cue's row, for the drag: the uids travel, the rows are looked up.
QStringList uidsOf(const QMimeData* data)
{
    // Reverses the newline join made in startReorderDrag, keeping its order. Absent data gives an
    // empty list, because empty parts are skipped.
    return QString::fromUtf8(data->data(kKavioItemTrackDataType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every cue's loadNib() makes its row here; rows in the cue list get their subviews when they
// come near its visible part, other rows at once.
QObject* makeRow(const std::shared_ptr<KavioVideoItem>& item)
{
    auto* row = new KavioVideoItemView;
    // The cue must be set before buildSubviews runs, since that returns at once for a row without
    // a cue.
    row->setVideoItem(item);
    const auto controller = std::dynamic_pointer_cast<KavioVideoItemManager>(item->manager());
    // A null controller or an items view of another type both count as a list that won't fill the
    // row, so the subviews are built here.
    const bool listFillsRow = controller && dynamic_cast<KavioItemsView*>(controller->outlets().itemsView.lock().get());
    if (!listFillsRow)
        row->buildSubviews();
    return row;
}

// Runs during static initialization; the bool exists only to give that call a place to happen.
const bool rowFactoryRegistered = [] {
    KavioVideoItem::setRowFactory(makeRow, [](int mediaType) { return KavioVideoItemView::mediaTypeIcon(mediaType); });
    return true;
}();

}  // namespace

KavioVideoItemView* KavioVideoItemView::rowOf(const KavioVideoItem* item)
{
    // Referenced here so that every program holding rows registers the factory.
    (void)rowFactoryRegistered;
    // Gives null both for a null cue and for one whose row object is of another type, so callers
    // test the result.
    return item ? dynamic_cast<KavioVideoItemView*>(item->rowObject()) : nullptr;
}

void KavioVideoItemView::setVideoItem(const std::shared_ptr<KavioVideoItem>& item)
{
    // The token belongs to the cue that issued it, so it is handed back to the old cue before
    // videoItem_ is replaced. Zero stands for no observer.
    if (const auto old = videoItem_.lock(); old && changeToken_)
        old->removeChangeObserver(changeToken_);
    changeToken_ = 0;
    videoItem_ = item;
    if (!item)
        return;
    QPointer<KavioVideoItemView> self(this);
    // The callback lives in the cue and may be called after the row is gone, hence the QPointer in
    // place of a plain this.
    changeToken_ = item->addChangeObserver([self](KavioCueChanges changes) {
        if (self)
            self->redraw(changes);
    });
    // The height is right even before the subviews exist, because the list stacks rows by it.
    resize(width(), item->isCollapsed() ? kCollapsedHeight : kExpandedHeight);
}

KavioVideoItemView::KavioVideoItemView(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
    resize(300, kExpandedHeight);
    mouseheldTimer_ = new QTimer(this);
    mouseheldTimer_->setSingleShot(true);
    mouseheldTimer_->setInterval(kHoldMilliseconds);
    connect(mouseheldTimer_, &QTimer::timeout, this, [this] { mouseWasHeld(); });
    QPointer<KavioVideoItemView> self(this);
    // Delivery goes through the main queue, so a notification can arrive after the row's
    // destruction; the QPointer covers that case.
    viewSelectedToken_ = NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("KavioViewSelected"), nullptr,
        [self](const Notification& n) {
            if (self)
                self->kavioViewSelected(static_cast<const QObject*>(n.object));
        },
        &DispatchQueue::main());
}

KavioVideoItemView::~KavioVideoItemView()
{
    if (const auto item = videoItem_.lock(); item && changeToken_)
        item->removeChangeObserver(changeToken_);
    // buildSubviews keeps no token for its KavioUpdateUI observer, so removal by owner is the call
    // here that can address it.
    NotificationCenter::defaultCenter().removeObserver(this);
    NotificationCenter::defaultCenter().removeObserver(viewSelectedToken_);
    KLOG_VERBOSE("KavioVideoItemView dealloc");
}

std::shared_ptr<KavioVideoItemManager> KavioVideoItemView::controller() const
{
    const auto item = videoItem();
    return item ? std::dynamic_pointer_cast<KavioVideoItemManager>(item->manager()) : nullptr;
}

void KavioVideoItemView::setDrawsDraggingLocation(bool draws)
{
    // Repaints only on a real change, so repeated calls with the same value cost nothing.
    if (drawsDraggingLocation_ == draws)
        return;
    drawsDraggingLocation_ = draws;
    update();
}

void KavioVideoItemView::removeDraggingLocation()
{
    QPointer<KavioVideoItemView> self(this);
    // Clearing is queued on the main queue and not done in the caller's stack, so the line may
    // still be painted until then; the row may also be deleted first.
    DispatchQueue::main().async([self] {
        if (self)
            self->setDrawsDraggingLocation(false);
    });
}

bool KavioVideoItemView::isRelatedToObject(const QObject* object) const
{
    // A null object counts as related, so a notification without a sender leaves the selection
    // alone. Only direct children match, not deeper descendants.
    return !object || object == this || object->parent() == this;
}

void KavioVideoItemView::kavioViewSelected(const QObject* object)
{
    // Another view was selected: this row's cue loses its selection, and the anchor for Shift
    // clicks is cleared with it.
    if (!isRelatedToObject(object)) {
        if (const auto item = videoItem())
            item->setIsSelected(false);
        if (const auto c = controller())
            c->setLastClickedItem(nullptr);
    }
    update();
    NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);
}

// --- Look ---------------------------------------------------------------------------------------

void KavioVideoItemView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double w = width();
    const double h = height();
    if (const auto item = videoItem()) {
        // Painted from back to front: the opaque grey first, then the tag's tint at 9 percent
        // opacity, so a selected row stays recognisably lighter under any tint.
        painter.fillRect(rect(), white(item->isSelected() ? 0.30 : 0.18));
        const QColor tint = tintForTag(item->colorTag());
        if (tint.isValid())
            painter.fillRect(rect(), tint);
    }
    if (drawsDraggingLocation_)
        painter.fillRect(KavioFlippedGeometry::rect({0, h - 2, w, 3.5}, h), QColor::fromRgbF(0.054f, 0.466f, 0.78f));
    else
        painter.fillRect(KavioFlippedGeometry::rect({0, h - 0.5, w, 1}, h), white(0.5, 0.5));
    painter.fillRect(KavioFlippedGeometry::rect({0, 0, w, 1}, h), white(0.1));
}

// --- Clicks -------------------------------------------------------------------------------------

void KavioVideoItemView::pressSelection(Qt::KeyboardModifiers modifiers)
{
    const auto item = videoItem();
    const auto c = controller();
    if (!item || !c)
        return;
    if (modifiers & Qt::ShiftModifier) {
        if (const auto last = c->lastClickedItem()) {
            // The range is ordered whichever way the user clicked: with the anchor at 7 and this
            // cue at 3 it passes 3 and 4, the start and the distance. Taking the smaller from the
            // larger also keeps the unsigned subtraction from wrapping.
            const std::uint64_t a = last->index();
            const std::uint64_t b = item->index();
            c->selectItemsInPositionRange(std::min(a, b), std::max(a, b) - std::min(a, b));
        }
    }
    // Set after the range is taken, which needs the previous anchor. A Shift click thus moves the
    // anchor too.
    c->setLastClickedItem(item);
}

void KavioVideoItemView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        rightMouseDown(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    pressSelection(event->modifiers());
    const auto c = controller();
    // In any other playback mode the hold is not armed, so no drag can start; the release still
    // selects.
    if (!c || c->playbackMode() != 0)
        return;
    hasCachedEvent_ = true;
    // The event does not outlive this handler, so mouseWasHeld reads the modifiers from this copy.
    cachedModifiers_ = event->modifiers();
    mouseheldTimer_->start();
}

void KavioVideoItemView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // Qt sends a double click in place of the second press, so a quick second right click
        // still opens the menu.
        mousePressEvent(event);
        return;
    }
    pressSelection(event->modifiers());
    // Disarms the hold, so keeping the button down after a double click does not turn into a drag.
    mouseheldTimer_->stop();
    hasCachedEvent_ = false;
    const auto c = controller();
    // The command holds the controller weakly but the cue strongly: the cue stays alive until the
    // command has run or is dropped.
    if (c && c->playbackMode() == 0)
        c->performTransportCommand([weakController = std::weak_ptr(c), cue = videoItem()] {
            if (const auto controller = weakController.lock())
                controller->jumpToItem(cue);
        });
}

void KavioVideoItemView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    hasCachedEvent_ = false;
    mouseheldTimer_->stop();
    const auto item = videoItem();
    if (!item)
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool command = modifiers & Qt::ControlModifier;
    // Posted before this cue is selected, so that the clearing does not take the new selection
    // with it. A plain click leaves this cue alone selected, Shift adds it, and Control (Command
    // on macOS) toggles it.
    if (!command && !(modifiers & Qt::ShiftModifier))
        NotificationCenter::defaultCenter().post(kKavioDeselectAllItemsNotification);
    item->setIsSelected(command ? !item->isSelected() : true);
    NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);
    update();
}

void KavioVideoItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // The timer keeps running, but mouseWasHeld returns when it finds this flag cleared.
    hasCachedEvent_ = false;
}

void KavioVideoItemView::selectItemIfNotSelected()
{
    const auto item = videoItem();
    // A right click on a cue that is already selected keeps the whole selection, so the menu opens
    // over a group without breaking it up.
    if (!item || item->isSelected())
        return;
    NotificationCenter::defaultCenter().post(kKavioDeselectAllItemsNotification);
    item->setIsSelected(true);
    update();
    if (const auto c = controller())
        c->setLastClickedItem(item);
    NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);
}

void KavioVideoItemView::rightMouseDown(const QPoint& globalPosition)
{
    selectItemIfNotSelected();
    const auto item = videoItem();
    if (!item)
        return;
    const std::unique_ptr<QMenu> menu = KavioVideoItemContextMenu::menuForItem(item);
    // exec blocks until the menu closes, and the unique_ptr frees it afterwards.
    if (menu)
        menu->exec(globalPosition);
}

// --- Reorder drag -------------------------------------------------------------------------------

void KavioVideoItemView::mouseWasHeld()
{
    if (!hasCachedEvent_)
        return;
    hasCachedEvent_ = false;
    const auto item = videoItem();
    const auto c = controller();
    if (!item || !c)
        return;
    // Holding an unselected cue selects it first, since the drag takes the controller's selected
    // cues. Holding a selected one drags the whole selection unchanged.
    if (!item->isSelected()) {
        if (!(cachedModifiers_ & (Qt::ControlModifier | Qt::ShiftModifier)))
            NotificationCenter::defaultCenter().post(kKavioDeselectAllItemsNotification);
        item->setIsSelected(true);
        NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);
        update();
    }
    startReorderDrag();
}

QImage KavioVideoItemView::sourceImageForDrag(const std::vector<std::shared_ptr<KavioVideoItem>>& dragged) const
{
    const int n = int(dragged.size());
    // Each further cue adds 5 to both sides: three cues give width() + 10 by 90. The list must not
    // be empty; startReorderDrag returns before calling with none.
    QImage image(width() + 5 * (n - 1), 5 * n + 75, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Last cue first, each 5 further left and 5 higher: the first cue of the list ends on top.
    for (int k = 0; k < n; ++k) {
        const auto& cue = dragged[std::size_t(n - 1 - k)];
        KavioVideoItemView* row = rowOf(cue);
        if (!row)
            continue;
        // A fresh rendering stands in for a capture of the screen.
        const QPixmap snapshot = row->grab();
        // With three cues, the last is drawn at x 10, y 0 and the first at x 0, y 10, with y
        // counted upward. A cue without a row leaves its step empty.
        const QRectF upward(5.0 * (n - 1) - 5.0 * k, 5.0 * k, snapshot.width(), snapshot.height());
        painter.drawPixmap(KavioFlippedGeometry::rect(upward, image.height()).topLeft(), snapshot);
    }
    return image;
}

void KavioVideoItemView::startReorderDrag()
{
    const auto c = controller();
    if (!c)
        return;
    draggingItems_ = c->selectedItems();
    // The uids travel in list order, and both the picture and dragEnterEvent rely on the first
    // entry being the topmost cue.
    std::stable_sort(draggingItems_.begin(), draggingItems_.end(),
                     [](const auto& a, const auto& b) { return a->index() < b->index(); });
    if (draggingItems_.empty())
        return;
    // Taken before the loop below hides the index numbers and the rows, so the picture shows them
    // as they were.
    const QImage picture = sourceImageForDrag(draggingItems_);
    QStringList uids;
    for (const auto& cue : draggingItems_) {
        uids << cue->uid();
        cue->hideIndexNumberBecauseOfDrag();
        if (KavioVideoItemView* row = rowOf(cue))
            row->hide();  // the hidden rows keep their slots: the list shows a gap
    }
    auto* data = new QMimeData;
    data->setData(kKavioItemTrackDataType, uids.join(QLatin1Char('\n')).toUtf8());
    QPointer<KavioVideoItemView> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(picture));
    drag->setHotSpot(QPoint(5, 5));
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    // Runs its own event loop until the drag ends, and the rows' drag events arrive meanwhile.
    // This row may be deleted in that time, so self is tested before any member is used again.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    QApplication::restoreOverrideCursor();
    if (self)
        endReorderDrag();
}

void KavioVideoItemView::endReorderDrag()
{
    const auto c = controller();
    // Reached after a drop and after a cancelled drag alike. If no enter opened a group there is
    // none to close, and no action gets named.
    if (c && c->undoGroupingStarted()) {
        c->setUndoGroupingStarted(false);
        if (const auto app = c->delegate()) {
            UndoManager& undo = app->undoManager();
            undo.endUndoGrouping();
            undo.setActionName(draggingItems_.size() < 2 ? QStringLiteral("Move Item") : QStringLiteral("Move Items"));
            undo.setActionIsDiscardable(true);
        }
    }
    for (const auto& cue : draggingItems_) {
        cue->restoreIndexNumberAfterDrag();
        if (KavioVideoItemView* row = rowOf(cue))
            row->show();
    }
    // These shared pointers kept the dragged cues alive during the drag; they are let go once the
    // rows are back.
    draggingItems_.clear();
}

void KavioVideoItemView::dragEnterEvent(QDragEnterEvent* event)
{
    // Reorders come only from rows of this process, and only move.
    const bool ours = dynamic_cast<KavioVideoItemView*>(event->source()) != nullptr;
    const auto item = videoItem();
    const auto c = controller();
    if (!ours || !item || !c || !event->mimeData()->hasFormat(kKavioItemTrackDataType)
        || !(event->possibleActions() & Qt::MoveAction)) {
        event->ignore();
        return;
    }
    const QStringList uids = uidsOf(event->mimeData());
    const auto first = uids.isEmpty() ? nullptr : c->itemWithUID(uids.first());
    // Opens one group before the first move to a different index, so all the moves of a drag undo
    // as one step. Entering a row at the first cue's own index opens none.
    if (!c->undoGroupingStarted() && first && first->index() != item->index()) {
        if (const auto app = c->delegate()) {
            app->undoManager().beginUndoGrouping();
            c->setUndoGroupingStarted(true);
        }
    }
    // The list is reordered while the drag is still under way, at each row entered, so the gap
    // follows the pointer.
    c->moveItemsWithUIDs(uids, item->index());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KavioVideoItemView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasFormat(kKavioItemTrackDataType)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The list's scroll view scrolls while the pointer is in its top or bottom band.
    if (auto* list = dynamic_cast<KavioItemsView*>(parentWidget()))
        list->autoscrollAt(mapTo(list, event->position().toPoint()));
}

void KavioVideoItemView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(kKavioItemTrackDataType)) {
        event->ignore();
        return;
    }
    // The cues already stand where the last entered row put them, so accepting only reports the
    // move to the drag's source, where endReorderDrag finishes.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
