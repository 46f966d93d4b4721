#include "KeyedArchive.h"

#include <QHash>
#include <QLatin1StringView>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Failures unwind to the public entry points, which turn them into an error result.
struct Failure {
    QString message;
};

[[noreturn]] void fail(const QString& message) { throw Failure{message}; }

// Property-list object types, as the binary format distinguishes them.
enum class PType {
    Null,
    Bool,
    Int,     // 1, 2, 4 or 8 bytes, or 16 bytes holding a negative 64-bit value
    UInt,    // 16 bytes, high half zero
    Real32,
    Real64,
    Date,
    Data,
    String,
    Uid,
    Array,
    Set,
    Dict,
    Fill,
};

QString typeName(PType type)
{
    switch (type) {
    case PType::Null: return QStringLiteral("null");
    case PType::Bool: return QStringLiteral("boolean");
    case PType::Int:
    case PType::UInt: return QStringLiteral("integer");
    case PType::Real32:
    case PType::Real64: return QStringLiteral("real");
    case PType::Date: return QStringLiteral("date");
    case PType::Data: return QStringLiteral("data");
    case PType::String: return QStringLiteral("string");
    case PType::Uid: return QStringLiteral("UID");
    case PType::Array: return QStringLiteral("array");
    case PType::Set: return QStringLiteral("set");
    case PType::Dict: return QStringLiteral("dictionary");
    case PType::Fill: return QStringLiteral("fill byte");
    }
    return QStringLiteral("unknown");
}

// ---------------------------------------------------------------------------------------------
// Binary property list, reading. Objects are decoded one at a time by index; a container
// answers the indices of its members, so nothing here recurses and a damaged file can make
// no loop. Every read is checked against the object area (header to offset table).

struct PObject {
    PType type = PType::Null;
    bool boolean = false;
    qint64 integer = 0;
    quint64 unsignedInteger = 0;  // UInt and Uid
    float real32 = 0.0f;
    double real64 = 0.0;          // Real64 and Date
    QByteArray data;
    QString string;
    std::vector<quint64> refs;    // Array, Set: members; Dict: the keys, then the values

    std::size_t count() const { return type == PType::Dict ? refs.size() / 2 : refs.size(); }
};

class BinaryPlistReader {
public:
    explicit BinaryPlistReader(const QByteArray& bytes)
        : p_(reinterpret_cast<const uchar*>(bytes.constData())),
          size_(static_cast<std::size_t>(bytes.size()))
    {
        static const char magic[] = "bplist0";
        if (size_ < 7 || std::memcmp(p_, magic, 7) != 0)
            fail(QStringLiteral("not a binary property list"));
        const std::size_t trailerSize = 32;
        if (size_ < 8 + 1 + trailerSize)
            fail(QStringLiteral("truncated property list (%1 bytes)").arg(size_));
        const std::size_t trailer = size_ - trailerSize;
        offsetIntSize_ = p_[trailer + 6];
        refSize_ = p_[trailer + 7];
        numObjects_ = readBE(trailer + 8, 8);
        top_ = readBE(trailer + 16, 8);
        tableOffset_ = readBE(trailer + 24, 8);
        if (!validWidth(offsetIntSize_) || !validWidth(refSize_))
            fail(QStringLiteral("damaged property list (bad trailer)"));
        if (numObjects_ == 0 || top_ >= numObjects_)
            fail(QStringLiteral("damaged property list (bad object count)"));
        if (tableOffset_ < 9 || tableOffset_ > trailer)
            fail(QStringLiteral("truncated or damaged property list (offset table out of range)"));
        if (numObjects_ > (trailer - tableOffset_) / offsetIntSize_)
            fail(QStringLiteral("truncated or damaged property list (offset table too short)"));
    }

    quint64 topObject() const { return top_; }
    quint64 objectCount() const { return numObjects_; }

    PObject object(quint64 index) const
    {
        std::size_t pos = offsetOf(index);
        const uchar marker = p_[pos++];
        const int high = marker >> 4;
        const int low = marker & 0x0f;
        PObject o;
        switch (high) {
        case 0x0:
            if (marker == 0x00) o.type = PType::Null;
            else if (marker == 0x08 || marker == 0x09) {
                o.type = PType::Bool;
                o.boolean = marker == 0x09;
            } else if (marker == 0x0f) o.type = PType::Fill;
            else fail(QStringLiteral("damaged property list (unknown marker 0x%1)")
                          .arg(marker, 2, 16, QLatin1Char('0')));
            break;
        case 0x1:
            readInteger(low, pos, o);
            break;
        case 0x2:
            if (low == 2) {
                need(pos, 4);
                const auto bits = static_cast<std::uint32_t>(readBE(pos, 4));
                std::memcpy(&o.real32, &bits, 4);
                o.type = PType::Real32;
            } else if (low == 3) {
                need(pos, 8);
                const std::uint64_t bits = readBE(pos, 8);
                std::memcpy(&o.real64, &bits, 8);
                o.type = PType::Real64;
            } else {
                fail(QStringLiteral("damaged property list (real of width %1)").arg(1 << low));
            }
            break;
        case 0x3:
            if (low != 3) fail(QStringLiteral("damaged property list (bad date)"));
            need(pos, 8);
            {
                const std::uint64_t bits = readBE(pos, 8);
                std::memcpy(&o.real64, &bits, 8);
            }
            o.type = PType::Date;
            break;
        case 0x4: {
            const quint64 n = readCount(low, pos);
            need(pos, n);
            o.type = PType::Data;
            o.data = QByteArray(reinterpret_cast<const char*>(p_ + pos), static_cast<qsizetype>(n));
            break;
        }
        case 0x5: {
            const quint64 n = readCount(low, pos);
            need(pos, n);
            o.type = PType::String;
            o.string = QString::fromLatin1(reinterpret_cast<const char*>(p_ + pos),
                                           static_cast<qsizetype>(n));
            break;
        }
        case 0x6: {
            const quint64 n = readCount(low, pos);
            if (n > (tableOffset_ - pos) / 2) fail(truncated());
            o.type = PType::String;
            o.string.resize(static_cast<qsizetype>(n));
            QChar* out = o.string.data();
            for (quint64 i = 0; i < n; ++i)
                out[i] = QChar(static_cast<char16_t>((p_[pos + 2 * i] << 8) | p_[pos + 2 * i + 1]));
            break;
        }
        case 0x8:
            o.type = PType::Uid;
            o.unsignedInteger = readUid(low, pos);
            break;
        case 0xa:
        case 0xb:
        case 0xc:
        case 0xd: {
            const quint64 n = readCount(low, pos);
            const quint64 refCount = high == 0xd ? 2 * n : n;
            if (n > (tableOffset_ - pos) / refSize_ || refCount > (tableOffset_ - pos) / refSize_)
                fail(truncated());
            o.type = high == 0xa ? PType::Array : high == 0xd ? PType::Dict : PType::Set;
            o.refs.resize(static_cast<std::size_t>(refCount));
            for (quint64 i = 0; i < refCount; ++i) {
                o.refs[i] = readBE(pos + i * refSize_, refSize_);
                if (o.refs[i] >= numObjects_)
                    fail(QStringLiteral("damaged property list (object reference out of range)"));
            }
            break;
        }
        default:
            fail(QStringLiteral("damaged property list (unknown marker 0x%1)")
                     .arg(marker, 2, 16, QLatin1Char('0')));
        }
        return o;
    }

