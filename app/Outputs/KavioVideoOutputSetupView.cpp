/*
 * Edits the geometry of the shown output through four handles, text fields and a zoom pop-up, and
 * paints a preview of the result. Handles keep a place on the canvas and a value in output pixels;
 * a change to one side is converted to the other, then written to the output as corners from -1 to
 * 1. Edits pass through the undoChange... methods, which read the old value, apply the new one and
 * register a step that calls the same method with the old value. The preview runs from a cached
 * checkerboard through the GPU into an image that paintEvent draws. awakeFromNib must run before
 * the rest, since it fills the outlets and handles the other methods dereference.
 */
#include "Outputs/KavioVideoOutputSetupView.h"

#include "Outputs/KavioVideoOutputCornerHandle.h"
#include "Outputs/KavioVideoOutputMTKView.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "Rendering/QVTMetalManager.h"
#include "Views/KavioButton.h"
#include "Views/KavioControllableTextField.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"

#include "GpuCommandBuffer.h"
#include "GpuDevice.h"
#include "GpuLibrary.h"
#include "GpuTexture.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kSelectionBlue = QColor::fromRgbF(0.0f, 0.656f, 0.929f);

QColor white(float level)
{
    return QColor::fromRgbF(level, level, level);
}

// Parses through double, so "12.7" gives 12 rather than failing. Text that is no number, such as
// the "-" of a disabled corner field, gives 0.
long integerValue(const KavioControllableTextField* field)
{
    return long(field->stringValue().toDouble());
}

float floatValue(const KavioControllableTextField* field)
{
    return field->stringValue().toFloat();
}

// Takes its argument by value because remove() edits in place. "50%" becomes "50", while "Fit"
// passes through unchanged, so both forms of a level can be handed in.
QString withoutPercent(QString level)
{
    return level.remove(QLatin1Char('%'));
}

}  // namespace

KavioVideoOutputSetupView::KavioVideoOutputSetupView(QVTMetalManager& gpu, QWidget* parent)
    : QWidget(parent), gpu_(gpu)
{
    // Without click focus the canvas would never receive the arrow keys that keyPressEvent turns
    // into corner moves.
    setFocusPolicy(Qt::ClickFocus);
}

KavioVideoOutputSetupView::~KavioVideoOutputSetupView() = default;

void KavioVideoOutputSetupView::awakeFromNib(const Outlets& outlets, KavioVideoOutputManager* manager,
                                             UndoManager* undo)
{
    outlets_ = outlets;
    outputManager_ = manager;
    undo_ = undo;
    outputObj_.reset();
    sourceBackGround_ = {};
    perspectiveCorrectBackground_ = {};

    const double w = width(), h = height();
    // Listed in the index order of the handle accessors: bottom-left, bottom-right, top-right,
    // top-left, with y counted upwards. Each handle's centre lies 6 beyond its origin, so 12 + 6 =
    // 18 and w - 24 + 6 = w - 18 put the centres on the corners of innerArea().
    const QPointF origins[] = {{12, 12}, {w - 24, 12}, {w - 24, h - 24}, {12, h - 24}};
    for (int i = 0; i < 4; ++i) {
        handles_[i] = new KavioVideoOutputCornerHandle(this);
        handles_[i]->setFrameOrigin(origins[i]);
        handles_[i]->calculateMaximums();
    }
    outlets_.currentCornerX->setAllowsFloats(false);
    outlets_.currentCornerY->setAllowsFloats(false);

    // Gives a field two ways to run its action: the field's own action and the end of editing. The
    // modified flag keeps a mere pass of the focus from registering a step, and it is cleared
    // before the action so that a later editingFinished without new typing does not run it again.
    const auto connectField = [this](KavioControllableTextField* field, void (KavioVideoOutputSetupView::*action)()) {
        field->setAction([this, action] { (this->*action)(); });
        QObject::connect(field, &QLineEdit::editingFinished, this, [this, field, action] {
            if (field->isModified()) {
                field->setModified(false);
                (this->*action)();
            }
        });
    };
    connectField(outlets_.currentCornerX, &KavioVideoOutputSetupView::changeSelectedCornerPoint);
    connectField(outlets_.currentCornerY, &KavioVideoOutputSetupView::changeSelectedCornerPoint);
    for (KavioControllableTextField* field :
         {outlets_.edgeBlendWidthLeft, outlets_.edgeBlendWidthRight, outlets_.edgeBlendWidthTop,
          outlets_.edgeBlendWidthBottom, outlets_.edgeBlendPowerLeft, outlets_.edgeBlendPowerRight,
          outlets_.edgeBlendPowerTop, outlets_.edgeBlendPowerBottom})
        connectField(field, &KavioVideoOutputSetupView::changeEdgeBlending);
    outlets_.zoomPopup->setAction([this] { changeZoomLevel(); });
    outlets_.edgeBlendResetButton->setAction([this] { resetEdgeBlend(); });

    redrawAndSetCoornerCoordinatesWithHandle(nullptr);
    // Gives the pop-up an old title, which undoChangeZoomLevel reads as the level to return to
    // after the first change.
    outlets_.zoomPopup->cacheToOldValue();
    deselectHandles();
}

