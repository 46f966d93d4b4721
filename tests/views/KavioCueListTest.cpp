// The cue list on real widgets: a real controller, cues with their rows, the list view in a
// scroll area on the display; the model is checked after each action.

#include "../controller/ControllerFakes.h"
#include "ViewsTestSupport.h"

#include "Controller/KavioCuePasteboard.h"
#include "KeyedArchive.h"
#include "Support/KavioPlainButton.h"
#include "Support/KavioPlainPopUpButton.h"
#include "Interfaces/KavioAudioMeterInterface.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorTagButton.h"
#include "Views/KavioImageView.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioThumbnailView.h"
#include "Views/KavioVideoItemStateView.h"
#include "Views/KavioVideoItemView.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Joins a shown cue list to the base fixture's controller in both directions: the list gets the
// controller through its outlets, and the controller gets the list through its own. Tests then act
// with mouse and key events and read the result from the controller, the rows or the undo manager.
struct CueListFixture : ControllerFixture {
    QScrollArea area;
    std::shared_ptr<KavioItemsView> list;  // a handle: the scroll area owns the widget
    std::vector<std::shared_ptr<FixedLengthCue>> cues;

    // Both sets of outlets are in place before the cues load their rows. The last rearrange comes
    // after the window is exposed, so the rows are laid out for the size the area really has.
    explicit CueListFixture(int count = 8)
    {
        connected();
        auto* view = new KavioItemsView;
        area.setWidget(view);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The deleter does nothing because the scroll area deletes the widget it was given; an
        // ordinary shared_ptr would delete it a second time.
        list = std::shared_ptr<KavioItemsView>(view, [](KavioItemsView*) {});
        KavioItemsView::Outlets o;
        o.manager = controller;
        o.scrollArea = &area;
        list->setOutlets(o);
        // The outlets are read, changed in one field and set back whole, so whatever the base
        // fixture put in the other fields stays.
        KavioVideoItemManagerOutlets outlets = controller->outlets();
        outlets.itemsView = list;
        controller->setOutlets(outlets);
        app->controller = controller;
        // The round brackets matter: they make `count` entries of 250, where braces would make a
        // list of two numbers. A count of 0 gives no cues, which the tests of an empty list rely
        // on.
        cues = addCues(std::vector<std::int64_t>(std::size_t(count), 250));
        for (const auto& cue : cues)
            cue->loadNib();
        area.resize(300, 400);
        area.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
        controller->rearrangeItemsWithAnimation(false);
    }
    // Members go in reverse order, the cues, the list handle and then the area, and the base
    // fixture last, so the widget is deleted while the base fixture still stands.
    ~CueListFixture() { list.reset(); }

    // Takes 1 up to the number of cues, unchecked. It counts in the order of creation, not the
    // present order of the list: after a move, row(3) is still the row of c3, wherever that now
    // stands.
    KavioVideoItemView* row(int index) const { return KavioVideoItemView::rowOf(cues[std::size_t(index - 1)]); }
    // Gives the positions in the order selectedItems() has them, and the tests compare them as
    // ordered lists, so a selection made in the order 7, 3 must still read 3 before 7.
    QList<std::uint64_t> selected() const
    {
        QList<std::uint64_t> indexes;
        for (const auto& item : controller->selectedItems())
            indexes << item->index();
        return indexes;
    }
    // The point is in the row's own coordinates, so the same one serves for each row, however far
    // down the list it stands.
    void click(int index, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(row(index), Qt::LeftButton, modifiers, QPoint(150, 15));
    }
    // Sends the press straight to the list, so the test does not depend on which window has the
    // focus. The event is handled before the call returns, and no release follows. Tests of typed
    // cue numbers must pass `text` as well as the key.
    void key(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(list.get(), &press);
    }
};

TEST(KavioCueList, RowsStackInListOrderAndTheListGrowsButNeverShrinks)
{
    CueListFixture f(5);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_NE(f.row(i), nullptr);
        EXPECT_EQ(f.row(i)->parentWidget(), f.list.get());
        EXPECT_EQ(f.row(i)->geometry(), QRect(0, (i - 1) * 90, f.list->width(), 90));
        EXPECT_EQ(f.row(i)->indexField->text(), QString::number(i));
    }
    // That is 465 pixels for five rows, more than the 400 of the area, so the room below the last
    // row is the list's own and not just the viewport's.
    EXPECT_GE(f.list->height(), 5 * 90 + 15);
    // With rows of 90, y = 100 falls in the second row (90 to 179) and y = 20 in the first.
    EXPECT_TRUE(f.list->itemRowContainsPoint(f.cues[1], QPointF(10, 100)));
    EXPECT_FALSE(f.list->itemRowContainsPoint(f.cues[1], QPointF(10, 20)));

    const int grown = f.list->height();
    bool removed = false;
    // Removal ends later, on the main queue, and tells so through the callback; the checks below
    // have to wait for it.
    f.controller->removeItems({f.cues[3], f.cues[4]}, [&removed] { removed = true; });
    ASSERT_TRUE(DispatchQueue::runMainUntil([&removed] { return removed; }, 30.0));
    f.controller->rearrangeItemsWithAnimation(false);
    // The fixture's `cues` still holds the removed cue, so its row can be asked for here and the
    // same cue put back below.
    EXPECT_FALSE(f.row(4)->isVisible());
    EXPECT_EQ(f.list->height(), grown);
    // Positions count from 1, so 4 puts the cue behind the three that stayed. Its old row is
    // expected back in the list, under the same parent and visible again.
    f.controller->insertItem(f.cues[3], 4);
    f.controller->buildItemQueue();
    f.controller->rearrangeItemsWithAnimation(false);
    EXPECT_EQ(f.row(4)->parentWidget(), f.list.get());
    EXPECT_TRUE(f.row(4)->isVisible());
}

