// What the program costs with a show open and stopped, in two modes.
//
// Stopped and playing (the default): the process's CPU time (every thread: clocks, rendering,
// the GPU's rasteriser, audio, interface) over the same span, as a share of one core, in one run,
// the show stopped and then playing. The show is the end-to-end suite's (two movies with sound
// and a still, as the demo), its list looping so it plays throughout. Checked as done: while
// stopped the frame step renders (almost) no pass; while playing it skips none and renders every
// frame the display asks for (its frame rate over the span).
//
//   KAVIO_OWN_DISPLAY_SCREEN=1920x1080x24 scripts/run-with-own-display build/bench/idle/idle_bench [seconds, default 30]
//
// After a long show opens: idle_bench shows [cues ...] (default 100 500 2000). Each count runs in
// a process of its own: the program with its window opens a project of that many movie cues on
// as many distinct files (1080p, two seconds, with a tone) and stays stopped. Per show: the time
// until the load ended, the time until what the open leaves behind (every cue's thumbnail and
// waveform) was made, the process's share of one core from 30 s to 40 s after the open, and its
// resident memory at 40 s. Beside it, in the same run: a bare Qt window holding the same file
// list, measured alike. An empty show and an empty list give the base the memory per cue is
// counted from. Targets: <= 5 % of a core from 30 s after the open of 500 cues, <= 2 MB per idle
// cue at every count; checked as done: every cue made, each with its thumbnail and waveform.
//
//   KAVIO_OWN_DISPLAY_SCREEN=1920x1080x24 scripts/run-with-own-display build/bench/idle/idle_bench shows

#include "EndToEndShow.h"
#include "PulseAudioTestServer.h"

#include "Controller/KavioVideoItemManager.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMTKView.h"
#include "Shell/AppDelegate.h"
#include "../LoadAverage.h"
#include "../MovieFiles.h"

#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QProcess>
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

// --- After a long show opens ------------------------------------------------------------------

// The span the open's leftovers are measured over, from the open: they are to have ended by its
// start.
constexpr double kSettledAfter = 30.0;
constexpr double kSpanSeconds = 10.0;

// The event loop runs until `seconds` after `start`, as the program's own would.
void runUntil(double start, double seconds)
{
    const double left = start + seconds - wallSeconds();
    if (left <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(int(left * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Prints "idle <cues> <loaded s> <prepared s> <core share> <MB>" and the busiest threads of the
// span.
void report(int cues, double loaded, double prepared, double start, const ThreadTimes& before, double cpuBefore)
{
    const double span = wallSeconds() - start - kSettledAfter;
    const double core = (cpuSeconds() - cpuBefore) / span;
    std::printf("idle %d %.3f %.3f %.5f %.3f\n", cues, loaded, prepared, core, residentMB());
    Span shares;
    shares.threads = threadShares(before, threadTimes(), span);
    shares.threads.resize(std::min<std::size_t>(shares.threads.size(), 6));
    printThreads(shares);
    std::fflush(stdout);
}

// The program opens a project of `count` movie cues and stays stopped.
int runIdleShow(int count, const QString& folder)
{
    const QStringList movies = makeMovies(folder, count);
    EndToEndRun run;
    check(run.available(), "the sound server for the program");
    const QVariantMap playlist = moviePlaylist(movies);
    const QString project = run.env.dir.filePath(QStringLiteral("Movies.kavio2"));
    writeProjectFile(project, {{QStringLiteral("playlistData"), playlist}});
    run.program_ = std::make_unique<ShellTestProgram>(run.env);
    run.program_->launch();
    AppDelegate& app = run.app();
    DispatchQueue::runMainUntil([] { return false; }, 1.0);

    // Watched twice a second: the program's own event loop runs meanwhile.
    double loaded = -1, prepared = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto list = run.controller().items();
        if (loaded < 0 && !app.isLoadingProject() && list && int(list->size()) == count)
            loaded = wallSeconds();
        if (loaded >= 0 && prepared < 0 && std::all_of(list->begin(), list->end(), [](const auto& cue) {
                return cue->thumbnailImage() && cue->audioWaveform() && !cue->isBuildingAudioWaveform();
            }))
            prepared = wallSeconds();
    });
    const double start = wallSeconds();
    app.loadProjectWithURL(project);
    watch.start(500);
    runUntil(start, kSettledAfter);
    const ThreadTimes before = threadTimes();
    const double cpu = cpuSeconds();
    runUntil(start, kSettledAfter + kSpanSeconds);
    check(loaded >= 0, "the show loaded");
    check(count == 0 || prepared >= 0, "every cue's thumbnail and waveform made");
    report(count, loaded - start, count == 0 ? 0 : prepared - start, start, before, cpu);
    PulseAudioTestServer::stop();
    std::_Exit(0);
}

// The reference: a bare Qt window listing the same files, measured alike.
int runIdleList(int count, const QString& folder)
{
    const QStringList movies = makeMovies(folder, count);
    const double start = wallSeconds();
    QListWidget list;
    list.addItems(movies);
    list.resize(800, 600);
    list.show();
    runUntil(start, kSettledAfter);
    const ThreadTimes before = threadTimes();
    const double cpu = cpuSeconds();
    runUntil(start, kSettledAfter + kSpanSeconds);
    check(list.count() == count, "every file listed");
    report(count, 0, 0, start, before, cpu);
    std::_Exit(0);
}

struct IdleFigures {
    int cues = 0;
    double loaded = 0, prepared = 0, core = 0, residentMB = 0;
};

IdleFigures childIdle(const QString& mode, int count, const QString& folder)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode, QString::number(count), folder});
    check(child.waitForFinished(1800000) && child.exitCode() == 0, "idle show ran");
    IdleFigures figures;
    bool reported = false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("idle "))
            reported = std::sscanf(line.constData(), "idle %d %lf %lf %lf %lf", &figures.cues, &figures.loaded,
                                   &figures.prepared, &figures.core, &figures.residentMB) == 5;
        else if (!line.isEmpty())
            std::printf("  %s %d: %s\n", mode == QLatin1String("idleshow") ? "program" : "bare list", count,
                        line.trimmed().constData());
    }
    check(reported && figures.cues == count, "idle figures reported");
    return figures;
}

