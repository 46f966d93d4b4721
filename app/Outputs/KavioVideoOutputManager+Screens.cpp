// Destinations: the displays and texture-type outputs of the destination pop-up, finding the
// display a stored destination means, and following displays as they come and go.
#include "Outputs/KavioVideoOutputManager.h"

#include "Outputs/KavioDeckLinkBrowser.h"

#include "Outputs/KavioOutputSetupControls.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"

#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QAction>
#include <QPushButton>

namespace {

// Leaves out displayid, which screenWithNameAndInfo uses only to tell twins apart. Texture-type
// entries carry an empty info and so all compare equal here; their titles have to distinguish
// them.
bool sameIdentity(const KavioScreenInfo& a, const KavioScreenInfo& b)
{
    return a.serial == b.serial && a.vendor == b.vendor && a.model == b.model;
}

std::string pairText(const KavioNameAndInfo& pair)
{
    return QString::asprintf("%s {%u, %u, %u, %u}", pair.title.toUtf8().constData(), pair.info.serial,
                             pair.info.vendor, pair.info.model, pair.info.displayid)
        .toStdString();
}

}  // namespace

// The title doubles as a key when a stored destination is looked up. A display "Side" at 1920 x
// 1080 gives "Side (1920 x 1080)"; once it becomes the main display it gives "Side (Main Display -
// 1920 x 1080)", and a stored title of the first form no longer matches.
QString KavioVideoOutputManager::screenNameForDisplay(const KavioDisplay& display) const
{
    const QSizeF size = display.frame.size();
    if (display.isMain)
        return QString::asprintf("%s (Main Display - %.0f x %.0f)", display.name.toUtf8().constData(), size.width(),
                                 size.height());
    return QString::asprintf("%s (%.0f x %.0f)", display.name.toUtf8().constData(), size.width(), size.height());
}

std::vector<KavioNameAndInfo> KavioVideoOutputManager::screenNamesAndInfo() const
{
    std::vector<KavioNameAndInfo> pairs;
    for (const KavioDisplay& display : displays_->displays()) {
        pairs.push_back({screenNameForDisplay(display), display.info});
        KLOG_DEBUG("screenNamesAndInfo current: {}", pairText(pairs.back()));
    }
    return pairs;
}

// These entries carry an empty info, and applyScreenNameAndInfo recognises them by title alone, so
// the titles here and the ones compared there must stay the same.
std::vector<KavioNameAndInfo> KavioVideoOutputManager::textureTypeOutputNames() const
{
    std::vector<KavioNameAndInfo> names;
    for (const auto& device : deckLinkBrowser().connectedDevices())
        if (device->playbackSupported())
            names.push_back({QString::fromStdString(device->displayName()), {}});
    names.push_back({QStringLiteral("NDI™"), {}});
    names.push_back({kFrameSharingScreenName, {}});
    return names;
}

// Rebuilding also drops the entries addDisconnectedItem appended; refreshScreensList adds them
// back for the outputs that still have no match.
void KavioVideoOutputManager::fillScreenPopup()
{
    KavioPopUpButton* popup = controls_->currentScreenPopup;
    popup->removeAllItems();
    for (const auto& pair : screenNamesAndInfo())
        appendPopUpItem(*popup, pair.title, 0, QVariant::fromValue(pair));
    // The separator is an entry too and holds no destination, so code that walks the pop-up tests
    // canConvert before it reads a pair.
    popup->insertSeparatorItem(popup->numberOfItems());
    for (const auto& pair : textureTypeOutputNames())
        appendPopUpItem(*popup, pair.title, 0, QVariant::fromValue(pair));
}

void KavioVideoOutputManager::buildInitialScreenList()
{
    fillScreenPopup();
}

// Gives the first entry whose stored pair is equal, or -1. The title on show plays no part, so a
// disconnected entry can be found by its plain pair.
int KavioVideoOutputManager::menuItemForScreenWithNameAndInfo(const KavioNameAndInfo& pair) const
{
    const KavioPopUpButton* popup = controls_->currentScreenPopup;
    for (int i = 0; i < popup->numberOfItems(); ++i) {
        const QVariant object = popup->itemAtIndex(i).representedObject;
        if (object.canConvert<KavioNameAndInfo>() && object.value<KavioNameAndInfo>() == pair)
            return i;
    }
    return -1;
}

// Counts pop-up entries, not displays, so the pop-up has to be filled before screenWithNameAndInfo
// relies on the answer. The title includes the resolution, so same-named displays of different
// sizes do not count as twins.
bool KavioVideoOutputManager::hasMultipleDisplaysWithSameNameAndResolution(const QString& title) const
{
    return countOfPopUpItemsWithTitle(*controls_->currentScreenPopup, title) >= 2;
}

