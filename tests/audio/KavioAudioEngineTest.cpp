// The engine and our mixer on the null backend, whose render cycles the tests run by hand.

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioPlayerNode.h"
#include "AudioTestSupport.h"
#include "DispatchQueue.h"
#include "NullAudioBackend.h"
#include "PeakLimiter.h"
#include "Support/KavioAlert.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AudioTestSupport;

namespace {

class KavioAudioEngineTest : public testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<NullAudioBackend>();
        device = backend->addDevice("card", "Card", 0, 8);
        backend->setDefaultOutputDevice(device);
        engine = std::make_unique<KavioAudioEngine>(backend);
        KavioAlert::setAnswerer([this](const KavioAlertSpec& spec) {
            alerts.push_back(spec.messageText);
            return KavioAlertAnswer{};
        });
    }
    void TearDown() override { KavioAlert::setAnswerer({}); }

    std::vector<std::vector<float>> cycle(uint32_t frames) {
        std::vector<std::vector<float>> planes;
        EXPECT_TRUE(backend->renderCycle(frames, planes));
        return planes;
    }
    // The mixer alone, as the render thread runs it before the output limiter: the mixing tests
    // count with samples far above full scale.
    std::vector<std::vector<float>> mixed(uint32_t frames) {
        const uint32_t channels = engine->processingFormat()->channelCount();
        std::vector<std::vector<float>> planes(channels, std::vector<float>(frames, 0.0f));
        std::vector<float*> pointers;
        for (auto& plane : planes) pointers.push_back(plane.data());
        engine->render(pointers.data(), channels, frames);
        return planes;
    }
    std::shared_ptr<KavioAudioPlayerNode> connected(uint32_t* busOut = nullptr) {
        auto node = std::make_shared<KavioAudioPlayerNode>();
        const uint32_t bus = engine->nextAvailableMixerInputBus();
        engine->connectNode(node, bus);
        if (busOut) *busOut = bus;
        return node;
    }

    std::shared_ptr<NullAudioBackend> backend;
    AudioDeviceID device = 0;
    std::unique_ptr<KavioAudioEngine> engine;
    std::vector<QString> alerts;
};

TEST_F(KavioAudioEngineTest, DeviceBinding) {
    EXPECT_EQ(engine->setAUDeviceID(0), KavioAudioEngine::kAudioHardwareBadDeviceError);
    EXPECT_EQ(engine->getAUDeviceID(), device);
    EXPECT_EQ(engine->setAUDeviceID(device + 50), KavioAudioEngine::kAudioHardwareBadDeviceError);
    EXPECT_EQ(engine->retryAttempts(), 1);
    EXPECT_EQ(engine->getAUDeviceID(), device);

    // A good device before any format: bound, then the alert and -50.
    const AudioDeviceID other = backend->addDevice("other", "Other", 0, 2);
    EXPECT_EQ(engine->setAUDeviceID(other), KavioAudioEngine::kAudioParamError);
    EXPECT_EQ(engine->getAUDeviceID(), other);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !alerts.empty(); }, 5));
    EXPECT_EQ(alerts.front(), "Cannot initialize audio device :-(");

    engine->setupProcessingFormatWithChannels(2, false);
    EXPECT_EQ(engine->setAUDeviceID(device), 0);
    engine->startEngine();
    EXPECT_EQ(backend->runningOutputDevice(), device);
    EXPECT_EQ(engine->setAUDeviceID(other), 0);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(backend->runningOutputDevice(), other);
}

TEST_F(KavioAudioEngineTest, StopAndStartAreAnnouncedOnlyWhenTheyHappen) {
    PostCounter posts({KavioAudioEngine::kWillStopNotification, KavioAudioEngine::kDidStartNotification});
    engine->stopEngine();
    engine->startEngine();  // no format yet: refused
    EXPECT_FALSE(engine->isRunning());
    engine->setupProcessingFormatWithChannels(2, false);
    backend->failNextStart();
    engine->startEngine();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(posts.count(KavioAudioEngine::kDidStartNotification), 0);
    engine->startEngine();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(posts.count(KavioAudioEngine::kDidStartNotification), 1);
    EXPECT_EQ(posts.count(KavioAudioEngine::kWillStopNotification), 0);
    engine->stopEngine();
    engine->stopEngine();
    EXPECT_EQ(posts.count(KavioAudioEngine::kWillStopNotification), 1);
}

