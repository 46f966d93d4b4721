/*
 * Shows the controller's cues as a column of row widgets in a scroll area, and turns keys,
 * clipboard commands and file drops into calls on the controller. rearrangeItemsWithAnimation()
 * stacks the rows in list order and publishes their rectangles in rowFrames_, which framesMutex_
 * guards for lookups from other threads. fillRowsNearView() then builds and shows the rows close
 * to the visible part, and runs again on each scroll. Methods that may be called off the main
 * thread use repostToMain() to queue themselves there. Scrolling needs the scroll area that
 * setOutlets() supplies.
 */
#include "Views/KavioItemsView.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioCuePasteboard.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Support/KavioAddons.h"
#include "Support/KavioFonts.h"
#include "Views/KavioFlippedGeometry.h"
#include "Views/KavioVideoItemStateView.h"
#include "Views/KavioVideoItemView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {

// The wait starts again with each character, so characters typed less than 250 ms apart form one
// cue number.
constexpr int kCueNumberCommitMilliseconds = 250;
constexpr int kAutoscrollBand = 10;
constexpr int kRowAnimationMilliseconds = 150;

// The list's background tile: a fine dark stripe.
QBrush stripPattern()
{
    QImage tile(4, 4, QImage::Format_RGB32);
    tile.fill(QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    // The lighter pixels run from (0, 3) to (3, 0), so repeated tiles join into unbroken diagonal
    // lines.
    for (int i = 0; i < 4; ++i)
        tile.setPixelColor(i, 3 - i, QColor::fromRgbF(0.165f, 0.165f, 0.165f));
    return QBrush(tile);
}

}  // namespace

KavioItemsView::KavioItemsView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    cuenumTimer_ = new QTimer(this);
    cuenumTimer_->setSingleShot(true);
    cuenumTimer_->setInterval(kCueNumberCommitMilliseconds);
    connect(cuenumTimer_, &QTimer::timeout, this, [this] {
        // The cache is emptied before the controller is called, so the next character starts a new
        // number whatever the search does.
        const QString typed = cuenumcache_;
        cuenumcache_.clear();
        if (const auto c = manager())
            c->selectAndScrollToItemAtCueID(typed);
    });
    // The callbacks hold a guarded pointer because a task already in the main queue can run after
    // the view is gone.
    QPointer<KavioItemsView> self(this);
    auto& center = NotificationCenter::defaultCenter();
    deselectToken_ = center.addObserver(this, kKavioDeselectAllItemsNotification, nullptr, [self](const Notification&) {
        if (self)
            self->deselectAllItems();
    });
    resizeToken_ = center.addObserver(this, QStringLiteral("WindowResized"), nullptr, [self](const Notification&) {
        // The height is worked out in a later main-queue task, and the pointer is tested there,
        // when it is used.
        DispatchQueue::main().async([self] {
            if (self)
                self->updateHeight();
        });
    });
}

KavioItemsView::~KavioItemsView()
{
    NotificationCenter::defaultCenter().removeObserver(deselectToken_);
    NotificationCenter::defaultCenter().removeObserver(resizeToken_);
}

void KavioItemsView::setOutlets(const Outlets& outlets)
{
    if (outlets_.scrollArea)
        outlets_.scrollArea->viewport()->removeEventFilter(this);
    // Both links to the previous scroll area are cut before the new one is stored; otherwise the
    // old one would go on triggering layouts here.
    disconnect(scrolled_);
    outlets_ = outlets;
    if (outlets_.scrollArea) {
        outlets_.scrollArea->viewport()->installEventFilter(this);
        scrolled_ = connect(outlets_.scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
                            [this] { fillRowsNearView(); });
    }
}

// Returns true when the caller is off the main thread: the task is then queued and the caller must
// return at once, as nothing has been done yet. False means that nothing was queued and the caller
// does the work itself. A queued task is dropped if the view is deleted first.
bool KavioItemsView::repostToMain(std::function<void(KavioItemsView&)> task)
{
    if (DispatchQueue::isMainThread())
        return false;
    QPointer<KavioItemsView> self(this);
    DispatchQueue::main().async([self, task = std::move(task)] {
        if (self)
            task(*self);
    });
    return true;
}

