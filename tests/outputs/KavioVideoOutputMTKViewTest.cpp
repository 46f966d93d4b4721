#include "OutputsTestSupport.h"

#include "FakeRenderedCue.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "Rendering/KavioMetalTransitionRenderer.h"

#include <cstring>


namespace {

using Corners = KavioVideoOutputMTKView::Corners;

// Pixels of two pictures of one size that differ at all.
int differingPixels(const std::vector<Rgba>& a, const std::vector<Rgba>& b)
{
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differing += near(a[i], b[i], 0) ? 0 : 1;
    return differing;
}

TEST(KavioProjectionMesh, VertexCountsPerWarpMode)
{
    const struct {
        long mode;
        std::size_t vertices;
    } cases[] = {{0, 6}, {1, 486}, {2, 1734}, {12, 56454}};
    for (const auto& c : cases) {
        EXPECT_EQ(KavioVideoOutputMTKView::buildMesh({}, int(c.mode * 8)).size(), c.vertices) << c.mode;
        EXPECT_EQ(KavioVideoOutputMTKView::vertexCountForWarpMode(c.mode), c.vertices) << c.mode;
    }
}

TEST(KavioProjectionMesh, GridCoversTheCornersBilinearly)
{
    const auto mesh = KavioVideoOutputMTKView::buildMesh({}, 8);
    float minX = 2, maxX = -2, minY = 2, maxY = -2;
    for (const auto& v : mesh) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x), minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        EXPECT_EQ(v.q, 1.0f);
        // Default corners: s runs with x, t against y.
        EXPECT_NEAR(v.s, (v.x + 1) / 2, 1e-5);
        EXPECT_NEAR(v.t, (1 - v.y) / 2, 1e-5);
    }
    EXPECT_EQ(minX, -1.0f);
    EXPECT_EQ(maxX, 1.0f);
    EXPECT_EQ(minY, -1.0f);
    EXPECT_EQ(maxY, 1.0f);
}

TEST(KavioProjectionMesh, PerspectiveOnlyForAConvexQuad)
{
    Corners trapezoid;
    trapezoid.topLeft = {-0.5, 1}, trapezoid.topRight = {0.5, 1};
    bool weighted = false;
    for (const auto& v : KavioVideoOutputMTKView::buildMesh(trapezoid, 0))
        weighted = weighted || std::abs(v.q - 1.0f) > 1e-3;
    EXPECT_TRUE(weighted);

    Corners bowTie;
    bowTie.topLeft = {1, 1}, bowTie.topRight = {-1, 1};
    for (const auto& v : KavioVideoOutputMTKView::buildMesh(bowTie, 0))
        EXPECT_EQ(v.q, 1.0f);
}

TEST(KavioProjectionUniforms, BytesAtTheirOffsets)
{
    KavioProjectionUniforms u;
    u.enableSpanMode = true;
    u.rows = 2, u.cols = 3, u.row = 1, u.col = 2;
    u.edgeBlendPaddingX = 100, u.edgeBlendPaddingY = 0x1234;
    u.textureWidth = 5760, u.textureHeight = 2160, u.destinationWidth = 1920, u.destinationHeight = 1080;
    u.orientation = 90, u.gamma = 1;
    u.left = {0.25f, 2.0f}, u.bottom = {0.5f, 3.0f};
    const auto bytes = u.bytes();
    EXPECT_EQ(bytes[0], 1);
    const std::vector<std::uint8_t> head(bytes.begin() + 4, bytes.begin() + 24);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 100, 0, 0x34, 0x12}));
    float orientation, bottomGamma;
    std::memcpy(&orientation, &bytes[40], 4);
    std::memcpy(&bottomGamma, &bytes[76], 4);
    EXPECT_EQ(orientation, 90.0f);
    EXPECT_EQ(bottomGamma, 3.0f);
    const auto back = KavioProjectionUniforms::fromBytes(bytes.data());
    EXPECT_EQ(back.bytes(), bytes);
}

// The projection of a red-left, blue-right picture by a 64 x 36 output, read from its drawable.
class KavioProjectionTest : public OutputsTest {
protected:
    void SetUpWithDevice() override
    {
        output = std::make_shared<KavioVideoOutputObject>(QRectF(0, 0, 64, 36), false, *manager, nullptr);
        output->setVideoOutputType(KavioVideoOutputTypeSyphon);
        output->orderFront();  // sizes the view; a frame-sharing output keeps its window hidden
    }
    void TearDown() override
    {
        if (output)
            output->removeResources();
    }

