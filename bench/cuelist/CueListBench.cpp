// The cue list with 1000 still cues against a QListView of 1000 text rows, both in a scroll area
// of the same size on the display and timed the same way in the same run: building the list
// until it is painted, scrolling from top to bottom in wheel steps each painted at once, and
// moving a block of three rows from the top to near the end (painted). Figures are the median of
// three runs; the ratios are cue list / reference. Scrolling is compared per painted step (the
// two lists move a different distance per wheel step) and over the whole way down.
//
// Targets: scroll within 3x, reorder within 10x, build within 20x.
// Usage (on a display, e.g. under xvfb-run): cuelist_bench [cues] (default 1000).
//
// Movie mode: cuelist_bench movies [cues] (default 500). A show of that many movie cues (short,
// small movies with a tone, made by FFmpeg and shared between cues; sound through the null
// backend) side by side with a show of five, each in a process of its own so neither inherits
// the other's heap. The show opens as a project does (its records read by the controller in
// batches, the rest done once every cue is ready): the time until the load is complete and the
// first cue and its next stand prerolled, the longest stretch the main thread was held meanwhile
// (a 5 ms timer on the main thread: the longest gap between two of its ticks), the process's
// threads and resident memory the show added, and GO on a cue far down the list (cue 250; cue 3
// of five; each the median of three GOs on closed cues) from the call until the cue plays with
// its first picture, checked to play on. The difference of the two shows divided by the extra
// cues is what one idle cue costs; target <= 2 threads and <= 2 MB. Targets: the open within 5x
// the bare probe, no main-thread stretch over 100 ms, GO on the far cue no dearer than on cue 3
// (within 1.5x) and under 100 ms.
// Beside them, timed in the same run: a bare libav probe of the same files (open, read the
// stream facts, close) for the open, and a bare libav open and first-picture decode for the GO.

#include "../KavioBenchSupport.h"
#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "MediaPlayer.h"
#include "NullAudioBackend.h"
#include "UserDefaults.h"
#include "Views/KavioItemsView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Paints only reach a window the display has mapped; waits up to ten seconds for it.
void waitExposed(QWidget& window)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && Clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    check(window.windowHandle() && window.windowHandle()->isExposed(), "window shown on the display");
}

// One wheel notch down over the viewport, then a synchronous paint; false at the bottom.
bool wheelStep(QAbstractScrollArea& area)
{
    QWidget* viewport = area.viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    viewport->repaint();
    return area.verticalScrollBar()->value() < area.verticalScrollBar()->maximum();
}

struct Scroll {
    double totalMs = 0;
    int steps = 0;
};

Scroll scrollDown(QAbstractScrollArea& area)
{
    waitExposed(area);
    area.verticalScrollBar()->setValue(0);
    area.viewport()->repaint();
    Scroll scroll;
    scroll.totalMs = millisecondsOf([&] {
        while (wheelStep(area) && scroll.steps < 100000)
            ++scroll.steps;
    });
    ++scroll.steps;
    check(area.verticalScrollBar()->value() == area.verticalScrollBar()->maximum(), "scrolled to the bottom");
    return scroll;
}

// A still cue without a file: the row, its toggles and its times, no media.
std::shared_ptr<KavioVideoItem> stillCue(int number)
{
    auto cue = std::make_shared<KavioVideoItem>([](const QVTOSCMessage&) {});
    cue->setUid(QStringLiteral("uid-%1").arg(number));
    cue->setMediaType(KavioMediaTypeStill);
    cue->setCueName(QStringLiteral("Slide %1").arg(number));
    return cue;
}

