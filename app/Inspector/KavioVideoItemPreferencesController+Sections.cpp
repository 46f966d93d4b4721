// The inspector's sections: building them, their collapsed flags, stacking and heights, the
// selection and its predicates, the observers and the helpers every concern shares.

#include "Inspector/KavioVideoItemPreferencesController.h"

#include "Audio/KavioAudioChannelsView.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "Inspector/KavioInspectorNumberFormatter.h"
#include "Inspector/KavioInspectorThumbnailView.h"
#include "Inspector/KavioVideoItemPreferencesViewItem.h"
#include "Interfaces/AppDelegateInterface.h"
#include "Support/KavioFonts.h"
#include "Views/KavioButton.h"
#include "Views/KavioButtonCell.h"
#include "Views/KavioCharLengthFormatter.h"
#include "Views/KavioColorTagIndicator.h"
#include "Views/KavioColorTagView.h"
#include "Views/KavioControlStyle.h"
#include "Interfaces/KavioItemsViewInterface.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioTextField.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTitleBar = 30;

}  // namespace

// Construction is split in two because runAction relies on weak_from_this(), which stays empty
// until a shared_ptr owns the object. Steps that hand out actions therefore run here, on the owned
// controller, and not in the constructor. awakeFromNib dereferences the scroll view and the goto
// popup, so those outlets have to be set by the time it runs.
std::shared_ptr<KavioVideoItemPreferencesController>
KavioVideoItemPreferencesController::create(UserDefaults& defaults, std::weak_ptr<KavioVideoItemManager> videoManager)
{
    std::shared_ptr<KavioVideoItemPreferencesController> controller(
        new KavioVideoItemPreferencesController(defaults, std::move(videoManager)));
    controller->buildInterface();
    controller->connectActions();
    controller->awakeFromNib();
    return controller;
}

KavioVideoItemPreferencesController::KavioVideoItemPreferencesController(UserDefaults& defaults,
                                                                         std::weak_ptr<KavioVideoItemManager> videoManager)
    : defaults_(defaults), videoManager_(std::move(videoManager))
{
}

KavioVideoItemPreferencesController::~KavioVideoItemPreferencesController()
{
    // The observers in loadPreferenceItems are all registered under this pointer, so one call
    // drops them together. A handler that still runs later finds its weak pointer expired and does
    // nothing.
    NotificationCenter::defaultCenter().removeObserver(this);
    // The sections refer to views the stacking view owns; the scroll view is ours until placed.
    prefitems_.clear();
    if (o_.scrollView && !o_.scrollView->parent())
        delete o_.scrollView;
}

void KavioVideoItemPreferencesController::awakeFromNib()
{
    oldmediatype_ = -1;
    const QColor grey = QColor::fromRgbF(0.65f, 0.65f, 0.65f);
    const QFont oblique13 = KavioFonts::font(QStringLiteral("Helvetica-LightOblique"), 13);
    // showInField falls back to this left-aligned style when its caller passes none.
    placeholderattributes_ = {oblique13, grey, Qt::AlignLeft | Qt::AlignVCenter};
    placeholderattributescenter_ = {oblique13, grey, Qt::AlignCenter};
    placeholderattributessmall_ = {KavioFonts::font(QStringLiteral("Helvetica-LightOblique"), 11), grey,
                                   Qt::AlignLeft | Qt::AlignVCenter};
    placeholderattributesid_ = {KavioFonts::font(QStringLiteral("Menlo"), 13), grey, Qt::AlignLeft | Qt::AlignVCenter};
    KavioControlStyle::applyDarkGround(o_.scrollView);
    KavioControlStyle::applyDarkGround(o_.scrollView->viewport());
    // The first goto entry stands for no target.
    o_.gotoPopup->setItemRepresentedObject(0, QVariant());
}

