// A show of 4K movies closed, by a new project and by opening a small show: the program lets go
// of the closed show's players, frames and textures, and holds about what a fresh start on the
// small show holds.

#include "EndToEndShow.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

constexpr int kBigCues = 8;

// Half a second of a 4K movie at 25 fps, fast to make and to decode.
bool makeBigMovie(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.5 -c:v libx264 -preset ultrafast"
                                 " -pix_fmt yuv420p " + name);
}

}  // namespace

TEST(ClosedShowMemory, ClosingAShowOfFourKMoviesLetsGoOfItsMemory)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const std::string big = MediaFixtures::madePath("big4k.mp4", makeBigMovie);
    ASSERT_FALSE(big.empty());
    QVariantMap playlist;
    for (int i = 1; i <= kBigCues; ++i) {
        // Each cue its own file, as a show's movies are.
        const QString copy = QDir(run.env.dir.path()).filePath(QStringLiteral("Big%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(big), copy));
        playlist.insert(QString::number(i), cueRecord(i, copy.toStdString(), 0));
    }
    QVariantMap bigProject = showProject(run.media);
    bigProject.insert("playlistData", playlist);
    const QString bigPath = QDir(run.env.dir.path()).filePath("Big.kavio2");
    writeProjectFile(bigPath, bigProject);

    const QString small = run.launchShow();
    ASSERT_FALSE(HasFatalFailure());
    waitFor([] { return false; }, 2.0);
    const long fresh = residentMegabytes();

    run.app().loadProjectWithURL(bigPath);
    ASSERT_TRUE(waitFor([&] { return run.app().projectURL() == bigPath && !run.app().isLoadingProject(); }, 120));
    ASSERT_TRUE(waitFor([&] { return run.everyCueSettled(); }, 120));
    waitFor([] { return false; }, 3.0);
    const long open = residentMegabytes();

    // The closed show's decoders may end a while after the close on a loaded machine: what they
    // held is let go when they do.
    const auto settledNear = [&] {
        long now = 0;
        waitFor([&] { return (now = residentMegabytes()) <= fresh + 50; }, 15.0);
        return now;
    };
    run.app().newProject();
    ASSERT_TRUE(waitFor([&] { return run.controller().items()->empty(); }, 30));
    waitFor([] { return false; }, 2.0);
    const long closed = settledNear();

    run.app().loadProjectWithURL(small);
    ASSERT_TRUE(waitFor([&] { return run.app().projectURL() == small && !run.app().isLoadingProject(); }, 120));
    ASSERT_TRUE(waitFor([&] { return run.everyCueSettled(); }, 120));
    waitFor([] { return false; }, 2.0);
    const long reopened = settledNear();
    std::cout << "resident MB: fresh on the small show " << fresh << ", the 4K show open " << open
              << ", after a new project " << closed << ", the small show again " << reopened << "\n";
    EXPECT_LE(closed, fresh + 50);
    EXPECT_LE(reopened, fresh + 50);
}
