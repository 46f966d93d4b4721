/*
 * Drives the video output manager inside a launched shell program and checks what reaches the
 * project file, the stored defaults and the screen. A helper sets a grid and a resolution and
 * waits after both changes, so that the checks see finished outputs. Tests about persistence run
 * two programs one after the other on the same environment: the first writes, its scope ends, and
 * the second shows what came through the files or defaults. The last two tests send real key and
 * mouse events to one program.
 */
#include "ShellTestSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "KeyedArchive.h"
#include "NotificationCenter.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Views/KavioControllableTextField.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Rendering/KavioRenderClock.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "UndoManager.h"

#include <QFile>
#include <QImage>
#include <QScreen>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

// The video outputs as the program carries them: in project files, in the application-wide
// settings across a quit, and off again with Escape.

namespace {

// While the program renders, a change to the outputs waits for the end of the frame.
void applied(KavioVideoOutputManager& outputs)
{
    // Runs the event loop until rendering is allowed again, for at most ten seconds. A timeout is
    // recorded as a failure, but the caller goes on.
    EXPECT_TRUE(QTest::qWaitFor([&outputs] { return outputs.renderAllowed(); }, 10000));
}

// A grid of outputs and a render resolution, as the set-up window makes them.
void arrange(KavioVideoOutputManager& outputs, int rows, int cols, const QString& resolution)
{
    // The call that changes the grid takes no arguments, so both fields must hold their numbers
    // before it. Rows 1 and columns 3 give three outputs.
    outputs.controls().screenRowsField->setText(QString::number(rows));
    outputs.controls().screenColsField->setText(QString::number(cols));
    outputs.changeNumberOfScreensManually();
    applied(outputs);
    // The grid change has been waited for by now, so the resolution is set on the outputs that
    // will be kept.
    outputs.undoChangeOutputResolutionTo(resolution);
    applied(outputs);
}

// A file that cannot be opened or unarchived yields an empty map. The caller then fails on its
// comparison, such as 0 outputs against 2, instead of reading a missing value.
QVariantMap readProject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return KeyedArchive::unarchiveDictionary(file.readAll()).value_or(QVariantMap());
}

bool isRendering(const ShellTestProgram& program)
{
    // The clock may be null, which counts as not rendering. It is fetched anew at each call, so a
    // clock replaced by a load is not missed.
    const auto clock = program.ui->controller()->renderClock();
    return clock && !clock->isStopped();
}

}  // namespace

TEST(AppDelegateOutputs, AProjectCarriesItsOutputsAndLoadingRestartsRendering)
{
    ShellTestEnvironment env;
    const QString two = env.dir.filePath("Two.kavio2");
    const QString bare = env.dir.filePath("Bare.kavio2");
    writeProjectFile(bare, {{"preferences", QVariantMap{{"jumpBehaviour", 2}}}});
    {
        ShellTestProgram program(env);
        program.launch();
        KavioVideoOutputManager& outputs = *program.ui->videoOutputManager();
        // One output is the starting point that gives the later count of two its meaning.
        ASSERT_EQ(outputs.outputObjects().size(), 1u);
        arrange(outputs, 1, 2, "1280 x 720");
        ASSERT_TRUE(program.app().processSaveWithURL(two));
        // The file is read back without the program's own loader, so this judges the saving alone:
        // a grid of 1 by 2 must give two columns and two output entries.
        const QVariantMap record = readProject(two).value("videoOutputSettings").toMap();
        EXPECT_EQ(record.value("screensCols").toLongLong(), 2);
        EXPECT_EQ(record.value("outputs").toMap().size(), 2);
    }
    ShellTestProgram program(env);
    program.launch();
    KavioVideoOutputManager& outputs = *program.ui->videoOutputManager();
    // The first program ended without applicationWillTerminate, and this one must start with one
    // output again. The two outputs after the load can therefore only come from the file.
    ASSERT_EQ(outputs.outputObjects().size(), 1u);
    ASSERT_TRUE(isRendering(program));

    program.load(two);
    EXPECT_EQ(program.app().projectURL(), two);
    EXPECT_EQ(outputs.outputObjects().size(), 2u);
    EXPECT_EQ(outputs.renderResolution(), QSizeF(1280, 720));
    EXPECT_TRUE(isRendering(program)) << "the load ends by restarting rendering";

    // A file without an output record gets the one-screen layout, not the outputs before it.
    program.load(bare);
    EXPECT_EQ(program.app().projectURL(), bare);
    EXPECT_EQ(outputs.outputObjects().size(), 1u);
    EXPECT_TRUE(isRendering(program));

    // Closing a project makes its set-up the application-wide one, which a new project takes.
    program.load(two);
    program.app().newProject();
    // The new project is not expected to be in place when the call returns. An empty project path
    // is the sign that it is, and the checks below depend on that.
    EXPECT_TRUE(QTest::qWaitFor([&] { return program.app().projectURL().isEmpty(); }, 10000));
    EXPECT_EQ(program.defaults->dictionaryForKey("videoOutputSetup").value("outputs").toMap().size(), 2);
    EXPECT_EQ(outputs.outputObjects().size(), 2u);
    EXPECT_TRUE(isRendering(program));
}

