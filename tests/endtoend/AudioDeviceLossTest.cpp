// The sink the show plays to goes away under a running show and comes back: Audio Set-up shows
// the output disconnected, one alert and one log line say the sound is lost, one of each that it
// is back (the newer alert replacing the older on screen, the project left unchanged), and the
// sink then plays the show again. Both for the system's default device and for
// a device chosen by name; the test server's two sinks share the description "Null Output" and
// are listed apart.
//
// A device of the maker whose cards also take the picture, chosen in Audio Set-up's output pop-up,
// first asks whether the sound should go with the picture instead; each answer acts.

#include "EndToEndShow.h"
#include "EndToEndSound.h"

#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioPopUpButton.h"

#include "Log.h"
#include "LogFiles.h"
#include "MediaFixtures.h"
#include "PulseAudioTestServer.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <utility>

namespace {

const std::map<std::string, std::string> kSinkArguments = {
    {"stereo", "channels=2 rate=48000 format=float32le"},
    {"multi", "channels=8 rate=48000 format=float32le"},
    // Quoted for the shell, then for the module's arguments: the description holds a space.
    {"bmd", "channels=2 rate=48000 format=float32le "
            "\"sink_properties='device.description=\\\"Blackmagic UltraStudio\\\"'\""},
};

// The module index of the test server's sink `name`, or empty when it is not loaded.
std::string sinkModule(const std::string& name) {
    std::string modules;
    if (!PulseAudioTestServer::pactl("list short modules", &modules)) return {};
    std::istringstream lines(modules);
    for (std::string line; std::getline(lines, line);)
        if (line.find("module-null-sink") != std::string::npos &&
            line.find("sink_name=" + name + " ") != std::string::npos)
            return line.substr(0, line.find('\t'));
    return {};
}

bool unloadSink(const std::string& name) {
    const std::string module = sinkModule(name);
    return !module.empty() && PulseAudioTestServer::pactl("unload-module " + module);
}

bool loadSink(const std::string& name) {
    return !sinkModule(name).empty() ||
           PulseAudioTestServer::pactl("load-module module-null-sink sink_name=" + name + " " + kSinkArguments.at(name));
}

// The log entries containing `text`, counted as they are written (any thread).
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CountingSink(std::vector<std::string> texts) : texts_(std::move(texts)), counts_(texts_.size()) {}
    int count(const std::string& text) {
        std::lock_guard lock(mutex_);
        const auto at = std::find(texts_.begin(), texts_.end(), text);
        return at == texts_.end() ? -1 : counts_[size_t(at - texts_.begin())];
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        const std::string_view payload(message.payload.data(), message.payload.size());
        for (size_t i = 0; i < texts_.size(); ++i)
            if (payload.find(texts_[i]) != std::string_view::npos) ++counts_[i];
    }
    void flush_() override {}

private:
    std::vector<std::string> texts_;
    std::vector<int> counts_;
};

// The texts and details of the alerts on screen, real message boxes.
struct ShownAlert {
    QString first, second;  // the message and the informative text
    QMessageBox::Icon icon;
};

std::vector<ShownAlert> alertsOnScreen() {
    std::vector<ShownAlert> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            shown.push_back({box->text(), box->informativeText(), box->icon()});
    return shown;
}

// Whether the show's sound (A's or B's tone) is heard on `sink` within `seconds` of recording:
// the looping show passes the silent still for 2 s between them.
bool showHeardOn(const std::string& sink, double seconds) {
    PulseRecorder recorder(sink, 2);
    if (!recorder.start()) return false;
    waitFor([] { return false; }, seconds);
    const EndToEndSound::Timeline heard = EndToEndSound::listen(recorder.stop());
    return std::count_if(heard.windows.begin(), heard.windows.end(), [](EndToEndSound::Heard h) {
               return h == EndToEndSound::Heard::A || h == EndToEndSound::Heard::B || h == EndToEndSound::Heard::AB;
           }) >= 40;  // 200 ms
}

