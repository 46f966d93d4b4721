// OSC remote control: the program's OSC input and feedback output, the global commands under
// "/kavio/", the hand-over of cue-addressed messages to the cues, and the global addresses in
// the OSC-query server.

#include "Shell/AppDelegate.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioCueOSCCommands.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "LogInterval.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "QVTOSCManager.h"
#include "Remote/KavioATEMManager.h"
#include "Remote/KavioOSCArgument.h"
#include "Remote/KavioOSCCueAddressing.h"
#include "Remote/KavioOSCQueryServer.h"
#include "Support/KavioAlert.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace {

constexpr int kKavioOSCPort = AppDelegate::kOSCInputPort;
const QString kDisabled = QStringLiteral("Disabled");
const QString kCustom = QStringLiteral("Custom");
constexpr int kFixedTargetItems = 3;

// What a global command needs of the first argument before it runs.
enum class Needs {
    Nothing,  // the argument is ignored
    Gate,     // an argument that reads as 0 stops the command; one that does not read stops it too
    State,    // none: toggle; present: the state to set (0 or 1)
    Text,     // type 3 with a text value
    AnyText,  // a text value, whatever the type code says
    Index,    // type 2, not 0
    Number,   // a finite number
};

using Cue = std::shared_ptr<KavioVideoItem>;

// How a command takes its turn on the transport's ordered path: as a command of its own, as a
// play or stop, or as a jump (a GO when it plays) whose cue `target` names from the cue the
// commands before it leave; a later jump replaces one that has not begun.
enum class Turn { Command, Play, Stop, Jump, Go };

// The values global commands set, naming what folds: of the commands setting one value in a row,
// the last decides.
const char kPlayState[] = "play state";
const char kPlaylistLoop[] = "playlist loop";
const char kOutputs[] = "video outputs";
const char kTransitionOnPlay[] = "transition on play";
const char kFader[] = "main fader";
const char kPlayhead[] = "playhead";
const char kLocation[] = "location";
const char kLocationInCue[] = "location in the current cue";

struct GlobalCommand {
    const char* address;
    Needs needs;
    bool refusedAsSlave;
    void (*run)(AppDelegate& app, KavioVideoItemManager& controller, const KavioOSCArgument& argument);
    Turn turn = Turn::Command;
    Cue (*target)(KavioVideoItemManager& controller, const KavioOSCArgument& argument, const Cue& from) = nullptr;
    const char* sets = nullptr;  // the value it sets, when it sets one rather than acts or flips
};

// The wanted state of a toggle command: nothing without argument (flip), else 0 or 1.
std::optional<int> wantedState(const KavioOSCArgument& argument)
{
    const auto n = argument.integer();
    return n ? std::optional<int>(*n != 0 ? 1 : 0) : std::nullopt;
}

// "…On" / "…Off" of a main-window switch: nothing while it is disabled or already there.
template <typename Action>
void switchButton(KavioButtonInterface* button, int wanted, Action action)
{
    if (!button || !button->isEnabled() || button->state() == wanted)
        return;
    button->setStateByOSC(wanted);
    action();
}

// The toggle command of a switch: without argument it flips (enabled or not); with one it sets
// that state unless the switch is disabled or already there.
template <typename Action>
void toggleButton(KavioButtonInterface* button, const KavioOSCArgument& argument, Action action)
{
    if (!button)
        return;
    if (!argument.isPresent()) {
        button->setStateByOSC(button->state() == 0 ? 1 : 0);
        action();
        return;
    }
    switchButton(button, *wantedState(argument), action);
}

// The video outputs on (1) or off (0); nothing when they already are.
void switchOutputs(AppDelegate& app, std::optional<int> wanted)
{
    const auto outputs = app.outlets().videoOutputManager.lock();
    if (!outputs || (wanted && int(outputs->shouldOutput()) == *wanted))
        return;
    outputs->toggleFullscreen();
}

void toggleOutputs(AppDelegate& app, const KavioOSCArgument& argument)
{
    switchOutputs(app, argument.isPresent() ? wantedState(argument) : std::nullopt);
}

bool isEnabled(KavioButtonInterface* button) { return button && button->isEnabled(); }

using C = KavioVideoItemManager;
using A = KavioOSCArgument;

