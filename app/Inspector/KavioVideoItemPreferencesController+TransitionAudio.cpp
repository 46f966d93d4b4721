// The transition (type and length) and the Audio Output section (volume in decibels, output
// routing). A type change of the cue a running transition enters is handed over at the end of
// the render pass, so the transition goes on from where it was with the new type.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Audio/KavioAudioChannelsView.h"
#include "Interfaces/KavioAudioOutputManagerInterface.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Inspector/KavioInspectorMixedValues.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Rendering/KavioRenderClock.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

using Controller = KavioVideoItemPreferencesController;

// These titles double as mode values: the code compares them with the popups' selected titles, for
// the transition length as well as the audio routing. They must match the popup entries exactly.
const QString kProjectDefault = QStringLiteral("Project's Default");
const QString kCustom = QStringLiteral("Custom");
// Inclusive limit: 600 s is accepted. It is tested when a length is stored, so it holds for typed
// lengths, project defaults and undo alike.
constexpr double kMaximumTransitionSeconds = 600;

// %g drops trailing zeros and keeps six significant digits: 2.0 becomes "2" and 1.25 stays "1.25".
// Undo steps carry lengths in this form too.
QString secondsText(double seconds) { return QString::asprintf("%g", seconds); }
// A length as the field shows it: hundredths at most (the frame is coarser).
QString shownSecondsText(double seconds) { return secondsText(std::round(seconds * 100.0) / 100.0); }

QString titleForTransitionTime(const KavioVideoItem& item)
{
    return item.isUsingDefaultTransitionDuration() ? kProjectDefault : kCustom;
}

// The number a duration popup's title starts with ("2", "2 s").
double secondsOfTitle(const QString& title)
{
    // Takes the text before the first space, so "2 s" gives 2. A title that does not start with a
    // number gives 0, a transition without length.
    bool ok = false;
    const double seconds = title.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? seconds : 0;
}

}  // namespace

// --- Transition type -----------------------------------------------------------------------------

void KavioVideoItemPreferencesController::handleTransitionPopup()
{
    KavioInspectorMixed::showCommonTag(o_.transitionPopup, items(), [](const KavioVideoItem& i) { return i.transitionType(); });
}

void KavioVideoItemPreferencesController::selectTransition()
{
    const auto type = std::int32_t(o_.transitionPopup->selectedTag());
    // The mixed entry stands for several types at once and is no type itself, so it must not reach
    // the cues.
    if (type == KavioInspectorMixed::kMixedTag)
        return;
    applyToSelectedItems(QStringLiteral("Change Transitions"), [this, type](const QString& uid) { undoChangeTransitionTo(type, uid); });
}

// Stores the type and rebuilds the cue's transition, either at once or, when a running transition
// is heading into this cue, after the current render pass. Undo and redo take the same path, so
// they too can change a transition under way.
void KavioVideoItemPreferencesController::undoChangeTransitionTo(std::int32_t type, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    markUnsaved();
    const std::int32_t old = item->transitionType();
    o_.transitionPopup->selectItemWithTag(type);
    item->setTransitionType(type);

    const auto current = manager->currentItem();
    // Either kind counts as running: one on the current cue or a global one. In both cases the
    // manager holds the transition that is being drawn.
    const bool running = (current && current->isProcessingTransition()) || manager->isProcessingGlobalTransition();
    const auto transition = running ? manager->currentTransition() : nullptr;
    const auto clock = manager->renderClock();
    // Only the cue being entered needs the hand-over. For other cues, or without a render clock,
    // the new transition can be set up straight away.
    if (transition && clock && transition->destinationItem() == item) {
        // The pass under way still draws the old renderer; the new one takes over after it, at
        // the progress the old one reached. Cue and transition are held until then.
        const std::weak_ptr<KavioVideoItemManager> weakManager = manager;
        clock->addCompletedHandlerForCurrentRenderPass([item, transition, weakManager] {
            // Read inside the handler, so it is the progress at the end of the pass and not at the
            // moment the type was picked. It has to be taken from the old transition before the
            // new one replaces it.
            const float progress = transition->progress();
            item->setupTransition();
            const auto owner = weakManager.lock();
            const auto fresh = item->transition();
            // If the manager is gone or the cue has no transition after the setup, there is
            // nothing to hand over to.
            if (!owner || !fresh)
                return;
            owner->setCurrentTransition(fresh);
            // The new object knows nothing of the running change, so it is given both cues, the
            // progress and the length. With a progress of 0.4 on the old one, the new type goes on
            // from 0.4.
            fresh->setSourceItem(owner->currentItem());
            fresh->setDestinationItem(item);
            fresh->setProgress(progress);
            fresh->setDuration(item->transitionTime());
        });
    } else {
        item->setupTransition();
    }
    registerInverse(QStringLiteral("Change Transition"), [old, uid](Controller& self) { self.undoChangeTransitionTo(old, uid); });
}