    // The UID at `index`, read where it lies (containers list thousands); nothing when that
    // object is not a UID.
    std::optional<quint64> uidAt(quint64 index) const
    {
        std::size_t pos = offsetOf(index);
        const uchar marker = p_[pos++];
        if ((marker >> 4) != 0x8) return std::nullopt;
        return readUid(marker & 0x0f, pos);
    }

    // The string at `index`, or a null QString when that object is not a string.
    QString stringAt(quint64 index) const
    {
        PObject o = object(index);
        return o.type == PType::String ? o.string : QString();
    }

    // Whether the object at `index` is the string `key`, compared where it lies: field lookups
    // run for every decoded object, and building each key as a QString made them cost the
    // length of every key passed over.
    bool isString(quint64 index, QLatin1StringView key) const
    {
        std::size_t pos = offsetOf(index);
        const uchar marker = p_[pos++];
        const int high = marker >> 4;
        if (high != 0x5 && high != 0x6) return false;
        const quint64 n = readCount(marker & 0x0f, pos);
        const quint64 unit = high == 0x5 ? 1 : 2;
        need(pos, n * unit);
        if (n != quint64(key.size())) return false;
        for (quint64 i = 0; i < n; ++i) {
            const char16_t c = unit == 1 ? p_[pos + i] : char16_t((p_[pos + 2 * i] << 8) | p_[pos + 2 * i + 1]);
            if (c != key[qsizetype(i)].unicode()) return false;
        }
        return true;
    }

    // The member of a dictionary object stored under `key`; -1 when there is none.
    qint64 lookup(const PObject& dict, QLatin1StringView key) const
    {
        const std::size_t n = dict.count();
        for (std::size_t i = 0; i < n; ++i) {
            if (isString(dict.refs[i], key))
                return static_cast<qint64>(dict.refs[n + i]);
        }
        return -1;
    }

private:
    // Offsets and references may take any width up to 8 bytes: writers other than ours use 3
    // bytes past 64 KiB.
    static bool validWidth(int w) { return w >= 1 && w <= 8; }

    QString truncated() const
    {
        return QStringLiteral("truncated or damaged property list (object runs past its end)");
    }

    // Big-endian unsigned of `width` bytes at pos; the caller has checked the bounds.
    quint64 readBE(std::size_t pos, int width) const
    {
        quint64 v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | p_[pos + i];
        return v;
    }

    // The object area is [8, tableOffset_): every object must lie inside it.
    void need(std::size_t pos, quint64 n) const
    {
        if (pos > tableOffset_ || n > tableOffset_ - pos) fail(truncated());
    }

    std::size_t offsetOf(quint64 index) const
    {
        if (index >= numObjects_)
            fail(QStringLiteral("damaged property list (object reference out of range)"));
        const quint64 off = readBE(tableOffset_ + index * offsetIntSize_, offsetIntSize_);
        if (off < 8 || off >= tableOffset_)
            fail(QStringLiteral("damaged property list (object offset out of range)"));
        return static_cast<std::size_t>(off);
    }

    void readInteger(int low, std::size_t& pos, PObject& o) const
    {
        if (low > 4) fail(QStringLiteral("damaged property list (integer of width %1)").arg(1 << low));
        const int width = 1 << low;
        need(pos, static_cast<quint64>(width));
        if (width <= 4) {  // 1, 2 and 4 bytes are unsigned
            o.type = PType::Int;
            o.integer = static_cast<qint64>(readBE(pos, width));
        } else if (width == 8) {  // 8 bytes are signed
            o.type = PType::Int;
            o.integer = static_cast<qint64>(readBE(pos, 8));
        } else {  // 16 bytes: unsigned 64-bit, or a sign-extended negative value
            const quint64 hi = readBE(pos, 8);
            const quint64 lo = readBE(pos + 8, 8);
            if (hi == 0) {
                o.type = PType::UInt;
                o.unsignedInteger = lo;
            } else if (hi == ~quint64(0) && static_cast<qint64>(lo) < 0) {
                o.type = PType::Int;
                o.integer = static_cast<qint64>(lo);
            } else {
                fail(QStringLiteral("integer out of the 64-bit range"));
            }
        }
        pos += static_cast<std::size_t>(width);
    }

    quint64 readUid(int low, std::size_t pos) const
    {
        const int width = low + 1;
        if (width > 8) fail(QStringLiteral("damaged property list (UID of %1 bytes)").arg(width));
        need(pos, static_cast<quint64>(width));
        return readBE(pos, width);
    }

    // A container's or string's count: in the marker's low nibble, or after it as an integer.
    quint64 readCount(int low, std::size_t& pos) const
    {
        if (low != 0x0f) return static_cast<quint64>(low);
        need(pos, 1);
        const uchar m = p_[pos++];
        if ((m >> 4) != 0x1 || (m & 0x0f) > 3)
            fail(QStringLiteral("damaged property list (bad length)"));
        const int width = 1 << (m & 0x0f);
        need(pos, static_cast<quint64>(width));
        const quint64 n = readBE(pos, width);
        pos += static_cast<std::size_t>(width);
        if (n > tableOffset_) fail(truncated());
        return n;
    }

