/*
 * Drives a set of video outputs: it wires the set-up window to them, hands them each frame, keeps
 * the canvas size and chooses the clock that paces rendering. Edits are made to outputObjects_ and
 * reach the frame code only through publishOutputs, which stores a fresh list in renderedOutputs_;
 * the frame methods read that list and a few atomically loaded values. Changes that must not
 * overlap a frame go through executeAndSkipRenderAtTheEndOfTheCurrentRenderPass, which closes
 * renderallowed_ meanwhile. initManager has to follow construction, and
 * checkOutputsForBestRenderMethod runs again after destinations change, since they decide the
 * clock.
 */
#include "Outputs/KavioVideoOutputManager.h"

#include "Interfaces/KavioVideoItemManagerInterface.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputSetupView.h"
#include "Views/KavioButton.h"
#include "Views/KavioControllableTextField.h"
#include "Rendering/KavioOverlayFontManager.h"
#include "Rendering/KavioRenderClock.h"
#include "Rendering/KavioRenderingSupport.h"
#include "Support/KavioAlert.h"
#include "Views/KavioPopUpButton.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>

#include <array>

namespace {
// Matches the upper limit of 16 that loadWithData puts on a stored side, and sizes the per-column
// array in renderWithTexture.
constexpr std::size_t kMaxColumns = 16;
}

// A null defaults or displays argument selects the standard user defaults or the system display
// list. The outputs themselves are not made here but in initManager.
KavioVideoOutputManager::KavioVideoOutputManager(QVTMetalManager& gpu,
                                                 std::shared_ptr<KavioAudioStreamersManagerInterface> streamers,
                                                 std::shared_ptr<KavioDisplayListInterface> displays,
                                                 UserDefaults* defaults)
    : gpu_(gpu)
    , defaults_(defaults ? *defaults : UserDefaults::standardUserDefaults())
    , streamers_(std::move(streamers))
    , displays_(displays ? std::move(displays) : std::make_shared<KavioSystemDisplayList>())
    , controls_(std::make_unique<KavioOutputSetupControls>(gpu))
    , undoManager_(std::make_unique<UndoManager>())
{
    undoManager_->setLevelsOfUndo(UndoManager::kProgramLevels);
    // The frame methods dereference the loaded pointer without a test, so an empty list has to be
    // in place before the first frame.
    renderedOutputs_.store(std::make_shared<const OutputList>());
    renderresolution_.store(KavioRenderingSupport::packSize(QSizeF(1920, 1080)));
    controls_->setWillClose([this] { windowWillClose(); });
    // The rendering thread reads these two switches every frame.
    // Every state the manager sets arrives here; a click stores its own before the action runs.
    QObject::connect(controls_->spanModeButton, &KavioButton::stateChanged, [this](int on) {
        spanMode_.store(on != 0);
        KavioRenderingSupport::setNeedsRender();
    });
    QObject::connect(controls_->testCardButton, &KavioButton::stateChanged, [this](int on) {
        testCard_.store(on != 0);
        KavioRenderingSupport::setNeedsRender();
    });
    connectControls();
    KavioOutputSetupControls& c = *controls_;
    KavioVideoOutputSetupView::Outlets editor;
    editor.currentCornerX = c.currentCornerX;
    editor.currentCornerY = c.currentCornerY;
    editor.zoomPopup = c.zoomPopup;
    // Both arrays are ordered left, right, top, bottom; swapping two indexes would make a field
    // edit the wrong edge.
    editor.edgeBlendWidthLeft = c.edgeBlendWidths[0];
    editor.edgeBlendWidthRight = c.edgeBlendWidths[1];
    editor.edgeBlendWidthTop = c.edgeBlendWidths[2];
    editor.edgeBlendWidthBottom = c.edgeBlendWidths[3];
    editor.edgeBlendPowerLeft = c.edgeBlendPowers[0];
    editor.edgeBlendPowerRight = c.edgeBlendPowers[1];
    editor.edgeBlendPowerTop = c.edgeBlendPowers[2];
    editor.edgeBlendPowerBottom = c.edgeBlendPowers[3];
    editor.edgeBlendResetButton = c.edgeBlendResetButton;
    editor.warpViewScrollView = c.warpViewScrollView;
    // The editor gets the manager's own undo manager, so its steps and the manager's share one
    // history and are cleared together.
    c.outputSetupView->awakeFromNib(editor, this, undoManager_.get());
    c.resetCornersButton->setAction([this] { controls_->outputSetupView->resetHandles(); });
    validateEdgeBlendingControls();
}

// The handlers read selectedoutput_ when they run, not when they are connected, so one set of
// controls serves whichever output is selected.
void KavioVideoOutputManager::connectControls()
{
    KavioOutputSetupControls& c = *controls_;
    QObject* context = controls_.get();
    const auto onChoice = [](KavioPopUpButton* popup, std::function<void()> action) { popup->setAction(std::move(action)); };
    onChoice(c.renderingBitDepth, [this] { changeRenderingBitDepth(); });
    onChoice(c.screensPopup, [this] { changeNumberOfScreens(); });
    onChoice(c.resolutionPopup, [this] { changeOutputResolution(); });
    onChoice(c.orientationPopup, [this] { undoChangeOrientation(controls_->orientationPopup->titleOfSelectedItem(), selectedoutput_); });
    onChoice(c.warpTypePopup, [this] { undoChangeWarpType(controls_->warpTypePopup->titleOfSelectedItem(), selectedoutput_); });
    onChoice(c.outputFormatPopup, [this] { changeOutputFormat(); });
    onChoice(c.outputKeyerPopup, [this] { changeOutputKeyer(); });
    c.currentScreenPopup->setItemValidator(
        [this](const KavioPopUpButton::Entry& entry) { return validateDestinationItem(entry.title); });
    c.outputFormatPopup->setItemValidator(
        [this](const KavioPopUpButton::Entry& entry) { return validateFormatItem(entry.representedObject); });
    onChoice(c.currentScreenPopup, [this] {
        // Entries without a destination, such as the separator, fail this test and change nothing.
        const QVariant pair = controls_->currentScreenPopup->representedObjectOfSelectedItem();
        if (pair.canConvert<KavioNameAndInfo>())
            undoChangeScreen(pair.value<KavioNameAndInfo>(), selectedoutput_);
    });
    // A field applies what the operator typed, once, when editing ends.
    const auto onEdit = [context](QLineEdit* field, std::function<void()> action) {
        // Qt sends editingFinished on Return and again when the field loses focus. The modified
        // flag is set by typing and cleared by setText, so the second signal, or a value set by
        // code, does not apply anything.
        QObject::connect(field, &QLineEdit::editingFinished, context, [field, action = std::move(action)] {
            if (!field->isModified())
                return;
            field->setModified(false);
            action();
        });
    };
    onEdit(c.screenRowsField, [this] { changeNumberOfScreensManually(); });
    onEdit(c.screenColsField, [this] { changeNumberOfScreensManually(); });
    onEdit(c.resolutionWidthField, [this] { changeRenderResolutionManually(); });
    onEdit(c.resolutionHeightField, [this] { changeRenderResolutionManually(); });
    // A switch's click has flipped its state when its action runs.
    const auto onSwitch = [](KavioButton* button, std::function<void(bool)> action) {
        button->setAction([button, action = std::move(action)] { action(button->state() != 0); });
    };
    onSwitch(c.spanModeButton, [this](bool on) {
        // Stored before the change is applied, so renderSize already answers for the new mode when
        // undoChangeDisplayModeToState runs.
        spanMode_.store(on);
        KavioRenderingSupport::setNeedsRender();
        undoChangeDisplayModeToState(on);
    });
    onSwitch(c.testCardButton, [this](bool on) {
        testCard_.store(on);
        KavioRenderingSupport::setNeedsRender();
    });
    onSwitch(c.edgeBlendEnableButton, [this](bool on) { undoChangeEdgeBlendToState(on); });
    onSwitch(c.enableMatteColorButton, [this](bool on) { undoToggleEnableMatteColorButton(on, selectedoutput_); });
    onSwitch(c.enableTimeOverlaysButton, [this](bool on) { undoToggleEnableTimeOverlayButton(on, selectedoutput_); });
    onSwitch(c.enableSubtitlesButton, [this](bool on) { undoToggleEnableSubtitlesButton(on, selectedoutput_); });
    onSwitch(c.disableDisplayMirroringButton, [this](bool) { changeDisableDisplayMirroring(); });
    onSwitch(c.disableMouseCursorHideButton, [this](bool) { changedisableMouseCursorHide(); });
    // The error variant stands in for the outputs button while a destination is missing.
    c.fullscreenButton->setAction([this] { toggleFullscreen(); });
    c.fullscreenErrorButton->setAction([this] { toggleFullscreen(); });
    c.restartNeededAlertButton->setAction([this] { showRestartNeededAlert(); });
    c.basicSettingsButton->setAction([this] { shouldSwitchToBasicOutputSettingsView(); });
    c.advancedSettingsButton->setAction([this] { shouldSwitchToAdvancedOutputSettingsView(); });
    // A checkable item flips its own mark before it triggers; toggleFullscreen reads and sets it.
    QObject::connect(c.fullscreenMenuItem, &QAction::triggered, context, [this](bool checked) {
        // Puts back the mark from before the click. Clicking an unchecked item arrives with
        // checked true; the mark returns to false, and toggleFullscreen then turns the outputs on.
        controls_->fullscreenMenuItem->setChecked(!checked);
        toggleFullscreen();
    });
}

KavioVideoOutputManager::~KavioVideoOutputManager()
{
    // Observers go first, so that no new notification is delivered to a manager whose outputs are
    // being released.
    NotificationCenter::defaultCenter().removeObserver(this);
    for (const auto& output : outputObjects_)
        output->removeResources();
}

// Brings the manager to its starting state and then builds the outputs, from the stored set-up if
// there is one and otherwise as a single output. Meant to run once: a second call would connect
// the screen signals again.
void KavioVideoOutputManager::initManager()
{
    KLOG_DEBUG("KavioVideoOutputManager initManager");
    // A missing key is written with its default, so later reads find a stored value.
    if (defaults_.hasKey("useHighBitDepthRendering")) {
        useHighBitDepthRendering_ = defaults_.boolForKey("useHighBitDepthRendering");
    } else {
        useHighBitDepthRendering_ = false;
        defaults_.setBool(false, "useHighBitDepthRendering");
    }
    // Tag 10 stands for high bit depth, and changeRenderingBitDepth tests for the same tag.
    controls_->renderingBitDepth->selectItemWithTag(useHighBitDepthRendering_ ? 10 : 0);
    if (!defaults_.hasKey("disableDisplayMirroring"))
        defaults_.setBool(true, "disableDisplayMirroring");
    const bool mirroringOff = defaults_.boolForKey("disableDisplayMirroring");
    if (mirroringOff)
        disableDisplayMirroring();
    // Mirroring stays as the session sets it whatever is stored (disableDisplayMirroring changes
    // nothing): the disabled switch shows it not turned off, as it is.
    controls_->disableDisplayMirroringButton->setState(0);
    if (!defaults_.hasKey("disableMouseCursorHide"))
        defaults_.setBool(true, "disableMouseCursorHide");
    controls_->disableMouseCursorHideButton->setState((defaults_.boolForKey("disableMouseCursorHide")) ? 1 : 0);
    defaults_.synchronizeSoon();

    renderallowed_.store(true);
    isLoadingProject_ = isResetingSettings_ = false;
    isRendering_.store(false);
    hasndiorblackmagicoutput_ = false;
    selectedoutput_ = 1;
    setRenderResolution(QSizeF(1920, 1080));
    disconnectedScreens_.clear();
    shouldOutput_.store(false);

    controls_->orientationPopup->cacheToOldValue();
    controls_->warpTypePopup->cacheToOldValue();
    controls_->screensPopup->cacheToOldValue();
    outputObjects_.clear();
    publishOutputs();
    controls_->screensPopup->selectItemWithTitle("1");
    controls_->restartNeededAlertButton->hide();
    controls_->fullscreenErrorButton->hide();

    if (defaults_.hasKey("videoOutputSetup")) {
        // loadWithData looks for each stored destination among the pop-up entries, so the list
        // must be filled first; with an empty pop-up every output would be marked disconnected.
        buildInitialScreenList();
        loadWithData(defaults_.dictionaryForKey("videoOutputSetup"));
    } else {
        // The first output is part of the start-up, not an edit, so it should leave nothing to
        // undo.
        undoManager_->disableUndoRegistration();
        changeNumberOfScreens();
        refreshScreensList();
        undoManager_->enableUndoRegistration();
    }
    // Comes last, so that no notification starts a handler while the outputs are still being set
    // up.
    observeNotifications();
}

