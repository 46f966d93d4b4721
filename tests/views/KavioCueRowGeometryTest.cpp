// The cue rows and the inspector's sections in the program's main window, at its smallest and
// its maximised size: every row widget and every section lies inside its parent, nothing sits
// under the list's scroll bar, no two of a row's widgets overlap (meters of 0 to 8 channels
// included), and the times are not cut. Screenshots of the list (normal, collapsed, a missing
// cue, following timecode, rows with stereo and eight-channel meters) go to $KAVIO_ROW_SHOTS when
// it is set.

#include "ShellTestSupport.h"

#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/QVTAudioMeteringChannelView.h"
#include "Audio/QVTAudioMeteringView.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Inspector/KavioVideoItemPreferencesView.h"
#include "Inspector/KavioVideoItemPreferencesViewItemView.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioBoxView.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorTagButton.h"
#include "Views/KavioGotoTextButton.h"
#include "Views/KavioImageView.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioThumbnailView.h"
#include "Views/KavioVideoItemStateView.h"
#include "Views/KavioVideoItemView.h"
#include "NullAudioBackend.h"

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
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

std::string describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

struct Shown {
    std::string name;
    QRect rect;
    bool inBox = false;  // a toggle or the goto label
};

// What the row shows, in its coordinates. The box is the ground of the toggles and is checked
// apart; of the meter only its bars show (the offset left of them is empty and transparent), as
// far as the meter reaches.
std::vector<Shown> shownParts(KavioVideoItemView& row)
{
    std::vector<Shown> parts;
    const auto add = [&](QWidget* widget, const char* name, bool inBox = false) {
        if (!widget->isHidden())
            parts.push_back({name, widget->geometry(), inBox});
    };
    add(row.colorTagButton, "colour tag");
    add(row.mediaTypeIconField, "type icon");
    add(row.indexField, "index");
    add(row.nameField, "name");
    add(row.openButton, "open");
    add(row.errorButton, "!");
    add(row.collapseExpandButton, "collapse");
    add(row.thumbnailView, "thumbnail");
    for (const auto& [toggle, name] : {std::pair{row.soundButton, "S"}, {row.fadeInButton, "FI"},
                                       {row.fadeOutButton, "FO"}, {row.pauseAtBeginningButton, "PB"},
                                       {row.pauseAtEndButton, "PE"}, {row.loopButton, "L"},
                                       {row.transitionButton, "T"}, {row.gotoButton, "G"}})
        add(toggle, name, true);
    add(row.gotoTargetButton, "goto label", true);
    add(row.startTimeField, "start time");
    add(row.endTimeLabel, "end label");
    add(row.endTimeField, "end time");
    add(row.loopCountField, "loop count");
    auto* meter = qobject_cast<QVTAudioMeteringView*>(row.audioMeterWidget);
    if (meter && !meter->isHidden() && !meter->bars().isEmpty()) {
        QRect bars;
        for (const QVTAudioMeteringChannelView* bar : meter->bars())
            bars |= QRect(meter->mapTo(&row, bar->pos()), bar->size());
        parts.push_back({"meter", bars & meter->geometry()});
    }
    return parts;
}

