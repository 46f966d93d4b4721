// Switcher discovery over a zeroconf stand-in, and the library's string helpers.

#include "FakeZeroconf.h"
#include "Vistrel.h"
#include "VistrelDeviceBrowser.h"

#include "DispatchQueue.h"
#include "NotificationCenter.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

const QString kTcp = QStringLiteral("_blackmagic._tcp");
const QString kUdp = QStringLiteral("_switcher_ctrl._udp");

// Port and second field are the same for each service, so the cases below differ just in name,
// addresses and TXT records.
Zeroconf::Service switcher(const QString& name, std::vector<Zeroconf::Address> addresses, Zeroconf::TxtRecords txt)
{
    return Zeroconf::Service{name, QString(), 9910, std::move(addresses), std::move(txt)};
}

Zeroconf::Address v4(const char* text)
{
    return {AF_INET, QString::fromLatin1(text)};
}

using Row = std::tuple<QString, QString, QString, QString>;  // id, product, custom name, ip

// Turns the records into plain tuples, so that EXPECT_EQ compares what they say, in list order,
// and not which objects the pointers lead to.
std::vector<Row> rows(const std::vector<std::shared_ptr<QVTAtemDeviceInfo>>& devices)
{
    std::vector<Row> out;
    for (const auto& device : devices)
        out.emplace_back(device->deviceID(), device->productName(), device->customName(), device->ip());
    return out;
}

// A test hands a service list to announce(), the fake passes it to the browser, and the browser's
// posts are counted in posts_. Member order matters: browser_ is built from zeroconf_ and queue_,
// so both come before it and are destroyed after it.
class VistrelDeviceBrowserTest : public ::testing::Test {
protected:
    VistrelDeviceBrowserTest()
    {
        // Registered in the constructor body, when posts_ is already zero. The lambda captures
        // `this`, so the destructor must remove the observer before the members go.
        observer_ = NotificationCenter::defaultCenter().addObserver(
            this, VistrelNetworkDevicesChangedNotification, nullptr, [this](const Notification&) { ++posts_; });
    }
    ~VistrelDeviceBrowserTest() override { NotificationCenter::defaultCenter().removeObserver(observer_); }

    // Announces, then waits until the list has `expected` records.
    void announce(const QString& type, const std::vector<Zeroconf::Service>& services, size_t expected)
    {
        // `services` stands for all that is present under this type: a name left out counts as
        // gone, so a test must repeat the ones it wants to keep.
        zeroconf_->announce(type, services);
        // Waits for the size alone; the contents are for the caller to check. A failed ASSERT
        // leaves this helper, not the test that called it.
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return browser_.devices().size() == expected; }, 30.0));
        // Runs what still waits on the main queue, so that a count read right after announce()
        // includes it.
        DispatchQueue::drainMain();
    }

    std::shared_ptr<FakeZeroconf> zeroconf_ = std::make_shared<FakeZeroconf>();
    DispatchQueue queue_{"VistrelTestQueue"};
    VistrelDeviceBrowser browser_{zeroconf_, queue_};
    // Atomic, so the count holds whichever thread a notification arrives on.
    std::atomic<int> posts_{0};
    NotificationCenter::Token observer_ = 0;
};

}  // namespace