// A long list fills and shows only the rows near its visible part; a row filled late shows its
// cue as it is by then, and rows left far behind are hidden but keep what they show.
TEST(KavioCueList, RowsAreFilledAsTheyComeNearTheVisiblePart)
{
    // Thirty rows of 90 make 2700 pixels in an area 400 high, so the last row starts at 2610, far
    // from the visible part.
    CueListFixture f(30);
    // Both halves are needed: a row that was filled and then left behind still has its subviews,
    // and only its visibility tells it from one on show.
    const auto filled = [&](int i) { return f.row(i)->hasSubviews() && f.row(i)->isVisible(); };
    EXPECT_TRUE(filled(1));
    EXPECT_FALSE(f.row(30)->hasSubviews());
    EXPECT_TRUE(f.row(30)->isHidden());
    // A row has its place before it is filled; otherwise the list's height and scroll range would
    // be wrong until the user reached the end.
    EXPECT_EQ(f.row(30)->geometry(), QRect(0, 29 * 90, f.list->width(), 90));

    // These changes reach a cue whose row has no subviews yet. Nothing can be shown at this
    // moment, so the row must take number, tag and collapsed height from the cue when it is
    // filled.
    const auto& last = f.cues[29];
    last->setCueID(QStringLiteral("Z9"));
    last->setColorTag(10);
    last->collapse();
    f.controller->rearrangeItemsWithAnimation(false);
    QScrollBar* bar = f.area.verticalScrollBar();
    // The scroll bar reports its new value before setValue() returns, and the row has to be filled
    // within that call: no event loop runs before the next check.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(filled(30));
    EXPECT_EQ(f.row(30)->indexField->text(), QStringLiteral("Z9"));
    EXPECT_FALSE(f.row(30)->colorTagButton->isHidden());
    EXPECT_EQ(f.row(30)->height(), KavioVideoItemView::kCollapsedHeight);
    EXPECT_EQ(f.row(30)->stateView->height(), KavioVideoItemView::kCollapsedHeight);
    EXPECT_TRUE(f.row(1)->isHidden());
    // Keeping the subviews is what lets row 1 come back below with its number still in place.
    EXPECT_TRUE(f.row(1)->hasSubviews());

    bar->setValue(0);
    EXPECT_TRUE(filled(1));
    EXPECT_EQ(f.row(1)->indexField->text(), QStringLiteral("1"));
}

TEST(KavioCueList, ClicksSelectPlainShiftRangeAndCtrlToggle)
{
    CueListFixture f;
    f.click(7);
    EXPECT_EQ(f.selected(), QList<std::uint64_t>{7});
    // The range runs from the last plain click, 7, back to 3, so it must also work upwards.
    f.click(3, Qt::ShiftModifier);
    EXPECT_EQ(f.selected(), QList<std::uint64_t>({3, 4, 5, 6, 7}));
    f.click(5, Qt::ControlModifier);
    EXPECT_EQ(f.selected(), QList<std::uint64_t>({3, 4, 6, 7}));
    // Cue 1 joins last but is expected first, because the selection reads in list order and not in
    // the order of the clicks.
    f.click(1, Qt::ControlModifier);
    EXPECT_EQ(f.selected(), QList<std::uint64_t>({1, 3, 4, 6, 7}));
    f.click(2);
    EXPECT_EQ(f.selected(), QList<std::uint64_t>{2});

    // A click on the empty part of the list clears the selection.
    QTest::mouseClick(f.list.get(), Qt::LeftButton, {}, QPoint(100, f.list->height() - 5));
    // Eight rows end at 720 and the list is at least 15 pixels longer, so a click 5 above its
    // bottom misses the last row. The clearing is waited for, as it need not happen within the
    // click.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.selected().isEmpty(); }, 30.0));
}

TEST(KavioCueList, RightClickSelectsTheCueAloneAndOpensItsMenu)
{
    CueListFixture f(4);
    // Cue 1 is selected first so that the final {3} shows the old selection was replaced and not
    // added to.
    f.click(1);
    QMenu* shown = nullptr;
    // An open menu can hold the right press in an event loop of its own. The timer still fires
    // there, notes the menu and closes it, so the press can return.
    auto* closer = new QTimer(&f.area);
    QObject::connect(closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Kept only to be compared with null afterwards; the menu itself may be gone by then.
            shown = menu;
            menu->close();
        }
    });
    closer->start(20);
    QTest::mousePress(f.row(3), Qt::RightButton, {}, QPoint(150, 15));
    closer->stop();
    EXPECT_NE(shown, nullptr);
    EXPECT_EQ(f.selected(), QList<std::uint64_t>{3});
}

TEST(KavioCueList, DoubleClickLoadsOnlyOnTheInternalClock)
{
    CueListFixture f(3);
    f.controller->setPlaybackMode(1);
    QTest::mouseDClick(f.row(2), Qt::LeftButton, {}, QPoint(150, 15));
    // Runs what the double click may have queued, so a load that was merely late would still be
    // caught by the next check.
    DispatchQueue::drainMain();
    EXPECT_NE(f.controller->currentItem(), f.cues[1]);
    // The click itself is still recorded in this mode; only the loading is left out.
    EXPECT_EQ(f.controller->lastClickedItem(), f.cues[1]);
}

// Each case starts with cue 2 of four selected. Shift with an arrow extends from there, so down
// gives {2, 3} and up gives {1, 2}.
TEST(KavioCueList, KeyTable)
{
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QList<std::uint64_t> selectedAfter;
        std::size_t countAfter;
        // Whether the transport counts as playing at the moment the key arrives; it is reset right
        // after the key.
        bool beforePlaying;
    } cases[] = {
        {"shift down grows", Qt::Key_Down, Qt::ShiftModifier, {2, 3}, 4, false},
        {"shift up grows", Qt::Key_Up, Qt::ShiftModifier, {1, 2}, 4, false},
        {"down alone does nothing", Qt::Key_Down, {}, {2}, 4, false},
        {"ctrl backspace removes", Qt::Key_Backspace, Qt::ControlModifier, {}, 3, false},
        {"ctrl delete removes", Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier, {}, 3, false},
        {"delete alone does nothing", Qt::Key_Delete, {}, {2}, 4, false},
        {"ctrl delete while playing does nothing", Qt::Key_Delete, Qt::ControlModifier, {2}, 4, true},
        {"escape clears", Qt::Key_Escape, {}, {}, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that neither a removed cue nor an undo step is carried
        // over to the next.
        CueListFixture f(4);
        f.click(2);
        f.controller->setIsPlaying(c.beforePlaying);
        f.key(c.key, c.modifiers);
        f.controller->setIsPlaying(false);
        // Removal goes a cue per event-loop turn.
        DispatchQueue::runMainUntil([&] { return f.controller->items()->size() == c.countAfter; }, 30.0);
        // Where nothing is to be removed the wait above is met from the start, as the count is
        // already 4, and the checks read the state right after the key.
        EXPECT_EQ(f.selected(), c.selectedAfter);
        EXPECT_EQ(f.controller->items()->size(), c.countAfter);
        // Only the removing cases end with three cues, so the count tells when an undo step must
        // exist. Changing the selection must not leave one.
        EXPECT_EQ(f.app->undo.canUndo(), c.countAfter == 3);
    }
}

