// Cue feedback over OSC: which cue is current, next and previous, their names, IDs and values,
// the current cue's running time, the selection and the pong.

#include "Controller/KavioVideoItemManager.h"

#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "RealTimePost.h"
#include "NotificationCenter.h"
#include "QVTOSCManager.h"

namespace {

// The toggles a missing neighbour reports as off, in sending order.
constexpr const char* kZeroedToggleTails[] = {"toggleVideoFx",          "toggleAudio",      "toggleFadeIn",
                                              "toggleFadeOut",          "toggleLoop",       "togglePauseAtBeginning",
                                              "togglePauseAtEnd",       "toggleTransition"};

// A cue with index 3 gets "/kavio/3/"; the closing slash belongs to the prefix.
QString indexPrefix(const KavioVideoItem& item)
{
    return QStringLiteral("/kavio/%1/").arg(qulonglong(item.index()));
}

void send(const QVTOSCMessage& message)
{
    QVTOSCManager::sharedManager().sendOSCMessage(message);
}

// The values are held by pointer, so writing through the copied list changes what the const
// message carries. A message without values is left as it is.
void setFirstValue(const QVTOSCMessage& message, const QVariant& value)
{
    const auto values = message.values();
    if (!values.empty())
        values.front()->setValue(value);
}

// One message serves the eight toggles in turn, with only its address changing. Each tail is
// joined on without a separator, so roleAddress has to bring its own.
void sendZeroedToggles(const QString& roleAddress)
{
    QVTOSCMessage zero(roleAddress);
    zero.addOSCValue(std::make_shared<QVTOSCValue>(QVTOSCValueTypeInteger, 0));
    for (const char* tail : kZeroedToggleTails) {
        zero.setAddress(roleAddress + QLatin1String(tail));
        send(zero);
    }
}

// Reuses the caller's message, which must already hold one value: setFirstValue adds none, and the
// address would go out without the text.
void sendName(QVTOSCMessage& message, const QString& address, const QString& value)
{
    message.setAddress(address);
    setFirstValue(message, value);
    send(message);
}

// The next or previous cue's feedback: its prefix mirrored under the role, its values and
// name; without one the role's toggles zeroed and the name "-".
void sendNeighbourFeedback(QVTOSCMessage& name, const std::shared_ptr<KavioVideoItem>& neighbour,
                           void (QVTOSCSenderNode::*setSource)(const QString&), const QString& roleAddress,
                           const QString& nameAddress)
{
    QVTOSCSenderNode& node = QVTOSCManager::sharedManager().defaultSenderNode();
    if (neighbour) {
        (node.*setSource)(indexPrefix(*neighbour));
        // The source prefix is set before the cue resends its values, so that the mirroring under
        // the role picks up these very messages.
        neighbour->sendOSCFeedback();
        sendName(name, nameAddress, neighbour->cueName());
    } else {
        (node.*setSource)({});
        sendZeroedToggles(roleAddress);
        sendName(name, nameAddress, QStringLiteral("-"));
    }
}

}  // namespace

