// The MIDI and DMX triggers: notes, control changes and DMX channels bound to Play/Stop,
// Previous, Next and the master fader, learned from the incoming messages.
//
// Threads: MIDI events arrive on the MIDI input thread, DMX on the lighting node's queue. They
// match against a copy of the bindings taken under triggersMutex_ (the receive threads never
// read a widget); every effect runs on the main thread, one main-queue step per event, so they
// apply in arrival order.

#include "Shell/AppDelegate.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "QVTLightingManager.h"
#include "QVTMIDIManager.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioSliderInterface.h"
#include "Interfaces/KavioTextFieldInterface.h"

namespace {

bool isDmxField(KavioTriggerField field)
{
    return int(field) >= kKavioFirstDmxTriggerField;
}

}  // namespace

KavioTextFieldInterface* AppDelegate::triggerField(KavioTriggerField field) const
{
    const AppDelegateOutlets& o = outlets_;
    KavioTextFieldInterface* const fields[kKavioTriggerFieldCount] = {
        o.midiStartField,  o.midiStopField,     o.midiPreviousField, o.midiNextField,     o.midiMainFaderField,
        o.dmxStartStopField, o.dmxPreviousField, o.dmxNextField,      o.dmxMainFaderField};
    return fields[int(field)];
}

void AppDelegate::triggerFieldsChanged()
{
    const auto text = [this](KavioTriggerField field) {
        const KavioTextFieldInterface* f = triggerField(field);
        return f ? f->stringValue() : QString();
    };
    using F = KavioTriggerField;
    KavioTriggerBindings b{text(F::MidiStart),    text(F::MidiStop),    text(F::MidiPrevious),
                           text(F::MidiNext),     text(F::MidiMainFader), text(F::DmxStartStop),
                           text(F::DmxPrevious),  text(F::DmxNext),     text(F::DmxMainFader)};
    std::lock_guard lock(triggersMutex_);
    bindings_ = std::move(b);
}

std::pair<KavioTriggerBindings, std::optional<KavioTriggerField>> AppDelegate::triggerState() const
{
    std::lock_guard lock(triggersMutex_);
    return {bindings_, learnDestination_};
}

std::optional<KavioTriggerField> AppDelegate::learnDestination() const
{
    std::lock_guard lock(triggersMutex_);
    return learnDestination_;
}

void AppDelegate::setMIDIManager(QVTMIDIManager* manager)
{
    if (midiManager_) {
        midiManager_->midiKitNotificationCenter()->removeObserver(this);
        midiTriggerSourceName_.clear();
    }
    midiManager_ = manager;
    if (!manager)
        return;
    manager->midiKitNotificationCenter()->addObserver(this, TonarilNotifications::kSetupChanged, nullptr,
                                                       [this](const Notification&) { midiSetupChanged(); });
    midiSetupChanged();
}

void AppDelegate::setupMIDIListener()
{
    KLOG_INFO("setupMIDIListener: {} ", selectedMIDISource_.toStdString());
    if (!midiManager_)
        return;
    // The source is heard by its name, not by its node: one that comes back gets a new node,
    // whose first messages come before this thread learns of it. The observation stays while the
    // name does, so no message falls between a removal and a new registration.
    const QString name = followedSource(KavioMIDISourceKind::MIDI);
    if (name != midiTriggerSourceName_) {
        const std::shared_ptr<NotificationCenter> center = midiManager_->midiKitNotificationCenter();
        center->removeObserver(this, TonarilNotifications::kCCReceived, nullptr);
        center->removeObserver(this, TonarilNotifications::kNoteReceived, nullptr);
        midiTriggerSourceName_ = name;
        if (!name.isEmpty())
            for (const QString& notification : {TonarilNotifications::kCCReceived, TonarilNotifications::kNoteReceived})
                center->addObserver(this, notification, nullptr,
                                    [weakSelf = weak_from_this(), manager = midiManager_, name](const Notification& n) {
                                        if (!QVTMIDIManager::isSourceNamed(n.object, manager, name))
                                            return;
                                        if (const auto self = weakSelf.lock())
                                            self->receivedMIDINoteOrCC(n.userInfo);
                                    });
    }
    if (currentMIDISource()) {
        setLearnButtonsEnabled(false, true);
    } else {
        disableLearns();
        setLearnButtonsEnabled(false, false);
    }
}

void AppDelegate::setLearnButtonsEnabled(bool dmx, bool enabled)
{
    for (int i = 0; i < kKavioTriggerFieldCount; ++i)
        if (KavioButtonInterface* button = outlets_.learnTriggerButtons[size_t(i)];
            button && isDmxField(KavioTriggerField(i)) == dmx)
            button->setEnabled(enabled);
}

void AppDelegate::receivedMIDINoteOrCC(const QVariantMap& userInfo)
{
    const std::optional<KavioMIDITriggerEvent> event = KavioTriggerMatching::midiEvent(userInfo);
    if (!event)
        return;
    const auto [bindings, destination] = triggerState();
    if (destination && !isDmxField(*destination)) {
        learned(*destination, KavioTriggerMatching::midiKey(*event));
        return;
    }
    applyTriggerEffect(KavioTriggerMatching::matchMIDI(bindings, *event, followsTimecode()));
}

