/*
 * Checks the two-deck audio streamer from outside: buffers of known samples are queued on deck A
 * or B, a block is pulled, and single samples are compared with what volume, channel mapping,
 * crossfade and limiter should make of them. A deck is heard only once its volume is set, so the
 * tests set volumes before they pull. Pulled blocks belong to the caller and are released with
 * free, which Block does for the float ones. The last test covers PcmBuffer, the container in
 * which the audio is queued.
 */
#include "AudioTestSupport.h"
#include "PeakLimiter.h"
#include "QVTAudioStreamer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// Channel c of frame k holds ((c + 1) * 1000 + k) / 2^16, unless a value is given: each sample
// tells where it came from, well within full scale (the streamer limits what is louder).
float sampleOf(uint32_t channel, uint32_t frame) { return float((channel + 1) * 1000 + frame) / 65536.0f; }

// A NaN value means that none was given and selects the sampleOf pattern. It has to be tested with
// isnan, because NaN compares unequal even to itself.
std::shared_ptr<const PcmBuffer> makeBuffer(uint32_t channels, uint32_t frames, double rate = 48000,
                                            float value = std::nanf("")) {
    auto buffer = std::make_shared<PcmBuffer>(PcmFormat(rate, channels), frames);
    // A new buffer has a frame length of 0 whatever its capacity, and the streamer ignores such a
    // buffer, so the length is set before anything is queued.
    buffer->setFrameLength(frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t k = 0; k < frames; ++k)
            buffer->floatChannelData(c)[k] = std::isnan(value) ? sampleOf(c, k) : value;
    return buffer;
}

// Owns one pulled block and frees it. The destructor makes a copy dangerous, as both would free
// the same memory; pull() returns a temporary, which is built in place and never copied.
struct Block {
    float* data;
    int32_t frames;
    ~Block() { std::free(data); }
    // The block is planar, one whole channel after another: in a 512-frame block, frame 100 of
    // channel 1 is at 1 * 512 + 100 = 612.
    float at(int32_t channel, int32_t frame) const { return data[channel * frames + frame]; }
};

class StreamerTest : public ::testing::Test {
protected:
    Block pull(int32_t frames, int32_t channels = 2) {
        return Block{streamer.audioDataWithNumberOfFrames(frames, channels), frames};
    }
    QVTAudioStreamer streamer{48000, 2};
};