// --- The shown output ----------------------------------------------------------------------------

void KavioVideoOutputSetupView::setOutputObj(const std::shared_ptr<KavioVideoOutputObject>& output)
{
    // Held weakly, so the canvas does not keep an output alive; this is why the other methods lock
    // it first and give up, or fall back to defaults, when it is gone.
    outputObj_ = output;
    deselectHandles();
    if (output)
        output->destroyTestCard();
    sourceBackGround_ = {};
    const QSizeF size = output ? output->frame().size() : QSizeF(0, 0);
    // The pixel size and travel range go in before the corners are read, because placing a handle
    // from a pixel value needs both. With no output the size is 0 x 0, and the read below returns
    // early, leaving the handles where they stood.
    for (KavioVideoOutputCornerHandle* handle : handles_) {
        handle->setPixelMaximum(size);
        handle->calculateMaximums();
    }
    readCornerCoordinatesFromCurrentOutput();
    for (KavioVideoOutputCornerHandle* handle : handles_)
        handle->calculatePixelValueByDisplayNormals();
    // Each blend may reach at most the middle of the picture, so opposite edges cannot overlap. A
    // 1920 x 1080 output allows 960 at the left and right and 540 at the top and bottom; an odd
    // size is rounded down.
    outlets_.edgeBlendWidthLeft->setBounds(0, std::floor(size.width() / 2));
    outlets_.edgeBlendWidthRight->setBounds(0, std::floor(size.width() / 2));
    outlets_.edgeBlendWidthTop->setBounds(0, std::floor(size.height() / 2));
    outlets_.edgeBlendWidthBottom->setBounds(0, std::floor(size.height() / 2));
    fillEdgeBlendFields();
    // The empty level keeps the pop-up's selection but sizes the canvas again for this output's
    // frame. With a usable frame it also ends in the redraw that builds the new preview.
    handleChangeZoomToLevel({});
}

// Loads the handles from the output, the reverse of setCornerCoordinatesOnOutput. A stored
// coordinate runs from -1 to 1 and becomes a pixel by (c + 1) * size / 2: on a width of 1920, -1
// gives 0, 0 gives 960 and 1 gives 1920.
void KavioVideoOutputSetupView::readCornerCoordinatesFromCurrentOutput()
{
    const auto output = outputObj_.lock();
    if (!output)
        return;
    const KavioCornerCoords corners = output->cornerCoords();
    const QSizeF size = output->frame().size();
    auto place = [&](KavioVideoOutputCornerHandle* handle, KavioPoint32 corner) {
        handle->setPixelValue({(corner.x + 1.0) * size.width() / 2, (corner.y + 1.0) * size.height() / 2});
    };
    place(topLeftHandle(), corners.topLeft);
    place(topRightHandle(), corners.topRight);
    place(bottomLeftHandle(), corners.bottomLeft);
    place(bottomRightHandle(), corners.bottomRight);
    for (KavioVideoOutputCornerHandle* handle : {topLeftHandle(), topRightHandle(), bottomLeftHandle(), bottomRightHandle()})
        handle->redrawByPixelValues();
}

// Writes the four corners together, so one handle without a usable range holds back the whole set.
// A normalised value from 0 to 1 becomes 2n - 1: 0 gives -1, 0.25 gives -0.5 and 1 gives 1.
void KavioVideoOutputSetupView::setCornerCoordinatesOnOutput()
{
    const auto output = outputObj_.lock();
    if (!output)
        return;
    // Without a pixel size or a travel range the conversions have nothing to divide by: the
    // output keeps its stored corners.
    for (const KavioVideoOutputCornerHandle* handle : handles_)
        if (!handle->hasUsableRanges())
            return;
    auto corner = [](const KavioVideoOutputCornerHandle* handle) {
        const QPointF n = handle->normalisedPixelCoordinates();
        return KavioPoint32{float(2 * n.x() - 1), float(2 * n.y() - 1)};
    };
    KavioCornerCoords coords;
    coords.topLeft = corner(topLeftHandle());
    coords.topRight = corner(topRightHandle());
    coords.bottomLeft = corner(bottomLeftHandle());
    coords.bottomRight = corner(bottomRightHandle());
    output->setCornerCoords(coords);
}

