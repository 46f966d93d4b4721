// The sink never falls silent while the show sounds: through a jump-and-play over OSC, a command
// that changes nothing, a crossing from one tone into the other (the cue's own dissolve, or a
// play command with "Transition on Play") and the loop wraps of a looping cue. Each movie
// carries a steady tone in PCM (no codec priming or padding), so any run of near-silence between
// the first sound and the last is a gap. Each round prints the server's under-run count and the
// load average beside its gaps: a gap without an under-run is the program's own making and fails
// at once; a round whose gaps came with under-runs (a machine too busy to let the server or the
// output's thread run) is played again, twice at most.

#include "EndToEndShow.h"

#include "../media/MediaFixtures.h"

#include "Audio/KavioAudioEngine.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

constexpr int kRate = 48000;
// A run of samples below this level that lasts longer than 5 ms is a gap. The tones' amplitude
// is 0.125: at 440 Hz they pass this level within one sample of each zero crossing.
constexpr float kSilence = 1e-3f;
constexpr long kLongestQuietSamples = kRate * 5 / 1000;

bool makeToneMovie(const std::string& name, int frequency)
{
    return !MediaFixtures::path("counter25.mp4").empty() &&
           MediaFixtures::ffmpeg("-i counter25.mp4 -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                 ":sample_rate=48000:duration=2 -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -ac 2 "
                                 "-shortest " + name);
}

bool makeToneA(const std::string& name) { return makeToneMovie(name, 440); }
bool makeToneB(const std::string& name) { return makeToneMovie(name, 880); }

struct Gap {
    double at = 0;  // seconds after the first sound
    double ms = 0;
};

// The runs of near-silence longer than 5 ms in the left channel, between its first and last sound.
std::vector<Gap> gapsOf(const std::vector<float>& stereo, double* sounded)
{
    const long frames = long(stereo.size() / 2);
    const auto loud = [&](long i) { return std::abs(stereo[std::size_t(i) * 2]) >= kSilence; };
    long first = 0, last = frames - 1;
    while (first < frames && !loud(first))
        ++first;
    while (last > first && !loud(last))
        --last;
    *sounded = double(last - first) / kRate;
    std::vector<Gap> gaps;
    long quiet = 0;
    for (long i = first; i <= last; ++i) {
        if (!loud(i)) {
            ++quiet;
            continue;
        }
        if (quiet > kLongestQuietSamples)
            gaps.push_back({double(i - quiet - first) / kRate, quiet * 1000.0 / kRate});
        quiet = 0;
    }
    return gaps;
}

std::string loadAverage()
{
    double load[3] = {};
    std::ostringstream text;
    if (getloadavg(load, 3) == 3)
        text << "load average " << load[0] << ", " << load[1] << ", " << load[2];
    return text.str();
}

void sendText(OSCSender& osc, const std::string& address, const std::string& text)
{
    std::vector<char> datagram;
    putOSCString(datagram, address);
    putOSCString(datagram, ",s");
    putOSCString(datagram, text);
    osc.send(datagram);
}

