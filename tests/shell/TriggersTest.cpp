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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = JackTestPeers::Bytes;

struct TriggerShow : MovieShow {
    TriggerShow() : MovieShow(3) {}
    explicit TriggerShow(const std::function<QStringList(const QString& folder)>& makeFiles, double stillSeconds = 5.0)
        : MovieShow(makeFiles, stillSeconds)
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
// A show's media: one still, which a show of an hour outlasts the test with, so it never stops
// on its own.
QStringList oneLongStill(const QString& folder)
{
    const QString still = folder + QStringLiteral("/still.png");
    QImage(64, 36, QImage::Format_RGB32).save(still);
    return QStringList{still};
}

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
    void TearDown() override
    {
        if (slow_)
            midi->midiKitNotificationCenter()->removeObserver(slow_);
    }
    // The program hears the fixture's MIDI manager until the returned guard goes. Another
    // observer of the MIDI set-up changes, made before the program's and so ahead of it, takes
    // its time: once the peer's source is back after serverReturnsCalling's stop, it calls that
    // call's `atReturn` from the peer, whose source is already linked, though the program has
    // not yet heard of it.
    auto hearMIDIBehindASlowObserver(AppDelegate& app)
    {
        slow_ = midi->midiKitNotificationCenter()->addObserver(
            nullptr, TonarilNotifications::kSetupChanged, nullptr, [this](const Notification&) {
                if (!midi->sourceNodeNamed(QStringLiteral("peer:out")) || !armed_.exchange(false))
                    return;
                // The link reaches the server's graph some cycles after it is made, later on a
                // loaded machine.
                for (int wait = 0; wait < 200 && !peer->outLinked(); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                atReturn_();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                done_ = true;
            });
        app.setMIDIManager(midi.get());
        return qScopeGuard([&app] { app.setMIDIManager(nullptr); });
    }
    // jackd quits and starts again, and the peer with it; true once `atReturn` was called.
    testing::AssertionResult serverReturnsCalling(TriggerShow& show, std::function<void()> atReturn)
    {
        atReturn_ = std::move(atReturn);
        done_ = false;
        // The peer quits first: the JACK library cannot close a client of a server that has gone.
        peer.reset();
        JackTestServer::stop();
        if (!show.waitFor([&] { return !midi->sourceNodeNamed(QStringLiteral("peer:out")); }))
            return testing::AssertionFailure() << "the source stays after the server went";
        armed_ = true;
        std::string reason;
        if (!JackTestServer::restart(&reason))
            return testing::AssertionFailure() << reason;
        peer = std::make_unique<JackTestPeers::Peer>();
        if (!peer->ok())
            return testing::AssertionFailure() << "no peer after the return";
        if (!show.waitFor([&] { return done_.load(); }))
            return testing::AssertionFailure() << "the source did not come back";
        return testing::AssertionSuccess();
    }

    std::unique_ptr<JackTestPeers::Peer> peer;
    std::unique_ptr<QVTMIDIManager> midi;

private:
    NotificationCenter::Token slow_ = 0;  // none
    std::function<void()> atReturn_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> done_{false};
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

namespace {

// Three 6-s movies at 25 frames a second; fewer when one could not be made (the test failed).
QStringList sixSecondMovies()
{
    QStringList movies;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "show" + std::to_string(n) + ".mp4";
        if (!MediaFixtures::ffmpeg("-y -f lavfi -i testsrc=size=160x120:rate=25:duration=6 -c:v libx264 -g 12 " + name)) {
            ADD_FAILURE() << name << " could not be made";
            break;
        }
        movies << QString::fromStdString(MediaFixtures::folder() + "/" + name);
    }
    return movies;
}

Bytes mscGo(char cue)
{
    return {0xF0, 0x7F, 0x7F, 0x02, 0x01, 0x01, Bytes::value_type(cue), 0xF7};
}
const Bytes kMSCStop{0xF0, 0x7F, 0x7F, 0x02, 0x01, 0x02, 0xF7};
const Bytes kMMCPlaySecondCue{0xF0, 0x7F, 0x02, 0x06, 0x02, 0xF7};  // device ID n names cue n
const Bytes kMMCStop{0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7};

Bytes noteOn(int note)
{
    return {0x90, Bytes::value_type(note), 100};
}

// How far the running clock reached into each cue, from its ticks on the clock thread: a command
// whose cue played on before a later one took effect shows there.
class ClockReach {
public:
    ClockReach(std::shared_ptr<QVTClock> clock, const KavioVideoItemListSnapshot& cues)
        : clock_(std::move(clock)), ticks_(std::make_shared<Ticks>(cues->size()))
    {
        for (const auto& cue : *cues)
            ticks_->starts.push_back(clock_->secondsForSMPTEString(cue->originalItemStartSMPTETime()));
        reset();
        // The state is the handler's too: a tick under way as the test ends still finds it.
        token_ = clock_->notificationCenter().addObserver(
            this, QVTClockNotification::TimeChanged, clock_.get(),
            [ticks = ticks_, clock = clock_.get()](const Notification&) { ticks->reach(clock->clockTime()); });
    }
    ~ClockReach() { clock_->notificationCenter().removeObserver(token_); }
    // From now on, and from where the clock stands.
    void reset()
    {
        from_ = clock_->clockTime();
        for (auto& reached : ticks_->reached)
            reached.store(-1.0);
    }
    // The seconds the running clock went into the cue at `index` (negative: none), from its start
    // or, when the clock stood in it at the reset, from there.
    double ranInto(std::size_t index) const
    {
        const double reached = ticks_->reached[index].load();
        if (reached < 0)
            return -1.0;
        return reached - (ticks_->cueAt(from_) == index ? from_ : ticks_->starts[index]);
    }

private:
    struct Ticks {
        explicit Ticks(std::size_t cues) : reached(cues) {}
        std::size_t cueAt(double time) const
        {
            const auto after = std::upper_bound(starts.begin() + 1, starts.end(), time);
            return std::size_t(after - starts.begin()) - 1;
        }
        void reach(double time)
        {
            std::atomic<double>& farthest = reached[cueAt(time)];
            double before = farthest.load();
            while (time > before && !farthest.compare_exchange_weak(before, time)) {
            }
        }
        std::vector<double> starts;  // written before the first tick
        std::vector<std::atomic<double>> reached;
    };
    std::shared_ptr<QVTClock> clock_;
    std::shared_ptr<Ticks> ticks_;
    double from_ = 0.0;
    NotificationCenter::Token token_ = 0;
};

// The show of three 6-s movies driven from the peer: its MSC, MMC and trigger source, with the
// Start trigger on note 60, Stop on 61 and Next on 62 of channel 1.
struct MIDITransportShow {
    MIDITransportShow(const QStringList& movies, JackTestPeers::Peer& peer)
        : show([&](const QString&) { return movies; }), peer(peer)
    {
    }
    ~MIDITransportShow() { show.app().setMIDIManager(nullptr); }
    // Check HasFatalFailure() after it.
    void start(QVTMIDIManager& midi)
    {
        ASSERT_FALSE(::testing::Test::HasFailure());
        show.app().setMIDIManager(&midi);
        const AppDelegateOutlets& o = show.o();
        for (KavioPopUpButtonInterface* popup : {o.mscSourcePopup, o.mmcSourcePopup, o.midiSourcePopup})
            ASSERT_TRUE(TriggerShow::choose(popup, QStringLiteral("peer:out")));
        show.bind(o.midiStartField, QStringLiteral("Ch:1 Note:60"));
        show.bind(o.midiStopField, QStringLiteral("Ch:1 Note:61"));
        show.bind(o.midiNextField, QStringLiteral("Ch:1 Note:62"));
        // The port's connection reaches the server's graph some cycles after it is made.
        for (int probe = 0; probe < 20 && !isAt(true, 0); ++probe) {
            peer.send(mscGo('0'));
            DispatchQueue::runMainUntil([&] { return isAt(true, 0); }, 1.0);
        }
        ASSERT_TRUE(isAt(true, 0)) << "the peer's port never reached the clock";
        reach = std::make_unique<ClockReach>(clock, show.cues);
    }

    // The show on `index`, playing or not, no jump under way; the clock too: a stop's last
    // cycle may still run once the show says it stands.
    bool isAt(bool playing, std::size_t index)
    {
        return show.currentIndex() == index && (playing ? show.playing() : show.stopped()) &&
               clock->isRunning() == playing && show.controller->canJump();
    }
    void setCrossovers(bool on)
    {
        KavioButtonInterface* button = show.o().globalTransitionButton;
        if ((button->state() != 0) == on)
            return;
        button->setState(on ? 1 : 0);
        show.app().toggleGlobalTransition();
    }
    // On the first cue, playing or stopped.
    void rest(bool playing)
    {
        peer.send(mscGo('0'));
        ASSERT_TRUE(show.waitFor([&] { return isAt(true, 0); }));
        if (!playing) {
            peer.send(kMSCStop);
            ASSERT_TRUE(show.waitFor([&] { return isAt(false, 0); }));
        }
    }
    // Each command `gapMs` after the one before, the main thread running meanwhile.
    void send(const std::vector<Bytes>& commands, int gapMs)
    {
        for (const Bytes& command : commands) {
            peer.send(command);
            if (gapMs > 0)
                DispatchQueue::runMainUntil([] { return false; }, gapMs / 1000.0);
        }
    }
    // The show ends on `index`, playing or not, and stays so: nothing of an earlier command is
    // still to come.
    void expectEndsAt(bool playing, std::size_t index)
    {
        EXPECT_TRUE(show.waitFor([&] { return isAt(playing, index); }))
            << "on cue " << show.currentIndex() << (show.playing() ? ", playing" : ", not playing");
        const double time = clock->clockTime();
        DispatchQueue::runMainUntil([] { return false; }, 0.5);
        EXPECT_TRUE(isAt(playing, index)) << "on cue " << show.currentIndex();
        if (playing) {
            EXPECT_GT(clock->clockTime(), time + 0.2) << "the clock stands";
        } else {
            // A stopped clock is still put on its cue's own time, where the movie's player
            // paused: a frame on at most after a start and a stop in quick succession.
            const auto frame = [&](double seconds) { return std::int64_t(clock->smpteFrameNumberOfTime(seconds)); };
            EXPECT_LE(std::abs(frame(clock->clockTime()) - frame(time)), 1)
                << "the clock moves from " << time << " s to " << clock->clockTime() << " s";
        }
    }
    // A cue a later command kept from playing: the clock ran into it two frames at most past
    // where it stood (a tick comes as each frame begins).
    void expectNeverPlayed(std::size_t index)
    {
        const double ran = reach->ranInto(index);
        EXPECT_LT(ran, 2.5 * clock->frameTimeOfCurrentSMPTEFormat())
            << "the clock ran " << ran << " s into cue " << index << " before the later command took effect";
    }

    TriggerShow show;
    JackTestPeers::Peer& peer;
    const std::shared_ptr<QVTClock> clock = show.controller->masterClock();
    std::unique_ptr<ClockReach> reach;
};

constexpr int kNone = -1;

}  // namespace

// Transport pairs from the chosen MSC, MMC and trigger source, sent in one cycle, 5 ms or 100 ms
// apart, from a stopped and a playing show, with crossovers and with cuts: each pair ends as its
// last command asks, whatever the first one started. With cuts, the cue of a GO or start that a
// later stop or GO overrides never plays on meanwhile.
TEST_F(MIDITriggers, TransportPairsEndAsTheirLastCommandAsks)
{
    const QStringList movies = sixSecondMovies();
    ASSERT_EQ(movies.size(), 3);
    MIDITransportShow transport(movies, *peer);
    transport.start(*midi);
    if (HasFatalFailure())
        return;
    const struct {
        const char* what;
        bool fromPlaying;
        std::vector<Bytes> commands;
        bool playing;
        std::size_t index;
        int overridden;  // the cue a later command keeps from playing
    } cases[] = {
        {"GO 1, GO 2", false, {mscGo('1'), mscGo('2')}, true, 2, 1},
        {"GO 1, STOP", false, {mscGo('1'), kMSCStop}, false, 1, 1},
        {"GO 1, MMC stop", false, {mscGo('1'), kMMCStop}, false, 1, 1},
        {"GO 1, the Stop note", false, {mscGo('1'), noteOn(61)}, false, 1, 1},
        {"the Start note, the Stop note", false, {noteOn(60), noteOn(61)}, false, 0, 0},
        {"playing: GO 2, STOP", true, {mscGo('2'), kMSCStop}, false, 2, 2},
        {"playing: STOP, GO 2", true, {kMSCStop, mscGo('2')}, true, 2, kNone},
        {"MMC play naming the second cue, MMC stop", false, {kMMCPlaySecondCue, kMMCStop}, false, 1, 1},
        {"playing: MMC stop, GO 1", true, {kMMCStop, mscGo('1')}, true, 1, kNone},
    };
    // A crossover is in effect, and holds the commands after it, once it ends: its cue plays
    // meanwhile. 5 ms apart, the second command comes while the first one's cut or start is
    // under way: three times over. 100 ms apart, the first one is in effect, and plays, first.
    const struct {
        bool crossovers;
        std::vector<int> gapsMs;
    } modes[] = {{true, {0, 100}}, {false, {0, 5, 5, 5, 100}}};
    for (const auto& mode : modes) {
        transport.setCrossovers(mode.crossovers);
        for (const int gapMs : mode.gapsMs) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(gapMs) + " ms apart" +
                             (mode.crossovers ? ", crossing over" : ", cutting"));
                transport.rest(c.fromPlaying);
                if (HasFatalFailure())
                    return;
                transport.reach->reset();
                transport.send(c.commands, gapMs);
                transport.expectEndsAt(c.playing, c.index);
                if (!mode.crossovers && gapMs < 100 && c.overridden != kNone)
                    transport.expectNeverPlayed(std::size_t(c.overridden));
            }
        }
    }
}

