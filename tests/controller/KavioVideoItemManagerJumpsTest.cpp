// Jumps, GO and crossovers on the real master clock, stepped by the test, with recording cues.

#include "SteppedShow.h"

#include "Rendering/KavioRenderClock.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

QString tc(int s, int f)
{
    return QString::asprintf("00:00:%02d:%02d", s, f);
}

struct JumpFixture : SteppedShowFixture<> {
    explicit JumpFixture(const std::vector<std::int64_t>& frames) : SteppedShowFixture(frames) { openJumps(); }
    QStringList rewound()
    {
        QStringList uids;
        for (const QString& call : calls())
            if (call.endsWith(QLatin1String(".rewind")))
                uids << call.section(QLatin1Char('.'), 0, 0);
        return uids;
    }
    // Runs `body` on a worker thread while the main queue is pumped, as a remote-control
    // thread would; answers whether it ended within `seconds`.
    bool runElsewhere(std::function<void()> body, double seconds, std::atomic<bool>& done)
    {
        worker.async([body = std::move(body), &done] {
            body();
            done = true;
        });
        DispatchQueue::runMainUntil([&] { return done.load(); }, seconds);
        return done.load();
    }
    DispatchQueue worker{"test.jumper"};
};

TEST(KavioVideoItemManagerJumps, DroppedForNoCueACueNotReadyOrWhileAJumpIsHeld)
{
    JumpFixture f({25, 25, 25});
    const auto a = f.cues[0], c = f.cues[2];
    f.controller->jumpToItem(nullptr);
    c->setIsReady(false);
    f.controller->jumpToItem(c);
    c->setIsReady(true);
    // A temporary stop holds jumps until it ends.
    f.controller->handleTemporaryPlaybackStopWithCompletedHandler({});
    EXPECT_FALSE(f.controller->canJump());
    f.controller->jumpToItem(c);
    f.controller->jumpToAndPlayItem(c);
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), a);
    EXPECT_TRUE(f.rewound().isEmpty());
    f.controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
    f.controller->jumpToItem(c);
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), c);
}

TEST(KavioVideoItemManagerJumps, JumpToSelectedNeedsOneSelectedCueTheOwnClockAndNoTranscoding)
{
    JumpFixture f({25, 25, 25});
    EXPECT_FALSE(f.controller->isJumpToSelectedItemEnabled());
    f.cues[2]->setIsSelected(true);
    EXPECT_TRUE(f.controller->isJumpToSelectedItemEnabled());
    f.controller->setIsTranscoding(true);
    EXPECT_FALSE(f.controller->isJumpToSelectedItemEnabled());
    f.controller->setIsTranscoding(false);
    f.clock->setIsLTCSlave(true);
    EXPECT_FALSE(f.controller->isJumpToSelectedItemEnabled());
    f.clock->setIsLTCSlave(false);
    f.cues[1]->setIsSelected(true);
    EXPECT_FALSE(f.controller->isJumpToSelectedItemEnabled());
    f.cues[1]->setIsSelected(false);
    f.controller->jumpToSelectedItem();
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), f.cues[2]);
}

TEST(KavioVideoItemManagerJumps, ACutWhileStoppedStandsByOnTheCueWithEveryCueRewound)
{
    JumpFixture f({25, 25, 25});
    const auto a = f.cues[0], b = f.cues[1];
    f.controller->jumpToItem(b);
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), b);
    EXPECT_TRUE(b->isCurrent());
    EXPECT_FALSE(a->isCurrent());
    // The others first, the new current cue last (its own rewind may re-aim its next cue too).
    EXPECT_EQ(f.rewound().mid(0, 3), QStringList({"c1", "c3", "c2"}));
    EXPECT_TRUE(f.controller->canJump());
    EXPECT_FALSE(f.controller->shouldSkipRenderingBecauseOfProcessingJump());
    // Jump behaviour 1: the clock waits on the new cue's first frame.
    EXPECT_FALSE(f.clock->isRunning());
    EXPECT_EQ(f.clock->clockSMPTETime(), tc(1, 0));

    // Jump behaviour 0 starts the clock on the new cue.
    f.controller->setJumpBehaviour(0);
    f.controller->jumpToItem(a);
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), a);
    EXPECT_TRUE(f.clock->isRunning());
    EXPECT_TRUE(a->isPlaying());
}

