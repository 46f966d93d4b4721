// The timing controls: in and out points of the show's current cue (typed or taken from the
// playhead), the duration and alignment of cues without a media length, and the playback speed.
// Times are compared as rational times; every time built from seconds is at timescale 600.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"

#include "UndoManager.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Tag of the temporary mixed entry in the align popup. It is the largest 32-bit value, so it
// survives the cast to int32 that is made when the popup's tag is read.
constexpr long kMixedTag = std::numeric_limits<std::int32_t>::max();
// Speeds are whole percentages and both bounds are allowed: 1 and 1000 pass, 0 and 1001 are
// refused. The typed path and the undo path test against the same two constants.
constexpr std::int64_t kMinimumSpeed = 1;
constexpr std::int64_t kMaximumSpeed = 1000;

// Timescale 600 holds whole frames exactly at the common integer rates: one frame at 25 fps is
// 24/600, at 30 fps 20/600.
MediaTime timeWithSeconds(double seconds)
{
    return MediaTime::makeWithSeconds(seconds, MediaTime::kCueTimescale);
}

}  // namespace

// Checks a typed timecode and adds it up; on false, *seconds is left untouched. A null seconds
// pointer is allowed and makes this a pure validity check, which is how typedTimecodeSeconds uses
// it.
bool KavioVideoItemPreferencesController::secondsForTypedTimecode(const QString& text, int fps, double* seconds)
{
    // One to four groups of digits, so "12" is frames alone and "1:02:12" is minutes, seconds and
    // frames. Nine digits at most keep a group within a 32-bit long.
    static const QRegularExpression timecode(QStringLiteral("^[0-9]{1,9}(:[0-9]{1,9}){0,3}$"));
    if (fps <= 0 || !timecode.match(text).hasMatch())
        return false;
    const QStringList parts = text.split(QLatin1Char(':'));
    // From the right: frames, seconds, minutes, hours.
    const long limits[] = {fps, 60, 60, std::numeric_limits<long>::max()};
    // Indexed like limits, from the right. At 25 fps "1:02:12" gives 12 × 0.04 + 2 × 1 + 1 × 60 =
    // 62.48 seconds.
    const double weights[] = {1.0 / fps, 1.0, 60.0, 3600.0};
    double total = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const long value = parts.at(parts.size() - 1 - i).toLong();
        // The limits are exclusive: at 25 fps frame 24 passes and frame 25 is refused rather than
        // carried into the seconds. Hours have no practical limit.
        if (value >= limits[i])
            return false;
        total += double(value) * weights[i];
    }
    if (seconds)
        *seconds = total;
    return true;
}

// Negative counts are raised to zero before the cast, since as unsigned numbers they would wrap
// round to huge values. Without a manager there is no clock to format with, so a zero timecode is
// shown.
QString KavioVideoItemPreferencesController::smpteOfFrames(std::int64_t frames) const
{
    const auto manager = videoManager();
    return manager ? manager->masterClock()->smpteRepresentationOfFrames(std::uint64_t(std::max<std::int64_t>(frames, 0)))
                   : QStringLiteral("00:00:00:00");
}

// --- In and out points ---------------------------------------------------------------------------

namespace {

// In and out belong to the show's current cue, and only while the show stands.
bool inOutEditable(const std::shared_ptr<KavioVideoItem>& item, const KavioVideoItemManager* manager)
{
    return item && manager && item->isCurrent() && !manager->isPlaying();
}

}  // namespace

// Brings the in and out fields and their buttons in line with the current cue. Without a cue both
// fields read zero and are locked.
void KavioVideoItemPreferencesController::handleInOutFields()
{
    validateButtonsForInOut();
    const auto item = currentItem();
    const auto manager = videoManager();
    o_.inTimecodeField->setStringValue(smpteOfFrames(item ? item->inTimeFramesForDisplay() : 0));
    o_.outTimecodeField->setStringValue(smpteOfFrames(item ? item->outTimeFramesForDisplay() : 0));
    const bool usable = inOutEditable(item, manager.get());
    // The duration field is locked by the same rule here. handleDurationFieldAndPopup applies its
    // own rule to that field for cues that are neither movie nor audio.
    for (KavioTextField* field : {o_.inTimecodeField, o_.outTimecodeField, o_.videoDurationField}) {
        field->setEditable(usable);
        field->setEnabled(usable);
    }
}

