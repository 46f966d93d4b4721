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
// Movie mode: cuelist_bench movies [cues] (default 500) [busy loops] (default 0), on a display of
// its own:
//   KAVIO_OWN_DISPLAY_SCREEN=1920x1080x24 scripts/run-with-own-display build/bench/cuelist/cuelist_bench movies
// The program as the operator runs it (main window, output full screen at 1920 x 1080, the GPU
// device, sound through the test PulseAudio server) opens a project of that many movie cues on
// as many distinct files (1080p, two seconds, with a tone), side by side with a project of 20,
// each in a process of its own. Per show: the time from the open until the load is complete and
// the first cue and its next stand prerolled (the first GO is ready), the longest stretch the
// main thread was held meanwhile (the longest event it took, the open itself counted as one;
// beside it the longest gap between two ticks of a 5 ms timer), the process's threads and resident memory loaded and stopped, its memory while
// the first GO plays, the first GO until the cue plays its picture, and GO on closed cues far
// down the list (the median of three). The difference of the two shows divided by the extra cues
// is what one idle cue costs. Checked: every cue ready with its sound player, none missing, no
// idle cue (neither current, next nor selected) holding a decoder or a layer, each GO playing its
// picture and playing on.
// Beside them, in the same run: a bare libav probe of the same files keeping each file's stream
// facts (time, memory and threads per file), on one thread and on as many as the program's
// prober has, and a bare libav open and first-picture decode. The busy loops (threads of normal
// priority spinning through the whole run) load the machine alike for the program and the probes.
// Targets: <= 2 MB and <= 0.1 thread per idle cue, the 500-cue show under 1.5 GB while it plays,
// the open within 1.5x the bare probe on the program's threads (the one-thread probe printed
// beside it), no main-thread stretch over 100 ms, GO on a far cue within 1.5x of the small show's.
//
// Open mode: cuelist_bench open [cues ...] (default 1000 5000), on a display.
// The program with its window opens a project of that many still cues on one picture, each in a
// process of its own: an ordinary project (each record its own place) beside one whose records are
// all one record asking for place 1 (the first record alone carries a cue ID), as the program's
// archiver writes a show of identical cues. Per show: the time from the open until the load has
// ended, and the process's resident memory then. Checked: every cue made and numbered in list
// order, the ordinary show's in the order of its records, the shared show's first record last.
// Targets: the shared show within 1.5x the ordinary one; from one count to the next, the ordinary
// show's time grows at most 1.25x as much as its cues (10,000 cues within 2.5x the time of 5,000).
//
// Drop mode: cuelist_bench drop [cues ...] (default 1000 5000), on a display.
// The program with its window opens an ordinary project of that many still cues (as in open mode),
// each in a process of its own, and 200 still files are dragged from the file manager onto its
// middle row (enter, move and drop handed to the list as the platform hands them). Per show: the
// time from the drag's entry until every dropped file has joined the list, the longest event the
// main thread took meanwhile and the longest gap between ticks of a 5 ms timer. Beside it, timed
// the same way in the same process, the bare work: the files made items of a std::vector of
// shared items by one insert of the block into its middle, the items from there on numbered
// again. Checked: the list holds every cue, numbered in list order, the dropped ones from the row
// dropped onto in the order of the files, the listed ones around them in theirs; the bare list
// likewise. Target: from one count to the next the drop grows at most 1.25x as much as the cues.
//
// Save mode: cuelist_bench save [cues ...] (default 1000 5000), on a display.
// The program with its window opens a project of that many still cues (each with its own notes),
// each in a process of its own, and saves it over itself four times. Per show: the whole save
// through the program, which holds the main thread throughout, the first apart (the memory it
// takes is new to the process, which costs most where page faults are dear) and the median of
// the three after; of a save, the cues' records and the keyed archive of those records (medians);
// beside them, timed the same way, the same records written by the bare libraries: as the same
// keyed archive with libplist alone (its objects shared by value, its binary writer), and as
// Qt's plain QDataStream. Checked: the file was written and reads back with every cue's record
// in place, and both bare writings read back. Targets: the first save of 5,000 cues under 1 s;
// the archive within 1.5x the QDataStream (libplist's writer grows faster than its objects, so
// beside it the ratio says little for a long show); from one count to the next the save grows
// at most 1.25x as much as its cues.

#include "../BareFirstPicture.h"
#include "../BusyLoops.h"
#include "../KavioBenchSupport.h"
#include "../LoadAverage.h"
#include "../MovieFiles.h"
#include "EndToEndShow.h"
#include "PulseAudioTestServer.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Shell/AppDelegate.h"
#include "Shell/KavioWindow.h"
#include "Interfaces/KavioButtonInterface.h"
#include "DispatchQueue.h"
#include "KeyedArchive.h"
#include "MediaPlayer.h"
#include "UserDefaults.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioVideoItemView.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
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

constexpr int kSmallShow = 20;
constexpr int kFarCue = 250;
// The threads the program probes a show's movie files on while it opens.
constexpr int kProgramProbeThreads = 3;

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

struct ShowFigures {
    int cues = 0;
    double openMs = 0, stallMs = 0, timerGapMs = 0, threads = 0, residentMB = 0, playingMB = 0, firstGoMs = 0,
           farGoMs = 0;
};

// The application, timing each event it hands out from its event loop: the longest one is the
// longest stretch the main thread was held, during which the interface could not paint or take
// input.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_++ > 0) {
            const bool taken = QApplication::notify(receiver, event);
            --depth_;
            return taken;
        }
        const auto start = Clock::now();
        const bool taken = QApplication::notify(receiver, event);
        --depth_;
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return taken;
    }
    double longestMs = 0;

private:
    int depth_ = 0;
};