TEST(KavioVideoItemManagerJumps, ACutWhilePlayingCompletesOnTheClocksStop)
{
    JumpFixture f({50, 50});
    const auto a = f.cues[0], b = f.cues[1];
    f.go();
    ASSERT_TRUE(f.runUntilTick(tc(0, 10)));
    f.calls();
    f.controller->jumpToItem(b);
    // Pending until the clock thread ends its cycle.
    EXPECT_FALSE(f.controller->canJump());
    EXPECT_TRUE(f.controller->shouldSkipRenderingBecauseOfProcessingJump());
    f.nextTick();
    EXPECT_FALSE(f.clock->isRunning());
    EXPECT_EQ(f.controller->currentItem(), b);
    EXPECT_FALSE(a->isPlaying());
    EXPECT_TRUE(f.controller->canJump());
    EXPECT_EQ(f.clock->clockSMPTETime(), tc(2, 0));
    EXPECT_TRUE(f.rewound().contains("c1"));
}

TEST(KavioVideoItemManagerJumps, PreviousOnTheFirstCueRewindsItAndNextOnTheLastFastForwards)
{
    JumpFixture f({25, 25});
    const auto a = f.cues[0], b = f.cues[1];
    f.controller->jumpToNextItem();
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), b);
    f.controller->jumpToNextItem();  // nothing follows: a fast-forward onto the last cue
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), b);
    f.controller->jumpToPrevItem();
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), a);
    f.calls();
    f.controller->jumpToPrevItem();  // the first cue: rewound where it is
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), a);
    EXPECT_EQ(f.rewound().mid(0, 2), QStringList({"c2", "c1"}));
}

TEST(KavioVideoItemManagerJumps, AClockJumpPlaysTheCueAtA0BasedIndexAndOneOutsideTheListIsIgnored)
{
    JumpFixture f({10, 10, 10, 10, 10});
    const auto post = [&](QVariant index) {
        f.clock->notificationCenter().post(QString::fromLatin1(QVTClockNotification::JumpToItem), f.clock.get(),
                                           {{QString::fromLatin1(QVTClockNotification::JumpToItem), index}});
        f.settle();
    };
    for (const QVariant& refused : {QVariant(5), QVariant(-1), QVariant(QStringLiteral("two"))}) {
        post(refused);
        EXPECT_EQ(f.controller->currentItem(), f.cues[0]) << refused.toString().toStdString();
    }
    f.calls();
    post(4);
    EXPECT_EQ(f.controller->currentItem(), f.cues[4]);
    // MSC GO and MMC play name a cue to play: it is played once current.
    EXPECT_TRUE(f.calls().contains(QStringLiteral("app.togglePlay")));
}

TEST(KavioVideoItemManagerJumps, TheCutCompletesAfterTheRenderPassWithoutWaitingForIt)
{
    JumpFixture f({25, 25, 25});
    const auto b = f.cues[1], c = f.cues[2];
    // A render thread at 25 frames a second whose passes draw nothing: it runs the handlers
    // queued for the end of each pass.
    const auto renderClock = std::make_shared<KavioRenderClock>();
    renderClock->startRenderingWithCVTime({25, 1, 0});
    f.controller->setRenderClock(renderClock);

    // Inside a pass: the jump returns at once, on a thread that may not wait for the main
    // thread, and the cue changes only once the pass has ended.
    f.controller->setIsRendering(true);
    // Handlers of a pass run in order: one added before the jump's has run when the jump's has.
    std::atomic<bool> passEnded{false};
    renderClock->addCompletedHandlerForCurrentRenderPass([&passEnded] { passEnded = true; });
    std::atomic<bool> done{false};
    f.worker.async([&] {
        RealTimeThread::markCurrent("clock");
        f.controller->jumpToItem(b);
        RealTimeThread::markCurrent(nullptr);
        done = true;
    });
    const auto returned = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < returned)
        std::this_thread::yield();  // the main queue is not pumped meanwhile
    ASSERT_TRUE(done.load()) << "the jump waited";
    // A loaded machine may end the pass before the check: then the cue may already have changed.
    if (f.controller->currentItem() != f.cues[0]) {
        EXPECT_TRUE(passEnded.load()) << "the cue changed inside the render pass";
    }
    f.controller->setIsRendering(false);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return f.controller->currentItem() == b && f.controller->canJump(); }, 10));
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), b);
    EXPECT_TRUE(f.controller->canJump());

    // Between passes it completes at once, on the caller's thread.
    f.controller->jumpToItem(c);
    EXPECT_EQ(f.controller->currentItem(), c);
    f.controller->setRenderClock(nullptr);
}

