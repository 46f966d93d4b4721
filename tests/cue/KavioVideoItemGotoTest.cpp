// The goto target, the goto toggle and label, and the cue that plays next.

#include "CueTestSupport.h"

#include "NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

// Three cues in list order 1, 2, 3 under one controller; cue 2 is the one under test.
struct GotoFixture {
    // Declared before the controller and the cues: members are destroyed in reverse order, so the
    // output whose sender each cue was built with outlives these members.
    RecordingOSCOutput osc;
    std::shared_ptr<FakeKavioVideoItemManager> controller = std::make_shared<FakeKavioVideoItemManager>();
    std::shared_ptr<RecordingCue> first, cue, last;
    int addressSpaceChanges = 0;
    NotificationCenter::Token token = 0;

    GotoFixture()
    {
        // Index and UID are both read from the list size before the cue is appended, so the first
        // pass gives index 1 and "uid-1", the last index 3 and "uid-3". Appending earlier in the
        // body would shift both.
        for (auto* slot : {&first, &cue, &last}) {
            *slot = std::make_shared<RecordingCue>(osc.sender());
            (*slot)->setManager(controller);
            (*slot)->setIndex(controller->items.size() + 1);
            (*slot)->setUid(QStringLiteral("uid-%1").arg(controller->items.size() + 1));
            controller->items.push_back(*slot);
        }
        cue->setNextItem(last);
        // The base width for the tests that show and hide the goto label: 200 without it, 234 with
        // it.
        cue->setTogglesBoxSize(QSizeF(200, 24));
        // Registered after the cues are set up, so the count covers what a test does and not the
        // fixture's own calls. The callback captures this, which is why the destructor must remove
        // it.
        token = NotificationCenter::defaultCenter().addObserver(
            nullptr, kKavioCueOSCAddressSpaceChangedNotification, cue.get(),
            [this](const Notification&) { ++addressSpaceChanges; });
    }
    ~GotoFixture() { NotificationCenter::defaultCenter().removeObserver(token); }
};

TEST(KavioVideoItemGoto, NextItemToPlayTruthTable)
{
    struct Case {
        bool enabled;
        int state;
        bool targetExists;
        const char* expected;  // "target", "next" or "none"
    };
    // With goto enabled and on, a missing target gives no cue at all rather than falling back to
    // the next one. With goto disabled or off, the target's existence makes no difference.
    const Case cases[] = {
        {true, 1, true, "target"},  {true, 1, false, "none"}, {true, 0, true, "next"},
        {false, 1, true, "next"},   {false, 0, true, "next"}, {false, 0, false, "next"},
    };
    for (const Case& c : cases) {
        GotoFixture f;
        f.cue->setGotoItemUID("uid-1");
        // Erased only after the UID was set, because naming a cue that isn't in the list drops the
        // target at once. The fixture's own pointer keeps the cue alive for the comparison below.
        if (!c.targetExists)
            f.controller->items.erase(f.controller->items.begin());
        // Written after the UID, since setting the target works out the enabled flag itself and
        // would overwrite the case's value.
        f.cue->gotoButton().enabled = c.enabled;
        f.cue->gotoButton().state = c.state;
        const auto next = f.cue->nextItemToPlay();
        const std::string got = next == f.first ? "target" : next == f.last ? "next" : next ? "other" : "none";
        EXPECT_EQ(got, c.expected) << c.enabled << c.state << c.targetExists;
    }

    GotoFixture f;
    f.last->setNextItem(nullptr);
    EXPECT_EQ(f.last->nextItemToPlay(), nullptr);  // last cue, no playlist loop, no goto
}

TEST(KavioVideoItemGoto, LoopSettingsDecideWhetherGotoIsAllowed)
{
    struct Case {
        int loopState;
        std::int32_t loopCount;
        bool allowed;
    };
    const Case cases[] = {
        {0, KavioLoopCountEndless, true},
        {1, 3, true},
        {1, KavioLoopCountEndless, false},
        {-1, 3, false},  // a mixed state
    };
    for (const Case& c : cases) {
        GotoFixture f;
        f.cue->loopButton().state = c.loopState;
        f.cue->setLoopCount(c.loopCount);
        // Both buttons start with state 1, so the checks can tell a kept state from a reset one.
        // Setting the target afterwards is the step that applies the loop rule to them.
        f.cue->gotoButton() = {1, false, true, {}, {}, {}, {}};
        f.cue->gotoTargetButton().state = 1;
        f.cue->setGotoItemUID("uid-3");
        SCOPED_TRACE(testing::Message() << c.loopState << " " << c.loopCount);
        EXPECT_EQ(f.cue->gotoButton().enabled, c.allowed);
        EXPECT_EQ(f.cue->gotoTargetButton().enabled, c.allowed);
        EXPECT_EQ(f.cue->gotoButton().state, c.allowed ? 1 : 0);  // kept when allowed
        EXPECT_EQ(f.cue->gotoTargetButton().state, c.allowed ? 1 : 0);
        // A target that goto may not use still keeps its label visible; it is only disabled.
        EXPECT_FALSE(f.cue->gotoTargetButton().hidden);
    }
}