// While it lives: the longest event the main thread took (above), and the longest gap between two
// ticks of a 5 ms timer. Qt runs a timer that fired again only once its event loop found nothing
// else to do, so while queued work keeps coming the gap grows though no event holds the thread.
struct MainThreadStall {
    QTimer timer;
    Clock::time_point last = Clock::now();
    double longestGapMs = 0;
    MainThreadStall()
    {
        app().longestMs = 0;
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        timer.start(5);
    }
    static TimedApplication& app() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }
    // Work the bench itself runs on the main thread, as an event would.
    void held(const std::function<void()>& work)
    {
        app().longestMs = std::max(app().longestMs, millisecondsOf(work));
    }
    // Runs the event loop as the program does, all work reaching the main thread as events,
    // until `done` or `seconds` pass; answers `done`.
    static bool runUntil(const std::function<bool()>& done, double seconds)
    {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!done() && Clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return done();
    }
};

// The cue plays with its picture; answers how long it took from `start`.
double playsWithPicture(const std::shared_ptr<KavioVideoItem>& cue, Clock::time_point start)
{
    check(DispatchQueue::runMainUntil(
              [&] {
                  if (!cue->isPlaying())
                      return false;
                  std::shared_ptr<const VideoFrame> frame;
                  cue->pixelBufferQueue().sync([&] { frame = cue->pixelBufferCopy(); });
                  return frame != nullptr;
              },
              60.0),
          "the cue plays with its picture");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    check(DispatchQueue::runMainUntil(
              [&] { return cue->videoPlayer() && cue->videoPlayer()->currentTime().seconds() > 0.5; }, 30.0),
          "the cue played on");
    return ms;
}

// One show in the program as the operator runs it (its main window, its output full screen at
// 1920 x 1080, the GPU device, sound through the test PulseAudio server): prints "show <cues>
// <open ms> <longest stall ms> <longest timer gap ms> <threads> <MB> <MB playing> <first GO ms> <far GO ms>", the
// threads and resident memory being the process's own once the show stands loaded and stopped.
int runMovieShow(int count, const QString& folder)
{
    const QStringList movies = makeMovies(folder, count);
    EndToEndRun run;
    check(run.available(), "the sound server for the program");
    const QVariantMap playlist = moviePlaylist(movies);
    const QVariantMap preferences{{QStringLiteral("loopButton"), false},
                                  {QStringLiteral("smpteFormat"), int(QVTClockSMPTEFormat25)}};
    const QVariantMap outputs{{QStringLiteral("screensRows"), 1},
                              {QStringLiteral("screensCols"), 1},
                              {QStringLiteral("renderResolution"), QStringLiteral("1920 x 1080")}};
    const QString project = run.env.dir.filePath(QStringLiteral("Movies.kavio2"));
    writeProjectFile(project, {{QStringLiteral("playlistData"), playlist},
                               {QStringLiteral("preferences"), preferences},
                               {QStringLiteral("videoOutputSettings"), outputs}});

    const auto opened = [](const std::shared_ptr<KavioVideoItem>& cue) {
        return cue->videoPlayer() && !cue->isSeeking() && cue->preloadedTime().isNumeric();
    };
    // The program runs with its window shown; the operator opens the project: it loads, and once
    // every cue is ready the first cue and its next stand prerolled.
    run.program_ = std::make_unique<ShellTestProgram>(run.env);
    run.program_->launch();
    AppDelegate& app = run.app();
    DispatchQueue::runMainUntil([] { return false; }, 1.0);
    double stallMs = 0, timerGapMs = 0;
    const auto start = Clock::now();
    {
        MainThreadStall stall;
        stall.held([&] { app.loadProjectWithURL(project); });
        check(MainThreadStall::runUntil(
                  [&] {
                      if (app.isLoadingProject())
                          return false;
                      const auto list = run.controller().items();
                      return list && int(list->size()) == count && std::all_of(list->begin(), list->end(), [](const auto& cue) {
                                 return cue->isReady() || cue->isMissing();
                             }) && opened((*list)[0]) && opened((*list)[1]);
                  },
                  600.0),
              "the show loaded, its first cue and the next prerolled");
        stallMs = MainThreadStall::app().longestMs;
        timerGapMs = stall.longestGapMs;
    }
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    KavioVideoItemManager& controller = run.controller();
    const auto list = controller.items();
    const std::vector<std::shared_ptr<KavioVideoItem>> cues(list->begin(), list->end());
    check(controller.currentItem() == cues[0], "the first cue is current");
    check(std::none_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->isMissing(); }), "no cue missing");
    check(std::all_of(cues.begin(), cues.end(), [](const auto& cue) { return cue->audioPlayer() != nullptr; }),
          "every cue has its sound player");
    KavioVideoOutputManager& outputManager = *run.program_->ui->videoOutputManager();
    if (!outputManager.shouldOutput())
        outputManager.toggleFullscreen();
    check(DispatchQueue::runMainUntil([&] { return outputManager.renderAllowed() && outputManager.shouldOutput(); }, 30.0),
          "the output is on");
    DispatchQueue::runMainUntil([] { return false; }, 2.0);
    // What every cue makes once loaded, its thumbnail and its waveform, is what an idle cue
    // keeps: the memory is read once all are made.
    check(DispatchQueue::runMainUntil(
              [&] {
                  return std::all_of(cues.begin(), cues.end(), [](const auto& cue) {
                      return cue->thumbnailImage() && cue->audioWaveform() && !cue->isBuildingAudioWaveform();
                  });
              },
              600.0),
          "every cue's thumbnail and waveform made");
    // Idle: neither current, next nor selected. None holds a decoder or a layer.
    const auto selected = controller.selectedItems();
    const auto idle = [&](const std::shared_ptr<KavioVideoItem>& cue) {
        return cue != cues[0] && cue != cues[0]->nextItemToPlay()
               && std::find(selected.begin(), selected.end(), cue) == selected.end();
    };
    const long holding = std::count_if(cues.begin(), cues.end(), [&](const auto& cue) {
        return idle(cue) && (cue->hasOpenPlayers() || cue->metalRenderer() || cue->metalRendererHelper());
    });
    check(holding == 0, "no idle cue holds a decoder or a layer");
    const int threads = threadCount();
    const double resident = residentMB();

    // The first GO, a click on the play button, until the first cue plays with its picture.
    auto* play = dynamic_cast<QWidget*>(app.playButton());
    check(play != nullptr, "the play button");
    const auto goStart = Clock::now();
    QTest::mouseClick(play, Qt::LeftButton);
    const double firstGoMs = playsWithPicture(cues[0], goStart);
    const double playingMB = residentMB();
    // Stopped, and the jump a stop or a GO set off settled: the controller refuses a jump while
    // one is under way (the operator's commands wait for it to settle; this bench calls the
    // controller itself), which on a loaded machine can outlast any fixed pause.
    const auto stoppedAndSettled = [&] {
        return DispatchQueue::runMainUntil([&] { return !controller.isPlaying() && controller.canJump(); }, 30.0);
    };
    QTest::mouseClick(play, Qt::LeftButton);
    check(stoppedAndSettled(), "the show stopped");
    DispatchQueue::runMainUntil([] { return false; }, 1.0);

    // GO from a stopped show on three cues closed at the time (the median is the figure): cue
    // 250, 100 and 400 of the long show; cue 5, 10 and 15 of the short one.
    const std::vector<int> targets = count >= kFarCue ? std::vector<int>{kFarCue, 100, 400} : std::vector<int>{5, 10, 15};
    std::vector<double> gos;
    for (const int number : targets) {
        const auto far = cues[std::size_t(std::min(number, count) - 1)];
        check(!far->hasOpenPlayers(), "the GO's cue is closed");
        const auto farStart = Clock::now();
        controller.jumpToAndPlayItem(far);
        gos.push_back(playsWithPicture(far, farStart));
        controller.stopClockWithCompletedHandler({});
        check(stoppedAndSettled(), "the show stopped");
        // The cues the GO left close, the next GO starts from a settled show.
        DispatchQueue::runMainUntil([] { return false; }, 1.0);
    }
    std::printf("show %d %.3f %.3f %.3f %d %.3f %.3f %.3f %.3f\n", count, openMs, stallMs, timerGapMs, threads, resident,
                playingMB, firstGoMs, median(gos));
    std::fflush(stdout);
    // The figures are out; tearing the program down is not measured, but its sound server is
    // stopped, which the static destructors _Exit skips would have done.
    PulseAudioTestServer::stop();
    std::_Exit(0);
}

