/*
 * Passes the project files of a second start to the running program over a Unix stream socket. The
 * second start calls `handOver`, which blocks until it is answered or a step times out; when that
 * gives false, the program can call `listen` and become the receiver. From then on the event loop
 * drives everything: each accepted connection gets its own notifier and `FileListReader`, and
 * `readFrom` feeds the reader until the list is whole or the connection fails. It then answers a
 * whole list and queues the callbacks.
 */
#include "Shell/KavioSingleInstance.h"

#include "Log.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One message a way: the sender's file list, then the receiver's one-byte answer.
constexpr char kTaken = 'K';

// The socket's address; false when the path does not fit one.
bool addressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    // A name as long as the field is refused too, because the terminating zero needs a byte. That
    // zero comes from clearing the struct below; `listen` relies on it when it passes `sun_path`
    // to `unlink` and `chmod`.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

// A stream socket connected to `path`, or -1 when nothing listens there.
int connectTo(const QString& path, int flags = 0)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until `fd` is ready for `events`, within what is left of the step's time.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each turn, so a signal that interrupts `poll()` does not lengthen the
        // wait. Past the deadline it is clamped to 0, which still checks once without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, events, 0};
        const int n = ::poll(&ready, 1, int(std::max<long>(0, left.count())));
        // An error or hang-up alone also wakes `poll()`, but does not count as ready.
        if (n > 0)
            return (ready.revents & events) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// The most one connection may send: far more than any list of paths a start is given.
constexpr qsizetype kMaxHandOverBytes = qsizetype(1) << 20;

}  // namespace

// The file list as QDataStream writes a QStringList (a 32-bit count, then each string as a 32-bit
// byte length and its UTF-16 units), taken as it arrives: each item is decoded once, when its last
// byte comes, and only the bytes of the item under way are held.
class KavioSingleInstance::FileListReader {
public:
    enum class State { More, Whole, Refused };

    State append(const char* data, qsizetype size)
    {
        // Counts every byte of the connection, also those already decoded and dropped from
        // `pending_`, so the limit holds for the whole message.
        received_ += size;
        if (received_ > kMaxHandOverBytes)
            return State::Refused;
        pending_.append(data, size);
        qsizetype at = 0;
        const auto number = [&] {
            return qFromBigEndian<quint32>(pending_.constData() + at);
        };
        State state = State::More;
        // Example: the list with only "/a" is 12 bytes: count 1, length 4, two UTF-16 units. If 10
        // arrive first, the count is taken and 6 bytes stay, fewer than the 8 the item needs; `at`
        // has not passed the length, so the next call reads it again.
        while (state == State::More) {
            const qsizetype left = pending_.size() - at;
            if (!count_) {
                if (left < 4)
                    break;
                count_ = number();
                at += 4;
                // Larger counts take a 64-bit form no bounded list needs.
                if (*count_ >= 0xFFFFFFFEu)
                    state = State::Refused;
            } else if (quint32(files_.size()) == *count_) {
                // Tested before the next length is awaited, since a finished list has no more
                // bytes coming. An empty list ends here after its first 4 bytes.
                state = State::Whole;
            } else {
                if (left < 4)
                    break;
                const quint32 length = number();
                // Must come before the check for odd lengths, which would refuse this marker.
                if (length == 0xFFFFFFFFu) {  // a null string
                    files_ << QString();
                    at += 4;
                    continue;
                }
                if (length % 2 != 0 || qint64(length) > kMaxHandOverBytes) {
                    state = State::Refused;
                    break;
                }
                if (left < 4 + qsizetype(length))
                    break;
                QString file;
                // Borrows the bytes without a copy, which holds because `pending_` is not changed
                // until the loop is over. The item starts at its length, as the stream expects to
                // read that itself.
                QDataStream item(QByteArray::fromRawData(pending_.constData() + at, 4 + qsizetype(length)));
                item >> file;
                files_ << file;
                at += 4 + qsizetype(length);
            }
        }
        pending_.remove(0, at);
        return state;
    }

    const QStringList& files() const { return files_; }

private:
    QByteArray pending_;
    qsizetype received_ = 0;
    std::optional<quint32> count_;
    QStringList files_;
};

KavioSingleInstance::KavioSingleInstance(QObject* parent) : QObject(parent) {}

KavioSingleInstance::~KavioSingleInstance()
{
    // `server_` is set only when `listen` succeeds, so an object that failed to listen never
    // removes the socket of another program.
    if (server_ < 0)
        return;
    ::close(server_);
    ::unlink(QFile::encodeName(path_).constData());
}

QString KavioSingleInstance::socketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/kavio-instance");
}

