// The cue level meter: bar layout by channel count, levels kept until the interface tick, the
// minimized look, the bar drawing read back from images, and live levels from a player on the
// shared engine over the null backend.

#include "Audio/KavioAudioEngine.h"
#include "Audio/KavioAudioPlayer.h"
#include "Audio/QVTAudioMeteringChannelView.h"
#include "Audio/QVTAudioMeteringView.h"
#include "AudioPlayerFakes.h"
#include "AudioTestSupport.h"
#include "CueAudioFakes.h"
#include "DispatchQueue.h"
#include "LavfiFiles.h"
#include "NotificationCenter.h"
#include "NullAudioBackend.h"
#include "ViewsTestSupport.h"
#include "Views/KavioVideoItemView.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Bar = QVTAudioMeteringChannelView;
const QString kTick = QStringLiteral("KavioUpdateUI");

// Observers run inside the post, so the tests can read levels straight after a tick without
// running the event loop.
void tick() { NotificationCenter::defaultCenter().post(kTick); }

// Every pending event handled, so a repaint asked for has happened.
void settleEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(QVTAudioMeteringViewTest, BarsAreLaidOutByChannelCount) {
    struct Case {
        int channels;
        int left, width, gap;
    };
    // One meter goes through all the cases, so every call after the first also has to replace the
    // bars of the one before.
    QVTAudioMeteringView meter;
    meter.resize(120, 80);
    // Bar i starts at left + i * (width + gap): with five channels the last bar starts at 6 + 4 *
    // 10 = 46. Bars and gaps shrink as the channel count grows.
    for (const Case& c : {Case{1, 45, 8, 3}, Case{2, 45, 8, 3}, Case{3, 22, 8, 3}, Case{5, 6, 8, 2}, Case{7, 2, 6, 2},
                          Case{11, 4, 4, 1}, Case{13, 0, 3, 1}}) {
        meter.initWithChannels(c.channels);
        EXPECT_EQ(meter.channels(), c.channels);
        ASSERT_EQ(meter.bars().size(), c.channels);
        for (int i = 0; i < c.channels; ++i) {
            EXPECT_EQ(meter.bars()[i]->geometry(), QRect(c.left + i * (c.width + c.gap), 0, c.width, 80))
                << c.channels << " channels, bar " << i;
            EXPECT_EQ(meter.bars()[i]->channelLevel(), -120.0f);
            EXPECT_FALSE(meter.bars()[i]->isMinimized());
        }
        // No events run between the rebuild and this count, so bars merely queued with deleteLater
        // would still be found as children.
        EXPECT_EQ(meter.findChildren<Bar*>().size(), c.channels) << "the previous bars are gone";
    }
    meter.initWithChannels(2);
    EXPECT_EQ(meter.bars()[0]->x(), 45);
    EXPECT_EQ(meter.bars()[1]->x(), 56);

    // Zero and negative counts leave a meter without bars that can be built again later, and it
    // keeps observing the tick. A huge count is cut to kMaxChannels.
    meter.initWithChannels(0);
    EXPECT_TRUE(meter.bars().isEmpty());
    EXPECT_TRUE(meter.isObservingTick());
    meter.initWithChannels(-5);
    EXPECT_TRUE(meter.bars().isEmpty());
    meter.initWithChannels(1 << 30);
    EXPECT_EQ(meter.bars().size(), QVTAudioMeteringView::kMaxChannels);
}