// Pairs 5 ms apart while an earlier GO's crossover is under way: they wait for its end together,
// and fold as every surface's jumps, plays and stops do, the last one deciding. A GO on a cue, an
// MMC play naming one and the Next trigger then stopped or overridden go straight to the end the
// last command asks: that cue never plays.
TEST_F(MIDITriggers, TransportPairsBehindACrossoverFoldAsEverySurfacesDo)
{
    const QStringList movies = sixSecondMovies();
    ASSERT_EQ(movies.size(), 3);
    MIDITransportShow transport(movies, *peer);
    transport.start(*midi);
    if (HasFatalFailure())
        return;
    transport.setCrossovers(true);
    const Bytes mmcPlayThirdCue{0xF0, 0x7F, 0x03, 0x06, 0x02, 0xF7};
    const struct {
        const char* what;
        std::vector<Bytes> commands;
        bool playing;
        std::size_t index;
    } cases[] = {
        {"GO 2, STOP", {mscGo('2'), kMSCStop}, false, 2},
        {"GO 2, MMC stop", {mscGo('2'), kMMCStop}, false, 2},
        {"GO 2, the Stop note", {mscGo('2'), noteOn(61)}, false, 2},
        {"GO 2, GO 0", {mscGo('2'), mscGo('0')}, true, 0},
        {"MMC play naming the third cue, STOP", {mmcPlayThirdCue, kMSCStop}, false, 2},
        {"the Next note, the Stop note", {noteOn(62), noteOn(61)}, false, 2},
    };
    constexpr std::size_t kOverridden = 2;  // the third cue, which no case ends playing
    for (int repetition = 0; repetition < 3; ++repetition) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", repetition " + std::to_string(repetition));
            transport.rest(false);
            if (HasFatalFailure())
                return;
            transport.reach->reset();
            // The crossover to the second cue has begun, and lasts its cue's transition.
            transport.send({mscGo('1')}, 0);
            ASSERT_TRUE(transport.show.waitFor([&] { return transport.show.controller->isProcessingGlobalTransition(); }));
            transport.send(c.commands, 5);
            transport.expectEndsAt(c.playing, c.index);
            transport.expectNeverPlayed(kOverridden);
        }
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

