// Cues made from real files: movies, audio-only files, stills, HEIC pictures and PDF pages, with
// their readiness, missing state, media facts and the size alert.

#include "CueRendererFakes.h"
#include "CueTestSupport.h"
#include "MediaFixtures.h"

#include "Support/KavioAlert.h"

#include "DispatchQueue.h"
#include "FileBookmark.h"
#include "GpuDevice.h"
#include "GpuTexture.h"
#include "MediaAsset.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "VideoFrame.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

namespace {

using MediaFixtures::madePath;

// An empty path from MediaFixtures passes through as an empty QString; nothing is checked here, so
// a caller that needs the file has to test for it.
QString fixture(const std::string& name)
{
    return QString::fromStdString(MediaFixtures::path(name));
}

// One second of a 440 Hz tone, spread to two AAC channels. The file holds two channels on purpose
// or not, but the test that loads it gives its fake player one, so the two counts can be told
// apart.
bool makeAudioOnlyMovie(const std::string& name)
{
    return MediaFixtures::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac " + name);
}

// A movie holding nothing but a caption track.
bool makeTracklessMovie(const std::string& name)
{
    // The source is asked for first and && stops there when it has no path, so ffmpeg isn't run on
    // an absent input. -map 0:s takes the subtitle streams alone and -c copy keeps their packets
    // as they are.
    return !MediaFixtures::path("captions.mp4").empty() &&
           MediaFixtures::ffmpeg("-i captions.mp4 -map 0:s -c copy " + name);
}

// counter25.mp4 with every byte of its picture and sound data zeroed: it opens, but no picture
// decodes.
bool makeZeroedMovie(const std::string& name)
{
    const std::string source = MediaFixtures::path("counter25.mp4");
    if (source.empty())
        return false;
    // Binary mode keeps each byte as stored; text mode may translate line endings on some
    // platforms and shift the offsets used below.
    std::ifstream in(source, std::ios::binary);
    // The extra parentheses around the first iterator make this a variable; without them it would
    // parse as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tag = "mdat";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    // The four bytes before the tag hold the box's length, so a tag found closer than that to the
    // start of the file has no length to read.
    if (at == bytes.end() || at - bytes.begin() < 4)
        return false;
    // An MP4 box begins with its length and then its type, so the box starts four bytes before the
    // tag.
    const auto start = at - bytes.begin() - 4;
    // The length is big-endian. Each byte goes through uint8_t first, since a negative char would
    // sign-extend and set the upper bits. Bytes 00 01 02 03 give 0x00010203, or 66051.
    const uint32_t size = (uint32_t(uint8_t(bytes[start])) << 24) | (uint32_t(uint8_t(bytes[start + 1])) << 16) |
                          (uint32_t(uint8_t(bytes[start + 2])) << 8) | uint32_t(uint8_t(bytes[start + 3]));
    // The length counts the box's own 8-byte header, which has to survive for the file to open.
    // With start 40 and size 1000, bytes 48 to 1039 are zeroed. The end is clamped to the file's
    // length, and since no byte is added or removed, the offsets in the movie's index still point
    // to the same places.
    std::fill(bytes.begin() + start + 8, bytes.begin() + std::min<size_t>(bytes.size(), start + size), 0);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller is told that the file exists.
    std::ofstream(MediaFixtures::folder() + "/" + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

// A cue made from `path` under a fake controller, its queued steps run until it is ready or
// missing.
struct LoadedCue {
    // Declared before the cue because the cue's initializer takes its sender. Members are
    // destroyed in reverse order, so it also outlives this struct's hold on the cue.
    RecordingOSCOutput osc;
    std::shared_ptr<FakeKavioVideoItemManager> controller = std::make_shared<FakeKavioVideoItemManager>();
    std::shared_ptr<FakeAudioPlayer> audio = std::make_shared<FakeAudioPlayer>();
    std::shared_ptr<RecordingCue> cue = std::make_shared<RecordingCue>(osc.sender());
    bool made = false;

    // The flag is set on the controller before a cue is loaded, as it changes how loading ends:
    // while a project loads, the cue doesn't turn ready by itself.
    explicit LoadedCue(bool loadingProject = false) { controller->loadingProject = loadingProject; }

    // The player is handed over before initMovieCue, which is where the cue asks for one. A test
    // that wants another player, or none, has to change `audio` before calling this. The steps are
    // run even when `made` is false.
    void load(const QString& path, const QVariantMap& record = {})
    {
        cue->audioToMake = audio;
        made = cue->initMovieCue(path, controller, record);
        settle();
    }
    void settle()
    {
        // Either flag ends the wait, because a failed cue may be missing without being ready. The
        // result is dropped, so running out of the 30 seconds shows up in the test's own
        // expectations.
        DispatchQueue::runMainUntil([&] { return cue->isReady() || cue->isMissing(); }, 30.0);
        // The flag can turn while later steps are still queued; running them here lets the tests
        // look at the steps and buttons as they end up.
        DispatchQueue::drainMain();
    }
};

// One row of expected facts. `yuv` is checked twice, against the cue and against its renderer's
// conversion setting, and `bitDepth` is the text shown rather than a number.
struct MovieCase {
    std::string file;
    int mediaType;
    QSizeF sourceSize;
    float fps;
    bool yuv;
    bool proRes;
    QString bitDepth;
    std::uint32_t pixelFormat;
};

TEST(KavioVideoItemLoading, MoviesBecomeReadyWithTheirFacts)
{
    // The rows differ where the cue has to choose. The HAP movie alone is not YUV and comes as
    // BGRA; the 10-bit and ProRes movies report their own depth and still come in the same 2vuy
    // format as the 8-bit one.
    const MovieCase cases[] = {
        {"counter25.mp4", 0, {320, 240}, 25.0f, true, false, "8", fourCC("2vuy")},
        {"prores.mov", 0, {128, 96}, 25.0f, true, true, "up to 10", fourCC("2vuy")},
        {"hap.mov", 0, {128, 96}, 25.0f, false, false, "8", fourCC("BGRA")},
        {"bt2020.mp4", 0, {128, 96}, 25.0f, true, false, "10", fourCC("2vuy")},
    };
    for (const MovieCase& c : cases) {
        // Names the file in each failure, since the rows share the same expectations.
        SCOPED_TRACE(c.file);
        LoadedCue loaded;
        loaded.load(fixture(c.file));
        auto& cue = *loaded.cue;
        ASSERT_TRUE(loaded.made);
        EXPECT_TRUE(cue.isReady());
        EXPECT_FALSE(cue.isMissing());
        EXPECT_EQ(cue.mediaType(), c.mediaType);
        EXPECT_EQ(cue.sourceSize(), c.sourceSize);
        EXPECT_FLOAT_EQ(cue.videoFPS(), c.fps);
        EXPECT_EQ(cue.isYUV(), c.yuv);
        EXPECT_EQ(cue.isProRes(), c.proRes);
        EXPECT_EQ(cue.bitDepthString(), c.bitDepth);
        EXPECT_EQ(cue.videoPixelFormat(), c.pixelFormat);
        EXPECT_EQ(cue.isHAP(), c.file == "hap.mov");
        // The colour space follows the file: 1 for the BT.2020 movie and 0 for the other rows.
        EXPECT_EQ(cue.workingcolorspace(), c.file == "bt2020.mp4" ? 1 : 0);
        // An assertion, so that the comparison below can't pass with both players null.
        ASSERT_TRUE(cue.normalVideoPlayer());
        EXPECT_EQ(cue.videoPlayer(), cue.normalVideoPlayer());
        // No captions, so no caption queue and no thread for one.
        EXPECT_FALSE(cue.captionQueue());
        const auto renderer = cue.layerRendererSettings();
        ASSERT_TRUE(renderer);
        // The output size is the render size and is the same in each row; the input size is the
        // one that follows the file.
        EXPECT_EQ(renderer->outputSize, QSizeF(1920, 1080));
        EXPECT_EQ(renderer->yuvToRGB, c.yuv);
        EXPECT_EQ(renderer->inputSize, c.sourceSize);
        EXPECT_TRUE(cue.isWatchingFile());
        EXPECT_FALSE(cue.bookmarkdata().isEmpty());
        // The first preparation follows the ready analysis; the thumbnail comes before it.
        EXPECT_LT(cue.steps.indexOf("generateThumbnail"), cue.steps.indexOf("rewindAndPreroll"));
    }
}

TEST(KavioVideoItemLoading, MovieSoundPlaysThroughTheCuesOwnPlayer)
{
    LoadedCue loaded;
    loaded.load(fixture("counter25.mp4"));
    auto& cue = *loaded.cue;
    ASSERT_TRUE(cue.isReady());
    // The cue's player is made for the movie file itself, once: the list has a single entry.
    EXPECT_EQ(cue.audioFiles, QStringList{fixture("counter25.mp4")});
    // The trailing space belongs to the expected text; the comparison is exact.
    EXPECT_EQ(cue.codecString(), "H.264 / AAC (2 chs) ");
    EXPECT_EQ(cue.videoDimensions(), "320 x 240");
    EXPECT_EQ(cue.videoFPSString(), "25");
    // The rate is given in thousandths of a frame per second: 25 fps becomes 25 x 1000 = 25000.
    EXPECT_EQ(cue.fpsForNDIOutput(), 25000);
    EXPECT_DOUBLE_EQ(cue.itemAssetDuration(), 2.0);
}

TEST(KavioVideoItemLoading, MediaInfoCountsTheFilesChannelsWithoutAnAudioPlayer)
{
    // No audio device: the cue plays silently, and Media Info still describes the file.
    LoadedCue loaded;
    // Cleared before load(), which copies this pointer into the cue.
    loaded.audio = nullptr;
    loaded.load(fixture("counter25.mp4"));
    ASSERT_TRUE(loaded.cue->isReady());
    // Makes sure that no player could have supplied the channel count expected below.
    ASSERT_EQ(loaded.cue->audioPlayer(), nullptr);
    EXPECT_EQ(loaded.cue->codecString(), "H.264 / AAC (2 chs) ");
}

TEST(KavioVideoItemLoading, AQuarterTurnedMovieTurnsItsGeometryUnlessAProjectLoads)
{
    const std::string rotated = MediaFixtures::path("rotated.mp4");
    ASSERT_FALSE(rotated.empty());
    {
        // The block ends this cue before the second one is made from the same file.
        LoadedCue loaded;
        loaded.load(QString::fromStdString(rotated));
        ASSERT_TRUE(loaded.cue->isReady());
        EXPECT_EQ(loaded.cue->preferedTransform(), 30);
        EXPECT_FLOAT_EQ(loaded.cue->geometryRotate(), -90.0f);
        // A scale of 0 leaves the size alone, as in the restoring cue below, so the value is an
        // offset from 1. On its side the picture has to fit 1920 into 1080: 1080 / 1920 - 1 =
        // 0.5625 - 1 = -0.4375. Both axes shrink alike, which keeps the aspect ratio.
        EXPECT_FLOAT_EQ(loaded.cue->geometryScaleH(), -0.4375f);
        EXPECT_FLOAT_EQ(loaded.cue->geometryScaleV(), -0.4375f);
        EXPECT_FALSE(loaded.cue->layerRendererSettings()->shouldFlip);
    }
    LoadedCue restoring(true);
    // load() is bypassed because its settle() waits for ready or missing, so the player has to be
    // handed over here.
    restoring.cue->audioToMake = restoring.audio;
    ASSERT_TRUE(restoring.cue->initMovieCue(QString::fromStdString(rotated), restoring.controller, {}));
    // While a project loads, ready comes from the controller after the record: wait for the
    // analysis through its preparation step instead.
    DispatchQueue::runMainUntil([&] { return restoring.cue->steps.contains("rewindAndPreroll"); }, 30.0);
    // The turn is still detected, but the geometry stays untouched, so the values of the project's
    // record aren't turned a second time.
    EXPECT_EQ(restoring.cue->preferedTransform(), 30);
    EXPECT_FLOAT_EQ(restoring.cue->geometryRotate(), 0.0f);
    EXPECT_FLOAT_EQ(restoring.cue->geometryScaleH(), 0.0f);
    EXPECT_FALSE(restoring.cue->steps.contains("generateThumbnail"));
}

TEST(KavioVideoItemLoading, AudioOnlyFilesGetATransparentPicture)
{
    for (const QString& path : {QString::fromStdString(madePath("audioonly.mov", makeAudioOnlyMovie)), fixture("six.wav")}) {
        SCOPED_TRACE(path.toStdString());
        LoadedCue loaded;
        // One channel in the fake, against two in the movie made above: the codec text expected
        // below says "1 ch", so with a player present the count comes from the player.
        loaded.audio->fileChannels = 1;
        loaded.load(path);
        auto& cue = *loaded.cue;
        EXPECT_EQ(cue.mediaType(), KavioMediaTypeAudio);
        EXPECT_TRUE(cue.isReady());
        EXPECT_FALSE(cue.isMissing());
        EXPECT_FALSE(cue.normalVideoPlayer());
        EXPECT_EQ(cue.sourceSize(), QSizeF(320, 240));
        EXPECT_EQ(cue.videoDimensions(), "-");
        const auto picture = cue.stillPixelBuffer();
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width(), 320);
        ASSERT_EQ(picture->height(), 240);
        // Each pixel has four bytes and all of them are zero, alpha included, which is what makes
        // the picture transparent. Rows are fetched one by one because a row may be longer in
        // memory than its 320 x 4 = 1280 visible bytes.
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320 * 4; ++x)
                ASSERT_EQ(picture->row(y)[x], 0);
        EXPECT_EQ(cue.audioFiles, QStringList{path});
        EXPECT_EQ(cue.codecString(), path.endsWith("wav") ? "PCM (1 ch)" : "AAC (1 ch)");
    }
}

TEST(KavioVideoItemLoading, AnUnreadableAudioFileIsMissingWithItsOwnToolTip)
{
    LoadedCue loaded;
    loaded.audio.reset();
    // With no player to make, a file that is all sound has nothing to play and counts as missing.
    // A movie in the same position stays ready, because it still has its picture.
    loaded.cue->audioToMake.reset();
    loaded.made = loaded.cue->initMovieCue(fixture("six.wav"), loaded.controller, {});
    // The wait is for the button, not for ready: this cue ends both ready and missing, so a wait
    // on ready could stop before the failure has been shown.
    DispatchQueue::runMainUntil([&] { return !loaded.cue->errorButton().hidden; }, 10.0);
    DispatchQueue::drainMain();
    EXPECT_TRUE(loaded.cue->isMissing());
    EXPECT_TRUE(loaded.cue->isReady());
    EXPECT_EQ(loaded.cue->errorButton().toolTip, "Audio file is unreadable...");
    // The transparent picture is kept although the sound failed.
    EXPECT_TRUE(loaded.cue->stillPixelBuffer());
}

TEST(KavioVideoItemLoading, BadFilesLeaveAMissingReadyCueInTheList)
{
    QTemporaryDir dir;
    const QString dangling = dir.filePath(QStringLiteral("dangling.mov"));
    // QFile::link takes the target first and the link's name second. The target doesn't exist, so
    // the link is there but leads nowhere.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.mov")), dangling));
    // The name promises a picture and the file has no bytes, so the failure comes from reading the
    // content and not from the extension.
    const QString notPicture = makeEmptyFile(dir, QStringLiteral("empty.png"));
    QDir(dir.path()).mkdir(QStringLiteral("folder.mov"));
    // An in point of 600 / 600 = 1 second, so that a cue that kept the record's value could be
    // told from one that reset it.
    const QVariantMap record{{QStringLiteral("_intime"), MediaTime::make(600, 600).toData()}};
    const QString files[] = {
        fixture("notmedia.mov"),
        QString::fromStdString(madePath("notracks.mp4", makeTracklessMovie)),
        dir.filePath(QStringLiteral("nothing.mov")),
        dangling,
        dir.filePath(QStringLiteral("folder.mov")),
        notPicture,
        dir.filePath(QStringLiteral("nothing.pdf")),
    };
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        LoadedCue loaded;
        loaded.load(path, record);
        auto& cue = *loaded.cue;
        ASSERT_TRUE(loaded.made);
        EXPECT_TRUE(cue.isMissing());
        // Ready and missing together: the cue takes its place in the list and can be run, though
        // it has no media.
        EXPECT_TRUE(cue.isReady());
        EXPECT_FALSE(cue.normalVideoPlayer());
        EXPECT_FALSE(cue.isWatchingFile());
        EXPECT_EQ(cue.codecString(), "-");
        EXPECT_FLOAT_EQ(cue.videoFPS(), 0.0f);
        // The reset of the in point is expected of movies; the picture and PDF paths in the list
        // take other media types and are left out.
        if (cue.mediaType() == KavioMediaTypeMovie) {
            EXPECT_EQ(cue.inTime(), MediaTime::zero());
        }
        EXPECT_TRUE(cue.steps.contains("setupTransition"));
    }
}

