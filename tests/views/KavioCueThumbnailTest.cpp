// Cue thumbnails from real media: stills, PDF pages and movies made by the tests.

#include "../controller/ControllerFakes.h"
#include "MediaFixtures.h"

#include "Views/KavioThumbnailView.h"
#include "Views/KavioVideoItemView.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct ThumbnailFixture : ControllerFixture {
    QTemporaryDir media;
    ThumbnailFixture() { connected(); }

    std::shared_ptr<KavioVideoItem> cueFor(const QString& path)
    {
        auto cue = controller->createItemWithPath(path);
        EXPECT_NE(cue, nullptr);
        return cue;
    }
};

TEST(KavioCueThumbnail, AStillShowsInItsRowAndIsCachedWhole)
{
    ThumbnailFixture f;
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString path = f.media.filePath(QStringLiteral("red.png"));
    picture.save(path);
    const auto cue = f.cueFor(path);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return KavioVideoItemView::rowOf(cue) && KavioVideoItemView::rowOf(cue)->thumbnailView->image(); }, 30.0));
    ASSERT_NE(cue->thumbnailImage(), nullptr);
    EXPECT_EQ(cue->thumbnailImage()->size(), QSize(64, 36));
    const QImage shown = *KavioVideoItemView::rowOf(cue)->thumbnailView->image();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
}

TEST(KavioCueThumbnail, ALetterPageIsCachedFittedIntoTheBoxOnWhite)
{
    ThumbnailFixture f;
    const QString path = f.media.filePath(QStringLiteral("letter.pdf"));
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("page"));
    }
    const auto cue = f.cueFor(path);
    cue->generateThumbnail();
    const auto cached = cue->thumbnailImage();
    ASSERT_NE(cached, nullptr);
    EXPECT_NEAR(cached->width(), 125.2, 1.0);
    EXPECT_EQ(cached->height(), 162);
    EXPECT_EQ(cached->pixelColor(5, 150), QColor(Qt::white));
}

TEST(KavioCueThumbnail, AThumbTimePastTheEndTakesTheFirstFrame)
{
    ThumbnailFixture f;
    const auto cue = f.cueFor(QString::fromStdString(MediaFixtures::path("counter25.mp4")));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady() || cue->isMissing(); }, 60.0));
    ASSERT_FALSE(cue->isMissing());
    cue->setThumbTime(MediaTime::makeWithSeconds(0, MediaTime::kCueTimescale));
    cue->generateThumbnail();
    const auto first = cue->thumbnailImage();
    ASSERT_NE(first, nullptr);
    cue->setThumbTime(MediaTime::makeWithSeconds(1.0, MediaTime::kCueTimescale));
    cue->generateThumbnail();
    const auto middle = cue->thumbnailImage();
    cue->setThumbTime(MediaTime::makeWithSeconds(30.0, MediaTime::kCueTimescale));
    cue->generateThumbnail();
    const auto past = cue->thumbnailImage();
    EXPECT_EQ(first->size(), QSize(216, 162)) << "fitted into the thumbnail box";
    EXPECT_NE(*middle, *first);
    EXPECT_EQ(*past, *first);
}

// Every kind of picture is kept at the thumbnail's size, never at its own: a huge still is
// decoded at that size, a poster-sized page rendered at it, a movie frame scaled to it. The row
// keeps a picture of its own tile's size.
TEST(KavioCueThumbnail, EveryKindIsKeptAtTheThumbnailSize)
{
    ThumbnailFixture f;
    const QString still = f.media.filePath(QStringLiteral("wide.png"));
    {
        QImage picture(9000, 3000, QImage::Format_Grayscale8);
        picture.fill(200);
        ASSERT_TRUE(picture.save(still));
    }
    const QString poster = f.media.filePath(QStringLiteral("poster.pdf"));
    {
        QPdfWriter writer(poster);
        writer.setPageSize(QPageSize(QPageSize::A0));
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("page"));
    }
    struct Case {
        QString path;
        QSize kept;
    };
    const Case cases[] = {
        {still, {288, 96}},
        {poster, {115, 162}},
        {QString::fromStdString(MediaFixtures::path("counter25.mp4")), {216, 162}},
        {QString::fromStdString(MediaFixtures::path("rotated.mp4")), {121, 162}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto cue = f.cueFor(c.path);
        ASSERT_NE(cue, nullptr);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady() || cue->isMissing(); }, 60.0));
        cue->generateThumbnail();
        const auto kept = cue->thumbnailImage();
        ASSERT_NE(kept, nullptr);
        EXPECT_NEAR(kept->width(), c.kept.width(), 1);
        EXPECT_NEAR(kept->height(), c.kept.height(), 1);
        const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(DispatchQueue::runMainUntil(
            [&] { return cue->rowThumbnail().size() == kept->size() && row->thumbnailView->image(); }, 30.0));
        EXPECT_EQ(row->thumbnailView->image()->size(), row->thumbnailView->size());
    }
}

