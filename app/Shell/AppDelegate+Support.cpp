// The support side: the log bundle, crash reports, feedback, the update parameters, the
// preferences window's tab list and settings actions, and the help pages.

#include "Shell/AppDelegate.h"

#include "Log.h"
#include "Shell/KavioCrashReports.h"
#include "Shell/KavioWindow.h"
#include "Support/KavioAlert.h"
#include "Interfaces/KavioButtonInterface.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTabWidget>
#include <QUrl>

namespace {

// The pages the help and start-up window buttons open, in one place.
namespace Pages {
// Gathers the app's log files and crash reports into text and writes them to a file the user
// picks; the updater's parameters, the preferences handlers and the page openers sit beside that.
// The component extracts are filtered line by line from the same log files that the full log text
// joins whole. The log bundle and the feedback report both ask for a path first, gather their text
// after that, and hand it to one writer that shows an alert on failure. A log or crash report that
// cannot be read does not stop them: a message takes its place, or its part is left out.
const QString kOnlineDocumentation = QStringLiteral("https://kavio.example/manual/");
const QString kGettingStarted = QStringLiteral("https://kavio.example/manual/getting-started/");
const QString kFacebook = QStringLiteral("https://kavio.example/social/facebook");
const QString kTwitter = QStringLiteral("https://kavio.example/social/twitter");
const QString kInstagram = QStringLiteral("https://kavio.example/social/instagram");
}  // namespace Pages

// Follows each file's text directly, with no line break of its own: two files holding "a" and "b"
// give "a---b---".
const QString kLogSeparator = QStringLiteral("---");

// The log folder's log files, oldest first.
QFileInfoList logFiles()
{
    QDir dir(QString::fromStdString(KavioLog::logDirectory()));
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    // The listing comes sorted by name, and a stable sort keeps that order for files with the same
    // modification time.
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    return files;
}

// A file's text; no value, with the reason, when it cannot be read or is not UTF-8.
std::optional<QString> readUtf8(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // Stateless makes a multi-byte character cut off at the end count as an error; a decoder that
    // keeps state would hold those bytes back and wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's call returns a lazy object, and the conversion to QString does the work. With
    // auto here, hasError() would be asked before anything was decoded.
    QString text = decoder(file.readAll());
    if (decoder.hasError()) {
        *error = QStringLiteral("the file is not UTF-8 text");
        return std::nullopt;
    }
    return text;
}

// The entries of our own log files written from source files whose path contains one of
// `sources`, stamped within the last `hours`; an entry's continuation lines come with it. No
// value when a file cannot be read or one of these entries is not UTF-8.
std::optional<QString> componentLog(const QStringList& sources, int hours)
{
    // Capture 1 is the time stamp and capture 2 the source path without its line number:
    // "(platform/osc/a.cpp:12)" gives "platform/osc/a.cpp". The anchor at the line's start keeps a
    // continuation line that quotes such a path in its middle from being taken for a new entry.
    static const QRegularExpression entry(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \S+ \[[^\]]*\] \S* \(([^()]*):\d+\) )"));
    // Local time, as are the stamps parsed below, which carry no zone. Twelve hours become -43200
    // seconds; the widening to 64 bits comes before the multiplication, so a large hour count does
    // not overflow an int.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600);
    QStringList lines;
    for (const QFileInfo& info : logFiles()) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            KLOG_WARN("log file {} unreadable: {}", info.fileName().toStdString(), file.errorString().toStdString());
            // Gives up the whole extract, lines already gathered included, so a returned text has
            // no gap where a file failed to open.
            return std::nullopt;
        }
        // Starts anew for each file: lines ahead of a file's first entry have no head to judge
        // them by and are dropped.
        bool taking = false;
        // The raw bytes are split before decoding. No multi-byte UTF-8 character contains a
        // newline byte, so none is cut, and bad bytes in entries that are not wanted go unnoticed.
        for (const QByteArray& bytes : file.readAll().split('\n')) {
            // The entry's head is ASCII; its message may not be.
            const QRegularExpressionMatch match = entry.match(QString::fromLatin1(bytes.left(1024)));
            // A line without a head leaves `taking` as it was; this is how continuation lines
            // share the fate of their entry.
            if (match.hasMatch()) {
                const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
                // Sources are named from the tree's root ("platform/osc/…"); older files named them
                // by their whole path.
                const QString source = QLatin1Char('/') + match.captured(2);
                // With the slash put in front, a pattern such as "/platform/osc/" matches both
                // "platform/osc/a.cpp" and a whole path that has this folder inside it.
                taking = stamp >= since &&
                         std::any_of(sources.begin(), sources.end(), [&](const QString& s) { return source.contains(s); });
            }
            // Blank lines are dropped too, among them the empty piece that split() leaves after a
            // file's last newline.
            if (!taking || bytes.isEmpty())
                continue;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString line = decoder(bytes);
            if (decoder.hasError()) {
                KLOG_WARN("log file {} holds an entry that is not UTF-8", info.fileName().toStdString());
                return std::nullopt;
            }
            lines << line;
        }
    }
    // When nothing matched, this is an empty text rather than no value, so the callers still write
    // the component's key.
    return lines.join(QLatin1Char('\n'));
}

