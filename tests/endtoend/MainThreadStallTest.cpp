// The show keeps time while the interface is busy: the main thread held for half a second across
// a cue change changes nothing of the clock's ticks or of when the show ends, a movie the busy
// main thread could not open before its start plays from where the clock is once it opens, and
// files dropped on the list as the show moves on into its sound cue change nothing of when the
// sound starts or the show ends; and through a hold longer than a pass of a looping list and after
// it each cue keeps its length, its picture and its sound.

#include "EndToEndShow.h"
#include "EndToEndSound.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "RealTimeThread.h"
#include "Shell/KavioWindow.h"
#include "Support/KavioApplicationBoundQueue.h"
#include "Views/KavioItemsView.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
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
    double timeLost = 0;           // seconds the clock fell behind host time over the show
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
    // A tick's lateness: its host time less its frame's on a grid of 25 a second from the first
    // tick. A tick may come late, but the least lateness of a second's ticks is where the grid
    // stands: from the first second to the last it moves only by what the clock lost.
    const auto leastLateness = [&](std::size_t from, std::size_t to) {
        double least = 1e9;
        for (std::size_t i = from; i < to; ++i)
            least = std::min(least, double(ticks[i].hostNs - ticks[0].hostNs) * 1e-9 -
                                        double(recorder.frameOf(ticks[i]) - recorder.frameOf(ticks[0])) * kFrame);
        return least;
    };
    if (ticks.size() >= 50)
        f.timeLost = leastLateness(ticks.size() - 25, ticks.size()) - leastLateness(0, 25);
    return f;
}

// What a run showed and played, for checks of their own: the run with its output frames, the
// clock's ticks and the sink's recording from GO on.
using RunInspection = std::function<void(EndToEndRun&, const ClockTickRecorder&, const std::vector<float>& sound)>;

// What the main thread does at a stall, taking no events meanwhile.
using MainThreadWork = std::function<void(EndToEndRun&)>;

MainThreadWork busyFor(int milliseconds)
{
    return [milliseconds](EndToEndRun&) { keepMainThreadBusy(milliseconds); };
}

// The movies' opens held for as long as the main thread is kept busy, as a slow disk holds them:
// a cue the clock comes to meanwhile starts closed.
MainThreadWork opensHeldAndBusyFor(int milliseconds)
{
    return [milliseconds](EndToEndRun&) {
        KavioVideoItem::playerOpenQueue().async(
            [milliseconds] { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); });
        keepMainThreadBusy(milliseconds);
    };
}

// One run of `project` from GO to its end; with stalls, the main thread does `work` (kept busy
// for half a second unless told) at each of those clock times, and the figures are those of the
// ticks from each stall's start to two frames past its end: a clock that waited for the main
// thread ticks late there. Without stalls they are those of the whole show.
TickFigures runShow(const QVariantMap& project, const std::vector<double>& stallsAt, const char* name,
                    const MainThreadWork& work = busyFor(kStallMilliseconds), const RunInspection& inspect = {})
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
                work(run);
                stalls.push_back({from, hostNow() + std::int64_t(2 * kFrame * 1e9)});
            }
            return !controller.isPlaying();
        },
        60);
    EXPECT_TRUE(ended) << name << ": the show never ended";
    EXPECT_EQ(nextStall, stallsAt.size()) << name << ": the show ended before its stalls";
    EXPECT_EQ(RealTimeThread::mainWaitCount(), waitsBefore) << name << ": a real-time thread waited for the main thread";
    EXPECT_EQ(RealTimeThread::queueWaitCount(), queueWaitsBefore) << name << ": a real-time thread waited for a queue";
    const std::vector<float> sound = run.sound->stop();
    if (inspect)
        inspect(run, recorder, sound);
    const TickFigures f = figuresOf(recorder, stalls);
    std::printf("%s: %zu ticks, longest gap %.1f ms at %s, largest step %lld frames at %s, show %.3f s, clock lost "
                "%.1f ms\n",
                name, recorder.ticks().size(), f.longestGap * 1e3, qPrintable(f.longestGapAt), (long long)f.largestStep,
                qPrintable(f.largestStepAt), f.showLength, f.timeLost * 1e3);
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

// Movie A (2 s, no dissolve), a still of 0.4 s, movie B (2 s) from the clock's frame 60 on, then
// the still held to the end.
constexpr std::int64_t kFrameOfB = 60;
constexpr double kSecondsOfB = 2.0;

QVariantMap lateOpenProject(const EndToEndMedia& media)
{
    QVariantMap project = showProject(media);
    const QVariantMap playlist = project.value("playlistData").toMap();
    QVariantMap a = playlist.value("1").toMap();
    a.insert("transition", false);
    QVariantMap shortStill = playlist.value("4").toMap();
    shortStill.insert("index", qulonglong(2));
    shortStill.insert("uid", QStringLiteral("endtoend-short"));
    shortStill.insert("duration", 0.4f);
    shortStill.insert("stopatend", false);
    QVariantMap b = playlist.value("2").toMap();
    b.insert("index", qulonglong(3));
    project.insert("playlistData", QVariantMap{{"1", a}, {"2", shortStill}, {"3", b}, {"4", playlist.value("4")}});
    return project;
}

