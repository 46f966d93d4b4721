/*
 * Turns the state of the main window, the cue defaults, the sync sources and the remote triggers
 * into one QVariantMap and back, and lets the playlist settings reach the preferences window.
 * saveData() reads the controls; loadWithData() looks the keys up again and, midway, hands
 * sources, triggers, DMX and OSC to loadRemoteControlSettings(). Both directions walk the same
 * helper lists of toggles and trigger fields, so an entry added there is saved and loaded
 * together. Several controls are set first and then followed by a handler call that takes the new
 * value up, so those pairs must keep their order.
 */
#include "Shell/AppDelegate.h"

#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Log.h"
#include "Remote/KavioNMCManager.h"
#include "Shell/KavioWindow.h"
#include "Support/KavioAlert.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"
#include "Interfaces/KavioTimecodeTextFieldInterface.h"

#include <QAction>
#include <QListWidget>
#include <QTabWidget>
#include <QRegularExpression>

#include <array>

// The show's settings record: a snapshot of the live controls, written in a fixed key order and
// applied key by key; a value of the wrong kind or a title no item has leaves its control as it is.

namespace {

// A default QRect gives "{{0, 0}, {0, 0}}", which loadWithData() later drops as empty.
QString frameString(const QRect& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Reads what frameString() writes, and also decimals, which are rounded: "{{10.5, -20}, {800,
// 600}}" becomes x 11, y -20, 800 by 600. Only the origin may be negative. Text of another shape
// gives nullopt, so the caller can leave the window where it is.
std::optional<QRect> frameFromString(const QString& text)
{
    // Static, so the expression is compiled once and reused by later calls.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\{\{\s*(-?[\d.]+)\s*,\s*(-?[\d.]+)\s*\}\s*,\s*\{\s*([\d.]+)\s*,\s*([\d.]+)\s*\}\}$)"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return QRect(qRound(m.captured(1).toDouble()), qRound(m.captured(2).toDouble()), qRound(m.captured(3).toDouble()),
                 qRound(m.captured(4).toDouble()));
}

// Guards each value before it is converted, because QVariant would otherwise turn a wrong type
// into 0, false or an empty string without a word. A missing key yields an invalid QVariant, which
// matches none of the kinds asked for here, so absent and mistyped values take the same path.
bool isKind(const QVariant& value, QMetaType::Type kind)
{
    const int id = value.typeId();
    // Double stands for numbers in general. Bool belongs to it because the switches are saved as
    // bool and the durations as float, and both are checked with this one kind on loading.
    if (kind == QMetaType::Double)  // numbers of any width
        return id == QMetaType::Double || id == QMetaType::Float || id == QMetaType::Int || id == QMetaType::LongLong ||
               id == QMetaType::UInt || id == QMetaType::ULongLong || id == QMetaType::Bool;
    return id == kind;
}

// The toggles new cues take their settings from, with their keys, in record order.
std::array<std::pair<const char*, KavioButtonInterface*>, 7> defaultCueToggles(const KavioVideoItemManagerOutlets& c)
{
    // The keys are part of the saved format: renaming one makes existing records lose that
    // setting. Pointers may be null, so callers test each button before using it.
    return {{{"defaultToggleAudio", c.defaultToggleAudio},
             {"defaultToggleFadeIn", c.defaultToggleFadeIn},
             {"defaultToggleFadeOut", c.defaultToggleFadeOut},
             {"defaultToggleTransition", c.defaultToggleTransition},
             {"defaultTogglePauseAtBeginning", c.defaultTogglePauseAtBeginning},
             {"defaultTogglePauseAtEnd", c.defaultTogglePauseAtEnd},
             {"defaultToggleLoop", c.defaultToggleLoop}}};
}

// Only moves the selection; a caller that needs the choice applied calls the handler itself
// afterwards.
void selectTitle(KavioPopUpButtonInterface* popup, const QVariant& value)
{
    if (popup && isKind(value, QMetaType::QString))
        popup->selectItemWithTitle(value.toString());
}

// The learned trigger messages, with their keys, in record order.
std::array<std::pair<const char*, KavioTextFieldInterface*>, 9> triggerFields(const AppDelegateOutlets& o)
{
    // Entries may be null here too. An empty field is still saved as an empty string, so loading
    // that record clears the field rather than keeping the previous show's message.
    return {{{"midiStartField", o.midiStartField},
             {"midiStopField", o.midiStopField},
             {"midiPreviousField", o.midiPreviousField},
             {"midiNextField", o.midiNextField},
             {"midiMainFaderField", o.midiMainFaderField},
             {"dmxStartStopField", o.dmxStartStopField},
             {"dmxPreviousField", o.dmxPreviousField},
             {"dmxNextField", o.dmxNextField},
             {"dmxMainFaderField", o.dmxMainFaderField}}};
}

// Part of the saved data as well as of the display, since a marked title can be selected when the
// show is saved. Changing the text would stop older records from being matched to a source that
// has come back.
const QString kDisconnected = QStringLiteral(" - DISCONNECTED");

// Selects the stored source; one that is not there now is shown, and kept, with the marker, and
// a marked one that is back loses it. The title becomes the kind's last interface. False, with
// nothing changed, when the record holds no title.
bool restoreSource(KavioPopUpButtonInterface* popup, const QVariant& value, QString& lastInterface)
{
    if (!popup || !isKind(value, QMetaType::QString))
        return false;
    const QString title = value.toString();
    // Set before the lookups, so it holds the stored text, marker included, whichever branch below
    // makes the selection.
    lastInterface = title;
    // The exact title goes first, which also finds a marked item that an earlier load has already
    // added and avoids a second one.
    if (popup->selectItemWithTitle(title))
        return true;
    // With "Port A - DISCONNECTED" stored and "Port A" in the list again, the plain item is
    // selected.
    if (title.contains(kDisconnected) && popup->selectItemWithTitle(QString(title).remove(kDisconnected)))
        return true;
    // The marker is added at most once: "Port A" becomes "Port A - DISCONNECTED", while a title
    // that already has it stays as it is through any number of saves and loads.
    const QString shown = title.contains(kDisconnected) ? title : title + kDisconnected;
    popup->addItem(shown, 0);
    popup->selectItemWithTitle(shown);
    return true;
}

}  // namespace

