/*
 * Builds a row's menu from top to bottom in one pass: editing entries, toggles, goto target,
 * transcoding for movies and the colour-tag strip. Enabled and checked states are read once, while
 * building, so a finished menu does not follow later changes. The actions run later and reach the
 * cue or the controller through weak pointers, so an open menu keeps neither alive and an entry
 * whose target has gone does nothing.
 */
#include "Views/KavioVideoItemContextMenu.h"

#include "Cue/KavioVideoItem.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"

#include <QMenu>
#include <QWidgetAction>

namespace {

// A toggle entry of the menu: its singular and plural titles, the row button it mirrors and
// the cue's action it runs.
struct ToggleEntry {
    const char* title;
    const char* pluralTitle;  // nullptr: no plural form
    // Read only while the menu is being built; the lambda that outlives the call copies just the
    // action.
    KavioRowButton& button;
    // False for "Normalize Audio", which borrows the sound button's enabled state but is a plain
    // command without a check mark.
    bool showsState;
    std::function<void(KavioVideoItem&)> action;
};

// A toggle's action as the menu item runs it.
std::function<void(KavioVideoItem&)> fromMenu(void (KavioVideoItem::*action)(KavioToggleSender))
{
    return [action](KavioVideoItem& cue) { (cue.*action)(KavioToggleSender::MenuItem); };
}

}  // namespace