void KavioVideoItemManager::sendCurrentCueOSCFeedback()
{
    // The clock thread changes the current cue: the feedback (some 60 datagrams, each cue's
    // values resent through its setters) is the main thread's work, handed over in order.
    if (!DispatchQueue::isMainThread()) {
        RealTimeThread::postToMain([weakSelf = weak_from_this()] {
            if (const auto self = weakSelf.lock())
                self->sendCurrentCueOSCFeedback();
        });
        return;
    }
    // Held over the whole group, so that feedback from another thread cannot fall between its
    // messages. sendCurrentCueTRTOSCFeedback locks the same mutex again on this thread, so it has
    // to be of a recursive kind.
    std::lock_guard lock(feedbackMutex_);
    QVTOSCSenderNode& node = QVTOSCManager::sharedManager().defaultSenderNode();
    QVTOSCMessage name(QStringLiteral("/kavio/currentCueName"));
    name.addOSCValue(std::make_shared<QVTOSCValue>(QVTOSCValueTypeString, QStringLiteral("-")));
    const auto current = itemInEffect();
    // With no cue in effect the three roles still report: their names become "-" and their toggles
    // 0, so a remote surface does not go on showing the cue before.
    if (!current) {
        node.setSourceForCurrentAddress({});
        node.setSourceForNextAddress({});
        node.setSourceForPreviousAddress({});
        for (const char* address : {"/kavio/currentCueName", "/kavio/nextCueName", "/kavio/previousCueName"})
            sendName(name, QLatin1String(address), QStringLiteral("-"));
        sendZeroedToggles(kQVTOSCPreviousAddress);
        sendZeroedToggles(kQVTOSCNextAddress);
        sendZeroedToggles(kQVTOSCCurrentAddress);
        return;
    }
    node.setSourceForCurrentAddress(indexPrefix(*current));
    current->sendOSCFeedback();
    sendName(name, QStringLiteral("/kavio/currentCueName"), current->cueName());
    sendCurrentCueTRTOSCFeedback();
    sendName(name, QStringLiteral("/kavio/currentCueID"), current->cueIDForOSC());

    // The next cue is the one that will play, which need not be the following row; the previous
    // one is simply the row before.
    sendNeighbourFeedback(name, current->nextItemToPlay(), &QVTOSCSenderNode::setSourceForNextAddress,
                          kQVTOSCNextAddress, QStringLiteral("/kavio/nextCueName"));
    sendNeighbourFeedback(name, current->prevItem(), &QVTOSCSenderNode::setSourceForPreviousAddress,
                          kQVTOSCPreviousAddress, QStringLiteral("/kavio/previousCueName"));
}

// Runs within the full feedback and also alone, when an in or out time is reset, hence its own
// lock and its own look at the cue in effect.
void KavioVideoItemManager::sendCurrentCueTRTOSCFeedback()
{
    std::lock_guard lock(feedbackMutex_);
    const auto current = itemInEffect();
    if (!current || !trtmsg_ || trtmsg_->values().empty())
        return;
    setFirstValue(*trtmsg_, current->videoTRTSMPTE());
    send(*trtmsg_);
}

void KavioVideoItemManager::sendSelectedCueOSCFeedback()
{
    std::lock_guard lock(feedbackMutex_);
    if (!selectedcuenamemsg_ || !selectedcueidmsg_ || selectedcuenamemsg_->values().empty() ||
        selectedcueidmsg_->values().empty())
        return;
    const KavioVideoItemList selected = itemsWithSelection(true);
    // A name and an ID are reported for exactly one selected cue; none and several both give "-".
    const bool one = selected.size() == 1;
    setFirstValue(*selectedcuenamemsg_, one ? selected.front()->cueName() : QStringLiteral("-"));
    setFirstValue(*selectedcueidmsg_, one ? selected.front()->cueIDForOSC() : QStringLiteral("-"));
    send(*selectedcuenamemsg_);
    send(*selectedcueidmsg_);
}

void KavioVideoItemManager::sendPongOSCFeedback()
{
    std::lock_guard lock(feedbackMutex_);
    if (pongmsg_)
        send(*pongmsg_);
}

void KavioVideoItemManager::handleOSCFeedbackOnCueChanges(const Notification& notification)
{
    // Cues change in great numbers while a project loads, and none of those changes is reported.
    if (isLoadingProject())
        return;
    // The cast is static, so the notification's object has to be a cue or null. A cue that is both
    // current and selected sends both groups.
    const auto* changed = static_cast<const KavioVideoItem*>(notification.object);
    if (!changed)
        return;
    const auto current = itemInEffect();
    if (current && current.get() == changed)
        sendCurrentCueOSCFeedback();
    if (changed->isSelected())
        sendSelectedCueOSCFeedback();
}
