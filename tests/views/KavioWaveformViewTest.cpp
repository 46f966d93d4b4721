// The waveform strip's drawing: channel lines, dimmed areas, status texts and boxes.

#include "ViewsTestSupport.h"

#include "Shell/KavioWaveformStripOutlet.h"
#include "Views/KavioWaveformView.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QColor kLine = QColor::fromRgbF(0.1f, 0.1f, 0.1f);

struct StripFixture {
    KavioWaveformView strip;
    explicit StripFixture(int width = 400, int height = 100)
    {
        strip.resize(width, height);
        ViewsTest::darkPanel(strip, 0.12);
        strip.show();
        // EXPECT and not ASSERT: a failed ASSERT returns from the function with a return statement
        // that a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&strip));
    }
    // grab renders the strip there and then, so a test need not wait for a paint event after
    // calling a setter.
    QImage picture() { return strip.grab().toImage(); }
    // Rows holding a full-width channel line, counted at x = 200.
    QList<int> lineRows()
    {
        // Takes the picture once for the whole scan. The colour must match at x 50 as well as 200,
        // so a mark in one place does not pass for a full line.
        const QImage image = picture();
        QList<int> rows;
        for (int y = 0; y < image.height(); ++y)
            if (ViewsTest::near(ViewsTest::pixel(image, 200, y), kLine, 0.01)
                && ViewsTest::near(ViewsTest::pixel(image, 50, y), kLine, 0.01))
                rows << y;
        return rows;
    }
};

// A solid block with green at 0.8, so that a single pixel tells whether the waveform is shown,
// dimmed or gone.
QImage waveform()
{
    QImage image(100, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgbF(0.4f, 0.8f, 0.4f));
    return image;
}

