// The MIDI and DMX triggers in the whole program, on a show of three movies: MIDI from a second
// client of the test's own JACK server, chosen as the trigger source in the preferences, and
// ArtDmx datagrams to the Art-Net receiver on the loopback interface. Effects are waited for;
// an event that must do nothing is followed by a fader message whose effect shows it has been
// handled (the effects apply in arrival order). The last case quits the program while they
// pour in.

#include "MovieShow.h"

#include "../artnet/UdpTestPeer.h"
#include "../hyperdeck/HyperDeckTestClient.h"
#include "../midi/JackTestPeers.h"
#include "Clock/QVTClock.h"
#include "JackTestServer.h"
#include "NMCPacket.h"
#include "QVTLightingManager.h"
#include "QVTMIDIManager.h"
#include "QVTOSCManager.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"
#include "Remote/KavioATEMManager.h"
#include "Remote/KavioNMCManager.h"
#include "NotificationCenter.h"
#include "SimulatedSwitcher.h"
#include "ZelmoraServer.h"
#include "Views/KavioPopUpButton.h"

#include <QImage>
#include <QLabel>
#include <QScopeGuard>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = JackTestPeers::Bytes;

struct TriggerShow : MovieShow {
    TriggerShow() : MovieShow(3) {}
    explicit TriggerShow(const std::function<QStringList(const QString& folder)>& makeFiles) : MovieShow(makeFiles, 5.0)
    {
    }

    AppDelegate& app() { return program.app(); }
    const AppDelegateOutlets& o() { return program.app().outlets(); }
    void bind(KavioTextFieldInterface* field, const QString& key)
    {
        field->setStringValue(key);
        app().triggerFieldsChanged();
    }
    double fader() const { return controller->outlets().masterSlider->doubleValue(); }
    bool playing() { return o().playButton->state() == 1 && controller->isPlaying(); }
    bool stopped() { return o().playButton->state() == 0 && !controller->isPlaying(); }
    bool waitFor(const std::function<bool()>& condition) { return DispatchQueue::runMainUntil(condition, 30); }
    bool faderIs(double value)
    {
        return waitFor([&] { return std::abs(fader() - value) < 1e-3; });
    }
    std::size_t currentIndex() const
    {
        const auto current = controller->currentItem();
        return std::size_t(std::find(cues->begin(), cues->end(), current) - cues->begin());
    }
    // Chooses the pop-up's entry as the operator does, running its action.
    static bool choose(KavioPopUpButtonInterface* control, const QString& title)
    {
        auto* popup = dynamic_cast<KavioPopUpButton*>(control);
        const int index = popup ? popup->indexOfItemWithTitle(title) : -1;
        if (index < 0)
            return false;
        popup->chooseItemAtIndex(index);
        return popup->titleOfSelectedItem() == title;
    }
};

QByteArray artDmx(const std::vector<int>& values)
{
    QByteArray d("Art-Net", 8);
    const int length = int(values.size());
    for (int b : {0x00, 0x50, 0, 14, 0, 0, 0, 0, length >> 8, length & 0xFF})
        d.append(char(b));
    for (int v : values)
        d.append(char(v));
    return d;
}

// The test's JACK server with a second client, the peer, that sends to the program, and a MIDI
// manager on that server posting on the program's MIDI centre, where the clock listens too.
class MIDITriggers : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!JackTestServer::ensureRunning(&reason))
            GTEST_SKIP() << reason;
        peer = std::make_unique<JackTestPeers::Peer>();
        ASSERT_TRUE(peer->ok());
        midi = QVTMIDIManager::createWithBackend(makeJackMidiBackend());
        ASSERT_TRUE(midi);
        midi->setMidiKitNotificationCenter(QVTMIDIManager::sharedManager()->midiKitNotificationCenter());
        midi->startManagerWithName(QStringLiteral("Kavio"));
    }
    std::unique_ptr<JackTestPeers::Peer> peer;
    std::unique_ptr<QVTMIDIManager> midi;
};

}  // namespace