struct CueList {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("bench.conf"))};
    std::shared_ptr<KavioBenchDelegate> app = std::make_shared<KavioBenchDelegate>();
    std::shared_ptr<KavioVideoItemManager> controller = KavioVideoItemManager::init(defaults);
    QScrollArea area;
    std::shared_ptr<KavioItemsView> list;

    explicit CueList(int count)
    {
        controller->setDelegate(app);
        auto* view = new KavioItemsView;
        area.setWidget(view);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list = std::shared_ptr<KavioItemsView>(view, [](KavioItemsView*) {});
        KavioItemsView::Outlets o;
        o.manager = controller;
        o.scrollArea = &area;
        list->setOutlets(o);
        KavioVideoItemManagerOutlets outlets = controller->outlets();
        outlets.itemsView = list;
        controller->setOutlets(outlets);
        area.resize(340, 700);
        area.show();
        for (int i = 1; i <= count; ++i) {
            const auto cue = stillCue(i);
            cue->setManager(controller);
            controller->insertItem(cue, std::uint64_t(i));
            cue->loadNib();
        }
        controller->buildItemQueue();
        controller->rearrangeItemsWithAnimation(false);
        area.viewport()->repaint();
    }
};

struct Reference {
    QStringListModel model;
    QListView view;
    explicit Reference(int count)
    {
        QStringList rows;
        rows.reserve(count);
        for (int i = 1; i <= count; ++i)
            rows << QStringLiteral("%1  Slide %1").arg(i);
        model.setStringList(rows);
        view.setModel(&model);
        view.resize(340, 700);
        view.show();
        view.viewport()->repaint();
    }
};

// --- Movie mode ------------------------------------------------------------------------------

constexpr int kMovieFiles = 5;
constexpr int kFarCue = 250;

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Two-second 320 x 240 movies at 25 fps with a tone, made once in `folder`.
QStringList makeMovies(const QString& folder)
{
    QStringList paths;
    for (int i = 0; i < kMovieFiles; ++i) {
        const QString path = folder + QStringLiteral("/movie-%1.mp4").arg(i);
        if (!QFileInfo::exists(path)) {
            const int status = QProcess::execute(
                QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=320x240:rate=25:duration=2"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=2").arg(440 + 110 * i),
                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
                 path});
            check(status == 0 && QFileInfo::exists(path), "test movie made with ffmpeg");
        }
        paths << path;
    }
    return paths;
}

struct ShowFigures {
    int cues = 0;
    double openMs = 0, stallMs = 0, goMs = 0, threads = 0, residentMB = 0;
};

// The longest gap between two ticks of a 5 ms timer on the main thread while it runs: how long
// the interface could not paint or take input at a stretch.
struct MainThreadStall {
    QTimer timer;
    Clock::time_point last = Clock::now();
    double longestMs = 0;
    MainThreadStall()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        timer.start(5);
    }
};

