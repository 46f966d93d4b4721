// The preferences' "Sync & Triggers" pane and the main window's network link controls.

#include "Interfaces/KavioMainInterface.h"

#include "Remote/KavioNMCManager.h"
#include "Shell/AppDelegate.h"
#include "Shell/KavioSyncSourceLists.h"
#include "Views/KavioButton.h"
#include "Views/KavioControlStyle.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioStylishButtonCell.h"
#include "Views/KavioTextField.h"

#include <QFontMetrics>
#include <QLabel>
#include <QBoxLayout>
#include <QFormLayout>
#include <QPointer>
#include <QTabWidget>

namespace {

// A control's action that runs on the delegate while it lives.
template <typename Call>
std::function<void()> onDelegate(const std::weak_ptr<AppDelegate>& app, Call call)
{
    // The lambda holds its own weak copy, so a control never keeps the delegate alive. The locked
    // pointer keeps it alive for the length of the call, and once it is gone the action does
    // nothing.
    return [app, call] {
        if (const auto self = app.lock())
            call(*self);
    };
}

// An empty title becomes a separator that still takes up a position: for {"A", "", "B"}, B stands
// at index 2. The action is left to the caller, so nothing can run on the delegate while the
// entries are filled in.
KavioPopUpButton* addPopUp(QFormLayout* form, const QString& label, const QStringList& titles)
{
    auto* popup = new KavioPopUpButton;
    for (const QString& title : titles) {
        if (title.isEmpty())
            popup->insertSeparatorItem(popup->numberOfItems());
        else
            popup->addItem(title, 0);
    }
    popup->selectItemAtIndex(0);
    form->addRow(label, popup);
    return popup;
}

}  // namespace

