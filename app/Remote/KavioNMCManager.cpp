/*
 * Runs both ends of the network link: as master it sends transport commands to followers, as
 * follower it listens to one master chosen from a menu of discovered services. Discovery reports
 * are stored under serversMutex_ and turned into menu titles on the main queue; choosing a title
 * replaces the slave, whose packets pass through handleNMCData to the clock. Outgoing commands are
 * copied into a queue and sent by one thread of the manager, so that callers do no network work.
 * The master is shared between threads under masterMutex_, with hasMaster_ as its lock-free
 * mirror. startManager resets the link and begins discovery; loadData then applies a project's
 * choice.
 */
#include "Remote/KavioNMCManager.h"

#include "Clock/QVTClock.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NetworkInterfaces.h"
#include "NotificationCenter.h"
#include "QVTNMCMaster.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

const QString kProjectHasUnsavedChanges = QStringLiteral("ProjectHasUnsavedChanges");
const QString kNetworkConfigurationDidChange = QStringLiteral("KavioNetworkConfigurationDidChangeNotification");
const QString kNameSeparator = QStringLiteral(" : ");

}  // namespace

namespace KavioNMCMenu {

QString title(const Entry& entry)
{
    return appOfTitle(entry.first) + kNameSeparator + entry.second;
}

// One entry for each IPv4 address, so a master on two networks is listed twice. The service's port
// is only tested for zero; a follower connects to the manager's own port_.
std::vector<Entry> entriesOfService(const Zeroconf::Service& service)
{
    std::vector<Entry> entries;
    if (service.port == 0) {
        return entries;
    }
    for (const Zeroconf::Address& address : service.addresses) {
        if (address.family == AF_INET && !address.text.contains(u':')) {
            entries.emplace_back(service.name, address.text);
        }
    }
    return entries;
}

// Sorts by the full service name, though titles show only its first part; equal names keep the
// order of discovery. Duplicates are judged by title, so "App : Studio" and "App : Stage" at one
// address give a single entry.
QStringList masterTitles(std::vector<Entry> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first.compare(b.first) < 0; });
    QStringList titles;
    for (const Entry& entry : entries) {
        const QString t = title(entry);
        if (!titles.contains(t)) {
            titles.append(t);
        }
    }
    return titles;
}

QString hostOfTitle(const QString& title)
{
    const qsizetype at = title.lastIndexOf(kNameSeparator);
    return at < 0 ? title : title.mid(at + kNameSeparator.size());
}

QString appOfTitle(const QString& title)
{
    const qsizetype at = title.indexOf(kNameSeparator);
    return at < 0 ? title : title.left(at);
}

}  // namespace KavioNMCMenu

using namespace KavioNMCMenu;

KavioNMCManager& KavioNMCManager::sharedManager()
{
    static KavioNMCManager* manager = new KavioNMCManager();  // lives past static destruction
    return *manager;
}

// The system's zeroconf is taken when the link is used, not when a send first reaches the
// manager: a process that never starts the link never talks to the daemon.
KavioNMCManager::KavioNMCManager() : KavioNMCManager(nullptr, nmclink::kDefaultPort, &NetworkInterfaces::ipv4Snapshot)
{
    usesSystemZeroconf_ = true;
}

// A zeroconf given to the constructor is kept. The result can be null, and then startManager skips
// discovery.
std::shared_ptr<Zeroconf> KavioNMCManager::zeroconf()
{
    if (!zeroconf_ && usesSystemZeroconf_)
        zeroconf_ = Zeroconf::system();
    return zeroconf_;
}

// The sender thread starts inside this initialiser list, so everything runSender reads must be
// declared before sender_ in the class.
KavioNMCManager::KavioNMCManager(std::shared_ptr<Zeroconf> zeroconf, uint16_t port, SnapshotProvider snapshot)
    : zeroconf_(std::move(zeroconf)), port_(port), snapshot_(std::move(snapshot)), sender_([this] { runSender(); })
{
    menu_.titles = {kDisabled, kSeparator};
    menu_.selected = kDisabled;
}

KavioNMCManager::~KavioNMCManager()
{
    *alive_ = false;
    NotificationCenter::defaultCenter().removeObserver(this);
    if (slave_) {
        slave_->setDelegate(nullptr);
    }
    // The flag is set before the counter changes, so a sender woken by the new count is sure to
    // find it.
    senderEnds_.store(true);
    senderWakeups_.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&senderWakeups_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    // Joined before the master is dropped: packets the thread still drains on its way out find
    // their master.
    sender_.join();
    std::lock_guard lock(masterMutex_);
    setMasterLocked(nullptr);
}

