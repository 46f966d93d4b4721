// The playlist archive: saving, loading in batches behind the sheet, projects written to files
// and read back, media moved next to the project or gone, clearing, and pasting through the
// clipboard. Cues are real: pictures, PDF pages and movies made by the test.

#include "ControllerFakes.h"
#include "NumberedPdf.h"

#include "Controller/KavioCuePasteboard.h"
#include "KeyedArchive.h"
#include "Support/KavioAlert.h"
#include "MediaFixtures.h"
#include "NotificationCenter.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The real controller with three of its actions replaced by notes in a list, so that a test can
// check which were asked for, and in which order, without any clock starting or jumping.
class ArchiveController : public KavioVideoItemManager {
public:
    ArchiveController(UserDefaults& defaults, std::shared_ptr<QVTClockTimeSource> source)
        : KavioVideoItemManager(defaults, std::move(source))
    {
    }
    QStringList steps;
    void switchSyncSourceOnOpen(std::int64_t mode) override { steps << QStringLiteral("syncSource(%1)").arg(mode); }
    void startPlayback() override { steps << QStringLiteral("startPlayback"); }
    void jumpToItem(const std::shared_ptr<KavioVideoItem>& item, bool isRewind) override
    {
        // Notes the file name without its folder, as the folder changes from run to run. The flag
        // appears as 1 or 0, so a rewind to a movie reads "jump(counter25.mp4,1)".
        steps << QStringLiteral("jump(%1,%2)").arg(QFileInfo(item->mediaPath()).fileName()).arg(isRewind);
    }
};

// Adds to the controller fixture a temporary folder for media, which goes away with the fixture,
// and helpers that make files, run a load to its end and read the list back as names.
struct ArchiveFixture : ControllerFixture {
    QTemporaryDir media;
    // The same object as the fixture's controller, kept under its own type so that tests can reach
    // steps.
    std::shared_ptr<ArchiveController> archiveController;

    ArchiveFixture() { connect(); }

    // Puts a new controller with an empty list in place of the present one, on the same defaults
    // and the same app. Tests call it again between saving and loading, which stands for opening
    // the project in a new run. Pointers to the earlier controller taken by a test do not follow.
    void connect()
    {
        archiveController = KavioVideoItemManager::init<ArchiveController>(*defaults);
        controller = archiveController;
        controller->setOutlets(outlets());
        controller->setDelegate(app);
        app->controller = controller;
    }

    QString picture(const QString& name, Qt::GlobalColor colour = Qt::red)
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(colour);
        // The suffix of the name matters: QImage::save() picks the file format from it when none
        // is given.
        const QString path = media.filePath(name);
        image.save(path);
        return path;
    }

    QString pdf(const QString& name, int pages) { return writeNumberedPdf(media.filePath(name), pages); }

    // Runs the load to its end; the block's runs are counted.
    bool load(const QVariant& archive, bool restore, int* blockRuns = nullptr)
    {
        // The block holds a copy of the pointer, so the counter must live until the load has
        // ended; with null the runs go uncounted.
        const bool started = controller->loadWithData(archive, restore, [blockRuns] {
            if (blockRuns)
                ++*blockRuns;
        });
        // A refused load returns false at once. Otherwise the main queue has to be run from here,
        // since the batches are worked off there and isLoadingCues() would never turn false
        // without it.
        return started && DispatchQueue::runMainUntil([this] { return !controller->isLoadingCues(); }, 30);
    }

    // The file names in list order, the form in which most checks compare the list. PDF cues carry
    // their page, as in "three.pdf#2", because their pages share one file.
    QStringList mediaNames() const
    {
        QStringList names;
        for (const auto& cue : *controller->items())
            names << QFileInfo(cue->mediaPath()).fileName() +
                         (cue->isPDF() || cue->pdfPage() > 1 ? QStringLiteral("#%1").arg(cue->pdfPage()) : QString());
        return names;
    }

    // Builds the smallest archive the loader takes: records with nothing but a path, under the
    // keys "1", "2", "3" and so on.
    static QVariantMap archiveOfPaths(const QStringList& paths)
    {
        QVariantMap archive;
        // The key is worked out before the insertion, so the first path gets size 0 plus 1.
        for (const QString& path : paths)
            archive.insert(QString::number(archive.size() + 1), QVariantMap{{"mediaPath", path}});
        return archive;
    }
};

// Twelve cues are needed to tell the two orders apart: up to nine, sorting the keys as text and as
// numbers gives the same list.
TEST(KavioVideoItemManagerArchive, SavesPositionsAsKeysAndLoadsThemInNumericOrder)
{
    ArchiveFixture f;
    QStringList paths;
    for (int i = 1; i <= 12; ++i)
        paths << f.picture(QStringLiteral("p%1.png").arg(i));
    ASSERT_TRUE(f.load(ArchiveFixture::archiveOfPaths(paths), false));
    const QVariantMap saved = f.controller->saveData();
    QStringList keys = saved.keys();
    // A QVariantMap hands its keys out in text order, "1", "10", "11", "12", "2", so they are
    // sorted as numbers before the comparison.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QStringList expectedKeys;
    for (int i = 1; i <= 12; ++i)
        expectedKeys << QString::number(i);
    EXPECT_EQ(keys, expectedKeys);
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(saved.value(QString::number(i)).toMap().value("mediaPath").toString(), paths[i - 1]);

    // Restored into an empty list: "10" comes after "9", not after "1".
    f.connect();
    int runs = 0;
    ASSERT_TRUE(f.load(saved, true, &runs));
    // The block must run once for the whole load, not once for each of its two batches.
    EXPECT_EQ(runs, 1);
    QStringList expectedNames;
    for (int i = 1; i <= 12; ++i)
        expectedNames << QStringLiteral("p%1.png").arg(i);
    EXPECT_EQ(f.mediaNames(), expectedNames);
    EXPECT_FALSE(f.controller->isLoadingProject());
}

