// The NDI and DeckLink format tables, applying a row to an output, the rows a card plays, and
// the undoable format and keyer changes.
#include "Outputs/KavioDeckLinkBrowser.h"
#include "Outputs/KavioDecklinkOutput.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Views/KavioButton.h"
#include "Views/KavioPopUpButton.h"

#include "Log.h"
#include "NotificationCenter.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <algorithm>

namespace {

// These keys are the contract between the two format tables and every reader below. A QVariantMap
// gives an invalid variant for a missing key, which reads as 0 or an empty string, so a key that
// differs between writer and reader fails silently.
const QString kDisplayName = QStringLiteral("displayName");
const QString kTimeValue = QStringLiteral("timeValue");
const QString kTimeScale = QStringLiteral("timeScale");
const QString kFormat = QStringLiteral("format");
const QString kDisplayMode = QStringLiteral("bmdDisplayMode");
const QString kRenderWidth = QStringLiteral("renderWidth");
const QString kRenderHeight = QStringLiteral("renderHeight");
// These hold the display name of the format last chosen per kind. undoChangeOutputFormat writes
// them and selectPreferredFormat reads them.
const QString kLastUsedNDI = QStringLiteral("lastUsedFormat_NDI");
const QString kLastUsedBMD = QStringLiteral("lastUsedFormat_BMD");
const QString kUnavailable = QStringLiteral("Unavailable");

// The display name is the identity of a row: it is what outputs, user defaults and undo steps
// keep, so renaming a row orphans the names already stored. The first exact match wins, and an
// unknown name gives an empty map, which callers test for.
QVariantMap rowNamed(const QVariantList& rows, const QString& name)
{
    for (const QVariant& row : rows)
        if (row.toMap().value(kDisplayName).toString() == name)
            return row.toMap();
    return {};
}

// Sets the rate when the row has both halves of it.
void applyRate(KavioVideoOutputObject& output, const QVariantMap& row)
{
    if (row.contains(kTimeValue) && row.contains(kTimeScale))
        output.setFramerate({row.value(kTimeValue).toLongLong(), row.value(kTimeScale).toInt(), 0});
}

QString keyerTitle(decklink::KeyingMode mode)
{
    // None leaves the switch and shares the final return with any value outside the enum.
    switch (mode) {
    case decklink::KeyingMode::Internal: return QStringLiteral("Internal");
    case decklink::KeyingMode::External: return QStringLiteral("External");
    case decklink::KeyingMode::None: break;
    }
    return QStringLiteral("None");
}

}  // namespace

KavioDeckLinkBrowser& KavioVideoOutputManager::deckLinkBrowser() const
{
    return decklinkBrowser_ ? *decklinkBrowser_ : KavioDeckLinkBrowser::sharedBrowser();
}

// The table is rebuilt on each call because it depends on the bit depth: 8 rows in high bit depth,
// 16 otherwise. The two sets share no names, so "YUV - 30fps" is no longer found once high bit
// depth is on.
QVariantList KavioVideoOutputManager::ndiOutputFormats() const
{
    // The rate is timeValue divided by timeScale, which keeps fractional rates exact: 30000 / 1001
    // is the 29.97 of the title, and 25000 / 1000 is 25.
    static const struct {
        const char* rate;
        int timeValue, timeScale;
    } rates[] = {{"23.98", 24000, 1001}, {"24", 24000, 1000}, {"25", 25000, 1000}, {"29.97", 30000, 1001},
                 {"30", 30000, 1000},    {"50", 50000, 1000}, {"59.94", 60000, 1001}, {"60", 60000, 1000}};
    QVariantList rows;
    const auto family = [&](const char* prefix, const char* format) {
        for (const auto& r : rates)
            rows.append(QVariantMap{{kDisplayName, QStringLiteral("%1 - %2fps").arg(prefix, r.rate)},
                                    {kTimeValue, r.timeValue},
                                    {kTimeScale, r.timeScale},
                                    {kFormat, QString::fromLatin1(format)}});
    };
    if (useHighBitDepthRendering_) {
        family("P216", "p216");
    } else {
        family("YUV", "yuv");
        family("RGBA", "rgba");
    }
    return rows;
}

