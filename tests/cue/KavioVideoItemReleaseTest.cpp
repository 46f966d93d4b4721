// The cue's context actions with the real clipboard, "Make Seamless Loop", and the release of
// everything a cue holds.

#include "CueTestSupport.h"
#include "MediaFixtures.h"

#include "DispatchQueue.h"
#include "NotificationCenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Records what a cue asks of its list controller, so the tests can check the calls and their order
// as plain strings. Each test builds a real cue, points it at this controller, runs an action and
// then reads the recorded calls, the system clipboard or the captured OSC messages. Clipboard and
// player work may finish later on the main queue, so those tests pump the queue before they check.
// The release tests also look for late effects, such as a surviving observer, a message sent after
// removal or a loop helper that opens too late.
class ListController : public FakeKavioVideoItemManager {
public:
    void cutSelectedItems() override { calls << "cut"; }
    void copySelectedItems() override { calls << "copy"; }
    void pasteSelectedItems() override { calls << "paste"; }
    void duplicateSelectedItems() override { calls << "duplicate"; }
    bool removeSelectedItems() override
    {
        calls << "delete";
        return true;
    }
    // Plain pointers without ownership, used just to compare identity with the test's cue.
    std::vector<KavioVideoItem*> clones;
    // Formats the cue's state at the moment of the call, so a cue prepared too late would show its
    // old values in the string. The two pause flags print side by side: 00 means neither is set.
    void makeSeamlessLoopOfItem(const std::shared_ptr<KavioVideoItem>& item) override
    {
        // The cue is prepared before the clone is made.
        calls << QStringLiteral("clone loop=%1 pauses=%2%3 goto=%4 transition=%5")
                     .arg(item->isLooping())
                     .arg(item->shouldStopAtBeginning())
                     .arg(item->shouldStopAtEnd())
                     .arg(int(item->gotoButton().state))
                     .arg(item->hasTransition());
        clones.push_back(item.get());
    }
};

// The members are destroyed in reverse order, so the cue goes before the controller and the OSC
// output whose sender it was given.
struct ListCue {
    RecordingOSCOutput osc;
    std::shared_ptr<ListController> controller = std::make_shared<ListController>();
    std::shared_ptr<KavioVideoItem> cue = std::make_shared<KavioVideoItem>(osc.sender());
    explicit ListCue(std::uint64_t index = 7)
    {
        cue->setManager(controller);
        cue->setMediaType(KavioMediaTypeStill);
        cue->setMediaPath(QStringLiteral("/shows/Opening Slide.png"));
        cue->setIndex(index);
        // Drops the messages sent by creation and by the setters above, so a test counts from
        // zero.
        osc.clear();
    }
};

QStringList clipboardFormats()
{
    // The clipboard may have no data object, which reads as an empty format list.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->formats() : QStringList();
}