// Looks at a load while it is under way, so it calls loadWithData() itself; the fixture's load()
// would come back after the sheet had gone.
TEST(KavioVideoItemManagerArchive, RestoresInBatchesOfTenBehindTheSheet)
{
    ArchiveFixture f;
    QMainWindow window;
    window.resize(480, 320);
    window.show();
    // The outlets are read, changed in one place and set again, so the others stay connected.
    KavioVideoItemManagerOutlets outlets = f.controller->outlets();
    outlets.window = &window;
    f.controller->setOutlets(outlets);

    const QString path = f.picture(QStringLiteral("still.png"));
    QVariantMap archive;
    for (int i = 1; i <= 25; ++i)
        archive.insert(QString::number(i), QVariantMap{{"mediaPath", path}, {"index", qulonglong(i)}});
    f.controller->setIsLoadingProject(true);
    int runs = 0;
    ASSERT_TRUE(f.controller->loadWithData(archive, true, [&runs] { ++runs; }));
    QDialog* sheet = f.controller->loadingWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Twice the number of records: 25 records give 50 steps on the bar.
    EXPECT_EQ(f.controller->loadingProgress()->maximum(), 50);
    // The refused second call must leave the running load alone; the counts of runs and cues
    // further down would show it if it did not.
    EXPECT_FALSE(f.controller->loadWithData(archive, true, {})) << "one load at a time";
    EXPECT_TRUE(sheet->isVisible());
    const QImage shot = sheet->grab().toImage();
    shot.save(QStringLiteral("loading-sheet-screenshot.png"));
    RecordProperty("screenshot", "loading-sheet-screenshot.png");

    // The wait ends with the block's run, and the checks below follow without another turn, so by
    // then the sheet must be closed and the loading flag cleared.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return runs == 1; }, 30));
    // The batches start at records 0, 10 and 20, and the last one holds the remaining five.
    EXPECT_EQ(f.controller->loadingBatchStarts(), (std::vector<std::uint64_t>{0, 10, 20}));
    EXPECT_EQ(f.controller->items()->size(), 25u);
    EXPECT_EQ(f.controller->loadingWindow(), nullptr) << "the sheet ends with the load";
    EXPECT_FALSE(f.controller->isLoadingProject());
}

// Each rebuild of a load links and times only the cues added since the last one (after the
// batches 1, 2, 4, 8... and the last): the list it leaves is the one a rebuild of the whole list
// makes, across every seam, also where batches went by without a rebuild.
TEST(KavioVideoItemManagerArchive, BatchByBatchTheListIsLinkedAndTimedAsAWholeRebuildWould)
{
    // With 25 records there are three batches and each is followed by a rebuild. With 75 there are
    // eight, rebuilt after 1, 2, 4 and 8, so batches 3, 5, 6 and 7 pass without one.
    for (const int count : {25, 75}) {
        SCOPED_TRACE(count);
        ArchiveFixture f;
        const QString path = f.picture(QStringLiteral("still.png"));
        QVariantMap archive;
        for (int i = 1; i <= count; ++i)
            archive.insert(QString::number(i), QVariantMap{{"mediaPath", path}, {"index", qulonglong(i)}});
        ASSERT_TRUE(f.load(archive, true));
        // Rounds up to whole batches: (25 + 9) / 10 is 3 and (75 + 9) / 10 is 8.
        ASSERT_EQ(f.controller->loadingBatchStarts().size(), std::size_t((count + 9) / 10));
        // One line of text for each cue with its index, its neighbours' indexes (-1 for none) and
        // its three times. It reads the list anew at each call, so the same function serves before
        // and after the rebuild.
        const auto state = [&] {
            QStringList lines;
            for (const auto& cue : *f.controller->items())
                lines << QStringLiteral("%1 prev %2 next %3 %4 %5 %6")
                             .arg(cue->index())
                             .arg(cue->prevItem() ? qlonglong(cue->prevItem()->index()) : -1)
                             .arg(cue->nextItem() ? qlonglong(cue->nextItem()->index()) : -1)
                             .arg(cue->originalItemStartSMPTETime(), cue->itemStartSMPTETime(), cue->itemEndSMPTETime());
            return lines;
        };
        const QStringList loaded = state();
        // The lines count from 0 and the cues from 1: loaded[10] is cue 11, the first of the
        // second batch, and must point back to 10 and on to 12.
        ASSERT_EQ(loaded.size(), count);
        EXPECT_TRUE(loaded[10].startsWith(QStringLiteral("11 prev 10 next 12 "))) << loaded[10].toStdString();
        // The seams of batches no rebuild followed: 3 into 4, 5 into 6, 6 into 7.
        if (count == 75)
            for (const int seam : {30, 50, 60})
                EXPECT_TRUE(loaded[seam].startsWith(QStringLiteral("%1 prev %2 next %3 ").arg(seam + 1).arg(seam).arg(seam + 2)))
                    << loaded[seam].toStdString();
        // Rebuilds the whole list in one go. If the steps of the load had left a link or a time
        // different, the lines would no longer match.
        f.controller->buildItemQueue();
        EXPECT_EQ(loaded, state());
    }
}

TEST(KavioVideoItemManagerArchive, EmptyAndUnusableArchivesEndTheLoad)
{
    ArchiveFixture f;
    int runs = 0;
    // Both calls are refused before a load starts, so the block must not run and no sheet may
    // open.
    EXPECT_FALSE(f.load(QVariant(), false, &runs)) << "nothing to load";
    EXPECT_FALSE(f.load(QVariantList{1, 2}, false, &runs)) << "not a dictionary";
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(f.controller->loadingWindow(), nullptr);

    f.controller->setIsLoadingProject(true);
    // An empty dictionary is a valid load of nothing, unlike the two values above: it starts, runs
    // the block and clears the loading flag.
    ASSERT_TRUE(f.load(QVariantMap(), true, &runs));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(f.controller->isLoadingProject());

    // Entries that make no cue are skipped; the PDF's pages come in order, and the entry after
    // the PDF follows its last page.
    QFile broken(f.media.filePath("broken.pdf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file opens like a PDF and then breaks off, so its suffix and its first bytes look right
    // and just reading on shows that it has no pages.
    broken.write("%PDF-1.4\nnot really");
    broken.close();
    // Four of the entries make no cue: one without a path, the broken PDF, one that is no
    // dictionary, and "first", whose picture exists but whose key is not a number.
    const QVariantMap archive{{"1", QVariantMap{{"mediaPath", f.pdf("three.pdf", 3)}}},
                              {"2", QVariantMap{{"mediaPath", f.picture("after.png")}}},
                              {"3", QVariantMap{{"name", "no media path"}}},
                              {"4", QVariantMap{{"mediaPath", broken.fileName()}}},
                              {"5", QStringLiteral("not a record")},
                              {"first", QVariantMap{{"mediaPath", f.picture("keyed.png")}}}};
    ASSERT_TRUE(f.load(archive, false, &runs));
    // The counter goes on from the empty load above, so 2 means one run for this load.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(f.mediaNames(), (QStringList{"three.pdf#1", "three.pdf#2", "three.pdf#3", "after.png"}));
}

// Saves a list, writes it into a keyed archive on disk, reads that back into a new controller and
// saves again; the two sets of records must be the same.
TEST(KavioVideoItemManagerArchive, ProjectFileRoundTripRestoresEveryRecord)
{
    ArchiveFixture f;
    const QString movie = QString::fromStdString(MediaFixtures::path("counter25.mp4"));
    ASSERT_FALSE(movie.isEmpty());
    // The movie is in the list twice, so two cues share one file and their records must still be
    // kept apart.
    ASSERT_TRUE(f.load(ArchiveFixture::archiveOfPaths({movie, f.picture("still.png"), movie}), false));
    ASSERT_EQ(f.controller->items()->size(), 3u);
    const QVariantMap saved = f.controller->saveData();

    const QString project = f.media.filePath("Show.kavio2");
    QFile out(project);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(KeyedArchive::archive(QVariantMap{{"playlistData", saved}}));
    // Closing writes out what is still buffered, so the file is complete when it is opened again
    // below.
    out.close();
    QFile in(project);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const auto root = KeyedArchive::unarchiveDictionary(in.readAll());
    ASSERT_TRUE(root);

    f.connect();
    f.controller->setIsLoadingProject(true);
    ASSERT_TRUE(f.load(root->value("playlistData"), true));
    // The end of the load does not have to mean that the media is ready, so the records are
    // compared after a further wait for the cues.
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
            const auto list = f.controller->items();
            return std::all_of(list->begin(), list->end(), [](const auto& cue) { return cue->isReady(); });
        },
        30));
    const QVariantMap restored = f.controller->saveData();
    ASSERT_EQ(restored.keys(), saved.keys());
    // Compared one by one after the keys, so that a failure names the record that changed.
    for (const QString& key : saved.keys())
        EXPECT_EQ(restored.value(key).toMap(), saved.value(key).toMap()) << "record " << key.toStdString();
}

