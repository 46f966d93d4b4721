// The JACK backend against the test process's own `jackd -d dummy`: a peer client stands for a
// device, recording what reaches its input ports and playing a ramp on its output port.

#include "AudioBackend.h"
#include "AudioWait.h"
#include "JackPeer.h"
#include "JackProcessClients.h"
#include "JackTestServer.h"
#include "UnderrunCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

namespace {

class JackAudioBackendTest : public testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
        backend = AudioBackend::make("jack");
        ASSERT_TRUE(backend);
    }
    AudioDeviceID idOf(const std::string& uid) {
        for (const AudioDeviceInfo& d : backend->devices())
            if (d.uid == uid) return d.id;
        return 0;
    }
    std::shared_ptr<AudioBackend> backend;
};

TEST_F(JackAudioBackendTest, ClientsWithPortsAreDevicesThatComeAndGo) {
    AudioDeviceInfo system;
    ASSERT_TRUE(backend->deviceInfo(idOf("jack:system"), &system));
    EXPECT_EQ(system.outputChannels, 8);
    EXPECT_EQ(system.inputChannels, 8);
    EXPECT_EQ(backend->defaultOutputDevice(), system.id);
    std::atomic<int> changes{0};
    backend->setEventHandler([&](AudioBackendEvent e) { changes += e == AudioBackendEvent::DevicesChanged; });
    AudioDeviceID peerId = 0;
    {
        JackPeer peer;
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(waitUntil([&] { return (peerId = idOf("jack:peer")) != 0; }));
        AudioDeviceInfo info;
        ASSERT_TRUE(waitUntil([&] { return backend->deviceInfo(peerId, &info) && info.inputChannels == 1; }));
        EXPECT_EQ(info.outputChannels, JackPeer::kInputs);
    }
    ASSERT_TRUE(waitUntil([&] { return idOf("jack:peer") == 0; }));
    EXPECT_GE(changes.load(), 2);
    JackPeer again;
    ASSERT_TRUE(waitUntil([&] { return idOf("jack:peer") != 0; }));
    EXPECT_EQ(idOf("jack:peer"), peerId);
}

TEST_F(JackAudioBackendTest, EachChannelReachesItsPortAndCaptureArrives) {
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(waitUntil([&] {
        AudioDeviceInfo info;
        return backend->deviceInfo(idOf("jack:peer"), &info) && info.outputChannels == JackPeer::kInputs && info.inputChannels == 1;
    }));
    auto output = backend->openOutput(idOf("jack:peer"), 8, [](float* const* planes, uint32_t channels, uint32_t frames) {
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f) planes[c][f] = 0.1f * float(c + 1);
    });
    ASSERT_TRUE(output && output->start());
    EXPECT_GT(output->latency(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return peer.lastIn(7) != 0.0f; }));
    for (int c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(peer.lastIn(c), 0.1f * float(c + 1)) << c;

    std::atomic<uint32_t> frames{0};
    std::atomic<bool> ramp{true};
    double rate = 0;
    uint32_t channels = 0;
    std::vector<float> last;
    auto capture = backend->openCapture(
        idOf("jack:peer"),
        [&](std::span<const AudioCaptureBuffer> buffers) {
            for (const AudioCaptureBuffer& b : buffers) {
                for (uint32_t f = 1; f < b.frames; ++f) {
                    const float step = b.samples[f] - b.samples[f - 1];
                    if (std::abs(step - 0.001f) > 1e-5f && b.samples[f] != 0.0f) ramp = false;
                }
                frames += b.frames;
            }
        },
        &rate, &channels);
    ASSERT_TRUE(capture && capture->start());
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(channels, 1u);
    ASSERT_TRUE(waitUntil([&] { return frames.load() > 4800; }));
    capture.reset();
    EXPECT_TRUE(ramp.load());
}