// --- Controls ----------------------------------------------------------------------------------

void KavioNMCManager::setMenuHandler(std::function<void(const Menu&)> handler)
{
    // The handler is called at once with the present menu, so a new view need not ask for it.
    menuHandler_ = std::move(handler);
    menuChanged();
}

KavioNMCManager::Menu KavioNMCManager::menu() const
{
    return menu_;
}

void KavioNMCManager::menuChanged()
{
    if (menuHandler_) {
        menuHandler_(menu_);
    }
}

bool KavioNMCManager::menuHas(const QString& title) const
{
    return !title.isEmpty() && menu_.titles.contains(title);
}

// Changes only the shown choice. Connecting to it is serverSelected's work, which callers add when
// the slave has to change.
void KavioNMCManager::select(const QString& title)
{
    menu_.selected = title;
}

// Can be called again: it drops both ends of the link and forgets the discovered masters, but
// keeps menu_.masterSwitch, from which toggleNMCOutput makes a new master.
void KavioNMCManager::startManager()
{
    if (slave_) {
        slave_->setDelegate(nullptr);
        slave_.reset();
    }
    {
        std::lock_guard lock(masterMutex_);
        setMasterLocked(nullptr);
    }
    isKavioBackup_.store(false);
    lastSelectedItem_.clear();
    selectedItemAfterStartup_ = false;
    {
        std::lock_guard lock(serversMutex_);
        interfaces_.clear();
        detectedServers_.clear();
        services_.clear();
    }
    toggleNMCOutput();
    shouldSkipSendingNextLocate_.store(false);
    // Removed first, so that a second start does not leave two observers.
    NotificationCenter::defaultCenter().removeObserver(this);
    NotificationCenter::defaultCenter().addObserver(this, kNetworkConfigurationDidChange, nullptr,
                                                    [this](const Notification&) { validateNetwork(); });
    buildServersList();
    // Browsing starts once and goes on across later starts. Without a zeroconf started_ stays
    // false, and the next start tries again.
    if (!started_ && zeroconf()) {
        started_ = true;
        zeroconf()->browse(QString::fromLatin1(nmclink::kServiceType),
                          [this, alive = std::weak_ptr<bool>(alive_)](const std::vector<Zeroconf::Service>& services) {
                              // The manager outlives discovery in the program; a test's goes
                              // with its zeroconf.
                              if (!alive.expired()) {
                                  servicesChanged(services);
                              }
                          });
    }
}

void KavioNMCManager::setMasterSwitch(bool on)
{
    menu_.masterSwitch = on;
    toggleNMCOutput();
}

void KavioNMCManager::toggleNMCOutput()
{
    NotificationCenter::defaultCenter().post(kProjectHasUnsavedChanges);
    if (menu_.masterSwitch) {
        std::lock_guard lock(masterMutex_);
        // An existing master is kept, so calling this with the switch already on does not cut off
        // its followers.
        if (!master_) {
            setMasterLocked(std::make_shared<QVTNMCMaster>(kAppName.toStdString(), port_, zeroconf()));
        }
        menu_.enabled = false;
    } else {
        // Holds the old master beyond the inner block, so that this thread does not destroy it
        // while holding masterMutex_, which the sender needs for each packet.
        std::shared_ptr<QVTNMCMaster> dropped;
        {
            std::lock_guard lock(masterMutex_);
            dropped = master_;
            setMasterLocked(nullptr);
        }
        menu_.enabled = true;
    }
    menuChanged();
}

void KavioNMCManager::selectServer(const QString& title)
{
    select(title);
    serverSelected();
}

// Makes the slave match menu_.selected, dropping the former one first so that there is at most
// one. Disabled also forgets the remembered master; a title marked disconnected gives no slave but
// leaves lastSelectedItem_, by which buildServersList keeps offering that master.
void KavioNMCManager::serverSelected()
{
    NotificationCenter::defaultCenter().post(kProjectHasUnsavedChanges);
    if (slave_) {
        slave_->setDelegate(nullptr);
        slave_.reset();
    }
    const QString title = menu_.selected;
    // Backup mode follows the selection: a later master of another kind, or none, must not
    // leave this copy ignoring its transport.
    isKavioBackup_.store(false);
    if (title == kDisabled) {
        lastSelectedItem_.clear();
    } else if (!title.contains(kDisconnected) && !title.isEmpty()) {
        lastSelectedItem_ = title;
        const QString host = hostOfTitle(title);
        slave_ = std::make_unique<QVTNMCSlave>(host.toStdString(), port_);
        if (appOfTitle(title) == kAppName) {
            KLOG_INFO("will be a Kavio backup!");
            isKavioBackup_.store(true);
        }
        KLOG_INFO("slave: {}", host.toStdString());
        // Set last, after the backup flag is decided, so that no packet is delivered while the
        // flag does not yet match the new master.
        slave_->setDelegate(this);
    }
    shouldSkipSendingNextLocate_.store(false);
    menuChanged();
}