// Builds the sections once, restores their collapsed flags, wires the buttons and subscribes to
// the notifications. The order matters: the items must exist before their flags are stored or
// restored, and the flags are restored before anything observes a collapse.
void KavioVideoItemPreferencesController::loadPreferenceItems()
{
    // A second run would wrap the same content views again and register each observer twice.
    if (loaded_)
        return;
    loaded_ = true;
    KavioVideoItemPreferencesOutlets& o = o_;
    // The table order is the stacking order, first entry on top. A title is more than a label: it
    // is the key of the saved collapsed flag and the argument setSectionHidden and isSectionHidden
    // look up. After a rename the flag saved under the old title is no longer found, and the
    // section starts expanded.
    const std::pair<QWidget*, const char*> sections[] = {
        {o.thumbnailView, "Thumbnail"},
        {o.mediaInfoView, "Media Info"},
        {o.infoView, "General"},
        {o.subtitlesView, "Subtitle / Closed Caption"},
        {o.browserSourceView, "Browser"},
        {o.windowSourceView, "Window"},
        {o.sourceView, "Source"},
        {o.geometryView, "Geometry"},
        {o.colorControlsView, "Color Controls"},
        {o.audioOutputView, "Audio Output"},
        {o.transitionView, "Transition & Fade In/Out"},
    };
    prefitems_.clear();
    for (const auto& [view, title] : sections)
        prefitems_.push_back(std::make_unique<KavioVideoItemPreferencesViewItem>(view, QString::fromUtf8(title)));
    // The sections join hidden, as no cue is selected yet: the first selection shows them, rather
    // than the launch showing (and laying out) each to hide it again.
    o.preferencesView->setShouldDrawThereAreNoItems(true);
    o.preferencesView->setDataSource(this);

    // A value that is not a dictionary counts as absent and is written afresh.
    const QVariant stored = defaults_.objectForKey(kKavioPreferenceItemsStatesKey);
    // On a first launch nothing is stored, so the new items' own flags are written out and the
    // read that follows finds a dictionary.
    if (!stored.isValid() || stored.typeId() != QMetaType::QVariantMap) {
        itemstates_.clear();
        storeItemStates();
    }
    itemstates_ = defaults_.dictionaryForKey(kKavioPreferenceItemsStatesKey);
    // This comes before the collapse observer is added below, so a notification posted by these
    // collapse() and expand() calls does not reach handleItemsCollapsedOrExpanded, which would
    // write the states back while they are still being restored.
    restoreItemStates();

    for (KavioButton* b : {o.inTimeFromPlayheadButton, o.outTimeFromPlayheadButton, o.subtitleStartTimeFromPlayheadButton,
                           o.geometryOptionsButton, o.colorControlsOptionsButton, o.browserReloadURLButton,
                           o.browserInteractButton, o.windowSourceReloadButton, o.refreshListOfCaptionsButton})
        b->setButtonType(KavioButtonType::MomentaryPushIn);
    for (KavioButton* b : {o.geometryScaleLinkButton, o.browserShouldUnloadOnPauseButton, o.windowSourceShouldShowCursor})
        b->setButtonType(KavioButtonType::OnOff);
    o.geometryScaleLinkButton->cell().setShouldTintWhenOnState(false);
    // The collapse handler captures a weak pointer. A strong one held by the notification centre
    // would keep the controller alive, and the destructor that removes the observers would never
    // run.
    const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
    o.geometryOptionsButton->setAction(runAction(&KavioVideoItemPreferencesController::popupGeometryOptions));
    o.geometryScaleLinkButton->setAction(runAction(&KavioVideoItemPreferencesController::changeGeometryScaleLink));
    o.colorControlsOptionsButton->setAction(runAction(&KavioVideoItemPreferencesController::popupColorControlsOptions));

    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, kKavioPreferencesViewItemCollapsedOrExpandedNotification, nullptr,
                       [weakSelf](const Notification& n) {
                           if (const auto self = weakSelf.lock())
                               self->handleItemsCollapsedOrExpanded(static_cast<KavioVideoItemPreferencesViewItem*>(n.object));
                       });

    // The no-tag swatch draws in the inspector's style; a click reaches switchColorTags.
    for (KavioColorTagIndicator* swatch : o.colorTagView->swatches()) {
        if (swatch->colorTag() == 0) {
            swatch->setShouldDrawAsPreferencesItem(true);
            swatch->update();
            break;
        }
    }
    for (QWidget* b : {o.ndiInfoBox, o.deckLinkFormatBox, o.durationBox, o.videoSourceBox, o.pdfPageBox,
                       o.audioOptionsBox, o.audioVolumeBox, o.topOptionsBox, o.bottomOptionsBox, o.gotoBox,
                       o.playbackSpeedBox, o.inOutPointsBox})
        b->setAutoFillBackground(false);

    // Routes a notification to a member function without its payload, so these handlers read the
    // present state for themselves. runAction supplies the weak pointer and the null check.
    const auto observe = [this, &center](const QString& name, void* object, void (KavioVideoItemPreferencesController::*handler)(),
                                         DispatchQueue* queue = nullptr) {
        center.addObserver(this, name, object, [run = runAction(handler)](const Notification&) { run(); }, queue);
    };
    observe(kKavioSelectionChangedNotification, nullptr, &KavioVideoItemPreferencesController::pullCurrentItemData);
    observe(KavioAudioChannelsView::kChannelMappingChanged, o.audioChannelsView,
            &KavioVideoItemPreferencesController::channelRoutingChanged);
    // A cue announces its thumbnail from the thread that made it: the tile takes it on the main
    // thread, where the inspector also ends (a handler run on the maker's thread could hold the
    // inspector's last reference and end its widgets there).
    observe(kKavioCurrentItemThumbnailChangedNotification, nullptr, &KavioVideoItemPreferencesController::thumbnailChanged,
            &DispatchQueue::main());
    observe(kKavioRenderSizeChangedNotification, nullptr, &KavioVideoItemPreferencesController::renderSizeChanged);
    handleGeometryFieldsNumberFormatters();

    cueIDFieldFormatter_ = new KavioCharLengthFormatter(o.cueIDField);
    cueIDFieldFormatter_->setMaximumLength(6);
    o.cueIDField->setValidator(cueIDFieldFormatter_);

    // The observer above reports only later changes of selection, so the fields are filled once
    // here for whatever is selected now.
    pullCurrentItemData();
}