TEST(KavioCueList, TypedCueNumbersCommitAfterAPause)
{
    // Twelve cues make "1", "2" and "12" all valid numbers, so the selection shows which of them
    // was committed.
    CueListFixture f(12);
    f.cues[4]->setCueID(QStringLiteral("A1"));
    // 1 then, after the commit, 2: cue 1, then cue 2.
    f.key(Qt::Key_1, {}, QStringLiteral("1"));
    // Waiting for the selection is also the pause: once cue 1 is selected its number is committed,
    // and the following 2 starts a new one instead of making 12.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.selected() == QList<std::uint64_t>{1}; }, 30.0));
    f.key(Qt::Key_2, {}, QStringLiteral("2"));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.selected() == QList<std::uint64_t>{2}; }, 30.0));
    // "12" within the pause: the cue at position 12.
    f.key(Qt::Key_1, {}, QStringLiteral("1"));
    // Sent without a turn of the event loop in between, so no timer can commit the 1 alone.
    f.key(Qt::Key_2, {}, QStringLiteral("2"));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.selected() == QList<std::uint64_t>{12}; }, 30.0));
    // Letters are upper-cased: "a1" finds A1.
    f.key(Qt::Key_A, {}, QStringLiteral("a"));
    f.key(Qt::Key_1, {}, QStringLiteral("1"));
    // Cue 5 carries the number A1. Had the two keys been taken apart, the 1 alone would have
    // selected cue 1.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.selected() == QList<std::uint64_t>{5}; }, 30.0));
}

TEST(KavioCueList, DroppedFilesAndFoldersGiveTheirPlayablePathsInOrder)
{
    CueListFixture f(1);
    QTemporaryDir tree;
    // Makes an empty file and returns its full path. As the files have no content, a movie counts
    // as playable here by its name alone.
    const auto touch = [&](const QString& name) {
        QFile file(tree.filePath(name));
        file.open(QIODevice::WriteOnly);
        return tree.filePath(name);
    };
    QDir(tree.path()).mkpath(QStringLiteral("folder/sub"));
    const QString b = touch(QStringLiteral("folder/b.mov"));
    const QString bigC = touch(QStringLiteral("folder/C.mov"));
    touch(QStringLiteral("folder/a.txt"));
    touch(QStringLiteral("folder/sub/x.mov"));
    const QString clipTarget = touch(QStringLiteral("clip.mov"));
    // The link has no suffix of its own, so it can be known as a movie only through the file it
    // points to.
    QFile::link(clipTarget, tree.filePath(QStringLiteral("clip")));
    QFile::link(tree.filePath(QStringLiteral("folder")), tree.filePath(QStringLiteral("folderlink")));
    // The target is not created anywhere in this test, so the link leads nowhere.
    QFile::link(tree.filePath(QStringLiteral("gone.mov")), tree.filePath(QStringLiteral("dangling")));
    const QString alias = touch(QStringLiteral("x.mov alias"));
    const QString text = touch(QStringLiteral("notes.txt"));
    const auto url = [&](const QString& name) { return QUrl::fromLocalFile(tree.filePath(name)); };

    const QStringList paths = f.list->pathsForDroppedURLs(
        {url("folder"), url("clip"), url("dangling"), url("x.mov alias"), url("notes.txt"),
         QUrl(QStringLiteral("https://example.org/a.mov")), url("folderlink")});
    // The folder gives b.mov before C.mov, so upper and lower case do not matter for the order;
    // a.txt is dropped and folder/sub is not entered. A link to a file keeps its own path, while
    // the link to the folder gives the paths in the real folder, so b and C come a second time:
    // repeats are kept.
    EXPECT_EQ(paths, QStringList({b, bigC, tree.filePath("clip"), alias, b, bigC}));

    // Acceptance is a quicker question than the list of paths: the first URL answers it. In the
    // fourth case a movie follows a text file, and the drop is still refused.
    const struct {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    } firsts[] = {
        {"folder with a movie", {url("folder")}, true},
        {"link to a movie", {url("clip")}, true},
        {"alias-named movie", {url("x.mov alias")}, true},
        {"text first decides", {url("notes.txt"), url("clip.mov")}, false},
        {"dangling link", {url("dangling")}, false},
        {"web address", {QUrl(QStringLiteral("https://example.org/a.mov"))}, false},
        {"folder without playable entries", {url("folder/sub/../../notes.txt")}, false},
    };
    for (const auto& c : firsts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.list->acceptsDroppedURLs(c.urls), c.accepted);
    }
    (void)text;
    // While a transcoding runs nothing is accepted.
    f.controller->setIsTranscoding(true);
    EXPECT_FALSE(f.list->acceptsDroppedURLs({url("folder")}));
}

TEST(KavioCueList, CopyAndPasteThroughTheClipboard)
{
    CueListFixture f(4);
    // Cues 1, 2 and 4 leave a gap, so the three records must come from the selection and not from
    // a range.
    f.click(1);
    f.click(2, Qt::ControlModifier);
    f.click(4, Qt::ControlModifier);
    f.list->copy();
    const auto records = KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData());
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->size(), 3);
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(KavioCuePasteboard::kSummariesType));
    EXPECT_TRUE(f.list->canPaste());

    // Garbage or an empty list under the cue type: paste is refused.
    for (const QByteArray& bytes : {QByteArray("garbage"), QByteArray()}) {
        // Made with new and not deleted here, because the clipboard takes ownership of the data
        // set on it.
        auto* data = new QMimeData;
        data->setData(KavioCuePasteboard::kCuesType, bytes);
        QApplication::clipboard()->setMimeData(data);
        EXPECT_FALSE(f.list->canPaste());
    }
    // release() gives up the smart pointer's hold, since the clipboard becomes the owner. Unlike
    // the bytes above, this is a well-formed archive, only with no cues in it.
    QApplication::clipboard()->setMimeData(
        KavioCuePasteboard::mimeDataForRecords(QVariantList{}, QVariantList{}).release());
    EXPECT_FALSE(f.list->canPaste());
}