// One show in this process: prints "show <cues> <open ms> <longest stall ms> <threads added>
// <MB added> <GO ms>".
int runMovieShow(int count, const QString& folder)
{
    const QStringList movies = makeMovies(folder);
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toUtf8().constData(), 1);
    UserDefaults defaults(home.filePath(QStringLiteral("bench.conf")));
    // Sound through the null backend clocked as a device: every cue makes its sound player.
    setenv("KAVIO_AUDIO_BACKEND", "null", 1);
    auto* device = dynamic_cast<NullAudioBackend*>(KavioAudioEngine::sharedEngine().backend().get());
    check(device != nullptr, "the null sound backend");
    device->setDefaultOutputDevice(device->addDevice("bench-out", "Bench Output", 0, 2));
    KavioAudioStreamersManager streamers;
    auto audio = std::make_shared<KavioAudioOutputManager>(KavioAudioEngine::sharedEngine(), streamers);
    audio->startManager();
    auto app = std::make_shared<KavioPlayingBenchDelegate>();
    auto controller = KavioVideoItemManager::init(defaults);
    app->controller = controller;
    controller->setDelegate(app);
    KavioVideoItemManagerOutlets outlets = controller->outlets();
    outlets.audioOutputManager = audio;
    controller->setOutlets(outlets);
    controller->masterClock()->setSmpteFormat(QVTClockSMPTEFormat25);
    controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
    controller->masterClock()->runClockRenderer();
    DispatchQueue::runMainUntil([] { return false; }, 0.5);
    const int threadsBefore = threadCount();
    const double residentBefore = residentMB();

    // The playlist part of a saved project: each cue's file, place and identity.
    QVariantMap playlist;
    for (int i = 1; i <= count; ++i)
        playlist.insert(QString::number(i), QVariantMap{{QStringLiteral("mediaPath"), movies[(i - 1) % kMovieFiles]},
                                                        {QStringLiteral("index"), i},
                                                        {QStringLiteral("uid"), QStringLiteral("m%1").arg(i)}});
    const auto opened = [](const std::shared_ptr<KavioVideoItem>& cue) {
        return cue->videoPlayer() && !cue->isSeeking() && cue->preloadedTime().isNumeric();
    };
    bool loaded = false;
    std::vector<std::shared_ptr<KavioVideoItem>> cues;
    double stallMs = 0;
    const auto start = Clock::now();
    {
        MainThreadStall stall;
        // As the application opens a project: loading, the records read in batches, and once every
        // cue is ready the rest of the project's set-up.
        controller->setIsLoadingProject(true);
        check(controller->loadWithData(playlist, true,
                                       [&] {
                                           controller->handleThingsAfterProjectDataLoaded();
                                           controller->setIsLoadingProject(false);
                                           loaded = true;
                                       }),
              "project load started");
        check(DispatchQueue::runMainUntil(
                  [&] {
                      const auto list = controller->items();
                      return loaded && list->size() >= 2 && opened((*list)[0]) && opened((*list)[1]);
                  },
                  600.0),
              "the show loaded, its first cue and the next prerolled");
        stallMs = stall.longestMs;
    }
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto list = controller->items();
    cues.assign(list->begin(), list->end());
    check(int(cues.size()) == count, "every cue in the list");
    check(controller->currentItem() == cues[0], "the first cue is current");
    check(std::all_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->isReady(); }), "every cue ready");
    check(std::none_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->isMissing(); }), "no cue missing");
    check(std::all_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->audioPlayer() != nullptr; }),
          "every cue has its sound player");
    DispatchQueue::runMainUntil([] { return false; }, 2.0);
    const int threads = threadCount() - threadsBefore;
    const double resident = residentMB() - residentBefore;

    // GO from a stopped show on three cues closed at the time (the median is the figure): cue
    // 250, 100 and 400 of the long show; cue 3, 5 and 2 of the short one (cue 1 stays open,
    // selected since the load).
    const std::vector<int> targets = count >= kFarCue ? std::vector<int>{kFarCue, 100, 400} : std::vector<int>{3, 5, 2};
    std::vector<double> gos;
    for (const int number : targets) {
        const auto far = cues[std::size_t(std::min(number, count) - 1)];
        check(!far->hasOpenPlayers(), "the GO's cue is closed");
        const auto goStart = Clock::now();
        controller->jumpToAndPlayItem(far);
        check(DispatchQueue::runMainUntil(
                  [&] {
                      if (!far->isPlaying())
                          return false;
                      std::shared_ptr<const VideoFrame> frame;
                      far->pixelBufferQueue().sync([&] { frame = far->pixelBufferCopy(); });
                      return frame != nullptr;
                  },
                  60.0),
              "the cue plays with its picture");
        gos.push_back(std::chrono::duration<double, std::milli>(Clock::now() - goStart).count());
        check(DispatchQueue::runMainUntil(
                  [&] { return far->videoPlayer() && far->videoPlayer()->currentTime().seconds() > 0.5; }, 30.0),
              "the cue played on");
        check(controller->currentItem() == far, "the cue is current");
        controller->stopClockWithCompletedHandler({});
        check(DispatchQueue::runMainUntil([&] { return !controller->isPlaying(); }, 30.0), "the show stopped");
        // The cues the GO left close, the next GO starts from a settled show.
        DispatchQueue::runMainUntil([] { return false; }, 1.0);
    }
    std::printf("show %d %.3f %.3f %d %.3f %.3f\n", count, openMs, stallMs, threads, resident, median(gos));
    std::fflush(stdout);
    std::_Exit(0);  // the figures are out; tearing 500 cues down is not measured
}