TEST(KavioVideoItemManagerArchive, MediaMovedIntoFilesIsFoundAndMediaGoneKeepsItsRecords)
{
    ArchiveFixture f;
    const QString elsewhere = f.media.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    // The records point into a folder that exists but holds neither picture.
    const QVariantMap archive{{"1", QVariantMap{{"mediaPath", elsewhere + "/a.png"}, {"index", 1}, {"uid", "A"}}},
                              {"2", QVariantMap{{"mediaPath", elsewhere + "/b.png"}, {"index", 2}, {"uid", "B"}}}};
    QDir().mkpath(f.media.filePath("show/files"));
    // The project's own path is what leads to its "files" folder, so it must be set before the
    // load.
    f.app->project = f.media.filePath("show/Show.kavio2");

    // Gone: missing cues that write their records back unchanged.
    f.controller->setIsLoadingProject(true);
    ASSERT_TRUE(f.load(archive, true));
    ASSERT_EQ(f.controller->items()->size(), 2u);
    for (const auto& cue : *f.controller->items())
        EXPECT_TRUE(cue->isMissing());
    // The whole archive is compared: a missing cue must add nothing to its record and drop nothing
    // from it, or saving a project while a disk is away would lose settings.
    EXPECT_EQ(f.controller->saveData(), archive);

    // Moved into the project's "files" folder: found.
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The same file names as in the records, but in the new folder; the names are the link between
    // the two.
    image.save(f.media.filePath("show/files/a.png"));
    image.save(f.media.filePath("show/files/b.png"));
    f.connect();
    f.controller->setIsLoadingProject(true);
    ASSERT_TRUE(f.load(archive, true));
    ASSERT_EQ(f.controller->items()->size(), 2u);
    for (const auto& cue : *f.controller->items()) {
        EXPECT_FALSE(cue->isMissing());
        // The cue now carries the place where the file was found and no longer the recorded one.
        EXPECT_TRUE(cue->mediaPath().startsWith(f.media.filePath("show/files/")));
    }
}

TEST(KavioVideoItemManagerArchive, AfterAProjectLoadTheSyncSourceAndAutoStartFollowTheDefaults)
{
    ArchiveFixture f;
    f.defaults->setInteger(2, QStringLiteral("playbackmode"));
    f.defaults->setBool(true, QStringLiteral("autoStart"));
    f.controller->handleThingsAfterProjectDataLoaded();
    // The change of source waits in the main queue, so just the start of playback is noted before
    // the queue is run; the full order follows after drainMain().
    EXPECT_EQ(f.archiveController->steps, QStringList{"startPlayback"}) << "the sync source changes later";
    DispatchQueue::drainMain();
    EXPECT_EQ(f.archiveController->steps, (QStringList{"startPlayback", "syncSource(2)"}));
    EXPECT_TRUE(f.controller->canJump());
    EXPECT_GE(f.mtkView->resizes.load(), 1);

    // Following timecode, nothing starts.
    f.archiveController->steps.clear();
    f.defaults->setInteger(0, QStringLiteral("playbackmode"));
    // autoStart is still on, so it is the playback mode of the controller that keeps the show from
    // starting. The default mode is 0 now, and no change of source is noted either.
    f.controller->setPlaybackMode(1);
    f.controller->handleThingsAfterProjectDataLoaded();
    DispatchQueue::drainMain();
    EXPECT_TRUE(f.archiveController->steps.isEmpty());
}

TEST(KavioVideoItemManagerArchive, ClearingWhilePlayingStopsFirstAndRestartsTheNumbering)
{
    ArchiveFixture f;
    ASSERT_TRUE(f.load(ArchiveFixture::archiveOfPaths({f.picture("a.png"), f.picture("b.png")}), false));
    f.app->play.setState(1);
    // Empties the log, so that the first entry read below comes from the clearing and not from the
    // load.
    f.log.take();
    bool done = false;
    f.controller->clearPlaylistWithCompletedHandler([&] { done = true; });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return done; }, 30));
    // The playback toggle must be the first thing logged: cues are not to be taken away under a
    // running show.
    EXPECT_EQ(f.log.take().first(), "app.togglePlay");
    EXPECT_EQ(f.app->play.state(), 0);
    EXPECT_TRUE(f.controller->items()->empty());
    EXPECT_EQ(f.controller->currentItem(), nullptr);
    EXPECT_GE(f.mtkView->clears.load(), 1);
    const auto cue = f.controller->createItemWithPath(f.picture("c.png"));
    ASSERT_TRUE(cue);
    // The new cue gets index 1, so clearing has also started the numbering again instead of
    // carrying on from the two cues before.
    EXPECT_EQ(cue->index(), 1u);
}