// Cut is offered only while the transport stands; it copies, then removes in one undo step.
TEST(KavioCueList, CutOnlyWhileStopped)
{
    CueListFixture f(4);
    QAction cut, copy, paste, selectAll, duplicate;
    // The order in this list is copy, cut, paste, select all, duplicate, not that of the
    // declaration above. The list gets pointers to local objects, which are destroyed before the
    // fixture is.
    f.list->setEditActions({&copy, &cut, &paste, &selectAll, &duplicate});
    f.click(2);
    f.click(3, Qt::ShiftModifier);
    f.controller->setIsPlaying(true);
    // The test asks for validation after each change of the transport; it does not count on the
    // actions following by themselves.
    f.list->validateEditActions();
    EXPECT_FALSE(cut.isEnabled());
    EXPECT_TRUE(copy.isEnabled());
    f.controller->setIsPlaying(false);
    f.list->validateEditActions();
    ASSERT_TRUE(cut.isEnabled());

    f.list->cut();
    // Read straight after cut(), before the event loop has run: the copy must be complete by the
    // time cut() returns, whatever the removal still has to do.
    const auto records = KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData());
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->size(), 2);
    // The removal steps through the cues behind its sheet, then closes its undo group.
    const QStringList left{"c1", "c4"};
    // The uids can be right while the undo group is still open, so the level is checked too; the
    // undo title read below belongs to the closed group.
    const auto removed = [&] { return f.uidsInOrder() == left && f.app->undo.groupingLevel() == 0; };
    ASSERT_TRUE(DispatchQueue::runMainUntil(removed, 30.0)) << f.uidsInOrder().join(", ").toStdString();
    // Both cues come back with one undo (the restore itself is the controller's).
    EXPECT_EQ(f.app->undo.undoMenuItemTitle(), QStringLiteral("Undo Remove Cue"));
}

// Another program on the display reads both types of a copy, as they were at the copy.
TEST(KavioCueList, CopiedCuesAreReadByAnotherProgram)
{
    CueListFixture f(4);
    f.cues[0]->setHasCustomTitle(true);
    f.cues[0]->setDisplayTitle(QStringLiteral("Overture"));
    f.click(1);
    f.click(2, Qt::ControlModifier);
    f.click(4, Qt::ControlModifier);
    f.list->copy();
    // Taken at the copy: a later rename is not what the reader gets.
    f.cues[0]->setDisplayTitle(QStringLiteral("Renamed"));

    // Runs the other program with the wanted type as its argument and unpacks what it prints. The
    // wait runs this process's main loop; a blocking wait for the peer would keep its request for
    // the data unanswered.
    const auto read = [](const QString& type) {
        QProcess peer;
        peer.start(QStringLiteral(KAVIO_CLIPBOARD_PEER), {type});
        // The list's process answers the peer's request from its own event loop.
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return peer.state() == QProcess::NotRunning; }, 60.0));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        const auto root = KeyedArchive::unarchive(peer.readAllStandardOutput());
        // Output that cannot be unpacked becomes an empty list, which the size checks of the
        // callers then catch.
        return root ? root->toList() : QVariantList();
    };
    const QVariantList records = read(KavioCuePasteboard::kCuesType);
    ASSERT_EQ(records.size(), 3);
    QList<int> indexes;
    for (const QVariant& record : records)
        indexes << record.toMap().value(QStringLiteral("index")).toInt();
    // The order of the records within a copy is left open, so the numbers are sorted before they
    // are compared.
    std::sort(indexes.begin(), indexes.end());
    // "index" holds the position in the list, counted from 1 with the gap kept, not the place
    // among the copied cues.
    EXPECT_EQ(indexes, (QList<int>{1, 2, 4}));
    const QVariantList summaries = read(KavioCuePasteboard::kSummariesType);
    ASSERT_EQ(summaries.size(), 3);
    QStringList names;
    for (const QVariant& summary : summaries)
        names << summary.toMap().value(QStringLiteral("name")).toString();
    EXPECT_TRUE(names.contains(QStringLiteral("Overture"))) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Renamed")));
}

// Still pictures for cues that a cut or paste can make again from their records.
struct PictureFiles {
    // The pictures are deleted together with this object, so it has to stay in scope as long as a
    // cue may be made from them again, as undo and paste do.
    QTemporaryDir dir;
    // QImage picks the file format from the suffix, so `name` needs one it can write, such as
    // .png.
    QString operator()(const QString& name) const
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        image.save(path);
        return path;
    }
};

// The list in order: each cue's file name, or its uid when it has no file.
QStringList mediaOrder(const CueListFixture& f)
{
    // File names are used because a pasted cue has a new uid that a test cannot foretell. The
    // fixture's own cues have no media path and so appear as c1, c2 and so on.
    QStringList order;
    for (const auto& cue : *f.controller->items())
        order << (cue->mediaPath().isEmpty() ? cue->uid() : QFileInfo(cue->mediaPath()).fileName());
    return order;
}