TEST_F(MIDITriggers, MIDIFromTheChosenSourceDrivesTheShow)
{
    {
        TriggerShow show;
        ASSERT_FALSE(::testing::Test::HasFailure());
        AppDelegate& app = show.app();
        const AppDelegateOutlets& o = show.o();
        app.setMIDIManager(midi.get());
        // First start: the first source is every function's choice.
        for (KavioPopUpButtonInterface* popup : {o.mtcSourcePopup, o.mmcSourcePopup, o.mscSourcePopup, o.midiSourcePopup})
            EXPECT_EQ(popup->titleOfSelectedItem(), midi->midiSourceNames().value(0));
        ASSERT_TRUE(TriggerShow::choose(o.midiSourcePopup, QStringLiteral("peer:out")));
        ASSERT_TRUE(app.currentMIDISource());
        EXPECT_TRUE(o.learnTriggerButtons[0]->isEnabled());

        // The barrier: channel 16's CC 7 drives the fader. The port's connection reaches the
        // server's graph some cycles after it is made: probe until the fader moves.
        show.bind(o.midiMainFaderField, QStringLiteral("Ch:16 CC:7"));
        int barrier = 0;
        const auto handled = [&] {
            barrier = barrier == 100 ? 101 : 100;
            peer->send({0xBF, 0x07, Bytes::value_type(barrier)});
            return show.faderIs(barrier / 127.0);
        };
        for (int probe = 0; probe < 20 && std::abs(show.fader() - 100 / 127.0) > 1e-3; ++probe) {
            peer->send({0xBF, 0x07, 100});
            DispatchQueue::runMainUntil([&] { return std::abs(show.fader() - 100 / 127.0) < 1e-3; }, 1.0);
        }
        barrier = 100;
        ASSERT_TRUE(show.faderIs(100 / 127.0)) << "the peer's port never reached the triggers";

        // A gate: one note on starts, its note off stops, and so does a note on of velocity 0.
        show.bind(o.midiStartField, QStringLiteral("Ch:1 Note:60"));
        show.bind(o.midiStopField, QStringLiteral("Ch:1 Note:60"));
        peer->send({0x90, 60, 100});
        EXPECT_TRUE(show.waitFor([&] { return show.playing(); }));
        peer->send({0x80, 60, 0});
        EXPECT_TRUE(show.waitFor([&] { return show.stopped(); }));
        peer->send({0x90, 60, 100});
        EXPECT_TRUE(show.waitFor([&] { return show.playing(); }));
        peer->send({0x90, 60, 0});
        EXPECT_TRUE(show.waitFor([&] { return show.stopped(); }));

        // Separate start and stop: a note off does nothing, a second start while playing neither.
        show.bind(o.midiStopField, QStringLiteral("Ch:1 Note:61"));
        peer->send({0x90, 60, 100});
        EXPECT_TRUE(show.waitFor([&] { return show.playing(); }));
        peer->send({0x80, 60, 0});
        peer->send({0x90, 60, 90});
        EXPECT_TRUE(handled());
        EXPECT_TRUE(show.playing());
        peer->send({0x90, 61, 100});
        EXPECT_TRUE(show.waitFor([&] { return show.stopped(); }));

        // A control change as a gate: any value from 1 starts, 0 stops.
        show.bind(o.midiStartField, QStringLiteral("Ch:1 CC:20"));
        show.bind(o.midiStopField, QStringLiteral("Ch:1 CC:20"));
        peer->send({0xB0, 20, 1});
        EXPECT_TRUE(show.waitFor([&] { return show.playing(); }));
        peer->send({0xB0, 20, 0});
        EXPECT_TRUE(show.waitFor([&] { return show.stopped(); }));

        // Channel 10 (status nibble 9) is "Ch:10"; Next does not ask canJump.
        show.bind(o.midiNextField, QStringLiteral("Ch:10 Note:36"));
        show.bind(o.midiPreviousField, QStringLiteral("Ch:10 Note:35"));
        peer->send({0x99, 36, 127});
        EXPECT_TRUE(show.waitFor([&] { return show.currentIndex() == 1 && show.controller->canJump(); }));
        peer->send({0x89, 36, 0});  // its note off clicks nothing
        EXPECT_TRUE(handled());
        EXPECT_EQ(show.currentIndex(), 1u);
        peer->send({0x99, 35, 127});
        EXPECT_TRUE(show.waitFor([&] { return show.currentIndex() == 0 && show.controller->canJump(); }));

        // The fader from MIDI values.
        show.bind(o.midiMainFaderField, QStringLiteral("Ch:1 CC:7"));
        for (const auto& [value, level] : {std::pair{127, 1.0}, {64, 64 / 127.0}, {0, 0.0}}) {
            peer->send({0xB0, 7, Bytes::value_type(value)});
            EXPECT_TRUE(show.faderIs(level)) << value << " gave " << show.fader();
        }
        EXPECT_NEAR(64 / 127.0, 0.504, 1e-3);

        // While the clock follows MTC a message bound to Start and the fader moves the fader only.
        show.bind(o.midiStartField, QStringLiteral("Ch:1 CC:7"));
        show.controller->masterClock()->setIsMTCSlave(true);
        peer->send({0xB0, 7, 127});
        EXPECT_TRUE(show.faderIs(1.0));
        EXPECT_TRUE(show.stopped());
        show.controller->masterClock()->setIsMTCSlave(false);

        // Learning keeps the key: a note on and its note off, a control change sweeping values.
        KavioButtonInterface* learn = o.learnTriggerButtons[size_t(KavioTriggerField::MidiPrevious)];
        learn->performClick();
        ASSERT_EQ(app.learnDestination(), KavioTriggerField::MidiPrevious);
        peer->send({0x92, 62, 80});
        peer->send({0x82, 62, 0});
        EXPECT_TRUE(show.waitFor([&] { return o.midiPreviousField->stringValue() == QStringLiteral("Ch:3 Note:62"); }));
        for (int value = 0; value < 128; value += 9)
            peer->send({0xB0, 21, Bytes::value_type(value)});
        EXPECT_TRUE(show.waitFor([&] { return o.midiPreviousField->stringValue() == QStringLiteral("Ch:1 CC:21"); }));
        EXPECT_TRUE(app.hasUnsavedChanges());
        // A second Learn button takes over; clicking it again ends learning.
        KavioButtonInterface* learnNext = o.learnTriggerButtons[size_t(KavioTriggerField::MidiNext)];
        learnNext->performClick();
        EXPECT_EQ(learn->state(), 0);
        EXPECT_EQ(app.learnDestination(), KavioTriggerField::MidiNext);
        learnNext->performClick();
        EXPECT_EQ(app.learnDestination(), std::nullopt);
        o.clearTriggerButtons[size_t(KavioTriggerField::MidiPrevious)]->performClick();
        EXPECT_TRUE(o.midiPreviousField->stringValue().isEmpty());

        // The source gone: the triggers are detached and the Learn buttons disabled.
        ASSERT_TRUE(TriggerShow::choose(o.midiSourcePopup, QStringLiteral("Disabled")));
        EXPECT_FALSE(app.currentMIDISource());
        EXPECT_FALSE(o.learnTriggerButtons[0]->isEnabled());
        app.setMIDIManager(nullptr);
    }
}