// Pastes records whose own indexes, 4 and 7, do not fit the list. The indexes settle the order
// among the pasted cues and not their place in the list.
TEST(KavioVideoItemManagerArchive, PastedRecordsGoAfterTheLastSelectedCueHighestIndexFirst)
{
    ArchiveFixture f;
    ASSERT_TRUE(f.load(ArchiveFixture::archiveOfPaths({f.picture("1.png"), f.picture("2.png"), f.picture("3.png")}), false));
    f.controller->selectItem(f.controller->itemWithIndex(2));
    const QVariantMap four{{"mediaPath", f.picture("four.png")}, {"index", 4}, {"uid", "U4"}};
    const QVariantMap seven{{"mediaPath", f.picture("seven.png")}, {"index", 7}, {"uid", "U7"}};

    // Through the clipboard, as the list view's paste does.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership of the data, hence release(); deleting it here as well would
    // free it twice.
    clipboard->setMimeData(KavioCuePasteboard::mimeDataForRecords({four, seven}, {}).release());
    ASSERT_TRUE(f.controller->canPaste());
    const auto records = KavioCuePasteboard::recordsFromMimeData(clipboard->mimeData());
    ASSERT_TRUE(records);
    f.controller->pasteItemsWithData(*records);
    // Seven first at 2, then four at 2 before it.
    EXPECT_EQ(f.mediaNames(), (QStringList{"1.png", "four.png", "seven.png", "2.png", "3.png"}));
    // Pasted cues get new uids. Keeping the recorded ones would give two cues the same uid when a
    // record is pasted next to its original.
    for (const auto& cue : *f.controller->items())
        EXPECT_FALSE(cue->uid() == "U4" || cue->uid() == "U7");

    clipboard->setText(QStringLiteral("plain text"));
    EXPECT_FALSE(f.controller->canPaste());
    auto wrong = std::make_unique<QMimeData>();
    // The right type with the wrong contents: the archive can be read but holds a list of strings
    // and no records.
    wrong->setData(KavioCuePasteboard::kCuesType, KeyedArchive::archive(QVariantList{"not", "records"}));
    clipboard->setMimeData(wrong.release());
    EXPECT_FALSE(f.controller->canPaste());
    auto garbage = std::make_unique<QMimeData>();
    // The right type again, but bytes that cannot be read as an archive. canPaste() has to look
    // into the data and not just at its type.
    garbage->setData(KavioCuePasteboard::kCuesType, QByteArray("bplist00 garbage"));
    clipboard->setMimeData(garbage.release());
    EXPECT_FALSE(f.controller->canPaste());
}

TEST(KavioVideoItemManagerCreation, TheRecordsMediaTypeChoosesTheKindAndAPageRecordSetsOnlyThePage)
{
    ArchiveFixture f;
    const QString still = f.picture("still.png");
    // The path names a picture, yet the cue becomes a Syphon cue: the record's media type goes
    // before what the file is.
    const auto syphon = f.controller->createItemWithPath(still, QVariantMap{{"mediaType", 2}, {"uid", "S"}});
    ASSERT_TRUE(syphon);
    EXPECT_EQ(syphon->mediaType(), KavioMediaTypeSyphon);
    EXPECT_EQ(f.controller->currentItem(), syphon) << "the first cue becomes current";
    // This is no file path but a fixed name that stands for the kind of cue. No record comes with
    // it, so the controller makes the uid, in upper case.
    const auto browser = f.controller->createItemWithPath("KAVIO_BROWSER");
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->mediaType(), KavioMediaTypeBrowser);
    EXPECT_EQ(browser->uid(), browser->uid().toUpper());
    EXPECT_NE(browser->uid(), syphon->uid());
    EXPECT_EQ(f.controller->currentItem(), syphon);

    const QString pages = f.pdf("pages.pdf", 3);
    // The record holds a page and a name, and just the page may reach the cue.
    const auto page = f.controller->createItemWithPath(pages, QVariantMap{{"KavioItemPDFPageKey", 2}, {"name", "kept out"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pdfPage(), 2u);
    EXPECT_FALSE(page->isSelected());
    EXPECT_NE(page->title(), "kept out");
}

TEST(KavioVideoItemManagerCreation, VettingKeepsMediaAndImagesAndRejectsTheRest)
{
    ArchiveFixture f;
    const auto fixture = [](const char* name) { return QString::fromStdString(MediaFixtures::path(name)); };
    QFile fakeImage(f.media.filePath("text.png"));
    ASSERT_TRUE(fakeImage.open(QIODevice::WriteOnly));
    // Not a picture in spite of its suffix. It is kept all the same, so vetting does not open
    // images to see whether they can be decoded.
    fakeImage.write("not a picture");
    fakeImage.close();
    const QStringList paths{fixture("hap.mov"), fixture("six.wav"), fixture("notmedia.mov"), fakeImage.fileName(),
                            f.media.filePath("absent.mp4")};
    QStringList vetted;
    EXPECT_TRUE(KavioVideoItemManager::preparePathes(paths, [&](const QStringList& kept) { vetted = kept; }));
    // Rejected files leave an empty string in their place, so each position still matches the list
    // that went in.
    EXPECT_EQ(vetted, (QStringList{paths[0], paths[1], "", paths[3], ""}));

    // All rejected: nothing is imported and no undo group is opened; the files are named.
    QStringList alerts;
    // Answers alerts in place of a dialog, which would wait for a click. The answerer refers to
    // the local list, so it has to be taken out again before the test ends.
    KavioAlert::setAnswerer([&](const KavioAlertSpec& spec) {
        alerts << spec.messageText;
        return KavioAlertAnswer{};
    });
    EXPECT_FALSE(f.controller->createItemsWithPathes({paths[2], paths[4]}));
    EXPECT_EQ(f.app->undo.groupingLevel(), 0);
    EXPECT_FALSE(f.controller->isLoadingCues());
    // The alert comes through the main queue after the call has returned, so it has to be waited
    // for.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !alerts.isEmpty(); }, 10));
    KavioAlert::setAnswerer({});
    EXPECT_EQ(alerts, QStringList{"2 files could not be added"});

    // Several files: one undo group, closed when all are ready; one undo takes them all away.
    ASSERT_TRUE(f.controller->createItemsWithPathes({f.picture("a.png"), f.picture("b.png")}));
    // The undo group stays open while the files load. It must be closed by the end of the load, or
    // the undo below could not take both cues away in one step.
    EXPECT_EQ(f.app->undo.groupingLevel(), 1);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isLoadingCues(); }, 30));
    EXPECT_EQ(f.app->undo.groupingLevel(), 0);
    EXPECT_EQ(f.mediaNames(), (QStringList{"a.png", "b.png"}));
    ASSERT_TRUE(f.app->undo.undo());
    EXPECT_TRUE(f.controller->items()->empty());
}

