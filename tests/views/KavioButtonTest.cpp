/*
 * Checks the custom buttons at two levels. The cell tests paint a KavioButtonCell or a derived
 * cell into an offscreen image and probe single pixels, so they need no window. The widget tests
 * drive KavioButton with mouse, hover and OSC input and look at its state, its action count and
 * the messages it sends. For those messages FeedbackListener makes an input and an output on the
 * shared OSC manager and points one at the other, so feedback makes a real trip over UDP before it
 * is compared.
 */
#include "ViewsTestSupport.h"

#include "DispatchQueue.h"
#include "NotificationCenter.h"
#include "QVTOSCManager.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorTagButton.h"
#include "Views/KavioColorTagIndicatorButtonCell.h"
#include "Views/KavioControlStyle.h"
#include "Views/KavioGotoTextButton.h"
#include "Views/KavioStylishButtonCell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

using namespace KavioControlStyle;
using ViewsTest::drawn;
using ViewsTest::near;
using ViewsTest::pixel;

namespace {

// An opaque image, and an alternate one opaque only in its left half, so a probe on the right
// tells which of the two was drawn.
QImage solidImage(bool leftHalfOnly)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The painter is a temporary and finishes at the end of the statement, so the image is
    // complete when it is returned. Five of the ten columns are filled for the alternate image.
    QPainter(&image).fillRect(0, 0, leftHalfOnly ? 5 : 10, 10, Qt::black);
    return image;
}

// One row of the drawing table: the first six fields are set on a fresh cell, the last two say
// what the probes must find. For the alternate image the left probe still shows the expected
// colour and the right one doesn't.
struct ImageCase {
    bool enabled;
    unsigned type;
    int state;
    bool pressed;
    bool tintWhenOn;
    bool showAlternate;
    QColor expected;  // invalid: nothing drawn
    bool alternateDrawn;
};

// A template image (black) tinted with a colour at an alpha: the tint covers the image's pixels
// source-atop, so the black shows through where the colour is translucent.
QColor tinted(const QColor& c, double alpha)
{
    // Mixing with black only scales the channels: 0.8 at alpha 0.65 gives 0.52. The result is
    // opaque, as the probed pixel must be.
    return QColor::fromRgbF(float(c.redF() * alpha), float(c.greenF() * alpha), float(c.blueF() * alpha));
}

// The pressed shade, black at alpha 0.3, over an opaque colour.
QColor shaded(const QColor& c) { return tinted(c, 0.7); }

}  // namespace

TEST(KavioButtonCellTest, ImageTableFollowsEnabledTypeOnLookAndTint)
{
    const QColor g = restingColor();
    // The rows come in near pairs that differ in one input, so a failing case number points at one
    // rule. With type 6, state 0 and no tint the alternate is drawn although showAlternate is
    // false. Type 0 draws nothing while enabled, yet a dimmed image when disabled. Pressing type 7
    // gives the resting colour at half strength and then the shade, 0.5 * 0.7 = 0.35 of it, while
    // the unpressed rows keep it in full.
    const std::vector<ImageCase> cases = {
        {true, 6, 1, false, true, false, accent(), false},
        {true, 6, -1, false, true, false, accent(), false},  // mixed counts as on
        {true, 6, 0, false, true, false, g, false},
        {true, 6, 1, false, false, false, g, false},
        {true, 6, 0, false, false, false, g, true},
        {true, 5, 1, false, true, false, g, false},
        {true, 5, 0, false, true, false, g, false},
        {true, 7, 0, true, true, false, shaded(tinted(g, 0.5)), false},
        {true, 7, 0, true, true, true, shaded(tinted(g, 0.5)), true},
        {true, 7, 0, false, true, false, g, false},
        {true, 7, 0, false, true, true, g, true},
        {true, 2, 1, false, true, false, tinted(g, 0.65), false},
        {true, 0, 1, false, true, false, QColor(), false},
        {false, 6, 1, false, true, false, tinted(accent(), 0.65), false},
        {false, 6, 0, false, true, false, tinted(g, 0.5), false},
        {false, 0, 0, false, true, false, tinted(g, 0.5), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ImageCase& c = cases[i];
        // A new cell for each row, so no setting or cached tint carries over from the row before.
        KavioButtonCell cell;
        cell.setDrawColor(g);
        cell.setBordered(false);
        cell.setImage(solidImage(false));
        cell.setAlternateImage(solidImage(true));
        cell.setEnabled(c.enabled);
        cell.setButtonType(c.type);
        cell.setState(c.state);
        cell.setHighlighted(c.pressed);
        cell.setShouldTintWhenOnState(c.tintWhenOn);
        cell.setShouldShowAlternateImage(c.showAlternate);
        const QImage image = drawn(40, 40, [&](QPainter& p) { cell.drawWithFrame(p, QRectF(0, 0, 40, 40)); });
        // The probes sit at a quarter and three quarters of the frame's width. The 10x10 image has
        // to be scaled up to reach them: centred at its own size it would cover only x from 15 to
        // 25.
        const QColor left = pixel(image, 10, 20);
        const QColor right = pixel(image, 30, 20);
        if (!c.expected.isValid()) {
            EXPECT_EQ(left.alpha(), 0) << "case " << i;
            continue;
        }
        EXPECT_TRUE(near(left, c.expected)) << "case " << i << ": " << left.name(QColor::HexArgb).toStdString();
        // The right probe matches exactly when the main image was drawn, so this one comparison
        // fails both for a wrong alternate and for a missing one.
        EXPECT_EQ(near(right, c.expected), !c.alternateDrawn) << "case " << i;
    }
}

TEST(KavioButtonCellTest, ReturnKeyAccentPressedShadeAndTintCache)
{
    // Probes the middle of the top edge, one pixel down, where the border is drawn and the title
    // doesn't reach.
    const auto border = [](const QString& key, int state) {
        KavioButtonCell cell;
        cell.setDrawColor(restingColor());
        cell.setTitle(QStringLiteral("OK"));
        cell.setKeyEquivalent(key);
        cell.setButtonType(KavioButtonCell::MomentaryPushIn);
        cell.setState(state);
        return pixel(drawn(60, 24, [&](QPainter& p) { cell.drawWithFrame(p, QRectF(0, 0, 60, 24)); }), 30, 1);
    };
    const QColor plain = border({}, 0);
    const QColor returnKey = border(QStringLiteral("\r"), 0);
    // Equal red and blue mean the ordinary border is a neutral grey, which makes the blue excess
    // below a sign of the accent.
    EXPECT_EQ(plain.red(), plain.blue());
    EXPECT_GT(returnKey.blue(), returnKey.red() + 80) << "the default button always shows the accent";

    // This cell has no title or image, so the centre pixel shows the pressed shade alone on a
    // transparent ground.
    KavioButtonCell pressed;
    pressed.setHighlighted(true);
    const QColor shade = pixel(drawn(40, 24, [&](QPainter& p) { pressed.drawWithFrame(p, QRectF(0, 0, 40, 24)); }), 20, 12);
    EXPECT_TRUE(near(shade, grey(0.0, 0.3)));

    KavioButtonCell cell;
    cell.setImage(solidImage(false));
    const QImage first = cell.imageWithColor(grey(0.62));
    const QImage hovered = cell.imageWithColor(grey(0.83));
    const QImage again = cell.imageWithColor(grey(0.62));
    // Copies of a QImage share one cacheKey, while a newly rendered image gets another even if its
    // pixels are equal. The test thus sees reuse and not mere likeness, and it shows that the
    // cache keeps the first colour while a second one is in use.
    EXPECT_EQ(first.cacheKey(), again.cacheKey()) << "back to 0.62 reuses the first tint";
    EXPECT_NE(first.cacheKey(), hovered.cacheKey());
    cell.clearImageCache();
    // The same colour must be rendered again after the clear. The variable first still holds the
    // old image, so the keys compare two separate images.
    EXPECT_NE(cell.imageWithColor(grey(0.62)).cacheKey(), first.cacheKey());
}

TEST(KavioButtonCellTest, SwatchesAndCheckBox)
{
    const auto swatch = [](std::int32_t tag, bool highlight) {
        KavioColorTagIndicatorButtonCell cell;
        cell.setColorTag(tag);
        cell.setDrawsHighlight(highlight);
        return drawn(20, 20, [&](QPainter& p) { cell.drawWithFrame(p, QRectF(0, 0, 20, 20)); });
    };
    // Tag 0 means no colour, so even the centre stays transparent.
    const QImage none = swatch(0, false);
    EXPECT_EQ(pixel(none, 10, 10).alpha(), 0);
    EXPECT_EQ(pixel(none, 0, 0).alpha(), 0);
    // A tag outside the known ones, here 35, falls back to the colour of tag 10.
    const QImage unknown = swatch(35, false);
    EXPECT_TRUE(near(pixel(unknown, 10, 10), colorTagColor(10)));
    EXPECT_EQ(pixel(unknown, 0, 0).alpha(), 0) << "inset by a pixel";
    EXPECT_TRUE(near(pixel(swatch(30, true), 10, 10), QColor::fromRgbF(0.572f, 1.0f, 0.596f)));

    const auto checkBox = [](int state) {
        KavioStylishButtonCell cell;
        cell.setTitle(QStringLiteral("Loop"));
        cell.setState(state);
        return drawn(80, 24, [&](QPainter& p) { cell.drawWithFrame(p, QRectF(0, 0, 80, 24)); });
    };
    EXPECT_NE(checkBox(1), checkBox(0)) << "on draws the check mark";
    EXPECT_EQ(checkBox(-1), checkBox(0)) << "mixed: square and title, no mark";

    // An enabled box's title is as light as the window's other labels, a disabled one's dimmed:
    // the title's lightest well-covered pixel, right of the square, against each state's colour.
    const auto lightestTitlePixel = [](bool enabled) {
        KavioStylishButtonCell cell;
        cell.setTitle(QStringLiteral("HyperDeck-protocol control"));
        cell.setEnabled(enabled);
        const QImage image = drawn(200, 24, [&](QPainter& p) { cell.drawWithFrame(p, QRectF(0, 0, 200, 24)); });
        int lightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 30; x < image.width(); ++x)
                if (pixel(image, x, y).alpha() > 128)
                    lightest = std::max(lightest, pixel(image, x, y).red());
        return lightest;
    };
    EXPECT_NEAR(lightestTitlePixel(true), textColor().red(), 12);
    EXPECT_NEAR(lightestTitlePixel(false), disabledTextColor().red(), 12);
}

