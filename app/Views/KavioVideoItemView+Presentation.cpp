// The row's subviews and how each group of the cue's state is shown on them.

#include "Views/KavioVideoItemView.h"

#include "Audio/QVTAudioMeteringView.h"
#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "NotificationCenter.h"
#include "Support/KavioFonts.h"
#include "Views/KavioBoxView.h"
#include "Views/KavioButton.h"
#include "Views/KavioColorTagButton.h"
#include "Views/KavioControlStyle.h"
#include "Views/KavioGotoTextButton.h"
#include "Views/KavioImageView.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioScrollView.h"
#include "Views/KavioThumbnailView.h"
#include "Views/KavioVideoItemStateView.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace {

constexpr int kColorTagColumn = 21;
constexpr int kTypeColumn = 25;
// The list is 300 wide: right of the thumbnail, eight toggles and the goto target label have to
// fit left of the overlay scroller.
constexpr int kToggleWidth = 17;
constexpr int kToggleHeight = 20;
constexpr int kGotoLabelWidth = 24;
constexpr int kTogglesX = 114;
// The name line spares the meter at most this much: its bars end 64 points from its left edge for
// most channel counts, 80 for 10; a meter of more than 20 channels shows the first 20.
constexpr int kMeterMaxWidth = 80;
constexpr int kMeterMargin = 4;
// The meter stands on the name line, open or collapsed: the lines below are as wide as the
// toggles and the times need.
constexpr int kMeterY = 4;
constexpr int kMeterHeight = 22;
constexpr int kTimeFontSize = 11;

QColor currentBlue() { return QColor::fromRgbF(0.0f, 0.656f, 0.929f); }
QColor idleGrey() { return QColor::fromRgbF(0.65f, 0.65f, 0.65f); }
QColor warningYellow() { return QColor::fromRgbF(0.98f, 0.822f, 0.0f); }

// The name: a title longer than the field ends in an ellipsis instead of a sliced letter.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

template <typename Label = QLabel>
QLabel* makeLabel(QWidget* row, double pixelSize)
{
    auto* label = new Label(row);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFont(KavioFonts::font(QStringLiteral("Helvetica Neue Light"), pixelSize));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, idleGrey());
    label->setPalette(p);
    return label;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// The width a time field needs for its longest text.
int timeWidth(const QLabel* field, const QString& longest)
{
    return QFontMetrics(field->font()).horizontalAdvance(longest) + 2;
}

void present(KavioButton* button, const KavioRowButton& model)
{
    button->setState(model.state);
    button->setEnabled(model.enabled);
    if (const QString title = model.title; !title.isEmpty())
        button->setTitle(title);
    if (const QString image = model.imageName; !image.isEmpty() && image != button->imageName())
        button->setImageName(image);
    button->setToolTip(model.toolTip);
}

using RowButtonOf = KavioRowButton& (KavioVideoItem::*)();
using ToggleAction = void (KavioVideoItem::*)(KavioToggleSender);

}  // namespace

QImage KavioVideoItemView::mediaTypeIcon(int mediaType)
{
    QString name;
    switch (mediaType) {
    case KavioMediaTypeMovie: name = QStringLiteral("kavio_movie"); break;
    case KavioMediaTypeCamera: name = QStringLiteral("kavio_camera"); break;
    case KavioMediaTypeSyphon: name = QStringLiteral("kavio_syphon"); break;
    case KavioMediaTypeNDI: name = QStringLiteral("kavio_ndi"); break;
    case KavioMediaTypeStill: name = QStringLiteral("kavio_still"); break;
    case KavioMediaTypeBrowser: name = QStringLiteral("kavio_browser"); break;
    case KavioMediaTypeWindow: name = QStringLiteral("kavio_window"); break;
    case KavioMediaTypeAudio: name = QStringLiteral("kavio_audio"); break;
    default: return {};
    }
    return KavioControlStyle::templateImage(name);
}

