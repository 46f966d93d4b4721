// The refresh of the whole inspector from the selection (pullCurrentItemData): which sections
// and boxes show, the General and Audio Output layouts, every control refilled through its
// section's handler, the selected-cue feedback, the keyboard back to the cue list and the
// scroll position kept.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Audio/KavioAudioChannelsView.h"
#include "Interfaces/KavioAudioOutputManagerInterface.h"
#include "Caption/QVTCaptionReader.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Inspector/KavioColorChangingTextFieldCell.h"
#include "Inspector/KavioInspectorThumbnailView.h"
#include "Inspector/KavioVideoItemPreferencesViewItem.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <QScrollBar>

#include <utility>

namespace {

// These titles are the keys by which the code below shows, hides and queries sections, so
// rewording one changes which section is addressed.
const QString kThumbnail = QStringLiteral("Thumbnail");
const QString kMediaInfo = QStringLiteral("Media Info");
const QString kSubtitles = QStringLiteral("Subtitle / Closed Caption");
const QString kBrowser = QStringLiteral("Browser");
const QString kWindow = QStringLiteral("Window");
const QString kSource = QStringLiteral("Source");
const QString kGeometry = QStringLiteral("Geometry");
const QString kColorControls = QStringLiteral("Color Controls");
const QString kAudioOutput = QStringLiteral("Audio Output");
// Unlike the titles above, this names an entry of the audio channels pop-up. It is selected both
// when the cue has no player and when the cue follows the default channels.
const QString kProjectDefault = QStringLiteral("Project's Default");

}  // namespace

