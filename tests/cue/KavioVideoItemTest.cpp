// The cue's defaults, identity, cue ID and name handling, titles and atomic properties.

#include "CueTestSupport.h"

#include "DispatchQueue.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// The cue reads the user defaults when it is made: keep the tests off the real settings file.
const bool kPrivateConfigHome = [] {
    // Static, so the directory lasts until the program exits and is then removed.
    static QTemporaryDir dir;
    // Runs during static initialisation, before the test runner starts a test and so before a
    // test's cue can read the settings. The final 1 replaces a value that is already set.
    setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
    return true;
}();

TEST(KavioVideoItemDefaults, GeneralInitSetsTheDocumentedDefaults)
{
    RecordingOSCOutput osc;
    // Built directly on a recording output, with no manager and no media, so the values below come
    // from construction alone.
    KavioVideoItem cue(osc.sender());

    // The largest signed 32-bit number, not zero or a negative marker.
    EXPECT_EQ(cue.loopCount(), 2147483647);
    EXPECT_EQ(cue.transitionType(), KavioTransitionTypeDissolve);
    EXPECT_DOUBLE_EQ(cue.transitionTime(), 2.0);
    EXPECT_FLOAT_EQ(cue.fadetime(), 1.0f);
    EXPECT_FLOAT_EQ(cue.durationOfNonMovies(), 2.0f);
    // A negative length cannot be measured from media, so it can stand for "nothing measured yet".
    EXPECT_FLOAT_EQ(cue.cachedGoodDurationWhenMissing(), -1.0f);
    EXPECT_EQ(cue.playbackRateAsPercent(), 100);
    EXPECT_DOUBLE_EQ(cue.playbackRate(), 1.0);
    EXPECT_EQ(cue.bitDepthString(), "8");
    EXPECT_EQ(cue.selectedCaptionTrack(), -1);
    EXPECT_EQ(cue.pdfPage(), 1u);
    EXPECT_FLOAT_EQ(cue.pixelAspect(), 1.0f);
    EXPECT_FLOAT_EQ(cue.opacity(), 1.0f);
    EXPECT_FLOAT_EQ(cue.volume(), 1.0f);
    EXPECT_FLOAT_EQ(cue.fadeOpacity(), 1.0f);
    EXPECT_FLOAT_EQ(cue.audioFade(), 1.0f);
    // Compared exactly, not with a float tolerance: these neutral values must be true zeros.
    for (float v : {cue.brightness(), cue.contrast(), cue.hue(), cue.saturation(), cue.vibrance(),
                    cue.geometryScaleH(), cue.geometryScaleV(), cue.geometryPosX(), cue.geometryPosY(),
                    cue.geometryRotate(), cue.geometryCrop().top, cue.geometryCrop().right,
                    cue.geometryCrop().bottom, cue.geometryCrop().left})
        EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(cue.geometryScaleLink());
    EXPECT_TRUE(cue.isUsingDefaultAudioChannels());
    EXPECT_TRUE(cue.isUsingDefaultFadeDuration());
    EXPECT_TRUE(cue.isUsingDefaultTransitionDuration());
    EXPECT_FALSE(cue.isLooping());
    EXPECT_FALSE(cue.hasTransition());
    EXPECT_EQ(cue.index(), 0u);
    EXPECT_TRUE(cue.cueID().isEmpty());
    EXPECT_TRUE(cue.uid().isNull());
    // Two seconds, held as 1200 units at 600 per second. The identity check is used so that an
    // equal time in another timescale does not pass.
    EXPECT_TRUE(MediaTime::isIdentical(cue.thumbTime(), MediaTime::make(1200, 600)));
    EXPECT_TRUE(cue.inTime() == MediaTime::zero());
    EXPECT_TRUE(cue.preloadedTime().isIndefinite());
    EXPECT_EQ(cue.pixelBufferQueue().label(), "com.dalvek.kavio.pixelbufferqueue");
    EXPECT_FALSE(cue.isProcessingOSCFeedbacks());
    EXPECT_FALSE(cue.opacityFeedbackShouldSkip());
    EXPECT_FALSE(cue.cropLeftFeedbackShouldSkip());

    ASSERT_NE(cue.cueNameMsg(), nullptr);
    // Address and values are checked from one snapshot, so they belong to the same state of the
    // message.
    const auto name = cue.cueNameMsg()->snapshot();
    EXPECT_EQ(name.address, "/kavio/0/cueName");
    ASSERT_EQ(name.values.size(), 1u);
    EXPECT_EQ(name.values[0].first, QVTOSCValueTypeString);
    // A cue without a name reports a dash, not an empty string.
    EXPECT_EQ(name.values[0].second.toString(), "-");
}