// Every global command, by its exact address.
const GlobalCommand kGlobalCommands[] = {
    {"/kavio/ping", Needs::Nothing, false, [](AppDelegate&, C& c, const A&) { c.sendPongOSCFeedback(); }},
    {"/kavio/rewind", Needs::Nothing, false, [](AppDelegate&, C& c, const A&) { c.rewindCurrentItem(); }},
    {"/kavio/panic", Needs::Nothing, false, [](AppDelegate&, C& c, const A&) { c.doPanic(); }},
    {"/kavio/autoFade", Needs::Nothing, false, [](AppDelegate&, C& c, const A&) { c.doFade(); }},
    {"/kavio/play", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.playButton(), 1, [&a] { a.togglePlay(); }); }, Turn::Play,
     nullptr, kPlayState},
    {"/kavio/resume", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.playButton(), 1, [&a] { a.togglePlay(); }); }, Turn::Play,
     nullptr, kPlayState},
    {"/kavio/stop", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.playButton(), 0, [&a] { a.togglePlay(); }); }, Turn::Stop,
     nullptr, kPlayState},
    {"/kavio/pause", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.playButton(), 0, [&a] { a.togglePlay(); }); }, Turn::Stop,
     nullptr, kPlayState},
    {"/kavio/togglePlay", Needs::State, false,
     [](AppDelegate& a, C&, const A& arg) { toggleButton(a.playButton(), arg, [&a] { a.togglePlay(); }); }},
    {"/kavio/togglePause", Needs::State, false,
     [](AppDelegate& a, C&, const A& arg) { toggleButton(a.playButton(), arg, [&a] { a.togglePlay(); }); }},
    {"/kavio/locateCurrentCue", Needs::AnyText, false,
     [](AppDelegate&, C& c, const A& arg) {
         if (!c.isPlaying() && c.currentItem())
             c.seekToSMPTETimeOnCurrentItem(*arg.text());
     },
     Turn::Command, nullptr, kLocationInCue},
    {"/kavio/loopOn", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.loopButton(), 1, [&a] { a.toggleLoop(); }); }, Turn::Command,
     nullptr, kPlaylistLoop},
    {"/kavio/loopOff", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.loopButton(), 0, [&a] { a.toggleLoop(); }); }, Turn::Command,
     nullptr, kPlaylistLoop},
    {"/kavio/toggleLoop", Needs::State, false,
     [](AppDelegate& a, C&, const A& arg) { toggleButton(a.loopButton(), arg, [&a] { a.toggleLoop(); }); }},
    {"/kavio/videoOutputsOn", Needs::Nothing, false, [](AppDelegate& a, C&, const A&) { switchOutputs(a, 1); },
     Turn::Command, nullptr, kOutputs},
    {"/kavio/videoOutputsOff", Needs::Nothing, false, [](AppDelegate& a, C&, const A&) { switchOutputs(a, 0); },
     Turn::Command, nullptr, kOutputs},
    {"/kavio/toggleVideoOutputs", Needs::State, false, [](AppDelegate& a, C&, const A& arg) { toggleOutputs(a, arg); }},
    {"/kavio/triggerPrevCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.jumpToPrevItem(); }, Turn::Jump,
     [](C& c, const A&, const Cue& from) { return c.prevItemFrom(from); }},
    {"/kavio/jumpToPrevCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.jumpToPrevItem(); }, Turn::Jump,
     [](C& c, const A&, const Cue& from) { return c.prevItemFrom(from); }},
    {"/kavio/triggerNextCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.jumpToNextItem(); }, Turn::Jump,
     [](C& c, const A&, const Cue& from) { return c.nextItemFrom(from); }},
    {"/kavio/jumpToNextCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.jumpToNextItem(); }, Turn::Jump,
     [](C& c, const A&, const Cue& from) { return c.nextItemFrom(from); }},
    {"/kavio/jumpToCueWithName", Needs::Text, true,
     [](AppDelegate&, C& c, const A& arg) { c.jumpToItemWithName(*arg.text()); }, Turn::Jump,
     [](C& c, const A& arg, const Cue&) { return arg.text()->isEmpty() ? nullptr : c.itemWithName(*arg.text()); }},
    {"/kavio/playCueAtIndex", Needs::Index, true,
     [](AppDelegate&, C& c, const A& arg) { c.jumpToAndPlayItemAtIndex(std::uint64_t(*arg.integer())); }, Turn::Go,
     [](C& c, const A& arg, const Cue&) { return c.itemWithIndex(std::uint64_t(*arg.integer())); }},
    {"/kavio/playCueWithName", Needs::Text, true,
     [](AppDelegate&, C& c, const A& arg) { c.jumpToAndPlayItemWithName(*arg.text()); }, Turn::Go,
     [](C& c, const A& arg, const Cue&) { return c.itemWithName(*arg.text()); }},
    {"/kavio/playCueWithCueID", Needs::Text, true,
     [](AppDelegate&, C& c, const A& arg) { c.jumpToAndPlayItemWithCueID(*arg.text()); }, Turn::Go,
     [](C& c, const A& arg, const Cue&) { return c.itemWithCueID(*arg.text()); }},
    {"/kavio/locate", Needs::Text, false,
     [](AppDelegate&, C& c, const A& arg) {
         c.locateClockToTime(c.masterClock()->secondsForSMPTEString(*arg.text()), {});
     },
     Turn::Command, nullptr, kLocation},
    {"/kavio/playhead", Needs::Number, false,
     [](AppDelegate&, C& c, const A& arg) {
         if (const auto marker = c.outlets().markerController.lock())
             marker->setMarkerTimeByOSC(float(*arg.number()));
     },
     Turn::Command, nullptr, kPlayhead},
    // Marks the project changed even when the value stays: the fader was touched.
    {"/kavio/mainFader", Needs::Number, false,
     [](AppDelegate& a, C& c, const A& arg) {
         a.setHasUnsavedChanges(true);
         if (KavioSliderInterface* fader = c.outlets().masterSlider) {
             fader->setDoubleValue(std::clamp(*arg.number(), 0.0, 1.0));
             c.masterSliderChanged();
         }
     },
     Turn::Command, nullptr, kFader},
    {"/kavio/goto10", Needs::Gate, true,
     [](AppDelegate&, C& c, const A&) {
         if (isEnabled(c.outlets().goto10Button))
             c.performGoto10();
     }},
    {"/kavio/goto20", Needs::Gate, true,
     [](AppDelegate&, C& c, const A&) {
         if (isEnabled(c.outlets().goto20Button))
             c.performGoto20();
     }},
    {"/kavio/goto30", Needs::Gate, true,
     [](AppDelegate&, C& c, const A&) {
         if (isEnabled(c.outlets().goto30Button))
             c.performGoto30();
     }},
    {"/kavio/playSelectedCue", Needs::Gate, true,
     [](AppDelegate&, C& c, const A&) {
         if (c.isJumpToSelectedItemEnabled())
             c.jumpToAndPlaySelectedItem();
     }},
    {"/kavio/jumpToSelectedCue", Needs::Gate, true,
     [](AppDelegate&, C& c, const A&) {
         if (c.isJumpToSelectedItemEnabled())
             c.jumpToSelectedItem();
     }},
    {"/kavio/selectNextCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.selectNextCue(); }},
    {"/kavio/selectPrevCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.selectPreviousCue(); }},
    {"/kavio/selectCurrentCue", Needs::Gate, true, [](AppDelegate&, C& c, const A&) { c.selectCurrentItem(); }},
    {"/kavio/fullscreenOn", Needs::Gate, false, [](AppDelegate& a, C&, const A&) { switchOutputs(a, 1); },
     Turn::Command, nullptr, kOutputs},
    {"/kavio/fullscreenOff", Needs::Gate, false, [](AppDelegate& a, C&, const A&) { switchOutputs(a, 0); },
     Turn::Command, nullptr, kOutputs},
    {"/kavio/toggleFullscreen", Needs::State, false, [](AppDelegate& a, C&, const A& arg) { toggleOutputs(a, arg); }},
    {"/kavio/transitionOnPlayOn", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.globalTransitionButton(), 1, [] {}); }, Turn::Command,
     nullptr, kTransitionOnPlay},
    {"/kavio/transitionOnPlayOff", Needs::Nothing, false,
     [](AppDelegate& a, C&, const A&) { switchButton(a.globalTransitionButton(), 0, [] {}); }, Turn::Command,
     nullptr, kTransitionOnPlay},
    {"/kavio/toggleTransitionOnPlay", Needs::State, false,
     [](AppDelegate& a, C&, const A& arg) { toggleButton(a.globalTransitionButton(), arg, [] {}); }},
    {"/kavio/resendOSCFeedback", Needs::Nothing, false, [](AppDelegate& a, C&, const A&) { a.resendAllOSCFeedback(); }},
};

