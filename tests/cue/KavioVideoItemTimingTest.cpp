// The cue's length and its start and end on the timecode line, on a real master clock, with the
// speed arithmetic, codec and decode-format tables and the row's time texts.

#include "CueTestSupport.h"

#include "DispatchQueue.h"
#include "MediaAsset.h"
#include "RealTimeThread.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks how a cue turns its length, in and out points, speed, loop passes and start into
// timecodes and row texts. Most timing tests use a cue whose fake controller hands out a real
// clock. The clock's format sets the frame rate, so expected ends are worked out in frames. A test
// first gives the cue its media and length, then a start, and then asks for the start and end to
// be set up. Texts asked for from another thread are written on the main queue, which has to be
// drained before they are read. The last tests map a track's codec to a name and a decode format.
constexpr int kFormats[][2] = {{QVTClockSMPTEFormat24, 24}, {QVTClockSMPTEFormat25, 25}, {QVTClockSMPTEFormat30, 30}};

// Builds test times in the cue's own timescale, so the inputs use the same units as the cue.
MediaTime seconds(double s)
{
    return MediaTime::makeWithSeconds(s, MediaTime::kCueTimescale);
}

// A cue under a fake controller with a real clock at `format`.
struct TimedCue : CueUnderTest {
    std::shared_ptr<QVTClock> clock = QVTClock::initClock();
    // Kept as a member so that a test can read back the rate the cue applied to the player.
    std::shared_ptr<FakeAudioPlayer> audio = std::make_shared<FakeAudioPlayer>();

    explicit TimedCue(int format = QVTClockSMPTEFormat25)
    {
        clock->setSmpteFormat(format);
        controller->clock = clock;
    }
    // An audio cue of `length` seconds, whose length is the player's.
    void audioOf(double length)
    {
        // The length is set before the cue receives the player, so the cue cannot pick up an older
        // one.
        audio->seconds = length;
        cue->setMediaType(KavioMediaTypeAudio);
        cue->setAudioPlayer(audio);
    }
    // A still of `length` seconds.
    void stillOf(double length)
    {
        cue->setMediaType(KavioMediaTypeStill);
        cue->setDurationOfNonMovies(float(length));
    }
    // Turns a timecode text into a frame count, which lets one expectation serve all three
    // formats.
    std::int64_t frames(const QString& smpte) const { return clock->frameCountSMPTEString(smpte); }
};

TEST(KavioVideoItemTiming, HalfSpeedDoublesTheLengthAndScalesInAndOut)
{
    for (const auto& [format, fps] : kFormats) {
        SCOPED_TRACE(fps);
        TimedCue t(format);
        t.audioOf(10.0);
        // In and out are stored at normal speed. The out time is a distance back from the end, not
        // a position.
        t.cue->setInTime(seconds(2));
        t.cue->setOutTime(seconds(1));
        int completions = 0;
        t.cue->setPlaybackRatePercent(50, [&] { ++completions; });
        // The completion has already run when the call returns, so no pumping is needed here.
        EXPECT_EQ(completions, 1);
        EXPECT_FLOAT_EQ(t.audio->rate, 0.5f);
        // Ten seconds less 2 in and 1 out leave 7, and 7 / 0.5 gives 14.
        EXPECT_DOUBLE_EQ(t.cue->getGoodDuration(), 14.0);
        EXPECT_DOUBLE_EQ(t.cue->inTimeAtCurrentPlaybackSpeed().seconds(), 4.0);
        EXPECT_DOUBLE_EQ(t.cue->outTimeAtCurrentPlaybackSpeed().seconds(), 2.0);
        // The full length ignores the in and out points: 10 / 0.5 = 20.
        EXPECT_DOUBLE_EQ(t.cue->videoDuration(), 20.0);
        EXPECT_DOUBLE_EQ(t.cue->videoDurationCMTime().seconds(), 20.0);
        // The end lies the scaled out time before the full length: 20 - 2 = 18.
        EXPECT_DOUBLE_EQ(t.cue->endCMTime().seconds(), 18.0);
        EXPECT_EQ(t.cue->videoDurationString(), "00:17.000");
        EXPECT_EQ(t.cue->inTimeFramesForDisplay(), 4 * fps);
        // For display the out point becomes a position from the start, 18 seconds in. At 25 fps
        // that is frame 450.
        EXPECT_EQ(t.cue->outTimeFramesForDisplay(), 18 * fps);
        // Works in the other direction: 4 seconds at half speed are stored as 4 * 0.5 = 2 seconds
        // of media.
        t.cue->setInTimeAtCurrentPlaybackSpeed(seconds(4));
        EXPECT_DOUBLE_EQ(t.cue->inTime().seconds(), 2.0);
        t.cue->setOutTimeAtCurrentPlaybackSpeed(seconds(3));
        EXPECT_DOUBLE_EQ(t.cue->outTime().seconds(), 1.5);

        t.cue->setInTime(seconds(1));
        t.cue->setOutTime(seconds(1));
        t.cue->setPlaybackRatePercent(200);
        // Trimmed media of 10 - 1 - 1 = 8 seconds takes 4 at double speed.
        EXPECT_DOUBLE_EQ(t.cue->getGoodDuration(), 4.0);
        EXPECT_DOUBLE_EQ(t.cue->inTimeAtCurrentPlaybackSpeed().seconds(), 0.5);
    }
}

