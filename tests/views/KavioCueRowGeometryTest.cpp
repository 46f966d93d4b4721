// The cue rows and the inspector's sections in the program's main window, at its smallest and
// its maximised size: every row widget and every section lies inside its parent, nothing sits
// under the list's overlay scroller, the meter keeps clear of the toggles, and the times are not
// cut. Screenshots of the list (normal, collapsed, a missing cue, following timecode) go to
// $KAVIO_ROW_SHOTS when it is set.

#include "ShellTestSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Inspector/KavioVideoItemPreferencesView.h"
#include "Inspector/KavioVideoItemPreferencesViewItemView.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioBoxView.h"
#include "Views/KavioButton.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioVideoItemStateView.h"
#include "Views/KavioVideoItemView.h"

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i) {
        DispatchQueue::runMainUntil([] { return DispatchQueue::drainMain() == 0; }, 10);
        QTest::qWait(30);
    }
}

void shoot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KAVIO_ROW_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Every shown widget of the row lies inside the row, and the right-edge controls keep left of
// the overlay scroller.
void expectRowFits(KavioVideoItemView& row, const QString& where)
{
    SCOPED_TRACE(where.toStdString());
    ASSERT_TRUE(row.hasSubviews());
    for (QWidget* child : row.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden() || child == static_cast<QWidget*>(row.stateView))  // the indicator slides out by design
            continue;
        EXPECT_TRUE(row.rect().contains(child->geometry()))
            << child->metaObject()->className() << " " << child->geometry().x() << "," << child->geometry().y() << " "
            << child->width() << "x" << child->height() << " in " << row.width() << "x" << row.height();
    }
    const int scroller = row.width() - KavioVideoItemView::kScrollerWidth;
    for (QWidget* control : std::initializer_list<QWidget*>{row.collapseExpandButton, row.openButton, row.errorButton})
        EXPECT_LE(control->geometry().right(), scroller);
    // The meter's bars stand right of the toggles and the goto label.
    if (!row.audioMeterWidget->isHidden()) {
        EXPECT_GT(row.audioMeterWidget->geometry().right() - 64, row.togglesBox->geometry().right());
    }
    // The times show whole.
    for (const QLabel* field : {row.startTimeField, row.endTimeField}) {
        if (!field->isHidden() && !field->text().isEmpty()) {
            EXPECT_GE(field->width(), QFontMetrics(field->font()).horizontalAdvance(field->text())) << field->text().toStdString();
        }
    }
}

// Every shown section of the inspector lies inside its parent across, and its direct children
// inside the section.
void expectInspectorFits(QWidget& window, const QString& where)
{
    SCOPED_TRACE(where.toStdString());
    const auto sections = window.findChildren<KavioVideoItemPreferencesViewItemView*>();
    for (const KavioVideoItemPreferencesViewItemView* section : sections) {
        if (!section->isVisibleTo(&window))
            continue;
        const QWidget* parent = section->parentWidget();
        EXPECT_GE(section->geometry().left(), 0);
        EXPECT_LE(section->geometry().right(), parent->width() - 1) << "section wider than the inspector";
        for (const QWidget* child : section->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isHidden()) {
                EXPECT_TRUE(section->rect().contains(child->geometry()))
                    << child->metaObject()->className() << " " << child->x() << "," << child->y() << " " << child->width()
                    << "x" << child->height() << " in " << section->width() << "x" << section->height();
            }
        }
    }
}

TEST(KavioCueRowGeometry, RowsAndInspectorFitAtTheSmallestAndMaximisedWindow)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    KavioWindow& window = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto controller = program.ui->controller();

    // Stills of their own making, and a live source.
    QStringList paths;
    for (const QColor color : {QColor(Qt::darkRed), QColor(Qt::darkGreen), QColor(Qt::darkBlue)}) {
        QImage picture(160, 90, QImage::Format_RGB32);
        picture.fill(color);
        paths << env.dir.filePath(QStringLiteral("%1.png").arg(color.name().mid(1)));
        picture.save(paths.back());
    }
    std::vector<std::shared_ptr<KavioVideoItem>> cues;
    for (const QString& path : paths)
        cues.push_back(controller->createItemWithPath(path));
    for (const auto& cue : cues)
        ASSERT_NE(cue, nullptr);
    const auto camera = KavioVideoItem::initWithCamera(QStringLiteral("Test camera"), controller);
    controller->insertItem(camera, 4);
    controller->buildItemQueue();
    cues.push_back(camera);
    cues[0]->setDisplayTitle(QStringLiteral("Opening titles over the band's entrance"));
    controller->setCurrentItem(cues[0]);
    cues[0]->markAsCurrent(true);
    controller->rearrangeItemsWithAnimation(false);
    settle();

    const auto checkAll = [&](const QString& where) {
        settle();
        for (const auto& cue : cues)
            if (KavioVideoItemView* row = KavioVideoItemView::rowOf(cue); row && row->hasSubviews())
                expectRowFits(*row, where);
        expectInspectorFits(window, where);
    };

    window.resize(window.minimumSize());
    checkAll(QStringLiteral("smallest"));
    shoot(window, QStringLiteral("list-smallest"));
    window.setGeometry(window.screen()->availableGeometry());
    window.showMaximized();
    checkAll(QStringLiteral("maximised"));
    shoot(window, QStringLiteral("list-normal"));

    // Collapsed rows stand 30 high.
    cues[1]->collapse();
    cues[2]->collapse();
    settle();
    EXPECT_EQ(KavioVideoItemView::rowOf(cues[1])->height(), KavioVideoItemView::kCollapsedHeight);
    checkAll(QStringLiteral("collapsed"));
    shoot(window, QStringLiteral("list-collapsed"));
    cues[1]->expand();
    cues[2]->expand();

    // A file deleted during the show: the row's mark and its tool tip.
    QFile::remove(paths[1]);
    cues[1]->handleFileRemoved();
    settle();
    KavioVideoItemView* missing = KavioVideoItemView::rowOf(cues[1]);
    EXPECT_TRUE(missing->errorButton->isVisible());
    EXPECT_EQ(missing->errorButton->toolTip(), QStringLiteral("Source unavailable..."));
    checkAll(QStringLiteral("missing"));
    shoot(window, QStringLiteral("list-missing"));

    // Following timecode: both pause toggles off and disabled on every row.
    controller->setPlaybackMode(2);
    controller->handleSwitchToSlaveMode();
    settle();
    for (const auto& cue : cues) {
        const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
        EXPECT_FALSE(row->pauseAtBeginningButton->isEnabled());
        EXPECT_FALSE(row->pauseAtEndButton->isEnabled());
        EXPECT_EQ(row->pauseAtEndButton->state(), 0);
    }
    shoot(window, QStringLiteral("list-following-timecode"));
    controller->setPlaybackMode(0);
    controller->handleSwitchToStandaloneMode();
    settle();
}

}  // namespace
