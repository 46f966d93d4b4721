/*
 * Turns NDI tally changes into start and stop commands for the cue list and keeps the settings
 * behind that in the user defaults. Starting the manager first brings the controls in line with
 * the stored values, then runs the switch's action, which adds or removes the notification
 * observer. An incoming tally is checked on arrival, and the decision to start or stop is passed
 * on to run in turn with other transport commands. The adapter in front of the controller holds it
 * weakly and answers for it once it has ended. Saving and loading a project touch only the
 * defaults, not the controls.
 */
#include "Outputs/KavioNDIManager.h"

#include "Support/KavioVariantKinds.h"
#include "Controller/KavioVideoItemManager.h"
#include "Interfaces/KavioButtonInterface.h"
#include "Interfaces/KavioPopUpButtonInterface.h"

#include "Log.h"
#include "MainPostLimit.h"
#include "NotificationCenter.h"
#include "QVTNDISender.h"
#include "UserDefaults.h"

namespace {

// The cue list controller as the tally reaction sees it. The controller's loading flag is the
// application controller's, mirrored for the whole project load.
class ControllerTallyTarget : public KavioNDITallyTarget {
public:
    explicit ControllerTallyTarget(std::weak_ptr<KavioVideoItemManager> controller)
        : controller_(std::move(controller))
    {
    }
    bool isLoadingProject() const override
    {
        const auto c = controller_.lock();
        // An ended controller counts as loading, so a tally is dropped at the first check of the
        // reaction instead of being queued.
        return !c || c->isLoadingProject();
    }
    bool isPlaying() const override
    {
        const auto c = controller_.lock();
        return c && c->isPlaying();
    }
    void startPlayback() override
    {
        if (const auto c = controller_.lock())
            c->startPlayback();
    }
    void stopPlaybackWithCompletedHandler(std::function<void()> handler) override
    {
        // With the controller gone the handler is dropped without being called, so a caller can't
        // rely on it running.
        if (const auto c = controller_.lock())
            c->stopPlaybackWithCompletedHandler(std::move(handler));
    }
    void setShouldLoadNextCueByNDI(bool value) override
    {
        if (const auto c = controller_.lock())
            c->setShouldLoadNextCueByNDI(value);
    }
    void setShouldRewindCueByNDI(bool value) override
    {
        if (const auto c = controller_.lock())
            c->setShouldRewindCueByNDI(value);
    }
    void performInTurn(std::function<void()> reaction) override
    {
        if (const auto c = controller_.lock())
            c->performPeerTransportCommand(tallyChanges_, std::move(reaction));
    }

private:
    // Weak, because a queued reaction holds this adapter strongly and would otherwise keep the
    // controller alive too.
    std::weak_ptr<KavioVideoItemManager> controller_;
    MainPostLimit tallyChanges_{"NDI tally changes"};
};

}  // namespace

KavioNDIManager::KavioNDIManager(UserDefaults* defaults)
    : defaults_(defaults ? *defaults : UserDefaults::standardUserDefaults())
{
}