TEST(KavioVideoItemManagerEditing, UndoOfARemovalRestoresAllItsCuesInOneStep)
{
    ArchiveFixture f;
    ASSERT_TRUE(f.load(ArchiveFixture::archiveOfPaths({f.picture("1.png"), f.picture("2.png"), f.picture("3.png")}), false));
    // Forgets the undo steps of the load, so that canUndo() further down speaks for the removal
    // alone.
    f.app->undo.removeAllActions();
    const auto list = f.controller->items();
    f.controller->setCurrentItem(list->at(0));
    bool done = false;
    // Takes the first and the third cue, the first being current, so the test also covers handing
    // the current cue on.
    f.controller->removeItems({list->at(0), list->at(2)}, [&] { done = true; });
    // The cues go one per turn of the event loop behind the sheet, which closes with the last.
    ASSERT_NE(f.controller->loadingWindow(), nullptr);
    EXPECT_EQ(f.controller->loadingWindow()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(f.controller->loadingProgress()->maximum(), 2);
    // Nothing has gone yet when the call returns; the removal starts with the next turns of the
    // event loop.
    EXPECT_EQ(f.controller->items()->size(), 3u);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return done; }, 30));
    EXPECT_EQ(f.controller->loadingWindow(), nullptr);
    EXPECT_EQ(f.mediaNames(), QStringList{"2.png"});
    ASSERT_TRUE(f.controller->currentItem());
    EXPECT_EQ(f.controller->currentItem()->mediaPath(), f.controller->items()->front()->mediaPath())
        << "the cue after the removed current cue takes over";
    EXPECT_EQ(f.app->undo.undoActionName(), "Remove Cue");
    ASSERT_TRUE(f.app->undo.undo());
    // The undo brings both cues back before it returns, without the sheet or the waiting of the
    // removal.
    EXPECT_EQ(f.controller->items()->size(), 3u);
    EXPECT_FALSE(f.app->undo.canUndo()) << "one step";
    ASSERT_TRUE(f.app->undo.redo());
    EXPECT_EQ(f.mediaNames(), QStringList{"2.png"});

    done = false;
    f.controller->removeItems({}, [&] { done = true; });
    // With nothing to remove the handler runs before removeItems() returns, so a caller must not
    // count on it coming later.
    EXPECT_TRUE(done);
    EXPECT_EQ(f.controller->loadingWindow(), nullptr) << "no sheet for nothing to remove";
}

struct EditingFixture : ArchiveFixture {
    EditingFixture()
    {
        QStringList paths;
        for (int i = 1; i <= 5; ++i)
            paths << picture(QStringLiteral("%1.png").arg(i));
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(load(archiveOfPaths(paths), false));
        app->undo.removeAllActions();
    }
    // The index counts from 1 and follows the present order, so after an insertion or a removal
    // the same number can mean another cue.
    std::shared_ptr<KavioVideoItem> at(std::uint64_t index) const { return controller->itemWithIndex(index); }
};

TEST(KavioVideoItemManagerEditing, DuplicatesGoRightBelowTheirOriginalsAllSelected)
{
    EditingFixture f;
    // Two cues that are not neighbours, so that the first copy moves the second original before
    // that one is copied.
    f.controller->selectItems({f.at(2), f.at(5)});
    f.controller->duplicateSelectedItems();
    EXPECT_EQ(f.mediaNames(), (QStringList{"1.png", "2.png", "2.png", "3.png", "4.png", "5.png", "5.png"}));
    QList<std::uint64_t> selected;
    for (const auto& cue : f.controller->selectedItems())
        selected << cue->index();
    // The copies are selected and the originals are not. The copy of 2 stands at 3; it pushes cue
    // 5 to 6, so that one's copy stands at 7.
    EXPECT_EQ(selected, (QList<std::uint64_t>{3, 7}));
    EXPECT_NE(f.at(3)->uid(), f.at(2)->uid());
    EXPECT_EQ(f.app->undo.undoActionName(), "Duplicate Cue");
    ASSERT_TRUE(f.app->undo.undo());
    EXPECT_EQ(f.controller->items()->size(), 5u) << "one step takes both copies away";
}

TEST(KavioVideoItemManagerEditing, TheSeamlessLoopCopyCrossesBackIntoItsOriginal)
{
    EditingFixture f;
    const auto original = f.at(3);
    f.controller->makeSeamlessLoopOfItem(original);
    const auto copy = f.at(4);
    ASSERT_EQ(f.controller->items()->size(), 6u);
    EXPECT_EQ(copy->mediaPath(), original->mediaPath());
    EXPECT_NE(copy->uid(), original->uid());
    // The link is read from the saved record, so the test also shows that it would survive saving:
    // the goto holds the original's uid, and both the goto and the transition are switched on.
    const QVariantMap record = copy->saveData();
    EXPECT_EQ(record.value("gotoitem").toString(), original->uid());
    EXPECT_TRUE(record.value("gotoitemstate").toBool());
    EXPECT_TRUE(record.value("transition").toBool());
    EXPECT_EQ(f.app->undo.undoActionName(), "Make Seamless Loop");
}

TEST(KavioVideoItemManagerEditing, RemovingTheCurrentCueHandsOverToTheNext)
{
    EditingFixture f;
    f.controller->setCurrentItem(f.at(2));
    // Taken before the removal, because afterwards the numbers move up and this cue is at index 2.
    const auto third = f.at(3);
    f.controller->undoRemoveItemWithUID(f.at(2)->uid());
    EXPECT_EQ(f.controller->currentItem(), third);

    // Four cues are left by now, so index 4 is the last one.
    f.controller->setCurrentItem(f.at(4));  // the last cue: the first takes over
    const auto first = f.at(1);
    f.controller->undoRemoveItemWithUID(f.at(4)->uid());
    EXPECT_EQ(f.controller->currentItem(), first);

    f.controller->removeItems({f.at(2), f.at(3)}, {});
    // Waits on the size of the list, as no handler was passed and the cues go over several turns
    // of the event loop.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->items()->size() == 1u; }, 30));
    f.controller->undoRemoveItemWithUID(first->uid());
    EXPECT_TRUE(f.controller->items()->empty());
    EXPECT_EQ(f.controller->currentItem(), nullptr) << "the only cue leaves none current";
    // Without a current cue the two displays still get a full time text; the time left keeps its
    // minus sign even at zero.
    EXPECT_EQ(f.controller->smpteTimeLeftOnCurrentItem(), "-00:00:00:00");
    EXPECT_EQ(f.controller->smpteTimeElapsedOnCurrentItem(), "00:00:00:00");
}