// A render callback that stalls a cycle well past its period makes the server report an xrun,
// and the output stream counts it.
TEST_F(JackAudioBackendTest, StalledOutputCountsTheServersXruns) {
    expectEachStallCountedAsAnUnderrun(*backend, idOf("jack:system"), std::chrono::milliseconds(60));
}

// jackd stopped and started again under a running output: the loss is reported, the backend
// finds the server again by itself, and the output opened after the return has its ports back
// under the same names, patched where the operator had them, also to a program that returns
// later than the server.
TEST_F(JackAudioBackendTest, AServerThatComesBackGetsOurPortsBackWhereTheOperatorPatchedThem) {
    std::atomic<int> configurations{0};
    backend->setEventHandler([&](AudioBackendEvent e) { configurations += e == AudioBackendEvent::ConfigurationChanged; });
    const AudioRenderCallback levels = [](float* const* planes, uint32_t channels, uint32_t frames) {
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f) planes[c][f] = 0.25f * float(c + 1);
    };
    const AudioDeviceID system = idOf("jack:system");
    ASSERT_NE(system, 0u);
    auto mixer = std::make_unique<JackPeer>("mixer");
    ASSERT_TRUE(mixer->ok());
    auto output = backend->openOutput(system, 2, levels);
    ASSERT_TRUE(output && output->start());
    // The operator sends out_2 to the mixer instead of the card, and out_1 to both.
    ASSERT_TRUE(mixer->disconnect("Kavio:out_2", "system:playback_2"));
    ASSERT_TRUE(mixer->connect("Kavio:out_2", "mixer:in_2"));
    ASSERT_TRUE(mixer->connect("Kavio:out_1", "mixer:in_1"));
    ASSERT_TRUE(waitUntil([&] { return mixer->lastIn(0) == 0.25f && mixer->lastIn(1) == 0.5f; }));
    const std::vector<std::string> patched1 = {"mixer:in_1", "system:playback_1"}, patched2 = {"mixer:in_2"};
    ASSERT_EQ(mixer->connectionsOf("Kavio:out_1"), patched1);
    // The patching reaches the backend through the server's notification thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    JackTestServer::stop();
    ASSERT_TRUE(waitUntil([&] { return configurations.load() >= 1 && backend->devices().empty(); }));
    output.reset();  // what the engine does with a lost stream
    mixer.reset();
    std::string reason;
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(JackTestServer::restart(&reason)) << reason;
    ASSERT_TRUE(waitUntil([&] { return configurations.load() >= 2 && idOf("jack:system") == system; }));
    const double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    output = backend->openOutput(system, 2, levels);
    ASSERT_TRUE(output && output->start());
    // The mixer program comes back after the server and after our ports.
    mixer = std::make_unique<JackPeer>("mixer");
    ASSERT_TRUE(mixer->ok());
    ASSERT_TRUE(waitUntil([&] { return mixer->lastIn(0) == 0.25f && mixer->lastIn(1) == 0.5f; }));
    const double patched = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    EXPECT_EQ(mixer->connectionsOf("Kavio:out_1"), patched1);
    EXPECT_EQ(mixer->connectionsOf("Kavio:out_2"), patched2);
    std::cout << "JACK back: device list after " << back << " s, Kavio ports patched after " << patched
              << " s from jackd's start\n";
}