// The global command at `address`; nullptr for none.
const GlobalCommand* globalCommand(const QString& address)
{
    const QByteArray name = address.toUtf8();
    const auto found = std::find_if(std::begin(kGlobalCommands), std::end(kGlobalCommands),
                                    [&](const GlobalCommand& command) { return name == command.address; });
    return found == std::end(kGlobalCommands) ? nullptr : found;
}

// The master fader, fades, panic and the outputs' switch answer the operator's hand at once,
// even while a jump or crossover is completing.
bool actsAtOnce(const char* address)
{
    // A ping is a controller's heartbeat: answered on receipt, whatever the show is doing.
    static const std::string_view kAtOnce[] = {"/kavio/ping", "/kavio/panic", "/kavio/autoFade", "/kavio/mainFader",
                                               "/kavio/videoOutputsOn", "/kavio/videoOutputsOff",
                                               "/kavio/toggleVideoOutputs", "/kavio/fullscreenOn",
                                               "/kavio/fullscreenOff", "/kavio/toggleFullscreen"};
    return std::find(std::begin(kAtOnce), std::end(kAtOnce), std::string_view(address)) != std::end(kAtOnce);
}

// A controller's typo shows in the log: one line per interval, however fast it repeats, naming
// the first address of the interval and counting the rest. From the kit's delivering threads.
void logUnknownOSCAddress(const QString& address)
{
    static LogInterval interval;
    if (const auto leftOut = interval.admit())
        KLOG_WARN("OSC message to unknown address \"{}\" ignored ({} more to unknown addresses since the last report)",
                  address.toStdString(), *leftOut);
}

