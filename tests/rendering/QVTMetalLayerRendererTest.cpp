// The layer renderer on real OpenGL: where the picture lands in the layer, what the colour
// settings do to it, and YCbCr sources converted to RGB.

#include "FakeRenderedCue.h"
#include "RenderingTestSupport.h"
#include "Rendering/KavioMetalTransitionRenderer.h"
#include "Rendering/QVTMetalLayerRenderer.h"

#include "PixelPacking.h"

#include <gtest/gtest.h>

namespace {

constexpr Rgba kGreen{0, 255, 0, 255};

class QVTMetalLayerRendererTest : public RenderingTest {
protected:
    std::unique_ptr<QVTMetalLayerRenderer> renderer(QSizeF size, bool yuv = false, bool highBitDepth = false,
                                                    bool deinterlace = false)
    {
        return std::make_unique<QVTMetalLayerRenderer>(size, yuv, highBitDepth, false, deinterlace, *manager);
    }

    void render(QVTMetalLayerRenderer& layer, const std::shared_ptr<GpuTexture>& source, const QVTLayerSettings& settings)
    {
        frame([&] { layer.renderWithTexture(source, settings); });
    }

    // A '2vuy' picture of one colour: Cb Y Cr Y per texel, two pixels a texel.
    std::shared_ptr<GpuTexture> yuv422(std::uint32_t width, std::uint32_t height, int y, int cb, int cr)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < width / 2 * height; ++i)
            bytes.insert(bytes.end(), {std::uint8_t(cb), std::uint8_t(y), std::uint8_t(cr), std::uint8_t(y)});
        return texture(GpuPixelFormat::RGBA8Unorm, width / 2, height, bytes);
    }
};

struct Probe {
    std::uint32_t x, y;
    bool source;  // the source's colour, else transparent
};

struct GeometryCase {
    const char* name;
    std::uint32_t sourceWidth, sourceHeight;
    QVTLayerSettings settings;
    std::vector<Probe> probes;
};

QVTLayerSettings with(void (*change)(QVTLayerSettings&))
{
    QVTLayerSettings s;
    change(s);
    return s;
}

TEST_F(QVTMetalLayerRendererTest, PlacesThePictureInTheLayer)
{
    const std::vector<GeometryCase> cases = {
        {"fit of a tall source is pillarboxed", 108, 192, {}, {{10, 54, false}, {96, 54, true}, {180, 54, false}}},
        {"fill covers the first and last rows", 108, 192, with([](auto& s) { s.sizingMode = 1; }),
         {{96, 0, true}, {96, 107, true}, {10, 54, true}}},
        {"native size sits in the centre quarter", 96, 54, with([](auto& s) { s.sizingMode = 3; }),
         {{50, 30, true}, {140, 78, true}, {40, 20, false}, {150, 90, false}}},
        {"native size at origin 1 sits in the top-left quarter", 96, 54,
         with([](auto& s) { s.sizingMode = 3, s.transformOrigin = 1; }),
         {{1, 1, true}, {90, 50, true}, {100, 60, false}, {50, 80, false}}},
        {"scale 0.5 at origin 1 keeps the top-left corner", 192, 108,
         with([](auto& s) { s.scaleX = s.scaleY = 0.5f, s.transformOrigin = 1; }),
         {{10, 10, true}, {100, 60, false}}},
        {"translation (0.5, 0) moves right by half the layer", 192, 108, with([](auto& s) { s.translationX = 0.5f; }),
         {{90, 54, false}, {100, 54, true}, {190, 54, true}}},
        {"crop top 0.5 clears a quarter of the rows", 192, 108, with([](auto& s) { s.cropTop = 0.5f; }),
         {{96, 0, false}, {96, 26, false}, {96, 27, true}, {96, 107, true}}},
        {"crop left and right", 192, 108, with([](auto& s) { s.cropLeft = 0.5f, s.cropRight = 0.5f; }),
         {{47, 54, false}, {48, 54, true}, {143, 54, true}, {144, 54, false}}},
    };
    auto layer = renderer({192, 108});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render(*layer, solid(c.sourceWidth, c.sourceHeight, kGreen), c.settings);
        const auto out = pixels(*layer->texture());
        for (const Probe& p : c.probes)
            EXPECT_TRUE(near(out[p.y * 192 + p.x], p.source ? kGreen : kTransparent)) << "at " << p.x << ", " << p.y;
    }
}