// The handlers are delivered on the main queue, because they change outputObjects_ and the
// controls, which the rendering thread does not lock.
void KavioVideoOutputManager::observeNotifications()
{
    auto& center = NotificationCenter::defaultCenter();
    auto onMain = [&](const char* name, std::function<void()> action) {
        center.addObserver(this, name, nullptr, [action](const Notification&) { action(); }, &DispatchQueue::main());
    };
    onMain("KavioRenderSizeChanged", [this] { renderSizeChanged(); });
    onMain("KavioSelectNextOutput", [this] { selectNextOutput(); });
    onMain("KavioSelectPrevOutput", [this] { selectPrevOutput(); });
    onMain("KavioSelectAboveOutput", [this] { selectAboveOutput(); });
    onMain("KavioSelectBelowOutput", [this] { selectBelowOutput(); });
    onMain("KavioDeleteSelectedOutput", [this] { deleteSelectedOutput(); });
    onMain("DeckLinkDeviceWasConnectedNotification", [this] { refreshScreensList(); });
    onMain("DeckLinkDeviceWasDisconnectedNotification", [this] { refreshScreensList(); });
    center.addObserver(
        this, "KavioOutputViewDidSelected", nullptr,
        [this](const Notification& n) {
            // The sender is only compared by address with the outputs in the list and is not
            // dereferenced. If it is no longer among them, chosen stays null.
            OutputPtr chosen;
            for (const auto& output : outputObjects_)
                if (output.get() == n.object)
                    chosen = output;
            outputViewDidSelected(chosen);
        },
        &DispatchQueue::main());
    // Without a QGuiApplication there are no screens to follow, and the notifications above still
    // work.
    if (qGuiApp) {
        // Screens coming, going or moving.
        auto watch = [this](QScreen* screen) {
            QObject::connect(screen, &QScreen::geometryChanged, controls_.get(), [this] { refreshScreensList(); });
        };
        for (QScreen* screen : QGuiApplication::screens())
            watch(screen);
        // A screen plugged in later needs its own geometry connection, or moving it would go
        // unnoticed.
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, controls_.get(), [this, watch](QScreen* screen) {
            watch(screen);
            refreshScreensList();
        });
        // Put off to a later turn of the main queue, so the displays are read after Qt has
        // finished handling the removal.
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, controls_.get(),
                         [this] { DispatchQueue::main().async([this] { refreshScreensList(); }); });
    }
}

// Null once the video manager is gone or before one is set, so callers have to test the result.
// The clock is looked up afresh on each call.
std::shared_ptr<KavioRenderClock> KavioVideoOutputManager::renderClock() const
{
    auto manager = videoManager_.lock();
    return manager ? manager->renderClock() : nullptr;
}

