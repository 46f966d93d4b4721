// The show keeps time while the interface is busy: the main thread held for half a second across
// a cue change changes nothing of the clock's ticks or of when the show ends.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "RealTimeThread.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TickFigures figuresOf(const ClockTickRecorder& recorder)
{
    const std::vector<ClockTickRecorder::Tick> ticks = recorder.ticks();
    TickFigures f;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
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
// kStallMilliseconds from each of those clock times on (it takes no events meanwhile).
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
    ClockTickRecorder recorder(controller);
    run.go();
    if (::testing::Test::HasFatalFailure())
        return {};
    std::size_t nextStall = 0;
    const bool ended = waitFor(
        [&] {
            if (nextStall < stallsAt.size() && controller.masterClock()->clockTime() >= stallsAt[nextStall]) {
                ++nextStall;
                keepMainThreadBusy(kStallMilliseconds);
            }
            return !controller.isPlaying();
        },
        60);
    EXPECT_TRUE(ended) << name << ": the show never ended";
    EXPECT_EQ(nextStall, stallsAt.size()) << name << ": the show ended before its stalls";
    EXPECT_EQ(RealTimeThread::mainWaitCount(), waitsBefore) << name << ": a real-time thread waited for the main thread";
    run.sound->stop();
    const TickFigures f = figuresOf(recorder);
    std::printf("%s: %zu ticks, longest gap %.1f ms at %s, largest step %lld frames at %s, show %.3f s\n", name,
                recorder.ticks().size(), f.longestGap * 1e3, qPrintable(f.longestGapAt), (long long)f.largestStep,
                qPrintable(f.largestStepAt), f.showLength);
    return f;
}

void expectStallChangesNothing(const TickFigures& calm, const TickFigures& stalled)
{
    EXPECT_LE(stalled.longestGap, 2 * kFrame) << "the clock stood still before " << qPrintable(stalled.longestGapAt);
    EXPECT_EQ(stalled.largestStep, 1) << "the clock stepped at " << qPrintable(stalled.largestStepAt);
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
    QVariantMap project = showProject(media);
    QVariantMap playlist = project.value("playlistData").toMap();
    QVariantMap loop = playlist.value("1").toMap();
    loop.insert("transition", false);
    loop.insert("isLooping", true);
    loop.insert("loopcount", 3);
    QVariantMap still = playlist.value("4").toMap();
    still.insert("index", qulonglong(2));
    playlist = {{"1", loop}, {"2", still}};
    project.insert("playlistData", playlist);
    const TickFigures calm = runShow(project, {}, "calm loop");
    if (HasFailure())
        return;
    const TickFigures stalled = runShow(project, {1.8, 3.8}, "stalled loop");
    if (HasFailure())
        return;
    expectStallChangesNothing(calm, stalled);
}