TEST(KavioVideoItemManagerEditing, MixingIsTheAudioStreamersManagers)
{
    ArchiveFixture f;
    EXPECT_FALSE(f.controller->isMixing());
    f.streamers->setIsMixing(true);
    EXPECT_TRUE(f.controller->isMixing());
    // A copy of the outlets with the audio streamers' manager taken out. isMixing() has to cope
    // with that null, because the value is not stored in the controller.
    KavioVideoItemManagerOutlets none = f.controller->outlets();
    none.audioStreamersManager.reset();
    f.controller->setOutlets(none);
    EXPECT_FALSE(f.controller->isMixing()) << "without a manager nothing mixes";
}

// Each cue tells its own time left.
class TimeLeftCue : public FixedLengthCue {
public:
    using FixedLengthCue::FixedLengthCue;
    // Answers with its own uid, so the text tells which cue the controller asked.
    QString timeLeftSMPTE() const override { return "left of " + uid(); }
};

TEST(KavioVideoItemManagerEditing, TimeLeftIsTheArmedNextCuesWhileAFollowOnIsTriggered)
{
    ArchiveFixture f;
    f.controller->setCurrentItem(f.addCues<TimeLeftCue>({250, 100})[0]);
    EXPECT_EQ(f.controller->smpteTimeLeftOnCurrentItem(), "left of c1");
    // The current cue stays the same; this flag alone moves the question on to the next cue.
    f.controller->setShouldTriggerNextItem(true);
    EXPECT_EQ(f.controller->smpteTimeLeftOnCurrentItem(), "left of c2");
}

TEST(KavioVideoItemManagerCreation, ReplacingMissingMediaRestoresTheCuesSettings)
{
    ArchiveFixture f;
    const QVariantMap gone{{"mediaPath", f.media.filePath("gone.mov")}, {"uid", "G"}, {"index", 1},
                           {"cuenotes", "kept notes"}, {"cueid", "A1"}};
    f.controller->setIsLoadingProject(true);
    ASSERT_TRUE(f.load(QVariantMap{{"1", gone}}, true));
    const auto missing = f.controller->items()->front();
    ASSERT_TRUE(missing->isMissing());

    const QString notMedia = QString::fromStdString(MediaFixtures::path("notmedia.mov"));
    QStringList alerts;
    KavioAlert::setAnswerer([&](const KavioAlertSpec& spec) {
        alerts << spec.messageText + " / " + spec.informativeText;
        return KavioAlertAnswer{};
    });
    f.controller->replaceItemWithChosenPath(missing, notMedia);
    KavioAlert::setAnswerer({});
    EXPECT_EQ(alerts, QStringList{"Unsupported codec / Kavio is unable to read the file you selected, sorry."});
    // A file that cannot be read changes nothing: the very same missing cue is still in the list,
    // ready for another try.
    EXPECT_EQ(f.controller->items()->front(), missing);

    const QString movie = QString::fromStdString(MediaFixtures::path("counter25.mp4"));
    f.controller->replaceItemWithChosenPath(missing, movie);
    ASSERT_EQ(f.controller->items()->size(), 1u);
    const auto replaced = f.controller->items()->front();
    // Replacing makes a new cue object and puts it in the old one's place. Notes and cue id come
    // over from the record, while the uid is a new one, so pointers and uids kept from before no
    // longer lead to this cue.
    EXPECT_NE(replaced, missing);
    EXPECT_FALSE(replaced->isMissing());
    EXPECT_EQ(replaced->mediaPath(), movie);
    EXPECT_EQ(replaced->cueNotes(), "kept notes");
    EXPECT_EQ(replaced->cueID(), "A1");
    EXPECT_NE(replaced->uid(), "G");
}

TEST(KavioVideoItemManagerCreation, ReplacingThePlayingCurrentCueReloadsItFromItsStartOnceReady)
{
    ArchiveFixture f;
    const QString movie = QString::fromStdString(MediaFixtures::path("counter25.mp4"));
    const auto cue = f.controller->createItemWithPath(f.picture("before.png"));
    ASSERT_EQ(f.controller->currentItem(), cue);
    f.controller->setIsPlaying(true);
    // Returns before the exchange is done: the old cue stays current until the clock has stopped,
    // and the jump to the new one follows on the main queue.
    f.controller->replaceItemWithMovieAtPath(cue, movie);
    EXPECT_EQ(f.controller->currentItem(), cue) << "the clock stops first";
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.archiveController->steps.isEmpty(); }, 30));
    EXPECT_EQ(f.archiveController->steps, QStringList{"jump(counter25.mp4,1)"});
    EXPECT_TRUE(f.controller->currentItem()->isReady());
}

// A conversion job that records what it is asked and ends when the test says so.
class RecordingTranscoder : public QVTTranscoderInterface, public std::enable_shared_from_this<RecordingTranscoder> {
public:
    explicit RecordingTranscoder(QVTTranscoderRequest r) : request(std::move(r)) {}
    int transcoderType() const override { return type; }
    QString sourcePath() const override { return request.source; }
    QString destinationPath() const override { return request.destination; }
    QVTTranscoderCodec codec() const override { return request.codec; }
    double progress() const override { return progressValue; }
    bool isCancelled() const override { return cancelled; }
    QString failureDescription() const override { return failure; }
    void startTranscode() override { ++starts; }
    void transcodeAudio(const QString& source, const QString& destination) override
    {
        type = 1;
        audioStarts << source + " -> " + destination;
    }
    void cancelTranscode() override { cancelled = true; }
    // The request holds the cue weakly, so this is null once the cue is gone.
    std::shared_ptr<KavioVideoItem> videoItem() const override { return request.item.lock(); }
    // Reports the end from a thread of its own, as a transcoder's queue would; a job that was
    // not cancelled has written its file (the source's bytes stand for the converted ones).
    // A failed job ends cancelled with its reason, as the transcoder's do.
    void finish()
    {
        if (!failure.isEmpty())
            cancelled = true;
        if (!cancelled) {
            // QFile::copy() makes no folders, so the target's folder has to exist first.
            QDir().mkpath(QFileInfo(request.destination).path());
            QFile::copy(request.source, request.destination);
        }
        // The thread holds the job through its own shared pointer, so the job must be owned by
        // one. Joining at once means that the delegate has been called and has returned by the
        // time finish() returns; what the controller does later on the main queue still has to be
        // waited for.
        std::thread([self = shared_from_this()] {
            if (const auto delegate = self->request.delegate.lock())
                delegate->transcodingFinished(self);
        }).join();
    }