KavioVideoItemView* KavioItemsView::rowOf(const std::shared_ptr<KavioVideoItem>& item) const
{
    // The result can be null for a cue without a row, so callers test it before use.
    return KavioVideoItemView::rowOf(item);
}

// --- Layout ---------------------------------------------------------------------------------------

bool KavioItemsView::eventFilter(QObject* watched, QEvent* event)
{
    // The list is as wide as the scroll area shows it.
    if (outlets_.scrollArea && watched == outlets_.scrollArea->viewport() && event->type() == QEvent::Resize) {
        const int w = outlets_.scrollArea->viewport()->width();
        if (w != width()) {
            // The height is kept if it already exceeds the viewport's. The rows take their width
            // from the view, so a new width needs a full layout.
            resize(w, std::max(height(), outlets_.scrollArea->viewport()->height()));
            rearrangeItemsWithAnimation(false);
        } else {
            // A taller viewport reaches rows that were left hidden as far from a shorter one.
            fillRowsNearView();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns the point just below the last row. Off the main thread the layout is only queued, and
// the result comes from the last published layout, not from the one just asked for.
QPointF KavioItemsView::rearrangeItemsWithAnimation(bool animate)
{
    const auto c = manager();
    if (!c)
        return {};
    if (!DispatchQueue::isMainThread()) {
        repostToMain([animate](KavioItemsView& view) { view.rearrangeItemsWithAnimation(animate); });
        std::lock_guard lock(framesMutex_);
        int bottom = 0;
        // QRect::bottom() is the last line inside the rectangle: a row at y = 40 with height 20
        // has bottom 59 and ends at 60.
        for (const QRect& frame : rowFrames_)
            bottom = std::max(bottom, frame.bottom() + 1);
        return QPointF(0, bottom);
    }
    const auto list = c->items();
    QHash<const KavioVideoItem*, QRect> frames;
    // Stays null without a scroll area, which also turns sliding off.
    QRect visible;
    if (outlets_.scrollArea)
        visible = QRect(QPoint(0, outlets_.scrollArea->verticalScrollBar()->value()), outlets_.scrollArea->viewport()->size());
    int y = 0;
    for (const auto& item : *list) {
        KavioVideoItemView* row = rowOf(item);
        if (!row)
            continue;
        if (row->parentWidget() != this)
            row->setParent(this);  // shown when near the visible part
        // Rows stack without gaps: heights 40, 40 and 60 give y = 0, 40 and 80, and 140 is
        // returned. The rectangle stored is the final place, even while the row is still sliding
        // towards it.
        const QRect frame(0, y, width(), row->height());
        frames.insert(item.get(), frame);
        y += frame.height();
        // Only rows on screen slide; the rest jump, so long lists stay cheap.
        const bool slides = animate && !visible.isNull() && (visible.intersects(frame) || visible.intersects(row->geometry()))
                            && row->pos() != frame.topLeft();
        if (slides) {
            // The row is the animation's parent, so deleting the row ends the animation too. Just
            // the position is animated; the size is set at once.
            auto* animation = new QPropertyAnimation(row, "pos", row);
            animation->setDuration(kRowAnimationMilliseconds);
            animation->setEndValue(frame.topLeft());
            animation->start(QAbstractAnimation::DeleteWhenStopped);
            row->resize(frame.size());
        } else {
            row->setGeometry(frame);
        }
    }
    // Rows of cues that left the list leave the view; their cues still own them.
    for (KavioVideoItemView* row : findChildren<KavioVideoItemView*>(Qt::FindDirectChildrenOnly)) {
        const auto item = row->videoItem();
        if (!item || !frames.contains(item.get())) {
            // A widget without a parent is a window of its own, so the row is hidden before it is
            // let go.
            row->hide();
            row->setParent(nullptr);
        }
    }
    {
        // The finished table replaces the old one in one step under the lock, so a reader on
        // another thread sees one whole layout or the other. The lock is not held while widgets
        // are moved.
        std::lock_guard lock(framesMutex_);
        rowFrames_ = std::move(frames);
    }
    // The list only grows while it has rows; an emptied one is as tall as what shows it, so no
    // scroll range of the closed show is left and its drop hint sits in view.
    if (list->empty() && outlets_.scrollArea)
        resize(width(), outlets_.scrollArea->viewport()->height());
    // Both calls need the rows placed and the departed ones gone: updateHeight() adds up the child
    // rows, and fillRowsNearView() reads their geometry.
    updateHeight();
    fillRowsNearView();
    update();
    return QPointF(0, y);
}

void KavioItemsView::setNeedsRearrange()
{
    // Joins repeated requests: ten calls before the main queue gets its turn post one task and
    // cause one layout.
    if (std::exchange(needsRearrange_, true))
        return;
    QPointer<KavioItemsView> self(this);
    DispatchQueue::main().async([self] {
        if (!self)
            return;
        // Cleared before the layout runs, so a request made during it queues another pass instead
        // of being lost.
        self->needsRearrange_ = false;
        self->rearrangeItemsWithAnimation(false);
    });
}

void KavioItemsView::fillRowsNearView()
{
    const auto c = manager();
    if (!c)
        return;
    // Without a scroll area the whole view counts as near.
    QRect near = rect();
    if (outlets_.scrollArea) {
        // A screenful above and below the visible part: a wheel step or an autoscroll finds its
        // rows made.
        const int h = outlets_.scrollArea->viewport()->height();
        // With a viewport 400 high scrolled to 1000, rows that touch 600 to 1800 count as near.
        near = QRect(0, outlets_.scrollArea->verticalScrollBar()->value() - h, width(), 3 * h);
    }
    for (const auto& item : *c->items()) {
        KavioVideoItemView* row = rowOf(item);
        if (!row || row->parentWidget() != this)
            continue;
        // Rows far from view are hidden as well: Qt then skips them when the list moves its
        // rows or paints (a row being dragged stays as it is).
        const bool isNear = row->geometry().intersects(near);
        // The contents are made the first time a row comes near, which keeps a long list quick to
        // open. Hiding the row later does not discard them here.
        if (isNear && !row->hasSubviews())
            row->buildSubviews();
        // The two values are equal when the row is in the wrong state: hidden though near, or
        // shown though far.
        if (row->isHidden() == isNear && row->draggingItems().empty())
            row->setVisible(isNear);
    }
}

void KavioItemsView::updateHeight()
{
    if (repostToMain([](KavioItemsView& view) { view.updateHeight(); }))
        return;
    // Hidden rows count as well, since they still take up their place. Three rows of 40 need 15 +
    // 120 = 135: a view 100 high grows to 135, while one 400 high stays as it is.
    float total = 15.0f;
    for (const QWidget* row : findChildren<KavioVideoItemView*>(Qt::FindDirectChildrenOnly))
        total += float(row->height());
    if (total > float(height()))
        resize(width(), int(std::ceil(total)));
}

void KavioItemsView::refreshItemsViewWithScrollOption(int option)
{
    if (repostToMain([option](KavioItemsView& view) { view.refreshItemsViewWithScrollOption(option); }))
        return;
    rearrangeItemsWithAnimation(false);
    if (!outlets_.scrollArea || option == 0)
        return;
    QScrollBar* bar = outlets_.scrollArea->verticalScrollBar();
    // Option 10 goes to the top and any other value except 0 to the bottom; 0 has already returned
    // with the position unchanged.
    bar->setValue(option == 10 ? bar->minimum() : bar->maximum());
}

void KavioItemsView::scrollToItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (repostToMain([item](KavioItemsView& view) { view.scrollToItem(item); }))
        return;
    if (!outlets_.scrollArea || !item)
        return;
    // The lock stays held while the bar moves, and that move calls fillRowsNearView(), which takes
    // no lock of its own.
    std::lock_guard lock(framesMutex_);
    const auto frame = rowFrames_.constFind(item.get());
    // A vertical margin of half the row's height around its centre brings the whole row into view,
    // not just its middle. A cue missing from the last layout causes no scrolling.
    if (frame != rowFrames_.constEnd())
        outlets_.scrollArea->ensureVisible(frame->center().x(), frame->center().y(), 0, frame->height() / 2);
}

bool KavioItemsView::isItemVisible(const std::shared_ptr<KavioVideoItem>& item) const
{
    if (!item)
        return false;
    std::lock_guard lock(framesMutex_);
    const auto frame = rowFrames_.constFind(item.get());
    if (frame == rowFrames_.constEnd())
        return false;
    if (!outlets_.scrollArea)
        return frame->intersects(rect());
    // The bar's value is the y of the first visible line, so this rectangle is in the list's
    // coordinates, like the row frames. A row that is partly in view counts as visible.
    const QRect visible(QPoint(0, outlets_.scrollArea->verticalScrollBar()->value()), outlets_.scrollArea->viewport()->size());
    return frame->intersects(visible);
}

void KavioItemsView::refreshItem(const std::shared_ptr<KavioVideoItem>& item)
{
    // The task holds the cue by shared pointer, so the cue lives until the main thread reaches it.
    if (repostToMain([item](KavioItemsView& view) { view.refreshItem(item); }))
        return;
    if (KavioVideoItemView* row = rowOf(item))
        row->update();
}

bool KavioItemsView::itemRowContainsPoint(const std::shared_ptr<KavioVideoItem>& item, const QPointF& point) const
{
    if (!item)
        return false;
    std::lock_guard lock(framesMutex_);
    const auto frame = rowFrames_.constFind(item.get());
    // The point is in the list's coordinates. QRectF counts its edges as inside, so y = 40 lies
    // both in a row from 0 to 40 and in the next one.
    return frame != rowFrames_.constEnd() && QRectF(*frame).contains(point);
}

void KavioItemsView::moveStateViewToOrigin(const std::shared_ptr<KavioVideoItem>& item)
{
    if (repostToMain([item](KavioItemsView& view) { view.moveStateViewToOrigin(item); }))
        return;
    // A row can exist before its state view does, so both are tested.
    if (KavioVideoItemView* row = rowOf(item); row && row->stateView)
        row->stateView->move(0, 0);
}

void KavioItemsView::setStateViewHidden(const std::shared_ptr<KavioVideoItem>& item, bool hidden)
{
    if (repostToMain([item, hidden](KavioItemsView& view) { view.setStateViewHidden(item, hidden); }))
        return;
    if (KavioVideoItemView* row = rowOf(item); row && row->stateView)
        row->stateView->setHidden(hidden);
}

void KavioItemsView::setDrawsDraggingLocation(const std::shared_ptr<KavioVideoItem>& item, bool draws)
{
    if (!item)
        return;
    {
        // Clearing a mark the list never set changes nothing: a rebuilt queue clears every row,
        // and a long list would otherwise post a task per row.
        std::lock_guard lock(framesMutex_);
        // The set changes at once on the calling thread, ahead of the widget. It therefore tells
        // which marks were asked for, and a clear that follows a mark is let through even if the
        // row has not been marked yet.
        if (draws)
            markedRows_.insert(item.get());
        else if (!markedRows_.remove(item.get()))
            return;
    }
    // The controller marks rows from its items queue; the rows change on the main thread.
    const auto mark = [item, draws](KavioItemsView& view) {
        // The row is looked up when the task runs, so it is the one the cue has at that time.
        if (KavioVideoItemView* row = view.rowOf(item))
            row->setDrawsDraggingLocation(draws);
    };
    // False means this already is the main thread, so the mark is applied directly, after the lock
    // was released.
    if (!repostToMain(mark))
        mark(*this);
}

void KavioItemsView::becomeFirstResponder(bool onlyInActiveWindow)
{
    if (repostToMain([onlyInActiveWindow](KavioItemsView& view) { view.becomeFirstResponder(onlyInActiveWindow); }))
        return;
    // When asked to respect the active window, a call for an inactive one leaves the focus as it
    // is.
    if (!onlyInActiveWindow || window()->isActiveWindow())
        setFocus(Qt::OtherFocusReason);
}

bool KavioItemsView::isFirstResponder() const
{
    // The window's focus widget, whether or not the window is active now.
    return window()->focusWidget() == this;
}

void KavioItemsView::autoscrollAt(const QPoint& point)
{
    if (!outlets_.scrollArea)
        return;
    const auto c = manager();
    if (!c)
        return;
    // Turns the list's y into the viewport's. With the bar at 300 and a viewport 400 high, a point
    // at 695 becomes 395, within 10 of the lower edge, and scrolls down; one at 305 becomes 5 and
    // scrolls up. Points outside the viewport do not scroll.
    const int y = point.y() - outlets_.scrollArea->verticalScrollBar()->value();
    const int h = outlets_.scrollArea->viewport()->height();
    if (y >= h - kAutoscrollBand && y <= h)
        c->scrollDown();
    else if (y >= 0 && y <= kAutoscrollBand)
        c->scrollUp();
}

void KavioItemsView::scrollBy(int points)
{
    // QScrollBar limits the value to its range, so a step past either end stops there.
    if (QScrollBar* bar = outlets_.scrollArea ? outlets_.scrollArea->verticalScrollBar() : nullptr)
        bar->setValue(bar->value() + points);
}

// --- Look -----------------------------------------------------------------------------------------

void KavioItemsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), stripPattern());
    if (!findChildren<KavioVideoItemView*>(Qt::FindDirectChildrenOnly).isEmpty())
        return;
    const QString hint = QStringLiteral("You can drop files & folders here!");
    painter.setFont(KavioFonts::font(QStringLiteral("Helvetica-Light"), 12));
    const QSizeF text = painter.fontMetrics().size(Qt::TextSingleLine, hint);
    // One point up from the centre: in a view 300 high, text 14 high gets y = 144 upwards, which
    // becomes 300 - 144 - 14 = 142 in Qt's coordinates, against 143 for the exact centre.
    const QRectF upward(width() / 2.0 - text.width() / 2.0, height() / 2.0 - text.height() / 2.0 + 1, text.width(), text.height());
    const QRect box = KavioFlippedGeometry::rect(upward, height()).toAlignedRect();
    // The shadow lies one point above the text (offset (0, 1) upwards).
    painter.setPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    // The shadow is painted first so that the text covers it where they overlap.
    painter.drawText(box.translated(0, -1), Qt::AlignLeft | Qt::AlignVCenter, hint);
    painter.setPen(QColor::fromRgbF(0.36f, 0.36f, 0.36f));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, hint);
}