// Common end of the corner edits and of a zoom change. The output is written first because the
// preview is projected from the output's stored corners, not from the handles. A null handle
// leaves the two corner fields alone, as does an empty selection, so that they keep their "-".
void KavioVideoOutputSetupView::redrawAndSetCoornerCoordinatesWithHandle(KavioVideoOutputCornerHandle* handle)
{
    if (!outputObj_.lock())
        return;
    setCornerCoordinatesOnOutput();
    redrawWithNewSettings();
    if (handle && hasSelectedPin()) {
        // The format has precision zero, so the field shows whole pixels while the handle keeps
        // its fraction: 959.6 appears as "960".
        outlets_.currentCornerX->setStringValue(QString::asprintf("%0.f", handle->pixelValue().x()));
        outlets_.currentCornerY->setStringValue(QString::asprintf("%0.f", handle->pixelValue().y()));
    }
}

void KavioVideoOutputSetupView::redrawWithNewSettings()
{
    perspectiveCorrectBackground_ = {};
    // The checkerboard is a cache that depends only on the canvas size. A null image means it must
    // be drawn again; setOutputObj and handleChangeZoomToLevel clear it for that purpose, while a
    // corner or blend edit reuses it.
    if (sourceBackGround_.isNull())
        createhelperImage();
    perspectiveCorrectBackground_ = createBackgroundWithSource(sourceBackGround_);
    update();
    if (outlets_.warpViewScrollView)
        outlets_.warpViewScrollView->setShouldRedrawOnScroll(true);
}

// Switches the controls and refreshes the preview; the output's blend settings are not written
// here.
void KavioVideoOutputSetupView::edgeBlendToggled(bool state)
{
    postUnsavedChanges();
    outlets_.edgeBlendResetButton->setEnabled(state);
    for (KavioControllableTextField* field :
         {outlets_.edgeBlendWidthLeft, outlets_.edgeBlendWidthRight, outlets_.edgeBlendWidthTop,
          outlets_.edgeBlendWidthBottom, outlets_.edgeBlendPowerLeft, outlets_.edgeBlendPowerRight,
          outlets_.edgeBlendPowerTop, outlets_.edgeBlendPowerBottom})
        field->setEnabled(state);
    redrawWithNewSettings();
}

// --- Selection -----------------------------------------------------------------------------------

KavioVideoOutputCornerHandle* KavioVideoOutputSetupView::selectedHandle() const
{
    // The null test covers the time before awakeFromNib has made the handles.
    for (KavioVideoOutputCornerHandle* handle : handles_)
        if (handle && handle->isSelected())
            return handle;
    return nullptr;
}

void KavioVideoOutputSetupView::deselectHandles()
{
    for (KavioVideoOutputCornerHandle* handle : handles_) {
        handle->setIsSelected(false);
        handle->setShouldHover(false);
    }
    update();
    invalidateCornerFields(false);
}

// Enabling leaves the old text in place, so the caller has to fill in the values afterwards, as
// handleSelected does through its redraw.
void KavioVideoOutputSetupView::invalidateCornerFields(bool enabled)
{
    for (KavioControllableTextField* field : {outlets_.currentCornerX, outlets_.currentCornerY}) {
        field->setEnabled(enabled);
        if (!enabled)
            field->setStringValue(QStringLiteral("-"));
    }
}

// The handle must already report itself selected, since the redraw fills the fields only when
// hasSelectedPin() holds. The bounds set here are also the limits that keyPressEvent clamps to.
void KavioVideoOutputSetupView::handleSelected(KavioVideoOutputCornerHandle* handle)
{
    if (!outputObj_.lock())
        return;
    outlets_.currentCornerX->setBounds(0, handle->pixelMaximum().width());
    outlets_.currentCornerY->setBounds(0, handle->pixelMaximum().height());
    invalidateCornerFields(true);
    redrawAndSetCoornerCoordinatesWithHandle(handle);
}

void KavioVideoOutputSetupView::mousePressEvent(QMouseEvent* event)
{
    // A press that reaches the canvas itself, and not one of its child handles, clears the
    // selection.
    deselectHandles();
    QWidget::mousePressEvent(event);
}

// --- Moving corners ------------------------------------------------------------------------------

void KavioVideoOutputSetupView::postUnsavedChanges()
{
    NotificationCenter::defaultCenter().post(QStringLiteral("ProjectHasUnsavedChanges"));
}

