// The windows open wholly on the screen they open on. The main window: the program started on an
// X server of the test's own at 1280 x 720 and at 1920 x 1080, with no stored frame and with a
// frame stored on the other screen, its frame read back from the X server. The output set-up
// window: over the middle of the main window, inside the screen.

#include "ProgramRun.h"
#include "ShellTestSupport.h"
#include "XvfbServer.h"

#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Shell/KavioWindow.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>

namespace {

std::string text(const QRect& r)
{
    return QStringLiteral("%1 x %2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

// The top-level windows of an X server as they are on its screen.
class XScreen {
public:
    explicit XScreen(const QString& display) : c_(xcb_connect(display.toUtf8().constData(), nullptr)) {}
    ~XScreen() { xcb_disconnect(c_); }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool connected() const { return !xcb_connection_has_error(c_); }

    // A shown top-level window: its frame, and the named window it is or holds (under a window
    // manager, its client a few levels down inside the manager's frame).
    struct TopLevel {
        QRect frame;
        xcb_window_t client = 0;
        QString name;
    };

    // The shown top-level windows, the bottom one first.
    std::vector<TopLevel> shownTopLevels()
    {
        std::vector<TopLevel> shown;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        for (const xcb_window_t top : children(root)) {
            if (!isShown(top))
                continue;
            TopLevel window;
            window.client = namedWindowIn(top, &window.name);
            const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
                xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top), nullptr), &free);
            if (window.client && g) {
                window.frame = {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
                shown.push_back(window);
            }
        }
        return shown;
    }

    // The frame of the shown top-level window named with `prefix`; empty when there is none.
    QRect frameOf(const QString& prefix)
    {
        for (const TopLevel& window : shownTopLevels())
            if (window.name.startsWith(prefix))
                return window.frame;
        return {};
    }

    // The window the window manager gives the keyboard to.
    xcb_window_t activeWindow() { return rootWindowProperty("_NET_ACTIVE_WINDOW"); }

    // Asks the window manager to raise `client` and give it the keyboard, as a click on it does.
    void activate(xcb_window_t client)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = client;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;  // from a pager: taken at once, whatever the focus rules
        xcb_send_event(c_, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    // Whether a window manager runs: it names its own window on the root window.
    bool managed() { return rootWindowProperty("_NET_SUPPORTING_WM_CHECK") != 0; }

private:
    // The window named by a property of the root window; 0 when it names none.
    xcb_atom_t atom(const char* name)
    {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    xcb_window_t rootWindowProperty(const char* property)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> p(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, root, atom(property), XCB_ATOM_WINDOW, 0, 1), nullptr),
            &free);
        if (!p || xcb_get_property_value_length(p.get()) != 4)
            return 0;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(p.get()));
    }
    // The window, or the first one inside it (a window manager's frame holds the client a few
    // levels down), that has a name; 0 when none has.
    xcb_window_t namedWindowIn(xcb_window_t window, QString* named, int depth = 3)
    {
        if (const QString own = name(window); !own.isEmpty()) {
            *named = own;
            return window;
        }
        if (depth == 0)
            return 0;
        for (const xcb_window_t child : children(window))
            if (const xcb_window_t found = namedWindowIn(child, named, depth - 1))
                return found;
        return 0;
    }
    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr), &free);
        if (!tree)
            return {};
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return {first, first + xcb_query_tree_children_length(tree.get())};
    }
    bool isShown(xcb_window_t window)
    {
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> a(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr), &free);
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    // Its title as a window manager reads it: the newer UTF-8 name, else the older one.
    QString name(xcb_window_t window)
    {
        for (const xcb_atom_t property : {atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            const std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> p(
                xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr),
                &free);
            if (p && xcb_get_property_value_length(p.get()) > 0)
                return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p.get())),
                                         xcb_get_property_value_length(p.get()));
        }
        return {};
    }

    xcb_connection_t* c_;
};

struct MainWindowCase {
    const char* name;
    const char* screen;
    // The "mainWindowFrame" of the stored settings; none when null.
    const char* storedFrame;
    QRect expected;
};

