/*
 * Turns device and network states into pop-up titles, and chosen titles back into the values they
 * stand for. For DMX, systemNetworkInterfaces reads the interfaces, networkConfiguration reduces
 * them to a name-to-value map, and dmxMenu builds parallel title and address lists from that map,
 * with rememberedTitle settling the selection. DmxMenu::addressOf then leads from a title back to
 * its address. The functions keep no state between calls, so a menu depends only on its arguments.
 */
#include "Shell/KavioSyncSourceLists.h"

#include "AudioBackend.h"
#include "NetworkInterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace KavioSyncSourceLists {

// May grow `titles` by one entry at the end, so a caller that keeps a list beside it must pad that
// list afterwards, as dmxMenu does.
QString rememberedTitle(QStringList& titles, const QString& remembered)
{
    if (titles.contains(remembered))
        return remembered;
    if (!remembered.contains(kDisconnected)) {
        titles.append(remembered + kDisconnected);
        return titles.last();
    }
    const QString bare = QString(remembered).remove(kDisconnected);
    if (titles.contains(bare))
        return bare;
    titles.append(remembered);
    return remembered;
}

QString fallbackSelection(const QStringList& titles, const QString& selected)
{
    if (selected.isNull() || titles.contains(selected))
        return selected;
    // Index 2 assumes the layout dmxMenu also uses: an off entry, a separator, then the sources.
    if (titles.size() >= 3)
        return titles[2];
    return titles.value(0);
}

std::vector<std::pair<QString, QString>> ltcDevices(const std::vector<AudioDeviceInfo>& devices)
{
    std::vector<AudioDeviceInfo> inputs;
    for (const AudioDeviceInfo& device : devices)
        if (device.inputChannels > 0 && !device.name.empty() && device.name != device.uid)
            inputs.push_back(device);
    // Titles choose the device: devices of one name (two null sinks' monitors) carry their UID.
    const std::vector<std::string> titles = distinctDeviceTitles(inputs);
    std::vector<std::pair<QString, QString>> titled;
    // titles[i] belongs to inputs[i], so both must keep the same order and length.
    for (size_t i = 0; i < inputs.size(); ++i)
        titled.emplace_back(QString::fromStdString(titles[i]), QString::fromStdString(inputs[i].uid));
    return titled;
}

int32_t ltcChannelForTitle(const QString& title, uint64_t channelCount)
{
    bool ok = false;
    const long long n = title.toLongLong(&ok);
    // The n >= 1 test comes before the unsigned cast, which would turn a negative number into a
    // huge one. With two channels "2" gives 1, while "3" and "None" give 0.
    return ok && n >= 1 && uint64_t(n) <= channelCount ? int32_t(n - 1) : 0;
}

int32_t freeWheelFrames(const QString& title)
{
    if (title == kDisabled)
        return std::numeric_limits<int32_t>::max();
    return title.toInt();
}

QVariantMap networkConfiguration(const std::vector<NetworkInterfaceState>& interfaces)
{
    QVariantMap configuration;
    for (const NetworkInterfaceState& state : interfaces) {
        if (!state.ethernetOrWireless || state.name.isEmpty())
            continue;
        configuration.insert(state.name, state.ipv4.isEmpty() ? QString::number(state.linkUp ? 1 : 0) : state.ipv4);
    }
    // Inserted after the loop, so the loopback entry is there even when no interface qualified,
    // and it replaces an entry of the same name.
    configuration.insert(kLoopbackInterface, kLoopbackAddress);
    return configuration;
}

std::vector<NetworkInterfaceState> systemNetworkInterfaces(const QString& sysfsRoot)
{
    // A file that can't be opened reads as empty, so a missing "type" or "carrier" simply fails
    // the comparison with "1".
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    };
    const QVariantMap snapshot = NetworkInterfaces::ipv4Snapshot();
    std::vector<NetworkInterfaceState> out;
    const QDir root(sysfsRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString folder = root.filePath(name);
        NetworkInterfaceState state;
        state.name = name;
        // ARPHRD_ETHER is 1; a wireless interface is also of that type, and has the folder.
        state.ethernetOrWireless = read(folder + QStringLiteral("/type")) == QStringLiteral("1") ||
                                   QFileInfo(folder + QStringLiteral("/wireless")).isDir();
        state.linkUp = read(folder + QStringLiteral("/carrier")) == QStringLiteral("1");
        // Each step of this chain yields an empty value when its key or element is missing, so an
        // interface without an address ends with an empty ipv4.
        state.ipv4 = snapshot.value(name).toMap().value(QStringLiteral("Addresses")).toList().value(0).toString();
        out.push_back(state);
    }
    return out;
}

QString DmxMenu::addressOf(const QString& title) const
{
    const qsizetype i = titles.indexOf(title);
    return i < 0 ? QString() : addresses.value(i);
}

DmxMenu dmxMenu(const QVariantMap& configuration, const QString& lastInterface, const QString& previousTitle)
{
    std::vector<std::pair<QString, QString>> entries;
    for (auto it = configuration.cbegin(); it != configuration.cend(); ++it) {
        // Link states "0" and "1", and addresses beginning 0 or 1, are no interface to listen on.
        const QString value = it.value().toString();
        if (value.section(QLatin1Char('.'), 0, 0).toInt() >= 2)
            entries.emplace_back(it.key() + QStringLiteral(" - ") + value, value);
    }
    // Title and address are sorted as pairs, which keeps them together until they are split into
    // the two lists.
    std::sort(entries.begin(), entries.end());

    DmxMenu menu;
    menu.titles = {kDisable, kSeparator};
    menu.addresses = {QStringLiteral("none"), QString()};
    for (const auto& [title, address] : entries) {
        menu.titles.append(title);
        menu.addresses.append(address);
    }
    menu.selected = kDisable;
    if (!lastInterface.isEmpty()) {
        menu.selected = rememberedTitle(menu.titles, lastInterface);
        // rememberedTitle may have appended a disconnected title; the empty address keeps both
        // lists equally long for addressOf.
        while (menu.addresses.size() < menu.titles.size())
            menu.addresses.append(QString());
    } else if (!previousTitle.isEmpty() && menu.titles.contains(previousTitle)) {
        menu.selected = previousTitle;
    }
    return menu;
}

int32_t dmxSubUni(const QString& subNetTitle, const QString& universeTitle)
{
    // Sub-net "16" and universe "3" give 19; a title that is not a number counts as 0.
    return subNetTitle.toInt() + universeTitle.toInt();
}

}  // namespace KavioSyncSourceLists