    QVTTranscoderRequest request;
    std::atomic<double> progressValue{0.0};
    std::atomic<bool> cancelled{false};
    std::atomic<int> type{10};
    QString failure;
    // Counts video starts. An audio job goes through transcodeAudio() and leaves this at 0, which
    // is how a test tells the two apart.
    int starts = 0;
    QStringList audioStarts;
};

// A controller with a window, four selected cues and a factory that makes recording jobs, so that
// a test decides when and how each conversion ends.
struct ConversionFixture : ArchiveFixture {
    // Converted files go below a home of the test's own.
    QTemporaryDir home;
    // Read while the members are set up, before the constructor's body changes HOME. The variable
    // belongs to the whole process, so the destructor puts it back for the tests that follow.
    QByteArray oldHome = qgetenv("HOME");
    QMainWindow window;
    std::vector<std::shared_ptr<RecordingTranscoder>> jobs;

    ~ConversionFixture() { qputenv("HOME", oldHome); }
    ConversionFixture()
    {
        qputenv("HOME", home.path().toUtf8());
        window.resize(480, 320);
        window.show();
        KavioVideoItemManagerOutlets o = controller->outlets();
        o.window = &window;
        controller->setOutlets(o);
        controller->setTranscoderFactory([this](const QVTTranscoderRequest& request) {
            // The fixture keeps a share of each job, so a test can still finish or look at one
            // after the controller has let go of it.
            jobs.push_back(std::make_shared<RecordingTranscoder>(request));
            return jobs.back();
        });
        // A plain movie, a Hap movie, a ProRes movie and a still.
        QStringList paths;
        for (const char* name : {"counter25.mp4", "hap.mov", "prores.mov"})
            paths << QString::fromStdString(MediaFixtures::path(name));
        paths << picture("still.png");
        EXPECT_TRUE(load(archiveOfPaths(paths), false));
        for (const auto& cue : *controller->items())
            cue->setIsSelected(true);
    }
    QStringList jobNames() const
    {
        QStringList names;
        for (const auto& job : jobs)
            names << QFileInfo(job->destinationPath()).fileName();
        return names;
    }
};

TEST(KavioVideoItemManagerConversion, JobsNameTheirTargetAndSkipCuesAlreadyInItsCodec)
{
    ConversionFixture f;
    const QString folder = KavioVideoItemManager::transcodedVideosDir() + "/";
    f.controller->transcodeSelectedCuesToCodec(10);
    // Two of the four selected cues get no job: the ProRes movie is in the wanted codec already,
    // and the still is no movie. The target's name is the source's with the codec added.
    EXPECT_EQ(f.jobNames(), (QStringList{"counter25_ProRes.mov", "hap_ProRes.mov"}));
    ASSERT_EQ(f.jobs.size(), 2u);
    EXPECT_EQ(f.jobs[0]->destinationPath(), folder + "counter25_ProRes.mov");
    EXPECT_EQ(f.jobs[0]->codec(), QVTTranscoderCodec::ProRes422);
    EXPECT_EQ(f.jobs[0]->sourcePath(), QString::fromStdString(MediaFixtures::path("counter25.mp4")));
    EXPECT_EQ(f.jobs[0]->starts, 1);
    EXPECT_TRUE(f.controller->isTranscoding());
    QDialog* sheet = f.controller->convertWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &f.window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(f.controller->numberOfRowsInConversionTable(), 2);
    EXPECT_EQ(f.controller->conversionTableValue("path", 1), "hap.mov");
    // An unknown column gives an empty text, and so does a row past the end, as on the next line
    // but one: two jobs make rows 0 and 1.
    EXPECT_EQ(f.controller->conversionTableValue("name", 1), "");
    EXPECT_EQ(f.controller->conversionTableValue("path", 2), "");
    f.jobs[1]->progressValue = 0.4;
    f.controller->updateConversionProgress();
    // Runs the main queue until nothing is left in it, so that the sheet shows the new progress
    // when the picture is taken.
    DispatchQueue::runMainUntil([] { return DispatchQueue::drainMain() == 0; }, 10);
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    EXPECT_TRUE(sheet->grab().save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/conversion-sheet.png")));

    // Each converted file goes into its cue, which keeps its in and out points.
    const auto first = f.controller->items()->at(0);
    // Set on the cue while its conversion is running. The converted file comes in a new cue
    // object, which must carry over this point and not the one from the start of the job.
    first->setInTime(MediaTime::make(240, MediaTime::kCueTimescale));
    f.jobs[0]->finish();
    // The end was reported from another thread, and the controller deals with it on the main
    // queue, so the row goes a little later.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->numberOfRowsInConversionTable() == 1; }, 30));
    EXPECT_EQ(f.controller->items()->at(0)->mediaPath(), folder + "counter25_ProRes.mov");
    const auto converted = f.controller->items()->at(0);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return converted->isReady(); }, 30));
    EXPECT_EQ(converted->inTime(), MediaTime::make(240, MediaTime::kCueTimescale));
    EXPECT_NE(f.controller->convertWindow(), nullptr) << "open while a job runs";
    f.jobs[1]->finish();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isTranscoding(); }, 30));
    EXPECT_EQ(f.controller->convertWindow(), nullptr);

    // Drops the finished jobs, so that jobs[0] below is the first of the second round.
    f.jobs.clear();
    for (const auto& cue : *f.controller->items())
        cue->setIsSelected(true);
    f.controller->transcodeSelectedCuesToCodec(20);
    // The converted file is the source now, so its name gains a second ending. hap_ProRes.mov has
    // no job: the recording job copied the source's bytes, so that file is still Hap whatever its
    // name says.
    EXPECT_EQ(f.jobNames(), (QStringList{"counter25_ProRes_HAP.mov", "prores_HAP.mov"}));
    EXPECT_EQ(f.jobs[0]->codec(), QVTTranscoderCodec::Hap);
}