void KavioNMCManager::buildServersList()
{
    QString remembered = menu_.selected;
    menu_.enabled = true;
    QStringList titles{kDisabled, kSeparator};
    {
        std::lock_guard lock(serversMutex_);
        titles += masterTitles(detectedServers_);
    }
    // Two entries are fixed, so a size of three or more means that at least one master is listed.
    menu_.titles = titles;
    // The first list with a master, before any choice, follows its last master.
    if (!selectedItemAfterStartup_ && menu_.titles.size() >= 3) {
        selectedItemAfterStartup_ = true;
        select(menu_.titles.last());
        lastSelectedItem_ = menu_.titles.last();
        remembered = lastSelectedItem_;
        serverSelected();
    }
    // The choice is still listed: it is only selected, without serverSelected, so a running
    // connection is not restarted by every rebuild.
    if (menuHas(remembered)) {
        select(remembered);
    } else if (const QString bare = QString(remembered).remove(kDisconnected);
               remembered.contains(kDisconnected) && menuHas(bare)) {
        select(bare);  // the master is back
        serverSelected();
    } else {
        select(kDisabled);
    }
    if (!lastSelectedItem_.isEmpty() && !menuHas(lastSelectedItem_) && !menuHas(lastSelectedItem_ + kDisconnected)) {
        menu_.titles.append(lastSelectedItem_ + kDisconnected);
        select(lastSelectedItem_ + kDisconnected);
        serverSelected();
    }
    if (menu_.masterSwitch) {
        select(kDisabled);
        menu_.enabled = false;
    } else {
        menu_.enabled = true;
    }
    menuChanged();
}

// Takes the complete list of services, not a change to it; the comparison by name serves only the
// log. The menu belongs to the main thread, so only the lists are touched here.
void KavioNMCManager::servicesChanged(const std::vector<Zeroconf::Service>& services)
{
    {
        std::lock_guard lock(serversMutex_);
        for (const Zeroconf::Service& s : services) {
            const bool known = std::any_of(services_.begin(), services_.end(),
                                           [&s](const Zeroconf::Service& k) { return k.name == s.name; });
            if (!known) {
                KLOG_INFO("found service: {}", s.name.toStdString());
                KLOG_INFO("netServiceDidResolveAddress: {}", s.name.toStdString());
            }
        }
        for (const Zeroconf::Service& k : services_) {
            if (std::none_of(services.begin(), services.end(),
                             [&k](const Zeroconf::Service& s) { return k.name == s.name; })) {
                KLOG_INFO("remove service: {}", k.name.toStdString());
            }
        }
        services_ = services;
        resolveServices();
    }
    rebuildMenuLater();
}

// The caller holds serversMutex_.
void KavioNMCManager::resolveServices()
{
    detectedServers_.clear();
    for (const Zeroconf::Service& s : services_) {
        const auto entries = entriesOfService(s);
        detectedServers_.insert(detectedServers_.end(), entries.begin(), entries.end());
    }
}

void KavioNMCManager::rebuildMenuLater()
{
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) {
            buildServersList();
        }
    });
}

void KavioNMCManager::validateNetwork()
{
    // Read before the lock is taken, so that discovery does not wait for it.
    const QVariantMap snapshot = snapshot_ ? snapshot_() : QVariantMap();
    {
        std::lock_guard lock(serversMutex_);
        // The notification can come without a real change. startManager empties interfaces_, so
        // the first non-empty snapshot after it counts as one.
        if (snapshot == interfaces_) {
            return;
        }
        interfaces_ = snapshot;
        // Discovery keeps following the services by itself; what it last reported is resolved
        // again against the new configuration.
        resolveServices();
    }
    rebuildMenuLater();
}

QVariantMap KavioNMCManager::saveData() const
{
    return {{QStringLiteral("enableButton"), menu_.masterSwitch}, {QStringLiteral("serversPopup"), menu_.selected}};
}

