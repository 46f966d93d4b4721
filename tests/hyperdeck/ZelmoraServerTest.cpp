// The HyperDeck server over real TCP on 127.0.0.1 (a port the system chooses), answering from a
// recording delegate.

#include "HyperDeckTestClient.h"
#include "Log.h"
#include "LogFiles.h"
#include "NpmPeer.h"
#include "ZelmoraDelegate.h"
#include "ZelmoraServer.h"
#include "../support/TimingChecks.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

struct RecordingDelegate : ZelmoraDelegate {
    std::mutex mutex;
    QStringList calls;
    QString status = QStringLiteral("stopped");
    QString singleClip = QStringLiteral("false");
    QString clipID = QStringLiteral("2");
    QStringList clips;
    int clipsInfoReads = 0;

    void record(const QString& call)
    {
        std::lock_guard lock(mutex);
        calls << call;
    }
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    void set(const std::function<void()>& change)
    {
        std::lock_guard lock(mutex);
        change();
    }

    QString hyperdeck_playbackStatus() override
    {
        std::lock_guard lock(mutex);
        return status;
    }
    std::int32_t hyperdeck_playbackSpeed() override { return hyperdeck_playbackStatus() == "play" ? 100 : 0; }
    std::int32_t hyperdeck_slotID() override { return 1; }
    QString hyperdeck_clipID() override
    {
        std::lock_guard lock(mutex);
        return clipID;
    }
    QString hyperdeck_displayTimecode() override { return QStringLiteral("00:00:10:05"); }
    QString hyperdeck_isSingleClip() override
    {
        std::lock_guard lock(mutex);
        return singleClip;
    }
    QString hyperdeck_isLooping() override { return QStringLiteral("false"); }
    QString hyperdeck_videoFormat() override { return QStringLiteral("1080p30"); }
    std::int32_t hyperdeck_clipCount() override
    {
        std::lock_guard lock(mutex);
        return std::int32_t(clips.size());
    }
    QStringList hyperdeck_clipsInfo() override
    {
        std::lock_guard lock(mutex);
        ++clipsInfoReads;
        return clips;
    }
    void hyperdeck_startPlayback() override { record("start"); }
    void hyperdeck_stopPlayback() override { record("stop"); }
    void hyperdeck_gotoClip(std::uint64_t id) override { record(QStringLiteral("gotoClip(%1)").arg(id)); }
    void hyperdeck_gotoWithTimecode(const QString& tc) override { record("gotoTimecode(" + tc + ")"); }
    void hyperdeck_makePauseAtEndOnAllItems() override { record("pauseAtEndOnAll"); }
    void hyperdeck_makePauseAtEndOffAllItems() override { record("pauseAtEndOffAll"); }
    void hyperdeck_makeLoopOnCurrentItem() override { record("loopOnCurrent"); }
    void hyperdeck_makeLoopOffCurrentItem() override { record("loopOffCurrent"); }
    void hyperdeck_makeLoopOnPlaylist() override { record("loopOnPlaylist"); }
    void hyperdeck_makeLoopOffPlaylist() override { record("loopOffPlaylist"); }
};

ZelmoraServer::Options testOptions()
{
    ZelmoraServer::Options options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    return options;
}

struct ServerFixture {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    ZelmoraServer server;
    explicit ServerFixture(ZelmoraServer::Options options = testOptions()) : server(std::move(options))
    {
        delegate->clips = {"1: Intro 00:00:00:00 00:00:10:00", "2: Act 00:00:10:00 00:01:00:00"};
        server.setDelegate(delegate);
        EXPECT_TRUE(server.start());
    }
    // A connected client past the banner.
    std::unique_ptr<HyperDeckTestClient> client()
    {
        auto c = std::make_unique<HyperDeckTestClient>(server.port());
        EXPECT_TRUE(c->connected());
        EXPECT_EQ(c->reply(), "500 connection info:\r\nprotocol version: 1.11\r\nmodel: Kavio\r\n\r\n");
        return c;
    }
    bool waitForConnections(std::size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.connectionCount() != n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server.connectionCount() == n;
    }
};

