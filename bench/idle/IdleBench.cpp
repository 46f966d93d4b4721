// What the program costs with a show open and stopped, beside the same program playing it: the
// process's CPU time (every thread: clocks, rendering, the GPU's rasteriser, audio, interface)
// over the same span, as a share of one core, in one run. The show is the end-to-end suite's
// (two movies with sound and a still, as the demo), its list looping so it plays throughout.
// Checked as done: while stopped the frame step renders (almost) no pass; while playing it skips
// none and renders every frame the display asks for (its frame rate over the span).
//
//   KAVIO_OWN_DISPLAY_SCREEN=1920x1080x24 scripts/run-with-own-display build/bench/idle/idle_bench [seconds, default 30]

#include "EndToEndShow.h"

#include "Controller/KavioVideoItemManager.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMTKView.h"
#include "Shell/AppDelegate.h"
#include "../LoadAverage.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What each thread of the process has used so far, by thread id, with its name: CPU seconds and
// the times it went to sleep of its own accord (each sleep ended is a wake-up).
struct ThreadTime {
    std::string name;
    double seconds = 0;
    unsigned long long sleeps = 0;
};
using ThreadTimes = std::map<long, ThreadTime>;

ThreadTimes threadTimes()
{
    ThreadTimes times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "tid (name) state ppid ...": the name may hold spaces, so the fields after it are
        // counted from its closing parenthesis; utime and stime are the 14th and 15th fields.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        for (int i = 3; i < 14 && rest >> field; ++i) {
        }
        unsigned long long user = 0, system = 0;
        rest >> user >> system;
        ThreadTime& time = times[std::stol(entry.path().filename().string())];
        time.name = line.substr(open + 1, close - open - 1);
        time.seconds = double(user + system) / tick;
        std::ifstream status(entry.path() / "status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                time.sleeps = std::stoull(line.substr(line.find(':') + 1));
    }
    return times;
}

struct ThreadShare {
    std::string name;
    double core = 0;  // share of one core
    double wakeups = 0;  // a second
};

// Each thread name's share of one core and wake-ups over a span, largest share first: threads
// that came and went within the span are not seen, those that ended in it are not counted.
std::vector<ThreadShare> threadShares(const ThreadTimes& before, const ThreadTimes& after, double seconds)
{
    std::map<std::string, ThreadShare> byName;
    for (const auto& [id, time] : after) {
        const auto earlier = before.find(id);
        const bool known = earlier != before.end();
        ThreadShare& share = byName[time.name];
        share.name = time.name;
        share.core += (time.seconds - (known ? earlier->second.seconds : 0.0)) / seconds;
        share.wakeups += double(time.sleeps - (known ? earlier->second.sleeps : 0)) / seconds;
    }
    std::vector<ThreadShare> shares;
    for (const auto& [name, share] : byName)
        if (share.core > 0 || share.wakeups >= 1)
            shares.push_back(share);
    std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.core > b.core; });
    return shares;
}

struct Span {
    double core = 0;  // CPU seconds per wall second
    double seconds = 0;  // wall time measured
    std::uint64_t passes = 0, skipped = 0;
    std::vector<ThreadShare> threads;  // by thread name
};

void printThreads(const Span& span)
{
    std::printf("    by thread (share of one core, wake-ups a second):");
    for (const ThreadShare& thread : span.threads)
        std::printf(" %s %.2f %% %.0f/s;", thread.name.c_str(), thread.core * 100, thread.wakeups);
    std::printf("\n");
}

// Runs the program's event loop for `seconds`, measuring around it (a test's wait would poll
// the main thread a hundred times a second, a cost the program does not have).
Span measure(QVTMTKView& preview, double seconds)
{
    const ThreadTimes threads = threadTimes();
    const double cpu = cpuSeconds(), wall = wallSeconds();
    const std::uint64_t passes = preview.renderedPassCount(), skipped = preview.skippedPassCount();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double span = wallSeconds() - wall;
    return {(cpuSeconds() - cpu) / span, span, preview.renderedPassCount() - passes,
            preview.skippedPassCount() - skipped, threadShares(threads, threadTimes(), span)};
}

int run(double seconds)
{
    EndToEndRun run;
    if (!run.available()) {
        std::fprintf(stderr, "cannot run: %s\n", run.reason().c_str());
        return 1;
    }
    const QVariantMap root = loopingShowProject(run.media);
    const QString project = run.env.dir.filePath("Idle.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    run.output.reset();  // the harness's frame recorder reads frames back: not the program's cost
    KavioVideoItemManager& controller = run.controller();
    QVTMTKView* preview = run.app().outlets().preview;
    if (!preview || controller.items()->empty()) {
        std::fprintf(stderr, "the show did not load\n");
        return 1;
    }
    const int fps = controller.renderClock()->renderingFPS();
    waitFor([] { return false; }, 2.0);  // what the launch started settles
    const std::string loadBefore = loadAverage();

    const Span stopped = measure(*preview, seconds);
    run.osc.send("/kavio/togglePlay");
    if (!waitFor([&] { return controller.isPlaying(); }, 10)) {
        std::fprintf(stderr, "the show did not start\n");
        return 1;
    }
    const Span playing = measure(*preview, seconds);
    const bool stillPlaying = controller.isPlaying();
    run.osc.send("/kavio/stop");
    waitFor([&] { return !controller.isPlaying(); }, 10);

    std::printf("Whole-program CPU over %.0f s each, render clock at %d fps, load average %s before, %s after\n",
                seconds, fps, loadBefore.c_str(), loadAverage().c_str());
    std::printf("  stopped: %6.1f %% of one core; passes rendered %llu, frames skipped %llu\n", stopped.core * 100,
                static_cast<unsigned long long>(stopped.passes), static_cast<unsigned long long>(stopped.skipped));
    printThreads(stopped);
    // The display asks for a frame every period: a playing show renders each of them.
    const double asked = playing.seconds * fps;
    std::printf("  playing: %6.1f %% of one core; passes rendered %llu of %.0f the display asked (%.1f a second), "
                "frames skipped %llu (still playing at the end: %s)\n",
                playing.core * 100, static_cast<unsigned long long>(playing.passes), asked,
                double(playing.passes) / playing.seconds, static_cast<unsigned long long>(playing.skipped),
                stillPlaying ? "yes" : "NO");
    printThreads(playing);
    std::printf("  stopped / playing: %.3f\n", playing.core > 0 ? stopped.core / playing.core : 0.0);
    // Done as claimed: a stopped show renders (almost) nothing; a playing one skips no frame and
    // renders every frame the display asked for (a frame's grace at each end of the span).
    const bool idle = stopped.passes <= std::uint64_t(fps);
    const bool followed = playing.skipped == 0 && double(playing.passes) >= asked - 2.0;
    if (!idle)
        std::fprintf(stderr, "the stopped show kept rendering\n");
    if (!followed || !stillPlaying)
        std::fprintf(stderr, "the playing show did not render its frames\n");
    return idle && followed && stillPlaying ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return run(argc > 1 ? std::atof(argv[1]) : 30.0);
}