void KavioVideoItemView::buildSubviews()
{
    const auto item = videoItem();
    if (!item || hasSubviews())
        return;
    stateView = new KavioVideoItemStateView(this);
    thumbnailView = new KavioThumbnailView(this);
    nameField = makeLabel<ElidingLabel>(this, 14);
    indexField = makeLabel(this, 14);
    indexField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    mediaTypeIconField = new KavioImageView(this);
    mediaTypeIconField->setAttribute(Qt::WA_TransparentForMouseEvents);
    colorTagButton = new KavioColorTagButton(this);
    openButton = new KavioButton(this);
    errorButton = new KavioButton(this);
    togglesBox = new KavioBoxView(this);
    const std::weak_ptr<KavioVideoItem> weakItem = item;
    const QPointer<KavioVideoItemView> self(this);
    const auto toggle = [&](KavioButton*& button, const QString& title, RowButtonOf model, ToggleAction action) {
        button = new KavioButton(this);
        button->setButtonType(KavioButtonType::OnOff);
        button->setTitle(title);
        KavioButton* clicked = button;
        button->setAction([weakItem, self, clicked, model, action] {
            const auto cue = weakItem.lock();
            if (!cue)
                return;
            {
                KavioVideoItem::KavioCueChangeBatch batch(*cue);
                // The button has flipped; the cue's model takes its state before the action reads
                // it. A disabled toggle refuses the click.
                KavioRowButton& state = ((*cue).*model)();
                if (state.enabled)
                    state.state = clicked->state();
                ((*cue).*action)(KavioToggleSender::Button);
            }
            // The row shows what the cue decided, also when it refused.
            if (self)
                self->presentToggles(*cue);
        });
    };
    using I = KavioVideoItem;
    toggle(soundButton, QStringLiteral("S"), &I::soundButton, &I::changeAudioOnSelectedItemsFromUI);
    toggle(fadeInButton, QStringLiteral("FI"), &I::fadeInButton, &I::changeFadeInOnSelectedItemsFromUI);
    toggle(fadeOutButton, QStringLiteral("FO"), &I::fadeOutButton, &I::changeFadeOutOnSelectedItemsFromUI);
    toggle(pauseAtBeginningButton, QStringLiteral("PB"), &I::pauseAtBeginningButton,
           &I::changePauseAtBeginningOnSelectedItemsFromUI);
    toggle(pauseAtEndButton, QStringLiteral("PE"), &I::pauseAtEndButton, &I::changePauseAtEndOnSelectedItemsFromUI);
    toggle(loopButton, QStringLiteral("L"), &I::loopButton, &I::changeLoopOnSelectedItemsFromUI);
    toggle(transitionButton, QStringLiteral("T"), &I::transitionButton, &I::changeTransitionOnSelectedItemsFromUI);
    toggle(gotoButton, QStringLiteral("G"), &I::gotoButton, &I::changeGotoOnSelectedItemsFromUI);
    gotoTargetButton = new KavioGotoTextButton(this);
    gotoTargetButton->setButtonType(KavioButtonType::OnOff);
    loopCountField = makeLabel(this, kTimeFontSize);
    startTimeField = makeLabel(this, kTimeFontSize);
    endTimeLabel = makeLabel(this, kTimeFontSize);
    endTimeField = makeLabel(this, kTimeFontSize);
    collapseExpandButton = new KavioButton(this);
    collapseExpandButton->setButtonType(KavioButtonType::MomentaryPushIn);
    collapseExpandButton->setAction([weakItem] {
        if (const auto cue = weakItem.lock())
            cue->toggleCollapse();
    });
    auto* meter = new QVTAudioMeteringView(this);
    meter->setAttribute(Qt::WA_TransparentForMouseEvents);  // its empty left part lies over the row
    meter->hide();
    audioMeterView = meter;
    audioMeterWidget = meter;

    openButton->setButtonType(KavioButtonType::MomentaryPushIn);
    openButton->setTitle(QStringLiteral("…"));
    openButton->setToolTip(QStringLiteral("Replace Media"));
    errorButton->setButtonType(KavioButtonType::MomentaryPushIn);
    errorButton->setTitle(QStringLiteral("!"));
    errorButton->cell().setDrawColor(warningYellow());
    for (KavioButton* replace : {openButton, errorButton})
        replace->setAction([weakItem] {
            if (const auto cue = weakItem.lock())
                cue->replaceMedia();
        });
    colorTagButton->setAction([weakItem] {
        const auto cue = weakItem.lock();
        if (const auto controller = cue ? std::dynamic_pointer_cast<KavioVideoItemManager>(cue->manager()) : nullptr)
            controller->selectItemsByColorTag(cue->colorTag());
    });
    // The list is one stop for the keyboard and keeps its keys: a row's buttons are for the pointer.
    for (KavioButton* button : findChildren<KavioButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    // The meter's levels show on the interface tick, which is posted on the main thread.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("KavioUpdateUI"), nullptr,
                                                    [self](const Notification&) {
                                                        if (self)
                                                            self->showMeterLevels();
                                                    });
    redraw(~KavioCueChanges(0));
}

