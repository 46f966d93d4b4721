// glimpra-thumbnailer [-s SIZE] INPUT OUTPUT
//
// The freedesktop thumbnailer of project files (glimpra.thumbnailer): writes the snapshot a
// project file stores as a PNG at OUTPUT, scaled down to fit SIZE × SIZE with -s, else at its
// own size, into OUTPUT itself (the caller may hold it open already). Exit 0 only when OUTPUT was
// written; any failure leaves no image (a file the caller made stays, emptied) and says why in
// one line on standard error. Needs no display.

#include "GlimpraPreview.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A file manager waits on its thumbnailers; whatever goes wrong, this one ends in bounded time.
constexpr unsigned kWatchdogSeconds = 10;

// The output being written, for the watchdog to empty or remove (fixed storage: the signal
// handler may touch nothing else).
char g_outputPath[4096];
volatile sig_atomic_t g_outputFd = -1;
volatile sig_atomic_t g_outputCreated = 0;

// Leaves no partial image: a file we made goes, one the caller made is emptied (the caller may
// hold it open, and reads nothing from it then). Async-signal-safe.
void abandonOutput()
{
    const int fd = g_outputFd;
    if (fd < 0)
        return;
    g_outputFd = -1;
    if (g_outputCreated) {
        ::unlink(g_outputPath);
    } else {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);
    }
    ::close(fd);
}

// Standard error as the caller gave it; the libraries' own stderr goes to /dev/null.
int g_errorFd = STDERR_FILENO;

extern "C" void onWatchdog(int)
{
    abandonOutput();
    static const char message[] = "glimpra-thumbnailer: timed out\n";
    [[maybe_unused]] const ssize_t ignored = ::write(g_errorFd, message, sizeof message - 1);
    ::_exit(3);
}

int failWith(const QString& reason, int status = 1)
{
    const QByteArray line = "glimpra-thumbnailer: " + reason.toLocal8Bit().replace('\n', ' ') + '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(g_errorFd, line.constData(), size_t(line.size()));
    return status;
}

// The decoders' warnings (libpng prints some itself) would break the one line a failure leaves.
void silenceLibraries()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0)
        return;
    g_errorFd = saved;
    ::close(null);
}

// Writes `image` as a PNG into `output` itself: a file manager may have opened the output
// before and read the thumbnail back through that descriptor, which a file renamed over it
// would never reach. The PNG is made in memory first, so only writing can fail on the file.
bool writePng(const QImage& image, const QString& output, QString* error)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        *error = QStringLiteral("cannot encode the thumbnail as PNG");
        return false;
    }
    const QByteArray target = QFile::encodeName(output);
    if (size_t(target.size()) >= sizeof g_outputPath) {
        *error = QStringLiteral("the output path is too long");
        return false;
    }
    std::memcpy(g_outputPath, target.constData(), size_t(target.size()) + 1);
    const auto failed = [&] {
        *error = QStringLiteral("cannot write %1: %2").arg(output, QString::fromLocal8Bit(std::strerror(errno)));
        abandonOutput();
        return false;
    };
    g_outputCreated = 1;
    int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        g_outputCreated = 0;
        fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0)
        return failed();
    g_outputFd = fd;
    if (::ftruncate(fd, 0) != 0)
        return failed();
    for (qsizetype done = 0; done < png.size();) {
        const ssize_t wrote = ::write(fd, png.constData() + done, size_t(png.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return failed();
        done += wrote;
    }
    if (::fsync(fd) != 0 && errno != EINVAL)
        return failed();
    // Written and synced: the image is whole on disk whatever close() says.
    g_outputFd = -1;
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGALRM, onWatchdog);
    // A file-size limit then fails the write (EFBIG) instead of killing us half-way through it.
    std::signal(SIGXFSZ, SIG_IGN);
    ::alarm(kWatchdogSeconds);
    silenceLibraries();

    int size = 0;
    int next = 1;
    if (next < argc && std::strcmp(argv[next], "-s") == 0) {
        bool ok = false;
        size = next + 1 < argc ? QByteArray(argv[next + 1]).toInt(&ok) : 0;
        if (!ok || size <= 0)
            return failWith(QStringLiteral("-s needs a size in pixels above 0"));
        next += 2;
    }
    if (argc - next != 2)
        return failWith(QStringLiteral("usage: glimpra-thumbnailer [-s SIZE] INPUT OUTPUT"), 2);
    const QString input = QFile::decodeName(argv[next]);
    const QString output = QFile::decodeName(argv[next + 1]);

    QString error;
    const std::optional<QByteArray> contents = GlimpraPreview::readProjectFile(input, &error);
    if (!contents)
        return failWith(QStringLiteral("%1: %2").arg(input, error));
    const std::optional<QByteArray> png = GlimpraPreview::extractPreviewPng(*contents, &error);
    if (!png)
        return failWith(QStringLiteral("%1: %2").arg(input, error));
    const QImage image = GlimpraPreview::decodePreview(*png, &error);
    if (image.isNull())
        return failWith(QStringLiteral("%1: %2").arg(input, error));
    if (!writePng(GlimpraPreview::fitThumbnail(image, size), output, &error))
        return failWith(error);
    return 0;
}
