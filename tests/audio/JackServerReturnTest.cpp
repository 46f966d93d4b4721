// The output manager and a playing cue on the test process's own jackd, stopped and started
// again: while it is gone the operator sees the device disconnected (the device-loss path);
// when it is back the device is selected again, our ports return and the cue sounds on them.

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioAudioPlayer.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "AudioPlayerFakes.h"
#include "CapturedLog.h"
#include "DispatchQueue.h"
#include "JackMidiBackend.h"
#include "JackPeer.h"
#include "JackTestPeers.h"
#include "JackTestServer.h"
#include "LogFiles.h"
#include "MediaFixtures.h"
#include "MidiTestSupport.h"
#include "TonarilNotifications.h"
#include "Views/KavioPopUpButton.h"

#include <gtest/gtest.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

bool settle(const std::function<bool()>& done, double seconds = 20) { return DispatchQueue::runMainUntil(done, seconds); }

// jackd's process stopped for a while (a hung server), resumed from a thread of its own: the
// test's thread may be held meanwhile.
class HungServer {
public:
    explicit HungServer(double seconds) {
        JackTestServer::hang(true);
        resumer_ = std::thread([this, seconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            JackTestServer::hang(false);
            over_ = true;
        });
    }
    ~HungServer() { resumer_.join(); }
    bool over() const { return over_; }

private:
    std::atomic<bool> over_{false};
    std::thread resumer_;
};

// How long a hung server stays stopped: KAVIO_JACK_HANG_SECONDS, else 4.
double hangSeconds() {
    const char* seconds = std::getenv("KAVIO_JACK_HANG_SECONDS");
    return seconds ? std::atof(seconds) : 4;
}

// How long since jackd's return, in seconds.
class SinceReturn {
public:
    double operator()() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - back_).count(); }

private:
    std::chrono::steady_clock::time_point back_ = std::chrono::steady_clock::now();
};

