/*
 * Drives the application shell through launch, quit and normal running, and checks what a user or
 * the system would see. Each test builds a ShellTestEnvironment and, on top of it, a
 * ShellTestProgram that does nothing until launch() is called, so stored settings and files are
 * prepared between the two steps. Answers to alerts and file panels are queued in the environment
 * beforehand, and the alerts shown are read back from it. The notification centre and the standard
 * user defaults are shared by the whole process, so tests remove their observers and any key an
 * earlier launch may have written.
 */
#include "ShellTestSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Cue/KavioVideoItem.h"
#include "NotificationCenter.h"
#include "Shell/KavioWindow.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include "Views/KavioButton.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "Views/KavioPopUpButton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace {

// Inserts a camera cue, which needs no media file. A failed ASSERT leaves only this helper, so the
// calling test would carry on without the cue.
void addCue(const std::shared_ptr<KavioVideoItemManager>& controller)
{
    const auto cue = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
    ASSERT_TRUE(cue);
    controller->insertItem(cue, 1);
}

}  // namespace

TEST(AppDelegateLaunch, FirstLaunchOnEmptyDefaults)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    // Taken before launch, so the size check below shows that a launch with nothing stored leaves
    // the window's size alone.
    const QRect frameBefore = program.ui->window().geometry();
    program.launch();
    AppDelegate& app = program.app();

    EXPECT_TRUE(app.appStarted());
    // Checking the key as well as its value tells a stored false from a setting that was never
    // written.
    EXPECT_TRUE(program.defaults->hasKey("toggleShowCueTypes"));
    EXPECT_FALSE(program.defaults->boolForKey("toggleShowCueTypes"));
    EXPECT_TRUE(program.defaults->hasKey("checkForUpdates"));
    EXPECT_FALSE(program.defaults->boolForKey("checkForUpdates"));
    EXPECT_TRUE(program.ui->startupWindow().isVisible());
    EXPECT_EQ(app.outlets().disableConfirmOnQuit->state(), 0);
    EXPECT_EQ(app.outlets().enableBetaUpdatesButton->state(), 0);
    EXPECT_TRUE(app.projectURL().isEmpty());
    EXPECT_EQ(program.ui->window().geometry().size(), frameBefore.size());
    EXPECT_EQ(program.ui->window().minimumHeight(), 210);
    EXPECT_TRUE(app.isTicking());
    EXPECT_EQ(program.ui->controller()->delegate().get(), &app);
    EXPECT_EQ(program.ui->window().windowTitle(), AppDelegate::versionInformationString() + " - Untitled Project - (TRT: 00:00:00:00)");
}