// The looping show launched from `project`, and Audio Set-up opened beside it from the menu as the
// operator does.
void launchWithAudioSetUp(EndToEndRun& run, const QString& project) {
    writeProjectFile(project, loopingShowProject(run.media));
    run.launch(project);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    chooseFromMenuBar(run.program().ui->window(), QStringLiteral("Window"), QStringLiteral("Audio Set-up…"));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    KavioAudioOutputPanel* panel = run.app().outlets().audioOutputManager->panel();
    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }, 10)) << "Audio Set-up did not open";
}

TEST(AudioDeviceLoss, ALostDeviceIsSaidOnceWhateverWasChosenAndItsSoundComesBack) {
    EndToEndRun run;
    if (!run.available()) GTEST_SKIP() << run.reason();
    // Whatever happens, the next suites find both sinks and "stereo" the default again.
    const auto restoreSinks = qScopeGuard([] {
        loadSink("stereo");
        loadSink("multi");
        PulseAudioTestServer::pactl("set-default-sink stereo");
    });
    const std::string lostLine = "the audio output is lost", backLine = "the audio output is back";
    const auto log = std::make_shared<CountingSink>(std::vector{lostLine, backLine});
    KavioLog::addSink(log);
    const auto dropLog = qScopeGuard([log] {
        KavioLog::removeSink(log);
    });

    // Audio Set-up, opened from the menu as the operator does, stays open beside the show.
    const QString project = QDir(run.env.dir.path()).filePath("Looping.kavio2");
    launchWithAudioSetUp(run, project);
    ASSERT_FALSE(HasFatalFailure());
    KavioAudioOutputManager& manager = *run.app().outlets().audioOutputManager;
    KavioPopUpButton* outputs = manager.panel()->audioDevicesPopup();
    // Two sinks described "Null Output": each entry says which.
    EXPECT_GE(outputs->indexOfItemWithTitle("Null Output (stereo)"), 0);
    EXPECT_GE(outputs->indexOfItemWithTitle("Null Output (multi)"), 0);
    EXPECT_EQ(outputs->indexOfItemWithTitle("Null Output"), -1);

    run.go();
    ASSERT_FALSE(HasFatalFailure());
    run.sound.reset();

    struct Case {
        QString choice;                  // the output chosen in Audio Set-up
        std::vector<std::string> gone;   // the sinks unloaded, in order (the last takes the sound)
    };
    const Case cases[] = {
        // With "multi" left the default moves there and the sound follows: both must go.
        {KavioAudioOutputPanel::kSystemsDefaultAndStreams, {"stereo", "multi"}},
        {QStringLiteral("Null Output (stereo)"), {"stereo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        chooseItemWithTitle(outputs, c.choice);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(showHeardOn("stereo", 5.0)) << "the show is not heard before the device goes";
        // The choice is saved: what follows changes nothing of the project.
        ASSERT_TRUE(run.app().processSaveWithURL(project));
        ASSERT_FALSE(run.app().hasUnsavedChanges());
        // The alerts that do not wait are shown as the operator sees them, not answered.
        KavioAlert::setAnswerer({});
        const auto recordAgain = qScopeGuard([&run] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(widget)) widget->close();
            KavioAlert::setAnswerer([&run](const KavioAlertSpec& spec) {
                run.env.alerts.append(spec.messageText);
                return KavioAlertAnswer{};
            });
        });
        const int lostBefore = log->count(lostLine), backBefore = log->count(backLine);

        for (const std::string& sink : c.gone) ASSERT_TRUE(unloadSink(sink)) << sink;
        const QString disconnected = c.choice + KavioAudioOutputManager::kDisconnectedSuffix;
        EXPECT_TRUE(waitFor([&] { return outputs->titleOfSelectedItem() == disconnected; }, 15))
            << outputs->titleOfSelectedItem().toStdString();
        EXPECT_TRUE(manager.isDisabled());
        // The server's retries in the meantime say nothing more.
        waitFor([] { return false; }, 1.5);
        const auto lost = alertsOnScreen();
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].first, "The sound is lost");
        EXPECT_EQ(lost[0].icon, QMessageBox::Warning);
        // It names the device the sound went to.
        EXPECT_TRUE(lost[0].second.contains(QStringLiteral("\u201cNull Output"))) << lost[0].second.toStdString();
        EXPECT_EQ(log->count(lostLine) - lostBefore, 1);
        EXPECT_TRUE(run.controller().isPlaying());

        for (auto sink = c.gone.rbegin(); sink != c.gone.rend(); ++sink) ASSERT_TRUE(loadSink(*sink)) << *sink;
        ASSERT_TRUE(PulseAudioTestServer::pactl("set-default-sink stereo"));
        EXPECT_TRUE(waitFor([&] { return outputs->titleOfSelectedItem() == c.choice; }, 15))
            << outputs->titleOfSelectedItem().toStdString();
        EXPECT_TRUE(waitFor([&] { return log->count(backLine) - backBefore == 1; }, 10));
        waitFor([] { return false; }, 1.5);
        const auto back = alertsOnScreen();
        ASSERT_EQ(back.size(), 1u) << "the alert of the loss stayed under the one that the sound is back";
        EXPECT_EQ(back[0].first, "The sound is back");
        EXPECT_EQ(back[0].icon, QMessageBox::Information) << "good news carries the warning sign";
        EXPECT_FALSE(run.app().hasUnsavedChanges()) << "a device that went and came marked the project changed";
        EXPECT_EQ(log->count(backLine) - backBefore, 1);
        EXPECT_FALSE(manager.isDisabled());
        EXPECT_TRUE(showHeardOn("stereo", 5.0)) << "the show's sound did not come back";
    }
}

