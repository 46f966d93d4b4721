// A remote "go to a cue, then play", as a show controller sends it over OSC or the HyperDeck
// protocol: the cue plays from its start, and the show time, the cue's own time and what OSC and
// HyperDeck report agree, however close the two commands come.

#include "EndToEndShow.h"
#include "EndToEndSound.h"
#include "LinkMaster.h"

#include "../artnet/UdpTestPeer.h"
#include "../hyperdeck/HyperDeckTestClient.h"
#include "../midi/JackTestPeers.h"
#include "../media/MediaFixtures.h"
#include "../support/JackTestServer.h"
#include "../support/TimingChecks.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Cue/KavioPlayerItemVideoOutput.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"
#include "Log.h"
#include "MediaPlayer.h"
#include "Shell/AppDelegate.h"
#include "QVTMIDIManager.h"
#include "TonarilNotifications.h"
#include "QVTOSCManager.h"
#include "ZelmoraServer.h"
#include "Remote/KavioNMCManager.h"

#include <QScopeGuard>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <lo/lo.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The rings of the outputs' audio streamers made so far, and how many of them the main thread
// made: each ring is a memory file of that name (counted by the stand-in below).
std::atomic<int> streamerRingsMade{0};
std::atomic<int> streamerRingsMadeOnMain{0};

}  // namespace

// Stands in front of the C library's for the whole test program: counts the streamers' rings.
extern "C" int memfd_create(const char* name, unsigned int flags) noexcept
{
    if (name && std::strcmp(name, "TPCircularBuffer") == 0) {
        ++streamerRingsMade;
        if (syscall(SYS_gettid) == getpid())
            ++streamerRingsMadeOnMain;
    }
    return int(syscall(SYS_memfd_create, name, flags));
}

namespace {

constexpr double kFrame = 1.0 / 25.0;
// The large still's bar code: one value, held.
constexpr int kLargeStillCode = 200;

// A still of 4800 x 3600 noise, its bar code in the top rows (the fixtures' layout, 15 times as
// large): slow to read and to prepare.
bool makeLargeStill(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i \"nullsrc=size=4800x3600,format=gray,geq=lum='if(lt(Y,240),if(mod(floor(" +
                                 std::to_string(kLargeStillCode) +
                                 "/pow(2,floor(X/600))),2),235,16),16+random(1)*219)'\" -frames:v 1 " + name);
}

// Twelve seconds of a moving 1280 x 720 pattern with one keyframe, as many a show's movies are
// made: a locate late into it decodes from its start, so it lands a while after it was asked.
bool makeLongGopMovie(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -t 12 -c:v libx264 -preset ultrafast"
                                 " -g 1000 -bf 0 -pix_fmt yuv420p " + name);
}

// The show with the large still as cue 5, held 3 s, and when `longGop`, the long-GOP movie as
// cue 6.
QString launchShowWithLargeStill(EndToEndRun& run, bool longGop = false)
{
    const std::string large = MediaFixtures::madePath("endtoendlargestill.png", makeLargeStill);
    const std::string movie = longGop ? MediaFixtures::madePath("endtoendlonggop.mp4", makeLongGopMovie) : std::string();
    if (large.empty() || (longGop && movie.empty()))
        return {};
    QVariantMap root = showProject(run.media);
    QVariantMap playlist = root.value("playlistData").toMap();
    QVariantMap still = playlist.value("4").toMap();
    still.insert("mediaPath", QString::fromStdString(large));
    still.insert("index", qulonglong(5));
    still.insert("uid", QStringLiteral("endtoend-5"));
    still.insert("duration", 3.0f);
    playlist.insert("5", still);
    if (longGop)
        playlist.insert("6", cueRecord(6, movie, 0));
    root.insert("playlistData", playlist);
    const QString project = run.env.dir.filePath("ShowWithLargeStill.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    return project;
}

// Runs the main queue for `milliseconds` (none: not at all).
void pause(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    waitFor([&] { return std::chrono::steady_clock::now() >= until; }, 10);
}

// The clock counts continuously, a still's time a frame at each tick: they are compared as frames.
std::int64_t frameOf(double seconds)
{
    return std::int64_t(std::floor(seconds / kFrame + 1e-6));
}

// The program's feedback, heard on a UDP socket of the test's own on 127.0.0.1 that a thread of
// its own reads: the last text and the count of each address. Each locate and jump sends its cue's
// feedback, some hundred datagrams at once, with the new time among the last: on a loaded machine
// a socket of the system's size (256 such datagrams) overflowed while the reader waited, and a
// lost time leaves the feedback a locate behind. The peer's socket holds thousands. (An OSC input
// of the program's kind would also join the arrival order its command inputs wait in.)
class OSCFeedback {
public:
    OSCFeedback()
        : ready_(QVTOSCManager::sharedManager().createOutputWithName(QStringLiteral("remotego"),
                                                                     QStringLiteral("127.0.0.1"), peer_.port()))
    {
    }
    ~OSCFeedback()
    {
        QVTOSCManager::sharedManager().removeOutputWithName(QStringLiteral("remotego"));
        stopping_ = true;
        reader_.join();
    }
    bool ready() const { return ready_; }
    // The last value heard at `address` ("" when none, or when it was no text). A copy of its
    // own: a shared one would be let go by the reader's next value while the test reads it.
    QString last(const QString& address)
    {
        std::lock_guard lock(mutex_);
        const auto found = heard_.find(address);
        return found == heard_.end() ? QString() : QString(found->second.last.constData(), found->second.last.size());
    }
    // How many messages were heard at `address`.
    int count(const QString& address)
    {
        std::lock_guard lock(mutex_);
        const auto found = heard_.find(address);
        return found == heard_.end() ? 0 : found->second.count;
    }

private:
    struct Heard {
        QString last;
        int count = 0;
    };
    // An OSC message, read by liblo as the program's inputs read it: its address, and its first
    // argument when that is a text.
    void take(const QByteArray& datagram)
    {
        int result = 0;
        lo_message message = lo_message_deserialise(const_cast<char*>(datagram.constData()), std::size_t(datagram.size()), &result);
        if (!message)
            return;
        const QString address = QString::fromUtf8(lo_get_path(const_cast<char*>(datagram.constData()), datagram.size()));
        const char* types = lo_message_get_types(message);
        const QString first = types && types[0] == 's' ? QString::fromUtf8(&lo_message_get_argv(message)[0]->s) : QString();
        lo_message_free(message);
        std::lock_guard lock(mutex_);
        Heard& heard = heard_[address];
        heard.last = first;
        ++heard.count;
    }

    UdpTestPeer peer_;
    bool ready_;
    std::mutex mutex_;
    std::map<QString, Heard> heard_;
    std::atomic<bool> stopping_{false};
    std::thread reader_{[this] {
        while (!stopping_)
            if (const auto datagram = peer_.receive(0.05))
                take(*datagram);
    }};
};

// Sends a command and reads its reply while the main queue runs: the reply of a command that
// acts waits for the main thread, which this test's thread is.
std::string pumpedReply(HyperDeckTestClient& deck)
{
    std::string reply;
    waitFor([&] { return !(reply = deck.takeReply()).empty(); }, 10);
    return reply;
}

std::string pumpedCommand(HyperDeckTestClient& deck, const std::string& line)
{
    deck.send(line + "\r\n");
    return pumpedReply(deck);
}

// A field of a transport info reply ("" when absent).
std::string fieldOf(const std::string& info, const std::string& name)
{
    const auto at = info.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const auto from = at + name.size() + 4;
    return info.substr(from, info.find("\r\n", from) - from);
}

// MSC GO of the cue numbered `cue` (none: the GO names no cue) and MSC STOP, to all devices.
JackTestPeers::Bytes mscGo(const std::string& cue)
{
    JackTestPeers::Bytes go{0xF0, 0x7F, 0x7F, 0x02, 0x01, 0x01};
    go.insert(go.end(), cue.begin(), cue.end());
    go.push_back(0xF7);
    return go;
}
const JackTestPeers::Bytes kMSCStop{0xF0, 0x7F, 0x7F, 0x02, 0x01, 0x02, 0xF7};

// The ways the tests' show controller talks to the program (and MIDI). HyperDeck commands go out on
// one connection without waiting for their replies, as a switcher sends them; `replies()` takes
// the replies due. OSC has no replies: there `replies()` sends a ping, whose pong comes once the
// commands before it are queued (a ping is answered on receipt), and then waits in the program
// until they are in effect. Questions go on a second connection, which the first's pending
// commands never hold up.
class Remote {
public:
    enum Kind { OSC, HyperDeck, MIDI };
    // MIDI Show Control from `peer`, the program's MSC source: GO, GO naming no cue (a play) and
    // STOP; it has neither replies nor a way to name a time.
    Remote(JackTestPeers::Peer& peer, EndToEndRun& run, OSCFeedback& feedback)
        : kind_(MIDI), run_(run), feedback_(feedback), peer_(&peer)
    {
    }
    Remote(Kind kind, EndToEndRun& run, OSCFeedback& feedback) : kind_(kind), run_(run), feedback_(feedback)
    {
        if (kind_ == HyperDeck) {
            deck_ = std::make_unique<HyperDeckTestClient>(ZelmoraServer::sharedServer().port());
            EXPECT_FALSE(pumpedReply(*deck_).empty()) << "no HyperDeck greeting";
        }
    }
    std::string name() const { return kind_ == OSC ? "OSC" : kind_ == MIDI ? "MIDI" : "HyperDeck"; }
    void stop() { send("/kavio/stop", "stop"); }
    void play() { send("/kavio/play", "play"); }
    void gotoCue(const KavioVideoItem& cue)
    {
        if (kind_ == OSC) {
            std::vector<char> datagram;
            putOSCString(datagram, "/kavio/jumpToCueWithName");
            putOSCString(datagram, ",s");
            putOSCString(datagram, cue.cueName().toStdString());
            sendOSC(datagram);
        } else {
            send({}, "goto: clip id: " + std::to_string(cue.index()));
        }
    }
    // A time on the show's line (OSC locate; HyperDeck absolute timecode goto).
    void locate(const QString& timecode)
    {
        if (kind_ == OSC) {
            std::vector<char> datagram;
            putOSCString(datagram, "/kavio/locate");
            putOSCString(datagram, ",s");
            putOSCString(datagram, timecode.toStdString());
            sendOSC(datagram);
        } else {
            send({}, "goto: timecode: " + timecode.toStdString());
        }
    }
    // A GO: OSC's play by name; over HyperDeck, which has none, a goto and a play in one write, as
    // a switcher sends them.
    void go(const KavioVideoItem& cue)
    {
        if (kind_ == MIDI) {
            // MSC numbers a cue by its place in the list, from 0.
            const auto cues = run_.controller().items();
            const auto place = std::find_if(cues->begin(), cues->end(), [&](const auto& c) { return c.get() == &cue; }) - cues->begin();
            peer_->send(mscGo(std::to_string(place)));
            return;
        }
        if (kind_ == HyperDeck) {
            deck_->send("goto: clip id: " + std::to_string(cue.index()) + "\r\nplay\r\n");
            unanswered_ += 2;
            return;
        }
        std::vector<char> datagram;
        putOSCString(datagram, "/kavio/playCueWithName");
        putOSCString(datagram, ",s");
        putOSCString(datagram, cue.cueName().toStdString());
        sendOSC(datagram);
    }
    // A signed HyperDeck timecode goto ("+00:00:00:10"); a HyperDeck remote only.
    void gotoTimecode(const std::string& signedTimecode) { send({}, "goto: timecode: " + signedTimecode); }
    // The next reply due; over OSC, the pong that answers every command sent so far.
    std::string reply()
    {
        if (kind_ == OSC)
            return pong() ? "200 ok\r\n" : "";
        --unanswered_;
        return pumpedReply(*deck_);
    }
    // Every reply due; false when one was no "200 ok". MIDI has none.
    bool replies()
    {
        if (kind_ == MIDI)
            return true;
        bool ok = true;
        while (unanswered_ > 0)
            ok = reply() == "200 ok\r\n" && ok;
        return ok;
    }
    HyperDeckTestClient* deck() { return deck_.get(); }

private:
    void send(const std::string& osc, const std::string& hyperdeck)
    {
        if (kind_ == MIDI) {
            peer_->send(osc == "/kavio/stop" ? kMSCStop : mscGo({}));
            return;
        }
        if (kind_ == OSC)
            run_.osc.send(osc);
        else
            deck_->send(hyperdeck + "\r\n");
        ++unanswered_;
    }
    void sendOSC(const std::vector<char>& datagram)
    {
        run_.osc.send(datagram);
        ++unanswered_;
    }
    // Pings and waits for the pong, then for every command before the ping to be in effect.
    bool pong()
    {
        unanswered_ = 0;
        const QString address = QStringLiteral("/kavio/pong");
        const int before = feedback_.count(address);
        run_.osc.send("/kavio/ping");
        if (!waitFor([&] { return feedback_.count(address) > before; }, 10))
            return false;
        const auto inEffect = std::make_shared<bool>(false);
        run_.controller().performWhenTransportCommandsInEffect([inEffect](bool) { *inEffect = true; });
        return waitFor([&] { return *inEffect; }, 20);
    }
    Kind kind_;
    EndToEndRun& run_;
    OSCFeedback& feedback_;
    std::unique_ptr<HyperDeckTestClient> deck_;
    JackTestPeers::Peer* peer_ = nullptr;
    int unanswered_ = 0;
};

// The program launched on the show with the large still, both remotes, a HyperDeck connection
// for questions and the OSC time feedback.
struct RemoteShow {
    EndToEndRun run;
    std::unique_ptr<HyperDeckTestClient> monitor;
    std::unique_ptr<OSCFeedback> feedback;
    std::unique_ptr<Remote> remotes[2];

    // Check HasFatalFailure() after it.
    void launch(bool longGop = false)
    {
        ASSERT_FALSE(launchShowWithLargeStill(run, longGop).isEmpty()) << "the large still or movie could not be made";
        if (testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor([] { return ZelmoraServer::sharedServer().port() != 0; }, 10)) << "the HyperDeck server does not listen";
        monitor = std::make_unique<HyperDeckTestClient>(ZelmoraServer::sharedServer().port());
        ASSERT_FALSE(pumpedReply(*monitor).empty()) << "no HyperDeck greeting";
        feedback = std::make_unique<OSCFeedback>();
        ASSERT_TRUE(feedback->ready()) << "the OSC feedback cannot be heard";
        remotes[0] = std::make_unique<Remote>(Remote::OSC, run, *feedback);
        remotes[1] = std::make_unique<Remote>(Remote::HyperDeck, run, *feedback);
    }
    KavioVideoItemManager& controller() { return run.controller(); }
    // The cue the show stands on, or crosses over to: a crossover is in effect once it began.
    std::shared_ptr<KavioVideoItem> cueInEffect()
    {
        const auto transition = controller().isProcessingGlobalTransition() ? controller().currentTransition() : nullptr;
        const auto incoming = transition ? transition->destinationItem() : nullptr;
        return incoming ? incoming : controller().currentItem();
    }
    std::string transportInfo() { return pumpedCommand(*monitor, "transport info"); }
    bool settled(bool playing)
    {
        return waitFor([&] {
            return controller().isPlaying() == playing && controller().masterClock()->isRunning() == playing;
        }, 10);
    }
    // The show ends standing on `cue`, any crossover to it over; bounded by a crossover's time.
    testing::AssertionResult standsOn(const KavioVideoItem& cue)
    {
        if (waitFor([&] {
                return controller().currentItem().get() == &cue && !controller().isProcessingGlobalTransition() &&
                       !controller().isPlaying();
            }, 5))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the show stands on " << controller().currentItem()->cueName().toStdString()
                                           << ", not on " << cue.cueName().toStdString();
    }
    // From the first cue, played until its own transition has played the second cue `seconds`
    // in, the first still current.
    testing::AssertionResult playsIntoTheFirstCuesTransition(double seconds)
    {
        Remote& deck = *remotes[1];
        const auto first = run.cue(1), second = run.cue(2);
        deck.gotoCue(*first);
        deck.play();
        if (!deck.replies())
            return testing::AssertionFailure() << "the goto and play to the first cue were not answered 200 ok";
        if (waitFor([&] {
                return controller().currentItem() == first && second->isPlaying() &&
                       second->currentCMTime().seconds() >= seconds;
            }, 10))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the first cue's transition never played the second";
    }
    // Seconds into the cue by the show's clock.
    double clockIntoCue(const KavioVideoItem& cue)
    {
        const auto clock = controller().masterClock();
        return clock->clockTime() - clock->secondsForSMPTEString(cue.originalItemStartSMPTETime());
    }
    std::int64_t frameOfTimecode(const QString& smpte)
    {
        return std::int64_t(std::lround(controller().masterClock()->secondsForSMPTEString(smpte) / kFrame));
    }
    // With the show stopped: the show time and the cue's time, and what OSC (time and the cue's
    // elapsed time) and HyperDeck report, within a frame of one another.
    void expectReportsAgree(const KavioVideoItem& cue, const std::string& what)
    {
        const auto clock = controller().masterClock();
        const std::int64_t showFrame = frameOfTimecode(clock->clockSMPTETime());
        const std::int64_t cueFrame = frameOf(cue.currentCMTime().seconds());
        const std::int64_t startFrame = frameOfTimecode(cue.originalItemStartSMPTETime());
        EXPECT_LE(std::abs(showFrame - startFrame - cueFrame), 1)
            << what << ": the show stands at " << clock->clockSMPTETime().toStdString() << ", the cue at "
            << cue.currentCMTime().seconds() << " s";
        // The feedback follows the last tick on its own time.
        const auto oscFrame = [&](const QString& address) { return frameOfTimecode(feedback->last(address)); };
        waitFor([&] {
            return std::abs(oscFrame("/kavio/time") - showFrame) <= 1 &&
                   std::abs(oscFrame("/kavio/cueTimeElapsed") - cueFrame) <= 1;
        }, 10);
        EXPECT_LE(std::abs(oscFrame("/kavio/time") - showFrame), 1)
            << what << ": OSC reports " << feedback->last("/kavio/time").toStdString();
        EXPECT_LE(std::abs(oscFrame("/kavio/cueTimeElapsed") - cueFrame), 1)
            << what << ": OSC reports the cue at " << feedback->last("/kavio/cueTimeElapsed").toStdString();
        const std::string info = transportInfo();
        EXPECT_LE(std::abs(frameOfTimecode(QString::fromStdString(fieldOf(info, "display timecode"))) - showFrame), 1)
            << what << ": " << info;
        EXPECT_EQ(fieldOf(info, "clip id"), std::to_string(cue.index())) << what << ": " << info;
        EXPECT_EQ(fieldOf(info, "status"), "stopped") << what << ": " << info;
    }
};

// Launches the show in the test's `show`, as KAVIO_LAUNCH_SHOW_OR_SKIP does.
// Further arguments go to launch().
#define KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show, ...) \
    if (!(show).run.available())                   \
        GTEST_SKIP() << (show).run.reason();       \
    (show).launch(__VA_ARGS__);                    \
    if (HasFatalFailure())                         \
        return

// Movie B's pictures since output frame `before`: its bar codes 100.. from its start, climbing
// (waited for while the cue plays on: a loaded machine draws fewer frames).
void expectMovieMovesFromItsStart(EndToEndRun& run, std::size_t before, const std::string& what)
{
    int first = -1, last = -1;
    std::string codes;
    waitFor([&] {
        first = last = -1;
        codes.clear();
        for (std::size_t i = before; i < run.output->count(); ++i) {
            const int code = run.output->at(i).code();
            codes += std::to_string(code) + " ";
            if (code >= 100 && code < 150) {
                if (first < 0)
                    first = code;
                last = code;
            }
        }
        return first >= 0 && last - first >= 15;
    }, 5);
    EXPECT_GE(first, 100) << what << ": the movie never showed: " << codes;
    EXPECT_LE(first, 103) << what << ": the movie did not show from its start: " << codes;
    EXPECT_GE(last - first, 15) << what << ": the picture did not move: " << codes;
}

// The large still's picture since output frame `before`: once shown, nothing else.
void expectLargeStillShows(EndToEndRun& run, std::size_t before, const std::string& what)
{
    int shown = 0, other = 0;
    std::string codes;
    for (std::size_t i = before; i < run.output->count(); ++i) {
        const int code = run.output->at(i).code();
        codes += std::to_string(code) + " ";
        if (code == kLargeStillCode)
            ++shown;
        else if (shown > 0)
            ++other;
    }
    EXPECT_GE(shown, 3) << what << ": the large still did not show: " << codes;
    EXPECT_EQ(other, 0) << what << ": the large still did not hold: " << codes;
}

// A movie GO as its sound is judged, once the run's recording ends.
struct HeardCase {
    std::string what;
    std::int64_t startNs;  // when movie B's frame 0 was due by its pictures (CLOCK_MONOTONIC)
    double played;         // seconds the cue played
};

// B's tone in one recording, from `recordedNs` on, of every movie GO in order: each sounds for as
// long as its cue played at least, so from its start, and never sets in after its picture's
// frame 0 (the sink's and the recorder's latency are one constant, near nothing here). The
// picture's frame 0 is found from the frames the output drew, which a loaded machine draws late:
// the sound was seen to lead it by up to 0.3 s, which the lower bound lets pass.
void expectMoviesHeardFromTheirStarts(const std::vector<float>& sound, std::int64_t recordedNs,
                                      const std::vector<HeardCase>& cases)
{
    using EndToEndSound::Heard;
    using EndToEndSound::Timeline;
    const Timeline heard = EndToEndSound::listen(sound);
    // B's runs: its windows, less than 100 ms apart within one.
    std::vector<std::pair<long, long>> runs;
    for (long i = 0; i < long(heard.windows.size()); ++i) {
        if (heard.windows[std::size_t(i)] != Heard::B)
            continue;
        if (!runs.empty() && i - runs.back().second <= 20)
            runs.back().second = i;
        else
            runs.emplace_back(i, i);
    }
    ASSERT_EQ(runs.size(), cases.size()) << "the movie's sound played as often";
    std::vector<double> afterPicture;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const HeardCase& c = cases[k];
        const double length = Timeline::seconds(runs[k].second - runs[k].first + 1);
        afterPicture.push_back(Timeline::seconds(runs[k].first) - double(c.startNs - recordedNs) * 1e-9);
        // A sound that started late, or from a later place, is heard for less (a stop's tail may add).
        EXPECT_GE(length, c.played - 0.15) << c.what << ": the sound played " << length << " s of " << c.played << " s";
        EXPECT_LT(afterPicture.back(), 0.2) << c.what << ": the sound set in late";
        EXPECT_GT(afterPicture.back(), -0.5) << c.what << ": the sound set in before its picture";
        std::printf("%s: sound heard %.3f s of the %.3f s played, setting in %.3f s after the picture's frame 0\n",
                    c.what.c_str(), length, c.played, afterPicture.back());
    }
}