// Launch seen from outside: at each moment launch changes a control, which steps have been
// taken (the step making the change included).
TEST(AppDelegateLaunch, StepsRunInTheirOrder)
{
    ShellTestEnvironment env;
    const QString path = env.dir.filePath("Gala.kavio2");
    // The empty preferences record gives launch a project to open without bringing any settings of
    // its own into the sequence.
    writeProjectFile(path, {{"preferences", QVariantMap()}});
    ShellTestProgram program(env);
    // Stored settings that launch puts into controls, each a moment to look.
    program.defaults->setBool(true, "SUUpdaterChecksForBetaUpdates");
    program.defaults->setBool(true, "disableConfirmOnQuit");
    program.defaults->setInteger(0, "deinterlaceMode");
    // The audio output step is seen by the key it writes into the process-wide settings: a
    // launch earlier in this process has written it already.
    UserDefaults::standardUserDefaults().removeObjectForKey("audioVolumeNormalization");
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    QWidget& startup = program.ui->startupWindow();
    // The outlets are typed as interfaces. The casts reach the concrete widgets, whose signals are
    // needed below to take snapshots in the middle of launch.
    auto* beta = dynamic_cast<KavioButton*>(app.outlets().enableBetaUpdatesButton);
    auto* noConfirm = dynamic_cast<KavioButton*>(app.outlets().disableConfirmOnQuit);
    auto* deinterlace = dynamic_cast<KavioPopUpButton*>(controller->outlets().renderingDeinterlacePopup);
    ASSERT_TRUE(beta && noConfirm && deinterlace);

    // One letter per step taken, in launch order.
    const auto taken = [&] {
        QString steps;
        const auto step = [&steps](char letter, bool isTaken) {
            if (isTaken)
                steps += QLatin1Char(letter);
        };
        // The same minimum height that a finished launch is expected to leave, used here as the
        // mark that the layout step has run.
        step('W', program.ui->window().minimumHeight() == 210);               // window layout
        step('S', UserDefaults::standardUserDefaults().hasKey("audioVolumeNormalization"));  // audio output
        step('C', controller->renderClock() != nullptr);                       // cue list controller set up
        step('D', controller->delegate().get() == &app);                       // its delegate
        step('L', app.appStarted());                                           // launched
        step('U', startup.isVisible());                                        // start-up window
        step('B', beta->state() != 0);                                          // beta updates
        step('Q', noConfirm->state() != 0);                                     // quit without asking
        // This step leaves no state to read, so it is probed: clear the flag, post the
        // notification, and see whether the app set the flag again. Clearing it afterwards keeps
        // the probe from leaving the project marked as edited for the rest of launch.
        app.setHasUnsavedChanges(false);
        NotificationCenter::defaultCenter().post(kKavioProjectHasUnsavedChangesNotification);
        step('R', app.hasUnsavedChanges());                                    // edits mark the project
        app.setHasUnsavedChanges(false);
        step('T', app.isTicking());                                            // the interface tick
        step('K', program.defaults->hasKey("checkForUpdates"));                // updates recorded
        return steps;
    };
    QStringList moments;
    // Runs inside the signal or event that calls it, so the letters describe launch at that
    // instant and not after it has finished.
    const auto look = [&](const QString& moment) { moments.append(moment + ": " + taken()); };
    QObject::connect(deinterlace, &KavioPopUpButton::selectionChanged, [&] { look("deinterlace"); });
    QObject::connect(beta, &KavioButton::stateChanged, [&] { look("beta"); });
    QObject::connect(noConfirm, &KavioButton::stateChanged, [&] { look("no confirm"); });
    // Visibility has no signal to connect to, so an event filter watches for it. Qt updates
    // isVisible() before sending these events, which is why U is already there when the window is
    // shown and gone when it is hidden. Events are passed on, so the window behaves as usual.
    struct ShowWatch : QObject {
        std::function<void(const QString&)> look;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show)
                look("start-up shown");
            if (event->type() == QEvent::Hide)
                look("start-up closed");
            return QObject::eventFilter(watched, event);
        }
    } showWatch;
    showWatch.look = look;
    startup.installEventFilter(&showWatch);

    // Nothing may have been done before launch. An empty list here proves that the later letters
    // come from launch itself and not from building the program.
    look("before");
    program.launch({path});
    // Taken off before the last look, so a later hide while the program is torn down cannot call
    // back into this test's locals.
    startup.removeEventFilter(&showWatch);
    look("after");
    // Read each entry as the steps done by that moment. At "deinterlace: WS" the window layout and
    // audio output are done, but the controller has no render clock yet. U drops out once the
    // project load closes the start-up window, and K appears only in the last entry, so the update
    // setting is recorded after the project has been opened.
    EXPECT_EQ(moments.join(" | ").toStdString(),
              "before:  | deinterlace: WS | start-up shown: WSCDLU | beta: WSCDLUB | no confirm: WSCDLUBQ"
              // The project opened at launch closes the start-up window.
              " | start-up closed: WSCDLBQRT | after: WSCDLBQRTK");
    EXPECT_EQ(app.projectURL(), path);
}

TEST(AppDelegateLaunch, StoredSettingsComeBackAfterQuitAndStart)
{
    // Declared outside the inner block so that both programs use the same environment. The block
    // destroys the first program before the second one is built, as a real restart would.
    ShellTestEnvironment env;
    {
        ShellTestProgram program(env);
        program.launch();
        // The values differ from the ones a launch without usable settings gives (loop 0, jump
        // behaviour 1), so reading them back proves they were stored.
        program.app().outlets().loopButton->setState(1);
        program.ui->controller()->setJumpBehaviour(3);
        program.ui->window().setGeometry(100, 120, 1000, 700);
        // Called directly, so none of the questions asked by applicationShouldTerminate come into
        // play. It also has to stop the interface tick.
        program.app().applicationWillTerminate();
        EXPECT_FALSE(program.app().isTicking());
    }
    ShellTestProgram program(env);
    program.launch();
    EXPECT_EQ(program.app().outlets().loopButton->state(), 1);
    EXPECT_EQ(program.ui->controller()->jumpBehaviour(), 3);
    // Only the size is compared; the position set above is not checked.
    EXPECT_EQ(program.ui->window().geometry().size(), QSize(1000, 700));
}

