// The grid of outputs, creating and deleting them, the selection, the per-output settings with
// their undo steps, edge-blend neighbours, and switching the outputs on and off.
#include "Outputs/KavioVideoOutputManager.h"

#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputSetupView.h"
#include "Outputs/KavioVideoOutputView.h"
#include "Views/KavioButton.h"
#include "Views/KavioControllableTextField.h"
#include "Outputs/KavioVideoOutputsView.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Rendering/QVTMetalManager.h"
#include "Views/KavioPopUpButton.h"

#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

namespace {
// Limits rows and columns separately, so a grid holds at most 256 outputs. Typed numbers are
// clamped to it; an item title beyond it falls back to 1 x 1.
constexpr int kMaxGridSide = 16;
// Marks pop-up items whose grid is held in the title, as in "2 x 4", and not in the tag.
constexpr long kCustomGridTag = 100;
}  // namespace

// Indices count from 1, so 0 and anything past the end give null. This works only while each
// output's index() equals its place in outputObjects_ plus one, which is why deleting and
// inserting renumber the others.
KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::outputAtIndex(unsigned long index) const
{
    if (index < 1 || index > outputObjects_.size())
        return nullptr;
    return outputObjects_[index - 1];
}

// --- The grid --------------------------------------------------------------------------------

void KavioVideoOutputManager::calculateScreenSpan()
{
    // The pop-up's selected item is the source of the grid, so the selection must be right before
    // this runs. Tags 2 and 3 mean one row of that many; a tag not handled below leaves 1 x 1.
    KavioScreenSpan span{1, 1};
    const long tag = controls_->screensPopup->selectedTag();
    if (tag == kCustomGridTag) {
        const QString title = controls_->screensPopup->titleOfSelectedItem();
        KLOG_INFO("title: {}", title.toStdString());
        // "2 x 4" gives rows 2 and columns 4. A title without the separator is a single part and
        // serves as both numbers; text that is no number becomes 0 and fails the range check.
        const QStringList parts = title.split(" x ");
        const int rows = parts.value(0).toInt(), cols = parts.value(parts.size() - 1).toInt();
        if (rows >= 1 && rows <= kMaxGridSide && cols >= 1 && cols <= kMaxGridSide)
            span = {rows, cols};
        else
            KLOG_ERROR("grid \"{}\" out of range, 1 x 1 taken", title.toStdString());
    } else if (tag == 3) {
        span = {1, 3};
    } else if (tag == 2) {
        span = {1, 2};
    }
    screenspan_.store(span);
    KavioRenderingSupport::setNeedsRender();
    // The fields are written back from the accepted grid, so a title that was refused shows as 1
    // and 1.
    controls_->screenRowsField->setText(QString::asprintf("%lu", (unsigned long)span.rows));
    controls_->screenColsField->setText(QString::asprintf("%lu", (unsigned long)span.cols));
}

// The pop-up already shows the new choice here; the grid being left is known only from its cached
// old title, which the shared step reads for undo.
void KavioVideoOutputManager::changeNumberOfScreens()
{
    undoChangeNumberOfScreensWithTitle(controls_->screensPopup->titleOfSelectedItem(), {});
}

void KavioVideoOutputManager::changeNumberOfScreensManually()
{
    postUnsavedChanges();
    // Text that is no number reads as 0 and is raised to 1.
    const int rows = std::clamp(controls_->screenRowsField->text().toInt(), 1, kMaxGridSide);
    const int cols = std::clamp(controls_->screenColsField->text().toInt(), 1, kMaxGridSide);
    KavioPopUpButton* popup = controls_->screensPopup;
    // One row of up to three columns has its own items, titled "1", "2" and "3". Any other grid,
    // such as 2 x 1 or 1 x 4, gets an item with the custom tag.
    if (!(rows == 1 && cols <= 3)) {
        const QString title = QString::asprintf("%d x %d", rows, cols);
        popup->cacheToOldValue();
        popup->selectItemAtIndex(appendPopUpItem(*popup, title, kCustomGridTag));
    } else {
        popup->selectItemWithTitle(QString::asprintf("%d", cols));
    }
    undoChangeNumberOfScreensWithTitle(popup->titleOfSelectedItem(), {}, [] {});
}

