/*
 * Loads an SCC caption file and turns its text into timed byte pairs for the CEA-608 decoding this
 * class inherits. One pass runs over the lines: the first must be the header, and each later line
 * with a usable time code sends its bytes and time to parseBytes, in file order. finishStream
 * follows once after the last line; a missing header or a cancel returns before it.
 */
#include "Caption/QVTCaptionReaderSCC.h"

#include "Caption/CaptionScanner.h"
#include "Log.h"

#include <vector>

bool QVTCaptionReaderSCC::readCaptions(const QUrl& movie, const QString& track, long fontSize)
{
    fontSizeToUse_ = fontSize;
    QString error;
    const auto text = readTextFile(captionURLForMovieFile(movie, track).toLocalFile(), &error);
    if (!text) {
        KLOG_VERBOSE("QVTCaptionReaderSCC Error: Couldn't read caption file: {}", error.toStdString());
        return false;
    }
    return readText(*text);
}

bool QVTCaptionReaderSCC::readText(const QString& text)
{
    bool headerSeen = false;
    std::vector<std::uint8_t> bytes;
    for (const QString& line : splitLines(text)) {
        if (!headerSeen) {
            // Compared before blank lines are skipped, so even an empty line ahead of the header
            // gets the file refused.
            if (line != "Scenarist_SCC V1.0") {
                break;
            }
            headerSeen = true;
            continue;
        }
        if (line.isEmpty()) {
            continue;
        }
        if (cancelled()) {
            return false;
        }
        CaptionScanner scanner(line, true);
        // Whole seconds are real seconds; frames count 1001/30000 s each. A time code too large
        // for the arithmetic is no time code.
        std::int64_t hh, mm, ss, ff, frames, value;
        // For 00:01:02:15, frames is 15 * 1001 = 15015 and value ends as 62 * 30000 + 15015 =
        // 1875015, about 62.5 s. A semicolon before the frames does not change the sum.
        if (!(scanner.scanInteger(&hh) && scanner.scanString(":") && scanner.scanInteger(&mm) &&
              scanner.scanString(":") && scanner.scanInteger(&ss) && scanner.scanCharactersFromSet(":;") &&
              scanner.scanInteger(&ff) && checkedMulAdd(ff, 1001, 0, &frames) && checkedMulAdd(hh, 60, mm, &value) &&
              checkedMulAdd(value, 60, ss, &value) && checkedMulAdd(value, 30000, frames, &value))) {
            continue;
        }
        const MediaTime time = MediaTime::make(value, 30000);
        bytes.clear();
        std::uint32_t word;
        // Each word gives two bytes, the high one first: 9420 becomes 0x94, 0x20.
        while (scanner.scanHexInt(&word)) {
            bytes.push_back(std::uint8_t(word >> 8));
            bytes.push_back(std::uint8_t(word));
        }
        parseBytes(bytes.data(), bytes.size(), time);
    }
    if (!headerSeen) {
        KLOG_VERBOSE("QVTCaptionReaderSCC Error: File doesn't have header 'Scenarist_SCC V1.0'.");
        return false;
    }
    finishStream();
    return true;
}