// --- Mouse and keyboard ---------------------------------------------------------------------------

void KavioItemsView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    // The keys handled below, cue numbers included, reach this view only while it holds the focus.
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton)
        KavioAddons::notifyIfClicked(this);
}

bool KavioItemsView::event(QEvent* event)
{
    // Tab belongs to the key table, not to the focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

// The base class is not called, so a key without a meaning here stops at this view instead of
// passing to its parent. After the switch, the same event is also tested as cue number input and
// as Return.
void KavioItemsView::keyPressEvent(QKeyEvent* event)
{
    const auto c = manager();
    if (!c)
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const auto clock = c->masterClock();
    // No clock counts as not following timecode.
    const bool followsTimecode = clock && (clock->isMTCSlave() || clock->isLTCSlave());
    switch (event->key()) {
    case Qt::Key_Up:
        // Without Shift the arrow does nothing here.
        if (modifiers & Qt::ShiftModifier)
            c->expandSelectionUp();
        break;
    case Qt::Key_Down:
        if (modifiers & Qt::ShiftModifier)
            c->expandSelectionDown();
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Removal is the last operand, so it is tried only with Control held, playback stopped and
        // no timecode being followed. The beep means it was tried and nothing was removed; a
        // blocked key stays silent.
        if ((modifiers & Qt::ControlModifier) && !c->isPlaying() && !followsTimecode && !c->removeSelectedItems()) {
            KLOG_VERBOSE("nothing to remove");
            QApplication::beep();
        }
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!c->isPlaying() && outlets_.mainTimecodeField)
            outlets_.mainTimecodeField->setFocus(Qt::TabFocusReason);
        break;
    case Qt::Key_Escape:
        // Escape leaves fullscreen first and keeps the selection; a further press clears it. Both
        // callbacks are optional.
        if (outlets_.isMainDisplayOnFullscreen && outlets_.isMainDisplayOnFullscreen()) {
            if (outlets_.toggleFullscreen)
                outlets_.toggleFullscreen();
        } else {
            deselectAllItems();
            // deselectAllItems() posts no notification itself, so the change is announced here.
            NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);
        }
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        event->key() == Qt::Key_PageDown ? c->performJumpToNextItem() : c->performJumpToPrevItem();
        break;
    default:
        break;
    }
    const QString text = event->text();
    // Only a single letter, digit or dot extends the cue number; control characters and longer
    // text do not.
    if (text.size() == 1 && (text.front().isLetterOrNumber() || text.front() == QLatin1Char('.')))
        cueNumberTyped(text);
    // Return goes by key, whatever the modifiers (Space is the main window's: GO and stop
    // wherever the focus is).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && c->isJumpToSelectedItemEnabled())
        if (QAction* jump = c->outlets().jumpToAnyPlayMenuItem)
            jump->trigger();
}