TEST(KavioVideoItemDefaults, EachPreparedMessageHasItsAddressAndOneValueOfItsType)
{
    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    // The message pointers are borrowed from the cue, which has to outlive the table.
    struct Row {
        const QVTOSCMessage* message;
        const char* address;
        int type;
    };
    const Row rows[] = {
        {cue.cueNameMsg(), "/kavio/0/cueName", QVTOSCValueTypeString},
        {cue.playbackSpeedMsg(), "/kavio/0/playbackSpeed", QVTOSCValueTypeInteger},
        {cue.volumeMsg(), "/kavio/0/volume", QVTOSCValueTypeFloat},
        {cue.opacityMsg(), "/kavio/0/opacity", QVTOSCValueTypeFloat},
        {cue.brightnessMsg(), "/kavio/0/brightness", QVTOSCValueTypeFloat},
        {cue.contrastMsg(), "/kavio/0/contrast", QVTOSCValueTypeFloat},
        {cue.hueMsg(), "/kavio/0/hue", QVTOSCValueTypeFloat},
        {cue.saturationMsg(), "/kavio/0/saturation", QVTOSCValueTypeFloat},
        {cue.vibranceMsg(), "/kavio/0/vibrance", QVTOSCValueTypeFloat},
        {cue.scaleMsg(), "/kavio/0/scale", QVTOSCValueTypeFloat},
        {cue.scaleHMsg(), "/kavio/0/scaleH", QVTOSCValueTypeFloat},
        {cue.scaleVMsg(), "/kavio/0/scaleV", QVTOSCValueTypeFloat},
        {cue.rotateMsg(), "/kavio/0/rotate", QVTOSCValueTypeFloat},
        {cue.posXMsg(), "/kavio/0/posX", QVTOSCValueTypeFloat},
        {cue.posYMsg(), "/kavio/0/posY", QVTOSCValueTypeFloat},
        {cue.cropTopMsg(), "/kavio/0/cropTop", QVTOSCValueTypeFloat},
        {cue.cropRightMsg(), "/kavio/0/cropRight", QVTOSCValueTypeFloat},
        {cue.cropBottomMsg(), "/kavio/0/cropBottom", QVTOSCValueTypeFloat},
        {cue.cropLeftMsg(), "/kavio/0/cropLeft", QVTOSCValueTypeFloat},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        // A missing message has to stop the test here, before the pointer is followed.
        ASSERT_NE(row.message, nullptr);
        const auto s = row.message->snapshot();
        EXPECT_EQ(s.address, row.address);
        ASSERT_EQ(s.values.size(), 1u);
        EXPECT_EQ(s.values[0].first, row.type);
    }
    // Speed travels as a whole percentage, so normal speed is 100 and not 1.0.
    EXPECT_EQ(cue.playbackSpeedMsg()->snapshot().values[0].second.toInt(), 100);
}

TEST(KavioVideoItemDefaults, CreationSendsTheNeutralValuesOnceAtIndexZero)
{
    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    // The crop starts where the setter finds it, so it sends nothing; both linked scales send
    // the shared scale address.
    const QStringList expected{"/kavio/0/volume",     "/kavio/0/opacity", "/kavio/0/brightness",
                               "/kavio/0/contrast",   "/kavio/0/hue",     "/kavio/0/saturation",
                               "/kavio/0/vibrance",   "/kavio/0/scale",   "/kavio/0/scale",
                               "/kavio/0/posX",       "/kavio/0/posY",    "/kavio/0/rotate"};
    // The whole list is compared, so order and repeats count. Twelve messages are expected, and
    // neither the cue name nor the playback speed is among them.
    EXPECT_EQ(osc.addresses(), expected);
}

