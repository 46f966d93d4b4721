/*
 * Checks that the snapshot stored in a project comes out as a thumbnail, first by calling the
 * preview functions directly and then by running the built program as a child process. Helpers
 * build the inputs: two-coloured snapshots, archives that hold them, and damaged or oversized
 * variants. The program tests judge a run by its exit code, its standard error and what it leaves
 * in the output folder. The last test compiles the MIME package into a private database and starts
 * this same executable again with a special argument, which main() answers before GoogleTest is
 * set up.
 */
#include "GlimpraPreview.h"
#include "KeyedArchive.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The tests compare these colours exactly, which works because PNG stores pixels without loss.
const QColor kLeft(200, 30, 40);
const QColor kRight(20, 60, 220);

// A snapshot in two halves, left and right, as PNG bytes.
QByteArray twoColourSnapshot(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, kLeft);
    // The right half takes the remainder, so an odd width leaves no column unpainted: 5 gives 2
    // and 3.
    painter.fillRect(width / 2, 0, width - width / 2, height, kRight);
    // Painting ends before the image is read for saving, so all drawing has reached it.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A project file's contents with the top-level entries saving writes, "QLData" as given.
QByteArray projectArchive(const QVariant& quickLook)
{
    QVariantMap root;
    // An invalid variant leaves the key out altogether, which is a different case from an empty
    // map stored under it.
    if (quickLook.isValid())
        root.insert(QStringLiteral("QLData"), quickLook);
    root.insert(QStringLiteral("playlistData"), QVariantMap{{QStringLiteral("items"), QVariantList()}});
    root.insert(QStringLiteral("preferences"), QVariantMap{{QStringLiteral("oscEnableButton"), 1}});
    root.insert(QStringLiteral("videoOutputSettings"), QVariantMap());
    root.insert(QStringLiteral("atemIntegrationSettings"), QVariantMap());
    root.insert(QStringLiteral("ndiIntegrationSettings"), QVariantMap());
    return KeyedArchive::archive(root);
}

QByteArray projectWithSnapshot(const QByteArray& png)
{
    // The bytes are stored as given, without a check that they are a PNG; the failure tests pass
    // plain text and cut images through here.
    return projectArchive(QVariantMap{{QStringLiteral("QLIMAGE"), png}});
}

// A project as the platform archiver writes it, with its snapshot under "QLData" and a date
// (NSDate) beside it, written with libplist.
QByteArray projectHoldingADate(const QByteArray& png)
{
    // Objects in a keyed archive refer to each other by their index in the $objects list, written
    // as UID nodes.
    const auto uids = [](std::initializer_list<uint64_t> list) {
        plist_t a = plist_new_array();
        for (uint64_t u : list) plist_array_append_item(a, plist_new_uid(u));
        return a;
    };
    const auto classEntry = [](const char* name) {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "$classname", plist_new_string(name));
        plist_t classes = plist_new_array();
        plist_array_append_item(classes, plist_new_string(name));
        plist_array_append_item(classes, plist_new_string("NSObject"));
        plist_dict_set_item(d, "$classes", classes);
        return d;
    };
    // Keys and values are two parallel index lists: the first key belongs to the first value.
    // Class 9 is the NSDictionary entry appended last below.
    const auto dictionary = [&uids](std::initializer_list<uint64_t> keys, std::initializer_list<uint64_t> values) {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "NS.keys", uids(keys));
        plist_dict_set_item(d, "NS.objects", uids(values));
        plist_dict_set_item(d, "$class", plist_new_uid(9));
        return d;
    };
    plist_t objects = plist_new_array();
    // This takes index 0. The references are positions in this list, so a node inserted or moved
    // shifts the ones behind it and the numbers have to be adjusted.
    plist_array_append_item(objects, plist_new_string("$null"));
    // Key 2 goes with value 4 and key 3 with value 7, so "QLData" leads to the inner dictionary
    // and "saved" to the date.
    plist_array_append_item(objects, dictionary({2, 3}, {4, 7}));  // 1: the root
    plist_array_append_item(objects, plist_new_string("QLData"));  // 2
    plist_array_append_item(objects, plist_new_string("saved"));   // 3
    plist_array_append_item(objects, dictionary({5}, {6}));        // 4
    plist_array_append_item(objects, plist_new_string("QLIMAGE"));  // 5
    plist_array_append_item(objects, plist_new_data(png.constData(), uint64_t(png.size())));  // 6
    plist_t date = plist_new_dict();  // 7
    // An archived date is an ordinary object with a real count of seconds and a class reference,
    // not a plist date node.
    plist_dict_set_item(date, "NS.time", plist_new_real(706060800.25));
    plist_dict_set_item(date, "$class", plist_new_uid(8));
    plist_array_append_item(objects, date);
    plist_array_append_item(objects, classEntry("NSDate"));        // 8
    plist_array_append_item(objects, classEntry("NSDictionary"));  // 9
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "$version", plist_new_uint(100000));
    plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t topDict = plist_new_dict();
    plist_dict_set_item(topDict, "root", plist_new_uid(1));
    plist_dict_set_item(top, "$top", topDict);
    plist_dict_set_item(top, "$objects", objects);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(top, &bytes, &length);
    // QByteArray makes its own copy, so libplist's buffer can be freed right after.
    QByteArray out(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    // A node that is appended or set belongs to its container, so freeing the top node releases
    // the whole tree.
    plist_free(top);
    return out;
}

