/*
 * Replaces the two tool bar overflow icons with drawn, tinted images and passes other icons to the
 * base style. Layout direction and colour come from the widget, or from the application without
 * one.
 */
#include "Views/KavioApplicationStyle.h"

#include "Support/KavioAddons.h"
#include "Views/KavioIcons.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

QIcon KavioApplicationStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    QImage drawn =
        KavioIcons::image(icon == SP_ToolBarHorizontalExtensionButton ? QStringLiteral("kavio_more") : QStringLiteral("kavio_more_down"));
    const Qt::LayoutDirection direction = widget ? widget->layoutDirection() : QApplication::layoutDirection();
    // Mirrored left to right, since a right-to-left bar overflows on its other side; the downward
    // icon needs no mirroring.
    if (icon == SP_ToolBarHorizontalExtensionButton && direction == Qt::RightToLeft)
        drawn.mirror(true, false);
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return QIcon(QPixmap::fromImage(KavioAddons::tintImageWithColor(drawn, palette.color(QPalette::ButtonText))));
}