// A program we play into quits and starts again while our output runs (a mixer still closing when
// the server came back, or restarted by its operator): our ports are linked to it again where they
// were; a link the operator undid meanwhile stays undone.
TEST_F(JackAudioBackendTest, APeerThatStartsAgainUnderARunningOutputIsLinkedAgain) {
    auto mixer = std::make_unique<JackPeer>("mixer");
    ASSERT_TRUE(mixer->ok());
    ASSERT_TRUE(waitUntil([&] { return idOf("jack:mixer") != 0; }));
    auto output = backend->openOutput(idOf("jack:mixer"), 2, [](float* const* planes, uint32_t channels, uint32_t frames) {
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f) planes[c][f] = 0.25f * float(c + 1);
    });
    ASSERT_TRUE(output && output->start());
    ASSERT_TRUE(mixer->disconnect("Kavio:out_2", "mixer:in_2"));
    ASSERT_TRUE(waitUntil([&] { return mixer->lastIn(0) == 0.25f && mixer->lastIn(1) == 0.0f; }));
    // The patching reaches the backend through the server's notification thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    mixer.reset();
    mixer = std::make_unique<JackPeer>("mixer");
    ASSERT_TRUE(mixer->ok());
    EXPECT_TRUE(waitUntil([&] { return mixer->lastIn(0) == 0.25f; }));
    EXPECT_EQ(mixer->connectionsOf("Kavio:out_1"), std::vector<std::string>{"mixer:in_1"});
    EXPECT_EQ(mixer->connectionsOf("Kavio:out_2"), std::vector<std::string>{});
}

// Once a client of the process has seen the server's socket, a client is asked of libjack again
// only when that socket takes connections: each open libjack tries, failing ones too, joins JACK's
// metadata database, which a server removes when it exits and the next joiner creates again, and a
// process joining it while another creates it dies in the database library (SIGBUS).
TEST(JackProcessClients, AGoneServerIsAskedForAtItsSocketUntilItIsBack) {
    std::string reason;
    if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
    JackProcessClients::Member member{[] {}};
    jack_client_t* client = nullptr;
    int asked = 0;
    const auto open = [&] {
        ++asked;
        jack_status_t status{};
        return (client = jack_client_open("member", JackNoStartServer, &status)) != nullptr;
    };
    const auto close = [&] {
        jack_client_close(client);
        member.closed();
    };
    ASSERT_TRUE(member.open(open));
    close();
    JackTestServer::stop();
    for (int attempt = 0; attempt < 20; ++attempt) {
        EXPECT_FALSE(member.open(open));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(asked, 1) << "libjack was asked for a client while no server listened";
    ASSERT_TRUE(JackTestServer::restart(&reason)) << reason;
    ASSERT_TRUE(member.open(open));
    EXPECT_EQ(asked, 2);
    close();
}

// libjack's open waits for ever for a stopped or hung server. A backend is made and let go without
// waiting for an open in progress (the start-up's MIDI question hung in one, and making the sound
// backend behind it waited for ever), and the sound backend asks for its server within a bound.
TEST(JackProcessClients, AHungServerHoldsNeitherTheMakingOfABackendNorTheChoiceOfOne) {
    std::string reason;
    if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
    JackTestServer::hang(true);
    // An open left hanging, as the start-up's question was.
    EXPECT_FALSE(JackProcessClients::serverAnswers(std::chrono::milliseconds(200)).has_value());
    // On a thread of their own, so that a failure ends once the server goes on.
    struct Steps {
        std::atomic<bool> memberMade{false};
        std::atomic<bool> chosen{false};
        std::shared_ptr<AudioBackend> backend;
    };
    const auto steps = std::make_shared<Steps>();
    std::thread([steps] {
        { JackProcessClients::Member member{[] {}}; }
        steps->memberMade = true;
        steps->backend = AudioBackend::make("jack");
        steps->chosen = true;
    }).detach();
    EXPECT_TRUE(waitUntil([&] { return steps->memberMade.load(); }, 2)) << "making a backend waited for the hung open";
    const bool chosen = waitUntil([&] { return steps->chosen.load(); }, 10);
    EXPECT_TRUE(chosen) << "the sound backend's choice waited for the hung server";
    if (chosen) {
        EXPECT_FALSE(steps->backend) << "a hung server was chosen";
    }
    JackTestServer::hang(false);
    ASSERT_TRUE(waitUntil([&] { return steps->chosen.load(); }, 30));
    // Going on, the server answers the hung open, and a backend is made as before.
    EXPECT_TRUE(AudioBackend::make("jack"));
}

}  // namespace
