// The main window's shell: the side panels and the waveform strip, the cue-type labels,
// always on top, and menu validation.

#include "Shell/AppDelegate.h"

#include "Controller/KavioVideoItemManager.h"
#include "NotificationCenter.h"
#include "Rendering/KavioOverlayer.h"
#include "Shell/KavioWindow.h"
#include "Interfaces/KavioButtonInterface.h"
#include "UserDefaults.h"
#include "Views/KavioHidingView.h"

#include <QAction>
#include <QApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPanelAnimationMilliseconds = 400;
constexpr int kRightPanelMaxWidth = 346;
// The centre's share of the width that layOutPanelsAtLaunch() adds up; the panels and dividers
// come on top of it.
constexpr int kMinimumCentreWidth = 200;
// Has to differ from 0, because changeAlwaysOnTop() takes a level of 0 to mean that the window is
// not on top.
constexpr int kStatusWindowLevel = 25;
// Written by toggleCueTypes() and read by validateMenuItem() to choose the item's title.
const QString kShowCueTypesKey = QStringLiteral("toggleShowCueTypes");

// The start of every panel toggle. While the panel's animation runs its button is disabled and
// a toggle only beeps (false). Else the button stays disabled until the animation ends, and a
// menu twin acts as a click on it and then shows the button's state.
bool beginPanelToggle(KavioButtonInterface& button, QAction* sender, QAction* twin, AppDelegate& app)
{
    if (!button.isEnabled()) {
        QApplication::beep();
        return false;
    }
    // Only the completion that a toggle hands to animatePanels() enables the button again, so a
    // toggle must not return between this call and that one, or the button stays locked.
    button.setEnabled(false);
    app.setHasUnsavedChanges(true);
    // A click on the button has already flipped its state by the time the action runs, so only the
    // menu twin needs the flip here. A caller without a sender, such as restorePanels(), sets the
    // state first.
    if (sender && sender == twin)
        button.setState(button.state() != 0 ? 0 : 1);
    if (twin)
        twin->setChecked(button.state() != 0);
    return true;
}

// The view's frame shifted by dx and widened by dw, or placed at x; empty without a view.
QRect moved(const QWidget* view, int dx, int dw, int x = -1)
{
    // The empty frame is never applied, since animatePanels() skips entries whose view is null.
    if (!view)
        return {};
    QRect frame = view->geometry();
    const int width = frame.width();
    // The width is set after the move, so the left edge stays where the move put it: x 8 and width
    // 850 with dx 250 and dw -250 give x 258 and width 600. The default x of -1 means "shift by
    // dx", which leaves 0 usable as a real position.
    frame.moveLeft(x >= 0 ? x : frame.x() + dx);
    frame.setWidth(width + dw);
    return frame;
}

}  // namespace

// Tells of the group started last. Each animatePanels() call replaces it, so with two panels
// moving at once the earlier one is not reported here.
QAbstractAnimation* AppDelegate::runningPanelAnimation() const
{
    return panelAnimation_.data();
}

