#include "Controller/KavioVideoItemManager.h"

#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"

#include <chrono>
#include <unordered_set>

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
    DispatchQueue::main().async([weakSelf = weak_from_this()] {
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
        if (!wanted)
            cue->closePlayers();
    }
    // While a jump is under way its target opens alone (completeJump): the cues near the cue it
    // leaves would only be closed again, and their decoders would hold back the target's first
    // picture. The jump's end asks for the update again (jumpSettled).
    if (isprocessingjump_.load())
        return;
    const auto sinceJump = std::chrono::steady_clock::now().time_since_epoch() -
                           std::chrono::nanoseconds(lastJumpSettledNs_.load());
    const bool anchorFirst = sinceJump < kAfterJumpTheCurrentCueStartsAlone;
    for (const auto& cue : *list)
        if (cue->wantsPlayers() && (!anchorFirst || cue == anchor))
            cue->openPlayers();
    if (anchorFirst)
        DispatchQueue::main().asyncAfter(
            std::chrono::duration_cast<std::chrono::nanoseconds>(kAfterJumpTheCurrentCueStartsAlone - sinceJump),
            [weakSelf = weak_from_this()] {
                if (const auto self = weakSelf.lock())
                    self->requestOpenPlayersUpdate();
            });
}