// A huge still's thumbnail is made while the main thread goes on: its timers answer all along.
TEST(KavioCueThumbnail, AHugeStillsThumbnailIsMadeWhileTheWindowPaints)
{
    ThumbnailFixture f;
    const QString path = f.media.filePath(QStringLiteral("huge.png"));
    {
        QImage picture(12000, 12000, QImage::Format_Grayscale8);
        for (int y = 0; y < picture.height(); ++y)
            std::memset(picture.scanLine(y), y % 256, size_t(picture.width()));
        ASSERT_TRUE(picture.save(path));
    }
    std::shared_ptr<KavioVideoItem> cue;
    int ticksWhileMade = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (cue && !cue->thumbnailImage())
            ++ticksWhileMade;
    });
    timer.start(5);
    cue = f.cueFor(path);
    ASSERT_NE(cue, nullptr);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->thumbnailImage() != nullptr; }, 120.0));
    EXPECT_GT(ticksWhileMade, 0);
    EXPECT_EQ(cue->thumbnailImage()->size(), QSize(162, 162));
}

TEST(KavioCueThumbnail, AMovieThatCannotGiveAFrameKeepsTheOldPicture)
{
    ThumbnailFixture f;
    const auto cue = f.cueFor(QString::fromStdString(MediaFixtures::path("counter25.mp4")));
    // The picture the movie got when it became ready (made off the main thread: taken once it
    // has landed, so that it cannot land after the one made below).
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->thumbnailImage() != nullptr || cue->isMissing(); }, 60.0));
    const auto kept = cue->thumbnailImage();
    ASSERT_NE(kept, nullptr);
    // The file goes away under the cue.
    cue->setMediaPath(f.media.filePath(QStringLiteral("gone.mp4")));
    cue->generateThumbnail();
    EXPECT_EQ(cue->thumbnailImage(), kept);
}

// A program that ends while a thumbnail is being made ends at once and cleanly: the demo helper
// returns as soon as its last cue is ready, with that cue's page thumbnail still in the making.
// Thumbnails made on after the application object had gone hung or crashed the exit.
TEST(KavioCueThumbnail, AProgramEndingWhileThumbnailsAreMadeEndsCleanly)
{
    QTemporaryDir media;
    QStringList arguments{media.filePath(QStringLiteral("show.kavio2"))};
    for (int i = 0; i < 8; ++i) {
        arguments << media.filePath(QStringLiteral("slides%1.pdf").arg(i));
        QPdfWriter writer(arguments.last());
        writer.setPageSize(QPageSize(QPageSize::A3));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 2000, 1500), Qt::blue);
    }
    for (int run = 0; run < 3; ++run) {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KAVIO_AUDIO_BACKEND"), QStringLiteral("null"));
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(KAVIO_MAKE_DEMO), arguments);
        const bool ended = helper.waitForFinished(60000);
        if (!ended)
            helper.kill();
        ASSERT_TRUE(ended) << "run " << run << " did not end";
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << "run " << run;
        EXPECT_EQ(helper.exitCode(), 0) << "run " << run << ": " << helper.readAllStandardError().right(400).toStdString();
    }
    EXPECT_TRUE(QFile::exists(arguments.first()));
}

}  // namespace