int runShows(const std::vector<int>& counts)
{
    const ScratchFolder folder;
    const std::string loadBefore = loadAverage();
    const IdleFigures baseShow = childIdle(QStringLiteral("idleshow"), 0, folder.path());
    const IdleFigures baseList = childIdle(QStringLiteral("idlelist"), 0, folder.path());
    std::vector<std::pair<IdleFigures, IdleFigures>> figures;
    for (const int count : counts)
        figures.emplace_back(childIdle(QStringLiteral("idleshow"), count, folder.path()),
                             childIdle(QStringLiteral("idlelist"), count, folder.path()));
    std::printf("movie cues (1920x1080, 2 s, AAC tone), the program with its window opening the show and left "
                "stopped,\nbeside a bare Qt window listing the same files; CPU from %.0f s to %.0f s after the open; "
                "load average %s before, %s after\n",
                kSettledAfter, kSettledAfter + kSpanSeconds, loadBefore.c_str(), loadAverage().c_str());
    std::printf("%6s %9s %11s %9s %10s %11s   %9s %10s %11s\n", "cues", "loaded s", "prepared s", "CPU %",
                "memory MB", "MB per cue", "bare CPU %", "bare MB", "bare MB/cue");
    std::printf("%6d %9.1f %11s %9.2f %10.1f %11s   %9.2f %10.1f %11s\n", 0, baseShow.loaded, "-",
                baseShow.core * 100, baseShow.residentMB, "-", baseList.core * 100, baseList.residentMB, "-");
    bool ok = true;
    for (const auto& [show, list] : figures) {
        const double perCue = (show.residentMB - baseShow.residentMB) / show.cues;
        const double barePerCue = (list.residentMB - baseList.residentMB) / list.cues;
        const bool idle = show.cues != 500 || show.core <= 0.05;
        ok = ok && idle && perCue <= 2.0;
        std::printf("%6d %9.1f %11.1f %9.2f %10.1f %11.3f   %9.2f %10.1f %11.4f   %s\n", show.cues, show.loaded,
                    show.prepared, show.core * 100, show.residentMB, perCue, list.core * 100, list.residentMB,
                    barePerCue, idle && perCue <= 2.0 ? "ok" : "OVER");
    }
    std::printf("targets: <= 5 %% of a core from %.0f s after opening 500 cues, <= 2 MB per idle cue: %s\n",
                kSettledAfter, ok ? "ok" : "OVER");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if ((mode == QLatin1String("idleshow") || mode == QLatin1String("idlelist")) && argc > 3) {
        const int count = std::max(0, std::atoi(argv[2]));
        const QString folder = QString::fromLocal8Bit(argv[3]);
        return mode == QLatin1String("idleshow") ? runIdleShow(count, folder) : runIdleList(count, folder);
    }
    if (mode == QLatin1String("shows")) {
        std::vector<int> counts;
        for (int i = 2; i < argc; ++i)
            counts.push_back(std::max(1, std::atoi(argv[i])));
        return runShows(counts.empty() ? std::vector<int>{100, 500, 2000} : counts);
    }
    return run(argc > 1 ? std::atof(argv[1]) : 30.0);
}
