#include "RealTimePriority.h"

#include "Log.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char kBroker[] = "org.freedesktop.RealtimeKit1";
constexpr char kBrokerPath[] = "/org/freedesktop/RealtimeKit1";
constexpr int kBrokerTimeoutMilliseconds = 1000;
// RealtimeKit's own default, when it does not say.
constexpr qlonglong kDefaultRealTimeMicroseconds = 200000;

std::atomic<bool> g_refusalLogged{false};

// The role of the calling thread once it runs at real-time priority; read by the SIGXCPU handler on
// that same thread.
thread_local const char* t_raisedRole = nullptr;

// The limits the handler puts back: the kernel raises the soft limit by a second at each SIGXCPU,
// past a hard limit that then kills the next runaway thread without warning.
std::atomic<rlim_t> g_softLimit{RLIM_INFINITY};
std::atomic<rlim_t> g_hardLimit{RLIM_INFINITY};
std::mutex g_limitsMutex;  // the threads that ask, at their start; never a real-time cycle

// The roles of dropped threads, for the watcher to log: the handler may not log.
std::array<std::atomic<const char*>, 64> g_dropped{};
std::atomic<unsigned> g_droppedCount{0};
int g_dropWake[2] = {-1, -1};

bool isRealTimePolicy(int policy)
{
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool runsAtRealTimePriority()
{
    return isRealTimePolicy(sched_getscheduler(0));
}

// SIGXCPU: async-signal-safe calls only. The kernel aims the signal at the thread that ran over,
// the one running it here.
void onRealTimeLimit(int)
{
    const int savedErrno = errno;
    if (runsAtRealTimePriority()) {
        sched_param normal{};
        sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
        const rlimit limit{g_softLimit.load(), g_hardLimit.load()};
        setrlimit(RLIMIT_RTTIME, &limit);
        const unsigned slot = g_droppedCount.fetch_add(1);
        if (slot < g_dropped.size())
            g_dropped[slot].store(t_raisedRole ? t_raisedRole : "real-time");
        t_raisedRole = nullptr;
        const char wake = 1;
        (void)!write(g_dropWake[1], &wake, 1);
    }
    errno = savedErrno;
}

// Logs each dropped thread once, as the handler reports it.
void watchDrops()
{
    pthread_setname_np(pthread_self(), "kaviortlimit");
    RealTimePriority::lowerCurrentThread();
    for (unsigned logged = 0;;) {
        char wake;
        if (read(g_dropWake[0], &wake, 1) < 0 && errno != EINTR) {
            KLOG_ERROR("the real-time limit's watcher cannot read its pipe: {}", std::strerror(errno));
            return;
        }
        for (const unsigned count = std::min<unsigned>(g_droppedCount.load(), g_dropped.size()); logged < count;
             ++logged) {
            const char* role;
            while (!(role = g_dropped[logged].load()))
                std::this_thread::yield();  // the handler stores the role just after counting it
            KLOG_WARN("the {} thread ran {} ms at real-time priority without blocking (RLIMIT_RTTIME): it runs on at "
                      "normal priority, and the show may stall under load",
                      role, g_softLimit.load() / 1000);
        }
    }
}

// Catches SIGXCPU, once for the process, and keeps the soft RLIMIT_RTTIME at half a finite hard
// limit, itself at most `hardMaximum` microseconds.
void keepRunawaysCatchable(rlim_t hardMaximum)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (pipe2(g_dropWake, O_CLOEXEC) != 0) {
            KLOG_ERROR("no pipe for the real-time limit's watcher: {}", std::strerror(errno));
            return;
        }
        std::thread(watchDrops).detach();
        struct sigaction action{};
        action.sa_handler = onRealTimeLimit;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXCPU, &action, nullptr);
    });
    std::lock_guard lock(g_limitsMutex);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    if (hardMaximum != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > hardMaximum))
        limit.rlim_max = hardMaximum;
    if (limit.rlim_max != RLIM_INFINITY && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max))
        limit.rlim_cur = limit.rlim_max / 2;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    g_softLimit.store(limit.rlim_cur);
    g_hardLimit.store(limit.rlim_max);
}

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
    // hard RLIMIT_RTTIME is at most the broker's maximum. Each of the show's threads blocks every
    // cycle, far below it.
    keepRunawaysCatchable(rlim_t(brokerProperty(bus, "RTTimeUSecMax", kDefaultRealTimeMicroseconds)));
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
    keepRunawaysCatchable(RLIM_INFINITY);
    t_raisedRole = role;
    sched_param param{};
    param.sched_priority = priority;
    // Reset on fork: the threads this one starts begin at normal priority (the broker sets it too).
    const int error = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
    if (error == 0)
        return priority;
    int granted = 0;
    const std::string refusal = askBroker(priority, granted);
    if (refusal.empty()) {
        KLOG_INFO("the {} thread runs at real-time priority {} through RealtimeKit", role, granted);
        return granted;
    }
    t_raisedRole = nullptr;
    if (!g_refusalLogged.exchange(true))
        KLOG_WARN("real-time priority refused for the {} thread (SCHED_FIFO: {}; RealtimeKit: {}): the show's "
                  "threads run at normal priority and may stall under load; grant it with the rtkit package or an "
                  "rtprio limit for the user (/etc/security/limits.d)",
                  role, std::strerror(error), refusal);
    return 0;
}

void RealTimePriority::keepToCurrentThread()
{
    const int policy = sched_getscheduler(0);
    sched_param param{};
    // The same policy and priority: allowed without privilege, as is setting the flag.
    if (isRealTimePolicy(policy) && !(policy & SCHED_RESET_ON_FORK) && sched_getparam(0, &param) == 0)
        sched_setscheduler(0, policy | SCHED_RESET_ON_FORK, &param);
}

void RealTimePriority::lowerCurrentThread()
{
    if (!runsAtRealTimePriority())
        return;
    // Through the thread library, which keeps its own copy of the policy.
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
}
