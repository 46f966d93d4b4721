// The Geometry section: scale mode and origin, the scale link, scale, rotation, position and
// crop. Sliders and cues hold the cue's units, the fields render pixels and percent; the pixel
// fields follow the render size, read afresh whenever needed.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Inspector/KavioInspectorMixedValues.h"
#include "Inspector/KavioInspectorNumberFormatter.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"

#include "Log.h"

#include <cmath>
#include <cstring>

namespace {

using Controller = KavioVideoItemPreferencesController;
using Outlets = KavioVideoItemPreferencesOutlets;

// The geometry values that are one float each: their controls, the cue's property, the field's
// handler and the undo names.
struct GeometryValue {
    // The controls are pointers to members, applied to o_ at the moment of use. That lets one
    // static table serve while the widgets themselves belong to a controller.
    KavioSlider* Outlets::*slider;
    KavioTextField* Outlets::*field;
    // Both accessors work in the slider's units: changeGeometryValue hands the slider's float to
    // set unchanged, and what get returned comes back through the same path on undo.
    float (KavioVideoItem::*get)() const;
    void (KavioVideoItem::*set)(float);
    void (Controller::*handle)();
    // The plural names the edit over the selection, the singular the inverse registered for one
    // cue.
    const char* plural;
    const char* singular;
};

const GeometryValue& geometryValue(KavioGeometryParameter parameter)
{
    // The parameter's integer value picks the row, so the rows must stand in the order of
    // KavioGeometryParameter. The index is not checked: a new parameter needs its row at the
    // matching place, or the ones after it would drive the wrong controls.
    static const GeometryValue values[] = {
        {&Outlets::geometryScaleHSlider, &Outlets::geometryScaleHField, &KavioVideoItem::geometryScaleH,
         &KavioVideoItem::setGeometryScaleH, &Controller::handleGeometryScaleHField, "Change Geometry Scales",
         "Change Geometry Scale"},
        {&Outlets::geometryScaleVSlider, &Outlets::geometryScaleVField, &KavioVideoItem::geometryScaleV,
         &KavioVideoItem::setGeometryScaleV, &Controller::handleGeometryScaleVField, "Change Geometry Scales",
         "Change Geometry Scale"},
        {&Outlets::geometryRotateSlider, &Outlets::geometryRotateField, &KavioVideoItem::geometryRotate,
         &KavioVideoItem::setGeometryRotate, &Controller::handleGeometryRotateField, "Change Geometry Rotates",
         "Change Geometry Rotate"},
        {&Outlets::geometryPosXSlider, &Outlets::geometryPosXField, &KavioVideoItem::geometryPosX,
         &KavioVideoItem::setGeometryPosX, &Controller::handleGeometryPosXField, "Change Geometry X Positions",
         "Change Geometry X Position"},
        {&Outlets::geometryPosYSlider, &Outlets::geometryPosYField, &KavioVideoItem::geometryPosY,
         &KavioVideoItem::setGeometryPosY, &Controller::handleGeometryPosYField, "Change Geometry Y Positions",
         "Change Geometry Y Position"},
    };
    return values[int(parameter)];
}

// The other scale of a linked pair.
KavioGeometryParameter otherScale(KavioGeometryParameter parameter)
{
    // Any parameter that is not ScaleH yields ScaleH, so the answer has a meaning only after
    // isScale has said yes.
    return parameter == KavioGeometryParameter::ScaleH ? KavioGeometryParameter::ScaleV : KavioGeometryParameter::ScaleH;
}

bool isScale(KavioGeometryParameter parameter)
{
    return parameter == KavioGeometryParameter::ScaleH || parameter == KavioGeometryParameter::ScaleV;
}

// Packs the crop as four floats in the order top, right, bottom, left, 16 bytes in all.
// cropOfBytes reads the same order back, so the two must change together.
QByteArray cropBytes(const KavioGeometryCrop& crop)
{
    const float values[4] = {crop.top, crop.right, crop.bottom, crop.left};
    // This constructor copies the bytes, so the result outlives the local array.
    return QByteArray(reinterpret_cast<const char*>(values), sizeof values);
}

// The reverse of cropBytes. A wrong length or a single infinite or NaN edge refuses the whole
// crop, and undoChangeGeometryCrop then leaves the cue as it is.
std::optional<KavioGeometryCrop> cropOfBytes(const QByteArray& bytes)
{
    float values[4];
    if (bytes.size() != qsizetype(sizeof values))
        return std::nullopt;
    // Copied rather than cast: the array's bytes need not be aligned for a float, and reading them
    // through a float pointer would break the aliasing rules.
    std::memcpy(values, bytes.constData(), sizeof values);
    for (const float value : values)
        if (!std::isfinite(value))
            return std::nullopt;
    return KavioGeometryCrop{values[0], values[1], values[2], values[3]};
}

// Nudges the slider until the pixels it stands for are the wanted ones. A slider held at a bound
// never gets there: after so many nudges the slider's value stands.
template <typename Pixels>
void correctToPixel(KavioSlider* slider, long wanted, Pixels pixels, const char* name)
{
    // Ten thousand nudges of 0.00001 move the slider by about 0.1 at most. Across 1920 pixels one
    // nudge is about 0.02 of a pixel, so it cannot jump over the wanted pixel.
    constexpr int kMaximumNudges = 10000;
    constexpr float kNudge = 0.00001f;
    // The pixels are cut off, not rounded, so a tiny float error can cost a whole pixel: 100 /
    // 1920 held a hair too low reads as 99.99 and becomes 99. A nudge upwards brings back 100.
    long actual = pixels(double(slider->floatValue()));
    for (int nudge = 0; actual != wanted && nudge < kMaximumNudges; ++nudge) {
        KLOG_VERBOSE("{} value differs, needed: {} actual: {}", name, wanted, actual);
        // Read back from the slider on each pass instead of being counted along here, so that a
        // value held at a bound is seen as the slider really has it.
        const float s = slider->floatValue();
        slider->setFloatValue(wanted < actual ? s - kNudge : s + kNudge);
        actual = pixels(double(slider->floatValue()));
    }
}

}  // namespace

