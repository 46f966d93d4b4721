// The cue list answering a HyperDeck-protocol controller: a real server on 127.0.0.1 (a free
// port), a real TCP client, the real controller with its cues on the stepped master clock.

#include "SteppedShow.h"

#include "CapturedLog.h"
#include "TimingChecks.h"

#include "HyperDeckTestClient.h"
#include "Remote/KavioHyperDeckServer.h"
#include "ZelmoraServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

// The controller, noting each seek with whether it came from a goto.
class SeekRecordingManager : public KavioVideoItemManager {
public:
    SeekRecordingManager(UserDefaults& defaults, std::shared_ptr<QVTClockTimeSource> source)
        : KavioVideoItemManager(defaults, std::move(source))
    {
    }
    QStringList seeks;
    void seekToSMPTETime(const QString& smpte) override
    {
        seeks << (seekPerformedByGoto() ? QStringLiteral("goto ") : QString()) + smpte;
        KavioVideoItemManager::seekToSMPTETime(smpte);
    }
};

ZelmoraServer::Options loopbackOptions()
{
    ZelmoraServer::Options options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    return options;
}

// The server as the shell wires it: the adapter is the controller's outlet, the controller its
// delegate.
struct ServedController {
    ZelmoraServer server{loopbackOptions()};
    std::shared_ptr<KavioHyperDeckServer> adapter = std::make_shared<KavioHyperDeckServer>(server);

    void attach(ControllerFixture& f)
    {
        KavioVideoItemManagerOutlets outlets = f.controller->outlets();
        outlets.hyperDeckServer = adapter;
        f.controller->setOutlets(outlets);
        adapter->setDelegate(f.controller);
        EXPECT_TRUE(adapter->start());
    }
    std::unique_ptr<HyperDeckTestClient> client()
    {
        auto c = std::make_unique<HyperDeckTestClient>(server.port());
        EXPECT_EQ(c->reply(), "500 connection info:\r\nprotocol version: 1.11\r\nmodel: Kavio\r\n\r\n");
        return c;
    }
};

// Cues of 10 s and 20 s at 25 fps (or those given): the second starts 10 s into the show.
struct HyperDeckShow : SteppedShowFixture<SeekRecordingManager> {
    ServedController served;
    std::unique_ptr<HyperDeckTestClient> client;
    explicit HyperDeckShow(const std::vector<std::int64_t>& frames = {250, 500}) : SteppedShowFixture(frames)
    {
        openJumps();
        for (const auto& cue : cues)
            cue->rewindsAtOnce = true;
        cues[0]->setCueName(QStringLiteral("Intro"));
        cues[1]->setCueName(QStringLiteral("Act\r\n200 ok"));
        served.attach(*this);
        client = served.client();
    }
    // The command's reply, got while the main queue runs (an action's reply waits for it), then
    // the main queue run until what it posted is done.
    std::string command(const std::string& line) { return command(*client, line); }
    std::string command(HyperDeckTestClient& deck, const std::string& line)
    {
        deck.send(line + "\r\n");
        const std::string reply = replyOf(deck);
        settle();
        return reply;
    }
    std::string replyOf(HyperDeckTestClient& deck)
    {
        std::string reply;
        DispatchQueue::runMainUntil([&] { return !(reply = deck.takeReply()).empty(); }, 30.0);
        return reply;
    }
    // Jumps cross over (through a renderer that only the test ends) from now on.
    void crossOverOnJumps()
    {
        app->globalTransition.setState(1);
        for (const auto& cue : cues)
            cue->ownTransition = transition;
    }
    std::shared_ptr<FakeTransition> transition = std::make_shared<FakeTransition>();
};

}  // namespace