    const uchar* p_;
    std::size_t size_;
    int offsetIntSize_ = 0;
    int refSize_ = 0;
    quint64 numObjects_ = 0;
    quint64 top_ = 0;
    quint64 tableOffset_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Keyed archive, reading.

class Unarchiver {
public:
    explicit Unarchiver(const BinaryPlistReader& reader) : r_(reader) {}

    QVariant decodeRoot()
    {
        const PObject top = r_.object(r_.topObject());
        if (top.type != PType::Dict) fail(QStringLiteral("not a keyed archive (no dictionary at the top)"));

        const qint64 archiver = find(top, QLatin1StringView("$archiver"));
        if (archiver < 0 || !r_.isString(quint64(archiver), QLatin1StringView("NSKeyedArchiver")))
            fail(QStringLiteral("not a keyed archive (\"$archiver\" is not \"NSKeyedArchiver\")"));

        const qint64 version = find(top, QLatin1StringView("$version"));
        if (version < 0) fail(QStringLiteral("not a keyed archive (no \"$version\")"));
        const PObject v = r_.object(quint64(version));
        if (v.type != PType::Int || v.integer != 100000)
            fail(QStringLiteral("unsupported keyed-archive version"));

        const qint64 objects = find(top, QLatin1StringView("$objects"));
        if (objects < 0) fail(QStringLiteral("not a keyed archive (no \"$objects\")"));
        PObject list = r_.object(quint64(objects));
        if (list.type != PType::Array) fail(QStringLiteral("not a keyed archive (\"$objects\" is not an array)"));
        objects_ = std::move(list.refs);
        if (objects_.empty() || !r_.isString(objects_[0], QLatin1StringView("$null")))
            fail(QStringLiteral("not a keyed archive (\"$objects\" does not begin with \"$null\")"));
        state_.assign(r_.objectCount(), State::Unseen);

        const qint64 topIndex = find(top, QLatin1StringView("$top"));
        if (topIndex < 0) fail(QStringLiteral("root object not found (no \"$top\")"));
        const PObject topDict = r_.object(quint64(topIndex));
        if (topDict.type != PType::Dict) fail(QStringLiteral("root object not found (\"$top\" is not a dictionary)"));
        const qint64 root = find(topDict, QLatin1StringView("root"));
        if (root < 0) fail(QStringLiteral("root object not found"));
        const PObject rootUid = r_.object(quint64(root));
        if (rootUid.type != PType::Uid) fail(QStringLiteral("root object not found (\"root\" is not a UID)"));
        if (rootUid.unsignedInteger == 0) fail(QStringLiteral("root object is nil"));
        return decode(rootUid.unsignedInteger, 0).value;
    }

private:
    enum class State : std::uint8_t { Unseen, InProgress, Done };
    // A decoded value with its height: 0 for a scalar or an empty container, else one more
    // than its highest member. A shared value is reached at several depths, so its depth is
    // checked on every reference against depth + height, not only where it is first decoded.
    struct Decoded {
        QVariant value;
        int height = 0;
    };
    // What an instance's value is made of: its kind and the property-list objects of its
    // fields. Distinct instances naming the same fields read as one shared value, so a member
    // list shared by many containers is read once, as one object named by many UIDs is.
    enum class Kind : std::uint8_t { Dictionary, Array, String, Data };
    struct Content {
        Kind kind;
        qint64 first;   // NS.keys, NS.objects, NS.string or NS.data; -1 when absent
        qint64 second;  // a dictionary's NS.objects, else -1
        friend bool operator==(const Content& a, const Content& b)
        {
            return a.kind == b.kind && a.first == b.first && a.second == b.second;
        }
        friend size_t qHash(const Content& c, size_t seed) { return qHashMulti(seed, int(c.kind), c.first, c.second); }
    };

    // The archive's budget: every object read (once, however often it is named), every member
    // and every reference to a value already read, and every entry passed over while looking up
    // an object's fields. Shared values are referenced, never expanded, so this follows what
    // the file holds.
    void count(qint64 n)
    {
        held_ += n;
        if (held_ > KeyedArchive::kMaxValues)
            fail(QStringLiteral("archive holds more than %1 values").arg(KeyedArchive::kMaxValues));
    }

    qint64 find(const PObject& dict, QLatin1StringView key)
    {
        count(qint64(dict.count()));
        return r_.lookup(dict, key);
    }

    static void checkDepth(int depth, int height)
    {
        if (depth + height > KeyedArchive::kMaxDepth)
            fail(QStringLiteral("values nested deeper than %1 levels").arg(KeyedArchive::kMaxDepth));
    }

    // Several UIDs may name one property-list object: it is decoded once, by object.
    Decoded decode(quint64 uid, int depth)
    {
        if (uid == 0) fail(QStringLiteral("nil value inside a container"));
        if (uid >= objects_.size())
            fail(QStringLiteral("UID %1 out of range (%2 objects)").arg(uid).arg(objects_.size()));
        const quint64 index = objects_[uid];
        switch (state_[index]) {
        case State::InProgress:
            fail(QStringLiteral("reference cycle at UID %1").arg(uid));
        case State::Done: {
            const Decoded& d = *memo_.constFind(index);
            checkDepth(depth, d.height);
            count(1);
            return d;
        }
        case State::Unseen:
            break;
        }
        checkDepth(depth, 0);

        state_[index] = State::InProgress;
        count(1);
        const PObject o = r_.object(index);
        Decoded d;
        switch (o.type) {
        case PType::Bool: d.value = QVariant(o.boolean); break;
        case PType::Int: d.value = QVariant(qint64(o.integer)); break;
        case PType::UInt: d.value = QVariant(quint64(o.unsignedInteger)); break;
        case PType::Real32: d.value = QVariant(o.real32); break;
        case PType::Real64: d.value = QVariant(o.real64); break;
        case PType::String: d.value = QVariant(o.string); break;
        case PType::Data: d.value = QVariant(o.data); break;
        case PType::Dict: d = decodeInstance(o, uid, depth); break;
        default:
            fail(QStringLiteral("unexpected %1 at UID %2").arg(typeName(o.type)).arg(uid));
        }
        checkDepth(depth, d.height);  // a value shared with an instance read before may be deep
        state_[index] = State::Done;
        memo_.insert(index, d);
        return d;
    }

    // A member of the container at `depth`, raising the container's height to cover it.
    QVariant member(quint64 uid, int depth, int& height)
    {
        Decoded d = decode(uid, depth + 1);
        height = std::max(height, d.height + 1);
        return std::move(d.value);
    }