void KavioVideoItemView::redraw(KavioCueChanges changes)
{
    const auto item = videoItem();
    if (!item)
        return;
    const auto has = [changes](KavioCueChange change) { return (changes & KavioCueChanges(change)) != 0; };
    // The height is the row's own, with or without subviews: the list stacks rows by it.
    if (has(KavioCueChange::Collapse))
        presentCollapse(*item);
    if (!hasSubviews())
        return;
    // The indicator slides every frame of a transition: when nothing else of the looks changed,
    // only the indicator moves.
    const LooksKey looks{item->isCurrent(), item->showsCueTypes(), item->colorTagsShown(), item->isIndexHiddenForDrag(),
                         item->colorTag()};
    if (changes == KavioCueChanges(KavioCueChange::Looks) && looks == shownLooks_) {
        presentIndicator(*item);
        return;
    }
    shownLooks_ = looks;
    if (has(KavioCueChange::Identity) || has(KavioCueChange::Looks))
        presentIdentity(*item);
    if (has(KavioCueChange::Toggles) || has(KavioCueChange::Looks))
        presentToggles(*item);
    if (has(KavioCueChange::Timing))
        presentTimes(*item);
    if (has(KavioCueChange::Missing) || has(KavioCueChange::Toggles))
        presentMissing(*item);
    if (has(KavioCueChange::Audio) || has(KavioCueChange::Missing))
        presentMeter(*item);
    if (has(KavioCueChange::Thumbnail))
        presentThumbnail(*item);
    if (has(KavioCueChange::Looks) || has(KavioCueChange::Identity))
        presentIndicator(*item);
    // The times and the picture change in place, as often as every frame: no new layout.
    constexpr auto inPlace = KavioCueChanges(KavioCueChange::Timing) | KavioCueChanges(KavioCueChange::Thumbnail);
    if ((changes & ~inPlace) != 0)
        layoutRow();
    update();
}

void KavioVideoItemView::presentIdentity(KavioVideoItem& cue)
{
    const bool current = cue.isCurrent();
    const QColor color = current ? currentBlue() : idleGrey();
    nameField->setFont(KavioFonts::font(current ? QStringLiteral("Helvetica Neue Medium")
                                                : QStringLiteral("Helvetica Neue Light"), 14));
    setTextColor(nameField, color);
    setTextColor(indexField, color);
    mediaTypeIconField->setDrawColor(color);
    if (const QImage icon = mediaTypeIcon(cue.mediaType()); !icon.isNull())
        mediaTypeIconField->setImage(icon);
    nameField->setText(cue.title());
    indexField->setText(cue.indexText());
    // A dragged row shows its title alone.
    indexField->setVisible(!cue.isIndexHiddenForDrag());
    mediaTypeIconField->setVisible(cue.showsCueTypes() && !cue.isIndexHiddenForDrag());
    collapseExpandButton->setVisible(!cue.isIndexHiddenForDrag());
}

void KavioVideoItemView::presentToggles(KavioVideoItem& cue)
{
    present(soundButton, cue.soundButton());
    present(fadeInButton, cue.fadeInButton());
    present(fadeOutButton, cue.fadeOutButton());
    present(transitionButton, cue.transitionButton());
    present(loopButton, cue.loopButton());
    present(pauseAtBeginningButton, cue.pauseAtBeginningButton());
    present(pauseAtEndButton, cue.pauseAtEndButton());
    present(gotoButton, cue.gotoButton());
    present(gotoTargetButton, cue.gotoTargetButton());
    colorTagButton->setHidden(cue.colorTagButton().hidden);
    colorTagButton->setColorTag(cue.colorTag());
    openButton->setEnabled(cue.openButton().enabled);
}

