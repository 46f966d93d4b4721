// The sink the show plays to goes away under a running show and comes back: Audio Set-up shows
// the output disconnected, one alert and one log line say the sound is lost, one of each that it
// is back (the newer alert replacing the older on screen, the project left unchanged), and the
// sink then plays the show again. Both for the system's default device and for
// a device chosen by name; the test server's two sinks share the description "Null Output" and
// are listed apart.

#include "EndToEndShow.h"
#include "EndToEndSound.h"

#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Controller/KavioVideoItemManager.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioPopUpButton.h"

#include "Log.h"
#include "LogFiles.h"
#include "PulseAudioTestServer.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

const std::map<std::string, std::string> kSinkArguments = {
    {"stereo", "channels=2 rate=48000 format=float32le"},
    {"multi", "channels=8 rate=48000 format=float32le"},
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
std::vector<std::pair<QString, QString>> alertsOnScreen() {
    std::vector<std::pair<QString, QString>> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            shown.emplace_back(box->text(), box->informativeText());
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

    const QString project = QDir(run.env.dir.path()).filePath("Looping.kavio2");
    writeProjectFile(project, loopingShowProject(run.media));
    run.launch(project);
    ASSERT_FALSE(HasFatalFailure());

    // Audio Set-up, opened from the menu as the operator does, stays open beside the show.
    chooseFromMenuBar(run.program().ui->window(), QStringLiteral("Window"), QStringLiteral("Audio Set-up…"));
    ASSERT_FALSE(HasFatalFailure());
    KavioAudioOutputManager& manager = *run.app().outlets().audioOutputManager;
    KavioPopUpButton* outputs = manager.panel()->audioDevicesPopup();
    ASSERT_TRUE(waitFor([&] { return manager.panel()->isVisible(); }, 10)) << "Audio Set-up did not open";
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
        EXPECT_FALSE(run.app().hasUnsavedChanges()) << "a device that went and came marked the project changed";
        EXPECT_EQ(log->count(backLine) - backBefore, 1);
        EXPECT_FALSE(manager.isDisabled());
        EXPECT_TRUE(showHeardOn("stereo", 5.0)) << "the show's sound did not come back";
    }
}

}  // namespace
