// Frame composition with cues whose frames the test makes, drawn through real layer and
// transition renderers on the run's GPU (Mesa under Xvfb) and read back.

#include "ControllerFakes.h"
#include "RenderingTestSupport.h"
#include "TestSwitch.h"
#include "../../bench/KavioBenchSupport.h"
#include "Rendering/KavioMetalTransitionRenderer.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/QVTMetalLayerRenderer.h"
#include "Interfaces/KavioColorWellInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"

#include "VideoFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace {

// The layers, transitions and outputs made here share this one size, so no scaling comes between a
// cue's frame and the composed picture. The centre pixel that shown() reads is 32, 18.
constexpr int kW = 64, kH = 36;

// Fills a CPU buffer with one colour and wraps it as a BGRA frame. The frame gets the raw pointer
// and also the shared vector that owns the bytes, because the local reference ends with this
// function.
VideoFrameRef solidFrame(Rgba c)
{
    // Rows are addressed by this stride rather than by kW * 4, so the loop stays right if the
    // format's rows carry padding. Pixel 3, 2 starts at byte 2 * rowBytes + 12.
    const int rowBytes = bytesPerRowFor(MediaPixelFormat::BGRA, kW);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(rowBytes) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = bytes->data() + std::ptrdiff_t(y) * rowBytes + x * 4;
            // BGRA keeps blue in the lowest byte, so an opaque full red is written as 0, 0, 255,
            // 255.
            p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r), p[3] = std::uint8_t(c.a);
        }
    return std::make_shared<const VideoFrame>(MediaPixelFormat::BGRA, kW, kH, rowBytes, bytes->data(), MediaTime{}, bytes);
}

// A cue whose frame the test sets, with its own layer renderer, recording what the pass asks.
class ComposedCue : public KavioVideoItem {
public:
    // The base gets an OSC handler that does nothing. The layer is made on the given manager at
    // the common test size, so each cue keeps a picture of its own between passes.
    ComposedCue(QVTMetalManager& manager, Rgba colour)
        : KavioVideoItem([](const QVTOSCMessage&) {}),
          layer(std::make_shared<QVTMetalLayerRenderer>(QSizeF(kW, kH), false, false, false, false, manager)),
          frame(solidFrame(colour))
    {
        // A cue that is not ready is left out of the drawing and the previous picture stays, so a
        // cue starts ready and fully opaque. Tests that need the other case turn readiness off
        // afterwards.
        setIsReady(true);
        setFadeOpacity(1.0f);
    }
    // Hands out the same frame on each call until a test replaces it; null stands for "no new
    // frame". The counter tells a pass that fetched a frame from one that took a texture source.
    std::shared_ptr<const VideoFrame> pixelBufferCopy() override
    {
        ++frameCopies;
        return frame;
    }
    // The four texture sources share one picture, so the media type and the HAP flag alone decide
    // whether a pass reads it or asks for a frame.
    std::shared_ptr<GpuTexture> hapTexture() override { return source; }
    std::shared_ptr<GpuTexture> syphonSourceTexture() override { return source; }
    std::shared_ptr<GpuTexture> browserSourceTexture() override { return source; }
    std::shared_ptr<GpuTexture> windowSourceTexture() override { return source; }
    // Draws into the cue's own layer, whose texture displayTexture() returns. When a pass does not
    // call this, the layer still holds its last picture, and several tests rely on that.
    void renderLayerControlsWithMTLTexture(const std::shared_ptr<GpuTexture>& texture, bool staysUnchanged) override
    {
        QVTLayerSettings settings;
        settings.sizingMode = 2;
        settings.sourceStaysUnchanged = staysUnchanged;
        layer->renderWithTexture(texture, settings);
    }
    std::shared_ptr<GpuTexture> displayTexture() const override { return layer->texture(); }
    // The transition, its progress and the running flag are plain fields, so a test sets the exact
    // point of a crossover without any time passing.
    std::shared_ptr<KavioMetalTransitionRendererInterface> transition() const override { return ownTransition; }
    double transitionProgress() const override { return progress; }
    bool isProcessingTransition() const override { return inTransition; }
    void processTasksOnDisplayLink() override
    {
        // Counted before the throw, so a pass that fails here still shows up in the count.
        ++tasks;
        if (throwInTasks)
            throw std::runtime_error("fade failed");
    }
    void updateAudioMeter() override { ++meterUpdates; }
    QString currentTimeSMPTE() const override
    {
        ++timeReads;
        return QStringLiteral("00:00:01:00");
    }
    QString timeLeftSMPTE() const override { return QStringLiteral("-00:00:09:00"); }
    // Returns no caption but counts the question. That is enough to tell whether an overlay asked
    // for captions, without drawing any text.
    std::shared_ptr<QVTCaption> currentCaptionPreview() override
    {
        ++captionReads;
        return nullptr;
    }
    std::shared_ptr<QVTCaption> currentCaptionOutput() override
    {
        ++captionReads;
        return nullptr;
    }

