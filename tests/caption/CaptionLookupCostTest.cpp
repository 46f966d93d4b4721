// What a caption lookup costs, counted rather than timed so that a loaded machine cannot blur it:
// the render pass looks a caption up twice a frame, so a lookup must not grow with the track's
// length. This program is linked with MediaTime::compare wrapped (see CMakeLists.txt), so every
// comparison of two times the reader makes passes through the counter below.

#include "CaptionFixtures.h"
#include "Caption/QVTCaptionReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

long comparisons = 0;

}  // namespace

extern "C" int __real__ZN9MediaTime7compareERKS_S1_(const MediaTime& a, const MediaTime& b);

extern "C" int __wrap__ZN9MediaTime7compareERKS_S1_(const MediaTime& a, const MediaTime& b)
{
    ++comparisons;
    return __real__ZN9MediaTime7compareERKS_S1_(a, b);
}

namespace {

constexpr std::int64_t kStepMs = 100, kLengthMs = 80;

QString srtTime(std::int64_t ms)
{
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", (long long)(ms / 3'600'000), (long long)(ms / 60'000 % 60),
                             (long long)(ms / 1000 % 60), (long long)(ms % 1000));
}

}  // namespace

// Tracks of 1,000 and of 40,000 captions (one every 100 ms, each 80 ms long):
// before the first, on a start, inside, on an end, between two, in the middle and after the last,
// each lookup finds what it should with a few comparisons, as many as a search of the track's
// times needs, and not one for each caption before the time asked.
TEST(CaptionLookupCost, ALookupComparesAboutTheLogarithmOfTheTracksLength)
{
    for (const std::int64_t count : {1'000, 40'000}) {
        SCOPED_TRACE(count);
        QByteArray srt;
        for (std::int64_t i = 0; i < count; ++i)
            srt += QStringLiteral("%1\n%2 --> %3\nline %1\n\n")
                       .arg(i + 1)
                       .arg(srtTime(1000 + i * kStepMs), srtTime(1000 + i * kStepMs + kLengthMs))
                       .toUtf8();
        CaptionFolder folder;
        folder.write("clip.srt", srt);
        const auto reader = QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), ".srt", 20);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->captions().size(), std::size_t(count));

        const struct {
            const char* where;
            std::int64_t ms;
            std::int64_t caption;  // its position in the track, -1 for none
        } times[] = {
            {"before the first", 500, -1},
            {"on the first start", 1000, 0},
            {"inside the second", 1150, 1},
            {"on the third's end", 1000 + 2 * kStepMs + kLengthMs, 2},
            {"between two", 1000 + 3 * kStepMs + 90, -1},
            {"in the middle", 1000 + count / 2 * kStepMs + 40, count / 2},
            {"on the last start", 1000 + (count - 1) * kStepMs, count - 1},
            {"after the last", 1000 + count * kStepMs + 1000, -1},
        };
        // Both ends of every caption are times the search may meet.
        const long bound = long(std::ceil(std::log2(2.0 * double(count)))) + 2;
        for (const auto& t : times) {
            comparisons = 0;
            const auto found = reader->captionForTime(MediaTime::make(t.ms, 1000));
            const long counted = comparisons;
            EXPECT_EQ(found, t.caption < 0 ? nullptr : reader->captions()[std::size_t(t.caption)]) << t.where;
            EXPECT_LE(counted, bound) << t.where;
        }
    }
}