TEST_F(KavioAudioEngineTest, ProcessingFormatLayouts) {
    EXPECT_FALSE(engine->processingFormat());
    engine->setupProcessingFormatWithChannels(2, true);
    EXPECT_EQ(engine->processingFormat()->channelCount(), 2u);
    EXPECT_EQ(engine->processingFormat()->channelLayoutTag(), 0x650002u);
    engine->setupProcessingFormatWithChannels(6, false);
    EXPECT_EQ(engine->processingFormat()->channelLayoutTag(), 0x930006u);
    EXPECT_EQ(engine->processingFormat()->sampleRate(), 48000.0);
    // A running engine's stream follows a new channel count.
    engine->startEngine();
    engine->setupProcessingFormatWithChannels(8, false);
    EXPECT_EQ(cycle(16).size(), 8u);
}

TEST_F(KavioAudioEngineTest, MixesScheduledBuffersInOrderFromTheirStartTime) {
    engine->setupProcessingFormatWithChannels(2, false);
    engine->startEngine();
    auto a = connected();
    auto b = connected();
    std::atomic<int> completed{0};
    a->scheduleBuffer(makeBuffer(2, 100, [](uint32_t c, uint32_t f) { return float(c * 1000 + f); }),
                      [&] { ++completed; });
    a->scheduleBuffer(makeBuffer(2, 100, [](uint32_t c, uint32_t f) { return float(c * 1000 + 100 + f); }),
                      [&] { ++completed; });
    b->scheduleBuffer(makeBuffer(1, 300, [](uint32_t, uint32_t) { return 0.5f; }));
    b->setVolume(2.0f);
    EXPECT_EQ(mixed(64)[0], std::vector<float>(64, 0.0f));  // nothing plays yet
    a->play(engine->sampleTime() + 10);
    b->play();
    auto planes = mixed(150);
    EXPECT_EQ(planes[0][9], 1.0f);       // b alone before a's start
    EXPECT_EQ(planes[0][10], 1.0f + 0);  // a's first frame
    EXPECT_EQ(planes[0][149], 1.0f + 139);
    EXPECT_EQ(planes[1][149], 1000.0f + 139);  // b is mono: nothing on channel 2
    engine->setOutputVolume(0.5f);
    planes = mixed(150);
    EXPECT_EQ(planes[0][0], 0.5f * (1.0f + 140));
    EXPECT_EQ(planes[0][59], 0.5f * (1.0f + 199));
    EXPECT_EQ(planes[0][60], 0.5f * 1.0f);  // a ran out
    ASSERT_TRUE(waitUntil([&] { return completed.load() == 2; }));
}