TEST(KavioVideoItemTiming, SpeedChangesRetimeRefusalsAndRepeatsDoNot)
{
    TimedCue t;
    t.stillOf(4.0);
    t.cue->setOriginalItemStartSMPTETime(QStringLiteral("00:00:10:00"));
    // A marker: a retime resets the counter to 0, so a 3 that survives proves none took place.
    t.cue->setLoopCounter(3);
    int completions = 0;
    // The setup above may already have counted changes, so later checks are relative to this
    // number.
    const int changes = t.controller->unsavedChangesCount;

    // The cue already runs at 100, so nothing is retimed. The completion still runs and the call
    // still counts as an unsaved change.
    t.cue->setPlaybackRatePercent(100, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(t.cue->loopCounter(), 3u);
    EXPECT_EQ(t.controller->unsavedChangesCount, changes + 1);

    // Zero and negative speeds are refused and the speed stays, but the caller's completion runs
    // each time, taking the count from 1 to 3.
    for (std::int64_t refused : {0, -50}) {
        t.cue->setPlaybackRatePercent(refused, [&] { ++completions; });
        EXPECT_EQ(t.cue->playbackRateAsPercent(), 100);
    }
    EXPECT_EQ(completions, 3);

    t.cue->setPlaybackRatePercent(50, [&] { ++completions; });
    EXPECT_EQ(completions, 4);
    EXPECT_EQ(t.cue->loopCounter(), 0u);
    EXPECT_EQ(t.cue->itemStartSMPTETime(), "00:00:10:00");
    EXPECT_EQ(t.cue->itemEndSMPTETime(), "00:00:17:24");  // 8 s at half speed, last frame
    // Whatever was preloaded belongs to the old speed, so the preloaded time becomes indefinite
    // and the buffers are filled again.
    EXPECT_TRUE(t.cue->preloadedTime().isIndefinite());
    EXPECT_TRUE(t.cue->steps.contains("fillBuffers"));
}

TEST(KavioVideoItemTiming, FirstCueStartsAtTheOffsetAndEndsOnItsLastFrame)
{
    for (const auto& [format, fps] : kFormats) {
        SCOPED_TRACE(fps);
        const struct {
            double start, length;
            std::int64_t endFrame;  // inclusive
        } cases[] = {
            {10.0, 4.0, 10 * fps + 4 * fps - 1},
            {10.0, 1.0 / fps, 10 * fps + 1},  // one frame: the safety step keeps the end after the start
            {10.0, 0.0, 10 * fps - 1},        // zero frames: the end falls one frame before the start
            {0.0, 1.0 / fps, 1},
            {0.0, 0.0, 1},  // at frame 0 the step back stops at 0, then the safety step applies
        };
        for (const auto& c : cases) {
            TimedCue t(format);
            t.stillOf(c.length);
            // The start must be in place before the setup call, which derives both timecodes from
            // it.
            t.cue->setItemStartCMTime(seconds(c.start));
            t.cue->setupSMPTEStartAndEndTimes();
            EXPECT_EQ(t.frames(t.cue->itemStartSMPTETime()), std::int64_t(c.start * fps));
            EXPECT_EQ(t.cue->originalItemStartSMPTETime(), t.cue->itemStartSMPTETime());
            // At 25 fps a start of 10 s is frame 250. Four seconds are 100 frames, so the
            // inclusive end is 250 + 100 - 1 = 349. A single frame would end on 250, the start
            // itself, and is moved to 251.
            EXPECT_EQ(t.frames(t.cue->itemEndSMPTETime()), c.endFrame) << c.start << " + " << c.length;
            // The tolerance covers lengths such as 1/24 s, which have no exact binary value.
            EXPECT_NEAR(t.cue->itemDuration(), c.length, 1e-5);
            EXPECT_EQ(t.cue->rowTimes().start, t.cue->itemStartSMPTETime());
        }
    }
}

TEST(KavioVideoItemTiming, FollowingCuesStartOnAFrameAndLoopPassesGrowTheEnd)
{
    for (const auto& [format, fps] : kFormats) {
        SCOPED_TRACE(fps);
        TimedCue t(format);
        t.stillOf(3.0);
        t.cue->setOriginalItemStartSMPTETime(QStringLiteral("00:00:01:00"));
        // Three frames past a whole second, so a start rounded to seconds would be caught.
        const std::int64_t start = 5 * fps + 3;
        t.cue->setupSMPTEEndTimeWithStartFrames(start);
        EXPECT_EQ(t.frames(t.cue->itemStartSMPTETime()), start);
        EXPECT_NEAR(t.cue->itemStartCMTime().seconds(), double(start) / fps, 1.0 / 600);
        // At 25 fps the start is 128 and the length 75 frames, so the end is 128 + 75 - 1 = 202.
        EXPECT_EQ(t.frames(t.cue->itemEndSMPTETime()), start + 3 * fps - 1);
        EXPECT_FLOAT_EQ(t.cue->itemDuration(), 3.0f);
        EXPECT_EQ(t.cue->originalItemStartSMPTETime(), "00:00:01:00");  // the caller's
        EXPECT_EQ(t.cue->itemDurationFrames(), std::uint64_t(3 * fps));

        // Two completed passes: the end moves two pass lengths on from the first start.
        t.cue->setLoopCounter(2);
        // Counts from the original start, not from the current one. At 25 fps that is 25 + 3 * 75
        // - 1 = 249: two completed passes plus the one now playing.
        t.cue->setupNewSMPTEEndTimeAfterLooping();
        EXPECT_EQ(t.cue->itemStartSMPTETime(), "00:00:01:00");
        EXPECT_EQ(t.frames(t.cue->itemEndSMPTETime()), fps + 3 * (3 * fps) - 1);

        // Goes back to a single pass from the original start: 25 + 75 - 1 = 99 at 25 fps.
        t.cue->rebuildStartAndEndTime();
        EXPECT_EQ(t.frames(t.cue->itemEndSMPTETime()), fps + 3 * fps - 1);
    }
}

TEST(KavioVideoItemTiming, ALoopPassOnTheClockThreadMovesTheFramesAtOnceAndTheTextsOnTheMainQueue)
{
    TimedCue t;  // 25 fps
    t.stillOf(2.0);
    t.cue->setOriginalItemStartSMPTETime(QStringLiteral("00:00:01:00"));
    t.cue->setupSMPTEEndTimeWithStartFrames(25);
    ASSERT_EQ(t.cue->itemEndSMPTETime(), "00:00:02:24");
    t.cue->setLoopCounter(1);
    std::thread clock([&t] {
        // The mark applies to the current thread, so it is set inside the thread and before the
        // call under test.
        RealTimeThread::markCurrent("clock");
        t.cue->setupNewSMPTEEndTimeAfterLooping();
        RealTimeThread::markCurrent(nullptr);
    });
    // Joining first means the call has finished, so whatever is still old below is waiting on the
    // main queue.
    clock.join();
    // The tick compares the frames at once; the clock thread built no text.
    EXPECT_EQ(t.cue->itemEndFrame(), 25 + 2 * 50 - 1);
    EXPECT_EQ(t.cue->itemEndSMPTETime(), "00:00:02:24");
    DispatchQueue::drainMain();
    // Two passes of 50 frames from frame 25 end on 25 + 100 - 1 = 124, which reads 4 seconds and
    // 24 frames.
    EXPECT_EQ(t.cue->itemEndSMPTETime(), "00:00:04:24");
    EXPECT_EQ(t.cue->itemStartSMPTETime(), "00:00:01:00");
    EXPECT_EQ(t.cue->rowTimes().end, "00:00:04:24");
}

TEST(KavioVideoItemTiming, AutoAlignmentEndsOnTheNextWholeMinuteOrHour)
{
    // The cue starts at 10 s. With code 10, a length of 49.5 would end at 59.5 and is stretched to
    // 60, giving 50. A length of 50 already ends on the minute, so it moves on to 120 and gives
    // 110. Code 20 aims for the hour: 3600 - 10 = 3590. Codes 0 and 30 change nothing.
    const struct {
        std::int32_t code;
        double media, expected;
    } cases[] = {{10, 49.5, 50.0}, {10, 50.0, 110.0}, {20, 50.0, 3590.0}, {0, 49.5, 49.5}, {30, 49.5, 49.5}};
    for (const auto& c : cases) {
        TimedCue t;
        t.stillOf(c.media);
        // Alignment looks at where the cue ends on the timeline, so the result depends on this
        // start.
        t.cue->setItemStartCMTime(seconds(10));
        t.cue->setAutoAlignToDuration(c.code);
        EXPECT_DOUBLE_EQ(t.cue->getGoodDuration(), c.expected) << c.code << " " << c.media;
        // The cache keeps the length before alignment.
        EXPECT_FLOAT_EQ(t.cue->cachedGoodDurationWhenMissing(), float(c.media));
    }
}

TEST(KavioVideoItemTiming, AMissingMovieNeverMeasuredTakesTheNonMovieLength)
{
    TimedCue t;
    t.cue->setMediaType(KavioMediaTypeMovie);
    t.cue->setDurationOfNonMovies(6.0f);
    t.cue->setIsMissing(true);
    EXPECT_DOUBLE_EQ(t.cue->getGoodDuration(), 6.0);
    t.cue->setDurationOfNonMovies(9.0f);
    EXPECT_DOUBLE_EQ(t.cue->getGoodDuration(), 6.0);  // kept
    // A measured length survives the media going missing.
    TimedCue measured;
    measured.audioOf(12.0);
    // This call is also the measurement: it has to come before the media goes missing, so there is
    // a length to keep.
    EXPECT_DOUBLE_EQ(measured.cue->getGoodDuration(), 12.0);
    measured.cue->setIsMissing(true);
    EXPECT_DOUBLE_EQ(measured.cue->getGoodDuration(), 12.0);
}

TEST(KavioVideoItemTiming, RowTimesFollowTheDisplayChoiceAndTheLoopState)
{
    TimedCue t;
    t.stillOf(4.0);
    t.cue->setItemStartCMTime(seconds(10));
    // The setting is shared by the whole program, so the test sets it itself and switches it off
    // again afterwards.
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("displayTRT"));
    t.cue->setupSMPTEStartAndEndTimes();
    EXPECT_EQ(t.cue->rowTimes().endLabel, "End:");
    EXPECT_EQ(t.cue->rowTimes().endLabelToolTip, "End Time");
    EXPECT_EQ(t.cue->rowTimes().end, "00:00:13:24");
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("displayTRT"));
    // Switching the display needs just this call; the start and end are not set up again.
    t.cue->displayItemTimes();
    EXPECT_EQ(t.cue->rowTimes().endLabel, "TRT:");
    EXPECT_EQ(t.cue->rowTimes().endLabelToolTip, "Total Run Time");
    // A run time counts all 100 frames and reads 4:00, while the end above names the last frame,
    // 13:24.
    EXPECT_EQ(t.cue->rowTimes().end, "00:00:04:00");
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("displayTRT"));

    // The counter holds completed passes, so the current cue with 1 pass done of 3 shows "Play
    // 2/3". The same state on a cue that is not current shows the planned total, "Plays: 3".
    const struct {
        bool looping;
        std::int32_t count;
        std::uint64_t passes;
        bool current;
        const char* text;
    } cases[] = {
        {false, 3, 0, true, ""},
        {true, 3, 1, true, "Play 2/3"},
        {true, 3, 1, false, "Plays: 3"},
        {true, KavioLoopCountEndless, 0, true, "Plays: ∞"},
        {true, KavioLoopCountEndless, 2, false, "Play 2"},
    };
    for (const auto& c : cases) {
        t.cue->setIsLooping(c.looping);
        t.cue->setLoopCount(c.count);
        t.cue->setLoopCounter(c.passes);
        t.controller->current = c.current ? std::shared_ptr<KavioVideoItem>(t.cue) : nullptr;
        t.cue->displayItemTimes();
        EXPECT_EQ(t.cue->rowTimes().loop, QString::fromUtf8(c.text));
    }
    t.controller->current.reset();

    // From another thread the texts are written later, on the main queue.
    t.cue->setIsLooping(false);
    // The call has returned once the thread is joined, but the row text is still unwritten.
    std::thread([&] { t.cue->displayItemTimes(); }).join();
    // These changes come after the call and still appear in the text, so the queued work must read
    // the cue when it runs, not when it was queued.
    t.cue->setIsLooping(true);
    t.cue->setLoopCounter(0);
    t.cue->setLoopCount(KavioLoopCountEndless);
    DispatchQueue::drainMain();
    EXPECT_EQ(t.cue->rowTimes().loop, "Plays: ∞");
}