TEST(KavioVideoItemGoto, IconAndLabelFollowTheTarget)
{
    GotoFixture f;
    f.cue->setGotoItemUID("uid-1");
    EXPECT_EQ(f.cue->gotoButton().imageName, kKavioGotoUpImage);
    EXPECT_EQ(f.cue->gotoTargetButton().title, "1");  // no cue ID: the index

    // The ID is set before the cue becomes the target. It comes back in upper case, both as the
    // label and in the selection request.
    f.last->setCueID("b7");
    f.cue->setGotoItemUID("uid-3");
    EXPECT_EQ(f.cue->gotoButton().imageName, kKavioGotoDownImage);
    EXPECT_EQ(f.cue->gotoTargetButton().title, "B7");

    f.cue->selectAndShowGotoTarget();
    EXPECT_EQ(f.controller->selectedCueIDs, QStringList{"B7"});
}

TEST(KavioVideoItemGoto, OnlyReplacingATargetWhileGotoIsOnPostsTheChange)
{
    GotoFixture f;
    f.cue->setGotoItemUID("uid-1");  // first target
    EXPECT_EQ(f.addressSpaceChanges, 0);
    f.cue->gotoButton().state = 1;
    f.cue->setGotoItemUID("uid-1");  // the same again
    EXPECT_EQ(f.addressSpaceChanges, 0);
    // Goto is on and uid-1 gives way to uid-3, the one step here that posts. The count is
    // cumulative, so it must still read 1 at the end.
    f.cue->setGotoItemUID("uid-3");
    EXPECT_EQ(f.addressSpaceChanges, 1);
    f.cue->gotoButton().state = 0;
    f.cue->setGotoItemUID("uid-1");  // goto off
    EXPECT_EQ(f.addressSpaceChanges, 1);
}

TEST(KavioVideoItemGoto, ClearingTheTargetHidesTheLabelAndNarrowsTheBoxOnce)
{
    GotoFixture f;
    f.cue->setGotoItemUID("uid-1");
    EXPECT_DOUBLE_EQ(f.cue->togglesBoxSize().width(), 234.0);
    // The label is already showing, so a second call must not add its 34 again and reach 268.
    f.cue->showGotoTargetButton();
    EXPECT_DOUBLE_EQ(f.cue->togglesBoxSize().width(), 234.0);

    f.cue->gotoButton().state = 1;
    f.cue->setGotoItemUID(QString());
    EXPECT_TRUE(f.cue->gotoTargetButton().hidden);
    EXPECT_DOUBLE_EQ(f.cue->togglesBoxSize().width(), 200.0);
    EXPECT_DOUBLE_EQ(f.cue->togglesBoxSize().height(), 24.0);
    EXPECT_EQ(f.cue->gotoButton().state, 0);
    EXPECT_FALSE(f.cue->gotoButton().enabled);
    EXPECT_FALSE(f.cue->gotoTargetButton().enabled);
    EXPECT_TRUE(f.cue->gotoTargetButton().title.get().isEmpty());
    // Hiding twice must not take the 34 off again, which would leave 166.
    f.cue->hideGotoTargetButton();
    EXPECT_DOUBLE_EQ(f.cue->togglesBoxSize().width(), 200.0);
}

TEST(KavioVideoItemGoto, AVanishedTargetIsDroppedExceptWhileAProjectLoads)
{
    GotoFixture f;
    f.controller->loadingProject = true;
    // The list holds only uid-1 to uid-3, so this target can't be found; during a load it is kept
    // anyway and its label shown.
    f.cue->setGotoItemUID("uid-9");
    EXPECT_EQ(f.cue->gotoItemUID(), "uid-9");
    EXPECT_FALSE(f.cue->gotoTargetButton().hidden);

    f.controller->loadingProject = false;
    // Clearing the loading flag drops nothing by itself; this call looks the target up again and
    // lets it go.
    f.cue->updateGotoItemIconAndButtonIfNeeded();
    EXPECT_TRUE(f.cue->gotoItemUID().isEmpty());
    EXPECT_FALSE(f.cue->gotoButton().enabled);
    EXPECT_TRUE(f.cue->gotoTargetButton().hidden);

    // Naming a cue that does not exist leaves no label behind.
    f.cue->setGotoItemUID("uid-9");
    EXPECT_TRUE(f.cue->gotoItemUID().isEmpty());
    EXPECT_TRUE(f.cue->gotoTargetButton().hidden);
    EXPECT_DOUBLE_EQ(f.cue->togglesBoxSize().width(), 200.0);
}

TEST(KavioVideoItemGoto, TheTransitionFollowsTheCueThatPlaysNext)
{
    GotoFixture f;
    EXPECT_EQ(f.cue->transitionButton().imageName, "kavio_transition");
    f.cue->setNextItem(nullptr);
    EXPECT_EQ(f.cue->transitionButton().imageName, "kavio_transition_broken");
    EXPECT_EQ(f.cue->transitionButton().toolTip, "No next Cue! - Transition to Next Cue");
    EXPECT_TRUE(f.cue->steps.isEmpty());  // no transition: nothing to rebuild

    // Set before the next cue is linked, so that linking it has a transition to rebuild and
    // records exactly one step.
    f.cue->setHasTransition(true);
    f.cue->setNextItem(f.last);
    EXPECT_EQ(f.cue->steps, QStringList{"setupTransition"});

    // A goto target rebuilds the transition only while goto is on.
    f.cue->setGotoItemUID("uid-1");
    f.cue->updateTransitionOnGotoItemChangeIfNeeded();
    // Still 1: neither naming the target nor the update call rebuilds while goto is off.
    EXPECT_EQ(f.cue->steps.size(), 1);
    f.cue->gotoButton().state = 1;
    f.cue->updateTransitionOnGotoItemChangeIfNeeded();
    EXPECT_EQ(f.cue->steps.size(), 2);
}

}  // namespace
