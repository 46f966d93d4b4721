/*
 * Runs real conversions on generated or stored media and reads the results back from disk. Each
 * test builds a Job, which ties a transcoder to a recording delegate, starts it, and runs the main
 * queue until the delegate has its report; only then does it look at the job's state and the
 * output file. The delegate's counters are atomic because progress arrives on the job's thread
 * while the test reads them. Video jobs end either finished or cancelled without a file, whereas
 * an audio job that yields nothing names its source as the destination.
 */
#include "Media/QVTTranscoder.h"

#include "DispatchQueue.h"
#include "MediaAsset.h"
#include "MediaFixtures.h"
#include "MediaWriter.h"
#include "AudioSampleReader.h"
#include "TranscoderTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>

using namespace TranscoderTestSupport;

namespace {

// Conversions of HD pictures on a loaded machine: generous.
constexpr double kJobTimeout = 240.0;

class RecordingDelegate : public QVTTranscoderDelegate {
public:
    void updateConversionProgress() override
    {
        // Counted before the hook runs, so the hook sees 1 for the first picture.
        ++progressCalls;
        if (onProgress)
            onProgress(progressCalls.load());
    }
    void transcodingFinished(const std::shared_ptr<QVTTranscoderInterface>& job) override
    {
        // Stored before the report is counted: waitForReport wakes on the counter, and by then the
        // polling state must already be recorded. The downcast holds because the delegate is only
        // attached to jobs made by QVTTranscoder::create.
        pollingAtReport = static_cast<QVTTranscoder&>(*job).isPolling();
        ++reports;
    }

    std::atomic<int> progressCalls{0};
    std::atomic<int> reports{0};
    std::atomic<bool> pollingAtReport{false};
    // Set it before starting the job, since nothing guards it against a call that is already
    // running.
    std::function<void(int)> onProgress;  // on the job's thread
};

struct Job {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QVTTranscoder> job = QVTTranscoder::create();

    Job(const std::string& source, const QString& destination, QVTTranscoderCodec codec = QVTTranscoderCodec::Hap)
    {
        job->setSourcePath(QString::fromStdString(source));
        job->setDestinationPath(destination);
        job->setDestinationCodec(codec);
        job->setDelegate(delegate);
    }
    // Waits for the report; false when none came.
    bool waitForReport() const
    {
        // Returns at the first report. Tests that demand exactly one compare the counter
        // afterwards.
        return DispatchQueue::runMainUntil([this] { return delegate->reports.load() > 0; }, kJobTimeout);
    }
};

// The four-character code the output's video track must carry; the tests also use it in file
// names. There is no default case, so a compiler that checks enum switches can point out a codec
// added later, and 0 is reached only by a value outside the enum.
uint32_t codecTag(QVTTranscoderCodec codec)
{
    switch (codec) {
    case QVTTranscoderCodec::Hap: return fourCC("Hap1");
    case QVTTranscoderCodec::HapAlpha: return fourCC("Hap5");
    case QVTTranscoderCodec::ProRes422: return fourCC("apcn");
    case QVTTranscoderCodec::ProRes4444: return fourCC("ap4h");
    }
    return 0;
}

// A codec added here goes through both the track test and the timecode and colour test.
const QVTTranscoderCodec kAllCodecs[] = {QVTTranscoderCodec::Hap, QVTTranscoderCodec::HapAlpha,
                                         QVTTranscoderCodec::ProRes422, QVTTranscoderCodec::ProRes4444};

}  // namespace

