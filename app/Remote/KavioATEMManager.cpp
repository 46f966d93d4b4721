/*
 * Links a video switcher to playback: it keeps one listener for the chosen switcher, fills the
 * set-up menus from its reports, and passes commands both ways. setOutlets comes before
 * startManager, which builds the menus from the choices saved in defaults_. A chosen switcher
 * leads through atemSwitcherSelected to a listener, whose connectedToDevice brings the inputs;
 * from then on statusChangedForInput drives playback and handleCueAtPauseAtEnd drives the
 * switcher. mutex_ guards the listener, the inputs and the pause-at-end target, which are used on
 * the main thread and on the switcher's queue.
 */
#include "Remote/KavioATEMManager.h"

#include "Controller/KavioVideoItemManager.h"
#include "Interfaces/KavioHyperDeckServerInterface.h"
#include "Support/KavioAlert.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "NetworkInterfaces.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QUrl>
#include <QVariantList>

#include <net/if.h>

namespace {

// The keys below name the values in defaults_, and most of them also name the entries of saveData.
// A changed text would leave values stored earlier unread.
const QString kSelectedTitle = QStringLiteral("selectedATEMTitle");
const QString kSelectedUUID = QStringLiteral("selectedATEMUUID");
const QString kSelectedInput = QStringLiteral("selectedATEMInput");
const QString kOnSwitch = QStringLiteral("ATEMOnSwitchBehaviour");
const QString kOnPauseAtEnd = QStringLiteral("ATEMOnPauseAtEndBehaviour");
const QString kOnPauseAtEndMethod = QStringLiteral("ATEMOnPauseAtEndBehaviour_Method");
const QString kManualIP = QStringLiteral("ATEMManualIP");
const QString kHyperDeckState = QStringLiteral("HyperDeckState");
const QString kNetworkConfigurationDidChange = QStringLiteral("KavioNetworkConfigurationDidChangeNotification");
// The menu titles are compared, not just shown: atemSwitcherSelected picks its branch by title,
// and the title is what gets saved.
const QString kDisabled = QStringLiteral("Disabled");
const QString kManualIPTitle = QStringLiteral("Manual IP");
const QString kUSBTitle = QStringLiteral("USB");
// Must begin with kManualIPTitle, since atemSwitcherSelected recognises the manual entry by that
// start, with or without an address behind it.
const QString kManualIPPrefix = QStringLiteral("Manual IP: ");
const QString kDisconnectedSuffix = QStringLiteral(" - DISCONNECTED");
const QString kSupportPage = QStringLiteral("https://www.blackmagicdesign.com/support/family/atem-live-production-switchers");

// The interfaces of Ethernet type, in the system's order.
QStringList ethernetInterfaces()
{
    QStringList names;
    // The array ends with an entry of index 0 and has to be given back with if_freenameindex. If
    // the system returns null, the list stays empty.
    if (struct if_nameindex* list = if_nameindex()) {
        for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry) {
            const QString name = QString::fromLocal8Bit(entry->if_name);
            // The kernel's text ends in a line break, hence the trim before comparing. Wireless
            // interfaces report type 1 as well, so the second test is what keeps them out.
            QFile type(QStringLiteral("/sys/class/net/%1/type").arg(name));
            // ARPHRD_ETHER, without a wireless part.
            if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "1" &&
                !QFile::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(name)))
                names << name;
        }
        if_freenameindex(list);
    }
    return names;
}

// Three dots give the four parts needed. The values 0 and 255 pass in any part, while 256 or a
// negative number fails the whole text.
bool isDottedQuad(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // A part that is not a number counts as 0.
        const long long value = part.toLongLong();
        if (value < 0 || value > 255)
            return false;
    }
    return true;
}

}  // namespace

KavioATEMManager::KavioATEMManager(UserDefaults& defaults) : defaults_(defaults) {}

// Nothing owns the manager any more, so the weak pointers held by its handlers no longer lock and
// listener_ can be read without mutex_. Removing the observers takes their entries out of the
// notification centre.
KavioATEMManager::~KavioATEMManager()
{
    NotificationCenter::defaultCenter().removeObserver(devicesObserver_);
    NotificationCenter::defaultCenter().removeObserver(networkObserver_);
    if (listener_)
        listener_->removeResources();
}

QVariantMap KavioATEMManager::allConnectedNetworks()
{
    return NetworkInterfaces::ipv4Snapshot();
}

// Takes the first address of each interface and leaves out interfaces without one. Being a set, it
// holds an address found twice once.
QSet<QString> KavioATEMManager::localIPs()
{
    QSet<QString> ips;
    const QVariantMap networks = allConnectedNetworks();
    for (auto it = networks.cbegin(); it != networks.cend(); ++it) {
        const QVariantList addresses = it.value().toMap().value(QStringLiteral("Addresses")).toList();
        if (!addresses.isEmpty())
            ips.insert(addresses.front().toString());
    }
    return ips;
}