    QString className(const PObject& instance, quint64 uid)
    {
        const qint64 cls = find(instance, QLatin1StringView("$class"));
        if (cls < 0) fail(QStringLiteral("object without \"$class\" at UID %1").arg(uid));
        const PObject ref = r_.object(quint64(cls));
        if (ref.type != PType::Uid) fail(QStringLiteral("\"$class\" is not a UID at UID %1").arg(uid));
        const quint64 classUid = ref.unsignedInteger;
        if (classUid == 0 || classUid >= objects_.size())
            fail(QStringLiteral("UID %1 out of range (%2 objects)").arg(classUid).arg(objects_.size()));
        const quint64 index = objects_[classUid];
        auto it = classNames_.constFind(index);
        if (it != classNames_.constEnd()) return *it;
        const PObject cd = r_.object(index);
        if (cd.type != PType::Dict) fail(QStringLiteral("bad class description at UID %1").arg(classUid));
        const qint64 nameIndex = find(cd, QLatin1StringView("$classname"));
        const QString name = nameIndex < 0 ? QString() : r_.stringAt(quint64(nameIndex));
        if (name.isEmpty()) fail(QStringLiteral("class description without \"$classname\" at UID %1").arg(classUid));
        classNames_.insert(index, name);
        return name;
    }

    // The UIDs listed by the array at `index` (an instance's "NS.keys" or "NS.objects"); empty
    // when the field is absent (-1).
    std::vector<quint64> uidArray(qint64 index, QLatin1StringView key)
    {
        std::vector<quint64> uids;
        if (index < 0) return uids;
        const PObject array = r_.object(quint64(index));
        if (array.type != PType::Array) fail(QStringLiteral("\"%1\" is not an array").arg(key));
        uids.reserve(array.refs.size());
        for (quint64 ref : array.refs) {
            const std::optional<quint64> u = r_.uidAt(ref);
            if (!u) fail(QStringLiteral("\"%1\" holds a %2 instead of a UID").arg(key, typeName(r_.object(ref).type)));
            uids.push_back(*u);
        }
        return uids;
    }

    // The value of a string or data instance: its field's object, read once however many
    // instances name it.
    Decoded scalarField(const PObject& instance, QLatin1StringView key, PType type, const QString& cls)
    {
        const qint64 index = find(instance, key);
        if (index < 0) fail(QStringLiteral("%1 without \"%2\"").arg(cls, key));
        const Kind kind = type == PType::String ? Kind::String : Kind::Data;
        return shared(Content{kind, index, -1}, [&] {
            const PObject o = r_.object(quint64(index));
            if (o.type != type) fail(QStringLiteral("%1 with a %2 as \"%3\"").arg(cls, typeName(o.type), key));
            return Decoded{type == PType::String ? QVariant(o.string) : QVariant(o.data), 0};
        });
    }

    // The value made of `content`, built by `build` the first time. Its depth is checked where
    // the instance naming it is reached, as for any value read before.
    template <typename Build>
    Decoded shared(const Content& content, Build build)
    {
        const auto it = contents_.constFind(content);
        if (it != contents_.constEnd()) return *it;
        const Decoded d = build();
        contents_.insert(content, d);
        return d;
    }

    // The platform writes a date's seconds as an 8-byte real; other writers may use 4 bytes.
    double dateSeconds(const PObject& instance, const QString& cls)
    {
        const qint64 index = find(instance, QLatin1StringView("NS.time"));
        if (index < 0) fail(QStringLiteral("%1 without \"NS.time\"").arg(cls));
        const PObject o = r_.object(quint64(index));
        if (o.type == PType::Real64) return o.real64;
        if (o.type == PType::Real32) return double(o.real32);
        fail(QStringLiteral("%1 with a %2 as \"NS.time\"").arg(cls, typeName(o.type)));
    }

    Decoded decodeInstance(const PObject& instance, quint64 uid, int depth)
    {
        const QString cls = className(instance, uid);
        if (cls == QLatin1String("NSDictionary") || cls == QLatin1String("NSMutableDictionary")) {
            const qint64 keysIndex = find(instance, QLatin1StringView("NS.keys"));
            const qint64 valuesIndex = find(instance, QLatin1StringView("NS.objects"));
            return shared(Content{Kind::Dictionary, keysIndex, valuesIndex}, [&] {
                const std::vector<quint64> keys = uidArray(keysIndex, QLatin1StringView("NS.keys"));
                const std::vector<quint64> values = uidArray(valuesIndex, QLatin1StringView("NS.objects"));
                if (keys.size() != values.size())
                    fail(QStringLiteral("dictionary with %1 keys and %2 values").arg(keys.size()).arg(values.size()));
                Decoded d;
                QVariantMap map;
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    const QVariant key = member(keys[i], depth, d.height);
                    if (key.typeId() != QMetaType::QString)
                        fail(QStringLiteral("dictionary key of type %1 (only strings are supported)")
                                 .arg(QString::fromLatin1(key.typeName())));
                    map.insert(key.toString(), member(values[i], depth, d.height));
                }
                d.value = map;
                return d;
            });
        }
        if (cls == QLatin1String("NSArray") || cls == QLatin1String("NSMutableArray")) {
            const qint64 valuesIndex = find(instance, QLatin1StringView("NS.objects"));
            return shared(Content{Kind::Array, valuesIndex, -1}, [&] {
                const std::vector<quint64> values = uidArray(valuesIndex, QLatin1StringView("NS.objects"));
                Decoded d;
                QVariantList list;
                list.reserve(static_cast<qsizetype>(values.size()));
                for (quint64 v : values) list.append(member(v, depth, d.height));
                d.value = list;
                return d;
            });
        }
        if (cls == QLatin1String("NSString") || cls == QLatin1String("NSMutableString"))
            return scalarField(instance, QLatin1StringView("NS.string"), PType::String, cls);
        if (cls == QLatin1String("NSData") || cls == QLatin1String("NSMutableData"))
            return scalarField(instance, QLatin1StringView("NS.data"), PType::Data, cls);
        if (cls == QLatin1String("NSDate"))
            return Decoded{QVariant::fromValue(KeyedArchiveDate{dateSeconds(instance, cls)}), 0};
        fail(QStringLiteral("unsupported class %1").arg(cls));
    }