// --- Transition length ---------------------------------------------------------------------------

void KavioVideoItemPreferencesController::handleTransitionDurationTimeFieldAndPopup()
{
    // Shows mode and length for the selection, each with its own mixed state: cues can share a
    // mode and differ in length, or the other way round.
    KavioPopUpButton* popup = o_.transitionDurationPopup;
    KavioTextField* field = o_.transitionDurationField;
    KavioInspectorMixed::removeEntry(popup);
    const KavioVideoItemList selected = items();
    if (selected.empty()) {
        // The notes are still updated, which clears those left by the last selection.
        handleTransitionAndFadeNotes();
        return;
    }
    const QString title = titleForTransitionTime(*selected.front());
    bool sameTitle = true;
    for (const auto& item : selected)
        sameTitle = sameTitle && titleForTransitionTime(*item) == title;
    if (sameTitle)
        popup->selectItemWithTitle(title);
    else
        KavioInspectorMixed::showEntry(popup);

    // Lengths count as equal when they read the same ("1" and "1.0").
    const QString time = secondsText(selected.front()->transitionTime());
    bool sameTime = true;
    for (const auto& item : selected)
        sameTime = sameTime && secondsText(item->transitionTime()) == time;
    if (sameTime)
        showInField(field, shownSecondsText(selected.front()->transitionTime()));
    else
        showInField(field, {}, kKavioMixedTitle);
    // Read back from the popup after it was set, so the project default and the mixed entry both
    // lock the field. Only a common custom mode lets a length be typed.
    const bool custom = popup->titleOfSelectedItem() == kCustom;
    field->setEnabled(custom);
    field->setEditable(custom);
    handleTransitionAndFadeNotes();
}

// Explains under the controls why a setting has no effect or differs from what was typed. There is
// one label for the transition, and a shortened length takes priority over the hint about the T
// toggle.
void KavioVideoItemPreferencesController::handleTransitionAndFadeNotes()
{
    const KavioVideoItemList selected = items();
    QString transition;
    if (selected.size() == 1) {
        const auto& item = *selected.front();
        // The typed length is kept by uid beside the cue, because the cue holds only the length
        // after fitting. Typed 4 s with 2 s stored gives "Shortened from 4 s"; the
        // half-millisecond margin keeps rounding from raising the note.
        const auto typed = typedTransitionSeconds_.find(item.uid());
        // The cue halves a length that does not fit in it or in the next cue.
        if (typed != typedTransitionSeconds_.end() && !item.isUsingDefaultTransitionDuration()
            && item.transitionTime() < typed->second - 0.0005)
            transition = QStringLiteral("Shortened from %1 s to fit this cue and the next").arg(secondsText(typed->second));
    }
    // True as soon as one selected cue matches, and false for an empty selection, which leaves
    // both labels blank.
    const auto anyOff = [&selected](auto isOff) { return std::any_of(selected.begin(), selected.end(), [&](const auto& i) { return isOff(*i); }); };
    const bool plural = selected.size() > 1;
    if (transition.isEmpty() && anyOff([](KavioVideoItem& i) { return i.transitionButton().state != 1; }))
        transition = plural ? QStringLiteral("Used only by cues with their T toggle on") : QStringLiteral("Used only with the cue's T toggle on");
    o_.transitionNoteLabel->setText(transition);
    // One of the two fade toggles is enough for the fade setting to be used, so a cue counts as
    // off only when both are off.
    const bool fadeOff = anyOff([](KavioVideoItem& i) { return i.fadeInButton().state != 1 && i.fadeOutButton().state != 1; });
    o_.fadeNoteLabel->setText(!fadeOff ? QString()
                              : plural ? QStringLiteral("Used only by cues with their FI or FO toggle on")
                                       : QStringLiteral("Used only with the cue's FI or FO toggle on"));
}