// When movie B's frame 0 was due by the moving pictures since output frame `before`
// (CLOCK_MONOTONIC): the frame shown while the cue stood is no start.
std::int64_t movieStartNs(EndToEndRun& run, std::size_t before)
{
    const std::vector<ShownFrame> all = run.output->frames();
    std::int64_t frameZeroNs = 0;
    paceSpread(std::vector<ShownFrame>(all.begin() + long(std::min(before, all.size())), all.end()), 100, &frameZeroNs);
    return frameZeroNs;
}

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The GOs of the tests: movie B, the still and the large still, the commands 0, 100 and 1000 ms
// apart.
struct GoCase {
    int cue, apartMs;
};
constexpr GoCase kGoCases[] = {{2, 0}, {4, 0}, {5, 0}, {2, 100}, {4, 100}, {5, 100}, {2, 1000}, {4, 1000}, {5, 1000}};

// A HyperDeck timecode goto on a stopped movie is in effect when answered: the first picture the
// output draws after the reply (or, when it draws none, the last it drew) is the movie's frame at
// the new time, and the timecode the deck then reports is that frame's.
TEST(RemoteGo, ATimecodeGotoOnAMovieShowsItsFrameWhenAnswered)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    const auto movie = show.run.cue(2);
    ASSERT_EQ(pumpedCommand(*show.monitor, "goto: clip id: 2"), "200 ok\r\n");
    ASSERT_EQ(show.cueInEffect(), movie);
    OutputRecorder& output = *show.run.output;
    // A signed goto moves from where the stopped cue stands: to frames 20, 12, 37 and 7.
    const struct {
        const char* timecode;
        int frame;
    } steps[] = {{"+00:00:00:20", 20}, {"-00:00:00:08", 12}, {"+00:00:01:00", 37}, {"-00:00:01:05", 7}};
    for (const auto& [timecode, frame] : steps) {
        const std::string what = std::string(timecode) + " to frame " + std::to_string(frame);
        ASSERT_EQ(pumpedCommand(*show.monitor, std::string("goto: timecode: ") + timecode), "200 ok\r\n") << what;
        const std::int64_t answeredNs = monotonicNs();
        EXPECT_EQ(show.frameOfTimecode(QString::fromStdString(fieldOf(show.transportInfo(), "timecode"))),
                  show.frameOfTimecode(movie->originalItemStartSMPTETime()) + frame)
            << what << ": the timecode HyperDeck reports next";
        // A step that began before the answer may still be read back: start a little earlier.
        const std::size_t drawnBefore = output.count() > 2 ? output.count() - 2 : 0;
        int shown = -1;
        const bool drawnAfter = waitFor([&] {
            for (std::size_t i = drawnBefore; i < output.count(); ++i)
                if (output.at(i).hostNs > answeredNs) {
                    shown = output.at(i).code();
                    return true;
                }
            return false;
        }, 1);
        if (!drawnAfter && output.count() > 0)
            shown = output.at(output.count() - 1).code();
        EXPECT_EQ(shown, 100 + frame) << what << (drawnAfter ? ": the first picture after the reply" : ": the last picture");
    }
}

}  // namespace

// A jump to a movie and a play sent the moment the show is open play the movie from its start,
// its picture moving; the outputs' sound streamers were made meanwhile without holding the main
// thread, and each one's buffers are in place before it streams.
TEST(RemoteGo, AJumpAndPlayAsSoonAsTheShowOpensMoveThePicture)
{
    const int ringsBefore = streamerRingsMade.load(), ringsOnMainBefore = streamerRingsMadeOnMain.load();
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    Remote& osc = *show.remotes[0];
    const auto movie = show.run.cue(2);
    const std::size_t before = show.run.output->count();
    osc.gotoCue(*movie);
    osc.play();
    EXPECT_TRUE(osc.replies());
    KavioVideoItemManager& controller = show.controller();
    ASSERT_TRUE(waitFor([&] { return controller.currentItem() == movie && controller.isPlaying(); }, 10))
        << "the show " << (controller.isPlaying() ? "plays " : "stands on ")
        << (controller.currentItem() ? controller.currentItem()->cueName().toStdString() : "nothing");
    expectMovieMovesFromItsStart(show.run, before, "jump+play as the show opens");
    EXPECT_GT(streamerRingsMade.load(), ringsBefore) << "no output's sound streamer was made";
    EXPECT_EQ(streamerRingsMadeOnMain.load(), ringsOnMainBefore) << "a sound streamer's buffers were made on the main thread";
}

