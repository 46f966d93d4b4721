// A web-page cue in the running program, the show stopped: a page that does not change costs no
// render passes once drawn; one that animates brings a pass per picture it draws. A page whose cue
// is not current costs the program and the web engine's helper processes no more CPU time when it
// animates than when it is still.

#include "ShellTestSupport.h"

#include "../support/CapturedLog.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Rendering/QVTMTKView.h"
#include "Views/KavioButton.h"
#include "Views/KavioVideoItemView.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>

namespace {

constexpr double kTimeout = 60.0;

struct WebCueShow {
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    std::shared_ptr<KavioVideoItemManager> controller;
    std::shared_ptr<KavioVideoItem> cue;

    explicit WebCueShow(const QByteArray& page)
    {
        program.launch();
        controller = program.ui->controller();
        QFile file(env.dir.filePath(QStringLiteral("page.html")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
        file.close();
        controller->setDefaultBrowserSourceURL(QUrl::fromLocalFile(file.fileName()).toString());
        controller->createBrowserCue();
        EXPECT_EQ(controller->items()->size(), 1u);
        cue = controller->items()->front();
        controller->setCurrentItem(cue);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->browserFrameCount() > 0; }, kTimeout))
            << "the page drew nothing";
    }
    // Until the page has drawn nothing new for a second: under load a page's first paints
    // stretch over several seconds.
    void waitUntilStill()
    {
        for (int waited = 0; waited < 10; ++waited) {
            const std::uint64_t frames = cue->browserFrameCount();
            DispatchQueue::runMainUntil([] { return false; }, 1.0);
            if (cue->browserFrameCount() == frames) return;
        }
    }
    // The preview's render passes over `seconds`, once the show has settled.
    std::uint64_t passesOver(double seconds)
    {
        QVTMTKView* preview = program.app().outlets().preview;
        DispatchQueue::runMainUntil([] { return false; }, 1.0);
        const std::uint64_t before = preview->renderedPassCount();
        DispatchQueue::runMainUntil([] { return false; }, seconds);
        return preview->renderedPassCount() - before;
    }
};

TEST(WebCue, AStillPageCostsNoPassesAndAnAnimatedOneAPassAPicture)
{
    {
        WebCueShow still("<html><body style=\"margin:0;background:#f00\"></body></html>");
        ASSERT_FALSE(still.controller->isPlaying());
        still.waitUntilStill();
        const std::uint64_t frames = still.cue->browserFrameCount();
        const std::uint64_t passes = still.passesOver(3.0);
        EXPECT_LE(passes, 3u) << "a page that does not change is rendered again and again ("
                              << still.cue->browserFrameCount() - frames << " pictures)";
    }
    {
        WebCueShow animated("<html><body style=\"margin:0;background:#0f0\"><script>var n = 0; setInterval(function() { "
                            "document.body.style.background = (++n % 2) ? '#00f' : '#0f0'; }, 200);</script></body></html>");
        const std::uint64_t frames = animated.cue->browserFrameCount();
        const std::uint64_t passes = animated.passesOver(3.0);
        const std::uint64_t drawn = animated.cue->browserFrameCount() - frames;
        EXPECT_GE(passes, 5u) << "the animation is not rendered";
        // Each picture renders a few passes as it settles, no more.
        EXPECT_LE(passes, 4 * (drawn + 1)) << drawn << " pictures";
    }
}

// The CPU time, in seconds, that this process (the program) and the web engine's helper processes
// it started have used so far, read from /proc.
double cpuSecondsOfProgramAndPageHelpers()
{
    struct Stat {
        pid_t parent = 0;
        double seconds = 0;
        bool pageHelper = false;
    };
    std::map<pid_t, Stat> processes;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        // After the name: state, parent, … utime and stime as the 12th and 13th fields.
        const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
        if (nameEnd < 0 || fields.size() < 13)
            continue;
        const QByteArray name = line.mid(line.indexOf('(') + 1, nameEnd - line.indexOf('(') - 1);
        processes[pid] = {pid_t(fields[1].toInt()), double(fields[11].toLongLong() + fields[12].toLongLong()) / ticks,
                          name.startsWith("QtWebEngineProc")};
    }
    const pid_t self = getpid();
    double seconds = processes[self].seconds;
    for (const auto& [pid, stat] : processes) {
        if (!stat.pageHelper)
            continue;
        pid_t up = stat.parent;
        while (up > 1 && up != self && processes.count(up))
            up = processes[up].parent;
        if (up == self)
            seconds += stat.seconds;
    }
    return seconds;
}

