// Frame sharing between two copies of the program on one PipeWire session: this process's program
// and the built program run as a process of its own on the same display. Shows of one name in two
// folders publish two names, and a reader of each name sees that copy's picture. A frame-sharing
// cue of a source that sends nothing shows its row's "!" with the reason, until a picture comes.

#include "ProgramRun.h"
#include "ShellTestSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "PipeWireTestServer.h"
#include "Shell/KavioWindow.h"
#include "SyphonClient.h"
#include "SyphonDirectory.h"
#include "SyphonServer.h"
#include "UserDefaults.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioVideoItemView.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// `folder`/Show.kavio2: one still of `colour` for ten minutes, on one output that goes to frame
// sharing.
QString writeShow(const QDir& folder, QColor colour)
{
    QDir().mkpath(folder.path());
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(colour);
    const QString still = folder.filePath(QStringLiteral("Still.png"));
    EXPECT_TRUE(picture.save(still));
    const QVariantMap cue{{"mediaPath", still},   {"mediaType", 4},   {"index", qulonglong(1)},
                          {"uid", "still"},       {"opacity", 1.0f},  {"collapsed", true},
                          {"duration", 600.0f},   {"stopatend", true}};
    const QVariantMap output{{"frame", "{{0, 0}, {320, 180}}"},
                             {"screenName", kFrameSharingRecordName},
                             {"videoOutputType", KavioVideoOutputTypeSyphon}};
    const QVariantMap outputs{{"screensRows", 1},
                              {"screensCols", 1},
                              {"renderResolution", "320 x 180"},
                              {"outputs", QVariantMap{{"1", output}}}};
    const QString project = folder.filePath(QStringLiteral("Show.kavio2"));
    writeProjectFile(project, {{"playlistData", QVariantMap{{"1", cue}}}, {"videoOutputSettings", outputs}});
    return project;
}

bool listed(const QString& name)
{
    return !SyphonDirectory::sharedDirectory().serversMatchingName(name, QString()).isEmpty();
}

// The middle of the reader's newest picture: its colour's name, or "none" before the first.
std::string middleOf(SyphonClient& reader)
{
    const QImage frame = reader.newestFrame();
    return frame.isNull() ? "none" : frame.pixelColor(frame.width() / 2, frame.height() / 2).name().toStdString();
}

}  // namespace

