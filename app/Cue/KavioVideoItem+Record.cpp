/*
 * Writes a cue's settings to a QVariantMap record and restores them from one. Typed readers return
 * nullopt for an absent or unusable value, so most setters run only on checked values and the cue
 * otherwise keeps what it had. loadWithData applies most of a record and then caches it whole;
 * applyCachedLoadData takes the channel mapping, volume, toggles and source dictionaries from that
 * cache and empties it. For a movie this second step stays pending after loadWithData, and
 * saveData meanwhile prefers the cached values to the live ones. A new key therefore needs its
 * writer and reader changed together, and both stages considered.
 */
#include "Cue/KavioVideoItem.h"

#include "Log.h"
#include "NotificationCenter.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Four edges of four bytes each, 4 x 4 = 16. cropToData sizes its buffer by this and readCrop
// refuses any other length, so neither runs past the end of the bytes.
constexpr int kCropRecordSize = 16;
constexpr int kCueIDLength = 6;

// Values of a record may come from damaged files or hand-made clipboard data: each reader below
// answers nothing for a value of the wrong kind, logs it, and the caller keeps what it had.
void logIgnored(const char* key, const QVariant& value, const char* why)
{
    // typeName() is null for an invalid variant, and a null pointer must not reach the formatter
    // as a string.
    KLOG_WARN("cue record: \"{}\" ({}) {}, ignored", key, value.typeName() ? value.typeName() : "invalid",
              why);
}

// The value under `key` when it is of `kind`; nullptr when absent or (logged) of another kind.
const QVariant* findOfKind(const QVariantMap& data, const char* key, int kind, const char* otherKind)
{
    const auto it = data.constFind(QLatin1String(key));
    if (it == data.constEnd())
        return nullptr;
    // The type has to match exactly. QVariant could turn a number into a string, but such a value
    // counts as damage here and is refused.
    if (it->typeId() != kind) {
        logIgnored(key, *it, otherKind);
        return nullptr;
    }
    // Points into the caller's map, so it holds only while that map lives unchanged. The readers
    // below copy the value out before they return.
    return &*it;
}