TEST(KavioVideoItemDefaults, AudioNormalisationFollowsTheUserDefault)
{
    auto& defaults = UserDefaults::standardUserDefaults();
    RecordingOSCOutput osc;
    // The default must be set before the cue is made, because the cue reads it during
    // construction.
    defaults.setBool(true, QStringLiteral("audioVolumeNormalization"));
    EXPECT_TRUE(KavioVideoItem(osc.sender()).shouldsetvolumetorms());
    // Removing the key tests the fallback to false, and also keeps the shared defaults from
    // carrying this setting into later tests.
    defaults.removeObjectForKey(QStringLiteral("audioVolumeNormalization"));
    EXPECT_FALSE(KavioVideoItem(osc.sender()).shouldsetvolumetorms());
}

TEST(KavioVideoItemIdentity, FileBasedExactlyForMovieStillAndAudio)
{
    const std::pair<int, bool> cases[] = {
        {KavioMediaTypeMovie, true},   {KavioMediaTypeCamera, false}, {KavioMediaTypeSyphon, false},
        {KavioMediaTypeNDI, false},    {KavioMediaTypeStill, true},   {KavioMediaTypeBrowser, false},
        {KavioMediaTypeWindow, false}, {KavioMediaTypeAudio, true},
    };
    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    // One cue goes through all the types, so the answer must follow the current type and not one
    // cached from an earlier pass.
    for (const auto& [type, fileBased] : cases) {
        cue.setMediaType(type);
        EXPECT_EQ(cue.isFileBased(), fileBased) << "media type " << type;
    }
}

TEST(KavioVideoItemIdentity, CueIDIsUpperCasedAndRebuildsTheAddressSpaceOnEveryCall)
{
    CueUnderTest t(3);
    // Given in lower case to show that the stored ID and the OSC address both use the upper-case
    // form.
    t.cue->setCueID("a1b");
    EXPECT_EQ(t.cue->cueID(), "A1B");
    EXPECT_EQ(t.cue->cueIDForOSC(), "A1B");
    // The same ID again still rebuilds. Unlike setIndex, this setter has no shortcut for an
    // unchanged value, hence two equal entries below.
    t.cue->setCueID("A1B");
    EXPECT_EQ(t.cue->rebuilds, (QStringList{"A1B", "A1B"}));
    EXPECT_EQ(t.cue->oscAddressIdentifier(), "A1B");

    // Clearing the ID makes the address fall back to the index, 3, and the rebuild already uses
    // it.
    t.cue->setCueID("");
    EXPECT_EQ(t.cue->cueIDForOSC(), "3");
    EXPECT_EQ(t.cue->rebuilds.last(), "3");
    EXPECT_EQ(t.cue->oscAddressIdentifier(), "3");
}

TEST(KavioVideoItemIdentity, IndexRebuildsOnlyWhenItChangesAndTheCueHasNoCueID)
{
    CueUnderTest t(3);
    // The index is already 3, so nothing may be rebuilt.
    t.cue->setIndex(3);
    EXPECT_TRUE(t.cue->rebuilds.isEmpty());
    t.cue->setIndex(12);
    EXPECT_EQ(t.cue->rebuilds, QStringList{"12"});
    EXPECT_EQ(t.cue->cueIDForOSC(), "12");

    t.cue->setCueID("Q");
    // Setting the ID caused a rebuild of its own, which has to be dropped before the index check.
    t.cue->rebuilds.clear();
    // While a cue ID exists the index is not part of the address, so moving the cue leaves the
    // address space alone.
    t.cue->setIndex(13);
    EXPECT_TRUE(t.cue->rebuilds.isEmpty());
    EXPECT_EQ(t.cue->cueIDForOSC(), "Q");
}

TEST(KavioVideoItemIdentity, CueNameIsSentOnlyWhenNameOrAddressChanged)
{
    CueUnderTest t(3);
    // The name follows the title.
    t.cue->setDisplayTitle("Intro");
    ASSERT_EQ(t.osc.sent.size(), 1u);
    EXPECT_EQ(t.osc.sent[0].address, "/kavio/3/cueName");
    EXPECT_EQ(t.osc.sent[0].values[0].second.toString(), "Intro");

    // Same name at the same address: the title already reported it, so the count stays at one.
    t.cue->setCueName("Intro");
    EXPECT_EQ(t.osc.sent.size(), 1u);

    // A move reports the name at the new index at once, and only once.
    t.cue->setIndex(5);
    // The move to index 5 has already sent the name, so this repeat must add nothing and the total
    // stays at two.
    t.cue->setCueName("Intro");
    ASSERT_EQ(t.osc.sent.size(), 2u);
    EXPECT_EQ(t.osc.sent[1].address, "/kavio/5/cueName");
    EXPECT_EQ(t.osc.sent[1].values[0].second.toString(), "Intro");
}

