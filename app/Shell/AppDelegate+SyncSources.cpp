// The sync-source and interface settings: the MIDI sources of MTC, MMC, MSC and the triggers,
// the LTC input device and channel, the free-wheel time and the Art-Net interface, kept in step
// with the devices that come and go. The list rules are KavioSyncSourceLists'; here they are fed
// and shown. Main thread.

#include "Shell/AppDelegate.h"

#include "AudioBackend.h"
#include "Audio/QVTAudioInput.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NetworkInterfaces.h"
#include "QVTLightingManager.h"
#include "QVTMIDIManager.h"
#include "Shell/KavioSyncSourceLists.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Views/KavioPopUpButton.h"

#include <QAction>

using namespace KavioSyncSourceLists;

namespace {

// Fills the pop-ups for MIDI, LTC and Art-Net sources and passes what they show on to the clock,
// the controller and the lighting manager. A device change rebuilds a list, picks the title to
// select, and then runs much the same steps as a choice by the user. For each function the current
// selection is kept apart from a remembered device in lastInterfaces_; the remembered one survives
// a disconnection and is cleared by choosing the disabled entry. The selected title has to be
// stored before listeners and menu items are updated, since they read it back from the members.
constexpr int kFixedEntries = 2;  // "Disabled" and the separator lead the source pop-ups
constexpr uint64_t kArtNetOemCode = 0x13F8;

// Shows `titles` from entry `from` on (the entries before it stay) and selects `selected`.
// An empty title is a separator where the pop-up draws one.
void showTitles(KavioPopUpButtonInterface* popup, int from, const QStringList& titles, const QString& selected)
{
    if (!popup)
        return;
    // Removes from the end so that the indexes still to come do not shift: with five entries and
    // `from` 2, the entries 4, 3 and 2 go.
    for (int i = popup->numberOfItems() - 1; i >= from; --i)
        popup->removeItemAtIndex(i);
    auto* drawn = dynamic_cast<KavioPopUpButton*>(popup);
    for (const QString& title : titles) {
        if (title.isEmpty()) {
            if (drawn)
                drawn->insertSeparatorItem(drawn->numberOfItems());
        } else {
            popup->addItem(title, 0);
        }
    }
    // The title may not be in the list, and the result is not checked here. Callers that care read
    // the shown title back or select again.
    popup->selectItemWithTitle(selected);
}

// The property and the enabled state have to change together; setting one alone would leave the
// window's validation with an outdated value.
void setMenuItemEnabled(QAction* item, bool enabled)
{
    if (!item)
        return;
    // The window's validation keeps what the owner gave (see KavioWindow).
    item->setProperty("kavioOwnEnabled", enabled);
    item->setEnabled(enabled);
}

QString titleOf(const KavioPopUpButtonInterface* popup)
{
    // Without a pop-up this is a null string, which the MIDI code reads as "nothing chosen yet".
    return popup ? popup->titleOfSelectedItem() : QString();
}

bool isConnectedTitle(const QString& title)
{
    // The disconnected marker is searched for inside the title, because it appears together with a
    // device's name.
    return !title.isEmpty() && title != kDisabled && !title.contains(kDisconnected);
}

}  // namespace

// --- MIDI sources ----------------------------------------------------------------------------

AppDelegate::MIDISourceChoice AppDelegate::midiSourceChoice(KavioMIDISourceKind kind)
{
    // Hands out pointers to the members, so callers can write through them. For MTC, `selected` is
    // for reading: a new value goes through setSelectedMTCSyncSource(), as a bare write would tell
    // neither the controller nor the menu item.
    AppDelegateLastInterfaces& last = lastInterfaces_;
    switch (kind) {
    case KavioMIDISourceKind::MTC:
        return {outlets_.mtcSourcePopup, &selectedMTCSyncSource_, &last.mtc};
    case KavioMIDISourceKind::MMC:
        return {outlets_.mmcSourcePopup, &selectedMMCSource_, &last.mmc};
    case KavioMIDISourceKind::MSC:
        return {outlets_.mscSourcePopup, &selectedMSCSource_, &last.msc};
    case KavioMIDISourceKind::MIDI:
        break;
    }
    return {outlets_.midiSourcePopup, &selectedMIDISource_, &last.midi};
}

