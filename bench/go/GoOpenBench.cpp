// A jump to a closed movie cue: from the call to the first render pass that takes the cue's first
// frame with the cue current, on the program's cue list controller with real movie cues on 8 s
// 1080p H.264 files with sound made by the ffmpeg command, the master clock on its own thread and
// the render pass on a render clock at 60 frames a second on the GPU (the controller's own render
// clock, which the jump waits on between passes), with the show stopped and with it playing.
// Beside it, timed the same way in the same run and interleaved with it sample by sample: libav
// opening the same file, reading its stream facts, opening its decoder, seeking to the start and
// decoding the first picture. The target: that reference plus one frame, told against the
// movie's frame (40 ms at 25 fps) and against the output's (the render pass takes a picture at
// its next pass, one output frame at most after it is there).
// Measured on an idle machine and again beside 8 busy loops (threads spinning as long as the
// series runs, as other work on the machine would), both in the same run. Checked: the frame the
// pass took is the target's first, at 1920 x 1080, and the target is current and was closed
// before its jump.
//
// Usage: go_open_bench [samples] (default 10 of each)

#include "GoBenchSupport.h"
#include "../BareFirstPicture.h"
#include "../BusyLoops.h"
#include "../LoadAverage.h"
#include "RealTimeThread.h"

#include <QGuiApplication>

#include <atomic>
#include <thread>
#include <tuple>

namespace {

using GoBench::Clock;
using GoBench::waitFor;

// Far enough apart that a target is never the current cue's next, which is kept open ahead.
constexpr int kCues = 6;
constexpr double kFrameMs = 40.0;

// A movie cue that notes the first frame a render pass takes of it once armed, while it is current.
class WatchedMovieCue : public KavioVideoItem {
public:
    WatchedMovieCue() : KavioVideoItem([](const QVTOSCMessage&) {}) {}
    // Render thread.
    std::shared_ptr<const VideoFrame> pixelBufferCopy() override
    {
        auto frame = KavioVideoItem::pixelBufferCopy();
        const auto controller = manager();
        if (frame && armed_.load() && controller && controller->currentItem().get() == this) {
            armed_ = false;
            takenAt_ = Clock::now().time_since_epoch().count();
            firstFrameTaken_ = frame->presentationTime() == inTime() && frame->width() == 1920 && frame->height() == 1080;
        }
        return frame;
    }
    void arm()
    {
        takenAt_ = 0;
        firstFrameTaken_ = false;
        armed_ = true;
    }
    bool taken() const { return takenAt_.load() != 0; }
    Clock::time_point takenAt() const { return Clock::time_point(Clock::duration(takenAt_.load())); }
    bool firstFrameTaken() const { return firstFrameTaken_.load(); }

private:
    std::atomic<bool> armed_{false}, firstFrameTaken_{false};
    std::atomic<Clock::rep> takenAt_{0};
};

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    GoBench::Environment run;
    QVTMetalManager& gpu = run.gpu;
    const GoBench::GpuRenderers renderers(gpu);

    // A file per cue: no cue finds another's pages in the system's file cache.
    std::vector<std::string> files;
    for (int i = 0; i < kCues; ++i) {
        files.push_back(run.home.filePath(QStringLiteral("cue%1.mp4").arg(i)).toStdString());
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25:duration=8 -f lavfi -i "
                                    "sine=frequency=" + std::to_string(440 + 110 * i) + ":sample_rate=48000:duration=8 "
                                    "-c:v libx264 -g 50 -pix_fmt yuv420p -c:a aac -ac 2 -shortest " + files.back();
        check(std::system(command.c_str()) == 0, "the ffmpeg command made the movie");
    }