TEST(KavioVideoItemLoading, MissingShowsTheErrorButtonAndItsActionReplacesTheMedia)
{
    LoadedCue loaded;
    // The cue is made current before it loads, because the waveform refresh counted below happens
    // during the load.
    loaded.controller->current = loaded.cue;
    int refreshes = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, kKavioRefreshWaveformViewNotification, nullptr, [&](const Notification&) { ++refreshes; });
    loaded.load(fixture("notmedia.mov"));
    // Removed before the cue is changed again, so the count covers the load alone, and the
    // lambda's reference to the local counter isn't used later.
    NotificationCenter::defaultCenter().removeObserver(token);
    auto& cue = *loaded.cue;
    const KavioRowButton& button = cue.errorButton();
    EXPECT_FALSE(button.hidden);
    EXPECT_TRUE(button.enabled);
    EXPECT_EQ(button.toolTip, "Source unavailable...");
    EXPECT_EQ(cue.errorButtonDrawColor(), (KavioColor{0.98, 0.822, 0.0, 1.0}));
    EXPECT_TRUE(cue.isAudioMeterHidden());
    EXPECT_EQ(refreshes, 1);

    // Asking marks nothing: the replacement, once a file is put in, does.
    const int changes = loaded.controller->unsavedChangesCount;
    cue.replaceMedia();
    EXPECT_EQ(loaded.controller->replaced, QList<KavioVideoItem*>{&cue});
    EXPECT_EQ(loaded.controller->unsavedChangesCount, changes);

    cue.setIsMissing(false);
    // The button follows the flag through the main queue, so it changes when the queue is run and
    // not inside setIsMissing().
    DispatchQueue::drainMain();
    EXPECT_TRUE(cue.errorButton().hidden);
}