// Serves the change, its undo and its redo alike: each run registers the opposite run. The work is
// put off to the end of the current render pass, so the title, the records and the handler are
// captured by value. restoreData is empty for a fresh change and holds the removed outputs for an
// undo.
void KavioVideoOutputManager::undoChangeNumberOfScreensWithTitle(const QString& title, const QVariantMap& restoreData,
                                                                 std::function<void()> completedHandler)
{
    KLOG_INFO("changeNumberOfScreens");
    executeAndSkipRenderAtTheEndOfTheCurrentRenderPass([this, title, restoreData, completedHandler] {
        postUnsavedChanges();
        KavioPopUpButton* popup = controls_->screensPopup;
        // Must be read before the selection is cached again two lines down, or undo would lead
        // back to the new grid.
        const QString oldTitle = popup->oldItemTitle();
        popup->selectItemWithTitle(title);
        popup->cacheToOldValue();
        // Both states are taken before the buttons can be forced off below, so undo can bring them
        // back.
        const bool oldSpan = (controls_->spanModeButton->state() != 0);
        const bool oldEdge = (controls_->edgeBlendEnableButton->state() != 0);
        // A tag of zero or less stands for a single output, where span mode and edge blending are
        // switched off and disabled.
        const bool several = popup->selectedTag() > 0;
        controls_->spanModeButton->setEnabled(several);
        controls_->edgeBlendEnableButton->setEnabled(several);
        if (!several) {
            controls_->spanModeButton->setState((false) ? 1 : 0);
            controls_->edgeBlendEnableButton->setState((false) ? 1 : 0);
        }
        calculateScreenSpan();
        const KavioScreenSpan span = screenspan_.load();
        const std::size_t wanted = std::size_t(span.rows) * std::size_t(span.cols);

        // Besides the two button states, the record holds each removed output under its index as
        // text. Going from 4 outputs to 2 adds "4" and then "3".
        QVariantMap undoRecord{{"oldSpanState", oldSpan}, {"oldEdgeBlendState", oldEdge}};
        while (outputObjects_.size() > wanted) {
            OutputPtr last = outputObjects_.back();
            // The settings are saved before removeResources takes the output apart.
            undoRecord.insert(QString::number(qulonglong(last->index())), last->saveData());
            last->removeResources();
            outputObjects_.pop_back();
            KLOG_INFO("remove: {}", outputObjects_.size());
        }
        const auto displays = displays_->displays();
        while (outputObjects_.size() < wanted) {
            const std::size_t n = outputObjects_.size();
            // A new output takes the display one place beyond its own position, so the first entry
            // is passed over while there are others. With three displays, output 1 gets the
            // second, output 2 the third, and later ones the last. No displays means an empty
            // frame.
            QRectF frame;
            if (!displays.empty())
                frame = displays.size() > n + 1 ? displays[n + 1].frame : displays.back().frame;
            // A missing key gives an empty map, and the output then starts from the controls'
            // present settings and not from a record.
            const QVariantMap record = restoreData.value(QString::number(qulonglong(n + 1))).toMap();
            OutputPtr output = createFullscreenObjectWithFrame(frame, n + 1, record);
            // New outputs come to the front only when output is switched on and they are online,
            // and not while a project loads or settings are reset.
            if (!isLoadingProject_ && !isResetingSettings_ && controls_->fullscreenMenuItem->isChecked()
                && output->isOnline())
                output->orderFront();
        }
        // Restored after the single-output branch may have cleared the buttons, and before the
        // loop below passes the span state to the outputs.
        if (!restoreData.isEmpty()) {
            controls_->spanModeButton->setState((restoreData.value("oldSpanState").toBool()) ? 1 : 0);
            controls_->edgeBlendEnableButton->setState((restoreData.value("oldEdgeBlendState").toBool()) ? 1 : 0);
        }
        const bool spanOn = (controls_->spanModeButton->state() != 0);
        // Outputs that stayed and outputs just made both get the final state and grid, since
        // either may differ from what they held.
        for (const auto& output : outputObjects_) {
            output->setEnableSpanMode(spanOn);
            output->setScreenSpan(span);
        }
        publishOutputs();
        // Posted only when span mode really changed; undoChangeDisplayModeToState posts it for
        // each call.
        if (spanOn != oldSpan)
            NotificationCenter::defaultCenter().post("KavioRenderSizeChanged");
        reArrangeOutputViewsAndSelectCurrent();
        checkOutputsForBestRenderMethod();
        // The record goes along with the old title, so outputs removed here return with their
        // settings when the undo enlarges the grid again.
        undoManager_->registerUndo(this, [this, oldTitle, undoRecord] {
            undoChangeNumberOfScreensWithTitle(oldTitle, undoRecord);
        });
        undoManager_->setActionName("Change Number of Screens");
        if (completedHandler)
            completedHandler();
    });
}