// Looks into the middle of a load: an observer copies the program's state whenever the render size
// changes, and the copies are judged once the load is over.
TEST(AppDelegateOutputs, OutputsLoadAfterThePreferencesWithTheProjectNamedAndUndoOff)
{
    ShellTestEnvironment env;
    const QString path = env.dir.filePath("Order.kavio2");
    {
        ShellTestProgram program(env);
        program.launch();
        arrange(*program.ui->videoOutputManager(), 1, 2, "1280 x 720");
        program.ui->controller()->setJumpBehaviour(2);
        ASSERT_TRUE(program.app().processSaveWithURL(path));
    }
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    // The output record's resolution is applied while the outputs load.
    struct Seen {
        QString projectURL;
        long jumpBehaviour;
        bool undoOn, preferencesUndoOn, loading;
    };
    // The size may change more than once during a load, so each notification adds an entry and the
    // last one is judged.
    std::vector<Seen> seen;
    // Only the address matters here: it identifies the observer when it is removed.
    int owner = 0;
    NotificationCenter::defaultCenter().addObserver(&owner, "KavioRenderSizeChanged", nullptr, [&](const Notification&) {
        seen.push_back({app.projectURL(), program.ui->controller()->jumpBehaviour(),
                        program.ui->window().undoManager().isUndoRegistrationEnabled(),
                        program.ui->preferencesUndoManager().isUndoRegistrationEnabled(), app.isLoadingProject()});
    });
    program.load(path);
    // The callback holds references to local variables, so it must be gone before they are.
    NotificationCenter::defaultCenter().removeObserver(&owner);
    // Calling back() on an empty vector is undefined, so the test has to stop here if no
    // notification came.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().projectURL, path);
    EXPECT_EQ(seen.back().jumpBehaviour, 2) << "the preferences load first";
    EXPECT_FALSE(seen.back().undoOn);
    EXPECT_FALSE(seen.back().preferencesUndoOn);
    EXPECT_TRUE(seen.back().loading);
    // The load must switch undo registration on again in both managers, or later edits could not
    // be undone.
    EXPECT_TRUE(program.ui->window().undoManager().isUndoRegistrationEnabled());
    EXPECT_TRUE(program.ui->preferencesUndoManager().isUndoRegistrationEnabled());
}