// jackd quits and starts again while the show plays, twenty-one times: the stop the peer sends
// as soon as its source is back stops the show. The stop is in turn a note bound to Stop, an MSC
// STOP and an MMC STOP.
TEST_F(MIDITriggers, TheFirstStopNoteAfterEachReturnOfTheServerStopsTheShow)
{
    TriggerShow show(oneLongStill, 3600.0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    AppDelegate& app = show.app();
    const AppDelegateOutlets& o = show.o();
    const auto quit = hearMIDIBehindASlowObserver(app);
    for (KavioPopUpButtonInterface* popup : {o.midiSourcePopup, o.mscSourcePopup, o.mmcSourcePopup})
        ASSERT_TRUE(TriggerShow::choose(popup, QStringLiteral("peer:out")));
    show.bind(o.midiStartField, QStringLiteral("Ch:1 Note:60"));
    show.bind(o.midiStopField, QStringLiteral("Ch:1 Note:61"));
    // Each round starts the show from the peer: the link reaches the server's graph some cycles
    // after it is made, so the note is repeated until it is heard.
    const auto startFromThePeer = [&] {
        for (int probe = 0; probe < 50 && !show.playing(); ++probe) {
            peer->send({0x90, 60, 100});
            DispatchQueue::runMainUntil([&] { return show.playing(); }, 0.2);
        }
        return show.playing();
    };
    ASSERT_TRUE(startFromThePeer());
    const Bytes stops[] = {{0x90, 61, 100}, kMSCStop, kMMCStop};
    for (int round = 0; round < 21; ++round) {
        SCOPED_TRACE("return " + std::to_string(round + 1) + ", stop " + std::to_string(round % 3));
        bool wasPlaying = false;
        ASSERT_TRUE(serverReturnsCalling(show, [&] {
            wasPlaying = show.controller->isPlaying();
            peer->send(stops[round % 3]);
        }));
        ASSERT_TRUE(wasPlaying) << "the show stopped on its own while the server was away";
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return show.stopped(); }, 5)) << "the first stop after the return was lost";
        ASSERT_TRUE(startFromThePeer());
    }
}