TEST(SoundGaps, NoGapThroughJumpAndPlayDissolveAndLoopWraps)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const std::string toneA = MediaFixtures::madePath("toneA.mov", makeToneA);
    const std::string toneB = MediaFixtures::madePath("toneB.mov", makeToneB);
    ASSERT_FALSE(toneA.empty() || toneB.empty());
    // A (440 Hz) dissolves for 1 s into B (880 Hz), which plays twice (one loop wrap) and hands
    // over to the silent still, which ends the show.
    QVariantMap project = showProject(run.media);
    QVariantMap playlist = project.value("playlistData").toMap();
    QVariantMap a = playlist.value("1").toMap(), b = playlist.value("2").toMap(), still = playlist.value("4").toMap();
    a.insert("mediaPath", QString::fromStdString(toneA));
    b.insert("mediaPath", QString::fromStdString(toneB));
    b.insert("isLooping", true);
    b.insert("loopcount", 2);
    still.insert("index", qulonglong(3));
    project.insert("playlistData", QVariantMap{{"1", a}, {"2", b}, {"3", still}});
    const QString file = run.env.dir.filePath("Gaps.kavio2");
    writeProjectFile(file, project);
    run.launch(file);
    if (HasFatalFailure())
        return;
    KavioVideoItemManager& controller = run.controller();
    const auto first = run.cue(1), looping = run.cue(2);
    ASSERT_TRUE(first && looping);
    KavioAudioEngine& engine = KavioAudioEngine::sharedEngine();

    // One play of a round: what the sink recorded from the first sound to the last.
    struct Heard {
        std::vector<Gap> gaps;
        std::uint64_t underruns = 0;
        double sounded = 0;
    };
    const auto playRound = [&](bool crossOnCommand, Heard* heard) {
        if (crossOnCommand)
            run.osc.send("/kavio/transitionOnPlayOn");
        run.osc.send("/kavio/stop");
        ASSERT_TRUE(waitFor([&] { return !controller.isPlaying(); }, 10));
        PulseRecorder sound("stereo", 2);
        ASSERT_TRUE(sound.start()) << "the sink cannot be recorded";
        const std::uint64_t underrunsBefore = engine.outputUnderruns();
        // Jump, then play a moment later, as an operator's controller sends them.
        sendText(run.osc, "/kavio/jumpToCueWithName", first->cueName().toStdString());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.osc.send("/kavio/play");
        ASSERT_TRUE(waitFor([&] { return controller.isPlaying() && controller.currentItem() == first; }, 10));
        // A command that changes nothing: play while playing.
        waitFor([] { return false; }, 0.5);
        run.osc.send("/kavio/play");
        if (crossOnCommand)
            sendText(run.osc, "/kavio/playCueWithName", looping->cueName().toStdString());
        // The dissolve, B's two passes, then the still.
        ASSERT_TRUE(waitFor([&] { return controller.currentItem() == looping; }, 10)) << "A never handed over to B";
        ASSERT_TRUE(waitFor([&] { return controller.currentItem() != looping; }, 15)) << "B never ended";
        waitFor([] { return false; }, 0.5);
        const std::vector<float> recorded = sound.stop();
        heard->underruns = engine.outputUnderruns() - underrunsBefore;
        heard->gaps = gapsOf(recorded, &heard->sounded);
    };

    // The last round crosses from A into B at a play command ("Transition on Play"), halfway
    // through A, instead of at A's own dissolve.
    constexpr int kPlaysOfAStarvedRound = 3;
    for (int round = 1; round <= 3; ++round) {
        const bool crossOnCommand = round == 3;
        for (int play = 1;; ++play) {
            SCOPED_TRACE(testing::Message() << "round " << round << (crossOnCommand ? ", crossing on a command" : "")
                                            << ", play " << play);
            Heard heard;
            playRound(crossOnCommand, &heard);
            if (HasFatalFailure())
                return;
            std::ostringstream found;
            for (const Gap& gap : heard.gaps)
                found << "\n  " << gap.ms << " ms of silence " << gap.at << " s after the first sound";
            std::printf("round %d%s, play %d: %.2f s of sound, %zu gaps over 5 ms, %llu under-runs of the output "
                        "(%s)%s\n",
                        round, crossOnCommand ? " (crossing on a command)" : "", play, heard.sounded,
                        heard.gaps.size(), static_cast<unsigned long long>(heard.underruns), loadAverage().c_str(),
                        found.str().c_str());
            if (!heard.gaps.empty() && heard.underruns > 0 && play < kPlaysOfAStarvedRound)
                continue;
            // A until the crossing, and B's two passes.
            EXPECT_GT(heard.sounded, 4.4) << "the show did not sound through";
            EXPECT_TRUE(heard.gaps.empty()) << found.str() << "\n(" << heard.underruns << " under-runs, "
                                            << loadAverage() << ")";
            break;
        }
    }
}

}  // namespace