// Runs this program with `arguments` in a process of its own, which must end well within
// `timeoutMs` (-1: however long it takes); answers the line of its output starting with `tag`,
// empty when there is none.
QByteArray childFigures(const QString& self, const QStringList& arguments, const QByteArray& tag, int timeoutMs,
                        const char* what)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, arguments);
    check(child.waitForFinished(timeoutMs) && child.exitCode() == 0, what);
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith(tag))
            return line;
    return {};
}

ShowFigures childShow(const QString& self, int count, const QString& folder)
{
    const QByteArray line = childFigures(self, {QStringLiteral("movieshow"), QString::number(count), folder}, "show ",
                                         1800000, "movie show ran");
    ShowFigures figures;
    int threads = 0;
    check(std::sscanf(line.constData(), "show %d %lf %lf %lf %d %lf %lf %lf %lf", &figures.cues, &figures.openMs,
                      &figures.stallMs, &figures.timerGapMs, &threads, &figures.residentMB, &figures.playingMB,
                      &figures.firstGoMs, &figures.farGoMs) == 9 && figures.cues == count,
          "movie show reported");
    figures.threads = threads;
    return figures;
}

// The bare work of an idle cue: each file opened, its stream facts read and kept (the stream's
// parameters and duration), the file closed again. Answers the time, and the memory and threads
// the kept facts hold.
struct BareProbe {
    double ms = 0, residentMB = 0;
    int threads = 0;
};

// `threads` threads take the files one after another from a shared count, as the program's
// prober does.
BareProbe bareProbe(const QStringList& movies, int threads)
{
    const double residentBefore = residentMB();
    const int threadsBefore = threadCount();
    std::vector<std::vector<AVCodecParameters*>> kept(std::size_t(movies.size()));
    std::vector<std::int64_t> durations(std::size_t(movies.size()), AV_NOPTS_VALUE);
    std::atomic<int> next{0};
    const auto probeFiles = [&] {
        for (int i = next++; i < movies.size(); i = next++) {
            AVFormatContext* format = nullptr;
            check(avformat_open_input(&format, movies[i].toUtf8().constData(), nullptr, nullptr) == 0, "bare open");
            check(avformat_find_stream_info(format, nullptr) >= 0, "bare stream facts");
            for (unsigned s = 0; s < format->nb_streams; ++s) {
                kept[std::size_t(i)].push_back(avcodec_parameters_alloc());
                avcodec_parameters_copy(kept[std::size_t(i)].back(), format->streams[s]->codecpar);
            }
            durations[std::size_t(i)] = format->duration;
            avformat_close_input(&format);
        }
    };
    const auto start = Clock::now();
    if (threads == 1) {
        probeFiles();
    } else {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back(probeFiles);
        for (std::thread& worker : workers)
            worker.join();
    }
    BareProbe probe;
    probe.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    probe.residentMB = residentMB() - residentBefore;
    probe.threads = threadCount() - threadsBefore;
    for (std::size_t i = 0; i < kept.size(); ++i)
        check(durations[i] > 0 && !kept[i].empty(), "bare facts kept");
    for (auto& file : kept)
        for (AVCodecParameters*& parameters : file)
            avcodec_parameters_free(&parameters);
    return probe;
}