// Whether the cue part of a cue-addressed message ("/kavio/<cue>/<command>") names a command.
bool isCueCommandAddress(const QString& address)
{
    const QLatin1String root("/kavio/");
    const qsizetype slash = address.indexOf(QLatin1Char('/'), root.size());
    return address.startsWith(root) && slash > root.size() && KavioCueOSCCommands::isCommand(address.mid(slash + 1));
}

// Whether the argument lets the command run.
bool argumentAllows(Needs needs, const KavioOSCArgument& argument)
{
    switch (needs) {
    case Needs::Nothing:
        return true;
    case Needs::Gate:
        return !argument.isPresent() || argument.integer().value_or(0) != 0;
    case Needs::State:
        return !argument.isPresent() || argument.integer().has_value();
    case Needs::Text:
        return argument.type() == QVTOSCValueTypeString && argument.text().has_value();
    case Needs::AnyText:
        return argument.text().has_value();
    case Needs::Index:
        return argument.type() == QVTOSCValueTypeInteger && argument.integer().value_or(0) > 0;
    case Needs::Number:
        return argument.number().has_value();
    }
    return false;
}

// Carries out a global command in its turn on the main thread.
void runGlobalCommand(AppDelegate& app, const GlobalCommand& command, const QVariantMap& userInfo)
{
    const auto controller = app.outlets().controller;
    if (!controller || controller->isLoadingProject())
        return;
    const KavioOSCArgument argument(userInfo);
    if (!argumentAllows(command.needs, argument))
        return;
    if (command.refusedAsSlave) {
        const auto clock = controller->masterClock();
        if (clock && (clock->isMTCSlave() || clock->isLTCSlave()))
            return;
    }
    // Live controls act at once; every other command takes its turn on the transport's
    // ordered path, tested against the state the commands before it left.
    if (actsAtOnce(command.address)) {
        command.run(app, *controller, argument);
        return;
    }
    const std::weak_ptr<AppDelegate> weakSelf = app.weak_from_this();
    auto run = [weakSelf, run = command.run, argument] {
        const auto self = weakSelf.lock();
        if (const auto c = self ? self->outlets().controller : nullptr)
            run(*self, *c, argument);
    };
    switch (command.turn) {
    case Turn::Command:
        controller->performTransportCommand(std::move(run));
        break;
    case Turn::Play:
    case Turn::Stop:
        controller->performTransportPlayState(command.turn == Turn::Play, std::move(run));
        break;
    case Turn::Jump:
    case Turn::Go:
        controller->performTransportJump(
            [weakSelf, target = command.target, argument](const Cue& from) -> Cue {
                const auto self = weakSelf.lock();
                const auto c = self ? self->outlets().controller : nullptr;
                return c ? target(*c, argument, from) : nullptr;
            },
            command.turn == Turn::Go, std::move(run));
        break;
    }
}

}  // namespace

QVTOSCManager& AppDelegate::oscKit() const
{
    return outlets_.oscKit ? *outlets_.oscKit : QVTOSCManager::sharedManager();
}