TEST(KavioVideoItemManagerJumps, GoOnTheCurrentCueResumesRestartsAtTheEndOrLeavesItPlaying)
{
    LinkRecorder link;
    JumpFixture f({25, 25});
    const auto a = f.cues[0], b = f.cues[1];
    // Stopped elsewhere in the cue: play is pressed, then the link hears the GO.
    f.controller->jumpToAndPlayItem(a);
    f.settle();
    EXPECT_TRUE(f.calls().contains("app.togglePlay"));
    EXPECT_EQ(link.take(), QStringList({"130:1"}));

    // The last cue stopped on its last frame restarts from its in point.
    f.controller->jumpToItem(b);
    f.settle();
    b->increaseTimeForNonMovies(1.0);
    ASSERT_EQ(b->timeLeftSMPTE(), QStringLiteral("-00:00:00:00"));
    f.calls();
    f.controller->jumpToAndPlayItem(b);
    f.settle();
    const QStringList restart = f.calls();
    EXPECT_TRUE(restart.contains("c2.rewind"));
    EXPECT_TRUE(restart.contains("app.togglePlay"));
    EXPECT_EQ(b->currentTimeSMPTE(), tc(0, 0));

    // Playing: GO on the current cue changes nothing.
    f.controller->setIsPlaying(true);
    f.controller->jumpToAndPlayItem(b);
    f.settle();
    EXPECT_TRUE(f.calls().isEmpty());
}

TEST(KavioVideoItemManagerJumps, RemoteGoByIndexNameOrCueIDMovesToTheMainQueueAndUnknownOnesDoNothing)
{
    JumpFixture f({25, 25, 25});
    f.cues[1]->setDisplayTitle(QStringLiteral("Intro"));
    f.cues[1]->refreshTitle();  // the name follows the title
    f.cues[2]->setCueID(QStringLiteral("END"));
    std::atomic<bool> done{false};
    f.runElsewhere([&] {
        f.controller->jumpToAndPlayItemWithName(QStringLiteral("Outro"));
        f.controller->jumpToAndPlayItemWithCueID(QStringLiteral("NOPE"));
        f.controller->jumpToAndPlayItemAtIndex(9);
    }, 5, done);
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), f.cues[0]);
    EXPECT_TRUE(f.rewound().isEmpty());
    const auto remote = [&](std::function<void()> go, const std::shared_ptr<SequencingCue>& expected) {
        std::atomic<bool> sent{false};
        f.runElsewhere(std::move(go), 5, sent);
        f.settle();
        EXPECT_EQ(f.controller->currentItem(), expected);
        f.controller->setShouldStartPlaybackAfterStartTimeHasBeenSet(false);
    };
    remote([&] { f.controller->jumpToAndPlayItemWithName(QStringLiteral("Intro")); }, f.cues[1]);
    remote([&] { f.controller->jumpToAndPlayItemWithCueID(QStringLiteral("END")); }, f.cues[2]);
    remote([&] { f.controller->jumpToAndPlayItemAtIndex(1); }, f.cues[0]);
    f.controller->jumpToItemWithName(QString());
    f.controller->jumpToItemWithName(QStringLiteral("Intro"));
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), f.cues[1]);
}

TEST(KavioVideoItemManagerJumps, TheLinkHearsGoAlwaysAndPlainJumpsOnlyWithTheirPanicBehaviour)
{
    LinkRecorder link;
    JumpFixture f({25, 25, 25});
    f.controller->jumpToAndPlayItem(f.cues[2]);
    f.settle();
    EXPECT_EQ(link.take(), QStringList({"130:3"}));
    // The play toggle's clock start would clear it; the fake application only logs the toggle.
    f.controller->setShouldStartPlaybackAfterStartTimeHasBeenSet(false);
    for (const auto& [behaviour, expected] : {std::pair{10, QStringList()}, {20, QStringList({"105:2"})},
                                              {30, QStringList({"120:2"})}}) {
        f.controller->setPanicBehaviour(behaviour);
        f.controller->jumpToItem(f.cues[1]);
        f.settle();
        f.controller->rewindCurrentItem();
        f.settle();
        EXPECT_EQ(link.take(), expected) << behaviour;
    }
}