TEST(KavioVideoItemTiming, WithoutAClockTimesStayAndTheRunTimeReadsZero)
{
    // Uses the plain fixture, which gives the controller no clock.
    CueUnderTest t;
    t.cue->setMediaType(KavioMediaTypeStill);
    // Not a timecode on purpose: a write by either setup call would replace it and be noticed.
    t.cue->setItemStartSMPTETime(QStringLiteral("kept"));
    t.cue->setupSMPTEStartAndEndTimes();
    t.cue->setupSMPTEEndTimeWithStartFrames(10);
    EXPECT_EQ(t.cue->itemStartSMPTETime(), "kept");
    // Without a clock the run time is still a complete timecode of zeros, not an empty text.
    EXPECT_EQ(t.cue->videoTRTSMPTE(), "00:00:00:00");
    EXPECT_EQ(t.cue->itemDurationFrames(), 0u);
}

TEST(KavioVideoItemMediaInfo, CodecNamesBySubtype)
{
    CueUnderTest t;
    const struct {
        std::uint32_t code;
        bool alpha;
        const char* name;
    } cases[] = {
        {24, false, "Uncompressed 24-bit RGB"}, {fourCC("avc1"), false, "H.264"},
        {fourCC("hvc1"), false, "HEVC"},        {fourCC("hvc1"), true, "HEVC with Alpha"},
        {fourCC("SVQ3"), false, "Soreson 3"},   {fourCC("apch"), false, "Apple ProRes 422 HQ"},
        {fourCC("HapM"), false, "HAP Q Alpha"}, {fourCC("dvhq"), false, "DVCProHD"},
        {0x6D732000, false, "AC-3"},            {fourCC(".mp2"), false, "MP3"},
        {fourCC("cn64"), false, "Timecode"},    {fourCC("zzzz"), false, "Unknown"},
    };
    for (const auto& c : cases) {
        MediaTrack track;
        track.codecType = c.code;
        // The name lookup takes alpha from the cue, not from the track. In this table it matters
        // for hvc1, which gains "with Alpha".
        t.cue->setHasAlpha(c.alpha);
        EXPECT_EQ(t.cue->codecWithFormatDescription(&track), QString::fromLatin1(c.name));
    }
    // A null track is allowed and gets the same name as a codec that is not in the table.
    EXPECT_EQ(t.cue->codecWithFormatDescription(nullptr), "Unknown");
}

