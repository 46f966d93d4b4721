#include "CaptionFixtures.h"
#include "DenseScc.h"
#include "Caption/QVTCaptionReader.h"
#include "Caption/QVTCaptionReaderSCC.h"
#include "Caption/QVTCaptionReaderSRT.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <ctime>

namespace {

MediaTime ms(std::int64_t v) { return MediaTime::make(v, 1000); }

QString plain(const QVTCaptionPtr& caption)
{
    QStringList lines;
    for (const auto& line : caption->lines) {
        lines << line.text.string();
    }
    return lines.join('|');
}

}  // namespace

TEST(CaptionTracks, SidecarsAreFoundNamedAndSorted)
{
    CaptionFolder folder;
    for (const char* name : {"clip.mov", "clip.srt", "clip.en.srt", "clip.SRT", "other.srt", "clipX.scc", "clip.txt"}) {
        folder.write(name, "x");
    }
    const auto tracks = QVTCaptionReader::captionTracksForFile(folder.url("clip.mov"));
    ASSERT_TRUE(tracks);
    EXPECT_EQ(*tracks, (QStringList{".en.srt", ".srt", "X.scc"}));
    EXPECT_FALSE(QVTCaptionReader::captionTracksForFile(QUrl("http://example.invalid/clip.mov")));
    EXPECT_EQ(QVTCaptionReader::captionURLForMovieFile(folder.url("clip.mov"), ".en.srt"), folder.url("clip.en.srt"));
    EXPECT_EQ(QVTCaptionReader::captionURLForMovieFile(folder.url("clip.mov"), ":embedded:English"),
              folder.url("clip.mov"));
    EXPECT_EQ(QVTCaptionReader::sidecarCaptionURLsForFile(folder.url("clip.mov")).size(), 3);
}

// The folder's listing is kept between looks once the folder has stood unchanged for a while
// (here: set back an hour before each look that keeps it); a caption file put beside the movie,
// taken away or renamed counts from the next look on.
TEST(CaptionTracks, ACaptionFileAddedRemovedOrRenamedCountsFromTheNextLook)
{
    CaptionFolder folder;
    folder.write("clip.mov", "x");
    folder.write("clip.srt", "x");
    const auto lookAfterAnHour = [&folder] {
        const timespec anHourAgo{time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        EXPECT_EQ(utimensat(AT_FDCWD, QFile::encodeName(folder.dir.path()).constData(), times, 0), 0);
        return *QVTCaptionReader::captionTracksForFile(folder.url("clip.mov"));
    };
    const auto look = [&folder] { return *QVTCaptionReader::captionTracksForFile(folder.url("clip.mov")); };
    EXPECT_EQ(lookAfterAnHour(), QStringList{".srt"});
    folder.write("clip.fr.scc", "x");
    EXPECT_EQ(look(), (QStringList{".fr.scc", ".srt"}));
    EXPECT_EQ(lookAfterAnHour(), (QStringList{".fr.scc", ".srt"}));
    ASSERT_TRUE(QFile::remove(folder.path("clip.srt")));
    EXPECT_EQ(look(), QStringList{".fr.scc"});
    EXPECT_EQ(lookAfterAnHour(), QStringList{".fr.scc"});
    ASSERT_TRUE(QFile::rename(folder.path("clip.fr.scc"), folder.path("clip.de.scc")));
    EXPECT_EQ(look(), QStringList{".de.scc"});
}

TEST(CaptionTracks, DisplayNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {".srt", "Sidecar - SRT Subtitle File"},
        {".en.srt", "Sidecar - SRT Subtitle File"},
        {"_english.srt", "Sidecar - english"},
        {".scc", "Sidecar - SCC Subtitle File"},
        {"_fr.scc", "Sidecar - fr"},
        {":embedded:English", "Embedded - English"},
        {":embedded:English_CC", "Embedded - English CC"},
    };
    for (const auto& [track, name] : cases) {
        EXPECT_EQ(QVTCaptionReader::displayNameForCaptionTrack(track), name) << track;
    }
}

TEST(CaptionReaderFactory, ChoosesByExtensionAndRefusesUnknownOrUnreadable)
{
    CaptionFolder folder;
    folder.write("clip.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    EXPECT_TRUE(dynamic_cast<QVTCaptionReaderSRT*>(
        QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), ".srt", 20).get()));
    EXPECT_EQ(QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), ".txt", 20), nullptr);
    EXPECT_EQ(QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), ".missing.srt", 20), nullptr);
    EXPECT_EQ(QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), ".missing.scc", 20), nullptr);
}