// Audio cues' sounds at half scale on both channels: A's 440 Hz for 3 s, B's 880 Hz for 30 s,
// and one that plays A's tone for its first 4 s and B's from there to 30 s, so that what sounds
// says where in the file it is.
bool makeToneA(const std::string& name) {
    return MediaFixtures::ffmpeg("-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=3\""
                                 " -c:a pcm_s16le " + name);
}
bool makeToneB(const std::string& name) {
    return MediaFixtures::ffmpeg("-f lavfi -i \"aevalsrc=0.5*sin(2*PI*880*t)|0.5*sin(2*PI*880*t):s=48000:d=30\""
                                 " -c:a pcm_s16le " + name);
}
bool makeToneAThenB(const std::string& name) {
    return MediaFixtures::ffmpeg(
        "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*if(lt(t\\,4)\\,440\\,880)*t)|0.5*sin(2*PI*if(lt(t\\,4)\\,440\\,880)*t)"
        ":s=48000:d=30\" -c:a pcm_s16le " + name);
}

// An audio cue of the list; the last one stops the show at its end.
QVariantMap audioCue(int index, const std::string& path, bool last) {
    QVariantMap cue = cueRecord(index, path, 10);
    cue.insert("stopatend", last);
    return cue;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sound goes 1 s into the show and comes back later: what then sounds is what the clock
// plays at that moment, not what was playing when the sound went.
TEST(AudioDeviceLoss, WhatSoundsWhenTheDeviceIsBackIsWhatTheClockPlaysNow) {
    const std::string toneA = MediaFixtures::madePath("lossToneA.wav", makeToneA);
    const std::string toneB = MediaFixtures::madePath("lossToneB.wav", makeToneB);
    const std::string toneAThenB = MediaFixtures::madePath("lossToneAThenB.wav", makeToneAThenB);
    ASSERT_FALSE(toneA.empty() || toneB.empty() || toneAThenB.empty());
    const auto restoreSinks = qScopeGuard([] {
        loadSink("stereo");
        loadSink("multi");
        PulseAudioTestServer::pactl("set-default-sink stereo");
    });
    using EndToEndSound::Heard;
    struct Case {
        const char* name;
        QVariantMap playlist;
        // Whether the show has come where the sound is to come back.
        std::function<bool(EndToEndRun&, double secondsPlayed)> backWhen;
        Heard expected;  // B's tone, or silence
    };
    bool stopSent = false;
    const Case cases[] = {
        {"the same cue still plays, past the file's place of the loss", {{"1", audioCue(1, toneAThenB, true)}},
         [](EndToEndRun&, double played) { return played > 6.0; }, Heard::B},
        {"the show stopped at its end", {{"1", audioCue(1, toneA, true)}},
         [](EndToEndRun& run, double) { return !run.controller().isPlaying(); }, Heard::Silence},
        {"the operator stopped the show", {{"1", audioCue(1, toneB, true)}},
         [&stopSent](EndToEndRun& run, double played) {
             if (played > 3.0 && !std::exchange(stopSent, true)) run.osc.send("/kavio/stop");
             return stopSent && !run.controller().isPlaying();
         },
         Heard::Silence},
        {"the show moved on to the next cue", {{"1", audioCue(1, toneA, false)}, {"2", audioCue(2, toneB, true)}},
         [](EndToEndRun& run, double played) { return played > 6.0 && run.cue(2)->isPlaying(); }, Heard::B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndToEndRun run;
        if (!run.available()) GTEST_SKIP() << run.reason();
        QVariantMap project = showProject(run.media);
        project.insert("playlistData", c.playlist);
        const QString path = QDir(run.env.dir.path()).filePath("Tones.kavio2");
        writeProjectFile(path, project);
        run.launch(path);
        ASSERT_FALSE(HasFatalFailure());
        KavioAudioOutputManager& manager = *run.app().outlets().audioOutputManager;

        run.go();
        ASSERT_FALSE(HasFatalFailure());
        const auto started = std::chrono::steady_clock::now();
        waitFor([] { return false; }, 1.0);
        // The default device and the one it would move to: the sound has nowhere to go.
        for (const char* sink : {"stereo", "multi"}) ASSERT_TRUE(unloadSink(sink)) << sink;
        ASSERT_TRUE(waitFor([&] { return manager.isDisabled(); }, 15)) << "the loss was not seen";
        ASSERT_TRUE(waitFor([&] { return c.backWhen(run, secondsSince(started)); }, 40));
        ASSERT_TRUE(loadSink("multi"));
        ASSERT_TRUE(loadSink("stereo"));
        ASSERT_TRUE(PulseAudioTestServer::pactl("set-default-sink stereo"));
        ASSERT_TRUE(waitFor([&] { return !manager.isDisabled(); }, 15)) << "the return was not seen";
        // The players take their places from the clock on the engine's start; then the sink
        // is heard for 2 s.
        waitFor([] { return false; }, 0.5);
        PulseRecorder recorder("stereo", 2);
        ASSERT_TRUE(recorder.start());
        waitFor([] { return false; }, 2.0);
        const std::vector<float> recorded = recorder.stop();
        const EndToEndSound::Timeline heard = EndToEndSound::listen(recorded);
        const auto windows = [&](Heard what) { return std::count(heard.windows.begin(), heard.windows.end(), what); };
        const long all = long(heard.windows.size());
        ASSERT_GT(all, 300);
        EXPECT_LE(windows(Heard::A), all / 20) << "the sound that played when the device went plays on";
        if (c.expected == Heard::Silence)
            EXPECT_LT(EndToEndSound::peak(recorded), 0.01f) << "sound over a stopped show";
        else
            EXPECT_GE(windows(Heard::B), all * 3 / 5) << "the clock's sound is not heard";
        run.terminate();
    }
}

// What a control shows of its title: Qt's own reading of it for a screen reader, which drops the
// "&" that marks a keyboard mnemonic and shows "&&" as "&".
QString shownText(QWidget* control, int child = -1) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    if (accessible && child >= 0) accessible = accessible->child(child);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// The confirmation as it was on screen.
struct Confirmation {
    QString text;
    QStringList buttons;          // as shown
    QStringList mnemonics;        // the keys that would press a button, where any
};

// Opens `popup` with a click and chooses the item shown as `item` in the menu, as the operator
// does; a modal alert the choice opens is read and answered by clicking the button shown as
// `answer`. Answers the alerts seen.
std::vector<Confirmation> chooseInPopup(KavioPopUpButton* popup, const QString& item, const QString& answer) {
    std::vector<Confirmation> seen;
    bool chosen = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && menu->isVisible()) {
            const QList<QAction*> actions = menu->actions();
            for (int i = 0; i < actions.size(); ++i)
                if (shownText(menu, i) == item) {
                    chosen = true;
                    menu->setActiveAction(actions[i]);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            menu->close();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        Confirmation shown{box->text(), {}, {}};
        QAbstractButton* clicked = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            shown.buttons << shownText(button);
            if (!button->shortcut().isEmpty()) shown.mnemonics << button->shortcut().toString();
            if (shownText(button) == answer) clicked = button;
        }
        QDir().mkpath(KAVIO_SCREENSHOT_DIR);
        box->grab().save(QDir(KAVIO_SCREENSHOT_DIR).filePath("endtoend-audio-output-confirmation.png"));
        seen.push_back(shown);
        // No such button: the alert's cancel, so that the test goes on to its failure.
        if (!clicked) clicked = box->escapeButton();
        QTest::mouseClick(clicked, Qt::LeftButton);
    });
    driver.start(20);
    QTest::mouseClick(popup, Qt::LeftButton);
    EXPECT_TRUE(waitFor([] { return !QApplication::activePopupWidget() && !QApplication::activeModalWidget(); }, 10));
    EXPECT_TRUE(chosen) << "no item " << item.toStdString() << " in the menu";
    return seen;
}

