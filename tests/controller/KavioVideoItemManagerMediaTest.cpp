// Media as the operator brings it: files that cannot be added are named in one alert after the
// add, a cue whose file goes away is marked missing at once, and the chooser that relinks a cue
// names the file it wants. Real cues on files the tests make; the alerts are captured.

#include "ControllerFakes.h"

#include "Support/KavioAlert.h"
#include "MediaFixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The folder and its files go away with the fixture, before the members of the base fixture are
// destroyed.
struct MediaFixture : ControllerFixture {
    QTemporaryDir media;
    // One entry per alert, in order of arrival, as "message | informative text"; the tests compare
    // against that joined form.
    QStringList alerts;

    MediaFixture()
    {
        connected();
        // Set after connected(), so an alert raised during that call is not recorded here. The
        // default answer also matters: the relink test counts on it to accept the offer to relink
        // the other file.
        KavioAlert::setAnswerer([this](const KavioAlertSpec& spec) {
            alerts << spec.messageText + QStringLiteral(" | ") + spec.informativeText;
            return KavioAlertAnswer{};
        });
    }
    // The answerer captures this fixture, so it must be cleared before the fixture dies, or a
    // later alert would append to a destroyed list.
    ~MediaFixture() { KavioAlert::setAnswerer({}); }

    // Qt picks the image format from the suffix, so the name must end in one it can write, such as
    // .png.
    QString picture(const QString& name)
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = media.filePath(name);
        image.save(path);
        return path;
    }
    // Tests delete their media, so they get a copy and the shared fixture file stays. QFile::copy
    // does not overwrite, so each name must be new within the folder.
    QString copyOf(const char* fixture, const QString& name)
    {
        const QString path = media.filePath(name);
        QFile::copy(QString::fromStdString(MediaFixtures::path(fixture)), path);
        return path;
    }
    // The file is flushed and closed when it leaves scope, so the bytes are on disk before the
    // caller uses the path. Empty bytes make a file of zero length.
    QString fileWith(const QString& name, const QByteArray& bytes)
    {
        QFile file(media.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    // File names only, in list order, so expected values do not depend on where the temporary
    // folder lies.
    std::vector<QString> cuePaths() const
    {
        std::vector<QString> paths;
        for (const auto& cue : *controller->items())
            paths.push_back(QFileInfo(cue->mediaPath()).fileName());
        return paths;
    }
};

TEST(KavioVideoItemManagerMedia, FilesThatCannotBeAddedAreNamedInOneAlertAfterTheAdd)
{
    MediaFixture f;
    QByteArray noise(64 * 1024, '\0');
    // A fixed seed gives the same bytes on each run, so the file cannot be taken for media on one
    // run and not on another.
    QRandomGenerator generator(57);
    for (char& byte : noise)
        byte = char(generator.bounded(256));
    // Good and bad files alternate, so the test also shows that a bad file does not stop the ones
    // after it.
    const QStringList chosen{f.copyOf("counter25.mp4", "good.mp4"), f.fileWith("empty.mov", {}),
                             f.picture("still.png"), f.fileWith("noise.mov", noise)};
    ASSERT_TRUE(f.controller->createItemsWithPathes(chosen));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isLoadingCues() && !f.alerts.isEmpty(); }, 60));
    // The condition is never true, so this keeps the main queue running for the full 0.3 seconds.
    DispatchQueue::runMainUntil([] { return false; }, 0.3);  // no second alert follows
    EXPECT_EQ(f.cuePaths(), (std::vector<QString>{"good.mp4", "still.png"}));
    ASSERT_EQ(f.alerts.size(), 1) << f.alerts.join(" || ").toStdString();
    const QString alert = f.alerts.first();
    EXPECT_TRUE(alert.startsWith(QStringLiteral("2 files could not be added"))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(QStringLiteral("empty.mov: the file is empty"))) << alert.toStdString();
    EXPECT_TRUE(alert.contains(QStringLiteral("noise.mov: it is no movie, picture or sound file Kavio can read")))
        << alert.toStdString();

    // Nothing to add at all: the alert comes all the same.
    f.alerts.clear();
    // chosen[1] is empty.mov. The call returns false when no file can be added, where the mixed
    // list above returned true.
    EXPECT_FALSE(f.controller->createItemsWithPathes({chosen[1]}));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.alerts.isEmpty(); }, 10));
    EXPECT_TRUE(f.alerts.first().startsWith(QStringLiteral("1 file could not be added | empty.mov: the file is empty")))
        << f.alerts.first().toStdString();
}