TEST_F(KavioAudioEngineTest, StopDropsScheduledBuffersWithoutTheirCompletions) {
    engine->setupProcessingFormatWithChannels(1, false);
    engine->startEngine();
    auto node = connected();
    std::atomic<int> completed{0};
    for (int i = 0; i < 3; ++i) node->scheduleBuffer(makeBuffer(1, 10, [](uint32_t, uint32_t) { return 1.0f; }),
                                                     [&] { ++completed; });
    node->play();
    mixed(15);
    node->stop();
    node->scheduleBuffer(makeBuffer(1, 10, [](uint32_t, uint32_t) { return 3.0f; }), [&] { ++completed; });
    node->play();
    auto planes = mixed(20);
    EXPECT_EQ(planes[0][0], 3.0f);
    EXPECT_EQ(planes[0][10], 0.0f);
    ASSERT_TRUE(waitUntil([&] { return completed.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(completed.load(), 2);
}

// A change of player at a clock tick: the outgoing node stops at the sample where the incoming
// one starts, however the render cycles fall around the two calls, and what the outgoing one is
// given after its stop waits for its next start. A seek while playing changes over between two
// samples: the old place sounds until the new one is committed.
TEST_F(KavioAudioEngineTest, TimedStopsAndHeldBuffersLeaveNoSilence) {
    engine->setupProcessingFormatWithChannels(1, false);
    engine->startEngine();
    auto outgoing = connected();
    auto incoming = connected();
    outgoing->scheduleBuffer(makeBuffer(1, 1000, [](uint32_t, uint32_t) { return 1.0f; }));
    incoming->scheduleBuffer(makeBuffer(1, 1000, [](uint32_t, uint32_t) { return 2.0f; }));
    outgoing->play();
    mixed(30);
    const int64_t handOver = engine->sampleTime() + 50;
    outgoing->stopAt(handOver);
    EXPECT_FALSE(outgoing->isPlaying());
    EXPECT_TRUE(outgoing->isStopping());
    outgoing->scheduleBuffer(makeBuffer(1, 1000, [](uint32_t, uint32_t) { return 4.0f; }));  // a seek after the stop
    auto planes = mixed(20);  // a cycle between the stop and the start
    incoming->play(handOver);
    const auto rest = mixed(60);
    planes[0].insert(planes[0].end(), rest[0].begin(), rest[0].end());
    for (size_t f = 0; f < planes[0].size(); ++f)
        EXPECT_EQ(planes[0][f], f < 50 ? 1.0f : 2.0f) << "sample " << f << " after the stop";
    EXPECT_FALSE(outgoing->isStopping());
    outgoing->play();
    EXPECT_EQ(mixed(10)[0][0], 2.0f + 4.0f) << "what came after the stop plays at the next start";

    incoming->stop();
    outgoing->holdNewBuffers();
    outgoing->scheduleBuffer(makeBuffer(1, 1000, [](uint32_t, uint32_t) { return 8.0f; }));
    EXPECT_EQ(mixed(10)[0][9], 4.0f) << "the old place sounds while the new one is read";
    outgoing->commitHeldBuffers();
    planes = mixed(10);
    EXPECT_EQ(planes[0][0], 8.0f);
    EXPECT_EQ(planes[0][9], 8.0f);
}

// Held buffers placed at a sample sound from there whenever they are committed: what fell due
// meanwhile is passed over, across buffers and cycles, buffers that come later included.
TEST_F(KavioAudioEngineTest, HeldBuffersPlacedAtASamplePassOverWhatFellDueBeforeTheyPlay) {
    engine->setupProcessingFormatWithChannels(1, false);
    engine->startEngine();
    auto node = connected();
    const auto numbered = [](uint32_t from) {
        return makeBuffer(1, 1000, [from](uint32_t, uint32_t f) { return float(from + f); });
    };
    node->scheduleBuffer(makeBuffer(1, 4000, [](uint32_t, uint32_t) { return -1.0f; }));
    node->play();
    mixed(64);
    const int64_t placed = engine->sampleTime();
    node->holdNewBuffers(placed);
    node->scheduleBuffer(numbered(0));
    EXPECT_EQ(mixed(1500)[0][1499], -1.0f) << "the old place sounds while the new one is read";
    node->commitHeldBuffers();
    EXPECT_EQ(mixed(64)[0][0], 0.0f) << "all of it fell due before it could play";
    node->scheduleBuffer(numbered(1000));
    const auto planes = mixed(64);
    EXPECT_EQ(planes[0][0], 1564.0f);
    EXPECT_EQ(planes[0][63], 1627.0f);
    EXPECT_EQ(node->firstSampleTime(), placed);
}

TEST_F(KavioAudioEngineTest, MeteringIsPostFaderPerChannel) {
    engine->setupProcessingFormatWithChannels(2, false);
    engine->startEngine();
    uint32_t bus = 0;
    auto node = connected(&bus);
    engine->enableMeteringOnBus(bus);
    node->scheduleBuffer(makeBuffer(2, 512, [](uint32_t c, uint32_t) { return c == 0 ? 1.0f : 0.0f; }));
    node->setVolume(0.5f);
    node->play();
    cycle(512);
    const std::vector<double> levels = engine->meteringDataOnBus(bus, 2);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], 20 * std::log10(0.5), 0.01);
    EXPECT_EQ(levels[1], -120.0);
    EXPECT_TRUE(engine->meteringDataOnBus(bus, 0).empty());
    EXPECT_EQ(engine->meteringDataOnBus(bus + 1, 3).size(), 3u);
}

std::shared_ptr<PcmBuffer> constantBuffer(float value) {
    return makeBuffer(1, 4096, [value](uint32_t, uint32_t) { return value; });
}

// Every cue of a long show holds a bus: past the first block the buses keep coming, each one
// sounding, up to the limit; a freed bus is the next one given.
TEST_F(KavioAudioEngineTest, BusesGrowPastTheFirstBlockUpToTheLimitAndComeBackWhenFreed) {
    engine->setupProcessingFormatWithChannels(2, false);
    engine->startEngine();
    std::vector<std::shared_ptr<KavioAudioPlayerNode>> nodes;
    for (float value : {1.0f, 2.0f, 4.0f}) {
        // The node's bus is given, and the node connected, while the blocks before it sound.
        nodes.push_back(connected());
        nodes.back()->scheduleBuffer(constantBuffer(value));
        nodes.back()->play();
        for (uint32_t i = 1; i < KavioAudioEngine::kMixerBusBlock + 100; ++i) {
            EXPECT_NE(engine->nextAvailableMixerInputBus(), KavioAudioEngine::kNoBus);
            if (i % 256 == 0) mixed(8);
        }
    }
    EXPECT_EQ(mixed(8)[0][7], 7.0f) << "the nodes on the first, second and third blocks all sound";

    uint32_t taken = 3 * (KavioAudioEngine::kMixerBusBlock + 100);
    while (engine->nextAvailableMixerInputBus() != KavioAudioEngine::kNoBus) ++taken;
    EXPECT_EQ(taken, KavioAudioEngine::kMixerInputBusLimit);
    engine->disconnectBus(17);
    engine->disconnectBus(KavioAudioEngine::kMixerInputBusLimit - 1);
    EXPECT_EQ(engine->nextAvailableMixerInputBus(), 17u);
    EXPECT_EQ(engine->nextAvailableMixerInputBus(), KavioAudioEngine::kMixerInputBusLimit - 1);
    EXPECT_EQ(engine->nextAvailableMixerInputBus(), KavioAudioEngine::kNoBus);
}

// A node with nothing to play costs the cycles nothing until it is given work; every call that
// gives it some wakes it, and the cycle after its last sound brings its meters down.
TEST_F(KavioAudioEngineTest, AnIdleNodeWakesForEveryKindOfWork) {
    engine->setupProcessingFormatWithChannels(2, false);
    engine->startEngine();
    uint32_t bus = 0;
    auto node = connected(&bus);
    engine->enableMeteringOnBus(bus);
    const auto level = [&] { return engine->meteringDataOnBus(bus, 1)[0]; };
    node->scheduleBuffer(constantBuffer(0.5f));
    mixed(64);
    mixed(64);
    node->play();
    EXPECT_EQ(mixed(64)[0][0], 0.5f) << "a play wakes it";
    node->stop();
    EXPECT_EQ(mixed(64)[0][0], 0.0f);
    EXPECT_EQ(level(), -120.0) << "a stop brings the meters down";

    mixed(64);
    node->play();
    mixed(64);  // playing with nothing scheduled
    node->scheduleBuffer(constantBuffer(0.25f));
    EXPECT_EQ(mixed(64)[0][0], 0.25f) << "a buffer wakes a playing node";
    node->holdNewBuffers();
    node->scheduleBuffer(constantBuffer(0.125f));
    EXPECT_EQ(mixed(64)[0][0], 0.25f);
    node->commitHeldBuffers();
    EXPECT_EQ(mixed(64)[0][0], 0.125f) << "a commit wakes it";

    node->stopAt(engine->sampleTime() + 32);
    const auto planes = mixed(64);
    EXPECT_EQ(planes[0][31], 0.125f);
    EXPECT_EQ(planes[0][32], 0.0f);
    EXPECT_GT(level(), -120.0) << "the timed stop's cycle is measured";
    mixed(64);
    EXPECT_EQ(level(), -120.0) << "and the next one brings the meters down";
    mixed(64);
    node->play();
    node->scheduleBuffer(constantBuffer(0.75f));
    EXPECT_EQ(mixed(64)[0][0], 0.75f) << "a play after a timed stop wakes it";
}

}  // namespace