// Text as XML 1.0 character data: markup escaped, characters XML cannot hold left out.
QString xmlText(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // A high and a low surrogate together form one character above 0xFFFF, which XML allows.
        // Both halves are copied, and the inner ++i steps over the second. A half on its own fails
        // this test and the next one, and is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
        } else if (!c.isSurrogate() && (u >= 0x20 || u == '\t' || u == '\n' || u == '\r') && u != 0xFFFE && u != 0xFFFF) {
            clean += c;
        }
    }
    // Escapes angle brackets, ampersands and double quotes. Control characters are gone by now: an
    // "a" and a "b" with a 0x01 between them come out as "ab".
    return clean.toHtmlEscaped();
}

// A property list (XML) of one dictionary of strings, in the given order.
QByteArray propertyList(const std::vector<std::pair<QString, QString>>& entries)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n");
    // The two-argument arg() fills both places in one pass. With two calls in a row, a "%2" inside
    // a key would be filled with the value.
    for (const auto& [key, value] : entries)
        xml += QStringLiteral("\t<key>%1</key>\n\t<string>%2</string>\n").arg(xmlText(key), xmlText(value));
    xml += QStringLiteral("</dict>\n</plist>\n");
    return xml.toUtf8();
}

// Writes all of `data` or nothing; the reason on failure.
bool writeAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in the place of `path` on commit(). If a
    // step before that fails, the chain stops, the destructor discards the temporary file, and a
    // file already at `path` stays as it was. Comparing sizes catches a short write as well as the
    // -1 that write() returns on an error.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

void openPage(const QString& address)
{
    // A failed request is logged and nothing more: the page openers below return nothing, and the
    // user sees no alert.
    if (!QDesktopServices::openUrl(QUrl(address)))
        KLOG_WARN("cannot open {}", address.toStdString());
}

}  // namespace

// --- Logs ------------------------------------------------------------------------------------------

QString AppDelegate::getLogFilesContent() const
{
    QString text;
    for (const QFileInfo& file : logFiles()) {
        QString error;
        // An unreadable file leaves a message in its place and still gets its separator, so there
        // are as many separators added as files found.
        if (const std::optional<QString> content = readUtf8(file.absoluteFilePath(), &error))
            text += *content;
        else
            text += QStringLiteral("couldn't get log data, error: %1").arg(error);
        text += kLogSeparator;
    }
    return text;
}

// The pattern has no closing slash, so it matches file names that begin this way,
// KavioNMCManager.cpp among them. The window is one hour, against twelve for the two extracts
// below.
std::optional<QString> AppDelegate::nmcLog() const
{
    return componentLog({QStringLiteral("/Remote/KavioNMC")}, 1);
}

// Matches by folder: the slashes at both ends keep a folder whose name merely ends in "platform"
// or begins with "osc" out of the extract.
std::optional<QString> AppDelegate::oscLog() const
{
    return componentLog({QStringLiteral("/platform/osc/")}, 12);
}

std::optional<QString> AppDelegate::artnetLog() const
{
    return componentLog({QStringLiteral("/artnet/")}, 12);
}

// The entries sit in a vector because propertyList() writes them in the order given; a sorted map
// would rearrange them. The full log comes first and the crash reports last.
QByteArray AppDelegate::logBundle() const
{
    std::vector<std::pair<QString, QString>> entries{{QStringLiteral("DDLOG"), getLogFilesContent()}};
    // A component log that cannot be produced leaves out its own key only.
    for (const auto& [key, log] : {std::pair{"NMC_LOG", nmcLog()}, {"OSC_LOG", oscLog()}, {"ARTNET_LOG", artnetLog()}})
        if (log)
            entries.emplace_back(QString::fromLatin1(key), *log);
    entries.emplace_back(QStringLiteral("FRFeedback"), logsForSave());
    return propertyList(entries);
}

