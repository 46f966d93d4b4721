// The inspector's interface, described in code: the scroll view and its stacking view, the
// eleven section content views with their controls and boxes, and the actions the controls run.
// Positions are the widgets' own (y down); the refresh moves boxes by their y-up places.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Audio/KavioAudioChannelsView.h"
#include "Inspector/KavioColorChangingTextFieldCell.h"
#include "Inspector/KavioInspectorNumberFormatter.h"
#include "Inspector/KavioInspectorThumbnailView.h"
#include "Inspector/KavioPoint2DPlaceholderView.h"
#include "Support/KavioFonts.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"

#include <QLabel>
#include <QRegularExpressionValidator>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace {

constexpr int kWidth = 330;       // the content width inside the right panel
constexpr int kFieldX = 85;       // where fields start, after their label
constexpr int kRow = 22;          // a control's height

struct PopupEntry {
    const char* title;
    // Handlers such as changeGeometryScaleMode read the tag and not the position, so there the
    // entries could change places but not tags.
    long tag;
};

// A plain container whose children are placed relative to it, so moving the box moves its whole
// row of controls along.
QWidget* box(QWidget* parent, const QRect& rect)
{
    auto* w = new QWidget(parent);
    w->setGeometry(rect);
    return w;
}

// Made without a parent, unlike the boxes: until it is given one, it does not appear inside the
// preferences view and is not deleted with it.
QWidget* content(int height)
{
    auto* w = new QWidget;
    w->resize(kWidth, height);
    return w;
}

QLabel* label(QWidget* parent, const QString& text, const QRect& rect)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(rect);
    l->setFont(KavioFonts::font(QStringLiteral("Helvetica"), 11));
    // A palette rather than a style sheet: one per label would give each its own style object.
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, QColor(170, 170, 170));
    l->setPalette(palette);
    return l;
}

KavioTextField* field(QWidget* parent, const QRect& rect)
{
    auto* f = new KavioTextField(parent);
    f->setGeometry(rect);
    return f;
}

KavioPopUpButton* popup(QWidget* parent, const QRect& rect, std::initializer_list<PopupEntry> entries)
{
    auto* p = new KavioPopUpButton(parent);
    p->setGeometry(rect);
    for (const PopupEntry& entry : entries)
        p->addItem(QString::fromUtf8(entry.title), entry.tag);
    // This also runs for the window, video source and format lists, which are built without
    // entries, so it has to cope with an empty pop-up.
    p->selectItemAtIndex(0);
    return p;
}

// The default type is for buttons that just start an action. OnOff is passed where the button
// holds a state, as with the scale link, whose state() is read afterwards.
KavioButton* button(QWidget* parent, const QString& title, const QRect& rect,
                    KavioButtonType type = KavioButtonType::MomentaryPushIn)
{
    auto* b = new KavioButton(parent);
    b->setGeometry(rect);
    b->setTitle(title);
    b->setButtonType(type);
    return b;
}

KavioSlider* slider(QWidget* parent, const QRect& rect, float minimum, float maximum)
{
    auto* s = new KavioSlider(parent);
    s->setGeometry(rect);
    // The bounds are in the slider's units, which often differ from the field's: a scale slider
    // runs from -1 to 1 while its field accepts 0 to 200.
    s->setBounds(minimum, maximum);
    return s;
}

// A labelled slider with its number field and the field's unit beside it.
std::pair<KavioSlider*, KavioTextField*> sliderRow(QWidget* parent, int y, const QString& title, float minimum,
                                                  float maximum, const QString& unit)
{
    // The row fills the content width: label from 10 to 85, slider from 85 to 235, field from 241
    // to 299 and unit from 301 to 330.
    label(parent, title, {10, y, 75, kRow});
    KavioSlider* s = slider(parent, {kFieldX, y, 150, kRow}, minimum, maximum);
    KavioTextField* f = field(parent, {kFieldX + 156, y, 58, kRow});
    f->setAlignment(Qt::AlignRight);
    label(parent, unit, {kFieldX + 216, y, kWidth - kFieldX - 216, kRow});
    // Callers unpack the pair with std::tie into the outlets. The two labels are not returned;
    // they live on as children of the parent.
    return {s, f};
}

// A line of grey small print under a control: what the value shown means.
QLabel* note(QWidget* parent, const QRect& rect)
{
    // Starts with no text, as the wording depends on the cue.
    QLabel* l = label(parent, QString(), rect);
    l->setFont(KavioFonts::font(QStringLiteral("Helvetica-LightOblique"), 10));
    return l;
}

