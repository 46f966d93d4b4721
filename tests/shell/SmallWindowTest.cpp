// The main window from the smallest size it allows up to a full screen: every transport control
// whole, shown, inside the window and clear of the others; the preview inside the centre area;
// and the preview's overlay, drawn for the preview's size at each cue-times size, with its boxes
// apart (and at their set size where the preview has room). And the cue list, grown back from
// the smallest size, showing every row that fits, as a list opened at that size does.

#include "ShellTestSupport.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Rendering/KavioOverlayer.h"
#include "Rendering/QVTMTKView.h"
#include "Rendering/QVTMetalManager.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "Views/KavioHidingView.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTimecodeTextField.h"
#include "Views/KavioVideoItemView.h"

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <iterator>

namespace {

QRect frameIn(const QWidget* widget, const QWidget& window)
{
    return {widget->mapTo(&window, QPoint(0, 0)), widget->size()};
}

TEST(SmallWindow, TransportWholeAndPreviewOverlaysApartAtEverySize)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    // The preview's own window takes its place once the GPU's device is made, as the first cue
    // or output makes it.
    ASSERT_TRUE(QVTMetalManager::sharedManager().makeDevice());
    KavioWindow& window = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const AppDelegateOutlets& o = program.app().outlets();
    const KavioVideoItemManagerOutlets c = program.ui->controller()->outlets();
    const std::pair<const char*, QWidget*> controls[] = {
        {"rewind", dynamic_cast<QWidget*>(o.rewindButton)},
        {"previous", dynamic_cast<QWidget*>(o.prevItemButton)},
        {"play", dynamic_cast<QWidget*>(o.playButton)},
        {"next", dynamic_cast<QWidget*>(o.nextItemButton)},
        {"fast forward", dynamic_cast<QWidget*>(o.fastforwardButton)},
        {"loop", dynamic_cast<QWidget*>(o.loopButton)},
        {"transition", dynamic_cast<QWidget*>(o.globalTransitionButton)},
        {"goto 10", dynamic_cast<QWidget*>(c.goto10Button)},
        {"goto 20", dynamic_cast<QWidget*>(c.goto20Button)},
        {"goto 30", dynamic_cast<QWidget*>(c.goto30Button)},
        {"master fader", dynamic_cast<QWidget*>(c.masterSlider)},
        {"fade", dynamic_cast<QWidget*>(c.masterButton)},
        {"time", dynamic_cast<QWidget*>(o.mainTimecodeField)},
        {"playlist", dynamic_cast<QWidget*>(o.leftViewButton)},
        {"waveform", dynamic_cast<QWidget*>(o.waveformViewButton)},
        {"inspector", dynamic_cast<QWidget*>(o.rightViewButton)},
        {"network master", dynamic_cast<QWidget*>(o.nmcEnableButton)},
        {"follow master", dynamic_cast<QWidget*>(o.nmcServersPopup)},
    };
    ASSERT_TRUE(o.preview && o.middleView);