TEST(MediaWriterRoles, VideoIsReencodedObjectAndSceneDescriptionsLeftOutTheRestCopied)
{
    struct Case {
        MediaTrackKind kind;
        const char* type;
        MediaWriterRole role;
    };
    // Video is re-encoded even when it is Hap already. For the kind Other the type decides: odsm
    // and sdsm are left out, while rtp is copied.
    const Case cases[] = {
        {MediaTrackKind::Video, "avc1", MediaWriterRole::Reencode},
        {MediaTrackKind::Video, "Hap1", MediaWriterRole::Reencode},
        {MediaTrackKind::Audio, "aac ", MediaWriterRole::Copy},
        {MediaTrackKind::Timecode, "tmcd", MediaWriterRole::Copy},
        {MediaTrackKind::Caption, "tx3g", MediaWriterRole::Copy},
        {MediaTrackKind::Caption, "c608", MediaWriterRole::Copy},
        {MediaTrackKind::Other, "odsm", MediaWriterRole::Leave},
        {MediaTrackKind::Other, "sdsm", MediaWriterRole::Leave},
        {MediaTrackKind::Other, "rtp ", MediaWriterRole::Copy},
    };
    for (const Case& c : cases) {
        MediaTrack track;
        track.kind = c.kind;
        // fourCC takes an array of five chars, four letters and the terminator, but the table
        // holds plain pointers, so the cast restores the array type. Every type in the table must
        // therefore be exactly four letters long, which is why "aac " and "rtp " end in a space.
        track.codecType = fourCC(*reinterpret_cast<const char(*)[5]>(c.type));
        EXPECT_EQ(mediaWriterRoleOf(track), c.role) << c.type;
    }
}

TEST(QVTTranscoder, ConvertsTheVideoToEachCodecAndPassesTheOtherTracks)
{
    const std::string source = showSource();
    ASSERT_FALSE(source.empty());
    const auto sourceAsset = MediaAsset::open(source);
    ASSERT_TRUE(sourceAsset);
    const auto sourceVideo = packetsOf(source, "video");
    const auto sourceAudio = packetsOf(source, "audio");
    // The progress counts of 75 expected here and in the cancel test rest on this number of
    // pictures.
    ASSERT_EQ(sourceVideo.size(), 75u);
    QTemporaryDir folder;
    for (const QVTTranscoderCodec codec : kAllCodecs) {
        const std::string name = fourCCString(codecTag(codec));
        SCOPED_TRACE(name);
        // The job makes the missing folder itself.
        const QString destination = folder.path() + "/Transcoded/show_" + QString::fromStdString(name) + ".mov";
        Job run(source, destination, codec);
        run.job->startTranscode();
        ASSERT_TRUE(run.waitForReport());
        EXPECT_EQ(run.job->transcoderType(), 10);
        ASSERT_FALSE(run.job->isCancelled());
        // Progress once per picture, rising to about 1.
        EXPECT_EQ(run.delegate->progressCalls.load(), 75);
        EXPECT_GT(run.job->progress(), 0.95);
        EXPECT_LE(run.job->progress(), 1.0);

        MediaError error;
        const auto asset = MediaAsset::open(destination.toStdString(), &error);
        ASSERT_TRUE(asset) << error.message;
        const MediaTrack* video = asset->firstVideoTrack();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(fourCCString(video->codecType), name);
        EXPECT_EQ(video->width, 1280);
        EXPECT_EQ(video->height, 720);
        EXPECT_NEAR(asset->duration().seconds(), sourceAsset->duration().seconds(), 0.04);
        // Re-encoded pictures can only be compared by number; the audio packets must match in
        // full.
        EXPECT_EQ(packetsOf(destination.toStdString(), "video").size(), sourceVideo.size());
        EXPECT_TRUE(packetsOf(destination.toStdString(), "audio") == sourceAudio) << "audio copied packet for packet";
        EXPECT_EQ(asset->tracksOfKind(MediaTrackKind::Timecode).size(), 1u);
        const auto captions = asset->tracksOfKind(MediaTrackKind::Caption);
        ASSERT_EQ(captions.size(), 1u);
        EXPECT_EQ(fourCCString(captions[0]->codecType), "tx3g");
        EXPECT_EQ(run.delegate->reports.load(), 1);
    }
}

