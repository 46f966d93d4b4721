#pragma once
// KavioSingleInstance: one program per user. A program started with project files while another
// runs hands the files to the running one over a local socket in the user's runtime folder and
// ends without a window; the running one opens each file as the platform's open request does
// (the save question first, then the load).
//
// The socket lives at socketPath(), so each user (and each test, with its own runtime folder)
// has its own. Main thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;

class KavioSingleInstance : public QObject {
public:
    explicit KavioSingleInstance(QObject* parent = nullptr);
    ~KavioSingleInstance() override;

    // "$XDG_RUNTIME_DIR/kavio-instance" (Qt's runtime location).
    static QString socketPath();
    // Sends the files, as absolute paths, to the running program and waits for it to take them
    // (at most `timeoutMs`). Answers false when no program answers: this one is the only one.
    static bool handOver(const QStringList& files, int timeoutMs = 5000);
    // Takes hand-overs from now on: each file received goes to `open`, on the main thread, once
    // the sender has been answered. A socket left by a program that ended is replaced. Answers
    // false (logged) when the socket cannot be made; the program then runs on its own.
    bool listen(std::function<void(const QString& path)> open);

private:
    QLocalServer* server_ = nullptr;
    std::function<void(const QString&)> open_;
};
