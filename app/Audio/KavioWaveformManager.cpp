/*
 * Shows the current cue's waveform state in a view and counts the running waveform and thumbnail
 * jobs for a progress indicator. awakeFromNib ties each notification to a member function, and
 * onMain brings the call to the main thread. The four counting functions change a total and then
 * let countChanged update the indicator. refreshWaveformView reads the cue afresh and ends in
 * handlePlaybackStateChange, which has the last word on the warning of an NDI cue. View, indicator
 * and cue are held weakly, so each function locks what it needs and does without what has gone.
 */
#include "Audio/KavioWaveformManager.h"

#include "Cue/KavioVideoItem.h"
#include "Support/KavioBackgroundPriority.h"
#include "DispatchQueue.h"
#include "NotificationCenter.h"

#include <QImage>
#include <QStringList>

namespace {

// Runs `step` now on the main thread, else queued there while the manager lives.
void onMain(const std::weak_ptr<KavioWaveformManager>& weak, void (KavioWaveformManager::*step)())
{
    // Only a weak pointer is captured, so a queued step does not keep the manager alive; lock()
    // then holds it until the step returns.
    auto run = [weak, step] {
        if (const auto manager = weak.lock())
            (manager.get()->*step)();
    };
    if (DispatchQueue::isMainThread())
        run();
    else
        DispatchQueue::main().async(run);
}

// What is still being made, said in words; empty for nothing.
QString preparingText(int64_t thumbnails, int64_t waveforms)
{
    // The singular is for exactly 1: no thumbnails and 1 waveform give "Generating 1 audio
    // waveform...", while 2 and 0 give "Generating 2 thumbnails...".
    const auto counted = [](int64_t count, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    QStringList parts;
    if (thumbnails > 0)
        parts << counted(thumbnails, "thumbnail", "thumbnails");
    if (waveforms > 0)
        parts << counted(waveforms, "audio waveform", "audio waveforms");
    return parts.isEmpty() ? QString()
                           : QStringLiteral("Generating %1...").arg(parts.join(QLatin1String(" and ")));
}

}  // namespace

KavioWaveformManager::KavioWaveformManager() : waveformQeue_(std::make_unique<DispatchQueue>("com.kavio.waveformQeue"))
{
    // Every cue of a show analyses its file here as the show opens: the work waits for the rest.
    waveformQeue_->async(KavioRunAtBackgroundPriority);
}

KavioWaveformManager::~KavioWaveformManager()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// A shared_ptr must already own the manager: without one weak_from_this() is empty, and every
// notification would be dropped silently. That also rules out calling this from the constructor.
void KavioWaveformManager::awakeFromNib()
{
    waveformsinprogress_ = 0;
    thumbnailsinprogress_ = 0;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Removed before adding, so that a second call does not leave two observers counting each
    // start twice.
    center.removeObserver(this);
    const std::weak_ptr<KavioWaveformManager> weak = weak_from_this();
    const std::pair<QString, void (KavioWaveformManager::*)()> follows[] = {
        {KavioWaveformNotification::DidStart, &KavioWaveformManager::increaseCount},
        {KavioWaveformNotification::DidEnd, &KavioWaveformManager::decreaseCount},
        {KavioThumbnailNotification::DidStart, &KavioWaveformManager::increaseThumbnailCount},
        {KavioThumbnailNotification::DidEnd, &KavioWaveformManager::decreaseThumbnailCount},
        {kKavioRefreshWaveformViewNotification, &KavioWaveformManager::refreshWaveformView},
        {KavioWaveformNotification::PlaybackStateChanged, &KavioWaveformManager::handlePlaybackStateChange},
    };
    for (const auto& [name, step] : follows)
        // Captured by copy under a name of its own: clang 14 (the fuzz build) cannot capture a
        // structured binding.
        center.addObserver(this, name, nullptr, [weak, step = step](const Notification&) { onMain(weak, step); });
}

// The counts are plain integers, so these four functions belong on the main thread, where onMain
// brings the notifications. The count changes first because countChanged reads the new totals.
void KavioWaveformManager::increaseCount()
{
    ++waveformsinprogress_;
    countChanged(1);
}

void KavioWaveformManager::decreaseCount()
{
    --waveformsinprogress_;
    countChanged(-1);
}

void KavioWaveformManager::increaseThumbnailCount()
{
    ++thumbnailsinprogress_;
    countChanged(1);
}

void KavioWaveformManager::decreaseThumbnailCount()
{
    --thumbnailsinprogress_;
    countChanged(-1);
}

// Both kinds of job share one indicator, which is touched only at the edges. A waveform starts
// (total 1, animation starts), a thumbnail joins (2), one ends (1, but the step is -1, so no
// second start), the other ends (0, animation stops).
void KavioWaveformManager::countChanged(int step)
{
    const auto indicator = progressIndicator_.lock();
    if (!indicator)
        return;
    const int64_t inProgress = waveformsinprogress_ + thumbnailsinprogress_;
    if (step > 0 && inProgress == 1)
        indicator->startAnimation();
    else if (step < 0 && inProgress == 0)
        indicator->stopAnimation();
    // Set on every change, since the numbers in the text move even when the animation does not; at
    // zero it clears the text.
    indicator->setPreparingText(preparingText(thumbnailsinprogress_, waveformsinprogress_));
}

// The range is not kept here: a view that is hidden now has to be given it again once it shows.
void KavioWaveformManager::redrawMinMaxOnWaveformWithMin(double min, double max)
{
    const auto view = waveformView_.lock();
    if (!view || view->isHidden())
        return;
    view->setDisplayMin(float(min));
    view->setDisplayMax(float(max));
    view->redraw();
}

// The current cue is left set, so a later refresh brings its waveform back if it still exists.
void KavioWaveformManager::resetWaveformView()
{
    const auto view = waveformView_.lock();
    if (!view)
        return;
    view->setIsBuilding(false);
    view->setImage(nullptr);
    view->setShowsWarning(false);
    view->setChannels(1);
    view->redraw();
}

void KavioWaveformManager::setDrawsMixing(bool mixing)
{
    if (const auto view = waveformView_.lock())
        view->setDrawsMixing(mixing);
}

void KavioWaveformManager::refreshWaveformView()
{
    const auto view = waveformView_.lock();
    if (!view)
        return;
    const auto item = currentItem();
    // A cue that has been destroyed counts as none, because it is held weakly.
    if (!item) {
        view->setIsBuilding(false);
        view->setShowsWarning(false);
        view->setImage(nullptr);
    } else {
        if (item->hasVideoError() || item->hasAudioError()) {
            view->setShowsWarning(true);
            // With both errors present, the unreadable text wins.
            view->setWarningText(item->hasVideoError() ? kUnreadableText : kBadSectionsText);
            view->setWarningType(kWarningFile);
        } else {
            view->setShowsWarning(false);
        }
        view->setIsBuilding(item->isBuildingAudioWaveform());
        view->setImage(item->audioWaveform());
        view->setChannels(item->audioChannels());
    }
    // Comes after the file warning because it overrides it for an NDI cue: paused replaces the
    // text, playing hides the warning. It returns early for other cues, hence the redraw below.
    handlePlaybackStateChange();
    view->redraw();
}

void KavioWaveformManager::handlePlaybackStateChange()
{
    const auto view = waveformView_.lock();
    const auto item = currentItem();
    // Leaving here for other media keeps a file warning set by refreshWaveformView in place.
    if (!view || !item || item->mediaType() != KavioMediaTypeNDI)
        return;
    if (item->isPlaying()) {
        view->setShowsWarning(false);
    } else {
        view->setWarningText(kPausedLiveText);
        view->setShowsWarning(true);
        view->setWarningType(kWarningPausedLive);
    }
    view->redraw();
}