TEST(KavioVideoItemMediaInfo, DecodeFormatsBySubtypeAlphaAndBitDepth)
{
    const std::uint32_t bgra = fourCC("BGRA"), rgha = fourCC("RGhA"), yuv8 = fourCC("2vuy"), v210 = fourCC("v210");
    // Alpha leads to BGRA in these rows. At high bit depth jpeg and ap4h go to v210 and stay YUV,
    // while avc1 and Hap1 go to RGhA and do not.
    const struct {
        std::uint32_t code;
        bool alpha, highBitDepth;
        std::uint32_t format;
        bool yuv, proRes;
    } cases[] = {
        {fourCC("jpeg"), false, false, yuv8, true, false}, {fourCC("jpeg"), false, true, v210, true, false},
        {fourCC("apcn"), false, false, yuv8, true, true},  {fourCC("ap4h"), true, false, bgra, false, true},
        {fourCC("ap4h"), false, true, v210, true, true},   {fourCC("avc1"), false, false, yuv8, true, false},
        {fourCC("avc1"), false, true, rgha, false, false}, {fourCC("hvc1"), true, false, bgra, false, false},
        {fourCC("muxa"), false, false, bgra, false, false}, {fourCC("Hap1"), false, true, rgha, false, false},
    };
    for (const auto& c : cases) {
        // A fresh cue per row, because the lookup leaves its YUV and ProRes results on the cue.
        CueUnderTest t;
        // The bit depth is the controller's choice, and it must be set before the lookup reads it.
        t.controller->highBitDepth = c.highBitDepth;
        MediaTrack track;
        track.codecType = c.code;
        track.hasAlpha = c.alpha;
        EXPECT_EQ(t.cue->decodeFormatWithFormatDescription(&track), c.format) << fourCCString(c.code);
        // Both flags are side effects of the lookup above, so they are valid to check only after
        // it.
        EXPECT_EQ(t.cue->isYUV(), c.yuv) << fourCCString(c.code);
        EXPECT_EQ(t.cue->isProRes(), c.proRes) << fourCCString(c.code);
    }
    CueUnderTest none;
    // Starts from true to prove that a null track clears the flag and does not merely leave it
    // alone.
    none.cue->setIsYUV(true);
    EXPECT_EQ(none.cue->decodeFormatWithFormatDescription(nullptr), bgra);
    EXPECT_FALSE(none.cue->isYUV());
}

}  // namespace