void KavioVideoItemView::presentMissing(KavioVideoItem& cue)
{
    const KavioRowButton& error = cue.errorButton();
    errorButton->setHidden(!cue.isMissing());
    errorButton->setEnabled(error.enabled);
    errorButton->setToolTip(error.toolTip);
    if (const auto color = cue.errorButtonDrawColor())
        errorButton->cell().setDrawColor(color->toQColor());
    // The open button and the mark share their place.
    openButton->setHidden(cue.isMissing());
    errorButton->update();
}

void KavioVideoItemView::presentTimes(KavioVideoItem& cue)
{
    const KavioRowTimes& times = cue.rowTimes();
    startTimeField->setText(times.start);
    endTimeLabel->setText(times.endLabel);
    endTimeLabel->setToolTip(times.endLabelToolTip);
    endTimeField->setText(times.end);
    loopCountField->setText(times.loop);
}

void KavioVideoItemView::presentMeter(KavioVideoItem& cue)
{
    auto* meter = static_cast<QVTAudioMeteringView*>(audioMeterWidget);
    const int channels = cue.audioMeterChannels();
    if (channels > 0 && meter->channels() != channels)
        meter->initWithChannels(channels);
    meter->setHidden(cue.isAudioMeterHidden() || channels == 0);
    showMeterLevels();
}

void KavioVideoItemView::showMeterLevels()
{
    const auto item = videoItem();
    if (!item || !audioMeterView || audioMeterWidget->isHidden())
        return;
    const QList<float> levels = item->audioMeterLevels();
    for (int channel = 0; channel < levels.size(); ++channel)
        audioMeterView->setLevelForChannel(levels[channel], channel);
}

void KavioVideoItemView::presentThumbnail(KavioVideoItem& cue)
{
    const QImage image = cue.rowThumbnail();
    if (image.isNull())
        return;
    if (cue.rowThumbnailIsPage())
        thumbnailView->setThumbnailFromPDFPage(image);
    else
        thumbnailView->setThumbnailFromImage(image);
}

void KavioVideoItemView::presentCollapse(KavioVideoItem& cue)
{
    const int height = cue.isCollapsed() ? kCollapsedHeight : kExpandedHeight;
    if (collapseExpandButton)
        collapseExpandButton->setImageName(cue.isCollapsed() ? QStringLiteral("kavio_expand2")
                                                             : QStringLiteral("kavio_collapse2"));
    if (this->height() == height)
        return;
    resize(width(), height);
    // The list stacks its rows again once for all the rows that changed.
    if (auto* list = dynamic_cast<KavioItemsView*>(parentWidget()))
        list->setNeedsRearrange();
}

void KavioVideoItemView::presentIndicator(KavioVideoItem& cue)
{
    const KavioVideoItem::IndicatorPosition position = cue.indicatorPosition();
    stateView->setGeometry(0, int(std::lround(position.offset * height())), 4, height());
    stateView->setDrawColor(currentBlue());
    stateView->setVisible(position.shown);
    stateView->update();
}

void KavioVideoItemView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutRow();
}

int KavioVideoItemView::controlsRight() const
{
    // A scroller that lies over the list (the program's own scroll view's, or a style's
    // transient bar) covers the row's right edge. A lasting scroll bar has taken its width from
    // the list already: reserving it again would cost the lines below the name the room they need.
    bool overlaid = style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) != 0;
    for (const QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up)) {
            overlaid = overlaid || qobject_cast<const KavioScrollView*>(up) != nullptr;
            break;
        }
    }
    return width() - (overlaid ? kScrollerWidth : 0);
}

