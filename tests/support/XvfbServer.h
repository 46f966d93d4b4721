#pragma once
// An X server of the window tests' own, with the X screens they ask for ("1920x1080x24", ...),
// each its own desktop (with several, Qt sees screens all named "screen", at (0, 0)).
//
// start() runs `Xvfb -displayfd` under a runtime folder of its own and answers the display
// name (":N"); the server is stopped by its process id when the object goes (or with stop()).
// When Xvfb is missing or does not come up, start() answers an empty name and reason() says why,
// so suites can skip with it.

#include <QString>
#include <QStringList>

#include <sys/types.h>

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    QString start(const QStringList& screens);
    void stop();
    const QString& reason() const { return reason_; }

private:
    pid_t pid_ = -1;
    QString runtimeDir_;
    QString reason_;
};