// Both buttons first follow the general rule and are then switched off one by one where the
// playhead would give an empty range. Call it again whenever the in point or the playhead's
// standing changes.
void KavioVideoItemPreferencesController::validateButtonsForInOut()
{
    const auto item = currentItem();
    const auto manager = videoManager();
    const bool usable = inOutEditable(item, manager.get());
    o_.inTimeFromPlayheadButton->setEnabled(usable);
    o_.outTimeFromPlayheadButton->setEnabled(usable);
    if (!usable)
        return;
    const MediaTime playhead = item->absoluteCurrentCMTime();
    // A new in point needs something left to play after it. The text test also catches a playhead
    // that is short of the end by less than the timecode can show.
    if (!(playhead < item->endCMTime()) || item->timeLeftSMPTE() == QStringLiteral("-00:00:00:00"))
        o_.inTimeFromPlayheadButton->setEnabled(false);
    // The out point has to come after the in point, so a playhead standing exactly on the in point
    // does not qualify.
    if (!(playhead > item->inTimeAtCurrentPlaybackSpeed()))
        o_.outTimeFromPlayheadButton->setEnabled(false);
}

void KavioVideoItemPreferencesController::setInTimeOnCurrentCue()
{
    const auto item = currentItem();
    if (!item)
        return;
    // currentCMTime counts from the present in point, so the two are added to get a position in
    // the media: 3 s into a cue that starts at 5 s gives a new in point of 8 s.
    undoSetInTime(MediaTime::add(item->currentCMTime(), item->inTimeAtCurrentPlaybackSpeed()), item->uid());
    item->rewind();
}

// The out time is stored as a trim, the length cut off the media's end, not as a position. The
// playhead is therefore turned into an end position first and then subtracted from the media's
// length.
void KavioVideoItemPreferencesController::setOutTimeOnCurrentCue()
{
    const auto item = currentItem();
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    const MediaTime frame = timeWithSeconds(manager->masterClock()->frameTimeOfCurrentSMPTEFormat());
    // One frame is added so that the frame under the playhead still belongs to the cue. At 25 fps
    // with the playhead at 39.96 s the end is 40 s, and a 60 s movie gets a trim of 20 s.
    const MediaTime end = MediaTime::add(item->absoluteCurrentCMTime(), frame);
    undoSetOutTime(MediaTime::subtract(item->videoDurationCMTime(), end), item->uid());
    manager->performGotoToByMarker();
}

// Returns the typed time, or puts shownBefore back into the field and returns nothing when the
// text is no valid timecode. Callers can then simply stop, as the field is already restored.
std::optional<double> KavioVideoItemPreferencesController::typedTimecodeSeconds(KavioTextField* field,
                                                                              const QString& shownBefore) const
{
    const auto manager = videoManager();
    const QString text = field->stringValue();
    if (!manager || !secondsForTypedTimecode(text, manager->masterClock()->framerate(), nullptr)) {
        field->setStringValue(shownBefore);
        return std::nullopt;
    }
    // The check above only decides whether the text is acceptable; the value itself comes from the
    // master clock, so it follows the show's own timecode format.
    return manager->masterClock()->secondsForSMPTEString(text);
}

void KavioVideoItemPreferencesController::changeInTimeSMPTE()
{
    const auto item = currentItem();
    if (!item)
        return;
    if (const auto typed = typedTimecodeSeconds(o_.inTimecodeField, smpteOfFrames(item->inTimeFramesForDisplay())))
        undoSetInTime(timeWithSeconds(*typed), item->uid());
}

void KavioVideoItemPreferencesController::changeOutTimeSMPTE()
{
    const auto item = currentItem();
    if (!item)
        return;
    if (const auto typed = typedTimecodeSeconds(o_.outTimecodeField, smpteOfFrames(item->outTimeFramesForDisplay()))) {
        // An end typed past the media's end cuts nothing off rather than adding a negative trim.
        const double trim = item->videoDurationCMTime().seconds() - *typed;
        undoSetOutTime(timeWithSeconds(std::max(trim, 0.0)), item->uid());
    }
}