TEST(KavioVideoItemLoading, AMovieWhosePicturesNeverDecodeFailsAndDropsItsSound)
{
    LoadedCue loaded;
    loaded.load(QString::fromStdString(madePath("zeroed.mp4", makeZeroedMovie)));
    auto& cue = *loaded.cue;
    ASSERT_TRUE(loaded.made);
    EXPECT_TRUE(cue.isMissing());
    // Unlike a file that can't be opened, this one opens and gets a movie player, and fails later
    // when no picture arrives. It ends missing without being ready.
    EXPECT_FALSE(cue.isReady());
    EXPECT_FALSE(cue.audioPlayer());
    // The cue has to release the player as well as let go of it; the fake is still held here, so
    // the release can be seen.
    EXPECT_TRUE(loaded.audio->released);
    EXPECT_FALSE(cue.soundButton().enabled);
    EXPECT_EQ(cue.soundButton().state, 0);

    // Missing, the cue moves and starts without asking its movie player.
    ASSERT_TRUE(cue.normalVideoPlayer());
    // Taken before the seek, so that the check below shows the movie player stayed where it was
    // while the cue's own time went to 600 / 600 = 1 second.
    const MediaTime before = cue.normalVideoPlayer()->currentTime();
    cue.seekToCMTime(MediaTime::make(600, 600));
    cue.startPlayers();
    EXPECT_FALSE(cue.isSeeking());
    EXPECT_TRUE(cue.isPlaying());
    EXPECT_EQ(cue.normalVideoPlayer()->rate(), 0.0f);
    EXPECT_EQ(cue.normalVideoPlayer()->currentTime(), before);
    EXPECT_DOUBLE_EQ(cue.currentCMTime().seconds(), 1.0);  // its non-movie time
    // The cue counts as playing at this point, so it is stopped before the test lets go of it.
    cue.pausePlayersWithPreroll(true);
}