// Cues another program put on the clipboard paste in "index" order before the selected cue,
// whatever order the records come in.
TEST(KavioCueList, CuesFromAnotherProgramPasteInIndexOrder)
{
    CueListFixture f(3);
    const PictureFiles picture;
    // Given as 3, 1, 2, so that neither the order of arrival nor its reverse happens to be the
    // right one.
    const QVariantList records{
        QVariantMap{{"mediaPath", picture("third.png")}, {"index", 3}, {"uid", "X3"}},
        QVariantMap{{"mediaPath", picture("first.png")}, {"index", 1}, {"uid", "X1"}},
        QVariantMap{{"mediaPath", picture("second.png")}, {"index", 2}, {"uid", "X2"}},
    };
    QFile bytes(picture.dir.filePath(QStringLiteral("cues.bin")));
    ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
    bytes.write(KavioCuePasteboard::mimeDataForRecords(records, {})->data(KavioCuePasteboard::kCuesType));
    // Closing writes out what is still buffered, before the peer is given the file to read.
    bytes.close();

    QProcess peer;
    peer.start(QStringLiteral(KAVIO_CLIPBOARD_PEER), {QStringLiteral("--put"), KavioCuePasteboard::kCuesType, bytes.fileName()});
    // Also ends when the peer has stopped, so one that fails at the start is reported at once
    // instead of after a full minute.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return peer.canReadLine() || peer.state() == QProcess::NotRunning; }, 60.0));
    ASSERT_EQ(peer.readLine().trimmed(), QByteArray("ready")) << peer.readAllStandardError().toStdString();
    // The peer being ready does not mean that this process already knows of the new clipboard
    // content, so that is waited for separately.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return f.list->canPaste(); }, 30.0));

    // Makes c2 the selected cue, which is why the three pictures are expected between c1 and c2.
    f.click(2);
    f.list->paste();
    const QStringList pasted{"c1", "first.png", "second.png", "third.png", "c2", "c3"};
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return mediaOrder(f) == pasted; }, 30.0))
        << mediaOrder(f).join(", ").toStdString();
    for (const auto& cue : *f.controller->items())
        EXPECT_FALSE(cue->uid().startsWith(QLatin1Char('X'))) << "a pasted cue gets a uid of its own";
    // The peer has to offer the data until the paste is through, so its input is closed only now;
    // that is its sign to end.
    peer.closeWriteChannel();
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return peer.state() == QProcess::NotRunning; }, 60.0));
}

// A cut leaves as one undo step and comes back with one redo, the order kept each time.
TEST(KavioCueList, CutUndoesAndRedoesAsOneStep)
{
    // Starts empty and makes each cue from a picture file, so that undo can build the cut cues
    // again from their records.
    CueListFixture f(0);
    const PictureFiles picture;
    const QStringList all{"a.png", "b.png", "c.png", "d.png", "e.png"};
    for (const QString& name : all)
        ASSERT_TRUE(f.controller->createItemWithPath(picture(name)));
    f.controller->rearrangeItemsWithAnimation(false);
    ASSERT_EQ(mediaOrder(f), all);
    f.controller->selectItem(f.controller->itemWithIndex(2));
    // Adds d.png to the selected b.png without clearing it. The two are not neighbours, so undo
    // has to put each one back in its own place.
    f.controller->itemWithIndex(4)->setIsSelected(true);
    // Drops any steps left from making the cues; from here on canUndo() speaks only of the cut.
    f.app->undo.removeAllActions();

    f.list->cut();
    const QStringList left{"a.png", "c.png", "e.png"};
    // Waits until the order is as expected and no undo group is open, and returns false after 30
    // seconds. Undo and redo go through it as well, so each must be finished before the next
    // begins.
    const auto settled = [&](const QStringList& expected) {
        return DispatchQueue::runMainUntil(
            [&] { return mediaOrder(f) == expected && f.app->undo.groupingLevel() == 0; }, 30.0);
    };
    ASSERT_TRUE(settled(left)) << mediaOrder(f).join(", ").toStdString();
    const auto records = KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData());
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->size(), 2);

    ASSERT_TRUE(f.app->undo.canUndo());
    f.app->undo.undo();
    ASSERT_TRUE(settled(all)) << mediaOrder(f).join(", ").toStdString();
    // One undo brought both cues back and nothing is left to undo: the cut was a single step.
    EXPECT_FALSE(f.app->undo.canUndo());
    ASSERT_TRUE(f.app->undo.canRedo());

    f.app->undo.redo();
    ASSERT_TRUE(settled(left)) << mediaOrder(f).join(", ").toStdString();
    EXPECT_FALSE(f.app->undo.canRedo());
    EXPECT_TRUE(f.app->undo.canUndo());
}

// The open-file button follows the transport from any thread. The row's buttons carry no OSC
// address: the cue reports its toggles itself, so a row that outlives its cue on the undo stack
// answers no feedback request.
TEST(KavioCueList, RowFollowsTheTransportAndItsButtonsHaveNoOSCAddress)
{
    CueListFixture f(1);
    const auto& cue = f.cues[0];
    KavioVideoItemView* row = f.row(1);
    for (const bool offMain : {false, true}) {
        SCOPED_TRACE(offMain ? "from another thread" : "on the main thread");
        // Each round first brings the button to disabled and waits for that, so the later enabling
        // is a real change and not left over from the round before.
        cue->setUIStateAfterPlayback();
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !row->openButton->isEnabled(); }, 30.0));
        if (offMain)
            std::thread([&] { cue->setUIStateAfterStop(); }).join();
        else
            cue->setUIStateAfterStop();
        // In the second round the thread has already ended here, but its change may still be
        // queued for the main thread, so the main loop has to run.
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return row->openButton->isEnabled(); }, 30.0));
    }

    for (KavioButton* button : {row->openButton, row->fadeInButton, row->fadeOutButton, row->soundButton,
                                row->errorButton, row->loopButton, row->gotoButton, row->pauseAtEndButton,
                                row->pauseAtBeginningButton, row->transitionButton, row->collapseExpandButton})
        EXPECT_TRUE(button->oscAddress().isEmpty());
}