namespace {

// The device's last stage: sound within full scale passes as it is; a full-scale sine at +6 dB
// comes out as a sine no louder than the ceiling, and the gain comes back once it has gone.
TEST_F(KavioAudioEngineTest, TheOutputLimiterKeepsTheDeviceBelowFullScale) {
    engine->setupProcessingFormatWithChannels(2, false);
    engine->startEngine();
    auto node = connected();
    const auto sine = [](double amplitude) {
        return makeBuffer(1, 9600, [amplitude](uint32_t, uint32_t f) { return float(amplitude * std::sin(2 * M_PI * 440 * f / 48000.0)); });
    };
    node->scheduleBuffer(sine(0.9));
    node->scheduleBuffer(sine(2.0));
    node->scheduleBuffer(sine(0.5));
    node->play();
    const auto quiet = cycle(9600);
    float peak = 0.0f;
    for (float v : quiet[0]) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.9f, 1e-3f) << "untouched below the ceiling";
    const auto loud = cycle(9600);
    peak = 0.0f;
    double sum = 0.0;
    for (float v : loud[0]) {
        peak = std::max(peak, std::abs(v));
        sum += double(v) * v;
    }
    EXPECT_LE(peak, PeakLimiter::kCeiling + 1e-6f);
    EXPECT_GT(peak, 0.9f);
    EXPECT_LT(std::sqrt(sum / 9600.0) / peak, 0.75) << "a clipped sine, not a quieter one";
    // 200 ms after the loud part, the quiet one plays at its own level again.
    const auto after = cycle(9600);
    peak = 0.0f;
    for (size_t f = 4800; f < after[0].size(); ++f) peak = std::max(peak, std::abs(after[0][f]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace
