// The main time display as the operator meets it in the running program: of the times on screen,
// the small one under the transport buttons takes a typed time, and it shows so exactly while a
// show with cues stands still (its text brightens under the pointer, the pointer is the text
// cursor, a click selects the time); and it shows where the clock stands, in a new empty project
// too. The show is opened at launch from its file, as `make run` opens the demo.

#include "ShellTestSupport.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "Views/KavioTimecodeTextField.h"

#include <QColor>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Two 10 s stills saved as a show; answers its file.
QString saveTwoStillShow(ShellTestEnvironment& env)
{
    ShellTestProgram maker(env);
    maker.launch();
    const auto controller = maker.ui->controller();
    controller->setDefaultNonMovieCueDuration(10.0);
    for (const char* colour : {"#c04020", "#2040c0"}) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(colour));
        const QString path = env.dir.filePath(QStringLiteral("still%1.png").arg(QLatin1String(colour + 1)));
        EXPECT_TRUE(image.save(path));
        EXPECT_TRUE(controller->createItemWithPath(path));
    }
    const QString show = env.dir.filePath(QStringLiteral("Show.kavio2"));
    EXPECT_TRUE(maker.app().processSaveWithURL(show));
    maker.app().applicationWillTerminate();
    return show;
}

// The brightest grey of the field as the X server shows it: the text's colour.
int brightestGrey(const QWidget& field)
{
    const QPoint at = field.mapToGlobal(QPoint(0, 0));
    const QImage shown = field.screen()->grabWindow(0, at.x(), at.y(), field.width(), field.height()).toImage();
    int brightest = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            brightest = std::max(brightest, qGray(shown.pixel(x, y)));
    return brightest;
}

// Resting text is grey 0.62 (158), faded while the field takes no time; under the pointer the
// text of a field that takes one turns grey 0.83 (212).
constexpr int kHoverGrey = 190;

}  // namespace

TEST(TimeDisplay, TakesATypedTimeExactlyWhileAShowWithCuesStandsStillAndShowsTheClock)
{
    ShellTestEnvironment env;
    const QString show = saveTwoStillShow(env);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ShellTestProgram program(env);
    program.launch({show});
    AppDelegate& app = program.app();
    const auto controller = program.ui->controller();
    KavioWindow& window = program.ui->window();
    QVTClock& clock = *controller->masterClock();
    ASSERT_EQ(controller->items()->size(), 2u);
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
            const auto cues = controller->items();
            return std::all_of(cues->begin(), cues->end(), [](const auto& cue) { return cue->isReady(); }) &&
                   controller->canJump();
        },
        30));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* field = dynamic_cast<KavioTimecodeTextField*>(app.outlets().mainTimecodeField);
    auto* play = dynamic_cast<KavioButton*>(app.outlets().playButton);
    ASSERT_TRUE(field && play);
    const auto playing = [&](bool on) {
        ASSERT_TRUE(play->isEnabled());
        QTest::mouseClick(play, Qt::LeftButton);
        ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return controller->isPlaying() == on && clock.isRunning() == on; }, 10))
            << "the show did not " << (on ? "play" : "stop");
    };
    const auto shows = [&](const QString& time) {
        return DispatchQueue::runMainUntil([&] { return field->text() == time; }, 5);
    };

    const struct {
        const char* moment;
        std::function<void()> step;
        bool takesATime;
        const char* typed;  // typed and located to, when the field takes a time
        double seconds;
    } moments[] = {
        {"opened at launch", [] {}, true, "00:00:05:00", 5.0},
        {"playing", [&] { playing(true); }, false, "00:00:15:00", 0},
        {"stopped", [&] { playing(false); }, true, "00:00:12:00", 12.0},
        {"a new empty project",
         [&] {
             env.alertResponses = {1002};  // Don't Save, should the show ask
             chooseFromMenuBar(window, QStringLiteral("File"), QStringLiteral("New Project"));
             ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return controller->items()->empty(); }, 30));
             EXPECT_FALSE(window.windowTitle().endsWith(QStringLiteral(" *"))) << window.windowTitle().toStdString();
             EXPECT_TRUE(shows(QStringLiteral("00:00:00:00")))
                 << "the display kept " << field->text().toStdString() << " with the clock at "
                 << clock.clockSMPTETime().toStdString();
         },
         false, "00:00:03:00", 0},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.moment);
        m.step();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // Away from the field, then onto it: a field that takes a time brightens.
        QTest::mouseMove(play);
        EXPECT_TRUE(QTest::qWaitFor([&] { return brightestGrey(*field) < kHoverGrey; }, 5000))
            << "at rest the text shows grey " << brightestGrey(*field);
        QTest::mouseMove(field);
        const bool brightened = QTest::qWaitFor([&] { return brightestGrey(*field) >= kHoverGrey; }, m.takesATime ? 5000 : 500);
        EXPECT_EQ(brightened, m.takesATime) << "under the pointer the text shows grey " << brightestGrey(*field);
        // A disabled field shows the window's pointer, whatever its own.
        EXPECT_EQ(field->isEnabled() ? field->cursor().shape() : Qt::ArrowCursor,
                  m.takesATime ? Qt::IBeamCursor : Qt::ArrowCursor);

        const QString shown = field->text();
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_EQ(field->hasSelectedText() && field->selectedText() == shown, m.takesATime)
            << "a click selected \"" << field->selectedText().toStdString() << "\" of " << shown.toStdString();
        QTest::keyClicks(field, QLatin1String(m.typed));
        if (m.takesATime) {
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return std::abs(clock.clockTime() - m.seconds) < 0.05; }, 10))
                << "the clock stands at " << clock.clockTime();
            EXPECT_TRUE(shows(QLatin1String(m.typed))) << field->text().toStdString();
        } else {
            DispatchQueue::runMainUntil([] { return false; }, 0.3);
            EXPECT_FALSE(field->text().contains(QLatin1String(m.typed))) << "the typing stayed in the field";
        }
    }
}