TEST(Triggers, ArtDmxOnTheLoopbackInterfaceDrivesTheShow)
{
    UdpTestPeer desk;
    QVTLightingManager& lighting = QVTLightingManager::sharedManager();
    const std::uint16_t port = UdpTestPeer::freePort();
    lighting.setPortsForTesting({port, desk.port()});
    TriggerShow show;
    ASSERT_FALSE(::testing::Test::HasFailure());
    AppDelegate& app = show.app();
    const AppDelegateOutlets& o = show.o();
    EXPECT_FALSE(o.learnTriggerButtons[size_t(KavioTriggerField::DmxNext)]->isEnabled());
    ASSERT_TRUE(TriggerShow::choose(o.dmxSourcePopup, QStringLiteral("(Loopback Interface) - 127.0.0.1")));
    EXPECT_TRUE(o.learnTriggerButtons[size_t(KavioTriggerField::DmxNext)]->isEnabled());
    // The receiver is bound off the main thread.
    ASSERT_TRUE(show.waitFor([&] { return lighting.receiverNode() != nullptr; }));
    ASSERT_EQ(lighting.inputPortInterface(), QStringLiteral("127.0.0.1"));

    show.bind(o.dmxStartStopField, QStringLiteral("Channel: 1"));
    show.bind(o.dmxPreviousField, QStringLiteral("Channel: 2"));
    show.bind(o.dmxNextField, QStringLiteral("Channel: 3"));
    show.bind(o.dmxMainFaderField, QStringLiteral("Channel: 4"));
    const struct {
        std::vector<int> values;
        std::function<bool()> effect;
        const char* what;
    } steps[] = {
        {{0, 0, 0, 255}, [&] { return std::abs(show.fader() - 1.0) < 1e-3; }, "fader 255 is 1.0"},
        {{0, 0, 0, 128}, [&] { return std::abs(show.fader() - 128 / 255.0) < 1e-3; }, "fader 128 is about 0.502"},
        {{255, 0, 0, 128}, [&] { return show.playing(); }, "a value above 0 starts"},
        {{0, 0, 0, 128}, [&] { return show.stopped(); }, "0 stops"},
        {{0, 0, 255, 128}, [&] { return show.currentIndex() == 1 && show.controller->canJump(); }, "Next"},
        // A desk button's release clicks nothing: the fader shows the step was handled.
        {{0, 0, 0, 100}, [&] { return std::abs(show.fader() - 100 / 255.0) < 1e-3 && show.currentIndex() == 1; },
         "Next released"},
        {{0, 200, 0, 100}, [&] { return show.currentIndex() == 0 && show.controller->canJump(); }, "Previous"},
        {{0, 0, 0, 90}, [&] { return std::abs(show.fader() - 90 / 255.0) < 1e-3 && show.currentIndex() == 0; },
         "Previous released"},
    };
    for (const auto& step : steps) {
        desk.sendTo(port, artDmx(step.values));
        EXPECT_TRUE(show.waitFor(step.effect)) << step.what;
    }
    EXPECT_NEAR(128 / 255.0, 0.502, 1e-3);

    // Learning a channel; "Disable" ends learning and reception.
    o.learnTriggerButtons[size_t(KavioTriggerField::DmxNext)]->performClick();
    desk.sendTo(port, artDmx({0, 0, 0, 90, 0, 7}));
    EXPECT_TRUE(show.waitFor([&] { return o.dmxNextField->stringValue() == QStringLiteral("Channel: 6"); }));
    ASSERT_TRUE(TriggerShow::choose(o.dmxSourcePopup, QStringLiteral("Disable")));
    EXPECT_EQ(app.learnDestination(), std::nullopt);
    EXPECT_TRUE(show.waitFor([&] { return lighting.receiverNode() == nullptr; }));
    EXPECT_FALSE(o.learnTriggerButtons[size_t(KavioTriggerField::DmxNext)]->isEnabled());
    EXPECT_FALSE(o.dmxSubNetPopup->isEnabled());
    lighting.setPortsForTesting({});
}