TEST_F(QVTMetalLayerRendererTest, RotationTurnsClockwiseInSquarePixels)
{
    auto layer = renderer({192, 108});
    auto redLeftBlueRight = filled(192, 108, [](std::uint32_t x, std::uint32_t) { return x < 96 ? kRed : kBlue; });
    QVTLayerSettings settings;
    settings.rotation = 90;
    render(*layer, redLeftBlueRight, settings);
    const auto out = pixels(*layer->texture());
    EXPECT_TRUE(near(out[10 * 192 + 96], kRed));
    EXPECT_TRUE(near(out[100 * 192 + 96], kBlue));
    // Not squashed: the turned picture is 108 pixels wide, centred.
    EXPECT_TRUE(near(out[54 * 192 + 40], kTransparent));
    EXPECT_TRUE(near(out[54 * 192 + 60], kBlue));
}

TEST_F(QVTMetalLayerRendererTest, AFlippedLayerShowsTheSourceUpsideDown)
{
    QVTMetalLayerRenderer flipped({8, 8}, false, false, true, false, *manager);
    auto redTopBlueBottom = filled(8, 8, [](std::uint32_t, std::uint32_t y) { return y < 4 ? kRed : kBlue; });
    render(flipped, redTopBlueBottom, {});
    EXPECT_TRUE(near(pixel(*flipped.texture(), 4, 1), kBlue));
    EXPECT_TRUE(near(pixel(*flipped.texture(), 4, 6), kRed));
}

TEST_F(QVTMetalLayerRendererTest, ColourSettingsOnStraightColour)
{
    struct Case {
        const char* name;
        void (*change)(QVTLayerSettings&);
        Rgba expected;
    };
    const Case cases[] = {
        {"neutral", [](QVTLayerSettings&) {}, {128, 64, 191, 255}},
        {"brightness 0.2", [](QVTLayerSettings& s) { s.brightness = 0.2f; }, {179, 115, 242, 255}},
        {"contrast 0.5", [](QVTLayerSettings& s) { s.contrast = 0.5f; }, {128, 32, 223, 255}},
        {"saturation 0", [](QVTLayerSettings& s) { s.saturation = 0; }, {87, 87, 87, 255}},
        {"saturation 2", [](QVTLayerSettings& s) { s.saturation = 2; }, {169, 41, 255, 255}},
        {"hue 1", [](QVTLayerSettings& s) { s.hue = 1; }, {127, 191, 64, 255}},
        {"opacity 0.5 premultiplies", [](QVTLayerSettings& s) { s.opacity = 0.5f; }, {64, 32, 96, 128}},
        {"vibrance -1 pulls towards grey by what the colour lacks of full spread",
         [](QVTLayerSettings& s) { s.vibrance = -1; }, {107, 75, 139, 255}},
    };
    auto layer = renderer({4, 4});
    auto source = solid(4, 4, {128, 64, 191, 255});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render(*layer, source, with(c.change));
        EXPECT_TRUE(near(pixel(*layer->texture(), 2, 2), c.expected));
    }
}

TEST_F(QVTMetalLayerRendererTest, ConvertsYCbCrToRGB)
{
    struct Case {
        const char* name;
        int y, cb, cr;
        std::int32_t colorspace;
        Rgba expected;
    };
    const Case cases[] = {
        {"video white", 235, 128, 128, 0, {255, 255, 255, 255}},
        {"video black", 16, 128, 128, 0, {0, 0, 0, 255}},
        {"BT.709 red", 51, 109, 212, 0, {191, 0, 0, 255}},
        {"BT.2020 reads the same bytes redder", 51, 109, 212, 1, {255, 0, 0, 255}},
        // An unknown code keeps the matrix of the frame before.
        {"unknown colour space after BT.2020", 51, 109, 212, 2, {255, 0, 0, 255}},
    };
    auto layer = renderer({4, 2}, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVTLayerSettings settings;
        settings.sizingMode = 2;
        settings.colorspace = c.colorspace;
        render(*layer, yuv422(4, 2, c.y, c.cb, c.cr), settings);
        EXPECT_TRUE(near(pixel(*layer->texture(), 1, 1), c.expected, 3));
    }
    EXPECT_EQ(layer->inputSize(), QSizeF(4, 2)) << "two pixels a texel";

    // A recorded input size is made at the next frame, which then follows its own size.
    layer->setInputSize({16, 8});
    EXPECT_EQ(layer->inputSize(), QSizeF(4, 2));
    render(*layer, yuv422(4, 2, 235, 128, 128), {});
    EXPECT_EQ(layer->inputSize(), QSizeF(4, 2));
}