// The show follows MIDI time code while jackd quits and starts again: the full frame the peer
// sends as soon as its source is back moves the clock there.
TEST_F(MIDITriggers, TheFirstFullFrameAfterEachReturnOfTheServerLocatesTheClock)
{
    TriggerShow show(oneLongStill, 3600.0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    AppDelegate& app = show.app();
    const AppDelegateOutlets& o = show.o();
    const auto quit = hearMIDIBehindASlowObserver(app);
    ASSERT_TRUE(TriggerShow::choose(o.mtcSourcePopup, QStringLiteral("peer:out")));
    app.toggleSourceMode(o.mtcSource);
    const std::shared_ptr<QVTClock> clock = show.controller->masterClock();
    ASSERT_TRUE(clock->isMTCSlave());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("return " + std::to_string(round + 1));
        // 00:00:<round + 1>:00 at 25 frames a second.
        ASSERT_TRUE(serverReturnsCalling(show, [&] {
            peer->send({0xF0, 0x7F, 0x7F, 0x01, 0x01, 1 << 5, 0, Bytes::value_type(round + 1), 0, 0xF7});
        }));
        const QString due = QString::asprintf("00:00:%02d:00", round + 1);
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return clock->clockSMPTETime() == due; }, 5))
            << "the first full frame after the return was lost: the clock reads "
            << clock->clockSMPTETime().toStdString() << " where " << due.toStdString() << " was sent";
    }
}