// A cue playing on the test's jackd to the peer "mixer", chosen in the output manager: its
// channels 3 and 4 (levels 0.3 and 0.4) on the mixer's first two inputs.
class JackServerReturn : public testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
        mixer = std::make_unique<JackPeer>("mixer");
        ASSERT_TRUE(mixer->ok());
        auto backend = AudioBackend::make("jack");
        ASSERT_TRUE(backend);
        AudioBackend::setShared(backend);
        streamers.emplace();
        manager = std::make_shared<KavioAudioOutputManager>(engine(), *streamers);
        manager->startManager();
        outputs = manager->panel()->audioDevicesPopup();
        ASSERT_TRUE(settle([&] { return outputs->indexOfItemWithTitle("mixer") >= 0; }));
        outputs->chooseItemAtIndex(outputs->indexOfItemWithTitle("mixer"));
        ASSERT_TRUE(settle([&] { return engine().isRunning(); }));
        cue->manager = manager;
        player = KavioAudioPlayer::initWithFileURL(QString::fromStdString(MediaFixtures::path("six.wav")), {3, 4}, 2, 0,
                                                   cue, 48000);
        ASSERT_TRUE(player);
        player->setVolume(1.0f);
        player->play();
        ASSERT_TRUE(settle([&] { return sounding(); }));
    }
    void TearDown() override {
        if (player) player->removeResources();
        manager.reset();
        engine().stopEngine();
        AudioBackend::setShared(nullptr);
    }
    bool sounding() const { return mixer->lastIn(0) > 0.29f && mixer->lastIn(1) > 0.39f; }
    // jackd stops (or, `crash`, is killed): the output shows disconnected; the mixer's program
    // quits with it.
    void stopServer(bool crash = false) {
        if (crash)
            JackTestServer::kill();
        else
            JackTestServer::stop();
        ASSERT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer - DISCONNECTED"; }));
        EXPECT_TRUE(manager->isDisabled());
        mixer.reset();
    }
    // jackd stops where it stands for hangSeconds(): the output shows disconnected while it lasts
    // (false otherwise); the mixer's program, one of this process's JACK clients, closes and
    // opens again with it. `dropMetadata`: JACK's metadata database goes meanwhile.
    bool hangServer(bool dropMetadata = false) {
        HungServer hung(hangSeconds());
        const bool said = settle([&] { return outputs->titleOfSelectedItem() == "mixer - DISCONNECTED"; }, hangSeconds() + 30) &&
                          !hung.over();
        if (dropMetadata) JackTestServer::removeMetadataDatabase();
        mixer.reset();  // held until the server runs again
        settle([&] { return hung.over(); }, hangSeconds() + 60);
        mixer = std::make_unique<JackPeer>("mixer");
        return said && mixer->ok();
    }
    // jackd starts again, and the mixer's program with it.
    void restartServer() {
        std::string reason;
        ASSERT_TRUE(JackTestServer::restart(&reason)) << reason;
        mixer = std::make_unique<JackPeer>("mixer");
        ASSERT_TRUE(mixer->ok());
    }

    // How the server goes: quits, is killed, or stops answering for a while.
    enum class Loss { Quit, Crash, Hang };
    static std::string nameOf(Loss loss, bool dropMetadata) {
        const char* const names[] = {"quit", "crash", "hang"};
        return std::string(names[int(loss)]) + (dropMetadata ? ", metadata database removed" : "");
    }
    // jackd goes as `loss` says and comes back. `dropMetadata`: JACK's metadata database is removed
    // while it is gone, as any other server of the user removes it when it exits.
    void loseServerAndGetItBack(Loss loss, bool dropMetadata) {
        if (loss == Loss::Hang) {
            ASSERT_TRUE(hangServer(dropMetadata)) << "the hung server was not said while it lasted";
            return;
        }
        stopServer(loss == Loss::Crash);
        ASSERT_FALSE(HasFatalFailure());
        if (dropMetadata) JackTestServer::removeMetadataDatabase();
        restartServer();
    }

    // After jackd's return: the cue sounds on the mixer again, and the first note a peer plays
    // into "To Kavio" once linked to it is heard. Prints how long each took. The peer leaves
    // again, and the program lets go of it, before the next loss.
    void expectSoundAndMIDIBack(StartedManager& midi, const std::string& what) {
        const SinceReturn since;
        cue->time = 0.5;
        ASSERT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer" && player->isPlaying() && sounding(); }))
            << "no sound " << since() << " s after jackd's return: output \"" << outputs->titleOfSelectedItem().toStdString()
            << "\", playing " << player->isPlaying() << ", levels " << mixer->lastIn(0) << " " << mixer->lastIn(1)
            << ", Kavio:out_3 to " << testing::PrintToString(mixer->connectionsOf("Kavio:out_3"))
            << ", mixer:in_1 from " << testing::PrintToString(mixer->connectionsOf("mixer:in_1")) << ", engine running "
            << engine().isRunning();
        const double soundBack = since();
        {
            JackTestPeers::Peer keyboard;
            ASSERT_TRUE(keyboard.ok());
            ASSERT_TRUE(settle([&] { return jack_connect(keyboard.client(), "peer:out", "midiClient:To Kavio") == 0; }))
                << "\"To Kavio\" not back " << since() << " s after jackd's return";
            const auto receiver = midi.manager->virtualReceiver();
            const std::size_t before = midi.recorder->count(TonarilNotifications::kNoteReceived, receiver.get());
            // The server applies a link from a later cycle on, and later still while other clients
            // change the graph.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            keyboard.send({0x90, 0x3C, 0x64});
            ASSERT_TRUE(settle([&] { return midi.recorder->count(TonarilNotifications::kNoteReceived, receiver.get()) > before; }, 5))
                << "the first note after linking to \"To Kavio\" was not heard";
        }
        std::cout << what << ": sound back after " << soundBack << " s, the first note heard after " << since() << " s"
                  << std::endl;
        EXPECT_TRUE(settle([&] { return !midi.manager->sourceNodeNamed("peer:out"); }));
    }

    // Round after round, jackd goes as `plan(round)` says (how, and whether the metadata database
    // goes too) and comes back: each time sound and MIDI are back as expectSoundAndMIDIBack says.
    void expectBackAfterEachRound(int rounds, const std::function<std::pair<Loss, bool>(int)>& plan) {
        StartedManager midi(makeJackMidiBackend());
        ASSERT_TRUE(midi.manager);
        ASSERT_TRUE(settle([&] { return mixer->hasPort("midiClient:To Kavio"); }));
        for (int round = 1; round <= rounds; ++round) {
            const auto [loss, dropMetadata] = plan(round);
            const std::string what = "round " + std::to_string(round) + " (" + nameOf(loss, dropMetadata) + ")";
            SCOPED_TRACE(what);
            loseServerAndGetItBack(loss, dropMetadata);
            ASSERT_FALSE(HasFatalFailure());
            expectSoundAndMIDIBack(midi, what);
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    std::unique_ptr<JackPeer> mixer;
    // Asked for once the JACK backend is the process's: the engine takes the shared backend.
    static KavioAudioEngine& engine() { return KavioAudioEngine::sharedEngine(); }
    std::optional<KavioAudioStreamersManager> streamers;  // made with the engine
    std::shared_ptr<KavioAudioOutputManager> manager;
    KavioPopUpButton* outputs = nullptr;
    const std::shared_ptr<FakeCue> cue = std::make_shared<FakeCue>();
    std::shared_ptr<KavioAudioPlayer> player;
};

TEST_F(JackServerReturn, TheDeviceShowsDisconnectedWhileJackdIsGoneAndPlaysAgainWhenItIsBack) {
    stopServer();
    ASSERT_FALSE(HasFatalFailure());
    const auto restarted = std::chrono::steady_clock::now();
    restartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer" && engine().isRunning(); }));
    const double reselected = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    EXPECT_FALSE(manager->isDisabled());
    cue->time = 0.5;  // the clock moved on while the server was gone
    ASSERT_TRUE(settle([&] { return player->isPlaying() && sounding(); }));
    const double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    EXPECT_EQ(mixer->connectionsOf("Kavio:out_1"), std::vector<std::string>{"mixer:in_1"});
    std::cout << "jackd back: device selected again after " << reselected << " s, the cue sounding on Kavio's ports after "
              << back << " s from jackd's start\n";
}

// The program's two JACK clients in one process, sound and MIDI, through ten restarts of jackd in
// a row: each time the output shows disconnected while the server is gone, then the cue's sound
// is recorded on the mixer's inputs again and "To Kavio" is back on the server.
TEST_F(JackServerReturn, SoundAndMIDIComeBackAfterEachOfTenRestartsInARow) {
    StartedManager midi(makeJackMidiBackend());
    ASSERT_TRUE(midi.manager);
    ASSERT_TRUE(settle([&] { return mixer->hasPort("midiClient:To Kavio"); }));
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        stopServer();
        ASSERT_FALSE(HasFatalFailure());
        const auto restarted = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count(); };
        restartServer();
        ASSERT_FALSE(HasFatalFailure());
        cue->time = 0.5;
        ASSERT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer" && player->isPlaying() && sounding(); }))
            << "no sound " << since() << " s after jackd's start";
        const double soundBack = since();
        ASSERT_TRUE(settle([&] { return mixer->hasPort("midiClient:To Kavio"); })) << "no MIDI destination";
        const double midiBack = since();
        // The sink records the cue's two channels: a quarter second of them at least (the file
        // is two seconds long and played from 0.5 s). A server short of the CPU runs fewer
        // cycles a second: the recording lasts until it holds 0.4 s of frames.
        mixer->startRecording();
        settle([&] { return mixer->recordedFrames() >= 19200; }, 5);
        const std::vector<float> recorded = mixer->stopRecording();
        size_t heard = 0;
        for (size_t frame = 0; frame + JackPeer::kInputs <= recorded.size(); frame += JackPeer::kInputs)
            heard += recorded[frame] > 0.29f && recorded[frame + 1] > 0.39f;
        EXPECT_GE(heard, 12000u) << "of " << recorded.size() / JackPeer::kInputs << " frames recorded";
        std::cout << "restart " << round << ": sound recorded on the mixer after " << soundBack << " s, \"To Kavio\" back after "
                  << midiBack << " s\n";
    }
}

