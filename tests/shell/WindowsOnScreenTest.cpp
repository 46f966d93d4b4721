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
#include <QScreen>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

    // The frame of the shown top-level window named with `prefix` (or framed around a window so
    // named, under a window manager); empty when there is none.
    QRect frameOf(const QString& prefix)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        for (const xcb_window_t top : children(root)) {
            if (!isShown(top))
                continue;
            bool named = name(top).startsWith(prefix);
            for (const xcb_window_t client : children(top))
                named = named || name(client).startsWith(prefix);
            if (!named)
                continue;
            const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
                xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top), nullptr), &free);
            if (g)
                return {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
        }
        return {};
    }

private:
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
    QString name(xcb_window_t window)
    {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> p(
            xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr),
            &free);
        if (!p)
            return {};
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p.get())),
                                 xcb_get_property_value_length(p.get()));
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
    QProcessEnvironment environment = run.process.processEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.process.setProcessEnvironment(environment);
    {
        UserDefaults stored(run.folder.filePath(QStringLiteral("XDG_CONFIG_HOME/Kavio/Kavio.conf")));
        // The start-up window would stand over the main window.
        stored.setBool(false, QStringLiteral("showStartupWindow"));
        if (c.storedFrame)
            stored.setDictionary({{QStringLiteral("mainWindowFrame"), QString::fromLatin1(c.storedFrame)}},
                                 QStringLiteral("appSetup"));
        stored.synchronize();
    }
    run.start();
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
