// The main window's cue list: the list view in the left panel's scroll area, connected to the
// cue list controller, and its entries in the edit menu; the position bar over the waveform strip.

#include "Interfaces/KavioMainInterface.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Shell/KavioWindow.h"
#include "Views/KavioButton.h"
#include "Views/KavioHidingView.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioPlayheadIndicator.h"
#include "Shell/KavioWaveformStripOutlet.h"
#include "Views/KavioWaveformView.h"
#include "Views/QVTTimelineMarkerView.h"
#include "Controller/QVTTimelineMarkerController.h"
#include "Support/KavioFonts.h"

#include <QAction>
#include <QResizeEvent>
#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Keeps a scroll area's content as many times as wide as the visible part as it was (its zoom),
// and never narrower.
class ViewportWidthFollower : public QObject {
public:
    // The area is the parent and so deletes the follower; callers need not keep a pointer. The
    // filter sits on the viewport because its width, not the area's, is the visible part.
    ViewportWidthFollower(QScrollArea* area, QWidget* content) : QObject(area), area_(area), content_(content)
    {
        area->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            const int before = resize->oldSize().width();
            const int now = resize->size().width();
            // A bar 1500 wide in a viewport going from 500 to 600 becomes 1800, still three times
            // the visible width. Without a usable old width there is no ratio to keep, and the
            // content takes the visible width.
            const int width = before > 0 ? int(std::lround(double(content_->width()) * now / before)) : now;
            content_->resize(std::max(width, now), content_->height());
        }
        // The base class answers false, so the viewport still handles its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    QScrollArea* area_;
    QWidget* content_;
};

}  // namespace

// Fills the left panel and ties list and controller together in both directions: the list gets
// controller_ among its outlets, and the controller gets the list. controller_ must exist before
// this runs.
void KavioMainInterface::buildCueList(KavioHidingView* leftView, QWidget* mainTimecodeField)
{
    auto* layout = new QVBoxLayout(leftView);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scrollArea = new QScrollArea;
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scrollArea);
    auto* list = new KavioItemsView;
    scrollArea->setWidget(list);
    // Qt owns the widget; the handle only lets the controller hold it weakly.
    itemsView_ = std::shared_ptr<KavioItemsView>(list, [](KavioItemsView*) {});

    KavioItemsView::Outlets outlets;
    outlets.manager = controller_;
    outlets.scrollArea = scrollArea;
    outlets.mainTimecodeField = mainTimecodeField;
    // Held weakly, so the list's callbacks do not keep the output manager alive. Once it is gone,
    // the question answers false and the toggle does nothing.
    const std::weak_ptr<KavioVideoOutputManager> outputs = videoOutputManager_;
    outlets.isMainDisplayOnFullscreen = [outputs] {
        const auto manager = outputs.lock();
        return manager && manager->isMainDisplayOnFullscreen();
    };
    outlets.toggleFullscreen = [outputs] {
        if (const auto manager = outputs.lock())
            manager->toggleFullscreen();
    };
    list->setOutlets(outlets);

    // The outlets are copied, changed in one field and set again as a whole, so those filled in
    // elsewhere survive. Setting a fresh struct here would clear them.
    KavioVideoItemManagerOutlets controls = controller_->outlets();
    controls.itemsView = itemsView_;
    controller_->setOutlets(controls);
    list->setFocus();
}

// Adds the entries and answers a function that brings their enabled state up to date. That
// function is not run here; the caller has to run it whenever the state should be current.
std::function<void()> KavioMainInterface::addCueListEditItems(QMenu* edit)
{
    edit->addSeparator();
    // Reads itemsView_ at each use rather than keeping the pointer. It captures this, so neither
    // the menu entries nor the returned function may be used after this object is gone.
    const auto list = [this] { return itemsView_.get(); };
    KavioItemsView::EditActions actions;
    actions.cut = edit->addAction(QStringLiteral("Cut"), QKeySequence::Cut, [list] { list()->cut(); });
    actions.copy = edit->addAction(QStringLiteral("Copy"), QKeySequence::Copy, [list] { list()->copy(); });
    actions.paste = edit->addAction(QStringLiteral("Paste"), QKeySequence::Paste, [list] { list()->paste(); });
    const std::weak_ptr<KavioVideoItemManager> weakController = controller_;
    actions.duplicate = edit->addAction(QStringLiteral("Duplicate"), QKeySequence(Qt::CTRL | Qt::Key_D), [weakController] {
        if (const auto controller = weakController.lock())
            controller->duplicateSelectedItems();
    });
    actions.selectAll = edit->addAction(QStringLiteral("Select All"), QKeySequence::SelectAll, [list] { list()->selectAll(); });
    // Delete alone removes the selected cues (Ctrl+Delete on the list does too); a text field
    // being edited keeps the key for itself.
    QAction* remove = edit->addAction(QStringLiteral("Delete"), [weakController] {
        // Beeps only when a living controller answers that it removed nothing; with the controller
        // gone the key has no effect.
        if (const auto controller = weakController.lock(); controller && !controller->removeSelectedItems())
            QApplication::beep();
    });
    remove->setObjectName(QStringLiteral("removeSelectedItems"));
    remove->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    // The list receives the actions only if buildCueList() has run by now; nothing here hands them
    // over later. Delete is not among them, so its state is worked out separately below.
    if (itemsView_)
        itemsView_->setEditActions(actions);
    return [list, remove, weakController] {
        if (KavioItemsView* view = list())
            view->validateEditActions();
        const auto controller = weakController.lock();
        const auto clock = controller ? controller->masterClock() : nullptr;
        // Without a controller or a master clock, nothing counts as following timecode.
        const bool followsTimecode = clock && (clock->isMTCSlave() || clock->isLTCSlave());
        // True only with a living controller, at least one cue selected, playback stopped and no
        // MTC or LTC being followed: two selected cues during playback still give false. The
        // result goes into a property; the action's own enabled flag is not touched here.
        remove->setProperty("kavioOwnEnabled", controller && !controller->selectedItems().empty() &&
                                                   !controller->isPlaying() && !followsTimecode);
    };
}