int runMovieBench(const QString& self, int count, int busyLoops)
{
    const ScratchFolder folder;
    const QStringList movies = makeMovies(folder.path(), count);
    const BusyLoops load(busyLoops);
    const std::string loadBefore = loadAverage();
    const ShowFigures small = childShow(self, kSmallShow, folder.path());
    const ShowFigures large = childShow(self, count, folder.path());
    // The bare side reads the files the large show read just before, from the same cache: on one
    // thread, and on as many as the program probes on.
    const BareProbe probe = bareProbe(movies, 1);
    const BareProbe probeThreaded = bareProbe(movies, kProgramProbeThreads);
    std::vector<double> firsts;
    for (int i = 0; i < 5; ++i)
        firsts.push_back(bareFirstPictureMs(movies[i * 7 % count].toStdString(), false));
    const std::string loadAfter = loadAverage();
    check(load.spun(), "the busy loops spun");

    const double extra = double(large.cues - small.cues);
    const double threadsPerCue = (large.threads - small.threads) / extra;
    const double mbPerCue = (large.residentMB - small.residentMB) / extra;
    const auto verdict = [](bool ok) { return ok ? "ok" : "OVER"; };
    std::printf("movie cues (1920x1080, 2 s, AAC tone; %d distinct files) in the program with its window, output\n"
                "and GPU device; %d busy loops on %u cores; load average %s before, %s after\n",
                count, busyLoops, std::thread::hardware_concurrency(), loadBefore.c_str(), loadAfter.c_str());
    std::printf("                                             %8d cues  %8d cues   bare libav\n", large.cues, small.cues);
    std::printf("open until the first GO is ready             %10.1f ms %10.1f ms   %8.1f ms (probe of %d files)\n",
                large.openMs, small.openMs, probe.ms, count);
    std::printf("                                                                        %8.1f ms (the same on %d threads)\n",
                probeThreaded.ms, kProgramProbeThreads);
    std::printf("longest main-thread stretch while opening    %10.1f ms %10.1f ms\n", large.stallMs, small.stallMs);
    std::printf("longest gap between ticks of a 5 ms timer    %10.1f ms %10.1f ms\n", large.timerGapMs, small.timerGapMs);
    std::printf("threads of the process, loaded and stopped   %10.0f    %10.0f\n", large.threads, small.threads);
    std::printf("resident memory, loaded and stopped          %10.1f MB %10.1f MB\n", large.residentMB, small.residentMB);
    std::printf("resident memory while the first GO plays     %10.1f MB %10.1f MB\n", large.playingMB, small.playingMB);
    std::printf("first GO until it plays its picture          %10.1f ms %10.1f ms   %8.1f ms (open + first picture)\n",
                large.firstGoMs, small.firstGoMs, median(firsts));
    std::printf("GO on a closed cue (median of three)         %10.1f ms %10.1f ms\n", large.farGoMs, small.farGoMs);
    std::printf("per idle cue: %.3f MB, %.3f threads; bare libav keeping each file's facts: %.3f MB, %.3f threads per file\n",
                mbPerCue, threadsPerCue, probe.residentMB / count, double(probe.threads) / count);
    std::printf("  target <= 2 MB %s, <= 0.1 thread %s; %d cues hold %.0f MB while playing (target < 1536 %s)\n",
                verdict(mbPerCue <= 2.0), verdict(threadsPerCue <= 0.1), large.cues, large.playingMB,
                verdict(large.playingMB < 1536.0));
    std::printf("open %.2fx the bare probe on %d threads (target <= 1.5 %s), %.2fx the bare probe on one; longest "
                "main-thread stretch %.0f ms (target <= 100 %s)\n",
                large.openMs / probeThreaded.ms, kProgramProbeThreads, verdict(large.openMs <= 1.5 * probeThreaded.ms),
                large.openMs / probe.ms, large.stallMs, verdict(large.stallMs <= 100.0));
    std::printf("GO on a closed cue, %d cues / %d cues: %.2fx (target <= 1.5 %s)\n", large.cues, small.cues,
                large.farGoMs / small.farGoMs, verdict(large.farGoMs <= 1.5 * small.farGoMs));
    return 0;
}

// --- Open mode -------------------------------------------------------------------------------

// A child's figures are out: it ends without tearing the program down (not measured, and long for
// a long list), its scratch folder and the settings' folder the environment named removed first.
[[noreturn]] void endWithFigures(ShellTestEnvironment& env)
{
    std::fflush(stdout);
    env.dir.remove();
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
    std::_Exit(0);
}


// The program with its window and a project of still cues on one picture.
struct StillsShow {
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    QString slide = env.dir.filePath(QStringLiteral("slide.png"));

    // Opens a project of `count` still cues: an ordinary one (each record its own place and its
    // own uid, "s1" on) or one whose records are all one record asking for place 1 (`shared`;
    // the first record alone carries the cue ID "FIRST"). Answers the time from the open until
    // the load has ended.
    double open(int count, bool shared)
    {
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::green);
        check(image.save(slide), "picture written");
        const QVariantMap one{{QStringLiteral("mediaPath"), slide},
                              {QStringLiteral("index"), 1},
                              {QStringLiteral("uid"), QStringLiteral("shared")}};
        QVariantMap playlist;
        for (int i = 1; i <= count; ++i) {
            QVariantMap record = one;
            if (!shared) {
                record.insert(QStringLiteral("index"), qulonglong(i));
                record.insert(QStringLiteral("uid"), QStringLiteral("s%1").arg(i));
            } else if (i == 1) {
                record.insert(QStringLiteral("cueid"), QStringLiteral("FIRST"));
            }
            playlist.insert(QString::number(i), record);
        }
        const QString project = env.dir.filePath(QStringLiteral("Slides.kavio2"));
        writeProjectFile(project, {{QStringLiteral("playlistData"), playlist}});