// Call it after the list and the pop-up's selection are both up to date: the grid is read from the
// pop-up again, and locations are dealt out in list order.
void KavioVideoOutputManager::reArrangeOutputViewsAndSelectCurrent()
{
    calculateScreenSpan();
    // A selection past the end is pulled back first, because the next call looks up the previously
    // selected tile by this number.
    if (selectedoutput_ > outputObjects_.size())
        selectedoutput_ = outputObjects_.size();
    // Null picks the first output, so the set-up view and the controls end up on an output that is
    // still in the list.
    outputViewDidSelected(nullptr);
    const KavioScreenSpan span = screenspan_.load();
    // Locations fill row by row: in a 2 x 3 grid, output 4 lands at row 1, column 0. They must be
    // set before the tiles are placed, and the edge-blend neighbours depend on them too.
    int row = 0, col = 0;
    for (const auto& output : outputObjects_) {
        output->setScreenLocation({row, col});
        KLOG_DEBUG("index {} - r:{} c:{} ", output->index(), row, col);
        if (++col >= span.cols) {
            col = 0;
            ++row;
        }
    }
    placeOutputViews();
}

// Tiles are matched by the output object and not by its index, so renumbering outputs never ties a
// tile to the wrong one. Null means that the output has no tile yet.
KavioVideoOutputView* KavioVideoOutputManager::outputViewWithObject(const OutputPtr& output) const
{
    if (!output)
        return nullptr;
    for (KavioVideoOutputView* tile : controls_->outputsView->findChildren<KavioVideoOutputView*>(Qt::FindDirectChildrenOnly))
        if (tile->object() == output)
            return tile;
    return nullptr;
}

// Brings the tiles in line with outputObjects_: tiles of outputs that are gone are deleted, the
// others are reused, and missing ones are made. Screen locations and selectedoutput_ must be set
// beforehand.
void KavioVideoOutputManager::placeOutputViews()
{
    KavioVideoOutputsView* grid = controls_->outputsView;
    // findChildren returns a separate list, so deleting tiles inside the loop does not disturb it.
    // A deleted widget also leaves its parent, so the lookups below cannot find it.
    for (KavioVideoOutputView* tile : grid->findChildren<KavioVideoOutputView*>(Qt::FindDirectChildrenOnly)) {
        const OutputPtr output = tile->object();
        if (!output || std::find(outputObjects_.begin(), outputObjects_.end(), output) == outputObjects_.end()) {
            tile->removeResources();
            delete tile;
        }
    }
    const KavioScreenSpan span = screenspan_.load();
    // A tile is 128 x 72 with a gap of 5, hence steps of 133 and 77. Four columns need 5 + 532 =
    // 537; three need only 404, so the minimum width of 448 applies.
    grid->resize(std::max(448, 5 + 133 * span.cols), std::max(125, 5 + 77 * span.rows));
    for (const auto& output : outputObjects_) {
        KavioVideoOutputView* tile = outputViewWithObject(output);
        if (!tile) {
            tile = new KavioVideoOutputView(grid);
            tile->setObject(output);
        }
        const KavioScreenLocation at = output->screenLocation();
        // Row 1, column 2 puts the tile at x = 271, y = 82.
        tile->setGeometry(5 + 133 * at.col, 5 + 77 * at.row, 128, 72);
        tile->setIsSelected(output->index() == selectedoutput_);
        tile->show();
    }
    validateOutputs();
    grid->update();
}

// Marks tiles of DeckLink outputs whose chosen format has a render size other than the current
// resolution. Other output types, and format names not in the list, show no error.
void KavioVideoOutputManager::validateOutputs()
{
    const QSizeF resolution = renderResolution();
    const QVariantList formats = decklinkOutputFormats();
    for (const auto& output : outputObjects_) {
        KavioVideoOutputView* tile = outputViewWithObject(output);
        if (!tile)
            continue;
        bool error = false;
        if (output->videoOutputType() == KavioVideoOutputTypeDeckLink) {
            for (const QVariant& row : formats) {
                const QVariantMap format = row.toMap();
                if (format.value("displayName").toString() != output->videoOutputFormatString())
                    continue;
                error = QSizeF(format.value("renderWidth").toDouble(), format.value("renderHeight").toDouble())
                        != resolution;
                break;
            }
        }
        tile->setHasError(error);
    }
}