TEST(QVTAudioMeteringViewTest, LevelsAreKeptWithinTheScaleAndOnlyForExistingBars) {
    QVTAudioMeteringView meter;
    meter.resize(100, 80);
    meter.initWithChannels(2);
    struct Case {
        float level;
        int channel;
        float bar0, bar1;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Levels persist from one row to the next, so each row lists both bars. Channels 2 and -1 have
    // no bar and change nothing. Values are held within -120 to 120, and NaN becomes the floor:
    // infinity is kept as 120, -500 as -120.
    for (const Case& c : {Case{-20, 0, -20, -120}, Case{-6, 1, -20, -6}, Case{3, 2, -20, -6}, Case{3, -1, -20, -6},
                          Case{nan, 0, -120, -6}, Case{inf, 1, -120, 120}, Case{-inf, 1, -120, -120},
                          Case{-500, 0, -120, -120}}) {
        meter.setLevelForChannel(c.level, c.channel);
        EXPECT_EQ(meter.bars()[0]->channelLevel(), c.bar0) << c.level << " on " << c.channel;
        EXPECT_EQ(meter.bars()[1]->channelLevel(), c.bar1) << c.level << " on " << c.channel;
    }
}

TEST(QVTAudioMeteringViewTest, RepaintsOnlyOnTheTickAlsoAfterARebuild) {
    QWidget window;
    auto* meter = new QVTAudioMeteringView(&window);
    meter->setGeometry(0, 0, 100, 80);
    meter->initWithChannels(2);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settleEvents();

    for (int round = 0; round < 2; ++round) {
        // Made anew in each round, because the rebuild at the end of the round replaces the bar it
        // counts for.
        ViewsTest::PaintCounter paints(meter->bars()[0]);
        // A rebuilt bar starts at -120, so -10 is a change in the second round too.
        meter->setLevelForChannel(-10, 0);
        settleEvents();
        EXPECT_EQ(paints.paints, 0) << "a level alone draws nothing";
        tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paints > 0; }, 30000)) << "round " << round;
        settleEvents();
        // Taken after the events have settled, so that a late repaint from the first tick is not
        // counted against the second.
        const int drawn = paints.paints;
        tick();
        settleEvents();
        EXPECT_EQ(paints.paints, drawn) << "a tick with the level unchanged draws nothing, round " << round;
        // The same again on a rebuilt meter: it still follows the tick.
        meter->initWithChannels(2);
        settleEvents();
    }
    // The meter has to withdraw its observer when it is destroyed, or the tick below would call
    // into a deleted object.
    delete meter;
    tick();  // nobody is left to answer
}

TEST(QVTAudioMeteringViewTest, ShrinkingBelowFiftyPointsMinimizesAndGrowingRestores) {
    QVTAudioMeteringView meter;
    meter.resize(100, 80);
    meter.initWithChannels(3);
    meter.show();  // a hidden widget hears of its new size only when shown
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    struct Case {
        int height;
        bool minimized;
    };
    // The limit is strict: 49 minimizes, 50 does not. Only the height follows the meter; three
    // channels keep their width of 8.
    for (const Case& c : {Case{49, true}, Case{50, false}, Case{20, true}, Case{80, false}}) {
        meter.resize(100, c.height);
        for (Bar* bar : meter.bars()) {
            EXPECT_EQ(bar->isMinimized(), c.minimized) << c.height;
            EXPECT_EQ(bar->height(), c.height);
            EXPECT_EQ(bar->width(), 8);
        }
    }
    // The meter is already short when the bars are built, so they must take the minimized state
    // from its current height and not from a later resize.
    meter.resize(100, 30);
    meter.initWithChannels(2);
    EXPECT_TRUE(meter.bars()[0]->isMinimized()) << "built minimized on a short meter";
}

// --- Bar drawing ------------------------------------------------------------------------------

const QColor kZone1 = QColor::fromRgbF(0.192f, 0.4f, 0.27f);
const QColor kZone2 = QColor::fromRgbF(0.345f, 0.596f, 0.301f);
const QColor kZone3 = QColor::fromRgbF(0.917f, 0.764f, 0.317f);
// At level 0 only the top zone takes this colour; above 0 all three zones do.
const QColor kRed = QColor(Qt::red);

// A bar's filled heights and colours, bottom first, for a 100-point inner height.
struct Expected {
    double bottom, height;
    QColor color;
};