// Goes through the whole list without stopping, so the last interface that has an address decides.
// With three interfaces of which the second and third have one, the third's is returned; with
// none, the result is "-".
QString KavioATEMManager::hyperDeckAddress(const QStringList& interfaces, const QVariantMap& networks)
{
    QString address = QStringLiteral("-");
    for (const QString& name : interfaces) {
        const QVariantList addresses = networks.value(name).toMap().value(QStringLiteral("Addresses")).toList();
        if (addresses.isEmpty())
            continue;
        address = addresses.front().toString();
        KLOG_INFO("found interface, address: {}", address.toStdString());
    }
    return address;
}

// The manager must already be owned by a shared_ptr here, or weak_from_this is empty and the
// actions do nothing. The actions hold it weakly, so the controls neither keep it alive nor call
// it once it is gone. Any outlet may be null.
void KavioATEMManager::setOutlets(const KavioATEMManagerOutlets& outlets)
{
    outlets_ = outlets;
    const std::weak_ptr<KavioATEMManager> weak = weak_from_this();
    // Makes an action from a method without arguments. The switcher menu needs its own lambda, as
    // its method has to be told that the choice came from the menu.
    const auto run = [weak](void (KavioATEMManager::*call)()) {
        return [weak, call] {
            if (const auto self = weak.lock())
                ((*self).*call)();
        };
    };
    if (outlets_.atemSwitchersPopup)
        outlets_.atemSwitchersPopup->setAction([weak] {
            if (const auto self = weak.lock())
                self->atemSwitcherSelected(true);
        });
    if (outlets_.atemSwitchersInputsPopup)
        outlets_.atemSwitchersInputsPopup->setAction(run(&KavioATEMManager::atemSwitcherInputSelected));
    if (outlets_.atemSwitchersOnSwitchBehaviour)
        outlets_.atemSwitchersOnSwitchBehaviour->setAction(run(&KavioATEMManager::atemSwitchersOnSwitchBehaviourChanged));
    if (outlets_.atemSwitchersOnPauseAtEndBehaviour)
        outlets_.atemSwitchersOnPauseAtEndBehaviour->setAction(run(&KavioATEMManager::atemSwitchersOnPauseAtEndBehaviourChanged));
    if (outlets_.hyperdeckEnabledButton)
        outlets_.hyperdeckEnabledButton->setAction(run(&KavioATEMManager::hyperDeckStateChanged));
    if (outlets_.manualIPConnectButton)
        outlets_.manualIPConnectButton->setAction(run(&KavioATEMManager::manualATEMIPConnect));
    if (outlets_.manualIPCancelButton)
        outlets_.manualIPCancelButton->setAction(run(&KavioATEMManager::manualATEMIPCancel));
    if (outlets_.manualATEMIPTextField) {
        // connect adds a handler instead of replacing one, unlike setting an action, so this
        // should run once per field. With the field as context, the connection ends with it.
        QObject::connect(outlets_.manualATEMIPTextField, &QLineEdit::textChanged, outlets_.manualATEMIPTextField,
                         run(&KavioATEMManager::controlTextDidChange));
        // Return in the field clicks Connect.
        QObject::connect(outlets_.manualATEMIPTextField, &QLineEdit::returnPressed, outlets_.manualATEMIPTextField, [weak] {
            const auto self = weak.lock();
            if (self && self->outlets_.manualIPConnectButton && self->outlets_.manualIPConnectButton->isEnabled())
                self->manualATEMIPConnect();
        });
    }
    awakeFromNib();
}

void KavioATEMManager::awakeFromNib()
{
    if (outlets_.atemSwitchersProgressIndicator) {
        // An equal minimum and maximum make the bar a moving busy sign without a percentage.
        outlets_.atemSwitchersProgressIndicator->setRange(0, 0);
        outlets_.atemSwitchersProgressIndicator->setTextVisible(false);
        outlets_.atemSwitchersProgressIndicator->setVisible(false);
    }
    if (outlets_.atemSwitchersStatusField)
        outlets_.atemSwitchersStatusField->clear();
}

void KavioATEMManager::setBusy(bool busy, const QString& status)
{
    if (outlets_.atemSwitchersProgressIndicator)
        outlets_.atemSwitchersProgressIndicator->setVisible(busy);
    if (outlets_.atemSwitchersStatusField)
        outlets_.atemSwitchersStatusField->setText(status);
}

