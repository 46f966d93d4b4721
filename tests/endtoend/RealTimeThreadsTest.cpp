// The real-time threads through a whole show with a dissolve, a loop point, a follow-on and a
// jump sent over OSC: neither the clock thread nor the render thread waits for the main queue or
// another queue. This program links RealTimeCounts.h, which records every marked thread from the
// moment it runs with the call stacks of its allocations, mutex locks and spin waits; the test
// prints them, and those of a stretch of ticks without a cue change apart. From GO to the jump the
// clock thread neither allocates nor locks nor spins, the dissolve, the loop point and the
// follow-on included, nor from the jump to the end (the cut's completion and the stop the last
// cue ends the show with, both on the clock thread); the render thread takes no lock, makes no
// allocation and spins on nothing from GO to the end (the textures of each cue change are made
// ahead). The sound output thread is marked too: its counts are shown, and the program's render
// on it neither allocates nor locks. The preview shows what the program shows by default, the cue
// times and the frame rate over the picture, and the main time display the cue's time left. Where
// real-time priority is granted, only the show's threads run in real time during the show.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "RealTimeCounts.h"
#include "RealTimeThread.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Movie A dissolving for 1 s into movie B, which plays twice (its loop point at 3 s on the
// clock) and follows on into the sample-counter audio cue; during that cue the test jumps to the
// still, which is held for 2 s and stops the show.
QVariantMap realTimeShowProject(const EndToEndMedia& media)
{
    QVariantMap project = showProject(media);
    QVariantMap playlist = project.value("playlistData").toMap();
    QVariantMap b = playlist.value("2").toMap();
    b.insert("isLooping", true);
    b.insert("loopcount", 2);
    playlist.insert("2", b);
    project.insert("playlistData", playlist);
    return project;
}

// The seconds on the show's clock at which the counter's cue has started (B ends at 5 s).
constexpr double kJumpAt = 5.5;
// A stretch of A's play before its dissolve starts at 1 s: ticks and frames only, no cue change.
constexpr double kSteadyFrom = 0.3, kSteadyTo = 0.9;

// What the marked threads of `role` did so far, from the `from`th marked thread on: their
// allocations, locks and spin waits, or their locks only.
long offencesOf(const char* role, std::size_t from, bool locksOnly = false)
{
    long offences = 0;
    for (const RealTimeCounts::ThreadCounts& thread : RealTimeCounts::markedThreadCounts(from))
        if (thread.role == role)
            offences += (locksOnly ? 0 : thread.allocations + thread.spinWaits) + thread.locks;
    return offences;
}

void sendJumpToCue(OSCSender& osc, const QString& name)
{
    std::vector<char> datagram;
    putOSCString(datagram, "/kavio/jumpToCueWithName");
    putOSCString(datagram, ",s");
    putOSCString(datagram, name.toStdString());
    osc.send(datagram);
}

// The threads of this process that run in real time (FIFO or round robin) now.
struct ScheduledThread {
    long tid;
    std::string name;
};
std::vector<ScheduledThread> realTimeScheduledThreads()
{
    std::vector<ScheduledThread> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const int policy = sched_getscheduler(pid_t(entry.toLong()));
        if (policy < 0 || ((policy & ~SCHED_RESET_ON_FORK) != SCHED_FIFO && (policy & ~SCHED_RESET_ON_FORK) != SCHED_RR))
            continue;  // ended meanwhile, or at normal priority
        QFile comm(tasks.filePath(entry + QStringLiteral("/comm")));
        found.push_back({entry.toLong(), comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed().toStdString() : ""});
    }
    return found;
}