TEST_F(QVTMetalLayerRendererTest, UnknownColourSpaceOnTheFirstFrameUsesBT709)
{
    auto layer = renderer({4, 2}, true);
    QVTLayerSettings settings;
    settings.colorspace = 7;
    render(*layer, yuv422(4, 2, 51, 109, 212), settings);
    EXPECT_TRUE(near(pixel(*layer->texture(), 1, 1), {191, 0, 0, 255}, 3));
}

TEST_F(QVTMetalLayerRendererTest, V210SourceSixPixelsATexel)
{
    // A 1920-wide frame: video white left of x 960, BT.709 red (10-bit) right of it.
    constexpr int kWidth = 1920;
    std::vector<std::uint16_t> y(kWidth), cb(kWidth / 2), cr(kWidth / 2);
    for (int x = 0; x < kWidth; ++x)
        y[std::size_t(x)] = x >= 960 ? 204 : 940;
    for (int x = 0; x < kWidth / 2; ++x) {
        cb[std::size_t(x)] = x >= 480 ? 436 : 512;
        cr[std::size_t(x)] = x >= 480 ? 848 : 512;
    }
    std::vector<std::uint8_t> row(std::size_t(kWidth / 6) * 16);
    PixelPacking::packV210Row(y.data(), cb.data(), cr.data(), kWidth, row.data());
    std::vector<std::uint8_t> bytes;
    for (int line = 0; line < 2; ++line)
        bytes.insert(bytes.end(), row.begin(), row.end());
    auto slot = texture(GpuPixelFormat::RGBA32Uint, kWidth / 6, 2, bytes);
    ASSERT_EQ(slot->width(), 320u);

    auto layer = renderer({192, 2}, true, true);
    QVTLayerSettings settings;
    settings.sizingMode = 2;
    render(*layer, slot, settings);
    EXPECT_EQ(layer->inputSize(), QSizeF(1920, 2));
    EXPECT_TRUE(near(pixel(*layer->texture(), 10, 1), {255, 255, 255, 255}, 3));
    EXPECT_TRUE(near(pixel(*layer->texture(), 150, 1), {191, 0, 0, 255}, 3));
}

TEST_F(QVTMetalLayerRendererTest, DeinterlaceAveragesEachLineWithItsFieldNeighbour)
{
    auto layer = renderer({2, 4}, false, false, true);
    auto lines = filled(2, 4, [](std::uint32_t, std::uint32_t y) { return y % 2 == 0 ? kRed : kBlue; });
    QVTLayerSettings settings;
    settings.sizingMode = 2;
    render(*layer, lines, settings);
    for (std::uint32_t row = 0; row < 4; ++row)
        EXPECT_TRUE(near(pixel(*layer->texture(), 0, row), {128, 0, 128, 255})) << "row " << row;
}

TEST_F(QVTMetalLayerRendererTest, NewSizeIsBlankUntilRenderedAndBadSizesAreRefused)
{
    auto layer = renderer({64, 36});
    EXPECT_TRUE(layer->textureIsBlank());
    auto source = solid(8, 8, kGreen);
    render(*layer, source, {});
    EXPECT_FALSE(layer->textureIsBlank());

    layer->setRenderSize({0, 36});
    layer->setRenderSize({20000, 36});
    EXPECT_EQ(layer->renderSize(), QSizeF(64, 36));
    EXPECT_FALSE(layer->textureIsBlank());

    layer->setRenderSize({32, 18});
    EXPECT_TRUE(layer->textureIsBlank());
    EXPECT_EQ(layer->texture()->width(), 64u) << "the texture is remade at the next frame";
    render(*layer, source, {});
    EXPECT_EQ(layer->texture()->width(), 32u);
    EXPECT_FALSE(layer->textureIsBlank());

    // A missing source leaves the last picture.
    render(*layer, nullptr, {});
    EXPECT_TRUE(near(pixel(*layer->texture(), 16, 9), kGreen));
    layer->clearTexture();
    EXPECT_TRUE(near(pixel(*layer->texture(), 16, 9), kTransparent));
}