void expectFills(float level, bool minimized, const std::vector<Expected>& expected) {
    // The area inside the one-point border of a bar 10 wide and 102 high, the size that is painted
    // in the read-back test.
    const QRectF inner(1, 1, 8, 100);
    const std::vector<Bar::Fill> fills = Bar::fillsForLevel(level, inner, minimized);
    // A mismatch leaves only this helper, so the caller's remaining levels are still checked, and
    // the loop cannot index past the end of either list.
    ASSERT_EQ(fills.size(), expected.size()) << level;
    for (size_t i = 0; i < fills.size(); ++i) {
        // Qt's y grows downwards from the inner top at 1: a fill's bottom edge is 101 - its base.
        EXPECT_NEAR(101.0 - fills[i].rect.bottom(), expected[i].bottom, 1e-6) << level << " zone " << i + 1;
        EXPECT_NEAR(fills[i].rect.height(), expected[i].height, 1e-6) << level << " zone " << i + 1;
        EXPECT_EQ(fills[i].rect.left(), 1.0);
        EXPECT_EQ(fills[i].rect.width(), 8.0);
        EXPECT_TRUE(ViewsTest::near(fills[i].color, expected[i].color)) << level << " zone " << i + 1;
    }
}

// The zones are linear in the level: -48 to -30, -30 to -12 and -12 to 0. So -39 is halfway up the
// first and fills 49.5 / 2, -24 is 6 of 18 up the second and fills 28 / 3, and -6 is halfway up
// the third and fills 10 of 20. A one-point gap separates neighbouring zones.
TEST(QVTAudioMeteringChannelViewTest, ZonesFillByLevel) {
    // The scale starts at -48: that level and anything below it give no fill at all, not one of
    // zero height, and NaN is treated alike.
    expectFills(-48, false, {});
    expectFills(-120, false, {});
    expectFills(std::numeric_limits<float>::quiet_NaN(), false, {});
    expectFills(-39, false, {{0, 49.5 / 2, kZone1}});
    expectFills(-30, false, {{0, 49.5, kZone1}});
    expectFills(-24, false, {{0, 49.5, kZone1}, {50.5, 28.0 / 3, kZone2}});
    expectFills(-6, false, {{0, 49.5, kZone1}, {50.5, 28, kZone2}, {79.5, 10, kZone3}});
    expectFills(0, false, {{0, 49.5, kZone1}, {50.5, 28, kZone2}, {79.5, 20, kRed}});
    // Above 0 the zones keep their full heights and only the colour changes, so even infinity
    // cannot draw past the top.
    expectFills(1, false, {{0, 49.5, kRed}, {50.5, 28, kRed}, {79.5, 20, kRed}});
    expectFills(std::numeric_limits<float>::infinity(), false, {{0, 49.5, kRed}, {50.5, 28, kRed}, {79.5, 20, kRed}});
    // Minimized: shares 0.3, 0.4, 0.3 without the one-point gaps.
    expectFills(0, true, {{0, 30, kZone1}, {30, 40, kZone2}, {70, 30, kRed}});
    // The fraction is the same as in the full look, a third of zone 2, but of a zone 40 high that
    // starts at 30.
    expectFills(-24, true, {{0, 30, kZone1}, {30, 40.0 / 3, kZone2}});
}

TEST(QVTAudioMeteringChannelViewTest, PaintedBarReadsBackAsItsZones) {
    Bar bar;
    bar.resize(10, 102);
    // The colour at a height above the inner bottom, in the bar's middle column.
    const auto at = [&](float level, double above) {
        bar.setChannelLevel(level);
        const QImage image = bar.grab().toImage();
        // Picks the pixel row just above the given height: the inner bottom edge is at y 101, so 5
        // gives int(95.5) = 95, the row covering heights 5 to 6.
        return ViewsTest::pixel(image, 5, int(101 - above - 0.5));
    };
    const QColor background = Bar::backgroundColor();
    EXPECT_TRUE(ViewsTest::near(at(-48, 5), background));
    EXPECT_TRUE(ViewsTest::near(at(-30, 45), kZone1));
    EXPECT_TRUE(ViewsTest::near(at(-30, 55), background));
    EXPECT_TRUE(ViewsTest::near(at(-24, 55), kZone2));
    // The fill of zone 2 runs from 50.5 to about 59.8, so 55 is inside it and 65 is above it.
    EXPECT_TRUE(ViewsTest::near(at(-24, 65), background)) << "a third of zone 2 only";
    EXPECT_TRUE(ViewsTest::near(at(0, 10), kZone1));
    EXPECT_TRUE(ViewsTest::near(at(0, 70), kZone2));
    EXPECT_TRUE(ViewsTest::near(at(0, 95), kRed));
    EXPECT_TRUE(ViewsTest::near(at(1, 10), kRed));
    EXPECT_TRUE(ViewsTest::near(at(1, 70), kRed));
    // The bar is still at level 1 from the line above, so the border has to stay free even when
    // all zones are full.
    EXPECT_TRUE(ViewsTest::near(ViewsTest::pixel(bar.grab().toImage(), 0, 50), background)) << "the 1-point border";
}

