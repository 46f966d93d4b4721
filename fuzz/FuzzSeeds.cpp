// Writes the seed corpus of every fuzz target from the project's own writers: records saved by
// cues and written by KeyedArchive, OSC messages serialised by liblo as the kit sends them, the
// Art-Net and MIDI messages the frameworks send, and Hap frames laid out as the format says.
// Hand-laid bytes stand in only where the program has no writer of its own (received-only
// packets and Hap frames, which come from other programs).
//
// Usage: fuzz_seed_writer <directory>; makes <directory>/<target>/ for each target.

#include "ArtNetPacket.h"
#include "CueTestSupport.h"
#include "KeyedArchive.h"
#include "Log.h"
#include "MIDIMessageCodec.h"
#include "MediaAsset.h"
#include "MediaTime.h"
#include "NMCPacket.h"
#include "NdiLoopbackCodec.h"
#include "Remote/KavioNMCManager.h"
#include "SwitcherProtocol.h"

#include <lo/lo.h>
#include <snappy.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One target's folder of seed files. The constructor makes the folder, and each write() puts one
// whole input in it under the given name. Problems are printed to stderr and do not stop the run,
// so a folder that cannot be made shows up again as a failure for each seed meant for it.
class SeedDirectory {
public:
    SeedDirectory(const QString& root, const char* target) : dir_(QDir(root).filePath(QString::fromLatin1(target)))
    {
        // mkpath also makes missing parents and succeeds when the folder is already there, so the
        // writer can be run again over an existing corpus.
        if (!QDir().mkpath(dir_))
            std::fprintf(stderr, "cannot make %s\n", qPrintable(dir_));
    }

