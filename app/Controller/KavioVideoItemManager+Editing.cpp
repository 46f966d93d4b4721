/*
 * Edits the cue list by way of saved records: duplicating and loop making create new cues from
 * altered records, and undoing a removal builds the cue again from its archived one. Edits of
 * several cues are bracketed by beginEditGroup and endEditGroup, which share one flag on the
 * manager so that a single undo covers them. Removal is spread over timed steps on the main queue,
 * and its group stays open until the last step. Clipboard commands are passed to the items view,
 * and two read-outs give the current cue's times as text.
 */
#include "Controller/KavioVideoItemManager.h"

#include "Interfaces/KavioAudioStreamersManagerInterface.h"
#include "Cue/KavioVideoItem.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"

#include <algorithm>

namespace {

// Returns copies of the cues' data, so later changes to the selection or the list do not disturb
// them. A record without an index reads as 0 and sorts last.
QList<QVariantMap> recordsByIndexHighestFirst(const KavioVideoItemList& cues)
{
    QList<QVariantMap> records;
    for (const auto& cue : cues)
        records << cue->saveData();
    std::stable_sort(records.begin(), records.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("index")).toULongLong() > b.value(QStringLiteral("index")).toULongLong();
    });
    return records;
}

}  // namespace

// --- Undo groups ------------------------------------------------------------------------------------

bool KavioVideoItemManager::beginEditGroup()
{
    const auto app = delegate();
    // Returns false when a group is already open, so a nested edit joins that group and its
    // endEditGroup leaves the closing to whoever opened it.
    if (!app || undoGroupingStarted())
        return false;
    app->undoManager().beginUndoGrouping();
    setUndoGroupingStarted(true);
    return true;
}

// The flag passed in must be the result of the matching beginEditGroup. The name is set while the
// group is still open; an empty one leaves the action name alone.
void KavioVideoItemManager::endEditGroup(bool opened, const QString& actionName)
{
    const auto app = delegate();
    if (!app || !opened)
        return;
    if (!actionName.isEmpty())
        app->undoManager().setActionName(actionName);
    app->undoManager().endUndoGrouping();
    setUndoGroupingStarted(false);
}

// --- Duplicating ----------------------------------------------------------------------------------

void KavioVideoItemManager::duplicateSelectedItems()
{
    setLastClickedItem(nullptr);
    // From the bottom up, so the places of the cues still to be copied stay valid.
    const QList<QVariantMap> records = recordsByIndexHighestFirst(selectedItems());
    // Must follow the reading of the selection, which would otherwise be empty.
    deselectAllItems();
    const bool opened = beginEditGroup();
    for (QVariantMap record : records) {
        // The uid belongs to the original, so the copy must not carry it.
        record.remove(QStringLiteral("uid"));
        // Places each copy right after its original. With cues 2 and 5 selected, 5 is copied to 6
        // and then 2 to 3; starting with 2 would push the other cue to 6 and leave its record's 5
        // wrong.
        record.insert(QStringLiteral("index"), record.value(QStringLiteral("index")).toULongLong() + 1);
        createItemWithPath(record.value(QStringLiteral("mediaPath")).toString(), record, KavioCreateModeDuplicate);
    }
    endEditGroup(opened, QStringLiteral("Duplicate Cue"));
}

// --- Clipboard ----------------------------------------------------------------------------------

void KavioVideoItemManager::cutSelectedItems()
{
    setLastClickedItem(nullptr);
    // The view does the clipboard work. It is held weakly, so once it is gone only the last
    // clicked cue is reset.
    if (const auto view = outlets_.itemsView.lock())
        view->cut();
}

void KavioVideoItemManager::copySelectedItems()
{
    setLastClickedItem(nullptr);
    if (const auto view = outlets_.itemsView.lock())
        view->copy();
}

void KavioVideoItemManager::pasteSelectedItems()
{
    setLastClickedItem(nullptr);
    if (const auto view = outlets_.itemsView.lock())
        view->paste();
}

void KavioVideoItemManager::makeSeamlessLoopOfItem(const std::shared_ptr<KavioVideoItem>& item)
{
    if (!item)
        return;
    setLastClickedItem(nullptr);
    QVariantMap record = item->saveData();
    deselectAllItems();
    const bool opened = beginEditGroup();
    // The copy crosses back into the original: the pair plays as one endless loop.
    record.remove(QStringLiteral("uid"));
    // A cue at index 4 gets its copy at 5. The way back names the original by uid rather than
    // index, so it still holds when cues move.
    record.insert(QStringLiteral("index"), qulonglong(item->index() + 1));
    record.insert(QStringLiteral("gotoitem"), item->uid());
    record.insert(QStringLiteral("gotoitemstate"), true);
    record.insert(QStringLiteral("transition"), true);
    createItemWithPath(record.value(QStringLiteral("mediaPath")).toString(), record, KavioCreateModeDuplicate);
    endEditGroup(opened, QStringLiteral("Make Seamless Loop"));
}

// --- Removing -------------------------------------------------------------------------------------