void KavioVideoItemPreferencesController::changeTransitionTime()
{
    const QString mode = o_.transitionDurationPopup->titleOfSelectedItem();
    if (mode == kKavioMixedTitle)
        return;
    const bool useDefault = mode == kProjectDefault;
    // Stays empty when no common length was typed, either because the project default was picked
    // or because the cues keep their own lengths. Both steps below rely on that meaning.
    QString seconds;
    if (!useDefault) {
        // Cues of different lengths switched to their own: each keeps its length.
        KavioTextField* field = o_.transitionDurationField;
        // An empty field means that the selected lengths differ and only the mixed placeholder is
        // showing.
        const bool keepLengths = field->stringValue().isEmpty();
        std::optional<double> typed;
        if (!keepLengths)
            typed = typedNumber(field);
        // The text was not accepted as a number, so neither the mode nor the lengths change.
        if (!keepLengths && !typed)
            return;
        if (typed)
            seconds = secondsText(*typed);
    }
    // This has to come before the change is applied: storing the length refreshes the notes, which
    // look up the typed value in this map. An entry is erased when no length was typed, so an old
    // one cannot cause a shortened note.
    for (const auto& item : items()) {
        if (seconds.isEmpty())
            typedTransitionSeconds_.erase(item->uid());
        else
            typedTransitionSeconds_[item->uid()] = seconds.toDouble();
    }
    applyToSelectedItems(QStringLiteral("Change Transition Durations"), [this, useDefault, &seconds](const QString& uid) {
        const auto item = itemWithUID(uid);
        // Without a typed length the cue's present one is passed back in, so switching to custom
        // keeps it.
        undoChangeTransitionTime(useDefault, seconds.isEmpty() && item ? secondsText(item->transitionTime()) : seconds, uid);
    });
}

void KavioVideoItemPreferencesController::undoChangeTransitionTime(bool useDefault, const QString& seconds, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    double length = seconds.toDouble();
    // In default mode the passed text is ignored and the length comes from the project's popup, or
    // from the manager when that popup is absent. An undo back to default mode therefore takes the
    // project default as it is at that time.
    if (useDefault) {
        const KavioPopUpButtonInterface* defaults = manager->outlets().defaultTransitionDurationPopup;
        length = defaults ? secondsOfTitle(defaults->titleOfSelectedItem()) : manager->defaultTransitionDuration();
    }
    if (!std::isfinite(length) || length < 0 || length > kMaximumTransitionSeconds)
        return;
    markUnsaved();
    // The inverse gives back the mode with the length.
    const bool oldDefault = item->isUsingDefaultTransitionDuration();
    const QString oldSeconds = secondsText(item->transitionTime());
    item->setIsUsingDefaultTransitionDuration(useDefault);
    item->setTransitionTime(length);
    // Read back from the cue instead of showing length, since the cue may have shortened it to
    // fit.
    o_.transitionDurationField->setStringValue(shownSecondsText(item->transitionTime()));
    o_.transitionDurationField->setEnabled(!useDefault);
    giveKeyboardToCueList();
    handleTransitionDurationTimeFieldAndPopup();
    registerInverse(QStringLiteral("Change Transition Duration"), [oldDefault, oldSeconds, uid](Controller& self) {
        self.undoChangeTransitionTime(oldDefault, oldSeconds, uid);
    });
}

// --- Volume --------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::handleVolumeField()
{
    const KavioVideoItemList selected = items();
    QString shown;
    if (!selected.empty()) {
        const float decibels = selected.front()->volumeAsDecibels();
        // Tenths of a decibel, the finest step anyone hears.
        const double tenths = std::round(double(decibels) * 10.0) / 10.0;
        // Silence has no finite decibel value and is shown as -∞. The comparison with zero removes
        // a minus sign: -0.04 dB rounds to -0.0 and would otherwise read "-0".
        shown = std::isinf(decibels) ? QStringLiteral("-∞") : QString::number(tenths == 0.0 ? 0.0 : tenths);
    }
    // Whether the cues agree is decided on the stored gain, not on the rounded decibel text.
    KavioInspectorMixed::showCommonFloat(o_.audioVolumeField, shown, selected, [](const KavioVideoItem& i) { return i.volume(); },
                                         placeholderattributessmall_);
}

