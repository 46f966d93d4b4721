#include "DispatchQueue.h"

#include "RealTimePost.h"
#include "RealTimePriority.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// The thread that loaded the program; stands for the main thread until a QCoreApplication exists.
const std::thread::id g_loadThread = std::this_thread::get_id();

thread_local DispatchQueue* t_currentQueue = nullptr;

struct CurrentQueueScope {
    DispatchQueue* saved;
    explicit CurrentQueueScope(DispatchQueue* q) : saved(t_currentQueue) { t_currentQueue = q; }
    ~CurrentQueueScope() { t_currentQueue = saved; }
};

// Every main-queue task takes a number as it is queued; the main thread runs the tasks of the
// locked queue and of the real-time threads' ring in that order.
std::atomic<uint64_t> g_mainTickets{0};

struct RealTimeRecord {
    uint64_t ticket = 0;
    RealTimeThread::MainTask task;
};
// A main thread this many tasks behind the real-time threads has stalled for seconds: their
// further tasks take the locked queue.
constexpr std::size_t kRealTimeSlots = 1024;
using RealTimeRing = LockFreeRing<RealTimeRecord, kRealTimeSlots>;

// Made with the program and never destroyed: real-time threads post while the process exits.
RealTimeRing& realTimeTasks()
{
    alignas(RealTimeRing) static unsigned char storage[sizeof(RealTimeRing)];
    static RealTimeRing* ring = ::new (storage) RealTimeRing;
    return *ring;
}
const bool g_realTimeRingMade = (realTimeTasks(), true);

// Written by a real-time thread that queued a task: the main thread's event loop watches it.
const int g_realTimeWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
// Written by any other thread that queued a main task while runMainUntil waits: it waits on both.
const int g_mainTaskWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
// Written by a thread that queued a main task when no drain was asked for: the event loop then
// runs the queue for a turn. The write and its read also show ThreadSanitizer the hand-over, which
// a call posted through Qt's event queue (under Qt's own lock) does not.
const int g_mainDrainWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
std::atomic<int> g_mainWaiters{0};

void wakeThrough(int wake)
{
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
}

// How long the event loop runs main-queue tasks posted from other threads in one go: what is left
// runs at its next turn, after the input, timers and paints that came meanwhile.
constexpr std::chrono::milliseconds kMainTurn{20};

// Each application's main thread drains the ring when woken through g_realTimeWake. A real-time
// thread's task (a cue's players starting at the tick's time) runs in this turn, with everything
// queued before it: held back behind a paint, a follow-on's sound began late and lost its start.
// Woken through g_mainDrainWake, it runs the queue for a turn (kMainTurn).
void watchMainWakes()
{
    for (const auto& [wake, budget] : {std::pair{g_realTimeWake, std::chrono::nanoseconds::max()},
                                      std::pair{g_mainDrainWake, std::chrono::nanoseconds(kMainTurn)}}) {
        auto* notifier = new QSocketNotifier(wake, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [wake = wake, budget = budget] {
            uint64_t count = 0;
            (void)!read(wake, &count, sizeof count);
            DispatchQueue::drainMain(budget);
        });
    }
}
Q_COREAPP_STARTUP_FUNCTION(watchMainWakes)

}  // namespace

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
    std::string label;
    DispatchQueue* owner = nullptr;
    bool isMain = false;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    std::deque<uint64_t> tickets;  // the main queue's: each ready task's number
    std::deque<Task> ahead;        // the main queue's tasks queued ahead
    std::atomic<bool> hasAhead{false};
    bool stopping = false;
    // A task runs: on the queue's thread (running) or on a caller's, in place (borrowed).
    bool running = false;
    bool borrowed = false;
    // Started by the first task: many queues (one per cue) never get one.
    std::thread thread;
    std::unordered_map<const void*, void*> specifics;

    // Only for the main queue: whether a Qt event that drains the queue is already posted.
    std::atomic<bool> drainPosted{false};

    void enqueue(Task task);
    // Main queue: has the event loop drain it at its next turn, unless that is asked already.
    void postDrain();
    void run();
    // The main queue's oldest task when its number is below `before`.
    Task takeMainBefore(uint64_t before);
    // The main queue's oldest task queued ahead, if any.
    Task takeAhead();
    bool hasMainBefore(uint64_t before) const;
};