// --- Refresh -------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::handleGeometryScaleMode()
{
    KavioInspectorMixed::showCommonTag(o_.geometryScaleModePopup, items(),
                                       [](const KavioVideoItem& i) { return i.geometryScaleMode(); });
}

void KavioVideoItemPreferencesController::handleGeometryOrigin()
{
    KavioInspectorMixed::showCommonTag(o_.geometryOriginPopup, items(), [](const KavioVideoItem& i) { return i.geometryOrigin(); });
}

void KavioVideoItemPreferencesController::handleGeometryScaleLink()
{
    // No mixed state: the link shows the current cue's.
    const auto item = currentItem();
    // Without a current cue the button shows off.
    o_.geometryScaleLinkButton->setState(item && item->geometryScaleLink() ? 1 : 0);
}

namespace {

template <typename Shown, typename Read>
void showGeometryField(const KavioVideoItemPreferencesController& self, KavioTextField* field, Shown shown, Read read)
{
    // Two things go to the field: a text rendered from the first selected cue, and a reader for
    // the raw float behind it. An empty selection gives an empty text, so shown is not called
    // without a cue.
    const KavioVideoItemList selected = self.items();
    const QString text = selected.empty() ? QString() : shown(*selected.front());
    KavioInspectorMixed::showCommonFloat(field, text, selected, read, self.placeholderAttributesSmall());
}

QString number(long value) { return QString::number(value); }

// The render size's whole pixels, 0 without a canvas.
QSizeF renderPixels(const KavioVideoItemPreferencesController& self)
{
    // A default QSizeF is -1 by -1 and so not valid. The check turns that into 0 by 0, and the
    // crop fields do not count from a negative edge.
    const auto manager = self.videoManager();
    const QSizeF size = manager ? manager->renderSize() : QSizeF();
    return size.isValid() ? QSizeF(std::trunc(size.width()), std::trunc(size.height())) : QSizeF(0, 0);
}

}  // namespace

