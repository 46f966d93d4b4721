// What the cue's row shows, kept by the cue: the playlist's default toggles for a new cue, the
// collapse state, the columns, the current-state indicator and the meter's levels. The row
// itself (app/Views/KavioVideoItemView) observes the announcements and redraws from here.

#include "Cue/KavioVideoItem.h"

#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QApplication>

namespace {

// A missing checkbox counts as off, and so does any state other than 1.
bool isOn(const KavioButtonInterface* checkbox)
{
    return checkbox && checkbox->state() == 1;
}

// Sets only what the button shows. The cue's own flags, such as the looping one, are set
// separately by the caller, so both have to change together.
void setToggle(KavioRowButton& button, bool on, bool enabled)
{
    button.state = on ? 1 : 0;
    button.enabled = enabled;
}

// A new cue takes the list's default toggles. The pauses exclude the loop (and a pause at the
// end the transition too); a loop or transition excludes the pauses.
void applyDefaultToggles(KavioVideoItem& cue, const KavioVideoItemManagerOutlets& defaults)
{
    if (isOn(defaults.defaultToggleFadeIn))
        cue.fadeInButton().state = 1;
    if (isOn(defaults.defaultToggleFadeOut))
        cue.fadeOutButton().state = 1;
    if (isOn(defaults.defaultTogglePauseAtBeginning)) {
        cue.pauseAtBeginningButton().state = 1;
        cue.setShouldStopAtBeginning(true);
    }
    if (isOn(defaults.defaultTogglePauseAtEnd)) {
        cue.pauseAtEndButton().state = 1;
        cue.setShouldStopAtEnd(true);
    }
    // A pause takes precedence: the early return means the loop and transition defaults are not
    // even read. With pause at the end, loop and transition all on by default, the cue gets the
    // pause, and both other buttons are off and disabled. Pause at the beginning alone disables
    // the loop only.
    if (cue.shouldStopAtBeginning() || cue.shouldStopAtEnd()) {
        setToggle(cue.loopButton(), false, false);
        if (cue.shouldStopAtEnd())
            setToggle(cue.transitionButton(), false, false);
        return;
    }
    const bool transition = isOn(defaults.defaultToggleTransition);
    if (isOn(defaults.defaultToggleLoop)) {
        setToggle(cue.loopButton(), true, true);
        cue.setIsLooping(true);
        cue.setupLoopHelper();
        setToggle(cue.transitionButton(), false, false);
    }
    if (transition) {
        setToggle(cue.loopButton(), false, false);
        cue.setHasTransition(true);
        cue.transitionButton().state = 1;
    }
    // With the transition default on and the loop default off, the loop button is at 0 here, so
    // pause at the beginning stays available and only pause at the end is switched off and
    // disabled.
    if (cue.loopButton().state == 1 || transition) {
        if (cue.loopButton().state == 1) {
            setToggle(cue.pauseAtBeginningButton(), false, false);
            cue.setShouldStopAtBeginning(false);
        }
        setToggle(cue.pauseAtEndButton(), false, false);
        cue.setShouldStopAtEnd(false);
    }
}

// The two functions the views layer supplies. Both are empty until setRowFactory() runs, so each
// use tests them first.
struct RowViews {
    KavioVideoItem::RowFactory makeRow;
    std::function<QImage(int)> mediaTypeIcon;
};

// One set shared by all cues, built at the first call, so it does not depend on the order in which
// static objects are initialised.
RowViews& rowViews()
{
    static RowViews views;
    return views;
}

}  // namespace

void KavioVideoItem::setRowFactory(RowFactory factory, std::function<QImage(int)> mediaTypeIcon)
{
    rowViews() = {std::move(factory), std::move(mediaTypeIcon)};
}

// Gives a null image when no icon function is set, and applyThumbnail() then keeps the old
// thumbnail. The work queued by generateThumbnailAsync() calls this for types that are neither
// movie nor still, so the icon function must be able to run outside the main thread.
QImage KavioVideoItem::mediaTypeIconImage(int mediaType)
{
    const auto& icon = rowViews().mediaTypeIcon;
    return icon ? icon(mediaType) : QImage();
}

// The last owner may let go of the cue on another thread, so the row is not deleted directly here.
// A row that is already gone reads as null and is skipped.
KavioRowHandle::~KavioRowHandle()
{
    if (QObject* row = view.data())
        row->deleteLater();  // posted to the row's (main) thread
}

