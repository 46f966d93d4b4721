/*
 * Tests a single video output apart from the set-up window: its defaults, its saved record, its
 * test card and the release of its sound streamer. The fixture passes no streamers manager, so the
 * sound test makes outputs and a streamer table of its own. Saving and loading are tested as a
 * pair: one output's map is loaded into a second output, and a map of malformed values is loaded
 * over known settings that have to stay. The frame-text and test-card drawing tests call static
 * functions and need no fixture.
 */
#include "OutputsTestSupport.h"

#include "Audio/KavioAudioStreamersManager.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "QVTAudioStreamer.h"

#include <QtEndian>

#include <chrono>
#include <thread>
#include <vector>

namespace {

class KavioVideoOutputObjectTest : public OutputsTest {
protected:
    void SetUpWithDevice() override
    {
        output = std::make_shared<KavioVideoOutputObject>(QRectF(0, 0, 1280, 720), false, *manager, nullptr);
    }
    void TearDown() override
    {
        // The pointer stays null until SetUpWithDevice has run.
        if (output)
            output->removeResources();
    }
    std::shared_ptr<KavioVideoOutputObject> output;
};

TEST_F(KavioVideoOutputObjectTest, StartsWithTheDefaults)
{
    EXPECT_EQ(output->videoOutputType(), 0);
    EXPECT_EQ(output->index(), 1u);
    EXPECT_EQ(output->frame(), QRectF(0, 0, 1280, 720));
    EXPECT_TRUE(output->isOnline());
    EXPECT_FALSE(output->isFullscreen());
    EXPECT_TRUE(output->subtitlesEnabled());
    EXPECT_EQ(output->decklinkKeyer(), "None");
    EXPECT_EQ(output->framerate().timeValue, 60000);
    EXPECT_EQ(output->cornerCoords().data(), KavioCornerCoords{}.data());
    EXPECT_EQ(output->edgeBlendSettings().leftEdgePower, 1.0f);
    EXPECT_FALSE(output->uuid().isEmpty());
}

TEST_F(KavioVideoOutputObjectTest, EveryKeyRoundTripsWithItsByteLayout)
{
    // The half pixel in 720.5 checks that the text form of the frame keeps fractions.
    output->setFrame(QRectF(1920, 0, 1280, 720.5));
    output->setScreenName("screen (1280 x 720)");
    output->setScreenInfo({7, 0x10ac, 0x4321, 99});
    output->setOrientation(270);
    output->setWarpMode(12);
    output->setEnableSpanMode(true);
    output->setIndex(3);
    output->setEdgeBlendEnabled(true);
    output->setVideoOutputType(KavioVideoOutputTypeSyphon);
    output->setTimeOverlayEnabled(true);
    output->setSubtitlesEnabled(false);
    output->setColorMatteEnabled(true);
    output->setVideoOutputFormatString("1080p60");
    KavioEdgeBlendSettings blend;
    blend.leftEdgeWidth = 100, blend.topEdgeWidth = -1, blend.bottomEdgePower = 2.5f;
    output->setEdgeBlendSettings(blend);
    KavioCornerCoords corners;
    corners.topLeft = {-0.5f, 0.75f};
    output->setCornerCoords(corners);

    const QVariantMap saved = output->saveData();
    EXPECT_EQ(saved.value("frame").toString(), "{{1920, 0}, {1280, 720.5}}");
    const QByteArray info = saved.value("screenInfo").toByteArray();
    // Four 32-bit little-endian fields make 16 bytes, so the second starts at byte 4 and the
    // fourth at 12. The size is asserted because the reads below would run past a shorter array.
    ASSERT_EQ(info.size(), 16);
    EXPECT_EQ(qFromLittleEndian<quint32>(info.constData() + 4), 0x10acu);
    EXPECT_EQ(qFromLittleEndian<quint32>(info.constData() + 12), 99u);
    const QByteArray edges = saved.value("edgeBlendSettings").toByteArray();
    // Four 64-bit widths come first, then four 32-bit float powers: 4 * 8 + 4 * 4 = 48. The left
    // width is at 0 and the top width third, at 16; the bottom power is last, at 32 + 3 * 4 = 44.
    ASSERT_EQ(edges.size(), 48);
    EXPECT_EQ(qFromLittleEndian<qint64>(edges.constData()), 100);
    EXPECT_EQ(qFromLittleEndian<qint64>(edges.constData() + 16), -1);
    float power;
    // The bits are read as an integer to settle the byte order, then copied into the float; a
    // pointer cast would break C++'s aliasing rules.
    const quint32 powerBits = qFromLittleEndian<quint32>(edges.constData() + 44);
    std::memcpy(&power, &powerBits, 4);
    EXPECT_EQ(power, 2.5f);
    EXPECT_EQ(saved.value("cornerCoords").toByteArray().size(), 32);
    EXPECT_EQ(saved.value("decklinkKeyer").toString(), "None");

    // The second output starts from an empty frame, so its record can match only if loading set
    // it. Comparing whole maps also covers the keys not looked up above.
    auto other = std::make_shared<KavioVideoOutputObject>(QRectF(), false, *manager, nullptr);
    other->loadWithData(saved);
    EXPECT_EQ(other->saveData(), saved);
    EXPECT_EQ(other->warpMode(), 12);
    EXPECT_EQ(other->videoOutputType(), KavioVideoOutputTypeSyphon);
    other->removeResources();
}

TEST_F(KavioVideoOutputObjectTest, BadValuesKeepWhatWasThere)
{
    output->setWarpMode(3);
    output->setVideoOutputType(KavioVideoOutputTypeScreen);
    KavioEdgeBlendSettings blend;
    blend.rightEdgeWidth = 40;
    output->setEdgeBlendSettings(blend);
    const QByteArray corners = output->cornerCoords().data();
    output->setScreenInfo({1, 2, 3, 4});

    // The values fail in different ways: a word where a number belongs, arrays one byte short of
    // 16 and 48 or one over 32, a warp mode one past the 12 accepted above, and a type of 50.
    // Apart from the display id, the old settings have to stay.
    output->loadWithData({{"frame", "{{0, 0}, {wide, 720}}"},
                          {"screenInfo", QByteArray(15, 'x')},
                          {"edgeBlendSettings", QByteArray(47, 'x')},
                          {"cornerCoords", QByteArray(33, 'x')},
                          {"warpMode", 13},
                          {"videoOutputType", 50}});
    EXPECT_EQ(output->frame(), QRectF(0, 0, 1280, 720));
    EXPECT_EQ(output->screenInfo(), (KavioScreenInfo{1, 2, 3, 0}));  // the id is always re-found
    EXPECT_EQ(output->edgeBlendSettings().rightEdgeWidth, 40);
    EXPECT_EQ(output->cornerCoords().data(), corners);
    EXPECT_EQ(output->warpMode(), 3);
    EXPECT_EQ(output->videoOutputType(), KavioVideoOutputTypeScreen);
    // The map has no keyer, and a missing key leaves the setting as it was.
    EXPECT_EQ(output->decklinkKeyer(), "None");
}

TEST(KavioVideoOutputRecord, FrameTexts)
{
    // Spaces may be left out and numbers may be negative or fractional, but both inner pairs must
    // be there with two numbers each.
    const struct {
        const char* text;
        bool ok;
        QRectF rect;
    } cases[] = {{"{{0, 0}, {1920, 1080}}", true, {0, 0, 1920, 1080}},
                 {"{{-1280, 0.5}, {1280, 720}}", true, {-1280, 0.5, 1280, 720}},
                 {"{{0,0},{1,1}}", true, {0, 0, 1, 1}},
                 {"{0, 0, 1920, 1080}", false, {}},
                 {"{{0, 0}, {1920}}", false, {}},
                 {"", false, {}}};
    for (const auto& c : cases) {
        QRectF rect;
        EXPECT_EQ(KavioVideoOutputObject::rectFromString(c.text, rect), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rect, c.rect) << c.text;
        }
    }
}