void KavioVideoItemPreferencesController::handleGeometryScaleHField()
{
    showGeometryField(*this, o_.geometryScaleHField, [](const KavioVideoItem& i) { return number(i.geometryScaleHAsPercent()); },
                      [](const KavioVideoItem& i) { return i.geometryScaleH(); });
}

void KavioVideoItemPreferencesController::handleGeometryScaleVField()
{
    showGeometryField(*this, o_.geometryScaleVField, [](const KavioVideoItem& i) { return number(i.geometryScaleVAsPercent()); },
                      [](const KavioVideoItem& i) { return i.geometryScaleV(); });
}

void KavioVideoItemPreferencesController::handleGeometryRotateField()
{
    // Tenths of a degree: the slider's float carries more digits than anyone sets.
    const QString rotation = QString::number(std::round(double(o_.geometryRotateSlider->floatValue()) * 10.0) / 10.0);
    showGeometryField(*this, o_.geometryRotateField, [&rotation](const KavioVideoItem&) { return rotation; },
                      [](const KavioVideoItem& i) { return i.geometryRotate(); });
}

void KavioVideoItemPreferencesController::handleGeometryPosXField()
{
    showGeometryField(*this, o_.geometryPosXField, [](const KavioVideoItem& i) { return number(i.geometryPosXAsPixels()); },
                      [](const KavioVideoItem& i) { return i.geometryPosX(); });
}

void KavioVideoItemPreferencesController::handleGeometryPosYField()
{
    showGeometryField(*this, o_.geometryPosYField, [](const KavioVideoItem& i) { return number(i.geometryPosYAsPixels()); },
                      [](const KavioVideoItem& i) { return i.geometryPosY(); });
}

void KavioVideoItemPreferencesController::handleGeometryCropTopField()
{
    // Every crop field shows the pixels cut from its own edge: 0 is no crop on all four.
    const double h = renderPixels(*this).height();
    // The cue's top pixels give the place of the edge, so they are taken from the height to get
    // the cut: at a height of 1080 an edge at 1000 shows 80. The reader returns the stored
    // fraction instead.
    showGeometryField(*this, o_.cropTopField, [h](const KavioVideoItem& i) { return number(long(h) - i.geometryCropTopAsPixels()); },
                      [](const KavioVideoItem& i) { return i.geometryCrop().top; });
}

void KavioVideoItemPreferencesController::handleGeometryCropRightField()
{
    const double w = renderPixels(*this).width();
    // Counted from the far side like the top: in a width of 1920 an edge at 1800 shows 120.
    showGeometryField(*this, o_.cropRightField, [w](const KavioVideoItem& i) { return number(long(w) - i.geometryCropRightAsPixels()); },
                      [](const KavioVideoItem& i) { return i.geometryCrop().right; });
}

void KavioVideoItemPreferencesController::handleGeometryCropBottomField()
{
    // Bottom and left already count from their own edge, so neither needs the render size here.
    showGeometryField(*this, o_.cropBottomField, [](const KavioVideoItem& i) { return number(i.geometryCropBottomAsPixels()); },
                      [](const KavioVideoItem& i) { return i.geometryCrop().bottom; });
}

void KavioVideoItemPreferencesController::handleGeometryCropLeftField()
{
    showGeometryField(*this, o_.cropLeftField, [](const KavioVideoItem& i) { return number(i.geometryCropLeftAsPixels()); },
                      [](const KavioVideoItem& i) { return i.geometryCrop().left; });
}

