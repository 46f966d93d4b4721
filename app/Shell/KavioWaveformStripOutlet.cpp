/*
 * Passes the waveform manager's calls on to the strip view, the busy bar and the label. Each
 * pointer is tested on its own before use, so losing one widget leaves the others working.
 */
#include "Shell/KavioWaveformStripOutlet.h"

#include "Views/KavioWaveformView.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>

KavioWaveformStripOutlet::KavioWaveformStripOutlet(KavioWaveformView* view, QProgressBar* busy, QLabel* preparing)
    : view_(view), busy_(busy), preparing_(preparing)
{
}

bool KavioWaveformStripOutlet::isHidden() const
{
    // A view that is gone counts as hidden.
    if (!view_)
        return true;
    // Looks for an explicit hide on the view or a parent below the window. The window itself is
    // left out, so hiding the whole window does not make the strip count as hidden.
    for (const QWidget* widget = view_; widget && !widget->isWindow(); widget = widget->parentWidget())
        if (widget->isHidden())
            return true;
    return false;
}

void KavioWaveformStripOutlet::setDisplayMin(float min)
{
    if (view_)
        view_->setDisplayMin(min);
}

void KavioWaveformStripOutlet::setDisplayMax(float max)
{
    if (view_)
        view_->setDisplayMax(max);
}

void KavioWaveformStripOutlet::setIsBuilding(bool building)
{
    if (view_)
        view_->setWaveformIsBuilding(building);
}

// A null pointer clears the strip by handing the view an empty image.
void KavioWaveformStripOutlet::setImage(std::shared_ptr<const QImage> image)
{
    if (view_)
        // A cue keeps its waveform indexed: converted once here, not at every paint of the strip.
        view_->setImage(image ? image->convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage());
}

void KavioWaveformStripOutlet::setChannels(int channels)
{
    if (view_)
        view_->setChannels(channels);
}

void KavioWaveformStripOutlet::setShowsWarning(bool shows)
{
    if (view_)
        view_->setShowsWarning(shows);
}

void KavioWaveformStripOutlet::setWarningText(const QString& text)
{
    if (view_)
        view_->setWarningText(text);
}

void KavioWaveformStripOutlet::setWarningType(int type)
{
    if (view_)
        view_->setWarningType(type);
}

void KavioWaveformStripOutlet::setDrawsMixing(bool mixing)
{
    if (view_)
        view_->setDrawsMixing(mixing);
}

void KavioWaveformStripOutlet::redraw()
{
    // update() only schedules a paint, so several calls in a row can end in one.
    if (view_)
        view_->update();
}

void KavioWaveformStripOutlet::startAnimation()
{
    if (busy_)
        busy_->show();
}

void KavioWaveformStripOutlet::stopAnimation()
{
    if (busy_)
        busy_->hide();
}

void KavioWaveformStripOutlet::setPreparingText(const QString& text)
{
    if (!preparing_)
        return;
    // The text is set before adjustSize, which measures the new text; an empty text hides the
    // label.
    preparing_->setText(text);
    preparing_->adjustSize();
    preparing_->setVisible(!text.isEmpty());
}