// Unlike the NDI rows, these carry a picture size, because a card's mode fixes it. Code that reads
// a width or height from a row must therefore know that it has a DeckLink row.
QVariantList KavioVideoOutputManager::decklinkOutputFormats()
{
    QVariantList rows;
    for (const decklink::DisplayMode& mode : decklink::displayModes())
        rows.append(QVariantMap{{kDisplayName, QString::fromLatin1(mode.name)},
                                {kDisplayMode, QVariant::fromValue<uint>(mode.code)},
                                {kTimeValue, qlonglong(mode.timeValue)},
                                {kTimeScale, mode.timeScale},
                                {QStringLiteral("fields"), mode.fields},
                                {kRenderWidth, mode.width},
                                {kRenderHeight, mode.height}});
    return rows;
}

void KavioVideoOutputManager::fallbackToDefaultNDIOutputFormat()
{
    // The title must match one built by ndiOutputFormats under the same bit depth flag. This only
    // moves the selection; applying the format is left to the caller.
    controls_->outputFormatPopup->selectItemWithTitle(useHighBitDepthRendering_ ? QStringLiteral("P216 - 30fps")
                                                                                 : QStringLiteral("YUV - 30fps"));
}

void KavioVideoOutputManager::applyNDIOutputFormatByName(const QString& name, unsigned long screenIndex)
{
    const OutputPtr output = outputAtIndex(screenIndex);
    const QVariantMap row = rowNamed(ndiOutputFormats(), name);
    // Both failures return before any setter runs, so the output keeps its earlier rate, size and
    // conversion.
    if (!output || row.isEmpty()) {
        KLOG_ERROR(":: error, there is no selected NDI output format!");
        return;
    }
    applyRate(*output, row);
    const QString format = row.value(kFormat).toString();
    // Both YUV layouts turn the conversion on and only RGBA turns it off, so switching from "YUV -
    // 25fps" to "RGBA - 25fps" has to clear the flag explicitly.
    if (format == "yuv" || format == "p216")
        output->setConvertToYUV(true);
    else if (format == "rgba")
        output->setConvertToYUV(false);
    output->setVideoOutputFormatString(name);
    // An NDI output always sends pictures of the render size.
    output->changeFrameIfNeeded(QRectF(QPointF(0, 0), renderResolution()));
}

void KavioVideoOutputManager::applyDecklinkOutputFormatByName(const QString& name, unsigned long screenIndex)
{
    const OutputPtr output = outputAtIndex(screenIndex);
    const QVariantMap row = rowNamed(decklinkOutputFormats(), name);
    // An unknown mode name stops here; going on with an empty row would give the output a 0 by 0
    // frame and display mode 0.
    if (!output || row.isEmpty()) {
        KLOG_ERROR(":: error, there is no selected Decklink output format!");
        return;
    }
    // A card sends pictures of its mode's size.
    output->changeFrameIfNeeded(QRectF(0, 0, row.value(kRenderWidth).toDouble(), row.value(kRenderHeight).toDouble()));
    applyRate(*output, row);
    output->setVideoOutputFormatString(name);
    output->setDecklinkFormat(row.value(kDisplayMode).toUInt());
}