struct CrossoverFixture : JumpFixture {
    std::shared_ptr<FakeTransition> transition = std::make_shared<FakeTransition>();
    explicit CrossoverFixture(const std::vector<std::int64_t>& frames) : JumpFixture(frames)
    {
        app->globalTransition.setState(1);
        for (const auto& cue : cues)
            cue->ownTransition = transition;
        cues[1]->setTransitionTime(0.5);
    }
};

TEST(KavioVideoItemManagerJumps, TheGlobalTransitionCutsWhenTheFaderIsDownOrShiftIsHeld)
{
    CrossoverFixture f({50, 50, 50});
    FakeFader fader;
    auto outlets = f.outlets();
    outlets.masterSlider = &fader;
    f.controller->setOutlets(outlets);
    fader.value = 0.000009;
    f.controller->jumpToItem(f.cues[1]);
    f.settle();
    EXPECT_FALSE(f.controller->isProcessingGlobalTransition());
    EXPECT_EQ(f.controller->currentItem(), f.cues[1]);
    fader.value = 1.0;
    f.app->shift = true;
    f.controller->jumpToItem(f.cues[2]);
    f.settle();
    EXPECT_FALSE(f.controller->isProcessingGlobalTransition());
    EXPECT_EQ(f.controller->currentItem(), f.cues[2]);
    // Fader up, no Shift: a crossover.
    f.app->shift = false;
    f.controller->jumpToItem(f.cues[0]);
    EXPECT_TRUE(f.controller->isProcessingGlobalTransition());
}

TEST(KavioVideoItemManagerJumps, GoFromStoppedCrossesOverAndTheIncomingCueIsCurrentAtTheEnd)
{
    CrossoverFixture f({50, 50});
    const auto a = f.cues[0], b = f.cues[1];
    f.controller->jumpToAndPlayItem(b);
    f.settle();
    EXPECT_TRUE(f.controller->isProcessingGlobalTransition());
    EXPECT_FALSE(f.controller->canJump());
    EXPECT_EQ(f.controller->currentTransition(), f.transition);
    EXPECT_EQ(f.transition->sourceItem(), a);
    EXPECT_EQ(f.transition->destinationItem(), b);
    EXPECT_DOUBLE_EQ(f.transition->duration(), 0.5);
    EXPECT_TRUE(b->isPlaying());
    EXPECT_TRUE(f.streamers->mixing);
    EXPECT_EQ(f.marker->fps, 100u);
    EXPECT_EQ(f.marker->outFrames, 99);
    EXPECT_TRUE(f.marker->mixing);
    const QStringList started = f.calls();
    EXPECT_TRUE(started.contains("c2.start"));
    EXPECT_TRUE(started.contains("app.togglePlay"));
    // The clock stands on the incoming cue's place.
    EXPECT_EQ(f.clock->clockSMPTETime(), tc(2, 0));
    EXPECT_EQ(f.controller->currentItem(), a);

    // The frame composition ends it when the progress reaches 1.
    f.controller->stopTransitionToItem();
    f.settle();
    EXPECT_EQ(f.controller->currentItem(), b);
    EXPECT_TRUE(b->isCurrent());
    EXPECT_FALSE(a->isCurrent());
    EXPECT_FALSE(f.controller->isProcessingGlobalTransition());
    EXPECT_TRUE(f.controller->canJump());
    EXPECT_FALSE(f.streamers->mixing);
    EXPECT_EQ(f.streamers->switches, 1);
    const QStringList ended = f.calls();
    EXPECT_TRUE(ended.contains("c1.pause(0)"));
    EXPECT_TRUE(ended.contains("c1.rewind"));
    // The renderer crosses from the incoming cue into its own next cue again.
    EXPECT_EQ(f.transition->sourceItem(), b);
}

TEST(KavioVideoItemManagerJumps, APlainJumpWhilePlayingStandsByOnTheNewCueWhenTheCrossoverEnds)
{
    CrossoverFixture f({50, 50});
    const auto a = f.cues[0], b = f.cues[1];
    f.go();
    ASSERT_TRUE(f.runUntilTick(tc(0, 10)));
    f.controller->jumpToItem(b);
    f.settle();
    EXPECT_TRUE(f.controller->isProcessingGlobalTransition());
    EXPECT_TRUE(f.controller->shouldStopAfterTransitionStops());
    EXPECT_FALSE(b->isPlaying());
    f.controller->stopTransitionToItem();
    f.nextTick();
    f.settle();
    EXPECT_FALSE(f.clock->isRunning());
    EXPECT_FALSE(f.controller->isPlaying());
    EXPECT_EQ(f.controller->currentItem(), b);
    EXPECT_FALSE(f.controller->shouldStopAfterTransitionStops());
    EXPECT_TRUE(f.controller->canJump());
    EXPECT_FALSE(a->isPlaying());
}