TEST(KavioVideoItemRelease, CopyNameAndCueIDPutOnlyPlainTextOnTheClipboard)
{
    struct Case {
        const char* title;
        const char* cueID;
        void (KavioVideoItem::*action)();
        const char* expected;
    };
    // With no cue ID the index 7 is copied, while a typed ID comes back in upper case. With no
    // title the name falls back to the file name, extension included.
    const Case cases[] = {
        {"", "", &KavioVideoItem::copyCueIDToClipboard, "7"},
        {"", "a12", &KavioVideoItem::copyCueIDToClipboard, "A12"},
        {"Intro", "", &KavioVideoItem::copyNameToClipboard, "Intro"},
        {"", "", &KavioVideoItem::copyNameToClipboard, "Opening Slide.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ListCue t;
        t.cue->setDisplayTitle(QString::fromUtf8(c.title));
        t.cue->setCueID(QString::fromUtf8(c.cueID));
        // The clipboard takes ownership of this object, so the test must not delete it. The HTML
        // is there to catch a copy that replaces the text but leaves the older formats behind.
        auto* before = new QMimeData;
        before->setHtml(QStringLiteral("<b>old</b>"));
        before->setText(QStringLiteral("old"));
        QGuiApplication::clipboard()->setMimeData(before);
        ((*t.cue).*(c.action))();
        // Pumps the main queue until the text arrives or 30 seconds pass, so the test does not
        // depend on the copy finishing inside the call.
        ASSERT_TRUE(DispatchQueue::runMainUntil(
            [&] { return QGuiApplication::clipboard()->text() == QString::fromUtf8(c.expected); }, 30.0));
        EXPECT_EQ(clipboardFormats(), QStringList{"text/plain"});
    }
}

TEST(KavioVideoItemRelease, ListActionsGoToTheControllerAndSeamlessLoopPreparesTheCueFirst)
{
    ListCue t;
    t.cue->cutSelf();
    t.cue->copySelf();
    t.cue->pasteSelf();
    t.cue->duplicateSelf();
    t.cue->deleteSelf();
    EXPECT_EQ(t.controller->calls, (QStringList{"cut", "copy", "paste", "duplicate", "delete"}));

    // Forgets the list actions, because the checks below address the calls by position.
    t.controller->calls.clear();
    t.cue->setLoopCount(3);
    t.cue->changeLoopToState(true);
    // Switches a pause on so that "pauses=00" in the clone call proves it was cleared again.
    t.cue->changePauseAtEndToState(true);
    t.cue->makeSeamlessLoop();
    // Loop off, then the transition's own reports, then one clone of the prepared cue.
    EXPECT_EQ(t.controller->calls.mid(0, 2), (QStringList{"loopOn 7", "loopOff 7"}));
    // Being the last entry, the clone call must follow all the preparation: loop off, both pauses
    // off and a transition set.
    EXPECT_EQ(t.controller->calls.last(), "clone loop=0 pauses=00 goto=0 transition=1");
    ASSERT_EQ(t.controller->clones.size(), 1u);
    EXPECT_EQ(t.controller->clones[0], t.cue.get());
}

TEST(KavioVideoItemRelease, RemovalSaysDeletedOnceAndLeavesNothingThatFires)
{
    ListCue t(4);
    t.cue->setCueName(QStringLiteral("Intro"));
    t.cue->setIsUsingDefaultFadeDuration(true);
    // The 1.0 here differs from the 3.0 posted later, so a change made through a surviving
    // observer would be visible.
    t.cue->setFadetime(1.0f);
    // The lambda holds a bare pointer, so the registration does not keep the cue alive and has to
    // end before the cue does. removeResources is expected to end it.
    NotificationCenter::defaultCenter().addObserver(t.cue.get(), kKavioDefaultFadeDurationChangedNotification, nullptr,
                                                    [cue = t.cue.get()](const Notification& n) {
                                                        cue->changeDefaultFadeDuration(n);
                                                    });
    t.osc.clear();
    t.cue->removeResources();
    // Asserted rather than expected, since the lines below index into the list.
    ASSERT_EQ(t.osc.sent.size(), 1u);
    EXPECT_EQ(t.osc.sent[0].address, "/kavio/4/deleted");
    ASSERT_FALSE(t.osc.sent[0].values.empty());
    EXPECT_EQ(t.osc.sent[0].values[0].second.toString(), "Intro");
    EXPECT_EQ(t.cue->manager(), nullptr);
    EXPECT_TRUE(t.cue->uid().isEmpty());
    EXPECT_FALSE(t.cue->isReady());

    // No observer fires and no feedback leaves, even for a late setter; a second release is safe.
    NotificationCenter::defaultCenter().post(kKavioDefaultFadeDurationChangedNotification, nullptr,
                                             {{kKavioDefaultFadeDurationKey, 3.0}});
    EXPECT_FLOAT_EQ(t.cue->fadetime(), 1.0f);
    t.cue->setVolume(0.5f);
    t.cue->removeResources();
    // The count stays at one, which covers both the late volume change and the second release:
    // neither adds a message.
    EXPECT_EQ(t.osc.sent.size(), 1u);
}

TEST(KavioVideoItemRelease, LoadedAndNeverLoadedMoviesReleaseTheirPlayers)
{
    RecordingOSCOutput osc;
    auto controller = std::make_shared<ListController>();
    auto loaded = std::make_shared<KavioVideoItem>(osc.sender());
    ASSERT_TRUE(loaded->initMovieCue(QString::fromStdString(MediaFixtures::path("counter25.mp4")), controller, {}));
    // Waits for the movie to load, so the release below has real players to let go.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return loaded->isReady(); }, 60.0));
    loaded->setIsLooping(true);
    // The release follows with no pumping in between, so the helper may still be opening when the
    // cue lets go of it.
    loaded->setupLoopHelper();
    loaded->removeResources();
    EXPECT_EQ(loaded->videoPlayer(), nullptr);
    EXPECT_EQ(loaded->videoOutput(), nullptr);
    EXPECT_EQ(loaded->normalVideoPlayer(), nullptr);
    EXPECT_EQ(loaded->loopHelperVideoPlayer(), nullptr);
    EXPECT_EQ(loaded->pixelBufferCopy(), nullptr);
    // Completions of the released players find nothing to act on.
    DispatchQueue::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(loaded->videoPlayer(), nullptr);
    EXPECT_EQ(loaded->loopHelperVideoPlayer(), nullptr) << "a helper opened after the release was placed";

    auto missing = std::make_shared<KavioVideoItem>(osc.sender());
    // Init accepts a path that does not exist, so a true result does not mean the media can be
    // opened.
    ASSERT_TRUE(missing->initMovieCue(QStringLiteral("/nonexistent/gone.mov"), controller, {}));
    missing->removeResources();
    // Releasing twice must also work for a cue whose movie never loaded.
    missing->removeResources();
    EXPECT_EQ(missing->videoPlayer(), nullptr);
}

}  // namespace