// A new row takes the list's default lengths and toggles; a project being loaded keeps its own
// toggles. Each toggle reads as its state, with "x" when disabled.
TEST(KavioCueList, NewRowsTakeTheListDefaults)
{
    // Defaults that exclude each other are settled, not copied. In the third case pause at
    // beginning and loop are both 1; the pause wins and loop reads 0x. In the fourth, pause at end
    // wins over transition in the same way.
    const struct {
        const char* name;
        QList<int> defaults;  // fade in, fade out, pause at beginning, pause at end, loop, transition
        bool loading;
        QString toggles;      // the same order
        QString flags;        // stop at beginning, stop at end, looping, transition
    } cases[] = {
        {"none", {0, 0, 0, 0, 0, 0}, false, "0 0 0 0 0 0", "0000"},
        {"fades", {1, 1, 0, 0, 0, 0}, false, "1 1 0 0 0 0", "0000"},
        {"pause at beginning", {0, 0, 1, 0, 1, 0}, false, "0 0 1 0 0x 0", "1000"},
        {"pause at end", {0, 0, 0, 1, 0, 1}, false, "0 0 0 1 0x 0x", "0100"},
        {"loop", {0, 0, 0, 0, 1, 0}, false, "0 0 0x 0x 1 0x", "0010"},
        {"transition", {0, 0, 0, 0, 0, 1}, false, "0 0 0 0x 0x 1", "0001"},
        {"loading a project", {1, 1, 0, 1, 0, 0}, true, "0 0 0 0 0 0", "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        KavioPlainButton toggles[6];
        KavioPlainPopUpButton fade, transition;
        fade.addItem(QStringLiteral("1.5"), 0);
        fade.selectItemWithTitle(QStringLiteral("1.5"));
        transition.addItem(QStringLiteral("0.5"), 0);
        transition.selectItemWithTitle(QStringLiteral("0.5"));
        for (int i = 0; i < 6; ++i) {
            toggles[i].setButtonType(KavioButtonType::OnOff);
            toggles[i].setState(c.defaults[i]);
        }
        f.connected();
        KavioVideoItemManagerOutlets o = f.controller->outlets();
        o.defaultToggleFadeIn = &toggles[0];
        o.defaultToggleFadeOut = &toggles[1];
        o.defaultTogglePauseAtBeginning = &toggles[2];
        o.defaultTogglePauseAtEnd = &toggles[3];
        o.defaultToggleLoop = &toggles[4];
        o.defaultToggleTransition = &toggles[5];
        o.defaultFadeDurationPopup = &fade;
        o.defaultTransitionDurationPopup = &transition;
        f.controller->setOutlets(o);
        // Set around loadNib() and cleared again after it, since that is the call in which the row
        // takes its defaults.
        f.controller->setIsLoadingProject(c.loading);
        const auto cue = std::make_shared<FixedLengthCue>(f.controller->masterClock(), 250, QStringLiteral("c1"));
        // The manager comes before loadNib(), because the defaults are reached through the
        // controller's outlets.
        cue->setManager(f.controller);
        cue->setMediaType(KavioMediaTypeStill);
        cue->setDurationOfNonMovies(4.0f);
        ASSERT_TRUE(cue->loadNib());
        f.controller->setIsLoadingProject(false);

        QStringList states;
        // The order must match that of the `toggles` column, as the states are joined into one
        // string and compared whole.
        for (const KavioRowButton* b : {&cue->fadeInButton(), &cue->fadeOutButton(), &cue->pauseAtBeginningButton(),
                                        &cue->pauseAtEndButton(), &cue->loopButton(), &cue->transitionButton()})
            states << QString::number(int(b->state)) + (b->enabled ? "" : "x");
        EXPECT_EQ(states.join(' '), c.toggles);
        EXPECT_EQ(QStringLiteral("%1%2%3%4")
                      .arg(int(cue->shouldStopAtBeginning()))
                      .arg(int(cue->shouldStopAtEnd()))
                      .arg(int(cue->isLooping()))
                      .arg(int(cue->hasTransition())),
                  c.flags);
        // The helper is set up once for a cue that loops, which is the "loop" case alone, and not
        // at all for the others.
        EXPECT_EQ(cue->loopHelperSetups, cue->isLooping() ? 1 : 0);
        // A still takes the 4 seconds set for it and not the 250 the cue was built with.
        EXPECT_FLOAT_EQ(cue->itemDuration(), 4.0f);
        // The two lengths are checked in each case, the loading one included: loading holds back
        // the toggles but not the lengths.
        EXPECT_FLOAT_EQ(cue->fadetime(), 1.5f);
        EXPECT_DOUBLE_EQ(cue->transitionTime(), 0.5);
    }
}

// Keeps each call in order, so a repeated call shows up as one entry too many and not just as the
// same final state.
struct RecordingSource : KavioRecordedSource {
    QList<bool> renders;
    QVariantMap saveData() const override { return {}; }
    void loadWithData(const QVariantMap&) override {}
    void setShouldRender(bool shouldRender) override { renders << shouldRender; }
};

// A web-page or window source renders only while its cue is current, also when the clock
// thread marks it; a capture cue that becomes current is no longer the secondary one.
TEST(KavioCueList, LiveSourcesRenderOnlyWhileTheirCueIsCurrent)
{
    CueListFixture f(2);
    const auto browser = std::make_shared<RecordingSource>();
    const auto window = std::make_shared<RecordingSource>();
    f.cues[0]->setBrowserSource(browser);
    f.cues[1]->setWindowSource(window);
    f.cues[0]->markAsCurrent(true);
    // Marked a second time on purpose: the expected {true, false} has a single true, so a cue that
    // is already current must not tell its source again.
    f.cues[0]->markAsCurrent(true);
    std::thread([&] { f.cues[0]->markAsCurrent(false); }).join();
    // The other thread has ended, but its change may still have to pass through the main queue
    // before the source is told.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return browser->renders.size() == 2; }, 30.0));
    EXPECT_EQ(browser->renders, (QList<bool>{true, false}));
    f.cues[1]->markAsCurrent(true);
    EXPECT_EQ(window->renders, QList<bool>{true});

    f.cues[1]->setMediaType(KavioMediaTypeCamera);
    f.cues[1]->setIsSecondaryCamera(true);
    // Cue 2 is current already from the step above, so the flag must be cleared even when the mark
    // changes nothing else.
    f.cues[1]->markAsCurrent(true);
    EXPECT_FALSE(f.cues[1]->isSecondaryCamera());
}

// An audio player with fixed readings: two channels metering -6 and -3, of which `mapping` sends
// the first to 1 and the second to 0. The transport calls do nothing, so the levels in the test
// depend only on the cue's own playing state.
struct MeteredPlayer : KavioCueAudioPlayer {
    QList<int> mapping{1, 0};
    QList<int> channelMapping() const override { return mapping; }
    int deviceChannels() const override { return 2; }
    void setOutputChannelMapping(const QList<int>&, int) override {}
    double duration() const override { return 10; }
    int realChannels() const override { return 2; }
    void setRate(float) override {}
    void stop() override {}
    void play() override {}
    void setCurrentTime(double) override {}
    void removeResources() override {}
    float volume() const override { return 1; }
    QList<float> channelMeters() override { return {-6.0f, -3.0f}; }
};

TEST(KavioCueList, RowPresentation)
{
    CueListFixture f(2);
    const auto& cue = f.cues[0];
    KavioVideoItemView* row = f.row(1);
    // An absent "toggleShowCueTypes" hides the type column.
    EXPECT_FALSE(row->mediaTypeIconField->isVisible());
    // Taken before a column is shown, as the base for the two shifts below.
    const int nameX = row->nameField->x();
    cue->toggleColorTagsToState(true);
    // Repeated on purpose: the tag column moves the name by 21 once, not by 42.
    cue->toggleColorTagsToState(true);
    EXPECT_EQ(row->nameField->x(), nameX + 21);
    cue->toggleCueTypes();
    // The shifts add up, 21 for the tags and 25 for the cue types, so the name stands 46 pixels to
    // the right of where it began.
    EXPECT_EQ(row->nameField->x(), nameX + 21 + 25);
    EXPECT_TRUE(row->mediaTypeIconField->isVisible());

    cue->collapse();
    // The second collapse must change nothing, and a single expand() must then be enough to undo
    // both.
    cue->collapse();
    EXPECT_EQ(row->height(), 30);
    cue->expand();
    EXPECT_EQ(row->height(), 90);

    cue->setCueID(QStringLiteral("A1"));
    cue->refreshTitle();
    EXPECT_EQ(row->indexField->text(), QStringLiteral("A1"));
    cue->markAsCurrent(true);
    EXPECT_TRUE(row->stateView->isVisible());
    EXPECT_EQ(row->stateView->drawColor(), QColor::fromRgbF(0.0f, 0.656f, 0.929f));

    // The indicator slides: half-way down from above, half-way up and out.
    cue->animateCurrentStateOnFromDirection(20, 0.5f);
    // The indicator comes from -90, one full row height above; at 0.5 it has come down by 45 and
    // stands at -45.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return row->stateView->y() == -45; }, 30.0));
    cue->animateCurrentStateOffFromDirection(10, 0.25f);
    // A quarter of 90 is 22.5, which ends at the whole pixel -23.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return row->stateView->y() == -23; }, 30.0));

    auto player = std::make_shared<MeteredPlayer>();
    cue->setAudioPlayer(player);
    // The cue is not playing yet, so both channels read the floor of -120, whatever the player
    // meters.
    EXPECT_EQ(cue->audioMeterLevels(), (QList<float>{-120.0f, -120.0f}));
    cue->setIsPlaying(true);
    // The first channel now shows the player's -6. The second is mapped to 0 and stays at the
    // floor, although the player meters -3 for it.
    EXPECT_EQ(cue->audioMeterLevels(), (QList<float>{-6.0f, -120.0f}));
}

TEST(KavioCueList, RowLookPixels)
{
    CueListFixture f(3);
    // One look for each row, a tag, a selection and the drop mark, so that none covers another.
    f.cues[0]->setColorTag(10);
    f.cues[1]->setIsSelected(true);
    f.list->setDrawsDraggingLocation(f.cues[2], true);
    // Runs what the three changes have queued, before the rows are drawn into pictures.
    DispatchQueue::drainMain();
    // With the tag's tint the red part of the background comes to 0.18 * 0.91 + 0.976 * 0.09 =
    // 0.252, while green and blue stay near 0.2.
    const QImage tagged = f.row(1)->grab().toImage();
    const QImage selected = f.row(2)->grab().toImage();
    const QImage marked = f.row(3)->grab().toImage();
    // Background white 0.18 with the red tag's tint at 9 %.
    EXPECT_TRUE(ViewsTest::near(ViewsTest::pixel(tagged, 250, 88 - 20),
                                QColor::fromRgbF(0.18f * 0.91f + 0.976f * 0.09f, 0.18f * 0.91f + 0.376f * 0.09f,
                                                 0.18f * 0.91f + 0.337f * 0.09f)));
    EXPECT_TRUE(ViewsTest::near(ViewsTest::pixel(selected, 250, 70), QColor::fromRgbF(0.30f, 0.30f, 0.30f)));
    // 0 and 89 are the top and bottom pixel lines of a 90-pixel row: the drop mark is on the top
    // edge, and the bottom edge keeps its dark line.
    EXPECT_TRUE(ViewsTest::near(ViewsTest::pixel(marked, 250, 0), QColor::fromRgbF(0.054f, 0.466f, 0.78f)));
    EXPECT_TRUE(ViewsTest::near(ViewsTest::pixel(marked, 250, 89), QColor::fromRgbF(0.1f, 0.1f, 0.1f)));
    ViewsTest::saveScreenshot(f.area, QStringLiteral("cue-list-rows"));
}

TEST(KavioCueList, EmptyListShowsTheHint)
{
    CueListFixture f(0);
    ViewsTest::saveScreenshot(f.area, QStringLiteral("cue-list-empty"));
    const QImage image = f.list->grab().toImage();
    // Some pixel of the hint's grey lies on the middle line.
    bool hint = false;
    // Searches a band of 16 pixels around the middle over the full width and stops at the first
    // match. Where the letters fall depends on the font, so no single pixel could be named.
    for (int x = 0; x < image.width() && !hint; ++x)
        for (int y = image.height() / 2 - 8; y < image.height() / 2 + 8 && !hint; ++y)
            hint = ViewsTest::near(ViewsTest::pixel(image, x, y), QColor::fromRgbF(0.36f, 0.36f, 0.36f), 0.03);
    EXPECT_TRUE(hint);
}

TEST(KavioCueList, ThumbnailLetterboxesAndKeepsItsPictureOnBadInput)
{
    KavioThumbnailView view;
    view.resize(100, 100);
    QImage page(200, 100, QImage::Format_RGB32);
    page.fill(Qt::black);
    // A null picture before a real one has been set must leave the view without an image.
    view.setThumbnailFromPDFPage(QImage());
    EXPECT_EQ(view.image(), nullptr);
    // 200 x 100 fits into 100 x 100 as 100 x 50, which leaves 25 empty pixels above and below. So
    // y = 10 is transparent and y = 50 lies in the picture.
    view.setThumbnailFromImage(page);
    const auto first = view.image();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ViewsTest::pixel(*first, 50, 10).alpha(), 0);  // letterbox
    EXPECT_EQ(ViewsTest::pixel(*first, 50, 50), QColor(Qt::black));
    view.resizeAndSetImage(QImage());
    // Compares the pointers: the old image itself stays, not a new one that looks the same.
    EXPECT_EQ(view.image(), first);
}