// Resets the run-time state, then restores it from defaults_ in an order that matters: the driver
// test and the cleared listener come before the menus, as filling the switcher menu may already
// start a connection. Keys that were never saved get their first value here.
void KavioATEMManager::startManager()
{
    if (outlets_.manualATEMIPTextField && defaults_.hasKey(kManualIP))
        outlets_.manualATEMIPTextField->setStringValue(defaults_.stringForKey(kManualIP));
    defaultsSelected_ = false;
    // Set before updateATEMDeviceSelector, which can reach atemSwitcherSelected, where this flag
    // decides whether a listener is made.
    driverInstalled_ = Vistrel::isAtemDriverInstalled();
    {
        // The block ends before dropListener, which locks mutex_ itself.
        std::lock_guard lock(mutex_);
        usePreviewForPauseAtEndTarget_ = false;
        inputs_.clear();
        inputToSelectOnPauseAtEnd_.reset();
        pauseAtEndSwitchMethod_ = KavioATEMSwitchMethodNone;
    }
    dropListener();
    selectedInputID_ = 0;

    updateATEMDeviceSelector();
    const std::weak_ptr<KavioATEMManager> weak = weak_from_this();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    devicesObserver_ = center.addObserver(this, VistrelNetworkDevicesChangedNotification, nullptr, [weak](const Notification&) {
        if (const auto self = weak.lock())
            self->updateATEMDeviceSelector();
    });
    updateATEMInputSelector();
    updateATEMOnPauseAtEndSelector();

    // A saved tag is put into the menu; with none saved, the menu's own first choice is saved.
    // Either way onSwitchBehaviour_ then equals what the menu shows.
    if (KavioPopUpButton* onSwitch = outlets_.atemSwitchersOnSwitchBehaviour) {
        if (defaults_.hasKey(kOnSwitch))
            onSwitch->selectItemWithTag(defaults_.integerForKey(kOnSwitch));
        else
            defaults_.setInteger(onSwitch->selectedTag(), kOnSwitch);
        onSwitchBehaviour_ = onSwitch->selectedTag();
    }
    if (!defaults_.hasKey(kOnPauseAtEnd)) {
        // The value 0 stands for the menu's first entry, with which nothing is switched when
        // playback pauses at the end.
        defaults_.setInteger(0, kOnPauseAtEnd);
        defaults_.setInteger(0, kOnPauseAtEndMethod);
    } else {
        const auto method = std::int32_t(defaults_.integerForKey(kOnPauseAtEndMethod));
        {
            std::lock_guard lock(mutex_);
            pauseAtEndSwitchMethod_ = method;
        }
        // No inputs are known yet, so only the first entry and the two preview entries can be
        // found now. A saved input is looked for again in connectedToDevice, once its entry
        // exists.
        selectSavedPauseAtEndEntry(defaults_.objectForKey(kOnPauseAtEnd), method);
    }

    // The server counts as on until a state has been saved.
    if (!defaults_.hasKey(kHyperDeckState))
        defaults_.setBool(true, kHyperDeckState);
    if (outlets_.hyperdeckEnabledButton)
        outlets_.hyperdeckEnabledButton->setStateByOSC(defaults_.boolForKey(kHyperDeckState) ? 1 : 0);
    // Reads the button just set, starts or stops the server to match and saves the state.
    hyperDeckStateChanged();

    if (KavioButton* noDriver = outlets_.noDriverErrorButton) {
        noDriver->setButtonType(KavioButtonType::MomentaryPushIn);
        noDriver->cell().setDrawColor(QColor::fromRgbF(0.98f, 0.822f, 0.0f, 1.0f));
        noDriver->setDrawsErrorColor(true);
        noDriver->setVisible(!driverInstalled_);
        if (!driverInstalled_) {
            KLOG_WARN("ATEM driver is not installed!");
            noDriver->setAction([weak] {
                if (const auto self = weak.lock())
                    self->openBMDWebsite();
            });
        }
    }
    // Without the driver atemSwitcherSelected makes no listener, so the menu offers no choice.
    if (!driverInstalled_ && outlets_.atemSwitchersPopup)
        outlets_.atemSwitchersPopup->setEnabled(false);

    refreshHyperdeckIPField();
    networkObserver_ = center.addObserver(this, kNetworkConfigurationDidChange, nullptr, [weak](const Notification&) {
        // The label may be touched on the main thread only, so the refresh is queued there
        // whichever thread posts the change.
        DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->refreshHyperdeckIPField();
        });
    });
}

void KavioATEMManager::endManager()
{
    dropListener();
    if (hyperDeckServer_)
        hyperDeckServer_->stop();
}

// Takes the listener out under the lock but shuts it down after, so a delegate call that needs
// mutex_, as connectionFailed does, cannot wait on this thread. A second call finds null and does
// nothing.
void KavioATEMManager::dropListener()
{
    std::shared_ptr<Vistrel> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(listener_, nullptr);
    }
    if (old)
        old->removeResources();
}

// Returns a copy, so the caller's listener stays alive even if dropListener runs on another thread
// meanwhile.
std::shared_ptr<Vistrel> KavioATEMManager::listener() const
{
    std::lock_guard lock(mutex_);
    return listener_;
}

std::int32_t KavioATEMManager::pauseAtEndSwitchMethod() const
{
    std::lock_guard lock(mutex_);
    return pauseAtEndSwitchMethod_;
}

// Takes no lock itself: the caller must hold mutex_ while it walks inputs_, as both callers do.
// Null means that no input has this id.
std::shared_ptr<QVTAtemInput> KavioATEMManager::inputWithID(std::int64_t id) const
{
    for (const auto& input : inputs_) {
        if (input->id == id)
            return input;
    }
    return nullptr;
}