void KavioVideoItemPreferencesController::handleGeometryFieldsNumberFormatters()
{
    // Sets the bounds that buildInterface leaves at 0 to 0, as they depend on the canvas. A
    // position may move by a full width or height either way, while a crop stops at the middle of
    // the picture.
    const auto manager = videoManager();
    const QSizeF size = manager ? manager->renderSize() : QSizeF();
    const double w = std::trunc(size.width());
    const double h = std::trunc(size.height());
    const double halfW = std::trunc(size.width() * 0.5);
    const double halfH = std::trunc(size.height() * 0.5);
    // The far edges get what the near ones leave, so an odd size loses no pixel: a width of 1919
    // allows 959 on the left and 960 on the right.
    const struct {
        KavioTextField* field;
        double minimum, maximum;
    } bounds[] = {
        {o_.geometryPosXField, -w, w}, {o_.geometryPosYField, -h, h}, {o_.cropLeftField, 0, halfW},
        {o_.cropRightField, 0, w - halfW}, {o_.cropTopField, 0, h - halfH}, {o_.cropBottomField, 0, halfH},
    };
    for (const auto& b : bounds) {
        if (KavioInspectorNumberFormatter* formatter = numberFormatter(b.field)) {
            formatter->setMinimum(b.minimum);
            formatter->setMaximum(b.maximum);
        }
    }
}

void KavioVideoItemPreferencesController::renderSizeChanged()
{
    // The cue's own values are relative to the canvas and stay as they are; the bounds and the
    // pixel texts are worked out anew. Scale and rotation are left out, since percent and degrees
    // do not depend on the size.
    handleGeometryFieldsNumberFormatters();
    handleGeometryPosXField();
    handleGeometryPosYField();
    handleGeometryCropTopField();
    handleGeometryCropBottomField();
    handleGeometryCropLeftField();
    handleGeometryCropRightField();
}

// --- Scale mode, origin, link --------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeGeometryScaleMode()
{
    const auto mode = std::int32_t(o_.geometryScaleModePopup->selectedTag());
    // The mixed tag is no mode. Writing it would put a meaningless value into each selected cue.
    if (mode == KavioInspectorMixed::kMixedTag)
        return;
    // The edit runs once per cue, so each record keeps that cue's own old mode and undoing brings
    // back a selection that was mixed before.
    applyToSelectedItems(QStringLiteral("Change Scale Modes"), [this, mode](const QString& uid) { undoChangeGeometryScaleMode(mode, uid); });
}

// Serves for the edit, its undo and its redo: it sets the value and registers itself with the one
// replaced. Cues are named by UID, so a record can outlive its cue; if the cue is not found,
// nothing changes and no inverse is registered.
void KavioVideoItemPreferencesController::undoChangeGeometryScaleMode(std::int32_t mode, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    const std::int32_t old = item->geometryScaleMode();
    item->setGeometryScaleMode(mode);
    KLOG_VERBOSE("new scale mode: {} ", item->geometryScaleMode());
    markUnsaved();
    handleGeometryScaleMode();
    // The closure holds plain values and receives the controller when it runs, so the record keeps
    // neither the cue nor the controller.
    registerInverse(QStringLiteral("Change Scale Mode"),
                    [old, uid](Controller& self) { self.undoChangeGeometryScaleMode(old, uid); });
}

void KavioVideoItemPreferencesController::changeGeometryOrigin()
{
    const auto origin = std::int32_t(o_.geometryOriginPopup->selectedTag());
    if (origin == KavioInspectorMixed::kMixedTag)
        return;
    applyToSelectedItems(QStringLiteral("Change Origin"), [this, origin](const QString& uid) { undoChangeGeometryOrigin(origin, uid); });
}

void KavioVideoItemPreferencesController::undoChangeGeometryOrigin(std::int32_t origin, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    // Read before the setter runs, as the inverse must carry the origin that is about to be
    // replaced.
    const std::int32_t old = item->geometryOrigin();
    item->setGeometryOrigin(origin);
    KLOG_VERBOSE("new origin: {} ", item->geometryOrigin());
    markUnsaved();
    handleGeometryOrigin();
    registerInverse(QStringLiteral("Change Origin"), [old, uid](Controller& self) { self.undoChangeGeometryOrigin(old, uid); });
}