namespace {

// One thread holds every delayed task and hands each to its queue when due, so queues (the
// main one included) need no timers of their own. Never destroyed, like the main queue: threads
// of the program (a discovery thread, a queue's last task) may schedule while the process exits,
// after static objects are gone.
class DelayedTasks {
public:
    static DelayedTasks& shared()
    {
        static DelayedTasks* instance = new DelayedTasks;
        return *instance;
    }

    void schedule(Clock::time_point due, std::weak_ptr<DispatchQueue::Impl> queue, DispatchQueue::Task task)
    {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
            tasks_.emplace(due, Item{std::move(queue), std::move(task)});
        }
        wake_.notify_one();
    }

private:
    struct Item {
        std::weak_ptr<DispatchQueue::Impl> queue;
        DispatchQueue::Task task;
    };

    void run()
    {
        pthread_setname_np(pthread_self(), "dispatch-timers");
        RealTimePriority::lowerCurrentThread();
        std::unique_lock lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = tasks_.begin();
            if (Clock::now() < first->first) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            Item item = std::move(first->second);
            tasks_.erase(first);
            lock.unlock();
            if (auto queue = item.queue.lock()) {
                queue->enqueue(std::move(item.task));
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Item> tasks_;
    std::thread thread_;
};

}  // namespace

void DispatchQueue::Impl::enqueue(Task task)
{
    {
        std::lock_guard lock(mutex);
        ready.push_back(std::move(task));
        if (isMain)
            tickets.push_back(g_mainTickets.fetch_add(1));
        // Woken under the lock: once it is released the queue may run this task, finish and
        // be destroyed before a later notify could reach it.
        if (!isMain) {
            // The thread shares ownership, so a queue destroyed by its own task stays valid
            // until the thread ends.
            if (!thread.joinable() && !stopping)
                thread = std::thread([impl = shared_from_this()] { impl->run(); });
            wake.notify_one();
            return;
        }
    }
    if (g_mainWaiters.load() > 0)
        wakeThrough(g_mainTaskWake);
    postDrain();
}

void DispatchQueue::Impl::postDrain()
{
    if (QCoreApplication::instance() && !drainPosted.exchange(true))
        wakeThrough(g_mainDrainWake);
}

bool DispatchQueue::Impl::hasMainBefore(uint64_t before) const
{
    std::lock_guard lock(mutex);
    return !ready.empty() && tickets.front() < before;
}

DispatchQueue::Task DispatchQueue::Impl::takeAhead()
{
    if (!hasAhead.load())
        return {};
    std::lock_guard lock(mutex);
    if (ahead.empty())
        return {};
    Task task = std::move(ahead.front());
    ahead.pop_front();
    hasAhead.store(!ahead.empty());
    return task;
}

DispatchQueue::Task DispatchQueue::Impl::takeMainBefore(uint64_t before)
{
    std::lock_guard lock(mutex);
    if (ready.empty() || tickets.front() >= before) {
        return {};
    }
    Task task = std::move(ready.front());
    ready.pop_front();
    tickets.pop_front();
    return task;
}

void DispatchQueue::Impl::run()
{
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    // Made by whoever queues first, a real-time thread among them: the queue's work runs at
    // normal priority all the same, behind the show's threads.
    RealTimePriority::lowerCurrentThread();
    CurrentQueueScope scope(owner);
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !borrowed && (stopping || !ready.empty()); });
        if (ready.empty()) {
            return;  // stopping, and everything queued has run
        }
        Task task = std::move(ready.front());
        ready.pop_front();
        running = true;
        lock.unlock();
        task();
        task = nullptr;  // release captures outside the lock
        lock.lock();
        running = false;
    }
}

DispatchQueue::DispatchQueue(std::string label) : impl_(std::make_shared<Impl>())
{
    impl_->label = std::move(label);
    impl_->owner = this;
}