// Goes back to having no switcher. The saved choices stay in defaults_, and with defaultsSelected_
// cleared the next connection restores them. pauseAtEndSwitchMethod_ keeps its value without
// effect, because handleCueAtPauseAtEnd stops when there is no listener or input.
void KavioATEMManager::resetIntegration()
{
    dropListener();
    {
        std::lock_guard lock(mutex_);
        inputs_.clear();
        inputToSelectOnPauseAtEnd_.reset();
        usePreviewForPauseAtEndTarget_ = false;
    }
    selectedInputID_ = 0;
    defaultsSelected_ = false;
    // Both menus are rebuilt from inputs_, so this has to follow the clearing above.
    updateATEMInputSelector();
    updateATEMOnPauseAtEndSelector();
}

// Rebuilds the switcher menu and finds the saved choice in it: first by title, then by device id.
// It runs again whenever the network devices change, so it reconnects only if the choice moved or
// no listener exists, and otherwise leaves a working connection alone.
void KavioATEMManager::updateATEMDeviceSelector()
{
    KavioPopUpButton* menu = outlets_.atemSwitchersPopup;
    if (!menu)
        return;
    // Read before the items are removed, as the comparison further down needs the earlier choice.
    const QString previous = menu->titleOfSelectedItem();
    KLOG_INFO("updateATEMDeviceSelector, _prevselected: {}", previous.toStdString());
    menu->removeAllItems();
    menu->addItemWithTitle(kDisabled);
    menu->insertSeparatorItem(menu->numberOfItems());
    menu->addItemWithTitle(kUSBTitle);
    // The address is part of the title, so the saved title matches this entry again as long as
    // kManualIP still holds the address it was saved with.
    menu->addItemWithTitle(defaults_.hasKey(kManualIP) ? kManualIPPrefix + defaults_.stringForKey(kManualIP) : kManualIPTitle);
    menu->insertSeparatorItem(menu->numberOfItems());
    for (const auto& device : Vistrel::networkDevices()) {
        const QString title = QStringLiteral("%1 - %2").arg(device->customName(), device->ip());
        menu->addItemWithTitle(title);
        // The id is what atemSwitcherSelected connects with, and what finds the device again under
        // another title.
        menu->setItemRepresentedObject(menu->indexOfItemWithTitle(title), device->deviceID());
        KLOG_INFO("added item: {}", title.toStdString());
    }

    bool found = false;
    // An empty title was saved with nothing chosen: none is chosen.
    const QString savedTitle = defaults_.stringForKey(kSelectedTitle);
    const bool titleSaved = defaults_.hasKey(kSelectedTitle) && !savedTitle.isEmpty();
    if (titleSaved && menu->indexOfItemWithTitle(savedTitle) >= 0) {
        menu->selectItemWithTitle(savedTitle);
        found = true;
    } else if (titleSaved && defaults_.hasKey(kSelectedUUID)) {
        const QString uuid = defaults_.stringForKey(kSelectedUUID);
        // Reached when a device's name or address changed: "A - x" may have become "B - x", yet
        // the id is the same. Entries without an id, such as separators or "Disabled", are passed
        // over.
        for (int i = 0; i < menu->numberOfItems() && !found; ++i) {
            const QVariant object = menu->itemAtIndex(i).representedObject;
            if (object.isValid() && object.toString() == uuid) {
                menu->selectItemAtIndex(i);
                found = true;
            }
        }
    }
    if (found) {
        // An empty previous title means that the menu had no choice before, so this pass only
        // shows the saved entry and does not connect.
        if (!previous.isEmpty() && (menu->titleOfSelectedItem() != previous || !listener())) {
            KLOG_INFO("found previously used ATEM, yeah!");
            // Lets connectedToDevice restore the saved input for the new connection.
            defaultsSelected_ = false;
            atemSwitcherSelected(false);
        }
    } else if (titleSaved) {
        // The missing switcher is shown under a marked title while the saved one stays as it is.
        // When the device returns, its plain title is found, differs from the marked one, and the
        // connection is made again.
        const QString title = savedTitle + kDisconnectedSuffix;
        menu->addItemWithTitle(title);
        menu->selectItemWithTitle(title);
        if (outlets_.atemSwitchersInputsPopup)
            outlets_.atemSwitchersInputsPopup->setEnabled(false);
    } else {
        // Left with no choice, the menu's own answer would be an empty title, which reads as a
        // switcher of no id to connect to.
        menu->selectItemWithTitle(kDisabled);
    }
}