namespace {

// Collects what arrives at an OSC input of the shared manager that its own output sends to.
class FeedbackListener {
public:
    FeedbackListener()
    {
        QVTOSCManager& osc = QVTOSCManager::sharedManager();
        // The input is made with port 0 and asked for its port afterwards, so it has to exist
        // before the output that sends to it.
        if (!osc.createInputWithName(kIn, 0))
            return;
        ok_ = osc.createOutputWithName(kOut, QStringLiteral("127.0.0.1"), osc.portOfInputWithName(kIn));
        token_ = osc.oscKitNotificationCenter().addObserver(
            this, kQVTOSCReceivedNotification, nullptr, [this](const Notification& n) {
                // The lock guards received_ because messages may be delivered on a thread other
                // than the test's.
                std::lock_guard lock(mutex_);
                // Keeps the address and the first value as an int; a value that is missing or
                // isn't a number is recorded as 0.
                received_.push_back({n.userInfo.value(kQVTOSCAddressKey).toString(),
                                     n.userInfo.value("0").toMap().value(kQVTOSCValKey).toInt()});
            });
    }
    ~FeedbackListener()
    {
        QVTOSCManager& osc = QVTOSCManager::sharedManager();
        // The observer goes first, since its callback uses the members of this object.
        osc.oscKitNotificationCenter().removeObserver(this);
        osc.removeOutputWithName(kOut);
        osc.removeInputWithName(kIn);
    }
    bool ok() const { return ok_; }
    std::vector<std::pair<QString, int>> received()
    {
        // Returns a copy made under the lock, so the caller can compare and sort it while more
        // messages come in.
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits until `count` messages arrived (bounded).
    bool waitFor(size_t count)
    {
        // qWaitFor keeps handling events while it waits and returns as soon as the count is
        // reached, so messages beyond the count may still be on their way.
        return QTest::qWaitFor([&] { return received().size() >= count; }, 10000);
    }

private:
    inline static const QString kIn = QStringLiteral("views-feedback-in");
    inline static const QString kOut = QStringLiteral("views-feedback-out");
    bool ok_ = false;
    NotificationCenter::Token token_ = 0;
    std::mutex mutex_;
    std::vector<std::pair<QString, int>> received_;
};

}  // namespace

TEST(KavioButtonTest, OSCFeedbackOverUDP)
{
    FeedbackListener listener;
    ASSERT_TRUE(listener.ok());
    QWidget window;
    auto* onOff = new KavioButton(&window);
    auto* play = new KavioButton(&window);
    auto* marker = new KavioButton(&window);
    onOff->setGeometry(0, 0, 40, 24);
    play->setGeometry(50, 0, 40, 24);
    onOff->setButtonType(KavioButtonType::OnOff);
    play->setButtonType(KavioButtonType::OnOff);
    // With this selector a click changes the state but sends no feedback; the button still answers
    // the request to resend further down.
    play->setActionSelector(QStringLiteral("togglePlay:"));
    onOff->setOSCAddress(QStringLiteral("/t/loop"));
    play->setOSCAddress(QStringLiteral("/t/play"));
    marker->setOSCAddress(QStringLiteral("/t/marker"));
    int actions = 0;
    onOff->setAction([&] { ++actions; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The two clicks send 1 and then 0. The OSC calls take the state to 1 and back to 0 in
    // silence, and setState(0) then sends 0 again although nothing changed. With the marker's 1
    // that makes four messages.
    QTest::mouseClick(onOff, Qt::LeftButton);
    QTest::mouseClick(onOff, Qt::LeftButton);
    QTest::mouseClick(play, Qt::LeftButton);        // the transport sends its own feedback
    onOff->setStateByOSC(1);                         // states from OSC send nothing
    onOff->toggleStateByOSC();
    onOff->setState(0);                              // unchanged, still sent
    marker->setState(1);
    ASSERT_TRUE(listener.waitFor(4));
    // The wait above ends at the fourth message; this pause gives an unwanted fifth time to show
    // up.
    QTest::qWait(50);
    const auto got = listener.received();
    const std::vector<std::pair<QString, int>> expected = {
        {"/t/loop", 1}, {"/t/loop", 0}, {"/t/loop", 0}, {"/t/marker", 1}};
    EXPECT_EQ(got, expected);
    // Only the two clicks ran the action; states set by OSC or by code didn't.
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(play->state(), 1);

    // Every button with an address answers "processOSCFeedback"; a changed address is used.
    onOff->setOSCAddress(QStringLiteral("/t/loop2"));
    NotificationCenter::defaultCenter().post(kKavioProcessOSCFeedbackNotification);
    // Four earlier messages plus one from each of the three buttons. Reaching seven also makes the
    // erase of the first four valid.
    ASSERT_TRUE(listener.waitFor(7));
    QTest::qWait(50);
    auto after = listener.received();
    after.erase(after.begin(), after.begin() + 4);
    // Sorted because the order in which the buttons answer isn't part of what is tested.
    std::sort(after.begin(), after.end());
    const std::vector<std::pair<QString, int>> resent = {{"/t/loop2", 0}, {"/t/marker", 1}, {"/t/play", 1}};
    EXPECT_EQ(after, resent);
}

TEST(KavioButtonTest, OtherThreadsReachTheMainThread)
{
    KavioButton button;
    button.setButtonType(KavioButtonType::OnOff);
    // Joined at once, so both calls have returned before the checks. The main thread hasn't run
    // its queue by then, which is why the old state can be checked without a race.
    std::thread([&] {
        button.toggleStateByOSC();
        button.setEnabled(false);
    }).join();
    EXPECT_EQ(button.state(), 0) << "the change waits for the main queue";
    EXPECT_TRUE(button.isEnabled());
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return button.state() == 1 && !button.isEnabled(); }, 10.0));
}