// An opaque source (a cue without alpha) shown as it is needs no target of its own: an RGB
// picture is the layer itself when its owner keeps it unchanged, else it is copied into the
// layer; a packed YCbCr one is converted straight into it. The pictures must be exactly those
// of the passes they replace, for that case and every setting that still takes them, and
// through a dissolve half way. Each case renders as a source that may have alpha (always
// drawn), as an opaque one, and as an opaque one kept unchanged, in renderers of their own.
TEST_F(QVTMetalLayerRendererTest, AnOpaqueSourceShownAsItIsGivesExactlyThePixelsOfTheDraw)
{
    const auto gradient = [this](int shift) {
        return filled(192, 108, [shift](std::uint32_t x, std::uint32_t y) {
            return Rgba{int((x + std::uint32_t(shift)) % 256), int(y * 2 % 256), int((x * 3 + y) % 256), 255};
        });
    };
    const auto source = gradient(0), other = gradient(77);
    // '2vuy': Cb Y0 Cr Y1 a texel, every value varying across the picture.
    std::vector<std::uint8_t> packed;
    for (std::uint32_t y = 0; y < 108; ++y)
        for (std::uint32_t x = 0; x < 96; ++x)
            packed.insert(packed.end(), {std::uint8_t(16 + (x * 2) % 224), std::uint8_t(16 + (x + y) % 219),
                                         std::uint8_t(16 + (y * 2) % 224), std::uint8_t(16 + (x * 3 + y) % 219)});
    const auto yuv = texture(GpuPixelFormat::RGBA8Unorm, 96, 108, packed);
    const auto count = [](const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
        int differing = a.size() == b.size() ? 0 : -1;
        for (std::size_t i = 0; differing >= 0 && i < a.size(); ++i)
            differing += near(a[i], b[i], 0) ? 0 : 1;
        return differing;
    };
    struct Source {
        const char* name;
        std::shared_ptr<GpuTexture> texture;
        bool yuv, deinterlace;
    };
    struct Case {
        const char* name;
        void (*change)(QVTLayerSettings&);
    };
    const Case cases[] = {
        {"as it is", [](QVTLayerSettings&) {}},
        {"cropped", [](QVTLayerSettings& s) { s.cropLeft = 0.25f; }},
        {"coloured", [](QVTLayerSettings& s) { s.brightness = 0.1f, s.saturation = 0.5f; }},
        {"faded", [](QVTLayerSettings& s) { s.opacity = 0.5f; }},
        {"scaled and moved", [](QVTLayerSettings& s) { s.scaleX = 0.5f, s.translationY = 0.25f; }},
    };
    for (const Source& from : {Source{"RGB", source, false, false}, Source{"2vuy", yuv, true, false},
                               Source{"2vuy deinterlaced", yuv, true, true}})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(from.name) + ", " + c.name);
            std::vector<Rgba> layers[3];
            for (const int way : {0, 1, 2}) {
                QVTLayerSettings settings = with(c.change);
                settings.sourceHasAlpha = way == 0;
                settings.sourceStaysUnchanged = way == 2;
                auto layer = renderer({192, 108}, from.yuv, false, from.deinterlace);
                render(*layer, from.texture, settings);
                layers[way] = pixels(*layer->texture());
                // Converted straight into the layer, a picture leaves the intermediate texture unmade.
                if (from.yuv) {
                    EXPECT_EQ(layer->inputSize().isEmpty(), way > 0 && c.change == cases[0].change);
                }
            }
            EXPECT_EQ(count(layers[0], layers[1]), 0);
            EXPECT_EQ(count(layers[0], layers[2]), 0);
            if (!from.yuv && c.change == cases[0].change) {
                EXPECT_EQ(count(layers[0], pixels(*source)), 0);
            }
        }

    std::vector<Rgba> dissolved[3];
    for (const int way : {0, 1, 2}) {
        QVTLayerSettings settings;
        settings.sourceHasAlpha = way == 0;
        settings.sourceStaysUnchanged = way == 2;
        auto from = renderer({192, 108}), to = renderer({192, 108});
        KavioMetalTransitionRenderer dissolve({192, 108}, false, KavioTransitionTypeDissolve, *manager);
        dissolve.setProgress(0.5f);
        // The transition holds its cues weakly.
        std::shared_ptr<FakeRenderedCue> outgoing, incoming;
        frame([&] {
            from->renderWithTexture(source, settings);
            to->renderWithTexture(other, settings);
            outgoing = std::make_shared<FakeRenderedCue>(from->texture());
            incoming = std::make_shared<FakeRenderedCue>(to->texture());
            dissolve.setSourceItem(outgoing);
            dissolve.setDestinationItem(incoming);
            dissolve.render();
        });
        dissolved[way] = pixels(*dissolve.texture());
    }
    EXPECT_EQ(count(dissolved[0], dissolved[1]), 0);
    EXPECT_EQ(count(dissolved[0], dissolved[2]), 0);
    // Half way from red 10 to red 87 at (10, 54); green and blue the same in both.
    EXPECT_TRUE(near(dissolved[1][54 * 192 + 10], {48, 108, 84, 255}, 1));
}