// Title and identity must both match. With a unique title that is enough, whatever the displayid:
// a stored id of 5 still finds the display that now has 7. If two entries share the title, the id
// must match as well, so 5 against 7 and 8 finds nothing.
std::optional<KavioDisplay> KavioVideoOutputManager::screenWithNameAndInfo(const KavioNameAndInfo& pair) const
{
    const auto displays = displays_->displays();
    for (const KavioDisplay& display : displays) {
        if (screenNameForDisplay(display) != pair.title || !sameIdentity(display.info, pair.info))
            continue;
        if (!hasMultipleDisplaysWithSameNameAndResolution(pair.title)) {
            KLOG_INFO("found screen!");
            return display;
        }
        if (display.info.displayid == pair.info.displayid) {
            KLOG_INFO("found screen (from multiple)!");
            return display;
        }
    }
    // Texture-type destinations also end here when a caller tries for a display first, so this log
    // alone does not mean that a screen was lost.
    KLOG_INFO("possible error, cannot found screen: {}", pairText(pair));
    KLOG_INFO("=======");
    for (const KavioDisplay& display : displays)
        KLOG_INFO("screenname: {}", screenNameForDisplay(display).toStdString());
    KLOG_INFO("=======");
    return std::nullopt;
}

// Compares the title on show, not the one inside the pair, so an entry listed under its
// disconnected name does not match an output that keeps the plain name.
bool KavioVideoOutputManager::itemMatchesOutput(int position, const KavioVideoOutputObject& output) const
{
    const KavioPopUpButton* popup = controls_->currentScreenPopup;
    const QVariant object = popup->itemAtIndex(position).representedObject;
    return object.canConvert<KavioNameAndInfo>() && popup->itemAtIndex(position).title == output.screenName()
           && sameIdentity(object.value<KavioNameAndInfo>().info, output.screenInfo());
}

// Only the title on show is altered; the pair keeps the plain one. Recording the pair in
// disconnectedScreens_ is what makes undoChangeScreen treat a later choice of this entry as
// offline.
void KavioVideoOutputManager::addDisconnectedItem(const KavioNameAndInfo& pair)
{
    appendPopUpItem(*controls_->currentScreenPopup, disconnectedNameForScreenName(pair.title), 0, QVariant::fromValue(pair));
    disconnectedScreens_.insert(pair);
}

// The order matters: returned destinations leave disconnectedScreens_, the pop-up is rebuilt from
// what is present, and only then is each output matched against the new entries.
void KavioVideoOutputManager::refreshScreensList()
{
    KLOG_INFO("refreshScreensList - so displays probably attached/detached or re-arranged...");
    auto current = screenNamesAndInfo();
    for (const auto& pair : textureTypeOutputNames())
        current.push_back(pair);
    for (const auto& pair : current) {
        if (disconnectedScreens_.erase(pair) > 0)
            KLOG_INFO("previously disconnected screen is available again: {}", pairText(pair));
    }
    fillScreenPopup();
    bool missing = false;
    for (const auto& output : outputObjects_) {
        const KavioNameAndInfo pair{output->screenName(), output->screenInfo()};
        bool found = false;
        for (int i = 0; i < controls_->currentScreenPopup->numberOfItems(); ++i) {
            if (!itemMatchesOutput(i, *output))
                continue;
            found = true;
            // Read before the flag is set below, since only an output that was offline is brought
            // to the front and given its frame again.
            const bool wasOnline = output->isOnline();
            output->setIsOnline(true);
            if (!wasOnline && shouldOutput_.load())
                output->orderFront();
            else
                KLOG_INFO("reconnected: {}", controls_->currentScreenPopup->itemAtIndex(i).title.toStdString());
            if (!wasOnline) {
                if (const auto display = screenWithNameAndInfo(pair))
                    output->changeFrameIfNeeded(display->frame);
                else if (output->videoOutputType() != KavioVideoOutputTypeScreen)
                    applyScreenNameAndInfo(pair, output);
                break;
            }
        }
        // The output keeps its name and info while offline, which lets a later refresh match it
        // again when the destination returns.
        if (!found) {
            KLOG_INFO("add disconnected screen: {}", pair.title.toStdString());
            addDisconnectedItem(pair);
            output->setIsOnline(false);
            output->orderOut();
            missing = true;
        }
    }
    handleHasDisconnectedSreens(missing);
    updateUIAfterScreenSelected();
    if (defaults_.boolForKey("disableDisplayMirroring"))
        disableDisplayMirroring();
    // The first online output can be a different one now, and with it the display that should
    // drive the rendering.
    checkOutputsForBestRenderMethod();
}

void KavioVideoOutputManager::checkHasDisconnectedScreens()
{
    bool any = false;
    for (const auto& output : outputObjects_)
        any = any || !output->isOnline();
    handleHasDisconnectedSreens(any);
}

// The buttons are swapped back only if the normal one is hidden, so a call with false leaves them
// untouched when no destination was missing.
void KavioVideoOutputManager::handleHasDisconnectedSreens(bool hasDisconnected)
{
    if (hasDisconnected) {
        controls_->fullscreenButton->hide();
        controls_->fullscreenErrorButton->show();
    } else if (controls_->fullscreenButton->isHidden()) {
        controls_->fullscreenButton->show();
        controls_->fullscreenErrorButton->hide();
    }
}