TEST(AppDelegateLaunch, ProjectOpenedAtLaunchLoadsAtTheEndInsteadOfTheStoredSettings)
{
    ShellTestEnvironment env;
    const QString path = env.dir.filePath("Gala.kavio2");
    // Three values tell the outcomes apart: 2 comes from the project, 3 from the stored settings,
    // and 1 is what a launch without usable settings gives.
    writeProjectFile(path, {{"preferences", QVariantMap{{"jumpBehaviour", 2}}}});
    {
        ShellTestProgram program(env);
        program.defaults->setDictionary({{"jumpBehaviour", 3}}, "appSetup");
        // The first argument is no project and is not created on disk. Launch has to pass over it
        // and open the second one.
        program.launch({env.dir.filePath("notes.txt"), path});
        AppDelegate& app = program.app();
        EXPECT_EQ(app.projectURL(), path);
        EXPECT_EQ(program.ui->controller()->jumpBehaviour(), 2);
        // The start-up window opened earlier in launch, and the load closed it.
        EXPECT_FALSE(program.ui->startupWindow().isVisible());
        EXPECT_FALSE(app.isLoadingProject());
        // Loading writes into the controller and its controls, and this must not count as an edit
        // by the user.
        EXPECT_FALSE(app.hasUnsavedChanges());
        EXPECT_EQ(app.recentProjects(), QStringList{path}) << "a project opened on the command line is the most recent";
        // The settings file is written off the main thread, without waiting for the quit.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The file is opened afresh on each try, since the write can land at any time
                // within the five seconds allowed.
                QFile file(program.defaults->filePath());
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("recentProjects=");
            },
            5000));
    }
}