    std::shared_ptr<QVTMetalLayerRenderer> layer;
    VideoFrameRef frame;
    std::shared_ptr<GpuTexture> source;  // the texture sources' picture
    std::shared_ptr<KavioMetalTransitionRendererInterface> ownTransition;
    double progress = 0.0;
    bool inTransition = false;
    bool throwInTasks = false;
    int tasks = 0, meterUpdates = 0, captionReads = 0, frameCopies = 0;
    // Mutable because currentTimeSMPTE() is const and still has to count its calls.
    mutable int timeReads = 0;
};

// The steps other concerns own, counted.
class CountingController : public KavioVideoItemManager {
public:
    CountingController(UserDefaults& defaults, std::shared_ptr<QVTClockTimeSource> source)
        : KavioVideoItemManager(defaults, std::move(source))
    {
    }
    // With endsTransitions off the end is counted and nothing else happens: the global transition
    // stays switched on, and a test can set the next one at once. With it on, the base class also
    // carries out the real change of cue.
    void stopTransitionToItem() override
    {
        ++transitionStops;
        if (endsTransitions)
            KavioVideoItemManager::stopTransitionToItem();
    }
    bool endsTransitions = false;  // the crossover's real end instead of only the count
    // Both fade steps are counted instead of carried out, so the master fade never changes the
    // colours that the tests read back.
    void processFadeOut(double) override { ++fadeOutSteps; }
    void processFadeIn(double) override { ++fadeInSteps; }
    int transitionStops = 0, fadeOutSteps = 0, fadeInSteps = 0;
};

// Gives the controller the test size to render at and drops whatever it is asked to show; the
// tests read the controller's own texture instead.
struct SmallOutputs : KavioVideoOutputManagerInterface {
    void initManager() override {}
    void renderWithTexture(const std::shared_ptr<GpuTexture>&) override {}
    void presentDrawables() override {}
    QSizeF renderSize() const override { return {kW, kH}; }
    bool useHighBitDepthRendering() const override { return false; }
};

// A test writes value directly, as if the user had picked a colour, and then calls the controller
// action that reads it back through color().
struct TestColorWell : KavioColorWellInterface {
    QColor value;
    QColor color() const override { return value; }
    void setColor(const QColor& c) override { value = c; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
};

// Keeps no list of entries: any tag or title can be selected and is reported back as it was set.
struct TestPopUp : KavioPopUpButtonInterface {
    long tag = 0;
    QString title;
    void addItem(const QString&, long) override {}
    int numberOfItems() const override { return 1; }
    // The comma operator stores the tag and then yields true, so the selection always counts as
    // found.
    bool selectItemWithTag(long t) override { return tag = t, true; }
    bool selectItemWithTitle(const QString& t) override { return title = t, true; }
    long selectedTag() const override { return tag; }
    QString titleOfSelectedItem() const override { return title; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    void removeItemAtIndex(int) override {}
};

class CompositionTest : public RenderingTest {
protected:
    // The controller gets its settings from a file in a temporary folder, so stored values do not
    // leak from one test to the next. The outlets take plain pointers to the fixture's wells and
    // pop-ups.
    void SetUpWithDevice() override
    {
        controllerTestHome();
        defaults = std::make_unique<UserDefaults>(settingsDir.filePath(QStringLiteral("test.conf")));
        controller = KavioVideoItemManager::init<CountingController>(*defaults);
        controller->setMetalManager(*manager);
        KavioVideoItemManagerOutlets o;
        o.videoOutputManager = outputs;
        o.audioStreamersManager = streamers;
        o.markerController = marker;
        o.waveformManager = waveform;
        o.matteColorWell = &matteWell;
        o.subtitleOverlayBackgroundColor = &backgroundWell;
        o.subtitleOverlayFontColor = &fontColourWell;
        o.subtitleOverlaySize = &fontSizePopUp;
        o.subtitleOverlayFont = &fontPopUp;
        controller->setOutlets(o);
        // Has to follow setMetalManager(), since the cache is made on that manager's GPU. Without
        // a cache no frame is fetched at all.
        controller->createTextureCache();
    }
    void TearDown() override
    {
        // The pointer is still null if set-up ended before making the controller.
        if (controller)
            controller->setCurrentItem(nullptr);
        // Runs the tasks still queued for the main thread while the fixture's fakes and settings
        // exist, so none is left over for the next test.
        DispatchQueue::drainMain();
    }