// Used for the edit itself and for its undo and redo: a call that changes the time registers the
// opposite call with the old one. The cue is looked up by uid, so the call does nothing when no
// such cue is found.
void KavioVideoItemPreferencesController::undoSetInTime(const MediaTime& inTime, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    const MediaTime old = item->inTimeAtCurrentPlaybackSpeed();
    // An invalid or unchanged time leaves the cue alone and adds no undo step. The keyboard still
    // goes back to the cue list.
    if (inTime.isNumeric() && inTime != old) {
        // An in point on or after the cue's end would leave nothing to play. It is refused, and
        // the field shows the stored time again.
        if (!(inTime < item->endCMTime())) {
            o_.inTimecodeField->setStringValue(smpteOfFrames(item->inTimeFramesForDisplay()));
        } else {
            // Times before the start of the media become zero.
            item->setInTimeAtCurrentPlaybackSpeed(inTime < MediaTime::zero() ? timeWithSeconds(0) : inTime);
            item->displayItemTimes();
            o_.inTimecodeField->setStringValue(smpteOfFrames(item->inTimeFramesForDisplay()));
            manager->handleInTimeResetOnItem(item);
            // The out button depends on where the playhead stands relative to the in point, which
            // has just moved.
            validateButtonsForInOut();
            registerInverse(QStringLiteral("Change Video In Time"),
                            [old, uid](KavioVideoItemPreferencesController& self) { self.undoSetInTime(old, uid); });
        }
    }
    giveKeyboardToCueList();
}

// outTime is a trim counted from the media's end, so a larger value means an earlier end. Like
// undoSetInTime it serves edit, undo and redo.
void KavioVideoItemPreferencesController::undoSetOutTime(const MediaTime& outTime, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    const MediaTime old = item->outTimeAtCurrentPlaybackSpeed();
    if (outTime.isNumeric() && outTime != old) {
        const MediaTime full = item->videoDurationCMTime();
        MediaTime trim = outTime > full ? full : outTime;
        // Worked example at 25 fps: 60 s of media, in point 10 s, requested trim 55 s. The end
        // would be at 5 s, before the in point, so the trim becomes 60 - 10 - 0.04 = 49.96 s and
        // the end lands at 10.04 s.
        const double inPoint = item->inTimeAtCurrentPlaybackSpeed().seconds();
        // The end stays at least one frame after the in point.
        if (!(full.seconds() - trim.seconds() > inPoint))
            trim = timeWithSeconds(full.seconds() - inPoint - manager->masterClock()->frameTimeOfCurrentSMPTEFormat());
        item->setOutTimeAtCurrentPlaybackSpeed(trim);
        item->displayItemTimes();
        o_.outTimecodeField->setStringValue(smpteOfFrames(item->outTimeFramesForDisplay()));
        manager->handleOutTimeResetOnItem(item);
        registerInverse(QStringLiteral("Change Video Out Time"),
                        [old, uid](KavioVideoItemPreferencesController& self) { self.undoSetOutTime(old, uid); });
    }
    giveKeyboardToCueList();
}

// Sets both points as one undo step and tells the manager once, after the cue holds both. The
// values are stored as given, without the limits the single setters apply, so the caller must pass
// a pair that fits the media.
void KavioVideoItemPreferencesController::undoSetInTimeAndOutTime(const MediaTime& inTime, const MediaTime& outTime,
                                                                  const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    const MediaTime oldIn = item->inTimeAtCurrentPlaybackSpeed();
    const MediaTime oldOut = item->outTimeAtCurrentPlaybackSpeed();
    if (inTime.isNumeric() && outTime.isNumeric() && !(inTime == oldIn && outTime == oldOut)) {
        item->setInTimeAtCurrentPlaybackSpeed(inTime);
        item->setOutTimeAtCurrentPlaybackSpeed(outTime);
        item->displayItemTimes();
        o_.inTimecodeField->setStringValue(smpteOfFrames(item->inTimeFramesForDisplay()));
        o_.outTimecodeField->setStringValue(smpteOfFrames(item->outTimeFramesForDisplay()));
        manager->handleInOutTimeResetOnItem(item);
        registerInverse(QStringLiteral("Reset Video In/Out Times"), [oldIn, oldOut, uid](KavioVideoItemPreferencesController& self) {
            self.undoSetInTimeAndOutTime(oldIn, oldOut, uid);
        });
    }
    giveKeyboardToCueList();
}

