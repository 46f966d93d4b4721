/*
 * Keeps a list of entries and one selected index, and shows them as a button that opens a menu.
 * The methods that add, insert or remove entries also move the index, so that it stays on the same
 * entry or falls to -1 when that entry goes. A click or key press leads through popUp to
 * chooseItemAtIndex, which selects the entry and then runs the action, while selecting from code
 * emits the signal but runs no action. Painting reads the selected title afresh, so a change needs
 * only a repaint request.
 */
#include "Views/KavioPopUpButton.h"

#include "Views/KavioControlStyle.h"

#include <utility>
#include <QHash>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using namespace KavioControlStyle;

KavioPopUpButton::KavioPopUpButton(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // As a standard pop-up: Tab and a click give it the focus.
    setFocusPolicy(Qt::StrongFocus);
}

void KavioPopUpButton::addItem(const QString& title, long tag)
{
    removeItemWithTitle(title);
    entries_.push_back({title, tag, {}, true});
    updateGeometry();
    update();
}

void KavioPopUpButton::addItemsWithRepresentedObjects(const std::vector<std::pair<QString, QVariant>>& items)
{
    // Filled from the back, so that with equal titles, which setItemTitle can create, the first
    // entry overwrites the later ones and wins.
    QHash<QString, size_t> place;  // each title's entry, as indexOfItemWithTitle finds it
    for (size_t i = entries_.size(); i-- > 0;)
        if (!entries_[i].isSeparator)
            place.insert(entries_[i].title, i);
    // Entries are only marked here and dropped in the pass below, so the places in the hash stay
    // valid. With A, B held and B, C, B added, the marks fall on the old B and the first new B,
    // leaving A, C, B.
    std::vector<bool> replaced(entries_.size(), false);
    for (const auto& [title, object] : items) {
        if (const auto held = place.constFind(title); held != place.cend())
            replaced[*held] = true;
        place.insert(title, entries_.size());
        entries_.push_back({title, 0, object, true});
        replaced.push_back(false);
    }
    // Closes the gaps in place: kept never runs ahead of i, so no entry is overwritten before it
    // is read. If the selected entry was replaced, selected stays -1.
    int kept = 0, selected = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (replaced[i])
            continue;
        if (int(i) == selected_)
            selected = kept;
        entries_[size_t(kept++)] = std::move(entries_[i]);
    }
    entries_.resize(size_t(kept));
    selected_ = selected;
    updateGeometry();
    update();
}

void KavioPopUpButton::insertItem(const QString& title, int index, long tag)
{
    // The old entry goes first, so the index counts the list without it: inserting A at 2 into A,
    // B, C gives B, C, A.
    removeItemWithTitle(title);
    index = std::clamp(index, 0, int(entries_.size()));
    entries_.insert(entries_.begin() + index, {title, tag, {}, true});
    // The selected entry itself moved down by one, also when the new entry took exactly its place.
    if (selected_ >= index)
        ++selected_;
    updateGeometry();
    update();
}

void KavioPopUpButton::insertSeparatorItem(int index)
{
    index = std::clamp(index, 0, int(entries_.size()));
    Entry separator;
    separator.isSeparator = true;
    separator.enabled = false;
    entries_.insert(entries_.begin() + index, separator);
    if (selected_ >= index)
        ++selected_;
}

void KavioPopUpButton::removeItemAtIndex(int index)
{
    if (!validIndex(index))
        return;
    entries_.erase(entries_.begin() + index);
    // Removing entry 1 turns a selection of 3 into 2 and a selection of 1 into -1. No
    // selectionChanged is emitted for either.
    if (selected_ == index)
        selected_ = -1;
    else if (selected_ > index)
        --selected_;
    updateGeometry();
    update();
}

// An unknown title gives -1, which the range check in removeItemAtIndex turns away.
void KavioPopUpButton::removeItemWithTitle(const QString& title) { removeItemAtIndex(indexOfItemWithTitle(title)); }

void KavioPopUpButton::removeAllItems()
{
    entries_.clear();
    selected_ = -1;
    updateGeometry();
    update();
}

int KavioPopUpButton::indexOfItemWithTitle(const QString& title) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].title == title && !entries_[i].isSeparator)
            return int(i);
    return -1;
}

int KavioPopUpButton::indexOfItemWithTag(long tag) const
{
    // Separators keep the default tag 0, so without the second test a search for 0 could stop at
    // one.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].tag == tag && !entries_[i].isSeparator)
            return int(i);
    return -1;
}

void KavioPopUpButton::selectItemAtIndex(int index)
{
    const int selected = validIndex(index) && !entries_[size_t(index)].isSeparator ? index : -1;
    // The index is stored before the signal goes out, so a slot reads the new selection. Selecting
    // the same index again emits nothing.
    if (std::exchange(selected_, selected) != selected)
        Q_EMIT selectionChanged(selected);
    update();
}

