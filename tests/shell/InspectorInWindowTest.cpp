// The inspector as it sits in the running main window, beside the cue list and under the Edit
// menu, used with the mouse and the keyboard under the test's X server: a press that reaches the
// panels behind a control, or a field that misses a change made by undo, shows only here.

#include "MovieShow.h"

#include "Inspector/KavioVideoItemPreferencesController.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioTextField.h"

#include <QWindow>

#include <cmath>

namespace {

KavioVideoItemPreferencesController& inspectorOf(MovieShow& show)
{
    auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(show.controller->itemPreferencesController());
    EXPECT_NE(inspector, nullptr);
    return *inspector;
}

void activate(KavioWindow& window)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A press and a release of the left button on the middle of `control`, sent to its window as the
// X server sends them: the press goes where the pointer is and on up the parents it is refused by.
void clickInWindow(QWidget* control)
{
    QWidget* window = control->window();
    const QPoint at = control->mapTo(window, control->rect().center());
    ASSERT_TRUE(window->rect().contains(at)) << "the control lies outside its window";
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
}

TEST(InspectorInWindow, AColourSwatchClickTagsTheSelectedCuesAndTheyStaySelected)
{
    MovieShow show([](const QString& folder) { return makeStills(folder, 3); }, 600.0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    KavioWindow& window = show.program.ui->window();
    activate(window);
    const KavioVideoItemList chosen{(*show.cues)[0], (*show.cues)[1]};
    show.controller->selectItems(chosen);
    const KavioVideoItemPreferencesOutlets& io = inspectorOf(show).outlets();
    KavioColorTagIndicator* green = nullptr;
    for (KavioColorTagIndicator* swatch : io.colorTagView->swatches())
        if (swatch->colorTag() == 30)
            green = swatch;
    ASSERT_NE(green, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return green->isVisible(); }, 5000));
    io.scrollView->ensureWidgetVisible(green);

    clickInWindow(green);
    EXPECT_TRUE(DispatchQueue::runMainUntil(
        [&] { return chosen[0]->colorTag() == 30 && chosen[1]->colorTag() == 30; }, 10))
        << "the click set no tag: " << chosen[0]->colorTag() << ", " << chosen[1]->colorTag();
    EXPECT_EQ((*show.cues)[2]->colorTag(), 0) << "a cue that was not selected took the tag";
    EXPECT_TRUE(show.controller->selectedItems() == chosen)
        << "the click changed the selection: " << show.controller->selectedItems().size() << " cues selected";
    EXPECT_TRUE(green->isSelected());
}

// An edit typed into the inspector, undone and redone from the Edit menu: the field shows the
// cue's value after each, and the menu names the edit alike for undo and redo.
TEST(InspectorInWindow, UndoAndRedoFromTheEditMenuShowInTheFieldUnderTheEditsName)
{
    MovieShow show(3);
    ASSERT_FALSE(::testing::Test::HasFailure());
    KavioWindow& window = show.program.ui->window();
    activate(window);
    const KavioVideoItemPreferencesOutlets& io = inspectorOf(show).outlets();
    const struct {
        const char* name;  // the edit's name in the Edit menu
        KavioTextField* field;
        std::size_t cues;  // how many cues, from the first, are selected
        QString typed;
        std::function<double(const KavioVideoItem&)> value;
        double before;
        double after;
    } edits[] = {
        {"Change Playback Speed", io.playbackSpeedField, 1, QStringLiteral("50"),
         [](const KavioVideoItem& cue) { return double(cue.playbackRateAsPercent()); }, 100.0, 50.0},
        {"Change Cues Brightness", io.videoBrightnessField, 2, QStringLiteral("50"),
         [](const KavioVideoItem& cue) { return double(cue.brightness()); }, 0.0, 0.5},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const KavioVideoItemList selected(show.cues->begin(), show.cues->begin() + std::ptrdiff_t(edit.cues));
        show.controller->selectItems(selected);
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit.field->isVisible() && edit.field->isEnabled(); }, 5000));
        const auto all = [&](double wanted) {
            return DispatchQueue::runMainUntil(
                [&] {
                    return std::all_of(selected.begin(), selected.end(),
                                       [&](const auto& cue) { return std::abs(edit.value(*cue) - wanted) < 1e-4; });
                },
                10);
        };
        ASSERT_TRUE(all(edit.before));
        const QString shownBefore = edit.field->text();
        const auto fieldShows = [&](const QString& text) {
            return QTest::qWaitFor([&] { return edit.field->text() == text; }, 5000);
        };

        io.scrollView->ensureWidgetVisible(edit.field);
        QTest::mouseClick(edit.field, Qt::LeftButton);
        edit.field->selectAll();
        QTest::keyClicks(edit.field, edit.typed);
        QTest::keyClick(edit.field, Qt::Key_Return);
        ASSERT_TRUE(all(edit.after));

        const QString name = QString::fromUtf8(edit.name);
        chooseFromMenuBar(window, QStringLiteral("Edit"), QStringLiteral("Undo ") + name);
        EXPECT_TRUE(all(edit.before)) << "undo";
        EXPECT_TRUE(fieldShows(shownBefore)) << "after undo the field shows " << edit.field->text().toStdString();
        chooseFromMenuBar(window, QStringLiteral("Edit"), QStringLiteral("Redo ") + name);
        EXPECT_TRUE(all(edit.after)) << "redo";
        EXPECT_TRUE(fieldShows(edit.typed)) << "after redo the field shows " << edit.field->text().toStdString();
        // The redone edit is undone again under the same name.
        chooseFromMenuBar(window, QStringLiteral("Edit"), QStringLiteral("Undo ") + name);
        EXPECT_TRUE(all(edit.before)) << "undo after redo";
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

}  // namespace