    std::shared_ptr<ComposedCue> addCue(Rgba colour)
    {
        auto cue = std::make_shared<ComposedCue>(*manager, colour);
        cue->setManager(controller);
        // Positions count from 1: with an empty list the cue goes in at 1, with one cue present at
        // 2, which is always the end of the list.
        controller->insertItem(cue, controller->items()->size() + 1);
        return cue;
    }
    // Builds a dissolve at the test size. The duration matters when the controller advances the
    // transition by pass times; a cue's own transition takes its position from the cue's progress
    // field.
    std::shared_ptr<KavioMetalTransitionRenderer> crossing(const std::shared_ptr<KavioVideoItem>& from,
                                                           const std::shared_ptr<KavioVideoItem>& to, double duration)
    {
        auto transition = std::make_shared<KavioMetalTransitionRenderer>(QSizeF(kW, kH), false,
                                                                          KavioTransitionTypeDissolve, *manager);
        transition->setSourceItem(from);
        transition->setDestinationItem(to);
        transition->setDuration(duration);
        return transition;
    }
    // Runs one composition pass inside a GPU frame of the base fixture. Repeated calls with the
    // default time have no time between them, so tests of timed mixing pass their own times.
    void pass(double time = 1.0)
    {
        frame([&] { controller->createCurrentTextureAtTime(time); });
    }
    Rgba shown()
    {
        const auto texture = controller->textureName();
        EXPECT_NE(texture, nullptr);
        // A missing texture has already failed the expectation above; the -1 channels avoid
        // reading through a null pointer and match no real pixel.
        return texture ? pixel(*texture, kW / 2, kH / 2) : Rgba{-1, -1, -1, -1};
    }
    // The display defaults as the next "KavioUpdateUI" hands them to the render thread.
    void setDisplayDefaults(bool cueTimes, bool fps, bool subtitles)
    {
        defaults->setBool(cueTimes, QStringLiteral("displayCueTimeOverlay"));
        defaults->setBool(fps, QStringLiteral("displayRenderingFPS"));
        defaults->setBool(subtitles, QStringLiteral("displaySubtitles"));
        NotificationCenter::defaultCenter().post(QStringLiteral("KavioUpdateUI"));
        DispatchQueue::drainMain();
    }