void KavioItemsView::cueNumberTyped(const QString& character)
{
    cuenumTimer_->stop();
    // Upper case makes typed letters independent of Shift: 1, 2 and a in quick succession look for
    // 12A.
    cuenumcache_ = (cuenumcache_ + character).toUpper();
    cuenumTimer_->start();
}

// --- Selection and the edit menu ------------------------------------------------------------------

void KavioItemsView::selectAll()
{
    if (const auto c = manager())
        c->selectAllItems();
    // The controller changes the cues, so their rows are asked to repaint here.
    for (KavioVideoItemView* row : findChildren<KavioVideoItemView*>(Qt::FindDirectChildrenOnly))
        row->update();
    update();
}

void KavioItemsView::deselectAllItems()
{
    if (repostToMain([](KavioItemsView& view) { view.deselectAllItems(); }))
        return;
    const auto c = manager();
    if (!c)
        return;
    for (const auto& item : c->selectedItems()) {
        item->setIsSelected(false);
        if (KavioVideoItemView* row = rowOf(item))
            row->update();
    }
}

void KavioItemsView::validateEditActions()
{
    const auto c = manager();
    const bool hasItems = c && !c->items()->empty();
    const bool hasSelection = c && !c->selectedItems().empty();
    // The window combines an action's own state with the application's validation.
    const auto enable = [](QAction* action, bool enabled) {
        if (!action)
            return;
        // The property keeps this view's own verdict apart from the action's enabled state, which
        // the window may alter when it combines the two.
        action->setProperty("kavioOwnEnabled", enabled);
        action->setEnabled(enabled);
    };
    enable(editActions_.selectAll, hasItems);
    enable(editActions_.copy, hasSelection);
    enable(editActions_.duplicate, hasSelection);
    // hasSelection is true only with a controller, so c is not null when it is used here. Copying
    // stays possible during playback, cutting does not.
    enable(editActions_.cut, hasSelection && !c->isPlaying());
    enable(editActions_.paste, canPaste());
}