TEST(KavioButtonTest, MomentaryChangeAndGotoLabelActOnMouseDown)
{
    QWidget window;
    auto* change = new KavioButton(&window);
    change->setButtonTypeCode(KavioButtonCell::MomentaryChange);
    auto* label = new KavioGotoTextButton(&window);
    change->setGeometry(0, 0, 40, 24);
    label->setGeometry(50, 0, 60, 24);
    int changeActions = 0, labelActions = 0;
    change->setAction([&] { ++changeActions; });
    label->setAction([&] { ++labelActions; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mousePress(change, Qt::LeftButton);
    QTest::mousePress(label, Qt::LeftButton);
    // One action each while the button is still held down; the same counts after the release show
    // that it adds no second one.
    EXPECT_EQ(changeActions, 1);
    EXPECT_EQ(labelActions, 1);
    QTest::mouseRelease(change, Qt::LeftButton);
    QTest::mouseRelease(label, Qt::LeftButton);
    EXPECT_EQ(changeActions, 1);
    EXPECT_EQ(labelActions, 1);
}

TEST(KavioButtonTest, Screenshot)
{
    QWidget panel;
    ViewsTest::darkPanel(panel);
    auto* grid = new QGridLayout(&panel);
    // Adding to the layout makes the panel the parent, which then owns the button. It is returned
    // so that a title can be set in the same line.
    const auto add = [&](KavioButton* b, int row, int column) {
        b->setMinimumSize(90, 26);
        grid->addWidget(b, row, column);
        return b;
    };
    add(new KavioButton, 0, 0)->setTitle(QStringLiteral("Bordered"));
    auto* def = add(new KavioButton, 0, 1);
    def->setTitle(QStringLiteral("Default"));
    def->cell().setKeyEquivalent(QStringLiteral("\r"));
    auto* pressed = add(new KavioButton, 0, 2);
    pressed->setTitle(QStringLiteral("Pressed"));
    pressed->cell().setHighlighted(true);
    auto* disabled = add(new KavioButton, 0, 3);
    disabled->setTitle(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    // Columns 0 and 1 show the error picture off and on, columns 2 and 3 the close picture off and
    // on, the last one also disabled.
    for (int i = 0; i < 4; ++i) {
        auto* image = add(new KavioButton, 1, i);
        image->cell().setBordered(false);
        image->setImageName(i < 2 ? QStringLiteral("kavio_error") : QStringLiteral("kavio_close"));
        image->setButtonType(KavioButtonType::OnOff);
        image->setState(i % 2);
        if (i == 3)
            image->setEnabled(false);
    }
    for (int i = 0; i < 3; ++i) {
        auto* box = add(new KavioButton(nullptr, std::make_unique<KavioStylishButtonCell>()), 2, i);
        box->cell().setBordered(false);
        box->setTitle(QStringList{"Off", "On", "Mixed"}[i]);
        // Columns 0, 1 and 2 get the states 0, 1 and -1, matching their titles.
        box->setState(i == 2 ? -1 : i);
    }
    auto* label = new KavioGotoTextButton;
    label->setTitle(QStringLiteral("Cue 12"));
    add(label, 2, 3);
    for (int i = 0; i < 6; ++i) {
        auto* tag = new KavioColorTagButton;
        tag->setColorTag(i * 10);
        tag->setFixedSize(20, 20);
        grid->addWidget(tag, 3, i);
    }
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ViewsTest::saveScreenshot(panel, QStringLiteral("buttons"));
}

TEST(KavioButtonTest, HoverLightsEnabledControlsOnly)
{
    // Events are sent straight to the widget, so the test needs neither a shown window nor a real
    // pointer.
    const auto hover = [](QWidget& w) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&w, &enter);
    };
    const auto leave = [](QWidget& w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&w, &event);
    };
    KavioButton button;
    hover(button);
    EXPECT_EQ(button.cell().drawColor(), hoverColor());
    leave(button);
    EXPECT_EQ(button.cell().drawColor(), restingColor());
    button.setDrawsErrorColor(true);
    hover(button);
    EXPECT_EQ(button.cell().drawColor(), errorHoverColor());
    leave(button);
    EXPECT_EQ(button.cell().drawColor(), errorRestingColor());
    // Clearing the flag doesn't recolour the cell by itself, so it still has the error resting
    // colour. Had the disabled button reacted to the hover, that colour would have changed.
    button.setDrawsErrorColor(false);
    button.setEnabled(false);
    hover(button);
    EXPECT_EQ(button.cell().drawColor(), errorRestingColor()) << "a disabled button keeps its colour";
}