void KavioVideoOutputSetupView::selectScreenAtIndex(unsigned long index)
{
    if (outputManager_)
        outputManager_->selectScreenAtIndex(index);
}

// The handle already stands at the new origin when this is called. For a drag from (12, 12) to
// (20, 12) it is put back to (12, 12), so that undoChangeHandle reads that as the previous origin,
// then moves it to (20, 12) and registers the way back.
void KavioVideoOutputSetupView::handleChanged(KavioVideoOutputCornerHandle* handle, QPointF origin,
                                              QPointF previousOrigin)
{
    const auto output = outputObj_.lock();
    if (!handle || !output)
        return;
    // The step records the origin the handle had before this drag event.
    handle->setFrameOrigin(previousOrigin);
    undoChangeHandle(handle, origin, (unsigned long)output->index());
}

// Serves the edit and its undo alike: the registered step calls this method with the earlier
// origin, and that call registers the opposite step in turn.
void KavioVideoOutputSetupView::undoChangeHandle(KavioVideoOutputCornerHandle* handle, QPointF origin,
                                                 unsigned long screenIndex)
{
    postUnsavedChanges();
    selectScreenAtIndex(screenIndex);
    // Read after the screen is selected, because a switch of output places the handles anew for
    // that output.
    const QPointF previous = handle->frameOrigin();
    handle->setFrameOrigin(origin);
    // The origin has just changed, so the pixel value must follow before the next call shows it in
    // the fields and writes the corners.
    handle->calculatePixelValueByDisplayNormals();
    redrawAndSetCoornerCoordinatesWithHandle(handle);
    if (!undo_)
        return;
    undo_->registerUndo(this, [this, handle, previous, screenIndex] { undoChangeHandle(handle, previous, screenIndex); });
    undo_->setActionIsDiscardable(true);
    undo_->setActionName(QStringLiteral("Move Corner Point"));
}

// With no handle selected, the null handle makes the step below return before it posts or
// registers anything.
void KavioVideoOutputSetupView::changeSelectedCornerPoint()
{
    const auto output = outputObj_.lock();
    if (!output)
        return;
    undoChangeSelectedCornerPoint(selectedHandle(),
                                  {floatValue(outlets_.currentCornerX), floatValue(outlets_.currentCornerY)},
                                  (unsigned long)output->index());
}

// The counterpart of undoChangeHandle for typed values, arrow keys and the reset. It records
// output pixels instead of a canvas origin, so the stored value does not depend on the zoom; the
// handle's place is then derived from the pixels.
void KavioVideoOutputSetupView::undoChangeSelectedCornerPoint(KavioVideoOutputCornerHandle* handle, QPointF pixelValue,
                                                              unsigned long screenIndex)
{
    if (!handle || !outputObj_.lock())
        return;
    postUnsavedChanges();
    selectScreenAtIndex(screenIndex);
    const QPointF previous = handle->pixelValue();
    handle->setPixelValue(pixelValue);
    handle->redrawByPixelValues();
    redrawAndSetCoornerCoordinatesWithHandle(handle);
    if (!undo_)
        return;
    undo_->registerUndo(this, [this, handle, previous, screenIndex] {
        undoChangeSelectedCornerPoint(handle, previous, screenIndex);
    });
    undo_->setActionIsDiscardable(true);
    undo_->setActionName(QStringLiteral("Move Corner Point"));
}

void KavioVideoOutputSetupView::keyPressEvent(QKeyEvent* event)
{
    // Accepted before the tests, so a key the canvas does not use is not passed on to the parent
    // widget either.
    event->accept();
    const int key = event->key();
    const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
    if ((!arrow && event->text().isEmpty()) || !selectedHandle())
        return;
    KavioControllableTextField* fieldX = outlets_.currentCornerX;
    KavioControllableTextField* fieldY = outlets_.currentCornerY;
    // Starts from the text shown, not from the handle's exact value, so a step lands on whole
    // pixels: a handle at 959.6 shows "960", and Left moves it to 959. Up adds to y because y
    // counts upwards.
    long x = integerValue(fieldX), y = integerValue(fieldY);
    if (key == Qt::Key_Up)
        y += 1;
    else if (key == Qt::Key_Down)
        y -= 1;
    else if (key == Qt::Key_Left)
        x -= 1;
    else if (key == Qt::Key_Right)
        x += 1;
    // Clamped to the bounds set by handleSelected: with a maximum of 1920, Right at 1920 gives
    // 1921 and is brought back to 1920.
    x = std::min(std::max(x, long(fieldX->minimum())), long(fieldX->maximum()));
    y = std::min(std::max(y, long(fieldY->minimum())), long(fieldY->maximum()));
    fieldX->setStringValue(QString::asprintf("%ld", x));
    fieldY->setStringValue(QString::asprintf("%ld", y));
    changeSelectedCornerPoint();
}

