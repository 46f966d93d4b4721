/*
 * Maps fader values from 0 to 1 onto whole slider positions, so a value read back is the nearest
 * step rather than exactly the one set.
 */
#pragma once
// The fader interface on a plain Qt slider of 10000 steps, until the custom fader takes over.

#include "Interfaces/KavioSliderInterface.h"

#include <QSlider>

class KavioPlainSlider : public QSlider, public KavioSliderInterface {
public:
    static constexpr int kSteps = 10000;

    explicit KavioPlainSlider(QWidget* parent = nullptr) : QSlider(Qt::Vertical, parent) { setRange(0, kSteps); }

    double doubleValue() const override { return double(value()) / kSteps; }
    // Clamped first, then rounded: 0.33337 gives 3333.7, is stored as 3334 and reads back as
    // 0.3334; 1.2 ends at the top, 10000.
    void setDoubleValue(double value) override { setValue(qRound(qBound(0.0, value, 1.0) * kSteps)); }
    bool isEnabled() const override { return QSlider::isEnabled(); }
    void setEnabled(bool enabled) override { QSlider::setEnabled(enabled); }
    QString oscAddress() const override { return oscAddress_; }
    void setOSCAddress(const QString& address) override { oscAddress_ = address; }

private:
    QString oscAddress_;
};