TEST(RealTimeThreads, AShowWaitsForNothingAndItsAllocationsAndLocksAreShown)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const std::size_t threadsBefore = RealTimeCounts::markedThreads();
    const int mainWaitsBefore = RealTimeThread::mainWaitCount();
    const int queueWaitsBefore = RealTimeThread::queueWaitCount();
    const QString path = run.env.dir.filePath(QStringLiteral("RealTime.kavio2"));
    writeProjectFile(path, realTimeShowProject(run.media));
    run.launch(path);
    if (HasFatalFailure())
        return;
    // The program's defaults, as the harness runs it: the preview draws both overlays.
    for (const char* overlay : {"displayCueTimeOverlay", "displayRenderingFPS"})
        ASSERT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(overlay))) << overlay;
    KavioVideoItemManager& controller = run.controller();
    controller.setDisplayTimeLeft(true);  // "Display Remaining Cue Time"
    const std::shared_ptr<KavioVideoItem> b = run.cue(2), still = run.cue(4);
    ASSERT_TRUE(b && still);
    const std::size_t framesBefore = run.output->count();
    const long renderBefore = offencesOf("render", threadsBefore);
    const long renderLocksBefore = offencesOf("render", threadsBefore, true);
    const long clockBefore = offencesOf("clock", threadsBefore);
    const long soundBefore = offencesOf("sound output", 0);
    run.go();
    if (HasFatalFailure())
        return;
    bool looped = false, followedOn = false, jumped = false;
    long clockAtJump = 0;
    // The clock's and the render thread's offences at the steady stretch's start and end, and the
    // threads running in real time at its end.
    long steady[2][2] = {{-1, -1}, {-1, -1}};
    std::vector<ScheduledThread> scheduled;
    double steadyAt[2] = {0, 0};
    const char* const roles[2] = {"clock", "render"};
    const bool ended = waitFor(
        [&] {
            const double time = controller.masterClock()->clockTime();
            for (int edge = 0; edge < 2; ++edge)
                if (steady[edge][0] < 0 && time >= (edge ? kSteadyTo : kSteadyFrom) && time < kJumpAt) {
                    steadyAt[edge] = time;
                    for (int r = 0; r < 2; ++r)
                        steady[edge][r] = offencesOf(roles[r], threadsBefore);
                    if (edge == 1)
                        scheduled = realTimeScheduledThreads();
                }
            looped = looped || (b->isPlaying() && time > 3.2);
            followedOn = followedOn || run.cue(3)->isPlaying();
            if (!jumped && time >= kJumpAt) {
                clockAtJump = offencesOf("clock", threadsBefore);
                sendJumpToCue(run.osc, still->cueName());
                jumped = true;
            }
            return jumped && !controller.isPlaying();
        },
        60);
    ASSERT_TRUE(ended) << "the show never ended";
    // The clock thread runs its messages after the cycle that completed the stop: once this one
    // has run, the stop's whole work on that thread is counted.
    std::atomic<bool> stopCompleted{false};
    controller.masterClock()->performOnClockThread([&stopCompleted] { stopCompleted = true; });
    ASSERT_TRUE(waitFor([&] { return stopCompleted.load(); }, 10)) << "the clock thread never ran a message";
    EXPECT_TRUE(looped) << "B did not play past its loop point";
    EXPECT_TRUE(followedOn) << "B did not follow on into the counter";
    const std::size_t frames = run.output->count() - framesBefore;
    const long renderOffences = offencesOf("render", threadsBefore) - renderBefore;
    const long renderLocks = offencesOf("render", threadsBefore, true) - renderLocksBefore;
    const long clockOffences = offencesOf("clock", threadsBefore) - clockBefore;
    const long soundOffences = offencesOf("sound output", 0) - soundBefore;
    run.sound->stop();

    // Only the show's threads run in real time: the clock, the render thread and the sound output
    // (the sound library's loop thread, marked as the others are, perhaps before this show); a
    // thread one of them starts (the log writer, the hand-off, a queue's worker) runs at normal
    // priority.
    if (scheduled.empty()) {
        std::printf("no thread runs in real time (no real-time priority granted here): priorities not checked\n");
    } else {
        std::set<long> show;
        for (const RealTimeCounts::ThreadCounts& thread : RealTimeCounts::markedThreadCounts())
            if (std::set<std::string>{"clock", "render", "sound output"}.count(thread.role))
                show.insert(thread.tid);
        std::string others;
        for (const ScheduledThread& thread : scheduled)
            if (!show.count(thread.tid))
                others += " " + std::to_string(thread.tid) + " \"" + thread.name + "\"";
        EXPECT_TRUE(others.empty()) << "threads other than the show's run in real time:" << others;
        std::printf("%zu threads run in real time during the show\n", scheduled.size());
    }

    EXPECT_EQ(RealTimeThread::mainWaitCount(), mainWaitsBefore) << "a real-time thread waited for the main thread";
    EXPECT_EQ(RealTimeThread::queueWaitCount(), queueWaitsBefore) << "a real-time thread waited for a queue";
    if (!RealTimeCounts::counted())
        GTEST_SKIP() << "allocations and locks are not counted under ThreadSanitizer, which replaces malloc itself";
    const std::vector<RealTimeCounts::ThreadCounts> threads = RealTimeCounts::markedThreadCounts(threadsBefore);
    bool clockSeen = false, renderSeen = false;
    for (const RealTimeCounts::ThreadCounts& thread : threads) {
        if (thread.role == "sound output")
            continue;  // below, with the records before this show
        std::printf("%s over %zu frames\n", thread.describe(thread.role == "clock" ? 200 : 12).c_str(), frames);
        clockSeen = clockSeen || thread.role == "clock";
        renderSeen = renderSeen || thread.role == "render";
    }
    EXPECT_TRUE(clockSeen && renderSeen) << "the clock or the render thread never marked itself";
    // The sound output thread runs the sound library's loop, whose own locks and allocations it
    // shows; the program's render on it makes none.
    bool soundSeen = false;
    for (const RealTimeCounts::ThreadCounts& thread : RealTimeCounts::markedThreadCounts())
        if (thread.role == "sound output") {
            std::printf("%s", thread.describe(40).c_str());
            soundSeen = true;
            for (const RealTimeCounts::Offence& offence : thread.offences)
                EXPECT_EQ(offence.stack.find("KavioAudioEngine::render"), std::string::npos)
                    << offence.count << " x " << offence.kind << " in the render of the sound output at\n"
                    << offence.stack;
        }
    EXPECT_TRUE(soundSeen) << "the sound output thread never marked itself";
    std::printf("from GO to the end: the sound output thread %ld offences over %zu frames\n", soundOffences, frames);
    std::printf("from %.2f s to %.2f s on the clock (ticks and frames only): the clock thread %ld offences, the "
                "render thread %ld\n",
                steadyAt[0], steadyAt[1], steady[1][0] - steady[0][0], steady[1][1] - steady[0][1]);
    std::printf("from GO to the end: the render thread %ld offences (%ld locks) over %zu frames (%.2f a frame)\n",
                renderOffences, renderLocks, frames, frames ? double(renderOffences) / double(frames) : 0.0);
    EXPECT_EQ(renderLocks, 0) << "the render thread took a lock during the show (its stacks are printed above)";
    EXPECT_EQ(renderOffences - renderLocks, 0)
        << "the render thread allocated or spun during the show (its stacks are printed above)";
    std::printf("the clock thread: %ld offences from GO to the jump, %ld from GO to the end\n",
                clockAtJump - clockBefore, clockOffences);
    EXPECT_EQ(clockAtJump - clockBefore, 0)
        << "the clock thread allocated, locked or spun before the jump (its stacks are printed above)";
    EXPECT_EQ(clockOffences, 0)
        << "the clock thread allocated, locked or spun during the show, its last stop included (its stacks are "
           "printed above)";
}

}  // namespace
