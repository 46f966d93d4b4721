/*
 * Turns mouse positions into values and leaves value, bounds and drawing to the cell. A left press
 * starts a drag, and the press and each move during it go through trackTo, which sets the value
 * and then runs the action. Setting the value from code does not run the action, so an action may
 * itself call setFloatValue.
 */
#include "Views/KavioSlider.h"

#include "DispatchQueue.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

KavioSlider::KavioSlider(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KavioSlider::setFloatValue(float value)
{
    // std::clamp needs a minimum no greater than the maximum, which setBounds ensures.
    cell_.setFloatValue(std::clamp(value, cell_.minValue(), cell_.maxValue()));
    update();
}

// Out of line: inlined through a QPointer, GCC 12 warns of a write into a region of size 0.
void KavioSlider::cacheToOldValue()
{
    oldValue_ = floatValue();
}

void KavioSlider::setBounds(float minimum, float maximum)
{
    // Reversed bounds collapse to the minimum: 5 and 2 become 5 to 5, and the next line then pulls
    // the value to 5.
    cell_.setBounds(minimum, std::max(minimum, maximum));
    setFloatValue(floatValue());
}

void KavioSlider::setNumberOfTickMarks(int ticks)
{
    cell_.setNumberOfTickMarks(ticks);
    update();
}

void KavioSlider::setEnabled(bool enabled)
{
    QWidget::setEnabled(enabled);
    update();
}

void KavioSlider::setNeedsDisplayInRect(const QRect& rect)
{
    if (!DispatchQueue::isMainThread()) {
        // The slider may be destroyed before the main queue runs this, so the guard is tested
        // there, on the main thread.
        DispatchQueue::main().async([guard = QPointer<KavioSlider>(this), rect] {
            if (guard)
                guard->setNeedsDisplayInRect(rect);
        });
        return;
    }
    update(isDragging_ ? this->rect() : rect);
}

void KavioSlider::paintEvent(QPaintEvent*)
{
    // Read at each paint because disabling a parent widget also disables this one without calling
    // setEnabled here.
    cell_.setEnabled(isEnabled());
    QPainter painter(this);
    cell_.drawWithFrame(painter, QRectF(rect()));
}

void KavioSlider::trackTo(double x)
{
    setFloatValue(cell_.valueAtX(x, QRectF(rect())));
    // Run after the value is stored, so the action reads the new one.
    if (action_)
        action_();
}

void KavioSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    isDragging_ = true;
    trackTo(event->position().x());
}

void KavioSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (isDragging_)
        trackTo(event->position().x());
}

void KavioSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        isDragging_ = false;
}