        program.launch();
        AppDelegate& app = program.app();
        DispatchQueue::runMainUntil([] { return false; }, 1.0);
        const auto start = Clock::now();
        app.loadProjectWithURL(project);
        check(DispatchQueue::runMainUntil([&] { return !app.isLoadingProject(); }, 3600.0), "the project opened");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        check(int(program.ui->controller()->items()->size()) == count, "every cue made");
        return ms;
    }
};

// Opens a project of `count` still cues in the program: prints "open <count> <ms> <MB>".
int runProjectOpen(int count, bool shared)
{
    StillsShow show;
    const double ms = show.open(count, shared);
    const double resident = residentMB();

    const auto list = show.program.ui->controller()->items();
    for (int i = 0; i < count; ++i) {
        const auto& cue = (*list)[std::size_t(i)];
        check(cue->index() == std::uint64_t(i + 1), "numbered in list order");
        check(shared ? (cue->cueID() == QLatin1String("FIRST")) == (i + 1 == count)
                     : cue->uid() == QStringLiteral("s%1").arg(i + 1),
              "in the order the records ask for");
    }
    std::printf("open %d %.3f %.3f\n", count, ms, resident);
    endWithFigures(show.env);
}

struct OpenFigures {
    double ms = 0, residentMB = 0;
};

OpenFigures childOpen(const QString& self, int count, bool shared)
{
    const QByteArray line = childFigures(
        self, {QStringLiteral("openshow"), QString::number(count), shared ? QStringLiteral("shared") : QStringLiteral("ordinary")},
        "open ", -1, "project open ran");
    OpenFigures figures;
    int opened = 0;
    check(std::sscanf(line.constData(), "open %d %lf %lf", &opened, &figures.ms, &figures.residentMB) == 3 && opened == count,
          "project open reported");
    return figures;
}

int runOpenBench(const QString& self, const std::vector<int>& counts)
{
    const std::string loadBefore = loadAverage();
    std::vector<std::pair<OpenFigures, OpenFigures>> figures;
    for (const int count : counts)
        figures.emplace_back(childOpen(self, count, false), childOpen(self, count, true));
    std::printf("project open of still cues in the program with its window; load average %s before, %s after\n",
                loadBefore.c_str(), loadAverage().c_str());
    std::printf("%8s %14s %14s %8s %14s %14s\n", "cues", "ordinary ms", "shared ms", "ratio", "ordinary MB",
                "shared MB");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto& [ordinary, shared] = figures[i];
        const double ratio = shared.ms / ordinary.ms;
        std::printf("%8d %14.1f %14.1f %8.2f %14.1f %14.1f   target <= 1.5x %s\n", counts[i], ordinary.ms, shared.ms,
                    ratio, ordinary.residentMB, shared.residentMB, ratio <= 1.5 ? "ok" : "OVER");
    }
    // Opening grows with the cues, not faster: twice the cues within 2.5x the time.
    for (std::size_t i = 1; i < counts.size(); ++i) {
        const double cues = double(counts[i]) / double(counts[i - 1]);
        const double time = figures[i].first.ms / figures[i - 1].first.ms;
        const double allowed = 1.25 * cues;
        std::printf("ordinary show, %d cues / %d cues: %.2fx the cues, %.2fx the time (target <= %.2fx %s)\n", counts[i],
                    counts[i - 1], cues, time, allowed, time <= allowed ? "ok" : "OVER");
    }
    return 0;
}

// --- Drop mode -------------------------------------------------------------------------------

constexpr int kDroppedFiles = 200;

// An item of the bare list: its file and its place.
struct BareItem {
    QString path;
    std::uint64_t index = 0;
};

// The bare work of a drop: the dropped files made items and put in a list of `listed` at place
// `onto` by one vector insert of the block, every item from there on numbered again. Answers the
// median of three, each on a fresh list; checked: the list in order and numbered.
double bareDropMs(int listed, int onto, const QStringList& files, const QString& slide)
{
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        std::vector<std::shared_ptr<BareItem>> list;
        list.reserve(std::size_t(listed));
        for (int i = 1; i <= listed; ++i)
            list.push_back(std::make_shared<BareItem>(BareItem{slide, std::uint64_t(i)}));
        const auto first = list.front(), held = list[std::size_t(onto - 1)];
        times.push_back(millisecondsOf([&] {
            std::vector<std::shared_ptr<BareItem>> block;
            block.reserve(std::size_t(files.size()));
            for (const QString& file : files)
                block.push_back(std::make_shared<BareItem>(BareItem{file, 0}));
            list.insert(list.begin() + (onto - 1), block.begin(), block.end());
            for (std::size_t i = std::size_t(onto - 1); i < list.size(); ++i)
                list[i]->index = i + 1;
        }));
        check(list.size() == std::size_t(listed + files.size()) && list.front() == first
                  && list[std::size_t(onto - 1)]->path == files.front()
                  && list[std::size_t(onto - 1 + files.size())] == held && held->index == std::uint64_t(onto + files.size())
                  && list.back()->index == list.size(),
              "the bare list holds the dropped items in place");
    }
    return median(times);
}

