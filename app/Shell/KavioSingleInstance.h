#pragma once
// KavioSingleInstance: one program per user. A program started while another runs hands its
// project files (none, when started from a menu) to the running one over a local socket in the
// user's runtime folder and ends without a window; the running one comes forward and opens each
// file as the platform's open request does (the save question first, then the load).
//
// The socket lives at socketPath(), so each user (and each test, with its own runtime folder)
// has its own. A plain Unix stream socket: the message is the file list as a QDataStream writes
// a QStringList (at most 1 MiB; more, or anything else, is refused and logged, the connection
// closed without an answer), the answer one byte. Main thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

class KavioSingleInstance : public QObject {
public:
    explicit KavioSingleInstance(QObject* parent = nullptr);
    // Stops taking hand-overs and removes the socket it made.
    ~KavioSingleInstance() override;

    // "$XDG_RUNTIME_DIR/kavio-instance" (Qt's runtime location).
    static QString socketPath();
    // Sends the files (maybe none), as absolute paths, to the running program and waits for it
    // to take them (at most `timeoutMs` for each step). Answers false when no program answers:
    // this one is the only one.
    static bool handOver(const QStringList& files, int timeoutMs = 5000);
    // Takes hand-overs from now on: on the main thread, once the sender has been answered, each
    // hand-over calls `orderFront`, then `open` with each file received. A socket left by a
    // program that ended is replaced. Answers false (logged) when the socket cannot be made, or
    // another program answers on it; this program then runs on its own.
    bool listen(std::function<void(const QString& path)> open, std::function<void()> orderFront);

private:
    class FileListReader;
    // A sender's connection: its bytes until they hold the whole list.
    void readFrom(int connection, QSocketNotifier* notifier, FileListReader& reader);

    int server_ = -1;
    QString path_;
    QSocketNotifier* accepting_ = nullptr;
    std::function<void(const QString&)> open_;
    std::function<void()> orderFront_;
};