std::vector<KavioVideoOutputManager::FormatItem>
KavioVideoOutputManager::supportedDecklinkFormatForDevice(const decklink::DeckLinkDevice& device) const
{
    // The card's descriptions are joined to the table by display mode code, and the result keeps
    // the card's order. A mode that is missing from the table is dropped silently.
    const QVariantList rows = decklinkOutputFormats();
    std::vector<FormatItem> items;
    for (const auto& format : device.playbackVideoFormatDescriptions()) {
        // Only descriptions in these three pixel formats can become items; a mode the card offers
        // solely in another format is not listed.
        if (format.pixelFormat != decklink::kPixelFormatBGRA && format.pixelFormat != decklink::kPixelFormat2vuy
            && format.pixelFormat != decklink::kPixelFormatARGB32)
            continue;
        for (const QVariant& row : rows) {
            const QVariantMap map = row.toMap();
            if (map.value(kDisplayMode).toUInt() == format.displayMode) {
                items.push_back({map.value(kDisplayName).toString(), map});
                break;
            }
        }
    }
    return items;
}

void KavioVideoOutputManager::changeOutputFormat()
{
    // The user's choice goes through the same method that undo replays, so both paths apply, store
    // and register alike. The pop-up must already show the new title.
    undoChangeOutputFormat(controls_->outputFormatPopup->titleOfSelectedItem(), selectedoutput_);
}

// Applies a format and registers its own inverse. Going from "YUV - 30fps" to "RGBA - 25fps"
// registers a step holding the YUV name; when undo runs that step, the call registers the RGBA
// name, which becomes the redo.
void KavioVideoOutputManager::undoChangeOutputFormat(const QString& name, unsigned long screenIndex)
{
    postUnsavedChanges();
    const OutputPtr output = outputAtIndex(screenIndex);
    if (!output)
        return;
    // The old name must be read before the next line overwrites it, or undo would restore the new
    // format.
    const QString old = output->videoOutputFormatString();
    // The name is stored even if the apply step below finds no row for it, so the output still
    // remembers it and the pop-up can show it.
    output->setVideoOutputFormatString(name);
    const auto kind = output->videoOutputType();
    if (kind == KavioVideoOutputTypeNDI) {
        applyNDIOutputFormatByName(name, screenIndex);
        defaults_.setString(name, kLastUsedNDI);
        defaults_.synchronizeSoon();
    } else if (kind == KavioVideoOutputTypeDeckLink) {
        applyDecklinkOutputFormatByName(name, screenIndex);
        defaults_.setString(name, kLastUsedBMD);
        defaults_.synchronizeSoon();
    }
    checkOutputsForBestRenderMethod();
    // The tiles' marks follow the format as the pop-up's does.
    validateOutputs();
    // An undo step may concern an output other than the selected one, so that output is brought
    // forward before its pop-up is refreshed.
    selectScreenAtIndex(screenIndex);
    validateFormatPopupForOutput(output);
    // The step captures the name and index by value, not the output, which is looked up again when
    // the step runs.
    undoManager_->registerUndo(this, [this, old, screenIndex] { undoChangeOutputFormat(old, screenIndex); });
    undoManager_->setActionName("Change Output Format");
}

void KavioVideoOutputManager::changeOutputKeyer()
{
    undoChangeOutputKeyer(controls_->outputKeyerPopup->titleOfSelectedItem(), selectedoutput_);
}

void KavioVideoOutputManager::undoChangeOutputKeyer(const QString& keyer, unsigned long screenIndex)
{
    postUnsavedChanges();
    const OutputPtr output = outputAtIndex(screenIndex);
    // The pop-up shows the output whose keyer changes.
    selectScreenAtIndex(screenIndex);
    KavioPopUpButton* popup = controls_->outputKeyerPopup;
    // By now the pop-up may already show the new keyer, so the previous one comes from the title
    // cached at the last validation or change.
    const QString old = popup->oldItemTitle();
    popup->selectItemWithTitle(keyer);
    // The new title becomes the cached one, so the next change registers the right value to go
    // back to.
    popup->cacheToOldValue();
    if (output)
        output->setDecklinkKeyer(keyer);
    undoManager_->registerUndo(this, [this, old, screenIndex] { undoChangeOutputKeyer(old, screenIndex); });
    undoManager_->setActionName("Change Keyer");
}

