/*
 * Builds the audio preferences form once, in the constructor, and gives each control its starting
 * value before connecting it to the panel's callbacks. An operator's change runs the matching
 * function in the shared actions_ struct, which may still be empty. The master gain lives in
 * mainVolume_: the slider writes it before its callback runs, while setMainVolume stores a gain
 * and moves the slider to match.
 */
#include "Audio/KavioAudioOutputPanel.h"

#include "Audio/KavioAudioChannelsView.h"
#include "Views/KavioButton.h"
#include "Views/KavioControlStyle.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioStylishButtonCell.h"
#include "Views/KavioTextField.h"

#include <QFormLayout>
#include <QSpinBox>

#include <cmath>

static_assert(KavioAudioOutputPanel::kMaxChannels == KavioAudioChannelsView::kMaxChannels,
              "the channel pop-up offers what the grid can show");

KavioAudioOutputPanel::KavioAudioOutputPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(kTabIdentifier);
    auto* form = new QFormLayout(this);

    audioDevicesPopup_ = new KavioPopUpButton(this);
    for (const QString& title : {kSystemsDefaultAndStreams, kSystemsDefault, kStreamsOnly, kDisabled})
        audioDevicesPopup_->addItemWithTitle(title);
    // The four titles take indices 0 to 3, so the separator lands at 5 - 1 = 4 and device items
    // start at 5.
    audioDevicesPopup_->insertSeparatorItem(kFixedOutputItems - 1);
    form->addRow(tr("Output"), audioDevicesPopup_);

    audioChannelsPopup_ = new KavioPopUpButton(this);
    audioChannelsPopup_->addItemWithTitle(kStereo);
    // Each number is also the item's data; "Stereo" is added without any, which keeps it distinct
    // from the entry "2".
    for (int channels = 2; channels <= kMaxChannels; ++channels) audioChannelsPopup_->addItem(QString::number(channels), channels);
    form->addRow(tr("Channels"), audioChannelsPopup_);

    channelsView_ = new KavioAudioChannelsView(this);
    form->addRow(tr("Routing"), channelsView_);

    extendMonoFilesPopup_ = new KavioPopUpButton(this);
    extendMonoFilesPopup_->addItem(tr("Mono files play on channel 1"), 0);
    extendMonoFilesPopup_->addItem(tr("Mono files play on channels 1 and 2"), 10);
    extendMonoFilesPopup_->addItem(tr("Mono files play on every channel"), 20);
    extendMonoFilesPopup_->selectItemAtIndex(0);
    form->addRow(tr("Mono files"), extendMonoFilesPopup_);

    normalizationButton_ = new KavioButton(this, std::make_unique<KavioStylishButtonCell>());
    normalizationButton_->setTitle(tr("Normalize the volume of new cues"));
    normalizationButton_->setButtonType(KavioButtonType::OnOff);
    normalizationButton_->setState(1);  // as the stored default
    form->addRow(QString(), normalizationButton_);

    mainVolumeSlider_ = new KavioSlider(this);
    // Gain 1.0 is 0 dB, so slider, field and the initial mainVolume_ agree.
    mainVolumeSlider_->setFloatValue(1.0f);
    mainVolumeField_ = new KavioTextField(this);
    mainVolumeField_->setStringValue(QStringLiteral("0"));
    form->addRow(tr("Master volume"), mainVolumeSlider_);
    form->addRow(tr("Master volume (dB)"), mainVolumeField_);

    audioDelayField_ = new QSpinBox(this);
    // A QSpinBox stops at 99 by default; this allows 100 seconds either way.
    audioDelayField_->setRange(-100000, 100000);
    audioDelayField_->setSuffix(QStringLiteral(" ms"));
    // Drawn as the program's text fields are: light grey text on the dark ground, no frame.
    audioDelayField_->setFrame(false);
    audioDelayField_->setFont(KavioControlStyle::lightFont(12.0));
    audioDelayField_->setMinimumWidth(110);
    QPalette delayPalette = audioDelayField_->palette();
    delayPalette.setColor(QPalette::Base, KavioControlStyle::grey(0.12));
    delayPalette.setColor(QPalette::Text, KavioControlStyle::restingColor());
    delayPalette.setColor(QPalette::Button, KavioControlStyle::grey(0.24));
    delayPalette.setColor(QPalette::ButtonText, KavioControlStyle::restingColor());
    delayPalette.setColor(QPalette::Highlight, KavioControlStyle::grey(0.333));
    audioDelayField_->setPalette(delayPalette);
    form->addRow(tr("Audio delay"), audioDelayField_);

    // The lambdas look up actions_ when they fire, so setActions may come later or replace the
    // set.
    audioDevicesPopup_->setAction([this] { run(actions_.audioDeviceSelected); });
    audioChannelsPopup_->setAction([this] { run(actions_.changeAudioChannels); });
    extendMonoFilesPopup_->setAction([this] { run(actions_.changeExtendMonoFiles); });
    normalizationButton_->setAction([this] { run(actions_.changeAudioNormalizationEnabled); });
    mainVolumeSlider_->setAction([this] {
        mainVolume_ = double(mainVolumeSlider_->floatValue());
        run(actions_.masterVolumeFromSlider);
    });
    // Reports on Return or loss of focus, not per keystroke. The text is not parsed here, so
    // mainVolume_ keeps its old gain during the callback.
    connect(mainVolumeField_, &QLineEdit::editingFinished, this, [this] { run(actions_.masterVolumeFromField); });
    connect(audioDelayField_, &QSpinBox::editingFinished, this, [this] { run(actions_.audioDelayChanged); });
}

void KavioAudioOutputPanel::setMainVolume(double gain) {
    // NaN and infinity become silence, as do negative gains. A gain above 1 is kept while the
    // slider stays at its end: 1.5 is stored as 1.5 and shown as 1.0. The decibel field is left
    // unchanged.
    mainVolume_ = std::isfinite(gain) ? std::max(0.0, gain) : 0.0;
    mainVolumeSlider_->setFloatValue(float(std::min(mainVolume_, 1.0)));
}

// Locks both volume controls but leaves the stored gain alone.
void KavioAudioOutputPanel::setMainVolumeEnabled(bool enabled) {
    mainVolumeSlider_->setEnabled(enabled);
    mainVolumeField_->setEnabled(enabled);
}
