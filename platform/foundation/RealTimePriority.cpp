#include "RealTimePriority.h"

#include "Log.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr char kBroker[] = "org.freedesktop.RealtimeKit1";
constexpr char kBrokerPath[] = "/org/freedesktop/RealtimeKit1";
constexpr int kBrokerTimeoutMilliseconds = 1000;
// RealtimeKit's own default, when it does not say.
constexpr qlonglong kDefaultRealTimeMicroseconds = 200000;

std::atomic<bool> g_refusalLogged{false};

// A property of the broker, or `fallback` when it does not answer.
qlonglong brokerProperty(const QDBusConnection& bus, const char* name, qlonglong fallback)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kBroker), QString::fromLatin1(kBrokerPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kBroker) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, kBrokerTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong value = qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toLongLong(&ok);
    return ok ? value : fallback;
}

// Asks RealtimeKit for the calling thread; empty when granted (`granted` then holds the
// priority), else why not.
std::string askBroker(int wanted, int& granted)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return "no system D-Bus: " + bus.lastError().message().toStdString();
    // The broker grants only to a process whose real-time threads cannot run away: one whose
    // RLIMIT_RTTIME is at most the broker's maximum. Each of the show's threads blocks every
    // cycle, far below it.
    const qlonglong maximum = brokerProperty(bus, "RTTimeUSecMax", kDefaultRealTimeMicroseconds);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(maximum))) {
        limit.rlim_cur = limit.rlim_max = rlim_t(maximum);
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    const int priority = int(std::min<qlonglong>(wanted, brokerProperty(bus, "MaxRealtimePriority", wanted)));
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBroker), QString::fromLatin1(kBrokerPath),
                                                       QString::fromLatin1(kBroker), QStringLiteral("MakeThreadRealtime"));
    call << QVariant::fromValue(qulonglong(syscall(SYS_gettid))) << QVariant::fromValue(uint(priority));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBrokerTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        granted = priority;
        return {};
    }
    return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
}

}  // namespace

int RealTimePriority::raiseCurrentThread(const char* role, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error == 0)
        return priority;
    int granted = 0;
    const std::string refusal = askBroker(priority, granted);
    if (refusal.empty()) {
        KLOG_INFO("the {} thread runs at real-time priority {} through RealtimeKit", role, granted);
        return granted;
    }
    if (!g_refusalLogged.exchange(true))
        KLOG_WARN("real-time priority refused for the {} thread (SCHED_FIFO: {}; RealtimeKit: {}): the show's "
                  "threads run at normal priority and may stall under load; grant it with the rtkit package or an "
                  "rtprio limit for the user (/etc/security/limits.d)",
                  role, std::strerror(error), refusal);
    return 0;
}