// A cancel is asked before each caption: answering true ends the read there, and no reader is
// made; one never true leaves the read whole.
TEST(CaptionReaderFactory, ACancelEndsTheReadBeforeTheNextCaption)
{
    CaptionFolder folder;
    folder.write("clip.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n"
                             "3\n00:00:05,000 --> 00:00:06,000\nC\n");
    // Pop-on captions: RCL, ENM, PAC row 15, a letter, EOC.
    folder.write("clip.scc", "Scenarist_SCC V1.0\n\n00:00:01:00\t9420 94ae 9470 c180 942f\n\n"
                             "00:00:03:00\t9420 94ae 9470 c280 942f\n\n00:00:05:00\t9420 94ae 9470 4380 942f\n");
    for (const char* track : {".srt", ".scc"}) {
        SCOPED_TRACE(track);
        int asked = 0;
        const auto whole = QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), track, 20, [&asked] {
            ++asked;
            return false;
        });
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->captions().size(), 3u);
        EXPECT_GE(asked, 3);
        int untilTrue = 0;
        EXPECT_EQ(QVTCaptionReader::readerWithMovieFile(folder.url("clip.mov"), track, 20,
                                                        [&untilTrue] { return ++untilTrue == 2; }),
                  nullptr);
        EXPECT_EQ(untilTrue, 2) << "the read went on after its cancel";
    }
}

// The lookup is a search of an index made once; it answers as a walk of the list in file order
// would: the earliest entry wins where captions overlap, both ends count, an entry of no length
// shows at its one instant, one that ends before it starts never shows.
TEST(SrtReader, LookupAnswersAsTheFileOrderWalkAtEveryTime)
{
    const struct {
        int startMs, endMs;
    } entries[] = {{5000, 9000}, {1000, 2000}, {2000, 3000}, {6000, 7000}, {4000, 10000}, {3500, 3500},
                   {8000, 7500}, {12000, 13000}, {12000, 12500}, {9000, 9000}};
    QByteArray srt;
    const auto stamp = [](int v) {
        return QString::asprintf("00:00:%02d,%03d", v / 1000, v % 1000).toUtf8();
    };
    for (std::size_t i = 0; i < std::size(entries); ++i)
        srt += QByteArray::number(qulonglong(i + 1)) + "\n" + stamp(entries[i].startMs) + " --> " +
               stamp(entries[i].endMs) + "\nline " + QByteArray::number(qulonglong(i + 1)) + "\n\n";
    CaptionFolder folder;
    folder.write("clip.srt", srt);
    QVTCaptionReaderSRT reader;
    ASSERT_TRUE(reader.initWithMovieFile(folder.url("clip.mov"), ".srt", 20));
    ASSERT_EQ(reader.captions().size(), std::size(entries));
    const auto walk = [&reader](const MediaTime& t) -> QVTCaptionPtr {
        for (const auto& caption : reader.captions())
            if (caption->startTime <= t && caption->endTime >= t)
                return caption;
        return nullptr;
    };
    for (int t = 0; t <= 14000; t += 250) {
        for (const MediaTime time : {ms(t), MediaTime::make(t * 3 + 1, 3000)}) {  // on and just after a boundary
            EXPECT_EQ(reader.captionForTime(time), walk(time)) << time.seconds();
        }
    }
    EXPECT_EQ(reader.captionForTime(ms(7750)), reader.captions()[0]) << "the earliest entry wins";
    EXPECT_EQ(reader.captionForTime(ms(3500)), reader.captions()[5]) << "an entry of no length shows at its instant";
    EXPECT_EQ(reader.captionForTime(ms(3501)), nullptr);
}