QString AppDelegate::runSavePanel(const QString& type, const QString& suggestedName)
{
    // A set panelAnswerer_ supplies the path in place of the dialog, and its answer goes through
    // the same suffix rule. An empty path means that nothing was chosen, and it is passed on
    // unchanged.
    QString path = panelAnswerer_
                       ? panelAnswerer_()
                       : QFileDialog::getSaveFileName(outlets_.window, QString(), QDir::home().filePath(suggestedName),
                                                      QStringLiteral("%1 (*.%1)").arg(type));
    // The comparison looks at the last suffix and minds case. For the type "kaviologs", "notes"
    // becomes "notes.kaviologs" and "notes.txt" becomes "notes.txt.kaviologs".
    if (!path.isEmpty() && QFileInfo(path).suffix() != type)
        path += QLatin1Char('.') + type;
    return path;
}

bool AppDelegate::saveWithAlert(const QString& path, const QByteArray& data)
{
    QString error;
    if (writeAtomically(path, data, &error))
        return true;
    // The log gets the whole path, the alert just the file's name. The alert is modal, so callers
    // see false after the user has answered it and need not report the failure again.
    KLOG_ERROR("cannot write {}: {}", path.toStdString(), error.toStdString());
    KavioAlert::runModal({QStringLiteral("The file could not be saved."),
                          QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), error),
                          {QStringLiteral("OK")},
                          QString()});
    return false;
}

bool AppDelegate::collectAndSaveLogs()
{
    // The text in single quotes is taken literally by toString(). The time is written as 15-07
    // rather than 15:07, since some systems do not allow a colon in a file name.
    const QString suggested =
        QDateTime::currentDateTime().toString(QStringLiteral("'Kavio Logs' yyyy-MM-dd HH-mm'.kaviologs'"));
    const QString path = runSavePanel(QStringLiteral("kaviologs"), suggested);
    // The bundle is built after a path was chosen: with an empty path the || stops before
    // logBundle() reads the log files.
    if (path.isEmpty() || !saveWithAlert(path, logBundle()))
        return false;
    KavioAlert::runModal({QStringLiteral("The logs were collected."),
                          QStringLiteral("They are in %1. Send this file with your report.").arg(QDir::toNativeSeparators(path)),
                          {QStringLiteral("OK")},
                          QString()});
    return true;
}

// --- Crash reports and feedback --------------------------------------------------------------------

QString AppDelegate::logsForSave() const
{
    QString text;
    for (const QString& report : KavioCrashReports::allReports(QString::fromStdString(KavioLog::logDirectory()))) {
        QFile file(report);
        // A report that cannot be opened is passed over. Bytes that are not UTF-8 become
        // replacement characters here, where readUtf8() would refuse the whole file.
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll()) + QLatin1Char('\n');
    }
    return text;
}

void AppDelegate::reportIfCrash()
{
    // Each report gets its own alert, one after the other, and the name for it is taken before
    // markOffered() runs. From there on the code works with the path which that call returns, not
    // with `report`.
    for (const QString& report : KavioCrashReports::newReports(QString::fromStdString(KavioLog::logDirectory()))) {
        const QString name = QFileInfo(report).fileName();
        KLOG_WARN("crash report found: {}", name.toStdString());
        const KavioAlertAnswer answer = KavioAlert::runModal(
            {QStringLiteral("Kavio quit unexpectedly."),
             QStringLiteral("A crash report was written (%1). Save a copy to send it in, or dismiss it.").arg(name),
             {QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")},
             QString()});
        // Offered once, whatever the answer.
        const QString kept = KavioCrashReports::markOffered(report);
        // The report is marked by now, so dismissing it here or cancelling the save panel below
        // does not undo the mark.
        if (answer.response != KavioAlert::FirstButtonReturn)
            continue;
        QFile file(kept);
        const QString target = runSavePanel(QStringLiteral("txt"), QFileInfo(kept).fileName());
        if (!target.isEmpty() && file.open(QIODevice::ReadOnly))
            saveWithAlert(target, file.readAll());
    }
}

QVariantMap AppDelegate::customParametersForFeedbackReport() const
{
    // Holds the same component logs as the bundle, but not the crash reports; showFeedbackDialog()
    // adds those itself.
    QVariantMap parameters{{QStringLiteral("application"), QStringLiteral("Kavio2")},
                           {QStringLiteral("DDLog"), getLogFilesContent()}};
    for (const auto& [key, log] : {std::pair{"NMC_LOG", nmcLog()}, {"OSC_LOG", oscLog()}, {"ARTNET_LOG", artnetLog()}})
        if (log)
            parameters.insert(QString::fromLatin1(key), *log);
    return parameters;
}

bool AppDelegate::showFeedbackDialog()
{
    const QString path = runSavePanel(QStringLiteral("txt"), QStringLiteral("Kavio Feedback.txt"));
    if (path.isEmpty())
        return false;
    QString report = QStringLiteral("Kavio feedback report\n%1\n\n").arg(versionInformationString());
    const QVariantMap parameters = customParametersForFeedbackReport();
    // QVariantMap is sorted by key, capitals before small letters: ARTNET_LOG, DDLog, NMC_LOG,
    // OSC_LOG, then application. A component log that gave no value has no section.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        report += QStringLiteral("== %1 ==\n%2\n\n").arg(it.key(), it.value().toString());
    report += QStringLiteral("== crash reports ==\n") + logsForSave();
    return saveWithAlert(path, report.toUtf8());
}

// --- Updates -----------------------------------------------------------------------------------------

QVariantList AppDelegate::feedParametersForUpdater(bool betaUpdates)
{
    const auto entry = [](const QString& key, const QString& value, const QString& displayKey, const QString& displayValue) {
        return QVariantMap{{QStringLiteral("key"), key},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("displayKey"), displayKey},
                           {QStringLiteral("displayValue"), displayValue}};
    };
    // The flag is sent as "1" or "0". The version is sent as the string it is, while its display
    // value goes through a number: "120" shows as 120, and a string that toLong() cannot parse
    // shows as 0.
    return {entry(QStringLiteral("beta"), QString::asprintf("%ld", long(betaUpdates)), QStringLiteral("Beta"),
                  QStringLiteral("True/False")),
            entry(QStringLiteral("product"), QStringLiteral("kavio2"), QStringLiteral("Product"), QStringLiteral("Kavio")),
            entry(QStringLiteral("app_version"), bundleVersion(), QStringLiteral("App Version"),
                  QString::asprintf("%ld", bundleVersion().toLong()))};
}