// Looks up the rate that the output's stored format name stands for, without changing the output.
// The result is false for other kinds of output, unknown names and a timeValue that is not
// positive. In that last case rate has already been written, so callers must go by the return
// value.
bool KavioVideoOutputManager::rateOfFormatRow(const KavioVideoOutputObject& output, GpuTime& rate) const
{
    const auto kind = output.videoOutputType();
    const QVariantList rows = kind == KavioVideoOutputTypeNDI        ? ndiOutputFormats()
                              : kind == KavioVideoOutputTypeDeckLink ? decklinkOutputFormats()
                                                                     : QVariantList{};
    const QVariantMap row = rowNamed(rows, output.videoOutputFormatString());
    if (!row.contains(kTimeValue) || !row.contains(kTimeScale))
        return false;
    rate = {row.value(kTimeValue).toLongLong(), row.value(kTimeScale).toInt(), 0};
    return rate.timeValue > 0;
}

// Each item carries its whole row as represented object, so later steps can read the size without
// another lookup. A DeckLink kind without a device leaves the pop-up empty.
void KavioVideoOutputManager::fillFormatPopupForKind(std::int32_t kind, const decklink::DeckLinkDevice* device)
{
    KavioPopUpButton* popup = controls_->outputFormatPopup;
    popup->removeAllItems();
    if (kind == KavioVideoOutputTypeNDI) {
        for (const QVariant& row : ndiOutputFormats())
            appendPopUpItem(*popup, row.toMap().value(kDisplayName).toString(), 0, row);
    } else if (device) {
        // Smallest pictures first; a card's own order within one width.
        std::vector<FormatItem> items = supportedDecklinkFormatForDevice(*device);
        // The order matters to selectPreferredFormat, which goes by position: its fallback to the
        // first item means the narrowest format. Widths 1920, 720, 1920 become 720, 1920, 1920,
        // with the two equal ones in card order.
        std::stable_sort(items.begin(), items.end(), [](const FormatItem& a, const FormatItem& b) {
            return a.row.value(kRenderWidth).toInt() < b.row.value(kRenderWidth).toInt();
        });
        for (const FormatItem& item : items)
            appendPopUpItem(*popup, item.title, 0, item.row);
    }
}

// Expects the pop-up to be filled for the same kind already. It only selects; callers decide
// whether to apply the choice.
void KavioVideoOutputManager::selectPreferredFormat(std::int32_t kind)
{
    KavioPopUpButton* popup = controls_->outputFormatPopup;
    const QString last = defaults_.stringForKey(kind == KavioVideoOutputTypeNDI ? kLastUsedNDI : kLastUsedBMD);
    // The remembered name counts only if the pop-up lists it now. With "YUV - 30fps" remembered
    // and high bit depth on, the selection falls through to "P216 - 30fps".
    const bool found = !last.isEmpty() && popup->selectItemWithTitle(last);
    if (found)
        return;
    if (kind == KavioVideoOutputTypeNDI) {
        fallbackToDefaultNDIOutputFormat();
        return;
    }
    // A card takes the last of its formats that fits the render resolution, else its first.
    int fitting = 0;
    // There is no early exit, so a later match replaces an earlier one. At 1920 by 1080, with
    // items of 1280x720, 1920x1080 and 1920x1080, fitting goes 0, 1, 2 and the third is selected.
    for (int i = 0; i < popup->numberOfItems(); ++i) {
        const QVariantMap row = popup->itemAtIndex(i).representedObject.toMap();
        if (QSizeF(row.value(kRenderWidth).toDouble(), row.value(kRenderHeight).toDouble()) == renderResolution())
            fitting = i;
    }
    popup->selectItemAtIndex(fitting);
}

// Replaces the items but chooses none; callers select the output's keyer afterwards.
void KavioVideoOutputManager::fillKeyerPopupForDevice(const decklink::DeckLinkDevice& device)
{
    KavioPopUpButton* keyer = controls_->outputKeyerPopup;
    keyer->removeAllItems();
    for (decklink::KeyingMode mode : device.playbackKeyingModes())
        keyer->addItemWithTitle(keyerTitle(mode));
}