// --- Duration and alignment ----------------------------------------------------------------------

void KavioVideoItemPreferencesController::handleDurationFieldAndPopup()
{
    KavioTextField* field = o_.videoDurationField;
    KavioPopUpButton* popup = o_.autoAlignToDurationPopup;
    // A mixed entry from the previous selection goes first, or a second one would be added on top
    // of it below.
    if (const int mixed = popup->indexOfItemWithTitle(kKavioMixedTitle); mixed >= 0)
        popup->removeItemAtIndex(mixed);
    field->setPlaceholder(QString(), placeholderattributes_.font, placeholderattributes_.color, placeholderattributes_.alignment);
    const auto manager = videoManager();
    if (!manager)
        return;
    const bool playing = manager->isPlaying();
    // Formats a length with the clock of the cue's own manager, and falls back to a zero timecode
    // when the cue has none.
    const auto smpteOfLength = [](const KavioVideoItem& item) {
        const auto owner = item.manager();
        const auto clock = owner ? owner->masterClock() : nullptr;
        return clock ? clock->smpteRepresentationOfTime(double(item.itemDuration())) : QStringLiteral("00:00:00:00");
    };
    const KavioVideoItemList selected = items();
    if (selected.size() == 1) {
        const auto& item = selected.front();
        // These have a length of their own from the media, so the field and popup are not filled
        // in for them.
        if (item->mediaType() == KavioMediaTypeMovie || item->mediaType() == KavioMediaTypeAudio)
            return;
        field->setStringValue(smpteOfLength(*item));
        // A length can be typed only while the cue is not aligned, that is, while its align value
        // is below 1.
        const bool editable = item->autoAlignToDuration() < 1;
        field->setEditable(editable);
        popup->selectItemWithTag(item->autoAlignToDuration());
        field->setEnabled(!playing && editable);
        popup->setEnabled(!playing);
        return;
    }
    if (!sourceSettingsSupportedOnSelectedItems())
        return;
    const std::int32_t align = selected.front()->autoAlignToDuration();
    bool same = true;
    for (const auto& item : selected)
        same = same && item->autoAlignToDuration() == align;
    if (same) {
        popup->selectItemWithTag(align);
    } else {
        // The entry is disabled so that it can be shown but not picked; otherwise its tag could be
        // written to the cues as an align value.
        popup->insertItem(kKavioMixedTitle, 0, kMixedTag);
        popup->setItemEnabled(0, false);
        popup->selectItemAtIndex(0);
    }
    // With an align value other than 0, or with different ones, there is no common typed length to
    // show.
    if (popup->selectedTag() != 0) {
        showInField(field, {}, kKavioMixedTitle);
        return;
    }
    // Lengths are compared as timecode text, so differences too small to be displayed do not count
    // as mixed.
    const QString first = smpteOfLength(*selected.front());
    bool equal = true;
    for (const auto& item : selected)
        equal = equal && smpteOfLength(*item) == first;
    if (equal)
        showInField(field, first);
    else
        showInField(field, {}, kKavioMixedTitle);
    field->setEditable(!playing);
    field->setEnabled(!playing);
    popup->setEnabled(!playing);
}

void KavioVideoItemPreferencesController::changeVideoDuration()
{
    const auto manager = videoManager();
    if (!manager)
        return;
    const QString text = o_.videoDurationField->stringValue();
    const auto typed = typedTimecodeSeconds(o_.videoDurationField, o_.videoDurationField->oldTitle());
    if (!typed || !(*typed > 0))
        return;
    // The bulk flag holds back the per-cue refresh; the three calls below do it once for the whole
    // selection.
    applyToSelectedItems(QStringLiteral("Change Cue Durations"),
                         [this, &text](const QString& uid) { undoChangeVideoDuration(text, uid, true); });
    manager->handleItemsUpdatedWithScrollOption(0);
    manager->updateMarkerSettingsToCurrentItem();
    handleDurationFieldAndPopup();
}