TEST(AppDelegateLaunch, DamagedStoredSettingsAreSkipped)
{
    const struct {
        const char* name;
        // A QVariant and not a map, because the first two cases store something that is no record
        // at all. The third is a record whose keys are known but whose values have the wrong
        // types.
        QVariant appSetup;
    } cases[] = {
        {"not a record", QStringLiteral("{{0, 0}, {800, 600}}")},
        {"a list", QVariantList{1, 2}},
        {"values of other kinds", QVariantMap{{"jumpBehaviour", "fast"},
                                              {"mainWindowFrame", 12},
                                              {"loopButton", "yes"},
                                              {"audioOutputData", QVariantList{}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case keeps one damaged record from reaching the next.
        ShellTestEnvironment env;
        ShellTestProgram program(env);
        program.defaults->setObject(c.appSetup, "appSetup");
        // Measured before launch, so that a frame stored as 12 or as a bare string can be shown to
        // have no effect on the window.
        const QSize size = program.ui->window().size();
        program.launch();
        EXPECT_TRUE(program.app().appStarted());
        // The text "fast" must not be converted to a number such as 0. The value stays at 1, as in
        // the other two cases.
        EXPECT_EQ(program.ui->controller()->jumpBehaviour(), 1);
        EXPECT_EQ(program.app().outlets().loopButton->state(), 0);
        EXPECT_EQ(program.ui->window().size(), size);
    }
}

// Each row launches a new program, puts it into one state, queues the operator's answers and asks
// whether it may quit. Both the reply and the exact list of questions are compared, so a
// superfluous question fails a row just as a missing one does.
TEST(AppDelegateQuit, QuestionsTable)
{
    // NoConfirm is the strictest state: it is dirty and playing at once, so either reason could
    // raise a question if the setting were ignored.
    enum Setup { NoConfirm, Clean, Dirty, Playing };
    struct Case {
        const char* name;
        Setup setup;
        // Answers are button codes, numbered from 1000 in button order. For the save question 1000
        // is Save, 1001 Cancel and 1002 Don't Save; for the quit question 1000 is Quit and 1001
        // Cancel.
        std::deque<long> responses;
        // File names for the save panel, placed in the environment's folder below. An empty queue
        // acts as a cancelled panel: in "dirty, Save then panel cancelled" the 1000 picks Save,
        // the panel gives no path, and the quit is cancelled.
        std::deque<QString> panel;
        AppDelegate::TerminateReply expected;
        QStringList alerts;
    };
    const QString save = "Do you want to save the changes made to the project?";
    const QString quit = "Are you sure you want to Quit?";
    const std::vector<Case> cases = {
        {"no confirmation, dirty and playing", NoConfirm, {}, {}, AppDelegate::TerminateReply::Now, {}},
        {"clean", Clean, {}, {}, AppDelegate::TerminateReply::Now, {}},
        {"dirty, Save", Dirty, {1000}, {"saved.kavio2"}, AppDelegate::TerminateReply::Now, {save}},
        {"dirty, Save then panel cancelled", Dirty, {1000}, {}, AppDelegate::TerminateReply::Cancel, {save}},
        {"dirty, Cancel", Dirty, {1001}, {}, AppDelegate::TerminateReply::Cancel, {save}},
        {"dirty, Don't Save", Dirty, {1002}, {}, AppDelegate::TerminateReply::Now, {save}},
        {"playing, Quit", Playing, {1000}, {}, AppDelegate::TerminateReply::Now, {quit}},
        {"playing, Cancel", Playing, {1001}, {}, AppDelegate::TerminateReply::Cancel, {quit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellTestEnvironment env;
        ShellTestProgram program(env);
        program.launch();
        AppDelegate& app = program.app();
        const auto controller = program.ui->controller();
        // Every row has a cue, including "clean", which still expects no question.
        addCue(controller);
        if (c.setup == NoConfirm) {
            app.outlets().disableConfirmOnQuit->setState(1);
            app.setHasUnsavedChanges(true);
            controller->setIsPlaying(true);
        }
        if (c.setup == Dirty)
            app.setHasUnsavedChanges(true);
        if (c.setup == Playing)
            controller->setIsPlaying(true);
        // Queued only after launch, so the answers are there for the quit questions alone.
        env.alertResponses = c.responses;
        for (const QString& file : c.panel)
            env.panelAnswers.push_back(env.dir.filePath(file));
        EXPECT_EQ(app.applicationShouldTerminate(), c.expected);
        EXPECT_EQ(env.alerts, c.alerts);
        // Stops playback before the program and its environment are destroyed at the end of the
        // row.
        controller->setIsPlaying(false);
    }
}

// Writes past this many bytes fail with the system's "File too large", as a full disk refuses
// them, for as long as it lives.
struct FileSizeLimit {
    // The limit and the signal handler in force before, both put back by the destructor. They
    // apply to the whole process, so an instance should live only around the write that has to
    // fail.
    rlimit before{};
    void (*handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // By default SIGXFSZ ends the process. Once it is ignored, the write returns the error
        // EFBIG instead, so this must come before the limit is lowered.
        handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again afterwards.
        const rlimit limit{bytes, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before);
        // Restored after the limit, so that no write can meet the low limit while the default
        // handler is back in place.
        std::signal(SIGXFSZ, handler);
    }
};

TEST(AppDelegateQuit, ASaveTheDiskRefusesSaysWhyAndKeepsTheShowOpen)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    addCue(controller);
    const QString path = env.dir.filePath("Show.kavio2");
    // The project has no path yet, so the first save asks the panel. Later saves reuse this path
    // and need no answer.
    env.panelAnswers.push_back(path);
    ASSERT_TRUE(app.saveProject());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes of the good save, kept to prove that the failed one leaves the file untouched.
    const QByteArray saved = file.readAll();
    file.close();
    // A second cue makes the show in memory differ from the file, so keeping the old file and
    // keeping the open show can be checked separately.
    addCue(controller);
    app.setHasUnsavedChanges(true);

    const QString save = "Do you want to save the changes made to the project?";
    const QString failed = "The project could not be saved.";
    {
        // Too small for the project file. The block ends the limit straight after the quit
        // attempt, so the checks and the later save run without it.
        FileSizeLimit full(1024);
        // "Save" in the quit question: the quit stops and the operator is told why.
        env.alertResponses = {1000, 1000};
        EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::Cancel);
    }
    // Two alerts for two answers: the first 1000 chose Save, the second dismissed the failure
    // message.
    EXPECT_EQ(env.alerts, (QStringList{save, failed}));
    EXPECT_TRUE(env.alertDetails.constLast().startsWith(path + ": File too large\n")) << env.alertDetails.constLast().toStdString();
    // The old file stands, the show stays open and unsaved, no temporary file is left.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), saved);
    EXPECT_TRUE(app.hasUnsavedChanges());
    EXPECT_EQ(app.projectURL(), path);
    // Both cues are still in the list, including the one that never reached the disk.
    EXPECT_EQ(controller->items()->size(), 2u);
    // The filter keeps every name that contains "Show.kavio2", and hidden files are listed too, so
    // a leftover temporary file named after the project would show up here.
    EXPECT_EQ(QDir(env.dir.path()).entryList(QDir::Files | QDir::Hidden).filter("Show.kavio2"), QStringList{"Show.kavio2"});

    // A folder that is gone: its reason.
    env.alerts.clear();
    // The folder "gone" is never created, so the path cannot be opened for writing.
    env.panelAnswers.push_back(env.dir.filePath("gone/Other.kavio2"));
    EXPECT_FALSE(app.saveProjectAs());
    EXPECT_EQ(env.alerts, QStringList{failed});
    EXPECT_TRUE(env.alertDetails.constLast().contains(": No such file or directory\n"));

    // Room again: the same Save writes the file and lets the quit go on.
    env.alerts.clear();
    env.alertResponses = {1000};
    // No panel answer is queued, so this Save depends on the project still pointing at Show.kavio2
    // and not at the target of the failed Save As.
    EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::Now);
    EXPECT_EQ(env.alerts, QStringList{save});
    EXPECT_FALSE(app.hasUnsavedChanges());
}

TEST(AppDelegateQuit, CloseButtonAsksAndKeepsTheWindowOnCancel)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const auto controller = program.ui->controller();
    // Playback is what raises the question here, since nothing has been edited.
    controller->setIsPlaying(true);
    env.alertResponses = {1001};
    // QWidget::close() returns false when the window refuses the close event. Answer 1001 is
    // Cancel, so the window must stay open.
    EXPECT_FALSE(program.ui->window().close());
    EXPECT_TRUE(program.ui->window().isVisible());
    EXPECT_EQ(env.alerts, QStringList{"Are you sure you want to Quit?"});
    controller->setIsPlaying(false);
}

TEST(AppDelegateRunning, AltPressAndReleasePostYesThenNo)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    QWidget& window = program.ui->window();
    window.activateWindow();
    QList<bool> states;
    int owner = 0;
    // The address of owner serves only as the observer's identity. The handler refers to the local
    // list, so it has to be removed before the test returns.
    NotificationCenter::defaultCenter().addObserver(&owner, kKavioAltPressedNotification, nullptr,
                                                    [&states](const Notification& n) { states.append(n.userInfo.value("state").toBool()); });
    QTest::keyPress(&window, Qt::Key_Alt);
    EXPECT_TRUE(program.app().altPressed());
    QTest::keyRelease(&window, Qt::Key_Alt, Qt::AltModifier);
    NotificationCenter::defaultCenter().removeObserver(&owner);
    // The whole list is compared, so a state posted twice fails as well as one in the wrong order.
    EXPECT_EQ(states, (QList<bool>{true, false}));
    EXPECT_FALSE(program.app().altPressed());
}