TEST(RemoteGo, JumpThenPlayPlaysTheCueFromItsStart)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    PulseRecorder sound("stereo", 2);
    ASSERT_TRUE(sound.start()) << "the sink cannot be recorded";
    const std::int64_t recordedNs = monotonicNs();
    std::vector<HeardCase> heard;
    for (const auto& remote : show.remotes) {
        for (const GoCase& c : kGoCases) {
            const auto cue = show.run.cue(c.cue);
            const std::string what =
                remote->name() + ", " + cue->cueName().toStdString() + ", " + std::to_string(c.apartMs) + " ms apart";
            remote->stop();
            ASSERT_TRUE(show.settled(false)) << what;
            EXPECT_TRUE(remote->replies()) << what;
            const bool movie = c.cue == 2;
            const std::size_t before = show.run.output->count();
            const auto sent = std::chrono::steady_clock::now();
            remote->gotoCue(*cue);
            pause(c.apartMs);
            remote->play();
            // A goto is in effect when answered: its clip is current, as the transport says.
            EXPECT_EQ(remote->reply(), "200 ok\r\n") << what;
            if (remote->deck()) {
                const KavioButtonInterface* crossover = show.run.app().globalTransitionButton();
                std::printf("%s: the goto answered after %.1f ms (global transition %s)\n", what.c_str(),
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count(),
                            crossover && crossover->state() ? "on" : "off");
                EXPECT_EQ(show.cueInEffect(), cue) << what << ": the goto was not in effect when answered";
                EXPECT_EQ(fieldOf(show.transportInfo(), "clip id"), std::to_string(c.cue)) << what;
            }
            EXPECT_TRUE(remote->replies()) << what;
            ASSERT_TRUE(waitFor([&] { return controller.isPlaying() && controller.currentItem() == cue; }, 10))
                << what << ": the show did not play the cue";
            ASSERT_TRUE(waitFor([&] { return cue->currentCMTime().seconds() >= 1.0; }, 10))
                << what << ": the cue stands still at " << cue->currentCMTime().seconds() << " s";
            const double byClock = show.clockIntoCue(*cue), byCue = cue->currentCMTime().seconds();
            EXPECT_TRUE(controller.masterClock()->isRunning()) << what;
            EXPECT_LE(std::abs(frameOf(byClock) - frameOf(byCue)), 1)
                << what << ": the show time (" << byClock << " s) and the cue's time (" << byCue << " s) differ";
            EXPECT_NEAR(byCue, 1.0, 0.5) << what << ": the cue did not play from its start";
            const std::string info = show.transportInfo();
            EXPECT_EQ(fieldOf(info, "status"), "play") << what << ": " << info;
            EXPECT_EQ(fieldOf(info, "clip id"), std::to_string(c.cue)) << what << ": " << info;
            if (movie)
                expectMovieMovesFromItsStart(show.run, before, what);
            else if (c.cue == 5)
                expectLargeStillShows(show.run, before, what);
            remote->stop();
            ASSERT_TRUE(show.settled(false)) << what;
            EXPECT_TRUE(remote->replies()) << what;
            if (movie)
                heard.push_back({what, movieStartNs(show.run, before), cue->currentCMTime().seconds()});
            show.expectReportsAgree(*cue, what);
            std::printf("%s: clock %.3f s into the cue, cue %.3f s\n", what.c_str(), byClock, byCue);
            if (HasFatalFailure())
                return;
        }
    }
    pause(300);  // the sink's latency
    expectMoviesHeardFromTheirStarts(sound.stop(), recordedNs, heard);
}

// A deck asked again and again across a crossover's end, the main thread held meanwhile (as a
// busy interface holds it), hears the incoming clip from the goto's answer on and a show time that
// never runs back: the crossover ends on the render thread, and the jump it held settles on the
// main thread later.
TEST(RemoteGo, TransportInfoAcrossACrossoversEndReportsTheIncomingClip)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    const KavioButtonInterface* crossover = show.run.app().globalTransitionButton();
    ASSERT_TRUE(crossover && crossover->state() == 1) << "the show's global transition is off";
    Remote& deck = *show.remotes[1];
    const auto movie = show.run.cue(2), still = show.run.cue(4);
    deck.gotoCue(*movie);
    deck.play();
    EXPECT_TRUE(deck.replies());
    ASSERT_TRUE(waitFor([&] { return controller.isPlaying() && movie->currentCMTime().seconds() >= 0.3; }, 10))
        << "the movie does not play";
    deck.gotoCue(*still);
    ASSERT_TRUE(deck.replies());
    ASSERT_TRUE(controller.isProcessingGlobalTransition()) << "the goto was answered before its crossover began";
    const std::int64_t stillStart = show.frameOfTimecode(still->originalItemStartSMPTETime());
    // The main queue does not run from here on: what the crossover's end leaves it waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::int64_t lastFrame = -1;
    int asked = 0, afterEnd = 0;
    while (afterEnd < 50 && std::chrono::steady_clock::now() < deadline) {
        const bool ended = !controller.isProcessingGlobalTransition();
        const std::string info = show.monitor->command("transport info");
        const std::string when = "answer " + std::to_string(++asked) + (ended ? ", after" : ", before") +
                                 " the crossover's end: " + info;
        ASSERT_EQ(fieldOf(info, "clip id"), "4") << when;
        const std::int64_t frame = show.frameOfTimecode(QString::fromStdString(fieldOf(info, "display timecode")));
        ASSERT_GE(frame, std::max(lastFrame, stillStart)) << when;
        lastFrame = frame;
        afterEnd += ended;
    }
    EXPECT_EQ(afterEnd, 50) << "the crossover did not end while the main thread was held (" << asked << " answers)";
    EXPECT_EQ(controller.currentItem(), still);
    // Once the main queue runs again, the show stops on the still as every report says.
    deck.stop();
    EXPECT_TRUE(deck.replies());
    ASSERT_TRUE(show.settled(false));
    show.expectReportsAgree(*still, "stopped after the crossover");
}

// A stop that comes right after a GO onto a movie not kept open, whose crossover waits for its
// picture before it begins, ends that crossover once it begins, as a stop during one does: the
// show stands on the GO's cue long before the crossover's length, whether the stop came before
// the crossover began or while it ran.
TEST(RemoteGo, AStopRightAfterAGoEndsTheCrossoverThatWaitsForItsPicture)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show, true);
    KavioVideoItemManager& controller = show.controller();
    const auto clock = controller.masterClock();
    Remote& osc = *show.remotes[0];
    Remote& deck = *show.remotes[1];
    const auto target = show.run.cue(6);
    constexpr double kCrossover = 8.0;
    target->setTransitionTime(kCrossover);
    for (const int apartMs : {0, 50, 300}) {
        const std::string what = "a stop " + std::to_string(apartMs) + " ms after the GO";
        deck.gotoCue(*show.run.cue(1));
        deck.play();
        EXPECT_TRUE(deck.replies()) << what;
        ASSERT_TRUE(show.settled(true)) << what;
        // Far from the playing cue, the movie is closed again before each GO.
        ASSERT_TRUE(waitFor([&] { return target->awaitsPicture(); }, 10)) << what << ": the movie stays open";
        const auto sent = std::chrono::steady_clock::now();
        osc.go(*target);
        pause(apartMs);
        deck.stop();
        const bool stands = waitFor([&] {
            return controller.currentItem() == target && !controller.isPlaying() && !clock->isRunning() &&
                   !controller.isProcessingGlobalTransition() && !controller.willProcessingGlobalTransition();
        }, kCrossover / 2);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_TRUE(stands) << what << ": after " << seconds << " s the show " << (controller.isPlaying() ? "plays" : "stands")
                            << " on " << controller.currentItem()->cueName().toStdString()
                            << (controller.isProcessingGlobalTransition() ? ", crossing over" : "");
        EXPECT_TRUE(deck.replies()) << what;
        EXPECT_TRUE(osc.replies()) << what;
        std::printf("%s: the show stood on the GO's cue %.2f s after the GO\n", what.c_str(), seconds);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(show.standsOn(*target)) << what;
    }
}

// A show stopped while the first cue's own transition plays the second, then sent to that second
// cue, stands at its start: the stop paused the cue partway, and a paused cue is no cue at its
// start either.
TEST(RemoteGo, AGotoAfterAStopDuringACuesOwnTransitionStandsItsTargetAtItsStart)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote& osc = *show.remotes[0];
    Remote& deck = *show.remotes[1];
    const auto second = show.run.cue(2);
    for (const int apartMs : {0, 300}) {
        const std::string what = "a goto " + std::to_string(apartMs) + " ms after the stop";
        ASSERT_TRUE(show.playsIntoTheFirstCuesTransition(0.3)) << what;
        deck.stop();
        pause(apartMs);
        osc.gotoCue(*second);
        EXPECT_TRUE(deck.replies()) << what;
        EXPECT_TRUE(osc.replies()) << what;
        ASSERT_TRUE(show.standsOn(*second)) << what;
        EXPECT_LE(std::abs(show.frameOfTimecode(controller.masterClock()->clockSMPTETime()) -
                           show.frameOfTimecode(second->originalItemStartSMPTETime())), 1)
            << what << ": the show stands at " << controller.masterClock()->clockSMPTETime().toStdString();
        show.expectReportsAgree(*second, what);
        if (HasFatalFailure())
            return;
    }
}

// Stop and play sent back to back end in the state the last one asks, the clock and the show
// agreeing.
TEST(RemoteGo, StopAndPlayBackToBackEndAsTheLastAsks)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    show.run.go();
    if (HasFatalFailure())
        return;
    const auto firstCue = controller.currentItem();
    for (const auto& remote : show.remotes) {
        for (const int apartMs : {0, 1}) {
            for (int repetition = 0; repetition < 50; ++repetition) {
                const bool endPlaying = repetition % 2 == 0;
                const auto first = endPlaying ? &Remote::stop : &Remote::play;
                const auto last = endPlaying ? &Remote::play : &Remote::stop;
                ((*remote).*first)();
                if (apartMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
                ((*remote).*last)();
                const std::string what =
                    remote->name() + ", " + std::to_string(apartMs) + " ms apart, repetition " + std::to_string(repetition);
                ASSERT_TRUE(show.settled(endPlaying)) << what << ": the show " << (controller.isPlaying() ? "plays" : "stands")
                                                      << ", the clock " << (controller.masterClock()->isRunning() ? "runs" : "stands");
                EXPECT_TRUE(remote->replies()) << what;
                EXPECT_EQ(fieldOf(show.transportInfo(), "status"), endPlaying ? "play" : "stopped") << what;
                // The movie's player agrees: a start handed off at the tick never runs on past
                // the stop that followed it.
                const auto current = controller.currentItem();
                if (MediaPlayer* player = current ? current->videoPlayer() : nullptr) {
                    EXPECT_EQ(player->rate() > 0.0f, endPlaying) << what << ": the movie's player";
                }
                // A slow machine (the sanitizer's build) plays on through the cues across the
                // repetitions: the stopped show goes back to its first cue, so that no pair meets
                // the show's own end.
                if (!endPlaying && current != firstCue) {
                    controller.jumpToItem(firstCue);
                    ASSERT_TRUE(waitFor([&] { return controller.currentItem() == firstCue && !controller.isPlaying(); }, 10))
                        << what << ": back on the first cue";
                }
            }
        }
    }
    show.remotes[0]->stop();
    show.settled(false);
}

// A HyperDeck timecode goto sent by a second controller while a clip goto is pending lands after
// it, in the new clip: the later command wins, every time.
TEST(RemoteGo, ATimecodeGotoAfterAPendingClipGotoWins)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote& deck = *show.remotes[1];
    constexpr int kIntoCueFrames = 10;
    for (const int target : {2, 5, 4, 2, 5}) {
        const auto cue = show.run.cue(target);
        const std::string what = "to " + cue->cueName().toStdString();
        deck.gotoCue(*cue);
        // The main thread held meanwhile: the server has taken the clip goto to it first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        show.monitor->send("goto: timecode: +00:00:00:" + std::to_string(kIntoCueFrames) + "\r\n");
        EXPECT_EQ(deck.reply(), "200 ok\r\n") << what;
        EXPECT_EQ(pumpedReply(*show.monitor), "200 ok\r\n") << what;
        // Both answered: the clip goto is in effect, and the timecode goto lands in its clip (a
        // movie's clock follows once its player has sought).
        ASSERT_EQ(controller.currentItem(), cue) << what;
        const auto intoCue = [&] {
            return show.frameOfTimecode(controller.masterClock()->clockSMPTETime()) -
                   show.frameOfTimecode(cue->originalItemStartSMPTETime());
        };
        EXPECT_TRUE(waitFor([&] { return intoCue() == kIntoCueFrames && frameOf(cue->currentCMTime().seconds()) == kIntoCueFrames; }, 5))
            << what << ": the show stands at " << controller.masterClock()->clockSMPTETime().toStdString() << ", the cue at "
            << cue->currentCMTime().seconds() << " s";
        EXPECT_EQ(controller.currentItem(), cue) << what;
        show.expectReportsAgree(*cue, what);
        if (HasFatalFailure())
            return;
    }
}

namespace {

// The pairs and triples of commands a show controller sends close together, and what the show
// then does: the last command decides. A jump stands by on its cue (the default jump behaviour).
enum class Pair { JumpPlay, JumpJump, GotoClipThenTimecode, StopPlay, LocatePlay, PlayJump, JumpPlayStop, StopJumpPlay };
struct PairKind {
    Pair pair;
    const char* name;
    bool endsPlaying;
    int commands = 2;
};
constexpr PairKind kPairs[] = {
    {Pair::JumpPlay, "jump+play", true},        {Pair::JumpJump, "jump+jump", false},
    {Pair::GotoClipThenTimecode, "goto clip+goto timecode", false},
    {Pair::StopPlay, "stop+play", true},        {Pair::LocatePlay, "locate+play", true},
    {Pair::PlayJump, "play+jump", false},
    {Pair::JumpPlayStop, "jump+play+stop", false, 3}, {Pair::StopJumpPlay, "stop+jump+play", true, 3},
};
// Onto movie B, the counter's audio cue and the still.
constexpr int kTargets[] = {2, 3, 4};
constexpr int kApartMs[] = {0, 1, 100, 1000};
constexpr int kGotoFrames = 10;
constexpr double kLocateInto = 0.4;

// Where a playing case's sound is judged once the recording ends.
struct HeardWindow {
    std::string what;
    int cue;
    std::int64_t fromNs;
};

}  // namespace

