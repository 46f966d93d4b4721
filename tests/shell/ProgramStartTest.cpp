// The program's start on a machine whose JACK server is stopped or hung and where no PulseAudio
// answers: libjack's open waits for ever for such a server, and the start-up, which asks it for
// sound and for MIDI, once waited with it, the window never shown.

#include "JackTestServer.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramStart, AHungJackServerWithNoPulseAudioStillOpensTheWindowAndPlaysSoundNowhere)
{
    std::string reason;
    if (!JackTestServer::ensureRunning(&reason)) GTEST_SKIP() << reason;
    ProgramRun run;
    QProcessEnvironment environment = run.process.processEnvironment();
    environment.remove(QStringLiteral("KAVIO_AUDIO_BACKEND"));
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + run.folder.filePath(QStringLiteral("no-pulse")));
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QString::fromStdString(JackTestServer::serverName()));
    run.process.setProcessEnvironment(environment);
    JackTestServer::hang(true);
    run.start();
    const bool started = run.waitForLog("Kavio started");
    JackTestServer::hang(false);
    EXPECT_TRUE(started) << run.log.toStdString();
    EXPECT_TRUE(run.log.contains("the JACK server did not answer")) << run.log.toStdString();
    EXPECT_TRUE(run.waitForLog("audio backend: null")) << run.log.toStdString();
    EXPECT_TRUE(run.terminate());
}

}  // namespace