// A GO while playing, with the global transition on, that cannot cross over is a cut, which
// stands by as a plain jump does (jump behaviour 1): the GO still plays its cue from its start.
// A remote's jump away and GO back in one row fold into a GO back to the playing cue; the fader
// down and Shift held make a GO to another cue a cut.
TEST(KavioVideoItemManagerJumps, AGoWhilePlayingThatCutsRatherThanCrossesOverPlaysItsCue)
{
    struct Case {
        const char* what;
        int target;
        std::function<void(CrossoverFixture&)> go;
    };
    FakeFader fader;
    const Case cases[] = {
        {"a jump away and a GO back in one row", 0,
         [](CrossoverFixture& f) {
             DispatchQueue remote{"test.remote"};
             // The first command is applied at once; the jump and the GO wait behind it, a row.
             remote.sync([&] {
                 f.controller->performTransportCommand([] {});
                 f.controller->performJumpToItem([&f] { return f.cues[1]; }, false);
                 f.controller->performJumpToItem([&f] { return f.cues[0]; }, true);
             });
         }},
        {"a GO on another cue with the fader down", 1,
         [&fader](CrossoverFixture& f) {
             fader.value = 0.0;
             auto outlets = f.outlets();
             outlets.masterSlider = &fader;
             f.controller->setOutlets(outlets);
             f.controller->jumpToAndPlayItem(f.cues[1]);
         }},
        {"a GO on another cue with Shift held", 1,
         [](CrossoverFixture& f) {
             f.app->shift = true;
             f.controller->jumpToAndPlayItem(f.cues[1]);
         }},
    };
    for (const Case& c : cases) {
        CrossoverFixture f({50, 50});
        f.app->togglesTheClock = true;
        f.go();
        ASSERT_TRUE(f.runUntilTick(tc(0, 10))) << c.what;
        c.go(f);
        f.settle();
        // The cut completes as the clock stops; the GO's play follows its landing.
        f.nextTick();
        const auto target = f.cues[std::size_t(c.target)];
        EXPECT_FALSE(f.controller->isProcessingGlobalTransition()) << c.what;
        EXPECT_EQ(f.controller->currentItem(), target) << c.what;
        EXPECT_TRUE(f.clock->isRunning()) << c.what;
        EXPECT_TRUE(f.controller->isPlaying()) << c.what;
        EXPECT_EQ(f.nextTick(), tc(c.target * 2, 1)) << c.what << ": not played from the cue's start";
    }
}

}  // namespace

namespace {

// Counts the jumps the ordered path carries out.
class CountingController : public KavioVideoItemManager {
public:
    using KavioVideoItemManager::KavioVideoItemManager;
    int jumps = 0;  // main thread
    void jumpToItem(const std::shared_ptr<KavioVideoItem>& item, bool isRewind) override
    {
        ++jumps;
        KavioVideoItemManager::jumpToItem(item, isRewind);
    }
};

}  // namespace

