// The cue's change announcements: observers (its row, its OSC feedback) hear on the main thread
// which property groups changed.

#include "Cue/KavioVideoItem.h"

#include "DispatchQueue.h"
#include "RealTimePost.h"

void kavioRowButtonChanged(KavioVideoItem& owner)
{
    owner.announce(KavioCueChange::Toggles);
}

std::uint64_t KavioVideoItem::addChangeObserver(KavioCueObserver observer)
{
    const std::uint64_t token = nextObserverToken_++;
    changeObservers_.emplace_back(token, std::move(observer));
    return token;
}

void KavioVideoItem::removeChangeObserver(std::uint64_t token)
{
    std::erase_if(changeObservers_, [token](const auto& entry) { return entry.first == token; });
}

void KavioVideoItem::announce(KavioCueChange change)
{
    const auto bit = KavioCueChanges(change);
    if (DispatchQueue::isMainThread()) {
        if (batchDepth_ > 0)
            batchedChanges_ |= bit;
        else
            deliverChanges(bit);
        return;
    }
    // One delivery is posted for all the groups gathered until it runs.
    if (pendingChanges_.fetch_or(bit) != 0)
        return;
    RealTimeThread::postToMain([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->deliverChanges(self->pendingChanges_.exchange(0));
    });
}

void KavioVideoItem::deliverChanges(KavioCueChanges changes)
{
    if (changes == 0)
        return;
    followChangesWithOSCFeedback(changes);
    // An observer may remove itself or add another while it is called.
    const auto observers = changeObservers_;
    for (const auto& [token, observer] : observers)
        if (std::any_of(changeObservers_.begin(), changeObservers_.end(),
                        [token = token](const auto& entry) { return entry.first == token; }))
            observer(changes);
}

KavioVideoItem::KavioCueChangeBatch::KavioCueChangeBatch(KavioVideoItem& cue) : cue_(cue)
{
    if (DispatchQueue::isMainThread())
        ++cue_.batchDepth_;
}

KavioVideoItem::KavioCueChangeBatch::~KavioCueChangeBatch()
{
    if (!DispatchQueue::isMainThread() || cue_.batchDepth_ == 0 || --cue_.batchDepth_ > 0)
        return;
    cue_.deliverChanges(std::exchange(cue_.batchedChanges_, 0));
}
