/*
 * Works out, on every frame, how far a cue is faded in or out, and keeps the fade toggles' icons
 * and the playhead count in step with the cue. The per-frame task resets the fade levels, then
 * lets the fade-in and after it the fade-out overwrite the opacity level, which layerSettings()
 * multiplies into the layer's opacity. Both fades measure the playhead against the same fade time,
 * and a change of that time reaches the icons on the main thread.
 */
#include "Cue/KavioVideoItem.h"

#include "Audio/KavioAudioPlayer.h"
#include "Clock/QVTClock.h"
#include "Cue/KavioLiveSourceInterfaces.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "MediaPlayer.h"
#include "NotificationCenter.h"

#include <cmath>

namespace {

// The threshold between a cut and a fade, as the single-precision constant the icons compare to.
constexpr float kCutThreshold = 0.1f;

// The fade toggles' images, on the main thread, while both toggles are enabled.
void showFadeIcons(KavioVideoItem& cue, const QString& in, const QString& out)
{
    if (!DispatchQueue::isMainThread()) {
        // The weak reference lets a cue that is destroyed before the main thread gets here drop
        // out quietly, and the names are captured by value because the caller's strings may be
        // gone by then.
        RealTimeThread::postToMain([weak = cue.weak_from_this(), in, out] {
            if (const auto self = weak.lock())
                showFadeIcons(*self, in, out);
        });
        return;
    }
    if (!cue.fadeInButton().enabled || !cue.fadeOutButton().enabled)
        return;
    cue.fadeInButton().imageName = in;
    cue.fadeOutButton().imageName = out;
}

}  // namespace

// --- Per-frame tasks (render path) ------------------------------------------------------------------

void KavioVideoItem::processTasksOnDisplayLink()
{
    // releaseLayers() only raises a flag; the held frames are let go here, on the thread that uses
    // them.
    dropRenderPassFramesIfAsked();
    // Start again from full level: processFadeOut() returns without storing until its fade begins,
    // so the black of an earlier ending would otherwise stay.
    fadeOpacity_.store(1.0f);
    audioFade_.store(1.0f);
    if (fadeInButton_.state == 1)
        processFadeIn();
    // Runs second, so where the two fades overlap in a short cue the fade-out's level replaces the
    // fade-in's.
    if (fadeOutButton_.state == 1)
        processFadeOut();
    switch (mediaType()) {
    case KavioMediaTypeNDI:
        if (!isMissing()) {
            // A receiver being swapped on the main thread delivers its audio on the next frame.
            std::shared_ptr<const PcmBuffer> buffer;
            if (const std::unique_lock hold(ndiLock_, std::try_to_lock); hold.owns_lock() && ndiReceiver_)
                buffer = ndiReceiver_->audioPCMBuffer();
            // The lock is already released here; the shared pointer keeps the buffer alive if the
            // receiver is swapped meanwhile.
            if (buffer)
                receivedAudioPCMBuffer(buffer);
        }
        break;
    case KavioMediaTypeBrowser:
    case KavioMediaTypeWindow: {
        const auto controller = manager();
        const auto source = (mediaType() == KavioMediaTypeBrowser ? browserSource_ : windowSource_).load();
        if (controller && source)
            source->setRenderingFPS(controller->renderingFPS());
        break;
    }
    default:
        break;
    }
}

void KavioVideoItem::processFadeIn()
{
    const MediaTime t = currentCMTime();
    const float fade = fadetime();
    const MediaTime length = MediaTime::makeWithSeconds(fade, t.timescale > 0 ? t.timescale : MediaTime::kCueTimescale);
    if (t < length) {
        const double level = t.seconds() / double(fade) * double(opacity());
        fadeOpacity_.store(level > 1.0 ? 1.0f : float(level));
    } else if (fade < kCutThreshold && t == MediaTime::zero()) {
        // Reached only when the fade length comes out as zero, as a shorter playhead time took the
        // branch above. The frame at time zero is black and the next one gets the cue's opacity.
        fadeOpacity_.store(0.0f);
    } else {
        fadeOpacity_.store(opacity());
    }
    if (audioPlayer() && soundButton_.state == 1 && !isProcessingTransition())
        volumeChanged();
}