// Takes the length as timecode text and converts it with the master clock. Undo and redo pass
// isBulkEdit as false, so each of those calls refreshes the list, the marker settings and the
// controls itself.
void KavioVideoItemPreferencesController::undoChangeVideoDuration(const QString& smpte, const QString& uid, bool isBulkEdit)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    markUnsaved();
    const double seconds = manager->masterClock()->secondsForSMPTEString(smpte);
    // Lengths are not changed while the show plays, and zero or a value that is not finite is
    // refused. This repeats the caller's test because undo and redo arrive here directly.
    if (manager->isPlaying() || !std::isfinite(seconds) || !(seconds > 0)) {
        giveKeyboardToCueList();
        return;
    }
    const QString old = manager->masterClock()->smpteRepresentationOfTime(item->videoDuration());
    item->setDurationOfNonMovies(float(seconds));
    item->setCachedGoodDurationWhenMissing(-1);
    if (!isBulkEdit) {
        manager->handleItemsUpdatedWithScrollOption(0);
        manager->updateMarkerSettingsToCurrentItem();
        handleDurationFieldAndPopup();
    }
    registerInverse(QStringLiteral("Change Cue Duration"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeVideoDuration(old, uid, false); });
    giveKeyboardToCueList();
}

void KavioVideoItemPreferencesController::changeAutoAlignToDuration()
{
    const auto align = std::int32_t(o_.autoAlignToDurationPopup->selectedTag());
    applyToSelectedItems(QStringLiteral("Change Durations Align to Time"),
                         [this, align](const QString& uid) { undoChangeAutoAlignToDuration(align, uid); });
}

// While the show plays the cue is left as it is and only the two controls are locked. Otherwise
// the value is stored, the list is refreshed and the inverse is registered.
void KavioVideoItemPreferencesController::undoChangeAutoAlignToDuration(std::int32_t align, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    markUnsaved();
    if (manager->isPlaying()) {
        o_.videoDurationField->setEnabled(false);
        o_.autoAlignToDurationPopup->setEnabled(false);
    } else {
        const std::int32_t old = item->autoAlignToDuration();
        item->setAutoAlignToDuration(align);
        // The marker settings follow the current cue, so a change to another selected cue does not
        // concern them.
        if (item == currentItem())
            manager->updateMarkerSettingsToCurrentItem();
        manager->handleItemsUpdatedWithScrollOption(0);
        registerInverse(QStringLiteral("Change Duration Align To Time"),
                        [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeAutoAlignToDuration(old, uid); });
    }
    handleDurationFieldAndPopup();
}

// --- Playback speed ------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changePlaybackSpeed()
{
    giveKeyboardToCueList();
    const auto item = currentItem();
    if (!item)
        return;
    bool ok = false;
    // ok turns false for empty text and for anything that is not a whole number, such as "12.5".
    const std::int64_t speed = o_.playbackSpeedField->stringValue().toLongLong(&ok);
    // Below 1 % a cue's times divide by zero; the field shows the speed again.
    if (!ok || speed < kMinimumSpeed || speed > kMaximumSpeed) {
        o_.playbackSpeedField->setIntegerValue(long(item->playbackRateAsPercent()));
        return;
    }
    if (speed == item->playbackRateAsPercent())
        return;
    applyToSelectedItems(QStringLiteral("Change Playback Speed"),
                         [this, speed](const QString& uid) { undoChangePlaybackSpeed(speed, uid); });
}

void KavioVideoItemPreferencesController::undoChangePlaybackSpeed(std::int64_t speed, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager || speed < kMinimumSpeed || speed > kMaximumSpeed)
        return;
    markUnsaved();
    // Read before the change is handed over, because the cue may take the new speed at any time
    // after that.
    const std::int64_t old = item->playbackRateAsPercent();
    // The speed lands later, on the main queue; the field then shows it (after an undo or redo
    // too, when nothing was typed).
    manager->handleChangeOfPlaybackSpeedOnItem(item, speed, [weakSelf = weak_from_this(), weakItem = std::weak_ptr(item)] {
        const auto self = weakSelf.lock();
        const auto cue = weakItem.lock();
        if (self && cue && cue == self->currentItem())
            self->o_.playbackSpeedField->setIntegerValue(long(cue->playbackRateAsPercent()));
    });
    registerInverse(QStringLiteral("Change Playback Speed"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangePlaybackSpeed(old, uid); });
}