// MSC and MMC pairs from the chosen sources, sent in one cycle or a few ms apart, on a show of
// three 6-s movies: each pair ends as its last command asks, whatever the first one started.
TEST_F(MIDITriggers, ShowControlPairsEndAsTheirLastCommandAsks)
{
    QStringList movies;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "show" + std::to_string(n) + ".mp4";
        ASSERT_TRUE(MediaFixtures::ffmpeg("-y -f lavfi -i testsrc=size=160x120:rate=25:duration=6 -c:v libx264 -g 12 " + name));
        movies << QString::fromStdString(MediaFixtures::folder() + "/" + name);
    }
    {
        TriggerShow show([&](const QString&) { return movies; });
        ASSERT_FALSE(::testing::Test::HasFailure());
        AppDelegate& app = show.app();
        const AppDelegateOutlets& o = show.o();
        app.setMIDIManager(midi.get());
        ASSERT_TRUE(TriggerShow::choose(o.mscSourcePopup, QStringLiteral("peer:out")));
        ASSERT_TRUE(TriggerShow::choose(o.mmcSourcePopup, QStringLiteral("peer:out")));
        const auto go = [](char cue) { return Bytes{0xF0, 0x7F, 0x7F, 0x02, 0x01, 0x01, Bytes::value_type(cue), 0xF7}; };
        const Bytes mscStop{0xF0, 0x7F, 0x7F, 0x02, 0x01, 0x02, 0xF7};
        const Bytes mmcPlaySecondCue{0xF0, 0x7F, 0x02, 0x06, 0x02, 0xF7};  // device ID n names cue n
        const Bytes mmcStop{0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7};
        const auto isAt = [&](bool playing, std::size_t index) {
            return show.currentIndex() == index && (playing ? show.playing() : show.stopped()) && show.controller->canJump();
        };
        // The port's connection reaches the server's graph some cycles after it is made.
        for (int probe = 0; probe < 20 && !isAt(true, 0); ++probe) {
            peer->send(go('0'));
            DispatchQueue::runMainUntil([&] { return isAt(true, 0); }, 1.0);
        }
        ASSERT_TRUE(isAt(true, 0)) << "the peer's port never reached the clock";

        const struct {
            const char* what;
            bool fromPlaying;
            std::vector<Bytes> commands;
            bool playing;
            std::size_t index;
        } cases[] = {
            {"GO 1, GO 2", false, {go('1'), go('2')}, true, 2},
            {"GO 1, STOP", false, {go('1'), mscStop}, false, 1},
            {"playing: GO 2, STOP", true, {go('2'), mscStop}, false, 2},
            {"playing: STOP, GO 2", true, {mscStop, go('2')}, true, 2},
            {"MMC play naming the second cue, MMC stop", false, {mmcPlaySecondCue, mmcStop}, false, 1},
            {"playing: MMC stop, GO 1", true, {mmcStop, go('1')}, true, 1},
        };
        for (const int gapMs : {0, 100}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(gapMs) + " ms apart");
                peer->send(go('0'));
                ASSERT_TRUE(show.waitFor([&] { return isAt(true, 0); }));
                if (!c.fromPlaying) {
                    peer->send(mscStop);
                    ASSERT_TRUE(show.waitFor([&] { return isAt(false, 0); }));
                }
                for (const Bytes& command : c.commands) {
                    peer->send(command);
                    if (gapMs > 0)
                        DispatchQueue::runMainUntil([] { return false; }, gapMs / 1000.0);
                }
                EXPECT_TRUE(show.waitFor([&] { return isAt(c.playing, c.index); }))
                    << "on cue " << show.currentIndex() << (show.playing() ? ", playing" : ", not playing");
                // It stays so: nothing of the first command is still to come.
                const double time = show.controller->masterClock()->clockTime();
                DispatchQueue::runMainUntil([] { return false; }, 0.5);
                EXPECT_TRUE(isAt(c.playing, c.index)) << "on cue " << show.currentIndex();
                if (c.playing)
                    EXPECT_GT(show.controller->masterClock()->clockTime(), time + 0.2) << "the clock stands";
                else
                    EXPECT_EQ(show.controller->masterClock()->clockTime(), time) << "the clock moves";
            }
        }
        app.setMIDIManager(nullptr);
    }
}

