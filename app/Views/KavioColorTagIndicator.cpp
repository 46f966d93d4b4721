/*
 * Draws one tag swatch and turns a left click into a delayed choice. The release starts a
 * single-shot timer, each timeout moves the flash on a step, and the last one resets it and
 * reports the swatch to the row. blink_ is both the step counter and the lock: while it is not 0,
 * further clicks are ignored.
 */
#include "Views/KavioColorTagIndicator.h"

#include "Support/KavioAddons.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioControlStyle.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

using namespace KavioControlStyle;

KavioColorTagIndicator::KavioColorTagIndicator(std::int32_t colorTag, QWidget* parent)
    : QWidget(parent), colorTag_(colorTag)
{
    setAttribute(Qt::WA_Hover);
    // Single-shot, so the flash stops by itself unless blinkSelection() starts the next step.
    blinkTimer_.setSingleShot(true);
    blinkTimer_.setInterval(kBlinkStepMilliseconds);
    connect(&blinkTimer_, &QTimer::timeout, this, &KavioColorTagIndicator::blinkSelection);
}

void KavioColorTagIndicator::setIsSelected(bool selected)
{
    isSelected_ = selected;
    update();
}

void KavioColorTagIndicator::setShouldDrawAsPreferencesItem(bool value)
{
    shouldDrawAsPreferencesItem_ = value;
    update();
}

void KavioColorTagIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Odd steps hide the highlight even with the pointer over the swatch, which is what makes the
    // flash visible.
    if ((isSelected_ || isHighlighted_) && blink_ % 2 == 0)
        painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
    const QRectF area = QRectF(rect()).adjusted(3, 3, -3, -3);
    const QColor color = colorTagColor(colorTag_);
    if (color.isValid()) {
        painter.fillRect(area, color);
        return;
    }
    // The interface style counts as dark, so the no-tag image is always tinted.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, KavioAddons::tintImageWithColor(templateImage(QStringLiteral("kavio_close")), restingColor()));
}

void KavioColorTagIndicator::mousePressEvent(QMouseEvent* event)
{
    // The swatch keeps the press: passed on, it would reach the panels behind it, and a press
    // there clears the cue selection the choice is meant for.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void KavioColorTagIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || blink_ != 0)
        return;
    blink_ = 1;
    update();
    blinkTimer_.start();
}

void KavioColorTagIndicator::blinkSelection()
{
    // A click sets step 1 (off); the timeouts lead to 2 (on), 3 (off) and 4 (on), and the next one
    // reports, 4 × 65 = 260 ms after the release.
    if (blink_ <= 3) {
        ++blink_;
        update();
        blinkTimer_.start();
        return;
    }
    // Reset before the report, so the swatch is idle again by the time the target runs.
    blink_ = 0;
    update();
    report();
}

void KavioColorTagIndicator::report()
{
    auto* row = qobject_cast<KavioColorTagView*>(parentWidget());
    if (row)
        row->reportChoice(*this);
    // Closes only the nearest menu above the swatch, and only after the choice was handed over.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(up)) {
            menu->close();
            break;
        }
    }
}

void KavioColorTagIndicator::enterEvent(QEnterEvent*)
{
    isHighlighted_ = true;
    update();
}

void KavioColorTagIndicator::leaveEvent(QEvent*)
{
    isHighlighted_ = false;
    update();
}