// Every pair and triple, 0, 1, 100 and 1000 ms apart, from a stopped and from a playing show, onto a movie,
// an audio cue and a still, each command from a surface of its own (OSC, one HyperDeck connection
// or another): the show ends as the last command asks, a playing cue's picture moves and its sound
// plays, and the clock, the cue, OSC feedback and transport info agree within a frame.
TEST(RemoteGo, CommandPairsEndAsTheLastAsks)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote& osc = *show.remotes[0];
    Remote& deck = *show.remotes[1];
    Remote otherDeck(Remote::HyperDeck, show.run, *show.feedback);
    Remote* const surfaces[][2] = {{&osc, &osc}, {&deck, &osc}, {&osc, &deck}, {&deck, &otherDeck}};
    PulseRecorder sound("stereo", 2);
    ASSERT_TRUE(sound.start()) << "the sink cannot be recorded";
    const std::int64_t recordedNs = monotonicNs();
    std::vector<HeardWindow> heard;
    int caseNumber = 0;
    for (const PairKind& kind : kPairs) {
        for (const bool fromPlaying : {false, true}) {
            for (std::size_t spacing = 0; spacing < std::size(kApartMs); ++spacing, ++caseNumber) {
                const int target = kTargets[caseNumber % std::size(kTargets)];
                // A signed timecode goto is HyperDeck's alone. At the same instant, only one
                // connection's commands have an order: the 0 ms pair comes over one.
                const bool gotoPair = kind.pair == Pair::GotoClipThenTimecode;
                Remote& first = gotoPair && kApartMs[spacing] == 0 ? deck : *surfaces[spacing][0];
                Remote& second = !gotoPair || surfaces[spacing][1] != &osc ? *surfaces[spacing][1]
                                 : kApartMs[spacing] == 0                  ? deck
                                                                           : otherDeck;
                const auto cue = show.run.cue(target);
                const std::string what = std::string(kind.name) + " onto " + cue->cueName().toStdString() + ", " +
                                         std::to_string(kApartMs[spacing]) + " ms apart, " +
                                         (fromPlaying ? "playing" : "stopped") + ", " + first.name() + " then " +
                                         second.name();
                // The show before the pair: on the target for stop+play, else on another cue.
                const int startCue = kind.pair == Pair::StopPlay ? target : target == 4 ? 5 : 4;
                deck.stop();
                ASSERT_TRUE(show.settled(false)) << what;
                EXPECT_TRUE(deck.replies()) << what;
                deck.gotoCue(*show.run.cue(startCue));
                EXPECT_TRUE(deck.replies()) << what;
                ASSERT_EQ(show.cueInEffect(), show.run.cue(startCue)) << what;
                if (fromPlaying) {
                    deck.play();
                    EXPECT_TRUE(deck.replies()) << what;
                    ASSERT_TRUE(show.settled(true)) << what;
                    pause(200);
                }
                const std::size_t before = show.run.output->count();
                const auto send = [&](Remote& remote, int step) {
                    const bool isFirst = step == 0;
                    switch (kind.pair) {
                    case Pair::JumpPlay:
                        isFirst ? remote.gotoCue(*cue) : remote.play();
                        break;
                    case Pair::JumpJump:
                        remote.gotoCue(isFirst ? *show.run.cue(1) : *cue);
                        break;
                    case Pair::GotoClipThenTimecode:
                        isFirst ? remote.gotoCue(*cue) : remote.gotoTimecode("+00:00:00:" + std::to_string(kGotoFrames));
                        break;
                    case Pair::StopPlay:
                        isFirst ? remote.stop() : remote.play();
                        break;
                    case Pair::LocatePlay:
                        if (isFirst) {
                            const auto clock = controller.masterClock();
                            remote.locate(clock->smpteRepresentationOfTime(
                                clock->secondsForSMPTEString(cue->originalItemStartSMPTETime()) + kLocateInto));
                        } else {
                            remote.play();
                        }
                        break;
                    case Pair::PlayJump:
                        isFirst ? remote.play() : remote.gotoCue(*cue);
                        break;
                    case Pair::JumpPlayStop:
                        step == 0 ? remote.gotoCue(*cue) : step == 1 ? remote.play() : remote.stop();
                        break;
                    case Pair::StopJumpPlay:
                        step == 0 ? remote.stop() : step == 1 ? remote.gotoCue(*cue) : remote.play();
                        break;
                    }
                };
                // A triple's third command comes over the first one's surface.
                std::int64_t firstSentNs = 0;
                for (int step = 0; step < kind.commands; ++step) {
                    if (step > 0 && kApartMs[spacing] == 1)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    else if (step > 0)
                        pause(kApartMs[spacing]);
                    send(step == 1 ? second : first, step);
                    if (step == 0)
                        firstSentNs = monotonicNs();
                }
                // Every HyperDeck command is answered, and only once in effect.
                EXPECT_TRUE(first.replies()) << what;
                EXPECT_TRUE(second.replies()) << what;
                const auto inEndState = [&] {
                    return controller.currentItem() == cue && controller.isPlaying() == kind.endsPlaying &&
                           controller.masterClock()->isRunning() == kind.endsPlaying;
                };
                ASSERT_TRUE(waitFor(inEndState, 10))
                    << what << ": the show " << (controller.isPlaying() ? "plays " : "stands on ")
                    << (controller.currentItem() ? controller.currentItem()->cueName().toStdString() : "nothing");
                // A locate plays a playing show on at once: the cue is heard from when it is seen
                // playing, as it may end before the later play's checks are done.
                const std::int64_t seenNs = monotonicNs() + 150'000'000;
                const bool playsOnFromLocate = kind.pair == Pair::LocatePlay && fromPlaying;
                // A play a second after a locate that played on finds the 2 s cue near its end,
                // which comes before the checks below are done: the cue has played on from the
                // locate for that second, and is heard half a second after the locate.
                if (playsOnFromLocate && kApartMs[spacing] >= 1000) {
                    if (timingChecked("the cue's pace over the second from the locate: the players decode several times slower")) {
                        EXPECT_GE(cue->currentCMTime().seconds(), kLocateInto + 0.8)
                            << what << ": the cue did not play on from the locate";
                    }
                    heard.push_back({what, target, firstSentNs + 500'000'000});
                    continue;
                }
                pause(300);
                ASSERT_TRUE(inEndState()) << what << ": the show left the state the last command asked for";
                if (!kind.endsPlaying) {
                    if (kind.pair == Pair::GotoClipThenTimecode) {
                        EXPECT_TRUE(waitFor([&] { return frameOf(cue->currentCMTime().seconds()) == kGotoFrames; }, 5))
                            << what << ": the cue stands at " << cue->currentCMTime().seconds() << " s";
                    }
                    show.expectReportsAgree(*cue, what);
                } else {
                    const double startedAt = cue->currentCMTime().seconds();
                    ASSERT_TRUE(waitFor([&] { return cue->currentCMTime().seconds() >= startedAt + 0.3; }, 5))
                        << what << ": the cue stands still at " << cue->currentCMTime().seconds() << " s";
                    const double byClock = show.clockIntoCue(*cue), byCue = cue->currentCMTime().seconds();
                    EXPECT_LE(std::abs(frameOf(byClock) - frameOf(byCue)), 1)
                        << what << ": the show time (" << byClock << " s) and the cue's time (" << byCue << " s) differ";
                    if (kind.pair == Pair::LocatePlay) {
                        EXPECT_GE(byCue, kLocateInto - kFrame) << what << ": the cue did not play from the located time";
                    } else if (kind.pair == Pair::JumpPlay || kind.pair == Pair::StopJumpPlay) {
                        EXPECT_LT(byCue, 1.5) << what << ": the cue did not play from its start";
                    }
                    const std::string info = show.transportInfo();
                    EXPECT_EQ(fieldOf(info, "status"), "play") << what << ": " << info;
                    EXPECT_EQ(fieldOf(info, "clip id"), std::to_string(target)) << what << ": " << info;
                    if (target == 2) {
                        std::string codes;
                        int low = 1000, high = -1;
                        for (std::size_t i = before; i < show.run.output->count(); ++i) {
                            const int code = show.run.output->at(i).code();
                            codes += std::to_string(code) + " ";
                            if (code >= 100 && code < 150)
                                low = std::min(low, code), high = std::max(high, code);
                        }
                        EXPECT_GE(high - low, 5) << what << ": the movie's picture did not move: " << codes;
                    } else if (target == 4) {
                        const ShownFrame last = show.run.output->at(show.run.output->count() - 1);
                        EXPECT_GT(last.body[0], 0.8f) << what << ": the still does not show";
                    }
                    heard.push_back({what, target, playsOnFromLocate ? seenNs : monotonicNs()});
                    pause(400);
                }
                std::printf("%s: in effect\n", what.c_str());
                if (HasFatalFailure())
                    return;
            }
        }
    }
    deck.stop();
    show.settled(false);
    EXPECT_TRUE(deck.replies());
    pause(300);  // the sink's latency
    // Each playing case's cue sounded in the 300 ms after it was seen to play: B's tone for the
    // movie, the counter for the audio cue (the still has no sound).
    const EndToEndSound::Timeline timeline = EndToEndSound::listen(sound.stop());
    for (const HeardWindow& window : heard) {
        if (window.cue == 4)
            continue;
        const long from = long(double(window.fromNs - recordedNs) * 1e-9 * EndToEndSound::kRate / EndToEndSound::kWindow);
        const long to = from + long(0.3 * EndToEndSound::kRate / EndToEndSound::kWindow);
        const EndToEndSound::Heard expected = window.cue == 2 ? EndToEndSound::Heard::B : EndToEndSound::Heard::Counter;
        long matching = 0;
        for (long w = std::max(0L, from); w < std::min(to, long(timeline.windows.size())); ++w)
            matching += timeline.windows[std::size_t(w)] == expected;
        EXPECT_GE(matching, (to - from) * 3 / 4) << window.what << ": its sound did not play";
    }
}

// A locate, from a stopped and from a playing show, into every kind of cue the show stands
// elsewhere from (a closed movie among them), over OSC and HyperDeck: the show lands on the
// located time of that cue and, when it was playing, plays on from there (into the cue after it
// too); the clock, the cue and transport info agree.
TEST(RemoteGo, LocatesIntoOtherCuesLandAndPlayOn)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    const auto clock = controller.masterClock();
    Remote& deck = *show.remotes[1];
    constexpr double kInto = 0.6;
    for (const auto& remote : show.remotes) {
        for (const bool fromPlaying : {false, true}) {
            for (const int target : {2, 3, 4}) {
                const auto cue = show.run.cue(target);
                // From the large still: the movie is not near it, so its players are closed.
                const int startCue = 5;
                const std::string what = remote->name() + " locate into " + cue->cueName().toStdString() + ", " +
                                         (fromPlaying ? "playing" : "stopped");
                deck.stop();
                ASSERT_TRUE(show.settled(false)) << what;
                EXPECT_TRUE(deck.replies()) << what;
                deck.gotoCue(*show.run.cue(startCue));
                EXPECT_TRUE(deck.replies()) << what;
                if (fromPlaying) {
                    deck.play();
                    EXPECT_TRUE(deck.replies()) << what;
                    ASSERT_TRUE(show.settled(true)) << what;
                }
                if (target == 2) {
                    EXPECT_TRUE(waitFor([&] { return !cue->hasOpenPlayers(); }, 5)) << what << ": the movie stays open";
                }
                const double locatedTo = clock->secondsForSMPTEString(cue->originalItemStartSMPTETime()) + kInto;
                remote->locate(clock->smpteRepresentationOfTime(locatedTo));
                EXPECT_TRUE(remote->replies()) << what;
                ASSERT_TRUE(waitFor([&] { return controller.currentItem() == cue && controller.isPlaying() == fromPlaying; }, 10))
                    << what << ": the show " << (controller.isPlaying() ? "plays " : "stands on ")
                    << (controller.currentItem() ? controller.currentItem()->cueName().toStdString() : "nothing") << " at "
                    << clock->clockSMPTETime().toStdString();
                if (!fromPlaying) {
                    EXPECT_TRUE(waitFor([&] { return std::abs(show.clockIntoCue(*cue) - kInto) < kFrame * 1.5; }, 5))
                        << what << ": the show stands at " << clock->clockSMPTETime().toStdString();
                    show.expectReportsAgree(*cue, what);
                } else {
                    // It plays on from the located time, not from the cue's start nor the line's.
                    ASSERT_TRUE(waitFor([&] { return cue->currentCMTime().seconds() >= kInto + 0.3; }, 5))
                        << what << ": the cue stands at " << cue->currentCMTime().seconds() << " s";
                    EXPECT_TRUE(clock->isRunning()) << what;
                    const double byClock = show.clockIntoCue(*cue), byCue = cue->currentCMTime().seconds();
                    EXPECT_GE(byClock, kInto) << what << ": the clock did not play on from the located time";
                    EXPECT_LE(std::abs(frameOf(byClock) - frameOf(byCue)), 1)
                        << what << ": the show time (" << byClock << " s) and the cue's time (" << byCue << " s) differ";
                    const std::string info = show.transportInfo();
                    EXPECT_EQ(fieldOf(info, "status"), "play") << what << ": " << info;
                    EXPECT_EQ(fieldOf(info, "clip id"), std::to_string(target)) << what << ": " << info;
                }
                std::printf("%s: in effect\n", what.c_str());
                if (HasFatalFailure())
                    return;
            }
        }
    }
    // A located movie follows on into the next cue.
    const auto movie = show.run.cue(2);
    deck.stop();
    ASSERT_TRUE(show.settled(false));
    EXPECT_TRUE(deck.replies());
    deck.play();
    EXPECT_TRUE(deck.replies());
    const double nearEnd = clock->secondsForSMPTEString(movie->itemEndSMPTETime()) - 0.5;
    deck.locate(clock->smpteRepresentationOfTime(nearEnd));
    EXPECT_TRUE(deck.replies());
    EXPECT_TRUE(waitFor([&] { return controller.currentItem() == show.run.cue(3) && controller.isPlaying(); }, 10))
        << "the located movie did not follow on: the show stands at " << clock->clockSMPTETime().toStdString();
    deck.stop();
    show.settled(false);
    EXPECT_TRUE(deck.replies());
}

// A stop sent after a backlog of jumps, from another surface, takes effect once the jump the
// backlog leads to is in effect: the show stands stopped on that cue, and every command is answered.
TEST(RemoteGo, AStopAfterABacklogOfJumpsEndsOnTheCueTheyLeadTo)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote& osc = *show.remotes[0];
    Remote& deck = *show.remotes[1];
    const int cueCount = int(controller.items()->size());
    for (const int backlog : {40, 1000}) {
        // OSC Next after Next, then a HyperDeck stop: the last cue, stopped.
        {
            const std::string what = std::to_string(backlog) + " OSC jumps, then a HyperDeck stop";
            deck.gotoCue(*show.run.cue(1));
            deck.play();
            EXPECT_TRUE(deck.replies()) << what;
            ASSERT_TRUE(show.settled(true)) << what;
            for (int i = 0; i < backlog; ++i) {
                show.run.osc.send("/kavio/jumpToNextCue", 1.0f);
                // The kernel holds a few hundred datagrams for the program's reader.
                if (i % 100 == 99)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const auto sent = std::chrono::steady_clock::now();
            show.monitor->send("stop\r\n");
            EXPECT_EQ(pumpedReply(*show.monitor), "200 ok\r\n") << what;
            const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            ASSERT_TRUE(show.settled(false)) << what;
            EXPECT_TRUE(osc.replies()) << what;
            // Answered once the show has stopped and the cut to the last cue is under way (a
            // crossover while stopped, when the global transition is on).
            EXPECT_TRUE(show.standsOn(*show.run.cue(cueCount))) << what;
            std::printf("%s: the stop answered after %.2f s\n", what.c_str(), answered);
        }
        // HyperDeck gotos in one write, then an OSC stop: the last goto's cue, stopped.
        {
            const std::string what = std::to_string(backlog) + " HyperDeck gotos, then an OSC stop";
            deck.play();
            EXPECT_TRUE(deck.replies()) << what;
            ASSERT_TRUE(show.settled(true)) << what;
            std::string gotos;
            for (int i = 0; i < backlog; ++i)
                gotos += "goto: clip id: " + std::to_string(i % 2 == 0 ? 4 : 2) + "\r\n";
            show.remotes[1]->deck()->send(gotos);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            osc.stop();
            EXPECT_TRUE(osc.replies()) << what;
            ASSERT_TRUE(show.settled(false)) << what;
            for (int i = 0; i < backlog; ++i)
                ASSERT_EQ(pumpedReply(*show.remotes[1]->deck()), "200 ok\r\n") << what << ", goto " << i;
            EXPECT_TRUE(show.standsOn(*show.run.cue(2))) << what;
            show.expectReportsAgree(*show.run.cue(2), what);
        }
        if (HasFatalFailure())
            return;
    }
}

