// A stop behind a flood of OSC cue actions, in the program as the operator runs it (the
// end-to-end suite's harness: its window, clocks, render thread and audio on the test X and
// PulseAudio servers; OSC on UDP 51000): while the looping show plays and the main thread is held
// (as a busy interface holds it), a controller sends movie B's loop on and off 1,024 times; once
// the program has taken them all in, "/kavio/stop". Timed from the stop's sending to
// the show standing stopped, beside a stop with nothing queued in the same run, timed the same
// way. Checked as done: the show stopped, and the cue's loop ended as the last action asked.
//
// Usage (the harness's X server):
//   KAVIO_OWN_DISPLAY_SCREEN=640x360x24 scripts/run-with-own-display build/bench/go/go_osc_flood_bench [samples, default 10]

#include "EndToEndShow.h"
#include "GoBenchSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "MainPostLimit.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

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

    std::vector<double> reference, behind;
    for (int i = 0; i < samples; ++i) {
        reference.push_back(stopBehind(run, 0));
        behind.push_back(stopBehind(run, kActions));
    }
    run.terminate();

    GoBench::reportHeader("OSC stop, looping show playing");
    const struct {
        const char* name;
        const std::vector<double>& times;
    } rows[] = {{"reference: stop, nothing queued", reference}, {"stop behind 1,024 OSC cue actions", behind}};
    for (const auto& row : rows) {
        GoBench::report(row.name, row.times);
        const double worst = *std::max_element(row.times.begin(), row.times.end());
        std::printf("%-46s %s (worst %.0f ms, target 1000 ms)\n", "", worst <= 1000.0 ? "within" : "OVER", worst);
    }
    return 0;
}