TEST(KavioVideoItemLoading, NoRowMeansNoCue)
{
    LoadedCue loaded;
    // Set before load(): without its row, initMovieCue gives up and returns false, even for a good
    // file.
    loaded.cue->nibLoads = false;
    loaded.load(fixture("counter25.mp4"));
    EXPECT_FALSE(loaded.made);
    // A file that is no media still gives a cue: missing, but in the list.
    EXPECT_NE(KavioVideoItem::initWithMoviePath(fixture("notmedia.mov"), nullptr), nullptr);
}

TEST(KavioVideoItemLoading, ReadyIsAnnouncedOncePerCue)
{
    int posts = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, kKavioItemBecameReadyNotification, nullptr, [&](const Notification&) { ++posts; });
    KavioVideoItem cue;
    cue.setIsReady(true);
    cue.setIsReady(true);
    // Going back to not ready doesn't re-arm the message: the third setIsReady(true) posts
    // nothing, so the count stays at 1.
    cue.setIsReady(false);
    cue.setIsReady(true);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(cue.sentBecameAvailableMessage());
}

TEST(KavioVideoItemLoading, AMissingFileIsLoadedFromItsBookmarkWhenItMoved)
{
    QTemporaryDir dir;
    const QString original = savedImage(dir, QStringLiteral("show.png"), QSize(8, 8));
    const QByteArray bookmark = FileBookmark::create(original);
    const QString moved = dir.filePath(QStringLiteral("moved.png"));
    // The bookmark was made before the rename, so it has to lead from the old place to the new
    // one; the old path no longer exists when the cue loads.
    ASSERT_TRUE(QFile::rename(original, moved));

    LoadedCue loaded;
    loaded.load(original, {{QStringLiteral("bookmarkdata"), bookmark}});
    EXPECT_FALSE(loaded.cue->isMissing());
    // The cue takes over the path it found, so later uses of the path go to the moved file.
    EXPECT_EQ(loaded.cue->mediaPath(), moved);

    // A bookmark of another platform finds nothing and stays in the cue for the record.
    LoadedCue foreign;
    // The length is given because the data holds zero bytes; without it QByteArray would stop at
    // the first one, after 6 bytes.
    const QByteArray theirs("book\x30\x02\x00\x00 from elsewhere", 24);
    foreign.load(dir.filePath(QStringLiteral("elsewhere.png")), {{QStringLiteral("bookmarkdata"), theirs}});
    EXPECT_TRUE(foreign.cue->isMissing());
    EXPECT_EQ(foreign.cue->bookmarkdata(), theirs);
}