namespace {

// Counts the calls of a handler on an input's or the clock's thread. Each lasts a while, so that
// the quit comes while one runs.
struct HandlerCalls {
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    void run()
    {
        ++entered;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++left;
    }
};

}  // namespace

// The quit while MIDI (control changes and MTC quarter frames), OSC, ArtDmx and the network link's
// commands pour in and the clock runs the show: once applicationWillTerminate returns no handler
// is half-way and none runs on those threads any more, nor while the delegate and the controller
// go; the quit does not hang.
TEST_F(MIDITriggers, TheQuitWaitsForTheClockAndRemoteHandlersAndLeavesNoneToRun)
{
    HandlerCalls midiCalls, oscCalls, dmxCalls, linkCalls, ticks;
    UdpTestPeer console;  // sends OSC and ArtDmx
    QVTLightingManager& lighting = QVTLightingManager::sharedManager();
    const std::uint16_t dmxPort = UdpTestPeer::freePort();
    lighting.setPortsForTesting({dmxPort, console.port()});
    KavioNMCManager& link = KavioNMCManager::sharedManager();
    std::vector<std::pair<NotificationCenter*, NotificationCenter::Token>> observing;
    const auto cleanUp = qScopeGuard([&] {
        for (const auto& [center, token] : observing)
            center->removeObserver(token);
        lighting.setPortsForTesting({});
        link.setIsKavioBackup(false);
    });
    auto show = std::make_unique<TriggerShow>([](const QString& folder) {
        QImage still(64, 36, QImage::Format_RGB32);
        still.fill(Qt::darkCyan);
        const QString path = folder + QStringLiteral("/still.png");
        EXPECT_TRUE(still.save(path));
        return QStringList{path};
    });
    ASSERT_FALSE(::testing::Test::HasFailure());
    AppDelegate& app = show->app();
    const AppDelegateOutlets& o = show->o();
    app.setMIDIManager(midi.get());
    for (KavioPopUpButtonInterface* popup : {o.mtcSourcePopup, o.mmcSourcePopup, o.mscSourcePopup, o.midiSourcePopup})
        ASSERT_TRUE(TriggerShow::choose(popup, QStringLiteral("peer:out")));
    show->bind(o.midiMainFaderField, QStringLiteral("Ch:1 CC:7"));
    ASSERT_TRUE(TriggerShow::choose(o.dmxSourcePopup, QStringLiteral("(Loopback Interface) - 127.0.0.1")));
    ASSERT_TRUE(show->waitFor([&] { return lighting.receiverNode() != nullptr; }));
    show->bind(o.dmxMainFaderField, QStringLiteral("Channel: 4"));
    o.oscEnableButton->setState(1);
    app.oscEnableButtonChanged();
    ASSERT_GT(app.oscKit().portOfInputWithName(AppDelegate::kOSCName), 0);
    // The program is another copy's backup; the sender hands the link's packets over as the link's
    // receiving thread does.
    link.setIsKavioBackup(true);
    const auto rewindOfNoCue = NMC_Packet::fromTimeText(KavioNetworkLinkCommandRewindCue, "0:0:0:0", 25, 99);
    ASSERT_TRUE(rewindOfNoCue);
    const auto linkPacket = rewindOfNoCue->toBytes();

    // The test's own observers, beside the program's, where the inputs and the clock post.
    const auto node = midi->sourceNodeNamed(QStringLiteral("peer:out"));
    ASSERT_TRUE(node);
    const auto observe = [&](NotificationCenter& center, const QString& name, void* object, HandlerCalls& calls) {
        observing.emplace_back(&center, center.addObserver(nullptr, name, object, [&calls](const Notification&) {
            calls.run();
        }));
    };
    observe(*midi->midiKitNotificationCenter(), TonarilNotifications::kCCReceived, node.get(), midiCalls);
    observe(app.oscKit().oscKitNotificationCenter(), kQVTOSCReceivedNotification, nullptr, oscCalls);
    observe(lighting.lightingKitNotificationCenter(), QVTLightingReceivedDMXNotification, &lighting, dmxCalls);
    const auto mainThread = std::this_thread::get_id();
    // Held past the program, so that its thread would tick on if it were not ended.
    const std::shared_ptr<QVTClock> clock = show->controller->masterClock();
    // The link's rewind of a cue the list does not hold reaches the clock and changes nothing. The
    // clock's observers go with it.
    clock->notificationCenter().addObserver(nullptr, QVTClockNotification::RewindNMCCommand, clock.get(),
                                            [&](const Notification&) { linkCalls.run(); });
    clock->notificationCenter().addObserver(nullptr, QVTClockNotification::TimeChanged, clock.get(),
                                            [&](const Notification&) {
                                                if (std::this_thread::get_id() != mainThread)
                                                    ticks.run();
                                            });

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (int n = 0; sending.load(); ++n) {
            peer->send({0xB0, 7, Bytes::value_type(n % 128)});
            peer->send({0xF1, Bytes::value_type((n % 8) << 4 | (n % 16))});
            console.sendTo(AppDelegate::kOSCInputPort, oscFloatMessage("/kavio/mainFader", float(n % 100) / 100.0f));
            console.sendTo(dmxPort, artDmx({0, 0, 0, n % 256}));
            link.handleNMCData(linkPacket);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto stopSending = qScopeGuard([&] {
        sending.store(false);
        sender.join();
    });
    ASSERT_TRUE(show->waitFor([&] {
        return midiCalls.left.load() > 10 && oscCalls.left.load() > 10 && dmxCalls.left.load() > 10 &&
               linkCalls.left.load() > 10;
    })) << "handled before the quit: MIDI " << midiCalls.left << ", OSC " << oscCalls.left << ", ArtDmx "
        << dmxCalls.left << ", network link " << linkCalls.left;
    show->click(o.playButton);
    ASSERT_TRUE(show->waitFor([&] { return show->playing() && ticks.left.load() > 3; }));

    // A quit that hangs ends the run with a message rather than at the test's timeout.
    std::promise<void> quitReturned;
    std::thread watchdog([returned = quitReturned.get_future()] {
        if (returned.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
            std::fputs("applicationWillTerminate still runs after 60 s\n", stderr);
            std::abort();
        }
    });
    app.applicationWillTerminate();
    quitReturned.set_value();
    watchdog.join();

    const struct {
        const char* what;
        HandlerCalls& calls;
        int atQuit;
    } handlers[] = {{"MIDI", midiCalls, midiCalls.entered.load()},
                    {"OSC", oscCalls, oscCalls.entered.load()},
                    {"ArtDmx", dmxCalls, dmxCalls.entered.load()},
                    {"network link", linkCalls, linkCalls.entered.load()},
                    {"clock tick", ticks, ticks.entered.load()}};
    for (const auto& handler : handlers)
        EXPECT_EQ(handler.calls.left.load(), handler.atQuit) << handler.what << " still handled when the quit returned";
    // The input keeps coming, and the main thread keeps turning.
    DispatchQueue::runMainUntil([] { return false; }, 0.3);
    for (const auto& handler : handlers)
        EXPECT_EQ(handler.calls.entered.load(), handler.atQuit) << handler.what << " handled after the quit";
    // The delegate and the controller go, as at the end of the program.
    show.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& handler : handlers)
        EXPECT_EQ(handler.calls.entered.load(), handler.atQuit) << handler.what << " handled after the program";
}

