#include "Shell/KavioWindow.h"

#include "NotificationCenter.h"
#include "Support/PointConversion.h"
#include "UndoManager.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace {
// Items keep the enabled state their owner gave them; validation may only take it away.
const char* const kOwnEnabledProperty = "kavioOwnEnabled";
}

KavioWindow::KavioWindow(UndoManager& undoManager, QWidget* parent)
    : QMainWindow(parent), undoManager_(undoManager)
{
}

bool KavioWindow::validateMenuItem(const QAction* item) const
{
    if (!item)
        return false;
    if (item == performCloseItem_ && isActiveWindow())
        return false;
    if (undoIsDisabled_) {
        const QString title = item->text();
        if (title == undoManager_.undoMenuItemTitle() || title == undoManager_.redoMenuItemTitle())
            return false;
    }
    const QVariant own = item->property(kOwnEnabledProperty);
    return own.isValid() ? own.toBool() : item->isEnabled();
}

void KavioWindow::validateMenuItems()
{
    // A shortcut may fire long after its menu was last shown: titles such as "Undo Edit" change.
    if (menuItemsRefresh_)
        menuItemsRefresh_();
    const auto walk = [this](auto&& self, const QList<QAction*>& actions) -> void {
        for (QAction* action : actions) {
            if (!action->property(kOwnEnabledProperty).isValid())
                action->setProperty(kOwnEnabledProperty, action->isEnabled());
            action->setEnabled(validateMenuItem(action) && (!menuItemValidator_ || menuItemValidator_(action)));
            if (QMenu* menu = action->menu())
                self(self, menu->actions());
        }
    };
    walk(walk, menuBar()->actions());
}

void KavioWindow::setFrameOnScreen(const QRect& frame)
{
    // The window manager's title bar and borders are part of what must fit; before the window is
    // first on the screen they are not known yet and count as none until it is.
    const QWindow* handle = windowHandle();
    fitWhenFramed_ = !handle || !handle->isExposed();
    const QMargins decoration = handle ? handle->frameMargins() : QMargins();
    const QRect wanted = frame.marginsAdded(decoration);
    const QScreen* screen = PointConversion::screenMostUnder(wanted);
    setGeometry(screen ? PointConversion::rectFittedInside(wanted, screen->availableGeometry()).marginsRemoved(decoration)
                       : frame);
}

QByteArray KavioWindow::windowImageData()
{
    const QPixmap image = grab();
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void KavioWindow::closeEvent(QCloseEvent* event)
{
    // The main window is never closed by itself: its close button asks to quit.
    if (closeButtonHandler_ && closeButtonHandler_())
        event->accept();
    else
        event->ignore();
}

void KavioWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    NotificationCenter::defaultCenter().post(kKavioWindowResizedNotification);
}

bool KavioWindow::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* handle = windowHandle();
    if (watched == handle && event->type() == QEvent::Expose && handle->isExposed()) {
        handle->removeEventFilter(this);
        // With no window manager there is nothing around the window, and it was fitted already.
        if (std::exchange(fitWhenFramed_, false) && !handle->frameMargins().isNull())
            setFrameOnScreen(geometry());
    }
    return QMainWindow::eventFilter(watched, event);
}

bool KavioWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        validateMenuItems();
        break;
    case QEvent::Show:
        // The window manager frames the window once it is shown; it is on the screen, framed, at
        // its first exposure.
        if (fitWhenFramed_ && windowHandle())
            windowHandle()->installEventFilter(this);
        NotificationCenter::defaultCenter().post(kKavioMainWindowWentVisibleNotification);
        break;
    case QEvent::Hide:
        NotificationCenter::defaultCenter().post(kKavioMainWindowWentOccludedNotification);
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}