void KavioVideoOutputSetupView::resetHandles()
{
    const auto output = outputObj_.lock();
    // Without an output the group would stay empty, and the name would land on the step before.
    if (!output || !undo_)
        return;
    // Index and size are taken once, so the four steps share them. setOutputObj gives the same
    // pixel maximum to each handle, so one handle's value serves for all four corners.
    const unsigned long index = (unsigned long)output->index();
    const QSizeF size = bottomLeftHandle()->pixelMaximum();
    // The group makes the four moves undo as one. On a 1920 x 1080 output the top-left corner goes
    // to (0, 1080) and the bottom-right to (1920, 0).
    undo_->beginUndoGrouping();
    undoChangeSelectedCornerPoint(topLeftHandle(), {0, size.height()}, index);
    undoChangeSelectedCornerPoint(bottomLeftHandle(), {0, 0}, index);
    undoChangeSelectedCornerPoint(topRightHandle(), {size.width(), size.height()}, index);
    undoChangeSelectedCornerPoint(bottomRightHandle(), {size.width(), 0}, index);
    deselectHandles();
    undo_->endUndoGrouping();
    // Set last, because each of the four moves above sets its own action name.
    undo_->setActionName(QStringLiteral("Reset Corners"));
}

// --- Edge blending -------------------------------------------------------------------------------

void KavioVideoOutputSetupView::fillEdgeBlendFields()
{
    // Without an output the fields show the values of default-constructed settings.
    const auto output = outputObj_.lock();
    const KavioEdgeBlendSettings s = output ? output->edgeBlendSettings() : KavioEdgeBlendSettings{};
    outlets_.edgeBlendWidthLeft->setStringValue(QString::asprintf("%ld", long(s.leftEdgeWidth)));
    outlets_.edgeBlendWidthRight->setStringValue(QString::asprintf("%ld", long(s.rightEdgeWidth)));
    outlets_.edgeBlendWidthTop->setStringValue(QString::asprintf("%ld", long(s.topEdgeWidth)));
    outlets_.edgeBlendWidthBottom->setStringValue(QString::asprintf("%ld", long(s.bottomEdgeWidth)));
    // Hundredths at most: the curve's power is typed, never dragged finer.
    const auto power = [](float value) { return QString::number(std::round(double(value) * 100.0) / 100.0); };
    // QString::number drops trailing zeros: 1.756 is shown as "1.76" and 2.0 as "2".
    outlets_.edgeBlendPowerLeft->setStringValue(power(s.leftEdgePower));
    outlets_.edgeBlendPowerRight->setStringValue(power(s.rightEdgePower));
    outlets_.edgeBlendPowerTop->setStringValue(power(s.topEdgePower));
    outlets_.edgeBlendPowerBottom->setStringValue(power(s.bottomEdgePower));
}

// Builds a complete set from all eight fields, whichever one was edited. The output therefore
// takes the powers as the fields show them, rounded to hundredths.
void KavioVideoOutputSetupView::changeEdgeBlending()
{
    const auto output = outputObj_.lock();
    if (!output)
        return;
    KavioEdgeBlendSettings s;
    s.leftEdgeWidth = integerValue(outlets_.edgeBlendWidthLeft);
    s.rightEdgeWidth = integerValue(outlets_.edgeBlendWidthRight);
    s.topEdgeWidth = integerValue(outlets_.edgeBlendWidthTop);
    s.bottomEdgeWidth = integerValue(outlets_.edgeBlendWidthBottom);
    s.leftEdgePower = floatValue(outlets_.edgeBlendPowerLeft);
    s.rightEdgePower = floatValue(outlets_.edgeBlendPowerRight);
    s.topEdgePower = floatValue(outlets_.edgeBlendPowerTop);
    s.bottomEdgePower = floatValue(outlets_.edgeBlendPowerBottom);
    undoChangeEdgeBlendSettingsTo(s, (unsigned long)output->index());
}