KavioColorChangingTextFieldCell* infoRow(QWidget* parent, int y, const QString& title)
{
    // Info rows are 18 high instead of kRow, and the caller places them 18 apart, so they touch
    // without overlapping.
    label(parent, title, {10, y, 75, 18});
    auto* value = new KavioColorChangingTextFieldCell(parent);
    value->setGeometry(kFieldX, y, kWidth - kFieldX - 10, 18);
    value->setFont(KavioFonts::font(QStringLiteral("Helvetica"), 11));
    return value;
}

}  // namespace

// Creates the widgets and stores them in o_. connectActions dereferences these outlets, so it must
// run afterwards. No cue is read here: the texts, the empty lists and the pixel bounds are left
// for later.
void KavioVideoItemPreferencesController::buildInterface()
{
    KavioVideoItemPreferencesOutlets& o = o_;
    o.scrollView = new KavioScrollView;
    o.scrollView->setFrameShape(QFrame::NoFrame);
    o.scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll view does not stretch its widget, so the preferences view keeps the size it is
    // given. The height of 100 below is a start and has to follow the stacked sections.
    o.scrollView->setWidgetResizable(false);
    o.preferencesView = new KavioVideoItemPreferencesView;
    o.preferencesView->resize(kWidth, 100);
    // The scroll view takes ownership of the preferences view here.
    o.scrollView->setWidget(o.preferencesView);

    // Thumbnail
    o.thumbnailView = content(190);
    o.theThumbnailView = new KavioInspectorThumbnailView(o.thumbnailView);
    // Leaves a margin of 5 on each side: 320 by 180 inside 330 by 190.
    o.theThumbnailView->setGeometry(5, 5, kWidth - 10, 180);

    // Media Info
    o.mediaInfoView = content(114);
    // Six rows from 2 to 92 in steps of 18; the last one ends at 110, within the height of 114.
    o.codecInfoField = infoRow(o.mediaInfoView, 2, QStringLiteral("Codec"));
    o.fpsInfoField = infoRow(o.mediaInfoView, 20, QStringLiteral("FPS"));
    o.dimensionsInfoField = infoRow(o.mediaInfoView, 38, QStringLiteral("Dimensions"));
    o.bitDepthInfoField = infoRow(o.mediaInfoView, 56, QStringLiteral("Bit Depth"));
    o.durationInfoField = infoRow(o.mediaInfoView, 74, QStringLiteral("Duration"));
    o.locaitonInfoField = infoRow(o.mediaInfoView, 92, QStringLiteral("Location"));

    // General: the options on top, the in and out points under them (attached to the top), the
    // speed and the goto row at the bottom. The refresh moves the boxes for each layout.
    o.infoView = content(280);
    // Controls inside a box use the box's coordinates. A refresh can therefore shift the box
    // without placing its fields again.
    o.topOptionsBox = box(o.infoView, {0, 0, kWidth, 152});
    label(o.topOptionsBox, QStringLiteral("Title"), {10, 6, 70, kRow});
    o.displayTitleField = field(o.topOptionsBox, {kFieldX, 6, kWidth - kFieldX - 10, kRow});
    label(o.topOptionsBox, QStringLiteral("Cue ID"), {10, 36, 70, kRow});
    o.cueIDField = field(o.topOptionsBox, {kFieldX, 36, 80, kRow});
    o.loopCountLabel = label(o.topOptionsBox, QStringLiteral("Loops"), {180, 36, 45, kRow});
    o.loopCountField = field(o.topOptionsBox, {230, 36, 90, kRow});
    o.loopCountField->setAlignment(Qt::AlignCenter);
    label(o.topOptionsBox, QStringLiteral("Notes"), {10, 66, 70, kRow});
    o.notesField = field(o.topOptionsBox, {kFieldX, 66, kWidth - kFieldX - 10, kRow});
    // The tag view starts left of the fields (its swatches carry their own margin): the label
    // ends where it starts.
    label(o.topOptionsBox, QStringLiteral("Color Tag"), {10, 102, kFieldX - 30, kRow});
    o.colorTagView = new KavioColorTagView(o.topOptionsBox);
    // Runs from 65 to 320, so its right end lines up with the title and notes fields above it.
    o.colorTagView->setGeometry(kFieldX - 20, 96, kWidth - kFieldX + 10, 32);

    // Two timecodes with their buttons share one row here, so the fields leave the common column
    // at kFieldX and the positions are written out: the In group ends at 162 and the Out group
    // runs from 170 to 324.
    o.inOutPointsBox = box(o.infoView, {0, 152, kWidth, 43});
    label(o.inOutPointsBox, QStringLiteral("In"), {10, 10, 20, kRow});
    o.inTimecodeField = field(o.inOutPointsBox, {30, 10, 96, kRow});
    o.inTimeFromPlayheadButton = button(o.inOutPointsBox, QStringLiteral("Set"), {128, 10, 34, kRow});
    o.inTimeFromPlayheadButton->setToolTip(QStringLiteral("Set In Point from Playhead"));
    label(o.inOutPointsBox, QStringLiteral("Out"), {170, 10, 26, kRow});
    o.outTimecodeField = field(o.inOutPointsBox, {196, 10, 92, kRow});
    o.outTimeFromPlayheadButton = button(o.inOutPointsBox, QStringLiteral("Set"), {290, 10, 34, kRow});
    o.outTimeFromPlayheadButton->setToolTip(QStringLiteral("Set Out Point from Playhead"));

    o.playbackSpeedBox = box(o.infoView, {0, 197, kWidth, 34});
    label(o.playbackSpeedBox, QStringLiteral("Speed"), {10, 6, 70, kRow});
    o.playbackSpeedField = field(o.playbackSpeedBox, {kFieldX, 6, 60, kRow});
    label(o.playbackSpeedBox, QStringLiteral("%"), {kFieldX + 66, 6, 20, kRow});

    o.bottomOptionsBox = box(o.infoView, {0, 231, kWidth, 54});
    // Nested in the bottom box, so the goto row moves along with it and can still be shifted or
    // hidden alone.
    o.gotoBox = box(o.bottomOptionsBox, {0, 8, kWidth, 30});
    label(o.gotoBox, QStringLiteral("Goto"), {10, 4, 70, kRow});
    // Both starting entries carry the tag 0, so the tag cannot tell them apart.
    o.gotoPopup = popup(o.gotoBox, {kFieldX, 4, kWidth - kFieldX - 10, kRow}, {{"None", 0}, {"", 0}});

    // Subtitle / Closed Caption
    o.subtitlesView = content(70);
    // The two fixed entries have negative tags, which leaves 0 and above free for other entries.
    o.subtitlesPopup = popup(o.subtitlesView, {10, 6, 250, kRow}, {{"None", -1}, {"Caption File...", -2}});
    o.refreshListOfCaptionsButton = button(o.subtitlesView, QStringLiteral("Refresh"), {266, 6, 56, kRow});
    label(o.subtitlesView, QStringLiteral("Start"), {10, 38, 70, kRow});
    o.subtitleStartTimeField = field(o.subtitlesView, {kFieldX, 38, 110, kRow});
    o.subtitleStartTimeFromPlayheadButton = button(o.subtitlesView, QStringLiteral("Set"), {200, 38, 34, kRow});

    // Browser
    o.browserSourceView = content(130);
    label(o.browserSourceView, QStringLiteral("URL"), {10, 6, 70, kRow});
    o.browserURLField = field(o.browserSourceView, {kFieldX, 6, 170, kRow});
    o.browserReloadURLButton = button(o.browserSourceView, QStringLiteral("Reload"), {260, 6, 62, kRow});
    label(o.browserSourceView, QStringLiteral("CSS"), {10, 36, 70, kRow});
    o.browserCustomCSSField = field(o.browserSourceView, {kFieldX, 36, kWidth - kFieldX - 10, kRow});
    label(o.browserSourceView, QStringLiteral("Render Size"), {10, 66, 75, kRow});
    // The tags are codes, not percentages: 100 % is 0 and 50 % is 20. A handler has to translate
    // them and must not calculate with them directly.
    o.browserRenderSizeTagPopup =
        popup(o.browserSourceView, {kFieldX, 66, 120, kRow}, {{"100 %", 0}, {"75 %", 10}, {"50 %", 20}});
    // An on/off button: its handler is given the button itself and can read the state from it (see
    // connectActions).
    o.browserShouldUnloadOnPauseButton =
        button(o.browserSourceView, QStringLiteral("Unload on Pause"), {10, 98, 140, kRow}, KavioButtonType::OnOff);
    o.browserInteractButton = button(o.browserSourceView, QStringLiteral("Interact..."), {230, 98, 92, kRow});

    // Window
    o.windowSourceView = content(70);
    // No window is listed while building; the entries have to be added later.
    o.windowSourcePopup = popup(o.windowSourceView, {10, 6, 240, kRow}, {});
    o.windowSourceReloadButton = button(o.windowSourceView, QStringLiteral("Reload"), {256, 6, 66, kRow});
    o.windowSourceShouldShowCursor =
        button(o.windowSourceView, QStringLiteral("Show Cursor"), {10, 38, 120, kRow}, KavioButtonType::OnOff);

    // Source
    o.sourceView = content(150);
    // The boxes of this section belong to different kinds of source. The page box covers 10 to 40
    // and so overlaps this one at 0 to 30: the two must not be visible together.
    o.videoSourceBox = box(o.sourceView, {0, 0, kWidth, 30});
    o.videoSourcePopup = popup(o.videoSourceBox, {10, 4, kWidth - 20, kRow}, {});
    o.ndiInfoBox = box(o.sourceView, {0, 30, kWidth, 30});
    label(o.ndiInfoBox, QStringLiteral("NDI source"), {10, 4, kWidth - 20, kRow});
    o.deckLinkFormatBox = box(o.sourceView, {0, 60, kWidth, 30});
    label(o.deckLinkFormatBox, QStringLiteral("Format"), {10, 4, 70, kRow});
    o.deckLinkFormatPopup = popup(o.deckLinkFormatBox, {kFieldX, 4, kWidth - kFieldX - 10, kRow}, {});
    // Stills show the source section 90 high: the page box takes the source pop-up's place, above
    // the duration.
    o.pdfPageBox = box(o.sourceView, {0, 10, kWidth, 30});
    label(o.pdfPageBox, QStringLiteral("Page"), {10, 4, 70, kRow});
    o.pdfPageField = field(o.pdfPageBox, {kFieldX, 4, 60, kRow});
    // Empty here, as the number of pages is known only with a document.
    o.pdfPagesLabel = label(o.pdfPageBox, QString(), {kFieldX + 66, 4, 100, kRow});
    o.durationBox = box(o.sourceView, {0, 118, kWidth, 32});
    label(o.durationBox, QStringLiteral("Duration"), {10, 5, 70, kRow});
    o.videoDurationField = field(o.durationBox, {kFieldX, 5, 100, kRow});
    o.autoAlignToDurationPopup = popup(o.durationBox, {kFieldX + 106, 5, kWidth - kFieldX - 116, kRow},
                                       {{"No Alignment", 0}, {"To Next Minute", 10}, {"To Next Hour", 20}});

    // Geometry
    o.geometryView = content(300);
    // changeGeometryScaleMode writes the chosen tag into the cue as it is. Renumbering an entry
    // would therefore change what the values already held by cues mean; the origin pop-up works
    // the same way.
    o.geometryScaleModePopup =
        popup(o.geometryView, {10, 6, 130, kRow}, {{"Fit", 0}, {"Fill", 1}, {"Stretch", 2}, {"Native Size", 3}});
    o.geometryOriginPopup = popup(o.geometryView, {146, 6, 110, kRow}, {{"Center", 0}, {"Top Left", 1}});
    // The button must keep its state after the click, because changeGeometryScaleLink reads it to
    // learn whether to link or unlink.
    o.geometryScaleLinkButton = button(o.geometryView, QStringLiteral("Link"), {262, 6, 30, kRow}, KavioButtonType::OnOff);
    o.geometryOptionsButton = button(o.geometryView, QStringLiteral("..."), {296, 6, 26, kRow});
    // The middle of the slider, 0, is 100 percent; its ends at -1 and 1 are 0 and 200, the same
    // limits the field gets below.
    std::tie(o.geometryScaleHSlider, o.geometryScaleHField) = sliderRow(o.geometryView, 36, QStringLiteral("Scale H"), -1, 1, QStringLiteral("%"));
    std::tie(o.geometryScaleVSlider, o.geometryScaleVField) = sliderRow(o.geometryView, 62, QStringLiteral("Scale V"), -1, 1, QStringLiteral("%"));
    // Slider and field both count degrees here, so no conversion lies between them.
    std::tie(o.geometryRotateSlider, o.geometryRotateField) = sliderRow(o.geometryView, 88, QStringLiteral("Rotate"), -180, 180, QStringLiteral("°"));
    // A common parent for both position rows. Their y of 0 and 26 counts from its top at 114,
    // which puts them at 114 and 140 in the section, in step with the rows around them.
    auto* position = new KavioPoint2DPlaceholderView(o.geometryView);
    position->setGeometry(0, 114, kWidth, 52);
    std::tie(o.geometryPosXSlider, o.geometryPosXField) = sliderRow(position, 0, QStringLiteral("Position X"), -1, 1, QStringLiteral("px"));
    std::tie(o.geometryPosYSlider, o.geometryPosYField) = sliderRow(position, 26, QStringLiteral("Position Y"), -1, 1, QStringLiteral("px"));
    // The view is handed the two sliders, so they have to be created before these calls.
    position->setSliderX(o.geometryPosXSlider);
    position->setSliderY(o.geometryPosYSlider);
    // The range of 0 to 1 covers half of the picture, not the whole: the left slider at 1 stands
    // at the middle. changeCrop holds the conversion to pixels.
    std::tie(o.cropLeftSlider, o.cropLeftField) = sliderRow(o.geometryView, 170, QStringLiteral("Crop Left"), 0, 1, QStringLiteral("px"));
    std::tie(o.cropRightSlider, o.cropRightField) = sliderRow(o.geometryView, 196, QStringLiteral("Crop Right"), 0, 1, QStringLiteral("px"));
    std::tie(o.cropTopSlider, o.cropTopField) = sliderRow(o.geometryView, 222, QStringLiteral("Crop Top"), 0, 1, QStringLiteral("px"));
    std::tie(o.cropBottomSlider, o.cropBottomField) = sliderRow(o.geometryView, 248, QStringLiteral("Crop Bottom"), 0, 1, QStringLiteral("px"));
    // The right and top sliders hold their edge's place (1 with nothing cut): drawn from the
    // right, all four sit at the left with nothing cut, as their fields read 0.
    for (KavioSlider* farEdge : {o.cropRightSlider, o.cropTopSlider}) {
        // Turns round the drawing, not the value: changeCrop still reads 1 as nothing cut. The
        // flag is set on the cell, past the slider, so a repaint is requested after it.
        farEdge->cell().setInvertedAppearance(true);
        farEdge->update();
    }

    // Color Controls
    o.colorControlsView = content(190);
    label(o.colorControlsView, QStringLiteral("Picture"), {10, 6, 75, kRow});
    o.colorControlsOptionsButton = button(o.colorControlsView, QStringLiteral("Reset…"), {252, 6, 70, kRow});
    // The slider holds a fraction and the field a percentage, bounded to -100 and 100 further
    // down.
    std::tie(o.videoBrightness, o.videoBrightnessField) = sliderRow(o.colorControlsView, 32, QStringLiteral("Brightness"), -1, 1, QStringLiteral("%"));
    std::tie(o.videoContrast, o.videoContrastField) = sliderRow(o.colorControlsView, 58, QStringLiteral("Contrast"), -1, 1, QStringLiteral("%"));
    // Starts at 0, unlike its neighbours, as there is no negative opacity.
    std::tie(o.videoOpacity, o.videoOpacityField) = sliderRow(o.colorControlsView, 84, QStringLiteral("Opacity"), 0, 1, QStringLiteral("%"));
    // The slider runs from -1 to 1 although the field counts degrees up to 180 either way, so a
    // conversion is needed here that Rotate does without.
    std::tie(o.videoHue, o.videoHueField) = sliderRow(o.colorControlsView, 110, QStringLiteral("Hue"), -1, 1, QStringLiteral("°"));
    std::tie(o.videoSaturation, o.videoSaturationField) = sliderRow(o.colorControlsView, 136, QStringLiteral("Saturation"), -1, 1, QStringLiteral("%"));
    std::tie(o.videoVibrance, o.videoVibranceField) = sliderRow(o.colorControlsView, 162, QStringLiteral("Vibrance"), -1, 1, QStringLiteral("%"));

    // Audio Output: the volume on top, the routing under it.
    o.audioOutputView = content(189);
    o.audioVolumeBox = box(o.audioOutputView, {0, 6, kWidth, 50});
    // The slider holds a linear gain and the field decibels: a gain of 1 is 0 dB, and the upper
    // end of 2 is about 6.02 dB.
    std::tie(o.audioVolumeSlider, o.audioVolumeField) = sliderRow(o.audioVolumeBox, 14, QStringLiteral("Volume"), 0, 2, QStringLiteral("dB"));
    o.audioOptionsBox = box(o.audioOutputView, {0, 56, kWidth, 137});
    label(o.audioOptionsBox, QStringLiteral("Channels"), {10, 4, 70, kRow});
    o.audioChannelsPopup = popup(o.audioOptionsBox, {kFieldX, 4, 160, kRow}, {{"Project's Default", 0}, {"Custom", 1}});
    o.audioChannelsView = new KavioAudioChannelsView(o.audioOptionsBox);
    o.audioChannelsView->setGeometry(10, 32, kWidth - 20, 100);

    // Transition & Fade In/Out, each with a line saying when the cue uses it.
    o.transitionView = content(134);
    label(o.transitionView, QStringLiteral("Transition"), {10, 6, 75, kRow});
    // The tags go up in steps of ten and do not match the positions, so a transition has to be
    // looked up by its tag.
    o.transitionPopup = popup(o.transitionView, {kFieldX, 6, kWidth - kFieldX - 10, kRow},
                              {{"Dissolve", 10}, {"Wipe Right", 20}, {"Wipe Left", 30}, {"Wipe Up", 40}, {"Wipe Down", 50}, {"Ripple", 60}});
    label(o.transitionView, QStringLiteral("Duration"), {10, 34, 75, kRow});
    // The pop-up chooses between the project's duration and the cue's own; the field beside it
    // takes the seconds for the latter.
    o.transitionDurationPopup = popup(o.transitionView, {kFieldX, 34, 150, kRow}, {{"Project's Default", 0}, {"Custom", 1}});
    o.transitionDurationField = field(o.transitionView, {kFieldX + 156, 34, 58, kRow});
    o.transitionDurationField->setAlignment(Qt::AlignRight);
    label(o.transitionView, QStringLiteral("s"), {kFieldX + 216, 34, 20, kRow});
    o.transitionNoteLabel = note(o.transitionView, {kFieldX, 58, kWidth - kFieldX - 10, 16});
    label(o.transitionView, QStringLiteral("Fade"), {10, 82, 75, kRow});
    // All nine entries have the tag 0, so the choice has to be told by position or title. Changing
    // their order or wording therefore affects the code that reads it.
    o.fadeTimePopup = popup(o.transitionView, {kFieldX, 82, 150, kRow},
                            {{"Project's Default", 0}, {"0 (cut)", 0}, {"0.5", 0}, {"1", 0}, {"2", 0}, {"3", 0}, {"4", 0},
                             {"5", 0}, {"10", 0}});
    label(o.transitionView, QStringLiteral("s"), {kFieldX + 156, 82, 20, kRow});
    o.fadeNoteLabel = note(o.transitionView, {kFieldX, 106, kWidth - kFieldX - 10, 16});

    // What the operator may type: the loop count digits (an empty field is endless), the speed
    // whole percent, the timecodes digits and colons (checked when committed).
    const auto digits = [](const QString& pattern, QObject* parent) {
        // The validator matches the whole text, not a part of it. The patterns below accept zero
        // characters, so a field can be cleared while typing. The parent passed in owns the
        // validator.
        return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
    };
    // Accepts a leading minus as well. Nine digits at most keep the number within a 32-bit
    // integer: 999999999 is below 2147483647.
    o.loopCountField->setValidator(digits(QStringLiteral("-?[0-9]{0,9}"), o.loopCountField));
    o.playbackSpeedField->setValidator(digits(QStringLiteral("[0-9]{0,4}"), o.playbackSpeedField));
    // Eleven characters hold four pairs of digits with three colons, such as 00:01:30:12. The
    // pattern does not check the form, so 9::9 can be typed too.
    for (KavioTextField* timecode : {o.inTimecodeField, o.outTimecodeField, o.videoDurationField, o.subtitleStartTimeField})
        timecode->setValidator(digits(QStringLiteral("[0-9:]{0,11}"), timecode));
    // Number fields: what they refuse as typed, and the bounds a committed value must keep.
    o.pdfPageField->setValidator(new KavioInspectorNumberFormatter(1, 1, false, o.pdfPageField));
    // The parameter called field hides the helper of that name inside this lambda. The last
    // argument tells whether fractions may be typed.
    const auto bounded = [](KavioTextField* field, double minimum, double maximum, bool fractions) {
        field->setValidator(new KavioInspectorNumberFormatter(minimum, maximum, fractions, field));
    };
    // Matches the slider's -1 to 1. Fractions are refused, in line with changeGeometryValue, which
    // cuts them off.
    bounded(o.geometryScaleHField, 0, 200, false);
    bounded(o.geometryScaleVField, 0, 200, false);
    bounded(o.geometryRotateField, -180, 180, true);
    // Position and crop follow the render size (handleGeometryFieldsNumberFormatters).
    for (KavioTextField* pixels : {o.geometryPosXField, o.geometryPosYField, o.cropLeftField, o.cropRightField,
                                   o.cropTopField, o.cropBottomField})
        bounded(pixels, 0, 0, false);
    // These four share the slider range of -1 to 1, shown as percent. Hue and opacity have ranges
    // of their own and follow separately.
    for (KavioTextField* percent : {o.videoBrightnessField, o.videoContrastField, o.videoSaturationField, o.videoVibranceField})
        bounded(percent, -100, 100, true);
    bounded(o.videoHueField, -180, 180, true);
    bounded(o.videoOpacityField, 0, 100, true);
    // Up to a gain of 2; no lower bound, as a gain of 0 is minus infinity.
    bounded(o.audioVolumeField, -std::numeric_limits<double>::max(), 20.0 * std::log10(2.0), true);
    // In seconds, as the label beside the field says, so ten minutes at most.
    bounded(o.transitionDurationField, 0, 600, true);
}