TEST(FrameSharingCopies, ShowsOfOneNameInTwoFoldersPublishTwoNamesAndAReaderReachesEach)
{
    // The session first: the test's environment then takes its own runtime folder, PipeWire's stays.
    PipeWireTestServer& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    ShellTestEnvironment env;
    const QString showA = writeShow(QDir(env.dir.filePath(QStringLiteral("a"))), Qt::red);
    const QString showB = writeShow(QDir(env.dir.filePath(QStringLiteral("b"))), Qt::blue);

    // The other copy on b/Show, its outputs on and the show playing as it opens the project. (A
    // show at rest publishes no new frame, and a reader linked after its last has none to read.)
    ProgramRun other;
    QProcessEnvironment environment = other.process.processEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    other.process.setProcessEnvironment(environment);
    {
        UserDefaults stored(other.folder.filePath(QStringLiteral("XDG_CONFIG_HOME/Kavio/Kavio.conf")));
        stored.setBool(false, QStringLiteral("showStartupWindow"));
        stored.setBool(true, QStringLiteral("autoFullscreen"));
        stored.setBool(true, QStringLiteral("autoStart"));
        stored.synchronize();
    }
    other.start({showB});
    const QString name = QStringLiteral("Kavio Frame-Sharing #1 - Show");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(name) || other.process.state() == QProcess::NotRunning; },
                                kGenerousMs) && listed(name))
        << other.log.toStdString();

    // This copy on a/Show, its outputs switched on from the Window menu, then played.
    ShellTestProgram program{env};
    program.launch({showA});
    chooseFromMenuBar(program.ui->window(), QStringLiteral("Window"), QStringLiteral("Video Outputs"));
    ASSERT_FALSE(HasFatalFailure());
    const auto controller = program.ui->controller();
    auto* play = dynamic_cast<QWidget*>(program.app().outlets().playButton);
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isPlaying(); }, 30000)) << "Play did not start the show";
    KavioVideoOutputManager& outputs = *program.ui->videoOutputManager();
    ASSERT_EQ(outputs.outputObjects().size(), 1u);
    const auto output = outputs.outputObjects().front();
    // Its source at the picture's size: the first frame of another size makes it anew, and a reader
    // linked before that reads nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto server = output->syphonServer();
        return server && server->size() == QSize(320, 180);
    }, 30000)) << "no frame-sharing output of the picture's size";
    const QString ours = output->syphonServer()->name();
    EXPECT_EQ(ours.toStdString(), (name + " (2)").toStdString());
    ASSERT_NE(ours.toStdString(), name.toStdString());

    SyphonClient readerA, readerB;
    ASSERT_TRUE(readerA.connectToServer(ours));
    ASSERT_TRUE(readerB.connectToServer(name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return middleOf(readerA) == "#ff0000"; }, 30000))
        << "a/Show's picture is not read: " << middleOf(readerA) << ", " << readerA.frameCount() << " frames";
    EXPECT_TRUE(QTest::qWaitFor([&] { return middleOf(readerB) == "#0000ff"; }, 30000))
        << "b/Show's picture is not read: " << middleOf(readerB) << ", " << readerB.frameCount() << " frames";

    // The show stopped (cues are added only then), a frame-sharing cue added from the Cue menu and
    // pointed, in the inspector, at a source that is there but sends nothing.
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isPlaying(); }, 30000)) << "Play did not stop the show";
    SyphonServer silent(QStringLiteral("Silent Stage"), QSize(32, 16), 30, 1);
    QString silentEntry;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QVariantList servers = SyphonDirectory::sharedDirectory().serversMatchingName(QStringLiteral("Silent Stage"), {});
        if (!servers.isEmpty())
            silentEntry = SyphonDirectory::displayName(servers.first().toMap());
        return !silentEntry.isEmpty();
    }, 30000));
    chooseFromMenuBar(program.ui->window(), QStringLiteral("Cue"), QStringLiteral("Add Frame-Sharing Cue"));
    ASSERT_FALSE(HasFatalFailure());
    std::shared_ptr<KavioVideoItem> cue;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& item : *controller->items())
            if (item->mediaType() == KavioMediaTypeSyphon)
                cue = item;
        return cue && KavioVideoItemView::rowOf(cue);
    }, 30000));
    KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
    QTest::mouseClick(row->nameField, Qt::LeftButton);
    auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(controller->itemPreferencesController());
    ASSERT_NE(inspector, nullptr);
    KavioPopUpButton* sources = inspector->outlets().videoSourcePopup;
    ASSERT_TRUE(QTest::qWaitFor([&] { return sources->indexOfItemWithTitle(silentEntry) >= 0; }, 10000))
        << "the inspector does not offer " << silentEntry.toStdString();
    chooseItemWithTitle(sources, silentEntry);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cue->mediaPath().toStdString(), silentEntry.toStdString());
    const QString reason = QStringLiteral("Source sends no picture: \u201c%1\u201d is there but has sent nothing since it was linked")
                               .arg(silentEntry);
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->errorButton->isVisible() && row->errorButton->toolTip() == reason; }, 30000))
        << "the row shows " << (row->errorButton->isVisible() ? "\"!\" saying " : "no \"!\", its tip ")
        << row->errorButton->toolTip().toStdString();
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    EXPECT_TRUE(row->grab().save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/frame-sharing-cue-sends-nothing.png")));

    // Its first picture takes the "!" away.
    QImage picture(32, 16, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        silent.publishFrame(picture.constBits(), std::size_t(picture.bytesPerLine()), picture.size());
        return row->errorButton->isHidden();
    }, 30000)) << "the \"!\" stays once pictures come";
    EXPECT_TRUE(other.terminate());
}