// --- Clipboard ------------------------------------------------------------------------------------

void KavioItemsView::copy()
{
    const auto c = manager();
    if (!c)
        return;
    // The records are taken now, not when pasted.
    QVariantList records;
    QVariantList summaries;
    for (const auto& item : c->selectedItems()) {
        // Both lists grow together, so the same index in each refers to the same cue.
        records << item->saveData();
        summaries << item->sharedCueData();
    }
    // The clipboard takes ownership of the data, hence release().
    QApplication::clipboard()->setMimeData(KavioCuePasteboard::mimeDataForRecords(records, summaries).release());
}

void KavioItemsView::cut()
{
    // The copy has to come first, as it reads the selected cues that are removed next.
    copy();
    if (const auto c = manager())
        c->removeSelectedItems();
}

void KavioItemsView::paste()
{
    const auto c = manager();
    if (!c)
        return;
    // Clipboard content that yields no cue records leaves the list unchanged.
    if (const auto records = KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData()))
        c->pasteItemsWithData(*records);
}

bool KavioItemsView::canPaste() const
{
    return KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData()).has_value();
}

// --- Drops ----------------------------------------------------------------------------------------

bool KavioItemsView::isPlayableFile(const QString& extension) const
{
    // Expects a lower-case extension without its dot. An extension such as "mov alias" is judged
    // as "mov".
    const QString bare = QString(extension).remove(QStringLiteral(" alias"));
    return KavioVideoItemManager::supportedVideoFormats().contains(bare)
           || KavioVideoItemManager::supportedImageFormats().contains(bare)
           || KavioVideoItemManager::supportedAudioFormats().contains(bare);
}

