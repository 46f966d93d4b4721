/*
 * Turns mouse, keyboard and OSC input into one button state and has the cell draw it. The state is
 * an atomic held here, and each paint copies it into the cell, so a change needs a store and an
 * update(). A press highlights the cell, the highlight follows the pointer, and a release inside
 * ends in completeClick(), which settles the state, runs the action and may send feedback;
 * MomentaryChange buttons act on the press instead. Setters called off the main thread queue
 * themselves through runOnMain(), while feedback runs on the calling thread under a mutex.
 */
#include "Views/KavioButton.h"

#include "DispatchQueue.h"
#include "NotificationCenter.h"
#include "QVTOSCManager.h"
#include "Views/KavioControlStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

using namespace KavioControlStyle;

KavioButton::KavioButton(QWidget* parent, std::unique_ptr<KavioButtonCell> cell)
    : QWidget(parent), cell_(cell ? std::move(cell) : std::make_unique<KavioButtonCell>())
{
    cell_->setDrawColor(restingColor());
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Tab reaches every button; whether a click takes the focus too is decided as it comes.
    setFocusPolicy(Qt::TabFocus);
    NotificationCenter::defaultCenter().addObserver(this, kKavioProcessOSCFeedbackNotification, nullptr,
                                                    [this](const Notification&) { processOSCFeedback(); });
}

// The observer's callback captures this, so it must be removed before the button goes.
KavioButton::~KavioButton() { NotificationCenter::defaultCenter().removeObserver(this); }

// True tells the caller to carry on in place; false means the task was queued and the caller must
// return. Callers pass a call to themselves, which finds itself on the main thread the second
// time.
bool KavioButton::runOnMain(std::function<void()> task)
{
    if (DispatchQueue::isMainThread())
        return true;
    // The guard is checked when the task runs, so a button deleted in the meantime drops it.
    DispatchQueue::main().async([guard = QPointer<KavioButton>(this), task = std::move(task)] {
        if (guard)
            task();
    });
    return false;
}

void KavioButton::setState(int state)
{
    if (!runOnMain([this, state] { setState(state); }))
        return;
    // The exchange yields the old value in the same step, so setting 1 over 1 emits no signal but
    // still repaints and sends feedback.
    if (state_.exchange(state) != state)
        Q_EMIT stateChanged(state);
    update();
    processOSCFeedback();
}

void KavioButton::setStateByOSC(int state)
{
    if (state_.exchange(state) != state)
        Q_EMIT stateChanged(state);
    update();
}

void KavioButton::toggleStateByOSC()
{
    // The whole flip moves to the main thread, so reading the old state and storing the new one
    // happen there together.
    if (!runOnMain([this] { toggleStateByOSC(); }))
        return;
    setStateByOSC(state() == 0 ? 1 : 0);
}

void KavioButton::setEnabled(bool enabled)
{
    if (!runOnMain([this, enabled] { setEnabled(enabled); }))
        return;
    QWidget::setEnabled(enabled);
    update();
}

void KavioButton::setNeedsDisplayInRect(const QRect& rect) { redrawFromAnyThread(this, rect); }

void KavioButton::setTitle(const QString& title)
{
    cell_->setTitle(title);
    updateGeometry();
    update();
}

void KavioButton::setImageName(const QString& name)
{
    if (!runOnMain([this, name] { setImageName(name); }))
        return;
    imageName_ = name;
    cell_->clearImageCache();
    cell_->setImage(templateImage(name));
    update();
}

void KavioButton::setAlternateImageName(const QString& name)
{
    cell_->setAlternateImage(templateImage(name));
    update();
}

void KavioButton::setShouldShowAlternateImage(bool alternate)
{
    if (cell_->shouldShowAlternateImage() == alternate)
        return;
    cell_->setShouldShowAlternateImage(alternate);
    update();
}

KavioButtonType KavioButton::buttonType() const
{
    // Types other than OnOff, a Switch for instance, are reported as MomentaryPushIn; the exact
    // code stays in the cell.
    return cell_->buttonType() == KavioButtonCell::OnOff ? KavioButtonType::OnOff : KavioButtonType::MomentaryPushIn;
}

void KavioButton::setButtonType(KavioButtonType type)
{
    setButtonTypeCode(type == KavioButtonType::OnOff ? KavioButtonCell::OnOff : KavioButtonCell::MomentaryPushIn);
}

void KavioButton::setButtonTypeCode(unsigned type)
{
    cell_->setButtonType(type);
    update();
}