    const BinaryPlistReader& r_;
    std::vector<quint64> objects_;   // "$objects": UID -> property-list object index
    std::vector<State> state_;       // by property-list object index, as memo_ and classNames_
    QHash<quint64, Decoded> memo_;
    QHash<Content, Decoded> contents_;
    QHash<quint64, QString> classNames_;
    qint64 held_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Binary property list and keyed archive, writing. The values are gathered once into a table of
// distinct scalars and the archive's "$objects" entries, which name scalars and each other by
// number; the property list is then numbered in one walk over the entries and written in a
// second, straight into an output reserved at its size. Nothing is copied per place a value
// stands: strings and data stay shared with the values written, and a place costs one lookup
// when gathered and a number when written. Writing costs what the archive holds, and the
// memory it takes besides the output is a few numbers per entry and per member.

// A string, data, number or boolean of the property list, kept once however often it stands.
struct Scalar {
    PType type = PType::Null;
    quint64 bits = 0;  // Bool (0 or 1), Int, UInt, Real32 (low half), Real64: the value's bits
    QString string;
    QByteArray data;
    bool ascii = true;  // a string of ASCII characters only, written one byte each

    static Scalar makeString(const QString& s)
    {
        Scalar v;
        v.type = PType::String;
        v.string = s;
        return v;
    }
    static Scalar makeData(const QByteArray& d)
    {
        Scalar v;
        v.type = PType::Data;
        v.data = d;
        return v;
    }
    static Scalar makeNumber(PType type, quint64 bits)
    {
        Scalar v;
        v.type = type;
        v.bits = bits;
        return v;
    }
};

// Distinct scalars by number. Equal means the same kind and the same bits (so 1, 1.0f, 1.0 and
// true stay apart, and so do 0.0 and -0.0), and for strings and data the same content.
class ScalarTable {
public:
    quint32 intern(Scalar value)
    {
        const auto it = ids_.constFind(keyOf(value));
        if (it != ids_.constEnd()) return *it;
        const auto id = static_cast<quint32>(scalars_.size());
        if (value.type == PType::String)
            value.ascii = std::all_of(value.string.cbegin(), value.string.cend(), [](QChar c) { return c.unicode() < 0x80; });
        scalars_.push_back(std::move(value));
        // The key points into the stored copy's content, which moving the copy leaves in place.
        ids_.insert(keyOf(scalars_.back()), id);
        return id;
    }
    const Scalar& operator[](quint32 id) const { return scalars_[id]; }
    std::size_t size() const { return scalars_.size(); }

private:
    struct Key {
        PType type;
        quint64 bits;
        const void* content;
        qsizetype bytes;
        friend bool operator==(const Key& a, const Key& b)
        {
            return a.type == b.type && a.bits == b.bits && a.bytes == b.bytes &&
                   (a.bytes == 0 || std::memcmp(a.content, b.content, static_cast<std::size_t>(a.bytes)) == 0);
        }
        friend size_t qHash(const Key& k, size_t seed)
        {
            return qHashMulti(seed, int(k.type), k.bits, qHashBits(k.content, static_cast<std::size_t>(k.bytes), seed));
        }
    };
    static Key keyOf(const Scalar& v)
    {
        if (v.type == PType::String)
            return {v.type, 0, v.string.constData(), v.string.size() * qsizetype(sizeof(QChar))};
        if (v.type == PType::Data) return {v.type, 0, v.data.constData(), v.data.size()};
        return {v.type, v.bits, nullptr, 0};
    }

    std::vector<Scalar> scalars_;
    QHash<Key, quint32> ids_;
};

// UIDs and the property list's object numbers fit 32 bits: entries are bounded by kMaxValues.
static_assert(KeyedArchive::kMaxValues < std::numeric_limits<quint32>::max() / 4);

// An entry of "$objects": a scalar, or a container, class or date naming others by UID.
struct Entry {
    enum class Kind : std::uint8_t { Scalar, Dictionary, Array, Class, Date };
    Kind kind = Kind::Scalar;
    quint32 scalar = 0;    // Scalar: the value; Class: its name; Date: its time
    quint32 classUid = 0;  // Dictionary, Array, Date
    // In the archiver's refs: a Dictionary's key UIDs then its value UIDs, an Array's value
    // UIDs, a Class's class-name scalars.
    std::size_t first = 0;
    std::size_t keys = 0;
    std::size_t count = 0;
};

constexpr quint32 kUnnumbered = std::numeric_limits<quint32>::max();

int widthFor(quint64 v)
{
    if (v <= 0xff) return 1;
    if (v <= 0xffff) return 2;
    if (v <= 0xffffffffULL) return 4;
    return 8;
}

// The bytes of a marker holding `count` (a length or a number of members).
int markerSize(quint64 count) { return count < 15 ? 1 : 2 + widthFor(count); }

std::size_t scalarSize(const Scalar& v)
{
    switch (v.type) {
    case PType::Bool: return 1;
    case PType::Int: return static_cast<qint64>(v.bits) < 0 ? 9 : 1 + std::size_t(widthFor(v.bits));
    case PType::UInt: return 17;
    case PType::Real32: return 5;
    case PType::Real64: return 9;
    case PType::Data: return std::size_t(markerSize(quint64(v.data.size()))) + std::size_t(v.data.size());
    case PType::String:
        return std::size_t(markerSize(quint64(v.string.size()))) + std::size_t(v.string.size()) * (v.ascii ? 1 : 2);
    default: fail(QStringLiteral("internal error: cannot write a %1").arg(typeName(v.type)));
    }
}

// The first pass: numbers every object where it first stands, and counts the objects and the
// bytes the output needs.
class PlistNumbering {
public:
    PlistNumbering(const ScalarTable& table, std::size_t entries)
        : scalars(table), scalarIndex(table.size(), kUnnumbered), uidIndex(entries, kUnnumbered)
    {
    }

    quint32 scalar(quint32 id)
    {
        if (scalarIndex[id] == kUnnumbered) {
            scalarIndex[id] = count++;
            bytes += scalarSize(scalars[id]);
        }
        return scalarIndex[id];
    }
    quint32 uid(quint32 value)
    {
        if (uidIndex[value] == kUnnumbered) {
            uidIndex[value] = count++;
            bytes += 1 + std::size_t(widthFor(value));
        }
        return uidIndex[value];
    }
    // A container of `count` members (pairs for a dictionary) that `members` adds.
    template <typename Members>
    quint32 container(PType type, std::size_t members, Members add)
    {
        const quint32 index = count++;
        bytes += std::size_t(markerSize(members));
        refs += type == PType::Dict ? 2 * members : members;
        add([](quint32) {});
        return index;
    }

