#include "RealTimeThread.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <atomic>

namespace {

thread_local const char* t_role = nullptr;
std::atomic<int> g_mainWaits{0};
std::atomic<RealTimeThread::FaultHandler> g_handler{nullptr};
std::atomic<int> g_queueWaits{0};
std::atomic<RealTimeThread::QueueFaultHandler> g_queueHandler{nullptr};
std::atomic<RealTimeThread::MarkHandler> g_markHandler{nullptr};
// Spins of one cpuPause(): some microseconds at most on current processors.
constexpr int kSpinsPerPause = 64;

}  // namespace

void RealTimeThread::markCurrent(const char* role)
{
    if (role)
        KavioLog::startRealTimeWriter();  // its entries are queued from now on
    t_role = role;
    if (const auto handler = g_markHandler.load())
        handler(role);
}

void RealTimeThread::setMarkHandler(MarkHandler handler)
{
    g_markHandler.store(handler);
}

const char* RealTimeThread::currentRole()
{
    return t_role;
}

void RealTimeThread::reportMainWait(const char* role)
{
    g_mainWaits.fetch_add(1);
    KLOG_ERROR("the {} thread waits for the main thread: the show stalls whenever the interface is busy", role);
    if (const auto handler = g_handler.load())
        handler(role);
}

int RealTimeThread::mainWaitCount()
{
    return g_mainWaits.load();
}

void RealTimeThread::setMainWaitHandler(FaultHandler handler)
{
    g_handler.store(handler);
}

void RealTimeThread::reportQueueWait(const char* role, const char* queueLabel)
{
    g_queueWaits.fetch_add(1);
    KLOG_ERROR("the {} thread waits for the queue {}: the show stalls whenever that queue is busy", role, queueLabel);
    if (const auto handler = g_queueHandler.load())
        handler(role, queueLabel);
}

int RealTimeThread::queueWaitCount()
{
    return g_queueWaits.load();
}

void RealTimeThread::setQueueWaitHandler(QueueFaultHandler handler)
{
    g_queueHandler.store(handler);
}

void RealTimeThread::cpuPause()
{
    for (int spin = 0; spin < kSpinsPerPause; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the spin from being dropped
#endif
    }
}

DispatchQueue& RealTimeThread::releaseQueue()
{
    static DispatchQueue* queue = new DispatchQueue("com.kavio.release");
    return *queue;
}

void RealTimeThread::destroyElsewhereIfRealTime(void (*destroy)(void*), void* object)
{
    if (!t_role) {
        destroy(object);
        return;
    }
    releaseQueue().async([destroy, object] { destroy(object); });
}
