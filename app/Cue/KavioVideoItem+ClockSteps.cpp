/*
 * Switches a cue in and out of the current state, passing the change to its web-page and window
 * sources and its row display, and reads channel mapping and volume from the cue's audio player,
 * giving an empty list or 0 when it has none.
 */
#include "Cue/KavioVideoItem.h"

#include "Clock/QVTClock.h"
#include "DispatchQueue.h"

void KavioVideoItem::markAsCurrent(bool current)
{
    if (current && mediaType() == KavioMediaTypeCamera)
        setIsSecondaryCamera(false);
    // Setting the value already held ends here, so the steps below run once per real change.
    if (isCurrent_.exchange(current) == current)
        return;
    if (current)
        liveSourceMarkedCurrent();
    const auto present = [current](KavioVideoItem& cue) {
        // The web-page and window sources render only while their cue is current.
        for (const auto& source : {cue.browserSource_.load(), cue.windowSource_.load()})
            if (source)
                source->setShouldRender(current);
        cue.handleStateDisplay();
    };
    if (DispatchQueue::isMainThread())
        present(*this);
    else
        queueOnMain(present);
}

QList<int> KavioVideoItem::channelMapping() const
{
    const auto player = audioPlayer();
    return player ? player->channelMapping() : QList<int>();
}

float KavioVideoItem::audioPlayerVolume() const
{
    const auto player = audioPlayer();
    return player ? player->volume() : 0.0f;
}