// Copies the inputs under the lock and fills the menu without it, so the switcher's queue is not
// held up by widget work. Only ports of type "extn" are listed, titled like "1: Camera 1", with
// the id as the entry's value.
void KavioATEMManager::updateATEMInputSelector()
{
    KavioPopUpButton* menu = outlets_.atemSwitchersInputsPopup;
    if (!menu)
        return;
    QVTAtemDeviceInfo::Inputs inputs;
    {
        std::lock_guard lock(mutex_);
        inputs = inputs_;
    }
    menu->removeAllItems();
    for (const auto& input : inputs) {
        if (input->portType != QLatin1String("extn"))
            continue;
        const QString title = QStringLiteral("%1: %2").arg(input->id).arg(input->longName);
        menu->addItemWithTitle(title);
        menu->setItemRepresentedObject(menu->indexOfItemWithTitle(title), qlonglong(input->id));
    }
    // The chosen input stays chosen; otherwise the first, as a pop-up shows one.
    int chosen = 0;
    for (int i = 0; i < menu->numberOfItems(); ++i) {
        if (menu->itemAtIndex(i).representedObject.toLongLong() == selectedInputID_)
            chosen = i;
    }
    menu->selectItemAtIndex(menu->numberOfItems() > 0 ? chosen : -1);
    const bool disabled = outlets_.atemSwitchersPopup && outlets_.atemSwitchersPopup->titleOfSelectedItem() == kDisabled;
    // connectedToDevice reads this enabled state to tell whether there are inputs to restore a
    // choice from.
    menu->setEnabled(!disabled && !inputs.empty());
}

// Rebuilds the pause-at-end menu behind its first entry, which is kept. An entry's value tells its
// kind: 0 for no switching, a negative number for the preview, a positive one for an input id.
void KavioATEMManager::updateATEMOnPauseAtEndSelector()
{
    KavioPopUpButton* menu = outlets_.atemSwitchersOnPauseAtEndBehaviour;
    if (!menu)
        return;
    const QString previous = menu->titleOfSelectedItem();
    QVTAtemDeviceInfo::Inputs inputs;
    {
        std::lock_guard lock(mutex_);
        inputs = inputs_;
    }
    while (menu->numberOfItems() > 1)
        menu->removeItemAtIndex(menu->numberOfItems() - 1);
    if (menu->numberOfItems() == 1)
        menu->setItemRepresentedObject(0, qlonglong(0));
    const auto add = [menu](const QString& title, qlonglong value) {
        menu->addItemWithTitle(title);
        menu->setItemRepresentedObject(menu->indexOfItemWithTitle(title), value);
    };
    menu->insertSeparatorItem(menu->numberOfItems());
    // The handler of this menu looks at the sign alone, but the two values must differ so that a
    // saved choice finds its own entry.
    add(QStringLiteral("CUT to Preview"), -10);
    add(QStringLiteral("AUTO to Preview"), -20);
    // An input is listed once per method, with the same id both times: "CUT to 1: Camera 1" and
    // "AUTO to 1: Camera 1" both carry 1. The id alone therefore cannot name an entry, which is
    // why the method is saved beside it.
    for (const QString& method : {QStringLiteral("CUT"), QStringLiteral("AUTO")}) {
        menu->insertSeparatorItem(menu->numberOfItems());
        for (const auto& input : inputs) {
            if (input->portType == QLatin1String("extn"))
                add(QStringLiteral("%1 to %2: %3").arg(method).arg(input->id).arg(input->longName), input->id);
            else if (input->portType == QLatin1String("mpfl"))
                add(QStringLiteral("%1 to %2").arg(method, input->longName), input->id);
        }
    }
    // The choice is kept by title; if that title is gone, as after a change of switcher, the first
    // entry is taken.
    if (!menu->selectItemWithTitle(previous))
        menu->selectItemAtIndex(0);
    menu->setEnabled(!inputs.empty() && menu->titleOfSelectedItem() != kDisabled);
}

// Acts on the switcher menu's current title. fromMenu is true only for a choice made in the menu
// itself; the other callers pass false, so that a manual entry connects at once instead of opening
// the address window.
void KavioATEMManager::atemSwitcherSelected(bool fromMenu)
{
    KavioPopUpButton* menu = outlets_.atemSwitchersPopup;
    if (!menu)
        return;
    const QString title = menu->titleOfSelectedItem();
    // Returns without saving the title: manualATEMIPConnect calls back with false once an address
    // is there, and that call saves it.
    if (fromMenu && title.startsWith(kManualIPTitle)) {
        setBusy(false, QString());
        resetIntegration();
        if (outlets_.manualATEMIPWindow) {
            controlTextDidChange();
            outlets_.manualATEMIPWindow->open();
        }
        return;
    }
    // Saving the marked title would lose the one the returning switcher is recognised by.
    if (title.contains(kDisconnectedSuffix))
        return;
    if (title == kDisabled) {
        setBusy(false, QString());
        resetIntegration();
    } else if (title == kUSBTitle) {
        // No transport reaches a switcher on USB here: said once, never retried.
        resetIntegration();
        setBusy(false, QStringLiteral("Switchers on USB are not supported here."));
    } else if (driverInstalled_) {
        setBusy(true, QStringLiteral("Connecting..."));
        // The old listener is shut down before a new one is made, so the two never report to this
        // delegate side by side.
        dropListener();
        const std::weak_ptr<VistrelDelegate> self = weak_from_this();
        std::shared_ptr<Vistrel> made;
        if (title.startsWith(kManualIPPrefix)) {
            made = Vistrel::initNetworkListenerWithDelegateIP(self, defaults_.stringForKey(kManualIP));
        } else {
            // A network entry carries the switcher's id.
            made = Vistrel::initNetworkListenerWithDelegate(self, menu->representedObjectOfSelectedItem().toString());
        }
        // Locked just for the handover; making the listener happens outside the lock.
        std::lock_guard lock(mutex_);
        listener_ = std::move(made);
    }
    defaults_.setString(title, kSelectedTitle);
}