    std::vector<Rgba> project(const std::shared_ptr<GpuTexture>& picture, QSizeF atSize = {64, 36},
                              std::uint16_t paddingX = 0)
    {
        renderFrame([&] { output->renderWithTexture(picture, nullptr, false, atSize, paddingX, 0); });
        auto drawn = output->mtkView()->currentDrawableTexture();
        EXPECT_NE(drawn, nullptr);
        return drawn ? pixels(*drawn) : std::vector<Rgba>{};
    }
    static Rgba at(const std::vector<Rgba>& p, int x, int y) { return p[std::size_t(y) * 64 + std::size_t(x)]; }

    std::shared_ptr<KavioVideoOutputObject> output;
};

TEST_F(KavioProjectionTest, DefaultCornersReproduceThePicture)
{
    const auto p = project(halves(64, 36));
    EXPECT_TRUE(near(at(p, 2, 2), kRed));
    EXPECT_TRUE(near(at(p, 30, 18), kRed));
    EXPECT_TRUE(near(at(p, 34, 18), kBlue));
    EXPECT_TRUE(near(at(p, 61, 33), kBlue));
}

TEST_F(KavioProjectionTest, HalfSizeCornersLeaveABorderOfTheClearColour)
{
    KavioCornerCoords half;
    half.topLeft = {-0.5f, 0.5f}, half.topRight = {0.5f, 0.5f}, half.bottomLeft = {-0.5f, -0.5f};
    half.bottomRight = {0.5f, -0.5f};
    output->setCornerCoords(half);
    auto p = project(halves(64, 36));
    EXPECT_TRUE(near(at(p, 2, 2), kTransparent));
    EXPECT_TRUE(near(at(p, 20, 18), kRed));
    EXPECT_TRUE(near(at(p, 44, 18), kBlue));

    manager->setMatteColor({0, 1, 0, 1});
    output->setColorMatteEnabled(true);
    p = project(halves(64, 36));
    EXPECT_TRUE(near(at(p, 2, 2), {0, 255, 0, 255}));
    EXPECT_TRUE(near(at(p, 20, 18), kRed));
}

TEST_F(KavioProjectionTest, LeftEdgeBlendRampsToFull)
{
    output->setEdgeBlendEnabled(true);
    KavioEdgeBlendSettings blend;
    blend.leftEdgeWidth = 16;
    output->setEdgeBlendSettings(blend);
    const auto p = project(solid(64, 36, kRed));
    EXPECT_NEAR(at(p, 8, 18).r, 128, 12);
    EXPECT_TRUE(near(at(p, 32, 18), kRed));
    EXPECT_LT(at(p, 1, 18).r, 30);
}

TEST_F(KavioProjectionTest, SpanCellShowsItsShareAndOrientationTurnsIt)
{
    output->setEnableSpanMode(true);
    output->setScreenSpan({1, 2});
    output->setScreenLocation({0, 1});
    // The whole picture is 128 x 36: the second cell is its blue right half.
    auto p = project(halves(128, 36));
    EXPECT_TRUE(near(at(p, 4, 18), kBlue));
    EXPECT_TRUE(near(at(p, 60, 18), kBlue));
    // Shifted left by a 32-pixel blend padding, the cell starts inside the red half.
    p = project(halves(128, 36), {64, 36}, 32);
    EXPECT_TRUE(near(at(p, 4, 18), kRed));
    EXPECT_TRUE(near(at(p, 60, 18), kBlue));

    output->setEnableSpanMode(false);
    output->setOrientation(180);
    p = project(halves(64, 36));
    EXPECT_TRUE(near(at(p, 4, 18), kBlue));
    EXPECT_TRUE(near(at(p, 60, 18), kRed));
}

TEST_F(KavioProjectionTest, TheHandOverCopiesTheFrameForTheSink)
{
    project(halves(64, 36));
    auto copy = output->outputTexture();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width(), 64u);
    EXPECT_TRUE(near(pixel(*copy, 4, 18), kRed));
    EXPECT_TRUE(near(pixel(*copy, 60, 18), kBlue));
}