    const ScalarTable& scalars;
    std::vector<quint32> scalarIndex, uidIndex;
    quint32 count = 0;
    std::size_t bytes = 0, refs = 0;  // the objects' bytes, without their references
};

// The second pass: writes each object as it is numbered, which is the order of the numbers;
// a container's members are filled in as they are reached.
class PlistWriting {
public:
    explicit PlistWriting(const PlistNumbering& numbering)
        : n_(numbering), refSize_(widthFor(numbering.count - 1))
    {
        const std::size_t objects = 8 + numbering.bytes + numbering.refs * std::size_t(refSize_);
        out.reserve(qsizetype(objects + std::size_t(numbering.count) * std::size_t(widthFor(objects)) + 32));
        out.append("bplist00");
        offsets_.reserve(numbering.count);
    }

    quint32 scalar(quint32 id)
    {
        const quint32 index = n_.scalarIndex[id];
        if (index == next_) {
            begin();
            writeScalar(n_.scalars[id]);
        }
        return index;
    }
    quint32 uid(quint32 value)
    {
        const quint32 index = n_.uidIndex[value];
        if (index == next_) {
            begin();
            const int width = widthFor(value);
            out.append(static_cast<char>(0x80 | (width - 1)));
            appendBE(value, width);
        }
        return index;
    }
    template <typename Members>
    quint32 container(PType type, std::size_t members, Members add)
    {
        const quint32 index = next_;
        begin();
        writeMarker(type == PType::Dict ? 0xd : 0xa, members);
        qsizetype slot = out.size();
        out.resize(slot + qsizetype(type == PType::Dict ? 2 * members : members) * refSize_);
        add([&](quint32 member) {
            putBE(out.data() + slot, member, refSize_);
            slot += refSize_;
        });
        return index;
    }

    // The offset table and the trailer.
    QByteArray finish()
    {
        const quint64 tableOffset = static_cast<quint64>(out.size());
        const int offsetSize = widthFor(offsets_.empty() ? 0 : offsets_.back());
        for (quint64 offset : offsets_) appendBE(offset, offsetSize);
        out.append(6, '\0');  // five unused bytes and the sort version
        out.append(static_cast<char>(offsetSize));
        out.append(static_cast<char>(refSize_));
        appendBE(n_.count, 8);
        appendBE(0, 8);  // the top object is the first
        appendBE(tableOffset, 8);
        return std::move(out);
    }

    QByteArray out;

private:
    void begin()
    {
        offsets_.push_back(static_cast<quint64>(out.size()));
        ++next_;
    }

    static void putBE(char* p, quint64 v, int width)
    {
        for (int i = 0; i < width; ++i) p[i] = static_cast<char>((v >> (8 * (width - 1 - i))) & 0xff);
    }
    void appendBE(quint64 v, int width)
    {
        const qsizetype at = out.size();
        out.resize(at + width);
        putBE(out.data() + at, v, width);
    }

    void writeMarker(int high, quint64 count)
    {
        if (count < 15) {
            out.append(static_cast<char>((high << 4) | int(count)));
            return;
        }
        out.append(static_cast<char>((high << 4) | 0x0f));
        writeUnsigned(count);
    }

    void writeUnsigned(quint64 v)
    {
        const int width = widthFor(v);
        const int log2 = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
        out.append(static_cast<char>(0x10 | log2));
        appendBE(v, width);
    }

    void writeScalar(const Scalar& v)
    {
        switch (v.type) {
        case PType::Bool:
            out.append(static_cast<char>(v.bits ? 0x09 : 0x08));
            break;
        case PType::Int:
            if (static_cast<qint64>(v.bits) < 0) {
                out.append(static_cast<char>(0x13));
                appendBE(v.bits, 8);
            } else {
                writeUnsigned(v.bits);
            }
            break;
        case PType::UInt:
            out.append(static_cast<char>(0x14));
            appendBE(0, 8);
            appendBE(v.bits, 8);
            break;
        case PType::Real32:
            out.append(static_cast<char>(0x22));
            appendBE(v.bits, 4);
            break;
        case PType::Real64:
            out.append(static_cast<char>(0x23));
            appendBE(v.bits, 8);
            break;
        case PType::Data:
            writeMarker(0x4, static_cast<quint64>(v.data.size()));
            out.append(v.data);
            break;
        case PType::String: {
            writeMarker(v.ascii ? 0x5 : 0x6, static_cast<quint64>(v.string.size()));
            const qsizetype at = out.size();
            out.resize(at + v.string.size() * (v.ascii ? 1 : 2));
            char* p = out.data() + at;
            for (QChar c : v.string) {
                if (!v.ascii) *p++ = static_cast<char>(c.unicode() >> 8);
                *p++ = static_cast<char>(c.unicode() & 0xff);
            }
            break;
        }
        default:
            fail(QStringLiteral("internal error: cannot write a %1").arg(typeName(v.type)));
        }
    }

    const PlistNumbering& n_;
    const int refSize_;
    quint32 next_ = 0;
    std::vector<quint64> offsets_;
};

class Archiver {
public:
    QByteArray archive(const QVariant& root)
    {
        push(Entry{Entry::Kind::Scalar, string(QStringLiteral("$null"))});
        const quint32 rootUid = encode(root, 0);
        const PlistKeys keys(*this);
        PlistNumbering numbering(scalars_, entries_.size());
        layOut(numbering, keys, rootUid);
        PlistWriting writing(numbering);
        layOut(writing, keys, rootUid);
        return writing.finish();
    }

private:
    quint32 string(const QString& s) { return scalars_.intern(Scalar::makeString(s)); }

    // The strings and number the property list itself holds around the entries.
    struct PlistKeys {
        explicit PlistKeys(Archiver& a)
            : version(a.string(QStringLiteral("$version"))), archiver(a.string(QStringLiteral("$archiver"))),
              top(a.string(QStringLiteral("$top"))), objects(a.string(QStringLiteral("$objects"))),
              versionNumber(a.scalars_.intern(Scalar::makeNumber(PType::Int, 100000))),
              archiverName(a.string(QStringLiteral("NSKeyedArchiver"))), root(a.string(QStringLiteral("root"))),
              nsKeys(a.string(QStringLiteral("NS.keys"))), nsObjects(a.string(QStringLiteral("NS.objects"))),
              classKey(a.string(QStringLiteral("$class"))), className(a.string(QStringLiteral("$classname"))),
              classes(a.string(QStringLiteral("$classes"))), nsTime(a.string(QStringLiteral("NS.time")))
        {
        }
        quint32 version, archiver, top, objects, versionNumber, archiverName, root, nsKeys, nsObjects, classKey,
            className, classes, nsTime;
    };