QStringList order(const CueListFixture& f) { return f.uidsInOrder(); }

TEST(KavioCueList, BlockMovesLandWholeAndUndoInOneStep)
{
    const struct {
        const char* name;
        QStringList uids;
        // The place the moved block reaches, counted from 1. Going up, its first cue lands there:
        // c3 at 2. Going down, its last one does: c5 at 6.
        std::uint64_t to;
        QStringList after;
    } cases[] = {
        {"up over one row", {"c3", "c4", "c5"}, 2, {"c1", "c3", "c4", "c5", "c2", "c6"}},
        {"down onto the last row", {"c3", "c4", "c5"}, 6, {"c1", "c2", "c6", "c3", "c4", "c5"}},
        {"a jump of several rows", {"c4", "c5"}, 1, {"c4", "c5", "c1", "c2", "c3", "c6"}},
        {"one cue as before", {"c2"}, 5, {"c1", "c3", "c4", "c5", "c2", "c6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CueListFixture f(6);
        const QStringList before = order(f);
        f.controller->moveItemsWithUIDs(c.uids, c.to);
        EXPECT_EQ(order(f), c.after);
        // After a move the cues must be numbered 1 to n again without gaps, as rows and selection
        // are found by these numbers.
        for (std::size_t i = 0; i < f.controller->items()->size(); ++i)
            EXPECT_EQ((*f.controller->items())[i]->index(), i + 1);
        // One undo must bring back the whole block, and one redo must move all of it again.
        f.app->undo.undo();
        EXPECT_EQ(order(f), before);
        f.app->undo.redo();
        EXPECT_EQ(order(f), c.after);
    }
}

TEST(KavioCueList, DragImageFansTheRows)
{
    CueListFixture f(3);
    const QImage one = f.row(1)->sourceImageForDrag({f.cues[0]});
    // A single row gives a picture of the row's width but 80 high, less than the 90 of the row
    // itself.
    EXPECT_EQ(one.size(), QSize(f.row(1)->width(), 80));
    const QImage three = f.row(1)->sourceImageForDrag({f.cues[0], f.cues[1], f.cues[2]});
    // The two further rows add 10 pixels in width and 10 in height, so they show behind the first.
    EXPECT_EQ(three.size(), QSize(f.row(1)->width() + 10, 90));
}

// Holds a press on `from`, then, inside Qt's own drag loop, moves over `over` (or nowhere) and
// releases there; answers once the drag has ended.
bool dragRows(CueListFixture& f, int from, QWidget* over, QPoint at)
{
    // 0 waits for the drag to begin, 1 has moved over the target, 2 has moved a little further, 3
    // has released. Each tick takes one step, and the stage is raised before the mouse call, so a
    // tick arriving during that call cannot repeat it.
    int stage = 0;
    bool ended = false;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        // The row is the parent of its QDrag, so finding one there shows that the held press has
        // become a drag.
        QDrag* drag = f.row(from)->findChild<QDrag*>();
        if (stage == 0 && drag) {
            stage = 1;
            QTest::mouseMove(over, at);
        } else if (stage == 1) {
            stage = 2;
            // Two pixels further on, so that the target sees the pointer move and not only arrive.
            QTest::mouseMove(over, at + QPoint(0, 2));
        } else if (stage == 2) {
            stage = 3;
            QTest::mouseRelease(over, Qt::LeftButton, {}, at + QPoint(0, 2));
        }
    });
    steps.start(50);
    QTest::mousePress(f.row(from), Qt::LeftButton, {}, QPoint(150, 15));
    // The release alone is not the end: the row must also have let go of its dragged items. False
    // means that this did not happen within 60 seconds.
    ended = DispatchQueue::runMainUntil([&] { return stage == 3 && f.row(from)->draggingItems().empty(); }, 60.0);
    steps.stop();
    return ended;
}