// --- Live levels --------------------------------------------------------------------------------

std::shared_ptr<NullAudioBackend> nullBackend;

// Google Test runs this before the first test, so the shared engine, which is asked for only
// inside the tests, comes up on the null backend with its two-channel card as the default output.
class NullEngineEnvironment : public testing::Environment {
public:
    void SetUp() override {
        nullBackend = std::make_shared<NullAudioBackend>();
        nullBackend->setDefaultOutputDevice(nullBackend->addDevice("card", "Card", 0, 2));
        AudioBackend::setShared(nullBackend);
    }
    void TearDown() override { AudioBackend::setShared(nullptr); }
};
// Google Test owns and deletes the environment; the variable exists so that the registration runs
// during static initialization.
const auto* environment = testing::AddGlobalTestEnvironment(new NullEngineEnvironment);

// The engine's levels to the bars the way a row feeds them at each tick: the player's meters
// while it plays, the floor otherwise (a real cue's row follows below).
class RowFeed {
public:
    // Holds references only: the player and the meter must outlive the feed, which is why the test
    // declares it after both.
    RowFeed(KavioAudioPlayer& player, KavioAudioMeterInterface& meter, int channels)
        : player_(player), meter_(meter), channels_(channels) {
        NotificationCenter::defaultCenter().addObserver(this, kTick, nullptr, [this](const Notification&) {
            // The meters are refreshed before they are read. The result must hold at least
            // channels_ levels, since it is indexed without a check.
            player_.updateMeters();
            const std::vector<double> levels = player_.meterLevels();
            for (int c = 0; c < channels_; ++c)
                meter_.setLevelForChannel(player_.isPlaying() ? float(levels[size_t(c)]) : -120.0f, c);
        });
    }
    // The observer captures this, so it must be gone before the object is.
    ~RowFeed() { NotificationCenter::defaultCenter().removeObserver(this); }

private:
    KavioAudioPlayer& player_;
    KavioAudioMeterInterface& meter_;
    int channels_;
};

TEST(QVTAudioMeteringLiveTest, TheTickCarriesTheEnginesLevelsToTheBars) {
    KavioAudioEngine& engine = KavioAudioEngine::sharedEngine();
    engine.setupProcessingFormatWithChannels(2, false);
    engine.startEngine();
    ASSERT_TRUE(engine.isRunning());
    auto cue = std::make_shared<FakeCue>();
    cue->settings->mapping = {1, 2};
    auto player = KavioAudioPlayer::initWithDeviceChannels(2, {1, 2}, 2, 0, cue, 48000);
    ASSERT_TRUE(player);
    player->setVolume(1.0f);
    player->play();
    ASSERT_TRUE(player->isPlaying());

    QVTAudioMeteringView meter;
    meter.resize(100, 80);
    meter.initWithChannels(2);
    RowFeed feed(*player, meter, 2);
    // A 440 Hz sine at amplitude 0.5 on source channel 1, silence on channel 2.
    player->scheduleBuffer(AudioTestSupport::makeBuffer(2, 4800, [](uint32_t c, uint32_t f) {
        return c == 0 ? 0.5f * float(std::sin(2 * M_PI * 440 * f / 48000.0)) : 0.0f;
    }));
    std::vector<std::vector<float>> planes;
    // The 4800 frames are a tenth of a second, which holds exactly 44 periods of 440 Hz, so no
    // partial period skews the mean power.
    ASSERT_TRUE(nullBackend->renderCycle(4800, planes));
    // A sine starts at zero, so a sample a little way in is checked instead of the first.
    EXPECT_GT(std::abs(planes[0][12]), 0.0f) << "the sine reached the output";

    // Rendering alone does not reach the bars; the feed carries levels over only when the tick
    // comes.
    EXPECT_EQ(meter.bars()[0]->channelLevel(), -120.0f) << "nothing before the tick";
    tick();
    const std::vector<double> engineLevels = engine.meteringDataOnBus(player->mixerBus(), 2);
    // The mean square of a sine with amplitude 0.5 is 0.5 * 0.5 / 2 = 0.125, about -9.03 dB.
    EXPECT_NEAR(engineLevels[0], 10 * std::log10(0.125), 0.1) << "a sine's mean power at half scale";
    EXPECT_FLOAT_EQ(meter.bars()[0]->channelLevel(), float(engineLevels[0]));
    EXPECT_EQ(meter.bars()[1]->channelLevel(), -120.0f);

    player->stop();
    // The bars keep their last level until this tick, when the feed sees a stopped player and
    // writes the floor.
    tick();
    EXPECT_EQ(meter.bars()[0]->channelLevel(), -120.0f);
    EXPECT_EQ(meter.bars()[1]->channelLevel(), -120.0f);
    player->removeResources();
}

