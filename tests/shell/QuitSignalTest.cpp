// SIGTERM (a logout, a shutdown, a service stop) ends the real program even while one of its
// alerts is open, while a console floods it with OSC as its output window shows a playing cue,
// and while a long caption track is being read: the program quits with status 0, its settings
// stored. Each case starts the built program with its own home, settings and state folders.

#include "ProgramRun.h"
#include "ShellTestSupport.h"

#include "../artnet/UdpTestPeer.h"

#include "../media/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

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

// A show of one still, listening for OSC, its output drawn small (a software GPU draws it).
void writeShow(const QString& path, const QString& still, float seconds = 5.0f)
{
    const QVariantMap cue{{"mediaPath", still},          {"mediaType", 4},      {"index", qulonglong(1)},
                          {"uid", QStringLiteral("quit-1")}, {"duration", seconds}, {"stopatend", true},
                          {"opacity", 1.0f},              {"volume", 1.0f},      {"soundbutton", true},
                          {"stopatbeginning", false},     {"collapsed", true}};
    const QVariantMap outputs{{"screensRows", 1}, {"screensCols", 1}, {"renderResolution", "640 x 360"}};
    writeProjectFile(path, {{"playlistData", QVariantMap{{"1", cue}}},
                            {"preferences", QVariantMap{{"oscEnableButton", true}}},
                            {"videoOutputSettings", outputs}});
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

// The program on the test's own X server (the output window and its presents need one).
void onTheTestsDisplay(ProgramRun& run)
{
    QProcessEnvironment environment = run.process.processEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.process.setProcessEnvironment(environment);
}

// The colour at the middle of the X server's screen, as 0xRRGGBB; nullopt when it cannot be read.
std::optional<quint32> colourAtScreenMiddle()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::optional<quint32> colour;
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                              std::int16_t(screen->width_in_pixels / 2),
                                              std::int16_t(screen->height_in_pixels / 2), 1, 1, ~0u),
                                nullptr),
            &free);
        if (image && xcb_get_image_data_length(image.get()) >= 4) {
            const std::uint8_t* bgrx = xcb_get_image_data(image.get());
            colour = quint32(bgrx[2]) << 16 | quint32(bgrx[1]) << 8 | bgrx[0];
        }
    }
    xcb_disconnect(c);
    return colour;
}

// A console flooding the program's OSC port from a thread of its own, with the master fader's
// and the cue's opacity values, until stopped or a bound (datagrams, time) is reached.
class OscFlood {
public:
    OscFlood(int most, std::chrono::milliseconds longest)
        : thread_([this, most, longest] {
              const UdpTestPeer console;
              const QByteArray fader = oscFloatMessage("/kavio/mainFader", 0.5f);
              const QByteArray opacity = oscFloatMessage("/kavio/1/opacity", 0.75f);
              const auto end = std::chrono::steady_clock::now() + longest;
              for (int i = 0; i < most && !stop_.load() && std::chrono::steady_clock::now() < end; ++i) {
                  console.sendTo(51000, i % 2 ? fader : opacity);
                  sent_.store(i + 1);
              }
          })
    {
    }
    ~OscFlood() { stop(); }
    OscFlood(const OscFlood&) = delete;
    OscFlood& operator=(const OscFlood&) = delete;
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    int sent() const { return sent_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// How many rounds the flooded quit runs: KAVIO_QUIT_FLOOD_ROUNDS, 3 when unset.
int floodRounds()
{
    const char* set = std::getenv("KAVIO_QUIT_FLOOD_ROUNDS");
    const int rounds = set ? std::atoi(set) : 0;
    return rounds > 0 ? rounds : 3;
}

// A service manager kills what has not stopped 90 s after its SIGTERM: the quit takes a small
// part of that, flood or not.
constexpr int kQuitBoundMs = 15000;

QString tail(const QByteArray& log)
{
    return QString::fromUtf8(log.right(6000));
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

// One flooded quit: the show plays on its output window, a frame presented at every pass, a
// console floods the program with OSC, and SIGTERM comes amid the flood after `waitMs`. The quit's
// time goes to *quitMs.
void quitUnderFlood(int waitMs, qint64* quitMs)
{
    ProgramRun run;
    onTheTestsDisplay(run);
    const QString still = run.folder.filePath(QStringLiteral("Still.png"));
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0xc0, 0x40));
    ASSERT_TRUE(picture.save(still));
    const QString show = run.folder.filePath(QStringLiteral("Show.kavio2"));
    writeShow(show, still, 600.0f);

    run.start({show});
    ASSERT_TRUE(run.waitForLog("all items are ready")) << run.log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(oscPortTaken, kGenerousMs)) << "OSC does not listen";
    UdpTestPeer console;
    console.sendTo(51000, oscMessage("/kavio/fullscreenOn"));
    console.sendTo(51000, oscMessage("/kavio/play"));
    // The output window covers the screen and shows the still: presents run.
    std::optional<quint32> shown;
    const auto showsTheStill = [&] {
        shown = colourAtScreenMiddle();
        return shown && std::abs(int(*shown >> 16) - 0x20) < 8 && std::abs(int(*shown >> 8 & 0xff) - 0xc0) < 8 &&
               std::abs(int(*shown & 0xff) - 0x40) < 8;
    };
    ASSERT_TRUE(QTest::qWaitFor(showsTheStill, kGenerousMs))
        << "the screen shows " << (shown ? QString::number(*shown, 16).toStdString() : "nothing") << "\n"
        << tail(run.log).toStdString();

