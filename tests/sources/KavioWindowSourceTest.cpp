/*
 * Checks window capture from end to end: a helper process opens, renames and closes windows on
 * command, and the tests look for the effect in the manager's list, in a source's texture and in a
 * cue. Commands go out over the process's input and each waits for one answer line, but the
 * effects arrive later, so the tests run the main dispatch queue until a condition holds or the
 * timeout passes. The window id returned by opening ties the steps together: it selects the window
 * to capture and is compared with what the manager reports.
 */
#include "SourcesTestSupport.h"
#include "SourcesPictureSupport.h"

#include "../cue/CueTestSupport.h"
#include "GpuTestDevice.h"
#include "Sources/KavioWindowSource.h"
#include "Sources/KavioWindowSourceManager.h"
#include "GpuTexture.h"
#include "NotificationCenter.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

constexpr double kTimeout = 30.0;
// Titles are looked up as owner, " / ", window name, so this prefix picks out the helper's
// windows.
const QString kOwner = QStringLiteral("kavio-testwin");

// The window program of the tests, driven line by line.
class TestWindows {
public:
    TestWindows()
    {
        process.start(QStringLiteral(KAVIO_TEST_WINDOWS), {});
        process.waitForStarted();
    }
    ~TestWindows()
    {
        process.closeWriteChannel();
        // Closing the input gives the helper an end of file to leave on; one that is still running
        // after ten seconds is killed.
        if (!process.waitForFinished(10000))
            process.kill();
    }
    // The answer line to a command.
    QString send(const QString& command)
    {
        process.write((command + "\n").toUtf8());
        process.waitForBytesWritten();
        // One read may bring only part of a line, so the loop waits until a full one is buffered.
        // Each wait lasts up to 30,000 ms; a timeout or an exited process gives a null string.
        while (!process.canReadLine())
            if (!process.waitForReadyRead(int(kTimeout * 1000)))
                return {};
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    std::uint32_t open(const QString& tag, const QString& colour, const QString& name)
    {
        // Everything after the first space must be the number: "x 42" gives 42, while "x 42 7" or
        // an empty answer gives 0. Zero therefore stands for failure.
        return send(QStringLiteral("open %1 %2 %3").arg(tag, colour, name)).section(' ', 1).toUInt();
    }
    QProcess process;
};

// Windows of other programs on the desktop may be listed too, so they are filtered out. The order
// is kept, which lets the caller check the sorting. An entry must have at least one element, the
// title.
QStringList ownTitles(const QList<QVariantList>& list)
{
    QStringList titles;
    for (const QVariantList& entry : list)
        if (entry.first().toString().startsWith(kOwner))
            titles << entry.first().toString();
    return titles;
}

TEST(KavioWindowSourceManager, ListsNamedNormalWindowsSorted)
{
    TestWindows windows;
    const std::uint32_t beta = windows.open("b", "0000ff", "beta");
    const std::uint32_t alpha1 = windows.open("a1", "ff0000", "Alpha");
    const std::uint32_t alpha2 = windows.open("a2", "ff0000", "Alpha");
    windows.open("n", "00ff00", "");
    // Zero is also the answer for an unknown title, so the lookup of beta below proves something
    // only if its id is not zero.
    ASSERT_NE(beta, 0u);

    KavioWindowSourceManager manager;
    const QList<QVariantList> list = manager.listOfAvailableSources();
    EXPECT_EQ(ownTitles(list), QStringList({kOwner + " / Alpha", kOwner + " / Alpha", kOwner + " / beta"}));
    QList<std::uint32_t> ids;
    for (const QVariantList& entry : list)
        if (entry.first().toString() == kOwner + " / Alpha")
            ids << entry.last().toUInt();
    // The two windows share a title, so their order is left open and the ids are compared as a
    // set.
    EXPECT_EQ(QSet<std::uint32_t>(ids.begin(), ids.end()), QSet<std::uint32_t>({alpha1, alpha2}));
    EXPECT_EQ(manager.windowIDForTitle(kOwner + " / beta"), beta);
    EXPECT_EQ(manager.windowIDForTitle(kOwner + " / "), 0u) << "a nameless window is not listed";
}

TEST(KavioWindowSourceManager, PostsWhenTheSetChanges)
{
    TestWindows windows;
    KavioWindowSourceManager manager;
    int posts = 0;
    // The address of the counter serves as the observer's key. The block refers to the local
    // counter, so it has to be removed before the test returns. It is registered before listening
    // starts, so no early post is missed.
    NotificationCenter::defaultCenter().addObserver(&posts, kKavioWindowSourcesChangedNotification, nullptr,
                                                    [&](const Notification&) { ++posts; });
    manager.increaseNumberOfListeners();
    windows.open("w", "ff0000", "Watched");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return posts >= 1; }, kTimeout)) << "open";
    // Each later step is measured against a fresh count instead of an exact number, so several
    // posts for one change do no harm.
    const int afterOpen = posts;
    windows.send("rename w Renamed");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return posts > afterOpen; }, kTimeout)) << "rename";
    const int afterRename = posts;
    windows.send("close w");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return posts > afterRename; }, kTimeout)) << "close";
    manager.decreaseNumberOfListeners();
    EXPECT_EQ(manager.listeners(), 0);
    NotificationCenter::defaultCenter().removeObserver(&posts);
}

