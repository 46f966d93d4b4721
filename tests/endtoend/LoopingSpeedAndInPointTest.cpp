// A looping cue whose speed and in point change while it plays, on either pass: the two audio
// players take turns by pass, and each pass must sound from the in point at the cue's speed, as
// the clock plays it. Every sample of the sound tells where in the file it was taken from, so the
// sink's recording shows each pass's start and speed.

#include "EndToEndShow.h"

#include "../media/MediaFixtures.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Log.h"
#include "LogFiles.h"
#include "MediaTime.h"

#include <QScopeGuard>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

namespace {

constexpr double kRate = 48000;
// Sample n of the file is n / 2^17 on both channels: exact in 24 bits and in floats, below full
// scale for the file's 2 s.
constexpr double kSampleScale = 131072;

bool makePositionSound(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i \"aevalsrc=n/131072|n/131072:s=48000:d=2\" -c:a pcm_s24le " + name);
}

// The bar-code movie of 2 s at 25 fps with that sound.
bool makePositionMovie(const std::string& name)
{
    return !MediaFixtures::path("counter25.mp4").empty() &&
           !MediaFixtures::madePath("position.wav", makePositionSound).empty() &&
           MediaFixtures::ffmpeg("-i counter25.mp4 -i position.wav -map 0:v -map 1:a -c:v copy -c:a pcm_s24le "
                                 "-shortest " + name);
}

// A stretch of the recording that reads the file on at one speed.
struct Stretch {
    long at = 0;          // first sample of the recording
    long length = 0;      // samples
    double from = 0;      // the file's sample it starts with
    int step = 0;         // file samples per recorded sample: the speed
};

// The stretches of at least 10 ms in the left channel, in order.
std::vector<Stretch> stretchesOf(const std::vector<float>& stereo)
{
    std::vector<Stretch> stretches;
    const long frames = long(stereo.size() / 2);
    const auto position = [&](long i) { return double(stereo[std::size_t(i) * 2]) * kSampleScale; };
    long start = 0;
    int step = 0;
    const auto close = [&](long end) {
        if (step > 0 && end - start >= long(kRate / 100))
            stretches.push_back({start, end - start, position(start), step});
    };
    for (long i = 1; i < frames; ++i) {
        const double diff = position(i) - position(i - 1);
        const long whole = std::lround(diff);
        const bool steady = whole >= 1 && whole <= 4 && std::abs(diff - double(whole)) < 1e-3 &&
                            std::abs(position(i) - std::round(position(i))) < 1e-3;
        if (steady && (step == 0 || whole == step)) {
            if (step == 0)
                start = i - 1;
            step = int(whole);
            continue;
        }
        close(i);
        step = 0;
    }
    close(frames);
    return stretches;
}

std::string describe(const std::vector<Stretch>& stretches)
{
    std::ostringstream out;
    for (const Stretch& each : stretches)
        out << "\n  at " << double(each.at) / kRate << " s: file " << each.from / kRate << " s x" << each.step
            << " for " << double(each.length) / kRate << " s";
    return out.str();
}

class LoopingSpeedAndInPoint : public ::testing::TestWithParam<int> {};