// Builds the strip from top to bottom, then connects it. The widgets come first because the
// waveform manager, the marker controller and the bar's outlets are all given pointers to them.
// controller_ and waveformManager_ must already exist.
void KavioMainInterface::buildPositionBar(QWidget* waveformStrip)
{
    auto* column = new QVBoxLayout(waveformStrip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QVTTimelineMarkerView;
    // The scroll area does not resize its widget unless told to, so the height is set here, while
    // the width is left to the ViewportWidthFollower.
    bar->resize(bar->width(), 30);
    // The bar scrolls sideways once zoomed in; it is never narrower than its visible part.
    auto* barScroll = new QScrollArea;
    barScroll->setFrameShape(QFrame::NoFrame);
    barScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    barScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    barScroll->setWidget(bar);
    // Leaves room for the horizontal scroll bar below the 30 pixels of the bar, so the bar is not
    // covered when it appears. With a size hint of 14 the area is 44 high.
    barScroll->setFixedHeight(30 + barScroll->horizontalScrollBar()->sizeHint().height());
    new ViewportWidthFollower(barScroll, bar);
    // The bar with its zoom buttons at the right.
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(2);
    barRow->addWidget(barScroll, 1);
    KavioButton* zoomButtons[2];
    // Index 0 zooms out and 1 zooms in. Their actions are set further down, once the marker
    // controller exists.
    for (int n = 0; n < 2; ++n) {
        zoomButtons[n] = new KavioButton;
        zoomButtons[n]->setTitle(n == 0 ? QStringLiteral("−") : QStringLiteral("+"));
        zoomButtons[n]->setObjectName(n == 0 ? QStringLiteral("zoomOutButton") : QStringLiteral("zoomInButton"));
        zoomButtons[n]->setToolTip(n == 0 ? QStringLiteral("Zoom Out") : QStringLiteral("Zoom In"));
        zoomButtons[n]->setFixedSize(24, 24);
        barRow->addWidget(zoomButtons[n]);
    }
    column->addLayout(barRow);
    auto* below = new KavioWaveformView;
    column->addWidget(below, 1);
    // A child of the waveform view outside any layout, so no layout moves or stretches it. The bar
    // receives it as an outlet below.
    auto* indicator = new KavioPlayheadIndicator(below);
    indicator->resize(2, 200);
    // A thin busy bar in the strip's top left corner while waveforms or thumbnails are being
    // made, and what is, in small type beside it.
    auto* busy = new QProgressBar(below);
    // A range of 0 to 0 makes QProgressBar show a moving busy sign instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setGeometry(4, 4, 60, 6);
    busy->hide();
    auto* preparing = new QLabel(below);
    preparing->setObjectName(QStringLiteral("preparingLabel"));
    preparing->setFont(KavioFonts::font(QStringLiteral("Helvetica-Light"), 10));
    preparing->setStyleSheet(QStringLiteral("color: rgb(122, 190, 99); background: transparent;"));
    // The busy bar ends at x = 4 + 60 = 64, so the text starts 6 pixels to its right.
    preparing->move(70, 0);
    preparing->hide();
    // One object wraps all three widgets and serves the waveform manager in two roles, as waveform
    // view and as progress indicator.
    waveformStrip_ = std::make_shared<KavioWaveformStripOutlet>(below, busy, preparing);
    waveformManager_->setWaveformView(waveformStrip_);
    waveformManager_->setProgressIndicator(waveformStrip_);
    // The deleter is empty because the scroll area owns the bar; a real one would delete it twice.
    markerView_ = std::shared_ptr<QVTTimelineMarkerView>(bar, [](QVTTimelineMarkerView*) {});

    markerController_ = QVTTimelineMarkerController::init();
    // The buttons hold the marker controller weakly, so a click after it is gone does nothing.
    const std::weak_ptr<QVTTimelineMarkerController> weakMarker = markerController_;
    zoomButtons[0]->setAction([weakMarker] {
        if (const auto marker = weakMarker.lock())
            marker->zoomOut();
    });
    zoomButtons[1]->setAction([weakMarker] {
        if (const auto marker = weakMarker.lock())
            marker->zoomIn();
    });
    markerController_->setMarkerView(markerView_);
    markerController_->setVideoItemManager(controller_);
    QVTTimelineMarkerView::Outlets outlets;
    outlets.controller = markerController_;
    outlets.videoItemManager = controller_;
    // A plain pointer, so the undo manager has to outlive the bar's use of it.
    outlets.undoManager = undoManager_.get();
    outlets.playheadIndicatorOnWaveform = indicator;
    bar->setOutlets(outlets);

    // The same copy, change and set as in buildCueList(), which keeps the itemsView set there
    // whichever of the two runs first.
    KavioVideoItemManagerOutlets controls = controller_->outlets();
    controls.markerController = markerController_;
    controller_->setOutlets(controls);
}
