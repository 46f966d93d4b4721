/*
 * Runs CEA-608 byte pairs through a state machine over two 16-row memories and emits captions.
 * parseBytes sorts each pair into text, preamble or control code and moves the clock.
 * startCurrentCaption opens a caption by keeping pointers to rows, not copies, and
 * endCurrentCaption reads their text only when it closes it. In roll-up and paint-on modes
 * flushBuffer closes and reopens the caption after a text pair; in pop-on mode flipBuffers does
 * so. The font size must be set before parseBytes, and finishStream called once after the last
 * bytes.
 */
#include "Caption/QVTCaptionReaderCEA608.h"

#include "Rendering/KavioOverlayFontManager.h"
#include "Log.h"

#include <algorithm>

namespace {

// Kept as a fraction so that the clock gathers no rounding error: 30 pairs last exactly 1.001 s.
const MediaTime kFrame = MediaTime::make(1001, 30000);

constexpr KavioColor kWhite{1, 1, 1, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kCyan{0, 1, 1, 1}, kRed{1, 0, 0, 1},
    kYellow{1, 1, 0, 1}, kMagenta{1, 0, 1, 1}, kBlack{0, 0, 0, 1};

// The colour of attribute bits (b2 & 0x0E) in preamble and mid-row codes; 0x0E is white italic.
KavioColor attributeColor(std::uint8_t attribute)
{
    switch (attribute) {
    case 0x02: return kGreen;
    case 0x04: return kBlue;
    case 0x06: return kCyan;
    case 0x08: return kRed;
    case 0x0A: return kYellow;
    case 0x0C: return kMagenta;
    default: return kWhite;
    }
}

// Bits above the lowest pick the colour and the lowest makes it half transparent: 0x25 gives index
// 2, blue, with alpha 0.5. Values outside 0x20 to 0x2F give opaque white.
KavioColor backgroundColor(std::uint8_t b2)
{
    static const KavioColor table[] = {kWhite, kGreen, kBlue, kCyan, kRed, kYellow, kMagenta, kBlack};
    if (b2 < 0x20 || b2 > 0x2F) {
        return kWhite;
    }
    KavioColor c = table[(b2 - 0x20) >> 1];
    if (b2 & 0x01) {
        c.alpha = 0.5;
    }
    return c;
}

// The character for b2 0x20 to 0x3F of an extended-character set; empty and logged otherwise.
QString extendedCharacter(const char16_t (&table)[32], std::uint8_t b1, std::uint8_t b2)
{
    if (b2 < 0x20 || b2 > 0x3F) {
        KLOG_VERBOSE("QVTCaptionReaderCEA608 Warning: Unknown extended character 0x{:02x}{:02x}.  Skipping.", b1, b2);
        return {};
    }
    return QString(QChar(table[b2 - 0x20]));
}

}  // namespace

// Ends with blank memories and no caption under way: flipBuffers opens a caption over empty rows,
// the second clear closes it, and a caption without lines is not kept. The pen stays unset until a
// preamble or a roll-up, so its users test for that.
QVTCaptionReaderCEA608::QVTCaptionReaderCEA608()
    : offscreen_(emptyRows()), onscreen_(emptyRows())
{
    clearOnscreenBuffer();
    flipBuffers();
    clearOnscreenBuffer();
}

QVTCaptionReaderCEA608::Rows QVTCaptionReaderCEA608::emptyRows()
{
    Rows rows;
    for (auto& row : rows) {
        // Blanking always means new row objects, never emptying old ones, because a caption under
        // way may still point to the old rows and need their text.
        row = std::make_shared<AttributedString>();
    }
    return rows;
}

void QVTCaptionReaderCEA608::parseBytes(const std::uint8_t* bytes, std::size_t length, const MediaTime& start)
{
    decoderTime_ = start;
    std::uint8_t cursor = 0;
    length &= ~std::size_t(1);
    for (std::size_t i = 0; i < length; i += 2) {
        // With parity stripped, codes compare as seven-bit values: 0x94 0x2C is read as 0x14 0x2C,
        // which clears the onscreen memory.
        const std::uint8_t b1 = removeParity(bytes[i]);
        const std::uint8_t b2 = removeParity(bytes[i + 1]);
        // Moved before the pair is handled, so the first pair acts one frame after start. Skipped
        // copies of control codes take up their frame too.
        decoderTime_ = decoderTime_ + kFrame;
        // Held by pointer: a code may replace the memory's rows while the pair is handled.
        const Row target = offscreen_[cursor];

        if (isControlCode(b1)) {
            // Control codes are sent twice in a row for robustness; the copy is not acted on.
            const std::uint16_t code = std::uint16_t(b1 << 8 | b2);
            const bool repeated = lastControlCode_ == code;
            lastControlCode_ = repeated ? -1 : code;
            if (repeated) {
                continue;
            }
        } else {
            lastControlCode_ = -1;
        }

        if (!isControlCode(b1)) {
            // A single character comes with 0x00 as the other byte, which converts to an empty
            // string and writes nothing.
            appendText(convertToUTF8(b1), *target);
            appendText(convertToUTF8(b2), *target);
            // The caption emitted runs from the previous flush to now and already holds this pair,
            // so "HE", "LL" painted on an empty row give "HE" and then "HELL".
            if (state_ == PaintOn || state_ == RollUp) {
                flushBuffer();
            }
        } else if (isPreambleAddressCode(b1, b2)) {
            const Preamble pac = decodePreambleAddressCode(b1, b2);
            cursor = pac.row;
            resetAttributes();
            currentAttributes_->font = KavioOverlayFontManager::sharedManager().captionFont(false, pac.italic, fontSizeToUse_);
            currentAttributes_->foreground = pac.color;
            if (pac.underline) {
                currentAttributes_->underlineStyle = 2;
            }
            // The indent has no background, so no box is drawn to the left of the text.
            TextAttributes indentAttributes = *currentAttributes_;
            indentAttributes.background.reset();
            write(QString(pac.indent, u' '), indentAttributes, *offscreen_[cursor]);
        } else {
            // Dropping bit 0x08 makes 0x18 to 0x1F act as 0x10 to 0x17: 0x1C 0x2F swaps the
            // memories just as 0x14 0x2F does.
            controlCode(b1 & 0xF7, b2, *target);
        }
    }
}

void QVTCaptionReaderCEA608::controlCode(std::uint8_t b1, std::uint8_t b2, AttributedString& target)
{
    switch (b1) {
    case 0x10:
        if (currentAttributes_) {
            currentAttributes_->background = backgroundColor(b2);
        }
        // The code takes the place of the last character: it becomes a space with the new
        // background.
        backspaceOnRow(target);
        appendText(" ", target);
        return;
    case 0x11:
        if (b2 >= 0x30 && b2 <= 0x3F) {
            appendText(decodeSpecialCharacter(b1, b2), target);
        } else if (b2 >= 0x20 && b2 <= 0x2F) {
            if (currentAttributes_) {
                const std::uint8_t attribute = b2 & 0x0E;
                if (attribute == 0x0E) {
                    currentAttributes_->font = KavioOverlayFontManager::sharedManager().captionFont(false, true, fontSizeToUse_);
                }
                currentAttributes_->foreground = attributeColor(attribute);
                if (b2 & 0x01) {
                    currentAttributes_->underlineStyle = 2;
                } else {
                    currentAttributes_->underlineStyle.reset();
                }
            }
        } else {
            unknownControlCode(b1, b2);
        }
        return;
    case 0x12:
        // An extended character follows a plain one meant for simpler decoders and replaces it:
        // "A" and then 0x12 0x20 leaves "Á".
        backspaceOnRow(target);
        appendText(decodeExtendedCharacter_5_6_7(b1, b2), target);
        return;
    case 0x13:
        backspaceOnRow(target);
        appendText(decodeExtendedCharacter_8_9_10(b1, b2), target);
        return;
    case 0x14:
        switch (b2) {
        case 0x20: state_ = PopOn; return;
        case 0x25:
        case 0x26:
        case 0x27:
            // 0x25, 0x26 and 0x27 give 2, 3 and 4 rows. The caption opens over the offscreen rows
            // because in this mode they are the ones shown.
            rollUpRows_ = b2 - 0x23;
            startCurrentCaption(offscreen_);
            state_ = RollUp;
            return;
        case 0x29:
            rollUpRows_ = 6;
            startCurrentCaption(offscreen_);
            state_ = PaintOn;
            return;
        case 0x2C: clearOnscreenBuffer(); return;
        case 0x2D: rollUp(); return;
        case 0x2E: clearOffscreenBuffer(); return;
        case 0x2F: flipBuffers(); return;
        default: unknownControlCode(b1, b2); return;
        }
    case 0x17:
        switch (b2) {
        case 0x21:
        case 0x22:
        case 0x23:
            // A tab moves no further than the last column.
            for (int n = b2 - 0x20; n > 0 && target.length() < kColumns; --n) {
                // Tab spaces take the look of the row's last character, not the pen. On a row of
                // 31 characters a tab of three adds one space.
                insertSpaceInto(target, target.length());
            }
            return;
        case 0x2D:
            if (currentAttributes_) {
                currentAttributes_->background.reset();
            }
            backspaceOnRow(target);
            appendText(" ", target);
            return;
        case 0x2E:
        case 0x2F:
            if (currentAttributes_) {
                currentAttributes_->foreground = kBlack;
                if (b2 == 0x2F) {
                    currentAttributes_->underlineStyle = 2;
                }
            }
            return;
        default: unknownControlCode(b1, b2); return;
        }
    default:
        unknownControlCode(b1, b2);
        return;
    }
}

void QVTCaptionReaderCEA608::unknownControlCode(std::uint8_t b1, std::uint8_t b2) const
{
    KLOG_VERBOSE("QVTCaptionReaderCEA608 Warning: Unknown control code 0x{:02x}{:02x}.  Skipping.", b1, b2);
}

void QVTCaptionReaderCEA608::startCurrentCaption(const Rows& rows)
{
    // Copies the pointers only: text written to these rows later still belongs to this caption
    // until it is closed.
    currentCaption_ = rows;
    currentCaptionStartTime_ = decoderTime_;
}

void QVTCaptionReaderCEA608::endCurrentCaption()
{
    auto caption = std::make_shared<QVTCaption>();
    caption->startTime = currentCaptionStartTime_;
    caption->endTime = decoderTime_;
    std::vector<MadeLine> made;
    if (currentCaption_) {
        for (const Row& row : *currentCaption_) {
            if (row->isEmpty()) {
                continue;
            }
            made.push_back(madeLine(row));
            caption->lines.push_back({made.back().line});
            if (made.back().transparent) {
                caption->setHasTransparency(true);
            }
        }
    }
    // Done after the loop, since madeLine searches both lists, and in this order, since the newer
    // list must move before it is replaced.
    madeLines_[1] = std::move(madeLines_[0]);
    madeLines_[0] = std::move(made);
    if (!caption->lines.empty()) {
        captions_.push_back(caption);
    }
    currentCaptionStartTime_ = MediaTime::zero();
    currentCaption_.reset();
}

// Rows are written in place, so the same pointer is not enough: the text must also equal what it
// was when the line was made. The stored pointer keeps the row alive, so its address cannot pass
// to a new row. The row must not be empty.
QVTCaptionReaderCEA608::MadeLine QVTCaptionReaderCEA608::madeLine(const Row& row) const
{
    for (const auto& lines : madeLines_) {
        for (const MadeLine& made : lines) {
            if (made.row == row && made.source == *row) {
                return made;
            }
        }
    }
    MadeLine made{row, *row, *row, false};
    AttributedString& line = made.line;
    qsizetype p = 0;
    // Finds the first character that is not a space, or the last one in a row of spaces. "  HI"
    // gives 2, and the padding goes in before "H" with its attributes, so the box starts one
    // column left of the text. A full row becomes 34 characters; only the copy grows.
    while (p < line.length() - 1 && line.string().at(p) == u' ') {
        ++p;
    }
    insertSpaceInto(line, p);
    insertSpaceInto(line, line.length());
    for (const auto& run : line.runs()) {
        if (!run.attributes.background || run.attributes.background->alpha < 1.0) {
            made.transparent = true;
        }
    }
    return made;
}

// The old caption ends and the new one starts at the same clock time, without a gap. The start
// must follow the swap to pick up the rows now shown. The memory taken off screen keeps its text
// until it is erased.
void QVTCaptionReaderCEA608::flipBuffers()
{
    endCurrentCaption();
    std::swap(offscreen_, onscreen_);
    startCurrentCaption(onscreen_);
}

void QVTCaptionReaderCEA608::clearOffscreenBuffer()
{
    offscreen_ = emptyRows();
}

void QVTCaptionReaderCEA608::clearOnscreenBuffer()
{
    // Replacing the rows first loses nothing: currentCaption_ holds its own pointers to the old
    // ones, from which the closing caption is made.
    onscreen_ = emptyRows();
    endCurrentCaption();
}

void QVTCaptionReaderCEA608::extendLastCaptionTo16SecondsOr(const MediaTime& t)
{
    if (captions_.empty()) {
        return;
    }
    QVTCaption& last = *captions_.back();
    // Sets the end outright, so unlike flushBuffer it can also lengthen the caption: a start of 10
    // s with t infinite ends at 26 s.
    last.endTime = MediaTime::minimum(last.startTime + MediaTime::make(16, 1), t);
}

void QVTCaptionReaderCEA608::flushBuffer()
{
    // The previous caption ends where this one began, and never later than 16 s after its own
    // start. It is only ever shortened here: lengthening it would bring back a caption that an
    // erase code had already taken off the screen. Without a caption under way there is no start
    // to end it at.
    if (currentCaption_ && !captions_.empty()) {
        QVTCaption& last = *captions_.back();
        last.endTime = MediaTime::minimum(last.endTime, MediaTime::minimum(last.startTime + MediaTime::make(16, 1),
                                                                           currentCaptionStartTime_));
    }
    // Must come after the step above: it adds a new last caption and zeroes the start time, both
    // of which that step reads.
    endCurrentCaption();
    startCurrentCaption(offscreen_);
}

// Moves text up one row from the lowest filled row. With 3 rows and the lowest at 14, row 12 takes
// 13, 13 takes 14, and the others, 14 included, become blank. Going upwards in i reads each row
// before it is replaced. If rows 1 to 15 are empty, last stays -1 and the whole memory is blanked.
void QVTCaptionReaderCEA608::rollUp()
{
    const long n = long(rollUpRows_);
    long last = -1;
    for (long i = 15; i >= 1; --i) {
        if (!offscreen_[i]->isEmpty()) {
            last = i;
            break;
        }
    }
    for (long i = 0; i < 16; ++i) {
        if (i <= last - n || i >= last) {
            offscreen_[i] = std::make_shared<AttributedString>();
        } else {
            offscreen_[i] = offscreen_[i + 1];
        }
    }
    // The caption closed here still points to the rows as they stood before the move; the one
    // opened next shows them moved. Moving pointers instead of text lets madeLine find its earlier
    // lines again.
    flushBuffer();
    resetAttributes();
}

void QVTCaptionReaderCEA608::resetAttributes()
{
    auto& fonts = KavioOverlayFontManager::sharedManager();
    // Starts from an empty pen, so an earlier underline does not carry over.
    TextAttributes pen;
    pen.font = fonts.captionFont(false, false, fontSizeToUse_);
    pen.foreground = fonts.subtitleFontColor();
    pen.background = fonts.subtitleBackgroundColor();
    currentAttributes_ = pen;
}

void QVTCaptionReaderCEA608::insertSpaceInto(AttributedString& row, qsizetype index) const
{
    // index may equal the length, for a space at the end; it then takes the last character's
    // attributes. An empty row has none to take, so the pen is used.
    const TextAttributes attributes =
        row.isEmpty() ? currentAttributes_.value_or(TextAttributes{}) : row.attributesAt(std::min(index, row.length() - 1));
    row.insert(index, " ", attributes);
}

void QVTCaptionReaderCEA608::backspaceOnRow(AttributedString& row) const
{
    row.removeLast();
}

void QVTCaptionReaderCEA608::appendText(const QString& text, AttributedString& row) const
{
    write(text, currentAttributes_.value_or(TextAttributes{}), row);
}

void QVTCaptionReaderCEA608::write(const QString& text, const TextAttributes& attributes, AttributedString& row)
{
    // Not allowed below zero, because left() with a negative count returns the whole string. With
    // 30 characters in the row, "ABC" has room for "AB"; "B" is then removed and "C" put in column
    // 32.
    const qsizetype room = std::max<qsizetype>(kColumns - row.length(), 0);
    if (text.size() <= room) {
        row.append(text, attributes);
        return;
    }
    // What does not fit lands on the last column, one character over another: the last one stays.
    row.append(text.left(room), attributes);
    row.removeLast();
    row.append(text.right(1), attributes);
}

void QVTCaptionReaderCEA608::finishStream()
{
    // Flushed first, so that the 16 s go to the caption just closed. The flush opens a new caption
    // over the same rows, so a second call would emit their text again.
    if (currentCaption_) {
        flushBuffer();
    }
    extendLastCaptionTo16SecondsOr(MediaTime::positiveInfinity());
}

QString QVTCaptionReaderCEA608::convertToUTF8(std::uint8_t byte)
{
    // Bytes not listed are their own ASCII character: 0x41 is "A". The asterisk, displaced here by
    // "á", comes as 0x12 0x28 instead.
    switch (byte) {
    case 0x00: return {};
    case 0x2A: return QStringLiteral("á");
    case 0x5C: return QStringLiteral("é");
    case 0x5E: return QStringLiteral("í");
    case 0x5F: return QStringLiteral("ó");
    case 0x60: return QStringLiteral("ú");
    case 0x7B: return QStringLiteral("ç");
    case 0x7C: return QStringLiteral("÷");
    case 0x7D: return QStringLiteral("Ñ");
    case 0x7E: return QStringLiteral("ñ");
    case 0x7F: return QString(QChar(0x2588));
    default: return QString(QChar(byte));
    }
}

// For 0x14 0x76, bit 0x10 is set, so the bits 0x06 give an indent of 12 and the colour stays
// white; index 12 gives row 15. Indents run from 0 to 28 in steps of 4.
QVTCaptionReaderCEA608::Preamble QVTCaptionReaderCEA608::decodePreambleAddressCode(std::uint8_t b1, std::uint8_t b2)
{
    static constexpr std::uint8_t rows[16] = {11, 1, 3, 12, 14, 5, 7, 9, 0, 2, 4, 13, 15, 6, 8, 10};
    Preamble pac;
    pac.underline = b2 & 0x01;
    if (b2 & 0x10) {
        pac.indent = (b2 & 0x0E) * 2;
    } else {
        const std::uint8_t attribute = b2 & 0x0E;
        pac.color = attributeColor(attribute);
        pac.italic = attribute == 0x0E;
    }
    // Three bits of b1 and one of b2 keep the index within 0 to 15, and the table's rows are valid
    // indexes into a memory.
    const std::uint8_t index = (b2 & 0x20) ? ((b1 & 0x07) | 0x08) : (b1 & 0x07);
    pac.row = rows[index];
    return pac;
}

QString QVTCaptionReaderCEA608::decodeSpecialCharacter(std::uint8_t b1, std::uint8_t b2)
{
    static constexpr char16_t table[16] = {u'®', u'°', u'½', u'¿', u'™', u'¢', u'£', u'♪',
                                           u'à', 0x00A0, u'è', u'â', u'ê', u'î', u'ô', u'û'};
    if (b2 < 0x30 || b2 > 0x3F) {
        KLOG_VERBOSE("QVTCaptionReaderCEA608 Warning: Unknown special character 0x{:02x}{:02x}.  Skipping.", b1, b2);
        return {};
    }
    // 0x37 gives "♪". 0x39 gives a no-break space, which madeLine does not count as a leading
    // space.
    return QString(QChar(table[b2 - 0x30]));
}

QString QVTCaptionReaderCEA608::decodeExtendedCharacter_5_6_7(std::uint8_t b1, std::uint8_t b2)
{
    static constexpr char16_t table[32] = {u'Á', u'É', u'Ó', u'Ú', u'Ü', u'ü', 0x2018, u'¡', u'*', u'\'', 0x2500,
                                           u'©', 0x2120, 0x00B7, 0x201C, 0x201D, u'À', u'Â', u'Ç', u'È', u'Ê', u'Ë',
                                           u'ë', u'Î', u'Ï', u'ï', u'Ô', u'Ù', u'ù', u'Û', u'«', u'»'};
    return extendedCharacter(table, b1, b2);
}

QString QVTCaptionReaderCEA608::decodeExtendedCharacter_8_9_10(std::uint8_t b1, std::uint8_t b2)
{
    static constexpr char16_t table[32] = {u'Ã', u'ã', u'Í', u'Ì', u'ì', u'Ò', u'ò', u'Õ', u'õ', u'{', u'}',
                                           u'\\', u'^', u'_', u'|', u'~', u'Ä', u'ä', u'Ö', u'ö', u'ß', u'¥',
                                           u'¤', 0x2502, u'Å', u'å', u'Ø', u'ø', 0x250C, 0x2510, 0x2514, 0x2518};
    // 0x35 picks entry 21, "¥".
    return extendedCharacter(table, b1, b2);
}
