// A stop behind a flood of OSC cue actions, in the program as the operator runs it (the
// end-to-end suite's harness: its window, clocks, render thread and audio on the test X and
// PulseAudio servers; OSC on UDP 51000): while the looping show plays, a controller's thread sends
// a cue's loop on and off 1,024 times and then "/kavio/stop". Timed from the stop's sending to the
// show standing stopped, beside a stop with nothing queued in the same run, timed the same way.
// Checked as done: the show stopped, and the cue's loop ended as the last action asked.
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

#include <atomic>
#include <thread>

namespace {

using GoBench::Clock;

constexpr int kActions = MainPostLimit::kPeerCommands;

bool stoodStill(KavioVideoItemManager& controller, bool playing)
{
    return DispatchQueue::runMainUntil(
        [&] { return controller.isPlaying() == playing && controller.masterClock()->isRunning() == playing; }, 30.0);
}

// One sample: the show plays, `actions` loop actions on cue 2 (off, on, ..., on) and a stop come
// from a thread of their own while the main thread runs as the program's does; the stop's time
// in ms from its sending to the show standing stopped.
double stopBehind(EndToEndRun& run, int actions)
{
    KavioVideoItemManager& controller = run.controller();
    run.osc.send("/kavio/play");
    check(stoodStill(controller, true), "the show plays");
    std::atomic<bool> sent{false};
    Clock::time_point sentAt;
    std::thread controllerThread([&] {
        OSCSender osc;
        for (int i = 1; i <= actions; ++i) {
            osc.send(i % 2 ? "/kavio/2/loopOff" : "/kavio/2/loopOn");
            // A few hundred datagrams wait in the kernel for a reader that falls behind.
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sentAt = Clock::now();
        sent = true;
        osc.send("/kavio/stop");
    });
    Clock::time_point stoppedAt;
    const bool stopped = DispatchQueue::runMainUntil([&] {
        stoppedAt = Clock::now();
        return sent && !controller.isPlaying() && !controller.masterClock()->isRunning();
    }, 60.0);
    controllerThread.join();
    check(stopped, "the stop took effect");
    const bool lastOn = actions > 0 && actions % 2 == 0;
    check(DispatchQueue::runMainUntil([&] { return run.cue(2)->isLooping() == lastOn; }, 60.0),
          "the cue's loop ended as the last action asked");
    run.osc.send("/kavio/2/loopOff");
    check(DispatchQueue::runMainUntil([&] { return !run.cue(2)->isLooping(); }, 60.0), "the cue's loop went off again");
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