// Controller A writes a goto and a play in one write; B's stop, sent later, is applied after
// both, however long A's goto takes: the show ends stopped on A's cue. The reverse ends playing.
TEST(RemoteGo, ALaterCommandFromAnotherConnectionIsAppliedAfterAnEarlierOnesWholeWrite)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote& deck = *show.remotes[1];
    Remote otherDeck(Remote::HyperDeck, show.run, *show.feedback);
    for (const int target : {2, 4, 5}) {
        for (const int apartMs : {0, 1, 100}) {
            const auto cue = show.run.cue(target);
            const std::string what = cue->cueName().toStdString() + ", " + std::to_string(apartMs) + " ms apart";
            deck.stop();
            ASSERT_TRUE(show.settled(false)) << what;
            EXPECT_TRUE(deck.replies()) << what;
            deck.gotoCue(*show.run.cue(target == 4 ? 1 : 4));
            EXPECT_TRUE(deck.replies()) << what;
            deck.deck()->send("goto: clip id: " + std::to_string(target) + "\r\nplay\r\n");
            if (apartMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
            otherDeck.stop();
            EXPECT_EQ(pumpedReply(*deck.deck()), "200 ok\r\n") << what;
            EXPECT_EQ(pumpedReply(*deck.deck()), "200 ok\r\n") << what;
            EXPECT_TRUE(otherDeck.replies()) << what;
            ASSERT_TRUE(show.settled(false)) << what << ": the later stop did not decide";
            EXPECT_TRUE(show.standsOn(*cue)) << what;
            // A client that writes and resets at once loses no command.
            {
                HyperDeckTestClient gone(ZelmoraServer::sharedServer().port());
                gone.send("goto: clip id: " + std::to_string(target == 2 ? 4 : 2) + "\r\nplay\r\n");
                gone.reset();
            }
            EXPECT_TRUE(waitFor([&] { return controller.currentItem() == show.run.cue(target == 2 ? 4 : 2) && controller.isPlaying(); }, 10))
                << what << ": the commands of a client that reset were lost";
            if (HasFatalFailure())
                return;
        }
    }
    deck.stop();
    show.settled(false);
    EXPECT_TRUE(deck.replies());
}

// What the network link tells a backup while OSC plays cues by index and a remote stops them:
// each command names the cue the show plays, at the time it stands on in that cue, also when
// the GO crosses over and so starts the clock while the cue it leaves is still current.
TEST(RemoteGo, TheNetworkLinkNamesTheCueThatPlays)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    std::mutex mutex;
    std::vector<KavioNMCCueCommand> sent;
    KavioNMCManager::sharedManager().setCueCommandObserver([&](const KavioNMCCueCommand& command) {
        std::lock_guard lock(mutex);
        sent.push_back(command);
    });
    const auto takeSent = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    };
    for (const std::uint64_t index : {2, 3, 1}) {
        const std::string what = "/kavio/playCueAtIndex " + std::to_string(index);
        std::vector<char> datagram;
        putOSCString(datagram, "/kavio/playCueAtIndex");
        putOSCString(datagram, ",i");
        for (const int shift : {24, 16, 8, 0})
            datagram.push_back(char((index >> shift) & 0xFF));
        show.run.osc.send(datagram);
        ASSERT_TRUE(waitFor([&] { return controller.isPlaying() && controller.currentItem()->index() == index; }, 10))
            << what;
        waitFor([] { return false; }, 0.5);
        show.remotes[1]->stop();
        EXPECT_TRUE(show.remotes[1]->replies()) << what;
        ASSERT_TRUE(show.settled(false)) << what;
        const auto cue = controller.currentItem();
        waitFor([] { return false; }, 0.3);
        const std::vector<KavioNMCCueCommand> commands = takeSent();
        // The next case starts where this one stood: on the cue it followed on to, it would play
        // that one on from there instead of jumping to it.
        if (cue->index() != index &&
            !timingChecked("the stop within the 2 s cue: the sanitizer's commands can come after its follow-on"))
            break;
        ASSERT_EQ(cue->index(), index) << what;
        std::string told;
        for (const auto& c : commands)
            told += std::to_string(int(c.command)) + " " + c.smpteTime.toStdString() + " cue " + std::to_string(c.cue) + "; ";
        ASSERT_EQ(commands.size(), 3u) << what << ": " << told;
        EXPECT_EQ(commands[0].command, KavioNetworkLinkCommandJumpToCueAndPlay) << what << ": " << told;
        EXPECT_EQ(commands[1].command, KavioNetworkLinkCommandBackupPlay) << what << ": " << told;
        EXPECT_EQ(commands[2].command, KavioNetworkLinkCommandBackupStop) << what << ": " << told;
        for (const auto& c : commands)
            EXPECT_EQ(c.cue, index) << what << ": " << told;
        // The play from the cue's start, the stop where the cue stands.
        const auto clock = controller.masterClock();
        EXPECT_LE(clock->secondsForSMPTEString(commands[1].smpteTime), 2 * kFrame) << what << ": " << told;
        EXPECT_NEAR(clock->secondsForSMPTEString(commands[2].smpteTime), cue->currentCMTime().seconds(), 1.5 * kFrame)
            << what << ": " << told;
    }
    KavioNMCManager::sharedManager().setCueCommandObserver({});
}

namespace {

// What a controller sends first while the show plays, and what another sends after it.
enum class First { Locate, Jump, Go };
enum class Last { Stop, Play, Locate };
struct LastWordCase {
    First first;
    Last last;
    int apartMs;
};

const char* nameOf(First first) { return first == First::Locate ? "locate" : first == First::Jump ? "jump" : "GO"; }
const char* nameOf(Last last) { return last == Last::Stop ? "stop" : last == Last::Play ? "play" : "locate"; }

// The surface that sends the last command of a row: a remote, a MIDI source or the network
// link's master.
struct LastWordSurface {
    std::string name;
    // Sends the command (a locate to `timecode`).
    std::function<void(Last, const QString& timecode)> send;
    // Every reply due, false when one was no "200 ok"; true at once for a surface without.
    std::function<bool()> replies;
    // Its replies come once its commands are in effect: the clock is judged then.
    bool answers = true;
    // Readies the surface before the row's first command (the link's master stands as the row
    // needs it); may be empty.
    std::function<void(const LastWordCase&)> prepare;
    // Where the last stop asks the show to stand (the cue and the frame on the show's line), when
    // it names a place: the link's master stops where it stood.
    std::optional<std::pair<int, std::int64_t>> stopsAt;
};

LastWordSurface lastWordFrom(Remote& remote)
{
    return {remote.name(),
            [&remote](Last last, const QString& timecode) {
                last == Last::Stop ? remote.stop() : last == Last::Play ? remote.play() : remote.locate(timecode);
            },
            [&remote] { return remote.replies(); },
            true,
            {},
            std::nullopt};
}

// Plays one row from a playing show: `c.first` from `one`, `c.last` from `other` `c.apartMs`
// later. The show ends as the last command asks and stays so (a stop taken while a locate lands
// is not undone by the landing's restart), every command answered is answered "200 ok" once in
// effect, and transport info agrees.
void playLastWordCase(RemoteShow& show, Remote& one, LastWordSurface& other, const LastWordCase& c)
{
    KavioVideoItemManager& controller = show.controller();
    Remote& deck = *show.remotes[1];
    const auto clock = controller.masterClock();
    const auto timeInto = [&](int cue, double seconds) {
        return clock->smpteRepresentationOfTime(
            clock->secondsForSMPTEString(show.run.cue(cue)->originalItemStartSMPTETime()) + seconds);
    };
    // The first locate late into the long-GOP movie (it lands a while later), the last into movie
    // B; the jump and the GO to B (which plays on for 6 s: the show's end is not met).
    const QString firstLocate = timeInto(6, 6.0), lastLocate = timeInto(2, 0.5);
    const std::string what = std::string(nameOf(c.first)) + " then " + nameOf(c.last) + ", " +
                             std::to_string(c.apartMs) + " ms apart, " + one.name() + " then " + other.name;
    deck.stop();
    ASSERT_TRUE(show.settled(false)) << what;
    deck.gotoCue(*show.run.cue(1));
    deck.play();
    EXPECT_TRUE(deck.replies()) << what;
    ASSERT_TRUE(show.settled(true)) << what;
    if (other.prepare)
        other.prepare(c);
    pause(300);
    switch (c.first) {
    case First::Locate:
        one.locate(firstLocate);
        break;
    case First::Jump:
        one.gotoCue(*show.run.cue(2));
        break;
    case First::Go:
        one.go(*show.run.cue(2));
        break;
    }
    pause(c.apartMs);
    const auto lastSent = std::chrono::steady_clock::now();
    other.stopsAt.reset();
    other.send(c.last, lastLocate);
    EXPECT_TRUE(other.replies()) << what;
    const double lastAnswered = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastSent).count();
    // Answered once in effect: a stop has stopped the clock, a play has started it.
    if (other.answers && c.last != Last::Locate)
        EXPECT_EQ(clock->isRunning(), c.last == Last::Play) << what << ": the clock when the last command was answered";
    EXPECT_TRUE(one.replies()) << what;
    // A jump stands by on its cue: the show is stopped when the last command comes after it.
    const bool playingBeforeLast = c.first != First::Jump;
    const bool endsPlaying = c.last == Last::Play || (c.last == Last::Locate && playingBeforeLast);
    const auto stopsAt = other.stopsAt;
    // A show that plays on from the last locate may follow on past movie B meanwhile.
    const auto inEndState = [&] {
        const auto current = controller.currentItem();
        if (stopsAt && (int(current->index()) != stopsAt->first ||
                        std::abs(show.frameOfTimecode(clock->clockSMPTETime()) - stopsAt->second) > 1))
            return false;
        return controller.isPlaying() == endsPlaying && clock->isRunning() == endsPlaying &&
               (c.last != Last::Locate || current == show.run.cue(2) || (endsPlaying && current->index() > 2));
    };
    const std::string asked = stopsAt ? " (asked to stand on cue " + std::to_string(stopsAt->first) + " at frame " +
                                            std::to_string(stopsAt->second) + ")"
                                      : "";
    ASSERT_TRUE(waitFor(inEndState, 10)) << what << ": the show " << (controller.isPlaying() ? "plays" : "stands")
                                         << " on cue " << controller.currentItem()->index() << " at "
                                         << clock->clockSMPTETime().toStdString() << asked;
    // Without replies, the show is judged once the commands taken are in effect: a stop that ends
    // a jump's crossover stands first where it came, then where the jump leads.
    if (!other.answers) {
        const auto inEffect = std::make_shared<bool>(false);
        controller.performWhenTransportCommandsInEffect([inEffect](bool) { *inEffect = true; });
        ASSERT_TRUE(waitFor([&] { return *inEffect; }, 20)) << what << ": the commands were not in effect within 20 s";
        ASSERT_TRUE(waitFor(inEndState, 10)) << what << ": the show left the state the last command asked for";
    }
    const QString standsAt = clock->clockSMPTETime();
    // Whatever the commands left pending (a locate's landing, a jump's end) has come by then.
    pause(1500);
    ASSERT_TRUE(inEndState()) << what << ": the show left the state the last command asked for, now on cue "
                              << controller.currentItem()->index() << " at " << clock->clockSMPTETime().toStdString()
                              << asked;
    if (!endsPlaying) {
        EXPECT_EQ(clock->clockSMPTETime(), standsAt) << what << ": the stopped show moved";
        if (c.last == Last::Locate)
            EXPECT_EQ(show.frameOfTimecode(standsAt), show.frameOfTimecode(lastLocate)) << what;
    } else if (c.last == Last::Locate) {
        EXPECT_GE(show.clockIntoCue(*show.run.cue(2)), 0.5 + 1.0) << what << ": the show did not play on from the locate";
    }
    const std::string info = show.transportInfo();
    EXPECT_EQ(fieldOf(info, "status"), endsPlaying ? "play" : "stopped") << what << ": " << info;
    if (!endsPlaying)  // a playing show may follow on between the two reads
        EXPECT_EQ(fieldOf(info, "clip id"), std::to_string(controller.currentItem()->index())) << what << ": " << info;
    std::printf("%s: the last %s after %.2f s, ends %s at %s\n", what.c_str(), other.answers ? "answered" : "sent",
                lastAnswered, endsPlaying ? "playing" : "stopped", clock->clockSMPTETime().toStdString().c_str());
}

}  // namespace

// A locate, a jump or a GO while the show plays, then a stop, a play or a locate from another
// remote 0, 50, 300 and 2,000 ms later, each row as playLastWordCase judges it.
TEST(RemoteGo, TheLastCommandDecidesAfterALocateJumpOrGoWhilePlaying)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show, true);
    Remote& osc = *show.remotes[0];
    Remote& deck = *show.remotes[1];
    Remote otherDeck(Remote::HyperDeck, show.run, *show.feedback);
    Remote* const surfaces[][2] = {{&deck, &osc}, {&osc, &deck}, {&deck, &otherDeck}};
    int caseNumber = 0;
    for (const First first : {First::Locate, First::Jump, First::Go})
        for (const Last last : {Last::Stop, Last::Play, Last::Locate})
            for (const int apartMs : {0, 50, 300, 2000}) {
                Remote& one = *surfaces[caseNumber % std::size(surfaces)][0];
                LastWordSurface other = lastWordFrom(*surfaces[caseNumber % std::size(surfaces)][1]);
                ++caseNumber;
                playLastWordCase(show, one, other, {first, last, apartMs});
                if (HasFatalFailure())
                    return;
            }
    deck.stop();
    show.settled(false);
    EXPECT_TRUE(deck.replies());
}