// The quit closes the switcher's connection and the HyperDeck server, whose threads call the cue
// list: a tally change after it starts no show, and a deck's connection ends with nothing more
// answered.
TEST(TheQuit, ClosesTheSwitcherAndTheHyperDeckServer)
{
    SimulatedSwitcher switcher;
    TriggerShow show;
    AppDelegate& app = show.app();
    const auto atem = app.outlets().atemManager.lock();
    ASSERT_TRUE(atem);
    // The switcher a project names, as its load restores it.
    const QString address = QString::fromStdString(switcher.address());
    atem->loadWithData({{QStringLiteral("ATEMManualIP"), address},
                        {QStringLiteral("selectedATEMTitle"), QStringLiteral("Manual IP: ") + address}});
    ASSERT_TRUE(show.waitFor([&] { return atem->outlets().atemSwitchersStatusField->text() == QStringLiteral("Connected."); }));
    chooseItemWithTitle(atem->outlets().atemSwitchersInputsPopup, QStringLiteral("3: Camera 3"));
    ZelmoraServer& server = ZelmoraServer::sharedServer();
    ASSERT_TRUE(server.isRunning());
    HyperDeckTestClient deck(server.port());
    const auto reply = [&] {
        std::string text;
        show.waitFor([&] { return !(text = deck.takeReply()).empty(); });
        return text;
    };
    ASSERT_FALSE(reply().empty()) << "no HyperDeck greeting";

    // Both reach the show before the quit: the chosen input going on program starts it, the deck
    // stops it.
    switcher.takeToProgram(3);
    ASSERT_TRUE(show.waitFor([&] { return show.playing(); })) << "the switcher did not start the show";
    deck.send("stop\r\n");
    EXPECT_EQ(reply(), "200 ok\r\n");
    ASSERT_TRUE(show.waitFor([&] { return show.stopped(); }));

    app.applicationWillTerminate();
    EXPECT_FALSE(atem->listener()) << "the switcher's connection stays open";
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(deck.closedByServer(5)) << "the deck's connection stays open";
    switcher.takeToProgram(1);
    switcher.takeToProgram(3);
    DispatchQueue::runMainUntil([] { return false; }, 0.5);
    EXPECT_TRUE(show.stopped()) << "a tally change after the quit started the show";
}
