/*
 * Maps a value to a place along the track and back, and draws track, fill and knob from that one
 * mapping. fraction() gives the place and applies the inversion; the knob and the fill both use
 * it. valueAtX is the reverse used for dragging, so a change to the knob's travel or the inversion
 * must be made in both directions. Drawing keeps the track's rectangle and path for the next draw.
 */
#include "Views/KavioSliderCell.h"

#include "Views/KavioControlStyle.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace KavioControlStyle;

namespace {
QLinearGradient knobGradient(const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, grey(0.6));
    gradient.setColorAt(1.0, grey(0.7));
    return gradient;
}
}  // namespace

double KavioSliderCell::fraction() const
{
    // An empty range would divide by zero below. Written as a negation, the test also catches
    // bounds that are not numbers.
    if (!(max_ > min_))
        return 0.0;
    const double f = std::clamp((double(floatValue()) - min_) / (double(max_) - min_), 0.0, 1.0);
    // With bounds 0 to 1, a value of 0.25 stands at 0.75 when inverted.
    return inverted_ ? 1.0 - f : f;
}

QRectF KavioSliderCell::knobRectInFrame(const QRectF& frame) const
{
    const QRectF cellFrame = frame.adjusted(0, 1.0, 0, -1.0);
    // The knob travels the width less its own, so it stays inside the frame: in a frame 132 wide a
    // fraction of 0.5 puts it from 60 to 72.
    return QRectF(cellFrame.x() + fraction() * (cellFrame.width() - kKnobWidth), cellFrame.y(), kKnobWidth,
                  cellFrame.height());
}

float KavioSliderCell::valueAtX(double x, const QRectF& frame) const
{
    const double span = frame.width() - kKnobWidth;
    // Half a knob is taken off so that the pointer holds the knob's centre: x 66 in a frame 132
    // wide gives 60 / 120, or 0.5. A frame no wider than the knob has no travel and counts as the
    // left end.
    const double along = span > 0 ? std::clamp((x - frame.x() - kKnobWidth / 2) / span, 0.0, 1.0) : 0.0;
    const double f = inverted_ ? 1.0 - along : along;
    return float(min_ + f * (double(max_) - min_));
}

void KavioSliderCell::drawWithFrame(QPainter& painter, const QRectF& frame)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF cellFrame = frame.adjusted(0, 1.0, 0, -1.0);
    const QRectF track = cellFrame.adjusted(0.75, 6.0, -0.75, -6.0);
    if (track != track_) {
        track_ = track;
        trackPath_ = QPainterPath();
        trackPath_.addRoundedRect(track_, 2.0, 2.0);
    }
    painter.fillPath(trackPath_, panelFill());
    painter.strokePath(trackPath_, QPen(outline(), 1.0));

    QRectF fill = track_.adjusted(2.5, 2.15, -2.5, -2.15);
    if (ticks_ == 0) {
        fill.setWidth(fraction() * fill.width());
    } else if (max_ > min_) {
        // From the middle: −1 at the left end, +1 at the right end, whatever the range.
        const float p = float(2.0 * fraction() - 1.0);
        // For bounds 0 to 10 and value 2.5, p is −0.5; a fill 100 wide then gives half = −25, so
        // the rectangle starts 25 left of the middle and is 25 wide.
        const double half = double(p) * fill.width() / 2;
        const double middle = fill.center().x();
        fill = p > 0 ? QRectF(middle, fill.y(), half, fill.height())
                     : QRectF(middle + half, fill.y(), std::abs(half), fill.height());
    } else {
        // Without this case fraction() would return 0 for the empty range, p would be −1, and the
        // whole left half would be filled.
        fill.setWidth(0);
    }
    // At the minimum, or in the middle with tick marks, there is nothing to fill.
    if (fill.width() > 0) {
        QPainterPath path;
        path.addRoundedRect(fill, 2.0, 2.0);
        painter.fillPath(path, knobGradient(fill));
    }
    painter.fillRect(QRectF(track_.x() + 3.0, track_.bottom() + 0.5, track_.width() - 5.5, 0.5), grey(0.5, 0.5));

    if (enabled_) {
        const QRectF knob = knobRectInFrame(frame);
        QPainterPath shape;
        if (ticks_ > 0) {
            shape.addRoundedRect(knob.adjusted(3.0, 0, -3.0, 0), 2.0, 2.0);
        } else {
            const QRectF k = knob.adjusted(0.5, 0.5, -0.5, -0.5);
            shape.moveTo(k.left(), k.top());
            shape.lineTo(k.right(), k.top());
            shape.lineTo(k.center().x(), k.bottom());
            shape.closeSubpath();
        }
        painter.fillPath(shape, knobGradient(knob));
        painter.strokePath(shape, QPen(outline(), 1.0));
    }
    painter.restore();
}
