// A cue's captions on every output the show plays to, as the preview shows them: a screen output
// and a frame-sharing output of the running program are read back while a captioned movie is
// the current cue.

#include "EndToEndShow.h"

#include "../media/MediaFixtures.h"
#include "PipeWireTestServer.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "Rendering/KavioRenderingSupport.h"
#include "SyphonClient.h"
#include "SyphonServer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A plain blue picture for 4 s: whatever else an output shows is drawn over it.
bool makeBlueMovie(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i color=c=0x0000ff:size=320x240:rate=25:duration=4 -c:v libx264"
                                 " -pix_fmt yuv420p " + name);
}

// Pixels far from the movie's blue in the given rows of `image` (as fractions of its height),
// across the middle half of its width, where a caption stands.
int pixelsOffBlue(const QImage& image, double fromRow, double toRow)
{
    int count = 0;
    for (int y = int(image.height() * fromRow); y < int(image.height() * toRow); ++y)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() > 160 || c.blue() < 120)
                ++count;
        }
    return count;
}

QVariantMap captionedProject(const QString& movie)
{
    const QVariantMap cue{{"mediaPath", movie},       {"mediaType", 0},        {"index", qulonglong(1)},
                          {"uid", "captioned"},       {"subtitletrack", 0},    {"stopatend", true},
                          {"stopatbeginning", true},  {"opacity", 1.0f},       {"collapsed", true}};
    const QVariantMap preferences{{"oscEnableButton", true}, {"loopButton", false}};
    const QVariantMap outputs{{"screensRows", 1}, {"screensCols", 2}, {"renderResolution", "640 x 360"}};
    return {{"playlistData", QVariantMap{{"1", cue}}}, {"preferences", preferences}, {"videoOutputSettings", outputs}};
}

}  // namespace

TEST(ShowCaptions, AScreenAndAFrameSharingOutputShowTheCurrentCuesCaption)
{
    // The session's PipeWire first: the program's frame-sharing output and the test's reader meet there.
    PipeWireTestServer& session = PipeWireTestServer::shared();
    if (!session.isRunning())
        GTEST_SKIP() << session.reason().toStdString();
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const std::string blue = MediaFixtures::madePath("captionblue.mp4", makeBlueMovie);
    ASSERT_FALSE(blue.empty());
    const QString movie = run.env.dir.filePath("Speech.mp4");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(blue), movie));
    QFile srt(run.env.dir.filePath("Speech.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:00:04,000\nHELLO HELLO HELLO\n");
    srt.close();
    const QString project = run.env.dir.filePath("Captions.kavio2");
    writeProjectFile(project, captionedProject(movie));
    run.launch(project);
    if (HasFatalFailure())
        return;
    const auto cue = run.cue(1);
    ASSERT_TRUE(cue && cue->hasCaption()) << "the cue has no caption track selected";
    ASSERT_EQ(run.controller().currentItem(), cue);

    // The second output goes to frame sharing, as the set-up window's Destination does.
    KavioVideoOutputManager& outputs = *run.program().ui->videoOutputManager();
    ASSERT_EQ(outputs.outputObjects().size(), 2u);
    outputs.undoChangeScreen({kFrameSharingScreenName, {}}, 2);
    ASSERT_TRUE(waitFor([&] { return outputs.renderAllowed() && outputs.outputObjects()[1]->syphonServer(); }));
    SyphonClient reader;
    const QString source = outputs.outputObjects()[1]->syphonServer()->name();
    ASSERT_TRUE(reader.connectToServer(source)) << source.toStdString();

    // Frames of the stopped show at the cue's start, where the caption stands: the movie's blue
    // above (the first frames shared may still be the blank ones before it) and more below.
    QImage screen, shared;
    const auto showsMovieAndCaption = [](const QImage& image) {
        return !image.isNull() && pixelsOffBlue(image, 0.1, 0.5) == 0 && pixelsOffBlue(image, 0.6, 1.0) > 0;
    };
    EXPECT_TRUE(waitFor([&] {
        run.output->recordAnotherFrame(5);
        screen = run.output->snapshot();
        shared = reader.newestFrame();
        return showsMovieAndCaption(screen) && showsMovieAndCaption(shared);
    }, 60)) << "screen: " << (screen.isNull() ? -1 : pixelsOffBlue(screen, 0.6, 1.0))
            << " frame sharing: " << (shared.isNull() ? -1 : pixelsOffBlue(shared, 0.6, 1.0));
    QDir().mkpath(KAVIO_SCREENSHOT_DIR);
    screen.save(QDir(KAVIO_SCREENSHOT_DIR).filePath("endtoend-caption-screen.png"));
    shared.save(QDir(KAVIO_SCREENSHOT_DIR).filePath("endtoend-caption-frame-sharing.png"));
    ASSERT_FALSE(screen.isNull() || shared.isNull());
    // Letters, not a wash: the caption's rows hold a fair number of them, and the picture above
    // is the movie's blue.
    for (const QImage* image : {&screen, &shared}) {
        const int area = image->width() / 2 * int(image->height() * 0.4);
        EXPECT_GT(pixelsOffBlue(*image, 0.6, 1.0), area / 200);
        EXPECT_LT(pixelsOffBlue(*image, 0.6, 1.0), area / 2);
        EXPECT_EQ(pixelsOffBlue(*image, 0.1, 0.5), 0);
    }

    // With its captions off the cue's outputs show the movie alone.
    cue->setSelectedCaptionTrack(-1);
    ASSERT_FALSE(cue->hasCaption());
    EXPECT_TRUE(waitFor([&] {
        run.output->recordAnotherFrame(5);
        screen = run.output->snapshot();
        shared = reader.newestFrame();
        return pixelsOffBlue(screen, 0.6, 1.0) == 0 && pixelsOffBlue(shared, 0.6, 1.0) == 0;
    }, 60)) << "the caption stayed";
}
