// The program on a machine where no sound server answers (sound not set up yet): it looks for one
// as it always does, finds none and plays nowhere. Sound files added to the show are still cues
// of their own length, ready to run silently, and the screen says that nothing sounds. A process of its own: the audio backend is chosen
// once per process.

#include "ShellTestSupport.h"
#include "../media/MediaFixtures.h"

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "AudioBackend.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Inspector/KavioColorChangingTextFieldCell.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioVideoItemView.h"

#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

// Points the program's search for a sound server at servers that are not there: no PulseAudio
// socket (nor PipeWire's, under the environment's empty runtime folder), no JACK server of that
// name, and no backend forced by the test environment.
void leaveNoSoundServer(const ShellTestEnvironment& env)
{
    unsetenv("KAVIO_AUDIO_BACKEND");
    setenv("PULSE_SERVER", qPrintable(QStringLiteral("unix:") + env.dir.filePath(QStringLiteral("no-pulse"))), 1);
    setenv("JACK_DEFAULT_SERVER", ("kavio-no-server-" + std::to_string(getpid())).c_str(), 1);
}

}  // namespace

// Each file chosen through Cue > Add Media Cue… becomes a ready cue, not missing, lasting the
// file's length (the next cue and the show's running time follow from it), and Media Info tells
// the file's channels. Saved and opened again with one file damaged, that one is marked
// unreadable and the other still plays its length.
TEST(WithoutASoundServer, SoundFilesAreReadyCuesOfTheirOwnLengthAndADamagedOneIsUnreadable)
{
    ShellTestEnvironment env;
    leaveNoSoundServer(env);
    ShellTestProgram program(env);
    program.launch();
    ASSERT_EQ(KavioAudioEngine::sharedEngine().backend()->name(), "null");
    const auto& audio = program.app().outlets().audioOutputManager;
    ASSERT_TRUE(audio->hasNoOutputDeviceAtAll());
    // The screen says what the log says, as of a lost device: the output reads disconnected and
    // one alert tells that the sound is lost.
    EXPECT_EQ(audio->panel()->audioDevicesPopup()->titleOfSelectedItem(),
              KavioAudioOutputPanel::kSystemsDefaultAndStreams + " - DISCONNECTED");
    EXPECT_TRUE(QTest::qWaitFor([&] { return env.alerts.contains(QStringLiteral("The sound is lost")); }, 5000))
        << env.alerts.join(QStringLiteral(", ")).toStdString();
    KavioWindow& window = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto controller = program.ui->controller();
    const auto clock = controller->masterClock();
    ASSERT_NE(clock, nullptr);
    auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(controller->itemPreferencesController());
    ASSERT_NE(inspector, nullptr);
    const KavioVideoItemPreferencesOutlets& media = inspector->outlets();

    const struct {
        const char* fixture;
        double seconds;
        QString codec, duration;
    } files[] = {
        {"six.wav", 2.0, "PCM (6 chs)", "00:02.000"},
        {"tone44k.wav", 1.0, "PCM (1 ch)", "00:01.000"},
    };
    double showSeconds = 0;
    std::size_t count = 0;
    for (const auto& each : files) {
        SCOPED_TRACE(each.fixture);
        // A copy of its own, to be damaged later.
        const QString path = env.dir.filePath(QString::fromLatin1(each.fixture));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path(each.fixture)), path));
        controller->setOpenPanel([path](const QString&, bool) { return QStringList{path}; });
        chooseFromMenuBar(window, QStringLiteral("Cue"), QStringLiteral("Add Media Cue…"));
        ++count;
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return controller->items()->size() == count; }, 30));
        const auto cue = controller->items()->back();
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady() && KavioVideoItemView::rowOf(cue); }, 30));
        DispatchQueue::drainMain();
        const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
        EXPECT_FALSE(cue->isMissing());
        EXPECT_TRUE(row->errorButton->isHidden()) << row->errorButton->toolTip().toStdString();
        EXPECT_NEAR(cue->videoTRT(), each.seconds, 1e-3);
        EXPECT_EQ(row->startTimeField->text(), clock->smpteRepresentationOfTime(showSeconds));
        showSeconds += each.seconds;
        QTest::mouseClick(row->nameField, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return media.codecInfoField->text() == each.codec; }, 5000))
            << media.codecInfoField->text().toStdString();
        EXPECT_EQ(media.durationInfoField->text(), each.duration);
    }
    // The running time names the show's last frame.
    const auto lastFrame = uint64_t(std::llround(showSeconds * clock->framerate())) - 1;
    const QString runningTime = QStringLiteral("(TRT: %1)").arg(clock->smpteRepresentationOfFrames(lastFrame));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowTitle().contains(runningTime); }, 5000))
        << window.windowTitle().toStdString();

    const QString show = env.dir.filePath(QStringLiteral("Show.kavio2"));
    ASSERT_TRUE(program.app().processSaveWithURL(show));
    QFile damaged(env.dir.filePath(QStringLiteral("tone44k.wav")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(QByteArray(4096, '\x5a'));
    damaged.close();
    program.load(show);
    const KavioVideoItemListSnapshot cues = controller->items();
    ASSERT_EQ(cues->size(), 2u);
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
            return std::all_of(cues->begin(), cues->end(),
                               [](const auto& cue) { return cue->isReady() && KavioVideoItemView::rowOf(cue); });
        },
        30));
    DispatchQueue::drainMain();
    EXPECT_FALSE(cues->front()->isMissing());
    EXPECT_NEAR(cues->front()->videoTRT(), 2.0, 1e-3);
    EXPECT_TRUE(cues->back()->isMissing());
    const KavioVideoItemView* row = KavioVideoItemView::rowOf(cues->back());
    EXPECT_FALSE(row->errorButton->isHidden());
    EXPECT_EQ(row->errorButton->toolTip(), QStringLiteral("Audio file is unreadable..."));
}
