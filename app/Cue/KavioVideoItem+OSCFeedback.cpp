/*
 * Reports a cue's values to an OSC peer through sender_. A full resend hands the setters the
 * values the cue already holds, while a flag keeps that pass from marking the project as changed.
 * Toggle buttons take their own path, which compares each state with the one last recorded and can
 * send just the differences.
 */
#include "Cue/KavioVideoItem.h"

QString KavioVideoItem::feedbackAddress(const char* parameter) const
{
    // The index is read at each call, so the address follows a cue that moves: index 3 with
    // "volume" gives /kavio/3/volume.
    return QStringLiteral("/kavio/%1/").arg(index_.load()) + QLatin1String(parameter);
}

void KavioVideoItem::sendFeedback(QVTOSCMessage& message, const char* parameter, const QVariant& value)
{
    message.setAddress(feedbackAddress(parameter));
    const auto values = message.values();
    // A message without values still goes out, with its address alone.
    if (!values.empty())
        values.front()->setValue(value);
    sender_(message);
}

void KavioVideoItem::markProjectChangedUnlessResending()
{
    if (isProcessingOSCFeedbacks_.load())
        return;
    if (const auto controller = manager())
        controller->setHasUnsavedChanges(true);
}

void KavioVideoItem::sendOSCFeedback()
{
    isProcessingOSCFeedbacks_ = true;
    for (auto* flag : {&volumeFeedbackShouldSkip_, &opacityFeedbackShouldSkip_, &brightnessFeedbackShouldSkip_,
                       &contrastFeedbackShouldSkip_, &hueFeedbackShouldSkip_, &saturationFeedbackShouldSkip_,
                       &vibranceFeedbackShouldSkip_, &scaleFeedbackShouldSkip_, &rotateFeedbackShouldSkip_,
                       &posXFeedbackShouldSkip_, &posYFeedbackShouldSkip_})
        flag->store(false);

    sendFeedback(*playbackSpeedMsg_, "playbackSpeed", qlonglong(playbackRateAsPercent()));
    setVolume(volume());
    setOpacity(opacity());
    setBrightness(brightness());
    setContrast(contrast());
    setHue(hue());
    setSaturation(saturation());
    setVibrance(vibrance());
    setGeometryScaleH(geometryScaleH());
    setGeometryPosX(geometryPosX());
    setGeometryPosY(geometryPosY());
    sendToggleOSCFeedback(true);
    sendCueNameOSCFeedback();
    // An early return added above would leave this flag set, and later edits would no longer mark
    // the project as changed.
    isProcessingOSCFeedbacks_ = false;
}

void KavioVideoItem::sendToggleOSCFeedback(bool all)
{
    // Leaves before the records below are touched, so a state that changed during loading still
    // counts as changed at the next call.
    if (const auto controller = manager(); controller && controller->isLoadingProject())
        return;
    // The position here is also the index into sentToggleFeedback_, so both must keep the same
    // order and length.
    const KavioRowButton* toggles[] = {&soundButton_,           &fadeInButton_,         &fadeOutButton_,
                                       &transitionButton_,      &pauseAtBeginningButton_, &pauseAtEndButton_,
                                       &loopButton_,            &gotoButton_};
    for (std::size_t i = 0; i < std::size(toggles); ++i) {
        const QString address = toggles[i]->oscAddress;
        const int state = toggles[i]->state;
        ToggleFeedback& sent = sentToggleFeedback_[i];
        // A new address alone (the cue moved or got a cue ID) waits for the next change or resend.
        const bool changed = sent.state != state;
        // Recorded even when nothing is sent: a button going from 0 to 1 without an address is
        // stored as 1.
        sent = {address, state};
        if (address.isEmpty() || (!all && !changed))
            continue;
        toggleMsg_.setAddress(address);
        const auto values = toggleMsg_.values();
        if (!values.empty())
            values.front()->setValue(state);
        sender_(toggleMsg_);
    }
}

void KavioVideoItem::followChangesWithOSCFeedback(KavioCueChanges changes)
{
    // The name at the cue's present index: a cue that moved reports it at its new address. A cue
    // not yet in the list (index 0) has no address a peer follows.
    if ((changes & KavioCueChanges(KavioCueChange::Identity)) && index() > 0)
        setCueName(title());
    if (changes & KavioCueChanges(KavioCueChange::Toggles))
        sendToggleOSCFeedback(false);
}
