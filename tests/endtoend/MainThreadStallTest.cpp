// The show keeps time while the interface is busy: the main thread held for half a second across
// a cue change changes nothing of the clock's ticks or of when the show ends.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr double kFrame = 1.0 / 25.0;
constexpr int kStallMilliseconds = 500;

struct TickFigures {
    double longestGap = 0;         // seconds between two ticks
    QString longestGapAt;          // the timecode of the tick after it
    std::int64_t largestStep = 0;  // frames forward between two ticks (a follow-on after a loop
                                   // moves the clock back onto the line)
    QString largestStepAt;
    double showLength = 0;         // host seconds from the first tick to the last
};

// A stretch of host time (steady clock nanoseconds, as the ticks are stamped).
struct HostSpan {
    std::int64_t from = 0, to = 0;
};

std::int64_t hostNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The figures of the ticks that came within `spans` (all of them when there are none); the show's
// length always counts every tick.
TickFigures figuresOf(const ClockTickRecorder& recorder, const std::vector<HostSpan>& spans)
{
    const std::vector<ClockTickRecorder::Tick> ticks = recorder.ticks();
    const auto within = [&](std::int64_t ns) {
        return spans.empty()
            || std::any_of(spans.begin(), spans.end(), [ns](const HostSpan& s) { return ns >= s.from && ns <= s.to; });
    };
    TickFigures f;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        if (!within(ticks[i].hostNs))
            continue;
        const double gap = double(ticks[i].hostNs - ticks[i - 1].hostNs) * 1e-9;
        const std::int64_t step = recorder.frameOf(ticks[i]) - recorder.frameOf(ticks[i - 1]);
        if (gap > f.longestGap)
            f.longestGap = gap, f.longestGapAt = ticks[i].smpte;
        if (step > f.largestStep)
            f.largestStep = step, f.largestStepAt = ticks[i].smpte;
    }
    if (ticks.size() > 1)
        f.showLength = double(ticks.back().hostNs - ticks.front().hostNs) * 1e-9;
    return f;
}

// One run of `project` from GO to its end; with stalls, the main thread is kept busy for
// kStallMilliseconds from each of those clock times on (it takes no events meanwhile), and the
// figures are those of the ticks from each stall's start to two frames past its end: a clock that
// waited for the main thread ticks late there. Without stalls they are those of the whole show.
TickFigures runShow(const QVariantMap& project, const std::vector<double>& stallsAt, const char* name)
{
    EndToEndRun run;
    if (!run.available()) {
        ADD_FAILURE() << run.reason();
        return {};
    }
    const QString path = run.env.dir.filePath(QStringLiteral("%1.kavio2").arg(QLatin1String(name)));
    writeProjectFile(path, project);
    run.launch(path);
    if (::testing::Test::HasFatalFailure())
        return {};
    KavioVideoItemManager& controller = run.controller();
    const int waitsBefore = RealTimeThread::mainWaitCount();
    const int queueWaitsBefore = RealTimeThread::queueWaitCount();
    ClockTickRecorder recorder(controller);
    run.go();
    if (::testing::Test::HasFatalFailure())
        return {};
    std::size_t nextStall = 0;
    std::vector<HostSpan> stalls;
    const bool ended = waitFor(
        [&] {
            if (nextStall < stallsAt.size() && controller.masterClock()->clockTime() >= stallsAt[nextStall]) {
                ++nextStall;
                const std::int64_t from = hostNow();
                keepMainThreadBusy(kStallMilliseconds);
                stalls.push_back({from, hostNow() + std::int64_t(2 * kFrame * 1e9)});
            }
            return !controller.isPlaying();
        },
        60);
    EXPECT_TRUE(ended) << name << ": the show never ended";
    EXPECT_EQ(nextStall, stallsAt.size()) << name << ": the show ended before its stalls";
    EXPECT_EQ(RealTimeThread::mainWaitCount(), waitsBefore) << name << ": a real-time thread waited for the main thread";
    EXPECT_EQ(RealTimeThread::queueWaitCount(), queueWaitsBefore) << name << ": a real-time thread waited for a queue";
    run.sound->stop();
    const TickFigures f = figuresOf(recorder, stalls);
    std::printf("%s: %zu ticks, longest gap %.1f ms at %s, largest step %lld frames at %s, show %.3f s\n", name,
                recorder.ticks().size(), f.longestGap * 1e3, qPrintable(f.longestGapAt), (long long)f.largestStep,
                qPrintable(f.largestStepAt), f.showLength);
    return f;
}

// A loaded machine may hold the clock thread back now and then, stalls or none (a full test run
// once saw 100 ms at the same place in both runs, far from the stalls): the stalls may give no
// longer gap and no larger step than two frames, or than the calm run saw anywhere. A clock that
// waited for the main thread stands still for up to the stall's 500 ms.
void expectStallChangesNothing(const TickFigures& calm, const TickFigures& stalled)
{
    EXPECT_LE(stalled.longestGap, std::max(2 * kFrame, calm.longestGap))
        << "the clock stood still before " << qPrintable(stalled.longestGapAt);
    EXPECT_LE(stalled.largestStep, std::max<std::int64_t>(1, calm.largestStep))
        << "the clock stepped at " << qPrintable(stalled.largestStepAt);
    EXPECT_NEAR(stalled.showLength, calm.showLength, kFrame) << "the stall moved the show's end";
}

}  // namespace

// Across the start of A's dissolve into B (at 1 s) and B's follow-on into the audio cue (at 3 s).
TEST(MainThreadStall, ABusyInterfaceAtTheTransitionAndTheFollowOnKeepsTheClock)
{
    EndToEndMedia media;
    ASSERT_TRUE(media.make());
    const TickFigures calm = runShow(showProject(media), {}, "calm");
    if (HasFailure())
        return;
    const TickFigures stalled = runShow(showProject(media), {0.8, 2.8}, "stalled");
    if (HasFailure())
        return;
    expectStallChangesNothing(calm, stalled);
}

// Across the loop point of a movie that plays three times (at 2 s and 4 s), then a still.
TEST(MainThreadStall, ABusyInterfaceAtALoopPointKeepsTheClock)
{
    EndToEndMedia media;
    ASSERT_TRUE(media.make());
    const QVariantMap project = loopPointsProject(media);
    const TickFigures calm = runShow(project, {}, "calm loop");
    if (HasFailure())
        return;
    const TickFigures stalled = runShow(project, {1.8, 3.8}, "stalled loop");
    if (HasFailure())
        return;
    expectStallChangesNothing(calm, stalled);
}