// Runs the block while no frame is being drawn to the outputs. With a stopped or absent clock it
// runs before this method returns; with a running clock it runs later on the main queue, so a
// caller can't count on its effects at the next line.
void KavioVideoOutputManager::executeAndSkipRenderAtTheEndOfTheCurrentRenderPass(std::function<void()> block)
{
    KLOG_INFO("calling executeAndSkipRenderAtTheEndOfTheCurrentRenderPass");
    // Closed before the clock is asked, so a pass that starts from now on takes the clearing
    // branch of renderWithTexture and presents nothing.
    renderallowed_.store(false);
    auto clock = renderClock();
    if (!clock || clock->isStopped()) {
        KLOG_INFO("render is not running, so safe to call this synchoronusly");
        if (block)
            block();
        renderallowed_.store(true);
        KavioRenderingSupport::setNeedsRender();
        return;
    }
    KLOG_INFO("render is running, should use a completed handler");
    clock->addCompletedHandlerForCurrentRenderPass([this, block = std::move(block)] {
        // The completed handler passes the block on to the main queue, because blocks change
        // controls and outputObjects_.
        DispatchQueue::main().async([this, block] {
            if (block)
                block();
            renderallowed_.store(true);
            // Frames were held back while the gate was closed, so a new one is asked for to show
            // the result.
            KavioRenderingSupport::setNeedsRender();
        });
    });
}

// Must follow every change to which outputs are in outputObjects_ or to their order. The new list
// shares the output objects, so a change inside an output needs no publishing. A frame that
// already loaded the previous list keeps it, and its outputs, alive until it is done.
void KavioVideoOutputManager::publishOutputs()
{
    renderedOutputs_.store(std::make_shared<const OutputList>(outputObjects_));
}

// --- The frame -------------------------------------------------------------------------------

void KavioVideoOutputManager::renderWithTexture(const std::shared_ptr<GpuTexture>& texture)
{
    isRendering_.store(true);
    // Loaded once, so the whole frame works on one list even if another is published meanwhile.
    const auto outputs = renderedOutputs_.load();
    // With output off or a change under way no picture is drawn, but audio is still handled for
    // each output, offline ones included.
    if (!shouldOutput_.load() || !renderallowed_.load()) {
        for (const auto& output : *outputs) {
            if (output->isOnline())
                output->handleClearOutputIfNeeded();
            output->handleAudioOutput();
        }
        isRendering_.store(false);
        return;
    }
    auto manager = videoManager_.lock();
    const QSizeF resolution = renderResolution();
    const bool hasCaption = manager && manager->currentItemHasCaption();
    const bool testCard = testCard_.load();
    std::uint64_t paddingX = 0;
    // The horizontal sum relies on the list running row by row with rising columns. In a 2 x 2
    // grid with left widths 0, 100, 0, 100, the second output adds 100, the third falls back to
    // column 0 and resets the sum to 0, and the fourth reaches 100 again.
    long previousColumn = -1;
    // Per column: the running sum of the top blend widths of the blended rows above.
    std::array<std::uint64_t, kMaxColumns> paddingY{};
    for (const auto& output : *outputs) {
        // An output that shows no picture is skipped before the blend sums, so its widths do not
        // shift the others.
        if (!(output->isFullscreen() && output->isOnline())) {
            if (output->isOnline())
                output->handleClearOutputIfNeeded();
            output->handleAudioOutput();
            continue;
        }
        const KavioScreenLocation location = output->screenLocation();
        // Clamped because it indexes paddingY; column 16 or above would share the last slot
        // instead of reading past the array.
        const std::size_t column = std::size_t(std::clamp(location.col, 0, int(kMaxColumns) - 1));
        if (output->edgeBlendEnabled()) {
            const KavioEdgeBlendSettings blend = output->edgeBlendSettings();
            if (previousColumn < location.col) {
                // A negative width counts as 0, since converting it to unsigned would give a huge
                // sum.
                paddingX = std::uint64_t(std::max<std::int64_t>(blend.leftEdgeWidth, 0)) + paddingX;
                previousColumn = location.col;
            } else {
                paddingX = 0;
                previousColumn = -1;
            }
            // The top row has no row above to overlap. With top widths of 50, an output in row 1
            // gets 50 and the one below it in the same column gets 100.
            if (location.row > 0)
                paddingY[column] += std::uint64_t(std::max<std::int64_t>(blend.topEdgeWidth, 0));
        }
        // The sums are capped before narrowing to 16 bits: 70000 becomes 65535, where a plain cast
        // would wrap round to 4464.
        const auto px = std::uint16_t(std::min<std::uint64_t>(paddingX, 0xffff));
        const auto py = std::uint16_t(std::min<std::uint64_t>(paddingY[column], 0xffff));
        if (testCard) {
            output->renderTestCardWithEdgeBlendPaddingX(px, py);
            output->handleAudioOutput();
            continue;
        }
        std::shared_ptr<GpuTexture> overlay;
        // The overlay is fetched only for outputs that show the time or subtitles; the others, and
        // a frame without a video manager, pass on a null texture.
        if (manager && (output->timeOverlayEnabled() || output->subtitlesEnabled()))
            overlay = manager->overlayOutputTextureForSize(resolution, false, output->timeOverlayEnabled(),
                                                           output->subtitlesEnabled() && hasCaption);
        output->renderWithTexture(texture, overlay, hasCaption, resolution, px, py);
    }
    isRendering_.store(false);
}

