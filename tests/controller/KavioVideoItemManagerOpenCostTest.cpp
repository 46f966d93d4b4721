// What opening a long show costs the cue list, counted rather than timed so that a loaded
// machine cannot blur it. While a show loads, the list is rebuilt now and then as cues join it
// (copied, sorted, linked and timed, its view refreshed), and a rebuild goes over every cue made
// so far: rebuilding after every batch of ten made the open grow with the square of the cues.
// The cues a project's load makes join the list as a new snapshot holding every cue before them
// too: joining after every batch did the same.
// Files dropped into a list, or added to it, load the same way: each cue joining the list by a
// copy of it, and moving the cues after its place down one by one, made a drop of a fifth as many
// files as the list held grow with the square of the cues.
// This program is linked with KavioVideoItemManager::handleItemsUpdated,
// KavioVideoItemManager::publishLoadingCues, KavioVideoItemManager::insertItem and
// KavioVideoItem::renumber wrapped (see CMakeLists.txt), so the cues standing in the list at each
// rebuild, those each joining or insertion copied, and those given a number are summed below.

#include "ControllerFakes.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

long cuesRebuilt = 0, cuesPublished = 0, cuesInserted = 0, cuesRenumbered = 0;

}  // namespace

extern "C" void __real__ZN21KavioVideoItemManager18handleItemsUpdatedEibRKSt10shared_ptrI14KavioVideoItemE(
    KavioVideoItemManager* self, int scrollOption, bool itemsChanged, const std::shared_ptr<KavioVideoItem>& unchangedThrough);

extern "C" void __wrap__ZN21KavioVideoItemManager18handleItemsUpdatedEibRKSt10shared_ptrI14KavioVideoItemE(
    KavioVideoItemManager* self, int scrollOption, bool itemsChanged, const std::shared_ptr<KavioVideoItem>& unchangedThrough)
{
    cuesRebuilt += long(self->items()->size());
    __real__ZN21KavioVideoItemManager18handleItemsUpdatedEibRKSt10shared_ptrI14KavioVideoItemE(self, scrollOption, itemsChanged,
                                                                                              unchangedThrough);
}

extern "C" void __real__ZN21KavioVideoItemManager18publishLoadingCuesEv(KavioVideoItemManager* self);

// A joining that adds cues copies the whole new list; one with none waiting changes nothing.
extern "C" void __wrap__ZN21KavioVideoItemManager18publishLoadingCuesEv(KavioVideoItemManager* self)
{
    const std::size_t before = self->items()->size();
    __real__ZN21KavioVideoItemManager18publishLoadingCuesEv(self);
    if (const std::size_t after = self->items()->size(); after != before)
        cuesPublished += long(after);
}

extern "C" void __real__ZN21KavioVideoItemManager10insertItemERKSt10shared_ptrI14KavioVideoItemEm(
    KavioVideoItemManager* self, const std::shared_ptr<KavioVideoItem>& item, std::uint64_t index);

// An insertion that puts the cue in the list copies the whole new list.
extern "C" void __wrap__ZN21KavioVideoItemManager10insertItemERKSt10shared_ptrI14KavioVideoItemEm(
    KavioVideoItemManager* self, const std::shared_ptr<KavioVideoItem>& item, std::uint64_t index)
{
    const std::size_t before = self->items()->size();
    __real__ZN21KavioVideoItemManager10insertItemERKSt10shared_ptrI14KavioVideoItemEm(self, item, index);
    if (const std::size_t after = self->items()->size(); after != before)
        cuesInserted += long(after);
}

extern "C" void __real__ZN14KavioVideoItem8renumberERKSt6vectorISt4pairISt10shared_ptrIS_EmESaIS4_EE(
    const KavioVideoItem::Renumbering& indices);

// Every cue given a number: a new number re-addresses the cue and redraws its row.
extern "C" void __wrap__ZN14KavioVideoItem8renumberERKSt6vectorISt4pairISt10shared_ptrIS_EmESaIS4_EE(
    const KavioVideoItem::Renumbering& indices)
{
    cuesRenumbered += long(indices.size());
    __real__ZN14KavioVideoItem8renumberERKSt6vectorISt4pairISt10shared_ptrIS_EmESaIS4_EE(indices);
}

