#include "Shell/KavioSleepWatch.h"

#include "Log.h"
#include "Shell/KavioSleepReceiver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

struct KavioSleepWatch::Private {
    QDBusConnection bus = QDBusConnection::systemBus();
    KavioSleepReceiver receiver;
    // The login manager keeps the inhibitor while this descriptor is open.
    QDBusUnixFileDescriptor inhibitor;
    // Counts the requests and their ends: an answer to an earlier one is let go.
    unsigned long request = 0;
};

KavioSleepWatch::KavioSleepWatch() : d_(std::make_unique<Private>()) {}

KavioSleepWatch::~KavioSleepWatch() = default;

bool KavioSleepWatch::start(std::function<void()> willSleep, std::function<void()> didWake)
{
    if (!d_->bus.isConnected()) {
        KLOG_WARN("no system bus: sleep is not watched ({})", d_->bus.lastError().message().toStdString());
        return false;
    }
    d_->receiver.willSleep = std::move(willSleep);
    d_->receiver.didWake = std::move(didWake);
    if (!d_->bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), &d_->receiver,
                         SLOT(prepareForSleep(bool)))) {
        KLOG_WARN("sleep is not watched: {}", d_->bus.lastError().message().toStdString());
        return false;
    }
    return true;
}

bool KavioSleepWatch::beginActivity()
{
    if (!d_->bus.isConnected()) {
        KLOG_WARN("no system bus: the display may sleep while rendering");
        return false;
    }
    QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("idle") << QStringLiteral("Kavio") << QStringLiteral("rendering") << QStringLiteral("block");
    // Answered by the event loop: the launch does not wait for the login manager (nor for the
    // bus to find there is none).
    auto* answer = new QDBusPendingCallWatcher(d_->bus.asyncCall(inhibit), &d_->receiver);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, answer,
                     [d = d_.get(), request = ++d_->request](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                         if (request != d->request)
                             return;  // ended meanwhile: the descriptor closes with the reply
                         if (reply.isError())
                             KLOG_WARN("no idle inhibitor, the display may sleep while rendering: {}",
                                       reply.error().message().toStdString());
                         else
                             d->inhibitor = reply.value();
                     });
    return true;
}

void KavioSleepWatch::endActivity()
{
    ++d_->request;
    d_->inhibitor = QDBusUnixFileDescriptor();
}

bool KavioSleepWatch::holdsActivity() const
{
    return d_->inhibitor.isValid();
}