// The counterpart of renderWithTexture for a pass without a new picture: full-screen outputs that
// are online hold theirs, and the rest only have their audio handled.
void KavioVideoOutputManager::holdPictures()
{
    for (const auto& output : *renderedOutputs_.load()) {
        if (output->isOnline())
            output->handleClearOutputIfNeeded();
        if (output->isFullscreen() && output->isOnline())
            output->holdPicture();
        else
            output->handleAudioOutput();
    }
}

void KavioVideoOutputManager::presentDrawables()
{
    // Tested again here because a change may have closed the gate after the frame was drawn.
    if (!renderallowed_.load())
        return;
    for (const auto& output : *renderedOutputs_.load())
        output->mtkView()->presentDrawable();
}

// --- Canvas and resolution -------------------------------------------------------------------

QSizeF KavioVideoOutputManager::renderResolution() const
{
    // Width and height are packed into a single stored value, so a reader on another thread can't
    // get the width of one size with the height of another.
    return KavioRenderingSupport::unpackSize(renderresolution_.load());
}

void KavioVideoOutputManager::setRenderResolution(QSizeF size)
{
    renderresolution_.store(KavioRenderingSupport::packSize(size));
    KavioRenderingSupport::setNeedsRender();
}

// In span mode the canvas covers the whole grid: 1920 x 1080 with 3 columns and 2 rows gives 5760
// x 2160. Otherwise it is the size of one output, whatever the grid.
QSizeF KavioVideoOutputManager::renderSize() const
{
    const QSizeF resolution = renderResolution();
    if (!spanMode_.load())
        return resolution;
    const KavioScreenSpan span = screenspan_.load();
    return QSizeF(resolution.width() * span.cols, resolution.height() * span.rows);
}

void KavioVideoOutputManager::postUnsavedChanges()
{
    NotificationCenter::defaultCenter().post("ProjectHasUnsavedChanges");
}

void KavioVideoOutputManager::changeOutputResolution()
{
    undoChangeOutputResolutionTo(controls_->resolutionPopup->titleOfSelectedItem());
}

// Each field is checked on its own, and one that is out of range goes back to its current value,
// so a bad width does not throw away a good height. Text that is not a number reads as 0.
void KavioVideoOutputManager::changeRenderResolutionManually()
{
    const QSizeF current = renderResolution();
    auto check = [](KavioControllableTextField* field, double currentValue) {
        const int value = field->text().toInt();
        if (value < field->minimum() || value > field->maximum())
            field->setText(QString::asprintf("%d", int(currentValue)));
    };
    check(controls_->resolutionWidthField, current.width());
    check(controls_->resolutionHeightField, current.height());
    undoChangeOutputResolutionTo(QString::asprintf("%d x %d", controls_->resolutionWidthField->text().toInt(),
                                                   controls_->resolutionHeightField->text().toInt()));
}