// Bool counts as a number, so a toggle may be stored as true or as 1. Text such as "12" does not,
// although QVariant itself would convert it.
bool isNumberKind(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// NaN and the infinities stop here, so readFloat and readBool, which build on this, need no test
// of their own.
std::optional<double> readReal(const QVariantMap& data, const char* key)
{
    const auto it = data.constFind(QLatin1String(key));
    if (it == data.constEnd())
        return std::nullopt;
    if (!isNumberKind(*it)) {
        logIgnored(key, *it, "is not a number");
        return std::nullopt;
    }
    const double value = it->toDouble();
    if (!std::isfinite(value)) {
        logIgnored(key, *it, "is not finite");
        return std::nullopt;
    }
    return value;
}

// `lowest` refuses rather than clamps: a "volume" of -0.5 read with a lowest of 0 gives nullopt,
// not 0.
std::optional<float> readFloat(const QVariantMap& data, const char* key, float lowest = -std::numeric_limits<float>::max())
{
    const auto value = readReal(data, key);
    if (!value)
        return std::nullopt;
    // The range is tested as double, before narrowing. A stored 1e39 is finite as a double but
    // lies above the largest float, about 3.4e38, and converting it would be undefined.
    if (*value < double(lowest) || std::abs(*value) > double(std::numeric_limits<float>::max())) {
        logIgnored(key, data.value(QLatin1String(key)), "is out of range");
        return std::nullopt;
    }
    return float(*value);
}

// For the keys that older files rely on reading without a presence test: absent is 0.
std::optional<float> readFloatOrZero(const QVariantMap& data, const char* key)
{
    // Only an absent key becomes 0. A key that is present but unusable still gives nullopt, so a
    // damaged "opacity" leaves the cue's value alone while a record without the key sets it to 0.
    return data.contains(QLatin1String(key)) ? readFloat(data, key) : std::optional<float>(0.0f);
}

// Integers are read the way the platform's intValue reads any number: reals truncated.
std::optional<qint64> toInteger(const char* key, const QVariant& variant, qint64 lowest, qint64 highest)
{
    // Stays empty when the number has no qint64 form, which the range test at the end then reports
    // together with values outside the caller's bounds.
    std::optional<qint64> value;
    // Unsigned values are handled apart because one above the largest qint64 would turn negative
    // in toLongLong() and could pass as a valid small number.
    if (variant.typeId() == QMetaType::ULongLong) {
        if (variant.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            value = qint64(variant.toULongLong());
    } else if (variant.typeId() == QMetaType::Float || variant.typeId() == QMetaType::Double) {
        const double real = variant.toDouble();
        // The limit sits just under the largest qint64, about 9.22e18, since converting a larger
        // real is undefined. Truncation comes before the bounds check: 2.9 reads as 2, and -0.5
        // reads as 0 and passes a lowest of 0.
        if (std::isfinite(real) && std::abs(real) < 9.2e18)
            value = qint64(real);
    } else if (isNumberKind(variant)) {
        value = variant.toLongLong();
    } else {
        logIgnored(key, variant, "is not a number");
        return std::nullopt;
    }
    if (!value || *value < lowest || *value > highest) {
        logIgnored(key, variant, "is out of range");
        return std::nullopt;
    }
    return value;
}

std::optional<qint64> readInteger(const QVariantMap& data, const char* key, qint64 lowest, qint64 highest)
{
    const auto it = data.constFind(QLatin1String(key));
    if (it == data.constEnd())
        return std::nullopt;
    return toInteger(key, *it, lowest, highest);
}

std::optional<std::int32_t> readInt32(const QVariantMap& data, const char* key,
                                      std::int32_t lowest = std::numeric_limits<std::int32_t>::min())
{
    // The bounds passed here are what make the narrowing below lossless.
    const auto value = readInteger(data, key, lowest, std::numeric_limits<std::int32_t>::max());
    return value ? std::optional<std::int32_t>(std::int32_t(*value)) : std::nullopt;
}

// Booleans are numbers in records: any non-zero value is YES.
std::optional<bool> readBool(const QVariantMap& data, const char* key)
{
    // Goes through readReal, so 0.5 is YES as well, while the text "true" is refused and leaves
    // the caller's state untouched.
    const auto value = readReal(data, key);
    return value ? std::optional<bool>(*value != 0.0) : std::nullopt;
}

std::optional<QString> readString(const QVariantMap& data, const char* key)
{
    const QVariant* value = findOfKind(data, key, QMetaType::QString, "is not a string");
    return value ? std::optional<QString>(value->toString()) : std::nullopt;
}

// A negative size accepts any length, including none, as a bookmark needs. Records of fixed layout
// pass their size, so their decoders can read without checking bounds.
std::optional<QByteArray> readData(const QVariantMap& data, const char* key, int size = -1)
{
    const QVariant* value = findOfKind(data, key, QMetaType::QByteArray, "is not data");
    if (!value)
        return std::nullopt;
    const QByteArray bytes = value->toByteArray();
    if (size >= 0 && bytes.size() != size) {
        logIgnored(key, *value, "has the wrong length");
        return std::nullopt;
    }
    return bytes;
}

std::optional<MediaTime> readMediaTime(const QVariantMap& data, const char* key)
{
    const auto bytes = readData(data, key, MediaTime::kRecordSize);
    return bytes ? std::optional<MediaTime>(MediaTime::fromData(*bytes)) : std::nullopt;
}

std::optional<QVariantMap> readDictionary(const QVariantMap& data, const char* key)
{
    const QVariant* value = findOfKind(data, key, QMetaType::QVariantMap, "is not a dictionary");
    return value ? std::optional<QVariantMap>(value->toMap()) : std::nullopt;
}

// More channels than any device has: a larger channel number or count in a record is damage,
// and bounding them keeps the counts computed from them far inside 32 bits.
constexpr qint64 kMaxDeviceChannels = 1024;

// A channel mapping: one entry per device channel, each a source channel from 1 or 0 for silence.
std::optional<QList<int>> readChannelMapping(const QVariantMap& data, const char* key)
{
    const QVariant* value = findOfKind(data, key, QMetaType::QVariantList, "is not a channel mapping");
    if (!value)
        return std::nullopt;
    const QVariantList entries = value->toList();
    // The empty list is refused here because channelCount calls last() on the mapping, which needs
    // at least one entry.
    if (entries.isEmpty() || entries.size() > kMaxDeviceChannels) {
        logIgnored(key, *value, "has no entries or more than a device has channels");
        return std::nullopt;
    }
    QList<int> mapping;
    for (const QVariant& entry : entries) {
        const auto channel = toInteger(key, entry, 0, kMaxDeviceChannels);
        // One bad entry refuses the whole mapping. The position of an entry is its device channel,
        // so leaving one out would shift every later source onto the wrong output.
        if (!channel)
            return std::nullopt;
        mapping << int(*channel);
    }
    return mapping;
}

// A record without "maxchannels" feeds as many channels as its last entry names, plus one.
std::int32_t channelCount(const QVariantMap& data, const QList<int>& mapping)
{
    // A count that is present but out of range is logged and then treated like an absent one.
    if (const auto count = readInteger(data, "maxchannels", 1, kMaxDeviceChannels))
        return std::int32_t(*count);
    // Without a stored count, a mapping of 1, 2 gives 2 + 1 = 3 channels. A last entry of 1024
    // would give 1025 and is held at 1024.
    return std::int32_t(std::min<qint64>(qint64(mapping.last()) + 1, kMaxDeviceChannels));
}

QVariantList channelMappingToRecord(const QList<int>& mapping)
{
    QVariantList list;
    for (int channel : mapping)
        list << qint32(channel);
    return list;
}

// The edges go out as top, right, bottom, left in little-endian order whatever the host uses.
// readCrop depends on the same sequence, so the two must change together.
QByteArray cropToData(const KavioGeometryCrop& crop)
{
    QByteArray bytes(kCropRecordSize, '\0');
    char* out = bytes.data();
    for (float edge : {crop.top, crop.right, crop.bottom, crop.left}) {
        qToLittleEndian(edge, out);
        out += sizeof(float);
    }
    return bytes;
}

std::optional<KavioGeometryCrop> readCrop(const QVariantMap& data, const char* key)
{
    const auto bytes = readData(data, key, kCropRecordSize);
    if (!bytes)
        return std::nullopt;
    const char* in = bytes->constData();
    float edges[4];
    for (float& edge : edges) {
        edge = qFromLittleEndian<float>(in);
        in += sizeof(float);
        // One non-finite edge refuses all four, so a crop is never applied in part.
        if (!std::isfinite(edge)) {
            logIgnored(key, data.value(QLatin1String(key)), "holds a non-finite edge");
            return std::nullopt;
        }
    }
    // The edges are passed by position, in the order cropToData wrote them.
    return KavioGeometryCrop{edges[0], edges[1], edges[2], edges[3]};
}

// The older single-digit scale modes were stored as tens.
std::int32_t currentScaleMode(std::int32_t mode)
{
    // A stored 30 becomes 3, while modes up to 5 pass unchanged, so current records go through the
    // same path.
    return mode > 5 ? mode / 10 : mode;
}

}  // namespace

QString KavioVideoItem::cueIDFromRecord(const QString& stored)
{
    // Cuts to six characters and makes them upper case: "abcdefgh" becomes "ABCDEF". Loading and
    // the comparison in archiveRecord both use this form, so a record that differs only in case or
    // in extra length does not count as changed.
    return stored.left(kCueIDLength).toUpper();
}

QVariantMap KavioVideoItem::saveData() const
{
    QVariantMap data;
    const int type = mediaType();
    // A movie keeps part of its record until its media is ready. Saved in between (a quick save
    // after opening, a copy, a media that never loads), the cue writes those kept settings
    // rather than the defaults it shows meanwhile, so they are not lost.
    const QVariantMap kept = cachedRestoreData();
    // Prefers the pending value to the button. If a movie's cached record has "fadein" true and
    // the button still shows 0, true is written; once applyCachedLoadData has emptied the cache,
    // the button decides.
    const auto keptToggle = [&kept](const char* key, const KavioRowButton& button) {
        return readBool(kept, key).value_or(button.state != 0);
    };
    data.insert(QStringLiteral("mediaPath"), mediaPath());
    if (const QByteArray bookmark = bookmarkdata(); !bookmark.isEmpty())
        data.insert(QStringLiteral("bookmarkdata"), bookmark);
    data.insert(QStringLiteral("displayTitle"), displayTitle());
    data.insert(QStringLiteral("isLooping"), isLooping());
    data.insert(QStringLiteral("usesCustomTitleKey"), hasCustomTitle());
    data.insert(QStringLiteral("mediaType"), qint32(type));
    data.insert(QStringLiteral("isDeckLink"), isDeckLinkDevice());
    // Writes the cached duration, which loadWithData fills from this same key, so a cue whose
    // media is missing hands its last known length on to the next record.
    data.insert(QStringLiteral("duration"), cachedGoodDurationWhenMissing());
    data.insert(QStringLiteral("autoalignduration"), qint32(autoAlignToDuration()));
    data.insert(QStringLiteral("index"), quint64(index()));
    data.insert(QStringLiteral("uid"), uid());
    if (const QString device = deviceUID(); !device.isNull())
        data.insert(QStringLiteral("deviceUID"), device);
    data.insert(QStringLiteral("collapsed"), isCollapsed());
    // A pending volume below 0 is refused by the reader, and the live volume is written instead.
    data.insert(QStringLiteral("volume"), readFloat(kept, "volume", 0.0f).value_or(volume()));
    data.insert(QStringLiteral("opacity"), opacity());
    data.insert(QStringLiteral("brightness"), brightness());
    data.insert(QStringLiteral("contrast"), contrast());
    data.insert(QStringLiteral("hue"), hue());
    data.insert(QStringLiteral("saturation"), saturation());
    data.insert(QStringLiteral("vibrance"), vibrance());
    data.insert(QStringLiteral("fadein"), keptToggle("fadein", fadeInButton_));
    data.insert(QStringLiteral("fadeout"), keptToggle("fadeout", fadeOutButton_));
    data.insert(QStringLiteral("stopatbeginning"), shouldStopAtBeginning());
    data.insert(QStringLiteral("stopatend"), shouldStopAtEnd());
    data.insert(QStringLiteral("transition"), hasTransition());
    data.insert(QStringLiteral("transitiontype"), qint32(transitionType()));
    data.insert(QStringLiteral("cueid"), cueID_);
    data.insert(QStringLiteral("cuenotes"), cueNotes());
    data.insert(QStringLiteral("gotoitem"), gotoItemUID_.load());
    data.insert(QStringLiteral("gotoitemstate"), gotoButton_.state != 0);
    data.insert(QStringLiteral("loopcount"), qint32(loopCount()));
    // Written only when it differs from the default setting, because the mere presence of the key
    // makes loadWithData switch the default off. The transition time below follows the same rule.
    if (!isUsingDefaultFadeDuration())
        data.insert(QStringLiteral("fadetime"), fadetime());
    if (!isUsingDefaultTransitionDuration())
        data.insert(QStringLiteral("transitiontime"), float(transitionTime()));
    if (const QString format = decklinkFormatString(); isDeckLinkDevice() && !format.isNull())
        data.insert(QStringLiteral("deckLinkFormatString"), format);
    if (type == KavioMediaTypeMovie || type == KavioMediaTypeAudio) {
        data.insert(QStringLiteral("_intime"), inTime().toData());
        data.insert(QStringLiteral("_outtime"), outTime().toData());
    }
    data.insert(QStringLiteral("_thumbtime"), thumbTime().toData());
    // The pending mapping and its count are taken from the same record, so that they match. The
    // player's own are used only when no usable mapping is pending.
    if (const auto keptMapping = readChannelMapping(kept, "channelmap")) {
        data.insert(QStringLiteral("channelmap"), channelMappingToRecord(*keptMapping));
        data.insert(QStringLiteral("maxchannels"), qint32(channelCount(kept, *keptMapping)));
    } else if (const auto player = audioPlayer()) {
        // A cue on default channels gets no "channelmap", since applyCachedLoadData gives up the
        // default as soon as it finds one. The channel count is written either way.
        if (!isUsingDefaultAudioChannels())
            data.insert(QStringLiteral("channelmap"), channelMappingToRecord(player->channelMapping()));
        data.insert(QStringLiteral("maxchannels"), qint32(player->deviceChannels()));
    }
    data.insert(QStringLiteral("soundbutton"), keptToggle("soundbutton", soundButton_));
    data.insert(QStringLiteral("geometryscalemode"), qint32(geometryScaleMode()));
    data.insert(QStringLiteral("geometryorigin"), qint32(geometryOrigin()));
    data.insert(QStringLiteral("geometryscaleh"), geometryScaleH());
    data.insert(QStringLiteral("geometryscaley"), geometryScaleV());
    // Stored as a real, 1 or 0, and read back with readReal as any non-zero value.
    data.insert(QStringLiteral("geometryscalelink"), geometryScaleLink() ? 1.0f : 0.0f);
    data.insert(QStringLiteral("geometryscaleposx"), geometryPosX());
    data.insert(QStringLiteral("geometryscaleposy"), geometryPosY());
    data.insert(QStringLiteral("geometryrotate"), geometryRotate());
    data.insert(QStringLiteral("geometrycrop"), cropToData(geometryCrop()));
    if (isPDF())
        data.insert(QStringLiteral("pdfpage"), qint64(pdfPage()));
    data.insert(QStringLiteral("ColorTag"), qint32(colorTag()));
    if (const auto browser = browserSource_.load(); type == KavioMediaTypeBrowser && browser)
        data.insert(QStringLiteral("browsersource"), browser->saveData());
    if (const auto window = windowSource_.load(); type == KavioMediaTypeWindow && window)
        data.insert(QStringLiteral("windowsource"), window->saveData());
    if (type == KavioMediaTypeMovie)
        data.insert(QStringLiteral("subtitletrack"), qint32(selectedCaptionTrack()));
    data.insert(QStringLiteral("playbackrate"), qint64(playbackRateAsPercent()));
    return data;
}

// A missing cue returns the record it was loaded from, with only the place and cue ID brought up
// to date, so settings it could not apply are not replaced by what it shows now. A missing cue
// without such a record falls back to saveData.
QVariantMap KavioVideoItem::archiveRecord() const
{
    QVariantMap kept = isMissing() ? dataForRestoreIfMissing() : QVariantMap();
    if (kept.isEmpty())
        return saveData();
    // Moves and cue IDs reach missing cues too (OSC commands address cues by that ID); what did
    // not change stays as the record had it.
    if (readInteger(kept, "index", 1, std::numeric_limits<qint64>::max()) != qint64(index()))
        kept.insert(QStringLiteral("index"), quint64(index()));
    // A record without a cue ID compares as an empty string, so the key is added only when the cue
    // has an ID by now.
    if (cueIDFromRecord(readString(kept, "cueid").value_or(QString())) != cueID_)
        kept.insert(QStringLiteral("cueid"), cueID_);
    return kept;
}

void KavioVideoItem::applyImportantDataToRestoreOnInit(const QVariantMap& data)
{
    // The in point, the rate and, for a movie, looping are read only here; loadWithData does not
    // take them. A movie restored through loadWithData alone would keep its present values for
    // them.
    if (const auto in = readMediaTime(data, "_intime"))
        setInTime(*in);
    // A rate below 1 % would stop the cue's clock and divide its times by zero.
    if (const auto rate = readInteger(data, "playbackrate", 1, std::numeric_limits<qint64>::max()))
        playbackRateAsPercent_.store(*rate);
    if (readBool(data, "isLooping").value_or(false)) {
        loopButton_.state = 1;
        setIsLooping(true);
    }
    // The bookmark is taken only when no file stands at the media path; otherwise the cue's own
    // bookmark data is left as it is.
    if (!QFileInfo::exists(mediaPath())) {
        if (const auto bookmark = readData(data, "bookmarkdata"))
            setBookmarkdata(*bookmark);
    }
}

std::optional<std::uint64_t> KavioVideoItem::placeInRecord(const QVariantMap& record)
{
    // Places count from 1, so 0 and negative numbers give nullopt, and loadWithData then leaves
    // the cue's index alone.
    const auto value = readInteger(record, "index", 1, std::numeric_limits<qint64>::max());
    return value ? std::optional<std::uint64_t>(std::uint64_t(*value)) : std::nullopt;
}

void KavioVideoItem::loadWithData(const QVariantMap& data)
{
    KavioCueChangeBatch batch(*this);
    if (data.isEmpty())
        return;
    // May be null. It is needed only for the old-project rule on "stopatend", which is then
    // skipped.
    const auto controller = manager();

    if (const auto place = placeInRecord(data))
        setIndex(*place);
    if (const auto value = readString(data, "cueid"))
        setCueID(cueIDFromRecord(*value));
    if (const auto value = readString(data, "cuenotes"))
        setCueNotes(*value);
    // An empty uid would make the cue indistinguishable: it keeps the fresh one it was given.
    if (const auto value = readString(data, "uid"); value && !value->isEmpty())
        setUid(*value);
    // An empty string is accepted here, unlike for the uid, so a record can clear the target.
    if (const auto value = readString(data, "gotoitem")) {
        setGotoItemUID(*value);
        updateTransitionOnGotoItemChangeIfNeeded();
    }
    if (const auto value = readBool(data, "gotoitemstate")) {
        gotoButton_.state = *value ? 1 : 0;
        // The two buttons show one setting and have to be moved together.
        gotoTargetButton_.state = gotoButton_.state;
    }
    // A negative count is no number of plays (the endless marker is the largest count).
    if (const auto value = readInt32(data, "loopcount", 0))
        setLoopCount(*value);
    if (const auto value = readInt32(data, "transitiontype"))
        setTransitionType(*value);
    if (const auto value = readBool(data, "transition")) {
        setHasTransition(*value);
        transitionButton_.state = *value ? 1 : 0;
    }
    // A movie's looping is left to applyImportantDataToRestoreOnInit.
    if (mediaType() != KavioMediaTypeMovie) {
        if (const auto value = readBool(data, "isLooping")) {
            loopButton_.state = *value ? 1 : 0;
            if (loopButton_.state == 1)
                setIsLooping(true);
        }
    }
    if (const auto value = readBool(data, "stopatbeginning")) {
        setShouldStopAtBeginning(*value);
        pauseAtBeginningButton_.state = *value ? 1 : 0;
    }
    // Three outcomes: a usable value is applied, an absent key becomes true when the controller
    // reports an old project, and a damaged value changes nothing because the key does exist.
    std::optional<bool> stopAtEnd = readBool(data, "stopatend");
    if (!data.contains(QStringLiteral("stopatend")) && controller &&
        controller->shouldEnablePauseAtEndBecauseOfOldProject())
        stopAtEnd = true;
    if (stopAtEnd) {
        setShouldStopAtEnd(*stopAtEnd);
        pauseAtEndButton_.state = *stopAtEnd ? 1 : 0;
    }
    if (const auto value = readMediaTime(data, "_outtime"))
        setOutTime(*value);
    if (const auto value = readMediaTime(data, "_thumbtime"))
        setThumbTime(*value);
    if (const auto value = readBool(data, "isDeckLink"))
        setIsDeckLinkDevice(*value);
    if (const auto value = readString(data, "deviceUID"))
        setDeviceUID(*value);
    if (const auto value = readString(data, "deckLinkFormatString"))
        setDecklinkFormatString(*value);
    if (const auto value = readBool(data, "usesCustomTitleKey"))
        setHasCustomTitle(*value);
    if (const auto value = readString(data, "displayTitle")) {
        setDisplayTitle(*value);
        refreshTitle();
    }
    if (const auto value = readBool(data, "collapsed"))
        setIsCollapsed(*value);
    // The cue is marked collapsed before expand() runs, so expanding starts from the collapsed
    // state even if the flag already said open.
    if (!isCollapsed()) {
        setIsCollapsed(true);
        expand();
    }
    // An absent duration sets both lengths to 0, while a damaged one leaves both as they were.
    if (const auto duration = readFloatOrZero(data, "duration")) {
        setCachedGoodDurationWhenMissing(*duration);
        setDurationOfNonMovies(*duration);
    }
    if (const auto value = readInt32(data, "autoalignduration"))
        setAutoAlignToDuration(*value);

    // The horizontal scale starts from 0, then takes "geometryscale", a single value for both
    // directions, and last "geometryscaleh". With 0.5 and 0.8 stored it ends at 0.8; with only the
    // 0.5 it stays there, and the vertical scale follows if the cue is linked.
    setGeometryScaleH(0.0f);
    if (const auto value = readFloat(data, "geometryscale")) {
        setGeometryScaleH(*value);
        if (geometryScaleLink())
            setGeometryScaleV(*value);
    }
    if (const auto value = readFloat(data, "geometryscaleh"))
        setGeometryScaleH(*value);
    if (const auto value = readFloat(data, "geometryscaley"))
        setGeometryScaleV(*value);
    // Read after the scales, so the test of the link above sees the state the cue had before this
    // record.
    if (const auto value = readReal(data, "geometryscalelink"))
        setGeometryScaleLink(*value != 0.0);
    if (const auto value = readFloat(data, "geometryscaleposx"))
        setGeometryPosX(*value);
    if (const auto value = readFloat(data, "geometryscaleposy"))
        setGeometryPosY(*value);
    if (const auto value = readInt32(data, "geometryscalemode"))
        setGeometryScaleMode(*value);
    if (const auto value = readInt32(data, "geometryorigin"))
        setGeometryOrigin(*value);
    // Runs on the cue's mode whether or not the record held one; a mode of 5 or less is not
    // altered by it.
    setGeometryScaleMode(currentScaleMode(geometryScaleMode()));
    // An absent rotation is reset to 0, but a damaged one keeps the cue's present angle.
    if (!data.contains(QStringLiteral("geometryrotate")))
        setGeometryRotate(0.0f);
    else if (const auto value = readFloat(data, "geometryrotate"))
        setGeometryRotate(*value);
    // Stored without the setter: restoring sends no crop feedback.
    if (const auto value = readCrop(data, "geometrycrop"))
        geometryCrop_.store(*value);

    // These six share one rule: an absent key sets 0. A setting that should keep its value when a
    // record lacks the key does not belong in this table.
    const struct {
        const char* key;
        void (KavioVideoItem::*set)(float);
    } adjustments[] = {
        {"opacity", &KavioVideoItem::setOpacity},       {"brightness", &KavioVideoItem::setBrightness},
        {"contrast", &KavioVideoItem::setContrast},     {"hue", &KavioVideoItem::setHue},
        {"saturation", &KavioVideoItem::setSaturation}, {"vibrance", &KavioVideoItem::setVibrance},
    };
    for (const auto& adjustment : adjustments) {
        if (const auto value = readFloatOrZero(data, adjustment.key))
            (this->*adjustment.set)(*value);
    }

    // Finding the key marks the duration as the cue's own, even if it equals the default. A
    // negative time is refused and leaves the default in use.
    if (const auto value = readFloat(data, "fadetime", 0.0f)) {
        setFadetime(*value);
        setIsUsingDefaultFadeDuration(false);
    }
    if (const auto value = readFloat(data, "transitiontime", 0.0f)) {
        setTransitionTime(*value);
        setIsUsingDefaultTransitionDuration(false);
    }
    if (const auto value = readInteger(data, "pdfpage", 1, std::numeric_limits<qint64>::max()))
        setPdfPage(std::uint64_t(*value));
    if (const auto value = readInt32(data, "ColorTag"))
        setColorTag(*value);

    validateToggles();
    // The whole record is kept, though most of it has been applied by now. A cue that is not a
    // movie uses it up at once in the call below; a movie holds it until applyCachedLoadData runs.
    setCachedRestoreData(data);
    if (mediaType() != KavioMediaTypeMovie)
        applyCachedLoadData();
    else if (const auto track = readInt32(data, "subtitletrack", -1))
        setSelectedCaptionTrack(*track);
    // The controller rebuilds the following cues' times from a missing cue's transition.
    if (isMissing())
        setTransitionTime(transitionTime());
    // Posted for each record that is not empty, also for a missing cue and for a movie whose
    // cached part is still pending.
    NotificationCenter::defaultCenter().post(kKavioItemBecameReadyNotification);
}

void KavioVideoItem::applyCachedLoadData()
{
    KavioCueChangeBatch batch(*this);
    const QVariantMap data = cachedRestoreData();
    // With nothing pending the call ends here, so repeating it neither changes a setting nor
    // reports the volume again.
    if (data.isEmpty())
        return;
    // For the mapping to reach the output, the audio player has to exist before this runs: the
    // cache is emptied at the end, so the mapping is not offered a second time.
    if (const auto mapping = readChannelMapping(data, "channelmap")) {
        setIsUsingDefaultAudioChannels(false);
        if (const auto player = audioPlayer())
            player->setOutputChannelMapping(*mapping, channelCount(data, *mapping));
    }
    if (const auto value = readFloat(data, "volume", 0.0f))
        setVolume(*value);
    // Only the first entry names the pair type, and the other two take it from there. These are
    // the toggles saveData reads through keptToggle, so one added here has to be added there too,
    // or a save made before the media is ready loses it.
    for (const auto& [key, button] : {std::pair<const char*, KavioRowButton*>{"fadein", &fadeInButton_},
                                      {"fadeout", &fadeOutButton_},
                                      {"soundbutton", &soundButton_}}) {
        if (const auto value = readBool(data, key))
            button->state = *value ? 1 : 0;
    }
    if (const auto browser = browserSource_.load()) {
        if (const auto value = readDictionary(data, "browsersource"))
            browser->loadWithData(*value);
    }
    if (const auto window = windowSource_.load()) {
        if (const auto value = readDictionary(data, "windowsource"))
            window->loadWithData(*value);
    }
    // Emptied after the last read. From here on saveData writes the live volume, toggles and
    // mapping, so later edits are not hidden behind the old record.
    setCachedRestoreData({});
    // Comes last, when the mapping, volume and sound button are all restored, and runs even if the
    // record held no volume.
    volumeChanged();
}

QVariantMap KavioVideoItem::sharedCueData() const
{
    const auto controller = manager();
    // Without a controller there is nothing to convert the SMPTE text, and the start is given as
    // 0.
    const double start = controller ? controller->secondsForSMPTEString(originalItemStartSMPTETime()) : 0.0;
    return {
        {QStringLiteral("name"), hasCustomTitle() ? displayTitle() : defaultTitle()},
        {QStringLiteral("time"), float(start)},
    };
}
