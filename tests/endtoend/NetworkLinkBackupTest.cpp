// The program as the network link's backup of a master copy on 127.0.0.1: after each of the
// master's stops it stands where the master stopped, on the cue the stop names and at its time,
// however far its own playback ran behind.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "NMCPacket.h"
#include "QVTNMCMaster.h"
#include "Remote/KavioNMCManager.h"
#include "Zeroconf.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr double kFrame = 1.0 / 25.0;

std::int64_t frameOf(double seconds)
{
    return std::int64_t(std::floor(seconds / kFrame + 1e-6));
}

// Runs the main queue (the program's) for `milliseconds`.
void hold(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    waitFor([&] { return std::chrono::steady_clock::now() >= until; }, 10);
}

// The master copy the program follows: the test's own, sending for each of its operator's
// commands what a master copy sends (its clock's transport commands, which a backup leaves alone,
// and the cue commands). Its show runs on the test's clock: a cue stands, when stopped, at the
// time that passed since it was played, from where it was played.
class LinkMaster {
public:
    explicit LinkMaster(KavioVideoItemManager& backup) : backup_(backup) {}
    bool listening() const { return master_.isListening(); }
    std::size_t followers() const { return master_.subscriberCount(); }
    int cue() const { return cue_; }

    // "/kavio/playCueAtIndex": the jump and play to the cue, then its play from its start.
    void playCue(int cue)
    {
        sendCue(KavioNetworkLinkCommandJumpToCueAndPlay, 0.0, cue);
        cue_ = cue;
        into_ = 0.0;
        play();
    }
    // GO: the cue plays on from where it stands.
    void play()
    {
        playedNs_ = nowNs();
        sendLine(KavioNetworkLinkCommandPlay);
        sendCue(KavioNetworkLinkCommandBackupPlay, into_, cue_);
    }
    // The playing show located `into` seconds into `cue`: only the clock's locate is sent.
    void locate(int cue, double into)
    {
        cue_ = cue;
        into_ = into;
        playedNs_ = nowNs();
        sendLine(KavioNetworkLinkCommandLocate);
    }
    // The clock's stop, then the cue's with where it stands; answers that time into the cue.
    double stop()
    {
        into_ += double(nowNs() - playedNs_) * 1e-9;
        sendLine(KavioNetworkLinkCommandStop);
        sendCue(KavioNetworkLinkCommandBackupStop, into_, cue_);
        return into_;
    }

private:
    static std::int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Both copies run the same show: the backup's clock gives the master's times their text.
    std::string smpte(double seconds) const
    {
        return backup_.masterClock()->smpteRepresentationOfTime(seconds).toStdString();
    }
    void sendLine(KavioNetworkLinkCommand command)
    {
        const auto clock = backup_.masterClock();
        const auto cue = backup_.itemWithIndex(std::uint64_t(cue_));
        const double start = cue ? clock->secondsForSMPTEString(cue->originalItemStartSMPTETime()) : 0.0;
        master_.sendCommand(command, smpte(start + into_), 25, 0);
    }
    void sendCue(KavioNetworkLinkCommand command, double into, int cue)
    {
        master_.sendCommand(command, smpte(into), 25, std::uint8_t(cue));
    }

    KavioVideoItemManager& backup_;
    QVTNMCMaster master_{"Kavio", nmclink::kDefaultPort};
    int cue_ = 0;
    double into_ = 0.0;
    std::int64_t playedNs_ = 0;
};

}  // namespace

// Stops at several places of the master's show, each repeated: the backup ends stopped on the
// master's cue, its clock and the cue's own time within two frames of the master's stop.
TEST(NetworkLinkBackup, AfterAStopTheBackupStandsWhereItsMasterStopped)
{
    EndToEndRun run;
    KAVIO_LAUNCH_SHOW_OR_SKIP(run);
    KavioVideoItemManager& controller = run.controller();
    const auto clock = controller.masterClock();
    LinkMaster master(controller);
    ASSERT_TRUE(master.listening()) << "the link's port is taken";

    // The master found on the network and chosen in the masters menu.
    KavioNMCManager& link = KavioNMCManager::sharedManager();
    const auto leave = qScopeGuard([&link] {
        link.servicesChanged({});
        link.selectServer(KavioNMCMenu::kDisabled);
    });
    const QString local = QStringLiteral("127.0.0.1"), title = QStringLiteral("Kavio : 127.0.0.1");
    link.servicesChanged({{QStringLiteral("Kavio : master"), local, nmclink::kDefaultPort, {{AF_INET, local}}}});
    ASSERT_TRUE(waitFor([&] { return link.menu().titles.contains(title); }, 10)) << "the master is not listed";
    link.selectServer(title);
    ASSERT_TRUE(link.isKavioBackup());
    ASSERT_TRUE(waitFor([&] { return master.followers() == 1; }, 10)) << "the program does not follow the master";

    const struct {
        const char* what;
        void (*lead)(LinkMaster&);
    } stops[] = {
        {"after playCueAtIndex 1", [](LinkMaster& m) { m.playCue(1); hold(700); }},
        {"after playCueAtIndex 3", [](LinkMaster& m) { m.playCue(3); hold(900); }},
        {"after a locate into the next cue",
         [](LinkMaster& m) {
             m.playCue(2);
             hold(400);
             m.locate(3, 0.4);
             hold(600);
         }},
        {"after a GO where the show stood",
         [](LinkMaster& m) {
             m.playCue(2);
             hold(400);
             m.stop();
             hold(500);
             m.play();
             hold(700);
         }},
    };
    for (int repetition = 1; repetition <= 3; ++repetition) {
        for (const auto& s : stops) {
            const std::string what = std::string(s.what) + ", repetition " + std::to_string(repetition);
            s.lead(master);
            const double stoppedAt = master.stop();
            const auto cue = run.cue(master.cue());
            const auto intoCue = [&] {
                return clock->clockTime() - clock->secondsForSMPTEString(cue->originalItemStartSMPTETime());
            };
            const auto near = [&](double seconds) { return std::abs(frameOf(seconds) - frameOf(stoppedAt)) <= 2; };
            const bool stands = waitFor([&] {
                return controller.currentItem() == cue && !controller.isPlaying() && !clock->isRunning() &&
                       near(intoCue()) && near(cue->currentCMTime().seconds());
            }, 10);
            const auto current = controller.currentItem();
            EXPECT_TRUE(stands) << what << ": the master stopped " << stoppedAt << " s into cue " << master.cue()
                                << "; the backup " << (controller.isPlaying() ? "plays" : "stands") << " on cue "
                                << (current ? long(current->index()) : 0L) << ", " << intoCue() << " s into cue "
                                << master.cue() << " by its clock, the cue at " << cue->currentCMTime().seconds() << " s";
            std::printf("%s: the master stopped %.3f s into cue %d, the backup %.3f s\n", what.c_str(), stoppedAt,
                        master.cue(), intoCue());
            if (HasFatalFailure())
                return;
        }
    }
}
