// What a web-page cue costs at 1080p and 60 frames per second, on a static page, a page that
// changes ten times a second and a page that changes every animation frame: the main thread's busy
// time per second (its CPU time), the worst lateness of a 100 Hz main-thread timer, frames
// delivered, and the CPU of the whole program with the page's renderer processes, as a share of
// one core. Beside it, in the same run and measured the same way: a bare QWebEngineView on the same
// page at the same size, grabbed and converted to the texture's pixel format on the main thread at
// the same rate, and a bare view that only draws the page (the floor: what the page window itself
// costs). Then the same source while its cue is not shown (paused: no render pass draws it), beside
// a bare view of the page that is hidden: an animating page should cost no more than the static one.
// Checked as done: the delivered frames (read back from the GPU) and the bare loop's pictures show
// the page upright, red over yellow, the animating page is followed, and the paused source animates
// again once shown.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/web/web_bench [seconds per span, default 10]

#include "Sources/KavioBrowserSource.h"

#include "GpuDevice.h"
#include "GpuTexture.h"
#include "../LoadAverage.h"

#include <QApplication>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFPS = 60;

void check(bool done, const std::string& what)
{
    if (!done) {
        std::fprintf(stderr, "work not done: %s\n", what.c_str());
        std::exit(1);
    }
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double threadCPUSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of this process and every process under it (the page's renderer and its zygotes).
double treeCPUSeconds()
{
    std::map<int, std::pair<int, double>> processes;  // pid -> (parent, CPU seconds)
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        std::ifstream in("/proc/" + entry.toStdString() + "/stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        int parent = 0;
        double utime = 0, stime = 0;
        for (int i = 0; i < 13 && fields >> field; ++i) {
            if (i == 1)
                parent = std::stoi(field);
            if (i == 11)
                utime = std::stod(field);
            if (i == 12)
                stime = std::stod(field);
        }
        processes[pid] = {parent, (utime + stime) / tick};
    }
    std::set<int> tree{int(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, info] : processes)
            if (tree.count(info.first) && tree.insert(pid).second)
                grew = true;
    }
    double total = 0;
    for (const int pid : tree)
        total += processes.count(pid) ? processes[pid].second : 0;
    return total;
}

void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()>& done, double seconds)
{
    const double end = wallSeconds() + seconds;
    while (!done()) {
        if (wallSeconds() > end)
            return false;
        runFor(0.02);
    }
    return true;
}

struct Span {
    double mainBusy = 0;     // main-thread CPU seconds per second
    double worstLate = 0;    // ms, the 100 Hz probe timer's worst lateness
    double cpu = 0;          // CPU seconds per second, program and page processes
    std::uint64_t frames = 0;
    double seconds = 0;
};

// Runs the event loop for `seconds` with a 100 Hz probe timer, measuring around it; `frames`
// answers the frames delivered so far.
Span measure(double seconds, const std::function<std::uint64_t()>& frames)
{
    Span span;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    double last = wallSeconds();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = wallSeconds();
        span.worstLate = std::max(span.worstLate, (now - last - 0.010) * 1000);
        last = now;
    });
    const std::uint64_t firstFrame = frames();
    const double wall = wallSeconds(), main = threadCPUSeconds(), cpu = treeCPUSeconds();
    last = wall;
    probe.start(10);
    runFor(seconds);
    probe.stop();
    span.seconds = wallSeconds() - wall;
    span.mainBusy = (threadCPUSeconds() - main) / span.seconds;
    span.cpu = (treeCPUSeconds() - cpu) / span.seconds;
    span.frames = frames() - firstFrame;
    return span;
}

void print(const char* what, const Span& span)
{
    std::printf("  %-34s main thread %6.1f ms/s  probe late <= %6.1f ms  frames %5.1f/s  CPU %5.0f %%\n", what,
                span.mainBusy * 1000, span.worstLate, double(span.frames) / span.seconds, span.cpu * 100);
}