QString AppDelegate::selectedSource(KavioMIDISourceKind kind) const
{
    // midiSourceChoice() is not const because of the writable pointers it returns. The cast is
    // sound here since the title is just copied out.
    return *const_cast<AppDelegate*>(this)->midiSourceChoice(kind).selected;
}

std::shared_ptr<QVTMIDIReceiverNode> AppDelegate::currentSource(KavioMIDISourceKind kind) const
{
    // Looks the title up as it stands, with a disconnected marker still in it if there is one;
    // followedSource() takes the marker off.
    const QString name = selectedSource(kind);
    return midiManager_ && !name.isNull() ? midiManager_->sourceNodeNamed(name) : nullptr;
}

QString AppDelegate::followedSource(KavioMIDISourceKind kind) const
{
    // The disabled entry gives a null name. A disconnected source gives its plain name, so the
    // receiver of the name still knows which source to follow. The copy is needed because remove()
    // changes the string it is called on.
    const QString selected = selectedSource(kind);
    return selected == kDisabled ? QString() : QString(selected).remove(kDisconnected);
}

void AppDelegate::midiSetupChanged()
{
    // Posted on the thread that ran the manager's refresh. The move is not waited for: the MIDI
    // input thread must never wait for the main thread (a refresh there may wait for it).
    if (!DispatchQueue::isMainThread()) {
        // The weak pointer keeps a queued call from extending the delegate's life; if it is gone
        // by then, the call does nothing.
        DispatchQueue::main().async([weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock())
                self->midiSetupChanged();
        });
        return;
    }
    const QStringList names = midiManager_ ? midiManager_->midiSourceNames() : QStringList();
    constexpr KavioMIDISourceKind kinds[] = {KavioMIDISourceKind::MIDI, KavioMIDISourceKind::MMC,
                                             KavioMIDISourceKind::MSC, KavioMIDISourceKind::MTC};
    for (const KavioMIDISourceKind kind : kinds) {
        const MIDISourceChoice choice = midiSourceChoice(kind);
        QStringList titles = names;
        // A fresh start takes the first source for every function.
        QString selected = choice.selected->isNull() && !names.isEmpty() ? names.first() : *choice.selected;
        // A remembered source takes precedence over the current selection and over the first
        // source. rememberedTitle() works on the full list with its two leading entries, and
        // `titles` is read back after the call, so changes made to `all` reach the pop-up. With
        // the leading entries, A and B in `all`, mid(2) gives A and B.
        if (!choice.lastInterface->isEmpty()) {
            QStringList all = QStringList{kDisabled, kSeparator} + titles;
            selected = rememberedTitle(all, *choice.lastInterface);
            titles = all.mid(kFixedEntries);
        }
        showTitles(choice.popup, kFixedEntries, titles, selected);
        // The setter also informs the controller and the menu item. That is why no MTC listener is
        // set up at the end.
        if (kind == KavioMIDISourceKind::MTC)
            setSelectedMTCSyncSource(selected);
        else
            *choice.selected = selected;
    }
    for (const KavioMIDISourceKind kind : {KavioMIDISourceKind::MTC, KavioMIDISourceKind::MMC,
                                           KavioMIDISourceKind::MSC, KavioMIDISourceKind::MIDI})
        refreshMenuForSelectedSource(kind);
    // The listeners come last: the loop above may replace a selection with a fallback, and a
    // listener set up earlier would follow the old name.
    setupMMCListener();
    setupMSCListener();
    setupMIDIListener();
}

void AppDelegate::midiSourceSelected(KavioMIDISourceKind kind)
{
    setHasUnsavedChanges(true);
    const MIDISourceChoice choice = midiSourceChoice(kind);
    const QString title = titleOf(choice.popup);
    if (kind == KavioMIDISourceKind::MTC)
        setSelectedMTCSyncSource(title);
    else
        *choice.selected = title;
    // A disconnected entry leaves the remembered name alone. The disabled entry clears it, so the
    // next device change does not bring the old source back.
    if (!title.contains(kDisconnected))
        *choice.lastInterface = title == kDisabled ? QString() : title;
    // Comes before the listener is set up, since it may change the selection which the listener
    // then follows.
    refreshMenuForSelectedSource(kind);
    switch (kind) {
    case KavioMIDISourceKind::MMC:
        setupMMCListener();
        break;
    case KavioMIDISourceKind::MSC:
        setupMSCListener();
        break;
    case KavioMIDISourceKind::MIDI:
        setupMIDIListener();
        break;
    case KavioMIDISourceKind::MTC:
        break;
    }
}

