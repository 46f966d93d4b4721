/*
 * Keeps settings in an INI file through QSettings and converts what it reads to the kind the
 * caller asks for. The typed getters take a copy of the value from objectForKey(), which looks at
 * the stored values first and the registered ones second, and convert that copy once the lock is
 * released. The setters end in setObject(), which wraps lists before they are stored. A change
 * reaches the disk through an event of QSettings that is turned into synchronizeSoon(), whose own
 * thread later runs synchronize(). mutex_ guards settings_ and registered_ and is not recursive,
 * so a method that holds it must not call another that takes it.
 */
#include "UserDefaults.h"

#include "DispatchQueue.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QSettings>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace {

// QSettings writes a top-level list of two or more values as comma-separated text and loses the
// kinds of its values; a dictionary goes through QDataStream and keeps them. So an array is
// stored inside a one-entry dictionary under this key and taken out again when read.
const QString kArrayWrapperKey = QStringLiteral("@KavioArray");

// A QStringList has a type id of its own, so testing for QVariantList alone would miss it.
bool isList(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// Undoes the wrapping of setObject(). The size test leaves a dictionary whole when it holds
// further entries beside this key.
QVariant unwrap(const QVariant& stored)
{
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        if (map.size() == 1 && map.contains(kArrayWrapperKey)) return map.value(kArrayWrapperKey);
    }
    return stored;
}

// Text as the platform's number getters read it: "true"/"YES" count as 1.
bool textIsTrue(const QString& text)
{
    const QString t = text.trimmed();
    return t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// The whole trimmed text must be a number: " 0.25 " gives 0.25 and "yes" gives 1.0, but "5 apples"
// gives 0.0 instead of 5.
double textToDouble(const QString& text)
{
    if (textIsTrue(text)) return 1.0;
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    return ok ? d : 0.0;
}

double toDouble(const QVariant& v)
{
    if (!v.isValid()) return 0.0;
    if (v.typeId() == QMetaType::QString) return textToDouble(v.toString());
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0.0;
}

long toLong(const QVariant& v)
{
    if (!v.isValid()) return 0;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return static_cast<long>(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return static_cast<long>(v.toULongLong());
    case QMetaType::QString: {
        const QString text = v.toString().trimmed();
        bool ok = false;
        const qlonglong i = text.toLongLong(&ok);
        if (ok) return static_cast<long>(i);
        break;
    }
    default: break;
    }
    const double d = toDouble(v);
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(d)) return 0;
    // With a 64-bit long, the largest value rounds up to 2^63 as a double, one more than a long
    // can hold. Hence >= and not >: 2^63 itself must not reach the cast. A value of 1e30 ends here
    // as the largest long.
    if (d >= static_cast<double>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
    if (d <= static_cast<double>(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
    return static_cast<long>(d);  // toward zero, like the platform
}

// Numbers and numeric text are true when not zero, so "0.5" and "-1" are true and "0" is false.
// Text that is neither a known word nor a number counts as 0.0, thus false.
bool toBool(const QVariant& v)
{
    if (!v.isValid()) return false;
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed();
        if (textIsTrue(t)) return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
            return false;
        return textToDouble(t) != 0.0;
    }
    return toDouble(v) != 0.0;
}

// Qt writes a changed QSettings from the event loop of the thread that made it: at start, the
// main thread, where the write waits for the disk (twice) before the window is first drawn.
// That write is planned on the settings' own thread instead.
class SettingsWrittenOffTheEventLoop final : public QSettings {
public:
    SettingsWrittenOffTheEventLoop(const QString& filePath, std::function<void()> planWrite)
        : QSettings(filePath, QSettings::IniFormat), planWrite_(std::move(planWrite))
    {
    }

protected:
    // QSettings posts itself an UpdateRequest after a change, and its own handler would write the
    // file right here. That event is answered with planWrite_() and reported as handled; other
    // events go on to the base class. planWrite_ runs on the event loop's thread, so it must not
    // wait for the disk.
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QSettings::event(event);
        planWrite_();
        return true;
    }

private:
    std::function<void()> planWrite_;
};

}  // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    // Made by the first caller, even when several threads arrive together, and destroyed at
    // program exit, where the destructor does the last write.
    static UserDefaults defaults;
    return defaults;
}

QString UserDefaults::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path would make the file's place depend on the working directory, so it is
    // treated like an unset variable.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Kavio/Kavio.conf");
}

UserDefaults::UserDefaults() : UserDefaults(defaultFilePath()) {}

UserDefaults::UserDefaults(const QString& filePath) : filePath_(filePath)
{
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    // The callback keeps a bare pointer to this object. That holds because settings_ is a member
    // and ends with it.
    settings_ = std::make_unique<SettingsWrittenOffTheEventLoop>(filePath_, [this] { synchronizeSoon(); });
}