TEST(SrtReader, ReadsEntriesInFileOrderWithTagsColoursAndCarriedStyle)
{
    CaptionFolder folder;
    folder.write("clip.srt",
                 "\n"
                 "1\n"
                 "00:00:05,000 --> 00:00:06,500\n"
                 "<font color=\"#FF8000\">Orange</font> plain\n"
                 "<b>bold <B>caps</B>\n"
                 "\n"
                 "2\n"
                 "garbage timing\n"
                 "00:00:01,000 --> 00:00:02,000\n"
                 "<u>under</u> <i>it</i> <x>\n"
                 "\n"
                 "3\n"
                 "00:00:03,000 --> 00:00:04,000\n"
                 "\n"
                 "4\n"
                 "00:00:10,000 --> 00:00:12,000\n"
                 "last line without closing blank");
    QVTCaptionReaderSRT reader;
    ASSERT_TRUE(reader.initWithMovieFile(folder.url("clip.mov"), ".srt", 20));
    ASSERT_EQ(reader.captions().size(), 3u);  // entry 3 has no text
    const auto& first = reader.captions()[0];
    EXPECT_EQ(plain(first), "Orange plain|bold <B>caps</B>");
    EXPECT_EQ(first->alignment, 2);
    EXPECT_TRUE(first->drawBackgroundRectangle);
    EXPECT_EQ(first->startTime, ms(5000));
    EXPECT_EQ(first->endTime, ms(6500));
    const auto orange = first->lines[0].text.attributesAt(0);
    EXPECT_EQ(*orange.foreground, (KavioColor{1.0, 128 / 255.0, 0.0, 1.0}));
    EXPECT_EQ(*first->lines[0].text.attributesAt(7).foreground, (KavioColor{1, 1, 1, 1}));
    EXPECT_TRUE(first->lines[1].text.attributesAt(0).font->bold());

    const auto& second = reader.captions()[1];
    EXPECT_EQ(plain(second), "under it <x>");
    EXPECT_EQ(second->startTime, ms(1000));
    EXPECT_TRUE(second->lines[0].text.attributesAt(0).font->bold());  // <b> never closed
    EXPECT_EQ(second->lines[0].text.attributesAt(0).underlineStyle, 1);
    EXPECT_FALSE(second->lines[0].text.attributesAt(5).underlineStyle);
    EXPECT_TRUE(second->lines[0].text.attributesAt(6).font->italic());

    EXPECT_EQ(plain(reader.captions()[2]), "last line without closing blank");

    // Lookup: unordered entries are searched in file order, ends inclusive.
    EXPECT_EQ(reader.captionForTime(ms(1000)), second);
    EXPECT_EQ(reader.captionForTime(ms(6500)), first);
    EXPECT_EQ(reader.captionForTime(ms(6501)), nullptr);
    EXPECT_EQ(reader.captionStartTime(), ms(5000));
}

TEST(SrtReader, EncodingsAreDetected)
{
    const QString text = QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,000\nCafé déjà\n");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf8", text.toUtf8()},
        {"utf8 bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf16le bom",
         QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)},
        {"latin1", text.toLatin1()},
    };
    for (const auto& c : cases) {
        CaptionFolder folder;
        folder.write("clip.srt", c.bytes);
        QVTCaptionReaderSRT reader;
        ASSERT_TRUE(reader.initWithMovieFile(folder.url("clip.mov"), ".srt", 10)) << c.name;
        ASSERT_EQ(reader.captions().size(), 1u) << c.name;
        EXPECT_EQ(plain(reader.captions()[0]), QString::fromUtf8("Café déjà")) << c.name;
    }
}

