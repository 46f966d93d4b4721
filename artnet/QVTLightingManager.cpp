/*
 * Holds the lighting nodes and the settings they are created with, all guarded by one mutex.
 * Choosing an input interface retires the front node and appends a newly created receiver. The OEM
 * code, listening address and poll calls go to the front node and do nothing when it is absent or
 * not a receiver.
 */
#include "QVTLightingManager.h"

#include "QVTLightingReceiverNode.h"
#include "QVTLightingReceivingTestNode.h"

const QString QVTLightingReceivedDMXNotification = QStringLiteral("qvt_received_dmx");
const QString QVTLightingUpdatedChannelKey = QStringLiteral("updatedChannel");
const QString QVTLightingPollRepliesNotification = QStringLiteral("qvt_poll_replies");
const QString QVTLightingNodesKey = QStringLiteral("nodes");

QVTLightingManager::QVTLightingManager() : portName_(QStringLiteral("Lumarik")) {}

QVTLightingManager::~QVTLightingManager()
{
    // Nodes are shared, so another holder may outlive this list; each is told to release its
    // resources explicitly.
    for (const auto& node : nodes)
        node->removeResources();
}

// Owned through a shared_ptr because weak_from_this() yields an empty pointer otherwise.
QVTLightingManager& QVTLightingManager::sharedManager()
{
    // Never destroyed: nodes and their threads must not be torn down during static destruction.
    static auto* instance = new std::shared_ptr<QVTLightingManager>(std::make_shared<QVTLightingManager>());
    return **instance;
}

void QVTLightingManager::setPortName(const QString& name)
{
    std::lock_guard lock(mutex_);
    portName_ = name;
}

QString QVTLightingManager::portName() const
{
    std::lock_guard lock(mutex_);
    return portName_;
}

void QVTLightingManager::setInputPortInterface(const std::optional<QString>& interfaceDescription)
{
    std::shared_ptr<QVTLightingNode> old;
    {
        std::lock_guard lock(mutex_);
        inputPortInterface_ = interfaceDescription;
        if (!nodes.empty()) {
            old = std::move(nodes.front());
            nodes.erase(nodes.begin());
        }
    }
    // Outside the lock: the node's callbacks read the manager while its socket closes or binds.
    if (old)
        old->removeResources();
    // No value means stop listening: the old node is gone and none replaces it. An empty string
    // still counts as a value.
    if (!interfaceDescription)
        return;
    // ports() locks the mutex itself, so it runs before the guard below. If creation fails, no
    // node is added but the new interface setting stays.
    if (auto node = QVTLightingReceiverNode::create(weak_from_this(), ports())) {
        std::lock_guard lock(mutex_);
        nodes.push_back(std::move(node));
    }
}

std::optional<QString> QVTLightingManager::inputPortInterface() const
{
    std::lock_guard lock(mutex_);
    return inputPortInterface_;
}

void QVTLightingManager::setOemCode(std::uint64_t code)
{
    if (auto node = receiverNode())
        node->setOemCode(code);
}

void QVTLightingManager::listenNet(std::int32_t net, std::int32_t universe)
{
    if (auto node = receiverNode()) {
        // Only the low byte survives: 300 becomes 44 and -1 becomes 255.
        node->setListeningNet(static_cast<std::uint8_t>(net & 0xFF));
        node->setListeningUni(static_cast<std::uint8_t>(universe & 0xFF));
    }
}

void QVTLightingManager::discoverOutputs()
{
    if (auto node = receiverNode())
        node->sendArtPoll();
}

std::shared_ptr<QVTLightingReceiverNode> QVTLightingManager::receiverNode() const
{
    std::lock_guard lock(mutex_);
    // The returned shared_ptr keeps the node alive after the lock is released, even if it is
    // replaced meanwhile.
    return nodes.empty() ? nullptr : std::dynamic_pointer_cast<QVTLightingReceiverNode>(nodes.front());
}

void QVTLightingManager::setPortsForTesting(QVTLightingPorts ports)
{
    std::lock_guard lock(mutex_);
    // Read when a node is created, so set this before starting one.
    ports_ = ports;
}

QVTLightingPorts QVTLightingManager::ports() const
{
    std::lock_guard lock(mutex_);
    return ports_;
}

void QVTLightingManager::startForTesting(const QString& address)
{
    if (auto node = QVTLightingReceivingTestNode::create(weak_from_this(), address, ports())) {
        std::lock_guard lock(mutex_);
        nodes.push_back(std::move(node));
    }
}