void AppDelegate::refreshMenuForSelectedSource(KavioMIDISourceKind kind)
{
    const MIDISourceChoice choice = midiSourceChoice(kind);
    // A null selection means nothing was chosen yet, so there is nothing to correct.
    if (choice.selected->isNull() || !choice.popup)
        return;
    if (choice.popup->selectItemWithTitle(*choice.selected))
        return;
    // The selection falls back to the first source.
    QStringList titles;
    // Titles can be read one by one from a KavioPopUpButton; with another kind of pop-up,
    // fallbackSelection() gets an empty list.
    if (auto* drawn = dynamic_cast<KavioPopUpButton*>(choice.popup))
        for (int i = 0; i < drawn->numberOfItems(); ++i)
            titles.append(drawn->itemAtIndex(i).title);
    const QString fallback = fallbackSelection(titles, *choice.selected);
    // Shown too: a pop-up that lost its selected entry would otherwise show none.
    choice.popup->selectItemWithTitle(fallback);
    // The fallback replaces the selection but not the remembered name, which the next device
    // change still finds.
    if (kind == KavioMIDISourceKind::MTC)
        setSelectedMTCSyncSource(fallback);
    else
        *choice.selected = fallback;
}

void AppDelegate::setSelectedMTCSyncSource(const QString& name)
{
    // Stored first: followedSource() and validateMIDISyncSource() below both read this member, not
    // the argument.
    selectedMTCSyncSource_ = name;
    if (const auto controller = outlets_.controller)
        controller->syncSourceChanged(midiManager_, followedSource(KavioMIDISourceKind::MTC));
    validateMIDISyncSource();
}

void AppDelegate::validateMIDISyncSource()
{
    // The item is enabled while the manager has a node for the selected title, so without a
    // manager it is disabled.
    setMenuItemEnabled(outlets_.mtcSource, currentSource(KavioMIDISourceKind::MTC) != nullptr);
}

void AppDelegate::setupMMCListener()
{
    KLOG_INFO("setupMMCListener: {} ", selectedMMCSource_.toStdString());
    // With the disabled entry selected, the clock gets a null name, by way of followedSource().
    if (const auto controller = outlets_.controller)
        controller->masterClock()->setMmcSource(midiManager_, followedSource(KavioMIDISourceKind::MMC));
}

void AppDelegate::setupMSCListener()
{
    KLOG_INFO("setupMSCListener: {} ", selectedMSCSource_.toStdString());
    if (const auto controller = outlets_.controller)
        controller->masterClock()->setMscSource(midiManager_, followedSource(KavioMIDISourceKind::MSC));
}

// --- LTC -------------------------------------------------------------------------------------