// What an output may take as opaque (and copy rather than blend over its clear target): a layer
// every pixel of which is a pixel of an opaque picture, and a transition between two such. A
// source with alpha, a faded, cropped or scaled picture, or planes with alpha are never said to
// be, and a layer said to be opaque stops being so when a later frame draws it otherwise.
TEST_F(QVTMetalLayerRendererTest, OnlyAPictureWhosePixelsAreAllOpaqueIsSaidToBe)
{
    const auto picture = solid(64, 36, {200, 100, 50, 255});
    // 4:2:0 8-bit planes of one colour, with an alpha plane when asked.
    const auto planes = [this](bool alpha) {
        QVTPlaneTextures made;
        made.layout.count = alpha ? 4 : 3;
        made.layout.hasAlpha = alpha;
        made.layout.chromaShiftX = made.layout.chromaShiftY = 1;
        made.layout.matrix = MediaColorMatrix::ITU_R_709;
        for (int i = 0; i < made.layout.count; ++i) {
            const bool chroma = i == 1 || i == 2;
            const std::uint32_t w = chroma ? 32 : 64, h = chroma ? 18 : 36;
            made.textures[i] = texture(GpuPixelFormat::R8Unorm, w, h, std::vector<std::uint8_t>(w * h, chroma ? 128 : 180));
        }
        return made;
    };
    const struct {
        const char* name;
        bool planes, alpha;
        void (*change)(QVTLayerSettings&);
        bool opaque;
    } cases[] = {
        {"opaque picture as it is", false, false, [](QVTLayerSettings&) {}, true},
        {"picture with alpha", false, true, [](QVTLayerSettings&) {}, false},
        {"faded", false, false, [](QVTLayerSettings& s) { s.opacity = 0.5f; }, false},
        {"cropped", false, false, [](QVTLayerSettings& s) { s.cropLeft = 0.25f; }, false},
        {"scaled", false, false, [](QVTLayerSettings& s) { s.scaleX = 0.5f; }, false},
        {"planes as they are", true, false, [](QVTLayerSettings&) {}, true},
        {"planes with alpha", true, true, [](QVTLayerSettings&) {}, false},
        {"planes scaled", true, false, [](QVTLayerSettings& s) { s.scaleY = 0.5f; }, false},
    };
    const auto show = [&](QVTMetalLayerRenderer& layer, const auto& c, bool stays) {
        QVTLayerSettings settings = with(c.change);
        settings.sourceHasAlpha = c.alpha;
        settings.sourceStaysUnchanged = stays;
        frame([&] {
            if (c.planes)
                layer.renderWithPlanes(planes(c.alpha), settings);
            else
                layer.renderWithTexture(picture, settings);
        });
    };
    for (const auto& c : cases)
        for (const bool stays : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stays ? ", source unchanged" : ""));
            picture->forgetOpaque();
            auto layer = renderer({64, 36});
            show(*layer, c, stays);
            ASSERT_NE(layer->texture(), nullptr);
            EXPECT_EQ(layer->texture()->isKnownOpaque(), c.opaque);
            // The same layer's next frame, faded.
            show(*layer, cases[2], stays);
            EXPECT_FALSE(layer->texture()->isKnownOpaque());
        }

    // A dissolve is opaque when both its pictures are.
    for (const bool fadedIncoming : {false, true}) {
        SCOPED_TRACE(fadedIncoming ? "into a faded layer" : "between opaque layers");
        auto from = renderer({64, 36}), to = renderer({64, 36});
        KavioMetalTransitionRenderer dissolve({64, 36}, false, KavioTransitionTypeDissolve, *manager);
        dissolve.setProgress(0.5f);
        std::shared_ptr<FakeRenderedCue> outgoing, incoming;
        show(*from, cases[5], false);
        show(*to, cases[fadedIncoming ? 2 : 5], false);
        frame([&] {
            outgoing = std::make_shared<FakeRenderedCue>(from->texture());
            incoming = std::make_shared<FakeRenderedCue>(to->texture());
            dissolve.setSourceItem(outgoing);
            dissolve.setDestinationItem(incoming);
            dissolve.render();
        });
        ASSERT_NE(dissolve.texture(), nullptr);
        EXPECT_EQ(dissolve.texture()->isKnownOpaque(), !fadedIncoming);
    }
}