// Leads the controls to the controller's change methods. Fields go through connectField, which
// filters out texts that nobody typed; buttons and pop-ups run their action directly.
void KavioVideoItemPreferencesController::connectActions()
{
    const KavioVideoItemPreferencesOutlets& o = o_;
    connectField(o.displayTitleField, &KavioVideoItemPreferencesController::changeDisplayTitle);
    connectField(o.cueIDField, &KavioVideoItemPreferencesController::changeCueID);
    connectField(o.loopCountField, &KavioVideoItemPreferencesController::changeLoopCount);
    connectField(o.notesField, &KavioVideoItemPreferencesController::changeNotes);
    connectField(o.inTimecodeField, &KavioVideoItemPreferencesController::changeInTimeSMPTE);
    connectField(o.outTimecodeField, &KavioVideoItemPreferencesController::changeOutTimeSMPTE);
    connectField(o.videoDurationField, &KavioVideoItemPreferencesController::changeVideoDuration);
    connectField(o.playbackSpeedField, &KavioVideoItemPreferencesController::changePlaybackSpeed);
    connectField(o.subtitleStartTimeField, &KavioVideoItemPreferencesController::changeSubtitleStartTimeField);
    connectField(o.pdfPageField, &KavioVideoItemPreferencesController::changePDFPage);
    connectField(o.browserURLField, &KavioVideoItemPreferencesController::changeBrowserURL);
    connectField(o.browserCustomCSSField, &KavioVideoItemPreferencesController::changeBrowserCustomCSS);

    // The widgets keep these closures, so a strong pointer would let the interface hold its own
    // controller alive. It also means that a shared_ptr must already own the controller: called
    // from the constructor, weak_from_this would be empty and the actions would do nothing.
    const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
    o.gotoPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeGotoItem));
    o.autoAlignToDurationPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeAutoAlignToDuration));
    o.inTimeFromPlayheadButton->setAction(runAction(&KavioVideoItemPreferencesController::setInTimeOnCurrentCue));
    o.outTimeFromPlayheadButton->setAction(runAction(&KavioVideoItemPreferencesController::setOutTimeOnCurrentCue));
    o.subtitlesPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeSelectedCaptionTrack));
    o.refreshListOfCaptionsButton->setAction(runAction(&KavioVideoItemPreferencesController::refreshListOfCaptions));
    o.subtitleStartTimeFromPlayheadButton->setAction(
        runAction(&KavioVideoItemPreferencesController::changeSubtitleStartTimeToPlayhead));
    o.fadeTimePopup->setAction(runAction(&KavioVideoItemPreferencesController::changeFadeTime));
    o.browserReloadURLButton->setAction(runAction(&KavioVideoItemPreferencesController::browserReloadURL));
    o.windowSourceShouldShowCursor->setAction(runAction(&KavioVideoItemPreferencesController::changeShowCursor));
    // Return in the style sheet field loads the page again also when the text stands as it was
    // (typed text commits through connectField).
    KavioTextField* css = o.browserCustomCSSField;
    // Qt emits returnPressed before editingFinished, and the two handlers split the work by
    // comparing the text. Changed text is skipped here and committed by connectField; unchanged
    // text runs here and is skipped there. Either way Return loads the page once.
    QObject::connect(css, &QLineEdit::returnPressed, css, [weakSelf, css] {
        const auto self = weakSelf.lock();
        if (self && !self->refreshing_ && css->text() == css->oldTitle())
            self->changeBrowserCustomCSS();
    });
    KavioButton* unload = o.browserShouldUnloadOnPauseButton;
    // The handler takes the button as an argument, so it gets a closure of its own instead of
    // runAction. It is owned by the same button that it points to.
    unload->setAction([weakSelf, unload] {
        if (const auto self = weakSelf.lock())
            self->changeBroserUnloadOnPause(*unload);
    });
    o.browserRenderSizeTagPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeBrowserRenderSizeMultiplierTag));
    o.browserInteractButton->setAction(runAction(&KavioVideoItemPreferencesController::browserInteractWith));
    o.videoSourcePopup->setAction(runAction(&KavioVideoItemPreferencesController::selectVideoSource));
    o.deckLinkFormatPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeDeckLinkFormat));
    o.windowSourcePopup->setAction(runAction(&KavioVideoItemPreferencesController::changeWindowSource));
    o.windowSourceReloadButton->setAction(runAction(&KavioVideoItemPreferencesController::reloadWindowSources));

    // A slider and its field run one edit, told apart by the sender.
    using Change = std::function<void(KavioVideoItemPreferencesController&, const QObject* sender)>;
    // Both controls call the same change and pass themselves as the sender. The edit methods
    // compare that pointer with the field: a match means that the text must be parsed, anything
    // else that the slider already holds the value.
    const auto connectPair = [this, weakSelf](KavioSlider* slider, KavioTextField* field, const Change& change) {
        slider->setAction([weakSelf, slider, change] {
            if (const auto self = weakSelf.lock())
                change(*self, slider);
        });
        // Goes through connectField, so a field in a pair commits typed text by the same rules as
        // a single one.
        connectField(field, [field, change](KavioVideoItemPreferencesController& self) { change(self, field); });
    };

    // Geometry
    o.geometryScaleModePopup->setAction(runAction(&KavioVideoItemPreferencesController::changeGeometryScaleMode));
    o.geometryOriginPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeGeometryOrigin));
    // Each row names its parameter, so the order here is free, unlike in the table behind
    // geometryValue.
    const std::pair<KavioGeometryParameter, std::pair<KavioSlider*, KavioTextField*>> geometry[] = {
        {KavioGeometryParameter::ScaleH, {o.geometryScaleHSlider, o.geometryScaleHField}},
        {KavioGeometryParameter::ScaleV, {o.geometryScaleVSlider, o.geometryScaleVField}},
        {KavioGeometryParameter::Rotate, {o.geometryRotateSlider, o.geometryRotateField}},
        {KavioGeometryParameter::PosX, {o.geometryPosXSlider, o.geometryPosXField}},
        {KavioGeometryParameter::PosY, {o.geometryPosYSlider, o.geometryPosYField}},
    };
    // The capture copies the parameter under its own name, because C++17 does not let a lambda
    // capture a structured binding directly. The copy also outlives the local table.
    for (const auto& [parameter, controls] : geometry)
        connectPair(controls.first, controls.second, [parameter = parameter](KavioVideoItemPreferencesController& self, const QObject* sender) {
            self.changeGeometryValue(parameter, sender);
        });
    // No edge is passed along: changeCrop finds it by comparing the sender with its four fields. A
    // slider matches none of them, and the crop is then read from the sliders as they stand.
    for (const auto& [slider, field] : {std::pair{o.cropLeftSlider, o.cropLeftField}, std::pair{o.cropRightSlider, o.cropRightField},
                                        std::pair{o.cropTopSlider, o.cropTopField}, std::pair{o.cropBottomSlider, o.cropBottomField}})
        connectPair(slider, field, [](KavioVideoItemPreferencesController& self, const QObject* sender) { self.changeCrop(sender); });

    // Colour
    const std::pair<KavioColorAdjustment, std::pair<KavioSlider*, KavioTextField*>> colors[] = {
        {KavioColorAdjustment::Brightness, {o.videoBrightness, o.videoBrightnessField}},
        {KavioColorAdjustment::Contrast, {o.videoContrast, o.videoContrastField}},
        {KavioColorAdjustment::Hue, {o.videoHue, o.videoHueField}},
        {KavioColorAdjustment::Saturation, {o.videoSaturation, o.videoSaturationField}},
        {KavioColorAdjustment::Vibrance, {o.videoVibrance, o.videoVibranceField}},
        {KavioColorAdjustment::Opacity, {o.videoOpacity, o.videoOpacityField}},
    };
    // Wired like the geometry rows: the adjustment is copied into the closure, and the sender
    // tells slider from field.
    for (const auto& [adjustment, controls] : colors)
        connectPair(controls.first, controls.second, [adjustment = adjustment](KavioVideoItemPreferencesController& self, const QObject* sender) {
            self.changeVideoAdjustment(adjustment, sender);
        });

    // Transition and audio
    o.transitionPopup->setAction(runAction(&KavioVideoItemPreferencesController::selectTransition));
    // The pop-up and the field below run the same method. It gets no sender, so it cannot tell
    // which of the two was used.
    o.transitionDurationPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeTransitionTime));
    connectField(o.transitionDurationField, &KavioVideoItemPreferencesController::changeTransitionTime);
    o.audioChannelsPopup->setAction(runAction(&KavioVideoItemPreferencesController::changeAudioChannels));
    connectPair(o.audioVolumeSlider, o.audioVolumeField,
                [](KavioVideoItemPreferencesController& self, const QObject* sender) { self.changeAudioVolume(sender); });
    // The view passes the indicator that was used, and switchColorTags receives it by reference
    // for the length of the call.
    o.colorTagView->setTarget([weakSelf](KavioColorTagIndicator& indicator) {
        if (const auto self = weakSelf.lock())
            self->switchColorTags(indicator);
    });
}