void AppDelegate::receivedDMX(const QVariantMap& userInfo)
{
    const std::optional<std::pair<int, int>> change = KavioTriggerMatching::dmxChange(userInfo);
    if (!change)
        return;
    const auto [bindings, destination] = triggerState();
    if (destination && isDmxField(*destination)) {
        learned(*destination, KavioTriggerMatching::dmxKey(change->first));
        return;
    }
    const auto controller = outlets_.controller;
    // canJump is read here, before the hop, as the show stands when the desk moved.
    const bool canJump = controller && controller->canJump();
    applyTriggerEffect(KavioTriggerMatching::matchDMX(bindings, change->first, change->second, followsTimecode(), canJump));
}

bool AppDelegate::followsTimecode() const
{
    const auto controller = outlets_.controller;
    const std::shared_ptr<QVTClock> clock = controller ? controller->masterClock() : nullptr;
    return clock && (clock->isMTCSlave() || clock->isLTCSlave());
}

void AppDelegate::learned(KavioTriggerField field, const QString& key)
{
    if (!DispatchQueue::isMainThread()) {
        triggerEvents_.post([weakSelf = weak_from_this(), field, key] {
            if (const auto self = weakSelf.lock())
                self->learned(field, key);
        });
        return;
    }
    // Learning may have ended while the event travelled here.
    if (learnDestination() != field)
        return;
    setHasUnsavedChanges(true);
    if (KavioTextFieldInterface* target = triggerField(field))
        target->setStringValue(key);
    triggerFieldsChanged();
}

void AppDelegate::applyTriggerEffect(const KavioTriggerEffect& effect)
{
    if (effect.action == KavioTriggerEffect::None)
        return;
    if (!DispatchQueue::isMainThread()) {
        triggerEvents_.post([weakSelf = weak_from_this(), effect] {
            if (const auto self = weakSelf.lock())
                self->applyTriggerEffect(effect);
        });
        return;
    }
    if (effect.action == KavioTriggerEffect::MainFader) {
        if (const auto controller = outlets_.controller) {
            if (KavioSliderInterface* fader = controller->outlets().masterSlider)
                fader->setDoubleValue(effect.fader);
            controller->masterSliderChanged();
        }
        return;
    }
    // Tested against the state the commands before it leave: a Next that comes while a jump
    // completes is applied after it, not dropped because the button is disabled meanwhile.
    const auto controller = outlets_.controller;
    if (!controller)
        return;
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    auto apply = [weakSelf, effect] {
        if (const auto self = weakSelf.lock())
            self->applyTransportTriggerEffect(effect);
    };
    if (effect.action == KavioTriggerEffect::Play || effect.action == KavioTriggerEffect::Stop) {
        controller->performTransportPlayState(effect.action == KavioTriggerEffect::Play, std::move(apply));
        return;
    }
    // Previous and Next are jumps that fold with the commands around them, to the cue their
    // button's click would go to from where those leave the show; a disabled button goes to
    // none, and the click (nothing, or the first cue's rewind) is applied as it is.
    const bool previous = effect.action == KavioTriggerEffect::Previous;
    controller->performTransportJump(
        [weakSelf, previous](const std::shared_ptr<KavioVideoItem>& from) -> std::shared_ptr<KavioVideoItem> {
            const auto self = weakSelf.lock();
            const auto c = self ? self->outlets_.controller : nullptr;
            KavioButtonInterface* button =
                !self ? nullptr : previous ? self->outlets_.prevItemButton : self->outlets_.nextItemButton;
            if (!c || !button || !button->isEnabled())
                return nullptr;
            return previous ? c->prevItemFrom(from) : c->nextItemFrom(from);
        },
        false, std::move(apply));
}

void AppDelegate::applyTransportTriggerEffect(const KavioTriggerEffect& effect)
{
    const auto click = [](KavioButtonInterface* button) {
        if (button && button->isEnabled())
            button->performClick();
    };
    switch (effect.action) {
    case KavioTriggerEffect::Play:
    case KavioTriggerEffect::Stop: {
        KavioButtonInterface* play = outlets_.playButton;
        const int target = effect.action == KavioTriggerEffect::Play ? 1 : 0;
        if (!play || play->state() == target || !play->isEnabled())
            return;
        play->setState(target);
        togglePlay();
        return;
    }
    case KavioTriggerEffect::Previous:
        click(outlets_.prevItemButton);
        return;
    case KavioTriggerEffect::Next:
        click(outlets_.nextItemButton);
        return;
    case KavioTriggerEffect::MainFader:
    case KavioTriggerEffect::None:
        return;
    }
}

void AppDelegate::learnTrigger(KavioTriggerField field)
{
    KavioButtonInterface* sender = outlets_.learnTriggerButtons[size_t(field)];
    const bool on = sender && sender->state() != 0;
    disableLearns();
    if (!on)
        return;
    sender->setState(1);
    std::lock_guard lock(triggersMutex_);
    learnDestination_ = field;
}

void AppDelegate::clearTrigger(KavioTriggerField field)
{
    setHasUnsavedChanges(true);
    if (KavioTextFieldInterface* target = triggerField(field))
        target->setStringValue(QString());
    triggerFieldsChanged();
}

void AppDelegate::disableLearns()
{
    for (KavioButtonInterface* button : outlets_.learnTriggerButtons)
        if (button)
            button->setState(0);
    std::lock_guard lock(triggersMutex_);
    learnDestination_.reset();
}