// Works as its own inverse: it registers a call to itself with the previous pair, so undo and redo
// both pass through here. The change is made in a block that runs when no render pass is using the
// outputs.
void KavioVideoOutputManager::undoChangeScreen(const KavioNameAndInfo& pair, unsigned long screenIndex)
{
    KLOG_INFO("undochangescreen...");
    executeAndSkipRenderAtTheEndOfTheCurrentRenderPass([this, pair, screenIndex] {
        // Nested calls must not add undo steps of their own. Each way out of the block has to
        // enable registration again, the early return included.
        undoManager_->disableUndoRegistration();
        postUnsavedChanges();
        selectScreenAtIndex(screenIndex);
        OutputPtr output = outputAtIndex(screenIndex);
        if (!output) {
            undoManager_->enableUndoRegistration();
            return;
        }
        // Taken before the setters below overwrite the name and info, as this is what undo goes
        // back to.
        const KavioNameAndInfo old{output->screenName(), output->screenInfo()};
        if (output->isFullscreen())
            output->orderOut();
        output->setScreenInfo(pair.info);
        // A missing destination can still be chosen. The output takes its plain name, so that it
        // matches once the display returns, and a 1920 x 1080 frame in the meantime.
        if (disconnectedScreens_.count(pair)) {
            QString name = pair.title;
            name.remove(" - DISCONNECTED");
            output->setScreenName(name);
            output->setFrame(QRectF(0, 0, 1920, 1080));
            KLOG_INFO("no screen found: {} new frame: {{{{0, 0}}, {{1920, 1080}}}}", name.toStdString());
            output->setIsOnline(false);
        } else {
            output->setScreenName(pair.title);
            output->setIsOnline(true);
            applyScreenNameAndInfo(pair, output);
        }
        updateUIAfterScreenSelected();
        NotificationCenter::defaultCenter().post("KavioRenderSizeChanged");
        checkOutputsForBestRenderMethod();
        undoManager_->enableUndoRegistration();
        // Registered after registration is enabled again, so the whole change makes a single undo
        // step.
        undoManager_->registerUndo(this, [this, old, screenIndex] { undoChangeScreen(old, screenIndex); });
        undoManager_->setActionName("Change Screen");
        checkHasDisconnectedScreens();
    });
}

// The title decides the kind, tested in this order: frame sharing, NDI, a DeckLink device of that
// name with playback, and otherwise a display. The type is set before the destination is bound or
// the frame changed.
void KavioVideoOutputManager::applyScreenNameAndInfo(const KavioNameAndInfo& pair, const OutputPtr& output)
{
    const QSizeF resolution = renderResolution();
    if (pair.title == kFrameSharingScreenName) {
        output->setVideoOutputType(KavioVideoOutputTypeSyphon);
        output->changeFrameIfNeeded(QRectF(QPointF(0, 0), resolution));
    } else if (pair.title == QStringLiteral("NDI™")) {
        output->setVideoOutputType(KavioVideoOutputTypeNDI);
        bindNDIDestination(output);
    } else if (auto device = deckLinkBrowser().deviceWithName(pair.title);
               device && device->playbackSupported()) {
        output->setVideoOutputType(KavioVideoOutputTypeDeckLink);
        bindDecklinkDestination(output, device);
    } else {
        output->setVideoOutputType(KavioVideoOutputTypeScreen);
        KLOG_INFO("screennameandinfo: {}", pairText(pair));
        const auto display = screenWithNameAndInfo(pair);
        // With no matching display the frame becomes an empty rectangle.
        output->changeFrameIfNeeded(display ? display->frame : QRectF());
        KLOG_INFO("screen found: {}", KavioVideoOutputObject::stringFromRect(output->frame()).toStdString());
    }
    // Held back during a load, because loadWithData switches full screen on itself once all the
    // outputs are in place.
    if (!isLoadingProject_ && controls_->fullscreenMenuItem->isChecked() && output->isOnline())
        output->orderFront();
}

// --- Menu validation --------------------------------------------------------------------------------

bool KavioVideoOutputManager::validateDestinationItem(const QString& title) const
{
    // Output 1 sets the rule for the others and is not restricted itself. If it uses NDI, DeckLink
    // devices are refused for output 2 and up; if it uses DeckLink, NDI is refused.
    const OutputPtr first = outputAtIndex(1);
    if (selectedoutput_ < 2 || !first)
        return true;
    switch (first->videoOutputType()) {
    case KavioVideoOutputTypeNDI:
        return deckLinkBrowser().deviceWithName(title) == nullptr;
    case KavioVideoOutputTypeDeckLink:
        return title != QStringLiteral("NDI™");
    default:
        return true;
    }
}
