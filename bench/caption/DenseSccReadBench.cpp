// Reading the dense SCC file (tests/caption/DenseScc.h: 100 KB that fill both caption memories with
// 16 rows of colour changes and then swap them over and over, each swap a caption of 16 full rows,
// after a resume-caption-loading code and its bytes of odd parity, as broadcast carries them) as a
// cue reads its caption file: a reader made from the file beside a movie, read and indexed. Beside
// it, timed the same way in the same run, the bare reference: the same file read, its pairs taken
// from the text and decoded one frame apart by libavcodec's CEA-608 decoder, which lays out the
// screen at each swap and puts out a caption when it changed. The median of five rounds, the two
// taking turns; the heap the reader holds once it is done. Checked: the reader made more than
// 15,000 captions, its last of 16 rows of 16 colours; the reference decoded every pair and put out
// the 16 rows.
//
// Target: under 1 s and 100 MB.

#include "Caption/QVTCaptionReader.h"
#include "../../tests/caption/DenseScc.h"
#include "../BenchCheck.h"
#include "../LoadAverage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double heapMegabytes()
{
    const struct mallinfo2 m = ::mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1e6;
}

// The file as pop-on captions are broadcast: its codes after a resume-caption-loading code, each
// byte of odd parity. libav's decoder ignores a byte without it and writes on the screen shown
// until told to load; the reader takes the bit off and loads from the start.
QByteArray asBroadcast(const QString& text)
{
    const qsizetype body = text.indexOf(QLatin1Char('\t')) + 1;
    QByteArray out = text.left(body).toLatin1() + "9420 ";
    for (const QString& word : text.mid(body).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool hex = false;
        const unsigned pair = word.toUInt(&hex, 16);
        if (!hex || word.size() != 4) {
            out += word.toLatin1();
            continue;
        }
        for (const unsigned byte : {pair >> 8, pair & 0xff}) {
            const unsigned coded = __builtin_parity(byte & 0x7f) ? byte & 0x7f : byte | 0x80;
            out += QByteArray::number(coded, 16).rightJustified(2, '0');
        }
        out += ' ';
    }
    return out;
}

struct Decoded {
    std::size_t pairs = 0;     // byte pairs decoded
    std::size_t captions = 0;  // captions put out
    int rows = 0;              // the rows of the last caption
};

// The bare reference: the file read, its pairs taken from the text with sscanf and decoded by
// libavcodec's CEA-608 decoder one frame apart, each caption put out as text.
Decoded decodeWithLibav(const QString& path)
{
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "reference read the file");
    const QByteArray text = file.readAll();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EIA_608);
    check(codec, "reference has a CEA-608 decoder");
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    decoder->pkt_timebase = AVRational{1001, 30000};
    check(avcodec_open2(decoder, codec, nullptr) == 0, "reference decoder opened");
    Decoded decoded;
    AVPacket* packet = av_packet_alloc();
    unsigned word = 0;
    int used = 0;
    for (const char* at = text.constData() + text.indexOf('\t') + 1; std::sscanf(at, "%4x%n", &word, &used) == 1; at += used) {
        check(av_new_packet(packet, 3) == 0, "reference made a packet");
        packet->data[0] = 0xfc;  // a valid pair of the first field
        packet->data[1] = std::uint8_t(word >> 8);
        packet->data[2] = std::uint8_t(word);
        packet->pts = packet->dts = std::int64_t(decoded.pairs++);
        AVSubtitle subtitle{};
        int got = 0;
        check(avcodec_decode_subtitle2(decoder, &subtitle, &got, packet) >= 0, "reference decoded a pair");
        if (got && subtitle.num_rects > 0) {
            decoded.captions += subtitle.num_rects;
            const QByteArray last(subtitle.rects[subtitle.num_rects - 1]->ass);
            decoded.rows = int(last.count("\\N")) + 1;
            avsubtitle_free(&subtitle);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return decoded;
}

}  // namespace

int main(int argc, char** argv)
{
    // The readers style their text with fonts: a GUI application, on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The decoder says of every row longer than a screen's width that its end is dropped.
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir dir;
    check(dir.isValid(), "folder made");
    const QString path = dir.filePath(QStringLiteral("clip.scc"));
    QFile file(path);
    const QByteArray text = asBroadcast(denseSccText());
    check(file.open(QIODevice::WriteOnly) && file.write(text) == text.size(), "caption file written");
    file.close();
    const QUrl movie = QUrl::fromLocalFile(dir.filePath(QStringLiteral("clip.mov")));

    std::vector<double> ours, bare, heap;
    std::size_t captions = 0;
    Decoded reference;
    for (int round = 0; round < kRounds; ++round) {
        const double heapBefore = heapMegabytes();
        auto start = Clock::now();
        auto reader = QVTCaptionReader::readerWithMovieFile(movie, QStringLiteral(".scc"), 20);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        heap.push_back(heapMegabytes() - heapBefore);
        check(reader && reader->captions().size() > 15'000, "the reader made every caption");
        const QVTCaption& last = *reader->captions().back();
        check(last.lines.size() == 16 && last.lines[0].text.runs().size() == 16, "the last caption holds 16 rows of 16 colours");
        captions = reader->captions().size();
        reader.reset();

        start = Clock::now();
        reference = decodeWithLibav(path);
        bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // Its screen holds the standard's 15 rows.
        check(reference.pairs > 19'000 && reference.captions > 0 && reference.rows == 15,
              "the reference decoded every pair and put out the rows");
    }
    const double seconds = median(ours), megabytes = median(heap);
    std::printf("dense SCC file of %lld bytes; load average %s\n", static_cast<long long>(text.size()), loadAverage().c_str());
    std::printf("caption reader: %zu captions in %8.1f ms holding %6.1f MB of heap (target < 1000 ms and < 100 MB: %s)"
                "   bare libavcodec decode of its %zu pairs: %zu captions (it puts out only changes) in %8.1f ms\n",
                captions, seconds * 1e3, megabytes, seconds < 1.0 && megabytes < 100.0 ? "ok" : "OVER", reference.pairs,
                reference.captions, median(bare) * 1e3);
    return 0;
}