QVariantList AppDelegate::feedParametersForUpdater() const
{
    // Without the button, beta updates count as off; with it, a state other than 0 counts as on.
    return feedParametersForUpdater(outlets_.enableBetaUpdatesButton && outlets_.enableBetaUpdatesButton->state() != 0);
}

void AppDelegate::checkForUpdates()
{
    KavioAlert::runModal({QStringLiteral("There is no update channel."),
                          QStringLiteral("This build of Kavio does not look for updates. Install new versions "
                                         "through your system's packages."),
                          {QStringLiteral("OK")},
                          QString()});
}

// --- Preferences window ------------------------------------------------------------------------------

int AppDelegate::numberOfRowsInTableView() const
{
    // The list has one row per tab, so a row number is also a tab index; the two methods below
    // rely on that.
    return outlets_.preferencesTabView ? outlets_.preferencesTabView->count() : 0;
}

QString AppDelegate::tableViewObjectValueForRow(int row) const
{
    return outlets_.preferencesTabView ? outlets_.preferencesTabView->tabText(row) : QString();
}

void AppDelegate::tableViewSelectionDidChange()
{
    disableLearns();  // no learn button stays armed on a hidden tab
    if (outlets_.preferencesTabView && outlets_.preferencesTableView)
        outlets_.preferencesTabView->setCurrentIndex(outlets_.preferencesTableView->currentRow());
}

void AppDelegate::resetWarnings()
{
    defaults_.setBool(false, QStringLiteral("KavioSuppressionImageExceedsLimit"));
}

void AppDelegate::changeMiscSettings()
{
    setHasUnsavedChanges(true);
    // Without its button the stored value stays as it is. The defaults call takes the value first
    // and the key second.
    if (outlets_.enableBetaUpdatesButton)
        defaults_.setBool(outlets_.enableBetaUpdatesButton->state() != 0, QStringLiteral("SUUpdaterChecksForBetaUpdates"));
    defaults_.synchronizeSoon();
}

void AppDelegate::changeDisableConfirmOnQuit()
{
    // Goes to the defaults alone: unlike changeMiscSettings(), this does not mark unsaved changes.
    if (outlets_.disableConfirmOnQuit)
        defaults_.setBool(outlets_.disableConfirmOnQuit->state() != 0, QStringLiteral("disableConfirmOnQuit"));
    defaults_.synchronizeSoon();
}

// --- Pages ---------------------------------------------------------------------------------------------

void AppDelegate::showOnlineDocumentation()
{
    openPage(Pages::kOnlineDocumentation);
}

void AppDelegate::openGettingStartedPage()
{
    openPage(Pages::kGettingStarted);
}

void AppDelegate::openFacebookPage()
{
    openPage(Pages::kFacebook);
}

void AppDelegate::openTwitterPage()
{
    openPage(Pages::kTwitter);
}

void AppDelegate::openInstagramPage()
{
    openPage(Pages::kInstagram);
}
