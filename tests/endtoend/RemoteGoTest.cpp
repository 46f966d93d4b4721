// A remote "go to a cue, then play", as a show controller sends it: the cue plays from its start,
// and the show time and the cue's own time agree, however close the two commands come.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "ZelmoraServer.h"
#include "../hyperdeck/HyperDeckTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr double kFrame = 1.0 / 25.0;

void sendJumpToCueWithName(OSCSender& osc, const QString& name)
{
    std::vector<char> datagram;
    putOSCString(datagram, "/kavio/jumpToCueWithName");
    putOSCString(datagram, ",s");
    putOSCString(datagram, name.toStdString());
    osc.send(datagram);
}

// Runs the main queue for `milliseconds` (none: not at all).
void pause(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    waitFor([&] { return std::chrono::steady_clock::now() >= until; }, 10);
}

// Seconds into the cue by the show's clock, and by the cue's own time.
struct Agreement {
    double byClock = 0, byCue = 0;
};

Agreement agreementOf(KavioVideoItemManager& controller, const std::shared_ptr<KavioVideoItem>& cue)
{
    const auto clock = controller.masterClock();
    return {clock->clockTime() - clock->secondsForSMPTEString(cue->originalItemStartSMPTETime()),
            cue->currentCMTime().seconds()};
}

// The clock counts continuously, a still's time a frame at each tick: they are compared as frames.
std::int64_t frameOf(double seconds)
{
    return std::int64_t(std::floor(seconds / kFrame + 1e-6));
}

// Movie B's pictures since output frame `before`: its bar codes 100.. from its start, climbing.
void expectMovieMovesFromItsStart(EndToEndRun& run, std::size_t before, const std::string& what)
{
    int first = -1, last = -1;
    std::string codes;
    for (std::size_t i = before; i < run.output->count(); ++i) {
        const int code = run.output->at(i).code();
        codes += std::to_string(code) + " ";
        if (code >= 100 && code < 150) {
            if (first < 0)
                first = code;
            last = code;
        }
    }
    EXPECT_GE(first, 100) << what << ": the movie never showed: " << codes;
    EXPECT_LE(first, 103) << what << ": the movie did not show from its start: " << codes;
    EXPECT_GE(last - first, 15) << what << ": the picture did not move: " << codes;
}

// Sends a command and reads its reply up to `end` while the main queue runs: the program's
// answers may need the main thread, which this test's thread is.
std::string pumpedCommand(HyperDeckTestClient& deck, const std::string& line, const std::string& end = "\r\n")
{
    deck.send(line + "\r\n");
    std::string reply;
    waitFor([&] {
        reply = deck.readUntil(end, 0.002);
        return !reply.empty();
    }, 10);
    return reply;
}

// The GOs of the tests: movie B and the still, the commands 0, 100 and 1000 ms apart.
struct GoCase {
    std::shared_ptr<KavioVideoItem> cue;
    int apartMs;
    std::string what() const { return cue->cueName().toStdString() + ", " + std::to_string(apartMs) + " ms apart"; }
};

std::vector<GoCase> goCases(EndToEndRun& run)
{
    std::vector<GoCase> cases;
    for (const int apartMs : {0, 100, 1000})
        for (const int index : {2, 4})
            cases.push_back({run.cue(index), apartMs});
    return cases;
}

// After the GO: the cue reaches a second into itself, the show time agreeing within a frame,
// and movie B shows its pictures from its start on.
void expectCuePlaysFromItsStart(EndToEndRun& run, const GoCase& c, std::size_t before)
{
    KavioVideoItemManager& controller = run.controller();
    ASSERT_TRUE(waitFor([&] { return c.cue->currentCMTime().seconds() >= 1.0; }, 10))
        << c.what() << ": the cue stands still at " << c.cue->currentCMTime().seconds() << " s";
    const Agreement a = agreementOf(controller, c.cue);
    EXPECT_TRUE(controller.masterClock()->isRunning()) << c.what();
    EXPECT_LE(std::abs(frameOf(a.byClock) - frameOf(a.byCue)), 1)
        << c.what() << ": the show time (" << a.byClock << " s) and the cue's time (" << a.byCue << " s) differ";
    EXPECT_NEAR(a.byCue, 1.0, 0.5) << c.what() << ": the cue did not play from its start";
    if (c.cue == run.cue(2))
        expectMovieMovesFromItsStart(run, before, c.what());
    std::printf("%s: clock %.3f s into the cue, cue %.3f s\n", c.what().c_str(), a.byClock, a.byCue);
}

}  // namespace