TEST(KavioVideoItemManagerMedia, ACueWhoseFileGoesAwayIsMarkedMissingWithinTwoSeconds)
{
    MediaFixture f;
    const QStringList files{f.copyOf("counter25.mp4", "movie.mp4"), f.picture("still.png")};
    std::vector<std::shared_ptr<KavioVideoItem>> cues;
    for (const QString& path : files) {
        cues.push_back(f.controller->createItemWithPath(path));
        ASSERT_TRUE(cues.back());
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cues.back()->isReady(); }, 60)) << path.toStdString();
        // The starting state is checked, so a missing mark seen later must come from the removal.
        ASSERT_FALSE(cues.back()->isMissing());
    }
    for (const QString& path : files)
        ASSERT_TRUE(QFile::remove(path));
    // Both files are already gone when the wait starts, so the two cues share one limit of 2
    // seconds.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cues[0]->isMissing() && cues[1]->isMissing(); }, 2.0))
        << "movie missing: " << cues[0]->isMissing() << ", still missing: " << cues[1]->isMissing();
}

// Media moved together: relinking one missing cue offers the others found in the same folder,
// and one answer relinks them all.
TEST(KavioVideoItemManagerMedia, RelinkingOneFileOffersTheOthersInItsFolder)
{
    MediaFixture f;
    const QStringList files{f.copyOf("counter25.mp4", "opening.mp4"), f.picture("logo.png"), f.picture("ending.png")};
    for (const QString& path : files) {
        const auto cue = f.controller->createItemWithPath(path);
        ASSERT_TRUE(cue);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady(); }, 60)) << path.toStdString();
    }
    const auto cues = f.controller->items();
    // The movie and the logo are copied to a folder of their own (as from another disk) and
    // the originals go; the ending is gone for good.
    const QDir moved(f.media.filePath("moved"));
    ASSERT_TRUE(QDir().mkpath(moved.path()));
    ASSERT_TRUE(QFile::copy(files[0], moved.filePath("opening.mp4")));
    ASSERT_TRUE(QFile::copy(files[1], moved.filePath("logo.png")));
    for (const QString& path : files)
        ASSERT_TRUE(QFile::remove(path));
    // The offer concerns missing cues, so all three must be marked before the relink starts.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        return std::all_of(cues->begin(), cues->end(), [](const auto& cue) { return cue->isMissing(); });
    }, 10));

    f.alerts.clear();
    f.controller->replaceItemWithChosenPath((*cues)[0], moved.filePath("opening.mp4"));
    // Of the two other missing files only logo.png is in the moved folder, so the count is 1 and
    // ending.png is not named. The alert is checked without running the queue, so it must come
    // before the call returns.
    EXPECT_EQ(f.alerts, QStringList{"Relink 1 more missing file from the same folder? | Found in " + moved.path() +
                                    ":\nlogo.png"});
    // The list is fetched again, so the checks see it as the relink left it.
    const auto now = f.controller->items();
    ASSERT_EQ(now->size(), 3u);
    EXPECT_EQ((*now)[0]->mediaPath(), moved.filePath("opening.mp4"));
    EXPECT_EQ((*now)[1]->mediaPath(), moved.filePath("logo.png"));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !(*now)[0]->isMissing() && !(*now)[1]->isMissing(); }, 30));
    EXPECT_TRUE((*now)[2]->isMissing());
}

TEST(KavioVideoItemManagerMedia, TheRelinkChooserNamesTheFileItWants)
{
    // A native dialog is no Qt widget that the poll below could find and cancel. The attribute
    // holds for the whole process, so it outlasts this test.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    MediaFixture f;
    const QString path = f.copyOf("counter25.mp4", "opening.mp4");
    const auto cue = f.controller->createItemWithPath(path);
    ASSERT_TRUE(cue);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady(); }, 60));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isMissing(); }, 10));

    // The real chooser, read and cancelled as the operator would.
    QString title, folder;
    QTimer poll;
    // replaceMedia() does not return while the chooser is open, so the timer must already be
    // running; it fires inside the chooser's own event loop. If no chooser appears, title and
    // folder stay empty and the checks fail.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = chooser->windowTitle();
            folder = chooser->directory().absolutePath();
            chooser->reject();
        }
    });
    poll.start(50);
    // The count is compared with its value just before the call, so changes counted while the cue
    // was set up do not matter.
    const int unsaved = f.app->unsavedChanges;
    cue->replaceMedia();
    poll.stop();
    EXPECT_EQ(title, QStringLiteral("Where is \u201copening.mp4\u201d?"));
    EXPECT_EQ(folder, QFileInfo(f.media.path()).absoluteFilePath());
    EXPECT_TRUE(cue->isMissing()) << "a cancelled chooser changes nothing";
    EXPECT_EQ(f.app->unsavedChanges, unsaved) << "nor marks the project changed";
    EXPECT_EQ(f.controller->items()->size(), 1u);
}

}  // namespace