bool KavioSingleInstance::handOver(const QStringList& files, int timeoutMs)
{
    // Non-blocking, so that `send()` takes what fits and returns, and `waitFor` bounds the
    // waiting.
    const int fd = connectTo(socketPath(), SOCK_NONBLOCK);
    if (fd < 0)
        return false;
    QStringList absolute;
    // The running program may have another working directory, where a relative path would name a
    // different file.
    for (const QString& file : files)
        absolute << QFileInfo(file).absoluteFilePath();
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << absolute;
    // Each call starts a fresh deadline: `timeoutMs` limits one wait, not the whole hand-over.
    const auto step = [timeoutMs] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs); };
    bool taken = false;
    qsizetype sent = 0;
    while (sent < message.size() && waitFor(fd, POLLOUT, step())) {
        // MSG_NOSIGNAL turns a receiver that has gone into an error return; otherwise SIGPIPE
        // would end this program.
        const ssize_t n = ::send(fd, message.constData() + sent, std::size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        sent += std::max<ssize_t>(n, 0);
    }
    char answer = 0;
    if (sent == message.size() && waitFor(fd, POLLIN, step()))
        taken = ::read(fd, &answer, 1) == 1 && answer == kTaken;
    ::close(fd);
    return taken;
}

bool KavioSingleInstance::listen(std::function<void(const QString& path)> open, std::function<void()> orderFront)
{
    open_ = std::move(open);
    orderFront_ = std::move(orderFront);
    const QString path = socketPath();
    sockaddr_un address;
    if (!addressOf(path, address)) {
        KLOG_WARN("no hand-over socket, its path is too long; project files opened later start another Kavio: {}",
                  path.toStdString());
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const auto bound = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    bool made = fd >= 0 && bound();
    // A socket nobody answers on was left by a program that ended.
    if (fd >= 0 && !made && errno == EADDRINUSE) {
        // The address being in use only shows that the path exists, so a connection attempt
        // decides. It has to precede the `unlink`: removing a live socket's path would leave its
        // program listening where no later start could find it.
        if (const int live = connectTo(path); live >= 0) {
            ::close(live);
            ::close(fd);
            KLOG_WARN("another Kavio takes the project files handed over: {}", path.toStdString());
            return false;
        }
        ::unlink(address.sun_path);
        made = bound();
    }
    // Only this user may hand files over.
    if (!made || ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        KLOG_WARN("no hand-over socket, project files opened later start another Kavio: {}: {}", path.toStdString(),
                  std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    server_ = fd;
    path_ = path;
    accepting_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, [this] {
        // Takes every connection that is waiting; the listening socket is non-blocking, so the
        // loop ends with an error instead of hanging when none is left.
        for (int connection; (connection = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            auto* notifier = new QSocketNotifier(connection, QSocketNotifier::Read, this);
            // Owned by the lambda below, so the reader lives between calls of `readFrom` and goes
            // when the notifier is deleted.
            auto reader = std::make_shared<FileListReader>();
            connect(notifier, &QSocketNotifier::activated, this,
                    [this, connection, notifier, reader] { readFrom(connection, notifier, *reader); });
        }
    });
    return true;
}

void KavioSingleInstance::readFrom(int connection, QSocketNotifier* notifier, FileListReader& reader)
{
    char buffer[4096];
    ssize_t n = 0;
    FileListReader::State state = FileListReader::State::More;
    // Stops as soon as the list is whole rather than at the end of the stream, since the sender
    // keeps its side open while it waits for the answer.
    while (state == FileListReader::State::More && (n = ::read(connection, buffer, sizeof buffer)) > 0)
        state = reader.append(buffer, n);
    if (state == FileListReader::State::More && (n < 0 && (errno == EAGAIN || errno == EINTR)))
        return;  // more to come
    // Switched off at once because the descriptor is closed below while the notifier lives on
    // until the event loop deletes it. Deleting it here would destroy it inside its own signal,
    // along with `reader`.
    notifier->setEnabled(false);
    notifier->deleteLater();
    if (state == FileListReader::State::Whole) {
        // The sender is answered first: opening may ask the save question.
        [[maybe_unused]] const ssize_t sent = ::send(connection, &kTaken, 1, MSG_NOSIGNAL);
        // Runs after this function has closed the connection, hence the copy of the list. With
        // `this` as context, the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [this, files = reader.files()] {
            KLOG_INFO("another start of Kavio: this one comes forward");
            orderFront_();
            for (const QString& file : files) {
                KLOG_INFO("project handed over by another start: {}", file.toStdString());
                open_(file);
            }
        });
    } else if (state == FileListReader::State::Refused) {
        KLOG_WARN("a project hand-over was refused: it is no file list of at most {} bytes", kMaxHandOverBytes);
    } else {
        KLOG_WARN("a project hand-over ended before its file list was whole");
    }
    ::close(connection);
}
