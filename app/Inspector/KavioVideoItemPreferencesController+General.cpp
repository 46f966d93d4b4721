// The undoable-edit pattern and the General section: display title, cue ID, loop count,
// colour tag, notes and goto target, with the handlers that show the selected cues' values and
// the goto popup that lists every cue.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Rendering/KavioRenderClock.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioTextField.h"

#include "DispatchQueue.h"
#include "UndoManager.h"

#include <QLabel>

#include <algorithm>
#include <optional>

namespace {

// Spaces and tabs off both ends; line breaks stay.
QString trimmedSpacesAndTabs(const QString& text)
{
    // Narrower than QString::trimmed(), which would also take line breaks off the ends of
    // multi-line notes.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    // Testing against begin covers text that is all blanks: for three spaces begin has reached 3,
    // this loop does not run, and mid(3, 0) gives an empty string.
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The first six UTF-16 units, one fewer when the sixth would split a surrogate pair.
QString cueIDCut(const QString& cueID)
{
    constexpr qsizetype kMaximum = 6;
    if (cueID.size() <= kMaximum)
        return cueID;
    // With five letters followed by an emoji, index 5 holds the high half of the pair, so the cut
    // falls at 5 units and drops the emoji whole.
    const qsizetype length = cueID.at(kMaximum - 1).isHighSurrogate() ? kMaximum - 1 : kMaximum;
    return cueID.left(length);
}

// The value every cue shares, or nothing at the first that differs.
template <typename Value, typename Read>
std::optional<Value> commonValue(const KavioVideoItemList& items, Read read)
{
    // An empty list gives the same answer as differing values, so callers that must tell the two
    // apart test for an empty selection first.
    if (items.empty())
        return std::nullopt;
    const Value first = read(*items.front());
    for (const auto& item : items)
        if (read(*item) != first)
            return std::nullopt;
    return first;
}

}  // namespace

// --- The pattern -------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::applyToSelectedItems(const QString& pluralName,
                                                               const std::function<void(const QString& uid)>& step)
{
    UndoManager* undo = undoManager();
    // Without an undo manager the steps still run; the change is made but can't be undone.
    if (undo)
        undo->beginUndoGrouping();
    // Steps get the uid, not the cue, so the same method can serve undo later, when the cue has to
    // be looked up afresh.
    for (const auto& item : items())
        step(item->uid());
    if (undo) {
        undo->endUndoGrouping();
        // Set after the steps, each of which may have set its singular name through
        // registerInverse; the last name set is the one that stays.
        undo->setActionName(pluralName);
    }
}

void KavioVideoItemPreferencesController::registerInverse(const QString& name,
                                                          std::function<void(KavioVideoItemPreferencesController&)> inverse)
{
    UndoManager* undo = undoManager();
    if (!undo)
        return;
    // Held weakly so that a registered action does not keep the controller alive; once the
    // controller is gone the action does nothing.
    const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
    undo->registerUndo(this, [weakSelf, inverse = std::move(inverse)] {
        if (const auto self = weakSelf.lock())
            inverse(*self);
    });
    // Undo and redo of a change carry the name it was made with: a group of several cues is not
    // renamed to the name of the last cue's step.
    if (!undo->isUndoing() && !undo->isRedoing())
        undo->setActionName(name);
}

std::shared_ptr<KavioVideoItem> KavioVideoItemPreferencesController::itemWithUID(const QString& uid) const
{
    // Null stands for both no manager and no such cue, so each undo step tests the result before
    // it changes anything.
    const auto manager = videoManager();
    return manager ? manager->itemWithUID(uid) : nullptr;
}

// --- Title ---------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeDisplayTitle()
{
    // Read before the loop because each step refreshes the field. With cues titled A and B and C
    // typed, the first step leaves C and B, which differ, so the field is emptied; a second read
    // would give B an empty title.
    const QString title = trimmedSpacesAndTabs(o_.displayTitleField->stringValue());
    // The title can be captured by reference because the steps finish before this method returns.
    // The inverses outlive it and therefore hold copies.
    applyToSelectedItems(QStringLiteral("Change Cue Display Titles"),
                         [this, &title](const QString& uid) { undoChangeDisplayTitle(title, uid); });
}