TEST(KavioTestCard, DrawsTheGridTheCentreDiscAndTheIcon)
{
    const QImage card = KavioVideoOutputObject::drawTestCard(QSizeF(1920, 1080), 0, 0, 2);
    ASSERT_EQ(card.size(), QSize(1920, 1080));
    EXPECT_EQ(QColor(card.pixel(120, 300)), QColor(Qt::white));  // a grid column
    EXPECT_EQ(QColor(card.pixel(60, 20)).lightness(), 85);        // dark grey between lines
    // The icon reaches from x = 840 to 1080, so x = 1260 is clear of it and shows the disc itself.
    EXPECT_EQ(QColor(card.pixel(960 + 300, 540)), QColor(Qt::white));  // inside the centre disc
    // The program's icon, 240 pixels square in the middle: its blue left of its white triangle.
    const QColor icon(card.pixel(960 - 90, 540));
    EXPECT_TRUE(icon.blue() > 150 && icon.red() < 60) << icon.name().toStdString();
    EXPECT_EQ(QColor(card.pixel(960 + 5, 540)), QColor(Qt::white));
    EXPECT_TRUE(KavioVideoOutputObject::drawTestCard(QSizeF(0, 0), 0, 0, 1).isNull());
}

TEST_F(KavioVideoOutputObjectTest, TestCardIsKeptUntilTheSizeChanges)
{
    output->setVideoOutputType(KavioVideoOutputTypeSyphon);
    output->changeFrameIfNeeded(QRectF(0, 0, 64, 36));
    output->orderFront();
    // The first passes learn the view's size and then the card's own, each marking the card
    // for one more drawing.
    for (int settle = 0; settle < 3; ++settle)
        renderFrame([&] { output->renderTestCardWithEdgeBlendPaddingX(0, 0); });
    auto first = output->testCardTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 64u);
    renderFrame([&] { output->renderTestCardWithEdgeBlendPaddingX(0, 0); });
    // With the size unchanged, another pass has to give back the same texture, not an equal new
    // one.
    EXPECT_EQ(output->testCardTexture(), first);
    // A request for a card with no area must not drop the one already there.
    output->generateTestCardWithSize(QSizeF(0, 0), 0, 0);
    EXPECT_EQ(output->testCardTexture(), first);
    output->changeFrameIfNeeded(QRectF(0, 0, 32, 18));
    renderFrame([&] { output->renderTestCardWithEdgeBlendPaddingX(0, 0); });  // the view's size changes here
    renderFrame([&] { output->renderTestCardWithEdgeBlendPaddingX(0, 0); });
    EXPECT_EQ(output->testCardTexture()->width(), 32u);
}

