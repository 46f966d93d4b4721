// What opening a long show costs the cue list, counted rather than timed so that a loaded
// machine cannot blur it. While a show loads, the list is rebuilt now and then as cues join it
// (copied, sorted, linked and timed, its view refreshed), and a rebuild goes over every cue made
// so far: rebuilding after every batch of ten made the open grow with the square of the cues.
// The cues a project's load makes join the list as a new snapshot holding every cue before them
// too: joining after every batch did the same.
// This program is linked with KavioVideoItemManager::handleItemsUpdated and
// KavioVideoItemManager::publishLoadingCues wrapped (see CMakeLists.txt), so the cues standing in
// the list at each rebuild, and those each joining copied, are summed below.

#include "ControllerFakes.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

long cuesRebuilt = 0, cuesPublished = 0;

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

namespace {

struct OpenCost {
    long rebuilt = 0, published = 0;
};

// Opens a show of `count` still cues, each record asking for its own place, as a project opens
// it (`asProject`: the controller told a project is opening) or as an archive loads into an open
// show; answers what the list's rebuilds and joinings went over.
OpenCost openStills(int count, bool asProject)
{
    ControllerFixture f;
    f.controller = KavioVideoItemManager::init(*f.defaults);
    f.controller->setOutlets(f.outlets());
    f.controller->setDelegate(f.app);
    f.app->controller = f.controller;
    QTemporaryDir media;
    const QString still = media.filePath(QStringLiteral("still.png"));
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::green);
    EXPECT_TRUE(image.save(still));
    QVariantMap archive;
    for (int i = 1; i <= count; ++i)
        archive.insert(QString::number(i), QVariantMap{{"mediaPath", still}, {"index", qulonglong(i)},
                                                       {"uid", QStringLiteral("cue-%1").arg(i)}});

    cuesRebuilt = 0;
    cuesPublished = 0;
    f.controller->setIsLoadingProject(asProject);
    EXPECT_TRUE(f.controller->loadWithData(archive, true, {}));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !f.controller->isLoadingCues(); }, 120));
    const OpenCost cost{cuesRebuilt, cuesPublished};
    const auto list = f.controller->items();
    EXPECT_EQ(list->size(), std::size_t(count));
    if (list->size() == std::size_t(count)) {
        EXPECT_EQ(list->back()->uid(), QStringLiteral("cue-%1").arg(count));
        EXPECT_EQ(list->back()->prevItem(), (*list)[std::size_t(count) - 2]);
    }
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
