/*
 * Wraps a content widget in a frame with a title and a disclosure button, and folds it by changing
 * only the frame's height. Title and button both run toggleCollapseExpand(), which changes the
 * state and then posts. collapse() keeps the height that expand() puts back. The views are held by
 * QPointer, which turns null when a parent widget deletes them, so both methods check view_ first.
 */
#include "Inspector/KavioVideoItemPreferencesViewItem.h"

#include "Inspector/KavioVideoItemPreferencesViewItemView.h"
#include "Support/KavioFonts.h"
#include "Views/KavioButton.h"
#include "Views/KavioButtonCell.h"

#include "Log.h"
#include "NotificationCenter.h"

#include <QLabel>
#include <QMouseEvent>

#include <functional>

namespace {

// The section's title, which toggles the section when clicked.
class ClickableTitle : public QLabel {
public:
    ClickableTitle(const QString& text, QWidget* parent, std::function<void()> clicked)
        : QLabel(text, parent), clicked_(std::move(clicked))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Dragging off the title before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            clicked_();
    }

private:
    std::function<void()> clicked_;
};

constexpr int kTitleBar = KavioVideoItemPreferencesViewItemView::kTitleBarHeight;
constexpr int kMargin = KavioVideoItemPreferencesViewItemView::kBottomMargin;

}  // namespace

KavioVideoItemPreferencesViewItem::KavioVideoItemPreferencesViewItem(QWidget* contentView, const QString& title)
{
    view_ = new KavioVideoItemPreferencesViewItemView;
    // Without content the section takes the frame's initial width of 300.
    const int width = contentView ? contentView->width() : view_->width();
    collapseExpandButton_ = new KavioButton(view_);
    collapseExpandButton_->setGeometry(6, 7, 16, 16);
    collapseExpandButton_->setButtonTypeCode(KavioButtonCell::Toggle);
    collapseExpandButton_->setImageName(QStringLiteral("kavio_collapse2"));
    collapseExpandButton_->setAction([this] { toggleCollapseExpand(); });
    itemTitle_ = new ClickableTitle(title, view_, [this] { toggleCollapseExpand(); });
    itemTitle_->setFont(KavioFonts::font(QStringLiteral("Helvetica-Bold"), 12));
    QPalette palette = itemTitle_->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 200, 200));
    itemTitle_->setPalette(palette);
    // Starts right of the button and ends 12 points before the right edge: 28 to 288 at width 300.
    itemTitle_->setGeometry(28, 0, width - 40, kTitleBar);
    // The top 30 points are the title bar; the content sits under it, 5 points above the bottom.
    const int contentHeight = contentView ? contentView->height() : 0;
    // Content 200 high gives 30 + 200 + 5 = 235; no content gives 35.
    view_->resize(width, kTitleBar + contentHeight + kMargin);
    if (contentView) {
        contentView->setParent(view_);
        contentView->move(0, kTitleBar);
        // Needed because setParent() has just hidden the content.
        contentView->show();
    }
    contentView_ = contentView;
    KLOG_VERBOSE("KavioVideoItemPreferenceView loaded");
}

KavioVideoItemPreferencesViewItem::~KavioVideoItemPreferencesViewItem()
{
    // A section view never taken in by a stacking view is still ours.
    if (view_ && !view_->parent())
        delete view_;
}

QString KavioVideoItemPreferencesViewItem::title() const
{
    return itemTitle_ ? itemTitle_->text() : QString();
}

void KavioVideoItemPreferencesViewItem::toggleCollapseExpand()
{
    if (isCollapsed_)
        expand();
    else
        collapse();
    // Posted last, so observers already read the new state and height.
    NotificationCenter::defaultCenter().post(kKavioPreferencesViewItemCollapsedOrExpandedNotification, this);
}

void KavioVideoItemPreferencesViewItem::collapse()
{
    if (isCollapsed_ || !view_)
        return;
    isCollapsed_ = true;
    // Must be read before the frame shrinks. The early return above protects it too: a second
    // collapse would store 30 and lose the real height.
    oldHeight_ = view_->height();
    // The top edge stays; the content, attached to it, falls out of the clipped area.
    view_->setGeometry(view_->x(), view_->y(), view_->width(), kTitleBar);
    collapseExpandButton_->cell().clearImageCache();
    collapseExpandButton_->setImageName(QStringLiteral("kavio_expand2"));
}

void KavioVideoItemPreferencesViewItem::expand()
{
    if (!isCollapsed_ || !view_)
        return;
    isCollapsed_ = false;
    // resize() keeps the top-left corner, so the section grows downwards, from 30 back to 235 in
    // the example above. Its neighbours are not moved here.
    view_->resize(view_->width(), int(oldHeight_));
    collapseExpandButton_->cell().clearImageCache();
    collapseExpandButton_->setImageName(QStringLiteral("kavio_collapse2"));
}