void KavioVideoItemPreferencesController::changeGeometryScaleLink()
{
    // One record per cue, no group of its own.
    const bool linked = o_.geometryScaleLinkButton->state() == 1;
    for (const auto& item : items())
        undoChangeGeometryScaleLink(linked, item->uid());
}

void KavioVideoItemPreferencesController::undoChangeGeometryScaleLink(bool linked, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    markUnsaved();
    const bool old = item->geometryScaleLink();
    item->setGeometryScaleLink(linked);
    // Linking brings V to the value of H, so the cue starts with equal scales and
    // undoChangeGeometryValue keeps them equal from then on. Unlinking leaves both as they are.
    if (linked) {
        item->setGeometryScaleV(item->geometryScaleH());
        // The sliders stand for the current cue; moving one for another selected cue would show a
        // value that is not its own.
        if (item == currentItem()) {
            o_.geometryScaleVSlider->setFloatValue(item->geometryScaleV());
            handleGeometryScaleVField();
        }
    }
    handleGeometryScaleLink();
    registerInverse(QStringLiteral("Change Geometry Scale Link"),
                    [old, uid](Controller& self) { self.undoChangeGeometryScaleLink(old, uid); });
}

// --- Scale, rotation, position -------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeGeometryValue(KavioGeometryParameter parameter, const QObject* sender)
{
    // The slider is the one source of the value. A typed number is first converted into a slider
    // position; a slider as sender, or nullptr from the resets, skips that and uses the position
    // already there.
    const GeometryValue& value = geometryValue(parameter);
    KavioSlider* slider = o_.*value.slider;
    KavioTextField* field = o_.*value.field;
    if (sender == field) {
        // Without a usable number neither the slider nor a cue is touched.
        const auto typed = typedNumber(field);
        if (!typed)
            return;
        const auto manager = videoManager();
        const QSizeF size = manager ? manager->renderSize() : QSizeF();
        switch (parameter) {
        case KavioGeometryParameter::ScaleH:
        case KavioGeometryParameter::ScaleV:
            // The slider holds the distance from full size: 100 percent is 0, 150 is 0.5, 0 is -1
            // and 200 is 1. Fractions of a percent are cut off first.
            slider->setFloatValue(float(std::trunc(*typed) / 100.0 - 1.0));
            giveKeyboardToCueList();
            break;
        case KavioGeometryParameter::Rotate:
            // Degrees go in unchanged, fractions included, as the slider itself runs from -180 to
            // 180.
            slider->setFloatValue(float(*typed));
            giveKeyboardToCueList();
            break;
        case KavioGeometryParameter::PosX:
        case KavioGeometryParameter::PosY: {
            const double extent = parameter == KavioGeometryParameter::PosX ? size.width() : size.height();
            // Without a canvas there are no pixels to place by.
            if (!(extent > 0)) {
                // Puts back the last text that was set. With the text equal to oldTitle,
                // connectField does not commit the refused number again when the keyboard leaves.
                field->setStringValue(field->oldTitle());
                return;
            }
            giveKeyboardToCueList();
            // A position is a share of the canvas: 480 pixels in a width of 1920 become 0.25. The
            // correction after it makes the float lead back to the pixel typed.
            slider->setFloatValue(float(*typed / extent));
            correctToPixel(slider, long(*typed), [extent](double s) { return long(std::trunc(s * extent)); },
                           parameter == KavioGeometryParameter::PosX ? "posX" : "posY");
            break;
        }
        }
    }
    // Read back after any clamping or nudging, so the cues get exactly what the slider shows. The
    // closure copies it, which keeps the value the same for each cue even if a refresh moves the
    // slider meanwhile.
    const float chosen = slider->floatValue();
    applyToSelectedItems(QString::fromUtf8(value.plural),
                         [this, parameter, chosen](const QString& uid) { undoChangeGeometryValue(parameter, chosen, uid); });
}