// Puts the cue's row state at its starting values, takes over the list's defaults, registers the
// observers and makes the row if there can be one. The cue must already be held by a shared
// pointer, since shared_from_this() and the weak references below depend on it.
bool KavioVideoItem::loadNib()
{
    hasvideoerror_.store(false);
    KavioCueChangeBatch batch(*this);
    isCollapsed_.store(false);
    // Both pause flags are cleared before applyDefaultToggles(), which only ever raises them from
    // the defaults and then tests them. A flag left over from before would make it return early
    // and skip the loop and transition defaults.
    setShouldStopAtEnd(false);
    setShouldStopAtBeginning(false);
    rowTimes_.loop.clear();
    soundButton_.enabled = false;

    showsCueTypes_ = UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("toggleShowCueTypes"));

    if (mediaType() != KavioMediaTypeMovie)
        setItemDuration(durationOfNonMovies());
    const auto controller = manager();
    const bool loading = controller && controller->isLoadingProject();
    // Under a controller of another type there are no outlets to read: the default durations and
    // toggles are skipped and the rest of the setup still runs.
    if (const auto* list = dynamic_cast<const KavioVideoItemManager*>(controller.get())) {
        const KavioVideoItemManagerOutlets& defaults = list->outlets();
        // A duration popup's title read as seconds; a title that is not a number gives 0.
        if (defaults.defaultFadeDurationPopup)
            setFadetime(defaults.defaultFadeDurationPopup->titleOfSelectedItem().toFloat());
        if (defaults.defaultTransitionDurationPopup)
            setTransitionTime(defaults.defaultTransitionDurationPopup->titleOfSelectedItem().toFloat());
        // A cue set up while a project loads takes no default toggles, though it has taken the
        // default durations above.
        if (!loading)
            applyDefaultToggles(*this, defaults);
    }
    // A loaded cue keeps the volume its record gives.
    if (loading)
        shouldsetvolumetorms_.store(false);
    // Movies, PDF pages and cues of a loading project get no thumbnail started from here.
    if (mediaType() != KavioMediaTypeMovie && !loading && !isPDF())
        generateThumbnailAsync();

    // Stored directly, because setColorTag(0) returns at once when the tag is already 0 and would
    // leave the button's hidden flag as it was.
    colorTag_.store(0);
    colorTagButton_.hidden = true;
    // Every row starts with the colour-tag column closed.
    colortagshown_ = false;
    audioMeterHidden_ = true;

    // The columns follow the application's switches; every cue resends its feedback on request.
    const std::weak_ptr<KavioVideoItem> weakSelf = weak_from_this();
    // Earlier registrations go first, so a second call does not leave two observers per
    // notification. Two for the cue types would flip the column twice and cancel each other out.
    // The handlers hold the cue weakly, so being registered does not keep it alive.
    auto& center = NotificationCenter::defaultCenter();
    for (std::uint64_t* token : {&cueTypesObserver_, &colorTagsObserver_, &feedbackObserver_})
        center.removeObserver(std::exchange(*token, 0));
    cueTypesObserver_ = center.addObserver(this, QStringLiteral("KavioCueTypesToggled"), nullptr, [weakSelf](const Notification&) {
        if (const auto self = weakSelf.lock())
            self->toggleCueTypes();
    }, &DispatchQueue::main());
    colorTagsObserver_ = center.addObserver(this, kKavioColorTagsShouldToggleNotification, nullptr, [weakSelf](const Notification& n) {
        if (const auto self = weakSelf.lock())
            self->toggleColorTagsToState(n.userInfo.value(kKavioColorTagsToggleDesiredStateKey).toBool());
    }, &DispatchQueue::main());
    feedbackObserver_ = center.addObserver(this, QStringLiteral("processOSCFeedback"), nullptr, [weakSelf](const Notification&) {
        if (const auto self = weakSelf.lock())
            self->sendOSCFeedback();
    }, &DispatchQueue::main());

    // Headless runs (no widget application or no views layer) have no rows.
    const auto& makeRow = rowViews().makeRow;
    // An existing row is kept when this runs again. Off the main thread no row is made, as widgets
    // belong to that thread, but the cue is otherwise fully set up.
    if (makeRow && !row_.view && qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        DispatchQueue::isMainThread()) {
        row_.view = makeRow(shared_from_this());
        KLOG_VERBOSE("KavioVideoItemUI loaded");
    }
    announce(KavioCueChange::Identity);
    return true;
}

// The cue ID takes precedence over the index; copyCueIDToClipboard() makes the same choice.
QString KavioVideoItem::indexText() const
{
    const QString id = cueID();
    return id.isEmpty() ? QString::number(index()) : id;
}

void KavioVideoItem::refreshTitle()
{
    announce(KavioCueChange::Identity);
}

// Puts the indicator at rest, offset 0.0, and shows it only for the current cue. This also clears
// whatever offset an animation step left behind.
void KavioVideoItem::handleStateDisplay()
{
    if (!DispatchQueue::isMainThread()) {
        queueOnMain([](KavioVideoItem& cue) { cue.handleStateDisplay(); });
        return;
    }
    indicator_ = {0.0, isCurrent()};
    announce(KavioCueChange::Looks);
}

void KavioVideoItem::setMediaTypeIcon()
{
    announce(KavioCueChange::Identity);
}

