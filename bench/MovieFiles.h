#pragma once
// The movie files of a long show for the benchmarks that open one: `count` distinct files, each
// a copy of one of five short encodes, in a scratch folder that goes however the run ends.
// Needs the `ffmpeg` command.

#include "KavioBenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

constexpr int kSourceMovies = 5;

// The process's resident memory in MB.
inline double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// `count` distinct movie files in `folder`: two-second 1920 x 1080 movies at 25 fps with a tone,
// five encodes by FFmpeg, each file a copy of its own (its own inode and page cache, as files of
// a show are).
inline QStringList makeMovies(const QString& folder, int count)
{
    QStringList sources;
    for (int i = 0; i < kSourceMovies; ++i) {
        const QString path = folder + QStringLiteral("/source-%1.mp4").arg(i);
        if (!QFileInfo::exists(path)) {
            const int status = QProcess::execute(
                QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=2"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=2").arg(440 + 110 * i),
                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                 QStringLiteral("ultrafast"), QStringLiteral("-crf"), QStringLiteral("35"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
                 path});
            check(status == 0 && QFileInfo::exists(path), "test movie made with ffmpeg");
        }
        sources << path;
    }
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/movie-%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path))
            check(QFile::copy(sources[i % kSourceMovies], path), "movie file copied");
        paths << path;
    }
    return paths;
}

// The playlist of a saved project holding `movies` in that order: each cue's file, place and
// identity.
inline QVariantMap moviePlaylist(const QStringList& movies)
{
    QVariantMap playlist;
    for (int i = 1; i <= movies.size(); ++i)
        playlist.insert(QString::number(i), QVariantMap{{QStringLiteral("mediaPath"), movies[i - 1]},
                                                        {QStringLiteral("index"), qulonglong(i)},
                                                        {QStringLiteral("uid"), QStringLiteral("m%1").arg(i)}});
    return playlist;
}

// The movies' folder (gigabytes for a long show), gone however the run ends: at the end of its
// scope, at an exit through a failed check (std::exit skips the scope's end) and at a signal that
// ends the process (an interrupt, a crash), whose default action then follows.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = QDir::temp().filePath(QStringLiteral("movie-bench-XXXXXX")).toStdString();
        check(mkdtemp(pattern.data()) != nullptr, "the movies' folder made");
        path_ = pattern;
        std::atexit(remove);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            std::signal(signal, removeAndEnd);
    }
    ~ScratchFolder() { remove(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    QString path() const { return QString::fromStdString(path_); }

private:
    static void remove()
    {
        if (!path_.empty())
            QDir(QString::fromStdString(std::exchange(path_, {}))).removeRecursively();
    }
    static void removeAndEnd(int signal)
    {
        remove();
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    static inline std::string path_;
};