// A picture shown as it is is drawn with the plain quad instead of the projection's arithmetic:
// every pixel must come out as the projection makes it, alpha included (the pass's blending
// squares a translucent picture's alpha, so a plain copy would not do). Orientation 360 turns
// nothing but is not the plain case: it forces the projection for the comparison.
TEST_F(KavioProjectionTest, APictureShownAsItIsGetsExactlyThePixelsOfTheProjection)
{
    const auto translucent = filled(64, 36, [](std::uint32_t x, std::uint32_t y) {
        const int a = int((x * 4 + y * 3) % 256);
        return Rgba{std::min(a, int(x) * 4), std::min(a, int(y) * 7), a / 2, a};
    });
    const auto overlay = solid(64, 36, {0, 40, 0, 80});
    manager->setMatteColor({0, 0.5, 1, 1});
    struct Case {
        const char* name;
        std::int32_t type;
        bool matte;
        bool overlaid;
    };
    for (const Case& c : {Case{"frame sharing", KavioVideoOutputTypeSyphon, false, false},
                          Case{"frame sharing over the matte", KavioVideoOutputTypeSyphon, true, false},
                          Case{"frame sharing with an overlay", KavioVideoOutputTypeSyphon, false, true},
                          Case{"window over the matte", KavioVideoOutputTypeScreen, true, false}}) {
        output->setVideoOutputType(c.type);
        output->setColorMatteEnabled(c.matte);
        std::vector<Rgba> drawn[2];
        for (const int forced : {0, 1}) {
            output->setOrientation(forced ? 360 : 0);
            renderFrame([&] { output->renderWithTexture(translucent, c.overlaid ? overlay : nullptr, false, {64, 36}, 0, 0); });
            const auto texture = output->mtkView()->currentDrawableTexture();
            ASSERT_NE(texture, nullptr) << c.name;
            ASSERT_NE(texture, translucent) << c.name;
            drawn[forced] = pixels(*texture);
        }
        ASSERT_EQ(drawn[0].size(), drawn[1].size());
        EXPECT_EQ(differingPixels(drawn[0], drawn[1]), 0) << c.name;
        // Alpha 211 blended over the clear colour: 211 x 211 / 255, not the picture's own.
        EXPECT_FALSE(near(drawn[0][17 * 64 + 40], pixel(*translucent, 40, 17), 0)) << c.name;
    }
    output->setOrientation(0);
}

// A frame-sharing output takes a picture known opaque as it is: no pass of its own, the same
// pixels handed on as the projection gives. A picture not said to be opaque, or written since,
// still gets the pass.
TEST_F(KavioProjectionTest, AnOpaquePictureIsHandedOnAsItIsWithThePixelsOfTheProjection)
{
    const auto picture = filled(64, 36, [](std::uint32_t x, std::uint32_t y) {
        return Rgba{int(x) * 4, int(y) * 7, int((x * 3 + y * 5) % 256), 255};
    });
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(64) * 36 * 4);
    ASSERT_TRUE(picture->getBytes(bytes->data(), 64 * 4, {0, 0, 64, 36}));
    const struct {
        const char* name;
        bool said;
        bool writtenSince;
        bool asIs;
    } cases[] = {{"known opaque", true, false, true},
                 {"not said to be opaque", false, false, false},
                 {"written since", true, true, false}};
    for (const auto& c : cases) {
        std::vector<Rgba> handedOn[2];
        for (const int forced : {0, 1}) {
            output->setOrientation(forced ? 360 : 0);
            picture->forgetOpaque();
            if (c.said)
                picture->markOpaque();
            if (c.writtenSince) {
                ASSERT_TRUE(picture->replaceRegion({0, 0, 64, 36}, bytes->data(), 64 * 4, bytes));
            }
            renderFrame([&] { output->renderWithTexture(picture, nullptr, false, {64, 36}, 0, 0); });
            EXPECT_EQ(output->mtkView()->currentDrawableTexture() == picture, c.asIs && !forced) << c.name;
            const auto copy = output->outputTexture();
            ASSERT_NE(copy, nullptr) << c.name;
            handedOn[forced] = pixels(*copy);
        }
        ASSERT_EQ(handedOn[0].size(), handedOn[1].size());
        EXPECT_EQ(differingPixels(handedOn[0], handedOn[1]), 0) << c.name;
    }
    output->setOrientation(0);
}