// A log sink that stalls as a terminal or disk can: the first debug entry a thread other than the
// test's writes (libjack's reports are debug entries) is held for four seconds, and with it
// every entry of every thread that comes meanwhile (the log's sinks are written one at a time).
class StallingSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    int held() const { return held_; }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (message.level != spdlog::level::debug || std::this_thread::get_id() == test_ || held_++ > 0) return;
        std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    void flush_() override {}

private:
    const std::thread::id test_ = std::this_thread::get_id();
    std::atomic<int> held_{0};
};

// libjack reports a lost server on its own threads, and cancels them when the program closes its
// clients of that server. A report still waiting for the log's writers then ended the program.
// Here the log stalls from the first report after jackd is killed: the program goes on, and
// sound and MIDI come back with jackd.
TEST_F(JackServerReturn, ReportsOfALostServerHeldByTheLogDoNotEndTheProgram) {
    StartedManager midi(makeJackMidiBackend());
    ASSERT_TRUE(midi.manager);
    ASSERT_TRUE(settle([&] { return mixer->hasPort("midiClient:To Kavio"); }));
    const auto stalling = std::make_shared<StallingSink>();
    KavioLog::addSink(stalling);
    stopServer(true);
    // The reports reach the sinks on the log's own time.
    const bool stalled = settle([&] { return stalling->held() > 0; }, 10);
    KavioLog::removeSink(stalling);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(stalled) << "libjack reported nothing: the log never stalled";
    restartServer();
    ASSERT_FALSE(HasFatalFailure());
    cue->time = 0.5;
    EXPECT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer" && player->isPlaying() && sounding(); }));
    EXPECT_TRUE(settle([&] { return mixer->hasPort("midiClient:To Kavio"); }));
}