void KavioVideoItemManager::removeItems(const KavioVideoItemList& items, std::function<void()> completed)
{
    // Nothing to remove: completed runs at once, with no sheet and no undo group.
    if (items.empty()) {
        if (completed)
            completed();
        return;
    }
    // One cue per step behind the sheet, each step a turn of the event loop so the bar is seen
    // moving; all the cues of one removal come back with one undo.
    loadingSheet_.open(outlets_.window, QStringLiteral("Removing cues…"), int(items.size()));
    // The group stays open across turns of the event loop, so another edit calling beginEditGroup
    // meanwhile gets false and joins it.
    const bool opened = beginEditGroup();
    // Shared by all the queued steps: with three cues it falls 3, 2, 1, 0, and the step that
    // reaches 0 does the closing.
    const auto remaining = std::make_shared<std::size_t>(items.size());
    const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
    for (std::size_t i = 0; i < items.size(); ++i)
        DispatchQueue::main().asyncAfter(double(i) * kRemovalStepSeconds,
                                         [weakSelf, uid = items[i]->uid(), remaining, opened, completed] {
                                             // If the manager is gone the step ends here, and
                                             // completed is not called.
                                             const auto self = weakSelf.lock();
                                             if (!self)
                                                 return;
                                             // A cue that has already left the list is skipped
                                             // inside, yet the count below still falls, so the
                                             // sheet and the group are closed all the same.
                                             self->undoRemoveItemWithUID(uid);
                                             self->loadingSheet_.advance(1);
                                             if (--*remaining > 0)
                                                 return;
                                             self->loadingSheet_.close();
                                             // Closed before completed runs, so edits made there
                                             // do not join this removal's undo.
                                             self->endEditGroup(opened, QStringLiteral("Remove Cue"));
                                             if (completed)
                                                 completed();
                                         });
}

bool KavioVideoItemManager::removeSelectedItems()
{
    KLOG_INFO("removeSelectedItems");
    setLastClickedItem(nullptr);
    const KavioVideoItemList selected = selectedItems();
    removeItems(selected, {});
    // Says whether anything was selected, not that the removal is done: the steps run later.
    return !selected.empty();
}

void KavioVideoItemManager::undoRemoveItemWithUID(const QString& uid)
{
    KLOG_INFO("remove uid: {}", uid.toStdString());
    const auto cue = itemWithUID(uid);
    if (!cue)
        return;
    // A cue whose media is gone keeps the record it came from.
    const QVariantMap record = cue->archiveRecord();
    // Noted now, because the current cue is replaced before the later rewind needs to know.
    const bool wasCurrent = cue == currentItem();
    if (wasCurrent) {
        const auto next = cue->nextItem();
        const auto first = items()->empty() ? nullptr : items()->front();
        // The last cue of the list hands over to the first. For a list of one, that first cue is
        // the one being removed, which the check below catches.
        const auto successor = next ? next : first;
        if (next) {
            // The following cue takes over the removed cue's start time, and its own start and end
            // are then worked out again from it.
            next->setOriginalItemStartSMPTETime(cue->originalItemStartSMPTETime());
            next->setupSMPTEStartAndEndTimes();
        }
        setCurrentItem(successor);
        if (successor)
            successor->markAsCurrent(true);
        // The only cue of the list leaves nothing to be current.
        if (currentItem() == cue)
            setCurrentItem(nullptr);
    }
    // The removed cue lets go of everything it holds; its undo makes a new cue from the record.
    cue->removeResources();
    removeItem(cue);
    // The rewind waits until the old cue is out of the list, and is done only if the current cue
    // was the one removed.
    if (const auto current = currentItem(); wasCurrent && current)
        current->rewind();
    handleItemsUpdatedWithScrollOption(0);
    NotificationCenter::defaultCenter().post(kKavioSelectionChangedNotification);

    if (const auto app = delegate()) {
        const std::weak_ptr<KavioVideoItemManager> weakSelf = weak_from_this();
        // Captures the record and a weak manager, not the cue, so the undo stack keeps neither
        // alive.
        app->undoManager().registerUndo(this, [weakSelf, record] {
            if (const auto self = weakSelf.lock())
                self->restoreItemWithData(record);
        });
        app->undoManager().setActionName(QStringLiteral("Remove Cue"));
    }
}

// --- Read-outs ------------------------------------------------------------------------------------

QString KavioVideoItemManager::smpteTimeLeftOnCurrentItem() const
{
    const QString none = QStringLiteral("-00:00:00:00");
    const auto current = currentItem();
    if (!current)
        return none;
    // When the next cue is about to take over, its time left is reported instead, or the empty
    // reading if none follows.
    if (shouldTriggerNextItem()) {
        const auto next = current->nextItemToPlay();
        return next ? next->timeLeftSMPTE() : none;
    }
    return current->timeLeftSMPTE();
}

QString KavioVideoItemManager::smpteTimeElapsedOnCurrentItem() const
{
    const auto current = currentItem();
    return current ? current->currentTimeSMPTE() : QStringLiteral("00:00:00:00");
}