// Every shown widget of the row lies inside the row, no two overlap, and the right-edge controls
// keep clear of the list's scroll bar.
void expectRowFits(KavioVideoItemView& row, const QString& where)
{
    SCOPED_TRACE(where.toStdString());
    // A row hidden as far from view is seen by no one; Qt lays it out when it is shown again.
    if (row.isHidden())
        return;
    ASSERT_TRUE(row.hasSubviews());
    for (QWidget* child : row.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden() || child == static_cast<QWidget*>(row.stateView))  // the indicator slides out by design
            continue;
        EXPECT_TRUE(row.rect().contains(child->geometry()))
            << child->metaObject()->className() << " " << child->geometry().x() << "," << child->geometry().y() << " "
            << child->width() << "x" << child->height() << " in " << row.width() << "x" << row.height();
    }
    // The program's own scroll view and a style's transient bar lay their scroller over the
    // rows' right edge; a lasting scroll bar stands beside the rows, which are then no wider than
    // the list's visible part.
    const QAbstractScrollArea* area = nullptr;
    for (QWidget* up = row.parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(up);
    ASSERT_TRUE(area);
    const bool overlaid = qobject_cast<const KavioScrollView*>(area) ||
                          row.style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, &row) != 0;
    if (!overlaid) {
        EXPECT_LE(row.width(), area->viewport()->width());
    }
    const int scroller = row.width() - (overlaid ? KavioVideoItemView::kScrollerWidth : 0);
    for (QWidget* control : std::initializer_list<QWidget*>{row.collapseExpandButton, row.openButton, row.errorButton})
        EXPECT_LE(control->geometry().right(), scroller);
    // No two shown widgets overlap, and none reaches under the scroller.
    const std::vector<Shown> parts = shownParts(row);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_LE(parts[i].rect.right(), scroller) << parts[i].name;
        for (size_t j = i + 1; j < parts.size(); ++j) {
            EXPECT_FALSE(parts[i].rect.intersects(parts[j].rect))
                << parts[i].name << " " << describe(parts[i].rect) << " overlaps " << parts[j].name << " "
                << describe(parts[j].rect);
        }
    }
    // The toggles and the goto label stand in their box.
    if (!row.togglesBox->isHidden()) {
        for (const Shown& part : parts) {
            if (part.inBox) {
                EXPECT_TRUE(row.togglesBox->geometry().contains(part.rect)) << part.name << " " << describe(part.rect);
            }
        }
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
    // A source that cannot be read says why.
    cues[1]->setIsMissingBecause(QStringLiteral("Source cannot be read: no more input formats"));
    settle();
    EXPECT_TRUE(missing->errorButton->isVisible());
    EXPECT_EQ(missing->errorButton->toolTip(), QStringLiteral("Source cannot be read: no more input formats"));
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

// A file of the test's making; ffmpeg's arguments between the input and the output path.
QString made(const QDir& dir, const QString& name, const QStringList& arguments)
{
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"),
                                                       QStringLiteral("error")} + arguments + QStringList{path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
}

// Rows of a stereo movie and of an eight-channel sound file, a still with a goto target and a
// still without sound, on an output of eight channels played as stereo, 6 and 8 channels: at the
// smallest and the maximised window, open and collapsed, no two of a row's widgets overlap and
// none reaches under the scroller.
TEST(KavioCueRowGeometry, MetersOfEveryChannelCountKeepClearOfTheRowsWidgets)
{
    ShellTestEnvironment env;
    const auto backend = std::dynamic_pointer_cast<NullAudioBackend>(AudioBackend::shared());
    ASSERT_TRUE(backend);
    backend->setDefaultOutputDevice(backend->addDevice("eight", "Eight Out", 0, 8));
    ShellTestProgram program(env);
    program.launch();
    KavioWindow& window = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto controller = program.ui->controller();
    const auto& audio = program.app().outlets().audioOutputManager;
    ASSERT_TRUE(audio);

    const QDir dir(env.dir.path());
    const QString movie = made(dir, QStringLiteral("stereo.mp4"),
                               {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    // Long enough that the cue still sounds when a slow main thread has pulled its cycles.
    const QString sound = made(dir, QStringLiteral("eight.wav"),
                               {"-f", "lavfi", "-i", "aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8:s=48000:d=20:c=7.1",
                                "-c:a", "pcm_s16le"});
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_FALSE(sound.isEmpty());
    QImage picture(160, 90, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString still = dir.filePath(QStringLiteral("still.png"));
    picture.save(still);
    std::vector<std::shared_ptr<KavioVideoItem>> cues;
    for (const QString& path : {movie, sound, still, still})
        cues.push_back(controller->createItemWithPath(path));
    for (const auto& cue : cues)
        ASSERT_NE(cue, nullptr);
    controller->buildItemQueue();
    cues[0]->setDisplayTitle(QStringLiteral("Opening titles over the band's entrance"));
    // The goto label shows beside the G toggle.
    cues[2]->setGotoItemUID(cues[0]->uid());
    controller->rearrangeItemsWithAnimation(false);
    settle();
    ASSERT_FALSE(cues[2]->gotoTargetButton().hidden);
    const std::vector<std::shared_ptr<KavioVideoItem>> sounding{cues[0], cues[1]};

    for (const bool maximised : {false, true}) {
        if (maximised) {
            window.setGeometry(window.screen()->availableGeometry());
            window.showMaximized();
        } else {
            window.resize(window.minimumSize());
        }
        for (const auto& [title, channels] : {std::pair{"Stereo", 2}, {"6", 6}, {"8", 8}}) {
            chooseItemWithTitle(audio->panel()->audioChannelsPopup(), QString::fromLatin1(title));
            ASSERT_TRUE(DispatchQueue::runMainUntil(
                [&, channels = channels] {
                    for (const auto& cue : sounding) {
                        const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
                        const auto* meter = row ? qobject_cast<QVTAudioMeteringView*>(row->audioMeterWidget) : nullptr;
                        if (!meter || meter->isHidden() || meter->channels() != channels)
                            return false;
                    }
                    return true;
                },
                30.0))
                << title;
            for (const bool collapsed : {false, true}) {
                for (const auto& cue : cues)
                    collapsed ? cue->collapse() : cue->expand();
                settle();
                const QString where = QStringLiteral("%1 channels, %2, %3")
                                          .arg(channels)
                                          .arg(maximised ? QStringLiteral("maximised") : QStringLiteral("smallest"))
                                          .arg(collapsed ? QStringLiteral("collapsed") : QStringLiteral("open"));
                for (const auto& cue : cues) {
                    KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
                    ASSERT_TRUE(row);
                    expectRowFits(*row, where);
                }
                shoot(window, QStringLiteral("meters-%1ch-%2-%3")
                                  .arg(channels)
                                  .arg(maximised ? QStringLiteral("maximised") : QStringLiteral("smallest"))
                                  .arg(collapsed ? QStringLiteral("collapsed") : QStringLiteral("open")));
            }
        }
    }

    // Playing, the sound file's eight bars rise on its name line, clear of the buttons.
    for (const auto& cue : cues)
        cue->expand();
    controller->jumpToItem(cues[1]);
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] { return controller->currentItem() == cues[1] && controller->canJump(); }, 30.0));
    auto* play = dynamic_cast<KavioButton*>(program.app().outlets().playButton);
    ASSERT_TRUE(play);
    QTest::mouseClick(play, Qt::LeftButton);
    const auto* meter = qobject_cast<QVTAudioMeteringView*>(KavioVideoItemView::rowOf(cues[1])->audioMeterWidget);
    // The null output renders when asked: a tenth of a second a cycle, until the fade-in is over.
    std::vector<std::vector<float>> planes;
    int cycles = 0;
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
            cycles += backend->renderCycle(4800, planes) ? 1 : 0;
            return cycles > 15 && meter->bars()[7]->channelLevel() > -30.0f;
        },
        30.0));
    settle();
    expectRowFits(*KavioVideoItemView::rowOf(cues[1]), QStringLiteral("playing"));
    shoot(window, QStringLiteral("meters-8ch-maximised-playing"));
    QTest::mouseClick(play, Qt::LeftButton);
}

}  // namespace