TEST(KavioWaveformView, ChannelLinesFromTheBottomEdge)
{
    // Each channel has its line on the last row of its share of the height: with two on 100 rows
    // that is 50 - 1 = 49 and 100 - 1 = 99.
    const struct {
        int channels;
        QList<int> rows;
    } cases[] = {{0, {}}, {1, {99}}, {2, {49, 99}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        StripFixture f;
        f.strip.setImage(waveform());
        f.strip.setDisplayMax(390);  // nothing dimmed
        f.strip.setChannels(c.channels);
        EXPECT_EQ(f.lineRows(), c.rows);
    }
}

// A cue keeps its waveform at one bit a pixel: through the window's outlet the strip paints it
// exactly as the picture drawn in full colour.
TEST(KavioWaveformView, AOneBitWaveformPaintsAsDrawn)
{
    QImage drawn(100, 50, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setPen(QColor::fromRgbF(0.478f, 0.745f, 0.388f));
        // The lines shrink towards the middle as x % 20 grows, from rows 5 to 45 at x 0 down to 24
        // to 26 at x 39. Row 25 stays covered, so the pixel at (0, 25) gives the line colour for
        // the table below.
        for (int x = 0; x < 100; x += 3)
            painter.drawLine(x, 5 + x % 20, x, 45 - x % 20);
    }
    QImage bits(drawn.size(), QImage::Format_MonoLSB);
    bits.setColorTable({0u, drawn.pixel(0, 25)});
    // A new QImage holds undefined pixels, so the loop has to write the zeros as well as the ones.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            bits.setPixel(x, y, qAlpha(drawn.pixel(x, y)) ? 1 : 0);
    StripFixture f;
    f.strip.setDisplayMax(390);
    KavioWaveformStripOutlet outlet(&f.strip, nullptr, nullptr);
    outlet.setImage(std::make_shared<const QImage>(drawn));
    const QImage asDrawn = f.picture();
    outlet.setImage(std::make_shared<const QImage>(bits));
    EXPECT_EQ(f.picture(), asDrawn);
    outlet.setImage(nullptr);
    // Without an image the picture must differ, which shows that the two equal pictures did
    // contain the waveform.
    EXPECT_NE(f.picture(), asDrawn);
}

TEST(KavioWaveformView, OutsideTheInAndOutPointsIsDimmed)
{
    StripFixture f;
    f.strip.setImage(waveform());
    f.strip.setDisplayMin(50);
    f.strip.setDisplayMax(300);
    const QImage image = f.picture();
    // On the 400-pixel strip 40 lies before the in point at 50, 200 between the points and 350
    // past the out point at 300.
    const QColor inside = ViewsTest::pixel(image, 200, 20);
    const QColor left = ViewsTest::pixel(image, 40, 20);
    const QColor right = ViewsTest::pixel(image, 350, 20);
    EXPECT_GT(inside.greenF(), 0.7);
    EXPECT_LT(left.greenF(), 0.3);
    EXPECT_LT(right.greenF(), 0.3);
    ViewsTest::saveScreenshot(f.strip, QStringLiteral("waveform-strip-range"));
}

TEST(KavioWaveformView, StatusTextsAndBoxes)
{
    // Each block below builds its own strip, so no state carries over from one status to the next.
    const QColor boxGrey = QColor::fromRgbF(0.18f, 0.18f, 0.18f);
    {
        StripFixture f;
        f.strip.setWaveformIsBuilding(true);
        const QImage image = f.picture();
        bool boxed = false;
        // The box's exact left edge is left open; one pixel of its grey in the left half of row 50
        // is enough.
        for (int x = 12; x < 200 && !boxed; ++x)
            boxed = ViewsTest::near(ViewsTest::pixel(image, x, 50), boxGrey, 0.01);
        EXPECT_TRUE(boxed);
        ViewsTest::saveScreenshot(f.strip, QStringLiteral("waveform-strip-building"));
    }
    {
        StripFixture f;
        f.strip.setShowsWarning(true);
        f.strip.setWarningText(QStringLiteral("This file is unreadable \n or went offline."));
        f.strip.update();
        ViewsTest::saveScreenshot(f.strip, QStringLiteral("waveform-strip-warning"));
        // The yellow text shows somewhere in the middle band.
        const QImage image = f.picture();
        bool yellow = false;
        for (int x = 0; x < image.width() && !yellow; ++x)
            for (int y = 30; y < 70 && !yellow; ++y)
                yellow = ViewsTest::pixel(image, x, y).redF() > 0.8 && ViewsTest::pixel(image, x, y).blueF() < 0.3;
        EXPECT_TRUE(yellow);
    }
    {
        // A text wider than the strip is left out; its box is still drawn.
        StripFixture f(120);
        f.strip.setShowsWarning(true);
        f.strip.setWarningType(10);
        f.strip.setWarningText(QStringLiteral("No audio while paused. Start playback to play audio."));
        f.strip.setImage(waveform());
        const QImage image = f.picture();
        // The colour sought is that of the status text. The waveform's green is close to it, but
        // its red of 0.4 is 0.078 away from 0.478, more than the 0.05 allowed.
        bool green = false;
        for (int x = 0; x < image.width() && !green; ++x)
            for (int y = 0; y < image.height() && !green; ++y)
                green = ViewsTest::near(ViewsTest::pixel(image, x, y), QColor::fromRgbF(0.478f, 0.745f, 0.388f), 0.05);
        EXPECT_FALSE(green);
        bool boxed = false;
        for (int x = 12; x < 108 && !boxed; ++x)
            boxed = ViewsTest::near(ViewsTest::pixel(image, x, 50), boxGrey, 0.01);
        EXPECT_TRUE(boxed);
    }
    {
        StripFixture f;
        f.strip.setImage(waveform());
        f.strip.setDrawsMixing(true);
        const QImage image = f.picture();
        EXPECT_LT(ViewsTest::pixel(image, 30, 20).greenF(), 0.5);  // no waveform while mixing
        ViewsTest::saveScreenshot(f.strip, QStringLiteral("waveform-strip-mixing"));
    }
}

}  // namespace