TEST(KavioVideoItemManagerHyperDeck, AnEmptyListIsAStoppedDeckWithoutClips)
{
    ControllerFixture f;
    f.connected();
    ServedController served;
    served.attach(f);
    const auto client = served.client();
    EXPECT_EQ(client->command("transport info"),
              "208 transport info:\r\nstatus: stopped\r\nspeed: 0\r\nslot id: 1\r\nclip id: none\r\nsingle clip: false\r\n"
              "display timecode: 00:00:00:00\r\ntimecode: 00:00:00:00\r\nvideo format: 1080p30\r\nloop: false\r\n\r\n");
    EXPECT_EQ(client->command("clips count"), "214 clips count:\r\nclip count: 0\r\n\r\n");
    EXPECT_EQ(client->command("clips get"), "205 clips info:\r\nclip count: 0\r\n\r\n");
    EXPECT_EQ(client->command("slot info"), "202 slot info:\r\nslot id: 1\r\nstatus: mounted\r\nvideo format: 1080p30\r\n\r\n");
}

TEST(KavioVideoItemManagerHyperDeck, CuesAreClipsAndNamesCannotAddLines)
{
    HyperDeckShow f;
    EXPECT_EQ(f.command("clips get"), "205 clips info:\r\nclip count: 2\r\n1: Intro 00:00:00:00 00:00:10:00\r\n"
                                      "2: Act  200 ok 00:00:10:00 00:00:20:00\r\n\r\n");
    const std::string transport = f.command("transport info");
    EXPECT_NE(transport.find("clip id: 1\r\n"), std::string::npos) << transport;
    EXPECT_NE(transport.find("single clip: false\r\n"), std::string::npos) << transport;

    EXPECT_EQ(f.command("goto: clip id: 2"), "200 ok\r\n");
    EXPECT_EQ(f.controller->currentItem(), f.cues[1]);
    EXPECT_NE(f.client->command("transport info").find("clip id: 2\r\n"), std::string::npos);

    // A rebuilt list is read again.
    f.controller->removeItem(f.cues[0]);
    f.controller->buildItemQueue();
    EXPECT_EQ(f.command("clips count"), "214 clips count:\r\nclip count: 1\r\n\r\n");
}

TEST(KavioVideoItemManagerHyperDeck, PlayAndStopFollowThePlayButton)
{
    HyperDeckShow f;
    const auto togglesSeen = [&] { return f.calls().count(QStringLiteral("app.togglePlay")); };

    // Disabled: nothing.
    f.app->play.setEnabled(false);
    EXPECT_EQ(f.command("play"), "200 ok\r\n");
    EXPECT_EQ(f.app->play.state(), 0);
    f.app->play.setEnabled(true);
    // Off and enabled: started.
    EXPECT_EQ(f.command("play"), "200 ok\r\n");
    EXPECT_EQ(f.app->play.state(), 1);
    EXPECT_EQ(togglesSeen(), 1);
    // Already on: nothing.
    EXPECT_EQ(f.command("play"), "200 ok\r\n");
    EXPECT_EQ(togglesSeen(), 0);
    // On: stopped; off: nothing.
    EXPECT_EQ(f.command("stop"), "200 ok\r\n");
    EXPECT_EQ(f.app->play.state(), 0);
    EXPECT_EQ(togglesSeen(), 1);
    EXPECT_EQ(f.command("stop"), "200 ok\r\n");
    EXPECT_EQ(togglesSeen(), 0);

    // "loop" without "single clip" on a cue that does not pause: the playlist loops.
    EXPECT_EQ(f.command("play: loop: true"), "200 ok\r\n");
    EXPECT_EQ(f.app->loop.state(), 1);
    EXPECT_NE(f.command("transport info").find("loop: true\r\n"), std::string::npos);
    EXPECT_EQ(f.command("stop"), "200 ok\r\n");
}