// Each output read back by the decoder library: the drop-frame start timecode as the source
// declares it, and the BT.601 red of the source as the output's own pictures declare it.
TEST(QVTTranscoder, DropFrameTimecodeAndTheColourDescriptionAreKeptInEveryOutput)
{
    const std::string source = dropFrameSource();
    ASSERT_FALSE(source.empty());
    // The source is checked first, so that a wrong input fails here and not as a fault of the
    // transcoder. The semicolon before the frame number marks drop-frame counting.
    ASSERT_EQ(timecodeOf(source), "10:00:00;00");
    const std::vector<int> red = rgbaAt(source, 64, 48);
    ASSERT_EQ(red.size(), 4u);
    ASSERT_GT(red[0], 240);
    ASSERT_LT(red[1], 8);
    QTemporaryDir folder;
    for (const QVTTranscoderCodec codec : kAllCodecs) {
        const std::string name = fourCCString(codecTag(codec));
        SCOPED_TRACE(name);
        const QString destination = folder.path() + "/df_" + QString::fromStdString(name) + ".mov";
        Job run(source, destination, codec);
        run.job->startTranscode();
        ASSERT_TRUE(run.waitForReport());
        ASSERT_FALSE(run.job->isCancelled()) << run.job->failureDescription().toStdString();
        EXPECT_EQ(run.job->failureDescription(), "");
        EXPECT_EQ(timecodeOf(destination.toStdString()), "10:00:00;00");
        const std::vector<int> pixel = rgbaAt(destination.toStdString(), 64, 48);
        ASSERT_EQ(pixel.size(), 4u);
        // Alpha is left out of the comparison. The tolerance of 3 is tight enough to notice a
        // wrong matrix: full red coded as BT.601 but decoded as BT.709 comes out with green near
        // 24 instead of 0.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], red[c], 3) << "channel " << c;
    }
}

TEST(QVTTranscoder, AlphaAndRotationAreKept)
{
    QTemporaryDir folder;
    const std::string alpha = alphaSource();
    // Only the two codecs that carry an alpha channel are tried.
    for (const QVTTranscoderCodec codec : {QVTTranscoderCodec::HapAlpha, QVTTranscoderCodec::ProRes4444}) {
        SCOPED_TRACE(fourCCString(codecTag(codec)));
        const QString destination = folder.path() + "/alpha" + QString::number(int(codec)) + ".mov";
        Job run(alpha, destination, codec);
        run.job->startTranscode();
        ASSERT_TRUE(run.waitForReport());
        ASSERT_FALSE(run.job->isCancelled());
        const auto asset = MediaAsset::open(destination.toStdString());
        ASSERT_TRUE(asset && asset->firstVideoTrack());
        EXPECT_TRUE(asset->firstVideoTrack()->hasAlpha);
        // One point is taken in each half, at x = 10 and x = 100. Lossy coding may move the values
        // a little, so each may lie up to 8 away from 0 or 255.
        EXPECT_LE(alphaAt(destination.toStdString(), 10, 48), 8) << "the transparent half";
        EXPECT_GE(alphaAt(destination.toStdString(), 100, 48), 247) << "the opaque half";
    }
    const std::string rotated = MediaFixtures::path("rotated.mp4");
    const auto rotatedAsset = MediaAsset::open(rotated);
    ASSERT_TRUE(rotatedAsset && rotatedAsset->firstVideoTrack());
    const double turn = rotatedAsset->firstVideoTrack()->rotationDegrees;
    // With a turn of zero, the comparison below would also pass for an output that had lost its
    // rotation.
    ASSERT_NE(turn, 0.0);
    for (const QVTTranscoderCodec codec : {QVTTranscoderCodec::Hap, QVTTranscoderCodec::ProRes422}) {
        const QString destination = folder.path() + "/rotated" + QString::number(int(codec)) + ".mov";
        Job run(rotated, destination, codec);
        run.job->startTranscode();
        ASSERT_TRUE(run.waitForReport());
        ASSERT_FALSE(run.job->isCancelled());
        const auto asset = MediaAsset::open(destination.toStdString());
        ASSERT_TRUE(asset && asset->firstVideoTrack());
        EXPECT_EQ(asset->firstVideoTrack()->rotationDegrees, turn) << fourCCString(codecTag(codec));
    }
}