// Starts the program on `display` with the main window's stored frame, if any, and no start-up
// window (it would stand over the main window).
void startOnDisplay(ProgramRun& run, const QString& display, const char* storedFrame)
{
    QProcessEnvironment environment = run.process.processEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.process.setProcessEnvironment(environment);
    {
        UserDefaults stored(run.folder.filePath(QStringLiteral("XDG_CONFIG_HOME/Kavio/Kavio.conf")));
        stored.setBool(false, QStringLiteral("showStartupWindow"));
        if (storedFrame)
            stored.setDictionary({{QStringLiteral("mainWindowFrame"), QString::fromLatin1(storedFrame)}},
                                 QStringLiteral("appSetup"));
        stored.synchronize();
    }
    run.start();
}

const MainWindowCase kMainWindowCases[] = {
    {"NoStoredFrameOn1280x720", "1280x720x24", nullptr, {0, 0, 1280, 720}},
    {"NoStoredFrameOn1920x1080", "1920x1080x24", nullptr, {320, 140, 1280, 800}},
    // Where the window stood, centred on a 1920 x 1080 screen under a window manager: shrunk.
    {"FrameFrom1920x1080On1280x720", "1280x720x24", "{{321, 160}, {1280, 800}}", {0, 0, 1280, 720}},
    // A smaller one reaching past the smaller screen's corner: moved in, at its size.
    {"SmallFrameFrom1920x1080On1280x720", "1280x720x24", "{{1000, 600}, {900, 500}}", {380, 220, 900, 500}},
    // One that fits: kept as it is, down to the screen's last pixel.
    {"FrameFrom1280x720On1920x1080", "1920x1080x24", "{{640, 0}, {1280, 720}}", {640, 0, 1280, 720}},
};

void PrintTo(const MainWindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowOnScreen : public testing::TestWithParam<MainWindowCase> {};

TEST_P(MainWindowOnScreen, OpensWhollyOnTheScreen)
{
    const MainWindowCase& c = GetParam();
    XvfbServer server;
    const QString display = server.start({QString::fromLatin1(c.screen)});
    if (display.isEmpty())
        GTEST_SKIP() << server.reason().toStdString();
    ProgramRun run;
    startOnDisplay(run, display, c.storedFrame);
    ASSERT_TRUE(run.waitForLog("Kavio started")) << run.log.toStdString();
    XScreen x(display);
    ASSERT_TRUE(x.connected());

    // The stored frame is applied once launch has finished, after the window is first shown.
    QRect frame;
    const bool placed =
        QTest::qWaitFor([&] { return (frame = x.frameOf(QStringLiteral("Kavio "))) == c.expected; }, 15000);
    EXPECT_TRUE(placed) << text(frame) << ", wanted " << text(c.expected);
    // And it stays there.
    QTest::qWait(500);
    frame = x.frameOf(QStringLiteral("Kavio "));
    EXPECT_TRUE(frame == c.expected) << text(frame) << ", wanted " << text(c.expected);
    EXPECT_TRUE(run.terminate());
}

INSTANTIATE_TEST_SUITE_P(Screens, MainWindowOnScreen, testing::ValuesIn(kMainWindowCases),
                         [](const testing::TestParamInfo<MainWindowCase>& info) { return info.param.name; });

// A window manager of the desktop's kind on the test's X server: it frames windows with a title
// bar and borders. Stopped by its process id with the object.
class WindowManager {
public:
    explicit WindowManager(const QString& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        // Its stock settings, none of the machine user's.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.path());
        environment.insert(QStringLiteral("HOME"), folder_.path());
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~WindowManager()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(10000);
            }
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Empty once it manages the screen; else why not.
    QString start(XScreen& x)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty())
            return QStringLiteral("openbox is not installed (scripts/install-deps)");
        process_.start(program, {QStringLiteral("--sm-disable")});
        if (!process_.waitForStarted(10000))
            return QStringLiteral("openbox did not start");
        if (!QTest::qWaitFor([&] { return x.managed() || process_.state() == QProcess::NotRunning; }, 20000) ||
            !x.managed())
            return QStringLiteral("openbox does not manage the screen: ") + QString::fromUtf8(process_.readAll());
        return {};
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
};