// An output taken down a moment after it was made does not wait there for its sound buffers: its
// streamer leaves the table at once and is let go on its own queue, after the work asked of it
// before, by every hold on it.
TEST_F(KavioVideoOutputObjectTest, OutputsRemovedAtOnceLetTheirStreamersGo)
{
    const auto streamers = std::make_shared<KavioAudioStreamersManager>();
    streamers->setChannelCount(2);
    // Weak pointers let the test see the streamers go without keeping them alive itself.
    std::vector<std::weak_ptr<QVTAudioStreamer>> made;
    for (int i = 0; i < 20; ++i) {
        KavioVideoOutputObject added(QRectF(0, 0, 640, 360), false, *manager, streamers);
        made.push_back(streamers->streamerWithUUID(added.uuid()));
        ASSERT_FALSE(made.back().expired());
        streamers->setChannelMappingA({2, 1});
        streamers->setVolumeA(0.5);
        added.removeResources();
        // The table entry must be gone as soon as removeResources returns; only the streamer's own
        // end may come later.
        EXPECT_FALSE(streamers->streamerWithUUID(added.uuid()));
    }
    // The release happens in the background, so the test polls every 10 ms and stops once all are
    // gone; the 20 seconds limit only a failing run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto allGone = [&] {
        return std::all_of(made.begin(), made.end(), [](const auto& streamer) { return streamer.expired(); });
    };
    while (!allGone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(allGone());
}

}  // namespace