// selectedInputID_ is the id whose tally statusChangedForInput follows. An empty menu has no valid
// value, and then both the id and the saved choice stay as they were.
void KavioATEMManager::atemSwitcherInputSelected()
{
    if (!outlets_.atemSwitchersInputsPopup)
        return;
    const QVariant id = outlets_.atemSwitchersInputsPopup->representedObjectOfSelectedItem();
    if (!id.isValid())
        return;
    selectedInputID_ = id.toLongLong();
    defaults_.setObject(QVariant::fromValue(quint64(selectedInputID_)), kSelectedInput);
}

void KavioATEMManager::atemSwitchersOnSwitchBehaviourChanged()
{
    if (!outlets_.atemSwitchersOnSwitchBehaviour)
        return;
    // Kept in a member as well as in defaults_, so statusChangedForInput need not read the menu.
    onSwitchBehaviour_ = outlets_.atemSwitchersOnSwitchBehaviour->selectedTag();
    defaults_.setInteger(onSwitchBehaviour_, kOnSwitch);
}

// Needs value and method together. For value 3 with the AUTO method, "CUT to 3: ..." has the right
// id but the wrong start and is skipped, and "AUTO to 3: ..." is selected. Any other method checks
// the value alone. Without a match the menu keeps its choice.
void KavioATEMManager::selectSavedPauseAtEndEntry(const QVariant& value, std::int32_t method)
{
    KavioPopUpButton* menu = outlets_.atemSwitchersOnPauseAtEndBehaviour;
    if (!menu || !value.isValid())
        return;
    for (int i = 0; i < menu->numberOfItems(); ++i) {
        const KavioPopUpButton::Entry entry = menu->itemAtIndex(i);
        if (entry.isSeparator || !entry.representedObject.isValid() ||
            entry.representedObject.toLongLong() != value.toLongLong())
            continue;
        if ((method == KavioATEMSwitchMethodAuto && !entry.title.startsWith(QLatin1String("AUTO"))) ||
            (method == KavioATEMSwitchMethodCut && !entry.title.startsWith(QLatin1String("CUT "))))
            continue;
        menu->selectItemAtIndex(i);
        return;
    }
}

// Turns the chosen entry into the state handleCueAtPauseAtEnd works from. "CUT to Preview" has
// -10, which gives the preview flag, no fixed input and the cut method; "AUTO to 2: ..." gives
// input 2 and the auto method; the value 0 clears everything.
void KavioATEMManager::atemSwitchersOnPauseAtEndBehaviourChanged()
{
    KavioPopUpButton* menu = outlets_.atemSwitchersOnPauseAtEndBehaviour;
    if (!menu)
        return;
    const qlonglong value = menu->representedObjectOfSelectedItem().toLongLong();
    const QString title = menu->titleOfSelectedItem();
    defaults_.setObject(value, kOnPauseAtEnd);
    KLOG_INFO("ATEM inputid_to_select: {}", value);
    std::int32_t method = KavioATEMSwitchMethodNone;
    {
        std::lock_guard lock(mutex_);
        usePreviewForPauseAtEndTarget_ = value < 0;
        // inputWithID relies on the lock taken above. An id that is not among the inputs gives
        // null, and then no input is switched to.
        inputToSelectOnPauseAtEnd_ = value > 0 ? inputWithID(value) : nullptr;
        if (value != 0)
            method = title.size() > 3 && title.startsWith(QLatin1String("CUT ")) ? KavioATEMSwitchMethodCut
                                                                                 : KavioATEMSwitchMethodAuto;
        pauseAtEndSwitchMethod_ = method;
    }
    defaults_.setInteger(method, kOnPauseAtEndMethod);
}

// Only queues the work and returns, so the caller does not wait for the switcher. Target and
// method are read when the work runs and thus reflect a choice made in the meantime.
void KavioATEMManager::handleCueAtPauseAtEnd()
{
    // The switcher's objects are used on its queue only; this may be the clock thread.
    Vistrel::queue().async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        // A unique_lock, because it is released around the question to the switcher and taken
        // again to look up the answer in inputs_.
        std::unique_lock lock(self->mutex_);
        const std::shared_ptr<Vistrel> listener = self->listener_;
        if (!listener)
            return;
        if (self->usePreviewForPauseAtEndTarget_) {
            lock.unlock();
            const std::int64_t preview = listener->getPreviewInput();
            lock.lock();
            if (const auto input = self->inputWithID(preview))
                self->inputToSelectOnPauseAtEnd_ = input;
        }
        // Copied under the lock and used after it, so no switcher command runs while mutex_ is
        // held. The method none leaves the switcher as it is.
        const auto input = self->inputToSelectOnPauseAtEnd_;
        const std::int32_t method = self->pauseAtEndSwitchMethod_;
        lock.unlock();
        if (!input)
            return;
        if (method == KavioATEMSwitchMethodCut)
            listener->performCutToInput(input);
        else if (method == KavioATEMSwitchMethodAuto)
            listener->performAutoToInput(input);
    });
}