UserDefaults::~UserDefaults()
{
    // The writer's thread ends first (a planned write not yet due is dropped): the write below
    // takes in what it would have written.
    writer_.reset();
    // Taken after the writer has ended, not before: a write in progress needs this mutex to
    // finish, so holding it while ending the thread could block for good.
    std::lock_guard lock(mutex_);
    settings_->sync();
}

QString UserDefaults::filePath() const { return filePath_; }

QVariant UserDefaults::lookup(const QString& key) const
{
    // Asks whether the key is present, not whether its value is empty: a stored false or "" still
    // hides the registered default.
    if (settings_->contains(key)) {
        const QVariant stored = settings_->value(key);
        return unwrap(stored);
    }
    // Registered values were never wrapped, so they are answered as they were given.
    return registered_.value(key);
}

bool UserDefaults::hasKey(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return lookup(key);
}

bool UserDefaults::boolForKey(const QString& key) const { return toBool(objectForKey(key)); }

long UserDefaults::integerForKey(const QString& key) const { return toLong(objectForKey(key)); }

float UserDefaults::floatForKey(const QString& key) const
{
    return static_cast<float>(toDouble(objectForKey(key)));
}

double UserDefaults::doubleForKey(const QString& key) const { return toDouble(objectForKey(key)); }

// Scalars turn into text, so a stored 42 answers "42" and true answers "true". Lists, maps and
// data are refused by kind first, because QVariant would itself convert some of them, such as
// bytes or a list of one string.
QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::QByteArray:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return QString();
    default: break;
    }
    return v.canConvert<QString>() ? v.toString() : QString();
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
    // setObject() and registerDefaults() take a QVariantHash as it is, so one can turn up here and
    // is copied into a map.
    if (v.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = v.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it) map.insert(it.key(), it.value());
        return map;
    }
    return QVariantMap();
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return isList(v) ? v.toList() : QVariantList();
}

// All or nothing: a list of "a" and 5 answers an empty list, not just "a".
QStringList UserDefaults::stringArrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (!isList(v)) return QStringList();
    QStringList out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString) return QStringList();
        out.append(item.toString());
    }
    return out;
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    if (!value.isValid()) {
        // Called before the lock is taken, since removeObjectForKey() locks mutex_ itself.
        removeObjectForKey(key);
        return;
    }
    std::lock_guard lock(mutex_);
    // Lists of any length are wrapped, empty ones and those with one item too, so reading has one
    // form to undo. The list 1, 2 is stored as a map whose single entry holds 1, 2.
    if (isList(value)) settings_->setValue(key, QVariantMap{{kArrayWrapperKey, value}});
    else settings_->setValue(key, value);
}

void UserDefaults::setBool(bool value, const QString& key) { setObject(QVariant(value), key); }
// The cast gives the value one 64-bit kind whatever the width of long; toLong() reads it back
// without a detour through double.
void UserDefaults::setInteger(long value, const QString& key) { setObject(QVariant(qint64(value)), key); }
void UserDefaults::setFloat(float value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setDouble(double value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setString(const QString& value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setData(const QByteArray& value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setDictionary(const QVariantMap& value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setArray(const QVariantList& value, const QString& key) { setObject(QVariant(value), key); }

// Afterwards the key answers its registered default again, if it has one.
void UserDefaults::removeObjectForKey(const QString& key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(key);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(mutex_);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) registered_.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const
{
    std::lock_guard lock(mutex_);
    return registered_;
}

QStringList UserDefaults::storedKeys() const
{
    std::lock_guard lock(mutex_);
    return settings_->allKeys();
}

// The lock is held during the disk work, so getters and setters on other threads wait until it
// ends.
bool UserDefaults::synchronize()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

// The first caller finds the flag false and plans a write; later callers find it true and leave.
// Calls at 0, 200 and 900 ms share the write due at 1000 ms, which covers their changes because it
// saves whatever is pending when it runs.
void UserDefaults::synchronizeSoon()
{
    if (writePlanned_.exchange(true))
        return;
    // Not under mutex_, which a write in progress holds: planning never waits for the disk.
    std::call_once(writerMade_, [this] { writer_ = std::make_unique<DispatchQueue>("com.dalvek.kavio.defaults"); });
    // writer_ is read without mutex_; passing through call_once makes it visible to this thread
    // whichever thread made it. The task may use this object because the destructor ends the
    // writer before anything else.
    writer_->asyncAfter(kSynchronizeSoonDelay, [this] {
        // Cleared before the write: a change made while it runs plans the next one.
        writePlanned_ = false;
        synchronize();
    });
}
