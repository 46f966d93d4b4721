// Every preferences pane laid out at the window's smallest size: each control inside the window,
// none squeezed below the size it asks for, none over another; the window keeps one size for
// every pane, fits the screen and opens over the main window. A picture of each pane, of the set-up window and of the
// start-up window is kept in the build folder.

#include "ShellTestSupport.h"

#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Shell/KavioWindow.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

void save(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(KAVIO_SCREENSHOT_DIR "/%1.png").arg(name);
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

QString describe(const QWidget* widget)
{
    const auto* label = qobject_cast<const QLabel*>(widget);
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()),
                                          label ? label->text() : widget->objectName());
}

// The visible widgets a layout placed under `pane`, with their rectangles in `window`.
std::vector<std::pair<QWidget*, QRect>> placedWidgets(QWidget* pane, QWidget* window)
{
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* child : pane->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(window) || child->isWindow())
            continue;
        placed.emplace_back(child, QRect(child->mapTo(window, QPoint(0, 0)), child->size()));
    }
    return placed;
}

// Fails for each control outside the window, smaller than it asks to be, or over a sibling.
void expectLaidOutInside(QWidget* pane, QWidget* window, const QString& name)
{
    SCOPED_TRACE(name.toStdString());
    const QRect inside = window->rect();
    const auto placed = placedWidgets(pane, window);
    EXPECT_FALSE(placed.empty());
    for (const auto& [widget, rect] : placed) {
        EXPECT_TRUE(inside.contains(rect)) << describe(widget).toStdString() << " at " << rect.x() << "," << rect.y()
                                           << " " << rect.width() << "x" << rect.height() << " outside "
                                           << inside.width() << "x" << inside.height();
        const QSize wanted = widget->minimumSizeHint();
        if (wanted.isValid() && widget->parentWidget() && widget->parentWidget()->layout()) {
            EXPECT_GE(rect.width(), std::min(wanted.width(), widget->maximumWidth())) << describe(widget).toStdString();
            EXPECT_GE(rect.height(), std::min(wanted.height(), widget->maximumHeight())) << describe(widget).toStdString();
        }
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const auto& [a, ra] = placed[i];
            const auto& [b, rb] = placed[j];
            if (a->parentWidget() != b->parentWidget())
                continue;
            EXPECT_FALSE(ra.intersects(rb)) << describe(a).toStdString() << " over " << describe(b).toStdString();
        }
}

TEST(PreferencesLayout, EveryPaneFitsItsWindowAtTheSmallestSize)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    QWidget& main = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QWidget& window = program.ui->preferencesWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // It opens over the middle of the main window, not at the screen's corner.
    EXPECT_TRUE(main.frameGeometry().contains(window.frameGeometry().center()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y();
    EXPECT_LE((window.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4);
    auto* tabs = window.findChild<QTabWidget*>();
    auto* list = window.findChild<QListWidget*>();
    ASSERT_TRUE(tabs && list);
    const QRect screen = window.screen()->availableGeometry();
    ASSERT_EQ(list->count(), tabs->count());

    std::map<QString, QSize> sizes;
    for (int row = 0; row < list->count(); ++row) {
        const QString name = list->item(row)->text();
        list->setCurrentRow(row);
        ASSERT_EQ(tabs->currentIndex(), row);
        QTest::qWait(20);
        // The window fits the pane and the screen.
        EXPECT_LE(window.frameGeometry().height(), screen.height()) << name.toStdString();
        EXPECT_LE(window.frameGeometry().width(), screen.width()) << name.toStdString();
        sizes[name] = window.size();
        save(window, QStringLiteral("preferences-%1").arg(name.toLower().replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"))));

        const QSize shown = window.size();
        window.resize(window.minimumSize());
        QTest::qWait(20);
        expectLaidOutInside(tabs->currentWidget(), &window, name);
        window.resize(shown);
    }
    // One size whichever pane is shown: the window does not jump as the operator goes through them.
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(size, sizes.begin()->second) << name.toStdString() << " against " << sizes.begin()->first.toStdString();
}

TEST(PreferencesLayout, SetUpAndStartUpWindowsForALook)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    QWidget& startup = program.ui->startupWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&startup));
    save(startup, QStringLiteral("startup-window-new"));

    const auto outputs = program.app().outlets().videoOutputManager.lock();
    ASSERT_TRUE(outputs);
    outputs->orderFrontVideoOutputSetupWindow();
    QWidget* setup = &outputs->controls();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(setup));
    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Video Output Set-up"));
    save(*setup, QStringLiteral("video-output-set-up"));
}

}  // namespace