// A backlog on the ordered path of transport commands: jumps in a row are carried out as one jump
// to the cue they lead to, plays and stops in a row as the last of them after it, and the
// answers among them come in order once that is in effect.
TEST(KavioVideoItemManagerJumps, ABacklogOfJumpsPlaysAndStopsIsCarriedOutAsTheLastDecides)
{
    SteppedShowFixture<CountingController> f({25, 25, 25, 25, 25});
    f.openJumps();
    DispatchQueue worker{"test.remote"};
    const auto& cues = f.cues;
    QStringList answers, applied;
    const auto answer = [&](const QString& name) {
        f.controller->performWhenTransportCommandsInEffect([&answers, name](bool) { answers << name; });
    };
    const auto playState = [&](const QString& name) {
        f.controller->performTransportPlayState(name.startsWith("play"), [&applied, name] { applied << name; });
    };
    // Sent by a remote's thread in one burst: the first is applied, the rest wait behind it.
    // Answers the jumps carried out.
    const auto burst = [&](const std::function<void()>& commands) {
        f.show->jumps = 0;
        worker.sync(commands);
        f.settle();
        return f.show->jumps;
    };

    // Previous (applied at once), then next, next, previous, next, next: the first cue, then the
    // fourth, reached by one jump.
    f.controller->jumpToItem(cues[1]);
    f.settle();
    EXPECT_EQ(burst([&] {
        f.controller->performJumpToPrevItem();
        for (const bool next : {true, true, false, true})
            next ? f.controller->performJumpToNextItem() : f.controller->performJumpToPrevItem();
        answer("a");
        f.controller->performJumpToNextItem();
        answer("b");
    }), 2);
    EXPECT_EQ(f.controller->currentItem(), cues[3]);
    EXPECT_EQ(answers, QStringList({"a", "b"}));

    // Jumps back and forth, to the cue the row began on among them: one jump after the first.
    EXPECT_EQ(burst([&] {
        for (const int cue : {1, 3, 1, 3, 1})
            f.controller->performJumpToItem([&cues, cue] { return cues[std::size_t(cue)]; }, false);
    }), 2);
    EXPECT_EQ(f.controller->currentItem(), cues[1]);

    // A stop, a GO, a stop, a jump, then plays and stops: the jump's cue, and the last play
    // after it.
    EXPECT_EQ(burst([&] {
        playState("stop 0");
        f.controller->performJumpToItem([&] { return cues[1]; }, true);
        playState("stop 1");
        f.controller->performJumpToItem([&] { return cues[4]; }, false);
        playState("play 1");
        playState("stop 2");
        playState("play 2");
        answer("c");
    }), 1);
    EXPECT_EQ(f.controller->currentItem(), cues[4]);
    EXPECT_EQ(applied, QStringList({"stop 0", "play 2"}));
    EXPECT_EQ(answers.back(), "c");

    // Next on the last cue fast-forwards it, however often it is asked.
    EXPECT_EQ(burst([&] {
        playState("stop 3");
        for (int i = 0; i < 100; ++i)
            f.controller->performJumpToNextItem();
        answer("d");
    }), 1);
    EXPECT_EQ(f.controller->currentItem(), cues[4]);
    EXPECT_EQ(answers.back(), "d");

    // A jump that names no cue replaces none before it.
    burst([&] {
        playState("stop 4");
        f.controller->performJumpToItem([&] { return cues[2]; }, false);
        f.controller->performJumpToItem([] { return nullptr; }, false);
    });
    EXPECT_EQ(f.controller->currentItem(), cues[2]);
}

// A jump or GO the show cannot take, from a remote, is answered as not in effect: a cue not ready,
// or any cue while the operator holds the playhead. One that waits for a jump under way is done.
TEST(KavioVideoItemManagerJumps, ARemoteJumpTheShowCannotTakeIsAnsweredAsNotInEffect)
{
    SteppedShowFixture<CountingController> f({25, 25, 25});
    f.openJumps();
    const auto& cues = f.cues;
    const auto asked = [&](bool plays) {
        std::optional<bool> inEffect;
        f.controller->performJumpToItem([&cues] { return cues[2]; }, plays);
        f.controller->performWhenTransportCommandsInEffect([&inEffect](bool done) { inEffect = done; });
        f.settle();
        EXPECT_TRUE(inEffect.has_value());
        return inEffect.value_or(true);
    };
    const std::pair<const char*, std::function<void(bool)>> reasons[] = {
        {"not ready", [&](bool on) { cues[2]->setIsReady(!on); }},
        {"playhead held", [&](bool on) {
             on ? f.controller->handleTemporaryPlaybackStopWithCompletedHandler({})
                : f.controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});
         }},
    };
    for (const auto& [name, hold] : reasons)
        for (const bool plays : {false, true}) {
            SCOPED_TRACE(std::string(name) + (plays ? ", GO" : ", jump"));
            hold(true);
            EXPECT_FALSE(asked(plays));
            EXPECT_EQ(f.controller->currentItem(), cues[0]);
            hold(false);
            f.settle();
        }
    // A jump under way (the operator's cut while playing, which ends on the clock thread) holds
    // jumps only until it ends: the remote's goes next.
    f.go();
    f.nextTick();
    f.controller->jumpToItem(cues[1]);
    ASSERT_FALSE(f.controller->canJump());
    std::optional<bool> inEffect;
    f.controller->performJumpToItem([&cues] { return cues[2]; }, false);
    f.controller->performWhenTransportCommandsInEffect([&inEffect](bool done) { inEffect = done; });
    for (int frame = 0; frame < 250 && !inEffect; ++frame)
        f.nextTick();
    EXPECT_EQ(inEffect, std::optional(true));
    EXPECT_EQ(f.controller->currentItem(), cues[2]);
}