    const GoBench::GpuShow show(run);
    const auto& app = show.app;
    const auto& controller = show.controller;
    std::vector<std::shared_ptr<WatchedMovieCue>> cues;
    for (const std::string& file : files) {
        auto cue = RealTimeThread::share(std::make_unique<WatchedMovieCue>());
        check(cue->initMovieCue(QString::fromStdString(file), controller, {}), "a movie cue was made");
        check(waitFor([&] { return cue->isReady(); }), "the movie cue became ready");
        controller->insertItem(cue, cues.size() + 1);
        cues.push_back(cue);
    }
    controller->buildItemQueue();
    controller->setCurrentItem(cues.front());
    // Jumps open at the end of set-up, as the temporary stop's end opens them.
    controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
    controller->masterClock()->runClockRenderer();
    auto loop = std::make_shared<GoBench::RenderLoop>(gpu, *controller);
    loop->start(60);
    controller->setRenderClock(loop->renderClock());
    check(waitFor([&] { return !cues.front()->awaitsPicture(); }), "the first cue shows its picture");

    const auto settled = [&] { return GoBench::isSettled(*controller); };
    const auto playing = [&](bool play) { GoBench::setPlaying(*app, *controller, play); };
    // Between the first cue and one far from it: after each jump the one left closes.
    const auto jump = [&](int n, bool play) {
        const int index = n % 2 == 0 ? kCues / 2 : 0;
        const auto& target = cues[std::size_t(index)];
        playing(play);
        check(waitFor([&] { return !target->hasOpenPlayers(); }), "the target closed before its jump");
        target->arm();
        const auto start = Clock::now();
        if (play)
            controller->jumpToAndPlayItem(target);
        else
            controller->jumpToItem(target);
        check(waitFor([&] { return target->taken(); }), "the render pass took the target's frame");
        const double ms = std::chrono::duration<double, std::milli>(target->takenAt() - start).count();
        check(controller->currentItem() == target, "the target is current");
        check(target->firstFrameTaken(), "the pass took the target's first frame, whole");
        check(waitFor(settled), "the jump settled");
        // The reference: the same file's open, stream facts, decoder, seek and first picture.
        int width = 0, height = 0;
        const double bare = bareFirstPictureMs(files[std::size_t(index)], true, &width, &height);
        check(width == 1920 && height == 1080, "libav decoded the first picture whole");
        return std::make_pair(ms, bare);
    };

    struct Series {
        int busyLoops;
        std::vector<double> stopped, stoppedBare, played, playedBare;
    };
    std::vector<Series> runs{{0, {}, {}, {}, {}}, {8, {}, {}, {}, {}}};
    const std::string loadBefore = loadAverage();
    for (Series& series : runs) {
        const BusyLoops busy(series.busyLoops);
        for (int n = 0; n < samples; ++n) {
            const auto [s, sBare] = jump(2 * n, false);
            series.stopped.push_back(s), series.stoppedBare.push_back(sBare);
            const auto [p, pBare] = jump(2 * n + 1, true);
            series.played.push_back(p), series.playedBare.push_back(pBare);
        }
        check(busy.spun(), "the busy loops spun");
        playing(false);
    }
    const double period = loop->measuredPeriod();
    controller->setRenderClock(nullptr);
    loop->stop();

    for (const Series& series : runs) {
        char title[160];
        std::snprintf(title, sizeof title, "Jump to a closed 8 s 1080p movie, output 60 fps (%.2f ms), %d busy loops", period,
                      series.busyLoops);
        GoBench::reportHeader(title);
        GoBench::report("jump, show stopped: to its first frame in pass", series.stopped, period);
        GoBench::report("reference: libav open, probe, seek, decode", series.stoppedBare, period);
        GoBench::report("jump+play, show playing: first frame in pass", series.played, period);
        GoBench::report("reference: libav open, probe, seek, decode", series.playedBare, period);
        for (const auto& [name, program, bare] : {std::tuple{"show stopped", &series.stopped, &series.stoppedBare},
                                                 std::tuple{"show playing", &series.played, &series.playedBare}}) {
            const double p = median(*program), b = median(*bare);
            std::printf("%d busy loops, %s: median jump %.1f ms against %.1f ms + one movie frame (%.1f ms): %s, "
                        "+ one output frame (%.1f ms): %s; %.2fx the reference\n",
                        series.busyLoops, name, p, b, b + kFrameMs, p <= b + kFrameMs ? "met" : "NOT met",
                        b + period, p <= b + period ? "met" : "NOT met", p / b);
        }
    }
    std::printf("load average %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());

    controller->setCurrentItem(nullptr);
    DispatchQueue::drainMain();
    return 0;
}