// Takes text such as "1920 x 1080", from the pop-up, the fields, a stored record or an undo step,
// and registers a call to itself with the previous size. A null text, as from a pop-up with
// nothing selected, is ignored.
void KavioVideoOutputManager::undoChangeOutputResolutionTo(const QString& resolution)
{
    if (resolution.isNull())
        return;
    KLOG_INFO("undoChangeOutputResolutionTo");
    executeAndSkipRenderAtTheEndOfTheCurrentRenderPass([this, resolution] {
        const QStringList parts = resolution.split(" x ");
        bool okW = false, okH = false;
        const int width = parts.size() == 2 ? parts[0].toInt(&okW) : 0;
        const int height = parts.size() == 2 ? parts[1].toInt(&okH) : 0;
        // Rejected text returns before anything is changed, marked unsaved or registered for undo.
        // Text that does not split into two parts is dropped without a log line.
        if (!okW || !okH || width < 1 || height < 1 || width > 16384 || height > 16384) {
            if (parts.size() == 2)
                KLOG_ERROR("render resolution \"{}\" out of range, kept", resolution.toStdString());
            return;
        }
        postUnsavedChanges();
        const QSizeF old = renderResolution();
        const QString oldText = QString::asprintf("%d x %d", int(old.width()), int(old.height()));
        controls_->resolutionWidthField->setText(QString::number(width));
        controls_->resolutionHeightField->setText(QString::number(height));
        setRenderResolution(QSizeF(width, height));
        // Outputs on a display keep that display's frame; the texture types have none, so their
        // frame follows the resolution.
        for (const auto& output : outputObjects_)
            if (output->videoOutputType() != KavioVideoOutputTypeScreen)
                output->changeFrameIfNeeded(QRectF(0, 0, width, height));
        const QString title = QString::asprintf("%d x %d", width, height);
        // A size missing from the pop-up, such as a typed 1234 x 567, is added first so that the
        // selection below can find it.
        if (controls_->resolutionPopup->indexOfItemWithTitle(title) < 0) {
            KLOG_INFO("will add new resolution: {}", title.toStdString());
            controls_->resolutionPopup->addItemWithTitle(title);
        }
        controls_->resolutionPopup->selectItemWithTitle(title);
        NotificationCenter::defaultCenter().post("KavioRenderSizeChanged");
        updateUIAfterScreenSelected();
        undoManager_->registerUndo(this, [this, oldText] { undoChangeOutputResolutionTo(oldText); });
        undoManager_->setActionName("Change Output Resolution");
    });
}

void KavioVideoOutputManager::changeRenderingBitDepth()
{
    const bool high = controls_->renderingBitDepth->selectedTag() == 10;
    if (high != useHighBitDepthRendering_) {
        defaults_.setBool(high, "useHighBitDepthRendering");
        defaults_.synchronizeSoon();
        controls_->restartNeededAlertButton->show();
        showRestartNeededAlert();
    } else {
        controls_->restartNeededAlertButton->hide();
    }
}

void KavioVideoOutputManager::showRestartNeededAlert()
{
    KavioAlert::runModal({"Restart needed", "The new settings will be effective on the next launch of Kavio.", {"OK"}, {}});
}

QString KavioVideoOutputManager::setupWindowTitle() const
{
    return controls_->windowTitle();
}

// Works from the canvas, not the resolution of one output, so in span mode both the window title
// and the overlay font height grow with the grid.
void KavioVideoOutputManager::renderSizeChanged()
{
    const QSizeF canvas = renderSize();
    controls_->setWindowTitle(
        QString::asprintf("Video Outputs - Canvas is %d x %d", int(canvas.width()), int(canvas.height())));
    validateOutputs();
    KavioOverlayFontManager::sharedManager().setOutputRenderHeight(canvas.height());
}

