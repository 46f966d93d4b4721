/*
 * Starts Xvfb with the requested screens and learns its display number through a pipe that the
 * child inherits. A started server and its folder belong to the object until stop(), which start
 * also uses when no number arrives. A process id of -1 means no server.
 */
#include "XvfbServer.h"

#include <QDir>
#include <QStandardPaths>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

XvfbServer::~XvfbServer()
{
    stop();
}

QString XvfbServer::start(const QStringList& screens)
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) {
        reason_ = "Xvfb is not installed";
        return {};
    }
    // A process may run several servers, one after the other or at once.
    static int started = 0;
    runtimeDir_ = QDir::temp().filePath(QString("kavio-xvfb-%1-%2").arg(getpid()).arg(++started));
    QDir().mkpath(runtimeDir_);
    int fds[2];
    if (pipe(fds) != 0) {
        reason_ = "no pipe for Xvfb's display number";
        return {};
    }
    const QByteArray fd = QByteArray::number(fds[1]);
    const QByteArray program = xvfb.toUtf8();
    QList<QByteArray> arguments = {program, "-displayfd", fd};
    // Two screens "1920x1080x24" and "1280x720x24" give -screen 0 1920x1080x24 -screen 1
    // 1280x720x24.
    for (qsizetype n = 0; n < screens.size(); ++n)
        arguments << "-screen" << QByteArray::number(n) << screens[n].toUtf8();
    arguments << "-nolisten" << "tcp";
    // These pointers refer into the byte arrays of arguments, which must stay unchanged until the
    // spawn.
    std::vector<const char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const QByteArray logPath = QDir(runtimeDir_).filePath("xvfb.log").toUtf8();
    posix_spawn_file_actions_addopen(&actions, 2, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawn(&pid_, program.constData(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees end of file if the server exits
    // without answering.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        pid_ = -1;
        reason_ = "Xvfb did not start";
        return {};
    }
    // The server writes its display number once it accepts connections.
    QByteArray number;
    pollfd wait{fds[0], POLLIN, 0};
    // The 20 s limit applies to each wait for a byte, not to the whole number. "99" and a newline
    // become ":99".
    while (poll(&wait, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number.append(c);
    }
    close(fds[0]);
    if (number.isEmpty()) {
        stop();
        reason_ = "Xvfb with the screens " + screens.join(", ") + " did not come up (see " + QString::fromUtf8(logPath) + ")";
        return {};
    }
    return ":" + QString::fromLatin1(number);
}

void XvfbServer::stop()
{
    // The guard keeps -1 away from kill, where it would address every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits without a time limit, so the folder is removed only after the server has exited.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!runtimeDir_.isEmpty())
        QDir(runtimeDir_).removeRecursively();
    runtimeDir_.clear();
}