TEST(KavioWindowSource, CapturesTheWindowAtTheRenderSize)
{
    REQUIRE_GPU_DEVICE();
    // Declared before the sources, so it is destroyed after them and the helper outlives their
    // capture.
    TestWindows windows;
    const std::uint32_t id = windows.open("r", "ff0000", "Red Window");
    KavioWindowSource source(QSizeF(80, 60), 30, id, false, GpuTestDevice::device());
    EXPECT_EQ(source.texture(), nullptr);
    source.setShowCursor(true);
    EXPECT_EQ(source.saveData(), QVariantMap({{"showcursor", true}}));
    source.setShouldRender(true);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return source.frameCount() > 0; }, kTimeout));
    const auto texture = source.texture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 80u);
    EXPECT_EQ(texture->height(), 60u);
    const QImage picture = readBack(texture);
    saveForTheDeveloper(picture, "window-source-red");
    // Away from the cursor, which sits in the screen's middle.
    EXPECT_TRUE(isNear(picture.pixelColor(70, 50), Qt::red, 8)) << picture.pixelColor(70, 50).name().toStdString();
    // The colour comparison leaves alpha out, so it is checked separately.
    EXPECT_EQ(picture.pixelColor(70, 50).alpha(), 255);

    // At the window's own size (160 x 120) the server's pixels are uploaded as they came, their
    // padding read as opaque.
    KavioWindowSource whole(QSizeF(160, 120), 30, id, false, GpuTestDevice::device());
    whole.setShouldRender(true);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return whole.frameCount() > 0; }, kTimeout));
    whole.setShouldRender(false);
    ASSERT_NE(whole.texture(), nullptr);
    EXPECT_EQ(whole.texture()->pixelFormat(), GpuPixelFormat::BGRX8Unorm);
    const QImage unscaled = readBack(whole.texture());
    EXPECT_EQ(unscaled.size(), QSize(160, 120));
    // With no scaling the tolerance is 0: red, green and blue must match exactly.
    EXPECT_TRUE(isNear(unscaled.pixelColor(150, 110), Qt::red, 0)) << unscaled.pixelColor(150, 110).name().toStdString();
    EXPECT_EQ(unscaled.pixelColor(150, 110).alpha(), 255);

    // The window closes: the last picture stays.
    windows.send("close r");
    const std::uint64_t frames = source.frameCount();
    source.setShouldRender(false);
    // This compares pointers: the source must still hand out the same texture object, not merely
    // an equal picture.
    EXPECT_EQ(source.texture(), texture);
    EXPECT_GE(source.frameCount(), frames);

    // Records: a wrong type is ignored; no key leaves the cursor as it is.
    KavioWindowSource other(QSizeF(8, 8), 30, 0, false, GpuTestDevice::device());
    // A plain QVariant conversion to bool would turn the text "yes" into true, so this passes only
    // if the stored type is checked.
    other.loadWithData({{"showcursor", "yes"}});
    EXPECT_FALSE(other.showCursor());
    other.loadWithData({});
    EXPECT_FALSE(other.showCursor());
    other.loadWithData({{"showcursor", true}});
    EXPECT_TRUE(other.showCursor());
}

TEST(KavioWindowCue, FollowsItsWindow)
{
    REQUIRE_GPU_DEVICE();
    TestWindows windows;
    const std::uint32_t id = windows.open("c", "0000ff", "Cue Window");
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    controller->size = QSizeF(64, 48);
    FakeInspector inspector;
    controller->inspector = &inspector;

    const auto cue = KavioVideoItem::initWithWindow(kOwner + " / Cue Window", controller);
    inspector.shown = cue;
    EXPECT_FALSE(cue->isMissing());
    EXPECT_FALSE(cue->windowSourceShowCursor());
    cue->setWindowSourceShowCursor(true);
    cue->switchWindowSourceTo(kOwner + " / Cue Window");
    EXPECT_TRUE(cue->windowSourceShowCursor()) << "a switch keeps the cursor setting";
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->windowSourceTexture() != nullptr; }, kTimeout));
    const QImage picture = readBack(cue->windowSourceTexture());
    saveForTheDeveloper(picture, "window-cue-blue");
    // The point lies close to the far corner of the 64 x 48 size set above, so a picture filling
    // only part of that area would fail.
    EXPECT_TRUE(isNear(picture.pixelColor(60, 44), Qt::blue, 8));

    // Renamed: found by its id, the cue takes the new title.
    windows.send("rename c Cue Window 2");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->mediaPath() == kOwner + " / Cue Window 2"; }, kTimeout));
    EXPECT_FALSE(cue->isMissing());
    EXPECT_GE(inspector.pulls, 1);

    // Closed: missing, the source dropped; a window of that title again: present.
    windows.send("close c");
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isMissing(); }, kTimeout));
    EXPECT_FALSE(cue->windowSourceShowCursor()) << "no source";
    EXPECT_EQ(cue->windowSourceTexture(), nullptr);
    // The old id is gone and the new one differs, so the cue can find this window only by the
    // title it took over at the rename.
    const std::uint32_t again = windows.open("c2", "00ff00", "Cue Window 2");
    EXPECT_NE(again, id);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !cue->isMissing(); }, kTimeout));
    cue->removeResources();
}

// No helper is started here: an unknown title still yields a usable cue, which keeps the title as
// its path but has no texture.
TEST(KavioWindowCue, UnlistedWindowIsMissing)
{
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    const auto cue = KavioVideoItem::initWithWindow(QStringLiteral("Nobody / Nothing"), controller);
    EXPECT_TRUE(cue->isMissing());
    EXPECT_EQ(cue->mediaPath(), "Nobody / Nothing");
    EXPECT_EQ(cue->windowSourceTexture(), nullptr);
    cue->removeResources();
}

}  // namespace