// Makes the output, puts it in the list and returns it. The index counts from 1, and outputs after
// it must already have been renumbered by the caller. Without a record, the settings come from the
// controls and the destination is the last display.
KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::createFullscreenObjectWithFrame(const QRectF& frame,
                                                                                          unsigned long index,
                                                                                          const QVariantMap& restoreData)
{
    auto output = std::make_shared<KavioVideoOutputObject>(frame, useHighBitDepthRendering_, gpu_, streamers_);
    output->setIndex(index);
    output->setSharingShowName(sharingShowName_);
    // An index beyond the end appends. Otherwise the output goes in front of the one now standing
    // there: index 2 is inserted at position 1.
    const std::size_t at = std::min<std::size_t>(index - 1, outputObjects_.size());
    outputObjects_.insert(outputObjects_.begin() + std::ptrdiff_t(at), output);
    // With a record, the output's own saved settings win over whatever the controls show.
    if (!restoreData.isEmpty()) {
        output->loadWithData(restoreData);
        restoreFormatOfOutput(output);
    } else {
        const auto displays = displays_->displays();
        // Without any display the name and info keep their initial values; the remaining defaults
        // still apply.
        if (!displays.empty()) {
            output->setScreenName(screenNameForDisplay(displays.back()));
            output->setScreenInfo(displays.back().info);
        }
        output->setEnableSpanMode((controls_->spanModeButton->state() != 0));
        output->setEdgeBlendEnabled((controls_->edgeBlendEnableButton->state() != 0));
        output->setOrientation(std::uint64_t(controls_->orientationPopup->selectedTag()));
        output->setWarpMode(controls_->warpTypePopup->selectedTag());
        output->setVideoOutputType(KavioVideoOutputTypeScreen);
    }
    publishOutputs();
    return output;
}

// --- Deleting and inserting --------------------------------------------------------------------

void KavioVideoOutputManager::deleteSelectedOutput()
{
    // Only a single row or column can lose one output and stay a full grid; a 2 x 2 grid would be
    // left with a hole.
    const KavioScreenSpan span = screenspan_.load();
    if (span.rows == 1 || span.cols == 1)
        deleteOutputAtIndex(selectedoutput_);
}

// Removes one output, closes the gap in the numbering and registers the insertion that brings it
// back. The work is deferred, so the output is looked up inside the closure, when the list has its
// final state. The last remaining output is never removed.
void KavioVideoOutputManager::deleteOutputAtIndex(unsigned long index)
{
    KLOG_INFO("will delete output: {}", index);
    executeAndSkipRenderAtTheEndOfTheCurrentRenderPass([this, index] {
        OutputPtr output = outputAtIndex(index);
        if (outputObjects_.size() < 2 || !output)
            return;
        // Saved before the edge blend is reset, so undo brings back the real blend settings.
        const QVariantMap record = output->saveData();
        output->resetEdgeBlend();
        // Passes the reset edges on to the neighbours while the screen locations are still those
        // of the old grid; once they are dealt out anew, other outputs would count as neighbours.
        edgeBlendChangedWithObject(output);
        output->removeResources();
        outputObjects_.erase(outputObjects_.begin() + std::ptrdiff_t(index - 1));
        // Keeps index equal to position plus one: after output 2 of 4 is deleted, 3 and 4 become 2
        // and 3.
        for (const auto& other : outputObjects_)
            if (other->index() > index)
                other->setIndex(other->index() - 1);
        publishOutputs();
        if (selectedoutput_ > outputObjects_.size()) {
            selectedoutput_ -= 1;
            KLOG_INFO("selected output will be : {}", selectedoutput_);
        }
        // With one output left there is nothing to span or blend, so both switches are turned off
        // and disabled.
        const bool several = outputObjects_.size() >= 2;
        controls_->spanModeButton->setEnabled(several);
        controls_->edgeBlendEnableButton->setEnabled(several);
        if (!several) {
            controls_->spanModeButton->setState((false) ? 1 : 0);
            controls_->edgeBlendEnableButton->setState((false) ? 1 : 0);
        }
        // Must precede the rearranging, which takes the grid from the pop-up's selection.
        handleScreensPopupAfterDeleteOrInsert(-1);
        reArrangeOutputViewsAndSelectCurrent();
        checkOutputsForBestRenderMethod();
        undoManager_->registerUndo(this, [this, index, record] { insertOutputAtIndex(index, record); });
        undoManager_->setActionName("Insert Output");
    });
}

// The counterpart of deleteOutputAtIndex, which registers it as its undo with the saved record;
// this one registers the deletion in turn, so the two alternate.
void KavioVideoOutputManager::insertOutputAtIndex(unsigned long index, const QVariantMap& restoreData)
{
    KLOG_INFO("will insert with outputindex: {}", index);
    executeAndSkipRenderAtTheEndOfTheCurrentRenderPass([this, index, restoreData] {
        // Makes room first: inserting at 2 turns the old 2 and 3 into 3 and 4, so that no two
        // outputs share an index.
        for (const auto& other : outputObjects_)
            if (other->index() >= index)
                other->setIndex(other->index() + 1);
        const auto displays = displays_->displays();
        createFullscreenObjectWithFrame(displays.empty() ? QRectF() : displays.back().frame, index, restoreData);
        handleScreensPopupAfterDeleteOrInsert(+1);
        reArrangeOutputViewsAndSelectCurrent();
        updateUIAfterScreenSelected();
        undoManager_->registerUndo(this, [this, index] { deleteOutputAtIndex(index); });
        undoManager_->setActionName("Delete Output");
    });
}