DispatchQueue::DispatchQueue(MainTag) : impl_(std::make_shared<Impl>())
{
    impl_->label = "com.apple.main-thread";
    impl_->owner = this;
    impl_->isMain = true;
}

DispatchQueue::~DispatchQueue()
{
    if (impl_->isMain) {
        return;
    }
    std::thread thread;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        thread.swap(impl_->thread);
    }
    impl_->wake.notify_one();
    if (!thread.joinable())
        return;
    if (std::this_thread::get_id() == thread.get_id()) {
        // Destroyed by its own task: the thread ends after that task.
        thread.detach();
    } else {
        thread.join();
    }
}

DispatchQueue& DispatchQueue::main()
{
    // Never destroyed: tasks may be posted to it while the process exits.
    static DispatchQueue* mainQueue = new DispatchQueue(MainTag{});
    return *mainQueue;
}

bool DispatchQueue::isMainThread()
{
    // Never the main one; asking Qt would make the thread's Qt data at its first question.
    if (RealTimeThread::currentRole())
        return false;
    if (auto* app = QCoreApplication::instance()) {
        return QThread::currentThread() == app->thread();
    }
    return std::this_thread::get_id() == g_loadThread;
}

DispatchQueue* DispatchQueue::current()
{
    if (t_currentQueue) {
        return t_currentQueue;
    }
    return isMainThread() ? &main() : nullptr;
}

const std::string& DispatchQueue::label() const
{
    return impl_->label;
}

void DispatchQueue::async(Task task)
{
    impl_->enqueue(std::move(task));
}

void DispatchQueue::asyncAhead(Task task)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ahead.push_back(std::move(task));
        impl_->hasAhead.store(true);
    }
    if (g_mainWaiters.load() > 0)
        wakeThrough(g_mainTaskWake);
    impl_->postDrain();
}

bool RealTimeThread::pushMainTask(void (*fill)(MainTask&, void*), void* callable)
{
    const bool pushed = realTimeTasks().tryPush([&](RealTimeRecord& record) {
        record.ticket = g_mainTickets.fetch_add(1);
        fill(record.task, callable);
    });
    if (pushed)
        wakeThrough(g_realTimeWake);
    return pushed;
}

void DispatchQueue::sync(const Task& task)
{
    if (isCurrent()) {
        task();
        return;
    }
    if (const char* role = RealTimeThread::currentRole()) {
        if (impl_->isMain)
            RealTimeThread::reportMainWait(role);
        else
            RealTimeThread::reportQueueWait(role, impl_->label.c_str());
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void DispatchQueue::syncInPlace(const Task& task)
{
    bool inPlace = false;
    if (!impl_->isMain && !isCurrent() && !RealTimeThread::currentRole()) {
        std::lock_guard lock(impl_->mutex);
        // Busy: the task waits its turn behind what was queued before it.
        inPlace = !impl_->running && !impl_->borrowed && impl_->ready.empty();
        // Only a borrow sets it: a caller that finds the queue borrowed must not end that borrow.
        if (inPlace)
            impl_->borrowed = true;
    }
    if (!inPlace) {
        sync(task);
        return;
    }
    struct GiveBack {
        Impl& impl;
        ~GiveBack()
        {
            {
                std::lock_guard lock(impl.mutex);
                impl.borrowed = false;
            }
            impl.wake.notify_one();  // for tasks queued meanwhile
        }
    } giveBack{*impl_};
    CurrentQueueScope scope(this);
    task();
}

void DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, Task task)
{
    if (delay <= std::chrono::nanoseconds::zero()) {
        async(std::move(task));
        return;
    }
    DelayedTasks::shared().schedule(Clock::now() + delay, impl_, std::move(task));
}

void DispatchQueue::asyncAfter(double seconds, Task task)
{
    asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
               std::move(task));
}

bool DispatchQueue::isCurrent() const
{
    return current() == this;
}

void DispatchQueue::setSpecific(const void* key, void* value)
{
    std::lock_guard lock(impl_->mutex);
    if (value) {
        impl_->specifics[key] = value;
    } else {
        impl_->specifics.erase(key);
    }
}

