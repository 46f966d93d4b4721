#include "Shell/KavioSingleInstance.h"

#include "Log.h"

#include <QDataStream>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace {

// One message a way: the sender's file list, then the receiver's one-byte answer.
constexpr char kTaken = 'K';

}  // namespace

KavioSingleInstance::KavioSingleInstance(QObject* parent) : QObject(parent) {}

KavioSingleInstance::~KavioSingleInstance()
{
    if (server_)
        server_->close();
}

QString KavioSingleInstance::socketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/kavio-instance");
}

bool KavioSingleInstance::handOver(const QStringList& files, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QStringList absolute;
    for (const QString& file : files)
        absolute << QFileInfo(file).absoluteFilePath();
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << absolute;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken;
}

bool KavioSingleInstance::listen(std::function<void(const QString& path)> open)
{
    open_ = std::move(open);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    // A socket nobody answers on was left by a program that ended.
    if (!server_->listen(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            KLOG_WARN("another Kavio takes the project files handed over: {}", path.toStdString());
            return false;
        }
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) {
            KLOG_WARN("no hand-over socket, project files opened later start another Kavio: {}",
                      server_->errorString().toStdString());
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                QDataStream in(socket);
                in.startTransaction();
                QStringList files;
                in >> files;
                if (!in.commitTransaction())
                    return;  // more to come
                socket->putChar(kTaken);
                socket->flush();
                // The sender is answered first: opening may ask the save question.
                QTimer::singleShot(0, this, [this, files] {
                    for (const QString& file : files) {
                        KLOG_INFO("project handed over by another start: {}", file.toStdString());
                        open_(file);
                    }
                });
            });
        }
    });
    return true;
}