// Finds the saved title in the present menu, with or without kDisconnected; failing that, it adds
// the title marked as disconnected, so the project's choice stays visible. An empty saved title
// leaves the selection alone.
void KavioNMCManager::loadData(const QVariantMap& data)
{
    if (data.isEmpty()) {
        return;
    }
    // A project's choice counts as the first one, so buildServersList will not pick a master by
    // itself afterwards.
    selectedItemAfterStartup_ = true;
    lastSelectedItem_.clear();
    menu_.masterSwitch = data.value(QStringLiteral("enableButton")).toBool();
    const QString saved = data.value(QStringLiteral("serversPopup")).toString();
    const QString bare = QString(saved).remove(kDisconnected);
    if (menuHas(saved)) {
        select(saved);
    } else if (menuHas(bare)) {
        select(bare);
    } else if (saved.contains(kDisconnected)) {
        menu_.titles.append(saved);
        select(saved);
    } else if (!saved.isEmpty()) {
        const QString missing = saved + kDisconnected;
        if (!menuHas(missing)) {
            KLOG_INFO("add title: {}", missing.toStdString());
            menu_.titles.append(missing);
        }
        select(missing);
    }
    toggleNMCOutput();
    serverSelected();
}

uint16_t KavioNMCManager::masterPort() const
{
    const auto master = currentMaster();
    return master ? master->port() : 0;
}

size_t KavioNMCManager::followerCount() const
{
    const auto master = currentMaster();
    return master ? master->subscriberCount() : 0;
}

// Tells that a master is chosen, not that it answers.
bool KavioNMCManager::isFollowing() const
{
    return slave_ != nullptr;
}

// --- Sends -------------------------------------------------------------------------------------

std::shared_ptr<QVTNMCMaster> KavioNMCManager::currentMaster() const
{
    std::lock_guard lock(masterMutex_);
    return master_;
}

// The caller holds masterMutex_. All changes of the master go through here, which keeps hasMaster_
// in step with it.
void KavioNMCManager::setMasterLocked(std::shared_ptr<QVTNMCMaster> master)
{
    hasMaster_.store(master != nullptr);
    master_ = std::move(master);
}