std::unique_ptr<QMenu> KavioVideoItemContextMenu::menuForItem(const std::shared_ptr<KavioVideoItem>& cue)
{
    if (!cue)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    const auto controller = cue->manager();
    // Without a controller the count is 0 and playing is false, so Cut and Delete are enabled
    // while Paste is not.
    const long selected = controller ? long(controller->selectedItems().size()) : 0;
    const bool playing = controller && controller->isPlaying();
    const std::weak_ptr<KavioVideoItem> weakSelf = cue;
    // Captures the local menu by reference, so it may be used only during this call. Each item is
    // also the context object of its connection, so the lambda goes when the item is deleted.
    const auto add = [&](const QString& title, bool enabled, std::function<void()> run = {}) {
        // A lone "&" would mark a shortcut letter in a Qt menu.
        QAction* item = menu->addAction(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setEnabled(enabled);
        if (run)
            QObject::connect(item, &QAction::triggered, item, std::move(run));
        return item;
    };

    // Wraps a cue method that takes no arguments. The inner lambda captures by copy because it
    // runs after menuForItem() has returned.
    const auto action = [weakSelf](void (KavioVideoItem::*run)()) {
        return [weakSelf, run] {
            if (const auto cue = weakSelf.lock())
                ((*cue).*run)();
        };
    };
    add(QStringLiteral("Cut"), !playing, action(&KavioVideoItem::cutSelf));
    add(QStringLiteral("Copy"), true, action(&KavioVideoItem::copySelf));
    add(QStringLiteral("Paste"), controller && controller->canPaste(), action(&KavioVideoItem::pasteSelf));
    add(QStringLiteral("Copy Name"), true, action(&KavioVideoItem::copyNameToClipboard));
    add(QStringLiteral("Copy Cue ID"), true, action(&KavioVideoItem::copyCueIDToClipboard));
    add(QStringLiteral("Duplicate"), true, action(&KavioVideoItem::duplicateSelf));
    add(QStringLiteral("Make Seamless Loop"), selected < 2, action(&KavioVideoItem::makeSeamlessLoop));
    add(QStringLiteral("Delete"), !playing, action(&KavioVideoItem::deleteSelf));
    menu->addSeparator();

    if (cue->isFileBased()) {
        // Goes through the controller, not the cue, as it acts on the whole selection; with no
        // controller the weak pointer is empty and the entry does nothing.
        add(QStringLiteral("Show In File Manager..."), true, [controller = std::weak_ptr(controller)] {
            if (const auto c = controller.lock())
                c->showInFinderAllSelected();
        });
        menu->addSeparator();
    }

    using K = KavioVideoItem;
    // The order counts: the loop below places its separators by index.
    const ToggleEntry toggles[] = {
        {"Enable Audio", "Enable Audio on Selected Cues", cue->soundButton(), true, fromMenu(&K::changeAudioOnSelectedItemsFromUI)},
        {"Normalize Audio", "Normalize Audio on Selected Cues", cue->soundButton(), false,
         [](KavioVideoItem& cue) { cue.normalizeAudioOnSelectedItemsFromUI(); }},
        {"Enable Fade-In", "Enable Fade-In on Selected Cues", cue->fadeInButton(), true,
         fromMenu(&K::changeFadeInOnSelectedItemsFromUI)},
        {"Enable Fade-Out", "Enable Fade-Out on Selected Cues", cue->fadeOutButton(), true,
         fromMenu(&K::changeFadeOutOnSelectedItemsFromUI)},
        {"Enable Pause At Beginning", "Enable Pause At Beginning on Selected Cues", cue->pauseAtBeginningButton(), true,
         fromMenu(&K::changePauseAtBeginningOnSelectedItemsFromUI)},
        {"Enable Pause At End", "Enable Pause at End on Selected Cues", cue->pauseAtEndButton(), true,
         fromMenu(&K::changePauseAtEndOnSelectedItemsFromUI)},
        {"Enable Cue Looping", "Enable Cue Looping on Selected Cues", cue->loopButton(), true,
         fromMenu(&K::changeLoopOnSelectedItemsFromUI)},
        {"Enable Transition to Next Cue", "Enable Transition to Next Cue on Selected Cues", cue->transitionButton(), true,
         fromMenu(&K::changeTransitionOnSelectedItemsFromUI)},
        {"Enable Goto", nullptr, cue->gotoButton(), true, fromMenu(&K::changeGotoOnSelectedItemsFromUI)},
    };
    for (size_t i = 0; i < std::size(toggles); ++i) {
        const ToggleEntry& toggle = toggles[i];
        // With three cues selected the first entry reads "Enable Audio on Selected Cues"; "Enable
        // Goto" has no plural and keeps its title.
        const char* title = selected >= 2 && toggle.pluralTitle ? toggle.pluralTitle : toggle.title;
        // The action is copied because the toggles array is gone by the time the entry is clicked.
        std::function<void()> run = [weakSelf, action = toggle.action] {
            if (const auto self = weakSelf.lock())
                action(*self);
        };
        QAction* item = add(QString::fromLatin1(title), bool(toggle.button.enabled), std::move(run));
        if (toggle.showsState) {
            item->setCheckable(true);
            // Only state 1 gives a check mark. setChecked() does not emit triggered(), so setting
            // the mark here does not run the action.
            item->setChecked(int(toggle.button.state) == 1);
        }
        // Closes the pairs for audio, fades, pauses, and looping with transition. "Enable Goto",
        // at index 8, gets no separator, so the goto target entry follows it directly.
        if (i == 1 || i == 3 || i == 5 || i == 7)
            menu->addSeparator();
    }
    add(QStringLiteral("Select & Show Goto Target"), selected < 2 && bool(cue->gotoButton().enabled), [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->selectAndShowGotoTarget();
    });

    if (cue->mediaType() == KavioMediaTypeMovie) {
        menu->addSeparator();
        const auto transcode = [weakSelf](int codec) {
            return [weakSelf, codec] {
                if (const auto self = weakSelf.lock())
                    self->transcodeVideo(codec);
            };
        };
        // The codec tests look at this cue alone, so they count only when at most one cue is
        // selected. A single HAP cue disables both entries, a single ProRes cue just the first.
        add(QStringLiteral("Transcode to ProRes..."), selected > 1 || (!cue->isProRes() && !cue->isHAP()), transcode(10))
            ->setData(10);
        add(QStringLiteral("Transcode to HAP..."), selected > 1 || !cue->isHAP(), transcode(20))->setData(20);
    }
    // Must follow the entries above, as it disables what the menu holds so far; the colour tag is
    // added afterwards and stays usable during a transcode.
    if (controller && controller->isTranscoding())
        for (QAction* item : menu->actions())
            item->setEnabled(false);
    menu->addSeparator();

    auto* strip = new KavioColorTagView;
    strip->setFixedSize(200, 26);
    if (cue->colorTag() != 0)
        strip->selectColorTag(cue->colorTag());
    strip->setTarget([weakSelf](KavioColorTagIndicator& swatch) {
        if (const auto self = weakSelf.lock())
            self->handleColorTagSwitchTo(swatch.colorTag());
    });
    // The menu is the action's parent, and setDefaultWidget() gives the action ownership of the
    // strip, so deleting the menu frees both.
    auto* colorTagItem = new QWidgetAction(menu.get());
    colorTagItem->setText(QStringLiteral("Color Tag"));
    colorTagItem->setDefaultWidget(strip);
    menu->addAction(colorTagItem);
    return menu;
}