// The first entry's view becomes the group's parent, so callers put one there that they have
// checked for null. Later entries may be null, as the waveform strip can be.
void AppDelegate::animatePanels(bool synchronous, const std::vector<std::pair<QWidget*, QRect>>& frames,
                                std::function<void()> done)
{
    // Owned by the first view it moves: a window that goes away takes its running animation
    // with it, and the completion never runs on views that are gone.
    auto* group = new QParallelAnimationGroup(frames.empty() ? nullptr : frames.front().first);
    for (const auto& [view, frame] : frames) {
        if (!view)
            continue;
        auto* animation = new QPropertyAnimation(view, "geometry", group);
        // A group of zero length reaches its end values and emits finished() inside start(), so a
        // synchronous toggle has run its completion before it returns.
        animation->setDuration(synchronous ? 0 : kPanelAnimationMilliseconds);
        animation->setStartValue(view->geometry());
        animation->setEndValue(frame);
        group->addAnimation(animation);
    }
    // Connected before start(), because a zero-length group would otherwise finish with nobody
    // listening.
    QObject::connect(group, &QAbstractAnimation::finished, group, [done = std::move(done)] {
        if (done)
            done();
    });
    panelAnimation_ = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// The button's state, already flipped when the work starts, decides the direction: non-zero opens
// the panel. The panel itself is only shown or hidden; the divider, centre and strip are what
// move.
void AppDelegate::toggleLeftView(QAction* sender)
{
    KavioButtonInterface* button = outlets_.leftViewButton;
    KavioHidingView* left = outlets_.leftView;
    KavioHidingView* middle = outlets_.middleView;
    QWidget* divider = outlets_.verticalPlaceholderLeft;
    if (!button || !left || !middle || !divider)
        return;
    if (!beginPanelToggle(*button, sender, outlets_.showHidePlaylist, *this))
        return;

    // Read before it is raised. restorePanels() raises the flag beforehand to ask for a jump;
    // raised here, it makes a waveform toggle during this animation jump too. The completion
    // lowers it.
    const bool synchronous = shouldUseSynchronousAnimationOnLeft_;
    shouldUseSynchronousAnimationOnLeft_ = true;
    const int width = left->maxWidth();
    // The animation belongs to the divider, not to this object, so the completion may run after
    // the delegate has gone and has to lock before touching the flag.
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    if (button->state() != 0) {
        QRect dividerFrame = divider->geometry();
        dividerFrame.moveLeft(width);
        // Centre and strip shift right and narrow by the same amount, which keeps their right
        // edges still. With a 250 wide panel and an 8 wide divider, the centre goes from x 8,
        // width 850 to x 258, width 600.
        animatePanels(synchronous,
                      {{divider, dividerFrame},
                       {middle, moved(middle, width, -width)},
                       {outlets_.waveformView, moved(outlets_.waveformView, width, -width)}},
                      [weakSelf, left, button] {
                          // Shown only now that the space is open; while the panel slides in,
                          // isHidden() is still true although the button already says shown.
                          left->show();
                          if (const auto self = weakSelf.lock())
                              self->shouldUseSynchronousAnimationOnLeft_ = false;
                          button->setEnabled(true);
                      });
        return;
    }
    // Closing works the other way round: the panel disappears first and the centre then grows over
    // its place.
    left->hide();
    QRect dividerFrame = divider->geometry();
    dividerFrame.moveLeft(0);
    // With the panel gone the divider sits at 0, so the centre starts right after it. This is an
    // absolute position, unlike the shift used for opening.
    const int x = divider->width();
    animatePanels(synchronous,
                  {{divider, dividerFrame}, {middle, moved(middle, 0, width, x)},
                   {outlets_.waveformView, moved(outlets_.waveformView, 0, width, x)}},
                  [weakSelf, button] {
                      if (const auto self = weakSelf.lock())
                          self->shouldUseSynchronousAnimationOnLeft_ = false;
                      button->setEnabled(true);
                  });
}

void AppDelegate::toggleRightView(QAction* sender)
{
    KavioButtonInterface* button = outlets_.rightViewButton;
    KavioHidingView* right = outlets_.rightView;
    KavioHidingView* middle = outlets_.middleView;
    QWidget* divider = outlets_.verticalPlaceholderRight;
    QAction* twin = outlets_.showHideCuePreferences;
    if (!button || !right || !middle || !divider)
        return;
    if (!beginPanelToggle(*button, sender, twin, *this))
        return;

    const bool synchronous = shouldUseSynchronousAnimationOnRight_;
    shouldUseSynchronousAnimationOnRight_ = true;
    const bool show = button->state() != 0;
    if (show) {
        if (outlets_.waveformViewButton)
            outlets_.waveformViewButton->setEnabled(true);
    } else {
        // Has to come before maxWidth() is read below, since that value decides how far the
        // divider and centre move.
        right->storeCurrentWidhtAsMaxWidth();
        right->hide();
    }
    // A signed change used for both the divider's position and the centre's width; the centre's
    // left edge stays. Showing a 346 wide panel gives -346: a divider at 1200 goes to 854 and a
    // centre 1000 wide becomes 654.
    const int width = show ? -right->maxWidth() : right->maxWidth();
    QRect dividerFrame = divider->geometry();
    dividerFrame.moveLeft(dividerFrame.x() + width);
    animatePanels(synchronous,
                  {{divider, dividerFrame}, {middle, moved(middle, 0, width)},
                   {outlets_.waveformView, moved(outlets_.waveformView, 0, width)}},
                  [weakSelf = weak_from_this(), right, button, twin, show] {
                      if (show)
                          right->show();
                      if (twin)
                          twin->setText(show ? QStringLiteral("Hide Cue Preferences") : QStringLiteral("Show Cue Preferences"));
                      if (const auto self = weakSelf.lock())
                          self->shouldUseSynchronousAnimationOnRight_ = false;
                      button->setEnabled(true);
                  });
    // This item speaks through its title.
    if (twin)
        twin->setChecked(false);
}

void AppDelegate::toggleWaveformView(QAction* sender)
{
    KavioButtonInterface* button = outlets_.waveformViewButton;
    KavioHidingView* middle = outlets_.middleView;
    QWidget* strip = outlets_.waveformView;
    QAction* twin = outlets_.showHideWaveform;
    if (!button || !middle || !strip)
        return;
    if (!beginPanelToggle(*button, sender, twin, *this))
        return;

    // The strip has no flag of its own and follows those of the side panels, so it jumps while
    // either of them is moving.
    const bool synchronous = shouldUseSynchronousAnimationOnLeft_ || shouldUseSynchronousAnimationOnRight_;
    const bool show = button->state() != 0;
    if (!show)
        strip->hide();
    // The centre area's bottom edge moves by the strip's height (up to show it).
    QRect frame = middle->geometry();
    // The hidden strip's height can be used because masterViewResized() lays it out whether or not
    // it is shown. With a strip 120 high, a centre of 600 becomes 480 on showing and goes back to
    // 600 on hiding.
    frame.setHeight(frame.height() + (show ? -strip->height() : strip->height()));
    animatePanels(synchronous, {{middle, frame}}, [strip, button, twin, show] {
        if (show)
            strip->show();
        if (twin)
            twin->setText(show ? QStringLiteral("Hide Waveform") : QStringLiteral("Show Waveform"));
        button->setEnabled(true);
    });
    if (twin)
        twin->setChecked(false);
}

// Returns the width that holds both panels, both dividers and the smallest centre, hidden panels
// included. The panel widths are set first because the sum reads them: dividers of 8 each and
// panels of 250 and 346 give 200 + 16 + 596 = 812. Views that are missing count as 0.
int AppDelegate::layOutPanelsAtLaunch()
{
    if (outlets_.rightView)
        outlets_.rightView->setMaxWidth(kRightPanelMaxWidth);
    if (outlets_.leftView)
        outlets_.leftView->storeCurrentWidhtAsMaxWidth();
    int width = kMinimumCentreWidth;
    for (const QWidget* divider : {outlets_.verticalPlaceholderLeft, outlets_.verticalPlaceholderRight})
        width += divider ? divider->width() : 0;
    for (const KavioHidingView* panel : {outlets_.leftView, outlets_.rightView})
        width += panel ? panel->maxWidth() : 0;
    return width;
}

// The keys must match those restorePanels() reads. A missing view or button leaves its key out,
// and restoring then leaves that setting alone.
void AppDelegate::savePanels(QVariantMap& record) const
{
    if (outlets_.leftView)
        record.insert(QStringLiteral("leftViewMaxWidth"), float(outlets_.leftView->maxWidth()));
    if (outlets_.rightView)
        record.insert(QStringLiteral("rightViewMaxWidth"), float(outlets_.rightView->maxWidth()));
    for (const auto& [key, button] : {std::pair{"leftViewButton", outlets_.leftViewButton},
                                      {"rightViewButton", outlets_.rightViewButton},
                                      {"waveformViewButton", outlets_.waveformViewButton}})
        if (button)
            record.insert(QString::fromLatin1(key), button->state() != 0);
}

void AppDelegate::restorePanels(const QVariantMap& record)
{
    // "leftViewMaxWidth" is not applied: the left panel keeps the width it was laid out with.
    const QVariant rightWidth = record.value(QStringLiteral("rightViewMaxWidth"));
    bool isNumber = false;
    const double width = rightWidth.toDouble(&isNumber);
    if (outlets_.rightView && isNumber && rightWidth.typeId() != QMetaType::QString && width > 0 && width < 1e5)
        outlets_.rightView->setMaxWidth(int(width));
    const auto restore = [&record](KavioButtonInterface* button, const char* key, bool* flag,
                                   const std::function<void()>& toggle) {
        const QVariant stored = record.value(QLatin1String(key));
        bool ok = false;
        const int state = stored.toInt(&ok) != 0 ? 1 : 0;
        // An absent key gives an invalid variant, for which toInt() reports failure. A button
        // already in the stored state is left alone, as toggling it would move the views a second
        // time.
        if (!button || !ok || stored.typeId() == QMetaType::QString || state == button->state())
            return;
        if (flag)
            *flag = true;
        // A click: the button flips, then its action runs.
        button->setState(state);
        toggle();
    };
    // The order counts: each toggle computes its frames from the centre's current geometry, and
    // the raised flag makes the side panels finish before the next one starts. The strip comes
    // last and passes no flag.
    restore(outlets_.leftViewButton, "leftViewButton", &shouldUseSynchronousAnimationOnLeft_, [this] { toggleLeftView(); });
    restore(outlets_.rightViewButton, "rightViewButton", &shouldUseSynchronousAnimationOnRight_, [this] { toggleRightView(); });
    restore(outlets_.waveformViewButton, "waveformViewButton", nullptr, [this] { toggleWaveformView(); });
}

void AppDelegate::masterViewResized(QSize size)
{
    // Placed from the panels' shown states and widths rather than moved by each change of size,
    // so a window made smaller than its panels loses nothing that it does not get back on growing.
    KavioHidingView* left = outlets_.leftView;
    KavioHidingView* right = outlets_.rightView;
    KavioHidingView* middle = outlets_.middleView;
    QWidget* leftDivider = outlets_.verticalPlaceholderLeft;
    QWidget* rightDivider = outlets_.verticalPlaceholderRight;
    QWidget* strip = outlets_.waveformView;
    const int height = size.height();
    // The button is asked first because it flips at the start of a toggle, while an opening panel
    // is still hidden. Without a button the view's own hidden state decides, which does not depend
    // on the window being on screen.
    const auto shown = [](const KavioButtonInterface* button, const QWidget* view) {
        return view && (button ? button->state() != 0 : !view->isHidden());
    };
    // In a window 1200 wide with panels of 250 and 346 and dividers of 8, the left divider is at
    // 250, the centre at 258 and the right divider at 1200 - 346 - 8 = 846, leaving the centre
    // 588.
    const int leftDividerX = shown(outlets_.leftViewButton, left) ? left->maxWidth() : 0;
    const int middleX = leftDividerX + (leftDivider ? leftDivider->width() : 0);
    const int rightDividerWidth = rightDivider ? rightDivider->width() : 0;
    const int rightDividerX =
        size.width() - (shown(outlets_.rightViewButton, right) ? right->maxWidth() : 0) - rightDividerWidth;
    const int middleWidth = rightDividerX - middleX;
    // The side panels are placed even while hidden, since the toggles show them without setting
    // their geometry.
    if (left)
        left->setGeometry(0, 0, left->width(), height);
    if (leftDivider)
        leftDivider->setGeometry(leftDividerX, 0, leftDivider->width(), height);
    if (rightDivider)
        rightDivider->setGeometry(rightDividerX, 0, rightDividerWidth, height);
    if (right)
        right->setGeometry(size.width() - right->width(), 0, right->width(), height);
    // The strip keeps its full height (its maximum) while the preview above it has the height
    // its overlay asks for, and gives way down to its own smallest height below that.
    int stripHeight = 0;
    if (strip) {
        const int centreNeeds = int(std::ceil(KavioOverlayer::previewHeightForBoxes()));
        // With a maximum of 150, a smallest height of 40 and a preview that needs 300, a window
        // 600 high gives the strip 150, one of 400 gives it 100 and one of 320 gives it 40. Past
        // that point the preview shrinks instead.
        stripHeight = std::min(strip->maximumHeight(), std::max(strip->minimumSizeHint().height(), height - centreNeeds));
        strip->setGeometry(middleX, height - stripHeight, middleWidth, stripHeight);
    }
    if (middle)
        middle->setGeometry(middleX, 0, middleWidth,
                            height - (shown(outlets_.waveformViewButton, strip) ? stripHeight : 0));
}

void AppDelegate::toggleCueTypes()
{
    // Stored before the notification is posted, so observers that read the key find the new value.
    defaults_.setBool(!defaults_.boolForKey(kShowCueTypesKey), kShowCueTypesKey);
    defaults_.synchronizeSoon();
    NotificationCenter::defaultCenter().post(kKavioCueTypesToggledNotification);
}

// Derived from the window's flag on each call, so there is no second copy to keep in step. Without
// a window the level is 0.
int AppDelegate::mainWindowLevel() const
{
    return outlets_.window && outlets_.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? kStatusWindowLevel
                                                                                                 : 0;
}

void AppDelegate::changeAlwaysOnTop()
{
    KavioWindow* window = outlets_.window;
    if (!window)
        return;
    const bool onTop = mainWindowLevel() == 0;
    // Changing the flags hides a shown window; it comes back at once.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        window->show();
    if (outlets_.alwaysOnTopMenuItem)
        outlets_.alwaysOnTopMenuItem->setChecked(onTop);
}

// Besides returning whether the item is enabled, this may rewrite its title. Items that no test
// below recognises are enabled.
bool AppDelegate::validateMenuItem(QAction* item)
{
    if (!item)
        return false;
    const auto controller = outlets_.controller;
    if (item == outlets_.newProjectMenuItem || item == outlets_.loadProjectMenuItem)
        return !(controller && controller->isTranscoding());
    // One side panel always stays.
    if (item == outlets_.showHidePlaylist)
        return !(outlets_.rightView && outlets_.rightView->isHidden());
    // The tests are crosswise: each panel's item is disabled while the other panel is hidden. A
    // panel that is still opening counts as hidden until its animation ends.
    if (item == outlets_.showHideCuePreferences)
        return !(outlets_.leftView && outlets_.leftView->isHidden());
    // Items of the cue list controller carry the action it validates them by.
    if (const QVariant action = item->property("kavioMenuAction"); action.isValid() && controller) {
        // An empty title leaves the item's text as it is. Without a controller, such an item falls
        // through to the tests below.
        const KavioMenuValidation validation = controller->validateUserInterfaceItem(KavioMenuAction(action.toInt()));
        if (!validation.title.isEmpty())
            item->setText(validation.title);
        return validation.enabled;
    }
    // The title names what choosing the item will do, so it reads "Hide" while the types are
    // shown.
    if (item == outlets_.toggleCueTypesMenuItem)
        item->setText(defaults_.boolForKey(kShowCueTypesKey) ? QStringLiteral("Hide Cue Types")
                                                             : QStringLiteral("Show Cue Types"));
    return true;
}