// Lengthens or shortens a grid of one row or one column by change and selects the matching item.
// From 3 x 1, -1 selects "2 x 1"; from 1 x 4, -1 selects the built-in "3"; from 1 x 3, +1 selects
// "1 x 4".
void KavioVideoOutputManager::handleScreensPopupAfterDeleteOrInsert(int change)
{
    KavioScreenSpan span = screenspan_.load();
    KavioPopUpButton* popup = controls_->screensPopup;
    auto selectCustom = [popup](const QString& title) {
        // An item with this title is used again if there is one, so repeated deleting and undoing
        // does not pile up equal entries.
        const int at = popup->indexOfItemWithTitle(title);
        popup->selectItemAtIndex(at >= 0 ? at : appendPopUpItem(*popup, title, kCustomGridTag));
    };
    if (span.rows > 1) {
        span.rows += change;
        selectCustom(QString::asprintf("%d x 1", span.rows));
    } else {
        span.cols += change;
        if (span.cols <= 3)
            popup->selectItemWithTitle(QString::asprintf("%d", span.cols));
        else
            selectCustom(QString::asprintf("1 x %d", span.cols));
    }
    // The cached title is what the next grid change records as its old one, so it has to follow
    // this change too.
    popup->cacheToOldValue();
    screenspan_.store(span);
    KavioRenderingSupport::setNeedsRender();
}

// --- Selection -------------------------------------------------------------------------------

void KavioVideoOutputManager::outputViewDidSelected(const OutputPtr& output)
{
    // Null stands for the first output, and an empty list ends the call without touching the
    // selection.
    OutputPtr chosen = output ? output : (outputObjects_.empty() ? nullptr : outputObjects_.front());
    if (!chosen)
        return;
    controls_->outputsView->setFocus(Qt::OtherFocusReason);
    // Only the previous tile's mark is removed here; the chosen tile is not marked by this method.
    // After a rebuild, placeOutputViews sets the marks from selectedoutput_.
    if (chosen->index() != selectedoutput_)
        if (KavioVideoOutputView* previous = outputViewWithObject(outputAtIndex(selectedoutput_)))
            previous->setIsSelected(false);
    // The number and the set-up view's output must both be set before the controls are refreshed,
    // because the refresh reads one for the settings and the other for the edge-blend fields.
    selectedoutput_ = chosen->index();
    controls_->outputSetupView->setOutputObj(chosen);
    updateUIAfterScreenSelected();
}

// Does nothing for an index outside the list or for the output the set-up view already shows, so
// repeated calls are cheap. Unlike outputViewDidSelected, it marks the new tile itself.
void KavioVideoOutputManager::selectScreenAtIndex(unsigned long index)
{
    const OutputPtr shown = controls_->outputSetupView->outputObj();
    if ((shown && shown->index() == index) || !outputAtIndex(index))
        return;
    if (KavioVideoOutputView* previous = outputViewWithObject(outputAtIndex(selectedoutput_)))
        previous->setIsSelected(false);
    selectedoutput_ = index;
    if (KavioVideoOutputView* tile = outputViewWithObject(outputAtIndex(index)))
        tile->setIsSelected(true);
    controls_->outputSetupView->setOutputObj(outputAtIndex(index));
    updateUIAfterScreenSelected();
}

// Stops at the last output and does not wrap round. In a grid of several rows it goes on from the
// end of one row to the start of the next.
void KavioVideoOutputManager::selectNextOutput()
{
    if (selectedoutput_ < outputObjects_.size())
        selectScreenAtIndex(selectedoutput_ + 1);
}

void KavioVideoOutputManager::selectPrevOutput()
{
    if (selectedoutput_ > 1)
        selectScreenAtIndex(selectedoutput_ - 1);
}

// Goes back by one row's worth of indices: with three columns, 5 leads to 2, while 1 to 3 stay
// where they are.
void KavioVideoOutputManager::selectAboveOutput()
{
    const KavioScreenSpan span = screenspan_.load();
    if (span.rows >= 2 && selectedoutput_ > (unsigned long)span.cols)
        selectScreenAtIndex(selectedoutput_ - (unsigned long)span.cols);
}