namespace {

// The surfaces without replies that send the last word: MSC, MMC and the note triggers from a
// client of the test's JACK server, and the network link's master.
enum class PeerSurface { MSC, MMC, Note, Link };

std::string nameOf(PeerSurface surface)
{
    return surface == PeerSurface::MSC ? "MSC" : surface == PeerSurface::MMC ? "MMC" : surface == PeerSurface::Note ? "Note" : "Link";
}

const JackTestPeers::Bytes kMMCStop{0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}, kMMCPlay{0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7};
// The triggers bound on channel 1: Start on note 60, Stop on 61.
const JackTestPeers::Bytes kStartNote{0x90, 60, 100}, kStopNote{0x90, 61, 100};

class LastWordFromPeers : public testing::TestWithParam<PeerSurface> {};

}  // namespace

// The rows of the table above with a MIDI Show Control STOP or GO, an MMC stop or play, a Stop or
// Start note, or the network link master's stop or play as the last word, after a locate, a jump
// or a GO from OSC or HyperDeck. The link's master stops where its own show stood: the program,
// its backup, stands there.
TEST_P(LastWordFromPeers, TheLastCommandDecidesAfterALocateJumpOrGoWhilePlaying)
{
    const PeerSurface surface = GetParam();
    std::string noJack;
    if (surface != PeerSurface::Link && !JackTestServer::ensureRunning(&noJack))
        GTEST_SKIP() << noJack;
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show, true);
    KavioVideoItemManager& controller = show.controller();
    AppDelegate& app = show.run.app();
    LastWordSurface other{nameOf(surface), {}, [] { return true; }, false, {}, std::nullopt};
    std::unique_ptr<JackTestPeers::Peer> peer;
    std::unique_ptr<QVTMIDIManager> midi;
    const auto noMIDI = qScopeGuard([&] { app.setMIDIManager(nullptr); });
    std::unique_ptr<LinkMaster> master;
    const auto noLink = qScopeGuard([&] {
        if (master)
            LinkMaster::leave();
    });
    if (surface == PeerSurface::Link) {
        master = std::make_unique<LinkMaster>(controller);
        ASSERT_TRUE(master->listening()) << "the link's port is taken";
        master->beFollowed();
        if (HasFatalFailure())
            return;
        // The master stands as the show did before the row: a stop is sent by a playing master, a
        // play by a stopped one, each naming where the master stands.
        other.prepare = [&](const LastWordCase& c) { master->standAt(1, 0.0, c.last == Last::Stop); };
        other.send = [&](Last last, const QString&) {
            if (last == Last::Play) {
                EXPECT_TRUE(master->play());
                return;
            }
            master->stop();
            other.stopsAt = {{master->cue(), show.frameOfTimecode(controller.masterClock()->smpteRepresentationOfTime(
                                                  *master->standsAt()))}};
        };
    } else {
        // MIDI from a client of the test's JACK server, chosen as the program's source of the kind.
        peer = std::make_unique<JackTestPeers::Peer>();
        ASSERT_TRUE(peer->ok());
        midi = QVTMIDIManager::createWithBackend(makeJackMidiBackend());
        ASSERT_TRUE(midi);
        midi->setMidiKitNotificationCenter(QVTMIDIManager::sharedManager()->midiKitNotificationCenter());
        midi->startManagerWithName(QStringLiteral("Kavio"));
        app.setMIDIManager(midi.get());
        const AppDelegateOutlets& o = app.outlets();
        chooseItemWithTitle(surface == PeerSurface::MSC   ? o.mscSourcePopup
                            : surface == PeerSurface::MMC ? o.mmcSourcePopup
                                                          : o.midiSourcePopup,
                            QStringLiteral("peer:out"));
        if (surface == PeerSurface::Note) {
            o.midiStartField->setStringValue(QStringLiteral("Ch:1 Note:60"));
            o.midiStopField->setStringValue(QStringLiteral("Ch:1 Note:61"));
            app.triggerFieldsChanged();
        }
        const JackTestPeers::Bytes stop = surface == PeerSurface::MSC ? kMSCStop : surface == PeerSurface::MMC ? kMMCStop : kStopNote;
        const JackTestPeers::Bytes play = surface == PeerSurface::MSC ? mscGo({}) : surface == PeerSurface::MMC ? kMMCPlay : kStartNote;
        other.send = [&peer, stop, play](Last last, const QString&) { peer->send(last == Last::Stop ? stop : play); };
        // The port's connection reaches the server's graph some cycles after it is made.
        for (int probe = 0; probe < 20 && !controller.isPlaying(); ++probe) {
            peer->send(play);
            waitFor([&] { return controller.isPlaying(); }, 1);
        }
        ASSERT_TRUE(controller.isPlaying()) << "the peer's " << other.name << " never reached the program";
    }
    Remote* const firsts[] = {show.remotes[1].get(), show.remotes[0].get()};
    int caseNumber = 0;
    for (const First first : {First::Locate, First::Jump, First::Go})
        for (const Last last : {Last::Stop, Last::Play})
            for (const int apartMs : {0, 50, 300, 2000}) {
                playLastWordCase(show, *firsts[caseNumber++ % std::size(firsts)], other, {first, last, apartMs});
                if (HasFatalFailure())
                    return;
            }
}

INSTANTIATE_TEST_SUITE_P(RemoteGo, LastWordFromPeers,
                         testing::Values(PeerSurface::MSC, PeerSurface::MMC, PeerSurface::Note, PeerSurface::Link),
                         [](const testing::TestParamInfo<PeerSurface>& info) { return nameOf(info.param); });

// A signed goto that comes while a jump's crossover longer than twice the command bound runs
// cannot be in effect in time: it waits its turn for the bound, is applied, and at its own bound
// is answered "108 internal error", never "200 ok"; nothing of it is carried out after that
// answer (the show the jump stands by does not play), and the next commands are taken.
TEST(RemoteGo, AGotoNotInEffectWithinTheBoundIsAnsweredAsFailed)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    // The still held for a minute, so that it takes a crossover of 25 s.
    QVariantMap root = showProject(run.media);
    QVariantMap playlist = root.value("playlistData").toMap();
    QVariantMap still = playlist.value("4").toMap();
    still.insert("duration", 60.0f);
    playlist.insert("4", still);
    root.insert("playlistData", playlist);
    const QString project = run.env.dir.filePath("LongCrossover.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    if (HasFatalFailure())
        return;
    KavioVideoItemManager& controller = run.controller();
    const auto clock = controller.masterClock();
    const KavioButtonInterface* crossover = run.app().globalTransitionButton();
    ASSERT_TRUE(crossover && crossover->state() == 1) << "the show's global transition is off";
    constexpr double kBound = KavioVideoItemManager::kTransportCommandWaitSeconds;
    const double kCrossover = 2 * kBound + 5.0;
    run.cue(4)->setTransitionTime(kCrossover);
    ASSERT_EQ(run.cue(4)->transitionTime(), kCrossover);
    ASSERT_TRUE(waitFor([] { return ZelmoraServer::sharedServer().port() != 0; }, 10)) << "the HyperDeck server does not listen";
    HyperDeckTestClient deck(ZelmoraServer::sharedServer().port()), other(ZelmoraServer::sharedServer().port());
    ASSERT_FALSE(pumpedReply(deck).empty()) << "no HyperDeck greeting";
    ASSERT_FALSE(pumpedReply(other).empty()) << "no HyperDeck greeting";
    ASSERT_EQ(pumpedCommand(deck, "play"), "200 ok\r\n");
    ASSERT_TRUE(waitFor([&] { return controller.isPlaying() && clock->isRunning(); }, 10)) << "the show does not play";
    pause(300);
    // The jump's crossover to the still is in effect, and answered, once it began.
    ASSERT_EQ(pumpedCommand(deck, "goto: clip id: 4"), "200 ok\r\n");
    ASSERT_TRUE(controller.isProcessingGlobalTransition()) << "the goto was answered before its crossover began";
    const auto sent = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(); };
    other.send("goto: timecode: +00:00:01:00\r\n");
    std::string reply;
    ASSERT_TRUE(waitFor([&] { return !(reply = other.takeReply()).empty(); }, 2 * kBound + 10))
        << "the goto was never answered";
    const double answered = since();
    EXPECT_EQ(reply, "108 internal error\r\n") << "answered after " << answered << " s";
    EXPECT_GE(answered, kBound) << "answered before the bound";
    EXPECT_TRUE(controller.isProcessingGlobalTransition()) << "the crossover ended before the goto was answered";
    // The jump stands by on the still once its crossover is over, and the failed goto is not
    // carried out late: from the answer on, the show does not play (the locate's restart is
    // not made), through the crossover's end and a second after it.
    std::optional<double> playedAfter;
    const bool ended = waitFor([&] {
        if (!playedAfter && (clock->isRunning() || controller.isPlaying()))
            playedAfter = since();
        return !controller.isProcessingGlobalTransition() && since() >= kCrossover + 1.0;
    }, kCrossover + 10);
    EXPECT_TRUE(ended) << "the crossover did not end";
    EXPECT_FALSE(playedAfter) << "the show played " << playedAfter.value_or(0.0) << " s after the goto was sent";
    EXPECT_EQ(controller.currentItem(), run.cue(4));
    const std::string info = pumpedCommand(other, "transport info");
    EXPECT_EQ(fieldOf(info, "status"), "stopped") << info;
    EXPECT_EQ(fieldOf(info, "clip id"), "4") << info;
    // The next commands are taken as ever.
    EXPECT_EQ(pumpedCommand(deck, "play"), "200 ok\r\n");
    EXPECT_TRUE(clock->isRunning());
    EXPECT_EQ(pumpedCommand(deck, "stop"), "200 ok\r\n");
    EXPECT_FALSE(clock->isRunning());
    std::printf("a goto during a %.0f s crossover was answered \"%s\" after %.2f s\n", kCrossover,
                reply.substr(0, reply.size() - 2).c_str(), answered);
}

// Floods of gotos from several controllers at once, each ending on one clip, then one more goto
// from another controller once the floods are written: the show ends on the clip the last goto
// to arrive names, and every goto is answered "200 ok" (they fold as they arrive: none waits for
// a turn it could be refused).
TEST(RemoteGo, AFloodOfGotosFromSeveralControllersEndsOnTheLastGoto)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    const std::uint16_t port = ZelmoraServer::sharedServer().port();
    struct Flood {
        int connections, gotos, floodsEndOn, lastClip;  // lastClip 0: none after the floods
    };
    for (const Flood& flood : {Flood{4, 10000, 2, 0}, Flood{1, 6000, 3, 4}}) {
        const std::string what = std::to_string(flood.connections) + " x " + std::to_string(flood.gotos) +
                                 " gotos ending on clip " + std::to_string(flood.floodsEndOn) +
                                 (flood.lastClip ? ", then goto clip " + std::to_string(flood.lastClip) : "");
        std::vector<std::unique_ptr<HyperDeckTestClient>> decks;
        std::vector<std::thread> readers;
        std::atomic<int> ok{0}, other{0}, written{0};
        for (int i = 0; i <= flood.connections; ++i) {
            decks.push_back(std::make_unique<HyperDeckTestClient>(port));
            ASSERT_FALSE(decks.back()->reply().empty()) << what << ": no greeting";
        }
        // Each flooding connection's gotos in one write, its replies read by a thread of its own
        // while the main queue runs here.
        for (int i = 0; i < flood.connections; ++i) {
            HyperDeckTestClient& deck = *decks[std::size_t(i)];
            readers.emplace_back([&deck, &ok, &other, &written, flood, i] {
                std::string gotos;
                for (int k = 1; k < flood.gotos; ++k)
                    gotos += "goto: clip id: " + std::to_string(1 + (k + i) % 5) + "\r\n";
                gotos += "goto: clip id: " + std::to_string(flood.floodsEndOn) + "\r\n";
                std::thread writer([&] {
                    deck.send(gotos);
                    ++written;
                });
                for (int k = 0; k < flood.gotos; ++k) {
                    const std::string reply = deck.reply();
                    if (reply.empty())
                        break;
                    ++(reply == "200 ok\r\n" ? ok : other);
                }
                writer.join();
            });
        }
        int expected = flood.floodsEndOn;
        std::string lastReply = "200 ok\r\n";
        if (flood.lastClip) {
            // Sent once the floods have reached the server.
            ASSERT_TRUE(waitFor([&] { return written == flood.connections; }, 60)) << what;
            pause(300);
            decks.back()->send("goto: clip id: " + std::to_string(flood.lastClip) + "\r\n");
            expected = flood.lastClip;
        }
        EXPECT_TRUE(waitFor([&] {
            return ok + other == flood.connections * flood.gotos &&
                   (!flood.lastClip || !(lastReply = decks.back()->takeReply()).empty());
        }, 120)) << what << ": " << ok << " ok and " << other << " other replies";
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(other.load(), 0) << what << ": gotos answered other than 200 ok";
        EXPECT_EQ(lastReply, "200 ok\r\n") << what;
        EXPECT_TRUE(show.standsOn(*show.run.cue(expected))) << what;
        EXPECT_EQ(fieldOf(show.transportInfo(), "clip id"), std::to_string(expected)) << what;
        if (HasFatalFailure())
            return;
    }
}

// Commands the program cannot take in their turn are answered as failed, never "200 ok": a
// flood of signed timecode gotos (each counts from where the one before it left the show, so
// none replaces another) past what may wait is refused beyond the bound while the main thread is
// held; the later ones are answered "108 internal error" and the log says so once.
TEST(RemoteGo, CommandsRefusedByTheBoundAreAnsweredAsFailed)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    Remote& deck = *show.remotes[1];
    deck.gotoCue(*show.run.cue(5));
    EXPECT_TRUE(deck.replies());
    constexpr int kGotos = int(KavioVideoItemManager::kMaxTransportCommands) + 1000;
    HyperDeckTestClient& client = *deck.deck();
    std::string gotos;
    for (int k = 0; k < kGotos; ++k)
        gotos += k % 2 == 0 ? "goto: timecode: +00:00:00:01\r\n" : "goto: timecode: -00:00:00:01\r\n";
    std::atomic<int> ok{0}, failed{0}, other{0};
    std::thread reader([&] {
        std::thread writer([&] { client.send(gotos); });
        for (int k = 0; k < kGotos; ++k) {
            const std::string reply = client.reply();
            if (reply.empty())
                break;
            ++(reply == "200 ok\r\n" ? ok : reply == "108 internal error\r\n" ? failed : other);
        }
        writer.join();
    });
    // The main thread held while the server hands them on: they wait for it all at once.
    keepMainThreadBusy(3000);
    EXPECT_TRUE(waitFor([&] { return ok + failed + other == kGotos; }, 120))
        << ok << " ok, " << failed << " failed, " << other << " other replies";
    reader.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(failed.load(), 0) << "no goto was refused: the bound was not reached";
    EXPECT_GE(ok.load(), int(KavioVideoItemManager::kMaxTransportCommands)) << "gotos within the bound were refused";
    // The show takes commands again: the next is answered as done.
    EXPECT_EQ(pumpedCommand(client, "goto: clip id: 2"), "200 ok\r\n");
    EXPECT_TRUE(show.standsOn(*show.run.cue(2)));
}