// What movie B showed and played in one run.
struct MovieBSeen {
    bool shown = false;
    int blackFrames = 0;         // between B's first picture and its last
    int foreignFrames = 0;       // neither B's bar code nor black there
    int distinctPictures = 0;
    double spread = 0;           // paceSpread of B's pictures, in frames
    double lateToClock = 0;      // seconds from B's start on the clock to its frame 0 by its pictures
    double readyAfterStart = 0;  // seconds from B's start on the clock to its first picture
    double soundStart = 0, soundEnd = 0;  // B's tone, in seconds from A's first sound
    long soundGap = 0;           // the longest silence inside B's tone, in 5 ms windows
};

MovieBSeen seeMovieB(EndToEndRun& run, const ClockTickRecorder& ticks, const std::vector<float>& sound)
{
    MovieBSeen seen;
    std::int64_t startNs = 0;
    for (const auto& tick : ticks.ticks())
        if (ticks.frameOf(tick) == kFrameOfB) {
            startNs = tick.hostNs;
            break;
        }
    EXPECT_NE(startNs, 0) << "no tick at B's start";
    const std::vector<ShownFrame> frames = run.output->frames();
    const auto isB = [](const ShownFrame& f) { return f.code() >= 100 && f.code() < 150; };
    const auto first = std::find_if(frames.begin(), frames.end(), isB);
    const auto last = std::find_if(frames.rbegin(), frames.rend(), isB);
    if (first == frames.end() || !startNs)
        return seen;
    seen.shown = true;
    int previous = -1;
    for (auto f = first; f != last.base(); ++f) {
        if (f->isBlack())
            ++seen.blackFrames;
        else if (!isB(*f))
            ++seen.foreignFrames;
        else if (f->code() != previous)
            ++seen.distinctPictures, previous = f->code();
    }
    const std::vector<ShownFrame> pictures(first, last.base());
    std::int64_t frameZeroNs = 0;
    seen.spread = paceSpread(pictures, 100, &frameZeroNs);
    seen.lateToClock = double(frameZeroNs - startNs) * 1e-9;
    seen.readyAfterStart = double(first->hostNs - startNs) * 1e-9;
    const EndToEndSound::Timeline heard = EndToEndSound::listen(sound);
    const long soundA = heard.first(EndToEndSound::Heard::A), firstB = heard.first(EndToEndSound::Heard::B),
               lastB = heard.last(EndToEndSound::Heard::B);
    EXPECT_GE(soundA, 0) << "A's sound did not play";
    if (soundA >= 0 && firstB >= 0) {
        seen.soundStart = EndToEndSound::Timeline::seconds(firstB - soundA);
        seen.soundEnd = EndToEndSound::Timeline::seconds(lastB - soundA);
        seen.soundGap = heard.longestSilence(firstB, lastB);
    }
    std::printf("B: first picture %.3f s after its start, frame 0 %+.3f s off the clock, spread %.1f frames, %d "
                "pictures, %d black, %d foreign; its sound from %.3f to %.3f s after A's, longest gap %ld windows\n",
                seen.readyAfterStart, seen.lateToClock, seen.spread, seen.distinctPictures, seen.blackFrames,
                seen.foreignFrames, seen.soundStart, seen.soundEnd, seen.soundGap);
    return seen;
}

// Movies dropped on the list as a folder of them: A and B by turns.
constexpr int kDroppedMovies = 20;

// Drags `folder` from the file manager onto the list below its rows and drops it there: its
// movies become cues at the end of the list, read on the main thread.
void dropOnTheList(EndToEndRun& run, const QString& folder)
{
    KavioItemsView* list = nullptr;
    for (QWidget* widget : run.program().ui->window().findChildren<QWidget*>())
        if (!list)
            list = dynamic_cast<KavioItemsView*>(widget);
    ASSERT_NE(list, nullptr) << "the window has no cue list";
    const QPoint below(list->width() / 2, list->height() - 4);
    EXPECT_TRUE(dropURLs(list, below, {QUrl::fromLocalFile(folder)})) << "the list refused the folder";
}

// When the sound cue played its file's first sample, in seconds from A's first sound: the
// counter's samples tell how far into the file each one is. And the counter's lost samples.
struct SoundCueHeard {
    double start = 0;
    long breaks = 0;
};

