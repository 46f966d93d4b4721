// SIGTERM (a logout, a shutdown, a service stop) ends the real program even while one of its
// alerts is open: the alert is answered with its cancel and the program quits with status 0.
// Each case starts the built program offscreen with its own home, settings and state folders.

#include "ProgramRun.h"
#include "ShellTestSupport.h"

#include "../artnet/UdpTestPeer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void expectQuitNormally(ProgramRun& run)
{
    ASSERT_TRUE(run.terminate()) << "still running 60 s after SIGTERM:\n" << run.log.toStdString();
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << run.log.toStdString();
    EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
    EXPECT_TRUE(run.log.contains("will quit!")) << "the settings were not stored";
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A show of one still, listening for OSC.
void writeShow(const QString& path, const QString& still)
{
    const QVariantMap cue{{"mediaPath", still},          {"mediaType", 4},      {"index", qulonglong(1)},
                          {"uid", QStringLiteral("quit-1")}, {"duration", 5.0f},    {"stopatend", true},
                          {"opacity", 1.0f},              {"volume", 1.0f},      {"soundbutton", true},
                          {"stopatbeginning", false},     {"collapsed", true}};
    writeProjectFile(path, {{"playlistData", QVariantMap{{"1", cue}}},
                            {"preferences", QVariantMap{{"oscEnableButton", true}}}});
}

// True once something holds UDP port 51000 on the loopback interface.
bool oscPortTaken()
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(51000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    ::close(probe);
    return taken;
}

// The crash alert is up at launch, as after a crash; a logout's SIGTERM dismisses it (the report
// is kept, marked as offered, as a Dismiss keeps it) and the program quits.
TEST(QuitSignal, EndsTheCrashAlertOpenAtLaunch)
{
    ProgramRun run;
    ASSERT_TRUE(QDir().mkpath(run.logFolder()));
    const QString report = run.logFolder() + QStringLiteral("/kavio-crash-1700000000-4242.txt");
    QFile planted(report);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("Kavio crashed: SIGSEGV\n");
    planted.close();

    run.start();
    ASSERT_TRUE(run.waitForLog("alert \"Kavio quit unexpectedly.\" shown")) << run.log.toStdString();
    expectQuitNormally(run);
    EXPECT_TRUE(run.log.contains("alert \"Kavio quit unexpectedly.\" answered \"Dismiss\"")) << run.log.toStdString();
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_TRUE(QFile::exists(run.logFolder() + QStringLiteral("/kavio-crash-1700000000-4242.seen.txt")));
}

// A show changed over OSC; another project handed to the program asks the save question; SIGTERM
// answers it Cancel: nothing is saved or discarded by the question, the project file stays as it
// was to the byte, the other project is not opened, and the quit itself asks nothing.
TEST(QuitSignal, EndsTheSaveQuestionOfAChangedShowAsCancel)
{
    ProgramRun run;
    const QString still = run.folder.filePath(QStringLiteral("Still.png"));
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(still));
    const QString show = run.folder.filePath(QStringLiteral("Show.kavio2"));
    const QString other = run.folder.filePath(QStringLiteral("Other.kavio2"));
    writeShow(show, still);
    writeShow(other, still);
    const QByteArray written = bytesOf(show);

    run.start({show});
    ASSERT_TRUE(run.waitForLog("all items are ready")) << run.log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(oscPortTaken, kGenerousMs)) << "OSC does not listen";
    UdpTestPeer console;
    console.sendTo(51000, oscFloatMessage("/kavio/mainFader", 0.5f));

    // A second start hands the file over and ends.
    QProcess second;
    second.setProcessEnvironment(run.process.processEnvironment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(KAVIO_PROGRAM), {other});
    EXPECT_TRUE(second.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kGenerousMs));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    const QByteArray question = "alert \"Do you want to save the changes made to the project?\"";
    ASSERT_TRUE(run.waitForLog(question + " shown")) << run.log.toStdString();

    expectQuitNormally(run);
    EXPECT_TRUE(run.log.contains(question + " answered \"Cancel\"")) << run.log.toStdString();
    EXPECT_EQ(run.log.count(question), 2) << "the quit asked again:\n" << run.log.toStdString();
    EXPECT_TRUE(run.log.contains("the project's unsaved changes are not saved")) << run.log.toStdString();
    EXPECT_EQ(bytesOf(show), written);
    EXPECT_EQ(run.log.count("all items are ready"), 1) << "the other project was opened";
}

}  // namespace