// Works in two passes. The first sets section visibility for any non-empty selection, judging by
// the first cue and the "supported on selected items" checks; the second hands over to
// refreshSingleItem or refreshMultipleItems, or shows the empty state. The handlers take no
// arguments, so they find the cues to show by themselves.
void KavioVideoItemPreferencesController::pullCurrentItemData()
{
    if (!DispatchQueue::isMainThread()) {
        // The queued block holds only a weak reference, so a controller destroyed before the block
        // runs is skipped rather than kept alive. A caller on another thread gets control back
        // before any control has been refilled.
        const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
        DispatchQueue::main().async([weakSelf] {
            if (const auto self = weakSelf.lock())
                self->pullCurrentItemData();
        });
        return;
    }
    const auto manager = videoManager();
    // The outlets are dereferenced unchecked from here on, so nothing may run before loading is
    // done. Leaving at this point is also harmless to refreshing_, which has not been raised yet.
    if (!manager || manager->isLoadingProject() || !loaded_)
        return;
    KLOG_VERBOSE("pullCurrentItemData on main thread: {}", 1);
    KavioVideoItemPreferencesOutlets& o = o_;
    // The scroll value is what stays: in y-up terms the visible origin moves by as much as the
    // view's height changes.
    const int scrollValue = o.scrollView->verticalScrollBar()->value();
    KLOG_VERBOSE("currentscrollpoint: {}", scrollValue);

    // A field edit still open belongs to the cues shown so far: moving the keyboard away and
    // refilling the fields drops it.
    const bool wasRefreshing = std::exchange(refreshing_, true);
    manager->sendSelectedCueOSCFeedback();

    // The source boxes start from one fixed arrangement, so that what the previous selection
    // showed does not linger. The source branch further down then departs from it, for example by
    // hiding videoSourceBox again.
    o.ndiInfoBox->hide();
    o.deckLinkFormatBox->hide();
    o.videoSourceBox->show();
    o.pdfPageBox->hide();
    o.deckLinkFormatPopup->hide();
    o.videoDurationField->setEnabled(false);
    giveKeyboardToCueList();

    const KavioVideoItemList selected = items();
    // The first cue stands for the whole selection when sections are chosen. It is null only for
    // an empty selection, so the single-cue branch below can pass it on unchecked.
    const auto item = selected.empty() ? nullptr : selected.front();
    if (item) {
        // Must come before the browser and window branches, which switch this pop-up off again;
        // enabling it after them would undo that.
        o.geometryScaleModePopup->setEnabled(true);
        o.preferencesView->setShouldDrawThereAreNoItems(false);
        const QString watched[] = {kMediaInfo, kSubtitles, kSource, kBrowser, kWindow, kAudioOutput};
        // Taken before any section is touched, in the same order as watched, so that index i can
        // be compared after the changes.
        std::vector<bool> hiddenBefore;
        for (const QString& title : watched)
            hiddenBefore.push_back(isSectionHidden(title));
        const int mediaType = item->mediaType();
        // Stores the new type and yields the old one in a single step. Reading oldmediatype_ after
        // this line would give the current type, and the comparison below would find no change.
        const int previousMediaType = std::exchange(oldmediatype_, mediaType);

        setSectionHidden(kMediaInfo, false);
        setSectionHidden(kSubtitles, mediaType != KavioMediaTypeMovie);
        if (sourceSettingsSupportedOnSelectedItems()) {
            setSectionHidden(kSource, false);
            if (sourcePopupSupportedOnSelectedItems()) {
                handleSourcePopup();
            } else {
                // The duration row alone, or the PDF page above it: no room kept for the hidden
                // source pop-up.
                makeHeightTo(pdfPageSupportedOnSelectedItems() ? 90 : 52, o.sourceView);
                o.videoSourceBox->hide();
                placeBox(o.durationBox, 14);
                if (pdfPageSupportedOnSelectedItems())
                    handlePDFPageField();
            }
        } else {
            setSectionHidden(kSource, true);
        }
        if (browserSourceSettingsSupportedOnSelectedItems()) {
            o.geometryScaleModePopup->setEnabled(false);
            setSectionHidden(kBrowser, false);
            // With several browser cues selected, the fields show the values of the first one.
            // Only the interact button depends on the count and is offered for exactly one cue.
            o.browserURLField->setStringValue(item->mediaPath());
            o.browserCustomCSSField->setStringValue(item->browserCustomCSS());
            o.browserShouldUnloadOnPauseButton->setState(item->browserNeedsOnloadOnPause() ? 1 : 0);
            o.browserRenderSizeTagPopup->selectItemWithTag(item->browserRenderSizeMultiplierTag());
            o.browserInteractButton->setHidden(selected.size() != 1);
        } else {
            setSectionHidden(kBrowser, true);
        }
        if (windowSourceSettingsSupportedOnSelectedItems()) {
            o.geometryScaleModePopup->setEnabled(false);
            setSectionHidden(kWindow, false);
            handleWindowSourcePopup();
            o.windowSourceShouldShowCursor->setState(item->windowSourceShowCursor() ? 1 : 0);
        } else {
            setSectionHidden(kWindow, true);
        }
        setSectionHidden(kAudioOutput, !audioSupportedOnSelectedItems());
        o.playbackSpeedField->setIntegerValue(long(item->playbackRateAsPercent()));

        // Sections are rearranged only when the media type or a watched section's visibility
        // differs. Going from one movie to another with the same sections skips the work, while
        // going from a movie to a sound cue triggers it even if the visibility happened to match.
        bool changed = mediaType != previousMediaType;
        for (std::size_t i = 0; i < std::size(watched); ++i)
            changed = changed || hiddenBefore[i] != isSectionHidden(watched[i]);
        if (changed)
            rearrangeItems();
    }

    if (selected.size() == 1) {
        refreshSingleItem(item);
    } else if (selected.empty()) {
        // An empty selection skipped the whole block above, so the sections keep their earlier
        // visibility. The view is brought to its floor height and the flag for the empty state is
        // raised; both non-empty paths clear that flag again.
        o.preferencesView->resize(o.preferencesView->width(), o.preferencesView->floorHeight());
        o.preferencesView->setShouldDrawThereAreNoItems(true);
    } else {
        refreshMultipleItems(selected);
    }

    KLOG_VERBOSE("currentscrollpoint new: {}", scrollValue);
    // Restored last, because the refresh may have changed the content height. The scroll bar
    // clamps to its range: a saved 400 with a maximum of 250 ends at 250.
    o.scrollView->verticalScrollBar()->setValue(scrollValue);
    o.scrollView->viewport()->update();
    // Puts back the earlier value instead of false, so a refresh nested inside another leaves the
    // outer one's flag raised. A return added between raising the flag and this line would leave
    // it stuck.
    refreshing_ = wasRefreshing;
}