namespace {

// What the last commands ask of the show: a small model of the transport, checked against the
// program after random sequences of commands.
struct ShowModel {
    int cue = 1;                     // the cue the show stands on or plays (1-based)
    bool cueKnown = true;            // false once a playing show was stopped: it may have followed on
    bool playing = false;
    std::optional<std::int64_t> at;  // the frame a stopped show stands at, when known
};

enum class Step { Jump, Go, Play, Stop, Locate };
struct SequenceStep {
    Step step;
    int surface;      // 0 OSC, 1 HyperDeck A, 2 HyperDeck B, 3 MIDI, 4 the network link's master
    int cue;          // a jump's or a GO's, or the located cue
    double intoCue;   // a locate's time into its cue
    int gapMs;        // before the step
};

constexpr int kMIDISurface = 3;
constexpr int kLinkSurface = 4;

std::string describe(const std::vector<SequenceStep>& steps)
{
    static const char* const kSteps[] = {"jump", "GO", "play", "stop", "locate"};
    static const char* const kSurfaces[] = {"OSC", "HyperDeck A", "HyperDeck B", "MIDI", "link"};
    std::string text;
    for (const SequenceStep& s : steps) {
        text += "[" + std::to_string(s.gapMs) + " ms] " + kSteps[int(s.step)] + " on " + kSurfaces[s.surface];
        if (s.step == Step::Jump || s.step == Step::Go || s.step == Step::Locate)
            text += " cue " + std::to_string(s.cue);
        if (s.step == Step::Locate)
            text += " +" + std::to_string(s.intoCue) + " s";
        text += "; ";
    }
    return text;
}

// The sequences' run length: KAVIO_SEQUENCES (a long run under load is a bench mode of this
// test), else `fallback`; and the seed: KAVIO_SEQUENCE_SEED, else the time.
int sequenceCount(int fallback)
{
    const char* count = std::getenv("KAVIO_SEQUENCES");
    return count ? std::max(1, std::atoi(count)) : fallback;
}

// KAVIO_SEQUENCE: the one sequence of the seed's run to play, to replay a failure alone.
std::optional<int> onlySequence()
{
    const char* only = std::getenv("KAVIO_SEQUENCE");
    return only ? std::optional(std::atoi(only)) : std::nullopt;
}

// Every command the program has taken so far is in effect, within `seconds`. Asked from a thread
// of its own, as a surface's thread asks: the ask takes its turn on the main thread after the
// commands such threads handed over before it.
bool commandsInEffect(KavioVideoItemManager& controller, double seconds)
{
    const auto inEffect = std::make_shared<std::atomic<bool>>(false);
    std::thread([&controller, inEffect] {
        controller.performWhenTransportCommandsInEffect([inEffect](bool) { *inEffect = true; });
    }).join();
    return waitFor([&] { return inEffect->load(); }, seconds);
}

// What a stopped movie cue has to show, read as the render pass reads it: the frame it would
// draw, whether its player has one at its own time, and the read-ahead ring's frames. Tells a
// frame never decoded from a picture not redrawn.
std::string movieFramesOf(KavioVideoItem& cue)
{
    const auto seconds = [](const MediaTime& time) { return std::to_string(time.seconds()); };
    std::string text;
    cue.onPixelBufferQueue([&] {
        const auto frame = cue.pixelBufferCopy();
        text = "; its frame: " + (frame ? seconds(frame->presentationTime()) + " s" : std::string("none"));
        KavioPlayerItemVideoOutput* output = cue.videoOutput();
        if (!output)
            return;
        KavioPlayerFrameOutput& source = output->realVideoOutput();
        MediaTime shown = MediaTime::invalid();
        const bool decoded = source.copyFrameForItemTime(source.currentTime(), &shown) != nullptr;
        text += "; the player's frame there: " + (decoded ? seconds(shown) + " s" : std::string("none")) + "; the ring";
        if (!output->ringEnabled())
            text += " (off)";
        for (int slot = 0; slot < 3; ++slot)
            text += " " + (output->pixelBuffer(slot) ? seconds(output->pixelBufferTime(slot)) : std::string("-")) +
                    (slot == output->bufferIndex() ? "*" : "");
    });
    return text;
}

std::uint64_t sequenceSeed(int part)
{
    const char* seed = std::getenv("KAVIO_SEQUENCE_SEED");
    return (seed ? std::strtoull(seed, nullptr, 10) : std::uint64_t(monotonicNs())) + std::uint64_t(part);
}

// A step of the network link's master and what it asks of the program, its backup: a jump or a
// GO as from any surface; a play or a stop the master makes only while stopped or playing, and a
// stop names the cue and time where the master stopped; the clock's locate is not the backup's.
void linkStep(LinkMaster& master, const SequenceStep& s, ShowModel& model, RemoteShow& show)
{
    const auto clock = show.controller().masterClock();
    switch (s.step) {
    case Step::Jump:
        master.jumpTo(s.cue);
        model = {s.cue, true, false, show.frameOfTimecode(show.run.cue(s.cue)->originalItemStartSMPTETime())};
        break;
    case Step::Go:
        master.playCue(s.cue);
        model = {s.cue, true, true, std::nullopt};
        break;
    case Step::Play:
        if (master.play())
            model = {master.cue(), true, true, std::nullopt};
        break;
    case Step::Stop:
        if (master.playing()) {
            master.stop();
            model = {master.cue(), true, false, show.frameOfTimecode(clock->smpteRepresentationOfTime(*master.standsAt()))};
        }
        break;
    case Step::Locate:
        master.locate(s.cue, s.intoCue);
        break;
    }
}

// The show's frames from B's start to the end of A's dissolve into it.
struct Dissolve {
    std::int64_t startB, end;
    explicit Dissolve(RemoteShow& show)
        : startB(show.frameOfTimecode(show.run.cue(2)->originalItemStartSMPTETime())),
          end(startB + std::lround(show.run.cue(1)->transitionTime() / kFrame))
    {
    }
    bool covers(std::int64_t frame) const { return frame >= startB && frame < end; }
};

// Whether the output's `code` shows cue `cue` (1-based) with the show's clock at `clockFrame`:
// movie A's bar code counts its frames from 0, B's from 100. B starts as A's last 0.92 s
// dissolve into it begins: there a mix (no code) or either movie may show. The orange still shows
// no code (a black picture would show 0); the large still holds its own. The audio cue has no
// picture of its own to judge. The frame itself is not judged: a playing picture may trail the
// clock on a loaded machine.
bool showsCue(RemoteShow& show, int cue, std::int64_t clockFrame, int code)
{
    const bool dissolving = (cue == 1 || cue == 2) && Dissolve(show).covers(clockFrame);
    const auto ofMovie = [&](int base) { return code >= base && code < base + 50; };
    switch (cue) {
    case 1:
        return ofMovie(0) || (dissolving && (code == -1 || ofMovie(100)));
    case 2:
        return ofMovie(100) || (dissolving && (code == -1 || ofMovie(0)));
    case 4:
        return code == -1;
    case 5:
        return code == kLargeStillCode;
    default:
        return true;
    }
}

// Whether a stopped show's picture `code` is what cue `cue` (1-based) shows with the show's clock
// standing at `clockFrame`: a movie's own frame there, within a frame either way (in A's dissolve
// into B, a mix or either movie's frame); other cues as showsCue() judges them.
bool showsStoppedCue(RemoteShow& show, int cue, std::int64_t clockFrame, int code)
{
    if (cue != 1 && cue != 2)
        return showsCue(show, cue, clockFrame, code);
    const std::int64_t startA = show.frameOfTimecode(show.run.cue(1)->originalItemStartSMPTETime());
    const Dissolve dissolve(show);
    const bool dissolving = dissolve.covers(clockFrame);
    const auto frameOfMovie = [&](int base, std::int64_t start) { return std::abs(code - base - (clockFrame - start)) <= 1; };
    return (dissolving && code == -1) || ((cue == 1 || dissolving) && frameOfMovie(0, startA)) ||
           ((cue == 2 || dissolving) && frameOfMovie(100, dissolve.startB));
}

// A stopped show's picture: the cue it stands on at the clock's frame (a seek lands a moment
// after the clock stands, so it is waited for), standing still. "" when it does.
std::string stoppedPictureFault(RemoteShow& show)
{
    OutputRecorder& output = *show.run.output;
    const auto clock = show.controller().masterClock();
    int code = -2;
    const bool shown = waitFor([&] {
        if (!output.recordAnotherFrame(5))
            return false;
        code = output.at(output.count() - 1).code();
        return showsStoppedCue(show, int(show.cueInEffect()->index()), show.frameOfTimecode(clock->clockSMPTETime()), code);
    }, 5);
    if (!shown) {
        // Where the movie's player stands tells a player left elsewhere from a picture not redrawn.
        const auto cue = show.cueInEffect();
        const auto player = cue->sharedVideoPlayer();
        return "the picture shows code " + std::to_string(code) + ", not " + cue->cueName().toStdString() + " at " +
               clock->clockSMPTETime().toStdString() +
               (player ? " (its player stands at " + std::to_string(player->currentTime().seconds()) + " s" +
                             movieFramesOf(*cue) + ")"
                       : "");
    }
    pause(300);
    if (!output.recordAnotherFrame(5))
        return "no picture came";
    const int later = output.at(output.count() - 1).code();
    return later == code ? "" : "the picture moved from code " + std::to_string(code) + " to " + std::to_string(later);
}

// A playing show's picture over half a second in which its cue stays in effect, no crossover runs
// and A does not dissolve into B: every frame shows the cue, and a movie's changes. Tried over a
// few windows, as the show may follow on or dissolve during one, and a machine loaded beyond its
// cores may hold the decoder or the render step back for a while. "" when one shows it.
std::string playingPictureFault(RemoteShow& show)
{
    OutputRecorder& output = *show.run.output;
    KavioVideoItemManager& controller = show.controller();
    const auto clock = controller.masterClock();
    const Dissolve dissolve(show);
    std::string fault = "no half second held one cue without a crossover or dissolve to judge the picture by";
    for (int window = 0; window < 8; ++window) {
        const auto cue = show.cueInEffect();
        const bool crossing = controller.isProcessingGlobalTransition();
        const std::size_t before = output.count();
        const std::int64_t from = show.frameOfTimecode(clock->clockSMPTETime());
        pause(500);
        const std::int64_t to = show.frameOfTimecode(clock->clockSMPTETime());
        const std::size_t after = output.count();
        if (crossing || controller.isProcessingGlobalTransition() || show.cueInEffect() != cue || !controller.isPlaying() ||
            (to + 1 >= dissolve.startB && from - 1 < dissolve.end))
            continue;
        const int index = int(cue->index());
        int first = -2;
        bool moved = false, other = false;
        std::string seen = cue->cueName().toStdString() + " from " + std::to_string(from) + " to " + std::to_string(to) + ":";
        for (std::size_t i = before; i < after; ++i) {
            const int code = output.at(i).code();
            seen += " " + std::to_string(code);
            other = other || !showsCue(show, index, to, code);
            first = first == -2 ? code : first;
            moved = moved || code != first;
        }
        if (other)
            fault = "the picture shows another cue than " + seen;
        else if ((index == 1 || index == 2) && !moved)
            fault = "the picture did not move: " + seen;
        else
            return "";
    }
    return fault;
}

}  // namespace

// Random sequences of 2-6 transport commands over OSC, two HyperDeck connections, MIDI Show
// Control from a client of the test's JACK server and a master copy the program follows over the
// network link (its jumps, GOs, plays and stops; a stop names where the master stood, a locate the
// backup leaves alone), 0-1,000 ms apart, from a stopped show, a playing one, or one playing with
// a locate or a crossover (a GO or a jump) sent just before, still under way when the first
// command comes: the show ends as a model of what the last commands ask says (the cue, playing or
// not, a stopped show's time), transport info and OSC feedback agree, and the picture shows the
// cue in effect at the clock's frame, standing still when stopped and moving when playing. The
// seed is printed; KAVIO_SEQUENCE_SEED replays a failure, and with KAVIO_SEQUENCE the failed
// sequence alone. The parts run side by side in `make test`, each in its own namespace.
class RandomCommandSequences : public testing::TestWithParam<int> {};