TEST(SrtReader, TitleLineInsteadOfNumberRefusesTheFile)
{
    CaptionFolder folder;
    folder.write("clip.srt", "My Film\n1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    QVTCaptionReaderSRT reader;
    EXPECT_FALSE(reader.initWithMovieFile(folder.url("clip.mov"), ".srt", 20));
    EXPECT_EQ(reader.captionStartTime(), MediaTime::zero());
}

TEST(SccReader, TimeCodesAndPopOnAndRollUpCaptions)
{
    CaptionFolder folder;
    folder.write("clip.scc",
                 "Scenarist_SCC V1.0\n"
                 "\n"
                 // pop-on: RCL, ENM, PAC row 15, "HELLO", EOC
                 "00:00:01;15\t9420 94ae 9470 c845 4c4c 4f80 942f\n"
                 "\n"
                 "not a time code line\n"
                 // erase displayed memory
                 "00:00:03:00\t942c\n"
                 // roll-up 2 rows: RU2, PAC row 15, "AB", CR, "CD"
                 "00:00:05:00\t9425 9470 4142 94ad 4344\n");
    QVTCaptionReaderSCC reader;
    ASSERT_TRUE(reader.initWithMovieFile(folder.url("clip.mov"), ".scc", 20));
    const auto& captions = reader.captions();
    ASSERT_GE(captions.size(), 3u);
    // The EOC is the 7th pair after 00:00:01;15 (= 45015/30000 s).
    EXPECT_EQ(captions[0]->startTime, MediaTime::make(45015 + 7 * 1001, 30000));
    EXPECT_EQ(plain(captions[0]), " HELLO ");
    EXPECT_EQ(captions[0]->endTime, MediaTime::make(3 * 30000 + 1001, 30000));
    EXPECT_EQ(captions[0]->alignment, 0);
    EXPECT_FALSE(captions[0]->drawBackgroundRectangle);
    // Roll-up: each printable pair emits a caption; after CR the old row moved up.
    EXPECT_EQ(plain(captions[1]), " AB ");
    EXPECT_EQ(plain(captions.back()), " AB | CD ");
    // The stream ends with the roll-up text on show: it is kept, for 16 s.
    EXPECT_EQ(captions.back()->endTime, captions.back()->startTime + MediaTime::make(16, 1));
}

// A megabyte of pop-on captions that are never erased: each caption holds what its rows hold (32
// columns), not all the text sent before it, so reading costs what the file holds.
TEST(SccReader, CaptionsNeverErasedHoldOnlyTheirRows)
{
    QString file = "Scenarist_SCC V1.0\n\n";
    std::size_t sent = 0;
    while (file.size() < 1'000'000) {
        // Every 3 frames: RCL, PAC row 15, 16 pairs of text, EOC.
        const std::size_t frame = 3 * sent++;
        file += QString::asprintf("%02zu:%02zu:%02zu:%02zu\t9420 9470", frame / 108000, frame / 1800 % 60, frame / 30 % 60, frame % 30);
        for (std::size_t pair = 0; pair < 16; ++pair) {
            file += QString::asprintf(" %02zx%02zx", 0xC1 + (sent + pair) % 20, 0xC1 + pair);
        }
        file += " 942f\n\n";
    }
    QVTCaptionReaderSCC reader;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(reader.readText(file));
    const double seconds = timer.nsecsElapsed() / 1e9;
    qsizetype longest = 0, characters = 0;
    for (const auto& caption : reader.captions()) {
        for (const auto& line : caption->lines) {
            longest = std::max(longest, line.text.length());
            characters += line.text.length();
        }
    }
    std::printf("%.2f MB of SCC: %zu captions, %lld characters in all, read in %.3f s\n", file.size() / 1e6,
                reader.captions().size(), (long long)characters, seconds);
    EXPECT_EQ(reader.captions().size(), sent);
    EXPECT_EQ(longest, QVTCaptionReaderCEA608::kColumns + 2);  // 32 columns and the padding spaces
}

// The dense file (DenseScc.h): its captions share the rows the memories hold instead of copying
// them, so they cost what the file holds.
TEST(SccReader, SwapsOfUnchangedMemoriesShareTheirRows)
{
    const QString file = denseSccText();
    const auto heapInUse = [] {
        const struct mallinfo2 m = ::mallinfo2();
        return double(m.uordblks + m.hblkhd) / 1e6;
    };
    const double heapBefore = heapInUse();
    QVTCaptionReaderSCC reader;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(reader.readText(file));
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double heap = heapInUse() - heapBefore;
    std::printf("%.0f KB of swaps: %zu captions read in %.3f s, holding %.1f MB of heap\n", file.size() / 1e3,
                reader.captions().size(), seconds, heap);
    ASSERT_GT(reader.captions().size(), 15'000u);
    const auto& last = *reader.captions().back();
    ASSERT_EQ(last.lines.size(), 16u);
    EXPECT_EQ(last.lines[0].text.length(), QVTCaptionReaderCEA608::kColumns + 2);
    EXPECT_EQ(last.lines[0].text.runs().size(), 16u);
    EXPECT_LT(heap, 100.0);  // what the file holds, not 16 rows copied for every caption
}

TEST(SccReader, HeaderIsRequired)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\nScenarist_SCC V1.0\n"), QByteArray("Scenarist_SCC V2.0\n")}) {
        CaptionFolder folder;
        folder.write("clip.scc", bytes);
        QVTCaptionReaderSCC reader;
        EXPECT_FALSE(reader.initWithMovieFile(folder.url("clip.mov"), ".scc", 20)) << bytes.toStdString();
    }
}

TEST(CaptionReaders, TimeCodesTooLargeForTheArithmeticAreNotTimeCodes)
{
    QVTCaptionReaderSRT srt;
    ASSERT_TRUE(srt.readText("1\n3000000000000:00:00,000 --> 00:00:01,000\n00:00:01,000 --> 00:00:02,000\nx\n"));
    ASSERT_EQ(srt.captions().size(), 1u);  // the next line was taken as the timing line
    EXPECT_EQ(srt.captions()[0]->startTime, ms(1000));

    QVTCaptionReaderSCC scc;
    ASSERT_TRUE(scc.readText("Scenarist_SCC V1.0\n100000000000:00:00:00\t9420 9470 c1c2 942f\n"
                             "00:00:00:00:9223372036854775807\t9420\n"));
    EXPECT_TRUE(scc.captions().empty());
}