// The colour a quarter of the way down and three quarters down, at mid-width.
std::pair<QColor, QColor> quartersOf(const QImage& image)
{
    return {image.pixelColor(image.width() / 2, image.height() / 4), image.pixelColor(image.width() / 2, image.height() * 3 / 4)};
}

std::pair<QColor, QColor> quartersOf(const GpuTexture& texture)
{
    const auto at = [&](std::uint32_t y) {
        std::uint8_t bgra[4] = {};
        texture.getBytes(bgra, 4, {texture.width() / 2, y, 1, 1});
        return QColor(bgra[2], bgra[1], bgra[0], bgra[3]);
    };
    return {at(texture.height() / 4), at(texture.height() * 3 / 4)};
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
}

bool redOverYellow(const std::pair<QColor, QColor>& quarters)
{
    return near(quarters.first, Qt::red) && near(quarters.second, Qt::yellow);
}

struct Page {
    const char* name;
    QString html;
    bool animates;
};

// The page in the web-page source, as a cue shows it; then, in *notShown, paused as a cue that is
// not current.
Span runSource(const QUrl& url, const Page& page, double seconds, const std::shared_ptr<GpuDevice>& device, QRect* geometry,
               Span* notShown)
{
    KavioBrowserSource source(QSizeF(kWidth, kHeight), kFPS, true, device);
    source.loadURL(url);
    source.setShouldRender(true);
    const auto showsPage = [&] {
        const auto texture = source.texture();
        if (!texture || int(texture->width()) != kWidth || int(texture->height()) != kHeight)
            return false;
        return redOverYellow(quartersOf(*texture));
    };
    check(runUntil(showsPage, 60), std::string("the source shows the ") + page.name + " page");
    runFor(1);  // the page settles
    const Span span = measure(seconds, [&] { return source.frameCount(); });
    check(showsPage(), std::string("the source still shows the ") + page.name + " page");
    if (page.animates)
        check(span.frames >= std::uint64_t(seconds), "the source follows the animating page");
    *geometry = source.webWindow()->geometry();

    source.setShouldRender(false);
    runFor(1);  // the page pauses
    *notShown = measure(seconds, [&] { return source.frameCount(); });
    source.setShouldRender(true);
    const std::uint64_t shownAgain = source.frameCount();
    if (page.animates)
        check(runUntil([&] { return source.frameCount() >= shownAgain + 2; }, 30), "the paused source animates again when shown");
    return span;
}

// A bare view of the page at the source's size and place.
void showBareView(QWebEngineView& view, const QUrl& url, const QRect& geometry)
{
    view.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    view.setAttribute(Qt::WA_ShowWithoutActivating);
    view.setGeometry(geometry);
    view.load(url);
    view.show();
}

// The same page in a bare view at the same size and place, grabbed and converted at the same rate.
Span runBare(const QUrl& url, const Page& page, double seconds, const QRect& geometry)
{
    QWebEngineView view;
    showBareView(view, url, geometry);
    QImage picture;
    std::uint64_t frames = 0;
    QTimer grabber;
    grabber.setTimerType(Qt::PreciseTimer);
    QObject::connect(&grabber, &QTimer::timeout, [&] {
        picture = view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ++frames;
    });
    const auto showsPage = [&] {
        if (picture.width() != kWidth || picture.height() != kHeight)
            return false;
        return redOverYellow(quartersOf(picture));
    };
    grabber.start(1000 / kFPS);
    check(runUntil(showsPage, 60), std::string("the bare loop shows the ") + page.name + " page");
    runFor(1);
    const Span span = measure(seconds, [&] { return frames; });
    check(showsPage(), std::string("the bare loop still shows the ") + page.name + " page");
    return span;
}