void AppDelegate::buildLTCSourcesList()
{
    const std::shared_ptr<AudioBackend> backend = AudioBackend::shared();
    // Kept as pairs of name and UID, because the pop-up shows names while the input is opened by
    // UID; ltcSourceSelected() searches this list.
    ltcDevices_ = ltcDevices(backend->devices());
    AudioDeviceInfo defaultInput;
    const bool hasDefault = backend->deviceInfo(backend->defaultInputDevice(), &defaultInput);
    QStringList titles;
    // Read before the pop-up is rebuilt. It is the last resort: the default input overrides it, a
    // current selection still listed (or disabled) overrides that, and a remembered device
    // overrides them all.
    QString selected = titleOf(outlets_.ltcSourcePopup);
    for (const auto& [name, uid] : ltcDevices_) {
        KLOG_INFO("(input) UID: {} Name: {}", uid.toStdString(), name.toStdString());
        titles.append(name);
        if (hasDefault && QString::fromStdString(defaultInput.uid) == uid)
            selected = name;
    }
    const QString remembered = lastInterfaces_.ltc;
    if (!remembered.isEmpty()) {
        QStringList all = QStringList{kDisabled, kSeparator} + titles;
        selected = rememberedTitle(all, remembered);
        titles = all.mid(kFixedEntries);
    } else if (!selectedLTCSyncSource_.isEmpty() && (titles.contains(selectedLTCSyncSource_) ||
                                                     selectedLTCSyncSource_ == kDisabled)) {
        selected = selectedLTCSyncSource_;
    }
    // The shown title is read back afterwards, since the pop-up may not have been able to select
    // the one asked for.
    showTitles(outlets_.ltcSourcePopup, kFixedEntries, titles, selected);
    // A device list change that leaves the chosen device where it was changes nothing.
    if (titleOf(outlets_.ltcSourcePopup) == selectedLTCSyncSource_ && (!isConnectedTitle(selectedLTCSyncSource_) ||
                                                                        ltcInput_))
        return;
    // Reached when the shown title changed or a connected device has no input yet. This marks
    // unsaved changes, just as a choice by the user does.
    ltcSourceSelected();
}

void AppDelegate::ltcSourceSelected()
{
    setHasUnsavedChanges(true);
    const QString title = titleOf(outlets_.ltcSourcePopup);
    selectedLTCSyncSource_ = title;
    QString uid;
    for (const auto& [name, deviceUID] : ltcDevices_)
        if (name == title)
            uid = deviceUID;
    // The UID is empty when the title is not among the listed devices, and then no input is
    // opened.
    if (isConnectedTitle(title) && !uid.isEmpty()) {
        // An existing input moves to the new device instead of being replaced, so the object that
        // the clock was given stays the same.
        if (ltcInput_)
            ltcInput_->setDeviceUID(uid);
        else
            ltcInput_ = std::make_shared<QVTAudioInput>(uid);
        lastInterfaces_.ltc = title;
    } else {
        // A disconnected device keeps its remembered name, so that buildLTCSourcesList() can look
        // for it again. Its input is released in either case.
        if (title == kDisabled)
            lastInterfaces_.ltc.clear();
        ltcInput_.reset();
    }
    // Runs before the input goes to the clock because it may correct the channel. The clock gets a
    // null input when no device is in use.
    refreshMenuForSelectedLTCSource();
    if (const auto controller = outlets_.controller)
        controller->masterClock()->setLtcInputNode(ltcInput_);
    validateLTCSyncSource();
}

void AppDelegate::validateLTCSyncSource()
{
    // Judges by the title alone: a disconnected device still enables the item, whereas MTC asks
    // for a node that exists.
    setMenuItemEnabled(outlets_.ltcSource, !selectedLTCSyncSource_.isEmpty() && selectedLTCSyncSource_ != kDisabled);
}

void AppDelegate::refreshMenuForSelectedLTCSource()
{
    KavioPopUpButtonInterface* popup = outlets_.ltcSourceChannelPopup;
    if (!popup)
        return;
    if (!ltcInput_ || !isConnectedTitle(selectedLTCSyncSource_)) {
        showTitles(popup, 0, {kNone}, kNone);
        popup->setEnabled(false);
        return;
    }
    popup->setEnabled(true);
    QStringList titles;
    for (uint64_t n = 1; n <= ltcInput_->deviceChannelCount(); ++n)
        titles.append(QString::number(n));
    // Titles count from 1 and the input's channels from 0: channel 0 of a two-channel device
    // selects "1" out of "1" and "2".
    const QString current = QString::number(ltcInput_->inputChannel() + 1);
    showTitles(popup, 0, titles, current);
    // A channel that the device lacks cannot be selected: channel 5 asks for "6", which a
    // two-channel list does not have. The channel is then set from what the pop-up does show.
    if (popup->titleOfSelectedItem() != current)
        ltcSourceChannelSelected();
}

void AppDelegate::ltcSourceChannelSelected()
{
    if (ltcInput_)
        ltcInput_->setInputChannel(ltcChannelForTitle(titleOf(outlets_.ltcSourceChannelPopup),
                                                      ltcInput_->deviceChannelCount()));
}