void KavioVideoOutputSetupView::undoChangeEdgeBlendSettingsTo(const KavioEdgeBlendSettings& settings,
                                                              unsigned long screenIndex)
{
    postUnsavedChanges();
    selectScreenAtIndex(screenIndex);
    // Locked only after the screen is selected, since the selection can replace the shown output.
    // The previous settings must come from the output that is about to be changed.
    const auto output = outputObj_.lock();
    if (!output)
        return;
    const KavioEdgeBlendSettings previous = output->edgeBlendSettings();
    output->setEdgeBlendSettings(settings);
    // Told after the new settings are stored, so the manager finds them when it looks at the
    // output.
    if (outputManager_)
        outputManager_->edgeBlendChangedWithObject(output);
    redrawWithNewSettings();
    // Brings the fields in line when the change came from an undo or a reset rather than from
    // typing.
    fillEdgeBlendFields();
    if (!undo_)
        return;
    undo_->registerUndo(this, [this, previous, screenIndex] { undoChangeEdgeBlendSettingsTo(previous, screenIndex); });
    undo_->setActionName(QStringLiteral("Set Edge Blending"));
}

void KavioVideoOutputSetupView::resetEdgeBlend()
{
    const auto output = outputObj_.lock();
    if (!output)
        return;
    undoChangeEdgeBlendSettingsTo(KavioEdgeBlendSettings{}, (unsigned long)output->index());
    // Replaces the name "Set Edge Blending" that the step above gave itself.
    if (undo_)
        undo_->setActionName(QStringLiteral("Reset Edge Blending"));
}

// --- Zoom ----------------------------------------------------------------------------------------

void KavioVideoOutputSetupView::changeZoomLevel()
{
    undoChangeZoomLevel(withoutPercent(outlets_.zoomPopup->titleOfSelectedItem()));
}

// The pop-up already shows the new choice when the user picks one, so the level to return to comes
// from its cached title. Going from "100%" to "50%" registers "100" and then caches "50%"; undoing
// that applies "100" and registers "50".
void KavioVideoOutputSetupView::undoChangeZoomLevel(const QString& level)
{
    postUnsavedChanges();
    const QString previous = withoutPercent(outlets_.zoomPopup->oldItemTitle());
    handleChangeZoomToLevel(level);
    // Cached once the pop-up shows the new level, so an undone step leaves the right old value.
    outlets_.zoomPopup->cacheToOldValue();
    if (undo_ && undo_->isUndoRegistrationEnabled()) {
        undo_->registerUndo(this, [this, previous] { undoChangeZoomLevel(previous); });
        undo_->setActionName(QStringLiteral("Change Zoom Level"));
    }
}

void KavioVideoOutputSetupView::handleChangeZoomToLevel(const QString& wanted)
{
    const auto output = outputObj_.lock();
    // The canvas is about to change size, so the cached checkerboard no longer fits.
    sourceBackGround_ = {};
    const QRectF frame = output ? output->frame() : QRectF();
    KLOG_INFO("outputObj frame: {}", KavioVideoOutputObject::stringFromRect(frame).toStdString());
    // Taken before the resize and restored after it, so each handle keeps its relative place: one
    // halfway across stays halfway across at the new zoom.
    std::array<QPointF, 4> normals;
    for (int i = 0; i < 4; ++i)
        normals[i] = handles_[i]->normalizedDisplayCoordinates();
    const QString level = withoutPercent(wanted.isEmpty() ? outlets_.zoomPopup->titleOfSelectedItem() : wanted);
    KavioScrollView* scroll = outlets_.warpViewScrollView;
    const QSizeF available = scroll ? QSizeF(scroll->width() - 2, scroll->height() - 2) : QSizeF(size());
    const double w = frame.width(), h = frame.height();
    QSizeF canvas;
    double insetX = 0, insetY = 0;
    if (level == QLatin1String("Fit")) {
        // Fits the width only. A 1920 x 1080 output in a width of 800 has an aspect of 0.5625 and
        // a canvas of 800 x 450; with 600 of height available, insetY is 75. A canvas taller than
        // the space gets no inset.
        const float aspect = float(h / w);
        canvas = QSizeF(available.width(), available.width() * aspect);
        KLOG_INFO("changeZoomLevel: {} (aspect: {:f})", level.toStdString(), aspect);
        // Without an output the frame is 0 x 0 and 0 / 0 is not a number. Returning here leaves
        // the canvas at its present size.
        if (!std::isfinite(canvas.width()) || !std::isfinite(canvas.height())) {
            KLOG_ERROR("invalid zoom frame!");
            return;
        }
        insetY = canvas.height() < available.height() ? (available.height() - canvas.height()) / 2 : 0;
        outlets_.zoomPopup->selectItemWithTitle(QStringLiteral("Fit"));
    } else {
        // At "50" a 1920 x 1080 output gives a canvas of 960 x 540; in a space of 1200 x 700 the
        // insets are 120 and 80, which centre it.
        const float z = float(level.toInt()) / 100.0f;
        canvas = QSizeF(std::floor(float(w) * z), std::floor(float(h) * z));
        insetX = canvas.width() < available.width() ? (available.width() - canvas.width()) / 2 : 0;
        insetY = canvas.height() < available.height() ? (available.height() - canvas.height()) / 2 : 0;
        const QString title = level + QLatin1Char('%');
        outlets_.zoomPopup->selectItemWithTitle(title);
        KLOG_INFO("zoom : {}", title.toStdString());
    }
    resize(int(canvas.width()), int(canvas.height()));
    if (scroll)
        scroll->setContentsMargins(int(insetX), int(insetY), int(insetX), int(insetY));
    // The travel range has to follow the new canvas size before a normalised place can be turned
    // back into an origin.
    for (int i = 0; i < 4; ++i) {
        handles_[i]->calculateMaximums();
        handles_[i]->setNormaliedDisplayCoordinates(normals[i]);
    }
    redrawAndSetCoornerCoordinatesWithHandle(selectedHandle());
}