ShowFigures childShow(const QString& self, int count, const QString& folder)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("movieshow"), QString::number(count), folder});
    check(child.waitForFinished(900000) && child.exitCode() == 0, "movie show ran");
    ShowFigures figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("show "))
            continue;
        int threads = 0;
        check(std::sscanf(line.constData(), "show %d %lf %lf %d %lf %lf", &figures.cues, &figures.openMs,
                          &figures.stallMs, &threads, &figures.residentMB, &figures.goMs) == 6,
              "movie show figures");
        figures.threads = threads;
    }
    check(figures.cues == count, "movie show reported");
    return figures;
}

// The bare work: the file's stream facts read and the file closed again (what a closed cue
// keeps), and a decoder opened with its first picture decoded (what a GO on a closed cue adds).
double bareProbeMs(const QStringList& movies, int count)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        AVFormatContext* format = nullptr;
        check(avformat_open_input(&format, movies[i % movies.size()].toUtf8().constData(), nullptr, nullptr) == 0,
              "bare open");
        check(avformat_find_stream_info(format, nullptr) >= 0, "bare stream facts");
        avformat_close_input(&format);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double bareFirstPictureMs(const QString& movie)
{
    const auto start = Clock::now();
    AVFormatContext* format = nullptr;
    check(avformat_open_input(&format, movie.toUtf8().constData(), nullptr, nullptr) == 0, "bare open");
    check(avformat_find_stream_info(format, nullptr) >= 0, "bare stream facts");
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(stream >= 0, "bare video stream");
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    check(avcodec_open2(context, codec, nullptr) == 0, "bare decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;
    while (!decoded && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0)
            decoded = avcodec_receive_frame(context, frame) == 0;
        av_packet_unref(packet);
    }
    if (!decoded && avcodec_send_packet(context, nullptr) == 0)
        decoded = avcodec_receive_frame(context, frame) == 0;
    check(decoded, "bare first picture");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return ms;
}