// A layer showing its source has no picture of its own: clearing it blanks a texture of the
// layer's, never the source, which others may show too.
TEST_F(QVTMetalLayerRendererTest, ClearingALayerThatShowsItsSourceLeavesTheSource)
{
    auto layer = renderer({8, 8});
    const auto source = solid(8, 8, kGreen);
    QVTLayerSettings kept;
    kept.sourceHasAlpha = false;
    kept.sourceStaysUnchanged = true;
    render(*layer, source, kept);
    EXPECT_TRUE(near(pixel(*layer->texture(), 4, 4), kGreen));
    layer->clearTexture();
    EXPECT_TRUE(near(pixel(*layer->texture(), 4, 4), kTransparent));
    EXPECT_TRUE(near(pixel(*source, 4, 4), kGreen));
    render(*layer, source, kept);
    EXPECT_TRUE(near(pixel(*layer->texture(), 4, 4), kGreen));
}

TEST(QVTMetalLayerRendererRecords, PixelConversionTablesAreHalfFloatsColumnByColumn)
{
    std::uint8_t record[32];
    ASSERT_TRUE(QVTMetalLayerRenderer::pixelConversionRecord(0, record));
    // 1.1640625 is 0x3CA8; -0.96923828125 is 0xBBC1; the fourth group is zero.
    EXPECT_EQ(record[0] | record[1] << 8, 0x3CA8);
    EXPECT_EQ(record[6] | record[7] << 8, 0xBBC1);
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(record[i], 0);
    EXPECT_FALSE(QVTMetalLayerRenderer::pixelConversionRecord(2, record));
}

// The clear before a layer's draw is skipped only when the placed picture covers every pixel;
// the colour adjustments are left out only when each is neutral as the shader would see it.
TEST(QVTMetalLayerRendererRecords, CoverageAndNeutralColourDecideWhatTheDrawMaySkip)
{
    struct Case {
        const char* name;
        double sourceWidth, sourceHeight;
        void (*change)(QVTLayerSettings&);
        bool covers;
    };
    const Case cases[] = {
        {"same aspect, fit", 1920, 1080, [](QVTLayerSettings&) {}, true},
        {"taller source, fit: pillarboxed", 1080, 1920, [](QVTLayerSettings&) {}, false},
        {"taller source, fill", 1080, 1920, [](QVTLayerSettings& s) { s.sizingMode = 1; }, true},
        {"scaled up 1.2", 1920, 1080, [](QVTLayerSettings& s) { s.scaleX = s.scaleY = 1.2f; }, true},
        {"scaled down 0.99", 1920, 1080, [](QVTLayerSettings& s) { s.scaleX = 0.99f; }, false},
        {"moved by a tenth", 1920, 1080, [](QVTLayerSettings& s) { s.translationX = 0.1f; }, false},
        {"turned 1 degree", 1920, 1080, [](QVTLayerSettings& s) { s.rotation = 1; }, false},
        {"turned 180 degrees", 1920, 1080, [](QVTLayerSettings& s) { s.rotation = 180; }, true},
        {"scale 0", 1920, 1080, [](QVTLayerSettings& s) { s.scaleX = 0; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = QVTMetalLayerRenderer::transformMatrix(c.sourceWidth, c.sourceHeight, 1920, 1080, with(c.change));
        EXPECT_EQ(QVTMetalLayerRenderer::coversLayer(m, 1920, 1080), c.covers);
    }

    EXPECT_TRUE(QVTMetalLayerRenderer::hasNeutralColor({}));
    for (auto change : {+[](QVTLayerSettings& s) { s.brightness = 0.01f; }, +[](QVTLayerSettings& s) { s.contrast = -0.01f; },
                        +[](QVTLayerSettings& s) { s.hue = 0.01f; }, +[](QVTLayerSettings& s) { s.vibrance = 0.01f; },
                        +[](QVTLayerSettings& s) { s.saturation = 0.99f; }})
        EXPECT_FALSE(QVTMetalLayerRenderer::hasNeutralColor(with(change)));
    // Below what a 16-bit float holds, and minus zero, count as zero.
    EXPECT_TRUE(QVTMetalLayerRenderer::hasNeutralColor(with([](QVTLayerSettings& s) { s.brightness = -0.0f, s.hue = 1e-9f; })));
}

}  // namespace