KavioNDIManager::~KavioNDIManager()
{
    // The registered callback captures this, so the registration has to end with the manager.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KavioNDIManager::setDelegate(std::weak_ptr<KavioVideoItemManager> delegate)
{
    // A reaction already queued keeps its own pointer to the earlier target and still goes there.
    target_ = std::make_shared<ControllerTallyTarget>(std::move(delegate));
}

void KavioNDIManager::startManager()
{
    if (ndiOnSwitchBehaviour_) {
        if (defaults_.hasKey(kKavioNDIOnSwitchBehaviourKey)) {
            ndiOnSwitchBehaviour_->selectItemWithTag(defaults_.integerForKey(kKavioNDIOnSwitchBehaviourKey));
        } else {
            defaults_.setInteger(ndiOnSwitchBehaviour_->selectedTag(), kKavioNDIOnSwitchBehaviourKey);
            defaults_.synchronizeSoon();
        }
    }
    if (defaults_.hasKey(kKavioNDIIntegrationEnabledKey)) {
        // The button must have its stored state before the action at the end runs, since that
        // action reads the button and writes its state back to the defaults.
        if (ndiIntegrationEnabledButton_)
            ndiIntegrationEnabledButton_->setState(defaults_.boolForKey(kKavioNDIIntegrationEnabledKey) ? 1 : 0);
    } else {
        defaults_.setBool(false, kKavioNDIIntegrationEnabledKey);
        defaults_.synchronizeSoon();
    }
    ndiIntegrationEnabledChanged();
}

void KavioNDIManager::ndiOnSwitchBehaviourChanged()
{
    if (!ndiOnSwitchBehaviour_)
        return;
    defaults_.setInteger(ndiOnSwitchBehaviour_->selectedTag(), kKavioNDIOnSwitchBehaviourKey);
    defaults_.synchronizeSoon();
}

void KavioNDIManager::ndiIntegrationEnabledChanged()
{
    // A missing button counts as off: the observation ends and false is stored.
    const bool on = ndiIntegrationEnabledButton_ && ndiIntegrationEnabledButton_->state() != 0;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Comparing with observing_ makes repeated calls harmless; a second registration would handle
    // one tally twice.
    if (on && !observing_) {
        center.addObserver(this, QString::fromLatin1(QVTNDISender::kTallyStateChangeNotification), nullptr,
                           [this](const Notification& n) { handleNDITallyStateChange(n); });
    } else if (!on && observing_) {
        center.removeObserver(this, QString::fromLatin1(QVTNDISender::kTallyStateChangeNotification), nullptr);
    }
    observing_ = on;
    defaults_.setBool(on, kKavioNDIIntegrationEnabledKey);
    defaults_.synchronizeSoon();
}

void KavioNDIManager::handleNDITallyStateChange(const Notification& notification)
{
    if (!target_ || target_->isLoadingProject())
        return;
    const QVariant state = notification.userInfo.value(QStringLiteral("state"));
    // Only a true boolean passes. A missing key gives an invalid variant, and a number such as 1
    // is refused although toBool would convert it.
    if (state.typeId() != QMetaType::Bool) {
        KLOG_WARN("NDI tally change without a boolean state ignored");
        return;
    }
    const bool onProgram = state.toBool();
    // The tag is fixed on arrival, while the playing state is read when the reaction runs. The
    // reaction captures the target and not this, so it doesn't need the manager to be alive.
    const long tag = ndiOnSwitchBehaviour_ ? ndiOnSwitchBehaviour_->selectedTag() : KavioNDIOnSwitchBehaviourNothing;
    // Decided against the state the commands before it leave, not the one at arrival.
    target_->performInTurn([target = target_, onProgram, tag] {
        const bool playing = target->isPlaying();
        if (!playing && onProgram) {
            target->startPlayback();
            return;
        }
        // Stopped and off program, or playing and on program, already match, so nothing is done.
        if (!playing || onProgram)
            return;
        // The flag goes in before the stop, so that it is set by the time the stop is carried out.
        // A tag such as 20 sets neither flag and still stops.
        if (tag == KavioNDIOnSwitchBehaviourLoadNextCue)
            target->setShouldLoadNextCueByNDI(true);
        else if (tag == KavioNDIOnSwitchBehaviourRewindCue)
            target->setShouldRewindCueByNDI(true);
        if (tag != KavioNDIOnSwitchBehaviourNothing)
            target->stopPlaybackWithCompletedHandler({});
    });
}

QVariantMap KavioNDIManager::saveData() const
{
    QVariantMap record;
    // The cast fixes the saved type at 64 bits, whatever the width of long on the platform.
    if (defaults_.hasKey(kKavioNDIOnSwitchBehaviourKey))
        record.insert(kKavioNDIOnSwitchBehaviourKey, qlonglong(defaults_.integerForKey(kKavioNDIOnSwitchBehaviourKey)));
    if (defaults_.hasKey(kKavioNDIIntegrationEnabledKey))
        record.insert(kKavioNDIIntegrationEnabledKey, defaults_.boolForKey(kKavioNDIIntegrationEnabledKey));
    return record;
}

// A key the record lacks leaves its stored default as it was.
void KavioNDIManager::loadWithData(const QVariantMap& data)
{
    if (data.contains(kKavioNDIOnSwitchBehaviourKey)) {
        const QVariant tag = data.value(kKavioNDIOnSwitchBehaviourKey);
        if (kavioIsIntegerKind(tag))
            defaults_.setInteger(long(tag.toLongLong()), kKavioNDIOnSwitchBehaviourKey);
        else
            KLOG_WARN("\"NDIOnSwitchBehaviour\" of type {} is no number, default kept", tag.typeName() ? tag.typeName() : "none");
    }
    if (data.contains(kKavioNDIIntegrationEnabledKey)) {
        const QVariant on = data.value(kKavioNDIIntegrationEnabledKey);
        // A switch saved as a number is accepted too: 0 reads as false, 1 as true.
        if (on.typeId() == QMetaType::Bool || kavioIsIntegerKind(on))
            defaults_.setBool(on.toBool(), kKavioNDIIntegrationEnabledKey);
        else
            KLOG_WARN("\"NDIIntegrationEnabledButton\" of type {} is no boolean, default kept",
                      on.typeName() ? on.typeName() : "none");
    }
}