TEST_F(VistrelDeviceBrowserTest, ListsAcceptedServicesPerIPv4AddressAndOncePerIdInNetworkDevices)
{
    const Zeroconf::TxtRecords studio = {{"unique id", "A1"}, {"name", "Studio 4K"}, {"class", "AtemSwitcher"}};
    // Seven services give five records. Studio gives two, its IPv6 address being passed over;
    // Unnamed, Empty class and Cut give one each, since a missing or empty class is accepted.
    // Recorder has another class, No id lacks the id and Unresolved has no address.
    announce(kTcp,
             {switcher("Studio", {v4("10.0.0.5"), {AF_INET6, "fe80::1"}, v4("10.0.1.5")}, studio),
              switcher("Unnamed", {v4("10.0.0.6")}, {{"unique id", "B2"}}),
              switcher("Empty class", {v4("10.0.0.7")}, {{"unique id", "C3"}, {"class", ""}}),
              switcher("Recorder", {v4("10.0.0.8")}, {{"unique id", "D4"}, {"class", "HyperDeck"}}),
              switcher("No id", {v4("10.0.0.9")}, {{"name", "Mini"}}),
              switcher("Cut", {v4("10.0.0.10")}, {{"unique id", QString::fromUtf8("E5\0tail", 7)}}),
              switcher("Unresolved", {}, {{"unique id", "F6"}})},
             5);
    // The product name is the TXT record's "name", empty when there is none, and the custom name
    // is the service's own. The id of Cut is seven bytes long but ends at its NUL, leaving "E5".
    EXPECT_EQ(rows(browser_.devices()),
              (std::vector<Row>{{"A1", "Studio 4K", "Studio", "10.0.0.5"},
                                {"A1", "Studio 4K", "Studio", "10.0.1.5"},
                                {"B2", "", "Unnamed", "10.0.0.6"},
                                {"C3", "", "Empty class", "10.0.0.7"},
                                {"E5", "", "Cut", "10.0.0.10"}}));
    // One post for each record added, not one for the whole announcement.
    EXPECT_EQ(posts_, 5);

    // The same switcher under the other type stands in the list again, but once in networkDevices,
    // as its earliest record.
    announce(kUdp, {switcher("Studio", {v4("10.0.2.5")}, studio)}, 6);
    // Six records are listed now, three of them with the id A1, so four ids remain. The search
    // below leaves the order of this list open.
    const auto unique = rows(browser_.networkDevices());
    EXPECT_EQ(unique.size(), 4u);
    EXPECT_NE(std::find(unique.begin(), unique.end(), Row{"A1", "Studio 4K", "Studio", "10.0.0.5"}), unique.end());

    // A service that goes takes every record of its name, whatever the type they came by.
    announce(kUdp, {}, 3);
    // Emptying the UDP list also took the two Studio records that came by TCP: 6 - 3 = 3.
    EXPECT_EQ(rows(browser_.devices()),
              (std::vector<Row>{{"B2", "", "Unnamed", "10.0.0.6"},
                                {"C3", "", "Empty class", "10.0.0.7"},
                                {"E5", "", "Cut", "10.0.0.10"}}));
    // Five posts for the first records, one for the UDP record, and one for the removal, though it
    // took three records at once.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return posts_ == 7; }, 30.0));

    // A service resolved later (it had no address yet) is listed then.
    announce(kTcp,
             {switcher("Unnamed", {v4("10.0.0.6")}, {{"unique id", "B2"}}),
              switcher("Empty class", {v4("10.0.0.7")}, {{"unique id", "C3"}, {"class", ""}}),
              switcher("Cut", {v4("10.0.0.10")}, {{"unique id", QString::fromUtf8("E5\0tail", 7)}}),
              switcher("Unresolved", {v4("10.0.0.11")}, {{"unique id", "F6"}})},
             4);
    // The three services announced again are not listed twice, and the new record goes to the end.
    EXPECT_EQ(std::get<0>(rows(browser_.devices()).back()), "F6");
}

TEST(VistrelStrings, FourCCAndUnterminatedData)
{
    // The highest byte is the first character: 0x61 is 'a', 0x64 is 'd'. A zero byte ends the
    // text, so the 'd' in the next case is dropped, while a trailing space is kept. 0xFF cannot
    // occur in UTF-8 and gives no string at all.
    EXPECT_EQ(stringWithFourCC(0x61626364), QStringLiteral("abcd"));
    EXPECT_EQ(stringWithFourCC(0x61620064), QStringLiteral("ab"));
    EXPECT_EQ(stringWithFourCC(0x6D656F20), QStringLiteral("meo "));
    EXPECT_EQ(stringWithFourCC(0xFF616263), std::nullopt);
    // The length, 12 + 1 + 4 = 17, is given so that the bytes after the NUL are really in the
    // array; without it QByteArray would stop at the NUL by itself.
    const QByteArray cut("AtemSwitcher\0junk", 17);
    EXPECT_EQ(stringWithUnterminatedData(&cut), QStringLiteral("AtemSwitcher"));
    EXPECT_EQ(stringWithUnterminatedData(nullptr), QStringLiteral(""));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. Bad bytes give nullopt,
    // unlike a null pointer, which gives empty text.
    const QByteArray invalid("\xC3\x28", 2);
    EXPECT_EQ(stringWithUnterminatedData(&invalid), std::nullopt);
}

TEST(VistrelDeviceBrowser, FindsASwitcherPublishedThroughTheZeroconfDaemon)
{
    const auto zeroconf = Zeroconf::system();
    // The process id keeps test runs on one machine apart, and a name of its own keeps real
    // switchers on the network out of the count.
    const QString id = QStringLiteral("kavio-test-%1").arg(::getpid());
    const auto token = zeroconf->publish(id, QStringLiteral("_switcher_ctrl._udp"), 45997,
                                         {{"unique id", id}, {"class", "AtemSwitcher"}, {"name", "Test Switcher"}});
    DispatchQueue queue("VistrelAvahiTest");
    VistrelDeviceBrowser browser(zeroconf, queue);
    // Counts by id, because one service may be listed once per address.
    const auto mine = [&] {
        const auto devices = browser.devices();
        return std::count_if(devices.begin(), devices.end(), [&](const auto& device) { return device->deviceID() == id; });
    };
    // Without a daemon the service waits to be announced: nothing is found.
    const bool found = DispatchQueue::runMainUntil([&] { return mine() > 0; }, 10.0);
    // Withdrawn before the skip, so that neither way out of the test leaves it published. The last
    // check then waits for the browser to drop it.
    zeroconf->withdraw(token);
    if (!found)
        GTEST_SKIP() << "no zeroconf daemon, or it publishes on no IPv4 interface this process can resolve";
    for (const auto& device : browser.devices()) {
        if (device->deviceID() == id) {
            EXPECT_EQ(device->customName(), id);
            EXPECT_EQ(device->productName(), QStringLiteral("Test Switcher"));
            // A colon would mean an IPv6 address, and only IPv4 ones are to be listed.
            EXPECT_FALSE(device->ip().contains(QLatin1Char(':')));
        }
    }
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return mine() == 0; }, 30.0));
}