    OscFlood flood(400000, std::chrono::seconds(20));
    QTest::qWait(waitMs);
    ASSERT_GT(flood.sent(), 0);
    QElapsedTimer quitting;
    quitting.start();
    run.process.terminate();
    const bool ended = QTest::qWaitFor([&] { return run.process.state() == QProcess::NotRunning; }, kQuitBoundMs);
    *quitMs = quitting.elapsed();
    flood.stop();
    ASSERT_TRUE(ended) << "still running " << kQuitBoundMs << " ms after SIGTERM\n" << tail(run.log).toStdString();
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << tail(run.log).toStdString();
    EXPECT_EQ(run.process.exitCode(), 0) << tail(run.log).toStdString();
    EXPECT_TRUE(run.log.contains("will quit!")) << "the settings were not stored\n" << tail(run.log).toStdString();
    const QStringList reports = QDir(run.logFolder()).entryList({QStringLiteral("kavio-crash-*")});
    EXPECT_TRUE(reports.isEmpty()) << reports.join(' ').toStdString();
}

// Flooded quits, SIGTERM at a different moment each round: every one ends with status 0, the
// settings stored and no crash report, well within a service manager's stop timeout; no present
// reaches a window the quit took down. Every round runs, so a run by hand counts the failed ones.
TEST(QuitSignal, EndsAShowPlayingOnItsOutputUnderAnOSCFlood)
{
    const int rounds = floodRounds();
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    int failedRounds = 0;
    qint64 longestQuitMs = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1) + " of " + std::to_string(rounds));
        const int failuresBefore = result.total_part_count();
        qint64 quitMs = 0;
        quitUnderFlood(150 + round * 137 % 700, &quitMs);
        longestQuitMs = std::max(longestQuitMs, quitMs);
        failedRounds += result.total_part_count() > failuresBefore ? 1 : 0;
    }
    std::printf("[ figures  ] %d flooded quits, %d failed, the longest %lld ms after SIGTERM\n", rounds, failedRounds,
                qlonglong(longestQuitMs));
}

// A movie whose caption file beside it holds a whole season's captions is opened; SIGTERM comes
// while the track is being read (that takes seconds): the read ends with the quit, and the program
// quits at once with status 0, its settings stored.
TEST(QuitSignal, EndsAShowWhoseCaptionTrackIsBeingRead)
{
    ProgramRun run;
    const QString movie = run.folder.filePath(QStringLiteral("Speech.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), movie));
    QFile captions(run.folder.filePath(QStringLiteral("Speech.srt")));
    ASSERT_TRUE(captions.open(QIODevice::WriteOnly));
    constexpr int kCaptions = 200000;
    for (int n = 0; n < kCaptions; ++n) {
        const int ms = n * 500;
        const QString time = QStringLiteral("%1:%2:%3,%4")
                                 .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                                 .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(ms % 1000, 3, 10, QLatin1Char('0'));
        captions.write(QStringLiteral("%1\n%2 --> %2\n<i>Line</i> %1\n\n").arg(n + 1).arg(time).toUtf8());
    }
    captions.close();
    const QVariantMap cue{{"mediaPath", movie},       {"mediaType", 0},     {"index", qulonglong(1)},
                          {"uid", QStringLiteral("captioned")}, {"subtitletrack", 0}, {"stopatend", true},
                          {"stopatbeginning", true},  {"opacity", 1.0f},    {"collapsed", true}};
    const QString show = run.folder.filePath(QStringLiteral("Captions.kavio2"));
    writeProjectFile(show, {{"playlistData", QVariantMap{{"1", cue}}}});

    run.start({show});
    ASSERT_TRUE(run.waitForLog("all items are ready")) << run.log.toStdString();
    QElapsedTimer quitting;
    quitting.start();
    run.process.terminate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.process.state() == QProcess::NotRunning; }, kQuitBoundMs))
        << "still running " << kQuitBoundMs << " ms after SIGTERM\n" << tail(run.log).toStdString();
    std::printf("[ figures  ] quit %lld ms after SIGTERM while a caption track was read\n",
                qlonglong(quitting.elapsed()));
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << tail(run.log).toStdString();
    EXPECT_EQ(run.process.exitCode(), 0) << tail(run.log).toStdString();
    EXPECT_TRUE(run.log.contains("will quit!")) << tail(run.log).toStdString();
    EXPECT_FALSE(run.log.contains("QFontDatabase")) << tail(run.log).toStdString();
}

}  // namespace