// In a 2 x 3 grid, 2 leads to 5; from 4 the sum 7 exceeds the 6 cells and the selection stays.
void KavioVideoOutputManager::selectBelowOutput()
{
    const KavioScreenSpan span = screenspan_.load();
    if (span.rows >= 2 && selectedoutput_ + (unsigned long)span.cols <= (unsigned long)(span.rows * span.cols))
        selectScreenAtIndex(selectedoutput_ + (unsigned long)span.cols);
}

// Copies the selected output's settings into the controls. It changes no output setting itself and
// registers no undo.
void KavioVideoOutputManager::updateUIAfterScreenSelected()
{
    OutputPtr output = outputAtIndex(selectedoutput_);
    if (!output)
        return;
    const KavioNameAndInfo pair{output->screenName(), output->screenInfo()};
    KavioPopUpButton* destinations = controls_->currentScreenPopup;
    // The destination is looked up by name and info together first. Failing that, the item for a
    // disconnected screen of this name is tried, and last the plain name.
    const int item = menuItemForScreenWithNameAndInfo(pair);
    if (item >= 0)
        destinations->selectItemAtIndex(item);
    else if (!destinations->selectItemWithTitle(disconnectedNameForScreenName(pair.title)))
        destinations->selectItemWithTitle(pair.title);
    // What the pop-ups show for this output is what undoing its next change goes back to.
    controls_->orientationPopup->selectItemWithTag(long(output->orientation()));
    controls_->orientationPopup->cacheToOldValue();
    controls_->warpTypePopup->selectItemWithTag(output->warpMode());
    controls_->warpTypePopup->cacheToOldValue();
    controls_->enableMatteColorButton->setState((output->colorMatteEnabled()) ? 1 : 0);
    controls_->enableTimeOverlaysButton->setState((output->timeOverlayEnabled()) ? 1 : 0);
    controls_->enableSubtitlesButton->setState((output->subtitlesEnabled()) ? 1 : 0);
    validateFormatPopupForOutput(output);
    validateKeyerPopupForOutput(output);
    controls_->outputsView->update();
    controls_->outputSetupView->update();
    // Works on the set-up view's output, so that view must already hold the newly selected one.
    validateEdgeBlendingControls();
}

// --- Settings --------------------------------------------------------------------------------

void KavioVideoOutputManager::undoChangeDisplayModeToState(bool on)
{
    postUnsavedChanges();
    // Read before the button is set below. Undo calls this same method with the old state, which
    // in turn registers the redo.
    const bool old = (controls_->spanModeButton->state() != 0);
    for (const auto& output : outputObjects_)
        output->setEnableSpanMode(on);
    controls_->spanModeButton->setState((on) ? 1 : 0);
    undoManager_->registerUndo(this, [this, old] { undoChangeDisplayModeToState(old); });
    undoManager_->setActionName("Toggle Span Mode");
    NotificationCenter::defaultCenter().post("KavioRenderSizeChanged");
}

// Serves the change and its undo. The output is found by index when this runs, and a missing one
// leaves the pop-up changed and the undo step still registered.
void KavioVideoOutputManager::undoChangeOrientation(const QString& title, unsigned long screenIndex)
{
    postUnsavedChanges();
    KavioPopUpButton* popup = controls_->orientationPopup;
    // The pop-up already shows the new title when the user picks an item, so the former one comes
    // from its cache, read before it is overwritten.
    const QString old = popup->oldItemTitle();
    popup->selectItemWithTitle(title);
    popup->cacheToOldValue();
    OutputPtr output = outputAtIndex(screenIndex);
    if (output && std::uint64_t(popup->selectedTag()) != output->orientation()) {
        output->setOrientation(std::uint64_t(popup->selectedTag()));
        // An undo may concern an output that is not on show; selecting it lets the user see what
        // changed.
        selectScreenAtIndex(screenIndex);
    }
    undoManager_->registerUndo(this, [this, old, screenIndex] { undoChangeOrientation(old, screenIndex); });
    undoManager_->setActionName("Change Screen Orientation");
}

// Works like undoChangeOrientation, and finally has the set-up view redraw, since the warp type
// changes what it shows.
void KavioVideoOutputManager::undoChangeWarpType(const QString& title, unsigned long screenIndex)
{
    postUnsavedChanges();
    KavioPopUpButton* popup = controls_->warpTypePopup;
    const QString old = popup->oldItemTitle();
    popup->selectItemWithTitle(title);
    popup->cacheToOldValue();
    OutputPtr output = outputAtIndex(screenIndex);
    if (output && popup->selectedTag() != output->warpMode()) {
        output->setWarpMode(popup->selectedTag());
        selectScreenAtIndex(screenIndex);
    }
    undoManager_->registerUndo(this, [this, old, screenIndex] { undoChangeWarpType(old, screenIndex); });
    undoManager_->setActionName("Change Warp Type");
    controls_->outputSetupView->redrawWithNewSettings();
}

