/*
 * Keeps track of which cues are selected and which one is current, finds cues by their various
 * keys, renumbers them on moves and drops, and passes the results to the list view, marker,
 * waveform and inspector. Cue indexes count from 1, and several methods use 0 for "none". Work on
 * the views belongs to the main thread: methods that the clock thread may call hand themselves
 * over through repostToMain or postToMain. A selection change sets the flags on the cues first and
 * posts its notification last. A move renumbers the cues on the items queue, then rebuilds the
 * list, the rows and the start times.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Interfaces/KavioWaveformManagerInterface.h"
#include "Clock/QVTClock.h"
#include "Interfaces/QVTTimelineMarkerControllerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/KavioVideoItemPreferencesControllerInterface.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioMetalTransitionRendererInterface.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace {

// Goto buttons jump this far before the end; each needs a cue at least that long.
constexpr std::int64_t kGotoSeconds[] = {10, 20, 30};

// Gives the first match in list order, so among duplicates the earliest cue wins; null when none
// matches.
template <typename Predicate>
std::shared_ptr<KavioVideoItem> firstItemIn(const KavioVideoItemList& list, Predicate matches)
{
    const auto found = std::find_if(list.begin(), list.end(), matches);
    return found == list.end() ? nullptr : *found;
}

}  // namespace

// --- Selection --------------------------------------------------------------------------------

bool KavioVideoItemManager::repostToMain(std::function<void(KavioVideoItemManager&)> call)
{
    // The result tells the caller whether to stop: true means the call was handed to the main
    // queue and the caller must return at once, false that it is on the main thread already and
    // goes on. The posted call is dropped if the manager is gone by then.
    if (DispatchQueue::isMainThread())
        return false;
    RealTimeThread::postToMain([weakSelf = weak_from_this(), call = std::move(call)] {
        if (const auto self = weakSelf.lock())
            call(*self);
    });
    return true;
}

void KavioVideoItemManager::postSelectionChanged() const
{
    NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);
}

// Clears the flags without posting the selection change; a caller that goes on to select posts
// that once, when it is done.
void KavioVideoItemManager::deselectAllItems()
{
    for (const auto& item : *items())
        item->setIsSelected(false);
    NotificationCenter::defaultCenter().post(kKavioDeselectAllItemsNotification);
}

// While a loading project creates its cues, only the cue selected last is cleared, which spares a
// pass over the growing list for each new one. Outside a load the whole list is cleared.
void KavioVideoItemManager::deselectBeforeSelecting()
{
    if (!(loadingCreating_ && isLoadingProject())) {
        deselectAllItems();
        return;
    }
    // The exchange empties the cell, so a second call with no new cue stored there clears nothing.
    if (const auto previous = std::exchange(loadingSelected_, {}).lock()) {
        previous->setIsSelected(false);
        refreshItem(previous);
    }
}

// Sets the fixed end for expanding the selection. The moving end goes back to 0, which stands for
// "not moved yet": the next expansion then starts at the anchor itself.
void KavioVideoItemManager::setLastClickedItem(const std::shared_ptr<KavioVideoItem>& item)
{
    lastClickedItem_ = item;
    lastexpandindex_ = 0;
}

// Makes the cue the only selected one and the anchor for later expansion. The item must not be
// null, and the caller posts the change.
void KavioVideoItemManager::selectAsAnchor(const std::shared_ptr<KavioVideoItem>& item)
{
    deselectAllItems();
    item->setIsSelected(true);
    refreshItem(item);
    setLastClickedItem(item);
}

void KavioVideoItemManager::selectItem(const std::shared_ptr<KavioVideoItem>& item)
{
    // From the clock thread at a follow-on: handed over without making a std::function.
    if (!DispatchQueue::isMainThread()) {
        // The posted call owns the cue, so it outlives a removal from the list until the main
        // thread gets to it.
        RealTimeThread::postToMain([weakSelf = weak_from_this(), item] {
            if (const auto self = weakSelf.lock())
                self->selectItem(item);
        });
        return;
    }
    // A null cue leaves the present selection as it is.
    if (!item)
        return;
    selectAsAnchor(item);
    postSelectionChanged();
}

void KavioVideoItemManager::selectCurrentItem()
{
    if (repostToMain([](KavioVideoItemManager& self) { self.selectCurrentItem(); }))
        return;
    selectItem(currentItem());
}

// Steps from the edge of the selection that faces the direction: with cues 3 to 5 selected,
// forward goes to 6 and backward to 2. With nothing selected it steps from the current cue.
void KavioVideoItemManager::stepSelection(bool forward)
{
    if (repostToMain([forward](KavioVideoItemManager& self) { self.stepSelection(forward); }))
        return;
    const long selected = forward ? indexOfLastSelectedItem() : indexOfFirstSelectedItem();
    const auto from = selected < 0 ? currentItem() : itemWithIndex(std::uint64_t(selected));
    const auto target = !from ? nullptr : forward ? from->nextItem() : from->prevItem();
    // At either end of the list the selection stays, but the anchor is dropped, so expanding does
    // nothing until a cue is chosen again.
    if (!target) {
        setLastClickedItem(nullptr);
        return;
    }
    deselectAllItems();
    target->setIsSelected(true);
    refreshItem(target);
    const auto view = outlets_.itemsView.lock();
    // A row already in view is not scrolled, so the list stands still while the selection walks
    // through it.
    if (view && !view->isItemVisible(target))
        scrollToItem(target);
    setLastClickedItem(target);
    postSelectionChanged();
}

void KavioVideoItemManager::selectPreviousCue()
{
    stepSelection(false);
}

void KavioVideoItemManager::selectNextCue()
{
    stepSelection(true);
}

// Adds to the selection: cues selected before stay so. The change is posted once for the whole
// group, not for each cue.
void KavioVideoItemManager::selectItems(const KavioVideoItemList& items)
{
    for (const auto& item : items) {
        if (item->isSelected())
            continue;
        item->setIsSelected(true);
        refreshItem(item);
    }
    postSelectionChanged();
}

// Replaces the selection: a cue without this tag is deselected as well. Only rows whose state
// changes are redrawn.
void KavioVideoItemManager::selectItemsByColorTag(std::int32_t colorTag)
{
    for (const auto& item : *items()) {
        const bool selected = item->colorTag() == colorTag;
        if (item->isSelected() == selected)
            continue;
        item->setIsSelected(selected);
        refreshItem(item);
    }
    postSelectionChanged();
}

// No single cue is the anchor now, so expanding waits for the next click.
void KavioVideoItemManager::selectAllItems()
{
    setLastClickedItem(nullptr);
    for (const auto& item : *items())
        item->setIsSelected(true);
    postSelectionChanged();
}

// Both ends belong to the range: location 3 with length 1 covers cues 3 and 4. The first
// comparison has to come first, since the unsigned subtraction would wrap around for an index
// below the location. Nothing is redrawn or posted here.
void KavioVideoItemManager::setSelectionInPositionRange(std::uint64_t location, std::uint64_t length, bool selected)
{
    for (const auto& item : *items())
        if (item->index() >= location && item->index() - location <= length)
            item->setIsSelected(selected);
}

void KavioVideoItemManager::selectItemsInPositionRange(std::uint64_t location, std::uint64_t length)
{
    setSelectionInPositionRange(location, length, true);
}

void KavioVideoItemManager::deselectItemsInPositionRange(std::uint64_t location, std::uint64_t length)
{
    setSelectionInPositionRange(location, length, false);
}

// Moves the free end of the selection one cue up while the anchor stays. With the anchor at 5, the
// first call selects 4 and 5 and stores 4. If the free end is below the anchor, say at 7, the
// selection shrinks instead: 7 is deselected and 6 stored.
void KavioVideoItemManager::expandSelectionUp()
{
    const auto anchorItem = lastClickedItem();
    if (indexOfFirstSelectedItem() < 0 || !anchorItem)
        return;
    const std::uint64_t anchor = anchorItem->index();
    std::uint64_t moving = lastexpandindex_ == 0 ? anchor : lastexpandindex_.load();
    if (moving <= anchor) {
        --moving;
        selectItemsInPositionRange(moving, 1);
    } else {
        deselectItemsInPositionRange(moving, 1);
        --moving;
    }
    // Held at 1, both because no cue lies above it and because 0 would mean that the end had not
    // moved yet.
    lastexpandindex_ = std::max<std::uint64_t>(moving, 1);
    postSelectionChanged();
}

// The mirror of expandSelectionUp. With the anchor at 5 and the free end at 3, cues 2 and 3 are
// deselected and 4 is stored; from the anchor on downwards the next cue is added. The stored end
// stops at the number of cues.
void KavioVideoItemManager::expandSelectionDown()
{
    const auto anchorItem = lastClickedItem();
    if (indexOfFirstSelectedItem() < 0 || !anchorItem)
        return;
    const std::uint64_t anchor = anchorItem->index();
    const std::uint64_t moving = lastexpandindex_ == 0 ? anchor : lastexpandindex_.load();
    if (moving < anchor)
        deselectItemsInPositionRange(moving - 1, 1);
    else
        selectItemsInPositionRange(moving, 1);
    lastexpandindex_ = std::min<std::uint64_t>(moving + 1, items()->size());
    postSelectionChanged();
}

// Collapses or expands the selected cues together. The given cue's own state decides for the whole
// group, so a mixed selection ends up alike. A given cue that was not selected first becomes the
// selection.
void KavioVideoItemManager::toggleSelectedItemsWithItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (item && !item->isSelected()) {
        selectAsAnchor(item);
        postSelectionChanged();
    }
    // With no cue given there is nothing to expand: the Alt key then collapses every row.
    const bool collapse = !item || !item->isCollapsed();
    const auto app = delegate();
    const bool everyItem = app && app->altPressed();
    for (const auto& other : *items()) {
        // Without the Alt key only the selected cues and the given one change; with neither, no
        // row does.
        if (!everyItem && !other->isSelected() && other != item)
            continue;
        if (collapse)
            other->setIsCollapsed(true);
        else
            other->expand();
    }
    // The rows are laid out in their new state before the view takes its height from them.
    rearrangeItemsWithAnimation(false);
    if (const auto view = outlets_.itemsView.lock())
        view->updateHeight();
}

void KavioVideoItemManager::selectAndScrollToItemAtCueID(const QString& cueID)
{
    // An ID that no cue answers to leaves selection and scroll position alone.
    if (const auto item = itemWithCueID(cueID)) {
        selectItem(item);
        scrollToItem(item);
    }
}

void KavioVideoItemManager::checkIfNeedsToSelectNextItemToPlay()
{
    const auto current = currentItem();
    if (!current)
        return;
    const auto selected = selectedItems();
    // The selection follows the show only while it is empty or rests on the current cue. Another
    // cue, or several, were chosen on purpose and stay selected.
    if (selected.size() > 1 || (selected.size() == 1 && selected.front() != current))
        return;
    if (const auto next = current->nextItemToPlay()) {
        selectItem(next);
        scrollToItem(next);
    }
}

KavioVideoItemList KavioVideoItemManager::itemsWithSelection(bool selected) const
{
    KavioVideoItemList matching;
    // The list is filled by reference and returned right after, so onItemsQueue has to finish this
    // work before it returns. The result keeps list order.
    onItemsQueue([&] {
        for (const auto& item : *items_.load())
            if (item->isSelected() == selected)
                matching.push_back(item);
    });
    return matching;
}

KavioVideoItemList KavioVideoItemManager::selectedItems() const
{
    return itemsWithSelection(true);
}

KavioVideoItemList KavioVideoItemManager::notSelectedItems() const
{
    return itemsWithSelection(false);
}

// Compares the cues' indexes rather than trusting their order in the list. Gives -1 when nothing
// is selected, which stepSelection and the expand methods test for.
long KavioVideoItemManager::indexOfFirstSelectedItem() const
{
    long first = -1;
    for (const auto& item : *items())
        if (item->isSelected() && (first < 0 || long(item->index()) < first))
            first = long(item->index());
    return first;
}

long KavioVideoItemManager::indexOfLastSelectedItem() const
{
    long last = -1;
    for (const auto& item : *items())
        if (item->isSelected())
            last = std::max(last, long(item->index()));
    return last;
}

// --- Lookups ----------------------------------------------------------------------------------

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::itemWithUID(const QString& uid) const
{
    // An empty uid is turned away first, as it could otherwise match a cue whose own uid is empty.
    // The lookups by name and cue ID do the same.
    if (uid.isEmpty())
        return nullptr;
    return firstItemIn(*items(), [&](const auto& item) { return item->uid() == uid; });
}

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::itemInEffect() const
{
    // During a global transition the incoming cue already counts as the one in effect. Without a
    // transition, or when it has no destination, the current cue does.
    const auto transition = isProcessingGlobalTransition() ? currentTransition() : nullptr;
    const auto incoming = transition ? transition->destinationItem() : nullptr;
    return incoming ? incoming : currentItem();
}

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::itemWithIndex(std::uint64_t index) const
{
    return firstItemIn(*items(), [&](const auto& item) { return item->index() == index; });
}

std::shared_ptr<KavioVideoItem> KavioVideoItemManager::itemWithName(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    return firstItemIn(*items(), [&](const auto& item) { return item->cueName() == name; });
}

// A cue's own ID goes before its number: "7" finds the cue with ID "7" wherever it stands, and
// only when there is none the cue with index 7.
std::shared_ptr<KavioVideoItem> KavioVideoItemManager::itemWithCueID(const QString& cueID) const
{
    if (cueID.isEmpty())
        return nullptr;
    const auto list = items();
    if (auto byCueID = firstItemIn(*list, [&](const auto& item) { return item->cueID() == cueID; }))
        return byCueID;
    return firstItemIn(*list, [&](const auto& item) { return QString::number(item->index()) == cueID; });
}

// Gives 0 when the point lies on no row or there is no view; cues count from 1, so 0 is no cue.
std::uint64_t KavioVideoItemManager::itemIndexAtLocation(const QPointF& point) const
{
    const auto view = outlets_.itemsView.lock();
    if (!view)
        return 0;
    for (const auto& item : *items())
        if (view->itemRowContainsPoint(item, point))
            return item->index();
    return 0;
}

bool KavioVideoItemManager::shouldShowColorTags() const
{
    // A colour tag of 0 counts as none; one tagged cue is enough to show the tags.
    const auto list = items();
    return std::any_of(list->begin(), list->end(), [](const auto& item) { return item->colorTag() != 0; });
}

bool KavioVideoItemManager::isCurrentItemIsAvailableForPlayback() const
{
    const auto current = currentItem();
    return current && current->isReady();
}

// --- Moves and drops ----------------------------------------------------------------------------

bool KavioVideoItemManager::moveItemWithUID(const QString& uid, std::uint64_t toIndex)
{
    const auto item = itemWithUID(uid);
    const std::uint64_t from = item ? item->index() : 0;
    // The target is held within the list. The inner maximum keeps the upper bound at 1 for an
    // empty list, because clamp requires that its bounds are not crossed.
    const std::uint64_t to = std::clamp<std::uint64_t>(toIndex, 1, std::max<std::size_t>(items()->size(), 1));
    if (item) {
        onItemsQueue([&] {
            // The cue at the target makes room on the side the moved cue comes from.
            KavioVideoItem::Renumbering moves;
            if (const auto displaced = itemWithIndex(to))
                moves.emplace_back(displaced, from >= to ? to + 1 : to - 1);
            moves.emplace_back(item, to);
            KavioVideoItem::renumber(moves);
        });
    }
    buildItemQueue();
    rearrangeItemsWithAnimation(true);
    setClockAndItemStartTimeAfterJump();
    const auto app = delegate();
    if (item && app) {
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        // Undoing runs this same method with the old position, which registers the way back in
        // turn and so gives the redo.
        app->undoManager().registerUndo(this, [weakSelf, uid, from] {
            if (const auto self = weakSelf.lock())
                self->moveItemWithUID(uid, from);
        });
    }
    if (app)
        app->setHasUnsavedChanges(true);
    return item && from != to;
}

void KavioVideoItemManager::moveItemsWithUIDs(const QStringList& uids, std::uint64_t toIndex)
{
    // One cue, or none, needs no block and takes the plain move.
    if (uids.size() < 2) {
        for (const QString& uid : uids)
            moveItemWithUID(uid, toIndex);
        return;
    }
    // Moved one by one to toIndex + k, a block that a fast pointer carries over several rows
    // lands scattered; it goes in whole instead, at the last place where it still fits.
    const auto list = items();
    QStringList rest;
    for (const auto& item : *list)
        if (!uids.contains(item->uid()))
            rest << item->uid();
    // The block keeps the order in which the uids were given; uids that no cue has are left out,
    // so they take up no place.
    QStringList block;
    for (const QString& uid : uids)
        if (itemWithUID(uid))
            block << uid;
    const std::size_t n = list->size();
    // The last place is where the block's final cue becomes the last of the list: with 10 cues and
    // a block of 3 it is 8, for positions 8, 9 and 10.
    const std::uint64_t at = std::clamp<std::uint64_t>(toIndex, 1, std::max<std::uint64_t>(n - block.size() + 1, 1));
    QStringList order = rest;
    // In a list A B C D E, moving B and D to 3 leaves A C E as the rest; B goes in at offset 2 and
    // D at 3, giving A C B D E.
    for (qsizetype k = 0; k < block.size(); ++k)
        order.insert(qsizetype(at - 1) + k, block[k]);
    reorderItems(order);
}

// Numbers the cues by their place in the given uids, from 1 up. A cue whose uid is not in the
// order keeps its number.
void KavioVideoItemManager::reorderItems(const QStringList& order)
{
    QStringList before;
    for (const auto& item : *items())
        before << item->uid();
    // An unchanged order ends here, so it leaves no undo step and no unsaved mark.
    if (before == order)
        return;
    // One pass over the list: a lookup per uid would cost the square of a long list.
    QHash<QString, std::uint64_t> positions;
    positions.reserve(order.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        positions.insert(order[i], std::uint64_t(i) + 1);
    onItemsQueue([&] {
        KavioVideoItem::Renumbering moves;
        for (const auto& item : *items_.load())
            if (const auto position = positions.constFind(item->uid()); position != positions.constEnd())
                moves.emplace_back(item, *position);
        KavioVideoItem::renumber(moves);
    });
    // So far only the numbers have changed; the list, the rows and the start times follow from
    // them in this order.
    buildItemQueue();
    rearrangeItemsWithAnimation(true);
    setClockAndItemStartTimeAfterJump();
    if (const auto app = delegate()) {
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        // The old order is captured whole, so one undo step takes back the entire move, and
        // running it registers the redo.
        app->undoManager().registerUndo(this, [weakSelf, before] {
            if (const auto self = weakSelf.lock())
                self->reorderItems(before);
        });
        app->setHasUnsavedChanges(true);
    }
}

void KavioVideoItemManager::makeDragMarkerAtLocation(const QPointF& point)
{
    const auto view = outlets_.itemsView.lock();
    onItemsQueue([&] {
        const auto list = items_.load();
        std::shared_ptr<KavioVideoItem> under;
        for (const auto& item : *list) {
            // Each row's mark is cleared in the same pass, so at most the one row under the
            // pointer is marked afterwards.
            if (view)
                view->setDrawsDraggingLocation(item, false);
            if (!under && view && view->itemRowContainsPoint(item, point))
                under = item;
        }
        if (under)
            view->setDrawsDraggingLocation(under, true);
        // Where dropped cues will go: the index of the row under the pointer, or one past the end
        // when there is none, 9 for a list of 8.
        newcueindex_ = under ? under->index() : list->size() + 1;
    });
}

// --- Layout and scrolling -------------------------------------------------------------------------

QPointF KavioVideoItemManager::rearrangeItemsWithAnimation(bool animate)
{
    const auto view = outlets_.itemsView.lock();
    const QPointF end = view ? view->rearrangeItemsWithAnimation(animate) : QPointF();
    // The goto icons are brought up to date after the rows have been laid out, even without a
    // view.
    for (const auto& item : *items())
        item->updateGotoItemIconAndButtonIfNeeded();
    return end;
}

void KavioVideoItemManager::refreshItemsViewWithScrollOption(int option)
{
    if (const auto view = outlets_.itemsView.lock())
        view->refreshItemsViewWithScrollOption(option);
}

void KavioVideoItemManager::scrollToItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (repostToMain([item](KavioVideoItemManager& self) { self.scrollToItem(item); }))
        return;
    const auto view = outlets_.itemsView.lock();
    if (item && view)
        view->scrollToItem(item);
}

void KavioVideoItemManager::scrollUp()
{
    if (repostToMain([](KavioVideoItemManager& self) { self.scrollUp(); }))
        return;
    if (const auto view = outlets_.itemsView.lock())
        view->scrollBy(-kScrollStepPoints);
}

void KavioVideoItemManager::scrollDown()
{
    if (repostToMain([](KavioVideoItemManager& self) { self.scrollDown(); }))
        return;
    if (const auto view = outlets_.itemsView.lock())
        view->scrollBy(kScrollStepPoints);
}

void KavioVideoItemManager::scrollToCurrentItemIfNeeded()
{
    if (repostToMain([](KavioVideoItemManager& self) { self.scrollToCurrentItemIfNeeded(); }))
        return;
    // Acts only when the user has turned automatic scrolling on; scrollToItem passes over a
    // missing current cue.
    if (defaults_.boolForKey(QStringLiteral("autoScrollToCurrentCue")))
        scrollToItem(currentItem());
}

// --- The current cue ----------------------------------------------------------------------------

void KavioVideoItemManager::updateControlsForCurrentItem(const std::shared_ptr<KavioVideoItem>& item)
{
    // Has to run on the main thread; setCurrentItem sees to that. The waveform is handed a null
    // cue too, so it does not go on showing the one before.
    const KavioVideoItemManagerOutlets& o = outlets_;
    if (const auto waveform = o.waveformManager.lock()) {
        waveform->setCurrentItem(item);
        waveform->refreshWaveformView();
    }
    const auto marker = o.markerController.lock();
    if (!item) {
        if (marker)
            marker->setThrottlersEnabled(false);
        return;
    }
    // Only movies and audio get in and out handles.
    if (marker)
        marker->setThrottlersEnabled(item->mediaType() == KavioMediaTypeMovie || item->mediaType() == KavioMediaTypeAudio);
    KavioButtonInterface* const buttons[] = {o.goto10Button, o.goto20Button, o.goto30Button};
    // The buttons stand in the same order as kGotoSeconds, so one index pairs each with its
    // distance. A button for which the cue is too short is disabled.
    for (int i = 0; i < 3; ++i)
        if (buttons[i])
            buttons[i]->setEnabled(gotoFitsDuration(item->itemDuration(), kGotoSeconds[i]));
    const auto player = item->audioPlayer();
    // An empty mapping is not passed on, and deck A keeps the one it has.
    const auto streamers = o.audioStreamersManager.lock();
    if (player && streamers && !player->channelMapping().isEmpty())
        streamers->setChannelMappingA(player->channelMapping());
}

// Makes a cue current, from the main thread or the clock thread; null leaves the show without one.
// The cue is stored first, and the controls, the player update, the scrolling and the feedback
// follow, because they look up the current cue for themselves.
void KavioVideoItemManager::setCurrentItem(const std::shared_ptr<KavioVideoItem>& item)
{
    // A closed movie made current here (a click, a locate) opens at once, its picture a few
    // frames later: the main thread does not wait for the decoder. Jumps and crossovers open
    // their target first (completeJump, startTransitionToItem). The clock thread leaves the
    // open to the main queue (requestOpenPlayersUpdate) and the cue's time-jump report.
    if (item && DispatchQueue::isMainThread()) {
        item->setWantsPlayers(true);
        item->openPlayers();
    }
    // The clock thread calls this: the lock-free cell spares it a wait for the items queue,
    // which the main thread may be keeping busy with a rebuild.
    currentItem_.store(item);
    KLOG_INFO("new current: {}", item ? long(item->index()) : 0L);

    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    // The controls belong to the main thread; the clock thread only hands them the cue.
    const auto updateControls = [weakSelf, item] {
        if (const auto self = weakSelf.lock())
            self->updateControlsForCurrentItem(item);
    };
    if (DispatchQueue::isMainThread())
        updateControls();
    else
        RealTimeThread::postToMain(updateControls);
    // Posted even from the main thread. It looks up the current cue when it runs, so after two
    // quick changes the marker shows the later one.
    RealTimeThread::postToMain([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (const auto inspector = self->outlets_.itemPreferencesController.lock())
            inspector->handlePlayingRelatedOptions();
        // The marker takes over the cue's times first, as the waveform below asks it for its in
        // and out points.
        self->updateMarkerSettingsToCurrentItem();
        const auto marker = self->outlets_.markerController.lock();
        const auto waveform = self->outlets_.waveformManager.lock();
        if (marker && waveform)
            waveform->redrawMinMaxOnWaveformWithMin(marker->inPointForWaveform(), marker->outPointForWaveform());
    });

    // Only with the transport stopped; while playing, the cue's notifications are left as they
    // are.
    if (item && !isPlaying())
        item->allowTimeChangedNotifications();
    requestOpenPlayersUpdate();
    scrollToCurrentItemIfNeeded();
    sendCurrentCueOSCFeedback();
}

void KavioVideoItemManager::updateMarkerSettingsToCurrentItem()
{
    const auto marker = outlets_.markerController.lock();
    if (!marker)
        return;
    const int fps = masterClock_->framerate();
    marker->setIsMixing(false);
    marker->setCompFPS(std::uint64_t(fps));
    if (const auto item = currentItem()) {
        marker->setEnabled(true);
        marker->setCompTime(item->videoDuration());
        marker->setInTime(item->inTimeFramesForDisplay());
        marker->setTransitionStartTime(item->transitionStartTimeFrames());
        // The marker's out point is the last frame that belongs to the range, hence one less. The
        // empty bar follows the same rule: 10 seconds at 25 frames per second end at frame 249.
        marker->setOutTime(item->outTimeFramesForDisplay() - 1);
        marker->setMarkerTime(item->currentPlayhead());
    } else {
        // Without a cue the bar shows an empty 10-second composition.
        marker->setEnabled(false);
        marker->setCompTime(10.0);
        marker->setInTime(0);
        marker->setTransitionStartTime(0);
        marker->setOutTime(std::int64_t(fps) * 10 - 1);
        marker->setMarkerTime(0);
    }
    marker->redrawMarkerView();
}

void KavioVideoItemManager::updateGotoItemUIDs()
{
    for (const auto& item : *items()) {
        // Giving a cue the uid it already has is deliberate: the setter's work is done again for
        // the present list, and the transition is checked after it.
        item->setGotoItemUID(item->gotoItemUID());
        item->updateTransitionOnGotoItemChangeIfNeeded();
    }
}

void KavioVideoItemManager::setGotoOnCurrentToSelected()
{
    const auto current = currentItem();
    const auto inspector = outlets_.itemPreferencesController.lock();
    if (!current || !inspector)
        return;
    // With several cues selected the first in the list becomes the target. The change goes through
    // the inspector, so it can be undone.
    const auto selected = selectedItems();
    if (!selected.empty())
        inspector->undoChangeGotoItem(selected.front()->uid(), current->uid());
}

// The current cue must not be null; both callers below check it. The posted call keeps the cue
// alive but holds the view only weakly.
void KavioVideoItemManager::resetStateViews(const std::shared_ptr<KavioVideoItem>& current, bool updateNextMeter)
{
    const std::weak_ptr<KavioItemsViewInterface> weakView = outlets_.itemsView;
    RealTimeThread::postToMain([weakView, current, updateNextMeter] {
        // The next cue is looked up when the call runs, not when it was posted. Its meter is
        // updated even when the view is gone.
        const auto next = current->nextItemToPlay();
        if (next && updateNextMeter)
            next->updateAudioMeter();
        const auto view = weakView.lock();
        if (!view)
            return;
        view->moveStateViewToOrigin(current);
        if (next) {
            view->setStateViewHidden(next, true);
            view->moveStateViewToOrigin(next);
        }
    });
}

void KavioVideoItemManager::checkIfCurrentCueIsProcessingTransitionAndHandleStateView()
{
    const auto current = currentItem();
    // Acts during any transition of the current cue and leaves the next cue's meter alone; the
    // method below acts outside the transition to the next cue and updates it.
    if (current && current->isProcessingTransition())
        resetStateViews(current, false);
}

void KavioVideoItemManager::checkIfCurrentCueIsNotProcessingTransitionToNextCueAndHandleStateView()
{
    const auto current = currentItem();
    if (current && !current->isProcessingTransitionToNextCueAtCurrentTime())
        resetStateViews(current, true);
}

void KavioVideoItemManager::showInFinderAllSelected()
{
    for (const auto& item : selectedItems())
        item->showInFinder();
}

void KavioVideoItemManager::toggleCollapseExpandCues()
{
    const KavioVideoItemList selected = selectedItems();
    // The first selected cue decides whether the group collapses or expands. With none selected
    // null is passed, and only the Alt key then has an effect.
    toggleSelectedItemsWithItem(selected.empty() ? nullptr : selected.front());
}

void KavioVideoItemManager::setThumbnailTime()
{
    if (const auto current = currentItem())
        current->setAndGenerateThumbnailAtCurrentTime();
}