// Needs a non-null cue and expects the section pass of pullCurrentItemData to have run. It picks
// one of three layouts for the General section, refills the controls, then corrects the picture
// sections and the audio controls.
void KavioVideoItemPreferencesController::refreshSingleItem(const std::shared_ptr<KavioVideoItem>& item)
{
    KavioVideoItemPreferencesOutlets& o = o_;
    o.theThumbnailView->setCGImage(item->thumbnailImage());
    // Undoes refreshMultipleItems, which hides this section and the boxes that follow. Whatever is
    // hidden there has to be shown again somewhere in this function.
    setSectionHidden(kThumbnail, false);
    o.gotoBox->show();
    o.bottomOptionsBox->show();
    o.audioOptionsBox->show();
    handlePlayingRelatedOptions();

    const int mediaType = item->mediaType();
    // A movie whose file is missing fails this test and is not audio either, so it gets the last
    // layout, without in and out points or playback speed.
    const bool movie = mediaType == KavioMediaTypeMovie && !item->isMissing();
    if (movie) {
        o.inOutPointsBox->show();
        o.playbackSpeedBox->show();
        // The section height and the offset of topOptionsBox change together: 280 and 128, 244 and
        // 92, 210 and 58 all differ by 152, as do 136 and -16 for several cues. Changing one
        // number alone shifts the box against the section's edge.
        makeHeightTo(280, o.infoView);
        placeBox(o.topOptionsBox, 128);
        placeBox(o.playbackSpeedBox, 49);
        placeBox(o.bottomOptionsBox, -5);
        // Drops the previous movie's tracks from the end and keeps the first two entries, which
        // are fixed. The first track added below therefore lands at index 2, as the lookup by
        // position requires.
        while (o.subtitlesPopup->numberOfItems() > 2)
            o.subtitlesPopup->removeItemAtIndex(o.subtitlesPopup->numberOfItems() - 1);
        const QStringList captions = item->availableCaptions();
        if (!captions.isEmpty()) {
            for (const QString& caption : captions) {
                // Entries are found by position (track + 2): two tracks may not share a title.
                QString title = QVTCaptionReader::displayNameForCaptionTrack(caption);
                // The search covers the fixed entries and the tracks added so far. A second track
                // displayed as "English" gets its caption identifier in brackets, while the first
                // keeps the plain title.
                if (o.subtitlesPopup->indexOfItemWithTitle(title) >= 0)
                    title = QStringLiteral("%1 (%2)").arg(title, caption);
                o.subtitlesPopup->addItemWithTitle(title);
            }
            // Runs only after every track has been added, since a track's position means nothing
            // until the list is complete.
            handleSubtitlesPopup();
        }
    } else if (mediaType == KavioMediaTypeAudio) {
        o.inOutPointsBox->show();
        o.playbackSpeedBox->hide();
        makeHeightTo(244, o.infoView);
        placeBox(o.topOptionsBox, 92);
        placeBox(o.bottomOptionsBox, -5);
    } else {
        o.inOutPointsBox->hide();
        o.playbackSpeedBox->hide();
        makeHeightTo(210, o.infoView);
        placeBox(o.topOptionsBox, 58);
        placeBox(o.bottomOptionsBox, -5);
        // This comes after handlePlayingRelatedOptions has refilled the in and out fields, so the
        // locking here has the last word over that call.
        for (KavioTextField* field : {o.inTimecodeField, o.outTimecodeField}) {
            field->setEditable(false);
            field->setEnabled(false);
        }
    }

    // Restores the full section after a multiple selection, which shrinks it to 49 and moves the
    // volume box to 0.
    makeHeightTo(189, o.audioOutputView);
    placeBox(o.audioOptionsBox, -4);
    placeBox(o.audioVolumeBox, 133);

    o.colorTagView->selectColorTag(item->colorTag());
    handleTitleField();
    handleCueIDField();
    handleLoopCountField();
    handleCueNotesField();
    // A multiple selection leaves this pop-up disabled and without a cue's target, so it is
    // enabled and reset to its first entry before the handler applies this cue's own.
    o.gotoPopup->setEnabled(true);
    o.gotoPopup->selectItemAtIndex(0);
    handleGotoPopup();

    o.codecInfoField->setText(item->codecString());
    o.fpsInfoField->setText(item->videoFPSString());
    o.dimensionsInfoField->setText(item->videoDimensions());
    // A picture's bits per component; sound has none to show (compressed sound has no fixed depth).
    o.bitDepthInfoField->setText(mediaType == KavioMediaTypeAudio ? QStringLiteral("-") : item->bitDepthString());
    o.durationInfoField->setText(item->videoDurationString());
    o.locaitonInfoField->setText(item->mediaPath());

    o.fadeTimePopup->setEnabled(true);
    handleFadeTimePopup();
    handleTransitionPopup();
    handleTransitionDurationTimeFieldAndPopup();

    // The sliders take the cue's values directly, and the handlers then fill the matching fields.
    // The geometry and crop groups below follow the same pattern.
    o.videoBrightness->setFloatValue(item->brightness());
    o.videoContrast->setFloatValue(item->contrast());
    o.videoOpacity->setFloatValue(item->opacity());
    o.videoHue->setFloatValue(item->hue());
    o.videoSaturation->setFloatValue(item->saturation());
    o.videoVibrance->setFloatValue(item->vibrance());
    handleColorFields();

    o.geometryScaleHSlider->setFloatValue(item->geometryScaleH());
    o.geometryScaleVSlider->setFloatValue(item->geometryScaleV());
    o.geometryPosXSlider->setFloatValue(item->geometryPosX());
    o.geometryPosYSlider->setFloatValue(item->geometryPosY());
    o.geometryRotateSlider->setFloatValue(item->geometryRotate());
    handleGeometryScaleMode();
    handleGeometryOrigin();
    handleGeometryScaleLink();
    handleGeometryFields();

    const KavioGeometryCrop crop = item->geometryCrop();
    // The top and right sliders run the opposite way to the stored crop: a top crop of 0.2 puts
    // the slider at 0.8, while a bottom crop of 0.2 puts it at 0.2. With no crop, top and right
    // stand at 1 and bottom and left at 0. Code that reads these sliders must invert the same two.
    o.cropTopSlider->setFloatValue(1.0f - crop.top);
    o.cropRightSlider->setFloatValue(1.0f - crop.right);
    o.cropBottomSlider->setFloatValue(crop.bottom);
    o.cropLeftSlider->setFloatValue(crop.left);
    handleCropFields();

    // An audio-only cue has no picture to place or colour.
    const bool audioOnly = mediaType == KavioMediaTypeAudio;
    bool changed = false;
    // Geometry and Color Controls are not among the sections watched by pullCurrentItemData, so
    // this loop tracks its own changes and rearranges if needed. Source is hidden for sound but
    // never shown here, because its visibility for other cues was already decided there, and
    // forcing it open would override that.
    for (const QString& title : {kSource, kGeometry, kColorControls}) {
        const bool hidden = isSectionHidden(title);
        if (audioOnly && !hidden) {
            setSectionHidden(title, true);
            changed = true;
        } else if (!audioOnly && hidden && title != kSource) {
            setSectionHidden(title, false);
            changed = true;
        }
    }
    if (changed)
        rearrangeItems();

    const auto player = item->audioPlayer();
    // Without a player there is no channel mapping to read, so the slider rests at 1.0, the
    // channel view is built with no channels, and everything is locked.
    if (!player) {
        o.audioVolumeSlider->setFloatValue(1.0f);
        o.audioVolumeSlider->setEnabled(false);
        o.audioChannelsPopup->selectItemWithTitle(kProjectDefault);
        o.audioChannelsPopup->setEnabled(false);
        o.audioVolumeField->setEnabled(false);
        // Greyed, but the cue's own value, not what the previous selection left.
        handleVolumeField();
        o.audioChannelsView->rebuildChannelsViewWithCount(0);
        o.audioChannelsView->disableEditing();
    } else {
        o.audioVolumeField->setEnabled(true);
        o.audioVolumeSlider->setEnabled(true);
        const auto manager = videoManager();
        const auto audio = manager ? manager->audioOutputManager() : nullptr;
        // The pop-up is disabled only when an audio manager exists and asks for the stereo
        // downmix; if there is no manager, it stays enabled.
        o.audioChannelsPopup->setEnabled(!(audio && audio->shouldUseStereoDownMix()));
        o.audioVolumeSlider->setFloatValue(item->volume());
        handleVolumeField();
        o.audioChannelsView->rebuildChannelsViewWithSettings(player->channelMapping());
        // The channels shown are the player's mapping in both cases. What differs is whether they
        // may be edited: only a cue with its own mapping unlocks the view, and that is set after
        // the rebuild.
        if (item->isUsingDefaultAudioChannels()) {
            o.audioChannelsPopup->selectItemWithTitle(kProjectDefault);
            o.audioChannelsView->disableEditing();
        } else {
            o.audioChannelsPopup->selectItemWithTitle(QStringLiteral("Custom"));
            o.audioChannelsView->enableEditing();
        }
    }

    handleDurationFieldAndPopup();
    handleTransitionPopup();
    handleFadeTimePopup();
    // Comes last because it depends on the section heights and visibility set above.
    o.preferencesView->updateHeight();
}

