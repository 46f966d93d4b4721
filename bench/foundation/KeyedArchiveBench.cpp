// A project file of 1,000 cues sharing one record (the record written once, named by UID from
// every cue), read with KeyedArchive::unarchiveDictionary and written back with
// KeyedArchive::archive. Beside it, timed the same way in the same run, the bare reference doing
// the property-list part of the same work: libplist reading the same bytes (plist_from_bin) and
// writing them again (plist_to_bin). The median of five rounds, the two taking turns. Checked:
// what was read is the project written, and both write back bytes that read the same.
//
// Usage: keyed_archive_bench [cues] (default 1000).

#include "KeyedArchive.h"
#include "../BenchCheck.h"
#include "../LoadAverage.h"

#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr int kRounds = 5;

template <typename Work>
double milliseconds(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int cues = argc > 1 ? std::atoi(argv[1]) : 1000;
    check(cues > 0, "at least one cue");
    // A cue-sized record: some 130 values, a nested list and dictionary among them.
    QVariantMap record;
    for (int i = 0; i < 120; ++i)
        record.insert(QStringLiteral("field%1").arg(i), i % 3 ? QVariant(i * 0.5) : QVariant(QStringLiteral("value %1").arg(i)));
    record.insert(QStringLiteral("effects"), QVariantList{QVariantMap{{"kind", 1}, {"level", 0.5f}}, QVariantList{"a", "b"}});
    QVariantMap playlist;
    for (int cue = 1; cue <= cues; ++cue)
        playlist.insert(QString::number(cue), record);
    const QVariantMap project{{QStringLiteral("playlistData"), playlist}};
    const QByteArray file = KeyedArchive::archive(project);
    check(!file.isEmpty(), "the project archived");

    std::vector<double> archiveTimes, bareTimes;
    for (int round = 0; round < kRounds; ++round) {
        std::optional<QVariantMap> read;
        QByteArray written;
        archiveTimes.push_back(milliseconds([&] {
            read = KeyedArchive::unarchiveDictionary(file);
            written = KeyedArchive::archive(read.value_or(QVariantMap()));
        }));
        // Checked outside the time: comparing walks every cue's record, which reading does not.
        check(read && *read == project, "the project read back");
        check(written == file, "written back as it was read");
        char* bareBytes = nullptr;
        uint32_t bareLength = 0;
        bareTimes.push_back(milliseconds([&] {
            plist_t root = nullptr;
            plist_from_bin(file.constData(), uint32_t(file.size()), &root);
            check(root != nullptr, "libplist read the file");
            plist_to_bin(root, &bareBytes, &bareLength);
            plist_free(root);
        }));
        const auto bareRead = KeyedArchive::unarchiveDictionary(QByteArray(bareBytes, qsizetype(bareLength)));
        plist_to_bin_free(bareBytes);
        check(bareRead && *bareRead == project, "libplist wrote back what reads the same");
    }
    std::printf("%d cues sharing one record, %lld bytes, median of %d rounds (load %s)\n", cues,
                (long long)file.size(), kRounds, loadAverage().c_str());
    std::printf("  KeyedArchive read + write back     %9.2f ms\n", median(archiveTimes));
    std::printf("  bare libplist read + write back    %9.2f ms\n", median(bareTimes));
    return 0;
}