    const QSize sizes[] = {window.minimumSize(), {1024, 600}, {1280, 720}, {1920, 1080}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }, 5000));
        QTest::qWait(100);  // the layouts settle on posted events
        const QRect inside = window.rect();

        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(control);
            EXPECT_TRUE(control->isVisibleTo(&window));
            const QRect frame = frameIn(control, window);
            EXPECT_TRUE(inside.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                << frame.height();
            // A control squeezed below the size it asks for cuts its own title.
            const QSize wanted = control->sizeHint().boundedTo(control->maximumSize()).expandedTo(control->minimumSizeHint());
            EXPECT_GE(frame.width(), wanted.width()) << "squeezed";
            EXPECT_GE(frame.height(), wanted.height()) << "squeezed";
        }
        for (const auto& [name, control] : controls)
            for (const auto& [otherName, other] : controls)
                EXPECT_TRUE(control == other || !frameIn(control, window).intersects(frameIn(other, window)))
                    << name << " over " << otherName;

        // The preview is a window of its own: nothing of the main window clips it, so it must keep
        // to the centre area by itself.
        const QRect preview(window.mapFromGlobal(o.preview->mapToGlobal(QPoint(0, 0))), o.preview->size());
        const QRect centre = frameIn(o.middleView, window);
        EXPECT_TRUE(preview.isValid());
        EXPECT_TRUE(centre.contains(preview)) << "preview " << preview.x() << "," << preview.y() << " "
                                              << preview.width() << "x" << preview.height() << " in centre "
                                              << centre.x() << "," << centre.y() << " " << centre.width() << "x"
                                              << centre.height();

        for (long cueTimesSize : {0L, 20L, 30L}) {
            SCOPED_TRACE(cueTimesSize);
            UserDefaults::standardUserDefaults().setInteger(cueTimesSize, "cueTimesOverlaySize");
            KavioOverlayer overlayer;
            overlayer.renderWithSize(preview.size(), true, "00:00:04:00", "-00:00:06:00", "25 fps", nullptr);
            const QRectF boxes[] = {overlayer.leftBox(), overlayer.rightBox(), overlayer.fpsBox()};
            const QRectF drawn(QPointF(0, 0), QSizeF(preview.size()));
            for (const QRectF& box : boxes)
                EXPECT_TRUE(!box.isEmpty() && drawn.contains(box)) << "a box outside the preview";
            EXPECT_FALSE(boxes[0].intersects(boxes[1])) << "elapsed over remaining";
            EXPECT_FALSE(boxes[1].intersects(boxes[2])) << "remaining over fps";
            EXPECT_FALSE(boxes[0].intersects(boxes[2])) << "elapsed over fps";
            if (size == sizes[std::size(sizes) - 1]) {
                EXPECT_EQ(overlayer.fontsize(), KavioOverlayFontManager::sharedManager().overlayFontSizeForPreview())
                    << "a preview with room keeps the set size";
            }
        }
        UserDefaults::standardUserDefaults().removeObjectForKey("cueTimesOverlaySize");
    }
}

TEST(SmallWindow, CueListShowsEveryRowThatFitsOnceGrownBackFromTheSmallestSize)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    KavioWindow& window = program.ui->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto controller = program.ui->controller();
    QStringList stills;
    for (int n = 0; n < 4; ++n) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(n * 30, 200, 200));
        stills << env.dir.filePath(QStringLiteral("still%1.png").arg(n));
        ASSERT_TRUE(image.save(stills.back()));
    }
    ASSERT_TRUE(controller->createItemsWithPathes(stills));
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] { return !controller->isLoadingCues() && controller->items()->size() == std::size_t(stills.size()); }, 30));
    const auto list = std::dynamic_pointer_cast<KavioItemsView>(controller->outlets().itemsView.lock());
    ASSERT_NE(list, nullptr);
    auto* area = program.app().outlets().leftView->findChild<QScrollArea*>();
    ASSERT_TRUE(area && area->widget() == list.get());
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);

    const QSize sizes[] = {window.minimumSize(), {1024, 600}, {1280, 720}, {1920, 1080}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window.resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }, 5000));
        QTest::qWait(100);  // the layouts settle on posted events
        if (size == sizes[0]) {
            // The operator reads the short list to its end and back to its top.
            bar->setValue(bar->maximum());
            bar->setValue(0);
        }
        ASSERT_EQ(bar->value(), 0);

        const QRect viewport = area->viewport()->rect();
        int rowHeight = 0;
        int shown = 0;
        for (const auto& cue : *controller->items()) {
            const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
            ASSERT_NE(row, nullptr);
            rowHeight = std::max(rowHeight, row->height());
            const QRect frame(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
            if (!viewport.contains(frame))
                continue;
            EXPECT_TRUE(row->isVisible()) << "cue " << cue->index() << " fits at " << frame.y() << " but is not shown";
            shown += row->isVisible() ? 1 : 0;
        }
        ASSERT_GT(rowHeight, 0);
        EXPECT_GE(shown, std::min(int(stills.size()), viewport.height() / rowHeight))
            << "rows shown in a list area " << viewport.height() << " high";
    }
}

}  // namespace
