// The program's command line: help and version print and exit without a display and without
// reaching a running copy; an unknown option is refused with the usage.

#include "ProgramRun.h"

#include <gtest/gtest.h>

namespace {

struct Answer {
    int status = -1;
    QByteArray out, err;
};

// The program run to its end with `arguments`, on `run`'s folders.
Answer answerOf(ProgramRun& run, const QStringList& arguments, bool withDisplay)
{
    QProcess process;
    QProcessEnvironment environment = run.process.processEnvironment();
    if (!withDisplay)
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KAVIO_PROGRAM), arguments);
    if (!process.waitForFinished(kGenerousMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

TEST(CommandLine, HelpAndVersionPrintWithoutADisplayAndUnknownOptionsAreRefused)
{
    ProgramRun run;
    struct Case {
        QStringList arguments;
        int status;
        QByteArray out, err;  // expected in each stream
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: kavio [OPTION] [PROJECT-FILE...]", ""},
        {{"-h"}, 0, "--version", ""},
        {{"Show.kavio2", "--help"}, 0, "Usage: kavio", ""},
        {{"--version"}, 0, "Kavio 0.1.0 (", ""},
        {{"-v"}, 0, "Kavio ", ""},
        {{"--frobnicate"}, 2, "", "kavio: unknown option \u201c--frobnicate\u201d\nUsage: kavio"},
        {{"-platform", "offscreen", "-x", "Show.kavio2"}, 2, "", "unknown option \u201c-x\u201d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Answer answer = answerOf(run, c.arguments, false);
        EXPECT_EQ(answer.status, c.status) << answer.err.toStdString();
        EXPECT_TRUE(answer.out.contains(c.out)) << answer.out.toStdString();
        EXPECT_TRUE(answer.err.contains(c.err)) << answer.err.toStdString();
        if (c.status == 0) {
            EXPECT_TRUE(answer.err.isEmpty()) << answer.err.toStdString();
        }
    }
}

TEST(CommandLine, ARunningCopyIsNotAskedToOpenAnOption)
{
    ProgramRun run;
    run.start();
    ASSERT_TRUE(run.waitForLog("Kavio started")) << run.log.toStdString();
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"--version"}, QStringList{"--bogus"}}) {
        const Answer answer = answerOf(run, arguments, true);
        EXPECT_NE(answer.status, -1) << arguments.join(' ').toStdString();
        EXPECT_FALSE(answer.out.isEmpty() && answer.err.isEmpty()) << arguments.join(' ').toStdString();
    }
    // Whatever the copy would open is said on its console: nothing was handed to it.
    QTest::qWait(1000);
    EXPECT_FALSE(run.log.contains("handed over")) << run.log.toStdString();
    EXPECT_FALSE(run.log.contains("could not be opened")) << run.log.toStdString();
    EXPECT_EQ(run.process.state(), QProcess::Running);
}

}  // namespace