// Refreshes the dictionary from the live items and saves it whole. insert() replaces the flag
// under an existing title, while entries whose title matches no present section stay in the
// dictionary untouched.
void KavioVideoItemPreferencesController::storeItemStates()
{
    for (const auto& item : prefitems_)
        itemstates_.insert(item->title(), item->isCollapsed());
    defaults_.setDictionary(itemstates_, kKavioPreferenceItemsStatesKey);
    defaults_.synchronizeSoon();
}

void KavioVideoItemPreferencesController::restoreItemStates()
{
    KLOG_VERBOSE("_itemstates: {}", QStringList(itemstates_.keys()).join(QStringLiteral(", ")).toStdString());
    for (const auto& item : prefitems_) {
        // A title without a saved flag counts as expanded, so a newly added section opens the
        // first time it appears.
        const bool collapsed = itemstates_.value(item->title(), false).toBool();
        if (collapsed)
            item->collapse();
        else
            item->expand();
    }
}

// Runs after a section was folded or unfolded. With Alt held, the other sections take over the
// toggled one's new state: if "Geometry" has just been collapsed, each section still expanded is
// collapsed too. Either way the stack is laid out again and the flags are saved.
void KavioVideoItemPreferencesController::handleItemsCollapsedOrExpanded(KavioVideoItemPreferencesViewItem* toggled)
{
    // The sender is compared by address before anything is read from it, so a null pointer or an
    // item that belongs to another owner is never dereferenced below.
    const bool isSection = std::any_of(prefitems_.begin(), prefitems_.end(),
                                       [toggled](const auto& item) { return item.get() == toggled; });
    const auto manager = videoManager();
    const auto app = manager ? manager->delegate() : nullptr;
    if (isSection && app && app->altPressed()) {
        for (const auto& item : prefitems_) {
            // Sections already in the wanted state are left alone, which also gives a nested run
            // of this handler, should collapse() or expand() cause one, less to do each time.
            if (item.get() == toggled || item->isCollapsed() == toggled->isCollapsed())
                continue;
            if (toggled->isCollapsed())
                item->collapse();
            else
                item->expand();
        }
    }
    updateHeightOfPreferencesViewWithDisplay(true);
    storeItemStates();
}