void KavioVideoItemView::layoutRow()
{
    const auto item = videoItem();
    if (!item || !hasSubviews())
        return;
    auto* meter = static_cast<QVTAudioMeteringView*>(audioMeterWidget);
    const int right = controlsRight();
    // A shown meter's bars end kMeterMargin left of the scroller; the name line's buttons and the
    // name keep left of them. Its empty left part (the bars' offset) is transparent.
    const QVTAudioMeteringView::Layout bars = QVTAudioMeteringView::layoutForChannels(meter->channels());
    const int barsEnd =
        std::min(kMeterMaxWidth, bars.leftOffset + meter->channels() * (bars.barWidth + bars.gap) - bars.gap);
    const int meterColumn = !meter->isHidden() && meter->channels() > 0 ? barsEnd - bars.leftOffset + kMeterMargin : 0;
    const int w = right - meterColumn;
    const int tagShift = item->colorTagsShown() ? kColorTagColumn : 0;
    const int typeShift = item->showsCueTypes() ? kTypeColumn : 0;
    colorTagButton->setGeometry(6, 9, 14, 14);
    mediaTypeIconField->setGeometry(6 + tagShift, 6, 20, 20);
    indexField->setGeometry(6 + tagShift + typeShift, 6, 36, 20);
    const int nameX = 48 + tagShift + typeShift;
    nameField->setGeometry(nameX, 6, std::max(0, w - nameX - 56), 20);
    errorButton->setGeometry(w - 52, 6, 20, 20);
    openButton->setGeometry(w - 52, 6, 20, 20);
    collapseExpandButton->setGeometry(w - 28, 6, 20, 20);
    meter->setGeometry(right - kMeterMargin - barsEnd, kMeterY, std::max(0, barsEnd), kMeterHeight);
    thumbnailView->setGeometry(10, 32, 96, 54);
    const QList<KavioButton*> toggles{soundButton,      fadeInButton, fadeOutButton,    pauseAtBeginningButton,
                                      pauseAtEndButton, loopButton,   transitionButton, gotoButton};
    const int togglesWidth = int(toggles.size()) * kToggleWidth;
    const int boxWidth = togglesWidth + 6 + (item->gotoTargetButton().hidden ? 0 : kGotoLabelWidth + 2);
    togglesBox->setGeometry(kTogglesX, 32, boxWidth, kToggleHeight + 4);
    for (int i = 0; i < toggles.size(); ++i)
        toggles[i]->setGeometry(kTogglesX + 3 + i * kToggleWidth, 34, kToggleWidth, kToggleHeight);
    gotoTargetButton->setGeometry(kTogglesX + 5 + togglesWidth, 34, kGotoLabelWidth, kToggleHeight);
    // The times take the width their longest text needs, so "TRT: 00:00:00:00" is never cut.
    const int timeX = kTogglesX;
    const int startWidth = timeWidth(startTimeField, QStringLiteral("00:00:00:00"));
    const int labelWidth = timeWidth(endTimeLabel, QStringLiteral("End:"));
    startTimeField->setGeometry(timeX, 58, startWidth, 14);
    endTimeLabel->setGeometry(timeX + startWidth + 4, 58, labelWidth, 14);
    const int endX = timeX + startWidth + 4 + labelWidth + 2;
    const int lineEnd = right - kMeterMargin;
    endTimeField->setGeometry(endX, 58, std::max(timeWidth(endTimeField, QStringLiteral("00:00:00:00")), lineEnd - endX),
                              14);
    loopCountField->setGeometry(timeX, 72, std::max(0, lineEnd - timeX), 14);
    // A collapsed row shows its top line only: what lies below it is hidden, not cut.
    const bool open = !item->isCollapsed();
    for (QWidget* lower : std::initializer_list<QWidget*>{thumbnailView, togglesBox, startTimeField, endTimeLabel,
                                                          endTimeField, loopCountField})
        lower->setVisible(open);
    const std::pair<KavioButton*, RowButtonOf> buttons[] = {
        {soundButton, &KavioVideoItem::soundButton},
        {fadeInButton, &KavioVideoItem::fadeInButton},
        {fadeOutButton, &KavioVideoItem::fadeOutButton},
        {pauseAtBeginningButton, &KavioVideoItem::pauseAtBeginningButton},
        {pauseAtEndButton, &KavioVideoItem::pauseAtEndButton},
        {loopButton, &KavioVideoItem::loopButton},
        {transitionButton, &KavioVideoItem::transitionButton},
        {gotoButton, &KavioVideoItem::gotoButton},
        {gotoTargetButton, &KavioVideoItem::gotoTargetButton}};
    for (const auto& [button, model] : buttons)
        button->setVisible(open && !bool(((*item).*model)().hidden));
    presentIndicator(*item);
}