// Serves both the field and the slider. A typed value is converted to linear gain and put into the
// slider first, so that both ways continue from the slider's value.
void KavioVideoItemPreferencesController::changeAudioVolume(const QObject* sender)
{
    KavioSlider* slider = o_.audioVolumeSlider;
    if (sender == o_.audioVolumeField) {
        const auto decibels = typedNumber(o_.audioVolumeField);
        if (!decibels)
            return;
        // Amplitude decibels: 0 dB gives a gain of 1, -6 dB about 0.5 and -20 dB gives 0.1.
        slider->setFloatValue(float(std::pow(10.0, *decibels / 20.0)));
        giveKeyboardToCueList();
    }
    const float volume = slider->floatValue();
    applyToSelectedItems(QStringLiteral("Change Audio Volumes"), [this, volume](const QString& uid) { undoChangeAudioVolume(volume, uid); });
}

// volume is linear gain, with 0 as silence. Negative or non-finite values are refused before
// anything is marked as changed.
void KavioVideoItemPreferencesController::undoChangeAudioVolume(float volume, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item || !std::isfinite(volume) || volume < 0)
        return;
    markUnsaved();
    const float old = item->volume();
    item->setVolume(volume);
    // The slider shows what the cue holds. This matters for undo and redo, where nobody moved it.
    o_.audioVolumeSlider->setFloatValue(item->volume());
    handleVolumeField();
    registerInverse(QStringLiteral("Change Audio Volume"), [old, uid](Controller& self) { self.undoChangeAudioVolume(old, uid); });
    // The players take the new gain last, once the cue holds it.
    item->volumeChanged();
}

// --- Routing -------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeAudioChannels()
{
    // Unlike transition and volume, the routing mode is changed on the current cue only, not on
    // the whole selection.
    if (const auto item = currentItem())
        undoChangeAudioChannels(o_.audioChannelsPopup->titleOfSelectedItem(), item->uid());
}

// The title serves as the mode: the project default title selects the default, and any other title
// counts as custom.
void KavioVideoItemPreferencesController::undoChangeAudioChannels(const QString& title, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    markUnsaved();
    const QString old = item->isUsingDefaultAudioChannels() ? kProjectDefault : kCustom;
    const bool useDefault = title == kProjectDefault;
    item->setIsUsingDefaultAudioChannels(useDefault);
    if (useDefault) {
        o_.audioChannelsView->disableEditing();
        item->setPlayersToDefaultChannelMapping();
        // The view shows the current cue, which during an undo need not be the cue being changed.
        // It is rebuilt after the players took the default mapping, so that it shows the new
        // channels; without a player it stays as it is.
        const auto current = currentItem();
        if (const auto player = current ? current->audioPlayer() : nullptr)
            o_.audioChannelsView->rebuildChannelsViewWithSettings(player->channelMapping());
    } else {
        o_.audioChannelsView->enableEditing();
    }
    // Needed for undo and redo, where the popup still shows the mode being left.
    o_.audioChannelsPopup->selectItemWithTitle(useDefault ? kProjectDefault : kCustom);
    registerInverse(QStringLiteral("Change Audio Output Routing"),
                    [old, uid](Controller& self) { self.undoChangeAudioChannels(old, uid); });
}

void KavioVideoItemPreferencesController::channelRoutingChanged()
{
    const auto item = currentItem();
    // The mapping is written to the cue's players, so a cue without an audio player has nothing to
    // receive it.
    if (item && item->audioPlayer())
        item->setChannelMappingForPlayers(o_.audioChannelsView->channelMapping());
    const auto manager = videoManager();
    const auto audio = manager ? manager->audioOutputManager() : nullptr;
    // While the output manager mixes down to stereo the routing mode cannot be chosen. Without a
    // manager the popup stays enabled.
    o_.audioChannelsPopup->setEnabled(!(audio && audio->shouldUseStereoDownMix()));
}
