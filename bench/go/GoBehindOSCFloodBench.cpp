// A stop behind a flood of OSC cue actions, in the program as the operator runs it (the
// end-to-end suite's harness: its window, clocks, render thread and audio on the test X and
// PulseAudio servers; OSC on UDP 51000): while the looping show plays and the main thread is held
// (as a busy interface holds it), a controller sends movie B's loop on and off 1,024 times; once
// the program has taken them all in, "/kavio/stop". Timed from the stop's sending to
// the show standing stopped, beside a stop with nothing queued in the same run, timed the same
// way, and beside the bare library's part of the same work: a liblo server of the bench's own
// taking the same datagrams, timed from the stop's sending to its handler. Checked as done: the
// show stopped, and the cue's loop ended as the last action asked (the bare server: it took the
// stop, and its loop flag reads as the last action asked).
// Then, with the global transition on, a stop behind 1,024 OSC GOs ("/kavio/playCueAtIndex", cues 1
// and 2 in turn) beside a stop after one GO: timed to the clock standing and to the crossover the
// last GO began being over; checked as done: the show stands on the last GO's cue.
//
// Usage (the harness's X server):
//   KAVIO_OWN_DISPLAY_SCREEN=640x360x24 scripts/run-with-own-display build/bench/go/go_osc_flood_bench [samples, default 10]

#include "EndToEndShow.h"
#include "GoBenchSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioButtonInterface.h"
#include "MainPostLimit.h"
#include "Shell/AppDelegate.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <atomic>
#include <cstring>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

using GoBench::Clock;

constexpr int kActions = MainPostLimit::kPeerCommands;

bool stoodStill(KavioVideoItemManager& controller, bool playing)
{
    return DispatchQueue::runMainUntil(
        [&] { return controller.isPlaying() == playing && controller.masterClock()->isRunning() == playing; }, 30.0);
}