QStringList KavioItemsView::playableEntriesOfFolder(const QString& folder) const
{
    // Looks at direct entries only and does not descend into subfolders. Entries are judged by
    // name alone, so "clip.v2.MOV" is tested as "mov".
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted by the locale's rules without regard to case, so the cues of a dropped folder follow
    // the order of their names.
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QStringList paths;
    for (const QString& name : names)
        if (isPlayableFile(QFileInfo(name).suffix().toLower()))
            paths << folder + QLatin1Char('/') + name;
    return paths;
}

bool KavioItemsView::dropsRefused() const
{
    const auto c = manager();
    if (!c)
        return true;
    const auto clock = c->masterClock();
    return (clock && (clock->isMTCSlave() || clock->isLTCSlave())) || c->isTranscoding();
}

bool KavioItemsView::acceptsDroppedURLs(const QList<QUrl>& urls) const
{
    // Just the first URL decides while dragging; pathsForDroppedURLs() goes through the whole list
    // at the drop.
    if (urls.isEmpty() || !urls.first().isLocalFile() || dropsRefused())
        return false;
    const QFileInfo first(urls.first().toLocalFile());
    // isDir() follows links, so a link to a folder is handled here. A folder needs at least one
    // playable entry.
    if (first.isDir())
        return !playableEntriesOfFolder(first.filePath()).isEmpty();
    if (isPlayableFile(first.suffix().toLower()))
        return true;
    // A symbolic link stands in for an alias file: its target decides.
    return first.isSymLink() && first.exists() && isPlayableFile(QFileInfo(first.symLinkTarget()).suffix().toLower());
}