void KavioVideoItemPreferencesController::undoChangeDisplayTitle(const QString& title, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    const QString old = item->displayTitle();
    markUnsaved();
    item->setDisplayTitle(title);
    // Comes after the setter, as the handler reads the titles back from the selected cues.
    handleTitleField();
    item->refreshTitle();
    giveKeyboardToCueList();
    registerInverse(QStringLiteral("Change Cue Title"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeDisplayTitle(old, uid); });
}

// --- Cue ID --------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeCueID()
{
    const QString cueID = trimmedSpacesAndTabs(o_.cueIDField->stringValue());
    applyToSelectedItems(QStringLiteral("Change Cue IDs"), [this, &cueID](const QString& uid) { undoChangeCueID(cueID, uid); });
}

void KavioVideoItemPreferencesController::undoChangeCueID(const QString& cueID, const QString& uid)
{
    const auto item = itemWithUID(uid);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    const QString old = item->cueID();
    item->setCueID(cueIDCut(cueID));
    markUnsaved();
    handleCueIDField();
    item->refreshTitle();
    // The goto popup labels cues by their cue ID, so its entries are rebuilt once the new ID is in
    // place. That call leaves the ID field alone while it has focus, which is why the field is
    // refreshed separately above.
    videoItemsUpdated(manager->items());
    manager->updateGotoItemUIDs();
    registerInverse(QStringLiteral("Change Cue ID"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeCueID(old, uid); });
    giveKeyboardToCueList();
}

// --- Loop count ----------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeLoopCount()
{
    // Text that is no number (an empty field) reads as 0, which is endless.
    const std::int32_t count = o_.loopCountField->stringValue().toInt();
    applyToSelectedItems(QStringLiteral("Change Loop Counts"), [this, count](const QString& uid) { undoChangeLoopCount(count, uid); });
}

void KavioVideoItemPreferencesController::undoChangeLoopCount(std::int32_t count, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    const std::int32_t old = item->loopCount();
    // An unchanged count neither marks the project unsaved nor registers an inverse; in a group,
    // cues that already have the count are passed over.
    if (count == old)
        return;
    // Zero and negative counts both become endless: -3 is stored as KavioLoopCountEndless, while 1
    // stays 1.
    item->setLoopCount(count < 1 ? KavioLoopCountEndless : count);
    item->validateToggles();
    handleLoopCountField();
    markUnsaved();
    item->displayItemTimes();
    registerInverse(QStringLiteral("Change Loop Count"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeLoopCount(old, uid); });
    giveKeyboardToCueList();
}

// --- Colour tag ----------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::switchColorTags(const KavioColorTagIndicator& indicator)
{
    const std::int32_t tag = indicator.colorTag();
    applyToSelectedItems(QStringLiteral("Change Color Tags"), [this, tag](const QString& uid) { undoChangeColorTag(tag, uid); });
}

void KavioVideoItemPreferencesController::undoChangeColorTag(std::int32_t tag, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    const std::int32_t old = item->colorTag();
    // This cue alone, so that undo gives each cue its own tag back; a new tag marks the project
    // changed, as the record saves it.
    item->handleOwnColorTagSwitchTo(tag);
    // Shows the tag the cue holds after the switch, not the one asked for.
    o_.colorTagView->selectColorTag(item->colorTag());
    o_.displayTitleField->update();
    giveKeyboardToCueList();
    registerInverse(QStringLiteral("Change Color Tag"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeColorTag(old, uid); });
}

// --- Notes ---------------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeNotes()
{
    // Line breaks at either end of the notes survive, as only spaces and tabs are trimmed. The
    // text is read once, so each selected cue gets the same notes.
    const QString notes = trimmedSpacesAndTabs(o_.notesField->stringValue());
    applyToSelectedItems(QStringLiteral("Change Cue Notes"), [this, &notes](const QString& uid) { undoChangeNotes(notes, uid); });
}

void KavioVideoItemPreferencesController::undoChangeNotes(const QString& notes, const QString& uid)
{
    const auto item = itemWithUID(uid);
    if (!item)
        return;
    const QString old = item->cueNotes();
    item->setCueNotes(notes);
    markUnsaved();
    showInField(o_.notesField, notes);
    giveKeyboardToCueList();
    registerInverse(QStringLiteral("Change Cue Notes"),
                    [old, uid](KavioVideoItemPreferencesController& self) { self.undoChangeNotes(old, uid); });
}