// Outlets are tested before they are read, so a control that is not there costs only its own key.
// The result goes into the project file as "preferences" and into the application-wide settings as
// "appSetup", so a key added here reaches both.
QVariantMap AppDelegate::saveData() const
{
    QVariantMap record;
    const auto controller = outlets_.controller;
    const KavioVideoItemManagerOutlets* c = controller ? &controller->outlets() : nullptr;
    if (controller)
        record.insert(QStringLiteral("smpteFormat"), controller->masterClock()->smpteFormat());
    if (c && c->startTimeField)
        record.insert(QStringLiteral("startTime"), c->startTimeField->stringValue());
    if (c && c->defaultFadeDurationPopup)
        record.insert(QStringLiteral("defaultFadeDurationPopup"), c->defaultFadeDurationPopup->titleOfSelectedItem());
    const AppDelegateOutlets& o = outlets_;
    // A pop-up without a selection writes nothing, so loading leaves it as it is.
    const auto title = [&record](const char* key, const KavioPopUpButtonInterface* popup) {
        if (popup && !popup->titleOfSelectedItem().isEmpty())
            record.insert(QLatin1String(key), popup->titleOfSelectedItem());
    };
    title("mtcSource", o.mtcSourcePopup);
    title("mmcSource", o.mmcSourcePopup);
    title("mscSource", o.mscSourcePopup);
    title("midiSource", o.midiSourcePopup);
    record.insert(QStringLiteral("nmcManager"), KavioNMCManager::sharedManager().saveData());
    title("ltcSource", o.ltcSourcePopup);
    title("ltcSourceChannel", o.ltcSourceChannelPopup);
    title("freewheel", o.freeWheelTimePopup);
    if (outlets_.loopButton)
        record.insert(QStringLiteral("loopButton"), outlets_.loopButton->state() != 0);
    if (c && c->masterSlider)
        record.insert(QStringLiteral("masterSlider"), float(c->masterSlider->doubleValue()));
    if (outlets_.globalTransitionButton)
        record.insert(QStringLiteral("globalTransitionButton"), outlets_.globalTransitionButton->state() != 0);
    if (outlets_.audioOutputManager)
        record.insert(QStringLiteral("audioOutputData"), outlets_.audioOutputManager->saveData());
    for (const auto& [key, field] : triggerFields(o))
        if (field)
            record.insert(QLatin1String(key), field->stringValue());
    title("dmxSourcePopup", o.dmxSourcePopup);
    title("dmxSubNetPopup", o.dmxSubNetPopup);
    title("dmxUniversePopup", o.dmxUniversePopup);
    if (o.oscEnableButton)
        record.insert(QStringLiteral("oscEnableButton"), o.oscEnableButton->state() != 0);
    title("oscFeedbackTargetPopup", o.oscFeedbackTargetPopup);
    // Host and port are written as a pair, whatever target is selected, because loading falls back
    // on them when the target's title is no longer offered.
    if (o.oscFeedbackTargetPort && o.oscFeedbackTargetIP) {
        record.insert(QStringLiteral("oscFeedbackTargetPort"), o.oscFeedbackTargetPort->stringValue());
        record.insert(QStringLiteral("oscFeedbackTargetIP"), o.oscFeedbackTargetIP->stringValue());
    }
    if (outlets_.window) {
        record.insert(QStringLiteral("alwaysOnTop"), outlets_.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        record.insert(QStringLiteral("mainWindowFrame"), frameString(outlets_.window->geometry()));
    } else {
        // The key is present even without a window; its zero size keeps loading from applying it.
        record.insert(QStringLiteral("mainWindowFrame"), frameString(QRect()));
    }
    savePanels(record);
    if (c) {
        for (const auto& [key, button] : defaultCueToggles(*c))
            if (button)
                record.insert(QString::fromLatin1(key), button->state() != 0);
        record.insert(QStringLiteral("defaultNonMovieCueDuration"), float(controller->defaultNonMovieCueDuration()));
        record.insert(QStringLiteral("jumpBehaviour"), controller->jumpBehaviour());
        if (c->defaultTransitionPopup)
            record.insert(QStringLiteral("defaultTransition"), c->defaultTransitionPopup->titleOfSelectedItem());
        if (c->defaultTransitionDurationPopup)
            record.insert(QStringLiteral("defaultTransitionDurationPopup"),
                          c->defaultTransitionDurationPopup->titleOfSelectedItem());
    }
    // Keys that loadWithData() set aside from an older record go back in unchanged, so opening and
    // saving such a show does not lose them. They come last and would replace an entry of the same
    // name.
    for (auto it = olderPreferenceKeys_.constBegin(); it != olderPreferenceKeys_.constEnd(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// Applies a record to the live controls. loadProjectWithURL() calls it with undo registration
// disabled and before the cue list is loaded, so the defaults are in place when the cues arrive.
// Most absent keys leave their control alone, but the master slider and the default cue toggles
// are reset instead.
void AppDelegate::loadWithData(const QVariantMap& record)
{
    const auto value = [&record](const char* key) { return record.value(QLatin1String(key)); };
    // Emptied first, so that older keys of the previously loaded show are not written into this
    // one.
    olderPreferenceKeys_.clear();
    for (const char* key : {"midiStartStopField", "stopNextButton"})
        if (record.contains(QLatin1String(key)))
            olderPreferenceKeys_.insert(QLatin1String(key), value(key));
    const auto controller = outlets_.controller;
    const KavioVideoItemManagerOutlets* c = controller ? &controller->outlets() : nullptr;

    // The format comes before the start time, so changeStartTime() below runs with the record's
    // format already on the master clock.
    if (const QVariant v = value("smpteFormat"); controller && isKind(v, QMetaType::Double)) {
        controller->masterClock()->setSmpteFormat(v.toInt());
        controller->refreshStartTimeAndFPS();
    }
    if (const QVariant v = value("startTime"); c && c->startTimeField && isKind(v, QMetaType::QString)) {
        c->startTimeField->setStringValue(v.toString());
        controller->changeStartTime();
    }
    // All three pop-ups are set before the one handler call, which runs even if the record held
    // none of them.
    if (c) {
        selectTitle(c->defaultFadeDurationPopup, value("defaultFadeDurationPopup"));
        selectTitle(c->defaultTransitionDurationPopup, value("defaultTransitionDurationPopup"));
        selectTitle(c->defaultTransitionPopup, value("defaultTransition"));
        controller->changeDefaultTransitionDuration();
    }
    loadRemoteControlSettings(record);
    for (const auto& [key, button] :
         {std::pair{"loopButton", outlets_.loopButton}, {"globalTransitionButton", outlets_.globalTransitionButton}})
        if (const QVariant v = value(key); button && isKind(v, QMetaType::Double))
            button->setState(v.toBool() ? 1 : 0);
    // A record without a usable level sets the slider to 1.0 instead of keeping the last show's
    // position, so a fader left down does not carry over.
    if (c && c->masterSlider) {
        const QVariant v = value("masterSlider");
        c->masterSlider->setDoubleValue(isKind(v, QMetaType::Double) ? v.toDouble() : 1.0);
    }
    if (const QVariant v = value("audioOutputData"); outlets_.audioOutputManager && isKind(v, QMetaType::QVariantMap))
        outlets_.audioOutputManager->loadWithData(v.toMap());

    if (KavioWindow* window = outlets_.window) {
        if (const QVariant v = value("alwaysOnTop"); isKind(v, QMetaType::Double)) {
            window->setWindowFlag(Qt::WindowStaysOnTopHint, v.toBool());
            // Qt hides a window when its flags change, so it must be shown again or it would
            // vanish on loading. The frame is applied after this.
            window->show();
            if (outlets_.alwaysOnTopMenuItem)
                outlets_.alwaysOnTopMenuItem->setChecked(v.toBool());
        }
        if (const QVariant v = value("mainWindowFrame"); isKind(v, QMetaType::QString)) {
            const std::optional<QRect> frame = frameFromString(v.toString());
            // Rejects a frame without width or height, such as the zero one saved when there was
            // no window, which would leave nothing visible to grab.
            if (frame && !frame->isEmpty())
                window->setFrameOnScreen(*frame);
        }
    }
    restorePanels(record);
    if (c) {
        // A missing or mistyped toggle is switched off, unlike the loop and global transition
        // buttons above, which keep their state.
        for (const auto& [key, button] : defaultCueToggles(*c))
            if (button)
                button->setState(isKind(value(key), QMetaType::Double) && value(key).toBool() ? 1 : 0);
        // A record may hold a combination the checkboxes would not allow (hand-edited, or saved
        // by an older version): the coupling rules make it consistent.
        controller->handleDefaultCueToggleStates();
        if (const QVariant v = value("defaultNonMovieCueDuration"); isKind(v, QMetaType::Double))
            controller->setDefaultNonMovieCueDuration(v.toDouble());
        if (const QVariant v = value("jumpBehaviour"); isKind(v, QMetaType::Double))
            controller->setJumpBehaviour(v.toInt());
        // Selected from the controller's value rather than the record's, so the pop-up agrees with
        // the controller even if the record has no such key.
        if (c->jumpBehaviourPopup)
            c->jumpBehaviourPopup->selectItemWithTag(controller->jumpBehaviour());
    }
    // Only ever raises the flag. loadProjectWithURL() clears it before calling this and again once
    // handleThingsAfterProjectDataLoaded() has run, so it lasts for one project load.
    if (const QVariant v = value("stopNextButton"); isKind(v, QMetaType::Double) && v.toBool())
        shouldEnablePauseAtEnd_ = true;
}

// Restores the sync sources, triggers, DMX and OSC. A source's handler runs only if
// restoreSource() found a title, so a record without one leaves that input as it was.
void AppDelegate::loadRemoteControlSettings(const QVariantMap& record)
{
    const auto value = [&record](const char* key) { return record.value(QLatin1String(key)); };
    const AppDelegateOutlets& o = outlets_;
    AppDelegateLastInterfaces& last = lastInterfaces_;
    // Each restored choice is applied by its pop-up's own action.
    if (restoreSource(o.mtcSourcePopup, value("mtcSource"), last.mtc))
        mtcSourceSelected();
    if (restoreSource(o.ltcSourcePopup, value("ltcSource"), last.ltc))
        ltcSourceSelected();
    if (const QVariant v = value("ltcSourceChannel"); isKind(v, QMetaType::QString)) {
        selectTitle(o.ltcSourceChannelPopup, v);
        ltcSourceChannelSelected();
    }
    if (restoreSource(o.mscSourcePopup, value("mscSource"), last.msc))
        mscSourceSelected();
    if (restoreSource(o.mmcSourcePopup, value("mmcSource"), last.mmc))
        mmcSourceSelected();
    if (const QVariant v = value("nmcManager"); isKind(v, QMetaType::QVariantMap))
        KavioNMCManager::sharedManager().loadData(v.toMap());
    if (const QVariant v = value("freewheel"); isKind(v, QMetaType::QString)) {
        selectTitle(o.freeWheelTimePopup, v);
        changeFreeWheelTime();
    }
    if (restoreSource(o.midiSourcePopup, value("midiSource"), last.midi))
        midiTriggerSourceSelected();

    // An older record's one start-and-stop message fills both fields; newer keys override it.
    if (const QVariant v = value("midiStartStopField"); isKind(v, QMetaType::QString))
        for (KavioTextFieldInterface* field : {o.midiStartField, o.midiStopField})
            if (field)
                field->setStringValue(v.toString());
    // With "midiStartStopField" holding X and "midiStartField" holding Y, start ends as Y and stop
    // as X. This pass must stay after the older key's, or the shared message would overwrite the
    // separate ones.
    for (const auto& [key, field] : triggerFields(o))
        if (const QVariant v = value(key); field && isKind(v, QMetaType::QString))
            field->setStringValue(v.toString());
    // Called once after all fields are filled, so the handler does not see a half-loaded set of
    // triggers.
    triggerFieldsChanged();
    selectTitle(o.dmxSubNetPopup, value("dmxSubNetPopup"));
    selectTitle(o.dmxUniversePopup, value("dmxUniversePopup"));
    // The answer is ignored, unlike for the other sources: the handler below runs in any case,
    // because the sub-net and universe just selected have no handler call of their own here.
    restoreSource(o.dmxSourcePopup, value("dmxSourcePopup"), last.dmx);
    dmxSourceSelected();

    if (const QVariant v = value("oscEnableButton"); o.oscEnableButton && isKind(v, QMetaType::Double)) {
        // Read before the button is set; afterwards there would be no way to tell a change from a
        // record that merely confirms the current state.
        const bool wasOn = o.oscEnableButton->state() != 0;
        o.oscEnableButton->setState(v.toBool() ? 1 : 0);
        oscSettingsChanged();
        // OSC controllers falling silent with no word would look like a network fault: a record
        // that switches the input off says so.
        if (v.toBool() != wasOn)
            KLOG_INFO("the loaded preferences switch OSC input {}", v.toBool() ? "on" : "off");
        // On to off is the one change that raises an alert; off to on is only logged, and an
        // unchanged state passes silently.
        if (wasOn && !v.toBool())
            KavioAlert::showOnMainQueue({QStringLiteral("This project switches OSC input off."),
                                         QStringLiteral("OSC commands are not heard until OSC input is switched on "
                                                        "again in the preferences (OSC)."),
                                         {QStringLiteral("OK")},
                                         QString()});
    }
    KavioPopUpButtonInterface* target = o.oscFeedbackTargetPopup;
    if (const QVariant v = value("oscFeedbackTargetPopup"); target && isKind(v, QMetaType::QString)) {
        // A target that is not offered now (a client no longer seen) comes back as its address.
        const QString custom = QStringLiteral("Custom");
        const bool offered = target->selectItemWithTitle(v.toString());
        if (!offered)
            target->selectItemWithTitle(custom);
        // Tests the actual selection, not just the failed lookup, so it covers a stored "Custom"
        // as well as the fallback. If the pop-up has no "Custom" item to fall back on, the address
        // fields stay untouched.
        if (target->titleOfSelectedItem() == custom) {
            const QVariant host = value("oscFeedbackTargetIP");
            const QVariant port = value("oscFeedbackTargetPort");
            // A stored "Custom" takes its host only together with its port.
            const bool hostApplies = !offered || isKind(port, QMetaType::QString);
            // A stored "Custom" with a host but no port leaves the host field alone; a vanished
            // target with the same data does fill it in.
            if (o.oscFeedbackTargetIP && hostApplies && isKind(host, QMetaType::QString))
                o.oscFeedbackTargetIP->setStringValue(host.toString());
            if (o.oscFeedbackTargetPort && isKind(port, QMetaType::QString))
                o.oscFeedbackTargetPort->setStringValue(port.toString());
        }
        // Comes after the address fields are filled, so the handler finds the title, host and port
        // together.
        oscFeedbackTargetSelected();
    }
}

// --- The playlist settings' reach into the windows ----------------------------------------------------

void AppDelegate::setMainTimecodeFieldEnabled(bool enabled)
{
    // The outlet is typed as an interface, so the cast crosses over to its widget side. A null
    // outlet, or one that is not a widget, gives null and nothing happens.
    if (auto* field = dynamic_cast<QWidget*>(outlets_.mainTimecodeField))
        field->setEnabled(enabled);
}

bool AppDelegate::isPreferencesWindowVisible() const
{
    return outlets_.preferencesWindow && outlets_.preferencesWindow->isVisible();
}

void AppDelegate::endPreferencesEditing()
{
    // Moving the focus to the list takes it from the field being edited, and a Qt line edit
    // reports its editing as finished when it loses focus.
    if (outlets_.preferencesTableView)
        outlets_.preferencesTableView->setFocus();
}

void AppDelegate::showPlaylistPreferences()
{
    QWidget* window = outlets_.preferencesWindow;
    if (!window)
        return;
    // All three calls are needed: show() opens a hidden window, raise() lifts one that is covered,
    // and activateWindow() gives it the keyboard. This happens even if the tabs or the list are
    // absent.
    window->show();
    window->raise();
    window->activateWindow();
    QTabWidget* tabs = outlets_.preferencesTabView;
    if (!tabs || !outlets_.preferencesTableView)
        return;
    // The page is found by object name, so translated or renamed tab titles do not matter. Its tab
    // index is used as the list's row, so both must keep the same order. Without a match the
    // current row stays.
    for (int index = 0; index < tabs->count(); ++index)
        if (tabs->widget(index)->objectName() == QLatin1String("playlist"))
            outlets_.preferencesTableView->setCurrentRow(index);
}