QStringList KavioItemsView::pathsForDroppedURLs(const QList<QUrl>& urls) const
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        KLOG_VERBOSE("current path: {}", path.toStdString());
        const QFileInfo info(path);
        // A folder is replaced by its playable entries at its own position, so the order of the
        // dropped URLs is kept. Links to folders are left for the last branch.
        if (info.isDir() && !info.isSymLink()) {
            paths << playableEntriesOfFolder(path);
        } else if (isPlayableFile(info.suffix().toLower())) {
            paths << path;
        } else if (info.isSymLink() && info.exists()) {
            // A link to a folder gives the entries under the target's path, while a link to a
            // playable file is kept as the link's own path. A broken link does not get here,
            // because exists() tests the target.
            const QFileInfo target(info.symLinkTarget());
            if (target.isDir())
                paths << playableEntriesOfFolder(target.filePath());
            else if (isPlayableFile(target.suffix().toLower()))
                paths << path;
        }
    }
    return paths;
}

void KavioItemsView::dragEnterEvent(QDragEnterEvent* event)
{
    // A point left over from an earlier drag must not suppress this drag's first marker.
    lastDragPoint_ = QPoint();
    if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)
        && acceptsDroppedURLs(event->mimeData()->urls())) {
        // Copy is set explicitly because the source may propose a move, which could make it remove
        // the user's files after the drop.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void KavioItemsView::dragMoveEvent(QDragMoveEvent* event)
{
    // Asked again on each move, since the clock's mode or transcoding can change during a drag.
    // The file types are not examined again.
    if (dropsRefused() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const QPoint location = event->position().toPoint();
    // Move events can repeat without the pointer having moved, so the marker is worked out only
    // for a new point.
    if (location != lastDragPoint_) {
        lastDragPoint_ = location;
        if (const auto c = manager())
            c->makeDragMarkerAtLocation(location);
    }
}

void KavioItemsView::dragLeaveEvent(QDragLeaveEvent*)
{
    lastDragPoint_ = QPoint();
    // A point outside every row: the marks clear and new cues go to the end.
    if (const auto c = manager())
        c->makeDragMarkerAtLocation(QPointF(-1, -1));
}

void KavioItemsView::dropEvent(QDropEvent* event)
{
    lastDragPoint_ = QPoint();
    const auto c = manager();
    if (!c || !event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    const QStringList paths = pathsForDroppedURLs(event->mimeData()->urls());
    event->setDropAction(Qt::CopyAction);
    // The controller is called only when there are paths, and the drop counts as accepted only if
    // it reports success. A folder with three movies and a text file gives three paths.
    event->setAccepted(!paths.isEmpty() && c->createItemsWithPathes(paths));
}
