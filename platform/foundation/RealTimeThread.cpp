#include "RealTimeThread.h"

#include "DispatchQueue.h"
#include "LockFreeRing.h"
#include "Log.h"
#include "RealTimePost.h"
#include "RealTimePriority.h"
#include "RealTimeSpinCount.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

namespace {

thread_local const char* t_role = nullptr;
std::atomic<int> g_mainWaits{0};
std::atomic<RealTimeThread::FaultHandler> g_handler{nullptr};
std::atomic<int> g_queueWaits{0};
std::atomic<RealTimeThread::QueueFaultHandler> g_queueHandler{nullptr};
std::atomic<RealTimeThread::MarkHandler> g_markHandler{nullptr};
std::atomic<long> g_spinWaits{0};
std::atomic<RealTimeThread::SpinHandler> g_spinHandler{nullptr};
// Spins of one cpuPause(): some microseconds at most on current processors.
constexpr int kSpinsPerPause = 64;

thread_local bool t_isHandOff = false;
std::atomic<bool> g_handOffStarted{false};

// The real-time threads' tasks for the hand-off thread, which sleeps on a futex while there are none.
class HandOff {
public:
    bool push(void (*fill)(RealTimeThread::MainTask&, void*), void* callable)
    {
        if (!tasks_.tryPush([&](RealTimeThread::MainTask& slot) { fill(slot, callable); }))
            return false;
        wakeups_.fetch_add(1);
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeups_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        return true;
    }

    [[noreturn]] void run()
    {
        // Its own name: a thread is otherwise named after the one that made it (a real-time one).
        pthread_setname_np(pthread_self(), "kaviohandoff");
        RealTimePriority::lowerCurrentThread();  // made by the first real-time thread
        t_isHandOff = true;
        for (;;) {
            const std::uint32_t seen = wakeups_.load();
            while (RealTimeThread::MainTask* front = tasks_.front()) {
                // Out of its slot first: what the task lets go of goes here, after the run.
                RealTimeThread::MainTask task(std::move(*front));
                tasks_.pop();
                task();
            }
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeups_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
                    0);
        }
    }

private:
    LockFreeRing<RealTimeThread::MainTask, 1024> tasks_;
    std::atomic<std::uint32_t> wakeups_{0};
};

// Made with the first real-time thread and never destroyed: real-time threads hand off while the
// process exits.
HandOff& handOffThread()
{
    alignas(HandOff) static unsigned char storage[sizeof(HandOff)];
    static HandOff* instance = ::new (storage) HandOff;
    return *instance;
}

void startHandOff()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] { handOffThread().run(); }).detach();
        g_handOffStarted.store(true);
    });
}

}  // namespace

void RealTimeThread::markCurrent(const char* role)
{
    if (role) {
        // What it starts (a library's thread too) runs at normal priority.
        RealTimePriority::keepToCurrentThread();
        KavioLog::startRealTimeWriter();  // its entries are queued from now on
        startHandOff();
    }
    t_role = role;
    if (const auto handler = g_markHandler.load())
        handler(role);
}

bool RealTimeThread::pushHandOffTask(void (*fill)(MainTask&, void*), void* callable)
{
    return handOffThread().push(fill, callable);
}

void RealTimeThread::waitForHandOffs()
{
    // Without the thread nothing was handed off; on it, everything before has run.
    if (currentRole() || t_isHandOff || !g_handOffStarted.load())
        return;
    std::atomic<bool> reached{false};
    auto mark = [&reached] {
        reached.store(true);
        reached.notify_one();
    };
    // The ring runs its tasks in the order queued: the mark runs after every earlier one.
    while (!detail::pushTask(&pushHandOffTask, mark))
        std::this_thread::yield();  // a whole ring behind: it runs again soon
    reached.wait(false);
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

long RealTimeThread::spinWaitCount()
{
    return g_spinWaits.load();
}

void RealTimeThread::setSpinHandler(SpinHandler handler)
{
    g_spinHandler.store(handler);
}

void RealTimeThread::cpuPause()
{
    if (t_role) {
        g_spinWaits.fetch_add(1, std::memory_order_relaxed);
        if (const auto handler = g_spinHandler.load(std::memory_order_relaxed))
            handler();
    }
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