TEST(KavioVideoItemManagerConversion, NothingToConvertShowsNoSheetAndCancelEndsWithTheLastJob)
{
    ConversionFixture f;
    // Selects the cues with nothing to do for this target: those in Hap already and those that are
    // no movies.
    for (const auto& cue : *f.controller->items())
        cue->setIsSelected(cue->isHAP() || cue->mediaType() != KavioMediaTypeMovie);
    f.controller->transcodeSelectedCuesToCodec(20);
    EXPECT_TRUE(f.jobs.empty());
    EXPECT_EQ(f.controller->convertWindow(), nullptr);
    EXPECT_FALSE(f.controller->isTranscoding());

    for (const auto& cue : *f.controller->items())
        cue->setIsSelected(true);
    f.controller->transcodeSelectedCuesToCodec(20);
    ASSERT_EQ(f.jobs.size(), 2u);
    const QStringList before = f.mediaNames();
    // Cancelling just marks the jobs. The sheet and the transcoding state stay until each job has
    // reported its end, as the two finish() calls below show.
    f.controller->cancelConversion();
    EXPECT_TRUE(f.jobs[0]->isCancelled() && f.jobs[1]->isCancelled());
    f.jobs[0]->finish();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->numberOfRowsInConversionTable() == 1; }, 30));
    EXPECT_NE(f.controller->convertWindow(), nullptr);
    f.jobs[1]->finish();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->convertWindow() == nullptr; }, 30));
    EXPECT_FALSE(f.controller->isTranscoding());
    EXPECT_EQ(f.mediaNames(), before) << "a cancelled job's output is not used";
}

TEST(KavioVideoItemManagerConversion, AFailedJobIsToldToTheOperatorAndLeavesTheCueAsItWas)
{
    ConversionFixture f;
    QList<KavioAlertSpec> alerts;
    KavioAlert::setAnswerer([&](const KavioAlertSpec& spec) {
        alerts << spec;
        return KavioAlertAnswer{};
    });
    f.controller->transcodeSelectedCuesToCodec(10);
    ASSERT_EQ(f.jobs.size(), 2u);
    const QStringList before = f.mediaNames();
    // finish() will mark this job as cancelled as well, so the reason is the one thing that sets a
    // failed job apart from one the operator cancelled.
    f.jobs[0]->failure = "the AAC encoder refuses the audio";
    f.jobs[0]->finish();
    f.controller->cancelConversion();
    f.jobs[1]->finish();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isTranscoding() && !alerts.isEmpty(); }, 30));
    // Gives a further alert the chance to come up before they are counted; otherwise one for the
    // cancelled job could arrive unseen.
    DispatchQueue::runMainUntil([] { return DispatchQueue::drainMain() == 0; }, 10);
    KavioAlert::setAnswerer({});
    ASSERT_EQ(alerts.size(), 1) << "the failed job only; a cancelled one is the operator's own doing";
    EXPECT_EQ(alerts[0].messageText, "The file could not be converted.");
    EXPECT_EQ(alerts[0].informativeText, "counter25.mp4: the AAC encoder refuses the audio");
    EXPECT_EQ(f.mediaNames(), before);
}

// Takes the URLs the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // setUrlHandler() calls this by the name "open", so it must remain a slot in a class known to
    // moc, and a new name has to be changed in the string as well.
    void open(const QUrl& url) { opened << url; }
};

TEST(KavioVideoItemManagerConversion, AudioJobsRunInTheSameSheetAndEndWithIt)
{
    ConversionFixture f;
    const auto cue = f.controller->items()->at(0);
    const QString target = KavioVideoItemManager::transcodedVideosDir() + "/counter25-audio.m4a";
    f.controller->transcodeAudioOfItem(cue, target);
    ASSERT_EQ(f.jobs.size(), 1u);
    // The job gets the cue's resolved path, the one under which the file is found, together with
    // the target the caller chose.
    EXPECT_EQ(f.jobs[0]->audioStarts, QStringList{cue->resolvedMediaPath() + " -> " + target});
    EXPECT_EQ(f.jobs[0]->starts, 0) << "an audio job, not a video one";
    EXPECT_EQ(f.jobs[0]->videoItem(), cue);
    EXPECT_TRUE(f.controller->isTranscoding());
    ASSERT_NE(f.controller->convertWindow(), nullptr);
    EXPECT_EQ(f.controller->conversionTableValue("path", 0), "counter25.mp4");
    const QStringList before = f.mediaNames();
    f.jobs[0]->finish();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isTranscoding(); }, 30));
    EXPECT_EQ(f.controller->convertWindow(), nullptr);
    EXPECT_EQ(f.mediaNames(), before) << "the audio goes into the cue; its media stays";
    // The same cue object is still in place, where a video conversion would have put a new one.
    EXPECT_EQ(f.controller->items()->at(0), cue);
}

// The program's own transcoder, through the controller, on a real movie cue.
TEST(KavioVideoItemManagerConversion, ARealConversionPutsTheHapMovieIntoTheCueKeepingItsTiming)
{
    ConversionFixture f;
    f.controller->setTranscoderFactory({});
    // Just the plain movie is converted, as real encoding takes far longer than the recording jobs
    // do.
    for (const auto& cue : *f.controller->items())
        cue->setIsSelected(cue->mediaPath().endsWith("counter25.mp4"));
    const auto cue = f.controller->items()->at(0);
    ASSERT_TRUE(cue->mediaPath().endsWith("counter25.mp4"));
    cue->setInTime(MediaTime::make(240, MediaTime::kCueTimescale));
    f.controller->transcodeSelectedCuesToCodec(20);
    EXPECT_TRUE(f.controller->isTranscoding());
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isTranscoding(); }, 240));
    const auto converted = f.controller->items()->at(0);
    EXPECT_EQ(converted->mediaPath(), KavioVideoItemManager::transcodedVideosDir() + "/counter25_HAP.mov");
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return converted->isReady(); }, 60));
    // Judged by the new file's contents this time: the real transcoder has written it, unlike the
    // copies in the tests above.
    EXPECT_TRUE(converted->isHAP());
    EXPECT_FALSE(converted->isMissing());
    EXPECT_EQ(converted->inTime(), MediaTime::make(240, MediaTime::kCueTimescale));
}

TEST(KavioVideoItemManagerConversion, TheConvertedFilesFolderOpensOnTheDesktop)
{
    ArchiveFixture f;
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    f.controller->openTranscodeDirectory();
    // The handler points at a local object and is registered for the whole program, so it has to
    // go before the recorder does.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(KavioVideoItemManager::transcodedVideosDir())});
}

}  // namespace

#include "KavioVideoItemManagerArchiveTest.moc"