TEST(KavioVideoItemManagerHyperDeck, TimecodeGotosLandInsideTheCurrentCue)
{
    HyperDeckShow f;
    f.controller->jumpToItem(f.cues[1]);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->currentItem() == f.cues[1]; }, 30.0));

    const auto clockText = [&](double seconds) { return f.clock->smpteRepresentationOfTime(seconds); };
    const struct {
        const char* command;
        QString seek;
    } cases[] = {
        {"goto: timecode: -00:00:30:00", clockText(0.001)},  // before the show: its start
        {"goto: timecode: -00:00:10:00", "00:00:00:00"},
        {"goto: timecode: +00:00:05:00", "00:00:15:00"},
        // Capped by the offset alone: 15 s into a 20 s cue stands.
        {"goto: timecode: +00:00:15:00", "00:00:25:00"},
        {"goto: timecode: +00:00:25:00", clockText(10 + 20 - 0.04 - 0.001)},
        // No sign: a time on the show's line.
        {"goto: timecode: 00:00:12:00", "00:00:12:00"},
    };
    for (const auto& t : cases) {
        // Each from the second cue's start: a goto counts from where the stopped cue stands.
        f.controller->seekToSMPTETime(QStringLiteral("00:00:10:00"));
        f.settle();
        ASSERT_EQ(f.cues[1]->itemStartSMPTETime(), "00:00:10:00");
        f.show->seeks.clear();
        EXPECT_EQ(f.command(t.command), "200 ok\r\n") << t.command;
        EXPECT_EQ(f.show->seeks, QStringList{t.seek}) << t.command;
        EXPECT_FALSE(f.controller->seekPerformedByGoto());
    }
}

// A goto that crosses over is answered once the crossover has begun (the clip it goes to is the
// one reported); the server answers another controller meanwhile, and a timecode goto that one
// sends waits for the crossover's end and lands in the new clip.
TEST(KavioVideoItemManagerHyperDeck, AGotoIsAnsweredOnceInEffectWhileOthersAreAnswered)
{
    HyperDeckShow f;
    f.crossOverOnJumps();
    const auto other = f.served.client();
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::time_point since) {
        return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    };

    f.client->send("goto: clip id: 2\r\n");
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->isProcessingGlobalTransition(); }, 30.0));
    EXPECT_EQ(f.replyOf(*f.client), "200 ok\r\n") << "not answered once the crossover began";
    EXPECT_TRUE(f.controller->isProcessingGlobalTransition());

    // The other controller is answered without the main queue running, at once.
    const auto asked = Clock::now();
    const std::string info = other->command("transport info");
    EXPECT_EQ(other->command("ping"), "200 ok\r\n");
    const double answeredMs = milliseconds(asked);
    // The clip the crossover goes to, whose time the clock shows: never one clip's time with
    // another's number.
    EXPECT_NE(info.find("clip id: 2\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("display timecode: 00:00:10:00\r\n"), std::string::npos) << info;
    // A timecode goto from it waits for the crossover too; its reply with it.
    f.show->seeks.clear();
    other->send("goto: timecode: +00:00:01:00\r\n");
    f.settle();
    EXPECT_EQ(other->takeReply(), "");
    EXPECT_TRUE(f.show->seeks.isEmpty()) << f.show->seeks.join(", ").toStdString();

    // The frame composition ends the crossover.
    const auto ended = Clock::now();
    f.controller->stopTransitionToItem();
    EXPECT_EQ(f.replyOf(*other), "200 ok\r\n");
    const double replyMs = milliseconds(ended);
    EXPECT_EQ(f.controller->currentItem(), f.cues[1]);
    EXPECT_NE(f.client->command("transport info").find("clip id: 2\r\n"), std::string::npos);
    EXPECT_EQ(f.show->seeks, QStringList{"00:00:11:00"});
    std::printf("another controller answered in %.1f ms while a crossover ran; its goto answered %.1f ms after the "
                "crossover ended\n", answeredMs, replyMs);
    EXPECT_LT(answeredMs, 5000.0);

    // No jump under way: a goto to the current clip is answered at once.
    EXPECT_EQ(f.command("goto: clip id: 2"), "200 ok\r\n");
}

// A crossover that never ends holds the commands after it no longer than the limit, logged. The
// goto applied then cannot be in effect while the crossover's jump is under way: at its own limit
// it is answered as failed, never as done.
TEST(KavioVideoItemManagerHyperDeck, ACommandAfterACrossoverThatNeverEndsIsAppliedAtTheLimit)
{
    HyperDeckShow f;
    WarningCapture warnings;
    f.crossOverOnJumps();
    EXPECT_EQ(f.command("goto: clip id: 2"), "200 ok\r\n");
    f.show->seeks.clear();
    const auto sent = std::chrono::steady_clock::now();
    f.client->send("goto: timecode: +00:00:01:00\r\n");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !f.show->seeks.isEmpty(); }, 30.0)) << "the goto was not applied";
    const double applied = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(f.replyOf(*f.client), "108 internal error\r\n");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(applied, KavioVideoItemManager::kTransportCommandWaitSeconds - 0.1);
    EXPECT_GE(waited, 2 * KavioVideoItemManager::kTransportCommandWaitSeconds - 0.1);
    EXPECT_TRUE(f.controller->isProcessingGlobalTransition());
    EXPECT_TRUE(warnings.contains("is not in effect after"));
    EXPECT_EQ(f.command("ping"), "200 ok\r\n");
    std::printf("a goto after a crossover that never ended was applied after %.2f s and answered as failed after %.2f s\n",
                applied, waited);
}

