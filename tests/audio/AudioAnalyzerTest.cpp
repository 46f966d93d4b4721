// The loudness and peak analysis on files made with ffmpeg: frame and channel counts, levels
// against ffmpeg's own astats measurement of the same file, the normalisation gain, the bucket
// peaks, cancellation and files without usable audio.

#include "Audio/AudioAnalyzer.h"
#include "DispatchQueue.h"
#include "LavfiFiles.h"
#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace {

using LavfiFiles::lavfi;
using LavfiFiles::made;

// Per channel, astats' "RMS level dB" of the file.
std::vector<double> astatsLevels(const std::string& path)
{
    // ffmpeg logs to stderr, where astats also reports, and popen reads stdout, hence 2>&1. The
    // null output discards the decoded audio, and the quotes keep a path with spaces in one piece.
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -i '" + path + "' -af astats -f null - 2>&1";
    std::vector<double> levels;
    // If the command cannot be started the list stays empty, and the caller's comparison with the
    // channel count fails.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return levels;
    char line[512];
    // astats prints a section per channel and then an overall one with an "RMS level dB" line of
    // its own. The flag keeps that last figure from being taken for another channel.
    bool inChannel = false;
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        if (text.find("] Channel:") != std::string::npos)
            inChannel = true;
        else if (text.find("] Overall") != std::string::npos)
            inChannel = false;
        // The number starts 14 characters on, the length of the searched text with its trailing
        // space.
        const auto at = text.find("RMS level dB: ");
        if (inChannel && at != std::string::npos)
            levels.push_back(std::strtod(text.c_str() + at + 14, nullptr));
    }
    pclose(pipe);
    return levels;
}

// Analyses `path` on a queue of its own and waits for the handler.
std::shared_ptr<AudioAnalyzer> analyse(const std::string& path, bool mixdown = false)
{
    // The handler reaches `done` by reference, so this function has to wait for it before its
    // locals go.
    DispatchQueue queue("analysis test");
    std::promise<void> done;
    auto analyzer = AudioAnalyzer::initWithFile(QString::fromStdString(path), mixdown, queue,
                                                [&](AudioAnalyzer&) { done.set_value(); });
    // EXPECT and not ASSERT, since gtest's ASSERT macros work only in functions that return void.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return analyzer;
}

TEST(AudioAnalyzerTest, ReadsEveryChannelAtTheTracksRateOrMixedDown)
{
    const auto stereo = analyse(lavfi("stereo10.wav", "sine=f=440:sample_rate=48000", 10, 48000, "-ac 2"));
    ASSERT_TRUE(stereo->isReady());
    EXPECT_FALSE(stereo->hadError());
    EXPECT_EQ(stereo->channelCount(), 2u);
    // Despite its name this is a count of frames per channel: 10 s x 48000 = 480000, whatever the
    // sample size.
    EXPECT_EQ(stereo->channelByteLength(), 480000);
    EXPECT_EQ(stereo->frequency(), 48000.0);

    const std::string six = lavfi("six44.wav", "anoisesrc=c=pink:a=0.3:r=44100", 2, 44100, "-ac 6");
    const auto discrete = analyse(six);
    EXPECT_EQ(discrete->channelCount(), 6u);
    EXPECT_EQ(discrete->frequency(), 44100.0);
    // 2 s x 44100 = 88200 frames, with six channels as with two: the count is per channel.
    EXPECT_EQ(discrete->channelByteLength(), 88200);
    // Mixing down brings six channels to two and leaves the frame count alone.
    const auto mixed = analyse(six, true);
    EXPECT_EQ(mixed->channelCount(), 2u);
    EXPECT_EQ(mixed->channelByteLength(), 88200);
}