void KavioVideoItemPreferencesController::undoChangeGeometryValue(KavioGeometryParameter parameter, float newValue,
                                                                 const QString& uid)
{
    const auto item = itemWithUID(uid);
    // An infinite or NaN value stops here, before the cue is marked as changed or an inverse is
    // registered.
    if (!item || !std::isfinite(newValue))
        return;
    const GeometryValue& value = geometryValue(parameter);
    markUnsaved();
    const float old = ((*item).*value.get)();
    ((*item).*value.set)(newValue);
    (this->*value.handle)();
    // The other scale is set directly, not by calling this method again, which would bounce
    // between the two without end. One record is enough while the link holds: after a change from
    // 0.2 to 0.5, undoing sends 0.2 through here and both scales return to it.
    if (isScale(parameter) && item->geometryScaleLink()) {
        // A linked cue moves both scales; the record keeps the edited one.
        const GeometryValue& other = geometryValue(otherScale(parameter));
        ((*item).*other.set)(newValue);
        (o_.*other.slider)->setFloatValue(newValue);
        (this->*other.handle)();
    }
    registerInverse(QString::fromUtf8(value.singular),
                    [parameter, old, uid](Controller& self) { self.undoChangeGeometryValue(parameter, old, uid); });
}

// --- Crop ----------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeCrop(const QObject* sender)
{
    // Works like changeGeometryValue: a field as sender first moves its slider, and any other
    // sender goes straight to reading the four sliders.
    const auto manager = videoManager();
    const QSizeF size = manager ? manager->renderSize() : QSizeF();
    const double w = size.width();
    const double h = size.height();
    // The right and top fields count from the far edge (`full`): the slider holds the edge's place.
    const QSizeF whole = renderPixels(*this);
    // An edge's place in pixels is offset + slider * span, so each slider covers half of the
    // picture. For a width of 1920 the left one runs from 0 to 960 and the right one from 960 to
    // 1920. A full of 0 means that the typed number is already the place.
    const struct {
        KavioTextField* field;
        KavioSlider* slider;
        double offset, span, full;
        const char* name;
    } edges[] = {
        {o_.cropLeftField, o_.cropLeftSlider, 0, w * 0.5, 0, "cropLeft"},
        {o_.cropRightField, o_.cropRightSlider, w * 0.5, w * 0.5, whole.width(), "cropRight"},
        {o_.cropTopField, o_.cropTopSlider, h * 0.5, h * 0.5, whole.height(), "cropTop"},
        {o_.cropBottomField, o_.cropBottomSlider, 0, h * 0.5, 0, "cropBottom"},
    };
    for (const auto& edge : edges) {
        if (sender != edge.field)
            continue;
        const auto typed = typedNumber(edge.field);
        if (!typed)
            return;
        // Without a canvas the span is not positive and could not be divided by; the field gets
        // its last set text back.
        if (!(edge.span > 0)) {
            edge.field->setStringValue(edge.field->oldTitle());
            return;
        }
        giveKeyboardToCueList();
        // Typing 120 at the right of 1920 gives the place 1800, and (1800 - 960) / 960 puts the
        // slider at 0.875.
        const double place = edge.full > 0 ? edge.full - std::trunc(*typed) : *typed;
        edge.slider->setFloatValue(float((place - edge.offset) / edge.span));
        // Maps back with the same span and offset as the line before. A different formula here
        // would make the nudges chase a pixel that the slider does not stand for.
        correctToPixel(edge.slider, long(place),
                       [&edge](double s) { return long(std::trunc(s * edge.span + edge.offset)); }, edge.name);
    }
    // The cue stores how much is cut, so the far edges are turned round: a right slider at 0.875
    // gives 0.125, which is 120 pixels of a half width of 960. The crop is one value, so changing
    // one edge writes the other three as their sliders stand.
    const KavioGeometryCrop crop{1.0f - o_.cropTopSlider->floatValue(), 1.0f - o_.cropRightSlider->floatValue(),
                                 o_.cropBottomSlider->floatValue(), o_.cropLeftSlider->floatValue()};
    const QByteArray bytes = cropBytes(crop);
    // The bytes are captured by reference, which holds as long as the callback runs before
    // applyToSelectedItems returns. The undo record below takes its own copy.
    applyToSelectedItems(QStringLiteral("Change Crops"), [this, &bytes](const QString& uid) { undoChangeGeometryCrop(bytes, uid); });
}