SoundCueHeard hearSoundCue(const std::vector<float>& sound)
{
    using EndToEndSound::Heard;
    const EndToEndSound::Timeline heard = EndToEndSound::listen(sound);
    const long soundA = heard.first(Heard::A), first = heard.first(Heard::Counter);
    SoundCueHeard cue;
    if (soundA < 0 || first < 0) {
        ADD_FAILURE() << "A's sound or the sound cue did not play";
        return cue;
    }
    // The last sample of the first window that is the counter's: its start may fall inside it.
    const std::size_t sample = std::size_t(first + 1) * EndToEndSound::kWindow - 1;
    const long counted = std::lround(sound[sample * 2] * 32768.0);
    cue.start = double(long(sample) - counted) / EndToEndSound::kRate - EndToEndSound::Timeline::seconds(soundA);
    cue.breaks = EndToEndSound::counterBreaks(sound, first + 1, heard.last(Heard::Counter));
    std::printf("the sound cue's first sample %.3f s after A's sound, %ld lost\n", cue.start, cue.breaks);
    return cue;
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

// The movies' opens held and the main thread busy from before A's follow-on into the short still
// until past B's start: B starts closed and opens late. Once its picture comes it shows where the clock is, as B opened
// in time does, with no black frame, its picture moving and its sound playing to its end; the
// follow-on after it comes on time.
TEST(MainThreadStall, AMovieOpenedLateStartsWhereTheClockIs)
{
    EndToEndMedia media;
    ASSERT_TRUE(media.make());
    const QVariantMap project = lateOpenProject(media);
    MovieBSeen calmB, lateB;
    const TickFigures calm = runShow(project, {}, "calm late open", busyFor(kStallMilliseconds),
                                     [&](EndToEndRun& run, const ClockTickRecorder& ticks,
                                         const std::vector<float>& sound) { calmB = seeMovieB(run, ticks, sound); });
    if (HasFailure())
        return;
    const TickFigures stalled = runShow(project, {1.8}, "stalled late open", opensHeldAndBusyFor(1000),
                                        [&](EndToEndRun& run, const ClockTickRecorder& ticks,
                                            const std::vector<float>& sound) { lateB = seeMovieB(run, ticks, sound); });
    if (HasFailure())
        return;
    expectStallChangesNothing(calm, stalled);
    ASSERT_TRUE(calmB.shown && lateB.shown) << "B never showed";
    // The hold kept B's open past its start.
    EXPECT_GT(lateB.readyAfterStart, 0.3);
    EXPECT_EQ(lateB.blackFrames, 0) << "B showed black after its picture came";
    EXPECT_EQ(lateB.foreignFrames, 0);
    // A picture for each of B's frames from when it was ready; at least a third of them where the
    // software GPU draws at half the rate or less.
    const int framesOfB = int((kSecondsOfB - lateB.readyAfterStart) * 25);
    EXPECT_GE(lateB.distinctPictures, framesOfB / 3) << "B's picture stood still";
    if (timingChecked("B's pace, its picture for each frame and its lateness to the clock, with the software GPU drawing at half the rate")) {
        EXPECT_GE(lateB.distinctPictures, framesOfB - 4) << "B's picture missed frames";
        EXPECT_LE(lateB.spread, kPaceSpreadFrames);
        EXPECT_NEAR(lateB.lateToClock, calmB.lateToClock, 2 * kFrame) << "B's picture is not where the clock is";
    }
    // Its sound comes with its picture, runs without a gap and ends with the cue.
    EXPECT_GT(lateB.soundEnd, lateB.soundStart) << "B's sound did not play";
    EXPECT_LE(lateB.soundGap, 10);
    EXPECT_NEAR(lateB.soundEnd, calmB.soundEnd, 0.1);
    EXPECT_LE(lateB.soundStart - calmB.soundStart, lateB.readyAfterStart + 0.2);
}

// The main thread busy across B's follow-on into the sound cue, and a folder of twenty movies
// dropped on the list meanwhile, taken as it frees: their cues are laid on the line while the
// sound plays. The sound starts when it does without them and plays whole, the clock keeps its
// pace, and the show ends when it would have.
TEST(MainThreadStall, FilesDroppedAtTheFollowOnIntoTheSoundCueKeepTheSoundAndTheEndOnTime)
{
    EndToEndMedia media;
    ASSERT_TRUE(media.make());
    const QTemporaryDir folder;
    for (int i = 0; i < kDroppedMovies; ++i)
        ASSERT_TRUE(QFile::copy(QString::fromStdString(i % 2 ? media.movieB : media.movieA),
                                folder.filePath(QStringLiteral("dropped%1.mp4").arg(i))));
    SoundCueHeard calmSound, droppedSound;
    const TickFigures calm = runShow(showProject(media), {}, "calm drop", {},
                                     [&](EndToEndRun&, const ClockTickRecorder&, const std::vector<float>& sound) {
                                         calmSound = hearSoundCue(sound);
                                     });
    if (HasFailure())
        return;
    const TickFigures dropped = runShow(
        showProject(media), {2.9}, "dropped",
        [&](EndToEndRun& run) {
            keepMainThreadBusy(300);
            dropOnTheList(run, folder.path());
        },
        [&](EndToEndRun& run, const ClockTickRecorder&, const std::vector<float>& sound) {
            KavioVideoItemManager& controller = run.controller();
            const auto made = [&] {
                return controller.items()->size() == 4 + kDroppedMovies && !controller.isLoadingCues();
            };
            ASSERT_TRUE(waitFor(made)) << "the drop made " << controller.items()->size() - 4 << " cues";
            for (int i = 5; i <= 4 + kDroppedMovies; ++i)
                EXPECT_TRUE(run.cue(i)->mediaPath().startsWith(folder.path())) << "cue " << i << " is no dropped movie";
            droppedSound = hearSoundCue(sound);
        });
    if (HasFailure())
        return;
    expectStallChangesNothing(calm, dropped);
    // The clock runs on at the pace of host time: the drop took no time from it (a clock set back
    // to its last tick loses up to a frame at each setting).
    EXPECT_NEAR(dropped.timeLost, calm.timeLost, kFrame / 4) << "the clock lost time after the drop";
    EXPECT_NEAR(droppedSound.start, calmSound.start, kFrame) << "the sound cue started off its time";
    EXPECT_EQ(droppedSound.breaks, 0) << "the sound cue lost samples";
}

namespace {

// A looping list of 1 s movies; the main thread held from 2 s for longer than a pass of it, so
// that cues the clock left during the hold come round again before the main thread is back.
constexpr int kListMovies = 8;
constexpr double kHoldFrom = 2.0;
constexpr int kListHoldMilliseconds = (kListMovies + 2) * 1000;

}  // namespace

// The main thread held for longer than a pass of a looping list of 1 s movies with a tone each.
// The show runs on as the clock has it, through the hold and after it: each cue current for its
// second, the clock at the pace of host time, the output's picture moving and the sound going on.
// A cue the hold left unrewound stood at its end when it came round again: the clock moved there
// and the cue was cut short. Cues the main thread had not opened held the last picture and were
// silent for the whole hold.
TEST(MainThreadStall, AHoldAcrossAWholePassOfALoopingListKeepsEachCueItsLengthItsPictureAndItsSound)
{
    EndToEndRun run;
    if (!run.available())
        GTEST_SKIP() << run.reason();
    const QVariantMap project = loopingListProject(run.media, kListMovies, ListSound::Tones);
    ASSERT_FALSE(project.isEmpty());
    const QString path = run.env.dir.filePath("LoopingList.kavio2");
    writeProjectFile(path, project);
    run.launch(path);
    if (HasFatalFailure())
        return;
    KavioVideoItemManager& controller = run.controller();
    const int waitsBefore = RealTimeThread::mainWaitCount();
    ClockTickRecorder recorder(controller);
    run.go();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return controller.masterClock()->clockTime() >= kHoldFrom; }, 10));
    const std::int64_t holdStart = hostNow();
    keepMainThreadBusy(kListHoldMilliseconds);
    // A pass and a half after it.
    waitFor([] { return false; }, kListMovies * 1.5);
    EXPECT_TRUE(controller.isPlaying()) << "the looping list stopped";
    EXPECT_EQ(RealTimeThread::mainWaitCount(), waitsBefore) << "a real-time thread waited for the main thread";
    const ShowSince since = showSince(recorder, run.output->frames(), holdStart);
    std::printf("from the hold's start on: %s\n", since.describe().c_str());
    // A frame a tick, or as far as a machine that held the clock thread up made it step.
    EXPECT_LE(since.largestLeap, 1.5) << "the clock leapt at " << qPrintable(since.largestLeapAt);
    ASSERT_GE(since.cueLengths.size(), std::size_t(2 * kListMovies)) << "too few cues came after the hold's start";
    for (std::size_t i = 0; i < since.cueLengths.size(); ++i)
        EXPECT_NEAR(since.cueLengths[i], 1.0, 2 * kFrame) << "cue " << i + 1 << " after the hold's start";
    EXPECT_LE(since.longestStill, 0.2) << "the output's picture stood still (code " << since.stillCode << ")";
    // The tones follow one another without a silence between the list's first sound and its last.
    const EndToEndSound::Timeline::Gaps gaps = EndToEndSound::listen(run.sound->stop()).gaps();
    std::printf("the sound: %.3f s, %ld gaps, the longest %.0f ms\n", EndToEndSound::Timeline::seconds(gaps.sounding),
                gaps.count, EndToEndSound::Timeline::seconds(gaps.longest) * 1e3);
    EXPECT_LE(EndToEndSound::Timeline::seconds(gaps.longest), 2 * kFrame) << "the sound stopped";
}
