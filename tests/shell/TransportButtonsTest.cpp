// The transport row's step buttons in the whole program, on a show opened from its file as the
// operator opens one (rendering running): a click on the real button reaches the controller's
// jump while the test only waits for its effect, so a step that could complete only once the
// waiting caller returned fails here.

#include "MovieShow.h"

#include "Clock/QVTClock.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioItemsView.h"

#include <QLineEdit>

TEST(TransportButtons, EachStepMakesItsCueCurrentWhileTheCallerWaits)
{
    MovieShow show(3);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const AppDelegateOutlets& o = show.program.app().outlets();
    ASSERT_EQ(show.controller->currentItem(), (*show.cues)[0]);
    const struct {
        KavioButtonInterface* button;
        const char* name;
        std::size_t target;
    } steps[] = {
        {o.nextItemButton, "next", 1},   {o.fastforwardButton, "fast forward", 2}, {o.prevItemButton, "previous", 1},
        {o.rewindButton, "rewind", 0},   {o.nextItemButton, "next again", 1},      {o.prevItemButton, "previous to the first", 0},
    };
    for (const auto& step : steps) {
        show.click(step.button);
        EXPECT_TRUE(show.becomesCurrent(step.target)) << step.name;
    }
}

TEST(TransportButtons, NextWhilePlayingStopsOnTheNextCue)
{
    MovieShow show(2);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const AppDelegateOutlets& o = show.program.app().outlets();
    show.click(o.playButton);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return show.controller->masterClock()->isRunning(); }, 30));
    show.click(o.nextItemButton);
    EXPECT_TRUE(show.becomesCurrent(1));
    // The jump behaviour of a new show stands by on the target.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !show.controller->masterClock()->isRunning(); }, 30));
}

// Space is GO and stop wherever the keyboard focus is in the main window, whatever the modifiers:
// on the cue list, on a transport button just clicked (which would take Space for a click of its
// own), but not in a text being typed, which keeps its space. The cues are long stills: a show
// that ended on its own between a key and the test's look (a main thread slowed down, as under
// the sanitizer) would read as a Space that did nothing, and turn the next Space into a GO.
TEST(TransportButtons, SpaceIsGoAndStopWhereverTheFocusIs)
{
    MovieShow show([](const QString& folder) { return makeStills(folder, 2); }, 600.0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    KavioWindow& window = show.program.ui->window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const AppDelegateOutlets& o = show.program.app().outlets();
    const auto space = [&](Qt::KeyboardModifiers modifiers) { QTest::keyClick(window.windowHandle(), Qt::Key_Space, modifiers); };
    const auto runs = [&](bool running) {
        return DispatchQueue::runMainUntil([&] { return show.controller->masterClock()->isRunning() == running; }, 30);
    };
    const int loopBefore = o.loopButton->state();
    KavioItemsView* cueList = nullptr;  // a class without a meta-object of its own
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (!cueList)
            cueList = dynamic_cast<KavioItemsView*>(widget);
    ASSERT_NE(cueList, nullptr);
    const struct {
        const char* focus;
        std::function<void()> take;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"the cue list", [&] { cueList->setFocus(); }, {}},
        {"the Loop button, clicked", [&] { show.click(o.loopButton); show.click(o.loopButton); }, {}},
        {"the Next button, clicked", [&] { show.click(o.nextItemButton); ASSERT_TRUE(show.becomesCurrent(1)); }, Qt::ShiftModifier},
        {"the Play button, clicked twice", [&] { show.click(o.playButton); ASSERT_TRUE(runs(true)); show.click(o.playButton); ASSERT_TRUE(runs(false)); },
         Qt::ControlModifier | Qt::AltModifier},
    };
    for (const auto& c : cases) {
        c.take();
        ASSERT_FALSE(show.controller->masterClock()->isRunning()) << c.focus;
        space(c.modifiers);
        EXPECT_TRUE(runs(true)) << "Space did not start the show with the focus on " << c.focus;
        space(c.modifiers);
        EXPECT_TRUE(runs(false)) << "Space did not stop the show with the focus on " << c.focus;
    }
    EXPECT_EQ(o.loopButton->state(), loopBefore) << "Space clicked the Loop button";

    // A text field being edited takes its space; the show stands.
    QLineEdit* field = nullptr;
    for (QLineEdit* candidate : window.findChildren<QLineEdit*>())
        if (!field && candidate->isVisible() && candidate->isEnabled() && !candidate->isReadOnly())
            field = candidate;
    ASSERT_TRUE(field) << "no text field to type in";
    field->setFocus();
    field->setText(QStringLiteral("ab"));
    space({});
    DispatchQueue::runMainUntil([] { return false; }, 0.3);
    EXPECT_FALSE(show.controller->masterClock()->isRunning()) << "Space typed in a text field started the show";
    EXPECT_EQ(field->text(), QStringLiteral("ab ")) << field->objectName().toStdString();
}