// The CRC-32 that PNG chunks carry, computed bit by bit: it starts from all ones and is
// complemented at the end. Without a matching checksum a decoder could reject the altered header
// for that reason and never get to judge the claimed size.
uint32_t crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // The cast keeps a char of 0x80 or more from being sign-extended into the upper 24 bits.
        crc ^= uint8_t(c);
        // 0 minus the lowest bit is all ones for 1 and zero for 0, so the polynomial is mixed in
        // just when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four bytes in place, highest first, so the array must already reach to at + 3. For
// example, 100000 becomes 00 01 86 A0.
void putBigEndian(QByteArray& bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// A real PNG whose header (IHDR, with a matching checksum) claims `width` × `height`; only a
// decoder that trusts the header before looking at the data would try to allocate it.
QByteArray pngClaiming(uint32_t width, uint32_t height)
{
    QByteArray png = twoColourSnapshot(4, 4);
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    // Has to follow both size changes. The checksum covers the chunk's type and data but not its
    // length: 4 + 13 = 17 bytes from offset 12, which puts the checksum itself at 12 + 17 = 29.
    putBigEndian(png, 29, crc32(png.mid(12, 17)));
    return png;
}

// A short write counts as a failure too. The file is closed when the function returns, so a
// program started afterwards finds the data in place.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// When the program did not start or did not end in time, exitCode stays -1 and standardError stays
// empty, so the tests look at `finished` first.
struct ThumbnailerRun {
    bool finished = false;
    int exitCode = -1;
    QString standardError;
};

// Runs a command (program first), allowing it far more than the thumbnailer's own watchdog.
ThumbnailerRun runCommand(const QStringList& command, const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(command.first(), command.mid(1));
    ThumbnailerRun run;
    run.finished = process.waitForStarted(30000) && process.waitForFinished(60000);
    if (!run.finished) {
        // Kills the child and waits for it, so that a hanging program does not stay behind and
        // hold up the remaining tests.
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // A program ended by a signal has finished but has no exit code of its own; -1 keeps it from
    // passing as a success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Runs the built thumbnailer as a file manager does.
ThumbnailerRun runThumbnailer(const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    return runCommand(QStringList{QStringLiteral(GLIMPRA_THUMBNAILER)} + arguments, environment);
}

TEST(GlimpraPreview, ExtractsTheStoredSnapshotAndRefusesEverythingElse)
{
    const QByteArray png = twoColourSnapshot(8, 4);
    // The result must equal the stored bytes exactly, so extraction may not change the image on
    // the way.
    EXPECT_EQ(GlimpraPreview::extractPreviewPng(projectWithSnapshot(png)), png);
    EXPECT_EQ(GlimpraPreview::extractPreviewPng(projectHoldingADate(png)), png) << "a date beside it";

    // The inputs fail at different depths: no archive at all, a root that is not a dictionary, no
    // snapshot entry, or an entry of the wrong type.
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"older project without QLData", projectArchive(QVariant())},
        {"empty QLData", projectArchive(QVariantMap())},
        {"QLData not a dictionary", projectArchive(QVariantList{png})},
        {"QLIMAGE a string", projectArchive(QVariantMap{{QStringLiteral("QLIMAGE"), QStringLiteral("png")}})},
        {"root an array", KeyedArchive::archive(QVariantList{QVariantMap{{QStringLiteral("QLData"), QVariantMap()}}})},
        {"not an archive", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"empty", QByteArray()},
    };
    for (const auto& c : bad) {
        QString error;
        EXPECT_FALSE(GlimpraPreview::extractPreviewPng(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(GlimpraPreview, RefusesImagesFromTheirHeaderBeforeDecoding)
{
    // The altered header still decodes because the data suffices: as 8-bit RGB, 5 x 3 needs 3 rows
    // of 1 + 15 bytes, 48 in all, and the 4 x 4 original supplies 4 rows of 1 + 12, which is 52.
    EXPECT_EQ(GlimpraPreview::decodePreview(pngClaiming(5, 3)).size(), QSize(5, 3)) << "the fixture stays a PNG";
    // A limit on the sides is not enough by itself: 16000 x 16000 at four bytes a pixel takes
    // 1,024,000,000 bytes, about 977 MiB.
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"100000 x 100000", pngClaiming(100000, 100000)},
        {"wider than the side limit", pngClaiming(GlimpraPreview::kMaxImageSide + 1, 1)},
        {"inside the sides, over the memory limit", pngClaiming(16000, 16000)},
        {"no image", QByteArray("not an image at all")},
        {"a PNG cut short", twoColourSnapshot(64, 64).left(60)},
    };
    for (const auto& c : bad) {
        QString error;
        EXPECT_TRUE(GlimpraPreview::decodePreview(c.bytes, &error).isNull()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(GlimpraPreview, FitsThumbnailsWithoutEnlarging)
{
    // 400 x 200 at 256 is scaled by 0.64 to 256 x 128. A size of 0 means no limit. 5000 x 2 at 128
    // would get a height of 0.05, which must become 1, since an image without rows is no image.
    const struct {
        QSize image;
        int size;
        QSize expected;
    } cases[] = {
        {{400, 200}, 256, {256, 128}}, {{200, 400}, 256, {128, 256}}, {{100, 50}, 256, {100, 50}},
        {{400, 200}, 0, {400, 200}},   {{5000, 2}, 128, {128, 1}},
    };
    for (const auto& c : cases) {
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::black);
        EXPECT_EQ(GlimpraPreview::fitThumbnail(image, c.size).size(), c.expected) << c.image.width() << "x" << c.image.height() << " at " << c.size;
    }
}

// Inputs and outputs live in separate folders, so a stray file beside the thumbnail stands out.
// The listing includes hidden files, which catches temporary names that begin with a dot. Both
// folders vanish with their contents after each test.
class GlimpraThumbnailer : public ::testing::Test {
protected:
    QString inDir(const QString& name) const { return dir.filePath(name); }
    // The output folder holds nothing: no thumbnail and no temporary file left behind.
    QStringList outputs() const { return QDir(outputDir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden); }

    QTemporaryDir dir;
    QTemporaryDir outputDir;
};

TEST_F(GlimpraThumbnailer, WritesTheSnapshotAtItsSizeOrFittedToTheRequest)
{
    ASSERT_TRUE(writeFile(inDir("show.kavio2"), projectWithSnapshot(twoColourSnapshot(400, 300))));
    ASSERT_TRUE(writeFile(inDir("small.kavio"), projectWithSnapshot(twoColourSnapshot(100, 40))));
    ASSERT_TRUE(writeFile(inDir("dated.kavio2"), projectHoldingADate(twoColourSnapshot(400, 300))));
    // 400 x 300 fitted to 256 gives 256 x 192; 100 x 40 already fits and keeps its size.
    const struct {
        const char* input;
        QStringList size;
        QSize expected;
    } cases[] = {
        {"show.kavio2", {}, {400, 300}},
        {"show.kavio2", {"-s", "256"}, {256, 192}},
        {"small.kavio", {"-s", "256"}, {100, 40}},
        {"dated.kavio2", {"-s", "256"}, {256, 192}},
    };
    for (const auto& c : cases) {
        const QString output = outputDir.filePath(QStringLiteral("thumbnail.png"));
        // Without this, a run that writes nothing could pass on the thumbnail of the case before
        // it.
        QFile::remove(output);
        const ThumbnailerRun run = runThumbnailer(c.size + QStringList{inDir(c.input), output});
        ASSERT_TRUE(run.finished) << c.input;
        EXPECT_EQ(run.exitCode, 0) << c.input << ": " << run.standardError.toStdString();
        QImage image;
        ASSERT_TRUE(image.load(output, "PNG")) << c.input;
        EXPECT_EQ(image.size(), c.expected) << c.input;
        // The probes at a quarter and three quarters of the width lie well inside each half: at
        // 256 they are columns 64 and 192, far from the border at 128, where scaling may mix the
        // colours.
        const int y = image.height() / 2;
        EXPECT_EQ(image.pixelColor(image.width() / 4, y), kLeft) << c.input;
        EXPECT_EQ(image.pixelColor(image.width() * 3 / 4, y), kRight) << c.input;
        EXPECT_EQ(outputs(), QStringList{QStringLiteral("thumbnail.png")}) << c.input;
    }
}

// As Xfce's thumbnail service runs it: the output is a temporary file the service made and
// holds open, and the thumbnail is read back through that descriptor, never by path. A write
// that fails half-way (here a file-size limit) leaves that file empty, not a partial image.
TEST_F(GlimpraThumbnailer, WritesIntoTheOutputTheCallerHoldsOpen)
{
    ASSERT_TRUE(writeFile(inDir("show.kavio2"), projectWithSnapshot(twoColourSnapshot(400, 300))));
    // Random pixels hardly compress, so the thumbnail stays large; a two-coloured picture could
    // fit under the size limit and never provoke the failure. At 256 x 256 it is not shrunk for
    // the request either.
    QImage noise(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(11);
    // One quint32 is one RGB32 pixel, so width() values fill a row exactly.
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    QByteArray noisePng;
    QBuffer buffer(&noisePng);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    // Makes sure that the picture is well above the 16384 bytes the second case allows, so that
    // writing it breaks off part-way.
    ASSERT_GT(noisePng.size(), 64 * 1024);
    ASSERT_TRUE(writeFile(inDir("noisy.kavio2"), projectWithSnapshot(noisePng)));

    const struct {
        const char* input;
        // The limit applies to the started program alone, so this process can still write its own
        // files.
        QStringList limit;  // a prefix command
        bool written;
    } cases[] = {
        {"show.kavio2", {}, true},
        {"noisy.kavio2", {"prlimit", "--fsize=16384"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        QByteArray pattern = QFile::encodeName(outputDir.filePath("tumbler-XXXXXX.png"));
        // mkstemps replaces the six X in place, leaving the 4 characters of ".png" alone, and
        // creates the file. `pattern` is the real path only after this call.
        const int held = ::mkstemps(pattern.data(), 4);
        ASSERT_GE(held, 0);
        const QString output = QFile::decodeName(pattern);
        QStringList command = c.limit;
        command << QStringLiteral(GLIMPRA_THUMBNAILER) << QStringLiteral("-s") << QStringLiteral("256")
                << inDir(c.input) << output;
        const ThumbnailerRun run = runCommand(command);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode == 0, c.written) << run.standardError.toStdString();
        // Had the program put a new file in place of the path, this descriptor would still refer
        // to the old, empty one, and the check below would find nothing to read.
        QByteArray readBack;
        char chunk[65536];
        ::lseek(held, 0, SEEK_SET);
        // Both the end of the file (0) and an error (-1) end the loop.
        for (ssize_t got; (got = ::read(held, chunk, sizeof chunk)) > 0;)
            readBack.append(chunk, got);
        ::close(held);
        // This file is the test's own, so the test removes it; whatever the folder holds after the
        // loop was left by the program.
        QFile::remove(output);
        if (!c.written) {
            EXPECT_TRUE(readBack.isEmpty()) << readBack.size() << " bytes of a partial image";
            EXPECT_EQ(run.standardError.count(QLatin1Char('\n')), 1) << run.standardError.toStdString();
            continue;
        }
        const QImage image = QImage::fromData(readBack, "PNG");
        ASSERT_FALSE(image.isNull()) << "nothing readable through the held descriptor";
        EXPECT_EQ(image.size(), QSize(256, 192));
        EXPECT_EQ(image.pixelColor(64, 96), kLeft);
        EXPECT_EQ(image.pixelColor(192, 96), kRight);
    }
    EXPECT_TRUE(outputs().isEmpty()) << "no temporary file is left beside the output";
}

TEST_F(GlimpraThumbnailer, BadInputsEndWithAnErrorAndNoFile)
{
    const QByteArray good = projectWithSnapshot(twoColourSnapshot(64, 48));
    QRandomGenerator random(47);
    // Length and seed are fixed, so the same 1024 words of noise are tried in each run.
    QByteArray noise(4096, '\0');
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);

    // An input is made when its case runs, not when the table is built. The lambdas refer to
    // `good`, `noise` and the fixture, which outlive the loop.
    const struct {
        const char* name;
        std::function<QString()> make;  // the input path
        QString output;                 // empty: a file in the output folder
    } cases[] = {
        {"older project without QLData", [&] { writeFile(inDir("a"), projectArchive(QVariant())); return inDir("a"); }, {}},
        {"empty QLData", [&] { writeFile(inDir("b"), projectArchive(QVariantMap())); return inDir("b"); }, {}},
        {"QLIMAGE no image", [&] { writeFile(inDir("c"), projectWithSnapshot("plain text")); return inDir("c"); }, {}},
        {"QLIMAGE a PNG cut short", [&] { writeFile(inDir("c2"), projectWithSnapshot(twoColourSnapshot(64, 64).left(60))); return inDir("c2"); }, {}},
        {"PNG claiming 100000 x 100000", [&] { writeFile(inDir("d"), projectWithSnapshot(pngClaiming(100000, 100000))); return inDir("d"); }, {}},
        {"cut after 10 bytes", [&] { writeFile(inDir("f"), good.left(10)); return inDir("f"); }, {}},
        {"cut in half", [&] { writeFile(inDir("g"), good.left(good.size() / 2)); return inDir("g"); }, {}},
        {"cut by one byte", [&] { writeFile(inDir("h"), good.chopped(1)); return inDir("h"); }, {}},
        {"random bytes", [&] { writeFile(inDir("i"), noise); return inDir("i"); }, {}},
        {"empty file", [&] { writeFile(inDir("j"), QByteArray()); return inDir("j"); }, {}},
        {"missing file", [&] { return inDir("none"); }, {}},
        {"folder", [&] { QDir(dir.path()).mkdir("k.kavio2"); return inDir("k.kavio2"); }, {}},
        {"FIFO nobody writes to", [&] { ::mkfifo(qPrintable(inDir("l.kavio2")), 0600); return inDir("l.kavio2"); }, {}},
        {"file over 256 MiB (sparse)",
         [&] {
             QFile file(inDir("m"));
             file.open(QIODevice::WriteOnly);
             // Only the length is set, so a file system with sparse files stores next to nothing.
             // One byte over the limit is the smallest size that must be refused.
             file.resize(GlimpraPreview::kMaxFileBytes + 1);
             return inDir("m");
         },
         {}},
        {"output folder missing", [&] { writeFile(inDir("n"), good); return inDir("n"); }, outputDir.filePath("gone/t.png")},
    };
    for (const auto& c : cases) {
        const QString input = c.make();
        const QString output = c.output.isEmpty() ? outputDir.filePath(QStringLiteral("t.png")) : c.output;
        const ThumbnailerRun run = runThumbnailer({QStringLiteral("-s"), QStringLiteral("128"), input, output});
        // This catches a hang: a plain blocking open of the FIFO would wait for a writer that
        // never comes.
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_NE(run.exitCode, 0) << c.name;
        // Exactly one line break is wanted, so neither silence nor a run of several messages
        // passes.
        EXPECT_EQ(run.standardError.count(QLatin1Char('\n')), 1) << c.name << ": " << run.standardError.toStdString();
        EXPECT_TRUE(outputs().isEmpty()) << c.name << ": " << outputs().join(' ').toStdString();
    }
}

TEST_F(GlimpraThumbnailer, RefusesABadCommandLine)
{
    ASSERT_TRUE(writeFile(inDir("show.kavio2"), projectWithSnapshot(twoColourSnapshot(40, 30))));
    const QString output = outputDir.filePath(QStringLiteral("t.png"));
    // In order: no output path, a size of zero, a size that is not a number, and an option without
    // its value.
    for (const QStringList& arguments : {QStringList{inDir("show.kavio2")}, QStringList{"-s", "0", inDir("show.kavio2"), output},
                                         QStringList{"-s", "big", inDir("show.kavio2"), output}, QStringList{"-s"}}) {
        const ThumbnailerRun run = runThumbnailer(arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.exitCode, 0) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outputs().isEmpty());
    }
}

// The entries of the [Thumbnailer Entry] group of a .thumbnailer (desktop-entry syntax).
QMap<QString, QString> thumbnailerEntry(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty map, so the first comparison in the test fails instead of
    // the reading.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QMap<QString, QString> entry;
    QString group;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them. The test for > 0
        // drops lines without one (-1) and lines with an empty key (0).
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (group == QLatin1String("Thumbnailer Entry") && equals > 0)
            entry.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

TEST(GlimpraFiles, ThumbnailerEntryRunsTheProgramForTheInstalledProjectType)
{
    const QMap<QString, QString> entry = thumbnailerEntry(QStringLiteral(GLIMPRA_THUMBNAILER_FILE));
    EXPECT_EQ(entry.value("TryExec"), QStringLiteral("glimpra-thumbnailer"));
    // The caller fills in %s with the size, %i with the input and %o with the output, in the same
    // order as the tests above pass them.
    EXPECT_EQ(entry.value("Exec"), QStringLiteral("glimpra-thumbnailer -s %s %i %o"));
    // A desktop-entry list may end in a semicolon; skipping empty parts keeps that from counting
    // as a second type.
    const QStringList types = entry.value("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_EQ(types.size(), 1);

    // The MIME package installed beside the program, compiled into a database of its own, must
    // give both project file names the type the thumbnailer is registered for.
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        GTEST_SKIP() << "update-mime-database is not installed (package shared-mime-info)";
    QTemporaryDir data;
    // update-mime-database reads its sources from the packages folder inside the directory it is
    // given and writes the database beside it.
    ASSERT_TRUE(QDir(data.path()).mkpath("mime/packages"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVIO_MIME_PACKAGE), data.filePath("mime/packages/kavio-project.xml")));
    QProcess update;
    update.start(QStringLiteral("update-mime-database"), {data.filePath("mime")});
    ASSERT_TRUE(update.waitForFinished(60000));
    ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();

    // QMimeDatabase reads the data folders once per process: ask a child of our own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both variables replaced, neither the system's nor the user's MIME folders are
    // consulted; the "home" folder is never even created.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), data.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.filePath("home"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    // The link leads to this running test program, so the child takes the branch at the top of
    // main() and runs no tests.
    probe.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), {QStringLiteral("--mime-type-of"), QStringLiteral("show.kavio2"), QStringLiteral("old.kavio")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    // Two names were asked for, so the registered type must come back twice, one line for each.
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), QStringList({types[0], types[0]}));
}

} // namespace

int main(int argc, char** argv)
{
    // The child of the MIME test: one type name a line for the file names given.
    if (argc > 1 && std::strcmp(argv[1], "--mime-type-of") == 0) {
        // MatchExtension decides by the file name alone, so the names passed in need not exist as
        // files.
        const QMimeDatabase database;
        for (int i = 2; i < argc; ++i)
            std::printf("%s\n", qPrintable(database.mimeTypeForFile(QString::fromLocal8Bit(argv[i]), QMimeDatabase::MatchExtension).name()));
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
