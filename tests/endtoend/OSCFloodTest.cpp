// OSC floods from a controller on 127.0.0.1 while the show plays: the command that follows a
// burst of thousands of datagrams is taken, and a stop behind a stream of a cue's toggles takes
// effect once the stream's latest state is in, not after each state one by one; every command
// still takes effect in its place.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioSliderInterface.h"
#include "MainPostLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// The toggle commands of a burst: the state of datagram i; an even count ends on off.
std::string loop(int cue, int i)
{
    return "/kavio/" + std::to_string(cue) + (i % 2 ? "/loopOff" : "/loopOn");
}

// A burst a controller sends (its datagram i), and what the show holds once its last one is in.
struct Burst {
    const char* what;
    void (*send)(OSCSender& osc, int i);
    bool (*lastHolds)(EndToEndRun& run);
};

const Burst kBursts[] = {
    {"a cue's loop on and off", [](OSCSender& osc, int i) { osc.send(loop(2, i)); },
     [](EndToEndRun& run) { return !run.cue(2)->isLooping(); }},
    {"a cue's opacity values", [](OSCSender& osc, int i) { osc.send("/kavio/1/opacity", i % 2 ? 1.0f : 0.5f); },
     [](EndToEndRun& run) { return run.cue(1)->opacity() == 1.0f; }},
    {"the master fader's values", [](OSCSender& osc, int i) { osc.send("/kavio/mainFader", i % 2 ? 1.0f : 0.5f); },
     [](EndToEndRun& run) {
         const KavioSliderInterface* fader = run.controller().outlets().masterSlider;
         return fader && fader->doubleValue() == 1.0;
     }},
    {"unknown addresses", [](OSCSender& osc, int i) { osc.send(i % 2 ? "/kavio/noSuchCommand" : "/kavio/2/noSuchCommand"); },
     [](EndToEndRun&) { return true; }},
};

// Launches the show as a looping list, which plays for as long as a test likes.
void launchLoopingShow(EndToEndRun& run)
{
    const QString project = run.env.dir.filePath("LoopingShow.kavio2");
    writeProjectFile(project, loopingShowProject(run.media));
    run.launch(project);
}

bool settled(KavioVideoItemManager& controller, bool playing)
{
    return waitFor([&] { return controller.isPlaying() == playing && controller.masterClock()->isRunning() == playing; }, 20);
}

// Waits, without running the main queue, until the kit has handed on every datagram sent before:
// a cue's value, which the kit's thread sets itself, reads `marker` (`cue` must not be flooded).
bool handedOn(EndToEndRun& run, int cue, float marker)
{
    run.osc.send("/kavio/" + std::to_string(cue) + "/saturation", marker);
    for (int i = 0; i < 2000; ++i) {
        if (run.cue(cue)->saturation() == marker)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The loop states cue 2 took, in order.
using LoopChanges = std::vector<bool>;

class LoopChangeRecorder {
public:
    explicit LoopChangeRecorder(EndToEndRun& run) : cue_(run.cue(2)), looping_(cue_->isLooping())
    {
        token_ = cue_->addChangeObserver([this](KavioCueChanges changes) {
            if (!(changes & unsigned(KavioCueChange::Toggles)) || cue_->isLooping() == looping_)
                return;
            looping_ = !looping_;
            changes_.push_back(looping_);
        });
    }
    ~LoopChangeRecorder() { cue_->removeChangeObserver(token_); }
    const LoopChanges& changes() const { return changes_; }

private:
    std::shared_ptr<KavioVideoItem> cue_;
    bool looping_;
    std::uint64_t token_ = 0;
    LoopChanges changes_;
};

std::string describe(const LoopChanges& changes)
{
    if (changes.empty())
        return "no state";
    return std::to_string(changes.size()) + " states, the first " + (changes.front() ? "on" : "off") + ", the last " +
           (changes.back() ? "on" : "off");
}

}  // namespace

// Bursts of 5,000 datagrams sent as fast as the test's client can, each followed by a stop while
// the show plays or a play while it stands: the show ends as that command asks, and what the
// burst set ends as its last datagram asks. Three rounds of every burst.
TEST(OSCFlood, TheCommandAfterABurstIsTaken)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    launchLoopingShow(run);
    if (HasFatalFailure())
        return;
    KavioVideoItemManager& controller = run.controller();
    constexpr int kDatagrams = 5000;
    for (int round = 1; round <= 3; ++round) {
        for (const Burst& burst : kBursts) {
            for (const bool play : {true, false}) {
                const std::string what = std::string(burst.what) + (play ? ", then a play" : ", then a stop") +
                                         ", round " + std::to_string(round);
                ASSERT_TRUE(settled(controller, !play)) << what << ": the show was not " << (play ? "stopped" : "playing");
                for (int i = 0; i < kDatagrams; ++i)
                    burst.send(run.osc, i);
                run.osc.send(play ? "/kavio/play" : "/kavio/stop");
                EXPECT_TRUE(settled(controller, play)) << what << ": the show did not " << (play ? "play" : "stop");
                EXPECT_TRUE(waitFor([&] { return burst.lastHolds(run); }, 10)) << what << ": the burst's last datagram did not hold";
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// With the main thread held (as a busy interface holds it) while a controller sends a cue's
// loop on and off 1,024 times and then a stop, the stop takes effect once the stream's latest
// state is in, not after each state one by one (the loop takes one state, not a thousand); the
// loop ends as the last one asks. A state, a stop and another state of the same loop each take
// effect: the stop between them keeps them apart.
TEST(OSCFlood, AStopAfterAStreamOfCueTogglesTakesEffectOnceItsLatestStateIsIn)
{
    struct Case {
        const char* what;
        std::vector<std::string> sent;  // the datagrams' addresses, in order
        LoopChanges changes;            // the loop states taken, in order
    };
    std::vector<std::string> stream;
    for (int i = 0; i < MainPostLimit::kPeerCommands; ++i)
        stream.push_back(loop(2, i + 1));  // off, on, ..., on
    stream.push_back("/kavio/stop");
    const Case cases[] = {
        {"1,024 loop states, then a stop", stream, {true}},
        {"loop on, a stop, loop off", {"/kavio/2/loopOn", "/kavio/stop", "/kavio/2/loopOff"}, {true, false}},
    };
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    launchLoopingShow(run);
    if (HasFatalFailure())
        return;
    KavioVideoItemManager& controller = run.controller();
    float marker = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(run.cue(2)->isLooping());
        run.go();
        ASSERT_TRUE(settled(controller, true));
        LoopChangeRecorder recorder(run);
        // The main thread (this one) takes nothing from here until every datagram is handed on.
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            run.osc.send(c.sent[i]);
            // The kernel holds a few hundred datagrams for a reader that falls behind.
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        marker += 0.125f;
        ASSERT_TRUE(handedOn(run, 3, marker)) << "the datagrams were not handed on";
        ASSERT_TRUE(settled(controller, false)) << "the stop did not take effect";
        ASSERT_TRUE(waitFor([&] { return run.cue(2)->isLooping() == c.changes.back(); }, 10));
        EXPECT_TRUE(recorder.changes() == c.changes) << "the loop took " << describe(recorder.changes());
        run.osc.send("/kavio/2/loopOff");
        ASSERT_TRUE(waitFor([&] { return !run.cue(2)->isLooping(); }, 10));
    }
}