// An X server of the test's own with a window manager managing it.
struct ManagedScreen {
    explicit ManagedScreen(const char* size)
    {
        display = server.start({QString::fromLatin1(size)});
        if (display.isEmpty()) {
            why = server.reason();
            return;
        }
        x = std::make_unique<XScreen>(display);
        if (!x->connected()) {
            why = QStringLiteral("cannot connect to the test's X server");
            return;
        }
        manager = std::make_unique<WindowManager>(display);
        why = manager->start(*x);
    }

    XvfbServer server;
    QString display;
    std::unique_ptr<XScreen> x;
    std::unique_ptr<WindowManager> manager;
    QString why;  // empty once the window manager manages the screen
};

struct FramedWindowCase {
    const char* name;
    const char* screen;
    const char* storedFrame;
    QRect screenArea;
};

const FramedWindowCase kFramedWindowCases[] = {
    {"NoStoredFrameOn1280x720", "1280x720x24", nullptr, {0, 0, 1280, 720}},
    {"NoStoredFrameOn1920x1080", "1920x1080x24", nullptr, {0, 0, 1920, 1080}},
    {"FrameFrom1920x1080On1280x720", "1280x720x24", "{{321, 160}, {1280, 800}}", {0, 0, 1280, 720}},
};

void PrintTo(const FramedWindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowUnderAWindowManager : public testing::TestWithParam<FramedWindowCase> {};

// Under a window manager the whole frame, its title bar and borders included, opens on the screen,
// as large as the window's 1280 x 800 (and its decorations) where the screen has room for it.
TEST_P(MainWindowUnderAWindowManager, OpensWithItsTitleBarWhollyOnTheScreen)
{
    const FramedWindowCase& c = GetParam();
    ManagedScreen screen(c.screen);
    if (!screen.why.isEmpty())
        GTEST_SKIP() << screen.why.toStdString();
    XScreen& x = *screen.x;
    const QString& display = screen.display;
    ProgramRun run;
    startOnDisplay(run, display, c.storedFrame);
    ASSERT_TRUE(run.waitForLog("Kavio started")) << run.log.toStdString();

    const auto fits = [&](const QRect& frame) {
        return !frame.isEmpty() && c.screenArea.contains(frame) &&
               frame.width() >= std::min(c.screenArea.width(), 1280) &&
               frame.height() >= std::min(c.screenArea.height(), 800);
    };
    QRect frame;
    const bool placed = QTest::qWaitFor([&] { return fits(frame = x.frameOf(QStringLiteral("Kavio "))); }, 15000);
    EXPECT_TRUE(placed) << text(frame) << " on " << text(c.screenArea) << "; the program said:\n"
                        << run.log.toStdString();
    QTest::qWait(1000);
    frame = x.frameOf(QStringLiteral("Kavio "));
    EXPECT_TRUE(fits(frame)) << text(frame) << " on " << text(c.screenArea);
    EXPECT_TRUE(run.terminate());
}

INSTANTIATE_TEST_SUITE_P(Screens, MainWindowUnderAWindowManager, testing::ValuesIn(kFramedWindowCases),
                         [](const testing::TestParamInfo<FramedWindowCase>& info) { return info.param.name; });

// An alert that does not wait, under a window manager: "The sound is lost" of a program started
// with no sound server opens over the main window and stays over it when the operator goes back
// to the main window, which keeps the keyboard (a Space meant for GO must not close the alert).
TEST(AlertUnderAWindowManager, StandsOverTheMainWindowAndLeavesItTheKeyboard)
{
    ManagedScreen screen("1920x1080x24");
    if (!screen.why.isEmpty())
        GTEST_SKIP() << screen.why.toStdString();
    XScreen& x = *screen.x;
    const QString& display = screen.display;
    ProgramRun run;
    QProcessEnvironment environment = run.process.processEnvironment();
    environment.remove(QStringLiteral("KAVIO_AUDIO_BACKEND"));
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + run.folder.filePath(QStringLiteral("no-pulse")));
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QStringLiteral("kavio-no-server-%1").arg(QCoreApplication::applicationPid()));
    run.process.setProcessEnvironment(environment);
    startOnDisplay(run, display, nullptr);
    ASSERT_TRUE(run.waitForLog("alert \"The sound is lost\" shown")) << run.log.toStdString();

    // Where the alert stands among the shown windows (the bottom one first) against the main window.
    struct Standing {
        std::optional<XScreen::TopLevel> main, alert;
        bool over = false;
    };
    const auto standing = [&] {
        Standing now;
        for (const XScreen::TopLevel& window : x.shownTopLevels()) {
            if (window.name.startsWith(QStringLiteral("Kavio ")))
                now.main = window;
            else if (window.name == QStringLiteral("Kavio")) {
                now.alert = window;
                now.over = now.main && now.main->frame.contains(window.frame);
            }
        }
        return now;
    };
    const auto described = [&](const Standing& now) {
        return "main window " + (now.main ? text(now.main->frame) : std::string("not shown")) + ", alert " +
               (now.alert ? text(now.alert->frame) : std::string("not shown")) +
               (now.over ? " over it" : " not over it");
    };
    Standing now;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (now = standing()).over; }, 10000)) << described(now);
    EXPECT_TRUE(QTest::qWaitFor([&] { return now.main && x.activeWindow() == now.main->client; }, 5000))
        << "the keyboard is with window " << x.activeWindow();

    // The operator clicks the main window: it comes forward with its alert still over it.
    ASSERT_TRUE(now.main);
    x.activate(now.main->client);
    QTest::qWait(1000);
    now = standing();
    EXPECT_TRUE(now.over) << described(now);
    EXPECT_TRUE(run.terminate());
}