// --- Stills ----------------------------------------------------------------------------------

struct AlertRecorder {
    std::vector<KavioAlertSpec> shown;
    // Read when an alert is answered, so a test can change it between two alerts.
    bool tick = false;
    AlertRecorder()
    {
        // The answerer holds `this`, so the recorder has to stay in place and alive while alerts
        // can come; the destructor takes the answerer out again.
        KavioAlert::setAnswerer([this](const KavioAlertSpec& spec) {
            shown.push_back(spec);
            return KavioAlertAnswer{KavioAlert::FirstButtonReturn, tick};
        });
        // The suppression is a stored preference and would otherwise carry over from an earlier
        // test or run and hide the first alert.
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("KavioSuppressionImageExceedsLimit"));
    }
    ~AlertRecorder() { KavioAlert::setAnswerer({}); }
};

TEST(KavioVideoItemLoading, AStillWithAlphaIsReadyWithItsPicture)
{
    QTemporaryDir dir;
    // The upper-case extension is deliberate test data: the file must still be taken for a still.
    const QString path = savedImage(dir, QStringLiteral("alpha.PNG"), QSize(40, 30), QImage::Format_ARGB32);
    LoadedCue loaded;
    loaded.load(path);
    auto& cue = *loaded.cue;
    EXPECT_EQ(cue.mediaType(), KavioMediaTypeStill);
    EXPECT_TRUE(cue.isReady());
    EXPECT_TRUE(cue.hasAlpha());
    EXPECT_EQ(cue.sourceSize(), QSizeF(40, 30));
    EXPECT_EQ(cue.bitDepthString(), "8");
    ASSERT_TRUE(cue.stillPixelBuffer());
    EXPECT_EQ(cue.stillPixelBuffer()->pixelFormat(), MediaPixelFormat::BGRA);
    EXPECT_EQ(cue.videoFPSString(), "-");
    // A still has no frame rate of its own, so its text is "-" and the output rate is 60 x 1000 =
    // 60000.
    EXPECT_EQ(cue.fpsForNDIOutput(), 60000);
    EXPECT_EQ(cue.layerRendererSettings()->inputSize, QSizeF(40, 30));
    EXPECT_TRUE(cue.isWatchingFile());

    // High-bit-depth rendering takes half-float pictures.
    LoadedCue deep;
    // Set before load(), because the pixel format is chosen when the picture is decoded.
    deep.controller->highBitDepth = true;
    deep.load(path);
    EXPECT_EQ(deep.cue->stillPixelBuffer()->pixelFormat(), MediaPixelFormat::RGBAHalf);
}