TEST_P(LoopingSpeedAndInPoint, EachPassSoundsFromTheInPointAtTheCuesSpeed)
{
    const int mediaType = GetParam();
    // The program's log, verbose entries too, for the run; read under the sink's own lock, since
    // the show's threads go on logging meanwhile.
    const bool wasVerbose = KavioLog::isVerbose();
    KavioLog::setVerbose(true);
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1 << 16);
    KavioLog::addSink(sink);
    const auto restoreLog = qScopeGuard([wasVerbose, sink] {
        KavioLog::removeSink(sink);
        KavioLog::setVerbose(wasVerbose);
    });
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const std::string media = mediaType == KavioMediaTypeAudio
                                  ? MediaFixtures::madePath("position.wav", makePositionSound)
                                  : MediaFixtures::madePath("positionmovie.mov", makePositionMovie);
    ASSERT_FALSE(media.empty());
    const QVariantMap cue{{"mediaPath", QString::fromStdString(media)},
                          {"mediaType", mediaType},
                          {"index", qulonglong(1)},
                          {"uid", QStringLiteral("looping-1")},
                          {"stopatend", false},
                          {"opacity", 1.0f},
                          {"volume", 1.0f},
                          {"soundbutton", true},
                          {"stopatbeginning", false},
                          {"isLooping", true},
                          {"loopcount", qint32(KavioLoopCountEndless)},
                          {"collapsed", true}};
    QVariantMap project = showProject(run.media);
    project.insert("playlistData", QVariantMap{{"1", cue}});
    const QString file = run.env.dir.filePath("Looping.kavio2");
    writeProjectFile(file, project);
    run.launch(file);
    if (HasFatalFailure())
        return;
    const auto looping = run.cue(1);
    ASSERT_TRUE(looping);
    KavioVideoItemManager& controller = run.controller();
    run.go();
    if (HasFatalFailure())
        return;

    // A pass begins where the cue's audio player changes.
    int pass = 1;
    auto playing = looping->audioPlayer();
    auto passBegan = std::chrono::steady_clock::now();
    const auto follow = [&] {
        if (const auto now = looping->audioPlayer(); now != playing) {
            playing = now;
            ++pass;
            passBegan = std::chrono::steady_clock::now();
        }
    };
    const auto into = [&](int wanted, double seconds) {
        const std::chrono::duration<double> after(seconds);
        return waitFor([&] {
            follow();
            return pass > wanted || (pass == wanted && std::chrono::steady_clock::now() - passBegan > after);
        }, 30) && pass == wanted;
    };
    const auto changeSpeed = [&](std::int64_t percent) {
        bool done = false;
        controller.handleChangeOfPlaybackSpeedOnItem(looping, percent, [&done] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }, 30)) << "the speed change never ended";
    };
    const auto changeInPoint = [&](double seconds) {
        const MediaTime in = MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
        controller.itemPreferencesController()->undoSetInTime(in, looping->uid());
    };

    const auto where = [&] {
        return testing::Message() << "in pass " << pass << ", playing " << controller.isPlaying() << ", cue at "
                                  << looping->currentCMTime().seconds() << " s of " << looping->getGoodDuration()
                                  << " s, speed " << looping->playbackRateAsPercent() << " %";
    };
    // Pass 1: double speed; pass 2 (the other player): normal speed again; pass 3: in point at 1 s;
    // pass 4 (the other player): in point at 0.5 s.
    ASSERT_TRUE(into(1, 0.6)) << where();
    changeSpeed(200);
    ASSERT_TRUE(into(2, 0.3)) << where();
    changeSpeed(100);
    ASSERT_TRUE(into(3, 0.3)) << where();
    changeInPoint(1.0);
    ASSERT_TRUE(into(4, 0.3)) << where();
    changeInPoint(0.5);
    ASSERT_TRUE(into(5, 0.5)) << where();
    const std::vector<float> sound = run.sound->stop();
    run.sound.reset();
    // The loop switch on the clock thread leaves every seek of an audio player to the main thread.
    KavioLog::writeRealTimeEntries();
    std::string logged;
    for (const std::string& entry : sink->last_formatted())
        logged += entry;
    const std::size_t offMain = logged.find("called from non-main thread");
    EXPECT_EQ(offMain, std::string::npos) << logged.substr(offMain == std::string::npos ? 0 : offMain, 200);

    // The stretches that begin at an in point are the passes' starts (the restarts after a speed
    // change resume elsewhere in the file): their place and speed, in order.
    const std::vector<Stretch> stretches = stretchesOf(sound);
    struct Start {
        double from;
        int step;
    };
    std::vector<Start> starts;
    for (const Stretch& each : stretches)
        for (const double in : {0.0, 0.5, 1.0})
            if (each.from >= in * kRate && each.from < in * kRate + kRate / 100)
                starts.push_back({in, each.step});
    const std::vector<Start> expected{{0.0, 1}, {0.0, 2}, {0.0, 1}, {1.0, 1}, {0.5, 1}};
    ASSERT_EQ(starts.size(), expected.size()) << describe(stretches);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pass " << i + 1 << describe(stretches));
        EXPECT_EQ(starts[i].from, expected[i].from);
        EXPECT_EQ(starts[i].step, expected[i].step);
    }
}

INSTANTIATE_TEST_SUITE_P(AudioAndMovie, LoopingSpeedAndInPoint,
                         ::testing::Values(int(KavioMediaTypeAudio), int(KavioMediaTypeMovie)),
                         [](const auto& info) {
                             return std::string(info.param == KavioMediaTypeAudio ? "Audio" : "Movie");
                         });

}  // namespace
