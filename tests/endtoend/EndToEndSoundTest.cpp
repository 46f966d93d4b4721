// The gaps the end-to-end checks find in a recording: silence before the first sound and after
// the last is no gap; each run of silent windows between them is one, however long.

#include "EndToEndSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A recording of 5 ms windows: '-' silent, 'a' A's tone.
std::vector<float> recording(const std::string& windows)
{
    std::vector<float> stereo;
    long sample = 0;
    for (const char window : windows)
        for (int i = 0; i < EndToEndSound::kWindow; ++i, ++sample) {
            const float value =
                window == 'a' ? 0.125f * float(std::sin(2 * M_PI * 440 * double(sample) / EndToEndSound::kRate)) : 0.0f;
            stereo.push_back(value);
            stereo.push_back(value);
        }
    return stereo;
}

TEST(EndToEndSound, GapsAreTheSilencesBetweenTheFirstSoundAndTheLast)
{
    const struct {
        const char* windows;
        long count, longest, sounding;
    } cases[] = {
        {"", 0, 0, 0},
        {"----", 0, 0, 0},
        {"--aaaa--", 0, 0, 4},
        {"aa-aa---aa", 2, 3, 10},
        {"---a-a-a---", 2, 1, 5},
    };
    for (const auto& c : cases) {
        const EndToEndSound::Timeline::Gaps gaps = EndToEndSound::listen(recording(c.windows)).gaps();
        EXPECT_EQ(gaps.count, c.count) << c.windows;
        EXPECT_EQ(gaps.longest, c.longest) << c.windows;
        EXPECT_EQ(gaps.sounding, c.sounding) << c.windows;
    }
}

}  // namespace