TEST(KavioVideoItemLoading, APictureBeyondTheLimitIsShrunkAfterOneAlert)
{
    QTemporaryDir dir;
    const QString wide = savedImage(dir, QStringLiteral("wide.png"), QSize(20000, 8), QImage::Format_RGB32);
    // Exactly 16384 wide: the limit itself is allowed, so this picture gives no alert and keeps
    // its size.
    const QString edge = savedImage(dir, QStringLiteral("edge.png"), QSize(16384, 16), QImage::Format_RGB32);
    AlertRecorder alerts;

    LoadedCue shrunk;
    shrunk.load(wide);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Image dimension exceeds limit.");
    EXPECT_EQ(alerts.shown[0].informativeText,
              "The dimension of this image is 20000x8 which exceeds limit (16384x16384).\nKavio automatically "
              "downscaling it below limit, but please consider using a smaller image to avoid performance problems.");
    EXPECT_EQ(alerts.shown[0].suppressionText, "Do not show this warning again.");
    // The source size stays that of the file; the shrinking affects the pixel buffer alone.
    EXPECT_EQ(shrunk.cue->sourceSize(), QSizeF(20000, 8));
    ASSERT_TRUE(shrunk.cue->stillPixelBuffer());
    // One pixel below the limit of 16384, not at it.
    EXPECT_EQ(shrunk.cue->stillPixelBuffer()->width(), 16383u);
    EXPECT_FALSE(shrunk.cue->isMissing());

    LoadedCue atLimit;
    atLimit.load(edge);
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(atLimit.cue->sourceSize(), QSizeF(16384, 16));

    // Ticking the box stores the suppression; no alert follows.
    alerts.tick = true;
    // The first alert was answered without the tick, so the same picture asks again here and the
    // count goes from 1 to 2.
    LoadedCue ticked;
    ticked.load(wide);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("KavioSuppressionImageExceedsLimit")));
    LoadedCue quiet;
    quiet.load(wide);
    EXPECT_EQ(alerts.shown.size(), 2u);
    ASSERT_TRUE(quiet.cue->stillPixelBuffer());
    EXPECT_EQ(quiet.cue->stillPixelBuffer()->width(), 16383u);
}