    // The property list, object by object in the order the format numbers them: the top
    // dictionary {"$version", "$archiver", "$top": {"root"}, "$objects"}, then every entry in
    // turn with its members; a container before its members, a dictionary's keys before its
    // values, a scalar or UID where it first stands (one object however many places name it).
    template <typename Pass>
    void layOut(Pass& p, const PlistKeys& k, quint32 rootUid) const
    {
        const auto uids = [&](std::size_t first, std::size_t count) {
            return p.container(PType::Array, count, [&](auto member) {
                for (std::size_t i = first; i < first + count; ++i) member(p.uid(refs_[i]));
            });
        };
        const auto entry = [&](const Entry& e) -> quint32 {
            switch (e.kind) {
            case Entry::Kind::Scalar:
                return p.scalar(e.scalar);
            case Entry::Kind::Dictionary:
                return p.container(PType::Dict, 3, [&](auto member) {
                    for (const quint32 key : {k.nsKeys, k.nsObjects, k.classKey}) member(p.scalar(key));
                    member(uids(e.first, e.keys));
                    member(uids(e.first + e.keys, e.count - e.keys));
                    member(p.uid(e.classUid));
                });
            case Entry::Kind::Array:
                return p.container(PType::Dict, 2, [&](auto member) {
                    for (const quint32 key : {k.nsObjects, k.classKey}) member(p.scalar(key));
                    member(uids(e.first, e.count));
                    member(p.uid(e.classUid));
                });
            case Entry::Kind::Class:
                return p.container(PType::Dict, 2, [&](auto member) {
                    for (const quint32 key : {k.className, k.classes}) member(p.scalar(key));
                    member(p.scalar(e.scalar));
                    member(p.container(PType::Array, e.count, [&](auto name) {
                        for (std::size_t i = e.first; i < e.first + e.count; ++i) name(p.scalar(refs_[i]));
                    }));
                });
            case Entry::Kind::Date:
                return p.container(PType::Dict, 2, [&](auto member) {
                    for (const quint32 key : {k.nsTime, k.classKey}) member(p.scalar(key));
                    member(p.scalar(e.scalar));
                    member(p.uid(e.classUid));
                });
            }
            return 0;
        };
        p.container(PType::Dict, 4, [&](auto member) {
            for (const quint32 key : {k.version, k.archiver, k.top, k.objects}) member(p.scalar(key));
            member(p.scalar(k.versionNumber));
            member(p.scalar(k.archiverName));
            member(p.container(PType::Dict, 1, [&](auto topMember) {
                topMember(p.scalar(k.root));
                topMember(p.uid(rootUid));
            }));
            member(p.container(PType::Array, entries_.size(), [&](auto object) {
                for (const Entry& e : entries_) object(entry(e));
            }));
        });
    }

    // The UID of a scalar: its entry, made at its first use.
    quint32 scalar(Scalar v)
    {
        const quint32 id = scalars_.intern(std::move(v));
        if (id >= uidOfScalar_.size()) uidOfScalar_.resize(scalars_.size(), 0);
        if (uidOfScalar_[id] == 0) uidOfScalar_[id] = push(Entry{Entry::Kind::Scalar, id});
        return uidOfScalar_[id];
    }

    // A long string or data held in several places (copies sharing one storage, as reading
    // gives) is looked up by its storage: its sharing key costs its length, which writing must
    // not pay once per place. Every storage belongs to the value being written, so none is
    // reused. A short one is looked up by its content at once, which costs no more.
    quint32 storedScalar(const void* storage, qsizetype bytes, Scalar v)
    {
        if (bytes < kLongScalarBytes) return scalar(std::move(v));
        const std::pair<const void*, qsizetype> key(storage, bytes);
        const auto it = scalarStorage_.constFind(key);
        if (it != scalarStorage_.constEnd()) return *it;
        const quint32 uid = scalar(std::move(v));
        scalarStorage_.insert(key, uid);
        return uid;
    }
    static constexpr qsizetype kLongScalarBytes = 256;

    quint32 push(const Entry& entry)
    {
        if (static_cast<qint64>(entries_.size()) >= KeyedArchive::kMaxValues)
            fail(QStringLiteral("more than %1 values to archive").arg(KeyedArchive::kMaxValues));
        entries_.push_back(entry);
        return static_cast<quint32>(entries_.size() - 1);
    }

    // The class entry {"$classname": name, "$classes": [name, "NSObject"]}, made at its first use.
    quint32 classUid(quint32& uid, const QString& name)
    {
        if (uid == 0) {
            Entry entry{Entry::Kind::Class, string(name)};
            entry.first = refs_.size();
            entry.count = 2;
            refs_.push_back(entry.scalar);
            refs_.push_back(string(QStringLiteral("NSObject")));
            uid = push(entry);
        }
        return uid;
    }

    // A container: its entry is reserved first, then its members are written, then its class,
    // the order in which the platform's archiver fills "$objects". Members' UIDs gather on
    // pending_ (a nested container takes its own off again) and move to refs_ at the end.
    template <typename Map>
    quint32 dictionary(const Map& map, int depth)
    {
        const quint32 uid = push(Entry{Entry::Kind::Dictionary});
        const std::size_t start = pending_.size();
        int height = 0;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            pending_.push_back(member(QVariant(it.key()), depth, height));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            pending_.push_back(member(it.value(), depth, height));
        height_ = height;
        entries_[uid].keys = std::size_t(map.size());
        fill(uid, start);
        const quint32 cls = classUid(dictionaryClass_, QStringLiteral("NSDictionary"));
        entries_[uid].classUid = cls;
        return uid;
    }

    template <typename List>
    quint32 array(const List& items, int depth)
    {
        const quint32 uid = push(Entry{Entry::Kind::Array});
        const std::size_t start = pending_.size();
        int height = 0;
        for (const auto& item : items) pending_.push_back(member(QVariant(item), depth, height));
        height_ = height;
        fill(uid, start);
        const quint32 cls = classUid(arrayClass_, QStringLiteral("NSArray"));
        entries_[uid].classUid = cls;
        return uid;
    }