TEST(AudioAnalyzerTest, EachChannelsLevelIsAstatsPlusThreeDecibels)
{
    struct Case {
        const char* name;
        const char* source;
        int rate;
        const char* layout;
    };
    // The six-channel file carries one noise at six strengths, from 1 down to 0.2, so channels
    // read in the wrong order would show wrong levels.
    const Case cases[] = {
        {"sine48mono.wav", "sine=f=1000:sample_rate=48000", 48000, "-ac 1"},
        {"sine44stereo.wav", "sine=f=300:sample_rate=44100", 44100, "-ac 2"},
        {"pink48six.wav", "anoisesrc=c=pink:a=0.5:r=48000:seed=7", 48000, "-af \"pan=5.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.4*c0|c4=0.3*c0|c5=0.2*c0\""},
        {"pink44mono.flac", "anoisesrc=c=pink:a=0.2:r=44100:seed=3", 44100, "-ac 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = lavfi(c.name, c.source, 3, c.rate, c.layout);
        const std::vector<double> expected = astatsLevels(path);
        const auto analyzer = analyse(path);
        ASSERT_TRUE(analyzer->isReady());
        // Checked before the loop, which indexes both by channel.
        ASSERT_EQ(expected.size(), analyzer->channelCount());
        for (size_t i = 0; i < expected.size(); ++i) {
            // -1 everywhere except at position i, so one channel is measured at a time.
            QList<int> only(int(expected.size()), -1);
            only[qsizetype(i)] = int(i) + 1;
            // The 3 dB offset puts a full-scale sine, whose RMS level is about -3.01 dB, at
            // roughly 0.
            EXPECT_NEAR(analyzer->rmsOnChannels(only), expected[i] + 3.0, 0.01) << "channel " << i;
        }
    }
}

TEST(AudioAnalyzerTest, LevelsAndNormalisationGains)
{
    // A full-scale square sits at 0 dB RMS, so +3.0 dBFS.
    const auto square = analyse(lavfi("square.wav", "aevalsrc=if(lt(mod(n\\,96)\\,48)\\,1\\,-1):s=48000", 2, 48000,
                                      "-c:a pcm_s32le"));
    // The gain aims at -18. From +3 that is a change of -21 dB, and 10^(-21/20) is about 0.089.
    const float squareLevel = square->analyzeRMSOnChannels({1});
    EXPECT_NEAR(squareLevel, 3.0f, 0.01f);
    EXPECT_NEAR(AudioAnalyzer::targetVolumeWithDBFS(squareLevel), 0.089f, 0.001f);

    // From -24 it is 6 dB up, 10^(6/20) = 1.995.
    EXPECT_NEAR(AudioAnalyzer::targetVolumeWithDBFS(-24.0f), 1.995f, 0.001f);
    EXPECT_FLOAT_EQ(AudioAnalyzer::targetVolumeWithDBFS(-18.0f), 1.0f);
    // A level that is not finite leaves the volume as it is; computed plainly, silence at minus
    // infinity would ask for an infinite gain.
    EXPECT_EQ(AudioAnalyzer::targetVolumeWithDBFS(-INFINITY), 1.0f);
    EXPECT_EQ(AudioAnalyzer::targetVolumeWithDBFS(INFINITY), 1.0f);
    EXPECT_EQ(AudioAnalyzer::targetVolumeWithDBFS(NAN), 1.0f);

    const auto silence = analyse(lavfi("silence.wav", "anullsrc=r=48000:cl=stereo", 1, 48000));
    ASSERT_TRUE(silence->isReady());
    EXPECT_EQ(silence->rmsOnChannels({1, 2}), -INFINITY);
    EXPECT_EQ(AudioAnalyzer::targetVolumeWithDBFS(silence->rmsOnChannels({1, 2})), 1.0f);
}

TEST(AudioAnalyzerTest, AListEntryOfMinusOneSkipsItsChannelOnly)
{
    // Channel 1 is loud, channels 0 and 2 quieter and different.
    const auto analyzer = analyse(made(
        "three.wav", "-f lavfi -i \"aevalsrc=0.1*sin(2*PI*440*t)|0.9*sin(2*PI*440*t)|0.3*sin(2*PI*440*t):s=48000\" "
                     "-t 1 -c:a pcm_s24le"));
    // Amplitude 0.1 gives -20 - 3.01 + 3, about -20.0, and 0.3 about -10.5.
    const float channel0 = analyzer->rmsOnChannels({1, -1, -1});
    const float channel2 = analyzer->rmsOnChannels({-1, -1, 3});
    EXPECT_NEAR(channel0, 20 * std::log10(0.1 / std::sqrt(2.0)) + 3.0, 0.01);
    EXPECT_NEAR(channel2, 20 * std::log10(0.3 / std::sqrt(2.0)) + 3.0, 0.01);
    // Several channels give the level of the loudest one, not an average: adding the quieter
    // channel 0 changes nothing.
    EXPECT_FLOAT_EQ(analyzer->rmsOnChannels({1, -1, 3}), channel2);
    // Channel 1, at about -0.9, now decides, some 9.5 dB above channel 2.
    EXPECT_GT(analyzer->rmsOnChannels({1, 2, 3}), channel2 + 6);
    // Only the first min(list, channels) positions count; the numbers themselves do not.
    EXPECT_FLOAT_EQ(analyzer->rmsOnChannels({7}), channel0);
    // With no channel selected the result is the same as for silence.
    EXPECT_EQ(analyzer->rmsOnChannels({}), -INFINITY);
}

TEST(AudioAnalyzerTest, PeaksPerBucket)
{
    // 1 s at 48 kHz: positive half-scale in the first 0.25 s, negative-only after it.
    const auto analyzer = analyse(
        made("halves.wav", "-f lavfi -i \"aevalsrc=if(lt(t\\,0.25)\\,0.5*sin(2*PI*100*t)\\,-0.5):s=48000\" -t 1 "
                           "-c:a pcm_s32le"));
    ASSERT_TRUE(analyzer->isReady());
    // A bucket holds 0.25 x 48000 = 12000 frames, so one second makes four. The sine fills exactly
    // the first.
    const AudioAnalyzerResult peaks = analyzer->analyzeChannel(0, 0.25f);
    ASSERT_EQ(peaks.length(), 4u);
    EXPECT_NEAR(peaks.peaks[0], 0.5f, 0.001f);
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(peaks.peaks[i], 0.0f) << "bucket " << i;  // negative samples never raise a peak
    // 1 / 0.3 is 3.33, and the part left over gets no bucket.
    EXPECT_EQ(analyzer->analyzeChannel(0, 0.3f).length(), 3u);  // whole buckets only

    // Arguments for which no bucket can be made. The file is mono, so channel 1 is already beyond
    // it, and 1/96000 s is half a sample at 48 kHz.
    struct Empty {
        uint32_t channel;
        float duration;
        const char* why;
    };
    for (const Empty& e : {Empty{0, 2.0f, "a bucket longer than the file"}, Empty{1, 0.1f, "a channel beyond"},
                           Empty{0, 1.0f / 96000, "less than one sample"}, Empty{0, 0.0f, "zero"},
                           Empty{0, NAN, "NaN"}, Empty{0, -1.0f, "negative"}})
        EXPECT_EQ(analyzer->analyzeChannel(e.channel, e.duration).length(), 0u) << e.why;

    // Works in place and stretches the range to 0..1: the lowest value becomes 0, the highest 1,
    // and 4 becomes (4 - 2) / (6 - 2) = 0.5.
    float values[] = {2, 4, 6};
    AudioAnalyzer::normalize(values, 3);
    EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

// Every frame holds its place on a ramp that climbs over 997 frames and starts again, so a
// bucket that takes in one frame of a neighbour, or leaves one of its own out, reads another peak.
TEST(AudioAnalyzerTest, BucketPeaksAtTheWaveformsRatesAreExact)
{
    constexpr int64_t kRamp = 997;
    // Repeats the formula given to ffmpeg below, so 0.9 and 997 must stay the same in both places.
    const auto value = [](int64_t frame) { return 0.9 * double(frame % kRamp) / double(kRamp); };
    const struct {
        int frequency;
        int rate;
    } cases[] = {{44100, 160}, {44100, 100}, {44100, 60}, {44100, 30},
                 {48000, 160}, {48000, 100}, {48000, 60}, {48000, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz, " + std::to_string(c.rate) + " buckets a second");
        const std::string rate = std::to_string(c.frequency);
        const auto analyzer = analyse(made("ramp" + rate + ".wav", "-f lavfi -i \"aevalsrc=0.9*mod(n\\,997)/997:s=" +
                                                                       rate + "\" -t 3 -c:a pcm_s32le"));
        ASSERT_TRUE(analyzer->isReady());
        const int64_t frames = analyzer->channelByteLength();
        ASSERT_NEAR(double(frames), 3.0 * c.frequency, 1.0);
        const AudioAnalyzerResult peaks = analyzer->analyzeChannel(0, 1.0f / float(c.rate));
        // Whole buckets only; a bucket of 275.625 frames holds 276, sharing one with the next.
        ASSERT_EQ(int64_t(peaks.length()), frames * c.rate / c.frequency);
        // The bucket length rounded up: at 44100 Hz and 160 a second, (44100 + 159) / 160 = 276.
        // Where the division is exact, as 48000 / 160 = 300, it stays 300 and no frame is shared.
        const int64_t width = (c.frequency + c.rate - 1) / c.rate;
        // Stops after three wrong buckets per case, since one slip in the bucket limits would
        // otherwise fill the log.
        int wrong = 0;
        for (uint32_t i = 0; i < peaks.length() && wrong < 3; ++i) {
            // Rounded down from the start of the file each time, so the fraction never adds up.
            // Bucket 1 starts at frame 275, which is also the last frame of bucket 0 (0 to 275).
            const int64_t first = int64_t(i) * c.frequency / c.rate;
            double highest = 0.0;
            for (int64_t f = first; f < first + width; ++f)
                highest = std::max(highest, value(f));
            // The tolerance is far below one step of the ramp, 0.9 / 997 or about 0.0009, so a
            // peak that is off by a single frame is caught. The 32-bit samples and float peaks
            // round by much less than 1e-6.
            if (std::abs(double(peaks.peaks[i]) - highest) > 1e-6) {
                ++wrong;
                ADD_FAILURE() << "bucket " << i << " reads " << peaks.peaks[i] << " where its frames peak at " << highest;
            }
        }
    }
}

TEST(AudioAnalyzerTest, FilesWithoutUsableAudioReportAnErrorAndNoLevel)
{
    const std::string noAudio = MediaFixtures::path("counter2997.mov");
    const std::string notMedia = MediaFixtures::path("notmedia.mov");
    // The handler has to be called for failures too, because analyse() waits for it.
    for (const std::string& path : {noAudio, notMedia, std::string("/nonexistent/file.wav")}) {
        SCOPED_TRACE(path);
        const auto analyzer = analyse(path);
        EXPECT_TRUE(analyzer->hadError());
        EXPECT_EQ(analyzer->channelCount(), 0u);
        // With no channels the level is minus infinity, so the gain is 1 and an unreadable file
        // keeps its volume.
        EXPECT_EQ(AudioAnalyzer::targetVolumeWithDBFS(analyzer->rmsOnChannels({1, 2})), 1.0f);
        EXPECT_EQ(analyzer->analyzeChannel(0, 0.1f).length(), 0u);
    }
}

TEST(AudioAnalyzerTest, CancellingStopsTheReadingAndStillCompletes)
{
    const std::string path = lavfi("long.wav", "sine=f=440:sample_rate=48000", 120, 48000, "-ac 2");
    DispatchQueue queue("analysis test");
    std::promise<void> started;
    std::promise<bool> done;
    // A job ahead holds the queue until the analyzer is cancelled.
    std::shared_ptr<AudioAnalyzer> analyzer;
    // Fulfilled by the test once the analyzer has been cancelled; until then the job below keeps
    // the queue busy.
    std::promise<void> cancelled;
    queue.async([&] {
        started.set_value();
        cancelled.get_future().wait();
    });
    // The blocking job is known to be running before the analyzer is queued behind it.
    started.get_future().wait();
    analyzer = AudioAnalyzer::initWithFile(QString::fromStdString(path), false, queue,
                                           [&](AudioAnalyzer& a) { done.set_value(a.isReady()); });
    // Set while the analyzer still waits its turn. If the queue were released first, reading could
    // begin before the flag was seen, and the outcome would depend on timing.
    analyzer->setIsCancelled(true);
    cancelled.set_value();
    auto finished = done.get_future();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The handler ran even though the analysis was cancelled, and already saw isReady() as false
    // when it did.
    EXPECT_FALSE(finished.get());
    EXPECT_FALSE(analyzer->isReady());
    // A cancelled analyzer answers as if it had read nothing: no level and no buckets.
    EXPECT_EQ(analyzer->rmsOnChannels({1, 2}), -INFINITY);
    EXPECT_EQ(analyzer->analyzeChannel(0, 0.1f).length(), 0u);
}

}  // namespace