// The same page in a bare view at the same size and place that only draws it: frames are its
// render widget's drawings.
Span runDrawOnly(const QUrl& url, const Page& page, double seconds, const QRect& geometry)
{
    QWebEngineView view;
    showBareView(view, url, geometry);
    std::uint64_t frames = 0;
    std::set<QQuickWidget*> watched;
    const auto watch = [&] {
        for (QQuickWidget* widget : view.findChildren<QQuickWidget*>())
            if (watched.insert(widget).second)
                QObject::connect(widget->quickWindow(), &QQuickWindow::afterRendering, widget, [&] { ++frames; },
                                 Qt::DirectConnection);
        return frames > 0;
    };
    check(runUntil(watch, 60), std::string("the bare view draws the ") + page.name + " page");
    runFor(1);
    const Span span = measure(seconds, [&] { return frames; });
    if (page.animates)
        check(span.frames >= std::uint64_t(seconds), "the bare view follows the animating page");
    return span;
}

// A bare view of the page at the same size and place, hidden: how the library itself spares a page
// nobody sees.
Span runHidden(const QUrl& url, const Page& page, double seconds, const QRect& geometry)
{
    QWebEngineView view;
    showBareView(view, url, geometry);
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    check(runUntil([&] { return loaded; }, 60), std::string("the bare view loads the ") + page.name + " page");
    view.hide();
    runFor(1);
    return measure(seconds, [] { return std::uint64_t(0); });
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    std::string error;
    const auto device = GpuDevice::createSystemDefaultDevice(&error);
    if (!device) {
        std::fprintf(stderr, "cannot run: no GPU device (%s)\n", error.c_str());
        return 1;
    }
    QTemporaryDir dir;
    // Red over yellow, with a strip across the middle that the animating pages turn green and blue.
    const QString layout = QStringLiteral(
        "<html><body style=\"margin:0\"><div style=\"height:45vh;background:#f00\"></div><div id=\"strip\" "
        "style=\"height:10vh;background:#00f\"></div><div style=\"height:45vh;background:#ff0\"></div>%1</body></html>");
    const QString flip = QStringLiteral("var n = 0; function flip() { document.getElementById('strip').style.background = "
                                        "(++n % 2) ? '#0f0' : '#00f'; }");
    const std::vector<Page> pages = {
        {"static", layout.arg(QString()), false},
        {"ten-changes-a-second", layout.arg(QStringLiteral("<script>%1; setInterval(flip, 100);</script>").arg(flip)), true},
        {"changing-every-frame",
         layout.arg(QStringLiteral("<script>%1; function step() { flip(); requestAnimationFrame(step); } "
                                   "requestAnimationFrame(step);</script>")
                        .arg(flip)),
         true},
    };
    std::printf("web page at %dx%d, %d fps, %.0f s a span; load average %s\n", kWidth, kHeight, kFPS, seconds,
                loadAverage().c_str());
    double stillNotShown = 0;  // the static page's CPU share while not shown: what the others are held to
    for (const Page& page : pages) {
        QFile file(dir.filePath(QString::fromLatin1(page.name) + ".html"));
        check(file.open(QIODevice::WriteOnly) && file.write(page.html.toUtf8()) > 0, "writing the page");
        file.close();
        const QUrl url = QUrl::fromLocalFile(file.fileName());
        QRect geometry;
        Span notShown;
        const Span source = runSource(url, page, seconds, device, &geometry, &notShown);
        const Span bare = runBare(url, page, seconds, geometry);
        const Span drawOnly = runDrawOnly(url, page, seconds, geometry);
        const Span hidden = runHidden(url, page, seconds, geometry);
        std::printf("%s page:\n", page.name);
        print("web-page source", source);
        print("bare QWebEngineView::grab loop", bare);
        print("bare view, drawing only", drawOnly);
        print("web-page source, not shown", notShown);
        print("bare view, hidden", hidden);
        std::printf("  main thread: source / bare = %.2f\n", bare.mainBusy > 0 ? source.mainBusy / bare.mainBusy : 0.0);
        if (!page.animates)
            stillNotShown = notShown.cpu;
        else
            std::printf("  not shown: CPU of this page / the static page's = %.0f %% / %.0f %%\n", notShown.cpu * 100,
                        stillNotShown * 100);
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    device->end();
    return 0;
}
