#include "Caption/QVTCaptionReader.h"

#include "Log.h"
#include "Caption/QVTCaptionReaderAVF.h"
#include "Caption/QVTCaptionReaderSCC.h"
#include "Caption/QVTCaptionReaderSRT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

QString movieBaseName(const QUrl& movie)
{
    return QFileInfo(movie.toLocalFile()).completeBaseName();
}

constexpr time_t kSettledSeconds = 2;

// The names of a folder's caption files, listed again only once the folder's entries changed:
// each cue of a show whose hundreds of files share one folder looks for its own. Any thread.
QStringList captionFilesIn(const QString& folder)
{
    struct Listing {
        timespec changed{};
        QStringList names;
    };
    static std::mutex mutex;
    static QHash<QString, Listing> listings;
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return {};
    const auto same = [&info](const timespec& changed) {
        return changed.tv_sec == info.st_mtim.tv_sec && changed.tv_nsec == info.st_mtim.tv_nsec;
    };
    {
        const std::lock_guard lock(mutex);
        const auto it = listings.constFind(folder);
        if (it != listings.constEnd() && same(it->changed))
            return it->names;
    }
    // Filtered by name first: a folder of a whole show's media is not looked at file by file.
    const QStringList patterns{QStringLiteral("*.scc"), QStringLiteral("*.srt")};
    QStringList names;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(patterns, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
        names << entry.fileName();
    // The kernel moves a folder's change time in coarse steps: a listing is kept only once a
    // change since would show as a change time of its own. One older than the folder's change
    // goes, even when the change time is set back to its own.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::lock_guard lock(mutex);
    if (now.tv_sec - info.st_mtim.tv_sec >= kSettledSeconds)
        listings.insert(folder, Listing{info.st_mtim, names});
    else
        listings.remove(folder);
    return names;
}

}  // namespace