// Decoded samples of the first channel of a file's audio, at its own rate.
std::vector<float> decodedAudio(const std::string& path)
{
    AudioReadFormat format;
    format.sampleRate = 0;
    const auto reader = AudioSampleReader::open(path, format);
    // Stays empty when the file cannot be opened, so callers check the size before they compare
    // two results.
    std::vector<float> samples;
    if (!reader)
        return samples;
    // The reader fills both channels, so the right one needs a buffer although its samples are
    // dropped. The last block can be shorter than 4096, and only the samples actually read are
    // appended.
    std::vector<float> left(4096), right(4096);
    float* channels[2] = {left.data(), right.data()};
    while (const long got = reader->read(channels, 4096))
        samples.insert(samples.end(), left.begin(), left.begin() + got);
    return samples;
}

TEST(QVTTranscoder, AACPrimingIsKeptOrDeclared)
{
    QTemporaryDir folder;
    // A source that declares its priming: the output decodes to the very same samples.
    const std::string declared = MediaFixtures::path("counter25.mp4");
    const QString first = folder.path() + "/declared.mov";
    Job one(declared, first);
    one.job->startTranscode();
    ASSERT_TRUE(one.waitForReport());
    ASSERT_FALSE(one.job->isCancelled());
    const auto sourceSamples = decodedAudio(declared);
    // Two failed decodes would both be empty and therefore equal; this check rules that out.
    ASSERT_GT(sourceSamples.size(), 48000u);
    EXPECT_TRUE(decodedAudio(first.toStdString()) == sourceSamples);
    EXPECT_EQ(packetsOf(first.toStdString(), "audio").front().pts, packetsOf(declared, "audio").front().pts);

    // A 48 kHz source without an edit list: its first 26/600 s are declared as priming.
    const std::string undeclared = undeclaredPrimingSource();
    ASSERT_EQ(packetsOf(undeclared, "audio").front().pts, 0);
    const QString second = folder.path() + "/undeclared.mov";
    Job two(undeclared, second, QVTTranscoderCodec::ProRes422);
    two.job->startTranscode();
    ASSERT_TRUE(two.waitForReport());
    ASSERT_FALSE(two.job->isCancelled());
    const int timescale = audioTimescale(second.toStdString());
    ASSERT_GT(timescale, 0);
    // At a timescale of 48000 this is -48000 * 26 / 600 = -2080. The multiplication has to come
    // first, as 26 / 600 alone is 0 in integers.
    EXPECT_EQ(packetsOf(second.toStdString(), "audio").front().pts, -int64_t(timescale) * 26 / 600);
    const auto written = decodedAudio(second.toStdString());
    const auto original = decodedAudio(undeclared);
    // Checked before the subtraction below, which is unsigned and would wrap around for a shorter
    // source.
    ASSERT_GT(original.size(), 2080u);
    ASSERT_GE(written.size(), original.size() - 2080);
    // Sample 0 of the output must be sample 2080 of the source, since the declared priming is
    // skipped on playback.
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 1000, original.begin() + 2080))
        << "the output starts 2080 samples into the source";
}

bool makeRawStream(const std::string& name)
{
    // A bare H.264 stream has no container that could state a duration. One second at 25 pictures
    // per second gives the 25 packets expected in the output.
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                                 "-f h264 " +
                                 name);
}