// Runs on each change of the text and when the window opens, so Connect is enabled only for an
// address manualATEMIPConnect can use.
void KavioATEMManager::controlTextDidChange()
{
    if (outlets_.manualIPConnectButton && outlets_.manualATEMIPTextField)
        outlets_.manualIPConnectButton->setEnabled(isDottedQuad(outlets_.manualATEMIPTextField->stringValue()));
}

void KavioATEMManager::manualATEMIPConnect()
{
    if (!outlets_.manualATEMIPTextField || !outlets_.atemSwitchersPopup)
        return;
    if (outlets_.manualATEMIPWindow)
        outlets_.manualATEMIPWindow->accept();
    const QString address = outlets_.manualATEMIPTextField->stringValue();
    KavioPopUpButton* menu = outlets_.atemSwitchersPopup;
    // Title and address are both set before atemSwitcherSelected runs, which recognises the manual
    // entry by its prefix and reads the address from defaults_.
    menu->setItemTitle(menu->indexOfSelectedItem(), kManualIPPrefix + address);
    defaults_.setString(address, kManualIP);
    atemSwitcherSelected(false);
}

void KavioATEMManager::manualATEMIPCancel()
{
    if (outlets_.manualATEMIPWindow)
        outlets_.manualATEMIPWindow->reject();
}

void KavioATEMManager::openBMDWebsite()
{
    KavioAlertSpec spec;
    spec.messageText = QStringLiteral("This function needs the Blackmagic \"ATEM Switchers\" drivers to be installed.");
    // The page is opened after the alert closes, whatever its answer.
    KavioAlert::runModal(spec);
    QDesktopServices::openUrl(QUrl(kSupportPage));
}

void KavioATEMManager::hyperDeckStateChanged()
{
    // The button decides if there is one, otherwise the saved state, so the server can also be run
    // without the set-up controls.
    const bool on = outlets_.hyperdeckEnabledButton ? outlets_.hyperdeckEnabledButton->state() == 1
                                                    : defaults_.boolForKey(kHyperDeckState);
    if (hyperDeckServer_) {
        if (on)
            hyperDeckServer_->start();
        else
            hyperDeckServer_->stop();
    }
    defaults_.setBool(on, kHyperDeckState);
}

void KavioATEMManager::refreshHyperdeckIPField()
{
    if (outlets_.hyperdeckComputerIPLabel)
        outlets_.hyperdeckComputerIPLabel->setText(hyperDeckAddress(ethernetInterfaces(), allConnectedNetworks()));
}

// Collects the saved choices for loadWithData, leaving out keys that have no value. The
// pause-at-end method comes from the live member, so it is present in each result. The HyperDeck
// state is not included.
QVariantMap KavioATEMManager::saveData() const
{
    QVariantMap data;
    for (const QString& key : {kSelectedTitle, kSelectedUUID, kSelectedInput, kOnSwitch, kOnPauseAtEnd}) {
        if (defaults_.hasKey(key))
            data.insert(key, defaults_.objectForKey(key));
    }
    data.insert(kOnPauseAtEndMethod, pauseAtEndSwitchMethod());
    if (defaults_.hasKey(kManualIP))
        data.insert(kManualIP, defaults_.stringForKey(kManualIP));
    return data;
}

// Empty data changes nothing, and a key missing from the data keeps its present value. The values
// go into defaults_ first, since the menu is then chosen from there.
void KavioATEMManager::loadWithData(const QVariantMap& data)
{
    if (data.isEmpty())
        return;
    for (const QString& key :
         {kSelectedTitle, kSelectedUUID, kSelectedInput, kOnSwitch, kOnPauseAtEnd, kOnPauseAtEndMethod, kManualIP}) {
        if (data.contains(key))
            defaults_.setObject(data.value(key), key);
    }
    KLOG_INFO("selectedATEMTitle: {}", defaults_.stringForKey(kSelectedTitle).toStdString());
    updateATEMDeviceSelector();
    // The menu update above connects only under its own conditions, so the loaded choice is
    // applied here in any case.
    atemSwitcherSelected(false);
}