TEST(AppDelegateOutputs, TheOutputSetupIsStoredAtQuitAndRestoredAtStart)
{
    ShellTestEnvironment env;
    {
        ShellTestProgram program(env);
        program.launch();
        // The environment starts without the key, so the record found below was written by this
        // run.
        EXPECT_FALSE(program.defaults->hasKey("videoOutputSetup"));
        KavioVideoOutputManager& outputs = *program.ui->videoOutputManager();
        arrange(outputs, 1, 3, "1280 x 720");
        // Called directly because the test does not quit the application. It is the step that must
        // store the three outputs.
        program.app().applicationWillTerminate();
        EXPECT_EQ(program.defaults->dictionaryForKey("videoOutputSetup").value("outputs").toMap().size(), 3);
    }
    ShellTestProgram program(env);
    program.launch();
    KavioVideoOutputManager& outputs = *program.ui->videoOutputManager();
    // No project is loaded in this run, so three outputs and the resolution must come from the
    // stored set-up.
    EXPECT_EQ(outputs.outputObjects().size(), 3u);
    EXPECT_EQ(outputs.renderResolution(), QSizeF(1280, 720));
}

TEST(AppDelegateOutputs, EscapeTakesTheOutputsOffTheMainDisplayOnly)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    KavioVideoOutputManager& outputs = *program.ui->videoOutputManager();
    ASSERT_EQ(outputs.outputObjects().size(), 1u);
    ASSERT_TRUE(outputs.outputObjects()[0]->screenName().contains("Main Display"))
        << outputs.outputObjects()[0]->screenName().toStdString();
    // Key events go to the native window, whose handle is null until that window has been created.
    QWindow* window = program.ui->window().windowHandle();
    ASSERT_TRUE(window);

    // Outputs off: Escape changes nothing.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(outputs.shouldOutput());

    outputs.toggleFullscreen();
    ASSERT_TRUE(outputs.isMainDisplayOnFullscreen());
    QTest::keyClick(window, Qt::Key_Escape);
    // A second toggle from the same key press would switch the outputs on again, so this also
    // fails if two handlers act on it.
    EXPECT_FALSE(outputs.shouldOutput()) << "one press, one toggle, however far the key travels";
    EXPECT_FALSE(outputs.controls().fullscreenMenuItem->isChecked());
}

// Window > Video Output Set-up…, Advanced, as the operator opens it with the stored default that
// asks for mirroring off: the disabled switch is shown unticked, as mirroring stays what the
// session sets. Judged on the screen: its picture is the one it shows unticked, not ticked.
TEST(AppDelegateOutputs, TheDisabledMirroringSwitchIsShownUnticked)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    // Must be set before the launch, so that the program starts with the stored default already
    // there.
    program.defaults->setBool(true, "disableDisplayMirroring");
    program.launch();
    chooseFromMenuBar(program.ui->window(), QStringLiteral("Window"), QStringLiteral("Video Output Set-up…"));
    KavioOutputSetupControls& c = program.ui->videoOutputManager()->controls();
    QTest::mouseClick(c.advancedSettingsButton, Qt::LeftButton);
    KavioButton* mirroring = c.disableDisplayMirroringButton;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirroring->isVisible(); }, 5000));
    // The pictures are taken from the screen, so the window must really be showing there and not
    // just count as visible.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mirroring->window()));
    EXPECT_FALSE(mirroring->isEnabled());
    // What the X server shows of the switch once it has drawn itself in `state`.
    const auto drawn = [mirroring](std::optional<int> state) {
        // Without a state the switch is drawn as it stands, which gives the picture the operator
        // sees.
        if (state)
            mirroring->setStateByOSC(*state);
        // repaint() draws at once, whereas update() would leave the drawing to a later event and
        // the grab could catch the old picture.
        mirroring->repaint();
        const QPoint at = mirroring->mapToGlobal(QPoint(0, 0));
        return mirroring->screen()->grabWindow(0, at.x(), at.y(), mirroring->width(), mirroring->height()).toImage();
    };
    // Read before the captures below change the state.
    const int state = mirroring->state();
    const QImage asShown = drawn(std::nullopt);
    const QImage unticked = drawn(0);
    const QImage ticked = drawn(1);
    drawn(state);
    // If both pictures were equal, the comparison after this one would pass whatever the switch
    // showed.
    ASSERT_NE(unticked, ticked) << "the switch draws its tick nowhere to be seen";
    EXPECT_EQ(asShown, unticked) << "the switch is shown ticked";
    EXPECT_EQ(state, 0);
}