void KavioPopUpButton::chooseItemAtIndex(int index)
{
    if (!isItemChoosable(index))
        return;
    // The action runs even if the entry was already selected, unlike the signal.
    selectItemAtIndex(index);
    if (action_)
        action_();
}

bool KavioPopUpButton::isItemChoosable(int index) const
{
    if (!validIndex(index))
        return false;
    const Entry& entry = entries_[size_t(index)];
    // The validator comes last, so it is never asked about separators or disabled entries.
    return entry.enabled && !entry.isSeparator && (!validator_ || validator_(entry));
}

bool KavioPopUpButton::selectItemWithTag(long tag)
{
    const int index = indexOfItemWithTag(tag);
    if (index < 0)
        return false;
    selectItemAtIndex(index);
    return true;
}

bool KavioPopUpButton::selectItemWithTitle(const QString& title)
{
    const int index = indexOfItemWithTitle(title);
    if (index < 0)
        return false;
    selectItemAtIndex(index);
    return true;
}

long KavioPopUpButton::selectedTag() const { return validIndex(selected_) ? entries_[size_t(selected_)].tag : -1; }

QString KavioPopUpButton::titleOfSelectedItem() const { return itemAtIndex(selected_).title; }

KavioPopUpButton::Entry KavioPopUpButton::itemAtIndex(int index) const
{
    return validIndex(index) ? entries_[size_t(index)] : Entry{};
}

void KavioPopUpButton::setItemTitle(int index, const QString& title)
{
    if (!validIndex(index))
        return;
    entries_[size_t(index)].title = title;
    updateGeometry();
    update();
}

void KavioPopUpButton::setItemEnabled(int index, bool enabled)
{
    if (validIndex(index))
        entries_[size_t(index)].enabled = enabled;
}

void KavioPopUpButton::setItemRepresentedObject(int index, const QVariant& object)
{
    if (validIndex(index))
        entries_[size_t(index)].representedObject = object;
}

void KavioPopUpButton::setEnabled(bool enabled)
{
    QWidget::setEnabled(enabled);
    update();
}

// The widest entry sets the size asked for: changing the entries updates the geometry.
QSize KavioPopUpButton::sizeHint() const
{
    // The floor of 40 makes an empty list ask for 74 by 24; a widest title of 100.6 gives 134.
    double widest = 40.0;
    for (const Entry& entry : entries_)
        widest = std::max(widest, textSize(entry.title, KavioPopUpButtonCell::titleFont()).width());
    return {int(widest) + 34, 24};
}

void KavioPopUpButton::paintEvent(QPaintEvent*)
{
    cell_.setTitle(titleOfSelectedItem());
    cell_.setEnabled(isEnabled());
    QPainter painter(this);
    cell_.drawWithFrame(painter, QRectF(rect()));
    if (hasFocus())
        drawFocusRing(painter, QRectF(rect()));
}

void KavioPopUpButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        popUp();
}

void KavioPopUpButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key opens the menu once; its repeats are swallowed here.
        if (!event->isAutoRepeat())
            popUp();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void KavioPopUpButton::popUp()
{
    // exec below runs its own event loop, so another call can arrive while the menu is open; menu_
    // turns it away.
    if (menu_)
        return;
    QMenu menu(this);
    // A menu is a window of its own: it takes no palette from the dark panel it opens on.
    menu.setPalette(KavioControlStyle::darkPalette());
    menu_ = &menu;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].isSeparator) {
            menu.addSeparator();
            continue;
        }
        // A menu takes "&" for a shortcut mark: "NDI & SDI" would show as "NDI _SDI".
        QAction* item = menu.addAction(QString(entries_[i].title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setCheckable(true);
        item->setChecked(int(i) == selected_);
        item->setEnabled(isItemChoosable(int(i)));
        // The index into entries_ travels with the action, so equal titles stay distinct and
        // separators don't shift the count.
        item->setData(int(i));
    }
    cell_.setHighlighted(true);
    update();
    QAction* chosen = menu.exec(mapToGlobal(QPoint(0, height())));
    // Cleared before the choice is handled, so the action finds the menu closed and may open it
    // again.
    menu_ = nullptr;
    cell_.setHighlighted(false);
    update();
    // exec returns null when the menu is dismissed, and the selection then stays. Otherwise
    // chooseItemAtIndex asks the validator once more.
    if (chosen)
        chooseItemAtIndex(chosen->data().toInt());
}

void KavioPopUpButton::enterEvent(QEnterEvent*)
{
    // A disabled button doesn't react to the pointer entering.
    if (!isEnabled())
        return;
    cell_.setDrawColor(hoverColor());
    update();
}

void KavioPopUpButton::leaveEvent(QEvent*)
{
    if (!isEnabled())
        return;
    cell_.setDrawColor(restingColor());
    update();
}
