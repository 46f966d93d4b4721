// The demo of `make run`, made by scripts/make-demo-media as the Makefile makes it: every cue is
// in the show with its sound on and its own length, new cues start with their sound on, the
// movies hold a keyframe every second as real media does, and the script warns of nothing.

#include "KeyedArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DemoMedia, TheDemoShowKeepsEveryCueWithItsSoundOnItsLengthAndAKeyframeASecond)
{
    QTemporaryDir build;
    ASSERT_TRUE(QDir(build.path()).mkpath(QStringLiteral("app")));
    ASSERT_TRUE(QFile::link(QStringLiteral(KAVIO_MAKE_DEMO), build.filePath(QStringLiteral("app/kavio-make-demo"))));
    QProcess script;
    script.setProcessChannelMode(QProcess::SeparateChannels);
    script.start(QStringLiteral(KAVIO_SOURCE_DIR "/scripts/make-demo-media"), {build.path()});
    ASSERT_TRUE(script.waitForFinished(240000));
    const QString errors = QString::fromLocal8Bit(script.readAllStandardError());
    ASSERT_EQ(script.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("kavio-make-demo: warning"))) << errors.toStdString();

    QFile show(build.filePath(QStringLiteral("demo/Demo.kavio2")));
    ASSERT_TRUE(show.open(QIODevice::ReadOnly));
    const auto project = KeyedArchive::unarchiveDictionary(show.readAll());
    ASSERT_TRUE(project);
    // New cues start with their sound on: a sound file added to the demo is heard.
    EXPECT_EQ(project->value(QStringLiteral("preferences")).toMap().value(QStringLiteral("defaultToggleAudio")),
              QVariant(true));
    const QVariantMap playlist = project->value(QStringLiteral("playlistData")).toMap();
    ASSERT_EQ(playlist.size(), 4);
    const struct {
        const char* file;
        bool sound;
        double seconds;
    } expected[] = {{"Opening.mp4", true, 10.0}, {"Still.png", false, 0.0}, {"Bars.mp4", true, 8.0}, {"Tone.wav", true, 6.0}};
    for (int i = 0; i < 4; ++i) {
        const QVariantMap cue = playlist.value(QString::number(i + 1)).toMap();
        const auto& want = expected[i];
        EXPECT_EQ(QFileInfo(cue.value(QStringLiteral("mediaPath")).toString()).fileName(), QLatin1String(want.file));
        if (!want.sound)
            continue;
        EXPECT_TRUE(cue.value(QStringLiteral("soundbutton")).toBool()) << want.file;
        // Measured and normalised as the program does a new cue: the tones sit below -18 dBFS.
        EXPECT_GT(cue.value(QStringLiteral("volume")).toDouble(), 1.0) << want.file;
        // The media's own length: a cue without its sound was saved with the default 2 s.
        EXPECT_NEAR(cue.value(QStringLiteral("duration")).toDouble(), want.seconds, 0.1) << want.file;
    }

    // A locate into a movie decodes from the keyframe before it: from the cue's start, were its
    // first the only one.
    for (const char* movie : {"Opening.mp4", "Bars.mp4"}) {
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                                                "frame=pts_time", "-of", "csv=p=0", build.filePath("demo/" + QLatin1String(movie))});
        ASSERT_TRUE(probe.waitForFinished(60000)) << movie;
        std::vector<double> keyframes;
        for (const QString& line : QString::fromLatin1(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            keyframes.push_back(line.section(',', 0, 0).toDouble());
        ASSERT_GT(keyframes.size(), 1u) << movie << ": one keyframe";
        for (std::size_t i = 1; i < keyframes.size(); ++i)
            EXPECT_LE(keyframes[i] - keyframes[i - 1], 1.0 + 1e-3) << movie << ": keyframes at " << keyframes[i - 1] << " s and " << keyframes[i] << " s";
    }
}

}  // namespace
