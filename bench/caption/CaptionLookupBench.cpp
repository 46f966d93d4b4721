// A caption reader's lookup as the render pass asks it each frame, for a SubRip track of 40,000
// and of 357,143 captions (one every 100 ms: ten hours), each 80 ms long. Per lookup, over times
// stepping through the whole track in 17 ms steps (a playing show's frames) and landing on
// captions and between them alike: captionForTime beside the bare reference, timed the same way
// in the same run, a std::upper_bound over a std::vector of the start times with an end check;
// a bare walk of the list, the lookup's former way, printed for scale. The median of five rounds.
// Checked: each lookup found the caption the reference found (or none with it).
//
// Target: captionForTime within 5x the bare binary search at both sizes.
// Usage: caption_bench [captions ...] (default 40000 357143).

#include "Caption/QVTCaptionReader.h"
#include "../BenchCheck.h"
#include "../LoadAverage.h"

#include <QGuiApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr long long kStepMs = 100, kLengthMs = 80, kFrameMs = 17;

QString srtTime(long long ms)
{
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

template <typename Lookup>
double nanosecondsPerLookup(const std::vector<MediaTime>& times, Lookup lookup)
{
    const auto start = std::chrono::steady_clock::now();
    for (const MediaTime& t : times)
        lookup(t);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / double(times.size());
}

void run(int count)
{
    QTemporaryDir dir;
    check(dir.isValid(), "folder made");
    QFile srt(dir.filePath(QStringLiteral("show.srt")));
    check(srt.open(QIODevice::WriteOnly), "caption file written");
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1\n%2 --> %3\nline %1\n\n")
                    .arg(i + 1)
                    .arg(srtTime(i * kStepMs), srtTime(i * kStepMs + kLengthMs))
                    .toUtf8();
    srt.write(text);
    srt.close();
    const auto reader = QVTCaptionReader::readerWithMovieFile(QUrl::fromLocalFile(dir.filePath(QStringLiteral("show.mov"))),
                                                              QStringLiteral(".srt"), 20);
    check(reader && reader->captions().size() == std::size_t(count), "every caption read");

    // The bare reference: the same captions' start and end times in seconds.
    std::vector<double> starts, ends;
    for (const auto& caption : reader->captions()) {
        starts.push_back(caption->startTime.seconds());
        ends.push_back(caption->endTime.seconds());
    }
    std::vector<MediaTime> times;
    for (long long ms = 0; ms < count * kStepMs; ms += kFrameMs)
        times.push_back(MediaTime::make(ms, 1000));

    std::vector<const QVTCaption*> found(times.size()), expected(times.size());
    std::vector<double> lookup, bare, walk;
    for (int round = 0; round < kRounds; ++round) {
        std::size_t k = 0;
        lookup.push_back(nanosecondsPerLookup(times, [&](const MediaTime& t) { found[k++] = reader->captionForTime(t).get(); }));
        k = 0;
        bare.push_back(nanosecondsPerLookup(times, [&](const MediaTime& t) {
            const double s = t.seconds();
            const auto after = std::upper_bound(starts.begin(), starts.end(), s);
            const std::size_t i = std::size_t(after - starts.begin());
            expected[k++] = i > 0 && ends[i - 1] >= s ? reader->captions()[i - 1].get() : nullptr;
        }));
        check(found == expected, "each lookup found the reference's caption");
        // The walk is slow: a thousand times spread over the track show its cost.
        std::vector<MediaTime> some;
        for (std::size_t i = 0; i < times.size(); i += std::max<std::size_t>(1, times.size() / 1000))
            some.push_back(times[i]);
        walk.push_back(nanosecondsPerLookup(some, [&](const MediaTime& t) {
            for (const auto& caption : reader->captions())
                if (caption->startTime <= t && caption->endTime >= t)
                    return caption.get();
            return static_cast<QVTCaption*>(nullptr);
        }));
    }
    const double ratio = median(lookup) / median(bare);
    std::printf("%8d captions: captionForTime %8.1f ns   bare binary search %8.1f ns   ratio %5.2f (target <= 5 %s)"
                "   bare walk %12.1f ns\n",
                count, median(lookup), median(bare), ratio, ratio <= 5 ? "ok" : "OVER", median(walk));
}

}  // namespace

int main(int argc, char** argv)
{
    // The readers style their text with fonts: a GUI application, on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {40'000, 357'143};
    std::printf("caption lookup per frame; load average %s\n", loadAverage().c_str());
    for (const int count : counts)
        run(count);
    return 0;
}