// --- Goto target ---------------------------------------------------------------------------------

void KavioVideoItemPreferencesController::changeGotoItem()
{
    const auto item = currentItem();
    if (!item)
        return;
    // An entry without a represented object gives an empty uid, meaning no target. Only the
    // current cue is changed, not the whole selection, so the step is called directly without a
    // group.
    const QVariant target = o_.gotoPopup->representedObjectOfSelectedItem();
    undoChangeGotoItem(target.isValid() ? target.toString() : QString(), item->uid());
}

void KavioVideoItemPreferencesController::undoChangeGotoItem(const QString& targetUID, const QString& itemUID)
{
    const auto item = itemWithUID(itemUID);
    const auto manager = videoManager();
    if (!item || !manager)
        return;
    const QString old = item->gotoItemUID();
    item->setGotoItemUID(targetUID);
    const auto current = manager->currentItem();
    const auto renderClock = manager->renderClock();
    // The test looks at the manager's current cue, which need not be the one edited. The handler
    // holds a shared pointer, so the edited cue lives until the pass completes.
    if (current && renderClock && current->isProcessingTransitionToNextCueAtCurrentTime()) {
        // The running pass still crosses with the old target: the transition changes after it.
        renderClock->addCompletedHandlerForCurrentRenderPass([item] { item->updateTransitionOnGotoItemChangeIfNeeded(); });
    } else {
        item->updateTransitionOnGotoItemChangeIfNeeded();
    }
    // Only going from no target to one switches the goto on. Replacing one target with another
    // leaves both states as they are, so a goto that was switched off stays off.
    if (old.isEmpty() && item->gotoButton().enabled) {
        item->gotoButton().state = 1;
        item->gotoTargetButton().state = 1;
    }
    markUnsaved();
    registerInverse(QStringLiteral("Change Goto Item"),
                    [old, itemUID](KavioVideoItemPreferencesController& self) { self.undoChangeGotoItem(old, itemUID); });
    giveKeyboardToCueList();
}

void KavioVideoItemPreferencesController::videoItemsUpdated(const KavioVideoItemListSnapshot& items)
{
    // The cue list controller rebuilds its order on any thread; the popup is the main thread's.
    if (!DispatchQueue::isMainThread()) {
        // The block may run after the controller is gone, hence the weak pointer; the snapshot is
        // captured by value, so the main thread works on the list this call was given.
        const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
        DispatchQueue::main().async([weakSelf, items] {
            if (const auto self = weakSelf.lock())
                self->videoItemsUpdated(items);
        });
        return;
    }
    KavioPopUpButton* popup = o_.gotoPopup;
    // The first two entries are fixed and stay. Removing from the end means no remaining entry
    // changes its index.
    while (popup->numberOfItems() > 2)
        popup->removeItemAtIndex(popup->numberOfItems() - 1);
    // A null snapshot leaves just the two fixed entries, and the refreshes below still run.
    if (items) {
        std::vector<std::pair<QString, QVariant>> entries;
        entries.reserve(items->size());
        for (const auto& item : *items) {
            // The label is only for display: a cue without an ID is listed by its index, and the
            // uid stored beside it is what identifies the target when the entry is chosen.
            const QString cueID = item->cueID();
            // A label the popup holds already replaces the earlier entry.
            entries.emplace_back(cueID.isEmpty() ? QString::number(long(item->index())) : cueID, item->uid());
        }
        popup->addItemsWithRepresentedObjects(entries);
    }
    // Has to wait until the entries are in, because it finds the current cue and its target by
    // going through them.
    handleGotoPopup();
    // A cue without a cue ID answers to its place: the field shows the place it has now (the
    // field being typed into keeps the operator's text).
    if (!o_.cueIDField->hasFocus())
        handleCueIDField();
}

void KavioVideoItemPreferencesController::handleGotoPopup()
{
    const auto item = currentItem();
    if (!item)
        return;
    KavioPopUpButton* popup = o_.gotoPopup;
    const QString uid = item->uid();
    const QString target = item->gotoItemUID();
    for (int i = 0; i < popup->numberOfItems(); ++i) {
        const QVariant object = popup->itemAtIndex(i).representedObject;
        // Entries that carry no uid keep their enabled state and are not compared with the target.
        if (!object.isValid())
            continue;
        // A cue can't be chosen as its own goto target, so its entry is greyed out.
        if (object.toString() == uid) {
            popup->setItemEnabled(i, false);
            continue;
        }
        // Needed because the entries outlast a change of current cue: the one greyed out for the
        // previous cue has to become available again.
        popup->setItemEnabled(i, true);
        if (object.toString() == target)
            popup->selectItemAtIndex(i);
    }
}