void* DispatchQueue::specific(const void* key) const
{
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->specifics.find(key);
    return it == impl_->specifics.end() ? nullptr : it->second;
}

void* DispatchQueue::getSpecific(const void* key)
{
    DispatchQueue* queue = current();
    return queue ? queue->specific(key) : nullptr;
}

int DispatchQueue::drainMain(std::chrono::nanoseconds budget)
{
    Impl& impl = *main().impl_;
    impl.drainPosted = false;
    CurrentQueueScope scope(&main());
    RealTimeRing& ring = realTimeTasks();
    int count = 0;
    const auto start = Clock::now();
    // Only what is queued now: a task that queues another must not starve the event loop.
    const uint64_t end = g_mainTickets.load();
    for (;; ++count) {
        if (Task task = impl.takeAhead()) {
            task();
            continue;
        }
        const RealTimeRecord* record = ring.front();
        const uint64_t next = record && record->ticket < end ? record->ticket : end;
        if (Clock::now() - start >= budget) {
            if (next != end || impl.hasMainBefore(next))
                impl.postDrain();
            break;
        }
        if (Task task = impl.takeMainBefore(next)) {
            task();
            continue;
        }
        if (next == end)
            break;
        // Out of its slot first: the task may drain the queue in turn.
        RealTimeThread::MainTask task(std::move(ring.front()->task));
        ring.pop();
        task();
    }
    return count;
}

bool DispatchQueue::runMainUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    g_mainWaiters.fetch_add(1);
    struct Leave {
        ~Leave() { g_mainWaiters.fetch_sub(1); }
    } leave;
    for (;;) {
        drainMain();
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return done();
        }
        // Woken at once by a task from any thread, a real-time one's included, as the event loop
        // is; Qt's own events are looked at every 5 ms at least.
        const auto wait = std::min(deadline - Clock::now(), Clock::duration(std::chrono::milliseconds(5)));
        pollfd wakes[] = {{g_mainTaskWake, POLLIN, 0}, {g_realTimeWake, POLLIN, 0}};
        if (poll(wakes, 2, int(std::ceil(std::chrono::duration<double, std::milli>(wait).count()))) > 0)
            for (const pollfd& woken : wakes) {
                uint64_t count = 0;
                (void)!read(woken.fd, &count, sizeof count);
            }
    }
}

struct DispatchTimer::State {
    DispatchQueue* queue;
    std::chrono::nanoseconds interval;
    DispatchQueue::Task handler;
    std::mutex mutex;
    uint64_t generation = 0;  // bumped by start and cancel; stale firings compare unequal
    bool running = false;
};

namespace {

void scheduleNextFiring(const std::shared_ptr<DispatchTimer::State>& state, uint64_t generation,
                        Clock::time_point due)
{
    std::weak_ptr<DispatchTimer::State> weak = state;
    state->queue->asyncAfter(due - Clock::now(), [weak, generation, due] {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        {
            std::lock_guard lock(s->mutex);
            if (!s->running || s->generation != generation) {
                return;
            }
        }
        s->handler();
        // Fixed grid: a late firing does not push the following ones back.
        auto next = due + s->interval;
        const auto now = Clock::now();
        if (next < now) {
            next = now;
        }
        scheduleNextFiring(s, generation, next);
    });
}

}  // namespace

DispatchTimer::DispatchTimer(DispatchQueue& queue, std::chrono::nanoseconds interval, DispatchQueue::Task handler)
    : state_(std::make_shared<State>())
{
    state_->queue = &queue;
    state_->interval = interval;
    state_->handler = std::move(handler);
}

DispatchTimer::~DispatchTimer()
{
    cancel();
}

void DispatchTimer::start()
{
    uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        state_->running = true;
        generation = ++state_->generation;
    }
    scheduleNextFiring(state_, generation, Clock::now() + state_->interval);
}

void DispatchTimer::cancel()
{
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    ++state_->generation;
}

bool DispatchTimer::isRunning() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running;
}