// Values that belong to one cue are hidden, dashed out or locked, and the handlers deal with the
// rest. Expects a non-empty selection, since it reads the first cue straight away.
void KavioVideoItemPreferencesController::refreshMultipleItems(const KavioVideoItemList& selected)
{
    KavioVideoItemPreferencesOutlets& o = o_;
    setSectionHidden(kThumbnail, true);
    for (QWidget* box : {o.gotoBox, o.playbackSpeedBox, o.inOutPointsBox, o.audioOptionsBox, o.bottomOptionsBox})
        box->hide();
    // Only the options on top are shown: the section ends under the colour tags.
    makeHeightTo(136, o.infoView);
    placeBox(o.topOptionsBox, -16);
    makeHeightTo(49, o.audioOutputView);
    placeBox(o.audioVolumeBox, 0);
    o.preferencesView->setShouldDrawThereAreNoItems(false);

    // Starts from the first cue's tag and falls back to 0 at the first difference: tags 3, 3, 3
    // give 3, while 3, 5, 3 give 0. A mixed selection therefore looks the same as one where every
    // tag is 0.
    std::int32_t tag = selected.front()->colorTag();
    for (const auto& item : selected) {
        if (item->colorTag() != tag) {
            tag = 0;
            break;
        }
    }
    o.colorTagView->selectColorTag(tag);
    handleTitleField();
    handleCueIDField();
    handleLoopCountField();
    handleCueNotesField();
    o.gotoPopup->setEnabled(false);
    o.gotoPopup->selectItemWithTitle(QString());

    for (KavioColorChangingTextFieldCell* info : {o.codecInfoField, o.fpsInfoField, o.dimensionsInfoField,
                                                  o.bitDepthInfoField, o.durationInfoField, o.locaitonInfoField})
        info->setText(QStringLiteral("-"));
    // The dash is a placeholder and not a timecode, so the fields are locked as well.
    for (KavioTextField* field : {o.inTimecodeField, o.outTimecodeField}) {
        field->setStringValue(QStringLiteral("-"));
        field->setEditable(false);
        field->setEnabled(false);
    }

    handleGeometryScaleMode();
    handleGeometryOrigin();
    handleGeometryFields();
    handleCropFields();
    handleColorFields();
    handleVolumeField();
    handleTransitionPopup();
    handleTransitionDurationTimeFieldAndPopup();
    handleFadeTimePopup();
    handleDurationFieldAndPopup();
    o.preferencesView->updateHeight();
}