TEST(QVTAudioStreamerInit, CorrectsRateAndChannelsAndStartsSilent) {
    // Both arguments are out of range: a rate of 500 becomes 48000 and a channel count of 0
    // becomes 1.
    QVTAudioStreamer streamer(500, 0);
    EXPECT_EQ(streamer.asbd().mSampleRate, 48000);
    EXPECT_EQ(streamer.asbd().mChannelsPerFrame, 1u);
    // A mapping has one entry per output channel, and the entry is a deck channel counted from 1.
    // The default is therefore the identity: {1} for mono, {1, 2, 3, 4} for four channels.
    EXPECT_EQ(streamer.channelMappingA(), std::vector<int>{1});
    EXPECT_EQ(streamer.channelMappingB(), std::vector<int>{1});
    EXPECT_FALSE(streamer.isEnabled());
    EXPECT_FALSE(streamer.isMixing());
    EXPECT_EQ(streamer.volumeA(), 0.0);

    QVTAudioStreamer stereo(44100, 4);
    EXPECT_EQ(stereo.asbd().mSampleRate, 44100);
    EXPECT_EQ(stereo.channelMappingA(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(StreamerTest, QueuedAudioIsSilentUntilAVolumeIsSet) {
    streamer.addBufferA(makeBuffer(2, 512));
    Block silent = pull(512);
    EXPECT_EQ(silent.at(0, 100), 0.0f);
    streamer.setVolumeA(1.0);
    streamer.addBufferA(makeBuffer(2, 512));
    Block audible = pull(512);
    // Both queued buffers hold the same samples, so this check holds whether or not the silent
    // pull used up the first one.
    EXPECT_EQ(audible.at(1, 100), sampleOf(1, 100));
}

TEST_F(StreamerTest, ShortDeckIsPaddedWithSilenceAfterItsAudio) {
    streamer.setVolumeA(1.0);
    streamer.addBufferA(makeBuffer(2, 300));
    // Asks for 512 frames with 300 queued, so frames 0 to 299 carry audio and the last 212 must be
    // zeros.
    Block block = pull(512);
    for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(block.at(c, 0), sampleOf(c, 0));
        EXPECT_EQ(block.at(c, 299), sampleOf(c, 299));
        EXPECT_EQ(block.at(c, 300), 0.0f);
        EXPECT_EQ(block.at(c, 511), 0.0f);
    }
    // The padding was consumed with the audio: the deck is empty again, so the next block is silent.
    streamer.addBufferA(makeBuffer(2, 512, 48000, 0.25f));
    Block next = pull(512);
    EXPECT_EQ(next.at(0, 0), 0.25f);
}

TEST_F(StreamerTest, ChannelMappingPicksDeckChannels) {
    struct Case {
        std::vector<int> mapping;
        float left, right;  // at frame 7
    };
    // On a stereo deck {2, 1} swaps the sides, while 0 and 3 name no channel and give silence.
    // With {2} the right output has no entry and stays silent; in {1, 1, 2} the third entry has no
    // output in a two-channel pull. An empty mapping silences both.
    for (const Case& c : {Case{{2, 1}, sampleOf(1, 7), sampleOf(0, 7)}, Case{{0, 3}, 0, 0}, Case{{2}, sampleOf(1, 7), 0},
                          Case{{1, 1, 2}, sampleOf(0, 7), sampleOf(0, 7)}, Case{{}, 0, 0}}) {
        streamer.setVolumeA(1.0);
        streamer.setChannelMappingA(c.mapping);
        streamer.addBufferA(makeBuffer(2, 64));
        Block block = pull(64);
        EXPECT_EQ(block.at(0, 7), c.left) << ::testing::PrintToString(c.mapping);
        EXPECT_EQ(block.at(1, 7), c.right) << ::testing::PrintToString(c.mapping);
    }
}

TEST_F(StreamerTest, MixingCrossfadesAToB) {
    streamer.setVolumeA(1.0);
    streamer.setVolumeB(1.0);
    streamer.setIsMixing(true);
    streamer.setMixProgress(0.25f);
    streamer.addBufferA(makeBuffer(2, 256, 48000, 0.8f));
    streamer.addBufferB(makeBuffer(2, 256, 48000, -0.4f));
    Block block = pull(256);
    // Progress 0.25 weighs A by 0.75 and B by 0.25: 0.6 - 0.1 = 0.5.
    for (int32_t c = 0; c < 2; ++c) EXPECT_FLOAT_EQ(block.at(c, 200), 0.75f * 0.8f + 0.25f * -0.4f);
}

TEST_F(StreamerTest, MixingSilencesChannelsWithoutAMapping) {
    streamer.setVolumeA(1.0);
    streamer.setVolumeB(1.0);
    streamer.setIsMixing(true);
    streamer.addBufferA(makeBuffer(2, 64, 48000, 0.5f));
    Block first = pull(64);
    EXPECT_EQ(first.at(1, 3), 0.5f);
    // Entry 9 is beyond the stereo deck. The first pull left 0.5 on both channels, so a right
    // channel that was skipped instead of zeroed could show that old 0.5 again.
    streamer.setChannelMappingA({1, 9});
    streamer.addBufferA(makeBuffer(2, 64, 48000, 0.5f));
    Block second = pull(64);
    EXPECT_EQ(second.at(0, 3), 0.5f);
    EXPECT_EQ(second.at(1, 3), 0.0f) << "an earlier pull's samples played again";
}

TEST_F(StreamerTest, NewChannelCountEmptiesTheDeckAndChangesTheFormat) {
    streamer.setVolumeA(1.0);
    streamer.addBufferA(makeBuffer(2, 100, 48000, 0.9f));
    // Differs from the queued stereo buffer in both channel count and rate, but only the channel
    // count is taken over into the format.
    streamer.addBufferA(makeBuffer(1, 50, 44100, 0.3f));
    EXPECT_EQ(streamer.asbd().mChannelsPerFrame, 1u);
    EXPECT_EQ(streamer.asbd().mSampleRate, 48000) << "the deck's rate stays with the streamer's";
    Block block = pull(100);
    EXPECT_EQ(block.at(0, 0), 0.3f);
    EXPECT_EQ(block.at(0, 49), 0.3f);
    EXPECT_EQ(block.at(0, 50), 0.0f) << "the stereo audio was dropped with the change";
    EXPECT_EQ(block.at(1, 0), 0.0f) << "mapping entry 2 is out of range for a mono deck";
}

TEST_F(StreamerTest, SwitchingPlaysDeckBAsDeckA) {
    streamer.setVolumeA(1.0);
    streamer.addBufferA(makeBuffer(2, 64, 48000, 0.1f));
    streamer.addBufferB(makeBuffer(2, 64, 48000, 0.2f));
    streamer.switchBuffers();
    Block block = pull(64);
    // Only A's volume was set, and it applies to the audio that was queued on B: the volume
    // belongs to the deck's place, not to its contents.
    EXPECT_EQ(block.at(0, 10), 0.2f);
    // The former deck A was emptied: switching back brings nothing of it.
    streamer.switchBuffers();
    // A former deck A that had kept its audio would give 0.1 here.
    Block after = pull(64);
    EXPECT_EQ(after.at(0, 10), 0.0f);
}

TEST_F(StreamerTest, ClearingEmptiesTheDecks) {
    streamer.setVolumeA(1.0);
    streamer.addBufferA(makeBuffer(2, 64, 48000, 0.1f));
    streamer.clearBuffers();
    EXPECT_EQ(pull(64).at(0, 0), 0.0f);
}

TEST_F(StreamerTest, InterleavedPullScalesAndTruncates) {
    streamer.setVolumeA(1.0);
    auto buffer = std::make_shared<PcmBuffer>(PcmFormat(48000, 2), 4);
    buffer->setFrameLength(4);
    const float left[] = {0.5f, -1.0f, 0.75f, -0.25f};
    for (int k = 0; k < 4; ++k) {
        buffer->floatChannelData(0)[k] = left[k];
        buffer->floatChannelData(1)[k] = 1.0f;
    }
    streamer.addBufferA(buffer);
    int16_t* block = streamer.interleaved16AudioDataWithNumberOfFrames(4, 3);
    ASSERT_NE(block, nullptr);
    // Four frames of three channels, interleaved. Samples are scaled by 32767 and cut towards
    // zero: 0.5 gives 16383.5 and so 16383, -0.25 gives -8191.75 and so -8191. The third channel
    // has no mapping entry and is 0 in each frame.
    const int16_t expected[] = {16383, 32767, 0, -32767, 32767, 0, 24575, 32767, 0, -8191, 32767, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(block[i], expected[i]) << "index " << i;
    std::free(block);
}

// A full-scale tone at a cue's +6 dB leaves the stream, float or 16-bit, as a tone no louder
// than full scale and not flattened; at 0 dB it leaves unchanged.
TEST(QVTAudioStreamerLimiter, GainAboveUnityIsLimitedAndUnityPassesUnchanged) {
    constexpr int32_t kFrames = 4800;  // 100 ms a pull
    const auto tone = [](uint32_t frame) { return float(std::sin(2 * M_PI * 440 * frame / 48000.0)); };
    for (const double volume : {2.0, 1.0}) {
        for (const bool interleaved16 : {false, true}) {
            SCOPED_TRACE(testing::Message() << "volume " << volume << (interleaved16 ? " 16-bit" : " float"));
            QVTAudioStreamer streamer(48000, 2);
            streamer.setVolumeA(volume);
            std::vector<float> out;  // the left channel of every pull, from 0 to 1
            // The frame number runs on from pull to pull, so the five blocks form one unbroken
            // tone of 24000 samples. A limiter that started afresh with each block would have to
            // show it in the joined output.
            for (uint32_t pullIndex = 0; pullIndex < 5; ++pullIndex) {
                auto buffer = std::make_shared<PcmBuffer>(PcmFormat(48000, 2), kFrames);
                buffer->setFrameLength(kFrames);
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t k = 0; k < uint32_t(kFrames); ++k)
                        buffer->floatChannelData(c)[k] = tone(pullIndex * kFrames + k);
                streamer.addBufferA(buffer);
                if (interleaved16) {
                    int16_t* block = streamer.interleaved16AudioDataWithNumberOfFrames(kFrames, 2);
                    ASSERT_NE(block, nullptr);
                    // Takes each second sample, the left one, and divides by the same 32767 that
                    // scaled it, so that both output kinds are judged on one scale.
                    for (int32_t k = 0; k < kFrames; ++k) out.push_back(float(block[k * 2]) / 32767.0f);
                    std::free(block);
                } else {
                    Block block{streamer.audioDataWithNumberOfFrames(kFrames, 2), kFrames};
                    ASSERT_NE(block.data, nullptr);
                    for (int32_t k = 0; k < kFrames; ++k) out.push_back(block.at(0, k));
                }
            }
            float peak = 0.0f;
            double power = 0.0;
            int atFullScale = 0;
            for (const float v : out) {
                peak = std::max(peak, std::abs(v));
                power += double(v) * v;
                atFullScale += std::abs(v) >= 0.999f;
            }
            EXPECT_LE(peak, PeakLimiter::kCeiling + 1e-6f);
            if (volume == 1.0) {
                // Cutting to 16 bits can lose up to one step, while the float path may differ only
                // by rounding.
                const float step = interleaved16 ? 1.0f / 32767.0f : 0.0f;
                for (uint32_t k = 0; k < out.size(); ++k)
                    ASSERT_NEAR(out[k], tone(k), step + 1e-7f) << "frame " << k;
            } else {
                // The limited tone must still come close to full scale; turning it down too far
                // would pass the ceiling check but fail here.
                EXPECT_GT(peak, 0.99f);
                // A sine's power is half its peak's square and 3 % of its samples lie within 0.1 % of
                // its peak; a sine clipped from twice full scale has 80 %, and a third at full scale.
                EXPECT_LT(power / double(out.size()), 0.55);
                // The limit is 2400 of 24000 samples. A clean sine has about 720 this near its
                // peak, one clipped from twice full scale about 8000.
                EXPECT_LT(atFullScale, int(out.size() / 10));
            }
        }
    }
}

TEST_F(StreamerTest, NewPullChannelCountIsLoggedOnce) {
    LogCapture log;
    streamer.setVolumeA(1.0);
    // The streamer was made for two channels, so the first of these pulls is the change and the
    // other two must stay quiet in the log.
    for (int i = 0; i < 3; ++i) std::free(streamer.audioDataWithNumberOfFrames(32, 6));
    EXPECT_EQ(log.count("channels change 2 -> 6"), 1);
    streamer.addBufferA(makeBuffer(2, 32));
    Block block{streamer.audioDataWithNumberOfFrames(32, 6), 32};
    // The mapping still has its two entries after the change to six channels, so the first two
    // outputs play and the rest are silent.
    EXPECT_EQ(block.at(1, 5), sampleOf(1, 5));
    EXPECT_EQ(block.at(5, 5), 0.0f);
}

TEST_F(StreamerTest, BadPullsAreRefusedWithoutTouchingTheDecks) {
    // A count of zero or less yields null, so the caller has nothing to free.
    EXPECT_EQ(streamer.audioDataWithNumberOfFrames(0, 2), nullptr);
    EXPECT_EQ(streamer.audioDataWithNumberOfFrames(-5, 2), nullptr);
    EXPECT_EQ(streamer.audioDataWithNumberOfFrames(64, 0), nullptr);
    EXPECT_EQ(streamer.interleaved16AudioDataWithNumberOfFrames(64, -1), nullptr);

    streamer.setVolumeA(1.0);
    streamer.addBufferA(makeBuffer(2, 64));
    LogCapture log;
    // One frame more than the work buffers hold. Unlike a bad count, this still returns a block of
    // the size asked for, but a silent one, and leaves the deck as it was.
    Block tooLarge = pull(QVTAudioStreamer::kWorkFrames + 1);
    ASSERT_NE(tooLarge.data, nullptr);
    EXPECT_EQ(tooLarge.at(1, QVTAudioStreamer::kWorkFrames), 0.0f);
    EXPECT_EQ(log.count("exceeds the work buffers"), 1);
    // Frame 63 is the last queued one; had the oversized pull consumed the deck, it would be 0.
    EXPECT_EQ(pull(64).at(0, 63), sampleOf(0, 63)) << "the queued audio is still there";
}

TEST_F(StreamerTest, EmptyBuffersAreIgnoredAndAFullDeckDropsWithALogLine) {
    streamer.addBufferA(nullptr);
    streamer.addBufferA(std::make_shared<PcmBuffer>(PcmFormat(48000, 2), 16));  // frame length 0
    LogCapture log;
    // 32 s fit; a 40 s buffer does not.
    auto huge = std::make_shared<PcmBuffer>(PcmFormat(48000, 2), 48000 * 40);
    huge->setFrameLength(48000 * 40);
    streamer.addBufferB(huge);
    // The logged number is the size of one channel in bytes: 48000 * 40 frames of 4 bytes are
    // 7680000.
    EXPECT_EQ(log.count("error, could not copy audiobufferlist to the circular buffer B->7680000"), 1);
}

TEST(QVTAudioStreamerTeardown, RemoveResourcesTwiceAndPullAfterwardsAreSafe) {
    QVTAudioStreamer streamer(48000, 2);
    streamer.removeResources();
    streamer.removeResources();
    streamer.addBufferA(makeBuffer(2, 16));
    // Even without resources a pull returns a zeroed block rather than null, and the caller still
    // has to free it.
    float* block = streamer.audioDataWithNumberOfFrames(16, 2);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0.0f);
    std::free(block);
}

TEST(PcmBuffer, ListViewFollowsTheFrameLength) {
    PcmBuffer buffer(PcmFormat(48000, 3), 100);
    // The low 16 bits of the tag hold the channel count, here 3.
    EXPECT_EQ(buffer.format().channelLayoutTag(), 0x930003u);
    // Fetched once, before the length changes. The sizes checked below are read through this same
    // pointer, so the list has to be updated in place.
    const AudioBufferList* list = buffer.audioBufferList();
    ASSERT_EQ(list->mNumberBuffers, 3u);
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, 0u);
    buffer.setFrameLength(1000);  // clamped to the capacity
    EXPECT_EQ(buffer.frameLength(), 100u);
    // The 100 frames left after clamping take 4 bytes each.
    EXPECT_EQ(list->mBuffers[2].mDataByteSize, 400u);
    EXPECT_EQ(list->mBuffers[2].mData, buffer.floatChannelData(2));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.floatChannelData(1)) % 16, 0u);
    // Channels count from 0, so 3 is one past the last and yields null.
    EXPECT_EQ(buffer.floatChannelData(3), nullptr);
    // A sample rate of 0 makes the format unusable, and the list then has no buffers although two
    // channels were asked for.
    EXPECT_EQ(PcmBuffer(PcmFormat(0, 2), 10).audioBufferList()->mNumberBuffers, 0u);
}

}  // namespace