// --- Refresh handlers ----------------------------------------------------------------------------

void KavioVideoItemPreferencesController::handleTitleField()
{
    const KavioVideoItemList selected = items();
    KavioTextField* field = o_.displayTitleField;
    if (selected.size() == 1) {
        const auto& item = selected.front();
        const QString title = item->displayTitle();
        // The default title is passed as the placeholder and the field's own text stays empty, so
        // committing the field untouched stores an empty title, not a copy of the default.
        showInField(field, title, title.isEmpty() ? item->defaultTitle() : QString());
        return;
    }
    // Handled before commonValue, which returns nothing for an empty list too and would make the
    // field show the mixed title with no cue selected.
    if (selected.empty())
        return showInField(field, {});
    if (const auto common = commonValue<QString>(selected, [](const KavioVideoItem& i) { return i.displayTitle(); }))
        showInField(field, *common);
    else
        showInField(field, {}, kKavioMixedTitle);
}

void KavioVideoItemPreferencesController::handleCueIDField()
{
    const KavioVideoItemList selected = items();
    KavioTextField* field = o_.cueIDField;
    if (selected.size() == 1) {
        const auto& item = selected.front();
        const QString cueID = item->cueID();
        // The place is only a placeholder: a cue at index 4 without an ID shows 4, but the field's
        // text is empty, so committing it does not turn the place into a fixed ID.
        if (cueID.isEmpty())
            showInField(field, {}, QString::number(long(item->index())), &placeholderattributesid_);
        else
            showInField(field, cueID);
        return;
    }
    if (selected.empty())
        return showInField(field, {});
    // The test is for a shared value, not for a non-empty one: several cues without an ID agree on
    // the empty string and show an empty field, not the mixed title.
    if (const auto common = commonValue<QString>(selected, [](const KavioVideoItem& i) { return i.cueID(); }))
        showInField(field, *common);
    else
        showInField(field, {}, kKavioMixedTitle);
}

void KavioVideoItemPreferencesController::handleCueNotesField()
{
    const KavioVideoItemList selected = items();
    if (selected.empty())
        return showInField(o_.notesField, {});
    // A single cue needs no case of its own, as it agrees with itself and there is no default text
    // to show in place of empty notes.
    if (const auto common = commonValue<QString>(selected, [](const KavioVideoItem& i) { return i.cueNotes(); }))
        showInField(o_.notesField, *common);
    else
        showInField(o_.notesField, {}, kKavioMixedTitle);
}

void KavioVideoItemPreferencesController::handleLoopCountField()
{
    const KavioVideoItemList selected = items();
    KavioTextField* field = o_.loopCountField;
    const QString endless = QStringLiteral("∞");
    // Only movies and sound loop: a count on a still or a live picture would promise a repeat.
    const bool loops = std::any_of(selected.begin(), selected.end(), [](const auto& i) {
        return i->mediaType() == KavioMediaTypeMovie || i->mediaType() == KavioMediaTypeAudio;
    });
    // One movie or sound among the selected cues is enough to show the count. With nothing
    // selected any_of is false, so field and label are hidden.
    field->setVisible(loops);
    o_.loopCountLabel->setVisible(loops);
    if (selected.empty())
        return showInField(field, {}, endless, &placeholderattributescenter_);

    // Every selected cue is compared, those that can't loop included, so a still with a different
    // count makes a movie's count show as mixed. For an endless cue the sign is a placeholder over
    // empty text; committing that reads as 0, which keeps the cue endless.
    const auto common = commonValue<std::int32_t>(selected, [](const KavioVideoItem& i) { return i.loopCount(); });
    if (!common)
        showInField(field, {}, kKavioMixedTitle);
    else if (*common == KavioLoopCountEndless)
        showInField(field, {}, endless, &placeholderattributescenter_);
    else
        showInField(field, QString::number(*common));
}