// Stacks the visible sections from the top down in the order of prefitems_. y counts upward from
// the bottom edge, so it starts at the full height and drops by each section's height: in a view
// 500 high, sections of 200 and 150 get the origins 300 and 150. The view's height must be current
// beforehand, or the whole stack is shifted.
void KavioVideoItemPreferencesController::rearrangeItems()
{
    KavioVideoItemPreferencesView* view = o_.preferencesView;
    double y = view->height();
    for (const auto& item : prefitems_) {
        QWidget* section = item->view();
        // isHidden() reports the section's own flag, whereas isVisible() would also be false while
        // the window around it is not shown, and the stack would then come out empty.
        if (!section || section->isHidden())
            continue;
        y -= section->height();
        view->setSectionOrigin(section, y);
    }
}

// Recomputes the view's height and then restacks, in that order, because rearrangeItems measures
// from the new height. With display set and the view grown, the scroll position is put back and
// the viewport repainted.
void KavioVideoItemPreferencesController::updateHeightOfPreferencesViewWithDisplay(bool display)
{
    QScrollBar* bar = o_.scrollView->verticalScrollBar();
    const int scrollValue = bar->value();
    const int before = o_.preferencesView->height();
    o_.preferencesView->updateHeight();
    const int after = o_.preferencesView->height();
    rearrangeItems();
    // Laid out y-up, a growth moves the visible origin up by as much; with y down the sections
    // stay where they were from the top, so the same scroll value keeps them in view.
    if (display && after > before) {
        bar->setValue(scrollValue);
        o_.scrollView->viewport()->update();
    }
}

// Gives a section's content view a new height and passes the difference on to the section around
// it, then lays out the stack. For example, content going from 130 to 170 makes a delta of 40, and
// a section of 160 becomes 200. A view that is no section's content is still resized, only without
// the collapse handling.
void KavioVideoItemPreferencesController::makeHeightTo(double height, QWidget* view)
{
    if (!view)
        return;
    const double delta = height - view->height();
    // Differences of up to half a pixel are dropped, so repeated refreshes with an unchanged
    // height cost no layout: 170.4 asked of a view 170 high gives 0.4 and returns.
    if (delta >= -0.5 && delta <= 0.5)
        return;
    KLOG_VERBOSE("heightdelta: {}", delta);
    KavioVideoItemPreferencesViewItem* item = preferenceItemForView(view);
    // The new section height is the present one plus the delta, which would come out wrong if
    // taken from a collapsed section. It is therefore expanded for the resize and collapsed again
    // afterwards, leaving the user's choice as it was.
    const bool wasCollapsed = item && item->isCollapsed();
    if (wasCollapsed) {
        KLOG_VERBOSE("prefviewitem is collapsed at makeHeightTo:");
        item->expand();
    }
    // The section grows by the change; the content keeps its distance to the title bar.
    if (QWidget* section = view->parentWidget())
        section->resize(section->width(), int(std::lround(section->height() + delta)));
    view->resize(view->width(), int(std::lround(height)));
    if (wasCollapsed)
        item->collapse();
    updateHeightOfPreferencesViewWithDisplay(false);
}

// Finds the section by the identity of its content view, not of the outer section widget. Null
// means the view is not a section's content, which makeHeightTo allows for.
KavioVideoItemPreferencesViewItem* KavioVideoItemPreferencesController::preferenceItemForView(const QWidget* view) const
{
    for (const auto& item : prefitems_)
        if (item->contentView() == view)
            return item.get();
    return nullptr;
}

// Titles are compared exactly, including case and punctuation. Callers have to expect null for an
// unknown title.
KavioVideoItemPreferencesViewItem* KavioVideoItemPreferencesController::preferenceItemWithTitle(const QString& title) const
{
    for (const auto& item : prefitems_)
        if (item->title() == title)
            return item.get();
    return nullptr;
}

// Changes the visibility flag only and ignores an unknown title. The other sections close the gap,
// or make room, when rearrangeItems next runs and skips what is hidden.
void KavioVideoItemPreferencesController::setSectionHidden(const QString& title, bool hidden)
{
    if (KavioVideoItemPreferencesViewItem* item = preferenceItemWithTitle(title); item && item->view())
        item->view()->setHidden(hidden);
}

bool KavioVideoItemPreferencesController::isSectionHidden(const QString& title) const
{
    const KavioVideoItemPreferencesViewItem* item = preferenceItemWithTitle(title);
    // An unknown title or a section without a view counts as hidden, so a caller never treats it
    // as being on screen.
    return !item || !item->view() || item->view()->isHidden();
}