void KavioVideoOutputManager::orderFrontVideoOutputSetupWindow()
{
    // Opening the window and fitting the zoom are not edits, so nothing they do should become an
    // undo step.
    undoManager_->disableUndoRegistration();
    controls_->show();
    controls_->raise();
    controls_->activateWindow();
    // The canvas fits the scroll view the window has now laid out.
    controls_->outputSetupView->handleChangeZoomToLevel({});
    undoManager_->enableUndoRegistration();
}

void KavioVideoOutputManager::shouldSwitchToBasicOutputSettingsView()
{
    controls_->showSettingsView(false);
}

void KavioVideoOutputManager::shouldSwitchToAdvancedOutputSettingsView()
{
    controls_->showSettingsView(true);
}

void KavioVideoOutputManager::windowWillClose()
{
    // The undo history lasts only as long as the window is open.
    undoManager_->removeAllActions();
}

// --- Render method ---------------------------------------------------------------------------

void KavioVideoOutputManager::checkOutputsForBestRenderMethod()
{
    auto manager = videoManager_.lock();
    // During a load or reset the list is incomplete, and a clock chosen from it would be wrong.
    // Whoever sets these flags has to clear them before calling this.
    if (isLoadingProject_ || isResetingSettings_ || (manager && manager->isLoadingProject()))
        return;
    KLOG_INFO("-> checkOutputsForBestRenderMethod");
    auto clock = renderClock();
    hasndiorblackmagicoutput_ = false;
    for (const auto& output : outputObjects_) {
        const auto kind = output->videoOutputType();
        hasndiorblackmagicoutput_ = hasndiorblackmagicoutput_ || kind == KavioVideoOutputTypeNDI
                                    || kind == KavioVideoOutputTypeDeckLink;
    }
    // NDI and DeckLink outputs run at a frame rate of their own, so they take precedence over
    // displays. The first of them that yields a rate sets the clock for all the outputs.
    if (hasndiorblackmagicoutput_) {
        for (const auto& output : outputObjects_) {
            const auto kind = output->videoOutputType();
            if (kind != KavioVideoOutputTypeNDI && kind != KavioVideoOutputTypeDeckLink)
                continue;
            GpuTime rate = output->framerate();
            // A time value of 0 means the output has no rate yet, so it is taken from its format
            // row. If that fails too, the next output is tried, and if none has a rate the display
            // branch below decides.
            if (rate.timeValue == 0 && !rateOfFormatRow(*output, rate))
                continue;
            if (clock) {
                // The display link is stopped before the timed clock starts, so the two do not
                // both drive rendering.
                if (clock->isRenderingForScreens())
                    clock->stopDisplaylinkIfNeeded();
                clock->startRenderingWithCVTime(rate);
            }
            return;
        }
    }
    std::uint32_t displayId = 0;
    // The first online output names the display to follow: with output 1 offline and output 2 on
    // display 7, rendering follows 7.
    for (const auto& output : outputObjects_) {
        if (output->isOnline()) {
            displayId = output->screenInfo().displayid;
            break;
        }
    }
    // An id of 0 means there was no online output or its destination is not a display; the main
    // display is then used.
    if (displayId == 0) {
        for (const KavioDisplay& display : displays_->displays())
            if (display.isMain)
                displayId = display.info.displayid;
    }
    if (!clock)
        return;
    // A display link that is already running only changes its display; a stopped clock or one on a
    // fixed rate has to be started.
    if (clock->isRenderingForScreens() && !clock->isStopped())
        clock->setDisplayForDisplayLink(displayId);
    else
        clock->startCVDisplayLinkWithDisplayID(displayId);
}

void KavioVideoOutputManager::restartRendering()
{
    KLOG_INFO("restartRendering...");
    checkOutputsForBestRenderMethod();
}

double KavioVideoOutputManager::frameTime() const
{
    auto clock = renderClock();
    // Without a clock the time is 0, so callers need no test of their own.
    return clock ? clock->frameTime() : 0.0;
}