TEST(QVTTranscoder, ASourceOfUnknownLengthConvertsWithoutProgressReports)
{
    const std::string raw = MediaFixtures::madePath("transcoder_raw.h264", makeRawStream);
    const auto rawAsset = MediaAsset::open(raw);
    ASSERT_TRUE(rawAsset);
    ASSERT_FALSE(rawAsset->duration().isNumeric()) << "the stream does not tell its length";
    QTemporaryDir folder;
    const QString destination = folder.path() + "/raw.mov";
    Job run(raw, destination);
    run.job->startTranscode();
    ASSERT_TRUE(run.waitForReport());
    ASSERT_FALSE(run.job->isCancelled());
    // Without a total length there is no fraction to report, yet all pictures are still written.
    EXPECT_EQ(run.delegate->progressCalls.load(), 0);
    EXPECT_EQ(packetsOf(destination.toStdString(), "video").size(), 25u);
}

TEST(QVTTranscoder, CancelHalfWayReportsOnceAndLeavesNoFile)
{
    QTemporaryDir folder;
    const QString destination = folder.path() + "/cancelled.mov";
    Job run(showSource(), destination, QVTTranscoderCodec::ProRes422);
    // The hook lives in the delegate, so it holds the job weakly and does not prolong its life.
    run.delegate->onProgress = [job = std::weak_ptr<QVTTranscoder>(run.job)](int calls) {
        // Equality makes the hook cancel just once, from the job's own thread, when 30 of the 75
        // pictures are through.
        if (calls == 30)
            if (const auto alive = job.lock())
                alive->cancelTranscode();
    };
    run.job->startTranscode();
    ASSERT_TRUE(run.waitForReport());
    EXPECT_TRUE(run.job->isCancelled());
    // Not an exact 30, because calls may still come in between the cancel and the job's stop.
    EXPECT_LT(run.delegate->progressCalls.load(), 75);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(run.delegate->reports.load(), 1);
}

TEST(QVTTranscoder, AnExistingDestinationIsReplaced)
{
    QTemporaryDir folder;
    const QString destination = folder.path() + "/old.mov";
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // This text is not media, so the file can only open as Hap below if the job really replaced
    // it. It is closed before the start so that the bytes are on disk.
    old.write("an older file in the way");
    old.close();
    Job run(MediaFixtures::path("counter25.mp4"), destination);
    run.job->startTranscode();
    ASSERT_TRUE(run.waitForReport());
    ASSERT_FALSE(run.job->isCancelled());
    const auto asset = MediaAsset::open(destination.toStdString());
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->isHap());
}

bool makeOddSize(const std::string& name)
{
    // Both sides are even but not multiples of four: 130 = 4 * 32 + 2 and 98 = 4 * 24 + 2. Hap
    // textures are built from blocks of 4 by 4 pixels.
    return MediaFixtures::ffmpeg("-f lavfi -i testsrc2=size=130x98:rate=25:duration=1 -c:v libx264 -preset ultrafast " +
                                 name);
}