// The server's log lines while it lives.
struct LogCapture {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    LogCapture()
    {
        sink->set_pattern("%v");
        KavioLog::addSink(sink);
    }
    ~LogCapture()
    {
        KavioLog::removeSink(sink);
    }
    // The lines holding the text once there are `count` of them (the server logs after it
    // answered), or those there are after a while.
    std::vector<std::string> lines(const std::string& containing, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            std::vector<std::string> out;
            for (std::string& line : sink->last_formatted())
                if (line.find(containing) != std::string::npos)
                    out.push_back(std::move(line));
            if (out.size() >= count || std::chrono::steady_clock::now() > deadline)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every trickler sent three more pieces of its line (some 600 ms), on one connection or several.
bool trickledOn(const std::vector<std::unique_ptr<HyperDeckTrickler>>& tricklers)
{
    const int pieces = fewestPieces(tricklers) + 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fewestPieces(tricklers) < pieces) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(ZelmoraServer, AnswersQuestionsFromTheDelegate)
{
    ServerFixture f;
    const auto c = f.client();
    EXPECT_EQ(c->command("transport info"),
              "208 transport info:\r\nstatus: stopped\r\nspeed: 0\r\nslot id: 1\r\nclip id: 2\r\nsingle clip: false\r\n"
              "display timecode: 00:00:10:05\r\ntimecode: 00:00:10:05\r\nvideo format: 1080p30\r\nloop: false\r\n\r\n");
    EXPECT_EQ(c->command("clips count"), "214 clips count:\r\nclip count: 2\r\n\r\n");
    EXPECT_EQ(c->command("clips get"), "205 clips info:\r\nclip count: 2\r\n1: Intro 00:00:00:00 00:00:10:00\r\n"
                                       "2: Act 00:00:10:00 00:01:00:00\r\n\r\n");
    EXPECT_EQ(c->command("clips get: clip id: 2 count: 5"), "205 clips info:\r\nclip count: 1\r\n2: Act 00:00:10:00 00:01:00:00\r\n\r\n");
    EXPECT_EQ(c->command("clips get: clip id: 3"), "109 out of range\r\n");
    EXPECT_EQ(c->command("device info"), "204 device info:\r\nprotocol version: 1.11\r\nmodel: Kavio\r\nslot count: 1\r\n\r\n");
    EXPECT_EQ(c->command("slot info"), "202 slot info:\r\nslot id: 1\r\nstatus: mounted\r\nvideo format: 1080p30\r\n\r\n");
    EXPECT_EQ(c->command("slot info: slot id: 2"), "109 out of range\r\n");
    EXPECT_EQ(c->command("ping"), "200 ok\r\n");
    EXPECT_EQ(c->command("record"), "100 syntax error\r\n");
    EXPECT_EQ(c->command("play: speed: 200"), "102 invalid value\r\n");
    EXPECT_EQ(c->command("stop: now: true"), "101 unsupported parameter\r\n");
    EXPECT_TRUE(f.delegate->take().isEmpty());  // refused commands act on nothing

    // Without a delegate the deck is empty and stopped.
    f.server.setDelegate({});
    EXPECT_EQ(c->command("clips count"), "214 clips count:\r\nclip count: 0\r\n\r\n");
    EXPECT_NE(c->command("transport info").find("clip id: none\r\n"), std::string::npos);
    EXPECT_EQ(c->command("goto: clip id: 1"), "109 out of range\r\n");
}

TEST(ZelmoraServer, TransportCommandsAskTheirQuestionsInOrder)
{
    ServerFixture f;
    const auto c = f.client();
    const struct {
        const char* command;
        const char* singleClipNow;
        QStringList calls;
    } cases[] = {
        {"play", "false", {"start"}},
        {"play: single clip: true", "false", {"pauseAtEndOnAll", "start"}},
        {"play: single clip: false loop: true", "true", {"pauseAtEndOffAll", "loopOnPlaylist", "start"}},
        {"play: single clip: true loop: false", "false", {"pauseAtEndOnAll", "loopOffCurrent", "start"}},
        // Without "single clip", the current cue's answer decides which loop.
        {"play: loop: true", "true", {"loopOnCurrent", "start"}},
        // The clip the play before made loop stops looping, and does not pause at its end.
        {"play: loop: false", "false", {"loopOffPlaylist", "loopOffCurrent", "pauseAtEndOffAll", "start"}},
        {"stop", "false", {"stop"}},
        {"goto: clip id: 2", "false", {"gotoClip(2)"}},
        {"goto: timecode: -00:00:30:00", "false", {"gotoTimecode(-00:00:30:00)"}},
        {"goto: timecode: 00:00:05:00", "false", {"gotoTimecode(00:00:05:00)"}},
    };
    for (const auto& t : cases) {
        f.delegate->set([&] { f.delegate->singleClip = t.singleClipNow; });
        EXPECT_EQ(c->command(t.command), "200 ok\r\n") << t.command;
        EXPECT_EQ(f.delegate->take(), t.calls) << t.command;
    }
    // The block form acts as the line does.
    c->send("play:\r\nsingle clip: true\r\n\r\n");
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    EXPECT_EQ(f.delegate->take(), QStringList({"pauseAtEndOnAll", "start"}));
    // Clips outside the list are not asked for.
    EXPECT_EQ(c->command("goto: clip id: 3"), "109 out of range\r\n");
    EXPECT_EQ(c->command("goto: clip id: 0"), "109 out of range\r\n");
    EXPECT_TRUE(f.delegate->take().isEmpty());
}

TEST(ZelmoraServer, ClipListIsReadAgainOnlyAfterARefresh)
{
    ServerFixture f;
    const auto c = f.client();
    EXPECT_EQ(c->command("clips count"), "214 clips count:\r\nclip count: 2\r\n\r\n");
    c->command("clips get");
    f.delegate->set([&] { f.delegate->clips = {"1: Only 00:00:00:00 00:00:05:00"}; });
    EXPECT_EQ(c->command("clips count"), "214 clips count:\r\nclip count: 2\r\n\r\n");  // still the cached list
    f.server.refreshPlaylist();
    EXPECT_EQ(c->command("clips get"), "205 clips info:\r\nclip count: 1\r\n1: Only 00:00:00:00 00:00:05:00\r\n\r\n");
    EXPECT_EQ(c->command("goto: clip id: 2"), "109 out of range\r\n");
    f.delegate->set([&] { EXPECT_EQ(f.delegate->clipsInfoReads, 2); });
}

TEST(ZelmoraServer, SubscribersHearTransportChanges)
{
    ServerFixture f;
    const auto listener = f.client();
    const auto other = f.client();
    EXPECT_EQ(listener->command("notify"), "209 notify:\r\ntransport: false\r\nslot: false\r\nremote: false\r\nconfiguration: false\r\n\r\n");
    EXPECT_EQ(listener->command("notify: transport: true"), "200 ok\r\n");
    f.delegate->set([&] { f.delegate->status = "play"; });
    // Only the changed fields, only to the subscriber.
    EXPECT_EQ(listener->reply(), "508 transport info:\r\nstatus: play\r\nspeed: 100\r\n\r\n");
    EXPECT_EQ(other->command("ping"), "200 ok\r\n");
    EXPECT_EQ(listener->command("notify: transport: false"), "200 ok\r\n");
    f.delegate->set([&] { f.delegate->status = "stopped"; });
    EXPECT_EQ(listener->command("ping"), "200 ok\r\n");
    EXPECT_EQ(listener->pending(), "");
}

TEST(ZelmoraServer, RefusesWhatWouldHurtIt)
{
    auto options = testOptions();
    options.maxConnections = 2;
    options.maxLineLength = 64;
    options.halfLineTimeout = std::chrono::milliseconds(300);
    ServerFixture f(options);
    const auto a = f.client();

    // An overlong line and bytes that are not UTF-8: refused, the connection goes on.
    a->send(std::string(200, 'x') + "\r\n");
    EXPECT_EQ(a->reply(), "100 syntax error\r\n");
    EXPECT_EQ(a->command("clips get\xff"), "100 syntax error\r\n");
    EXPECT_EQ(a->command("ping"), "200 ok\r\n");

    // A client closing mid-command acts on nothing and takes nothing down with it.
    {
        HyperDeckTestClient gone(f.server.port());
        ASSERT_FALSE(gone.reply().empty());  // the server has it
        gone.send("sto");
        gone.close();
    }
    ASSERT_TRUE(f.waitForConnections(1));
    EXPECT_TRUE(f.delegate->take().isEmpty());

    // Beyond the cap: refused and closed.
    const auto b = f.client();
    HyperDeckTestClient third(f.server.port());
    EXPECT_EQ(third.reply(), "120 connection rejected\r\n");
    EXPECT_TRUE(third.closedByServer());

    // A half line left standing closes its connection; the others stay.
    b->send("transport inf");
    EXPECT_TRUE(b->closedByServer());
    EXPECT_EQ(a->command("ping"), "200 ok\r\n");

    // A client that stops sending still gets its answers.
    auto c = f.client();
    c->send("stop\r\nping\r\n");
    c->shutdownSending();
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    EXPECT_TRUE(c->closedByServer());
    EXPECT_EQ(f.delegate->take(), QStringList({"stop"}));
}

TEST(ZelmoraServer, QuitClosesAndStopClosesThePort)
{
    ServerFixture f;
    const auto a = f.client();
    EXPECT_EQ(a->command("quit"), "200 ok\r\n");
    EXPECT_TRUE(a->closedByServer());

    const auto b = f.client();
    const std::uint16_t port = f.server.port();
    f.server.stop();
    EXPECT_FALSE(f.server.isRunning());
    EXPECT_TRUE(b->closedByServer());
    EXPECT_FALSE(HyperDeckTestClient(port).connected());
    f.server.stop();  // twice is harmless

    ASSERT_TRUE(f.server.start());
    EXPECT_EQ(f.client()->command("ping"), "200 ok\r\n");
}

TEST(ZelmoraServer, AClientThatNeverReadsIsClosed)
{
    auto options = testOptions();
    options.maxPendingOutput = 64 * 1024;
    options.halfLineTimeout = std::chrono::milliseconds(1000);
    ServerFixture f(options);
    // A small receive window, so the kernel cannot take every reply off the server's hands.
    HyperDeckTestClient greedy(f.server.port(), 16 * 1024);
    const auto other = f.client();
    // Far more replies (some 11 MB) than the socket buffers hold, none of them read.
    std::string commands;
    for (int i = 0; i < 100000; ++i)
        commands += "clips get\r\n";
    // Cut short when the server gives up on it first.
    greedy.send(commands);
    // Read nothing before that (reading would keep its replies flowing).
    EXPECT_TRUE(f.waitForConnections(1));
    EXPECT_TRUE(greedy.closedByServer());
    EXPECT_EQ(other->command("ping"), "200 ok\r\n");
}

// An action barrier whose `done`s the test gives, one at a time.
struct HeldActions {
    std::mutex mutex;
    std::vector<std::function<void(bool)>> pending;

    explicit HeldActions(ZelmoraServer& server)
    {
        server.setActionBarrier([this](std::function<void(bool)> done) {
            std::lock_guard lock(mutex);
            pending.push_back(std::move(done));
        });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return pending.size();
    }
    bool waitFor(std::size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return count() == n;
    }
    // The oldest held action done, in effect or not.
    bool release(bool inEffect = true)
    {
        std::function<void(bool)> done;
        {
            std::lock_guard lock(mutex);
            if (pending.empty())
                return false;
            done = std::move(pending.front());
            pending.erase(pending.begin());
        }
        done(inEffect);
        return true;
    }
};

TEST(ZelmoraServer, ActionsAreHandedOnAtOnceAndEachReplyWaitsForItsActions)
{
    ServerFixture f;
    HeldActions held(f.server);
    const auto c = f.client();
    const auto other = f.client();
    // A burst in one write: every action goes to the delegate as it arrives; a reply waits
    // until its actions are done (a goto's reply says the clip is cued), and so does every
    // reply after it, questions too.
    c->send("goto: clip id: 2\r\nplay: single clip: true\r\nstop\r\ntransport info\r\nping\r\n");
    ASSERT_TRUE(held.waitFor(3));
    EXPECT_EQ(f.delegate->take(), QStringList({"gotoClip(2)", "pauseAtEndOnAll", "start", "stop"}));
    // The others are served meanwhile.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(other->command("ping"), "200 ok\r\n");
    EXPECT_NE(other->command("transport info").find("clip id: 2"), std::string::npos);
    std::printf("another client answered twice in %.1f ms while a goto waited\n", secondsSince(asked) * 1000);
    EXPECT_EQ(c->readUntil("\r\n", 0.3), "");
    ASSERT_TRUE(held.release());
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    EXPECT_EQ(c->readUntil("\r\n", 0.1), "");
    ASSERT_TRUE(held.release());
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    // The question is answered from the state the stop left, once the stop is in effect.
    f.delegate->set([&] { f.delegate->clipID = "1"; });
    EXPECT_EQ(c->readUntil("\r\n", 0.1), "");
    ASSERT_TRUE(held.release());
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    EXPECT_NE(c->reply().find("clip id: 1\r\n"), std::string::npos);
    EXPECT_EQ(c->reply(), "200 ok\r\n");  // ping
    // Questions need no barrier.
    EXPECT_EQ(c->command("clips count"), "214 clips count:\r\nclip count: 2\r\n\r\n");
    EXPECT_EQ(held.count(), 0u);
    // Refused commands are answered at once and act on nothing.
    EXPECT_EQ(c->command("goto: clip id: 9"), "109 out of range\r\n");
    EXPECT_EQ(held.count(), 0u);
    // An action the program did not carry out (refused by a bound, or not in effect in time) is
    // answered as failed, never as done; the replies after it keep their order.
    c->send("stop\r\nping\r\n");
    ASSERT_TRUE(held.waitFor(1));
    ASSERT_TRUE(held.release(false));
    EXPECT_EQ(c->reply(), "108 internal error\r\n");
    EXPECT_EQ(c->reply(), "200 ok\r\n");
    // A `done` after the server stopped is harmless.
    c->send("stop\r\n");
    ASSERT_TRUE(held.waitFor(1));
    f.server.stop();
    EXPECT_TRUE(held.release());
}

TEST(ZelmoraServer, CommandsOfSeveralControllersAreHandedOnInArrivalOrderWhateverWaits)
{
    ServerFixture f;
    HeldActions held(f.server);
    const auto a = f.client();
    const auto b = f.client();
    // A's goto waits for its actions; B's later stop is handed on after A's play, not before.
    a->send("goto: clip id: 2\r\nplay\r\n");
    ASSERT_TRUE(held.waitFor(2));
    b->send("stop\r\n");
    ASSERT_TRUE(held.waitFor(3));
    EXPECT_EQ(f.delegate->take(), QStringList({"gotoClip(2)", "start", "stop"}));
    // A controller that sends and resets at once loses no command.
    const auto c = f.client();
    c->send("goto: clip id: 1\r\nplay\r\n");
    c->reset();
    ASSERT_TRUE(held.waitFor(5));
    EXPECT_EQ(f.delegate->take(), QStringList({"gotoClip(1)", "start"}));
    while (held.release()) {
    }
    EXPECT_EQ(a->reply(), "200 ok\r\n");
    EXPECT_EQ(a->reply(), "200 ok\r\n");
    EXPECT_EQ(b->reply(), "200 ok\r\n");
    EXPECT_TRUE(f.waitForConnections(2));
}

TEST(ZelmoraServer, ABatchOfTenThousandCommandsInOneWriteIsAnsweredWhole)
{
    ServerFixture f;
    // The barrier's `done` comes from another thread, as the program's does.
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::function<void(bool)>> due;
    std::thread finisher([&] {
        while (!stopping.load()) {
            std::vector<std::function<void(bool)>> now;
            {
                std::lock_guard lock(mutex);
                now.swap(due);
            }
            for (const auto& done : now)
                done(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    f.server.setActionBarrier([&](std::function<void(bool)> done) {
        std::lock_guard lock(mutex);
        due.push_back(std::move(done));
    });
    const auto c = f.client();
    constexpr int kCommands = 10000;
    std::string batch;
    for (int i = 0; i < kCommands; ++i)
        batch += i % 4 == 0 ? "goto: clip id: 1\r\n" : i % 4 == 1 ? "play\r\n" : i % 4 == 2 ? "transport info\r\n" : "stop\r\n";
    const auto sent = std::chrono::steady_clock::now();
    // Written by another thread: the server's replies fill this socket meanwhile.
    std::thread writer([&] { c->send(batch); });
    int answered = 0;
    while (answered < kCommands && !c->reply().empty())
        ++answered;
    writer.join();
    std::printf("%d of %d commands answered in %.2f s\n", answered, kCommands, secondsSince(sent));
    EXPECT_EQ(answered, kCommands);
    stopping = true;
    finisher.join();
}

TEST(ZelmoraServer, PlayingOneClipLoopedIsReportedAsSingleClipAndLoop)
{
    ServerFixture f;
    const auto c = f.client();
    const auto flags = [&] {
        const std::string info = c->command("transport info");
        return std::string(info.find("single clip: true\r\n") != std::string::npos ? "single" : "-") +
               (info.find("loop: true\r\n") != std::string::npos ? " loop" : " -");
    };
    EXPECT_EQ(c->command("play: single clip: true loop: true"), "200 ok\r\n");
    EXPECT_EQ(f.delegate->take(), QStringList({"pauseAtEndOnAll", "loopOnCurrent", "start"}));
    EXPECT_EQ(flags(), "single loop");
    // Another cue is not the one made to loop.
    f.delegate->set([&] { f.delegate->clipID = "1"; });
    EXPECT_EQ(flags(), "- -");
    f.delegate->set([&] { f.delegate->clipID = "2"; });
    EXPECT_EQ(flags(), "single loop");
    // A play that changes the mode ends it; the cue list answers again.
    EXPECT_EQ(c->command("play: single clip: false"), "200 ok\r\n");
    EXPECT_EQ(flags(), "- -");
    // So does leaving the clip: back on it later, it would loop unreported.
    EXPECT_EQ(c->command("play: single clip: true loop: true"), "200 ok\r\n");
    f.delegate->take();
    EXPECT_EQ(c->command("goto: clip id: 1"), "200 ok\r\n");
    EXPECT_EQ(f.delegate->take(), QStringList({"loopOffCurrent", "gotoClip(1)"}));
    f.delegate->set([&] { f.delegate->clipID = "1"; });
    EXPECT_EQ(flags(), "- -");
    f.delegate->set([&] { f.delegate->clipID = "2"; });
    EXPECT_EQ(flags(), "- -");
}

TEST(ZelmoraServer, WatchdogIsAnsweredAndClosesASilentConnection)
{
    ServerFixture f;
    const auto c = f.client();
    EXPECT_EQ(c->command("watchdog: period: 6"), "200 ok\r\n");
    EXPECT_EQ(c->command("watchdog"), "100 syntax error\r\n");
    EXPECT_EQ(c->command("watchdog: period: soon"), "102 invalid value\r\n");
    // Pinged within its period, it stays; silent past it, it is closed.
    EXPECT_EQ(c->command("watchdog: period: 1"), "200 ok\r\n");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(c->command("ping"), "200 ok\r\n");
    }
    EXPECT_TRUE(c->closedByServer());
    EXPECT_GE(secondsSince(start), 1.0);
}

TEST(ZelmoraServer, ANinthControllerGetsInOnceEightIdleOnesTimedOut)
{
    auto options = testOptions();
    options.idleTimeout = std::chrono::milliseconds(1000);
    ServerFixture f(options);
    std::vector<std::unique_ptr<HyperDeckTestClient>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(f.client());
    HyperDeckTestClient refused(f.server.port());
    EXPECT_EQ(refused.reply(), "120 connection rejected\r\n");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : idle)
        EXPECT_TRUE(c->closedByServer());
    const auto ninth = f.client();
    EXPECT_EQ(ninth->command("ping"), "200 ok\r\n");
    std::printf("ninth controller connected %.2f s after being refused (idle timeout 1 s)\n", secondsSince(start));
}

// Clients that trickle half lines and connect again the moment they are closed, one for every
// slot: controllers that come after them, from their address or others, are served within 2 s
// each and keep their slots as more come, and the log names a connection that gave way, once per
// interval.
TEST(ZelmoraServer, TricklersThatComeBackAtOnceCannotLockControllersOut)
{
    auto options = testOptions();
    options.refusalLogInterval = std::chrono::hours(1);
    ServerFixture f(options);
    LogCapture log;
    std::vector<std::unique_ptr<HyperDeckTrickler>> tricklers;
    for (std::size_t i = 0; i < options.maxConnections; ++i)
        tricklers.push_back(std::make_unique<HyperDeckTrickler>(f.server.port()));
    ASSERT_TRUE(f.waitForConnections(options.maxConnections));
    // Fewer than the slots, so the tricklers always hold the rest: each comes to a full server,
    // once the tricklers sent a few more pieces.
    std::vector<std::unique_ptr<HyperDeckTestClient>> controllers;
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.3", "127.0.0.1"}) {
        ASSERT_TRUE(trickledOn(tricklers));
        const auto start = std::chrono::steady_clock::now();
        int refusals = 0;
        // Well inside the 10 s a trickle may last before it is closed as unfinished.
        controllers.push_back(connectWhenLetIn(f.server.port(), 5.0, refusals, from));
        ASSERT_TRUE(controllers.back()) << "a controller from " << from << " locked out";
        EXPECT_EQ(controllers.back()->command("transport info").rfind("208 transport info:\r\n", 0), 0u) << from;
        const double seconds = secondsSince(start);
        std::printf("controller from %s served %.2f s after it came, %d refusals before\n", from, seconds, refusals);
        if (timingChecked("served within 2 s: the sanitizer's server takes its turns several times slower")) {
            EXPECT_LT(seconds, 2.0) << from;
        }
    }
    for (const auto& controller : controllers)
        EXPECT_EQ(controller->command("ping"), "200 ok\r\n");
    int connections = 0;
    for (const auto& t : tricklers)
        connections += t->connections();
    tricklers.clear();
    std::printf("the tricklers connected %d times\n", connections);
    // Every controller let in made a connection give way: one line for all.
    const auto lines = log.lines("gave way", 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("127.0.0.1:"), std::string::npos) << lines[0];
}

// Which connection gives way to a newcomer when every slot is taken. The occupants, in the order
// they connected (but F), by what each did (digits: the last byte of its loopback address):
//   C  a whole command just before the newcomer came
//   S  the same, then its next command's first bytes: a command that comes in two writes
//   F  connected just before the newcomer came, and sent the first bytes of a command
//   Q  its last command long before; the quiet ones sent theirs in reverse order, so the one
//      quiet longest is not the first connected
//   T  a whole command long before (after the quiet ones' last), then half a line since
//   W  a play long before, whose reply still waits for its actions
struct GiveWayCase {
    const char* what;
    const char* occupants;
    const char* addresses;
    char newcomer;
    int closed;  // the occupant closed for the newcomer; -1: the newcomer is refused
};

TEST(ZelmoraServer, AQuietOrTricklingConnectionGivesWayToANewcomer)
{
    const GiveWayCase cases[] = {
        {"controllers sending whole commands keep their slots", "CCCCCCCC", "11111111", '1', -1},
        {"a command in two writes is no trickle", "CCCSCCCC", "11111111", '1', -1},
        {"a connection whose action is being carried out keeps its slot", "CCCCCCWC", "11111111", '1', -1},
        {"a trickling connection gives way", "CCCTCCCC", "11111111", '1', 3},
        {"one in the middle of its first command at once", "CCCCFCCC", "11111111", '1', 4},
        {"a quiet connection gives way", "CCCCCQCC", "11111111", '1', 5},
        {"trickling before quiet", "QCCCCCTC", "11111111", '1', 6},
        {"the one quiet longest first", "QQCCCCCC", "11111111", '1', 1},
        {"of the address holding the most slots first", "QQCCCCCC", "12111111", '2', 0},
        {"the same from an address holding none", "QQCCCCCC", "12111111", '3', 0},
    };
    for (const GiveWayCase& c : cases) {
        auto options = testOptions();
        options.trickleGivesWayAfter = std::chrono::milliseconds(500);
        options.quietGivesWayAfter = std::chrono::milliseconds(1000);
        ServerFixture f(options);
        HeldActions held(f.server);
        const auto from = [](char digit) { return "127.0.0." + std::string(1, digit); };
        const std::string kinds = c.occupants;
        std::vector<std::unique_ptr<HyperDeckTestClient>> occupants(kinds.size());
        const auto connect = [&](bool fresh) {
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                if ((kinds[i] == 'F') != fresh)
                    continue;
                occupants[i] = std::make_unique<HyperDeckTestClient>(f.server.port(), 0, from(c.addresses[i]).c_str());
                ASSERT_FALSE(occupants[i]->reply().empty()) << c.what;
            }
        };
        connect(false);
        const auto each = [&](char kind, bool reversed, const std::function<void(HyperDeckTestClient&)>& act) {
            for (std::size_t n = 0; n < kinds.size(); ++n) {
                const std::size_t i = reversed ? kinds.size() - 1 - n : n;
                if (kinds[i] == kind)
                    act(*occupants[i]);
            }
        };
        each('W', false, [](HyperDeckTestClient& o) { o.send("play\r\n"); });
        ASSERT_TRUE(held.waitFor(std::size_t(std::count(kinds.begin(), kinds.end(), 'W')))) << c.what;
        each('Q', true, [&](HyperDeckTestClient& o) { ASSERT_EQ(o.command("ping"), "200 ok\r\n") << c.what; });
        each('T', false, [&](HyperDeckTestClient& o) {
            ASSERT_EQ(o.command("ping"), "200 ok\r\n") << c.what;
            o.send("transport in");
        });
        // Past both limits for the quiet and the trickling; not for the others, whose commands
        // come next.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        for (const char kind : {'C', 'S'})
            each(kind, false, [&](HyperDeckTestClient& o) { ASSERT_EQ(o.command("ping"), "200 ok\r\n") << c.what; });
        connect(true);
        for (const char kind : {'S', 'F'})
            each(kind, false, [](HyperDeckTestClient& o) { o.send("transport in"); });

        HyperDeckTestClient newcomer(f.server.port(), 0, from(c.newcomer).c_str());
        const std::string first = newcomer.reply();
        if (c.closed < 0) {
            EXPECT_EQ(first, "120 connection rejected\r\n") << c.what;
        } else {
            EXPECT_EQ(first.rfind("500 connection info:", 0), 0u) << c.what << ": " << first;
            EXPECT_EQ(newcomer.command("ping"), "200 ok\r\n") << c.what;
        }
        // The one closed was closed before the newcomer heard a word: the others are open.
        for (std::size_t i = 0; i < occupants.size(); ++i)
            EXPECT_EQ(occupants[i]->closedByServer(int(i) == c.closed ? HyperDeckTestClient::kTimeoutSeconds : 0.05),
                      int(i) == c.closed)
                << c.what << ": occupant " << i;
        while (held.release()) {
        }
    }
}

// Neither a watchdog asking for a day nor a client that asks for replies, stops sending and never
// reads them can hold a slot past the server's limits: a ninth controller gets in within them.
TEST(ZelmoraServer, WatchdogsAndUnreadRepliesAfterQuitCannotHoldTheSlots)
{
    auto options = testOptions();
    options.idleTimeout = std::chrono::milliseconds(1000);
    options.halfLineTimeout = std::chrono::milliseconds(1000);
    // Above what the clients below ask for: their replies wait under the cap, not at it.
    options.maxPendingOutput = 16 << 20;
    ServerFixture f(options);
    const auto servedWithin = [&](std::chrono::steady_clock::time_point since, double limit) {
        EXPECT_TRUE(f.waitForConnections(0));
        const double seconds = secondsSince(since);
        EXPECT_EQ(f.client()->command("ping"), "200 ok\r\n");
        std::printf("ninth controller served %.2f s after the slots were taken (limit %.1f s)\n", seconds, limit);
        // The limit, with room for a loaded machine.
        if (timingChecked("the slot freed within the server's limit: the server's threads run several times slower")) {
            EXPECT_LT(seconds, limit + 4.0);
        }
    };

    std::vector<std::unique_ptr<HyperDeckTestClient>> watchdogs;
    for (int i = 0; i < 8; ++i) {
        watchdogs.push_back(f.client());
        ASSERT_EQ(watchdogs.back()->command("watchdog: period: 86400"), "200 ok\r\n");
    }
    EXPECT_EQ(HyperDeckTestClient(f.server.port()).reply(), "120 connection rejected\r\n");
    servedWithin(std::chrono::steady_clock::now(), 1.0);

    // Some 4.5 MB of replies each, more than the kernel holds for a client that reads nothing.
    QStringList clips;
    for (int i = 1; i <= 1000; ++i)
        clips << QStringLiteral("%1: Clip %1 00:00:00:00 00:00:10:00").arg(i);
    f.delegate->set([&] { f.delegate->clips = clips; });
    f.server.refreshPlaylist();
    std::string commands;
    for (int i = 0; i < 120; ++i)
        commands += "clips get\r\n";
    std::vector<std::unique_ptr<HyperDeckTestClient>> unread;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i)
        unread.push_back(std::make_unique<HyperDeckTestClient>(f.server.port(), 16 * 1024));
    // All eight hold their slots before the test waits for the slots to free: a loaded server
    // would otherwise still show none taken, and take them after the ninth came.
    ASSERT_TRUE(f.waitForConnections(8));
    for (std::size_t i = 0; i < unread.size(); ++i) {
        // Half say quit, half shut their sending side; none reads a byte.
        ASSERT_TRUE(unread[i]->send(i % 2 ? commands + "quit\r\n" : commands));
        if (i % 2 == 0)
            unread[i]->shutdownSending();
    }
    servedWithin(start, 1.0);
}

TEST(ZelmoraServer, RefusalsAreLoggedAtMostOncePerInterval)
{
    auto options = testOptions();
    options.maxConnections = 1;
    options.refusalLogInterval = std::chrono::hours(1);
    ServerFixture f(options);
    LogCapture log;
    const auto holder = f.client();
    constexpr int kRefusals = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRefusals; ++i) {
        HyperDeckTestClient c(f.server.port());
        ASSERT_EQ(c.reply(), "120 connection rejected\r\n");
    }
    const double seconds = secondsSince(start);
    const auto lines = log.lines("HyperDeck connection refused", 2);  // waits a while for a second
    EXPECT_EQ(lines.size(), 1u);
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += line.size() + 1;
    std::printf("%d refusals in %.2f s (%.0f a second) wrote %zu log line(s), %zu bytes\n", kRefusals, seconds,
                kRefusals / seconds, lines.size(), bytes);