void KavioVideoOutputManager::bindNDIDestination(const OutputPtr& output)
{
    fillFormatPopupForKind(KavioVideoOutputTypeNDI, nullptr);
    selectPreferredFormat(KavioVideoOutputTypeNDI);
    controls_->outputKeyerPopup->removeAllItems();
    // While a project loads, the pick stays in the pop-up only, since applying it would overwrite
    // the format name held by the output. Outside loading it is applied directly, without an undo
    // step.
    if (!isLoadingProject_)
        applyNDIOutputFormatByName(controls_->outputFormatPopup->titleOfSelectedItem(), output->index());
}

void KavioVideoOutputManager::bindDecklinkDestination(const OutputPtr& output,
                                                      const std::shared_ptr<decklink::DeckLinkDevice>& device)
{
    // The device must not be null, as it is dereferenced below for the keying modes.
    output->setDecklinkOutputDevice(device);
    fillFormatPopupForKind(KavioVideoOutputTypeDeckLink, device.get());
    selectPreferredFormat(KavioVideoOutputTypeDeckLink);
    fillKeyerPopupForDevice(*device);
    KavioPopUpButton* keyer = controls_->outputKeyerPopup;
    // The pop-up falls back to the card's first mode when the output's keyer is not offered. Only
    // the pop-up changes; the output keeps its stored keyer.
    if (!keyer->selectItemWithTitle(output->decklinkKeyer()))
        keyer->selectItemAtIndex(0);
    keyer->cacheToOldValue();
    KavioPopUpButton* popup = controls_->outputFormatPopup;
    // A card with no usable formats leaves nothing selected to apply, so the output's format is
    // left alone.
    if (!isLoadingProject_ && popup->numberOfItems() > 0)
        applyDecklinkOutputFormatByName(popup->titleOfSelectedItem(), output->index());
}

namespace {

// The card of a DeckLink output that is online, or nullptr.
std::shared_ptr<decklink::DeckLinkDevice> onlineCardOf(const KavioVideoOutputObject& output)
{
    // Wrong kind, offline, no DeckLink output object and no device all give nullptr, and the
    // validation methods treat them alike.
    if (output.videoOutputType() != KavioVideoOutputTypeDeckLink || !output.isOnline())
        return nullptr;
    const auto deckLink = output.decklinkOutput();
    return deckLink ? deckLink->outputDevice() : nullptr;
}

// The pop-up holds only "Unavailable", selected, and cannot be opened.
void makeUnavailable(KavioPopUpButton& popup)
{
    if (popup.indexOfItemWithTitle(kUnavailable) < 0)
        popup.addItem(kUnavailable, 0);
    popup.selectItemWithTitle(kUnavailable);
    popup.cacheToOldValue();
    popup.setEnabled(false);
}

}  // namespace