void KavioVideoItemPreferencesController::connectField(KavioTextField* field,
                                                       void (KavioVideoItemPreferencesController::*action)())
{
    // Wraps a method without arguments for the general overload below, so the rules for committing
    // a text stand in one place.
    connectField(field, [action](KavioVideoItemPreferencesController& self) { (self.*action)(); });
}

void KavioVideoItemPreferencesController::connectField(KavioTextField* field,
                                                       std::function<void(KavioVideoItemPreferencesController&)> action)
{
    const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
    // Qt emits editingFinished both on Return and when the keyboard leaves, so one entry can
    // arrive twice; the comparison with oldTitle sorts that out. The field is also the context
    // object, so the connection ends with it and the captured pointer is not used after its
    // deletion.
    QObject::connect(field, &QLineEdit::editingFinished, field, [weakSelf, field, action = std::move(action)] {
        const auto self = weakSelf.lock();
        // Only typed text commits, once; a refresh moving the keyboard away drops it.
        if (!self || self->refreshing_ || field->text() == field->oldTitle())
            return;
        // The locked pointer keeps the controller alive until the action and the check after it
        // are done.
        action(*self);
        // What the action left in the field counts as set, so losing the keyboard later does not
        // commit it again.
        if (field->text() != field->oldTitle())
            field->setStringValue(field->text());
    });
}