struct SetupWindowCase {
    const char* name;
    // The main window's "mainWindowFrame".
    const char* mainFrame;
};

const SetupWindowCase kSetupWindowCases[] = {
    // Away from the screen's middle, where a window centred on the screen would also seem placed.
    {"OverAMainWindowAtTheTopLeft", "{{40, 30}, {1100, 700}}"},
    // Over a main window in the corner, the set-up window keeps inside the screen.
    {"OverAMainWindowInTheCorner", "{{896, 480}, {1024, 600}}"},
};

void PrintTo(const SetupWindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupWindowOverMainWindow : public testing::TestWithParam<SetupWindowCase> {};

TEST_P(SetupWindowOverMainWindow, OpensCentredOnTheMainWindowInsideTheScreen)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    KavioWindow& window = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    program.app().loadWithData({{QStringLiteral("mainWindowFrame"), QString::fromLatin1(GetParam().mainFrame)}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().topLeft() != QPoint(0, 0); }, 5000));

    chooseFromMenuBar(window, QStringLiteral("Window"), QStringLiteral("Video Output Set-up…"));
    QWidget& setup = program.ui->videoOutputManager()->controls();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    const QRect frame = setup.frameGeometry();
    const QRect area = window.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(frame)) << text(frame) << " on " << text(area);
    // Centred on the main window as far as the screen lets it be.
    QRect centred(QPoint(0, 0), frame.size());
    centred.moveCenter(window.frameGeometry().center());
    const QPoint wanted(std::clamp(centred.x(), area.left(), area.left() + area.width() - frame.width()),
                        std::clamp(centred.y(), area.top(), area.top() + area.height() - frame.height()));
    EXPECT_LE((frame.topLeft() - wanted).manhattanLength(), 1)
        << text(frame) << ", main window " << text(window.frameGeometry());
    setup.close();
}

INSTANTIATE_TEST_SUITE_P(MainWindowFrames, SetupWindowOverMainWindow, testing::ValuesIn(kSetupWindowCases),
                         [](const testing::TestParamInfo<SetupWindowCase>& info) { return info.param.name; });

}  // namespace
