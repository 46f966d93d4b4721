/*
 * Carries out commands on cues: colour tagging, showing the media file and transcoding the
 * selection. Both tag handlers share one routine and differ only in its targets, the controller's
 * selection or this cue alone. Tagging and transcoding go through the controller and do nothing
 * without one.
 */
#include "Cue/KavioVideoItem.h"

#include "Log.h"
#include "NotificationCenter.h"
#include "Support/KavioFileManager.h"

#include <QGuiApplication>

void KavioVideoItem::handleColorTagSwitchTo(std::int32_t tag)
{
    switchColorTag(tag, false);
}

void KavioVideoItem::handleOwnColorTagSwitchTo(std::int32_t tag)
{
    switchColorTag(tag, true);
}

void KavioVideoItem::switchColorTag(std::int32_t tag, bool ownOnly)
{
    const auto controller = manager();
    if (!controller)
        return;
    const KavioVideoItemListSnapshot items = controller->items();
    const auto untagged = [&items] {
        long count = 0;
        if (items)
            for (const auto& item : *items)
                count += item->colorTag() == 0 ? 1 : 0;
        return count;
    };
    const long total = items ? long(items->size()) : 0;
    const long before = untagged();
    bool changed = false;
    const auto retag = [tag, &changed](KavioVideoItem& item) {
        if (item.colorTag() == tag)
            return;
        item.setColorTag(tag);
        changed = true;
    };
    if (ownOnly)
        retag(*this);
    else
        for (const auto& item : controller->selectedItems())
            retag(*item);
    // The record saves each cue's tag, so a new tag is a change to the project.
    if (changed)
        controller->setHasUnsavedChanges(true);
    // Only a list that starts or ends wholly untagged posts a toggle. Of 5 untagged cues, tagging
    // one gives before 5, after 4 and posts true; clearing it gives after 5 and posts false. Going
    // from 4 to 3 posts nothing, nor does recolouring tag 2 to 3, which leaves the count as it
    // was.
    const long after = untagged();
    if (before == after)
        return;
    if (after == total)
        NotificationCenter::defaultCenter().post(kKavioColorTagsShouldToggleNotification, nullptr,
                                                 {{kKavioColorTagsToggleDesiredStateKey, false}});
    else if (before == total)
        NotificationCenter::defaultCenter().post(kKavioColorTagsShouldToggleNotification, nullptr,
                                                 {{kKavioColorTagsToggleDesiredStateKey, true}});
}

QString KavioVideoItem::resolvedMediaPath() const { return resolvedPathForPath(mediaPath()); }

void KavioVideoItem::showInFinder() const
{
    if (!isFileBased())
        return;
    KavioFileManager::showItem(mediaPath());
}

void KavioVideoItem::transcodeVideo(int codec)
{
    if (const auto controller = manager())
        controller->transcodeSelectedCuesToCodec(codec);
}

// Qt reports the Command key as ControlModifier on macOS. The query asks for the keys held now,
// not those of the last event handled.
bool KavioVideoItem::cmdState() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); }
