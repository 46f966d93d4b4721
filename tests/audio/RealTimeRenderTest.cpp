// The render function keeps the real-time rules under load: 32 players playing, seeking,
// stopping and metering from the main thread while a render thread runs 512-frame cycles.
// The render thread's allocations and locks are counted while it is inside the render function
// (RealTimeCounts.h). A ThreadSanitizer build runs the load without the counting, to let the
// sanitizer watch it.

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioPlayer.h"
#include "AudioPlayerFakes.h"
#include "MediaFixtures.h"
#include "NullAudioBackend.h"
#include "RealTimeCounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

TEST(RealTimeRender, NoAllocationOrLockInsideTheRenderFunction) {
    auto backend = std::make_shared<NullAudioBackend>();
    backend->setDefaultOutputDevice(backend->addDevice("card", "Card", 0, 8));
    AudioBackend::setShared(backend);
    KavioAudioEngine& engine = KavioAudioEngine::sharedEngine();
    engine.setupProcessingFormatWithChannels(8, false);
    engine.startEngine();
    ASSERT_TRUE(engine.isRunning());

    const QString path = QString::fromStdString(MediaFixtures::path("six.wav"));
    std::vector<std::shared_ptr<FakeCue>> cues;
    std::vector<std::shared_ptr<KavioAudioPlayer>> players;
    for (int i = 0; i < 32; ++i) {
        cues.push_back(std::make_shared<FakeCue>());
        cues.back()->time = 0.05 * i;
        cues.back()->current = i % 2 == 0;
        players.push_back(KavioAudioPlayer::initWithFileURL(path, {i % 6 + 1, 2}, 8, 0, cues.back(), 48000));
        ASSERT_TRUE(players.back());
        players.back()->setVolume(0.5f);
        players.back()->startPlayback();
    }

    std::atomic<bool> done{false};
    std::atomic<long> cycles{0};
    std::atomic<bool> heard{false};
    std::thread render([&] {
        std::vector<std::vector<float>> planes(8, std::vector<float>(512));
        float* pointers[8];
        for (int c = 0; c < 8; ++c) pointers[c] = planes[size_t(c)].data();
        while (!done) {
            for (auto& plane : planes) std::fill(plane.begin(), plane.end(), 0.0f);
            RealTimeCounts::countOnThisThread(true);
            engine.render(pointers, 8, 512);
            RealTimeCounts::countOnThisThread(false);
            if (std::abs(planes[0][511]) > 0) heard = true;
            ++cycles;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (int round = 0; round < 40; ++round) {
        auto& player = players[size_t(round % 32)];
        switch (round % 4) {
        case 0: player->setCurrentTime(0.01 * round); break;
        case 1: player->stop(); break;
        case 2: player->setVolume(0.25f + 0.01f * round); player->play(); break;
        case 3: player->updateMeters(); break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    render.join();
    for (auto& player : players) player->removeResources();

    EXPECT_GT(cycles.load(), 50);
    EXPECT_TRUE(heard.load());
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    EXPECT_EQ(RealTimeCounts::allocations(), 0);
    EXPECT_EQ(RealTimeCounts::locks(), 0);
}

}  // namespace