int runMovieBench(const QString& self, int count)
{
    QTemporaryDir folder;
    const QStringList movies = makeMovies(folder.path());
    const ShowFigures small = childShow(self, 5, folder.path());
    const ShowFigures large = childShow(self, count, folder.path());
    const double probe = bareProbeMs(movies, count);
    std::vector<double> firsts;
    for (int i = 0; i < 5; ++i)
        firsts.push_back(bareFirstPictureMs(movies[i % movies.size()]));

    const double idle = double(large.cues - small.cues);
    const double threadsPerCue = (large.threads - small.threads) / idle;
    const double mbPerCue = (large.residentMB - small.residentMB) / idle;
    std::printf("movie cues (320x240, 2 s, AAC tone; %d files shared)   %8d cues  %8d cues   bare libav\n", kMovieFiles,
                large.cues, small.cues);
    std::printf("open until the first cue is prerolled        %10.1f ms %10.1f ms   %8.1f ms (probe of %d files)\n",
                large.openMs, small.openMs, probe, count);
    std::printf("longest main-thread stretch while opening    %10.1f ms %10.1f ms\n", large.stallMs, small.stallMs);
    std::printf("threads added by the show                    %10.0f    %10.0f\n", large.threads, small.threads);
    std::printf("resident memory added by the show            %10.1f MB %10.1f MB\n", large.residentMB, small.residentMB);
    std::printf("GO on cue %d / cue 3 until it plays its picture %7.1f ms %10.1f ms   %8.1f ms (open + first picture)\n",
                std::min(count, kFarCue), large.goMs, small.goMs, median(firsts));
    std::printf("per idle cue: %.2f threads (target <= 2 %s), %.2f MB (target <= 2 %s)\n", threadsPerCue,
                threadsPerCue <= 2.0 ? "ok" : "OVER", mbPerCue, mbPerCue <= 2.0 ? "ok" : "OVER");
    const auto verdict = [](bool ok) { return ok ? "ok" : "OVER"; };
    std::printf("open %.1fx the bare probe (target <= 5 %s); longest main-thread stretch %.0f ms (target <= 100 %s)\n",
                large.openMs / probe, verdict(large.openMs <= 5.0 * probe), large.stallMs,
                verdict(large.stallMs <= 100.0));
    std::printf("GO far / GO near %.2fx (target <= 1.5 %s); GO far %.0f ms (target < 100 %s)\n",
                large.goMs / small.goMs, verdict(large.goMs <= 1.5 * small.goMs), large.goMs,
                verdict(large.goMs < 100.0));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("movieshow") && argc > 3)
        return runMovieShow(std::max(5, std::atoi(argv[2])), QString::fromLocal8Bit(argv[3]));
    if (mode == QLatin1String("movies"))
        return runMovieBench(QCoreApplication::applicationFilePath(), argc > 2 ? std::max(10, std::atoi(argv[2])) : 500);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    std::vector<double> buildCues, buildRef, stepCues, stepRef, totalCues, totalRef, moveCues, moveRef;
    int cueSteps = 0, refSteps = 0;
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<CueList> cues;
        std::unique_ptr<Reference> reference;
        buildCues.push_back(millisecondsOf([&] { cues = std::make_unique<CueList>(count); }));
        buildRef.push_back(millisecondsOf([&] { reference = std::make_unique<Reference>(count); }));
        check(cues->controller->items()->size() == std::size_t(count), "cue list built");

        const Scroll c = scrollDown(cues->area);
        const Scroll r = scrollDown(reference->view);
        cueSteps = c.steps;
        refSteps = r.steps;
        totalCues.push_back(c.totalMs);
        totalRef.push_back(r.totalMs);
        stepCues.push_back(c.totalMs / c.steps);
        stepRef.push_back(r.totalMs / r.steps);

        // The first three rows to two rows before the end, then painted.
        const auto target = std::uint64_t(count - 2);
        const QStringList block{QStringLiteral("uid-1"), QStringLiteral("uid-2"), QStringLiteral("uid-3")};
        moveCues.push_back(millisecondsOf([&] {
            cues->controller->moveItemsWithUIDs(block, target);
            cues->area.viewport()->repaint();
        }));
        check(cues->controller->items()->front()->uid() == QStringLiteral("uid-4"), "cue block moved");
        moveRef.push_back(millisecondsOf([&] {
            reference->model.moveRows({}, 0, 3, {}, int(target) + 1);
            reference->view.viewport()->repaint();
        }));
        check(reference->model.index(0).data().toString().startsWith(QStringLiteral("4 ")), "reference block moved");
    }

    const auto line = [](const char* what, double cues, double ref, double target) {
        const double ratio = ref > 0 ? cues / ref : 0;
        std::printf("%-20s cue list %10.3f ms   reference %10.3f ms   ratio %7.2f", what, cues, ref, ratio);
        if (target > 0)
            std::printf("   target %4.1fx %s", target, ratio <= target ? "ok" : "OVER");
        std::printf("\n");
    };
    std::printf("%d rows; wheel steps to the bottom: cue list %d, reference %d\n", count, cueSteps, refSteps);
    line("build", median(buildCues), median(buildRef), 20);
    line("scroll, per step", median(stepCues), median(stepRef), 3);
    line("scroll, whole way", median(totalCues), median(totalRef), 0);
    line("move three rows", median(moveCues), median(moveRef), 10);
    return 0;
}