void AppDelegate::oscSettingsChanged()
{
    QVTOSCManager& kit = oscKit();
    NotificationCenter& center = kit.oscKitNotificationCenter();
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    center.removeObserver(this);
    center.addObserver(this, kQVTOSCDetectedClientsChangedNotification, nullptr, [weakSelf](const Notification&) {
        DispatchQueue::main().async([weakSelf] {
            if (const auto self = weakSelf.lock())
                self->oscClientsDetected();
        });
    });
    kit.removeInputWithName(kOSCName);
    kit.removeOutputWithName(kOSCName);
    removeDefaultOSCAddresses();
    if (!outlets_.oscEnableButton || outlets_.oscEnableButton->state() != 1) {
        showOSCInputStatus();
        return;
    }

    center.addObserver(this, kQVTOSCReceivedNotification, nullptr, [weakSelf](const Notification& n) {
        if (const auto self = weakSelf.lock())
            self->receivedOSC(n.userInfo);
    });
    if (!kit.createInputWithName(kOSCName, kKavioOSCPort)) {
        KLOG_VERBOSE("cannot create OSC Input...");
        KavioAlertSpec alert;
        alert.messageText = QStringLiteral("Cannot create OSC Input port :(");
        alert.informativeText = QStringLiteral(
            "Kavio was not able to open UDP port 51000 for listening OSC messages. \r\nProbably an other "
            "application already using that port, or your firewall might blocking it.");
        KavioAlert::runModal(alert);
    } else {
        // OSC-query clients send to the port the server names, which is the input's.
        KavioOSCQueryServer::sharedServer().setOSCPort(kit.portOfInputWithName(kOSCName));
    }
    addDefaultOSCAddresses();
    showOSCInputStatus();
}

void AppDelegate::showOSCInputStatus()
{
    QLabel* status = outlets_.oscInputStatusField;
    if (!status)
        return;
    const bool on = outlets_.oscEnableButton && outlets_.oscEnableButton->state() == 1;
    const int port = oscKit().portOfInputWithName(kOSCName);
    const KavioOSCQueryServer& query = KavioOSCQueryServer::sharedServer();
    if (!on)
        status->setText(QStringLiteral("Off: not listening for OSC"));
    else if (port <= 0)
        status->setText(QStringLiteral("Not listening: UDP port %1 could not be opened").arg(kKavioOSCPort));
    else if (query.isRunning())
        status->setText(QStringLiteral("Listening on UDP port %1 (OSC-query: TCP port %2)").arg(port).arg(query.port()));
    else
        status->setText(QStringLiteral("Listening on UDP port %1 (OSC-query: not running)").arg(port));
}

void AppDelegate::oscEnableButtonChanged()
{
    oscSettingsChanged();
    // Switched on, the program sends feedback to the chosen target at once.
    if (outlets_.oscEnableButton && outlets_.oscEnableButton->state() == 1)
        oscFeedbackTargetSettingsChanged();
}

void AppDelegate::receivedOSC(const QVariantMap& userInfo)
{
    const auto controller = outlets_.controller;
    if (!controller || controller->isLoadingProject())
        return;
    const QString address = userInfo.value(kQVTOSCAddressKey).toString();
    if (address.isEmpty())
        return;
    if (address.count(QLatin1Char('/')) < 3) {
        // A typo is said in the log here: it does not wait for the main thread among the commands.
        const GlobalCommand* command = globalCommand(address);
        if (!command) {
            logUnknownOSCAddress(address);
            return;
        }
        // The commands test and move widgets: one main-thread step per message, in order.
        auto run = [weakSelf = weak_from_this(), command, userInfo] {
            if (const auto self = weakSelf.lock())
                runGlobalCommand(*self, *command, userInfo);
        };
        // A value with an argument it refuses sets nothing: it must not take the place of one that does.
        if (command->sets && argumentAllows(command->needs, KavioOSCArgument(userInfo)))
            oscCommands_.post(std::move(run), {this, command->sets});
        else
            oscCommands_.post(std::move(run));
        return;
    }
    if (!isCueCommandAddress(address))
        logUnknownOSCAddress(address);
    NotificationCenter& center = oscKit().oscKitNotificationCenter();
    if (!kavioAddressHasCueRole(address)) {
        center.post(address, nullptr, userInfo);
        return;
    }
    for (const QString& cueAddress : kavioRewrittenCueAddresses(address, kavioCueListStateOf(*controller)))
        center.post(cueAddress, nullptr, userInfo);
}

