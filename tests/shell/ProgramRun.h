#pragma once
// The built program run as a process on folders of its own (home, settings, state, runtime),
// offscreen and with no sound server; its console log kept as it comes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

inline constexpr int kGenerousMs = 60000;

// The program on folders of its own; its log (the console's) is kept as it comes.
struct ProgramRun {
    ProgramRun()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = folder.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            environment.insert(QString::fromLatin1(name), path);
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("KAVIO_AUDIO_BACKEND"), QStringLiteral("null"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { log += process.readAll(); });
    }
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString logFolder() const { return folder.filePath(QStringLiteral("XDG_STATE_HOME/Kavio/logs")); }
    void start(const QStringList& arguments = {})
    {
        process.start(QStringLiteral(KAVIO_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    bool waitForLog(const QByteArray& line)
    {
        return QTest::qWaitFor([&] { return log.contains(line) || process.state() == QProcess::NotRunning; },
                               kGenerousMs) &&
               log.contains(line);
    }
    // SIGTERM, then the end of the process: false when it still runs after the timeout.
    bool terminate()
    {
        process.terminate();
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kGenerousMs);
    }

    QTemporaryDir folder;
    QProcess process;
    QByteArray log;
};