    // Moves the members gathered since `start` to the entry's refs.
    void fill(quint32 uid, std::size_t start)
    {
        entries_[uid].first = refs_.size();
        entries_[uid].count = pending_.size() - start;
        refs_.insert(refs_.end(), pending_.begin() + qsizetype(start), pending_.end());
        pending_.resize(start);
    }

    quint32 date(const KeyedArchiveDate& value)
    {
        quint64 bits;
        std::memcpy(&bits, &value.timeIntervalSinceReferenceDate, 8);
        const quint32 uid = push(Entry{Entry::Kind::Date, scalars_.intern(Scalar::makeNumber(PType::Real64, bits))});
        const quint32 cls = classUid(dateClass_, QStringLiteral("NSDate"));
        entries_[uid].classUid = cls;
        return uid;
    }

    // A member of the container at `depth`, raising the container's height to cover it.
    quint32 member(const QVariant& value, int depth, int& height)
    {
        const quint32 uid = encode(value, depth + 1);
        height = std::max(height, height_ + 1);
        return uid;
    }

    // A container held in several places (copies sharing one storage, as reading gives for one
    // object under many UIDs) is written once and named by its UID wherever it stands, as the
    // platform's archiver writes one object once: writing costs what the archive holds, not
    // what it expands to. `storage` identifies it, null for an empty one (not worth sharing).
    template <typename Write>
    quint32 once(const void* storage, int depth, Write write)
    {
        if (storage) {
            const auto it = written_.constFind(storage);
            if (it != written_.constEnd()) {
                if (depth + it->height > KeyedArchive::kMaxDepth)
                    fail(QStringLiteral("values nested deeper than %1 levels").arg(KeyedArchive::kMaxDepth));
                height_ = it->height;
                return it->uid;
            }
        }
        const quint32 uid = write();
        if (storage) written_.insert(storage, Written{uid, height_});
        return uid;
    }

    quint32 encode(const QVariant& value, int depth)
    {
        if (depth > KeyedArchive::kMaxDepth)
            fail(QStringLiteral("values nested deeper than %1 levels").arg(KeyedArchive::kMaxDepth));
        height_ = 0;
        if (value.metaType() == QMetaType::fromType<KeyedArchiveDate>())
            return date(value.value<KeyedArchiveDate>());
        switch (value.typeId()) {
        case QMetaType::Bool:
            return scalar(Scalar::makeNumber(PType::Bool, value.toBool() ? 1 : 0));
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return scalar(Scalar::makeNumber(PType::Int, quint64(value.toLongLong())));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const quint64 u = value.toULongLong();
            return scalar(Scalar::makeNumber(u <= quint64(std::numeric_limits<qint64>::max()) ? PType::Int : PType::UInt, u));
        }
        case QMetaType::Float: {
            const float real = value.toFloat();
            std::uint32_t bits;
            std::memcpy(&bits, &real, 4);
            return scalar(Scalar::makeNumber(PType::Real32, bits));
        }
        case QMetaType::Double: {
            const double real = value.toDouble();
            quint64 bits;
            std::memcpy(&bits, &real, 8);
            return scalar(Scalar::makeNumber(PType::Real64, bits));
        }
        case QMetaType::QString: {
            const QString string = value.toString();
            return storedScalar(string.constData(), string.size(), Scalar::makeString(string));
        }
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            return storedScalar(data.constData(), data.size(), Scalar::makeData(data));
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            return once(map.isEmpty() ? nullptr : &map.constBegin().value(), depth, [&] { return dictionary(map, depth); });
        }
        case QMetaType::QVariantHash:
            return dictionary(value.toHash(), depth);
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            return once(list.isEmpty() ? nullptr : list.constData(), depth, [&] { return array(list, depth); });
        }
        case QMetaType::QStringList: {
            const QStringList list = value.toStringList();
            return once(list.isEmpty() ? nullptr : list.constData(), depth, [&] { return array(list, depth); });
        }
        default:
            break;
        }
        if (!value.isValid()) fail(QStringLiteral("cannot archive a nil (invalid) value"));
        fail(QStringLiteral("cannot archive a value of type %1").arg(QString::fromLatin1(value.typeName())));
    }

    struct Written {
        quint32 uid;
        int height;
    };

    ScalarTable scalars_;
    std::vector<Entry> entries_;
    std::vector<quint32> refs_;     // the entries' members, each entry's in one run
    std::vector<quint32> pending_;  // members of the containers being written, innermost last
    std::vector<quint32> uidOfScalar_;  // by scalar number; 0 until the scalar has an entry
    quint32 dictionaryClass_ = 0, arrayClass_ = 0, dateClass_ = 0;  // class entries, 0 until made
    QHash<const void*, Written> written_;  // shared containers, by their storage
    QHash<std::pair<const void*, qsizetype>, quint32> scalarStorage_;  // long strings and data, likewise
    // The height of what encode() wrote last, as reading counts it: 0 for a scalar, a date or an
    // empty container, else one more than its highest member.
    int height_ = 0;
};

void setError(QString* error, const QString& message)
{
    if (error) *error = message;
}

}  // namespace

std::optional<QVariant> KeyedArchive::unarchive(const QByteArray& data, QString* error)
{
    try {
        BinaryPlistReader reader(data);
        Unarchiver unarchiver(reader);
        QVariant root = unarchiver.decodeRoot();
        setError(error, QString());
        return root;
    } catch (const Failure& f) {
        setError(error, f.message);
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("out of memory while reading the archive"));
    }
    return std::nullopt;
}

std::optional<QVariantMap> KeyedArchive::unarchiveDictionary(const QByteArray& data, QString* error)
{
    std::optional<QVariant> root = unarchive(data, error);
    if (!root) return std::nullopt;
    if (root->typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("the archive's root object is not a dictionary"));
        return std::nullopt;
    }
    return root->toMap();
}

QByteArray KeyedArchive::archive(const QVariant& root, QString* error)
{
    try {
        QByteArray out = Archiver().archive(root);
        setError(error, QString());
        return out;
    } catch (const Failure& f) {
        setError(error, f.message);
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("out of memory while writing the archive"));
    }
    return QByteArray();
}