// The soak's length: KAVIO_JACK_SOAK_ROUNDS (40 for the long run), else a handful.
int soakRounds() {
    const char* rounds = std::getenv("KAVIO_JACK_SOAK_ROUNDS");
    return rounds ? std::max(1, std::atoi(rounds)) : 6;
}

// jackd quits, is killed or hangs (stopped for KAVIO_JACK_HANG_SECONDS), round after round, now
// and then with JACK's metadata database removed while it is gone, with the mixer linked to the
// program's ports and a MIDI peer linking to "To Kavio" at each return.
TEST_F(JackServerReturn, SoundAndMIDIComeBackAfterEachQuitCrashAndHangInARow) {
    expectBackAfterEachRound(soakRounds(), [](int round) { return std::pair(Loss((round - 1) % 3), round % 4 == 0); });
}

// Every JACK server of the user shares one metadata database, and each removes it when it exits:
// whether the program's server quit, was killed or hung, with the database gone meanwhile the
// program's ports come back and a peer's first note is heard.
TEST_F(JackServerReturn, MIDIComesBackWhenTheMetadataDatabaseWentWhileTheServerWasGone) {
    const Loss losses[] = {Loss::Crash, Loss::Quit, Loss::Hang, Loss::Crash};
    expectBackAfterEachRound(4, [&](int round) { return std::pair(losses[round - 1], true); });
}

// A server stopped where it stands answers nothing and runs no cycle: the program says so while
// it lasts, in the log and with the sound's loss alert, and follows the server back when it runs
// again.
TEST_F(JackServerReturn, AServerThatStopsAnsweringIsSaidAndFollowedBack) {
    StartedManager midi(makeJackMidiBackend());
    ASSERT_TRUE(midi.manager);
    ASSERT_TRUE(settle([&] { return mixer->hasPort("midiClient:To Kavio"); }));
    CapturedLog log(spdlog::level::warn);
    EXPECT_TRUE(hangServer()) << "the output did not show disconnected while the server was stopped";
    EXPECT_TRUE(log.contains("no longer answers (stopped, hung or gone without a word)"));
    expectSoundAndMIDIBack(midi, "hung server");
}

}  // namespace