TEST_P(RandomCommandSequences, EndAsTheModelSays)
{
    std::string noJack;
    if (!JackTestServer::ensureRunning(&noJack))
        GTEST_SKIP() << noJack;
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote otherDeck(Remote::HyperDeck, show.run, *show.feedback);
    // MIDI from a client of the test's JACK server, chosen as the program's MSC source.
    JackTestPeers::Peer peer;
    ASSERT_TRUE(peer.ok());
    const auto midi = QVTMIDIManager::createWithBackend(makeJackMidiBackend());
    ASSERT_TRUE(midi);
    midi->setMidiKitNotificationCenter(QVTMIDIManager::sharedManager()->midiKitNotificationCenter());
    midi->startManagerWithName(QStringLiteral("Kavio"));
    show.run.app().setMIDIManager(midi.get());
    const auto noMIDI = qScopeGuard([&] { show.run.app().setMIDIManager(nullptr); });
    chooseItemWithTitle(show.run.app().outlets().mscSourcePopup, QStringLiteral("peer:out"));
    Remote midiRemote(peer, show.run, *show.feedback);
    // The port's connection reaches the server's graph some cycles after it is made.
    for (int probe = 0; probe < 20 && !controller.isPlaying(); ++probe) {
        midiRemote.play();
        waitFor([&] { return controller.isPlaying(); }, 1);
    }
    ASSERT_TRUE(controller.isPlaying()) << "MSC from the peer never reached the program";
    // MSC the program has taken: observed after the clock, whose handler has put each on the
    // command path by then. MIDI comes in the JACK server's cycles, late on a loaded machine: the
    // command after it is sent once it is in, so that it arrives after it as sent.
    std::atomic<int> mscTaken{0};
    int mscSent = 0;
    const auto center = QVTMIDIManager::sharedManager()->midiKitNotificationCenter();
    std::vector<NotificationCenter::Token> mscTokens;
    for (const QString& name : {TonarilNotifications::kMSCGo, TonarilNotifications::kMSCStop})
        mscTokens.push_back(center->addObserver(&mscTaken, name, controller.masterClock()->mscSourceNode().get(),
                                                [&mscTaken](const Notification&) { ++mscTaken; }));
    const auto noMSCCount = qScopeGuard([&] {
        for (const auto token : mscTokens)
            center->removeObserver(token);
    });
    Remote* const surfaces[] = {show.remotes[0].get(), show.remotes[1].get(), &otherDeck, &midiRemote};
    LinkMaster master(controller);
    ASSERT_TRUE(master.listening()) << "the link's port is taken";
    const auto noLink = qScopeGuard([] { LinkMaster::leave(); });
    master.beFollowed();
    if (HasFatalFailure())
        return;
    const auto clock = controller.masterClock();
    const std::uint64_t seed = sequenceSeed(GetParam());
    std::printf("seed %llu (KAVIO_SEQUENCE_SEED=%llu replays this part)\n", (unsigned long long)seed,
                (unsigned long long)(seed - std::uint64_t(GetParam())));
    std::mt19937_64 random(seed);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const auto startOf = [&](int cue) { return clock->secondsForSMPTEString(show.run.cue(cue)->originalItemStartSMPTETime()); };
    const int sequences = sequenceCount(12);
    int ran = 0;
    const std::optional<int> only = onlySequence();
    // A sequence replayed alone says in the log what each command did.
    if (only)
        KavioLog::setVerbose(true);
    int wrong = 0;
    const auto failures = [] { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
    for (int n = 0; n < sequences; ++n) {
        const int failuresBefore = failures();
        // The show before the sequence: stopped or playing on movie A or B (a played show runs
        // for 6 s or more before the still's pause at its end), or playing with a locate, or a
        // GO or jump to the other movie crossing over, sent just before the first step.
        enum Start { Stopped, Playing, MidLocate, MidCrossover };
        static const char* const kStarts[] = {" stopped: ", " playing: ", " playing, a locate under way: ",
                                              " playing, a crossover under way: "};
        ShowModel model;
        model.cue = uniform(1, 2);
        const Start start = Start(uniform(0, 3));
        model.playing = start != Stopped;
        // The steps; the first comes at once after a locate or a jump now and then, so that the
        // sequence meets one under way.
        std::vector<SequenceStep> steps;
        const int length = uniform(2, 6);
        for (int k = 0; k < length; ++k) {
            SequenceStep s{Step(uniform(0, 4)), uniform(0, 4), uniform(1, 2), uniform(0, 10) / 10.0, uniform(0, 1000)};
            if (s.surface == kMIDISurface && (s.step == Step::Jump || s.step == Step::Locate))
                s.surface = uniform(0, 2);
            if (k == 1 && (steps[0].step == Step::Locate || steps[0].step == Step::Jump) && uniform(0, 1) == 0)
                s.gapMs = 0;
            steps.push_back(s);
        }
        // The command under way from the start, first of the steps: the next comes while it lands.
        if (start == MidLocate || start == MidCrossover) {
            const Step step = start == MidLocate ? Step::Locate : uniform(0, 1) == 0 ? Step::Go : Step::Jump;
            const int cue = start == MidLocate ? uniform(1, 2) : 3 - model.cue;
            steps.insert(steps.begin(), SequenceStep{step, uniform(0, 2), cue, uniform(0, 10) / 10.0, 0});
            steps[1].gapMs = uniform(0, 300);
        }
        if (only && *only != n)
            continue;
        ++ran;
        const std::string what = "sequence " + std::to_string(n) + " (seed " + std::to_string(seed) + ") from cue " +
                                 std::to_string(model.cue) + kStarts[start] + describe(steps);
        Remote& deck = *show.remotes[1];
        deck.stop();
        ASSERT_TRUE(show.settled(false));
        deck.gotoCue(*show.run.cue(model.cue));
        if (model.playing)
            deck.play();
        EXPECT_TRUE(deck.replies());
        ASSERT_TRUE(show.settled(model.playing));
        model.at = model.playing ? std::nullopt : std::optional(show.frameOfTimecode(clock->smpteRepresentationOfTime(startOf(model.cue))));
        // The master's operator left it where the show stands.
        master.standAt(model.cue, 0.0, model.playing);
        std::vector<Remote*> used;
        const auto mscIn = [&] {
            EXPECT_TRUE(waitFor([&] { return mscTaken.load() >= mscSent; }, 5)) << what << ": an MSC command never came in";
        };
        for (const SequenceStep& s : steps) {
            mscIn();
            pause(s.gapMs);
            if (s.surface == kLinkSurface) {
                linkStep(master, s, model, show);
                continue;
            }
            Remote& remote = *surfaces[s.surface];
            const auto cue = show.run.cue(s.cue);
            switch (s.step) {
            case Step::Jump:
                remote.gotoCue(*cue);
                model = {s.cue, true, false, show.frameOfTimecode(cue->originalItemStartSMPTETime())};
                break;
            case Step::Go:
                remote.go(*cue);
                model = {s.cue, true, true, std::nullopt};
                break;
            case Step::Play:
                remote.play();
                model.playing = true;
                model.at.reset();
                break;
            case Step::Stop:
                remote.stop();
                if (model.playing)
                    model = {model.cue, false, false, std::nullopt};
                break;
            case Step::Locate: {
                const QString timecode = clock->smpteRepresentationOfTime(startOf(s.cue) + s.intoCue);
                remote.locate(timecode);
                model.cue = s.cue;
                model.cueKnown = true;
                model.at = model.playing ? std::nullopt : std::optional(show.frameOfTimecode(timecode));
                break;
            }
            }
            mscSent += s.surface == kMIDISurface ? 1 : 0;
            if (std::find(used.begin(), used.end(), &remote) == used.end())
                used.push_back(&remote);
        }
        bool answered = true;
        for (Remote* remote : used)
            answered = remote->replies() && answered;
        EXPECT_TRUE(answered) << what << ": a command was not answered 200 ok";
        // MSC has no replies: the show is judged once the last of it is in effect too.
        mscIn();
        EXPECT_TRUE(commandsInEffect(controller, 20)) << what << ": the commands were not in effect within 20 s";
        const auto matches = [&] {
            const auto current = show.cueInEffect();
            if (controller.isPlaying() != model.playing || clock->isRunning() != model.playing || !current)
                return false;
            // A stopped show stands once a crossover under way is over.
            if (!model.playing && (controller.isProcessingGlobalTransition() || controller.willProcessingGlobalTransition()))
                return false;
            if (model.cueKnown && (model.playing ? int(current->index()) < model.cue : int(current->index()) != model.cue))
                return false;
            return !model.at || std::abs(show.frameOfTimecode(clock->clockSMPTETime()) - *model.at) <= 1;
        };
        const auto state = [&] {
            const auto current = show.cueInEffect();
            const bool armed = controller.shouldStartClockAfterStartTimeHasBeenSet() && !clock->isRunning();
            return std::string(armed ? "(a start armed) " : "") + (controller.isPlaying() ? "playing " : "stopped on ") +
                   (current ? current->cueName().toStdString() : "nothing") + " at " +
                   clock->clockSMPTETime().toStdString() + "; the model: " + (model.playing ? "playing " : "stopped on ") +
                   (model.cueKnown ? "cue " + std::to_string(model.cue) : "any cue") +
                   (model.at ? " at frame " + std::to_string(*model.at) : "");
        };
        bool right = waitFor(matches, 10);
        if (right) {
            // Whatever the commands left pending has come by then.
            pause(700);
            right = matches();
        }
        EXPECT_TRUE(right) << what << ": " << state();
        if (right) {
            // Both name the cue in effect: during a crossover, the one it crosses to.
            std::string info;
            EXPECT_TRUE(waitFor([&] {
                info = show.transportInfo();
                const auto cue = show.cueInEffect();
                return fieldOf(info, "status") == (model.playing ? "play" : "stopped") && cue &&
                       fieldOf(info, "clip id") == std::to_string(cue->index());
            }, 2.5)) << what << ": " << info;
            EXPECT_TRUE(waitFor([&] {
                const auto cue = show.cueInEffect();
                return cue && show.feedback->last("/kavio/currentCueName") == cue->cueName();
            }, 2.5)) << what << ": OSC feedback names " << show.feedback->last("/kavio/currentCueName").toStdString();
            const std::string picture = model.playing ? playingPictureFault(show) : stoppedPictureFault(show);
            EXPECT_EQ(picture, "") << what << ": " << state();
        }
        wrong += failures() > failuresBefore ? 1 : 0;
        if (HasFatalFailure())
            break;
    }
    std::printf("%d sequences, %d ending wrong\n", ran, wrong);
}

INSTANTIATE_TEST_SUITE_P(RemoteGo, RandomCommandSequences, testing::Range(0, 8));

// A GO onto the cue that the playing first cue's own transition has started: a crossover to it,
// stopped at once, partway or once it is over, or a GO onto it from a show stopped during that
// transition. The cue plays on from where it is, or from its start once stopped, and the clock
// keeps its time: playing, they agree within a frame; stopped, the show stands on the cue with
// the clock, the reports and the picture on its frame, and the picture stands still.
TEST(RemoteGo, AGoOntoTheCueTheOwnTransitionStartedKeepsTheClockOnItsTime)
{
    RemoteShow show;
    KAVIO_LAUNCH_REMOTE_SHOW_OR_SKIP(show);
    KavioVideoItemManager& controller = show.controller();
    Remote& osc = *show.remotes[0];
    Remote& deck = *show.remotes[1];
    const auto second = show.run.cue(2);
    constexpr int kOverMs = -1;  // the stop once the crossover is over
    const struct {
        bool stoppedBefore;
        int stopAfterMs;
    } cases[] = {{false, 0}, {false, 150}, {false, 400}, {false, kOverMs}, {true, kOverMs}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.stoppedBefore ? "from a stopped show, " : "") +
                                 (c.stopAfterMs == kOverMs ? std::string("a stop once the crossover is over")
                                                           : "a stop " + std::to_string(c.stopAfterMs) + " ms after the GO");
        deck.stop();
        ASSERT_TRUE(show.settled(false)) << what;
        ASSERT_TRUE(show.playsIntoTheFirstCuesTransition(0.2)) << what;
        if (c.stoppedBefore) {
            deck.stop();
            EXPECT_TRUE(deck.replies()) << what;
            ASSERT_TRUE(show.settled(false)) << what;
        }
        osc.go(*second);
        if (c.stopAfterMs == kOverMs) {
            ASSERT_TRUE(waitFor([&] {
                return controller.isPlaying() && controller.currentItem() == second && !controller.isProcessingGlobalTransition() &&
                       !controller.willProcessingGlobalTransition();
            }, 10)) << what << ": the show does not play the second cue";
            pause(200);
            const double byClock = show.clockIntoCue(*second), byCue = second->currentCMTime().seconds();
            EXPECT_LE(std::abs(frameOf(byClock) - frameOf(byCue)), 1)
                << what << ": the show time (" << byClock << " s) and the cue's time (" << byCue << " s) differ";
        } else {
            pause(c.stopAfterMs);
        }
        deck.stop();
        EXPECT_TRUE(osc.replies()) << what;
        EXPECT_TRUE(deck.replies()) << what;
        // The GO crossed over to the cue (the reset above crossed the other way, if at all):
        // it came before the first cue's transition had ended.
        EXPECT_EQ(controller.currentTransition(), second->transition()) << what << ": the GO did not cross over";
        ASSERT_TRUE(show.standsOn(*second)) << what;
        EXPECT_EQ(stoppedPictureFault(show), "") << what;
        show.expectReportsAgree(*second, what);
        if (HasFatalFailure())
            return;
    }
}

// HyperDeck clients that trickle half lines and connect again the moment they are closed, as many
// as the program takes: controllers that come after them, from their address or another, are let
// in within 2 s each, told the transport and keep their slots, and the last one's goto and play
// play the cue.
TEST(RemoteGo, ControllersGetInPastHyperDeckTricklersAndPlay)
{
    EndToEndRun run;
    KAVIO_LAUNCH_SHOW_OR_SKIP(run);
    ZelmoraServer& server = ZelmoraServer::sharedServer();
    ASSERT_TRUE(waitFor([&] { return server.port() != 0; }, 10)) << "the HyperDeck server does not listen";
    std::vector<std::unique_ptr<HyperDeckTrickler>> tricklers;
    for (int i = 0; i < 8; ++i)
        tricklers.push_back(std::make_unique<HyperDeckTrickler>(server.port()));
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 8; }, 10)) << "the tricklers did not take every slot";
    // Fewer than the slots, so the tricklers always hold the rest: each comes to a full server,
    // once the tricklers sent a few more pieces.
    std::vector<std::unique_ptr<HyperDeckTestClient>> decks;
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.1"}) {
        const int pieces = fewestPieces(tricklers) + 3;
        ASSERT_TRUE(waitFor([&] { return fewestPieces(tricklers) >= pieces; }, 30)) << "the tricklers stopped";
        const auto start = std::chrono::steady_clock::now();
        int refusals = 0;
        // Let in on a thread of its own: the main thread runs the program meanwhile.
        auto letIn = std::async(std::launch::async, [&] { return connectWhenLetIn(server.port(), 5.0, refusals, from); });
        waitFor([&] { return letIn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
        decks.push_back(letIn.get());
        ASSERT_TRUE(decks.back()) << "a controller from " << from << " locked out";
        const std::string info = pumpedCommand(*decks.back(), "transport info");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(info.rfind("208 transport info:\r\n", 0), 0u) << from << ": " << info;
        std::printf("controller from %s served %.2f s after it came, %d refusals before\n", from, seconds, refusals);
        if (timingChecked("served within 2 s: the sanitizer's server takes its turns several times slower")) {
            EXPECT_LT(seconds, 2.0) << from;
        }
    }
    for (const auto& deck : decks)
        EXPECT_EQ(pumpedCommand(*deck, "ping"), "200 ok\r\n");
    HyperDeckTestClient& deck = *decks.back();
    EXPECT_EQ(pumpedCommand(deck, "goto: clip id: 2"), "200 ok\r\n");
    EXPECT_EQ(pumpedCommand(deck, "play"), "200 ok\r\n");
    EXPECT_TRUE(waitFor([&] { return run.controller().isPlaying() && run.controller().currentItem() == run.cue(2); }, 10))
        << "the controller's goto and play did not play the cue";
    EXPECT_EQ(pumpedCommand(deck, "stop"), "200 ok\r\n");
}