std::optional<QStringList> QVTCaptionReader::captionTracksForFile(const QUrl& movie, const MediaAsset* probed)
{
    if (!movie.isLocalFile()) {
        return std::nullopt;
    }
    const QString path = movie.toLocalFile();
    QStringList tracks;
    for (const QString& name : QVTCaptionReaderAVF::embeddedTrackNames(path, probed)) {
        tracks << kEmbeddedPrefix + name;
    }
    const QString base = movieBaseName(movie);
    for (const QString& name : captionFilesIn(QFileInfo(path).absolutePath())) {
        const QString suffix = name.section(QLatin1Char('.'), -1);
        if (name.startsWith(base) && (suffix == "scc" || suffix == "srt")) {
            tracks << name.mid(base.size());
        }
    }
    std::sort(tracks.begin(), tracks.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return tracks;
}

QString QVTCaptionReader::displayNameForCaptionTrack(const QString& track)
{
    QString name = track.startsWith(kEmbeddedPrefix) ? track.mid(kEmbeddedPrefix.size()) : track;
    name = name.replace('_', ' ').trimmed();
    const QStringList parts = name.split('.');
    KLOG_VERBOSE("parts: {}", parts.join(", ").toStdString());
    const QString& first = parts.first();
    if (parts.last() == "srt") {
        return first.isEmpty() ? QStringLiteral("Sidecar - SRT Subtitle File") : "Sidecar - " + first;
    }
    if (parts.last() == "scc") {
        return first.isEmpty() ? QStringLiteral("Sidecar - SCC Subtitle File") : "Sidecar - " + first;
    }
    return "Embedded - " + name;
}

QUrl QVTCaptionReader::captionURLForMovieFile(const QUrl& movie, const QString& track)
{
    if (track.startsWith(kEmbeddedPrefix)) {
        return movie;
    }
    const QFileInfo info(movie.toLocalFile());
    return QUrl::fromLocalFile(info.dir().filePath(info.completeBaseName() + track));
}

QList<QUrl> QVTCaptionReader::sidecarCaptionURLsForFile(const QUrl& movie)
{
    QList<QUrl> urls;
    for (const QString& track : captionTracksForFile(movie).value_or(QStringList())) {
        const QUrl url = captionURLForMovieFile(movie, track);
        if (url != movie) {
            urls << url;
        }
    }
    return urls;
}

std::unique_ptr<QVTCaptionReader> QVTCaptionReader::readerWithMovieFile(const QUrl& movie, const QString& track,
                                                                        unsigned long fontSize, const Cancel& cancel)
{
    const QString extension = QFileInfo(captionURLForMovieFile(movie, track).path()).suffix();
    std::unique_ptr<QVTCaptionReader> reader;
    if (extension == "mov" || extension == "mp4" || extension == "m4v") {
        reader = std::make_unique<QVTCaptionReaderAVF>();
    } else if (extension == "scc") {
        reader = std::make_unique<QVTCaptionReaderSCC>();
    } else if (extension == "srt") {
        reader = std::make_unique<QVTCaptionReaderSRT>();
    } else {
        KLOG_VERBOSE("QVTCaptionReader error: Unknown file type '{}'.", extension.toStdString());
        return nullptr;
    }
    if (!reader->initWithMovieFile(movie, track, long(fontSize), cancel)) {
        return nullptr;
    }
    return reader;
}

bool QVTCaptionReader::initWithMovieFile(const QUrl& movie, const QString& track, long fontSize, const Cancel& cancel)
{
    cancel_ = &cancel;
    const bool read = readCaptions(movie, track, fontSize) && !cancelled();
    cancel_ = nullptr;
    if (!read)
        return false;
    indexCaptions();
    return true;
}

void QVTCaptionReader::indexCaptions()
{
    struct Edge {
        MediaTime time;
        std::int32_t caption;
        bool start;
    };
    std::vector<Edge> edges;
    edges.reserve(captions_.size() * 2);
    for (std::size_t i = 0; i < captions_.size(); ++i) {
        const QVTCaption& caption = *captions_[i];
        if (caption.startTime <= caption.endTime) {  // one that ends before it starts never shows
            edges.push_back({caption.startTime, std::int32_t(i), true});
            edges.push_back({caption.endTime, std::int32_t(i), false});
        }
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.time < b.time; });
    boundaries_.clear(), shownAt_.clear(), shownAfter_.clear();
    // The captions shown at the time swept to, by list position: the first one wins.
    std::set<std::int32_t> shown;
    const auto first = [&shown] { return shown.empty() ? -1 : *shown.begin(); };
    for (std::size_t e = 0; e < edges.size();) {
        const MediaTime time = edges[e].time;
        std::size_t end = e;
        for (; end < edges.size() && edges[end].time == time; ++end)
            if (edges[end].start)
                shown.insert(edges[end].caption);
        boundaries_.push_back(time);
        shownAt_.push_back(first());  // both ends are inclusive
        for (; e < end; ++e)
            if (!edges[e].start)
                shown.erase(edges[e].caption);
        shownAfter_.push_back(first());
    }
}

QVTCaptionPtr QVTCaptionReader::captionForTime(const MediaTime& t) const
{
    const auto after = std::upper_bound(boundaries_.begin(), boundaries_.end(), t);
    if (after == boundaries_.begin())
        return nullptr;
    const std::size_t i = std::size_t(after - boundaries_.begin()) - 1;
    const std::int32_t found = boundaries_[i] == t ? shownAt_[i] : shownAfter_[i];
    return found < 0 ? nullptr : captions_[std::size_t(found)];
}

MediaTime QVTCaptionReader::captionStartTime() const
{
    return captions_.empty() ? MediaTime::zero() : captions_.front()->startTime;
}

std::optional<QString> QVTCaptionReader::readTextFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom);
        return QString(decoder(bytes));
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    // Not UTF-8: the usual single-byte encoding of caption files written on desktop systems.
    QStringDecoder windows("windows-1252");
    if (windows.isValid()) {
        return QString(windows(bytes));
    }
    return QString::fromLatin1(bytes);
}

QStringList QVTCaptionReader::splitLines(const QString& text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n');
    QStringList lines = normalised.split('\n');
    if (lines.last().isEmpty()) {
        lines.removeLast();  // a final line break ends the last line; it does not start another
    }
    return lines;
}