// A 12000 x 12000 picture is decoded off the main thread, which turns on meanwhile, and kept at
// the size that covers the render size: it costs what a render-size still costs. At its own pixel
// size it keeps its size on the output; a larger render size decodes it again.
TEST(KavioVideoItemLoading, AHugeStillIsDecodedOffTheMainThreadAtTheRenderSize)
{
    QTemporaryDir dir;
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(MediaFixtures::ffmpeg("-f lavfi -i color=c=gray:s=12000x12000 -frames:v 1 -pix_fmt gray '" +
                                      huge.toStdString() + "'"));
    LoadedCue loaded;
    auto& cue = *loaded.cue;
    // load() would run the queue until the cue is ready, and the checks below need the state
    // before the main queue has had a turn.
    cue.audioToMake = loaded.audio;
    ASSERT_TRUE(cue.initMovieCue(huge, loaded.controller, {}));
    EXPECT_EQ(cue.mediaType(), KavioMediaTypeStill);
    // The size is known before any pixel is decoded.
    EXPECT_EQ(cue.sourceSize(), QSizeF(12000, 12000));
    EXPECT_FALSE(cue.isReady()) << "decoded before the main thread went on";
    EXPECT_FALSE(cue.stillPixelBuffer());
    int turns = 0;
    // Queues itself again every 10 ms until the cue is ready, counting the turns the main queue
    // gets. It captures itself and the counter by reference, so both locals have to outlive the
    // last queued turn.
    std::function<void()> turn = [&] {
        ++turns;
        if (!cue.isReady())
            DispatchQueue::main().asyncAfter(0.01, turn);
    };
    DispatchQueue::main().async(turn);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue.isReady(); }, 120.0));
    // The first turn runs as soon as the queue does; a second one shows that the queue was still
    // being served while the cue wasn't ready.
    EXPECT_GE(turns, 2) << "the main thread waited for the decode";
    EXPECT_FALSE(cue.isMissing());
    ASSERT_TRUE(cue.stillPixelBuffer());
    // 1920 x 1080 is covered by 1920 x 1920 of a square picture.
    EXPECT_EQ(cue.stillPixelBuffer()->width(), 1920u);
    EXPECT_EQ(cue.stillPixelBuffer()->height(), 1920u);

    // At its own pixel size the picture keeps its size on the output.
    {
        RecordingRenderers renderers;
        cue.setGeometryScaleMode(3);
        // The texture has no device behind it. The static pointer and the empty deleter below keep
        // it from being destroyed.
        static GpuTexture* const picture =
            new GpuTexture(nullptr, 0, GpuTextureDescriptor{GpuPixelFormat::BGRA8Unorm, 1920, 1920});
        cue.renderLayerControlsWithMTLTexture(std::shared_ptr<GpuTexture>(picture, [](GpuTexture*) {}));
        ASSERT_FALSE(renderers.layers.empty());
        ASSERT_EQ(renderers.layers[0]->renders.size(), 1u);
        // The buffer has 1920 pixels for 12000 in the file, so the layer has to be enlarged 12000
        // / 1920 = 6.25 times to show at the file's own size.
        EXPECT_FLOAT_EQ(renderers.layers[0]->renders[0].scaleX, 12000.0f / 1920.0f);
        EXPECT_FLOAT_EQ(renderers.layers[0]->renders[0].scaleY, 12000.0f / 1920.0f);
    }

    loaded.controller->size = QSizeF(3840, 2160);
    cue.renderSizeChanged();
    // The old 1920-pixel picture may stay in place until the new decode arrives, so the wait is
    // for the width. A 3840 x 2160 output is covered by 3840 x 3840 of a square picture.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue.stillPixelBuffer() && cue.stillPixelBuffer()->width() == 3840u; }, 120.0));
    EXPECT_EQ(cue.stillPixelBuffer()->height(), 3840u);
    DispatchQueue::drainMain();
}