// Opens a project of `listed` still cues in the program with its window and drags files onto
// its middle row from the file manager (enter, move, drop, as the platform hands them to the
// list), until they have all joined the list: prints "drop <listed> <dropped> <ms> <longest event
// ms> <longest timer gap ms> <bare ms>".
int runProjectDrop(int listed, int dropped)
{
    StillsShow show;
    show.open(listed, false);
    const auto controller = show.program.ui->controller();
    QStringList files;
    QList<QUrl> urls;
    for (int i = 1; i <= dropped; ++i) {
        files << show.env.dir.filePath(QStringLiteral("dropped-%1.png").arg(i));
        check(QFile::copy(show.slide, files.back()), "dropped file written");
        urls << QUrl::fromLocalFile(files.back());
    }
    KavioItemsView* view = nullptr;
    for (QWidget* widget : show.program.ui->window().findChildren<QWidget*>())
        if (!view)
            view = dynamic_cast<KavioItemsView*>(widget);
    check(view != nullptr, "the window's cue list");
    const int onto = listed / 2;
    const auto target = (*controller->items())[std::size_t(onto - 1)];
    view->scrollToItem(target);
    KavioVideoItemView* row = KavioVideoItemView::rowOf(target);
    check(row != nullptr, "the row dropped onto");
    const QPoint at = row->mapTo(view, row->rect().center());
    DispatchQueue::runMainUntil([] { return false; }, 1.0);

    double stallMs = 0, timerGapMs = 0;
    const auto start = Clock::now();
    {
        MainThreadStall stall;
        bool accepted = false;
        stall.held([&] { accepted = dropURLs(view, at, urls); });
        check(accepted, "the list took the drop");
        check(MainThreadStall::runUntil(
                  [&] { return !controller->isLoadingCues() && int(controller->items()->size()) == listed + dropped; },
                  3600.0),
              "the dropped files joined the list");
        stallMs = MainThreadStall::app().longestMs;
        timerGapMs = stall.longestGapMs;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    // The dropped cues stand from the row dropped onto in the order of the files, the listed ones
    // around them in theirs, all numbered in list order.
    const auto list = controller->items();
    for (int i = 0; i < listed + dropped; ++i) {
        const auto& cue = (*list)[std::size_t(i)];
        check(cue->index() == std::uint64_t(i + 1), "numbered in list order");
        if (i < onto - 1 || i >= onto - 1 + dropped)
            check(cue->uid() == QStringLiteral("s%1").arg(i < onto - 1 ? i + 1 : i + 1 - dropped), "a listed cue in place");
        else
            check(cue->mediaPath() == files[i - (onto - 1)], "a dropped cue in place");
    }
    const double bareMs = bareDropMs(listed, onto, files, show.slide);
    std::printf("drop %d %d %.3f %.3f %.3f %.6f\n", listed, dropped, ms, stallMs, timerGapMs, bareMs);
    endWithFigures(show.env);
}

struct DropFigures {
    double ms = 0, stallMs = 0, timerGapMs = 0, bareMs = 0;
};

DropFigures childDrop(const QString& self, int listed)
{
    const QByteArray line =
        childFigures(self, {QStringLiteral("dropshow"), QString::number(listed)}, "drop ", -1, "project drop ran");
    DropFigures figures;
    int reported = 0, dropped = 0;
    check(std::sscanf(line.constData(), "drop %d %d %lf %lf %lf %lf", &reported, &dropped, &figures.ms, &figures.stallMs,
                      &figures.timerGapMs, &figures.bareMs) == 6
              && reported == listed && dropped == kDroppedFiles,
          "project drop reported");
    return figures;
}

int runDropBench(const QString& self, const std::vector<int>& counts)
{
    const std::string loadBefore = loadAverage();
    std::vector<DropFigures> figures;
    for (const int count : counts)
        figures.push_back(childDrop(self, count));
    std::printf("%d still files dropped onto the middle row of a project of still cues, in the program with its "
                "window, until they joined the list; the bare list: one vector insert of the block and the items "
                "after it numbered again (median of three); load average %s before, %s after\n",
                kDroppedFiles, loadBefore.c_str(), loadAverage().c_str());
    std::printf("%8s %11s %19s %16s %11s %10s\n", "cues", "drop ms", "longest event ms", "timer gap ms", "bare ms",
                "ratio");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const DropFigures& f = figures[i];
        std::printf("%8d %11.1f %19.1f %16.1f %11.3f %10.0f\n", counts[i], f.ms, f.stallMs, f.timerGapMs, f.bareMs,
                    f.ms / f.bareMs);
    }
    // A drop grows with the list it joins, not faster.
    for (std::size_t i = 1; i < counts.size(); ++i) {
        const double cues = double(counts[i]) / double(counts[i - 1]);
        const double time = figures[i].ms / figures[i - 1].ms, bare = figures[i].bareMs / figures[i - 1].bareMs;
        const double allowed = 1.25 * cues;
        std::printf("drop, %d cues / %d cues: %.2fx the cues, %.2fx the time (target <= %.2fx %s), bare %.2fx\n",
                    counts[i], counts[i - 1], cues, time, allowed, time <= allowed ? "ok" : "OVER", bare);
    }
    return 0;
}

// --- Save mode -------------------------------------------------------------------------------

// The bare reference: records written as a keyed archive with libplist alone, laid out as the
// program's archiver lays them out ("$null" first, a container's entry before its members, its
// class after them, equal strings, data and numbers written once).
class BarePlistArchiver {
public:
    QByteArray archive(const QVariant& root)
    {
        objects_ = plist_new_array();
        add(plist_new_string("$null"));
        const std::uint64_t rootUid = encode(root);
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "$version", plist_new_uint(100000));
        plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_t topDict = plist_new_dict();
        plist_dict_set_item(topDict, "root", plist_new_uid(rootUid));
        plist_dict_set_item(top, "$top", topDict);
        plist_dict_set_item(top, "$objects", objects_);
        char* bytes = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(top, &bytes, &length);
        QByteArray out(bytes, qsizetype(length));
        plist_to_bin_free(bytes);
        plist_free(top);
        return out;
    }

