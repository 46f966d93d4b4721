#include "Controller/KavioVideoItemManager.h"

#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"

#include <chrono>
#include <unordered_set>

namespace {

std::chrono::nanoseconds sinceJumpSettled(std::int64_t settledNs)
{
    return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(settledNs);
}

// The cues after the anchor open in a turn of the main queue of their own.
void queueOpenNextWantedPlayers(std::weak_ptr<KavioVideoItemManager> weakSelf)
{
    RealTimeThread::postToMain([weakSelf = std::move(weakSelf)] {
        if (const auto self = weakSelf.lock())
            self->openNextWantedPlayers();
    });
}

}  // namespace

void KavioVideoItemManager::requestOpenPlayersUpdate()
{
    // A jump's target and its next cue are wanted before the main thread gets to them: their
    // rewind on the clock thread then leaves the time-jump report to the open.
    if (const auto current = currentItem()) {
        current->setWantsPlayers(true);
        if (const auto next = current->nextItemToPlay())
            next->setWantsPlayers(true);
    }
    if (openPlayersUpdatePending_.exchange(true))
        return;
    RealTimeThread::postToMain([weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock())
            self->updateOpenPlayers();
    });
}

void KavioVideoItemManager::updateOpenPlayers()
{
    openPlayersUpdatePending_ = false;
    const auto list = items();
    if (!list || list->empty())
        return;
    std::unordered_set<const KavioVideoItem*> near;
    const auto keep = [&near](const std::shared_ptr<KavioVideoItem>& cue) {
        if (cue)
            near.insert(cue.get());
    };
    const auto current = currentItem();
    const auto anchor = current ? current : list->front();
    keep(anchor);
    keep(anchor->nextItemToPlay());
    keep(anchor->nextItem());
    // While a project loads, each cue made is selected in its turn: opening each would read
    // every file of the show once more only to close it again. The load ends by selecting the
    // current cue.
    if (!isLoadingProject())
        for (const auto& cue : selectedItems())
            keep(cue);
    if (const auto transition = currentTransition()) {
        keep(transition->sourceItem());
        keep(transition->destinationItem());
    }
    // Closed first, so what the newly wanted open takes the others have let go.
    for (const auto& cue : *list) {
        // A jump or crossover waiting for a cue's picture keeps it open.
        const bool wanted = near.count(cue.get()) > 0 || cue->isPlaying() || cue->hasPictureWaiters();
        cue->setWantsPlayers(wanted);
        if (wanted)
            cue->prepareLayers();
        else
            cue->closePlayers();
    }
    // While a jump is under way its target opens alone (completeJump): the cues near the cue it
    // leaves would only be closed again, and their decoders would hold back the target's first
    // picture. The jump's end asks for the update again (jumpSettled).
    if (isprocessingjump_.load())
        return;
    if (anchor->wantsPlayers())
        anchor->openPlayers();
    const auto sinceJump = sinceJumpSettled(lastJumpSettledNs_.load());
    if (sinceJump >= kAfterJumpTheCurrentCueStartsAlone) {
        queueOpenNextWantedPlayers(weak_from_this());
        return;
    }
    DispatchQueue::main().asyncAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(kAfterJumpTheCurrentCueStartsAlone - sinceJump),
        [weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock())
                self->requestOpenPlayersUpdate();
        });
}

void KavioVideoItemManager::openNextWantedPlayers()
{
    // A jump since opens its target alone, and asks again at its end.
    if (isprocessingjump_.load() || sinceJumpSettled(lastJumpSettledNs_.load()) < kAfterJumpTheCurrentCueStartsAlone)
        return;
    const auto list = items();
    if (!list)
        return;
    // Opened on the cues' open queue, in list order, off the main thread; a cue that cannot open
    // now (not ready yet, missing) is passed over.
    for (const auto& cue : *list)
        if (cue->wantsPlayers())
            cue->openPlayers();
}