TEST(AppDelegateRunning, CloseUndoAndRedoAreDisabledWhenTheyMustNotRun)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    KavioWindow& window = program.ui->window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    UndoManager& undo = window.undoManager();
    int value = 0;
    // An undo step is needed first; with an empty stack the Undo item could be disabled for that
    // reason alone.
    undo.registerUndo(&value, [&value] { value = 0; });
    undo.setActionName("Edit");

    QAction *close = nullptr, *undoItem = nullptr;
    // The items are found by their shortcuts, so the test does not depend on menu titles, and the
    // title of Undo changes with the step it would undo.
    for (QAction* menu : window.menuBar()->actions())
        for (QAction* item : menu->menu()->actions()) {
            if (item->shortcut() == QKeySequence(QKeySequence::Close))
                close = item;
            if (item->shortcut() == QKeySequence(QKeySequence::Undo))
                undoItem = item;
        }
    ASSERT_TRUE(close && undoItem);
    // Gives the item the title of the current step, "Undo Edit". It is not refreshed after the
    // next step is registered, which sets up the key test below.
    undoItem->setText(undo.undoMenuItemTitle());
    EXPECT_FALSE(window.validateMenuItem(close));
    EXPECT_TRUE(window.validateMenuItem(undoItem));
    window.disableUndo();
    EXPECT_FALSE(window.validateMenuItem(undoItem));
    window.enableUndo();
    EXPECT_TRUE(window.validateMenuItem(undoItem));

    // The undo key, with a step newer than the item's title ("Undo Edit" against "Undo Move").
    int moved = 1;
    undo.registerUndo(&moved, [&moved] { moved = 0; });
    undo.setActionName("Move");
    window.disableUndo();
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    // While undo is disabled the key must do nothing. After enableUndo() the same key runs the
    // newest step, "Move", and sets moved to 0.
    EXPECT_EQ(moved, 1);
    window.enableUndo();
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(moved, 0);
}