void AppDelegate::changeFreeWheelTime()
{
    if (const auto controller = outlets_.controller)
        controller->masterClock()->setFreeWheelFrames(freeWheelFrames(titleOf(outlets_.freeWheelTimePopup)));
}

// --- Art-Net interface -----------------------------------------------------------------------

void AppDelegate::setNetworkInterfacesProvider(NetworkInterfacesProvider provider)
{
    // Takes effect at the next refresh; without a provider the system's interfaces are read.
    networkInterfaces_ = std::move(provider);
}

void AppDelegate::refreshNetworkInterfaceList()
{
    const QVariantMap configuration = networkInterfaces_ ? networkInterfaces_()
                                                         : networkConfiguration(systemNetworkInterfaces());
    // The flag is needed for the first call: an empty configuration would equal the empty starting
    // map, and the menu would not be built at all.
    if (hasNetworkConfiguration_ && configuration == currentNetworkConfiguration_)
        return;
    if (hasNetworkConfiguration_)
        KLOG_INFO("new network config: {}", QStringList(configuration.keys()).join(QStringLiteral(", ")).toStdString());
    hasNetworkConfiguration_ = true;
    currentNetworkConfiguration_ = configuration;
    rebuildNetworkInterfacesMenu();
}

void AppDelegate::rebuildNetworkInterfacesMenu()
{
    const DmxMenu menu = dmxMenu(currentNetworkConfiguration_, lastInterfaces_.dmx, titleOf(outlets_.dmxSourcePopup));
    // Titles and addresses are matched by index, and both have to be stored before
    // dmxSourceSelected() looks up the shown title.
    dmxTitles_ = menu.titles;
    dmxAddresses_ = menu.addresses;
    showTitles(outlets_.dmxSourcePopup, 0, menu.titles, menu.selected);
    // A rebuild is not an edit by the user, so it does not mark unsaved changes.
    dmxSourceSelected(false);
}

void AppDelegate::dmxSourceSelected(bool markChanged)
{
    if (markChanged)
        setHasUnsavedChanges(true);
    const QString title = titleOf(outlets_.dmxSourcePopup);
    QVTLightingManager& lighting = QVTLightingManager::sharedManager();
    const qsizetype index = dmxTitles_.indexOf(title);
    const QString address = index < 0 ? QString() : dmxAddresses_.value(index);
    // The sub-net and universe pop-ups can be used just while a connected interface with an
    // address is selected.
    const bool real = title != kDisable && !title.contains(kDisconnected) && !address.isEmpty();
    for (KavioPopUpButtonInterface* popup : {outlets_.dmxSubNetPopup, outlets_.dmxUniversePopup})
        if (popup)
            popup->setEnabled(real);
    // Binding a socket waits for the node's queue: done on the DMX queue, in the order chosen.
    if (real) {
        lastInterfaces_.dmx = title;
        setLearnButtonsEnabled(true, true);
        // Read here, on the main thread, and carried into the block by value; the DMX queue does
        // not touch the pop-ups.
        const std::int32_t subUni = dmxSubUni(titleOf(outlets_.dmxSubNetPopup), titleOf(outlets_.dmxUniversePopup));
        dmxSource_->async([&lighting, address, subUni] {
            // A new receiver starts from an empty channel cache: the next ArtDmx would then report
            // every channel as changed and fire each bound trigger. The same address keeps it.
            if (lighting.inputPortInterface() != address || !lighting.receiverNode())
                lighting.setInputPortInterface(address);
            KLOG_INFO("start listening DMX on {}", lighting.inputPortInterface().value_or(QString()).toStdString());
            lighting.setOemCode(kArtNetOemCode);
            lighting.listenNet(0, subUni);
        });
        return;
    }
    // As with the other sources, choosing the disabled entry forgets the interface, while a
    // disconnected one stays remembered for its return.
    if (title == kDisable)
        lastInterfaces_.dmx.clear();
    // Goes through the same queue as the start above, so a quick change from one interface to
    // disabled ends with the null address.
    dmxSource_->async([&lighting] { lighting.setInputPortInterface(QString()); });
    disableLearns();
    setLearnButtonsEnabled(true, false);
}