    QTemporaryDir settingsDir;
    std::unique_ptr<UserDefaults> defaults;
    CallLog log;
    std::shared_ptr<SmallOutputs> outputs = std::make_shared<SmallOutputs>();
    std::shared_ptr<FakeAudioStreamers> streamers = std::make_shared<FakeAudioStreamers>();
    std::shared_ptr<FakeMarkerController> marker = std::make_shared<FakeMarkerController>(log);
    std::shared_ptr<FakeWaveformManager> waveform = std::make_shared<FakeWaveformManager>(log);
    TestColorWell matteWell, backgroundWell, fontColourWell;
    TestPopUp fontSizePopUp, fontPopUp;
    // Declared last, so the fixture lets go of it first, while the defaults, the log and the wells
    // its outlets point to still exist.
    std::shared_ptr<CountingController> controller;
};

// Progress p gives the outgoing cue the share 1 - p in both picture and sound. At 0.5 each full
// channel becomes 127.5, read as 128, and both audio fades are 0.5. Values outside 0 to 1 are held
// at the nearer end, so 1.7 shows the incoming cue alone.
TEST_F(CompositionTest, OwnTransitionCrossesTheOutgoingSlotAWithTheIncomingSlotB)
{
    const auto a = addCue(kRed), b = addCue(kBlue);
    a->ownTransition = crossing(a, b, 1.0);
    a->setHasTransition(true);
    a->inTransition = true;
    controller->setCurrentItem(a);

    struct Case {
        double progress;
        Rgba expected;
        float audioFadeA;
    };
    const Case cases[] = {
        {0.5, {128, 0, 128, 255}, 0.5f},
        {std::numeric_limits<double>::quiet_NaN(), kBlue, 0.0f},  // not a number counts as the end
        {1.7, kBlue, 0.0f},
        {-0.3, kRed, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        a->progress = c.progress;
        pass();
        // During the crossover the picture is the transition's own texture, not the layer of
        // either cue.
        EXPECT_EQ(controller->textureName(), a->ownTransition->texture());
        EXPECT_TRUE(near(shown(), c.expected));
        EXPECT_FLOAT_EQ(a->audioFade(), c.audioFadeA);
        EXPECT_FLOAT_EQ(b->audioFade(), 1.0f - c.audioFadeA);
        // The audio streamers are told the incoming cue's share, the same number as b's fade.
        EXPECT_FLOAT_EQ(streamers->mixProgress.back(), 1.0f - c.audioFadeA);
    }
    // One pass for each of the four cases.
    EXPECT_EQ(a->tasks, 4);
    EXPECT_EQ(b->tasks, 4) << "every cue of the list runs its per-frame tasks";
    EXPECT_EQ(b->meterUpdates, 4);

    // The transition over, the cue shows its own layer.
    a->inTransition = false;
    // The transition object and the has-transition mark are still set here; the running flag alone
    // sends the pass back to the cue's own layer.
    pass();
    EXPECT_EQ(controller->textureName(), a->displayTexture());
    EXPECT_TRUE(near(shown(), kRed));
}

// A crossover fills both slots, while a plain pass needs slot A alone. The old textures may go
// once a new frame has arrived; if they went earlier, a pass without a frame would lose them for
// nothing.
TEST_F(CompositionTest, SlotAFetchReleasesBothSlotsOnlyWhenAFrameCame)
{
    const auto a = addCue(kRed), b = addCue(kBlue);
    a->ownTransition = crossing(a, b, 1.0);
    a->setHasTransition(true);
    a->inTransition = true;
    a->progress = 0.5;
    controller->setCurrentItem(a);
    pass();
    ASSERT_NE(controller->texA(), nullptr);
    ASSERT_NE(controller->texB(), nullptr);
    // Two separate textures are needed, or the incoming frame would overwrite the outgoing one
    // before the mix.
    EXPECT_NE(controller->texA(), controller->texB());

    a->inTransition = false;
    // Takes the frame away and keeps it, so that the same frame can come back for the last step.
    const auto frame = std::exchange(a->frame, nullptr);
    pass();
    EXPECT_NE(controller->texB(), nullptr) << "no frame, nothing fetched: the slots stay";

    a->frame = frame;
    pass();
    EXPECT_NE(controller->texA(), nullptr);
    // The new frame went into slot A, and slot B, no longer used by a crossover, was let go with
    // it.
    EXPECT_EQ(controller->texB(), nullptr);
}

// The source is blue and the cue's frame is red, so the colour read back names the route taken.
// Syphon, browser and window cues use the source whatever the HAP flag says; a movie does so only
// with HAP.
TEST_F(CompositionTest, TextureSourcesBypassTheFrameSlots)
{
    const auto cue = addCue(kRed);
    controller->setCurrentItem(cue);
    struct Case {
        KavioMediaType type;
        bool hap;
        bool fromSource;
    };
    const Case cases[] = {
        {KavioMediaTypeSyphon, false, true}, {KavioMediaTypeBrowser, false, true}, {KavioMediaTypeWindow, false, true},
        {KavioMediaTypeMovie, true, true},   {KavioMediaTypeMovie, false, false},  {KavioMediaTypeNDI, false, false},
        {KavioMediaTypeStill, false, false}, {KavioMediaTypeCamera, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " hap " << c.hap);
        cue->setMediaType(c.type);
        cue->setIsHAP(c.hap);
        cue->source = solid(kW, kH, kBlue);
        // The counter runs on through all the cases, so each case compares against its value just
        // before the pass.
        const int copies = cue->frameCopies;
        pass();
        EXPECT_TRUE(near(shown(), c.fromSource ? kBlue : kRed));
        EXPECT_EQ(cue->frameCopies - copies, c.fromSource ? 0 : 1);

        // A source without a picture keeps the layer's last one; a frame-sharing cue without a
        // texture draws its frame (a planar source's planes) through the frame slots.
        cue->source = nullptr;
        pass();
        // Three outcomes: Syphon falls back to the red frame, the other source cues keep the blue
        // picture of the pass before, and frame cues stay red because they never read the source.
        EXPECT_TRUE(near(shown(), c.type == KavioMediaTypeSyphon ? kRed : c.fromSource ? kBlue : kRed));
    }

    // A frame-sharing cue with neither (its source gone or unreadable) shows nothing rather than
    // the last picture as if live.
    cue->setMediaType(KavioMediaTypeSyphon);
    cue->setIsHAP(false);
    cue->frame = nullptr;
    pass();
    // The loop's last case left red in the layer, so a transparent pixel proves that this pass
    // cleared it.
    EXPECT_TRUE(near(shown(), kTransparent));
}

// Three ways of having nothing to draw are told apart: a pending jump and an unready cue both keep
// the previous texture, while having no current cue gives no texture at all.
TEST_F(CompositionTest, PendingJumpOrUnreadyCueKeepsTheLastPicture)
{
    const auto a = addCue(kRed), b = addCue(kBlue);
    controller->setCurrentItem(a);
    // Both fades are requested together to show which one a pass serves first.
    controller->setShouldFadeOut(true);
    controller->setShouldFadeIn(true);
    pass();
    const auto picture = controller->textureName();
    ASSERT_EQ(picture, a->displayTexture());
    EXPECT_EQ(controller->fadeOutSteps, 1) << "one master-fade step a pass, the fade-out first";
    EXPECT_EQ(controller->fadeInSteps, 0);

    // A jump pending: nothing runs, nothing is drawn.
    controller->setShouldSkipRenderingBecauseOfProcessingJump(true);
    // The waiting frame has another colour, so any drawing during the jump would turn the picture
    // blue.
    a->frame = solidFrame(kBlue);
    pass();
    // A skipped pass must still report itself finished, or whoever waits for rendering to stop
    // would go on waiting.
    EXPECT_FALSE(controller->isRendering());
    EXPECT_EQ(a->tasks, 1);
    EXPECT_EQ(controller->fadeOutSteps, 1);
    EXPECT_EQ(controller->textureName(), picture);
    EXPECT_TRUE(near(shown(), kRed));
    controller->setShouldSkipRenderingBecauseOfProcessingJump(false);

    // A current cue that is not ready: the last rendered cue's picture stays.
    b->setIsReady(false);
    controller->setCurrentItem(b);
    pass();
    // This one run comes from the first pass, which served every cue in the list; the later two
    // passes add none.
    EXPECT_EQ(b->tasks, 1);
    EXPECT_EQ(controller->fadeOutSteps, 1);
    EXPECT_EQ(controller->textureName(), picture);
    EXPECT_TRUE(near(shown(), kRed));

    controller->setCurrentItem(nullptr);
    pass();
    EXPECT_EQ(controller->textureName(), nullptr);
}

// hasMovingPicture() tells whether another pass is needed. After a change it has to stay true long
// enough to draw the change, then turn false, and the limit is a few passes whatever the frame
// rate.
TEST_F(CompositionTest, AStoppedShowRestsAFewPassesAfterEachChange)
{
    const auto a = addCue(kRed), b = addCue(kBlue);
    // At 60 frames a second, where half a second of passes would be 30.
    const auto clock = std::make_shared<KavioRenderClock>();
    clock->startRenderingWithCVTime(GpuTime{60, 1, 0});
    controller->setRenderClock(clock);
    // Frame steps that render, from now until the show rests.
    const auto passesToRest = [&] {
        int passes = 0;
        // The cap of 1000 turns a show that never rests into a failed expectation instead of an
        // endless loop.
        while (passes < 1000 && controller->hasMovingPicture()) {
            pass();
            ++passes;
        }
        return passes;
    };
    // The order matters, as each change starts from the state the one before it left: the new
    // frame goes to b, which the second change made current.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a cue made current", [&] { controller->setCurrentItem(a); }},
        {"another cue made current", [&] { controller->setCurrentItem(b); }},
        {"a new frame of the current cue", [&] { b->frame = solidFrame(kRed); }},
        {"no cue current any more", [&] { controller->setCurrentItem(nullptr); }},
    };
    for (const auto& [change, make] : changes) {
        make();
        const int passes = passesToRest();
        // The change is drawn; a GO that comes after it must not meet a run of passes under way.
        EXPECT_GE(passes, 1) << change;
        EXPECT_LE(passes, 3) << change;
        EXPECT_FALSE(controller->hasMovingPicture()) << change << ": at rest until the next change";
    }
    // The clock belongs to this test, so the controller gives it up before the test ends.
    controller->setRenderClock(nullptr);
}

// A stopped cue's new frame keeps the passes coming until passes have drawn it: steps that draw
// nothing (a jump holding the drawing, a pass the render thread drops while the GPU is behind)
// do not use them up, however many there are, and the picture ends on the new frame.
TEST_F(CompositionTest, AStoppedCuesNewFrameRendersUntilAPassHasDrawnIt)
{
    const auto cue = addCue(kRed);
    controller->setCurrentItem(cue);
    // The first step runs a pass that a jump keeps from drawing; the second runs no pass at all.
    // Neither may count towards the few passes a change is given.
    const std::pair<const char*, std::function<void()>> idleSteps[] = {
        {"a jump holds the drawing",
         [&] {
             controller->setShouldSkipRenderingBecauseOfProcessingJump(true);
             pass();
             controller->setShouldSkipRenderingBecauseOfProcessingJump(false);
         }},
        {"the pass is dropped", [] {}},
    };
    bool blue = false;
    for (const auto& [idle, step] : idleSteps) {
        // Lets the show come to rest first, so the passes counted later belong to the new frame
        // alone.
        for (int k = 0; k < 1000 && controller->hasMovingPicture(); ++k)
            pass();
        ASSERT_TRUE(near(shown(), blue ? kBlue : kRed)) << idle << ": the picture before";
        // The colour alternates, red to blue in the first round and blue to red in the second, so
        // the new frame always differs from the picture on show.
        blue = !blue;
        const Rgba colour = blue ? kBlue : kRed;
        cue->frame = solidFrame(colour);
        // Ten idle steps are well above the three passes a change may take, so a budget that
        // counted steps instead of drawn pictures would run out here.
        for (int k = 0; k < 10; ++k) {
            ASSERT_TRUE(controller->hasMovingPicture()) << idle << ": at rest after " << k << " steps that drew nothing";
            step();
        }
        int passes = 0;
        for (; passes < 1000 && controller->hasMovingPicture(); ++passes)
            pass();
        EXPECT_TRUE(near(shown(), colour)) << idle << ": the new frame is not shown";
        EXPECT_GE(passes, 1) << idle;
        EXPECT_LE(passes, 3) << idle;
    }
}

// The cue itself has a working layer on the real GPU; just the second controller lacks one. A
// frame copy count of 0 shows that the pass gives up before it asks the cue for anything to
// upload.
TEST_F(CompositionTest, WithoutAGpuThereIsNoTextureCacheAndNoFrameIsFetched)
{
    // Declared before the controller that is given it, so it is destroyed after that controller.
    QVTMetalManager noGpu(nullptr);
    auto bare = KavioVideoItemManager::init(*defaults);
    bare->setMetalManager(noGpu);
    bare->createTextureCache();
    const auto cue = addCue(kRed);
    bare->setCurrentItem(cue);
    frame([&] { bare->createCurrentTextureAtTime(1.0); });
    EXPECT_EQ(cue->frameCopies, 0);
    EXPECT_EQ(bare->texA(), nullptr);
    bare->setCurrentItem(nullptr);
}

// The exception must not leave pass(), must clear the rendering flag on its way, and must leave
// the controller able to draw in the next pass.
TEST_F(CompositionTest, ACueThatThrowsEndsOnlyThatPass)
{
    const auto cue = addCue(kRed);
    controller->setCurrentItem(cue);
    cue->throwInTasks = true;
    pass();
    EXPECT_FALSE(controller->isRendering()) << "a jump waiting for the pass must not wait for ever";
    cue->throwInTasks = false;
    pass();
    EXPECT_TRUE(near(shown(), kRed));
}

// Each pass adds the time since the previous one, divided by the duration. The first pass of a
// transition has no previous time, so it starts at 0 however large the clock value is: with 2
// seconds, the times 200, 200.5 and 201 give 0, 0.25 and 0.5.
TEST_F(CompositionTest, GlobalTransitionAddsTheTimeBetweenPassesFromItsSecondPass)
{
    const auto a = addCue(kRed), b = addCue(kBlue);
    controller->setCurrentItem(a);
    controller->setIsProcessingGlobalTransition(true);

    // Length 0 ends in its first pass.
    auto instant = crossing(a, b, 0.0);
    controller->setCurrentTransition(instant);
    pass(100.0);
    // The end is only counted here, so the global transition stays on and the next one can be set
    // without starting it anew.
    EXPECT_EQ(controller->transitionStops, 1);
    EXPECT_EQ(controller->textureName(), instant->texture());
    EXPECT_TRUE(near(shown(), kBlue));

    auto timed = crossing(a, b, 2.0);
    controller->setCurrentTransition(timed);
    // Runs the redraw that the instant transition queued and then empties the log; otherwise it
    // would be counted with the redraws of the three timed passes.
    DispatchQueue::drainMain();
    log.take();
    for (const double t : {200.0, 200.5, 201.0})
        pass(t);
    // The leading 1 is the instant transition, which went straight to its end; the other three
    // belong to the timed one.
    const std::vector<float> expected{1.0f, 0.0f, 0.25f, 0.5f};
    EXPECT_EQ(streamers->mixProgress, expected);
    EXPECT_FLOAT_EQ(timed->progress(), 0.5f);
    // Still the single stop of the instant transition, as the timed one is only halfway.
    EXPECT_EQ(controller->transitionStops, 1);
    EXPECT_TRUE(near(shown(), {128, 0, 128, 255}));
    EXPECT_EQ(a->meterUpdates, 4) << "both cues' meters at the end of every pass";
    EXPECT_EQ(b->meterUpdates, 4);

    // The position bar shows the mix in hundredths. The three passes queued one redraw for the
    // main thread, which shows the newest pass's mix: a busy main thread gathers one task, not
    // one a frame.
    DispatchQueue::drainMain();
    EXPECT_EQ(marker->markerTime(), 50);
    EXPECT_EQ(log.take().count(QStringLiteral("marker.redraw")), 1);
}

// The preview's overlay as the main thread draws it and the render pass takes it.
std::shared_ptr<GpuTexture> previewOverlay(KavioVideoItemManager& controller, QSizeF size, const QString& fps)
{
    // The two steps go in this order: the first draws the overlay, the second hands over the
    // result. Without a current cue, or with an empty size, the result is null.
    controller.prepareOverlayPreview(size, fps);
    return controller.overlayPreviewTexture();
}

// The box colour and position come from the standard defaults, which the whole process shares,
// while the three display switches live in the fixture's own settings.
TEST_F(CompositionTest, OverlayArgumentsFollowTheDisplayDefaultsAndTheOutputsAsk)
{
    auto& standard = UserDefaults::standardUserDefaults();
    standard.setInteger(30, QStringLiteral("cueTimesOverlayColor"));  // red boxes
    standard.setInteger(11, QStringLiteral("cueTimesOverlayPosition"));  // times at the bottom, fps at the top
    const QSizeF size(400, 200);
    EXPECT_EQ(previewOverlay(*controller, size, "60 fps"), nullptr) << "no current cue";

    const auto cue = addCue(kRed);
    controller->setCurrentItem(cue);
    EXPECT_EQ(previewOverlay(*controller, {0, 200}, "60 fps"), nullptr);

    struct Case {
        bool cueTimes, fps, subtitles;
    };
    // All on comes directly before all off, so boxes that were not cleared would show up in the
    // second case. The remaining three turn on one switch each, to show that they do not affect
    // one another.
    for (const Case c : {Case{true, true, true}, Case{false, false, false}, Case{true, false, false},
                         Case{false, true, false}, Case{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.cueTimes << c.fps << c.subtitles);
        setDisplayDefaults(c.cueTimes, c.fps, c.subtitles);
        controller->changeCueTimesOverlay();  // new texts must not leave the old boxes behind
        const int timeReads = cue->timeReads, captionReads = cue->captionReads;
        const auto texture = previewOverlay(*controller, size, "60 fps");
        ASSERT_NE(texture, nullptr);
        // Comparing two truth values checks both directions: the box is there when switched on and
        // absent when not. The two points mirror each other, each 22 pixels from a side and 15
        // from the bottom or top edge of the 400 by 200 overlay.
        EXPECT_EQ(near(pixel(*texture, 22, 185), kRed), c.cueTimes) << "elapsed-time box";
        EXPECT_EQ(near(pixel(*texture, 378, 15), kRed), c.fps) << "frame-rate box";
        // The cue's time is read once when it is shown and not at all otherwise, so a hidden
        // overlay costs no lookup.
        EXPECT_EQ(cue->timeReads - timeReads, c.cueTimes ? 1 : 0);
        EXPECT_EQ(cue->captionReads - captionReads, c.subtitles ? 1 : 0);
    }

    // An output gets times and caption when it asks, never a frame rate.
    EXPECT_EQ(controller->overlayOutputTextureForSize(size, true, false, false), nullptr);
    const int captionReads = cue->captionReads;
    // The loop ended with cue times switched off in the display defaults, and the output still
    // gets its time box: the arguments decide here, not the preview's switches.
    const auto output = controller->overlayOutputTextureForSize(size, true, true, true);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(near(pixel(*output, 22, 185), kRed));
    EXPECT_TRUE(near(pixel(*output, 378, 15), kTransparent));
    EXPECT_EQ(cue->captionReads, captionReads + 1);
    // These keys would otherwise stay set for later tests in the same process.
    for (const char* key : {"cueTimesOverlayColor", "cueTimesOverlayPosition"})
        standard.removeObjectForKey(QString::fromLatin1(key));
}

TEST_F(CompositionTest, SettingsActionsStoreTheirValuesAndRedrawTheOverlays)
{
    // The matte colour: opaque on the GPU manager and in 32 bytes.
    matteWell.value = QColor::fromRgbF(0.25f, 0.5f, 0.75f, 0.5f);
    KavioColor opaqueMatte = KavioColor::fromQColor(matteWell.value);
    opaqueMatte.alpha = 1.0;
    controller->changeMatteColor();
    const QVTMatteColor matte = manager->matteColor();
    EXPECT_EQ((KavioColor{matte.red, matte.green, matte.blue, matte.alpha}), opaqueMatte);
    const QByteArray stored = defaults->dataForKey(QStringLiteral("matteColor"));
    ASSERT_EQ(stored.size(), 32);
    EXPECT_EQ(KavioColor::fromRecord(stored), opaqueMatte);

    // Caption settings: stored, handed to the font manager, announced, overlays redrawn.
    auto& standard = UserDefaults::standardUserDefaults();
    standard.setInteger(30, QStringLiteral("cueTimesOverlayColor"));
    standard.setInteger(11, QStringLiteral("cueTimesOverlayPosition"));
    const auto cue = addCue(kRed);
    controller->setCurrentItem(cue);
    int announced = 0;
    // Listens to this controller as the sender, so notifications from other objects are not
    // counted.
    NotificationCenter::defaultCenter().addObserver(this, kKavioSubtitleSettingsChangedNotification, controller.get(),
                                                    [&](const Notification&) { ++announced; });
    backgroundWell.value = QColor::fromRgbF(0.0f, 0.0f, 1.0f, 0.5f);
    fontColourWell.value = QColor::fromRgbF(1.0f, 1.0f, 0.0f, 0.5f);
    fontSizePopUp.tag = 30;
    fontPopUp.title = QStringLiteral("DejaVu Sans");
    using Action = void (KavioVideoItemManager::*)();
    for (const Action action : {&KavioVideoItemManager::changeSubtitlesOverlayFontSize,
                                &KavioVideoItemManager::changeSubtitlesOverlayFont,
                                &KavioVideoItemManager::changeSubtitlesOverlayBackgroundColor,
                                &KavioVideoItemManager::changeSubtitlesOverlayFontColor}) {
        // Draws an overlay with a time box, then switches the box off. Between the two previews
        // the action is the one step that asks for a redraw, so a box still visible afterwards
        // means the action did not ask.
        setDisplayDefaults(true, false, false);
        previewOverlay(*controller, {400, 200}, {});
        setDisplayDefaults(false, false, false);
        ((*controller).*action)();
        const auto texture = previewOverlay(*controller, {400, 200}, {});
        EXPECT_TRUE(near(pixel(*texture, 22, 185), kTransparent)) << "the old time box is cleared";
    }
    // The callback refers to a local counter, so it has to be gone before the test returns.
    NotificationCenter::defaultCenter().removeObserver(this);
    // One announcement from each of the four actions.
    EXPECT_EQ(announced, 4);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("subtitlesFontSize")), 30);
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("subtitlesFont")), QStringLiteral("DejaVu Sans"));
    // The background keeps its alpha; caption text is opaque.
    const KavioColor background = KavioColor::fromQColor(backgroundWell.value);
    const KavioColor text{1, 1, 0, 1};
    const auto& fonts = KavioOverlayFontManager::sharedManager();
    // Each colour is checked in two places: the font manager, which has it for drawing now, and
    // the stored record, from which it can be read again.
    EXPECT_EQ(fonts.subtitleBackgroundColor(), background);
    EXPECT_EQ(fonts.subtitleFontColor(), text);
    EXPECT_EQ(KavioColor::fromRecord(defaults->dataForKey(QStringLiteral("subtitlesBackgroundColor"))), background);
    EXPECT_EQ(KavioColor::fromRecord(defaults->dataForKey(QStringLiteral("subtitlesFontColor"))), text);
    for (const char* key : {"cueTimesOverlayColor", "cueTimesOverlayPosition"})
        standard.removeObjectForKey(QString::fromLatin1(key));
}