// Shared by the single and multiple refresh, so a colour field added here is refilled in both.
void KavioVideoItemPreferencesController::handleColorFields()
{
    handleHueField();
    handleSaturationField();
    handleVibranceField();
    handleOpacityField();
    handleBrightnessField();
    handleContrastField();
}

// Covers the numeric fields only. Scale mode, origin and scale link have their own handlers, which
// callers run separately.
void KavioVideoItemPreferencesController::handleGeometryFields()
{
    handleGeometryScaleHField();
    handleGeometryScaleVField();
    handleGeometryPosXField();
    handleGeometryPosYField();
    handleGeometryRotateField();
}

void KavioVideoItemPreferencesController::handleCropFields()
{
    handleGeometryCropLeftField();
    handleGeometryCropRightField();
    handleGeometryCropTopField();
    handleGeometryCropBottomField();
}

// Used for a single cue. The multiple refresh dashes out the in and out fields instead and calls
// the duration handler itself.
void KavioVideoItemPreferencesController::handlePlayingRelatedOptions()
{
    handleInOutFields();
    handleDurationFieldAndPopup();
}

// Only revalidates the in and out buttons and refills no field, so a moving playhead does not
// overwrite text being edited.
void KavioVideoItemPreferencesController::handlePlayheadChangedRelatedOptions()
{
    validateButtonsForInOut();
}