// The show stopped, a blank page's cue current: the program with a still page out of sight, then
// with an animated one out of sight as well, each measured over the same time of one run.
TEST(WebCue, AnAnimatedPageNotShownCostsNoMoreThanAStillOne)
{
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    program.launch();
    const auto controller = program.ui->controller();
    ASSERT_FALSE(controller->isPlaying());
    // Jumps to `cue` once it is ready, as Next and Previous do, until it is current.
    const auto jumpTo = [&](const std::shared_ptr<KavioVideoItem>& cue) {
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady(); }, kTimeout));
        controller->jumpToItem(cue, false);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return controller->currentItem() == cue && cue->isCurrent(); }, kTimeout));
    };
    // A cue of `page` (a blank one without) added to the list, made current until the page has drawn.
    const auto addCue = [&](const QByteArray& page, const char* name) {
        QString url;
        if (!page.isEmpty()) {
            QFile file(env.dir.filePath(QString::fromLatin1(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
            url = QUrl::fromLocalFile(file.fileName()).toString();
        }
        const std::set<std::shared_ptr<KavioVideoItem>> before(controller->items()->begin(), controller->items()->end());
        controller->setDefaultBrowserSourceURL(url);
        controller->createBrowserCue();
        std::shared_ptr<KavioVideoItem> cue;
        for (const auto& item : *controller->items())
            if (!before.count(item))
                cue = item;
        EXPECT_NE(cue, nullptr);
        if (!cue)
            return cue;
        jumpTo(cue);
        EXPECT_TRUE(page.isEmpty() || DispatchQueue::runMainUntil([&] { return cue->browserFrameCount() > 0; }, kTimeout))
            << name << " drew nothing";
        return cue;
    };
    // The first cue is current at once.
    const auto blank = addCue({}, "blank");
    ASSERT_NE(blank, nullptr);
    // CPU seconds over `seconds` of the show at rest with the blank page current, once it settled.
    const auto costOver = [&](double seconds) {
        jumpTo(blank);
        DispatchQueue::runMainUntil([] { return false; }, 2.0);
        const double from = cpuSecondsOfProgramAndPageHelpers();
        DispatchQueue::runMainUntil([] { return false; }, seconds);
        return cpuSecondsOfProgramAndPageHelpers() - from;
    };

    ASSERT_NE(addCue("<html><body style=\"margin:0;background:#f00\"></body></html>", "still.html"), nullptr);
    const double still = costOver(4.0);
    // A port on loopback that takes connections (the system's backlog) and never answers: a page
    // with a picture from it never ends its load.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closeSilent = qScopeGuard([silent] { close(silent); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_TRUE(silent >= 0 && bind(silent, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(silent, 16) == 0 &&
                getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    // Every animation frame paints the whole page anew.
    const QByteArray animation = "<script>var n = 0; function frame() { document.body.style.background = 'hsl(' + "
                                 "(++n % 360) + ',100%,50%)'; requestAnimationFrame(frame); } "
                                 "requestAnimationFrame(frame);</script>";
    const struct {
        const char* name;
        QByteArray page;
    } animatedPages[] = {
        {"animated.html", "<html><body style=\"margin:0\">" + animation + "</body></html>"},
        {"loading.html", "<html><body style=\"margin:0\">" + animation + "<img src=\"http://127.0.0.1:" +
                             QByteArray::number(ntohs(address.sin_port)) + "/never.png\"></body></html>"},
    };
    for (const auto& [name, page] : animatedPages) {
        const auto animated = addCue(page, name);
        ASSERT_NE(animated, nullptr);
        const std::uint64_t frames = animated->browserFrameCount();
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return animated->browserFrameCount() >= frames + 10; }, kTimeout))
            << name << " does not animate while shown";
        const double withAnimated = costOver(4.0);
        std::cout << "CPU over 4 s: still page out of sight " << still << " s, with " << name << " too " << withAnimated
                  << " s\n";
        // Running, an animated page costs most of a core; at rest it costs what a still one does.
        EXPECT_LE(withAnimated, still + 1.0) << name << " runs while out of sight";
    }
}

}  // namespace

// A new web cue from the Cue menu, before its address is typed, shows a blank page: its row
// carries no "!", it is not missing and nothing is said to be refused.
TEST(WebCue, ANewCueWithoutAnAddressIsNotMissing)
{
    ShellTestEnvironment env;
    ShellTestProgram program{env};
    program.launch();
    CapturedLog log;
    const auto controller = program.ui->controller();
    ASSERT_TRUE(controller->defaultBrowserSourceURL().isEmpty());
    chooseFromMenuBar(program.ui->window(), QStringLiteral("Cue"), QStringLiteral("Add Web Page Cue"));
    ASSERT_EQ(controller->items()->size(), 1u);
    const auto cue = controller->items()->front();
    const KavioVideoItemView* row = nullptr;
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return (row = KavioVideoItemView::rowOf(cue)) && row->isVisible(); }, 10))
        << "the new cue has no row in view";
    EXPECT_TRUE(cue->mediaPath().isEmpty());
    EXPECT_FALSE(cue->isMissing());
    EXPECT_FALSE(row->errorButton->isVisible()) << "the row shows \"!\": " << row->errorButton->toolTip().toStdString();
    EXPECT_EQ(log.count("Web page not shown"), 0);
}
