// The backup's side of the network link: the followed copy's cue commands on this cue list.

#include "SteppedShow.h"

#include "FakeZeroconf.h"
#include "MainPostLimit.h"
#include "RealTimePost.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

namespace {

class BackupController : public KavioVideoItemManager {
public:
    BackupController(UserDefaults& defaults, std::shared_ptr<QVTClockTimeSource> source)
        : KavioVideoItemManager(defaults, std::move(source))
    {
    }
    CallLog* log = nullptr;
    void jumpToItem(const std::shared_ptr<KavioVideoItem>& item, bool) override
    {
        log->add(item->uid() + QStringLiteral(".jumpToItem"));
    }
    void rewindCurrentItem() override { log->add(QStringLiteral("rewindCurrentItem")); }
};

struct BackupFixture : SteppedShowFixture<BackupController> {
    BackupFixture() : SteppedShowFixture({50, 50, 50}) { show->log = &log; }
    void command(const QVariantMap& userInfo)
    {
        controller->handleNMCBackupCommand(Notification{userInfo.firstKey(), clock.get(), userInfo});
        settle();
    }
};

}  // namespace

TEST(KavioVideoItemManagerBackup, CueCommandsActOnTheCueOfTheirIndexOnly)
{
    const QString jump = QVTClockNotification::JumpNMCCommand;
    const QString rewind = QVTClockNotification::RewindNMCCommand;
    const struct {
        const char* what;
        QVariantMap userInfo;
        bool loading;
        QStringList calls;
        int currentIndex;
    } cases[] = {
        {"jump", {{jump, 2}}, false, {"b.jumpToItem"}, 1},
        {"jump to a cue the list does not hold", {{jump, 9}}, false, {}, 1},
        {"jump while a project loads", {{jump, 2}}, true, {}, 1},
        {"rewind of the current cue", {{rewind, 1}}, false, {"rewindCurrentItem"}, 1},
        {"rewind of another cue makes it current, every cue rewound", {{rewind, 3}}, false,
         {"a.rewind", "b.rewind", "c.rewind"}, 3},
        {"rewind of a cue the list does not hold", {{rewind, 4}}, false, {}, 1},
        {"jump is looked at before rewind", {{rewind, 3}, {jump, 2}}, false, {"b.jumpToItem"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BackupFixture f;
        for (const auto& [cue, uid] : {std::pair{f.cues[0], "a"}, {f.cues[1], "b"}, {f.cues[2], "c"}})
            cue->setUid(uid);
        f.controller->setIsLoadingProject(c.loading);
        f.command(c.userInfo);
        // The cue calls only; making a cue current also updates the views.
        const QStringList calls = f.calls().filter(QRegularExpression(R"(^([abc]\.|rewindCurrentItem))"));
        EXPECT_EQ(calls, c.calls);
        ASSERT_TRUE(f.controller->currentItem());
        EXPECT_EQ(int(f.controller->currentItem()->index()), c.currentIndex);
        EXPECT_TRUE(f.controller->currentItem()->isCurrent());
        f.controller->setIsLoadingProject(false);
    }
}

TEST(KavioVideoItemManagerBackup, ACommandFromTheLinkThreadIsCarriedOutOnTheMainThread)
{
    BackupFixture f;
    const QString jump = QVTClockNotification::JumpNMCCommand;
    std::thread link([&] { f.controller->handleNMCBackupCommand(Notification{jump, f.clock.get(), {{jump, 3}}}); });
    link.join();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.log.calls.isEmpty(); }, 30.0));
    EXPECT_EQ(f.calls(), QStringList{f.cues[2]->uid() + ".jumpToItem"});
}

// A master floods the backup over the real link while the backup's main thread is held: what
// waits for that thread stays bounded, the flood beyond is refused (said once), and the link's
// next command, once the main thread is back, acts.
TEST(KavioVideoItemManagerBackup, AFloodFromTheLinkWhileTheMainThreadIsHeldIsBounded)
{
    BackupFixture f;
    for (const auto& [cue, uid] : {std::pair{f.cues[0], "a"}, {f.cues[1], "b"}, {f.cues[2], "c"}})
        cue->setUid(uid);
    WarningCapture warnings;
    KavioNMCManager master(std::make_shared<FakeZeroconf>(), 0, [] { return QVariantMap(); });
    master.startManager();
    master.setMasterSwitch(true);
    const auto zeroconf = std::make_shared<FakeZeroconf>();
    KavioNMCManager backup(zeroconf, master.masterPort(), [] { return QVariantMap(); });
    backup.startManager();
    backup.setDelegate(f.clock);
    f.clock->setNetworkLink(&backup);
    const QString local = QStringLiteral("127.0.0.1");
    zeroconf->announce({{QStringLiteral("Kavio : booth"), local, master.masterPort(), {{AF_INET, local}}}});
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return master.followerCount() == 1; }, 30.0));
    ASSERT_TRUE(backup.isKavioBackup());
    f.calls();

    // Counted on the link's thread as the controller is handed each command; the main thread
    // (this one) takes none meanwhile.
    std::atomic<int> arrived{0};
    const QString jump = QVTClockNotification::JumpNMCCommand;
    f.clock->notificationCenter().addObserver(&arrived, jump, f.clock.get(), [&](const Notification&) { ++arrived; });
    constexpr int kLimit = MainPostLimit::kPeerCommands, kFlood = kLimit + 500, kBurst = 64;
    for (int sent = 0; sent < kFlood;) {
        for (const int end = std::min(sent + kBurst, kFlood); sent < end; ++sent)
            master.sendKavioJumpToCue(1 + sent % 2, 25);
        for (int waited = 0; arrived < sent && waited < 3000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(arrived, sent);
    }
    f.settle();
    EXPECT_EQ(f.calls().size(), kLimit);
    EXPECT_EQ(warnings.count("network link commands wait for the main thread"), 1);

    master.sendKavioJumpToCue(3, 25);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return f.log.calls.contains("c.jumpToItem"); }, 30.0));
    f.clock->notificationCenter().removeObserver(&arrived);
    f.clock->setNetworkLink(nullptr);
}

// The master's stop taken while a locate of the playing show lands (the locate came first, from
// another surface): the landing does not start the show again afterwards.
TEST(KavioVideoItemManagerBackup, AStopTakenWhileALocateLandsIsNotUndoneByItsRestart)
{
    BackupFixture f;
    f.app->togglesTheClock = true;
    f.openJumps();
    f.go();
    ASSERT_TRUE(f.runUntilTick(QStringLiteral("00:00:00:05")));
    f.controller->performTransportCommand([&f] { f.controller->locateClockToTime(1.2, {}); });
    const QString stop = QVTClockNotification::StopNMCCommand;
    f.controller->handleNMCBackupCommand(
        Notification{stop, f.clock.get(), {{stop, QVariantList{2, QStringLiteral("00:00:00:10")}}}});
    // Judged once both are in effect, and ten frames on: on a loaded machine the landing and
    // the players' work handed off take longer than a few frames.
    bool inEffect = false;
    f.controller->performWhenTransportCommandsInEffect([&inEffect](bool) { inEffect = true; });
    for (int frame = 0; frame < 10 || (!inEffect && frame < 1000); ++frame) {
        f.nextTick();
        RealTimeThread::waitForHandOffs();
        f.settle();
    }
    ASSERT_TRUE(inEffect);
    EXPECT_FALSE(f.clock->isRunning()) << f.clock->clockSMPTETime().toStdString();
    EXPECT_FALSE(f.controller->isPlaying());
}