TEST(KavioVideoItemIdentity, NoNameFeedbackWhileAProjectLoads)
{
    CueUnderTest t(3);
    // Simulates a project load, during which the name is stored but its feedback is held back,
    // even when asked for directly.
    t.controller->loadingProject = true;
    t.cue->setCueName("Intro");
    t.cue->sendCueNameOSCFeedback();
    EXPECT_TRUE(t.osc.sent.empty());
    EXPECT_EQ(t.cue->cueName(), "Intro");

    t.controller->loadingProject = false;
    // The name is unchanged, yet it is sent now. A held-back name must not count as already
    // reported, or a client would never learn it after the load.
    t.cue->setCueName("Intro");
    EXPECT_EQ(t.osc.addresses(), QStringList{"/kavio/3/cueName"});
}

TEST(KavioVideoItemIdentity, TitleRules)
{
    struct Case {
        int type;
        const char* path;
        const char* displayTitle;
        const char* title;
        const char* defaultTitle;
    };
    // File types show the last part of the path, while browser and NDI sources show the whole
    // string. A display title replaces the title but leaves the default title alone: "Opening"
    // against "slide.png".
    const Case cases[] = {
        {KavioMediaTypeAudio, "/shows/sound/applause.wav", "", "applause.wav", "applause.wav"},
        {KavioMediaTypeMovie, "/shows/clip.mov", "", "clip.mov", "clip.mov"},
        {KavioMediaTypeStill, "/shows/slide.png", "Opening", "Opening", "slide.png"},
        {KavioMediaTypeBrowser, "https://example.org/a/b.html", "", "https://example.org/a/b.html",
         "https://example.org/a/b.html"},
        {KavioMediaTypeNDI, "HOST (Cam 1)", "", "HOST (Cam 1)", "HOST (Cam 1)"},
    };
    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        cue.setMediaType(c.type);
        cue.setMediaPath(c.path);
        // Set on each pass, even when empty, because the cue is reused and "Opening" would
        // otherwise carry over into the next rows.
        cue.setDisplayTitle(c.displayTitle);
        EXPECT_EQ(cue.title(), c.title);
        EXPECT_EQ(cue.defaultTitle(), c.defaultTitle);
    }
}

TEST(KavioVideoItemIdentity, TitleFollowsASymbolicLinkAndIsEmptyWhenItDangles)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("real-name.mov");
    QFile file(target);
    // Opening for writing creates the empty file, so the first link has something real to resolve
    // to.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(target, dir.filePath("link.mov")));
    // The target of this link is never created, which makes the link dangle.
    ASSERT_TRUE(QFile::link(dir.filePath("gone.mov"), dir.filePath("dangling.mov")));

    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    cue.setMediaType(KavioMediaTypeMovie);
    cue.setMediaPath(dir.filePath("link.mov"));
    EXPECT_EQ(cue.title(), "real-name.mov");
    cue.setMediaPath(dir.filePath("dangling.mov"));
    EXPECT_EQ(cue.title(), "");
    // A path that is not a link comes back unchanged.
    EXPECT_EQ(KavioVideoItem::resolvedPathForPath(target), target);
}

TEST(KavioVideoItemProperties, MediaTimesAreNeverReadTorn)
{
    RecordingOSCOutput osc;
    KavioVideoItem cue(osc.sender());
    // The two times differ in value, timescale, flags and epoch, so a read that mixes fields of
    // both matches neither. The second value also needs more than 32 bits, which would expose a
    // value copied in halves.
    const MediaTime a(1, 600, MediaTime::kValid, 0);
    const MediaTime b(-7777777777LL, 90000, MediaTime::kValid | MediaTime::kHasBeenRounded, 3);
    // Set before the writer starts, so the first read cannot see the default time and count it as
    // torn.
    cue.setInTime(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i)
            cue.setInTime(i % 2 ? a : b);
        done = true;
    });
    // A plain int is enough, since the reading thread alone touches it.
    int torn = 0;
    while (!done) {
        const MediaTime t = cue.inTime();
        if (!MediaTime::isIdentical(t, a) && !MediaTime::isIdentical(t, b))
            ++torn;
    }
    // The writer must be joined before the cue and the flag go out of scope, and a thread
    // destroyed while still joinable would end the program.
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