// Copies the command into the queue, so smpteTime need only live for the call; text longer than
// the packet's field is cut. When the queue is full the new packet is dropped and counted, and the
// sender logs the count later.
void KavioNMCManager::send(uint8_t command, std::string_view smpteTime, uint8_t fps, uint8_t cue)
{
    if (!hasMaster_.load())
        return;
    const bool queued = outgoing_.tryPush([&](OutgoingPacket& packet) {
        packet.command = command;
        packet.fps = fps;
        packet.cue = cue;
        packet.size = uint8_t(std::min(smpteTime.size(), packet.time.size()));
        std::copy_n(smpteTime.data(), packet.size, packet.time.data());
    });
    if (!queued) {
        lostPackets_.fetch_add(1);
        return;
    }
    senderWakeups_.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&senderWakeups_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void KavioNMCManager::runSender()
{
    pthread_setname_np(pthread_self(), "kavio-nmc-send");
    for (;;) {
        // Read before the queue is drained. If a send raises the counter from 7 to 8 after the
        // drain, the wait below still expects 7 and returns at once, so that packet is not left
        // lying until the next one.
        const uint32_t seen = senderWakeups_.load();
        while (const OutgoingPacket* packet = outgoing_.front()) {
            // Fetched for each packet, so a switched-off master takes effect between two packets;
            // what is still queued then is discarded.
            if (const auto master = currentMaster())
                master->sendCommand(packet->command, std::string_view(packet->time.data(), packet->size), packet->fps,
                                    packet->cue);
            // Popped only after sending, because packet points into the queue.
            outgoing_.pop();
        }
        if (const long lost = lostPackets_.exchange(0))
            KLOG_WARN("network link: {} packets not sent, their sender fell a whole queue behind", lost);
        if (senderEnds_.load())
            return;
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&senderWakeups_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
}

// This and the two sends below go straight to the queue, past the cue command observer.
void KavioNMCManager::sendPlayOnLocation(std::string_view smpteTime, uint8_t fps, uint8_t cue)
{
    send(KavioNetworkLinkCommandPlay, smpteTime, fps, cue);
}

void KavioNMCManager::sendStopOnLocation(std::string_view smpteTime, uint8_t fps, uint8_t cue)
{
    send(KavioNetworkLinkCommandStop, smpteTime, fps, cue);
}

void KavioNMCManager::sendLocateOnLocation(std::string_view smpteTime, uint8_t fps, uint8_t cue)
{
    // Without a master nothing is sent and the suppression waits for the locate it was set for.
    if (!hasMaster_.load() || shouldSkipSendingNextLocate_.exchange(false)) {
        return;
    }
    send(KavioNetworkLinkCommandLocate, smpteTime, fps, cue);
}

// The observer hears every command, even without a master or with a cue the packet cannot carry.
void KavioNMCManager::sendCueCommand(KavioNMCCueCommand command)
{
    // Called from a copy, outside the lock, so an observer may replace itself. A replaced one can
    // still be finishing a call.
    CueCommandObserver observer;
    {
        std::lock_guard lock(observerMutex_);
        observer = cueCommandObserver_;
    }
    if (observer) {
        observer(command);
    }
    if (!hasMaster_.load()) {
        return;
    }
    // The packet has one byte for the cue: 300 would arrive as 44 and move followers to the wrong
    // cue, so it is not sent at all.
    if (command.cue > 255) {
        KLOG_WARN("network link: command {} for cue {} not sent, the packet carries cues up to 255",
                  int(command.command), command.cue);
        return;
    }
    // Commands without a time travel as zero timecode, while the observer sees the empty text.
    send(command.command, command.smpteTime.isEmpty() ? "00:00:00:00" : command.smpteTime.toStdString(), command.fps,
         uint8_t(command.cue));
}

void KavioNMCManager::sendKavioPlay(const QString& smpteTime, uint8_t fps, uint64_t cue)
{
    sendCueCommand({KavioNetworkLinkCommandBackupPlay, smpteTime, fps, cue});
}

void KavioNMCManager::sendKavioStop(const QString& smpteTime, uint8_t fps, uint64_t cue)
{
    sendCueCommand({KavioNetworkLinkCommandBackupStop, smpteTime, fps, cue});
}

void KavioNMCManager::sendKavioPlayCue(uint64_t cue, uint8_t fps)
{
    sendCueCommand({KavioNetworkLinkCommandJumpToCueAndPlay, {}, fps, cue});
}

void KavioNMCManager::sendKavioJumpToCue(uint64_t cue, uint8_t fps)
{
    sendCueCommand({KavioNetworkLinkCommandJumpToCue, {}, fps, cue});
}

void KavioNMCManager::sendKavioRewindCue(uint64_t cue, uint8_t fps)
{
    sendCueCommand({KavioNetworkLinkCommandRewindCue, {}, fps, cue});
}

void KavioNMCManager::sendKavioSeek(const QString& smpteTime, uint8_t fps, uint64_t cue)
{
    sendCueCommand({KavioNetworkLinkCommandSeek, smpteTime, fps, cue});
}

void KavioNMCManager::sendKavioGoto(const QString& smpteTime, uint8_t fps, uint64_t cue)
{
    sendCueCommand({KavioNetworkLinkCommandGoto, smpteTime, fps, cue});
}

void KavioNMCManager::sendKavioPanic()
{
    // A panic concerns no particular cue or time; the 30 and 0 only fill the packet's fields.
    sendCueCommand({KavioNetworkLinkCommandPanic, {}, 30, 0});
}

void KavioNMCManager::setCueCommandObserver(CueCommandObserver observer)
{
    std::lock_guard lock(observerMutex_);
    cueCommandObserver_ = std::move(observer);
}

bool KavioNMCManager::shouldSkipSendingNextLocate() const
{
    return shouldSkipSendingNextLocate_.load();
}

// Good for one locate: the next sendLocateOnLocation with a master uses it up. Choosing a server
// or restarting the manager clears it.
void KavioNMCManager::setShouldSkipSendingNextLocate(bool skip)
{
    shouldSkipSendingNextLocate_.store(skip);
}

bool KavioNMCManager::isKavioBackup() const
{
    return isKavioBackup_.load();
}

// Lasts until the next serverSelected, which sets the flag anew from the chosen title.
void KavioNMCManager::setIsKavioBackup(bool backup)
{
    isKavioBackup_.store(backup);
}

// Once this returns, the former clock gets no more packets from here.
void KavioNMCManager::setDelegate(const std::weak_ptr<QVTClock>& delegate)
{
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

void KavioNMCManager::handleNMCData(std::span<const uint8_t> packet)
{
    // Held through the delivery, so that the quit's setDelegate waits for it.
    std::lock_guard lock(delegateMutex_);
    // Held weakly: a packet arriving after the clock is gone is dropped, and a living clock is
    // kept alive for the call.
    if (const std::shared_ptr<QVTClock> delegate = delegate_.lock()) {
        delegate->receivedNMCMessage(packet);
    }
}