namespace {

// A controller with its fakes, and a picture its cues show.
struct StillsFixture {
    ControllerFixture f;
    QTemporaryDir media;
    QString still = media.filePath(QStringLiteral("still.png"));

    StillsFixture()
    {
        f.controller = KavioVideoItemManager::init(*f.defaults);
        f.controller->setOutlets(f.outlets());
        f.controller->setDelegate(f.app);
        f.app->controller = f.controller;
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::green);
        EXPECT_TRUE(image.save(still));
    }

    // Loads `count` still cues "cue-1".."cue-<count>", each record asking for its own place, as
    // a project opens them (`asProject`: the controller told a project is opening) or as an
    // archive loads into an open show.
    void openStills(int count, bool asProject)
    {
        QVariantMap archive;
        for (int i = 1; i <= count; ++i)
            archive.insert(QString::number(i), QVariantMap{{"mediaPath", still}, {"index", qulonglong(i)},
                                                           {"uid", QStringLiteral("cue-%1").arg(i)}});
        f.controller->setIsLoadingProject(asProject);
        EXPECT_TRUE(f.controller->loadWithData(archive, true, {}));
        EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isLoadingCues(); }, 120));
    }
};

struct OpenCost {
    long rebuilt = 0, published = 0;
};

// Opens a show of `count` still cues (see StillsFixture::openStills); answers what the list's
// rebuilds and joinings went over.
OpenCost openStills(int count, bool asProject)
{
    StillsFixture stills;
    cuesRebuilt = 0;
    cuesPublished = 0;
    stills.openStills(count, asProject);
    const OpenCost cost{cuesRebuilt, cuesPublished};
    const auto list = stills.f.controller->items();
    EXPECT_EQ(list->size(), std::size_t(count));
    if (list->size() == std::size_t(count)) {
        EXPECT_EQ(list->back()->uid(), QStringLiteral("cue-%1").arg(count));
        EXPECT_EQ(list->back()->prevItem(), (*list)[std::size_t(count) - 2]);
    }
    return cost;
}

struct DropCost {
    long rebuilt = 0, copied = 0, renumbered = 0;
};

// Drops `dropped` files onto the middle row of a list of `listed` still cues, as the list view
// hands them over; answers what the list's rebuilds, copies and renumberings went over. The
// dropped cues stand together from the row dropped onto, in the order of the files, the list
// numbered, linked and timed as a rebuild of the whole list leaves it; the current cue, one after
// the drop, stays current.
DropCost dropStills(int listed, int dropped)
{
    StillsFixture stills;
    const auto& controller = stills.f.controller;
    stills.openStills(listed, true);
    QStringList files;
    for (int i = 1; i <= dropped; ++i) {
        files << stills.media.filePath(QStringLiteral("dropped-%1.png").arg(i));
        EXPECT_TRUE(QFile::copy(stills.still, files.back()));
    }
    // The fake view's rows are 20 points high.
    const int onto = listed / 2;
    controller->makeDragMarkerAtLocation(QPointF(5, 20.0 * (onto - 1) + 10));
    EXPECT_EQ(controller->newCueIndex(), std::uint64_t(onto));
    const auto current = (*controller->items())[std::size_t(onto)];
    controller->setCurrentItem(current);

    cuesRebuilt = cuesPublished = cuesInserted = cuesRenumbered = 0;
    EXPECT_TRUE(controller->createItemsWithPathes(files));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !controller->isLoadingCues(); }, 120));
    const DropCost cost{cuesRebuilt, cuesPublished + cuesInserted, cuesRenumbered};

    const auto list = controller->items();
    QStringList expected, names;
    for (int i = 1; i < onto; ++i)
        expected << QStringLiteral("still.png");
    for (int i = 1; i <= dropped; ++i)
        expected << QStringLiteral("dropped-%1.png").arg(i);
    for (int i = onto; i <= listed; ++i)
        expected << QStringLiteral("still.png");
    for (const auto& cue : *list)
        names << QFileInfo(cue->mediaPath()).fileName();
    EXPECT_EQ(names, expected);
    if (list->size() == std::size_t(listed + dropped))
        EXPECT_EQ((*list)[std::size_t(onto + dropped - 1)]->uid(), QStringLiteral("cue-%1").arg(onto));
    EXPECT_EQ(controller->currentItem(), current);
    EXPECT_EQ(current->index(), std::uint64_t(onto + dropped + 1));
    const auto state = [&] {
        QStringList lines;
        for (const auto& cue : *controller->items())
            lines << QStringLiteral("%1 prev %2 next %3 %4 %5")
                         .arg(cue->index())
                         .arg(cue->prevItem() ? qlonglong(cue->prevItem()->index()) : -1)
                         .arg(cue->nextItem() ? qlonglong(cue->nextItem()->index()) : -1)
                         .arg(cue->originalItemStartSMPTETime(), cue->itemEndSMPTETime());
        return lines;
    };
    const QStringList left = state();
    for (std::size_t i = 0; i < std::size_t(left.size()); ++i)
        if (!left[qsizetype(i)].startsWith(QStringLiteral("%1 prev ").arg(i + 1))) {
            ADD_FAILURE() << "row " << i + 1 << " numbered " << left[qsizetype(i)].toStdString();
            break;
        }
    controller->buildItemQueue();
    EXPECT_EQ(left, state());
    return cost;
}

}  // namespace