void KavioVideoOutputManager::validateFormatPopupForOutput(const OutputPtr& output)
{
    controls_->formatErrorButton->hide();
    KavioPopUpButton* popup = controls_->outputFormatPopup;
    const auto card = output ? onlineCardOf(*output) : nullptr;
    const std::int32_t kind = output ? output->videoOutputType() : KavioVideoOutputTypeScreen;
    // Past this check the output cannot be null, because a null one counts as a screen and has no
    // card. The code below relies on that when it dereferences output.
    if (kind != KavioVideoOutputTypeNDI && !card) {
        popup->removeAllItems();
        makeUnavailable(*popup);
        return;
    }
    // The rows of this output's kind, whichever output the pop-up listed before.
    fillFormatPopupForKind(kind, card.get());
    popup->setEnabled(true);
    const QString format = output->videoOutputFormatString();
    if (format.isEmpty()) {
        // A destination bound while a project loaded has no row yet: it takes the preferred
        // one as an edit of its own, though not while loading or while undo steps replay.
        selectPreferredFormat(kind);
        // The change validates the pop-up again, but by then the output it changes has a name, so
        // the nested call takes the path below and does not repeat this one.
        if (!popup->titleOfSelectedItem().isEmpty() && !isLoadingProject_ && !undoManager_->isUndoing()
            && !undoManager_->isRedoing())
            changeOutputFormat();
        return;
    }
    // A stored name may be absent from the list, for instance a YUV name in high bit depth or a
    // mode this card lacks. It is appended so that the pop-up shows what the output really holds.
    if (popup->indexOfItemWithTitle(format) < 0)
        appendPopUpItem(*popup, format);
    popup->selectItemWithTitle(format);
    popup->cacheToOldValue();
    if (kind != KavioVideoOutputTypeDeckLink)
        return;
    // The row comes from the full table, not the pop-up, because an item appended above was given
    // no row. A name unknown there too reads as 0 by 0 and shows as a mismatch.
    const QVariantMap row = rowNamed(decklinkOutputFormats(), format);
    const QSizeF size(row.value(kRenderWidth).toDouble(), row.value(kRenderHeight).toDouble());
    if (size != renderResolution()) {
        controls_->formatErrorButton->setToolTip(QStringLiteral("Rendering Resolution Mismatch..."));
        controls_->formatErrorButton->show();
    }
}

void KavioVideoOutputManager::validateKeyerPopupForOutput(const OutputPtr& output)
{
    KavioPopUpButton* keyer = controls_->outputKeyerPopup;
    const auto card = output ? onlineCardOf(*output) : nullptr;
    if (card)
        fillKeyerPopupForDevice(*card);
    else
        keyer->removeAllItems();
    // High bit depth pictures go out without a key.
    if (!card || keyer->numberOfItems() <= 1 || useHighBitDepthRendering_) {
        makeUnavailable(*keyer);
        return;
    }
    keyer->setEnabled(true);
    if (!keyer->selectItemWithTitle(output->decklinkKeyer()))
        keyer->selectItemAtIndex(0);
    keyer->cacheToOldValue();
}

// Turns the stored names back into live settings: applying the format name again sets the rate,
// frame size and conversion or display mode that belong to it. The output must not be null.
void KavioVideoOutputManager::restoreFormatOfOutput(const OutputPtr& output)
{
    const QString format = output->videoOutputFormatString();
    if (output->videoOutputType() == KavioVideoOutputTypeNDI) {
        if (!format.isEmpty())
            applyNDIOutputFormatByName(format, output->index());
    } else if (output->videoOutputType() == KavioVideoOutputTypeDeckLink) {
        // The card is found by the output's screen name. If none matches, the output keeps its
        // current device and the format is still applied.
        if (auto device = deckLinkBrowser().deviceWithName(output->screenName()))
            output->setDecklinkOutputDevice(device);
        if (!format.isEmpty())
            applyDecklinkOutputFormatByName(format, output->index());
        output->setDecklinkKeyer(output->decklinkKeyer());
    }
}

// --- Menu validation --------------------------------------------------------------------------------

bool KavioVideoOutputManager::validateFormatItem(const QVariant& representedFormat) const
{
    const OutputPtr output = outputAtIndex(selectedoutput_);
    // Only DeckLink formats are tied to a picture size. NDI rows have none, so comparing them
    // would refuse every one.
    if (!output || output->videoOutputType() != KavioVideoOutputTypeDeckLink)
        return true;
    const QVariantMap row = representedFormat.toMap();
    const QSizeF size = renderResolution();
    // Both sides are narrowed to float and must match exactly in width and height: at 1920 by 1080
    // a 1280 by 720 mode is refused. An item without a row reads as 0 by 0.
    return row.value(kRenderWidth).toFloat() == float(size.width()) &&
           row.value(kRenderHeight).toFloat() == float(size.height());
}
