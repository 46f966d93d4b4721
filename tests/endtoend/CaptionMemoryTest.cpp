// The dense caption file (100 KB whose every swap is a caption of 16 full rows) beside the show's
// first movie: selecting it on the cue keeps the running program within 100 MB of what the same
// show holds without it, while the file is read and once its captions are in.

#include "EndToEndShow.h"

#include "../caption/DenseScc.h"

#include "Cue/KavioVideoItem.h"
#include "NotificationCenter.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

TEST(CaptionMemory, ADenseCaptionFileSelectedOnAMovieCostsWithinAHundredMegabytes)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const QString movie = run.env.dir.filePath("Opening.mp4");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(run.media.movieA), movie));
    QFile scc(run.env.dir.filePath("Opening.scc"));
    ASSERT_TRUE(scc.open(QIODevice::WriteOnly));
    ASSERT_GT(scc.write(denseSccText().toLatin1()), 99'000);
    scc.close();
    QVariantMap root = showProject(run.media);
    QVariantMap playlist = root.value("playlistData").toMap();
    QVariantMap opening = playlist.value("1").toMap();
    opening.insert("mediaPath", movie);
    opening.insert("subtitletrack", -1);  // the show without captions first
    playlist.insert("1", opening);
    root.insert("playlistData", playlist);
    const QString project = run.env.dir.filePath("Opening.kavio2");
    writeProjectFile(project, root);
    run.launch(project);
    if (HasFatalFailure())
        return;
    const auto cue = run.cue(1);
    ASSERT_TRUE(cue);
    ASSERT_EQ(cue->availableCaptions(), QStringList{".scc"});
    ASSERT_FALSE(cue->hasCaption());

    waitFor([] { return false; }, 2.0);
    const long without = residentMegabytes();

    // The track chosen as the inspector's pop-up chooses it; the cue says when its readers are in.
    bool readersIn = false;
    NotificationCenter::defaultCenter().addObserver(&readersIn, kKavioCaptionReadersChangedNotification, cue.get(),
                                                    [&readersIn](const Notification&) { readersIn = true; });
    cue->setSelectedCaptionTrack(0);
    long most = without;
    const bool in = waitFor([&] {
        most = std::max(most, residentMegabytes());
        return readersIn;
    }, 120.0);
    NotificationCenter::defaultCenter().removeObserver(&readersIn);
    ASSERT_TRUE(in) << "the caption file was not read";
    ASSERT_TRUE(cue->hasCaption());
    // The file's first caption stands once both memories are full: 530 pairs at 30000/1001.
    EXPECT_EQ(cue->originalCaptionStartTimeSMTPE().left(8), "00:00:17") << cue->originalCaptionStartTimeSMTPE().toStdString();

    waitFor([&] {
        most = std::max(most, residentMegabytes());
        return false;
    }, 2.0);
    const long with = residentMegabytes();
    std::printf("resident MB: the show %ld, with the dense caption file selected %ld, the most while it was read %ld\n",
                without, with, most);
    EXPECT_LE(with, without + 100);
    EXPECT_LE(most, without + 100);
}