void KavioVideoItemPreferencesController::undoChangeGeometryCrop(const QByteArray& bytes, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto crop = cropOfBytes(bytes);
    if (!item || !crop)
        return;
    markUnsaved();
    // Packed before the new crop is set, so one record brings back all four edges together.
    const QByteArray old = cropBytes(item->geometryCrop());
    item->setGeometryCrop(*crop);
    handleGeometryCropTopField();
    handleGeometryCropRightField();
    handleGeometryCropLeftField();
    handleGeometryCropBottomField();
    registerInverse(QStringLiteral("Change Crop"), [old, uid](Controller& self) { self.undoChangeGeometryCrop(old, uid); });
}

// --- Options menu and resets ---------------------------------------------------------------------

void KavioVideoItemPreferencesController::resetGeometryScale()
{
    // The sliders come first: with nullptr as sender, changeGeometryValue takes whatever they
    // hold. 0 stands for 100 percent.
    o_.geometryScaleHSlider->setFloatValue(0);
    o_.geometryScaleVSlider->setFloatValue(0);
    changeGeometryValue(KavioGeometryParameter::ScaleH, nullptr);
    changeGeometryValue(KavioGeometryParameter::ScaleV, nullptr);
}

void KavioVideoItemPreferencesController::resetGeometryPosition()
{
    // 0 means no shift from the origin, whatever the render size.
    o_.geometryPosXSlider->setFloatValue(0);
    o_.geometryPosYSlider->setFloatValue(0);
    changeGeometryValue(KavioGeometryParameter::PosX, nullptr);
    changeGeometryValue(KavioGeometryParameter::PosY, nullptr);
}

void KavioVideoItemPreferencesController::resetGeometryRotate()
{
    o_.geometryRotateSlider->setFloatValue(0);
    changeGeometryValue(KavioGeometryParameter::Rotate, nullptr);
}

void KavioVideoItemPreferencesController::resetGeometryCrop()
{
    // The far edges rest at 1 and the near ones at 0. changeCrop turns this into a crop of 0 on
    // all four sides.
    o_.cropLeftSlider->setFloatValue(0);
    o_.cropRightSlider->setFloatValue(1);
    o_.cropTopSlider->setFloatValue(1);
    o_.cropBottomSlider->setFloatValue(0);
    changeCrop(nullptr);
}

void KavioVideoItemPreferencesController::resetGeometryAll()
{
    // Each reset makes edits of its own; the outer group holds them together for undo.
    KavioInspectorMixed::inOuterGroup(undoManager(), [this] {
        resetGeometryScale();
        resetGeometryPosition();
        resetGeometryRotate();
        resetGeometryCrop();
    });
}

void KavioVideoItemPreferencesController::popupGeometryOptions()
{
    KavioInspectorMixed::popupOptionsMenu({
        {QStringLiteral("Reset All Parameters"), runAction(&Controller::resetGeometryAll)},
        {QStringLiteral("Reset Scale"), runAction(&Controller::resetGeometryScale)},
        {QStringLiteral("Reset Position"), runAction(&Controller::resetGeometryPosition)},
        {QStringLiteral("Reset Rotate"), runAction(&Controller::resetGeometryRotate)},
        {QStringLiteral("Reset Crop"), runAction(&Controller::resetGeometryCrop)},
    });
}
