#pragma once
// Coordinate helpers. A screen is given by its frame in global coordinates.

#include <QPointF>
#include <QRect>
#include <QRectF>

class QScreen;

namespace PointConversion {

// The screen under the mouse: the first of the screen list whose frame contains it, or nullptr.
QScreen* currentScreenForMouseLocation();
// A global point relative to the screen: x = | |frame.x| - |p.x| |, y = p.y - frame.y, each
// rounded to single precision.
QPointF convertPointToScreenCoordinates(const QRectF& screenFrame, QPointF p);
// Flips the vertical axis within the screen: (p.x, frame.height - p.y).
QPointF flipPoint(const QRectF& screenFrame, QPointF p);
// A rectangle laid out from the bottom left of a view `viewHeight` tall (y growing upwards), in
// the view's own top-left coordinates: (x, viewHeight - y - height, width, height).
QRectF rectFromBottomLeft(double viewHeight, const QRectF& rect);
// The frame moved, keeping its size, as little as brings it inside `area` (its top left inside
// when it is the larger).
QRect rectMovedInside(QRect frame, const QRect& area);
// The frame shrunk to at most the area's size, then moved inside it as rectMovedInside does.
QRect rectFittedInside(QRect frame, const QRect& area);
// The screen whose available area holds the most of the frame; with none under it, the nearest
// (centre to centre). nullptr when there is no screen.
const QScreen* screenMostUnder(const QRect& frame);

}  // namespace PointConversion
