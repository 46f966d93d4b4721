// The program as the network link's backup of a master copy on 127.0.0.1: after each of the
// master's stops it stands where the master stopped, on the cue the stop names and at its time,
// however far its own playback ran behind.

#include "LinkMaster.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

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

    const auto leave = qScopeGuard([] { LinkMaster::leave(); });
    master.beFollowed();
    if (HasFatalFailure())
        return;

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