// Waits, without running the main queue, until the program has taken in every datagram sent
// before: `cue`'s saturation, which OSC sets off the main thread, reads `marker`.
bool takenIn(EndToEndRun& run, const std::shared_ptr<KavioVideoItem>& cue, float marker)
{
    run.osc.send("/kavio/" + std::to_string(cue->index()) + "/saturation", marker);
    for (int i = 0; i < 6000 && cue->saturation() != marker; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cue->saturation() == marker;
}

// One sample: the show plays; with the main thread (this one) held, `actions` loop actions on
// cue 2 (off, on, ..., on) are sent and taken in; then the stop, timed in ms from its sending to
// the show standing stopped.
double stopBehind(EndToEndRun& run, int actions)
{
    static float marker = 0.0f;
    KavioVideoItemManager& controller = run.controller();
    run.osc.send("/kavio/play");
    check(stoodStill(controller, true), "the show plays");
    const auto cue = run.cue(2);
    const std::string address = "/kavio/2";
    for (int i = 1; i <= actions; ++i) {
        run.osc.send(address + (i % 2 ? "/loopOff" : "/loopOn"));
        // A few hundred datagrams wait in the kernel for a reader that falls behind.
        if (i % 100 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    marker = marker < 0.5f ? 0.75f : 0.25f;
    check(takenIn(run, run.cue(3), marker), "the program took the actions in");
    const Clock::time_point sentAt = Clock::now();
    run.osc.send("/kavio/stop");
    Clock::time_point stoppedAt;
    const bool stopped = DispatchQueue::runMainUntil([&] {
        stoppedAt = Clock::now();
        return !controller.isPlaying() && !controller.masterClock()->isRunning();
    }, 60.0);
    check(stopped, "the stop took effect within 60 s");
    const bool lastOn = actions > 0 && actions % 2 == 0;
    check(DispatchQueue::runMainUntil([&] { return cue->isLooping() == lastOn; }, 60.0),
          "the cue's loop ended as the last action asked");
    run.osc.send(address + "/loopOff");
    check(DispatchQueue::runMainUntil([&] { return !cue->isLooping(); }, 60.0), "the cue's loop went off again");
    return std::chrono::duration<double, std::milli>(stoppedAt - sentAt).count();
}

// The reference: a liblo server thread on a free port of 127.0.0.1, as a bare OSC receiver is
// written; a loop action sets a flag, the stop another, as the program's fold keeps a value.
class BareOSCReceiver {
public:
    BareOSCReceiver() : server_(lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr))
    {
        check(server_ != nullptr, "the bare OSC server was made");
        lo_server_thread_add_method(server_, "/kavio/2/loopOn", "", onLoop<true>, this);
        lo_server_thread_add_method(server_, "/kavio/2/loopOff", "", onLoop<false>, this);
        lo_server_thread_add_method(server_, "/kavio/stop", "", onStop, this);
        lo_server_thread_start(server_);
    }
    ~BareOSCReceiver() { lo_server_thread_free(server_); }
    std::uint16_t port() const { return std::uint16_t(lo_server_thread_get_port(server_)); }

    // One sample, as stopBehind's: `actions` loop actions sent and taken in, then the stop,
    // timed in ms from its sending to its handler having run.
    double stopBehind(OSCSender& osc, int actions)
    {
        stopped_ = false;
        const int before = taken_;
        for (int i = 1; i <= actions; ++i) {
            osc.send(std::string("/kavio/2") + (i % 2 ? "/loopOff" : "/loopOn"));
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        check(DispatchQueue::runMainUntil([&] { return taken_ == before + actions; }, 60.0),
              "the bare server took the actions in");
        const Clock::time_point sentAt = Clock::now();
        osc.send("/kavio/stop");
        Clock::time_point stoppedAt;
        check(DispatchQueue::runMainUntil([&] {
            stoppedAt = Clock::now();
            return stopped_.load();
        }, 60.0), "the bare server took the stop");
        check(actions == 0 || loop_ == (actions % 2 == 0), "the bare server's loop is as the last action asked");
        return std::chrono::duration<double, std::milli>(stoppedAt - sentAt).count();
    }

private:
    template <bool On>
    static int onLoop(const char*, const char*, lo_arg**, int, lo_message, void* self)
    {
        static_cast<BareOSCReceiver*>(self)->loop_ = On;
        ++static_cast<BareOSCReceiver*>(self)->taken_;
        return 0;
    }
    static int onStop(const char*, const char*, lo_arg**, int, lo_message, void* self)
    {
        static_cast<BareOSCReceiver*>(self)->stopped_ = true;
        return 0;
    }

    lo_server_thread server_;
    std::atomic<int> taken_{0};
    std::atomic<bool> loop_{false}, stopped_{false};
};

std::vector<char> playCueAtIndex(std::uint64_t index)
{
    std::vector<char> datagram;
    putOSCString(datagram, "/kavio/playCueAtIndex");
    putOSCString(datagram, ",i");
    for (const int shift : {24, 16, 8, 0})
        datagram.push_back(char((index >> shift) & 0xFF));
    return datagram;
}

struct CrossoverStop {
    double clockStopped = 0.0;  // ms from the stop's sending
    double standing = 0.0;      // and to no crossover running
};

// One sample with the global transition on: the show plays cue 1; with the main thread held,
// `gos` GOs to cues 2 and 1 in turn (or one GO), the last to cue 2, taken in; then the stop.
CrossoverStop stopBehindGos(EndToEndRun& run, int gos)
{
    static float marker = 0.0f;
    KavioVideoItemManager& controller = run.controller();
    const auto crossing = [&] { return controller.isProcessingGlobalTransition() || controller.willProcessingGlobalTransition(); };
    run.osc.send(playCueAtIndex(1));
    check(DispatchQueue::runMainUntil([&] {
        return controller.isPlaying() && controller.masterClock()->isRunning() && !crossing() &&
               controller.currentItem() == run.cue(1);
    }, 30.0), "the show plays cue 1");
    for (int i = 1; i < gos; ++i)
        run.osc.send(playCueAtIndex(i % 2 ? 2 : 1));
    run.osc.send(playCueAtIndex(2));
    marker = marker < 0.5f ? 0.75f : 0.25f;
    check(takenIn(run, run.cue(3), marker), "the program took the GOs in");
    const Clock::time_point sentAt = Clock::now();
    run.osc.send("/kavio/stop");
    std::optional<Clock::time_point> clockStoppedAt;
    Clock::time_point standingAt;
    const bool stood = DispatchQueue::runMainUntil([&] {
        standingAt = Clock::now();
        const bool stopped = !controller.isPlaying() && !controller.masterClock()->isRunning();
        if (stopped && !clockStoppedAt)
            clockStoppedAt = standingAt;
        return stopped && !crossing();
    }, 60.0);
    check(stood, "the show stood within 60 s");
    check(controller.currentItem() == run.cue(2), "the show stands on the last GO's cue");
    const auto ms = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - sentAt).count(); };
    return {ms(*clockStoppedAt), ms(standingAt)};
}

void reportWithin(const char* name, const std::vector<double>& times)
{
    GoBench::report(name, times);
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf("%-46s %s (worst %.0f ms, target 1000 ms)\n", "", worst <= 1000.0 ? "within" : "OVER", worst);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);  // the harness reports through GoogleTest's checks
    // As the program: Qt's OpenGL contexts share objects with the GPU device's.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    EndToEndRun run;
    if (!run.available()) {
        std::fprintf(stderr, "cannot run: %s\n", run.reason().c_str());
        return 1;
    }
    const QString project = run.env.dir.filePath("LoopingShow.kavio2");
    writeProjectFile(project, loopingShowProject(run.media));
    run.launch(project);
    check(!testing::Test::HasFatalFailure() && run.output, "the show launched");

    std::vector<double> reference, behind, bare;
    BareOSCReceiver bareReceiver;
    OSCSender toBare(bareReceiver.port());
    for (int i = 0; i < samples; ++i) {
        reference.push_back(stopBehind(run, 0));
        behind.push_back(stopBehind(run, kActions));
        bare.push_back(bareReceiver.stopBehind(toBare, kActions));
    }
    // The same show with the global transition on, as the operator switches it.
    AppDelegate& app = run.app();
    KavioButtonInterface* crossovers = app.outlets().globalTransitionButton;
    check(crossovers != nullptr, "the global transition button is there");
    crossovers->setState(1);
    app.toggleGlobalTransition();
    std::vector<double> oneGo[2], manyGos[2];
    for (int i = 0; i < samples; ++i) {
        for (const auto& [gos, rows] : {std::pair{1, &oneGo}, std::pair{kActions, &manyGos}}) {
            const CrossoverStop stop = stopBehindGos(run, gos);
            (*rows)[0].push_back(stop.clockStopped);
            (*rows)[1].push_back(stop.standing);
        }
    }
    run.terminate();
    GoBench::reportHeader("OSC stop, looping show playing");
    reportWithin("reference: stop, nothing queued", reference);
    reportWithin("bare liblo server: stop behind 1,024 actions", bare);
    reportWithin("stop behind 1,024 OSC cue actions", behind);
    GoBench::reportHeader("OSC stop, global transition on: to the clock standing");
    reportWithin("reference: stop after one GO", oneGo[0]);
    reportWithin("stop behind 1,024 OSC GOs", manyGos[0]);
    GoBench::reportHeader("OSC stop, global transition on: to the crossover over");
    reportWithin("reference: stop after one GO", oneGo[1]);
    reportWithin("stop behind 1,024 OSC GOs", manyGos[1]);
    return 0;
}