// Moves to the main thread before touching menus and saved values; device is captured as a shared
// pointer and lives until then. The inputs are stored first, the menus rebuilt from them second,
// and the saved choices restored last, each step needing the one before.
void KavioATEMManager::connectedToDevice(const std::shared_ptr<QVTAtemDeviceInfo>& device)
{
    DispatchQueue::main().async([weak = weak_from_this(), device] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Lets updateATEMDeviceSelector find this switcher again if its title changes.
        self->defaults_.setString(device->deviceID(), kSelectedUUID);
        {
            std::lock_guard lock(self->mutex_);
            // A device that reports no input list counts as having none, which leaves the menus
            // disabled.
            self->inputs_ = device->inputs().value_or(QVTAtemDeviceInfo::Inputs{});
        }
        self->setBusy(false, QStringLiteral("Connected."));
        self->updateATEMInputSelector();
        self->updateATEMOnPauseAtEndSelector();
        KavioPopUpButton* inputs = self->outlets_.atemSwitchersInputsPopup;
        // The saved choices are restored once per connection, so a repeated report does not undo
        // what the user picked since. While there are no inputs the flag stays false, and a later
        // report can still do it.
        if (self->defaultsSelected_ || !inputs || !inputs->isEnabled())
            return;
        self->defaultsSelected_ = true;
        if (self->defaults_.hasKey(kSelectedInput)) {
            const qlonglong saved = self->defaults_.integerForKey(kSelectedInput);
            for (int i = 0; i < inputs->numberOfItems(); ++i) {
                if (inputs->itemAtIndex(i).representedObject.toLongLong() == saved) {
                    inputs->selectItemAtIndex(i);
                    KLOG_INFO("selecting: {}", inputs->titleOfSelectedItem().toStdString());
                }
            }
        }
        // Selecting an item by code is followed by its handler, so selectedInputID_ matches the
        // menu. If the saved input was not found, the entry shown is taken and saved.
        self->atemSwitcherInputSelected();
        const auto method = std::int32_t(self->defaults_.integerForKey(kOnPauseAtEndMethod));
        self->selectSavedPauseAtEndEntry(self->defaults_.objectForKey(kOnPauseAtEnd), method);
        // Turns the entry into the target input, which needs the inputs stored above; at
        // startManager they were not known yet.
        self->atemSwitchersOnPauseAtEndBehaviourChanged();
    });
}

void KavioATEMManager::connectionFailed(const VistrelError& error)
{
    KLOG_INFO("error: {}", error.localizedDescription.toStdString());
    {
        std::lock_guard lock(mutex_);
        // Clears the target on the calling thread at once, without waiting for the main thread, so
        // a cue pausing at its end does not switch to it.
        inputToSelectOnPauseAtEnd_.reset();
    }
    DispatchQueue::main().async([weak = weak_from_this()] {
        const auto self = weak.lock();
        // The listener is kept, so the busy sign is shown again, unless the user has chosen
        // "Disabled" meanwhile.
        if (self && self->outlets_.atemSwitchersPopup && self->outlets_.atemSwitchersPopup->titleOfSelectedItem() != kDisabled)
            self->setBusy(true, QStringLiteral("Connecting..."));
    });
}

// Makes playback follow the chosen input's tally. Other inputs are ignored, and so are changes
// while a project loads. Going on program starts stopped playback; going off program acts by the
// chosen behaviour; playing while on program needs nothing.
void KavioATEMManager::statusChangedForInput(const std::shared_ptr<QVTAtemInput>& input,
                                             const std::shared_ptr<QVTAtemDeviceInfo>&)
{
    const auto controller = delegate_.lock();
    if (!controller || !input || controller->isLoadingProject() || input->id != selectedInputID_)
        return;
    // Tally and behaviour are copied now, whereas isPlaying is asked only when the command runs.
    // The command holds the controller weakly and does nothing if it is gone.
    const bool onProgram = input->isProgramTallied;
    const long behaviour = onSwitchBehaviour_;
    // Decided against the state the commands before it leave, not the one at arrival.
    controller->performPeerTransportCommand(switcherCommands_, [weakController = std::weak_ptr(controller), onProgram, behaviour] {
        const auto controller = weakController.lock();
        if (!controller)
            return;
        const bool playing = controller->isPlaying();
        // Sets the mark for the next cue or for a rewind; other behaviours set neither. It is
        // called before the stop or pause handling, so the mark is already in place when that
        // runs.
        const auto prepare = [&] {
            if (behaviour == KavioATEMOnSwitchLoadNextCue)
                controller->setShouldLoadNextCueByATEM(true);
            else if (behaviour == KavioATEMOnSwitchRewindCue)
                controller->setShouldRewindCueByATEM(true);
        };
        if (!playing && onProgram) {
            controller->startPlayback();
        } else if (playing && !onProgram) {
            prepare();
            // With the behaviour "nothing" playback goes on although the input has left program.
            if (behaviour != KavioATEMOnSwitchNothing)
                controller->stopPlaybackWithCompletedHandler({});
        } else if (!playing && !onProgram) {
            // Playback has already stopped here, so there is nothing to stop: the mark is set and
            // the pause-at-end handling is run directly.
            prepare();
            controller->handleIntegrationsOnPauseAtEnd();
        }
    });
}
