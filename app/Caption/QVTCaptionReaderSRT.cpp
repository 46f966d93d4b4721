/*
 * Parses SubRip text into captions with styled lines and appends them to captions_. readText moves
 * through three states, number, timing and text, and holds the entry being built until an empty
 * line or the end of the text closes it. One Styler serves the whole pass: its pen is renewed at
 * each entry's number but kept between the lines of an entry, so a tag opened on one line still
 * styles the next. readCaptions sets fontSizeToUse_ first because readText builds its fonts from
 * it.
 */
#include "Caption/QVTCaptionReaderSRT.h"

#include "Caption/CaptionScanner.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Log.h"

namespace {

// "hh:mm:ss,mmm" as a time at timescale 1000; false also when the value does not fit.
bool scanTime(CaptionScanner& scanner, MediaTime* time)
{
    // 00:01:02,500 becomes 62 * 1000 + 500 = 62500. The digits after the comma are a plain count
    // of milliseconds, so ",5" means 5 ms. *time is written only on success.
    std::int64_t h, m, s, ms, value;
    if (scanner.scanInteger(&h) && scanner.scanString(":") && scanner.scanInteger(&m) && scanner.scanString(":") &&
        scanner.scanInteger(&s) && scanner.scanString(",") && scanner.scanInteger(&ms) &&
        checkedMulAdd(h, 60, m, &value) && checkedMulAdd(value, 60, s, &value) &&
        checkedMulAdd(value, 1000, ms, &value)) {
        *time = MediaTime::make(value, 1000);
        return true;
    }
    return false;
}

struct Styler {
    long fontSize;
    bool bold = false;
    bool italic = false;
    TextAttributes pen;

    // Colour and underline start afresh; the font is built from the bold and italic flags as they
    // stand.
    void newPen()
    {
        auto& fonts = KavioOverlayFontManager::sharedManager();
        pen = {};
        pen.font = fonts.subtitleFont(bold, italic, fontSize);
        pen.foreground = fonts.subtitleFontColor();
        pen.background = KavioColor{0, 0, 0, 0};
    }

    // Replaces the font alone, so a colour or underline already in force survives a bold or italic
    // tag.
    void remakeFont() { pen.font = KavioOverlayFontManager::sharedManager().subtitleFont(bold, italic, fontSize); }

    AttributedString style(const QString& line)
    {
        AttributedString out;
        CaptionScanner scanner(line, false);
        while (!scanner.isAtEnd()) {
            QString text;
            if (scanner.scanUpToString("<", &text)) {
                out.append(text, pen);
            }
            if (scanner.isAtEnd()) {
                break;
            }
            std::uint32_t rgb = 0;
            if (scanner.scanString("<font color=\"#")) {
                // FF8000 splits into 255, 128 and 0, giving about 1.0, 0.5 and 0.0. The pen keeps
                // its colour unless both the digits and the closing quote and bracket are found.
                if (scanner.scanHexInt(&rgb) && scanner.scanString("\">")) {
                    pen.foreground = KavioColor{(rgb >> 16) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
                }
            } else if (scanner.scanString("</font>")) {
                // Goes back to the default colour, not to that of an enclosing font tag: no stack
                // of colours is kept.
                pen.foreground = KavioOverlayFontManager::sharedManager().subtitleFontColor();
            } else if (scanner.scanString("<b>")) {
                bold = true;
                remakeFont();
            } else if (scanner.scanString("</b>")) {
                bold = false;
                remakeFont();
            } else if (scanner.scanString("<i>")) {
                italic = true;
                remakeFont();
            } else if (scanner.scanString("</i>")) {
                italic = false;
                remakeFont();
            } else if (scanner.scanString("<u>")) {
                pen.underlineStyle = 1;
            } else if (scanner.scanString("</u>")) {
                pen.underlineStyle.reset();
            } else {
                // An unknown tag is shown as text. Stepping over its "<" is what moves the loop
                // on; otherwise the same character would be met again forever.
                out.append("<", pen);
                scanner.advance(1);
            }
        }
        return out;
    }
};

}  // namespace

bool QVTCaptionReaderSRT::readCaptions(const QUrl& movie, const QString& track, long fontSize)
{
    fontSizeToUse_ = fontSize;
    const QUrl url = captionURLForMovieFile(movie, track);
    QString error;
    const auto text = readTextFile(url.toLocalFile(), &error);
    if (!text) {
        KLOG_VERBOSE("QVTCaptionReaderSRT Error: Couldn't read caption file: {}", error.toStdString());
        return false;
    }
    return readText(*text);
}

bool QVTCaptionReaderSRT::readText(const QString& text)
{
    enum { ExpectNumber, ExpectTiming, ExpectText } state = ExpectNumber;
    Styler styler{fontSizeToUse_, false, false, {}};
    QVTCaptionPtr caption;
    for (const QString& line : splitLines(text)) {
        switch (state) {
        case ExpectNumber: {
            if (line.trimmed().isEmpty()) {
                break;
            }
            if (cancelled()) {
                return false;
            }
            CaptionScanner scanner(line, true);
            std::int64_t sequence;
            // Only the presence of a number counts; its value is not used, so gaps and repeats are
            // accepted. A refusal here leaves the entries already stored in captions_.
            if (!scanner.scanInteger(&sequence)) {
                KLOG_VERBOSE("QVTCaptionReaderSRT Error: Expected a sequence number, but got \"{}\".", line.toStdString());
                return false;
            }
            caption = std::make_shared<QVTCaption>();
            caption->alignment = 2;
            caption->drawBackgroundRectangle = true;
            styler.newPen();
            state = ExpectTiming;
            break;
        }
        case ExpectTiming: {
            CaptionScanner scanner(line, true);
            // A line that does not parse leaves the state as it is, so the following lines are
            // tried until one holds both times. Whatever follows the end time is ignored.
            if (scanTime(scanner, &caption->startTime) && scanner.scanString("-->") &&
                scanTime(scanner, &caption->endTime)) {
                state = ExpectText;
            }
            break;
        }
        case ExpectText:
            // Only a line of zero length closes the entry; one holding a single space counts as
            // text. An entry closed before it has any text is dropped.
            if (line.isEmpty()) {
                if (!caption->lines.empty()) {
                    captions_.push_back(caption);
                }
                state = ExpectNumber;
            } else {
                caption->lines.push_back({styler.style(line)});
            }
            break;
        }
    }
    // Text that stops without a closing empty line leaves its last entry open, so it is stored
    // here. An entry still waiting for its timing is discarded.
    if (state == ExpectText) {
        captions_.push_back(caption);
    }
    return true;
}
