/*
 * Draws a check box whose square is sized from the frame's height, with the title placed relative
 * to that square. The check mark is tinted once and then reused by later draws. It is painted
 * last, over the finished square, and may reach beyond its edges.
 */
#include "Views/KavioStylishButtonCell.h"

#include "Support/KavioAddons.h"
#include "Views/KavioControlStyle.h"

#include <QLinearGradient>
#include <QPainter>

using namespace KavioControlStyle;

void KavioStylishButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = frame.height() - 8.0;
    // A frame 22 high gives a side of 14 and, after the half-point inset, a box of 13; at whole
    // coordinates the 1-wide outline then fills whole pixels.
    const QRectF box = QRectF(frame.x() + 2.0, frame.y() + 2.0, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 3.0, 3.0);
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0.0, grey(0.15));
    gradient.setColorAt(1.0, grey(0.16));
    painter.fillPath(path, gradient);
    painter.strokePath(path, QPen(outline(), 1.0));

    const QFont font = lightFont(11.0);
    const QSizeF size = textSize(title(), font);
    // The title reads as the window's other labels do: full contrast while the box can be used.
    drawText(painter, title(), font, isEnabled() ? textColor() : disabledTextColor(),
             {box.right() + 10.0, box.center().y() - size.height() / 2 + 1.0});

    // An image given through setIconImage is not null, so it is used as it is, without tinting.
    if (iconImage_.isNull())
        iconImage_ = KavioAddons::tintImageWithColor(templateImage(QStringLiteral("kavio_check")), restingColor());
    if (state() == 1) {
        const double t = box.height() + 6.0;
        // This mode paints only where something is already drawn, so on a transparent image the
        // mark is cut to the pixels beneath it.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.drawImage(QRectF(2.0, box.center().y() - t / 2 - 2.0, t, t), iconImage_);
    }
    painter.restore();
}