void KavioVideoItem::processFadeOut()
{
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    if (clock && clock->clockSMPTETime() == itemEndSMPTETime()) {
        if (fadeOpacity() > 0.0f) {
            fadeOpacity_.store(0.0f);
            const auto next = nextItemToPlay();
            if (audioPlayer() && soundButton_.state == 1 && !hasTransition() && !(next && next->hasTransition()))
                volumeChanged();
        }
        return;
    }
    const MediaTime t = currentCMTime();
    const float fade = fadetime();
    const double duration = itemDuration();
    const std::int32_t timescale = t.timescale > 0 ? t.timescale : MediaTime::kCueTimescale;
    // Nothing is stored before the fade begins, so the level set earlier in this frame stands.
    // With a duration of 10 s and a fade of 2 s that is until 8 s; at 9 s the level is (10 - 9) /
    // 2 = 0.5.
    if (t < MediaTime::makeWithSeconds(duration - fade, timescale))
        return;
    if (fade < kCutThreshold && t == MediaTime::makeWithSeconds(duration, timescale)) {
        // Handled apart because a fade time of 0 would make the division below 0 / 0 at this
        // point.
        fadeOpacity_.store(0.0f);
    } else {
        const double level = (duration - t.seconds()) / double(fade);
        // A fade time of 0 past the end divides to minus infinity: black.
        fadeOpacity_.store(level >= 0.0 ? float(std::min(level, 1.0)) : 0.0f);
    }
    if (audioPlayer() && soundButton_.state == 1 && !isProcessingTransition())
        volumeChanged();
}

// --- Fade time and icons ------------------------------------------------------------------------------

void KavioVideoItem::setFadetime(float seconds)
{
    // The exchange returns the value it replaces, so the icons change only on crossing the
    // threshold: 0 to 2 s swaps them, 2 to 3 s does not.
    const float old = fadetime_.exchange(seconds);
    if (seconds < kCutThreshold && old > kCutThreshold)
        changeToCutIcons();
    else if (seconds > kCutThreshold && old < kCutThreshold)
        changeToFadeIcons();
}

void KavioVideoItem::changeToCutIcons()
{
    showFadeIcons(*this, kKavioCutInImage, kKavioCutOutImage);
}

void KavioVideoItem::changeToFadeIcons()
{
    showFadeIcons(*this, kKavioFadeInImage, kKavioFadeOutImage);
}

void KavioVideoItem::changeDefaultFadeDuration(const Notification& notification)
{
    if (!isUsingDefaultFadeDuration())
        return;
    // A notification without the value leaves the fade time alone instead of turning it into 0.
    const QVariant value = notification.userInfo.value(kKavioDefaultFadeDurationKey);
    if (value.isValid())
        setFadetime(value.toFloat());
}

// --- Playhead ----------------------------------------------------------------------------------------

std::int64_t KavioVideoItem::currentPlayhead() const
{
    float position;
    const auto player = sharedVideoPlayer();
    if (mediaType() == KavioMediaTypeMovie && !isMissing() && normalVideoPlayer_.load() && player) {
        position = float(player->currentTime().seconds());
        // Turns media time into playing time: 6 s into a movie at rate 1.5 is 4 s.
        if (playbackRateAsPercent() != 100)
            position = float(position / playbackRate());
    } else {
        position = float(tempCurrentTimeForNonMovies());
    }
    if (std::isnan(position))
        position = 0.0f;
    const auto controller = manager();
    const auto clock = controller ? controller->masterClock() : nullptr;
    return clock ? clock->frameCountSMPTEString(clock->smpteRepresentationOfTime(position)) : 0;
}