// Shows of 100 and of 400 still cues: the rebuilds go over a few times the show's cues in all,
// whatever its length, so four times the cues cost about four times as much, not sixteen.
TEST(KavioVideoItemManagerOpenCost, TheListsRebuildsWhileAShowOpensGrowWithItsCues)
{
    long rebuilt[2] = {};
    const int counts[2] = {100, 400};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(counts[run]);
        rebuilt[run] = openStills(counts[run], false).rebuilt;
        EXPECT_LE(rebuilt[run], 4L * counts[run]) << "cues gone over by the list's rebuilds";
    }
    EXPECT_LE(rebuilt[1], 5 * rebuilt[0]) << rebuilt[0] << " cues gone over for 100 cues, " << rebuilt[1] << " for 400";
}

// The same shows opened as projects: the snapshots the loaded cues join the list with copy a
// few times the show's cues in all, whatever its length.
TEST(KavioVideoItemManagerOpenCost, TheCuesAProjectsOpenAddsToTheListAreCopiedInProportionToThem)
{
    long published[2] = {};
    const int counts[2] = {100, 400};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(counts[run]);
        published[run] = openStills(counts[run], true).published;
        EXPECT_GE(published[run], long(counts[run])) << "every cue joined the list";
        EXPECT_LE(published[run], 4L * counts[run]) << "cues copied as the loaded cues joined the list";
    }
    EXPECT_LE(published[1], 5 * published[0])
        << published[0] << " cues copied for 100 cues, " << published[1] << " for 400";
}

// A fifth as many files as the list holds dropped onto its middle row, on lists of 100 and of 400
// cues: the copies, rebuilds and renumberings go over a few times the list's cues, whatever its
// length, so four times the cues cost about four times as much, not sixteen.
TEST(KavioVideoItemManagerOpenCost, FilesDroppedIntoAListJoinItInProportionToItsCues)
{
    const int counts[2] = {100, 400};
    DropCost cost[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(counts[run]);
        cost[run] = dropStills(counts[run], counts[run] / 5);
        const long cues = counts[run] + counts[run] / 5;
        EXPECT_GE(cost[run].copied, cues) << "every dropped cue joined the list";
        EXPECT_LE(cost[run].copied, 4 * cues) << "cues copied as the dropped cues joined the list";
        EXPECT_LE(cost[run].rebuilt, 3 * cues) << "cues gone over by the list's rebuilds";
        EXPECT_LE(cost[run].renumbered, 4 * cues) << "cues given a number";
    }
    EXPECT_LE(cost[1].copied, 5 * cost[0].copied) << cost[0].copied << " cues copied for 100 cues, " << cost[1].copied << " for 400";
    EXPECT_LE(cost[1].renumbered, 5 * cost[0].renumbered)
        << cost[0].renumbered << " cues renumbered for 100 cues, " << cost[1].renumbered << " for 400";
}