void KavioVideoOutputManager::undoChangeEdgeBlendToState(bool on)
{
    postUnsavedChanges();
    const bool old = (controls_->edgeBlendEnableButton->state() != 0);
    // The switch applies to all outputs at once, while the widths and powers stay with each
    // output.
    for (const auto& output : outputObjects_)
        output->setEdgeBlendEnabled(on);
    controls_->edgeBlendEnableButton->setState((on) ? 1 : 0);
    controls_->outputSetupView->edgeBlendToggled(on);
    // Switching on must not enable every field: only sides with a neighbouring output can blend.
    if (on)
        validateEdgeBlendingControls();
    controls_->outputsView->update();
    undoManager_->registerUndo(this, [this, old] { undoChangeEdgeBlendToState(old); });
    undoManager_->setActionName("Toggle Edge Blending");
}

// Shared body of the three per-output switches. setter changes the output, and again is the
// wrapper that called this; undo goes through that wrapper so the same control, name and setter
// are used.
void KavioVideoOutputManager::undoToggleOutputSwitch(bool on, unsigned long screenIndex, KavioButton* control,
                                                     const char* actionName,
                                                     void (KavioVideoOutputObject::*setter)(bool),
                                                     void (KavioVideoOutputManager::*again)(bool, unsigned long))
{
    postUnsavedChanges();
    if (auto output = outputAtIndex(screenIndex))
        ((*output).*setter)(on);
    control->setState(on ? 1 : 0);
    // Undo applies the opposite of on and not a remembered state, so the caller should pass a
    // value that differs from the output's present one.
    undoManager_->registerUndo(this, [this, again, on, screenIndex] { (this->*again)(!on, screenIndex); });
    undoManager_->setActionName(actionName);
}

void KavioVideoOutputManager::undoToggleEnableMatteColorButton(bool on, unsigned long screenIndex)
{
    undoToggleOutputSwitch(on, screenIndex, controls_->enableMatteColorButton, "Toggle Enable Color Matte",
                           &KavioVideoOutputObject::setColorMatteEnabled,
                           &KavioVideoOutputManager::undoToggleEnableMatteColorButton);
}

void KavioVideoOutputManager::undoToggleEnableTimeOverlayButton(bool on, unsigned long screenIndex)
{
    undoToggleOutputSwitch(on, screenIndex, controls_->enableTimeOverlaysButton, "Toggle Time Overlays",
                           &KavioVideoOutputObject::setTimeOverlayEnabled,
                           &KavioVideoOutputManager::undoToggleEnableTimeOverlayButton);
}

void KavioVideoOutputManager::undoToggleEnableSubtitlesButton(bool on, unsigned long screenIndex)
{
    undoToggleOutputSwitch(on, screenIndex, controls_->enableSubtitlesButton, "Toggle Subtitles / CC",
                           &KavioVideoOutputObject::setSubtitlesEnabled,
                           &KavioVideoOutputManager::undoToggleEnableSubtitlesButton);
}

// --- Edge-blend neighbours -------------------------------------------------------------------

KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::neighbour(const OutputPtr& output, int dRow, int dCol) const
{
    // Compares grid locations and not indices, so the last output of a row is no neighbour of the
    // next row's first. Outside the grid nothing matches and null comes back.
    const KavioScreenLocation at = output->screenLocation();
    for (const auto& other : outputObjects_) {
        const KavioScreenLocation l = other->screenLocation();
        if (l.row == at.row + dRow && l.col == at.col + dCol)
            return other;
    }
    return nullptr;
}

KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::outputOnLeftSideWithObject(const OutputPtr& o) const
{
    return neighbour(o, 0, -1);
}

KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::outputOnRightSideWithObject(const OutputPtr& o) const
{
    return neighbour(o, 0, 1);
}

// Rows count downwards, so the output above has the smaller row number.
KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::outputOnTopSideWithObject(const OutputPtr& o) const
{
    return neighbour(o, -1, 0);
}

KavioVideoOutputManager::OutputPtr KavioVideoOutputManager::outputOnBottomSideWithObject(const OutputPtr& o) const
{
    return neighbour(o, 1, 0);
}