// Places a box by the distance of its bottom edge from the parent's bottom, converted to Qt's
// downward y. In a parent 170 high, a box 26 high with y 54 gets its top at 170 - 54 - 26 = 90.
// The parent's height is read at the time of the call, so resize the parent first; the box does
// not follow a later change.
void KavioVideoItemPreferencesController::placeBox(QWidget* box, double y)
{
    const QWidget* parent = box->parentWidget();
    const int height = parent ? parent->height() : 0;
    box->move(box->x(), int(std::lround(height - y - box->height())));
}

// Takes the image from the current cue and not from the sender, so an announcement by an
// unselected cue merely sets the shown image again. Without a selection the tile is cleared.
void KavioVideoItemPreferencesController::thumbnailChanged()
{
    const auto item = currentItem();
    o_.theThumbnailView->setCGImage(item ? item->thumbnailImage() : nullptr);
}

// The menu entries mirror the two playhead buttons, so whatever enables or disables a button also
// decides its menu entry. Other actions are always allowed.
bool KavioVideoItemPreferencesController::validateUserInterfaceItem(KavioInspectorMenuAction action) const
{
    switch (action) {
    case KavioInspectorMenuAction::SetInTimeOnCurrentCue:
        return o_.inTimeFromPlayheadButton->isEnabled();
    case KavioInspectorMenuAction::SetOutTimeOnCurrentCue:
        return o_.outTimeFromPlayheadButton->isEnabled();
    case KavioInspectorMenuAction::Other:
        break;
    }
    return true;
}

// --- Selection -----------------------------------------------------------------------------------

KavioVideoItemList KavioVideoItemPreferencesController::items() const
{
    // The selection is asked of the manager on each call and never cached here. A manager that is
    // gone looks the same as an empty selection.
    const auto manager = videoManager();
    return manager ? manager->selectedItems() : KavioVideoItemList{};
}

std::shared_ptr<KavioVideoItem> KavioVideoItemPreferencesController::currentItem() const
{
    // The first selected cue stands for the selection wherever a single value is needed. The
    // result is null when nothing is selected.
    const KavioVideoItemList selected = items();
    return selected.empty() ? nullptr : selected.front();
}

bool KavioVideoItemPreferencesController::hasMultipleItems() const
{
    return items().size() > 1;
}

namespace {

// Like std::all_of, this is true for an empty list, so a predicate that needs at least one cue
// tests for emptiness itself. Entries are dereferenced and must not be null.
template <typename Predicate>
bool allOf(const KavioVideoItemList& selected, Predicate predicate)
{
    return std::all_of(selected.begin(), selected.end(), [&](const auto& item) { return predicate(*item); });
}

}  // namespace

bool KavioVideoItemPreferencesController::matchingMediaTypeOnSelectedItems() const
{
    // The list is kept in a local because the lambda refers to its first element while the list is
    // being walked. No selection counts as matching.
    const KavioVideoItemList selected = items();
    return selected.empty() || allOf(selected, [&](const KavioVideoItem& i) { return i.mediaType() == selected.front()->mediaType(); });
}

bool KavioVideoItemPreferencesController::audioSupportedOnSelectedItems() const
{
    const KavioVideoItemList selected = items();
    return !selected.empty() && allOf(selected, [](const KavioVideoItem& i) { return i.hasAudioChannels(); });
}

bool KavioVideoItemPreferencesController::browserSourceSettingsSupportedOnSelectedItems() const
{
    // Without an emptiness test, this and the window predicate below answer true when nothing is
    // selected, unlike the audio and source predicates.
    return allOf(items(), [](const KavioVideoItem& i) { return i.mediaType() == KavioMediaTypeBrowser; });
}

bool KavioVideoItemPreferencesController::windowSourceSettingsSupportedOnSelectedItems() const
{
    return allOf(items(), [](const KavioVideoItem& i) { return i.mediaType() == KavioMediaTypeWindow; });
}

bool KavioVideoItemPreferencesController::sourceSettingsSupportedOnSelectedItems() const
{
    // Defined by exclusion: any media type other than movie and audio has source settings. The
    // popup predicate below is narrower and names the three types it accepts.
    const KavioVideoItemList selected = items();
    return !selected.empty() && allOf(selected, [](const KavioVideoItem& i) {
        return i.mediaType() != KavioMediaTypeMovie && i.mediaType() != KavioMediaTypeAudio;
    });
}

