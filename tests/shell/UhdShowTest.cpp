// A show of movies in a folder of their own, as operators run one: every UHD cue gets its
// thumbnail, the window says how many are still being made until the last, and a bundled show
// works on the bundle's copies alone.

#include "MovieShow.h"

#include "../support/CapturedLog.h"
#include "Clock/QVTClock.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioThumbnailView.h"
#include "Views/KavioVideoItemView.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>

#include <limits>

#include <gtest/gtest.h>

namespace {

// 3840 x 2160 at 25 fps for 3 s, one key frame: the thumbnail's frame at 2 s is the 51st decoded
// from it, as in a camera's long groups of pictures.
bool makeUhdMovie(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=3 -c:v libx264 -preset "
                                 "ultrafast -g 250 -b:v 400k -pix_fmt yuv420p " + name);
}

// `count` copies of `movie`, Big1.mp4 …, in `folder`/big.
QStringList makeBigMovies(const QString& folder, int count, const QString& movie)
{
    QDir(folder).mkpath(QStringLiteral("big"));
    QStringList files;
    for (int n = 1; n <= count; ++n) {
        files << QStringLiteral("%1/big/Big%2.mp4").arg(folder).arg(n);
        EXPECT_TRUE(QFile::copy(movie, files.constLast()));
    }
    return files;
}

// The files the process holds open, by the paths the system gives them now.
QStringList openFiles()
{
    QStringList paths;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        paths << QFileInfo(fds.filePath(fd)).symLinkTarget();
    return paths;
}

}  // namespace

TEST(UhdShow, EveryCueOfEightGetsItsThumbnail)
{
    CapturedLog log(spdlog::level::warn);
    const QString uhd = QString::fromStdString(MediaFixtures::madePath("uhd25.mp4", makeUhdMovie));
    MovieShow show([&](const QString& folder) { return makeBigMovies(folder, 8, uhd); }, 2.0);
    for (std::size_t n = 0; n < show.cues->size(); ++n) {
        const auto& cue = (*show.cues)[n];
        EXPECT_TRUE(DispatchQueue::runMainUntil(
            [&] {
                const auto* row = KavioVideoItemView::rowOf(cue);
                return row && row->thumbnailView->image() && cue->thumbnailImage();
            },
            120))
            << "cue " << n + 1 << " has no thumbnail";
    }
    EXPECT_EQ(log.count("cannot generate thumbnail"), 0);
}

TEST(UhdShow, TheWindowSaysHowManyThumbnailsAreStillBeingMadeUntilTheLast)
{
    const QString uhd = QString::fromStdString(MediaFixtures::madePath("uhd25.mp4", makeUhdMovie));
    MovieShow show([&](const QString& folder) { return makeBigMovies(folder, 4, uhd); }, 2.0);
    const QWidget& window = show.program.ui->window();
    auto* said = window.findChild<QLabel*>(QStringLiteral("preparingLabel"));
    ASSERT_NE(said, nullptr);
    auto* busy = said->parentWidget()->findChild<QProgressBar*>();
    ASSERT_NE(busy, nullptr);
    const auto everyCueHasItsThumbnail = [&] {
        return std::all_of(show.cues->begin(), show.cues->end(), [](const auto& cue) {
            const auto* row = KavioVideoItemView::rowOf(cue);
            return row && row->thumbnailView->image();
        });
    };
    // What the window says, each change once, until the last thumbnail is in its row: the
    // movies are silent, so thumbnails alone.
    QStringList texts;
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
            const QString now = said->isVisibleTo(&window) ? said->text() : QString();
            if (texts.isEmpty() || texts.constLast() != now)
                texts << now;
            EXPECT_EQ(busy->isVisibleTo(&window), !now.isEmpty()) << now.toStdString();
            return everyCueHasItsThumbnail();
        },
        120));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return said->isHidden() && busy->isHidden(); }, 10))
        << said->text().toStdString();
    texts.removeAll(QString());
    ASSERT_FALSE(texts.isEmpty()) << "the window never said thumbnails were being made";
    // The count only falls (the show made before the open may still have some asked for).
    const QRegularExpression counted(QStringLiteral("^Generating (\\d+) thumbnails?\\.\\.\\.$"));
    int last = std::numeric_limits<int>::max();
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = counted.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        EXPECT_LT(match.captured(1).toInt(), last) << texts.join(QLatin1String(" | ")).toStdString();
        last = match.captured(1).toInt();
    }
}

TEST(UhdShow, ABundledShowReadsOnlyTheCopies)
{
    // Small movies: what matters is which file each reader opens.
    const QString movie = QString::fromStdString(MediaFixtures::path("counter25.mp4"));
    MovieShow show([&](const QString& folder) { return makeBigMovies(folder, 3, movie); }, 2.0);
    const QString originals = show.env.dir.filePath(QStringLiteral("big"));
    // The current cue and the next hold their players open on the originals.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return (*show.cues)[0]->hasOpenPlayers() && (*show.cues)[1]->hasOpenPlayers(); }, 30));

    const QString bundle = show.env.dir.filePath(QStringLiteral("Gala"));
    show.env.panelAnswers = {bundle};
    chooseFromMenuBar(show.program.ui->window(), QStringLiteral("File"), QStringLiteral("Bundle Project…"));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !show.env.alerts.isEmpty(); }, 60));
    EXPECT_EQ(show.env.alerts, QStringList{QStringLiteral("The project was bundled.")});

    // The originals go away: a show moved to its bundle never needs them again.
    CapturedLog log;
    ASSERT_TRUE(QDir(originals).rename(originals, show.env.dir.filePath(QStringLiteral("gone"))));
    const QString gone = show.env.dir.filePath(QStringLiteral("gone"));
    const auto onOriginals = [&] { return openFiles().filter(gone).size(); };
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return onOriginals() == 0 && show.controller->canJump(); }, 20))
        << openFiles().filter(gone).join(QLatin1Char(' ')).toStdString();

    // Each cue plays from its copy.
    const AppDelegateOutlets& o = show.program.app().outlets();
    for (std::size_t n = 0; n < show.cues->size(); ++n) {
        if (n > 0)
            show.click(o.nextItemButton);
        ASSERT_TRUE(show.becomesCurrent(n));
        const double start = show.controller->masterClock()->clockTime();
        show.click(o.playButton);
        EXPECT_TRUE(DispatchQueue::runMainUntil(
            [&] { return show.controller->isPlaying() && show.controller->masterClock()->clockTime() > start + 0.5; }, 20))
            << "cue " << n + 1;
        show.click(o.playButton);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !show.controller->isPlaying() && show.controller->canJump(); }, 20));
    }
    for (const auto& cue : *show.cues) {
        EXPECT_TRUE(cue->mediaPath().startsWith(bundle + QStringLiteral("/files/"))) << cue->mediaPath().toStdString();
        EXPECT_FALSE(cue->isMissing());
    }
    EXPECT_EQ(onOriginals(), 0);
    EXPECT_EQ(log.count(originals.toStdString()), 0);
    EXPECT_EQ(log.count(gone.toStdString()), 0);
    EXPECT_EQ(log.count("preroll gave up"), 0);
}
