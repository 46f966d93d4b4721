// The program's own buttons, check boxes and pop-ups from the keyboard, in the whole program under
// the test's X server: keys go to the windows as the X server sends them, so Tab walks the focus
// chain as the operator's Tab does and Space reaches whatever holds the focus.

#include "MovieShow.h"

#include "Clock/QVTClock.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "QVTOSCManager.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QTimer>
#include <QWindow>

namespace {

// Presses Tab in `window` until `reached` holds or `limit` presses went by; answers every widget
// that held the focus on the way, in order.
QList<QWidget*> tabThrough(QWidget& window, int limit, const std::function<bool()>& reached = {})
{
    QList<QWidget*> visited;
    for (int i = 0; i < limit && !(reached && reached()); ++i) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    return visited;
}

// Named with the preferences tests: the toggle switches OSC on, which takes UDP 51000.
TEST(AppDelegatePreferences, TabReachesTheOSCInputToggleAndSpaceSwitchesItOn)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const AppDelegateOutlets& o = program.app().outlets();
    QWidget& window = program.ui->preferencesWindow();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The operator picks the pane in the list of panes, then goes on by keyboard.
    QListWidget* panes = o.preferencesTableView;
    ASSERT_NE(panes, nullptr);
    const QList<QListWidgetItem*> osc = panes->findItems(QStringLiteral("OSC"), Qt::MatchExactly);
    ASSERT_EQ(osc.size(), 1);
    QTest::mouseClick(panes->viewport(), Qt::LeftButton, {}, panes->visualItemRect(osc.front()).center());
    auto* enable = dynamic_cast<KavioButton*>(o.oscEnableButton);
    ASSERT_NE(enable, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return enable->isVisible(); }, 5000));
    ASSERT_EQ(enable->title(), QStringLiteral("OSC input"));
    ASSERT_EQ(enable->state(), 0);

    tabThrough(window, 40, [&] { return enable->hasFocus(); });
    ASSERT_TRUE(enable->hasFocus()) << "Tab never reached the OSC input toggle";
    // The focused toggle shows its ring.
    const QImage focused = enable->grab().toImage();
    enable->clearFocus();
    EXPECT_NE(enable->grab().toImage(), focused) << "the focus does not show";
    enable->setFocus(Qt::TabFocusReason);

    QVTOSCManager& kit = QVTOSCManager::sharedManager();
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(enable->state(), 1) << "Space did not tick the toggle";
    EXPECT_TRUE(QTest::qWaitFor([&] { return kit.portOfInputWithName(QStringLiteral("Kavio")) == 51000; }, 5000))
        << "the ticked toggle did not open the OSC input";
    // Space again unticks it, as a second click does.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(enable->state(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return kit.portOfInputWithName(QStringLiteral("Kavio")) == 0; }, 5000));
    EXPECT_TRUE(env.alerts.isEmpty()) << env.alerts.join(" | ").toStdString();
}

// From the cue list Tab goes on to the time display and from there through the transport bar and
// the inspector; a pop-up it reaches opens on Return. Space stays GO in the main window whatever
// holds the focus, and Tab never stops in a cue's row: the list keeps the keys it lives by.
TEST(KeyboardFocus, TabWalksTheTransportBarAndTheInspector)
{
    MovieShow show([](const QString& folder) { return makeStills(folder, 2); }, 600.0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    KavioWindow& window = show.program.ui->window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    show.controller->selectItem((*show.cues)[0]);
    auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(show.controller->itemPreferencesController());
    ASSERT_NE(inspector, nullptr);
    const KavioVideoItemPreferencesOutlets& io = inspector->outlets();
    ASSERT_TRUE(QTest::qWaitFor([&] { return io.transitionPopup->isVisible(); }, 5000));
    const AppDelegateOutlets& o = show.program.app().outlets();
    KavioItemsView* list = nullptr;  // a class without a meta-object of its own
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (!list)
            list = dynamic_cast<KavioItemsView*>(widget);
    ASSERT_NE(list, nullptr);
    list->setFocus();

    const QList<QWidget*> visited = tabThrough(window, 300);
    const QSet<QWidget*> reached(visited.begin(), visited.end());
    const struct {
        const char* name;
        QWidget* control;
    } stops[] = {
        {"Play", dynamic_cast<KavioButton*>(o.playButton)},
        {"Loop", dynamic_cast<KavioButton*>(o.loopButton)},
        {"Next", dynamic_cast<KavioButton*>(o.nextItemButton)},
        {"Previous", dynamic_cast<KavioButton*>(o.prevItemButton)},
        {"the inspector's colour options", io.colorControlsOptionsButton},
        {"the inspector's transition pop-up", io.transitionPopup},
    };
    for (const auto& stop : stops) {
        ASSERT_NE(stop.control, nullptr) << stop.name;
        EXPECT_TRUE(reached.contains(stop.control)) << "Tab never reached " << stop.name;
    }
    for (QWidget* widget : reached)
        EXPECT_FALSE(widget && list->isAncestorOf(widget))
            << "Tab stopped in a cue's row on " << widget->metaObject()->className();

    // Return on the focused pop-up opens its menu; Escape closes it and the entry stays.
    KavioPopUpButton* popup = io.transitionPopup;
    const QString chosen = popup->titleOfSelectedItem();
    tabThrough(window, 300, [&] { return popup->hasFocus(); });
    ASSERT_TRUE(popup->hasFocus());
    bool opened = false;
    auto* closer = new QTimer(popup);
    QObject::connect(closer, &QTimer::timeout, popup, [popup, closer, &opened] {
        QMenu* menu = popup->openMenu();
        if (!menu || !menu->isVisible())
            return;
        closer->stop();
        opened = true;
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    closer->start(20);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened && !popup->openMenu(); }, 5000)) << "Return did not open the pop-up";
    delete closer;
    EXPECT_EQ(popup->titleOfSelectedItem(), chosen);

    // A focused transport button leaves Space to the show.
    auto* loop = dynamic_cast<KavioButton*>(o.loopButton);
    const int loopBefore = loop->state();
    tabThrough(window, 300, [&] { return loop->hasFocus(); });
    ASSERT_TRUE(loop->hasFocus());
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return show.controller->masterClock()->isRunning(); }, 30));
    EXPECT_EQ(loop->state(), loopBefore) << "Space clicked the focused Loop button";
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !show.controller->masterClock()->isRunning(); }, 30));
}

}  // namespace