// The whole log is compared, so the order counts and any further call would fail the test.
TEST_F(CompositionTest, MiddleViewResizeRedrawsWaveformRangeAndMarker)
{
    controller->handleMiddleViewResize();
    EXPECT_EQ(log.take(), (QStringList{"waveform.redraw(10,90)", "marker.redraw"}));
}

// The application controller as far as a GO goes: the switches and a logged play toggle; the
// rest answers "nothing", as for the benchmarks.
struct TestApp : KavioBenchDelegate {
    // The fixture's log, shared with the marker and waveform fakes, so calls from all of them land
    // in one list.
    CallLog& log;
    TestSwitch play, globalTransition;
    explicit TestApp(CallLog& l) : log(l) {}
    // The interface asks a const method for a button that can be changed, hence the cast.
    KavioButtonInterface* playButton() const override { return const_cast<TestSwitch*>(&play); }
    // Calls the handler at once instead of after real playback has started, so whatever the GO
    // left for that moment runs within the same call.
    void performTogglePlayWithCompletedHandler(std::function<void()> handler) override
    {
        log.add(QStringLiteral("app.togglePlay"));
        if (handler)
            handler();
    }
    KavioButtonInterface* globalTransitionButton() const override { return const_cast<TestSwitch*>(&globalTransition); }
};