TEST(QVTTranscoder, BadSourcesEndCancelledWithOneReportAndNoFile)
{
    QTemporaryDir folder;
    // A folder with a movie's name: it exists and has the right suffix but cannot be read as a
    // file.
    QDir(folder.path()).mkdir("a folder.mov");
    const std::string oddSize = MediaFixtures::madePath("transcoder_odd.mp4", makeOddSize);
    const struct {
        const char* what;
        std::string source;
        bool readsPictures;  // fails part-way, not at the start
    } cases[] = {
        {"missing", folder.path().toStdString() + "/nothing.mov", false},
        {"a folder", folder.path().toStdString() + "/a folder.mov", false},
        {"not media", MediaFixtures::path("notmedia.mov"), false},
        {"truncated", MediaFixtures::path("truncated.mp4"), true},
        {"without an index", MediaFixtures::path("headless.mp4"), false},
        {"no video", MediaFixtures::path("six.wav"), false},
        {"a size Hap refuses", oddSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one output name, which works because each must end without a file there.
        const QString destination = folder.path() + "/out.mov";
        Job run(c.source, destination);
        run.job->startTranscode();
        ASSERT_TRUE(run.waitForReport());
        EXPECT_TRUE(run.job->isCancelled());
        EXPECT_FALSE(run.job->failureDescription().isEmpty()) << "a failure is not a cancel: it says why";
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_EQ(run.delegate->reports.load(), 1);
        // Only the truncated file gets pictures through before it fails; the others must be turned
        // down before the first progress call.
        EXPECT_EQ(run.delegate->progressCalls.load() > 0, c.readsPictures);
    }
}

TEST(QVTTranscoder, TheSourceIsNeverDeletedAsItsOwnDestination)
{
    QTemporaryDir folder;
    const QString source = folder.path() + "/clip.mp4";
    // Works on a copy, so a failure here cannot destroy the stored clip that other tests use.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), source));
    const qint64 size = QFileInfo(source).size();
    // The doubled slash names the same file with a different string, so comparing the two paths as
    // text would not notice the clash.
    Job video(source.toStdString(), folder.path() + "//clip.mp4");
    video.job->startTranscode();
    ASSERT_TRUE(video.waitForReport());
    EXPECT_TRUE(video.job->isCancelled());
    Job audio(source.toStdString(), source);
    audio.job->transcodeAudio(source, source);
    ASSERT_TRUE(audio.waitForReport());
    // For an audio job the source is also the fallback, so the path is the same whichever way the
    // job ends. What counts is that the size is unchanged and the file still opens.
    EXPECT_EQ(audio.job->destinationPath(), source);
    EXPECT_EQ(QFileInfo(source).size(), size);
    EXPECT_TRUE(MediaAsset::open(source.toStdString()));
}

TEST(QVTTranscoder, AFullDiskFailsTheJobAndLeavesNoFile)
{
    QTemporaryDir folder;
    const QString mountPoint = folder.path() + "/small";
    QDir().mkpath(mountPoint);
    // 512 KiB cannot hold 75 ProRes pictures of 1280 by 720, so writing fails part-way.
    if (mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString destination = mountPoint + "/full.mov";
    Job run(showSource(), destination, QVTTranscoderCodec::ProRes422);
    run.job->startTranscode();
    // The results are gathered while the volume is still mounted. After the detach the path would
    // lead into the empty folder beneath, and a leftover file would go unseen. The assertions
    // follow the unmount so that a failure does not leave the mount behind.
    const bool reported = run.waitForReport();
    const bool cancelled = run.job->isCancelled();
    const bool leftFile = QFileInfo::exists(destination);
    umount2(mountPoint.toLocal8Bit().constData(), MNT_DETACH);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(leftFile);
    EXPECT_EQ(run.delegate->reports.load(), 1);
}

TEST(QVTTranscoder, AudioJobWritesAnM4AOrFallsBackToTheSource)
{
    QTemporaryDir folder;
    const std::string source = MediaFixtures::path("counter25.mp4");
    const QString destination = folder.path() + "/Transcoded/counter25.m4a";
    Job run(source, destination);
    run.job->transcodeAudio(QString::fromStdString(source), destination);
    ASSERT_TRUE(run.waitForReport());
    EXPECT_EQ(run.job->transcoderType(), 1);
    EXPECT_EQ(run.job->destinationPath(), destination);
    EXPECT_FALSE(run.delegate->pollingAtReport.load()) << "the poll ends with the job";
    const auto asset = MediaAsset::open(destination.toStdString());
    const auto sourceAsset = MediaAsset::open(source);
    ASSERT_TRUE(asset && asset->firstAudioTrack() && sourceAsset && sourceAsset->firstAudioTrack());
    EXPECT_EQ(fourCCString(asset->firstAudioTrack()->codecType), "aac ");
    EXPECT_FALSE(asset->hasVideo());
    // Compared with the source's audio track and not with the whole file, whose length may come
    // from its video.
    EXPECT_NEAR(asset->duration().seconds(), sourceAsset->firstAudioTrack()->duration.seconds(), 0.05);
    // The blocking form returns the path to use: the destination on success, here over the file
    // the first job left, or the source when there is nothing to convert, as the last check shows.
    EXPECT_EQ(QVTTranscoder::transcodeAudioSynchronously(QString::fromStdString(source), destination), destination);

    // Plain PCM files (16-bit WAV as the demo's Tone.wav, AIFF) declare a channel count but no
    // layout: each takes the count's own. Layouts that AAC codes keep their channels.
    const struct {
        const char* name;
        const char* make;
        int channels;
    } plain[] = {
        {"tone.wav", "-f lavfi -i sine=frequency=330:duration=1:sample_rate=48000 -ac 2", 2},
        {"tone.aiff", "-f lavfi -i sine=frequency=330:duration=1:sample_rate=48000 -ac 2", 2},
        {"four.wav", "-f lavfi -i sine=frequency=330:duration=1:sample_rate=48000 -af aformat=channel_layouts=4.0", 4},
        {"quad.wav", "-f lavfi -i sine=frequency=330:duration=1:sample_rate=48000 -af aformat=channel_layouts=quad", 4},
        {"six.wav", "-f lavfi -i sine=frequency=330:duration=1:sample_rate=48000 -af aformat=channel_layouts=5.1", 6},
    };
    for (const auto& p : plain) {
        SCOPED_TRACE(p.name);
        const std::string from = folder.path().toStdString() + "/" + p.name;
        // Needs the ffmpeg program on the search path. The output path is quoted for the shell,
        // and a failed command ends the whole test.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y " + std::string(p.make) + " '" + from + "'").c_str()), 0);
        const QString to = folder.path() + "/" + p.name + ".m4a";
        Job plainJob(from, to);
        plainJob.job->transcodeAudio(QString::fromStdString(from), to);
        ASSERT_TRUE(plainJob.waitForReport());
        EXPECT_EQ(plainJob.job->failureDescription(), "");
        EXPECT_EQ(plainJob.job->destinationPath(), to);
        const DecodedAudio decoded = decodeAudio(to.toStdString());
        EXPECT_TRUE(decoded.whole);
        EXPECT_EQ(decoded.channels, p.channels);
        // AAC codes blocks of 1024 samples, so 48000 samples can become 47 blocks, or 48128
        // samples, which is 1.003 s. The cast avoids an integer division.
        EXPECT_NEAR(double(decoded.frames) / decoded.sampleRate, 1.0, 0.05);
    }

    // Without audio, and cancelled: the cue is told to keep its source.
    const std::string silent = MediaFixtures::path("counter2997.mov");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "no audio");
        // The cancelled round uses the source that has audio, so the cancel is the only reason for
        // it to fall back.
        const std::string from = cancel ? source : silent;
        const QString to = folder.path() + "/fallback.m4a";
        Job fallback(from, to);
        // Cancelling before the start makes the outcome independent of timing; the job must
        // remember it and still send its one report.
        if (cancel)
            fallback.job->cancelTranscode();
        fallback.job->transcodeAudio(QString::fromStdString(from), to);
        ASSERT_TRUE(fallback.waitForReport());
        // The job overwrites the destination it was given with the source path, which is how the
        // caller learns which file to play.
        EXPECT_EQ(fallback.job->destinationPath(), QString::fromStdString(from));
        EXPECT_EQ(fallback.job->failureDescription().isEmpty(), cancel) << "a failure says why, a cancel not";
        EXPECT_FALSE(fallback.delegate->pollingAtReport.load());
        EXPECT_FALSE(fallback.job->isPolling());
        EXPECT_FALSE(QFileInfo::exists(to));
        EXPECT_EQ(fallback.delegate->reports.load(), 1);
    }
    // The destination still exists from the earlier conversions, but the answer must be the source
    // of this call.
    EXPECT_EQ(QVTTranscoder::transcodeAudioSynchronously(QString::fromStdString(silent), destination),
              QString::fromStdString(silent));
}