void AppDelegate::oscClientsDetected()
{
    KavioPopUpButtonInterface* popup = outlets_.oscFeedbackTargetPopup;
    if (!popup)
        return;
    const QString selected = popup->titleOfSelectedItem();
    while (popup->numberOfItems() > kFixedTargetItems)
        popup->removeItemAtIndex(popup->numberOfItems() - 1);
    oscClients_.clear();
    for (const QVariant& entry : oscKit().listOfDetectedOSCClients()) {
        const QVariantList record = entry.toList();
        if (record.size() < 4)
            continue;
        const QString title = record.at(1).toString();
        if (title.contains(QStringLiteral("Kavio:51000")))
            continue;
        // A title appears once; its last record wins.
        if (oscClients_.find(title) == oscClients_.end())
            popup->addItem(title, popup->numberOfItems());
        oscClients_[title] = record;
    }
    if (!popup->selectItemWithTitle(selected))
        popup->selectItemWithTitle(kCustom);
}

void AppDelegate::oscFeedbackTargetSelected()
{
    const AppDelegateOutlets& o = outlets_;
    if (!o.oscFeedbackTargetPopup || !o.oscFeedbackTargetIP || !o.oscFeedbackTargetPort)
        return;
    const QString title = o.oscFeedbackTargetPopup->titleOfSelectedItem();
    KavioTextFieldInterface* host = o.oscFeedbackTargetIP;
    KavioTextFieldInterface* port = o.oscFeedbackTargetPort;
    const auto isBlank = [](KavioTextFieldInterface* field) {
        return field->stringValue().isEmpty() || field->stringValue() == QLatin1String("-");
    };
    if (title == kDisabled) {
        for (KavioTextFieldInterface* field : {host, port}) {
            field->setStringValue(QStringLiteral("-"));
            field->setEnabled(false);
        }
    } else if (title == kCustom) {
        host->setEnabled(true);
        port->setEnabled(true);
        if (isBlank(host))
            host->setStringValue(QStringLiteral("127.0.0.1"));
        if (isBlank(port))
            port->setStringValue(QStringLiteral("1234"));
    } else if (const auto client = oscClients_.find(title); client != oscClients_.end()) {
        host->setStringValue(client->second.at(2).toString());
        port->setStringValue(QString::number(client->second.at(3).toInt()));
        host->setEnabled(false);
        port->setEnabled(false);
    }
    oscFeedbackTargetSettingsChanged();
}

void AppDelegate::oscFeedbackTargetSettingsChanged(KavioTextFieldInterface* sender)
{
    QVTOSCManager& kit = oscKit();
    kit.removeOutputWithName(kOSCName);
    const AppDelegateOutlets& o = outlets_;
    const QString host = o.oscFeedbackTargetIP ? o.oscFeedbackTargetIP->stringValue() : QString();
    int port = o.oscFeedbackTargetPort ? o.oscFeedbackTargetPort->stringValue().trimmed().toInt() : 0;
    // Feedback to this computer's own input would come back in as commands.
    if (port == kKavioOSCPort && KavioATEMManager::localIPs().contains(host)) {
        port = kKavioOSCPort + 1;
        o.oscFeedbackTargetPort->setStringValue(QString::number(port));
    }
    if (kit.createOutputWithName(kOSCName, host, port)) {
        NotificationCenter::defaultCenter().post(QStringLiteral("processOSCFeedback"));
    } else if (!o.oscFeedbackTargetPopup || o.oscFeedbackTargetPopup->titleOfSelectedItem() != kDisabled) {
        QApplication::beep();
    }
    if (sender)
        endPreferencesEditing();
}

void AppDelegate::resendAllOSCFeedback()
{
    NotificationCenter::defaultCenter().post(QStringLiteral("processOSCFeedback"));
    if (const auto controller = outlets_.controller)
        controller->sendCurrentCueOSCFeedback();
    sendTimeRelatedOSCFeedback();
}

void AppDelegate::addDefaultOSCAddresses()
{
    if (oscqueryserver_) {
        oscqueryserver_->restart();
        return;
    }
    KavioOSCQueryServer& server = KavioOSCQueryServer::sharedServer();
    oscqueryserver_ = &server;
    KavioOSCQueryServer::addGlobalAddresses(server);
}

void AppDelegate::removeDefaultOSCAddresses()
{
    if (oscqueryserver_)
        oscqueryserver_->stop();
}