TEST(KavioVideoItemLoading, HeicPicturesAreStills)
{
    QTemporaryDir dir;
    const QString png = savedImage(dir, QStringLiteral("source.png"), QSize(64, 48), QImage::Format_RGB32);
    const QString heic = dir.filePath(QStringLiteral("picture.HEIC"));
    // Runs the encoder and waits for it; the result is its exit code, or a negative value when it
    // couldn't be started, so the test needs heif-enc installed.
    ASSERT_EQ(QProcess::execute(QStringLiteral("heif-enc"), {QStringLiteral("-o"), heic, png}), 0);
    LoadedCue loaded;
    loaded.load(heic);
    EXPECT_EQ(loaded.cue->mediaType(), KavioMediaTypeStill);
    EXPECT_FALSE(loaded.cue->isMissing());
    EXPECT_EQ(loaded.cue->sourceSize(), QSizeF(64, 48));
}

TEST(KavioVideoItemLoading, PdfPagesAreTwiceTheirPointSizeAndAPagePastTheEndShowsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.pdf"));
    {
        // The block finishes the file before it is loaded: the painter is destroyed first, which
        // ends the drawing, and then the writer. A writer starts on its first page, so one
        // newPage() gives two.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        writer.newPage();
    }
    LoadedCue loaded;
    loaded.load(path);
    auto& cue = *loaded.cue;
    EXPECT_TRUE(cue.isPDF());
    EXPECT_EQ(cue.pdfPageCount(), 2u);
    // A Letter page is 612 x 792 points, and twice that is 1224 x 1584.
    EXPECT_EQ(cue.sourceSize(), QSizeF(1224, 1584));
    EXPECT_EQ(cue.videoDimensions(), "1224 x 1584");
    EXPECT_TRUE(cue.hasAlpha());

    // Pages count from 1, so 2 is the last page here and 3 is past the end.
    cue.setPdfPage(2);
    EXPECT_TRUE(cue.stillPixelBuffer());
    cue.setPdfPage(3);
    EXPECT_FALSE(cue.stillPixelBuffer());
    EXPECT_FALSE(cue.isMissing());
    // Three pages were asked for in all, counting the one loaded first, and two thumbnails were
    // made.
    EXPECT_EQ(cue.steps.count("generateThumbnail"), 2);

    // Asked for a page past the end from the start, the cue is missing.
    LoadedCue third;
    // Set before load(), so the first page rendered is already the one past the end. The document
    // itself still opens, which is why its page count is known.
    third.cue->setPdfPage(3);
    third.load(path);
    EXPECT_TRUE(third.cue->isMissing());
    EXPECT_EQ(third.cue->pdfPageCount(), 2u);
}

// --- Live cues ---------------------------------------------------------------------------------

TEST(KavioVideoItemLoading, LiveCuesTakeTheirKindsSettingsAndAreReady)
{
    const auto controller = std::make_shared<FakeKavioVideoItemManager>();
    // Set before the cue is made; a cue with no length of its own takes its duration from the
    // controller.
    controller->nonMovieDuration = 7.5f;
    const auto syphon = KavioVideoItem::initWithSyphon(QStringLiteral("App - Server"), controller);
    EXPECT_EQ(syphon->mediaType(), KavioMediaTypeSyphon);
    EXPECT_EQ(syphon->preferedTransform(), 10);
    EXPECT_TRUE(syphon->hasAlpha());
    EXPECT_TRUE(syphon->layerRendererSettings()->shouldFlip);
    EXPECT_FALSE(syphon->layerRendererSettings()->deinterlace);
    EXPECT_TRUE(syphon->isReady());
    EXPECT_FLOAT_EQ(syphon->durationOfNonMovies(), 7.5f);
    // A live cue has no file, so its source's name stands in the path.
    EXPECT_EQ(syphon->mediaPath(), "App - Server");

    const auto browser = KavioVideoItem::initWithBrowser(QStringLiteral("https://example.org"), controller);
    EXPECT_EQ(browser->sourceSize(), QSizeF(1920, 1080));
    EXPECT_TRUE(browser->hasAlpha());
    const auto window = KavioVideoItem::initWithWindow(QStringLiteral("Owner / Window"), controller);
    EXPECT_FALSE(window->hasAlpha());
    EXPECT_EQ(window->mediaType(), KavioMediaTypeWindow);

    // Affects the cues made from here on: the NDI cue isn't ready by itself, while its media type,
    // like the camera's, is set at once.
    controller->loadingProject = true;
    const auto ndi = KavioVideoItem::initWithNDI(QStringLiteral("Studio"), controller);
    EXPECT_FALSE(ndi->isReady());
    EXPECT_EQ(KavioVideoItem::initWithCamera(QStringLiteral("Cam"), controller)->mediaType(), KavioMediaTypeCamera);
}

}  // namespace