    // The next report after the interval says how many were refused since. The interval leaves a
    // loaded machine room for the three refusals that must fall within it.
    f.server.stop();
    options.refusalLogInterval = std::chrono::milliseconds(1000);
    ZelmoraServer quick(options);
    ASSERT_TRUE(quick.start());
    HyperDeckTestClient first(quick.port());
    ASSERT_FALSE(first.reply().empty());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(HyperDeckTestClient(quick.port()).reply(), "120 connection rejected\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(HyperDeckTestClient(quick.port()).reply(), "120 connection rejected\r\n");
    const auto later = log.lines("HyperDeck connection refused", 3);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_NE(later[2].find("(3 refused since the last report)"), std::string::npos) << later[2];
}

// The cap holds replies back, it does not cut them: one larger than the cap goes out whole, and a
// burst of them to a client that reads gets every one, in order.
TEST(ZelmoraServer, RepliesLargerThanTheOutputCapGoOutWhole)
{
    auto options = testOptions();
    options.maxPendingOutput = 16 * 1024;
    ServerFixture f(options);
    QStringList clips;
    for (int i = 1; i <= 1000; ++i)
        clips << QStringLiteral("%1: Clip %1 00:00:00:00 00:00:10:00").arg(i);
    f.delegate->set([&] { f.delegate->clips = clips; });
    const auto c = f.client();
    const std::string one = c->command("clips get");
    ASSERT_GT(one.size(), options.maxPendingOutput);
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += "clips get\r\n";
    burst += "ping\r\n";
    c->send(burst);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(c->reply(), one) << i;
    EXPECT_EQ(c->reply(), "200 ok\r\n");
}

// The hyperdeck-connection library (npm), with its default options, as a controller runs it.
TEST(ZelmoraServer, AnIndependentClientLibraryConnectsAndPlays)
{
    ServerFixture f;
    const NpmPeerRun run = runNpmPeer("hyperdeck-connection", KAVIO_HYPERDECK_PEER_SCRIPT, std::to_string(f.server.port()));
    if (!run.skipReason.empty())
        GTEST_SKIP() << run.skipReason;
    const std::string& output = run.output;
    nlohmann::json result = run.result;
    ASSERT_TRUE(result.is_object()) << output;
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_TRUE(result["errors"].empty()) << output;
    EXPECT_EQ(result["model"], "Kavio");
    EXPECT_EQ(result["before"]["status"], "stopped");
    EXPECT_EQ(result["before"]["singleClip"], false);
    EXPECT_EQ(result["after"]["singleClip"], true);
    EXPECT_EQ(result["after"]["loop"], true);
    EXPECT_EQ(result["clips"].size(), 2u);
    EXPECT_EQ(result["clips"][1]["name"], "Act");
    EXPECT_EQ(result["connectedAfterWatchdog"], true) << output;
    EXPECT_EQ(result["disconnects"], 0);
    EXPECT_EQ(f.delegate->take(), QStringList({"pauseAtEndOnAll", "loopOnCurrent", "start"}));
}