bool KavioVideoItemPreferencesController::sourcePopupSupportedOnSelectedItems() const
{
    // The cues need not share one type: a camera cue and an NDI cue together pass.
    // refreshSourcePopup deals with that case by disabling the popup.
    const KavioVideoItemList selected = items();
    return !selected.empty() && allOf(selected, [](const KavioVideoItem& i) {
        return i.mediaType() == KavioMediaTypeCamera || i.mediaType() == KavioMediaTypeSyphon ||
               i.mediaType() == KavioMediaTypeNDI;
    });
}

bool KavioVideoItemPreferencesController::decklinkSettingsSupportedOnSelectedItems() const
{
    const KavioVideoItemList selected = items();
    return !selected.empty() && allOf(selected, [](const KavioVideoItem& i) { return i.isDeckLinkDevice(); });
}

bool KavioVideoItemPreferencesController::pdfPageSupportedOnSelectedItems() const
{
    const KavioVideoItemList selected = items();
    return !selected.empty() && allOf(selected, [](const KavioVideoItem& i) { return i.isPDF(); });
}

// --- Shared helpers ----------------------------------------------------------------------------

std::function<void()> KavioVideoItemPreferencesController::runAction(void (KavioVideoItemPreferencesController::*action)())
{
    // Call this only once a shared_ptr owns the controller, as otherwise the weak pointer is empty
    // and the action never does anything. While an action runs, the locked pointer keeps the
    // controller alive, even if the action drops the last other reference.
    const std::weak_ptr<KavioVideoItemPreferencesController> weakSelf = weak_from_this();
    return [weakSelf, action] {
        if (const auto self = weakSelf.lock())
            (self.get()->*action)();
    };
}

// The pointer is borrowed from the application delegate and is null when the manager or the
// delegate is gone, so callers must test it.
UndoManager* KavioVideoItemPreferencesController::undoManager() const
{
    const auto manager = videoManager();
    const auto app = manager ? manager->delegate() : nullptr;
    return app ? &app->undoManager() : nullptr;
}

// Moves the focus from an inspector field to the cue list. The list is known only through an
// interface, hence the cast to QWidget, which also yields null when there is no list. In that case
// the focus is merely cleared, and only if it lies inside the inspector, so a widget elsewhere
// keeps its own.
void KavioVideoItemPreferencesController::giveKeyboardToCueList() const
{
    const auto manager = videoManager();
    const auto list = manager ? manager->outlets().itemsView.lock() : nullptr;
    if (auto* widget = dynamic_cast<QWidget*>(list.get()))
        widget->setFocus(Qt::OtherFocusReason);
    else if (QWidget* focused = o_.scrollView->focusWidget(); focused && o_.scrollView->isAncestorOf(focused))
        focused->clearFocus();
}

void KavioVideoItemPreferencesController::markUnsaved() const
{
    if (const auto manager = videoManager())
        manager->setHasUnsavedChanges(true);
}

void KavioVideoItemPreferencesController::showInField(KavioTextField* field, const QString& text,
                                                      const QString& placeholder, const KavioPlaceholderStyle* style) const
{
    field->setStringValue(text);
    const KavioPlaceholderStyle& look = style ? *style : placeholderattributes_;
    field->setPlaceholder(placeholder, look.font, look.color, look.alignment);
}

KavioInspectorNumberFormatter* KavioVideoItemPreferencesController::numberFormatter(KavioTextField* field)
{
    // validator() returns a const pointer, so the const is cast away to hand out a formatter that
    // can be configured. A field with no validator, or one of another kind, gives null.
    return dynamic_cast<KavioInspectorNumberFormatter*>(const_cast<QValidator*>(field->validator()));
}

// Reads a field as a number. If the text does not parse, or the field has no number formatter, the
// field's old title is put back and the result is empty, so the caller only has to return.
std::optional<double> KavioVideoItemPreferencesController::typedNumber(KavioTextField* field) const
{
    const KavioInspectorNumberFormatter* formatter = numberFormatter(field);
    const auto value = formatter ? formatter->valueOf(field->stringValue()) : std::nullopt;
    if (!value)
        field->setStringValue(field->oldTitle());
    return value;
}