    void write(const char* name, const QByteArray& bytes) const
    {
        // WriteOnly truncates, so a rerun replaces a seed of the same name instead of appending to
        // it. The write is tried only if the open worked, and a short count is treated as a
        // failure just like -1.
        QFile file(QDir(dir_).filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    }
    void write(const char* name, const Bytes& bytes) const
    {
        // Hands over to the QByteArray overload, so both kinds of bytes share one place for
        // opening the file and reporting errors.
        write(name, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }

private:
    QString dir_;
};

// A cue of `type` with a good part of its record away from the defaults, as saved.
QVariantMap cueRecord(int type, const QString& path)
{
    // The cue comes from the same fixture the cue tests use, whose players and sources may be
    // fakes; the casts further down rely on that to reach fields the cue itself does not set here.
    const RecordFixture fixture;
    const auto cue = fixture.makeCue(type, path);
    cue->setUid(QStringLiteral("uid-%1").arg(type));
    cue->setIndex(std::uint64_t(type) + 1);
    cue->setDisplayTitle(QStringLiteral("Opening"));
    cue->setHasCustomTitle(true);
    cue->setCueID(QStringLiteral("A1"));
    cue->setCueNotes(QStringLiteral("notes"));
    cue->setGotoItemUID(QStringLiteral("uid-0"));
    cue->setLoopCount(3);
    cue->setVolume(0.5f);
    cue->setOpacity(0.75f);
    cue->setFadetime(0.5f);
    // Switched off together with setting a fade time above, so the record holds both the value and
    // the flag away from the default. The audio channel flag below is paired with the fake
    // player's mapping in the same way.
    cue->setIsUsingDefaultFadeDuration(false);
    cue->setInTime(MediaTime::make(300, 600));
    cue->setOutTime(MediaTime::make(150, 600));
    cue->setGeometryScaleMode(3);
    cue->setGeometryCrop({0.25f, 0.5f, 0.125f, 0.75f});
    cue->setColorTag(30);
    cue->setIsUsingDefaultAudioChannels(false);
    // Only cues whose player is the fake one get a channel mapping. For the others the cast gives
    // null and the step is skipped, which lets one function serve all the cue types.
    if (auto player = std::dynamic_pointer_cast<FakeAudioPlayer>(cue->audioPlayer())) {
        player->mapping = {2, 1, 0, 1};
        player->channels = 4;
    }
    if (auto source = std::dynamic_pointer_cast<FakeRecordedSource>(cue->browserSource()))
        source->data = {{QStringLiteral("KavioBrowserSource_CustomCSS"), QStringLiteral("body {}")}};
    // Saved last, because the record has to be taken after every setter and both fakes have been
    // filled in.
    return cue->saveData();
}

// Builds one playlist of five cue records and reuses it for four targets: single records, general
// archives, whole projects and the previews made from them. The playlist must be complete before
// the project seeds are written, since each archive is made from its contents at that moment.
void writeArchives(const QString& root)
{
    const struct {
        const char* name;
        int type;
        const char* path;
    } cues[] = {
        {"movie", KavioMediaTypeMovie, "/media/show/opening.mov"},
        {"audio", KavioMediaTypeAudio, "/media/show/theme.wav"},
        {"pdf-still", KavioMediaTypeStill, "/media/show/slides.pdf"},
        {"browser", KavioMediaTypeBrowser, "https://example.org/"},
        {"camera", KavioMediaTypeCamera, "Camera 1"},
    };
    const SeedDirectory records(root, "cue_record_fuzzer");
    const SeedDirectory archives(root, "keyed_archive_fuzzer");
    QVariantMap playlist;
    for (const auto& c : cues) {
        const QVariantMap record = cueRecord(c.type, QString::fromLatin1(c.path));
        records.write(c.name, KeyedArchive::archive(record));
        // The key is worked out before the insertion, so the entries are numbered from "1" to "5"
        // in table order. The clipboard seed below relies on this: "1" is the movie and "2" the
        // audio cue.
        playlist.insert(QString::number(playlist.size() + 1), record);
    }
    // The smallest record here: a path and nothing else, so a reader has to fill in every other
    // field itself.
    records.write("path-only", KeyedArchive::archive(QVariantMap{{"mediaPath", "/media/show/b.mov"}}));
    // The length 6 is given explicitly and covers the first six bytes of a PNG signature. Here
    // QLData is plain bytes, while the preview seeds below make it a map holding an image.
    archives.write("project", KeyedArchive::archive(QVariantMap{{"playlistData", playlist},
                                                                 {"QLData", QByteArray("\x89PNG\r\n", 6)},
                                                                 {"framerate", qint32(25)}}));
    // Projects as the program saves them: the playlist, an empty one, an entry that is no record.
    const SeedDirectory projects(root, "project_file_fuzzer");
    projects.write("project", KeyedArchive::archive(QVariantMap{{"playlistData", playlist}, {"preferences", QVariantMap()}}));
    projects.write("empty", KeyedArchive::archive(QVariantMap{{"playlistData", QVariantMap()}}));
    // Entry "1" is a record with only a path, "2" is a string where a map belongs, and "x" is a
    // record under a key that is not a number.
    projects.write("odd-entries", KeyedArchive::archive(QVariantMap{
                                      {"playlistData", QVariantMap{{"1", QVariantMap{{"mediaPath", "/media/show/slides.pdf"}}},
                                                                   {"2", QStringLiteral("not a record")},
                                                                   {"x", QVariantMap{{"mediaPath", "/media/show/b.mov"}}}}}}));
    // The thumbnailer's: a saved project with its snapshot, cut short, and one whose snapshot is
    // no image.
    QImage snapshot(24, 16, QImage::Format_RGB32);
    snapshot.fill(Qt::darkCyan);
    QByteArray png;
    // The buffer writes straight into png, so it has to be opened before the image is saved, and
    // png holds the encoded picture once save() returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    snapshot.save(&buffer, "PNG");
    const QByteArray saved = KeyedArchive::archive(QVariantMap{{"QLData", QVariantMap{{"QLIMAGE", png}}},
                                                               {"playlistData", playlist},
                                                               {"preferences", QVariantMap()}});
    const SeedDirectory previews(root, "glimpra_preview_fuzzer");
    previews.write("project", saved);
    // Keeps the first two thirds of the bytes, multiplying before dividing: an archive of 3000
    // bytes would be cut to 2000. The archive starts as a valid one and then stops short.
    previews.write("truncated", saved.left(saved.size() * 2 / 3));
    // The archive itself is whole; only the picture inside is bad. "GIF89a" is the bare signature
    // of a GIF with no image behind it, so the failure comes at image decoding and not at
    // unarchiving.
    previews.write("not-an-image", KeyedArchive::archive(QVariantMap{{"QLData", QVariantMap{{"QLIMAGE", QByteArray("GIF89a")}}}}));
    // The top level here is a list, not a map as in the project seeds.
    archives.write("clipboard", KeyedArchive::archive(QVariantList{playlist.value("1"), playlist.value("2")}));
    // One value for each number type a QVariant can bring in: the unsigned one is 2^63, one more
    // than a signed 64-bit integer holds, and 0.5 appears both as a float and as a double. The
    // string has letters outside ASCII, and the data is three zero bytes, which must not be taken
    // for a terminator.
    archives.write("number-kinds", KeyedArchive::archive(QVariantList{true, qint32(-1), quint64(1) << 63, 0.5f, 0.5,
                                                                      QStringLiteral("\u00e9t\u00e9"), QByteArray(3, '\0')}));
}

// Writes two single messages and then a bundle within a bundle that holds the same two. The
// messages are kept alive after being written because the bundles reuse them.
void writeOSC(const QString& root)
{
    const SeedDirectory seeds(root, "osc_datagram_fuzzer");
    const auto serialise = [](lo_message m, const char* path) {
        // The buffer is sized first from lo_message_length for this very path, since the path is
        // part of the serialised message. liblo then fills the buffer given to it instead of
        // allocating its own.
        QByteArray out(qsizetype(lo_message_length(m, path)), '\0');
        std::size_t size = std::size_t(out.size());
        lo_message_serialise(m, path, out.data(), &size);
        return out;
    };
    lo_message go = lo_message_new();
    lo_message_add_int32(go, 1);
    seeds.write("go", serialise(go, "/kavio/go"));
    // One message with ten arguments of different OSC types, so a single seed leads a parser
    // through the type tags one after another.
    lo_message every = lo_message_new();
    lo_message_add_float(every, 0.5f);
    lo_message_add_string(every, "Opening");
    lo_message_add_int64(every, -5);
    lo_message_add_double(every, 2.5);
    lo_message_add_symbol(every, "sym");
    lo_message_add_char(every, 'k');
    lo_message_add_true(every);
    lo_message_add_nil(every);
    // liblo's order is port, status, then two data bytes: port 0, note on (0x90), note 60,
    // velocity 100.
    std::uint8_t midi[4] = {0, 0x90, 60, 100};
    lo_message_add_midi(every, midi);
    // Five bytes are not a multiple of four, so OSC pads the blob: 4 bytes of size, 5 of data and
    // 3 of padding make 12.
    lo_blob blob = lo_blob_new(5, "blob!");
    lo_message_add_blob(every, blob);
    seeds.write("every-type", serialise(every, "/kavio/3/opacity"));

    // The inner bundle takes both messages and the outer one takes the inner bundle, so the
    // serialised form has a bundle as an element of a bundle.
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_message(bundle, "/kavio/go", go);
    lo_bundle_add_message(bundle, "/kavio/3/opacity", every);
    lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_bundle(outer, bundle);
    QByteArray bytes(qsizetype(lo_bundle_length(outer)), '\0');
    std::size_t size = std::size_t(bytes.size());
    lo_bundle_serialise(outer, bytes.data(), &size);
    seeds.write("nested-bundle", bytes);
    // Frees the outer bundle, the inner one and both messages, so none of them may be freed
    // separately or used after this. The blob is not part of that: the message holds a copy of its
    // data, and the original is released on its own below.
    lo_bundle_free_recursive(outer);
    lo_blob_free(blob);
}

// Scripts of surface commands to a list of three cues (see remote_command_fuzzer.cpp): OSC
// messages serialised by liblo, HyperDeck clip numbers and timecodes, link packets by its writer.
void writeRemoteCommands(const QString& root)
{
    // A script is a run of steps, each starting with a byte that tells its kind: 0 an OSC message,
    // 1 a clip number, 2 a timecode, 3 a link packet, 4 a flag followed by a clip number or
    // timecode step, 5 a cue command. The lambdas below append to one shared script, so it has to
    // be cleared after each seed is written.
    const SeedDirectory seeds(root, "remote_command_fuzzer");
    Bytes script;
    const auto add = [&script](std::initializer_list<std::uint8_t> bytes) { script.insert(script.end(), bytes); };
    const auto addField = [&script](const QByteArray& field) {
        // The length is one byte, so a field may have at most 255 bytes. A longer one would wrap,
        // 300 becoming 44, and the rest of the script would be read out of step.
        script.push_back(std::uint8_t(field.size()));
        script.insert(script.end(), field.begin(), field.end());
    };
    // Takes the arguments as a callback, so each call can add whichever OSC type it wants, or
    // none. Unlike in writeOSC, no bundle takes the message over, so it is freed here once
    // serialised.
    const auto osc = [&](const char* path, auto addArguments) {
        lo_message m = lo_message_new();
        addArguments(m);
        QByteArray out(qsizetype(lo_message_length(m, path)), '\0');
        std::size_t size = std::size_t(out.size());
        lo_message_serialise(m, path, out.data(), &size);
        lo_message_free(m);
        add({0});
        addField(out);
    };
    // Lays out [3][backup][n][packet]. The packet comes from the program's own writer with a fixed
    // 25 between time and cue, and it is dereferenced at once, so each time text has to be one
    // that fromTimeText accepts.
    const auto link = [&](bool backup, std::uint8_t command, const char* time, std::uint8_t cue) {
        const auto packet = NMC_Packet::fromTimeText(command, time, 25, cue);
        const auto bytes = packet->toBytes();
        add({3, std::uint8_t(backup)});
        addField(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    };
    // The argument types vary on purpose: float, 32-bit and 64-bit integer, double, string and
    // none. The addresses vary as well, naming cues by number and as current, next and all.
    osc("/kavio/1/opacity", [](lo_message m) { lo_message_add_float(m, 0.5f); });
    osc("/kavio/current/volumeAsDecibels", [](lo_message m) { lo_message_add_float(m, -6.0f); });
    osc("/kavio/all/loopOn", [](lo_message) {});
    osc("/kavio/2/toggleLoop", [](lo_message m) { lo_message_add_int32(m, 1); });
    osc("/kavio/2/scaleHAsPercent", [](lo_message m) { lo_message_add_int64(m, 150); });
    osc("/kavio/3/cropLeftAsPixels", [](lo_message m) { lo_message_add_double(m, 10.0); });
    osc("/kavio/1/setGotoToCueID", [](lo_message m) { lo_message_add_string(m, "3"); });
    osc("/kavio/2/playbackSpeed", [](lo_message m) { lo_message_add_int32(m, 50); });
    osc("/kavio/next/play", [](lo_message) {});
    seeds.write("osc", script);
    script.clear();
    // Step 1 is followed by eight big-endian bytes, here clip 2. The next step is the timecode
    // kind, whose text follows as a field.
    add({1, 0, 0, 0, 0, 0, 0, 0, 2});
    add({2});
    addField("00:00:03:00");
    add({4, 1, 2});
    addField("+00:00:01:00");
    // After 4 and its flag comes the layout of step 1, kind byte and eight-byte number, here 3.
    // The step before it has the layout of step 2, with text.
    add({4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3});
    seeds.write("hyperdeck", script);
    script.clear();
    link(true, KavioNetworkLinkCommandJumpToCueAndPlay, "00:00:00:00", 2);
    link(true, KavioNetworkLinkCommandBackupStop, "00:00:01:10", 2);
    link(true, KavioNetworkLinkCommandSeek, "00:00:00:12", 3);
    link(false, KavioNetworkLinkCommandLocate, "00:00:02:00", 0);
    link(false, KavioNetworkLinkCommandPlay, "00:00:02:00", 0);
    link(false, KavioNetworkLinkCommandStop, "00:00:02:05", 0);
    seeds.write("link", script);

    // Each of a cue's own commands (by its place among the cue's addresses) with each type of
    // argument at its extremes: [5][cue][command][type][value], see remote_command_fuzzer.cpp.
    // Written in files of whole steps within the 4 KiB a fuzzing run reads of an input.
    constexpr int kCueCommands = 63;
    constexpr std::size_t kMaxInput = 4096;
    // Writes every command with every value for one argument type, splitting the result into
    // numbered files. With eight floats there are 63 x 8 = 504 steps of 12 bytes; 341 of them
    // (4092 bytes) fill the first file and the other 163 go into a second.
    const auto cueCommands = [&](const char* name, std::uint8_t type, const std::vector<Bytes>& values) {
        script.clear();
        int part = 0;
        const auto writePart = [&] {
            // The number is raised before use, so files count from 1: "cue-commands-float-1", then
            // "-2". Clearing the script afterwards starts the next file empty.
            seeds.write(QStringLiteral("cue-commands-%1-%2").arg(QLatin1String(name)).arg(++part).toLatin1().constData(), script);
            script.clear();
        };
        for (int command = 0; command < kCueCommands; ++command)
            for (const Bytes& value : values) {
                // Tested before the step is added, so a step is never split between files. The 4
                // counts the bytes in front of the value: kind, cue, command and type.
                if (script.size() + 4 + value.size() > kMaxInput)
                    writePart();
                // Cues are numbered 1 to 3 and taken in turn by command: command 0 goes to cue 1,
                // 1 to 2, 2 to 3, and 3 to cue 1 again. All values of one command therefore go to
                // the same cue.
                add({5, std::uint8_t(command % 3 + 1), std::uint8_t(command), type});
                script.insert(script.end(), value.begin(), value.end());
            }
        // Writes what is left after the last full file. The script is never empty here, because
        // each split is followed by adding a step.
        writePart();
    };
    // Every number takes 8 bytes; a float or a 32-bit integer is in the first 4.
    const auto bigEndian = [](std::uint64_t bits) {
        Bytes out;
        // Goes from the top byte down, so 4 becomes seven zero bytes and then 4.
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(bits >> shift));
        return out;
    };
    // The 32 bits are moved to the upper half so that they come first: 0.5f is 0x3F000000 and
    // gives 3F 00 00 00 followed by four zero bytes. bit_cast keeps the exact pattern, which
    // matters for NaN and infinity.
    const auto floatBits = [&](float value) { return bigEndian(std::uint64_t(std::bit_cast<std::uint32_t>(value)) << 32); };
    const auto doubleBits = [&](double value) { return bigEndian(std::bit_cast<std::uint64_t>(value)); };
    const auto integer = [&](std::int64_t value) { return bigEndian(std::uint64_t(value)); };
    // Placed in the first four bytes like a float: -200 is 0xFFFFFF38 and gives FF FF FF 38, then
    // four zero bytes.
    const auto int32 = [&](std::int32_t value) { return bigEndian(std::uint64_t(std::uint32_t(value)) << 32); };
    const auto string = [](const QByteArray& text) {
        // Text has its own length in one byte in place of the fixed eight, so it is limited to 255
        // bytes; the longest used below has 250.
        Bytes out{std::uint8_t(text.size())};
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Besides ordinary values: one close to the lowest finite float, NaN, both infinities, and
    // 1e-45, which rounds to the smallest float above zero.
    cueCommands("float", 0, {floatBits(0.5f), floatBits(-1.0f), floatBits(1e30f), floatBits(-3.4e38f), floatBits(std::nanf("")),
                             floatBits(inf), floatBits(-inf), floatBits(1e-45f)});
    // 1e300 and 3.5e38 are finite as doubles but beyond the largest float, about 3.4028e38, so
    // they test what happens when a double is narrowed.
    cueCommands("double", 1, {doubleBits(0.25), doubleBits(1e300), doubleBits(-1e300), doubleBits(std::nan("")),
                              doubleBits(-std::numeric_limits<double>::infinity()), doubleBits(3.5e38)});
    // The last value is 2^53 + 1 = 9007199254740993, the first positive integer a double cannot
    // hold exactly.
    cueCommands("int64", 2, {integer(150), integer(-1), integer(std::numeric_limits<std::int64_t>::max()),
                             integer(std::numeric_limits<std::int64_t>::min()), integer(std::int64_t(1) << 53 | 1)});
    // Both ends of the 32-bit range, and 256, one more than fits in a byte.
    cueCommands("int32", 3, {int32(50), int32(-200), int32(std::numeric_limits<std::int32_t>::max()),
                             int32(std::numeric_limits<std::int32_t>::min()), int32(256)});
    // Numbers as text, with spaces around one, one too large for a float, and words that common
    // parsers read as NaN or infinity, next to text that is no number. The 250 sevens are far
    // longer than any integer type can hold.
    cueCommands("text", 4, {string("0.5"), string(" -2 "), string("1e300"), string("nan"), string("-inf"), string("abc"),
                            string("A1"), string(""), string(QByteArray(250, '7'))});
    // These types carry no value. The outer list still holds one empty entry, so each command gets
    // one step of just its four leading bytes, 63 x 4 = 252 bytes in a single file.
    cueCommands("true", 5, {{}});
    cueCommands("false", 6, {{}});
    cueCommands("none", 7, {{}});
    script.clear();
    // Clip numbers and timecodes at and past their ends.
    for (const std::uint64_t clip : {std::uint64_t(0), std::uint64_t(4), std::uint64_t(1) << 63, ~std::uint64_t(0)}) {
        add({1});
        // With three cues in the list, 4 is one past the last. 2^63 and all ones both turn
        // negative if read as a signed 64-bit number, the latter as -1.
        const Bytes number = bigEndian(clip);
        script.insert(script.end(), number.begin(), number.end());
    }
    // Fields out of range, signs, a trailing character, and an hour of 2^64, one more than an
    // unsigned 64-bit integer can hold.
    for (const char* time : {"99:99:99:99", "-00:00:01:00", "+99:59:59:29", "-99:59:59:29", "", "nan", "00:00:00:00;",
                             "18446744073709551616:00:00:00"}) {
        add({2});
        addField(time);
    }
    add({2});
    // A run of digits without any colon; at 200 bytes it still fits the one-byte length.
    addField(QByteArray(200, '9'));
    seeds.write("hyperdeck-extremes", script);
}

void writeArtNet(const QString& root)
{
    const SeedDirectory seeds(root, "artnet_packet_fuzzer");
    seeds.write("poll", ArtNet::artPollPacket());
    ArtNet::ArtNet_Packet_ArtPollReply reply;
    // The reply is filled in by the program's own assembler and then encoded, so the seed follows
    // any change to that code.
    ArtNet::assembleArtPollReply(reply, QStringLiteral("192.168.1.20"), QStringLiteral("Desk"), 0x2a2a, 0, 0);
    seeds.write("poll-reply", reply.encode());
    // ArtDmx is only received: its header as the standard lays it out, then 512 slots.
    QByteArray dmx("Art-Net\0", 8);
    // The length below is written out as 0x0200 while the loop uses kDmxSlots, so the two have to
    // agree. With 512 slots the packet is 18 bytes of header and 530 in all.
    dmx.append(char(0x00)).append(char(0x50));  // OpDmx, little-endian
    dmx.append(char(0)).append(char(14));        // ProtVer
    dmx.append(char(1)).append(char(0));         // Sequence, Physical
    dmx.append(char(0)).append(char(0));         // SubUni, Net
    dmx.append(char(0x02)).append(char(0x00));   // Length 512, big-endian
    // The cast keeps the low byte, so slot 37 gives 259, stored as 3. As 7 is odd, the values go
    // through all 256 bytes before repeating, which makes a misplaced slot easy to see.
    for (int slot = 0; slot < ArtNet::kDmxSlots; ++slot)
        dmx.append(char(slot * 7));
    seeds.write("dmx", dmx);
}

void writeMIDI(const QString& root)
{
    const SeedDirectory seeds(root, "midi_packet_fuzzer");
    // Each packet as [length][bytes].
    const auto packets = [](std::initializer_list<Bytes> list) {
        Bytes out;
        for (const Bytes& p : list) {
            // One byte of length, so a packet may have at most 255 bytes. A longer SysEx would
            // have to be given as several packets, as the last seed does.
            out.push_back(std::uint8_t(p.size()));
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const MIDIMessageCodec::SMPTEFields time{1, 2, 3, 4};
    Bytes quarterFrames;
    // Each quarter frame is a packet of its own: length 2, the MTC status byte 0xF1 and one data
    // byte. They stay in the order the codec gives, since a receiver puts the time together from
    // successive frames.
    for (std::uint8_t data : MIDIMessageCodec::mtcQuarterFrameData(time)) {
        quarterFrames.push_back(2);
        quarterFrames.push_back(0xF1);
        quarterFrames.push_back(data);
    }
    seeds.write("quarter-frames", quarterFrames);
    const auto locate = MIDIMessageCodec::mmcLocateMessage(time);
    const auto& play = MIDIMessageCodec::kMMCPlayMessage;
    const auto& stop = MIDIMessageCodec::kMMCStopMessage;
    const auto& cc = MIDIMessageCodec::kControlChangeMessage;
    // Each message is copied into a Bytes of its own so that packets() can put the right length in
    // front, whatever container the codec uses.
    seeds.write("transport", packets({Bytes(locate.begin(), locate.end()), Bytes(play.begin(), play.end()),
                                      Bytes(stop.begin(), stop.end()), Bytes(cc.begin(), cc.end())}));
    // Received only: notes, a real-time Stop, and an MSC GO whose SysEx spans two packets.
    seeds.write("notes-and-split-sysex",
                packets({{0x90, 60, 100}, {0x80, 60, 0}, {0xFC}, {0xF0, 0x7F, 0x01, 0x02, 0x01, 0x01}, {'1', '2', 0xF7}}));
}

void writeNetworkLink(const QString& root)
{
    const SeedDirectory seeds(root, "network_link_packet_fuzzer");
    // Received only here (the sending endpoints have not landed): header, command, time, rate, cue.
    seeds.write("locate", Bytes{'N', 'M', 'C', '1', 10, 1, 2, 3, 4, 25, 0, 0});
    // Twelve bytes: four of header, command 110, the time 00:00:10:00, rate 30, and two bytes for
    // the cue, the first of them 7.
    seeds.write("backup-goto", Bytes{'N', 'M', 'C', '1', 110, 0, 0, 10, 0, 30, 7, 0});
}

void writeSwitcher(const QString& root)
{
    using namespace switcherwire;
    const SeedDirectory seeds(root, "switcher_datagram_fuzzer");
    // As the session and the tests' simulated switcher write them.
    seeds.write("hello", encodeHello(Header{0, 0x1234, 0, 0, 0}, kHelloConnect));
    seeds.write("ack-and-resend-request", encode(Header{kAck | kRequestResend, 0x8001, 5, 7, 0}));
    // Commands are encoded in list order into a single datagram, so a reader has to step from one
    // to the next by their own lengths.
    const std::vector<Command> dump = {versionCommand({kProtocolMajor, 30}), productNameCommand("Switcher"),
                                       mixEffectCountCommand(1),
                                       inputPropertiesCommand({3010, "Media Player 1", "MP1", uint8_t(PortType::MediaPlayerFill)}),
                                       emptyCommand(switcherwire::fourCC("InCm"))};
    seeds.write("state-dump", encode(Header{kReliable, 0x8001, 0, 0, 1}, dump));
    // The tally agrees with the two source commands below: source 1, named by PrgI, has the first
    // flag set, and source 2, named by PrvI, the second.
    const std::vector<Tally> tally = {{1, true, false}, {2, false, true}};
    const std::vector<Command> change = {sourceOnBlockCommand(switcherwire::fourCC("PrgI"), {0, 1}),
                                         sourceOnBlockCommand(switcherwire::fourCC("PrvI"), {0, 2}), tallyCommand(tally),
                                         blockCommand(switcherwire::fourCC("DCut"), 0)};
    seeds.write("tally-change", encode(Header{kReliable | kAck, 0x8001, 3, 0, 9}, change));
}

void writeNdiLoopback(const QString& root)
{
    const SeedDirectory seeds(root, "ndi_loopback_fuzzer");
    // As the loopback backend sends them, in pieces of [length] x 16 + 1 bytes.
    const auto pieces = [](const Bytes& stream) {
        Bytes out;
        for (std::size_t at = 0; at < stream.size();) {
            // A piece has at most 255 x 16 + 1 = 4081 bytes, the most that one length byte can
            // describe.
            const std::size_t n = std::min<std::size_t>(stream.size() - at, 255 * 16 + 1);
            out.push_back(std::uint8_t((n - 1) / 16));
            // Rounded down to a length the byte can express, so a piece never claims more than is
            // left. With 100 bytes left, (100 - 1) / 16 is 6 and the piece takes 97; the other
            // three go as single bytes. At least one byte is taken each time, so the loop ends.
            const std::size_t take = std::min<std::size_t>(stream.size() - at, (n - 1) / 16 * 16 + 1);
            out.insert(out.end(), stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + take));
            at += take;
        }
        return out;
    };
    // P216 has 16-bit samples in two planes: 8 x 2 luma samples take 32 bytes and the interleaved
    // chroma another 32, 64 in all. The line stride of 16 is 8 samples of 2 bytes.
    Bytes pixels(8 * 2 * 2 * 2, 0x40);
    ndi::VideoFrame video;
    video.width = 8, video.height = 2, video.fourCC = ndi::kFourCC_P216, video.data = pixels.data();
    video.lineStride = 16;
    // Two channels of four floats, one channel after the other; the channel stride of 16 is in
    // bytes, 4 x 4. The frames only point at these vectors, which must stay alive and unchanged
    // until encoded.
    std::vector<float> samples(2 * 4, 0.5f);
    ndi::AudioFrame audio;
    audio.channels = 2, audio.samples = 4, audio.data = samples.data(), audio.channelStride = 16;
    Bytes stream = NdiLoopbackCodec::encodeVideo(video);
    for (const Bytes& m : {NdiLoopbackCodec::encodeAudio(audio), NdiLoopbackCodec::encodeTally({true, false}),
                           NdiLoopbackCodec::encodeMetadata("<ndi_product/>")})
        stream.insert(stream.end(), m.begin(), m.end());
    // Cut only after all messages have been joined, so pieces end without regard to message
    // boundaries, as reads from a stream do.
    seeds.write("video-audio-tally-metadata", pieces(stream));
}

// Makes a Hap section with the short header: three little-endian bytes of body length, then the
// type. A 32-byte body of type 0xAB starts 20 00 00 AB. The body must be under 2^24 bytes and not
// empty, as Hap takes a zero length to mean that a longer header follows.
Bytes section(std::uint8_t type, const Bytes& body)
{
    const std::size_t n = body.size();
    Bytes out{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), type};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Little-endian as Hap's tables need it, so 32 becomes 20 00 00 00. The big-endian helpers
// elsewhere serve the targets' own framing instead.
Bytes le32s(std::initializer_list<std::uint32_t> values)
{
    Bytes out;
    for (std::uint32_t v : values)
        out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes snappyOf(const Bytes& data)
{
    std::string out;
    // Raw snappy without the framing format, which is what Hap stores; the uncompressed length is
    // at the start of the data itself.
    snappy::Compress(reinterpret_cast<const char*>(data.data()), data.size(), &out);
    return Bytes(out.begin(), out.end());
}

// A stream cut into pieces as the stream targets read it: [n][n bytes]...
QByteArray pieces(const std::vector<std::string>& parts)
{
    QByteArray out;
    for (const auto& part : parts) {
        // One length byte, so a part may have at most 255 bytes. Parts are std::string, whose size
        // is known without a terminator.
        out += char(part.size());
        out += QByteArray::fromStdString(part);
    }
    return out;
}

void writeHyperDeck(const QString& root)
{
    const SeedDirectory seeds(root, "hyperdeck_command_fuzzer");
    // Received only (the server writes replies, never commands): pieces of what controllers
    // send, split mid-line as slow clients do.
    seeds.write("transport", pieces({"transport info\r\nclips co", "unt\r\nclips get: clip id: 1 count: 2\r\n"}));
    seeds.write("play-goto", pieces({"play: single clip: true loop: false speed: 100\r\n",
                                     "goto: timecode: -00:00:30:00\r\ngoto: clip id: 2\r\nstop\r\n"}));
    // The block form of notify ends with an empty line, and the second piece ends its lines with a
    // bare newline instead of CR LF.
    seeds.write("block-notify", pieces({"notify:\r\ntransport: true\r\n\r\n", "ping\nquit\n"}));
    // An overlong line after a command, then a command with the byte 0xFF in it, which is neither
    // ASCII nor valid UTF-8.
    seeds.write("refused", pieces({"record\r\n" + std::string(80, 'x') + "\r\n", "pi\xffng\r\n"}));
}

void writeHyperDeckSessions(const QString& root)
{
    const SeedDirectory seeds(root, "hyperdeck_session_fuzzer");
    // Steps [op + 8 x client]: 0 connect, 1 send [n][bytes], 2 read, 3 shut sending, 4 close,
    // 5 finish held actions, 6 wait [tens of ms], 7 change the deck [how].
    const auto script = [](std::initializer_list<std::variant<int, std::string>> steps) {
        QByteArray out;
        for (const auto& step : steps) {
            if (const auto* op = std::get_if<int>(&step)) {
                // A number is written as one bare byte, either a step or its parameter; a string
                // gets its length in front. Only the order tells the two uses of a number apart,
                // so a parameter has to follow its step directly.
                out += char(*op);
            } else {
                const auto& text = std::get<std::string>(step);
                out += char(text.size());
                out += QByteArray::fromStdString(text);
            }
        }
        return out;
    };
    // Client 0 throughout. The 9 after 7 is the parameter of the deck change, not a send by client
    // 1.
    seeds.write("play-held-then-finished",
                script({0, 2, 1, "play\r\ntransport info\r\n", 2, 5, 2, 7, 9, 1, "goto: clip id: 2\r\nstop\r\n", 5, 2}));
    // After the subscription the deck is changed twice, with 3 and with 12. Each time the script
    // waits 2 x 10 ms before reading, to give a notification time to arrive.
    seeds.write("notify-and-change", script({0, 1, "notify: transport: true\r\n", 7, 3, 6, 2, 2, 7, 12, 6, 2, 2, 4}));
    // The client sends four commands and reads only after 60 ms, so the replies pile up while quit
    // is already among the commands.
    seeds.write("quit-unread", script({7, 39, 0, 1, "clips get\r\nclips get\r\nclips get\r\nquit\r\n", 6, 6, 2}));
    seeds.write("watchdog-and-idle", script({0, 1, "watchdog: period: 86400\r\n", 2, 6, 7, 2}));
    // 8, 9, 11 and 10 are connect, send, shut sending and read for client 1 (8 + 0, 1, 3, 2).
    // Client 0 is left with an unfinished line meanwhile.
    seeds.write("half-line-and-shutdown", script({0, 8, 1, "transport in", 9, 1, "ping\r\n", 11, 6, 5, 2, 10}));
    // 0, 8, 16, 24 and 32 connect clients 0 to 4, and 34 reads from client 4. Later 12 closes
    // client 1 (8 + 4) and 32 connects client 4 once more.
    seeds.write("five-clients", script({0, 8, 16, 24, 32, 34, 1, "device info\r\n", 2, 12, 32}));
}

void writeOSCQuery(const QString& root)
{
    const SeedDirectory seeds(root, "oscquery_request_fuzzer");
    // Pieces of what OSC-query clients send, cut as slow clients cut them.
    seeds.write("tree", pieces({"GET / HTTP/1.1\r\nHost: 127.0.0.1:51000\r\n\r\n"}));
    // Three requests in two pieces, with the cut inside the name HOST_INFO, so a parser has to
    // keep the unfinished one and then go on to what follows it.
    seeds.write("attributes-pipelined", pieces({"GET /kavio/mainFader?RANGE HTTP/1.1\r\n\r\nGET /?HOST_", "INFO HTTP/1.1\r\n\r\n"
                                                                                                         "HEAD /kavio/1 HTTP/1.1\r\n\r\n"}));
    // HTTP/1.0 closes after the reply unless asked otherwise, so the second piece arrives on a
    // connection due to close.
    seeds.write("close-and-more", pieces({"GET /kavio/1/opacity?TYPE HTTP/1.0\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"}));
    seeds.write("refused", pieces({"POST /kavio/play HTTP/1.1\r\nContent-Length: 4\r\n\r\nplay"}));
    // %31 is "1" and %4E is "N", so the path reads /kavio/1/cueName; %zz in the query is no valid
    // escape.
    seeds.write("percent", pieces({"GET /kavio/%31/cue%4Eame?DESCRIPTION&x=%zz HTTP/1.1\r\nConnection: close\r\n\r\n"}));
}

// Scripts of requests over a show's tree (see oscquery_cost_fuzzer.cpp): [form][method][node: 2
// bytes][attribute][n][text], raw bytes [6][n][bytes] and cue IDs [7][cue][n][letters]. Node 0 is
// the root, 1 "/kavio"; attribute 0 is none, 1 VALUE, 2 TYPE, 8 HOST_INFO, 9 the text.
void writeOSCQueryCost(const QString& root)
{
    const SeedDirectory seeds(root, "oscquery_cost_fuzzer");
    Bytes script;
    const auto field = [&script](std::string_view text) {
        // The length is one byte, so texts, raw requests included, may have at most 255 bytes.
        script.push_back(std::uint8_t(text.size()));
        script.insert(script.end(), text.begin(), text.end());
    };
    const auto ask = [&](std::uint8_t form, bool head, std::uint16_t node, std::uint8_t attribute, std::string_view text) {
        // The node goes high byte first: 5000 is 0x1388 and is written 13 88.
        script.insert(script.end(), {form, std::uint8_t(head), std::uint8_t(node >> 8), std::uint8_t(node & 0xff), attribute});
        field(text);
    };
    // As users sent it: HEAD of the root with an attribute it lacks, a different one each time.
    for (const char* attribute : {"A", "B", "A", "B", "C", "D"})
        ask(0, true, 0, 9, attribute);
    seeds.write("alternating-head", script);
    script.clear();
    const struct {
        std::uint8_t form, attribute;
        const char* text;
    } every[] = {{0, 0, ""},  {0, 1, ""},         {0, 2, ""},        {1, 0, "missing"}, {2, 3, ""},
                 {3, 0, "kavio/nothing"}, {4, 2, "deep"}, {5, 6, ""}, {0, 8, ""},        {0, 9, "NOT_AN_ATTRIBUTE"}};
    // Six nodes with ten requests each make 60 requests. Node 1 is the only odd one, so only its
    // requests are HEAD.
    for (std::uint16_t node : {0, 1, 2, 40, 700, 5000})
        for (const auto& request : every) {
            ask(request.form, node % 2 == 1, node, request.attribute, request.text);
        }
    seeds.write("every-form", script);
    script.clear();
    // Requests before, during and after the time cue 2 is called INTRO. The one by path uses the
    // new ID, and the last comes after the ID has been emptied, so an answer kept from an earlier
    // state would show.
    ask(0, false, 2, 0, "");
    script.insert(script.end(), {7, 2});
    field("INTRO");
    ask(0, true, 0, 9, "A");
    ask(3, false, 0, 2, "kavio/INTRO/opacity");
    script.insert(script.end(), {7, 2});
    field("");
    ask(0, false, 1, 5, "");
    seeds.write("renamed-cue", script);
    script.clear();
    script.push_back(6);
    field("GET /kavio/1/opacity?TYPE HTTP/1.1\r\n\r\nHEAD /kavio?B HTTP/1.1\r\n\r\nGET /?HOST_INFO HTTP/1.0\r\n\r\n");
    seeds.write("raw-pipelined", script);
}

void writeHap(const QString& root)
{
    const SeedDirectory seeds(root, "hap_frame_fuzzer");
    // [subtype selector][width][height] as the target reads them, 8 x 8 pictures.
    const auto frame = [](std::uint8_t subType, const Bytes& packet) {
        // Width and height take two bytes each, high byte first, so 0, 8 is 8.
        Bytes out{subType, 0, 8, 0, 8};
        out.insert(out.end(), packet.begin(), packet.end());
        return out;
    };
    // An 8 x 8 picture has four 4 x 4 blocks: at 8 bytes each for DXT1 and for RGTC1 alpha that is
    // 32, at 16 for DXT5 it is 64. The other two are filled from the halves of dxt5, so one
    // pattern serves all three.
    Bytes dxt1(32), dxt5(64), alpha(32);
    for (std::size_t i = 0; i < dxt5.size(); ++i)
        dxt5[i] = std::uint8_t(i * 31 + 7);
    std::copy(dxt5.begin(), dxt5.begin() + 32, dxt1.begin());
    std::copy(dxt5.begin() + 32, dxt5.end(), alpha.begin());
    // In a texture type the high hex digit tells how the body is stored, A plain and B snappy, and
    // the low one the texture format. The snappy body below therefore unpacks to the 64 bytes its
    // format needs.
    seeds.write("dxt1-plain", frame(0, section(0xAB, dxt1)));
    seeds.write("dxt5-snappy", frame(1, section(0xBE, snappyOf(dxt5))));
    // Two chunks, one stored and one snappy, with offsets.
    const Bytes first(dxt5.begin(), dxt5.begin() + 32), second = snappyOf(Bytes(dxt5.begin() + 32, dxt5.end()));
    // The tables give each chunk's compressor, stored size and offset, and must list them in the
    // same order. Offsets count from the end of these instructions, so the second chunk starts at
    // 32, right after the plain first one. Both unpack to 32 bytes, together the 64 of the
    // picture.
    const Bytes instructions = section(0x01, join({section(0x02, {0x0A, 0x0B}),
                                                   section(0x03, le32s({32, std::uint32_t(second.size())})),
                                                   section(0x04, le32s({0, 32}))}));
    seeds.write("ycocg-chunked", frame(2, section(0xCF, join({instructions, first, second}))));
    // Hap Q Alpha: scaled YCoCg colour and RGTC1 alpha in one multiple-image section.
    const Bytes images = join({section(0xAF, dxt5), section(0xB1, snappyOf(alpha))});
    seeds.write("ycocg-alpha", frame(3, section(0x0D, images)));
}

void writeSyphon(const QString& root)
{
    const SeedDirectory seeds(root, "syphon_buffer_fuzzer");
    // Received only (producers lay out buffers; the program's own producer writes BGRA alone):
    // [format][width][height][block count], then per block [offset][size][stride][length][bytes],
    // numbers big-endian, as the target reads them; 8 x 4 pictures.
    const auto be = [](std::uint32_t v, int bytes) {
        Bytes out;
        // Writes only the low `bytes` bytes, high one first: be(8, 2) gives 00 08.
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(v >> shift));
        return out;
    };
    const auto block = [&](std::uint32_t offset, std::uint32_t size, std::int32_t stride, std::size_t length) {
        // `size` is what the block claims and `length` how many bytes really follow; they are
        // separate so that the seeds below can make them disagree. The length has two bytes, so at
        // most 65535.
        Bytes out = join({be(offset, 4), be(size, 4), be(std::uint32_t(stride), 4), be(std::uint32_t(length), 2)});
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(std::uint8_t(i * 7 + 3));
        return out;
    };
    const auto buffer = [&](std::uint8_t format, std::initializer_list<Bytes> blocks) {
        Bytes out = join({{format}, be(8, 2), be(4, 2), {std::uint8_t(blocks.size())}});
        for (const Bytes& b : blocks)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // Formats by the target's selector: 0 BGRA, 1 BGRx, 2 RGBA, 3 RGBx, 4 I420, 5 NV12, 6 YUY2.
    seeds.write("bgra", buffer(0, {block(0, 128, 32, 128)}));
    // Rows of 8 pixels need 32 bytes but are 40 apart, so each has 8 of padding. Four rows take
    // 160, and with the offset of 16 the block has 176.
    seeds.write("rgbx-offset-stride", buffer(3, {block(16, 160, 40, 176)}));
    // Luma takes 8 x 4 = 32 bytes and each of the two chroma planes 4 x 2 = 8, so one block holds
    // 48. The next seed gives the same three planes as separate blocks.
    seeds.write("i420-one-block", buffer(4, {block(0, 48, 0, 48)}));
    seeds.write("i420-three-blocks", buffer(4, {block(0, 32, 8, 32), block(0, 8, 4, 8), block(0, 8, 4, 8)}));
    seeds.write("nv12-one-block", buffer(5, {block(0, 48, 8, 48)}));
    // Two bytes per pixel in a single plane: rows of 16, four of them, make 64.
    seeds.write("yuy2", buffer(6, {block(0, 64, 16, 64)}));
    // What a broken producer sent: an offset past the block, a size past it, a plane past its block.
    seeds.write("bgra-offset-past-block", buffer(0, {block(4096, 128, 32, 128)}));
    // Claims 1 MiB while only 128 bytes follow.
    seeds.write("bgra-size-past-block", buffer(0, {block(0, 1u << 20, 32, 128)}));
    // The first two planes are sound; only the last starts at 65 in a block of 8 bytes, so a check
    // of the first plane alone would miss it.
    seeds.write("i420-plane-past-block", buffer(4, {block(0, 32, 8, 32), block(0, 8, 4, 8), block(65, 8, 4, 8)}));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    // Set before any writer runs, since the project's code they call may log, and only warnings
    // and worse should be seen next to the errors printed here.
    KavioLog::logger().set_level(spdlog::level::warn);
    const QString root = QString::fromLocal8Bit(argv[1]);
    // Each writer makes its own folders and shares nothing with the others but the root, so their
    // order does not matter and a new target needs just one more call.
    writeArchives(root);
    writeOSC(root);
    writeArtNet(root);
    writeMIDI(root);
    writeNetworkLink(root);
    writeNdiLoopback(root);
    writeSwitcher(root);
    writeHap(root);
    writeHyperDeck(root);
    writeHyperDeckSessions(root);
    writeOSCQuery(root);
    writeOSCQueryCost(root);
    writeSyphon(root);
    writeRemoteCommands(root);
    return 0;
}