// Two adjoining outputs blend over the same overlap, so their touching edges must carry equal
// width and power. This output's values are written to the facing edge of each neighbour: its left
// edge sets the right edge of the output to its left. The neighbours do not pass anything on.
void KavioVideoOutputManager::edgeBlendChangedWithObject(const OutputPtr& output)
{
    output->setShouldRedrawTestCard(true);
    const KavioEdgeBlendSettings mine = output->edgeBlendSettings();
    auto share = [](const OutputPtr& other, auto change) {
        if (!other)
            return;
        // The neighbour's settings are read, two fields replaced and the whole written back, so
        // its other three edges stay as they were.
        KavioEdgeBlendSettings settings = other->edgeBlendSettings();
        change(settings);
        other->setEdgeBlendSettings(settings);
        other->setShouldRedrawTestCard(true);
    };
    share(outputOnLeftSideWithObject(output), [&](KavioEdgeBlendSettings& s) {
        s.rightEdgeWidth = mine.leftEdgeWidth, s.rightEdgePower = mine.leftEdgePower;
    });
    share(outputOnRightSideWithObject(output), [&](KavioEdgeBlendSettings& s) {
        s.leftEdgeWidth = mine.rightEdgeWidth, s.leftEdgePower = mine.rightEdgePower;
    });
    share(outputOnTopSideWithObject(output), [&](KavioEdgeBlendSettings& s) {
        s.bottomEdgeWidth = mine.topEdgeWidth, s.bottomEdgePower = mine.topEdgePower;
    });
    share(outputOnBottomSideWithObject(output), [&](KavioEdgeBlendSettings& s) {
        s.topEdgeWidth = mine.bottomEdgeWidth, s.topEdgePower = mine.bottomEdgePower;
    });
}

void KavioVideoOutputManager::validateEdgeBlendingControls()
{
    KavioOutputSetupControls& c = *controls_;
    const OutputPtr shown = c.outputSetupView->outputObj();
    const bool on = (c.edgeBlendEnableButton->state() != 0);
    // Order matters: left, right, top, bottom has to match the order of edgeBlendWidths and
    // edgeBlendPowers. For output 1 of a 1 x 2 grid only the right-hand fields become usable. With
    // no output shown, all are false.
    const bool sides[] = {
        shown && outputOnLeftSideWithObject(shown),
        shown && outputOnRightSideWithObject(shown),
        shown && outputOnTopSideWithObject(shown),
        shown && outputOnBottomSideWithObject(shown),
    };
    for (int i = 0; i < 4; ++i) {
        c.edgeBlendWidths[i]->setEnabled(on && sides[i]);
        c.edgeBlendPowers[i]->setEnabled(on && sides[i]);
    }
    // Resetting depends on the switch alone, not on there being a neighbour.
    c.edgeBlendResetButton->setEnabled(on);
}

// --- Outputs on and off ----------------------------------------------------------------------

void KavioVideoOutputManager::toggleFullscreen()
{
    // The menu item holds the current state; its opposite is then written to the menu item, the
    // button, every output and shouldOutput_, which must stay in step.
    const bool on = !controls_->fullscreenMenuItem->isChecked();
    controls_->fullscreenMenuItem->setChecked(on);
    controls_->fullscreenButton->setState(on ? 1 : 0);
    for (const auto& output : outputObjects_)
        on ? output->orderFront() : output->orderOut();
    // Set after the outputs have been told to show or hide, and followed by a render request so
    // the change does not wait for the next picture.
    shouldOutput_.store(on);
    KavioRenderingSupport::setNeedsRender();
}

// True only while output is switched on and at least one output's screen name contains "Main
// Display"; the match is on part of the name.
bool KavioVideoOutputManager::isMainDisplayOnFullscreen() const
{
    if (!shouldOutput_.load())
        return false;
    for (const auto& output : outputObjects_)
        if (output->screenName().contains("Main Display"))
            return true;
    return false;
}

void KavioVideoOutputManager::setSharingShowName(const QString& show)
{
    // Kept as well as handed out, because createFullscreenObjectWithFrame gives it to outputs made
    // later.
    sharingShowName_ = show;
    for (const auto& output : outputObjects_)
        output->setSharingShowName(show);
}

void KavioVideoOutputManager::disableDisplayMirroring()
{
    // Linux mirrors displays for the whole session, never per application: nothing to change.
    KLOG_INFO("disableDisplayMirroring...");
}

void KavioVideoOutputManager::changeDisableDisplayMirroring()
{
    // Only the stored setting changes here; the alert tells the user that a restart is needed.
    defaults_.setBool((controls_->disableDisplayMirroringButton->state() != 0), "disableDisplayMirroring");
    defaults_.synchronizeSoon();
    showRestartNeededAlert();
}

// Stores the button's state like the mirroring setting, but without a restart alert.
void KavioVideoOutputManager::changedisableMouseCursorHide()
{
    defaults_.setBool((controls_->disableMouseCursorHideButton->state() != 0), "disableMouseCursorHide");
    defaults_.synchronizeSoon();
}