void KavioButton::processOSCFeedback()
{
    const QString address = oscAddress_.load();
    if (address.isEmpty())
        return;
    // The message is shared between calling threads, so the lock covers choosing it, setting its
    // value and sending it.
    std::lock_guard lock(feedbackMutex_);
    // The message is kept between sends and rebuilt when the address has changed since the last
    // one.
    if (!oscFeedbackMessage_ || oscFeedbackMessage_->address() != address)
        oscFeedbackMessage_ = std::make_shared<QVTOSCMessage>(address);
    const auto values = oscFeedbackMessage_->values();
    // A reused message already holds its value, which is overwritten; adding another would make it
    // grow with each send.
    if (!values.empty())
        values.front()->setValue(state());
    else
        oscFeedbackMessage_->addOSCValue(std::make_shared<QVTOSCValue>(2, state()));
    QVTOSCManager::sharedManager().sendOSCMessage(*oscFeedbackMessage_);
}

void KavioButton::removeResources()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // With the address empty, later processOSCFeedback() calls return before they would build a
    // new message.
    oscAddress_.store(QString());
    std::lock_guard lock(feedbackMutex_);
    oscFeedbackMessage_.reset();
}

QSize KavioButton::sizeHint() const
{
    if (!cell_->image().isNull())
        return {24, 24};
    const QSizeF text = textSize(cell_->title(), lightFont(cell_->isBordered() ? 10.0 : 12.0));
    // The title's width is cut to whole pixels and gets 40 pixels of room: 52.6 gives 92.
    return {int(text.width()) + 40, 24};
}

void KavioButton::paintEvent(QPaintEvent*)
{
    cell_->setState(state());
    cell_->setEnabled(isEnabled());
    QPainter painter(this);
    cell_->drawWithFrame(painter, QRectF(rect()));
    if (hasFocus())
        drawFocusRing(painter, QRectF(rect()));
}

void KavioButton::sendAction()
{
    // Calling an empty std::function would throw, so a button without an action does nothing here.
    if (action_)
        action_();
}

void KavioButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A titled button takes the focus, as a push button or check box does; an image button, as
    // a tool button, leaves it, and the window's first control takes it back. Either way an edit
    // in a field ends.
    if (cell_->image().isNull() && (focusPolicy() & Qt::TabFocus))
        setFocus(Qt::MouseFocusReason);
    else if (QWidget* focused = window()->focusWidget(); focused && focused != this)
        focused->clearFocus();
    // This type acts at once and is never highlighted here, so the release that follows finds no
    // highlight and does not act again.
    if (cell_->buttonType() == KavioButtonCell::MomentaryChange) {
        sendAction();
        return;
    }
    cell_->setHighlighted(true);
    update();
}

void KavioButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || cell_->buttonType() == KavioButtonCell::MomentaryChange)
        return;
    // Dragging out drops the highlight and dragging back restores it, which is how a click is
    // cancelled by releasing outside.
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != cell_->isHighlighted()) {
        cell_->setHighlighted(inside);
        update();
    }
}

void KavioButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !cell_->isHighlighted())
        return;
    cell_->setHighlighted(false);
    completeClick();
}

void KavioButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A held key clicks once.
    if (!event->isAutoRepeat())
        performClick();
}

void KavioButton::performClick()
{
    if (cell_->buttonType() == KavioButtonCell::MomentaryChange) {
        sendAction();
        return;
    }
    completeClick();
}

// Shared by the mouse release and performClick(), so both change the state in the same way.
void KavioButton::completeClick()
{
    switch (cell_->buttonType()) {
    case KavioButtonCell::PushOnPushOff:
    case KavioButtonCell::Toggle:
    case KavioButtonCell::Switch:
    case KavioButtonCell::OnOff:
        // Off (0) becomes 1; on (1) and mixed (-1) both become 0.
        state_.store(state() == 0 ? 1 : 0);
        break;
    case KavioButtonCell::Radio:
        // A click never turns a radio button off.
        state_.store(1);
        break;
    default:
        break;
    }
    update();
    // The action runs after the state is stored, so it reads the new one. Feedback comes last and
    // reads the state afresh, including a change the action made.
    sendAction();
    if (cell_->buttonType() == KavioButtonCell::OnOff && actionSelector_ != QStringLiteral("togglePlay:"))
        processOSCFeedback();
}

void KavioButton::enterEvent(QEnterEvent*)
{
    if (!isEnabled())
        return;
    // The colour is kept in the cell until the pointer leaves, so paints in between need not ask
    // about hovering.
    cell_->setDrawColor(drawsErrorColor_ ? errorHoverColor() : hoverColor());
    update();
}

void KavioButton::leaveEvent(QEvent*)
{
    if (!isEnabled())
        return;
    cell_->setDrawColor(drawsErrorColor_ ? errorRestingColor() : restingColor());
    update();
}