// A movie-less audio cue as the program makes it: its row gets the meter, hidden until the
// audio is set up, then built for the player's channels; the tick writes the playing player's
// levels into it, the floor once stopped. The null backend renders on demand, so the test pumps
// it until the level arrives.
TEST(QVTAudioMeteringLiveTest, ARealCuesRowShowsItsPlayersLevelsOnTheTick) {
    KavioAudioEngine& engine = KavioAudioEngine::sharedEngine();
    engine.setupProcessingFormatWithChannels(2, false);
    engine.startEngine();
    ASSERT_TRUE(engine.isRunning());
    // A tone on the left and silence on the right, so swapped or mixed channels show. At 48000
    // frames a second its 30 seconds last for 300 render cycles of 4800 frames.
    const std::string path = LavfiFiles::made(
        "meter-leftonly.wav", "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0:s=48000\" -t 30 -c:a pcm_s16le");
    auto controller = std::make_shared<AudioController>();
    controller->output->mapping = {1, 2};
    auto cue = makeAudioFileCue(controller, path);
    ASSERT_TRUE(cue->loadNib());
    KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
    ASSERT_TRUE(row);
    auto* meter = qobject_cast<QVTAudioMeteringView*>(row->audioMeterWidget);
    ASSERT_TRUE(meter);
    EXPECT_TRUE(meter->isHidden()) << "no audio yet";
    ViewsTest::darkPanel(*row);
    row->resize(420, KavioVideoItemView::kExpandedHeight);
    row->layoutRow();
    // A child widget counts as visible only when its ancestors are shown, so the wait for the
    // meter below could not succeed with a hidden row.
    row->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(row));
    // Taken before the audio is set up, as the width to compare with when the meter appears and
    // when it goes again.
    const QRect nameBefore = row->nameField->geometry();

    cue->setupAudioWithFileURL(QString::fromStdString(path));
    const auto player = std::dynamic_pointer_cast<KavioAudioPlayer>(cue->audioPlayer());
    ASSERT_TRUE(player);
    // The meter is not expected to be ready when the setup call returns, so the main queue runs
    // until it is shown with both bars.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return meter->isVisible() && meter->channels() == 2; }, 30.0));
    // The bars end 4 points left of the list's overlay scroller, the meter stands on the name
    // line (the lines below need the row's width), and the name makes room for the bars.
    const int right = row->controlsRight();
    EXPECT_EQ(meter->geometry(), QRect(right - 4 - 64, 4, 64, 22));
    // QRect's right edge is inclusive, hence the extra 1: the last bar ends flush with the meter.
    EXPECT_EQ(meter->mapTo(row, meter->bars()[1]->geometry().topRight()).x(), right - 4 - 1);
    // The name line gives the meter a height of 22, below the 50 at which bars take the full look.
    EXPECT_TRUE(meter->bars()[0]->isMinimized());
    EXPECT_LT(row->nameField->geometry().right(), meter->mapTo(row, meter->bars()[0]->pos()).x());
    EXPECT_LT(row->nameField->width(), nameBefore.width());

    player->play();
    // The test plays the player directly, so it has to set the cue's own playing state as well,
    // and reset it after the stop.
    cue->setIsPlaying(true);
    std::vector<std::vector<float>> planes;
    // Each pass renders first and ticks second, so the tick sees the cycle just rendered. The
    // limit of -20 lies between the floor of -120 and the expected level of about -9.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
        nullBackend->renderCycle(4800, planes);
        tick();
        return meter->bars()[0]->channelLevel() > -20.0f;
    }, 30.0)) << "the tone's level reached the row";
    EXPECT_NEAR(meter->bars()[0]->channelLevel(), 10 * std::log10(0.125), 1.0) << "a sine's mean power at half scale";
    EXPECT_EQ(meter->bars()[1]->channelLevel(), -120.0f) << "the silent channel";
    settleEvents();
    ViewsTest::saveScreenshot(*row, QStringLiteral("cue-row-meter"));

    // Collapsing keeps the name line, and the meter on it.
    cue->collapse();
    // The same rectangle as before the collapse, so the meter's place does not depend on the
    // expanded height.
    EXPECT_EQ(meter->geometry(), QRect(right - 4 - 64, 4, 64, 22));
    cue->expand();

    player->stop();
    cue->setIsPlaying(false);
    tick();
    EXPECT_EQ(meter->bars()[0]->channelLevel(), -120.0f);
    EXPECT_EQ(meter->bars()[1]->channelLevel(), -120.0f);

    // Missing media hides the meter and gives the name its width back.
    cue->setIsMissing(true);
    // Hiding is awaited on the main queue like the showing above, and the name's width is read
    // only afterwards.
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return meter->isHidden(); }, 30.0));
    EXPECT_EQ(row->nameField->width(), nameBefore.width());

    player->removeResources();
    cue->setAudioPlayer(nullptr);
    // The row is deleted while its cue lives on, so the cue must drop its link to the row.
    delete row;
    EXPECT_EQ(KavioVideoItemView::rowOf(cue), nullptr) << "the cue lets go of a row that was deleted";
    // With neither a row nor a player left, the update must find nothing to do and not reach for
    // the deleted row.
    cue->updateAudioMeter();
}