TEST(KavioCueList, HeldRowsDragLiveIntoANewPlaceAsOneUndoStep)
{
    CueListFixture f(6);
    f.click(3);
    f.click(5, Qt::ShiftModifier);
    // Row 4 is in the middle of the selected 3 to 5, so the press must take all three along and
    // not reduce the selection to one cue.
    ASSERT_TRUE(dragRows(f, 4, f.row(2), QPoint(150, 45)));
    EXPECT_EQ(order(f), QStringList({"c1", "c3", "c4", "c5", "c2", "c6"}));
    EXPECT_EQ(f.app->undo.undoActionName(), QStringLiteral("Move Items"));
    // The rows change places while the drag is going on, so the undo group stays open until it
    // ends; left open, it would take in later steps too.
    EXPECT_FALSE(f.controller->undoGroupingStarted());
    // row() goes by creation, so these are c3, c4 and c5 in their new places, and all must be on
    // show again once the drag is over.
    for (int i = 3; i <= 5; ++i)
        EXPECT_TRUE(f.row(i)->isVisible());
    f.app->undo.undo();
    EXPECT_EQ(order(f), QStringList({"c1", "c2", "c3", "c4", "c5", "c6"}));
}

TEST(KavioCueList, ADragReleasedOutsideTheListKeepsTheOrderReached)
{
    CueListFixture f(4);
    QWidget elsewhere;
    elsewhere.resize(200, 200);
    // The area is 300 wide, so the second window starts 200 pixels beyond its right edge, and the
    // drag cannot end over the list.
    elsewhere.move(f.area.x() + 500, f.area.y());
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    f.click(4);
    ASSERT_TRUE(dragRows(f, 4, &elsewhere, QPoint(100, 100)));
    // The pointer was not moved over another row, so the order reached is the one it began with.
    EXPECT_EQ(order(f), QStringList({"c1", "c2", "c3", "c4"}));
    // A drag that moved nothing must not leave an empty step to undo.
    EXPECT_FALSE(f.app->undo.canUndo());
    EXPECT_TRUE(f.row(4)->isVisible());
}

}  // namespace