// Fills the caller's copy of the outlets. The delegate sees these controls only when the caller
// hands that copy back with setOutlets, as buildPreferencesWindow does once its other panes are
// built. The tab widget must exist by then, since the finished pane is added to it last.
void KavioMainInterface::buildSyncPane(AppDelegateOutlets& outlets)
{
    using namespace KavioSyncSourceLists;
    const std::weak_ptr<AppDelegate> app = appDelegate_;
    auto* sync = new QWidget;
    auto* form = new QFormLayout(sync);
    // The source pop-ups start with their two fixed entries; the sources there are follow.
    const QStringList fixed = {kDisabled, kSeparator};
    // Four MIDI pop-ups share one delegate method and differ only in the kind, which the stored
    // action captures by value. The outer lambda captures by reference and may therefore be used
    // only within this function.
    const auto source = [&](const QString& label, KavioMIDISourceKind kind) {
        KavioPopUpButton* popup = addPopUp(form, label, fixed);
        popup->setAction(onDelegate(app, [kind](AppDelegate& a) { a.midiSourceSelected(kind); }));
        return popup;
    };
    outlets.mtcSourcePopup = source(QStringLiteral("MTC source"), KavioMIDISourceKind::MTC);
    KavioPopUpButton* ltc = addPopUp(form, QStringLiteral("LTC source"), fixed);
    ltc->setAction(onDelegate(app, [](AppDelegate& a) { a.ltcSourceSelected(); }));
    outlets.ltcSourcePopup = ltc;
    KavioPopUpButton* ltcChannel = addPopUp(form, QStringLiteral("LTC channel"), {kNone});
    ltcChannel->setAction(onDelegate(app, [](AppDelegate& a) { a.ltcSourceChannelSelected(); }));
    outlets.ltcSourceChannelPopup = ltcChannel;
    KavioPopUpButton* freeWheel = addPopUp(form, QStringLiteral("Free wheel (frames)"),
                                           {kDisabled, QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("25"),
                                            QStringLiteral("50"), QStringLiteral("100")});
    // Replaces the first entry, which addPopUp has selected, so the pane starts on 10 frames
    // rather than on disabled. It matches by title and must agree with the list above.
    freeWheel->selectItemWithTitle(QStringLiteral("10"));
    freeWheel->setAction(onDelegate(app, [](AppDelegate& a) { a.changeFreeWheelTime(); }));
    outlets.freeWheelTimePopup = freeWheel;
    outlets.mmcSourcePopup = source(QStringLiteral("MMC source"), KavioMIDISourceKind::MMC);
    outlets.mscSourcePopup = source(QStringLiteral("MSC source"), KavioMIDISourceKind::MSC);
    outlets.midiSourcePopup = source(QStringLiteral("MIDI trigger source"), KavioMIDISourceKind::MIDI);

    // Each trigger field with its Learn toggle and Clear button.
    const auto trigger = [&](const QString& label, KavioTriggerField field) {
        // The row and its controls have no parent until form->addRow below puts them in the pane,
        // which then owns them.
        auto* row = new QHBoxLayout;
        auto* text = new KavioTextField;
        row->addWidget(text, 1);
        auto* learn = new KavioButton(nullptr, std::make_unique<KavioStylishButtonCell>());
        learn->setTitle(QStringLiteral("Learn"));
        learn->setButtonType(KavioButtonType::OnOff);
        learn->setAction(onDelegate(app, [field](AppDelegate& a) { a.learnTrigger(field); }));
        learn->setEnabled(false);  // until a source or interface is there
        row->addWidget(learn);
        auto* clear = new KavioButton;
        clear->setTitle(QStringLiteral("Clear"));
        clear->setAction(onDelegate(app, [field](AppDelegate& a) { a.clearTrigger(field); }));
        row->addWidget(clear);
        // Fires on Return or when the focus leaves, not at each keystroke. The delegate's method
        // is not told which field changed, unlike Learn and Clear, which pass theirs.
        QObject::connect(text, &QLineEdit::editingFinished, text,
                         onDelegate(app, [](AppDelegate& a) { a.triggerFieldsChanged(); }));
        form->addRow(label, row);
        // The enumerator's value is the slot, so both arrays need room for the highest
        // KavioTriggerField. The order of the rows in the form doesn't matter.
        outlets.learnTriggerButtons[size_t(field)] = learn;
        outlets.clearTriggerButtons[size_t(field)] = clear;
        return text;
    };
    using F = KavioTriggerField;
    outlets.midiStartField = trigger(QStringLiteral("MIDI start"), F::MidiStart);
    outlets.midiStopField = trigger(QStringLiteral("MIDI stop"), F::MidiStop);
    outlets.midiPreviousField = trigger(QStringLiteral("MIDI previous"), F::MidiPrevious);
    outlets.midiNextField = trigger(QStringLiteral("MIDI next"), F::MidiNext);
    outlets.midiMainFaderField = trigger(QStringLiteral("MIDI main fader"), F::MidiMainFader);

    KavioPopUpButton* dmx = addPopUp(form, QStringLiteral("Art-Net interface"), {kDisable});
    dmx->setAction(onDelegate(app, [](AppDelegate& a) { a.dmxSourceSelected(); }));
    outlets.dmxSourcePopup = dmx;
    // Their numbers add up to Art-Net's Sub-Uni byte: the sub-net in its high four bits.
    QStringList subNets, universes;
    // The titles are the values themselves: sub-net 32 with universe 5 gives 37, or 0x25. The
    // largest pair, 240 and 15, gives 255, so each sum fits one byte and comes from just one pair.
    for (int n = 0; n < 16; ++n) {
        subNets.append(QString::number(n * 16));
        universes.append(QString::number(n));
    }
    // Each entry carries the address of its outlet, so the loop's copy of the tuple still writes
    // to the caller's struct. Both pop-ups report to the same method as the interface pop-up, so a
    // change in any of the three is handled in one place.
    for (auto [label, titles, slot] : {std::tuple{QStringLiteral("Art-Net sub-net"), subNets, &outlets.dmxSubNetPopup},
                                       {QStringLiteral("Art-Net universe"), universes, &outlets.dmxUniversePopup}}) {
        KavioPopUpButton* popup = addPopUp(form, label, titles);
        popup->setAction(onDelegate(app, [](AppDelegate& a) { a.dmxSourceSelected(); }));
        popup->setEnabled(false);
        *slot = popup;
    }
    outlets.dmxStartStopField = trigger(QStringLiteral("DMX start / stop"), F::DmxStartStop);
    outlets.dmxPreviousField = trigger(QStringLiteral("DMX previous"), F::DmxPrevious);
    outlets.dmxNextField = trigger(QStringLiteral("DMX next"), F::DmxNext);
    outlets.dmxMainFaderField = trigger(QStringLiteral("DMX main fader"), F::DmxMainFader);
    sync->setObjectName(QStringLiteral("sync"));
    // The preferences list uses its row number as the tab index, so the order of the addTab calls
    // has to match the delegate's table rows. Moving this pane means moving its row there too.
    preferencesTabs_->addTab(sync, QStringLiteral("Sync & Triggers"));
}