private:
    std::uint64_t add(plist_t node)
    {
        plist_array_append_item(objects_, node);
        return plist_array_get_size(objects_) - 1;
    }

    // A string, data or number, once per kind and bits.
    std::uint64_t scalar(char kind, const void* bits, std::size_t size, const std::function<plist_t()>& make)
    {
        std::string key(1, kind);
        key.append(static_cast<const char*>(bits), size);
        const auto [it, fresh] = scalars_.try_emplace(std::move(key), 0);
        if (fresh)
            it->second = add(make());
        return it->second;
    }

    std::uint64_t classUid(const char* name)
    {
        const auto [it, fresh] = classes_.try_emplace(name, 0);
        if (fresh) {
            plist_t entry = plist_new_dict();
            plist_dict_set_item(entry, "$classname", plist_new_string(name));
            plist_t classes = plist_new_array();
            plist_array_append_item(classes, plist_new_string(name));
            plist_array_append_item(classes, plist_new_string("NSObject"));
            plist_dict_set_item(entry, "$classes", classes);
            it->second = add(entry);
        }
        return it->second;
    }

    std::uint64_t container(const QStringList* keys, const QVariantList& values, const char* className)
    {
        const std::uint64_t uid = add(plist_new_bool(0));
        plist_t entry = plist_new_dict();
        if (keys) {
            plist_t keyUids = plist_new_array();
            for (const QString& key : *keys)
                plist_array_append_item(keyUids, plist_new_uid(encode(key)));
            plist_dict_set_item(entry, "NS.keys", keyUids);
        }
        plist_t valueUids = plist_new_array();
        for (const QVariant& value : values)
            plist_array_append_item(valueUids, plist_new_uid(encode(value)));
        plist_dict_set_item(entry, "NS.objects", valueUids);
        plist_dict_set_item(entry, "$class", plist_new_uid(classUid(className)));
        plist_array_set_item(objects_, entry, std::uint32_t(uid));
        return uid;
    }

    std::uint64_t encode(const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            const QStringList keys = map.keys();
            return container(&keys, map.values(), "NSDictionary");
        }
        case QMetaType::QVariantList:
            return container(nullptr, value.toList(), "NSArray");
        case QMetaType::QString: {
            const QByteArray utf8 = value.toString().toUtf8();
            return scalar('s', utf8.constData(), std::size_t(utf8.size()), [&] { return plist_new_string(utf8.constData()); });
        }
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            return scalar('x', data.constData(), std::size_t(data.size()),
                          [&] { return plist_new_data(data.constData(), std::uint64_t(data.size())); });
        }
        case QMetaType::Bool: {
            const bool flag = value.toBool();
            return scalar('b', &flag, 1, [&] { return plist_new_bool(flag); });
        }
        case QMetaType::Float:
        case QMetaType::Double: {
            const double real = value.toDouble();
            return scalar(value.typeId() == QMetaType::Float ? 'f' : 'd', &real, 8, [&] { return plist_new_real(real); });
        }
        default: {
            const qint64 integer = value.toLongLong();
            return scalar('i', &integer, 8, [&] { return plist_new_uint(std::uint64_t(integer)); });
        }
        }
    }

    plist_t objects_ = nullptr;
    std::unordered_map<std::string, std::uint64_t> scalars_;
    std::unordered_map<std::string, std::uint64_t> classes_;
};

struct SaveFigures {
    double firstSaveMs = 0, saveMs = 0, recordsMs = 0, archiveMs = 0, streamMs = 0, bareMs = 0, bytes = 0, bareBytes = 0;
};

// Opens a project of `count` still cues in the program and saves it: prints "save <count> <first
// save ms> <save ms> <records ms> <archive ms> <stream ms> <bare ms> <bytes> <bare bytes>", the
// first save apart (the memory it takes is fresh to the process) and medians of three after.
int runProjectSave(int count)
{
    ShellTestEnvironment env;
    const QString slide = env.dir.filePath(QStringLiteral("slide.png"));
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::green);
    check(image.save(slide), "picture written");
    QVariantMap playlist;
    for (int i = 1; i <= count; ++i)
        playlist.insert(QString::number(i), QVariantMap{{QStringLiteral("mediaPath"), slide},
                                                        {QStringLiteral("index"), qulonglong(i)},
                                                        {QStringLiteral("uid"), QStringLiteral("s%1").arg(i)},
                                                        {QStringLiteral("cuenotes"), QStringLiteral("Notes of cue %1").arg(i)}});
    const QString project = env.dir.filePath(QStringLiteral("Slides.kavio2"));
    writeProjectFile(project, {{QStringLiteral("playlistData"), playlist}});

    ShellTestProgram program(env);
    program.launch();
    program.load(project);
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    check(int(controller->items()->size()) == count, "every cue made");

    const double firstSave = millisecondsOf([&] { check(app.processSaveWithURL(project), "the project saved"); });
    std::vector<double> saves, records, archives, streams, bares;
    QByteArray archived, streamed, bare;
    for (int run = 0; run < 3; ++run) {
        saves.push_back(millisecondsOf([&] { check(app.processSaveWithURL(project), "the project saved"); }));
        QVariantMap root;
        records.push_back(millisecondsOf([&] { root.insert(QStringLiteral("playlistData"), controller->saveData()); }));
        archives.push_back(millisecondsOf([&] { archived = KeyedArchive::archive(root); }));
        streams.push_back(millisecondsOf([&] {
            streamed.clear();
            QDataStream stream(&streamed, QIODevice::WriteOnly);
            stream << root;
        }));
        bares.push_back(millisecondsOf([&] { bare = BarePlistArchiver().archive(root); }));
    }

    QFile file(project);
    check(file.open(QIODevice::ReadOnly), "the saved file is there");
    const auto read = KeyedArchive::unarchiveDictionary(file.readAll());
    check(read.has_value(), "the saved file reads back");
    const QVariantMap saved = read->value(QStringLiteral("playlistData")).toMap();
    check(saved.size() == count, "every cue saved");
    for (int i = 1; i <= count; ++i) {
        const QVariantMap record = saved.value(QString::number(i)).toMap();
        check(record.value(QStringLiteral("uid")).toString() == QStringLiteral("s%1").arg(i) &&
                  record.value(QStringLiteral("cuenotes")).toString() == QStringLiteral("Notes of cue %1").arg(i),
              "each cue's record in its place");
    }
    check(KeyedArchive::unarchiveDictionary(archived).has_value(), "the program's archive reads back");
    plist_t bareRead = nullptr;
    plist_from_bin(bare.constData(), std::uint32_t(bare.size()), &bareRead);
    check(bareRead && plist_array_get_size(plist_dict_get_item(bareRead, "$objects")) > std::uint32_t(count),
          "the bare archive reads back");
    plist_free(bareRead);
    QVariantMap streamedBack;
    QDataStream streamedReader(streamed);
    streamedReader >> streamedBack;
    check(streamedBack.value(QStringLiteral("playlistData")).toMap().size() == count, "the streamed records read back");

    std::printf("save %d %.3f %.3f %.3f %.3f %.3f %.3f %lld %lld\n", count, firstSave, median(saves), median(records),
                median(archives), median(streams), median(bares), qlonglong(archived.size()), qlonglong(bare.size()));
    endWithFigures(env);
}