void KavioVideoItem::hideIndexNumberBecauseOfDrag()
{
    indexHiddenForDrag_ = true;
    announce(KavioCueChange::Looks);
}

void KavioVideoItem::restoreIndexNumberAfterDrag()
{
    indexHiddenForDrag_ = false;
    announce(KavioCueChange::Looks);
}

// The exchange stores and compares in one step, so setting the same state again announces nothing.
void KavioVideoItem::setIsCollapsed(bool collapsed)
{
    if (isCollapsed_.exchange(collapsed) != collapsed)
        announce(KavioCueChange::Collapse);
}

void KavioVideoItem::expand()
{
    setIsCollapsed(false);
}

void KavioVideoItem::collapse()
{
    setIsCollapsed(true);
}

// Goes through the list controller, so the whole selection can follow this cue. Without such a
// controller nothing changes.
void KavioVideoItem::toggleCollapse()
{
    if (const auto controller = std::dynamic_pointer_cast<KavioVideoItemManager>(manager()))
        controller->toggleSelectedItemsWithItem(shared_from_this());
}

// Flips the flag instead of taking a value, so it relies on loadNib() having read the right
// starting state from the user defaults.
void KavioVideoItem::toggleCueTypes()
{
    showsCueTypes_ = !showsCueTypes_;
    announce(KavioCueChange::Looks);
}

// The notification carries the wanted state, so a repeated one changes nothing.
void KavioVideoItem::toggleColorTagsToState(bool shown)
{
    if (colortagshown_ == shown)
        return;
    colortagshown_ = shown;
    announce(KavioCueChange::Looks);
}

// Tag 0 means no tag, and the button is hidden for it.
void KavioVideoItem::setColorTag(std::int32_t tag)
{
    if (colorTag_.load() == tag)
        return;
    KavioCueChangeBatch batch(*this);
    colorTag_.store(tag);
    colorTagButton_.hidden = tag == 0;
    if (tag == 0)
        KLOG_VERBOSE("colorTagButton is hidden!");
    announce(KavioCueChange::Looks);
}

// The icon and tooltip reflect nextItemToPlay() at the time of the call, so this has to run again
// when the next cue changes.
void KavioVideoItem::updateTransitionIcon()
{
    KavioCueChangeBatch batch(*this);
    if (nextItemToPlay()) {
        transitionButton_.imageName = QStringLiteral("kavio_transition");
        transitionButton_.toolTip = QStringLiteral("Transition to Next Cue");
    } else {
        transitionButton_.imageName = QStringLiteral("kavio_transition_broken");
        transitionButton_.toolTip = QStringLiteral("No next Cue! - Transition to Next Cue");
    }
}

void KavioVideoItem::updateAudioMeter()
{
    announce(KavioCueChange::Audio);
}

// One level per entry of the channel mapping, or an empty list when the cue has no audio player. A
// cue that is not playing shows every channel at the floor of -120.
QList<float> KavioVideoItem::audioMeterLevels()
{
    const auto player = audioPlayer();
    if (!player)
        return {};
    const QList<int> mapping = player->channelMapping();
    QList<float> shown(mapping.size(), -120.0f);
    if (!isPlaying())
        return shown;
    // A channel keeps the floor when its mapping is 0 or less, or when the player reports no level
    // for it. With mapping {1, 0, 2} and levels {-12, -20} the result is {-12, -120, -120}: the
    // second is unmapped and the third has no level. Levels are taken by channel position, not by
    // the mapped number.
    const QList<float> levels = player->channelMeters();
    for (int channel = 0; channel < mapping.size(); ++channel)
        if (mapping[channel] > 0 && channel < levels.size())
            shown[channel] = levels[channel];
    return shown;
}

// The offset runs to 0 as progress goes from 0 to 1. At progress 0.25, direction 10 gives 0.75 and
// any other direction -0.75. The indicator is marked as shown from the first step.
void KavioVideoItem::animateCurrentStateOnFromDirection(int direction, float progress)
{
    queueOnMain([direction, progress](KavioVideoItem& cue) {
        // 10 rises from below, 20 sinks from above.
        cue.indicator_ = {direction == 10 ? 1.0 - double(progress) : double(progress) - 1.0, true};
        cue.announce(KavioCueChange::Looks);
    });
}

// The offset starts at 0 and grows to a full step: at progress 0.25, direction 10 gives -0.25 and
// any other direction 0.25. The shown flag is kept even at progress 1, and handleStateDisplay()
// sets it anew.
void KavioVideoItem::animateCurrentStateOffFromDirection(int direction, float progress)
{
    queueOnMain([direction, progress](KavioVideoItem& cue) {
        // 10 leaves upwards, 20 downwards.
        cue.indicator_ = {direction == 10 ? -double(progress) : double(progress), cue.indicator_.shown};
        cue.announce(KavioCueChange::Looks);
    });
}