TEST(RemoteGo, JumpThenPlayOverOSCPlaysTheCueFromItsStart)
{
    EndToEndRun run;
    KAVIO_LAUNCH_SHOW_OR_SKIP(run);
    KavioVideoItemManager& controller = run.controller();
    for (const GoCase& c : goCases(run)) {
        run.osc.send("/kavio/stop");
        ASSERT_TRUE(waitFor([&] { return !controller.isPlaying() && !controller.masterClock()->isRunning(); }, 10)) << c.what();
        const std::size_t before = run.output->count();
        sendJumpToCueWithName(run.osc, c.cue->cueName());
        pause(c.apartMs);
        run.osc.send("/kavio/play");
        ASSERT_TRUE(waitFor([&] { return controller.isPlaying() && controller.currentItem() == c.cue; }, 10))
            << c.what() << ": the show did not play the cue";
        expectCuePlaysFromItsStart(run, c, before);
        if (HasFatalFailure())
            return;
    }
    run.osc.send("/kavio/stop");
    waitFor([&] { return !controller.isPlaying(); }, 10);
}

// Stop and play sent back to back end in the state the last one asks, the clock and the show
// agreeing.
TEST(RemoteGo, StopAndPlayBackToBackEndAsTheLastAsks)
{
    EndToEndRun run;
    KAVIO_LAUNCH_SHOW_OR_SKIP(run);
    KavioVideoItemManager& controller = run.controller();
    run.go();
    if (HasFatalFailure())
        return;
    const auto settled = [&](bool playing) {
        return waitFor([&] {
            return controller.isPlaying() == playing && controller.masterClock()->isRunning() == playing;
        }, 10);
    };
    for (const int apartMs : {0, 1}) {
        for (int repetition = 0; repetition < 50; ++repetition) {
            const bool endPlaying = repetition % 2 == 0;
            run.osc.send(endPlaying ? "/kavio/stop" : "/kavio/play");
            if (apartMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
            run.osc.send(endPlaying ? "/kavio/play" : "/kavio/stop");
            ASSERT_TRUE(settled(endPlaying)) << apartMs << " ms apart, repetition " << repetition << ": the show "
                                             << (controller.isPlaying() ? "plays" : "stands") << ", the clock "
                                             << (controller.masterClock()->isRunning() ? "runs" : "stands");
        }
    }
    run.osc.send("/kavio/stop");
    settled(false);
}

// The same GO from a HyperDeck-protocol controller: "goto: clip id:", then "play".
TEST(RemoteGo, GotoClipThenPlayOverTheHyperDeckProtocolPlaysTheClip)
{
    EndToEndRun run;
    KAVIO_LAUNCH_SHOW_OR_SKIP(run);
    KavioVideoItemManager& controller = run.controller();
    ASSERT_TRUE(waitFor([] { return ZelmoraServer::sharedServer().port() != 0; }, 10)) << "the HyperDeck server does not listen";
    HyperDeckTestClient deck(ZelmoraServer::sharedServer().port());
    ASSERT_TRUE(deck.connected());
    deck.reply();  // the greeting
    for (const GoCase& c : goCases(run)) {
        EXPECT_NE(pumpedCommand(deck, "stop").find("200"), std::string::npos) << c.what();
        ASSERT_TRUE(waitFor([&] { return !controller.isPlaying() && !controller.masterClock()->isRunning(); }, 10)) << c.what();
        const std::size_t before = run.output->count();
        const std::string reply = pumpedCommand(deck, "goto: clip id: " + std::to_string(c.cue->index()));
        EXPECT_NE(reply.find("200"), std::string::npos) << c.what() << ": " << reply;
        EXPECT_EQ(controller.currentItem().get(), c.cue.get()) << c.what() << ": the goto was not in effect when answered";
        pause(c.apartMs);
        EXPECT_NE(pumpedCommand(deck, "play").find("200"), std::string::npos) << c.what();
        expectCuePlaysFromItsStart(run, c, before);
        if (HasFatalFailure())
            return;
        const std::string info = pumpedCommand(deck, "transport info", "\r\n\r\n");
        EXPECT_NE(info.find("status: play"), std::string::npos) << c.what() << ": " << info;
        EXPECT_NE(info.find("clip id: " + std::to_string(c.cue->index())), std::string::npos) << c.what() << ": " << info;
    }
    pumpedCommand(deck, "stop");
    waitFor([&] { return !controller.isPlaying(); }, 10);
}