SaveFigures childSave(const QString& self, int count)
{
    const QByteArray line =
        childFigures(self, {QStringLiteral("saveshow"), QString::number(count)}, "save ", -1, "project save ran");
    SaveFigures figures;
    int saved = 0;
    check(std::sscanf(line.constData(), "save %d %lf %lf %lf %lf %lf %lf %lf %lf", &saved, &figures.firstSaveMs,
                      &figures.saveMs, &figures.recordsMs, &figures.archiveMs, &figures.streamMs, &figures.bareMs,
                      &figures.bytes, &figures.bareBytes) == 9
              && saved == count,
          "project save reported");
    return figures;
}

int runSaveBench(const QString& self, const std::vector<int>& counts)
{
    const std::string loadBefore = loadAverage();
    std::vector<SaveFigures> figures;
    for (const int count : counts)
        figures.push_back(childSave(self, count));
    std::printf("project save of still cues in the program with its window (the first save, then medians of three); "
                "load average %s before, %s after\n",
                loadBefore.c_str(), loadAverage().c_str());
    std::printf("%8s %11s %9s %11s %11s %11s %14s %9s %9s %11s %11s\n", "cues", "1st save ms", "save ms", "records ms",
                "archive ms", "QDataStream", "bare plist ms", "/stream", "/plist", "bytes", "bare bytes");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const SaveFigures& f = figures[i];
        const double toStream = f.archiveMs / f.streamMs, toPlist = f.archiveMs / f.bareMs;
        std::printf("%8d %11.1f %9.1f %11.1f %11.1f %11.1f %14.1f %9.2f %9.2f %11.0f %11.0f   target <= 1.5x stream %s",
                    counts[i], f.firstSaveMs, f.saveMs, f.recordsMs, f.archiveMs, f.streamMs, f.bareMs, toStream, toPlist,
                    f.bytes, f.bareBytes, toStream <= 1.5 ? "ok" : "OVER");
        if (counts[i] == 5000)
            std::printf(", first save < 1000 ms %s", f.firstSaveMs < 1000.0 ? "ok" : "OVER");
        std::printf("\n");
    }
    for (std::size_t i = 1; i < counts.size(); ++i) {
        const double cues = double(counts[i]) / double(counts[i - 1]);
        const double time = figures[i].saveMs / figures[i - 1].saveMs;
        const double allowed = 1.25 * cues;
        std::printf("save, %d cues / %d cues: %.2fx the cues, %.2fx the time (target <= %.2fx %s)\n", counts[i],
                    counts[i - 1], cues, time, allowed, time <= allowed ? "ok" : "OVER");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TimedApplication qapp(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // The cue counts given after the mode, or 1,000 and 5,000.
    const auto counts = [&] {
        std::vector<int> given;
        for (int i = 2; i < argc; ++i)
            given.push_back(std::max(2, std::atoi(argv[i])));
        return given.empty() ? std::vector<int>{1000, 5000} : given;
    };
    if (mode == QLatin1String("movieshow") && argc > 3)
        return runMovieShow(std::max(kSmallShow, std::atoi(argv[2])), QString::fromLocal8Bit(argv[3]));
    if (mode == QLatin1String("openshow") && argc > 3)
        return runProjectOpen(std::max(2, std::atoi(argv[2])), QString::fromLocal8Bit(argv[3]) == QLatin1String("shared"));
    if (mode == QLatin1String("open"))
        return runOpenBench(QCoreApplication::applicationFilePath(), counts());
    if (mode == QLatin1String("dropshow") && argc > 2)
        return runProjectDrop(std::max(2, std::atoi(argv[2])), kDroppedFiles);
    if (mode == QLatin1String("drop"))
        return runDropBench(QCoreApplication::applicationFilePath(), counts());
    if (mode == QLatin1String("saveshow") && argc > 2)
        return runProjectSave(std::max(2, std::atoi(argv[2])));
    if (mode == QLatin1String("save"))
        return runSaveBench(QCoreApplication::applicationFilePath(), counts());
    if (mode == QLatin1String("movies"))
        return runMovieBench(QCoreApplication::applicationFilePath(),
                             argc > 2 ? std::max(2 * kSmallShow, std::atoi(argv[2])) : 500,
                             argc > 3 ? std::max(0, std::atoi(argv[3])) : 0);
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