// --- Screenshots --------------------------------------------------------------------------------

TEST(QVTAudioMeteringViewTest, Screenshots) {
    // The only check here is that the panel gets exposed; the meters are saved as an image to be
    // looked at.
    QWidget panel;
    ViewsTest::darkPanel(panel);
    auto* grid = new QGridLayout(&panel);
    // The index below steps by 3 through these 16 levels. As 3 and 16 share no factor, 16 channels
    // show every level once; two channels take entries 2 and 5, which are -39 and -15.
    const float levels[] = {-120, -50, -39, -30, -24, -15, -6, -2, 0, 1, -60, -27, -12, -3, -45, 3};
    int column = 0;
    for (int channels : {2, 8, 16}) {
        auto* title = new QLabel(QString::number(channels) + QStringLiteral(" channels, full and minimized"));
        title->setStyleSheet(QStringLiteral("color: #bbbbbb"));
        grid->addWidget(title, 0, column);
        for (int row = 1; row <= 2; ++row) {
            auto* meter = new QVTAudioMeteringView;
            // The height is fixed before the bars are built: 80 gives the full look, 30 the
            // minimized one.
            meter->setFixedSize(100, row == 1 ? 80 : 30);
            meter->initWithChannels(channels);
            for (int c = 0; c < channels; ++c) meter->setLevelForChannel(levels[(c * 3 + channels) % 16], c);
            // The grid hands the meter to the panel as its parent, which deletes it at the end of
            // the test.
            grid->addWidget(meter, row, column);
        }
        ++column;
    }
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    tick();
    settleEvents();
    ViewsTest::saveScreenshot(panel, QStringLiteral("level-meters"));
}

}  // namespace
