#pragma once
// How a KavioSlider draws: a dark rounded track, a grey fill up to the value (from the middle
// when the slider has tick marks), a thin light line under the track, and the knob (a triangle,
// or a rounded bar with tick marks) only while enabled. Tests draw it into an image. Main thread,
// but for the value, which the render and clock threads read (the master fader's level).

#include <QPainterPath>
#include <QRectF>

#include <atomic>

class QPainter;

class KavioSliderCell {
public:
    void drawWithFrame(QPainter& painter, const QRectF& frame);

    float floatValue() const { return value_.load(std::memory_order_relaxed); }
    void setFloatValue(float value) { value_.store(value, std::memory_order_relaxed); }
    float minValue() const { return min_; }
    float maxValue() const { return max_; }
    void setBounds(float minimum, float maximum) { min_ = minimum, max_ = maximum; }
    int numberOfTickMarks() const { return ticks_; }
    void setNumberOfTickMarks(int ticks) { ticks_ = ticks; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Drawn and dragged with the maximum at the left: a slider whose value is the place of a far
    // edge (the crop of the right and top edges) then reads from the left as the others do.
    bool invertedAppearance() const { return inverted_; }
    void setInvertedAppearance(bool inverted) { inverted_ = inverted; }

    // The track of the last draw, and where the knob stands in a frame.
    QRectF trackRect() const { return track_; }
    QRectF knobRectInFrame(const QRectF& frame) const;
    // The value under x of a frame (clamped to the bounds).
    float valueAtX(double x, const QRectF& frame) const;

    static constexpr double kKnobWidth = 12.0;

private:
    // Where the value lies along the track, 0 at the left to 1 at the right.
    double fraction() const;

    std::atomic<float> value_{0.0f};
    float min_ = 0.0f;
    float max_ = 1.0f;
    int ticks_ = 0;
    bool enabled_ = true;
    bool inverted_ = false;
    QRectF track_;
    QPainterPath trackPath_;  // built once per track size
};
