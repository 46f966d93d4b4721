// The output manager and a playing cue on the test process's own jackd, stopped and started
// again: while it is gone the operator sees the device disconnected (the device-loss path);
// when it is back the device is selected again, our ports return and the cue sounds on them.

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioAudioPlayer.h"
#include "Audio/KavioAudioStreamersManager.h"
#include "AudioPlayerFakes.h"
#include "DispatchQueue.h"
#include "JackPeer.h"
#include "JackTestServer.h"
#include "MediaFixtures.h"
#include "Views/KavioPopUpButton.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>

namespace {

bool settle(const std::function<bool()>& done, double seconds = 20) { return DispatchQueue::runMainUntil(done, seconds); }

TEST(JackServerReturn, TheDeviceShowsDisconnectedWhileJackdIsGoneAndPlaysAgainWhenItIsBack) {
    std::string reason;
    if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
    auto mixer = std::make_unique<JackPeer>("mixer");
    ASSERT_TRUE(mixer->ok());
    auto backend = AudioBackend::make("jack");
    ASSERT_TRUE(backend);
    AudioBackend::setShared(backend);
    KavioAudioEngine& engine = KavioAudioEngine::sharedEngine();
    KavioAudioStreamersManager streamers;
    auto manager = std::make_shared<KavioAudioOutputManager>(engine, streamers);
    manager->startManager();
    KavioPopUpButton* outputs = manager->panel()->audioDevicesPopup();
    ASSERT_TRUE(settle([&] { return outputs->indexOfItemWithTitle("mixer") >= 0; }));
    outputs->chooseItemAtIndex(outputs->indexOfItemWithTitle("mixer"));
    ASSERT_TRUE(settle([&] { return engine.isRunning(); }));

    const auto cue = std::make_shared<FakeCue>();
    cue->manager = manager;
    const auto player = KavioAudioPlayer::initWithFileURL(QString::fromStdString(MediaFixtures::path("six.wav")),
                                                          {3, 4}, 2, 0, cue, 48000);
    ASSERT_TRUE(player);
    player->setVolume(1.0f);
    player->play();
    ASSERT_TRUE(settle([&] { return mixer->lastIn(0) > 0.29f && mixer->lastIn(1) > 0.39f; }));

    JackTestServer::stop();
    ASSERT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer - DISCONNECTED"; }));
    EXPECT_TRUE(manager->isDisabled());
    mixer.reset();

    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(JackTestServer::restart(&reason)) << reason;
    mixer = std::make_unique<JackPeer>("mixer");  // the device's program comes back with the server
    ASSERT_TRUE(mixer->ok());
    ASSERT_TRUE(settle([&] { return outputs->titleOfSelectedItem() == "mixer" && engine.isRunning(); }));
    const double reselected = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    EXPECT_FALSE(manager->isDisabled());
    cue->time = 0.5;  // the clock moved on while the server was gone
    ASSERT_TRUE(settle([&] { return player->isPlaying() && mixer->lastIn(0) > 0.29f && mixer->lastIn(1) > 0.39f; }));
    const double sounding = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    EXPECT_EQ(mixer->connectionsOf("Kavio:out_1"), std::vector<std::string>{"mixer:in_1"});
    std::cout << "jackd back: device selected again after " << reselected << " s, the cue sounding on Kavio's ports after "
              << sounding << " s from jackd's start\n";

    player->removeResources();
    manager.reset();
    engine.stopEngine();
    AudioBackend::setShared(nullptr);
}

}  // namespace