// The path of a GO from the jump to the change of cue. The crossover lasts 1 second: the pass at
// 10 starts it at 0, 10.5 is halfway and 11 reaches the end, where the incoming cue becomes the
// current one.
TEST_F(CompositionTest, GoWithTheGlobalTransitionMixesBothCuesAndEndsOnTheIncomingCue)
{
    auto app = std::make_shared<TestApp>(log);
    app->globalTransition.setState(1);
    controller->setDelegate(app);
    // The real end is needed here, because it is what makes b current and closes the global
    // transition.
    controller->endsTransitions = true;
    controller->handleEndOfTemporaryPlaybackStopWithCompletedHandler({});  // jumps open, as after set-up
    const auto a = addCue(kRed), b = addCue(kBlue);
    controller->buildItemQueue();
    // The transition belongs to the incoming cue, yet has the outgoing one as its source.
    b->ownTransition = crossing(a, b, 1.0);
    b->setTransitionTime(1.0);
    controller->setCurrentItem(a);
    a->markAsCurrent(true);

    controller->jumpToAndPlayItem(b);
    // Part of the GO runs as main-thread tasks; draining them brings the transition into its
    // running state before the first pass.
    DispatchQueue::drainMain();
    ASSERT_TRUE(controller->isProcessingGlobalTransition());
    EXPECT_TRUE(log.take().contains("app.togglePlay"));
    EXPECT_TRUE(b->isPlaying());
    pass(10.0);
    EXPECT_TRUE(near(shown(), kRed));
    pass(10.5);
    EXPECT_TRUE(near(shown(), {128, 0, 128, 255})) << "both cues mixed halfway";
    // The outgoing cue stays current for the whole mix, although b is already playing.
    EXPECT_EQ(controller->currentItem(), a);
    pass(11.0);
    EXPECT_EQ(controller->transitionStops, 1);
    EXPECT_EQ(controller->currentItem(), b);
    EXPECT_FALSE(controller->isProcessingGlobalTransition());
    // The pass has already changed the current cue; what is checked next, jumps being open again
    // and a losing its current mark, is read after the queued main-thread tasks have run.
    DispatchQueue::drainMain();
    EXPECT_TRUE(controller->canJump());
    EXPECT_FALSE(a->isCurrent());
    // With the crossover over, this pass draws b through its own layer, so the colour is pure blue
    // and no longer a mix.
    pass(11.5);
    EXPECT_TRUE(near(shown(), kBlue));
}

}  // namespace