// --- Drawing -------------------------------------------------------------------------------------

QRectF KavioVideoOutputSetupView::innerArea() const
{
    // The inset of 18 is the starting handle origin of 12 plus the 6 to its centre, so the handles
    // start with their centres on this area's corners.
    return QRectF(rect()).adjusted(18, 18, -18, -18);
}

void KavioVideoOutputSetupView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn y upwards; the inner area and the panel are symmetric, so they read the same.
    painter.translate(0, height());
    painter.scale(1, -1);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
    painter.fillPath(panel, white(0.15f));
    const QRectF inner = innerArea();
    painter.fillRect(inner, white(0.22f));
    painter.setPen(QPen(white(0.1f), 1.0));
    painter.drawRect(inner);

    auto centre = [](const KavioVideoOutputCornerHandle* handle) {
        return handle->frameOrigin() + QPointF(6, 6);
    };
    // The corners are joined in order around the edge; joining them by rows would make the outline
    // cross itself.
    QPainterPath quad;
    quad.moveTo(centre(bottomLeftHandle()));
    quad.lineTo(centre(bottomRightHandle()));
    quad.lineTo(centre(topRightHandle()));
    quad.lineTo(centre(topLeftHandle()));
    quad.closeSubpath();
    painter.setPen(QPen(hasSelectedPin() ? kSelectionBlue : white(0.62f), 1.0));
    painter.drawPath(quad);

    // The second flip and shift cancel the first pair, so the image is drawn with y downwards and
    // its top row stays at the top.
    if (!perspectiveCorrectBackground_.isNull()) {
        painter.save();
        painter.scale(1, -1);
        painter.translate(0, -height());
        painter.drawImage(inner, perspectiveCorrectBackground_);
        painter.restore();
    }
    // The border goes on after the picture, so that the picture does not cover it.
    painter.setPen(QPen(white(0.1f), 1.0));
    painter.drawPath(panel);
}

// --- The warp preview ----------------------------------------------------------------------------

void KavioVideoOutputSetupView::createhelperImage()
{
    const QRectF inner = innerArea();
    if (inner.width() <= 0 || inner.height() <= 0)
        return;
    const int w = int(inner.width()), h = int(inner.height());
    // Premultiplied ARGB32 lies in memory as BGRA, the texture's format.
    QImage board(w, h, QImage::Format_ARGB32_Premultiplied);
    board.fill(Qt::transparent);
    QPainter painter(&board);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Rows counted from the bottom, so the bottom-left cell is filled.
    painter.translate(0, h);
    painter.scale(1, -1);
    const double cellW = inner.width() / 8, cellH = inner.height() / 8;
    QColor fill = white(0.62f);
    fill.setAlphaF(0.9f);
    // Row i starts at cell 0 when even and at cell 1 when odd, then fills every second cell. From
    // j = 4 the cells begin at or beyond the right edge, as 2 * 4 * cellW is the full width, and
    // are clipped.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            painter.fillRect(QRectF(2 * j * cellW + (i % 2 ? cellW : 0), i * cellH, cellW, cellH), fill);
    // Painting ends before the image is handed to the member, so the copy holds finished pixels.
    painter.end();
    sourceBackGround_ = board;
}