TEST(AudioOutputChoice, ABlackmagicDeviceChosenInAudioSetUpAsksFirstAndEachAnswerActs) {
    EndToEndRun run;
    if (!run.available()) GTEST_SKIP() << run.reason();
    ASSERT_TRUE(loadSink("bmd"));
    const auto dropDevice = qScopeGuard([] {
        unloadSink("bmd");
        PulseAudioTestServer::pactl("set-default-sink stereo");
    });
    const QString project = QDir(run.env.dir.path()).filePath("Looping.kavio2");
    launchWithAudioSetUp(run, project);
    ASSERT_FALSE(HasFatalFailure());
    KavioAudioOutputManager& manager = *run.app().outlets().audioOutputManager;
    KavioPopUpButton* outputs = manager.panel()->audioDevicesPopup();
    const QString device = QStringLiteral("Blackmagic UltraStudio");
    ASSERT_TRUE(waitFor([&] { return outputs->indexOfItemWithTitle(device) >= 0; }, 10)) << "the device is not offered";
    run.go();
    ASSERT_FALSE(HasFatalFailure());
    run.sound.reset();

    // The alert is the real one, answered by a click.
    KavioAlert::setAnswerer({});
    const auto recordAgain = qScopeGuard([&run] {
        KavioAlert::setAnswerer([&run](const KavioAlertSpec& spec) {
            run.env.alerts.append(spec.messageText);
            return KavioAlertAnswer{};
        });
    });
    struct Case {
        QString answer;
        QString output;          // the output chosen then
        bool heardOnTheDevice;
    };
    const Case cases[] = {
        {QStringLiteral("Use NDI & SDI"), KavioAudioOutputPanel::kStreamsOnly, false},
        {QStringLiteral("Keep selection"), device, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        chooseItemWithTitle(outputs, KavioAudioOutputPanel::kSystemsDefaultAndStreams);
        ASSERT_TRUE(showHeardOn("stereo", 5.0)) << "the show is not heard on the default device";
        const std::vector<Confirmation> seen = chooseInPopup(outputs, device, c.answer);
        ASSERT_EQ(seen.size(), 1u) << "the choice did not ask";
        EXPECT_EQ(seen[0].text.toStdString(), "Please confirm selection");
        EXPECT_EQ(seen[0].buttons.join(" | ").toStdString(), "Use NDI & SDI | Keep selection");
        EXPECT_TRUE(seen[0].mnemonics.isEmpty()) << "keys taken from the titles: " << seen[0].mnemonics.join(' ').toStdString();
        EXPECT_EQ(outputs->titleOfSelectedItem().toStdString(), c.output.toStdString());
        EXPECT_EQ(showHeardOn("bmd", 5.0), c.heardOnTheDevice);
        if (!c.heardOnTheDevice) {
            EXPECT_EQ(manager.audioOutputKind(), KavioAudioOutputManager::kKindStreamsOnly);
            EXPECT_FALSE(showHeardOn("stereo", 3.0)) << "the sound still goes to the default device";
        }
    }
}

}  // namespace