// A window whose projection would copy the picture pixel for pixel shows the picture itself;
// any setting that moves, turns, fades or fits it, or a picture of another size, needs the pass.
TEST(KavioProjectionPlainCase, OnlyTheUntouchedProjectionOfAPictureOfTheDrawablesSize)
{
    KavioProjectionUniforms plain;
    plain.textureWidth = 1920, plain.textureHeight = 1080, plain.destinationWidth = 1920, plain.destinationHeight = 1080;
    const QSize size(1920, 1080);
    EXPECT_TRUE(KavioVideoOutputMTKView::showsPictureAsIs({}, plain, size, size));
    plain.destinationWidth = 1280, plain.destinationHeight = 720;  // the same aspect
    EXPECT_TRUE(KavioVideoOutputMTKView::showsPictureAsIs({}, plain, size, size));

    Corners moved;
    moved.topLeft = {-0.9, 1};
    EXPECT_FALSE(KavioVideoOutputMTKView::showsPictureAsIs(moved, plain, size, size));
    const std::vector<std::function<void(KavioProjectionUniforms&)>> changes{
        [](KavioProjectionUniforms& u) { u.enableSpanMode = true; },
        [](KavioProjectionUniforms& u) { u.orientation = 180; },
        [](KavioProjectionUniforms& u) { u.left.blending = 0.1f; },
        [](KavioProjectionUniforms& u) { u.bottom.blending = 0.1f; },
        [](KavioProjectionUniforms& u) { u.edgeBlendPaddingX = 4; },
        [](KavioProjectionUniforms& u) { u.destinationWidth = 1440; },  // 4:3 screen: pillarbox
        [](KavioProjectionUniforms& u) { u.textureWidth = 3840; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        KavioProjectionUniforms u = plain;
        changes[i](u);
        EXPECT_FALSE(KavioVideoOutputMTKView::showsPictureAsIs({}, u, size, size)) << "change " << i;
    }
    EXPECT_FALSE(KavioVideoOutputMTKView::showsPictureAsIs({}, plain, QSize(1280, 720), size));
    EXPECT_FALSE(KavioVideoOutputMTKView::showsPictureAsIs({}, plain, size, QSize(1280, 720)));
    EXPECT_FALSE(KavioVideoOutputMTKView::showsPictureAsIs({}, plain, QSize(), QSize()));
}

// A screen output and a frame-sharing output fed one frame composed by a dissolve half way from
// red to blue: the window shows the mix (the composed picture itself, no pass of its own), the
// frame-sharing copy for its sink holds it too; a matte or moved corners bring the pass back.
class KavioTwoOutputsTest : public OutputsTest {
protected:
    void SetUpWithDevice() override
    {
        window = std::make_shared<KavioVideoOutputObject>(QRectF(0, 0, 64, 36), false, *manager, nullptr);
        sharing = std::make_shared<KavioVideoOutputObject>(QRectF(0, 0, 64, 36), false, *manager, nullptr);
        window->setVideoOutputType(KavioVideoOutputTypeScreen);
        sharing->setVideoOutputType(KavioVideoOutputTypeSyphon);
        window->orderFront();
        sharing->orderFront();
        from = std::make_shared<FakeRenderedCue>(solid(64, 36, kRed));
        to = std::make_shared<FakeRenderedCue>(solid(64, 36, kBlue));
        dissolve = std::make_unique<KavioMetalTransitionRenderer>(QSizeF(64, 36), false, KavioTransitionTypeDissolve,
                                                                  *manager);
        dissolve->setSourceItem(from);
        dissolve->setDestinationItem(to);
        dissolve->setProgress(0.5f);
    }
    void TearDown() override
    {
        for (const auto& output : {window, sharing})
            if (output)
                output->removeResources();
    }
    void composeAndOutput()
    {
        renderFrame([&] {
            dissolve->render();
            for (const auto& output : {window, sharing}) {
                output->renderWithTexture(dissolve->texture(), nullptr, false, {64, 36}, 0, 0);
                output->mtkView()->presentDrawable();
            }
        });
    }

    std::shared_ptr<KavioVideoOutputObject> window, sharing;
    std::shared_ptr<FakeRenderedCue> from, to;
    std::unique_ptr<KavioMetalTransitionRenderer> dissolve;
};

TEST_F(KavioTwoOutputsTest, BothCarryTheComposedPictureWithADissolveInProgress)
{
    const Rgba mix{128, 0, 128, 255};
    composeAndOutput();
    auto shown = window->mtkView()->currentDrawableTexture();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, dissolve->texture());
    EXPECT_TRUE(near(pixel(*shown, 4, 4), mix, 3));
    EXPECT_TRUE(near(pixel(*shown, 60, 32), mix, 3));
    auto shared = sharing->outputTexture();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(near(pixel(*shared, 4, 4), mix, 3));
    EXPECT_TRUE(near(pixel(*shared, 60, 32), mix, 3));

    // Half-size corners: the window's own pass, the clear colour round the mix.
    KavioCornerCoords half;
    half.topLeft = {-0.5f, 0.5f}, half.topRight = {0.5f, 0.5f}, half.bottomLeft = {-0.5f, -0.5f};
    half.bottomRight = {0.5f, -0.5f};
    window->setCornerCoords(half);
    composeAndOutput();
    shown = window->mtkView()->currentDrawableTexture();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, dissolve->texture());
    EXPECT_TRUE(near(pixel(*shown, 2, 2), kTransparent));
    EXPECT_TRUE(near(pixel(*shown, 32, 18), mix, 3));

    // The matte behind the picture: the pass again, even with the corners back.
    window->setCornerCoords({});
    manager->setMatteColor({0, 1, 0, 1});
    window->setColorMatteEnabled(true);
    composeAndOutput();
    shown = window->mtkView()->currentDrawableTexture();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, dissolve->texture());
    EXPECT_TRUE(near(pixel(*shown, 32, 18), mix, 3));
}

}  // namespace