TEST(KavioVideoItemManagerHyperDeck, GotoOffsetsStayInsideTheShowAndTheCue)
{
    const double frame = 0.04;
    const struct {
        bool minus;
        double offset, position, cueStart, runTime, expected;
    } cases[] = {
        {true, 30, 10, 10, 20, 0.001},  // past the show's start: show time 0.001
        {true, 10, 10, 10, 20, 0},      // show time 0
        {true, 4, 10, 10, 20, 6},
        {true, 4, 25, 10, 20, 21},       // from mid-cue
        {false, 5, 10, 10, 20, 15},
        {false, 15, 14, 10, 20, 29},     // inside the cue
        {false, 15, 20, 10, 20, 30 - frame - 0.001},  // from mid-cue: the cue's last frame, not the next cue
        {false, 25, 10, 10, 20, 30 - frame - 0.001},
        {false, 5, 0, 0, 0.02, 0},       // a cue shorter than a frame: its start
    };
    for (const auto& t : cases)
        EXPECT_DOUBLE_EQ(KavioVideoItemManager::hyperdeckGotoTarget(t.minus, t.offset, t.position, t.cueStart, t.runTime,
                                                                    frame),
                         t.expected)
            << t.minus << " " << t.offset << " from " << t.position;
}

TEST(KavioVideoItemManagerHyperDeck, SingleClipAndLoopSetTheCuesToggles)
{
    HyperDeckShow f;
    const auto pausesAtEnd = [&] {
        QList<bool> out;
        for (const auto& cue : f.cues)
            out << cue->shouldStopAtEnd();
        return out;
    };
    EXPECT_EQ(f.command("play: single clip: true"), "200 ok\r\n");
    EXPECT_EQ(pausesAtEnd(), QList<bool>({true, true}));
    EXPECT_NE(f.command("transport info").find("single clip: true\r\n"), std::string::npos);
    // Loop on the current cue takes its pause at end; loop off gives it back.
    EXPECT_EQ(f.command("play: loop: true"), "200 ok\r\n");
    EXPECT_TRUE(f.cues[0]->isLooping());
    EXPECT_EQ(pausesAtEnd(), QList<bool>({false, true}));
    f.controller->hyperdeck_makeLoopOffCurrentItem();
    EXPECT_FALSE(f.cues[0]->isLooping());
    EXPECT_EQ(pausesAtEnd(), QList<bool>({true, true}));
    EXPECT_EQ(f.command("play: single clip: false"), "200 ok\r\n");
    EXPECT_EQ(pausesAtEnd(), QList<bool>({false, false}));
}

