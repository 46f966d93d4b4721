/*
 * Maps points and rectangles between coordinate systems and picks screens for them. The
 * conversions are plain arithmetic on the frames they are given, while the two screen lookups read
 * Qt's current screen list on each call and keep nothing between calls. rectFittedInside() shrinks
 * a frame and then leaves the placing to rectMovedInside().
 */
#include "Support/PointConversion.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace PointConversion {

QScreen* currentScreenForMouseLocation()
{
    const QPoint mouse = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(mouse)) {
            return screen;
        }
    }
    return nullptr;
}

QPointF convertPointToScreenCoordinates(const QRectF& screenFrame, QPointF p)
{
    const float x = float(std::fabs(std::fabs(screenFrame.x()) - std::fabs(p.x())));
    const float y = float(p.y() - screenFrame.y());
    return {x, y};
}

QPointF flipPoint(const QRectF& screenFrame, QPointF p)
{
    return {p.x(), screenFrame.height() - p.y()};
}

QRectF rectFromBottomLeft(double viewHeight, const QRectF& rect)
{
    return {rect.x(), viewHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

QRect rectMovedInside(QRect frame, const QRect& area)
{
    // A frame may end on the area's last pixel: its far edge is then the area's far edge.
    const int lastX = area.left() + area.width() - frame.width();
    const int lastY = area.top() + area.height() - frame.height();
    // With an area from 0 to 100 and a frame 30 wide, lastX is 70, so x = 90 becomes 70. A frame
    // 120 wide gives lastX = -20; the max raises it to 0, because std::clamp needs its upper bound
    // not below its lower one.
    frame.moveTopLeft(QPoint(std::clamp(frame.x(), area.left(), std::max(area.left(), lastX)),
                             std::clamp(frame.y(), area.top(), std::max(area.top(), lastY))));
    return frame;
}

QRect rectFittedInside(QRect frame, const QRect& area)
{
    frame.setSize(frame.size().boundedTo(area.size()));
    return rectMovedInside(frame, area);
}

const QScreen* screenMostUnder(const QRect& frame)
{
    const QScreen* best = nullptr;
    long bestShared = 0;
    long bestDistance = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect shared = area.intersected(frame);
        // Without overlap the intersection is an empty rectangle of width and height 0, so the
        // product is 0.
        const long sharedArea = long(shared.width()) * shared.height();
        const QPoint d = area.center() - frame.center();
        const long distance = long(d.x()) * d.x() + long(d.y()) * d.y();
        // The first screen is taken unconditionally; on a full tie the earlier screen stays.
        if (!best || sharedArea > bestShared || (sharedArea == bestShared && distance < bestDistance)) {
            best = screen;
            bestShared = sharedArea;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace PointConversion