// The preview's pipeline, the outputs' projection functions into 8-bit BGRA, made with the first
// picture once the GPU's device is there.
void KavioVideoOutputSetupView::makePipeline()
{
    // A failed attempt leaves the state null, so the next preview tries again.
    if (pipelineState_)
        return;
    if (const auto& library = gpu_.library()) {
        GpuRenderPipelineDescriptor descriptor;
        descriptor.label = "OutputSetupView preview";
        KavioVideoOutputMTKView::describeProjection(descriptor, *library);
        // Set after describeProjection so that it has the last word; it has to match the format of
        // the target texture in createBackgroundWithSource.
        descriptor.colorPixelFormat = GpuPixelFormat::BGRA8Unorm;
        std::string error;
        pipelineState_ = library->newRenderPipelineState(descriptor, &error);
        if (!pipelineState_)
            KLOG_ERROR("Error: Failed to created pipeline state in OutputSetupView: {}", error);
    }
}

void KavioVideoOutputSetupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Needed when an output was set before there was a device: the preview was empty then and is
    // drawn now. Once a pipeline exists, later shows skip this.
    if (!pipelineState_ && gpu_.makeDevice())
        redrawWithNewSettings();
}

QImage KavioVideoOutputSetupView::createBackgroundWithSource(const QImage& source)
{
    makePipeline();
    const auto output = outputObj_.lock();
    const auto& device = gpu_.device();
    // A missing pipeline, output or device gives a null image without a log entry, and paintEvent
    // then leaves the picture out.
    if (!pipelineState_ || !output || !device)
        return {};
    if (source.isNull()) {
        KLOG_ERROR("Error: cannot create Metal texture: {}", "no source image");
        return {};
    }
    // The mesh's first row samples the texture's row 0 at the output's bottom edge, while the
    // GPU layer keeps row 0 at the top: the source goes up reflected, so the picture reads back
    // upright, top row first.
    const QImage bgra = source.convertToFormat(QImage::Format_ARGB32_Premultiplied).mirrored(false, true);
    const auto w = std::uint32_t(bgra.width()), h = std::uint32_t(bgra.height());
    const auto texture = device->newTexture({GpuPixelFormat::BGRA8Unorm, w, h});
    const auto target = device->newTexture({GpuPixelFormat::BGRA8Unorm, w, h});
    const auto queue = gpu_.commandQueue();
    if (!texture || !target || !queue || !texture->replaceRegion({0, 0, w, h}, bgra.constBits(), bgra.bytesPerLine())) {
        KLOG_ERROR("Error: cannot create Metal texture: {}", "the texture could not be made");
        return {};
    }
    const auto buffer = queue->commandBuffer();
    // Cleared to transparent, so the panel and outline painted beneath remain visible wherever the
    // projected picture does not reach.
    auto encoder = buffer->renderCommandEncoder({target, GpuLoadAction::Clear, {0, 0, 0, 0}});
    if (!encoder)
        return {};
    encoder->setRenderPipelineState(pipelineState_);
    const KavioVideoOutputObject::ProjectionData data = output->projectionDataForRenderingHelperForSize(QSizeF(w, h));
    // The output's bottom edge at the mesh's first row, as the output's own pass lays it.
    KavioVideoOutputMTKView::Corners corners;
    const auto point = [](KavioPoint32 p) { return QPointF(p.x, p.y); };
    // Top and bottom change places while left and right stay, which pairs the mesh's first row
    // with the output's bottom edge.
    corners.topLeft = point(data.corners.bottomLeft);
    corners.topRight = point(data.corners.bottomRight);
    corners.bottomLeft = point(data.corners.topLeft);
    corners.bottomRight = point(data.corners.topRight);
    const std::vector<KavioMeshVertex> mesh = KavioVideoOutputMTKView::buildMesh(corners, int(output->warpMode() * 8));
    const auto bytes = data.uniforms.bytes();
    // Vertices go to index 0 and the uniforms to index 1 in both stages; these numbers must agree
    // with the projection functions chosen by describeProjection.
    encoder->setVertexBytes(mesh.data(), mesh.size() * sizeof(KavioMeshVertex), 0);
    encoder->setVertexBytes(bytes.data(), bytes.size(), 1);
    encoder->setFragmentBytes(bytes.data(), bytes.size(), 1);
    encoder->setFragmentTexture(texture, 0);
    encoder->drawPrimitives(GpuPrimitiveType::Triangle, 0, int(mesh.size()));
    encoder->endEncoding();
    buffer->commit();
    // The pixels are copied out below, so the GPU must have finished writing the target first.
    buffer->waitUntilCompleted();

    QImage result(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    // The image's own row stride is passed along, because QImage may pad its rows.
    if (!target->getBytes(result.bits(), std::size_t(result.bytesPerLine()), {0, 0, w, h})) {
        KLOG_ERROR("Error: cannot create Metal texture: {}", "the preview could not be read back");
        return {};
    }
    return result;
}