TEST(KavioVideoItemManagerHyperDeck, PlayingOneCueLoopedIsReportedAsSingleClipAndLoop)
{
    HyperDeckShow f;
    EXPECT_EQ(f.command("play: single clip: true loop: true"), "200 ok\r\n");
    EXPECT_TRUE(f.cues[0]->isLooping());
    const std::string info = f.command("transport info");
    EXPECT_NE(info.find("single clip: true\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("loop: true\r\n"), std::string::npos) << info;
    EXPECT_EQ(f.command("stop"), "200 ok\r\n");
}

namespace {

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

}  // namespace

// One client repeating a command that acts as fast as it can: the main queue keeps answering.
TEST(KavioVideoItemManagerHyperDeck, ABurstOfCommandsDoesNotFreezeTheMainThread)
{
    HyperDeckShow f(std::vector<std::int64_t>(50, 250));
    const CapturedLog log(spdlog::level::warn);
    const long kilobytesBefore = residentKilobytes();

    HyperDeckTestClient burst(f.served.server.port());
    ASSERT_TRUE(burst.connected());
    std::atomic<bool> sending{true};
    std::atomic<long> bytesSent{0};
    std::thread sender([&] {
        std::string commands;
        for (int i = 0; i < 100; ++i)
            commands += "play: single clip: true\r\n";
        // Blocks once the server stops reading; the shutdown below ends it.
        while (sending.load() && burst.send(commands))
            bytesSent += long(commands.size());
    });

    // A probe posts a task every 20 ms and notes how long it waited to run.
    std::atomic<bool> probing{true};
    std::mutex waitsMutex;
    std::vector<double> waits;
    std::thread probe([&] {
        while (probing.load()) {
            const auto posted = std::chrono::steady_clock::now();
            DispatchQueue::main().async([&, posted] {
                std::lock_guard lock(waitsMutex);
                waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count());
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    DispatchQueue::runMainUntil([&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(2); }, 30.0);
    probing = false;
    probe.join();
    sending = false;
    burst.shutdownSending();
    sender.join();
    burst.close();
    // What the burst left on the main queue is run at once.
    const auto drainStart = std::chrono::steady_clock::now();
    f.settle();
    const double drainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();

    double longest = 0;
    {
        std::lock_guard lock(waitsMutex);
        ASSERT_GT(waits.size(), 10u);
        longest = *std::max_element(waits.begin(), waits.end());
    }
    const long kilobytesAfter = residentKilobytes();
    std::printf("2 s burst (%ld bytes sent) on a 50-cue show: longest main-thread wait %.3f s, left to drain %.3f s, "
                "memory %ld -> %ld MB\n",
                bytesSent.load(), longest, drainSeconds, kilobytesBefore / 1024, kilobytesAfter / 1024);
    EXPECT_LT(longest, 5.0);
    if (timingChecked("the drain's time: the sanitizer slows the commands")) {
        EXPECT_LT(drainSeconds, 5.0);
    }
    // The test's own recording of every cue call grows with the commands carried out; what must
    // not happen is the unbounded queue of the past (hundreds of MB within the burst). Under the
    // sanitizer, whose shadow and records come on top, the burst grows about three times as much
    // (170-260 MB against 45-100): twice the bound still leaves that queue far above it.
#ifdef KAVIO_TSAN_BUILD
    constexpr long kGrowthBoundMB = 2 * 300;
#else
    constexpr long kGrowthBoundMB = 300;
#endif
    EXPECT_LT(kilobytesAfter - kilobytesBefore, kGrowthBoundMB * 1024);
    // The refusal is said when the flood fills the queue, not again for each command refused
    // while it lasts (the queue may drain between the client's writes, and the flood start anew).
    const long refusals = log.count("transport commands wait for their turn");
    std::printf("refusals said: %ld\n", refusals);
    EXPECT_LE(refusals, 3);
    // The deck still answers.
    EXPECT_EQ(f.command("ping"), "200 ok\r\n");
}