// Control runs in a circle: a click or choice goes to the shared manager, and the manager's menu
// handler writes the resulting state back into both controls.
void KavioMainInterface::buildNetworkLinkControls(QBoxLayout* transport, AppDelegateOutlets& outlets)
{
    auto* master = new KavioButton(nullptr, std::make_unique<KavioStylishButtonCell>());
    master->setTitle(QStringLiteral("Network Master"));
    master->setButtonType(KavioButtonType::OnOff);
    // Its box and whole title: a crowded transport row squeezes the pop-up, not the switch's name.
    master->setMinimumWidth(QFontMetrics(master->font()).horizontalAdvance(master->title()) + 30);
    // The button is captured as a plain pointer because the action is stored in that same button.
    // The manager gets the switch's state as it stands when the action runs.
    master->setAction([master] { KavioNMCManager::sharedManager().setMasterSwitch(master->state() != 0); });
    auto* servers = new KavioPopUpButton;
    servers->addItem(KavioNMCMenu::kDisabled, 0);
    servers->setToolTip(QStringLiteral("Follow a network master"));
    servers->setMinimumWidth(220);  // "<name> : <address>" titles
    // The server is passed on by its title alone, so the text shown must stay exactly what the
    // manager supplied in its menu.
    servers->setAction([servers] { KavioNMCManager::sharedManager().selectServer(servers->titleOfSelectedItem()); });
    // The manager's state is what the controls show; the handler outlives nothing it shows.
    KavioNMCManager::sharedManager().setMenuHandler(
        [shownMaster = QPointer<KavioButton>(master), shownServers = QPointer<KavioPopUpButton>(servers)](
            const KavioNMCManager::Menu& menu) {
            // The shared manager can outlive the window, and a QPointer turns null when its widget
            // is deleted. Each control is checked separately, so losing one doesn't stop the other
            // from being updated.
            if (shownMaster)
                shownMaster->setStateByOSC(menu.masterSwitch ? 1 : 0);
            if (!shownServers)
                return;
            // The list is rebuilt from nothing on every update, which drops the selection. It is
            // therefore selected again by title, after the entries are back.
            shownServers->removeAllItems();
            for (const QString& title : menu.titles) {
                // As in addPopUp, an empty title stands for a separator; the current item count as
                // its index puts it at the end.
                if (title.isEmpty())
                    shownServers->insertSeparatorItem(shownServers->numberOfItems());
                else
                    shownServers->addItem(title, 0);
            }
            shownServers->selectItemWithTitle(menu.selected);
            shownServers->setEnabled(menu.enabled);
        });
    transport->addWidget(master);
    transport->addWidget(KavioControlStyle::makeCaption(QStringLiteral("Follow master")));
    transport->addWidget(servers);
    outlets.nmcEnableButton = master;
    outlets.nmcServersPopup = servers;
}