// The list holds the keys after launch, a seek gives them back to it while the main window is
// the active one, and the focus answer follows the real focus widget.
TEST(AppDelegateRunning, TheCueListTakesTheKeysBackAfterASeek)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    addCue(controller);
    // The outlet gives the list as an interface, while the focus checks need the widget behind it.
    auto* list = dynamic_cast<QWidget*>(controller->outlets().itemsView.lock().get());
    ASSERT_TRUE(list);
    KavioWindow& window = program.ui->window();
    // Another control of the main window that takes the keys.
    auto* field = new QLineEdit(window.centralWidget());
    field->show();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus can arrive some time after the window becomes active, so the main queue is run until
    // it does, for 30 seconds at most.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return QApplication::focusWidget() == list; }, 30.0));
    EXPECT_TRUE(app.isCueListFirstResponder());

    // The focus is moved away first; otherwise the seek would have nothing to give back.
    field->setFocus();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return QApplication::focusWidget() == field; }, 30.0));
    EXPECT_FALSE(app.isCueListFirstResponder());
    controller->seekToSMPTETime("00:00:00:10");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return QApplication::focusWidget() == list; }, 30.0));
    EXPECT_TRUE(app.isCueListFirstResponder());

    // Another window active: the main window's focus stays where it is.
    field->setFocus();
    QWidget& preferences = program.ui->preferencesWindow();
    preferences.show();
    preferences.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preferences));
    controller->seekToSMPTETime("00:00:00:05");
    // On the main thread the seek hands the focus on (or not) before it returns.
    EXPECT_EQ(window.focusWidget(), field);
    EXPECT_FALSE(app.isCueListFirstResponder());
    preferences.close();
}

TEST(AppDelegateRunning, ClosingThePreferencesDropsTheControllersUndoStepsOnly)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    UndoManager& undo = program.ui->preferencesUndoManager();
    int other = 0;
    // Two steps with different targets. They do nothing when run, since only which of them
    // survives the closing matters.
    undo.registerUndo(&other, [] {});
    undo.registerUndo(program.ui->controller().get(), [] {});
    QWidget& preferences = program.ui->preferencesWindow();
    preferences.show();
    preferences.close();
    ASSERT_TRUE(undo.canUndo());
    // One undo uses up the surviving step. If the controller's step had been kept, canUndo() would
    // still be true afterwards.
    EXPECT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo()) << "only the other target's step was left";
}

TEST(AppDelegateRunning, TheTickGoesOnInsideAModalDialog)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    QMessageBox box(QMessageBox::Warning, "Modal", "Ticks go on", QMessageBox::Ok, &program.ui->window());
    int ticks = 0;
    int owner = 0;
    NotificationCenter::defaultCenter().addObserver(&owner, kKavioUpdateUINotification, nullptr, [&](const Notification&) {
        // Tests for exactly three, so that ticks arriving while the dialog closes do not accept it
        // again.
        if (++ticks == 3)
            box.accept();
    });
    // A generous bound: the dialog closes itself after three ticks.
    QTimer::singleShot(60000, &box, &QMessageBox::reject);
    // exec() runs its own event loop, and the ticks have to arrive inside it. If they stop, the
    // timer rejects the dialog and the test fails instead of hanging.
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    NotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_GE(ticks, 3);
}

TEST(AppDelegateRunning, NetworkWatchSeesALoopbackAddressAdded)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    const QString address = "127.0.0.77/8";
    int changes = 0;
    int owner = 0;
    // Registered before the address is added, so that the change cannot be missed.
    NotificationCenter::defaultCenter().addObserver(&owner, kKavioNetworkConfigurationDidChangeNotification, nullptr,
                                                    [&changes](const Notification&) { ++changes; });
    // Adding an address usually needs privileges, and the tool may not be installed. Both give a
    // nonzero result, which skips the test; the observer is removed first because GTEST_SKIP
    // returns.
    if (QProcess::execute("ip", {"addr", "add", address, "dev", "lo"}) != 0) {
        NotificationCenter::defaultCenter().removeObserver(&owner);
        GTEST_SKIP() << "adding an address to lo was refused";
    }
    const bool seen = QTest::qWaitFor([&changes] { return changes > 0; }, 30000);
    // The address is taken away before the result is checked, so the machine's network is restored
    // whether or not the change was seen.
    QProcess::execute("ip", {"addr", "del", address, "dev", "lo"});
    NotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_TRUE(seen);
}
