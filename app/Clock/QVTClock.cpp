#include "Clock/QVTClock.h"

#include "Audio/QVTAudioInput.h"
#include "DispatchQueue.h"
#include "FixedPool.h"
#include "Remote/KavioNMCManager.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "RealTimePost.h"
#include "RealTimePriority.h"
#include "QVTMIDIManager.h"
#include "TonarilNotifications.h"

#include <linux/futex.h>
#include <ltc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace {

constexpr char kThreadName[] = "com.dalvek.kavio-clockrenderer";
// FIFO at a middle priority: ahead of all normal work, below the kernel's interrupt threads (50).
constexpr int kClockThreadPriority = 45;
// CPU pauses an entry into the state guard spins before it sleeps between tries.
constexpr int kGuardSpins = 8;
constexpr double kJamSyncFrames = 3.0;
constexpr int kLTCQueueFrames = 16;

class HostTimeSource final : public QVTClockTimeSource {
public:
    uint64_t monotonicNanoseconds() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
    }

    void sleepUntil(uint64_t deadline) override
    {
        const timespec ts{time_t(deadline / 1'000'000'000u), long(deadline % 1'000'000'000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};

// A step of the clock thread in seconds, rounded to single precision on the way, as the clock
// has always counted it.
float stepSeconds(uint64_t nanoseconds)
{
    return static_cast<float>(nanoseconds) / 1e9f;
}

// double -> int32 truncating toward zero; saturating instead of undefined for out-of-range
// values, NaN gives 0.
int32_t trunc32(double x)
{
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (x <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(x);
}

// Rounded to single precision first, then truncated.
int32_t truncSingle32(double x)
{
    return trunc32(static_cast<float>(x));
}

using SMPTEBuffer = QVTClock::SMPTEText;

// The start of the frame that `t` shows, as formatSMPTETime names it (94 % through a frame
// counts as the next one).
double frameStartOf(double t, double frameTime)
{
    const double frames = t / frameTime;
    double whole = std::floor(frames);
    if (frames - whole >= 0.94) {
        whole += 1;
    }
    return whole * frameTime;
}

// The frame's host time while this thread posts a tick (see QVTClock::tickFrameHostTime).
thread_local uint64_t postingTickFrameHostTime = 0;
// The clock whose thread this is, if any.
thread_local const QVTClock* t_clockOfThread = nullptr;
// Set while the clock thread runs a retry (QVTClock::queueRetry): a setting in it is made as the
// asking thread's, under the guard, so it lands after the holder that thread found.
thread_local bool t_runningRetry = false;
// Set when that retry found the guard held again and queued itself once more.
thread_local bool t_retryQueuedAgain = false;

// Whether a setting of the time on this thread is the clock thread's own, which needs no guard
// against its own step.
bool ownSetting(const QVTClock* clock)
{
    return t_clockOfThread == clock && !t_runningRetry;
}

// The hours, minutes, seconds and frames the SMPTE form of a time shows. `t` must not be NaN.
struct SMPTEFields {
    int64_t h, m, s;
    int32_t f;
};
SMPTEFields smpteFieldsOf(double t, int fps, double frameTime)
{
    int64_t h = trunc32(t / 3600);
    const double r1 = t - double(h) * 3600;
    int64_t m = trunc32(r1 / 60);
    const double r2 = r1 - double(m) * 60;
    int64_t s = truncSingle32(r2);
    const double r3 = r2 - double(s);
    double fr = r3 / frameTime;
    const double frac = std::fabs(double(truncSingle32(fr)) - fr);
    if (frac >= 0.94) {
        fr += 1 - frac;
        if (trunc32(std::fabs(fr)) == fps) {
            if (++s == 60) {
                s = 0;
                if (++m == 60) {
                    m = 0;
                    ++h;
                }
            }
            fr = 0;
        }
    }
    return {h, m, s, truncSingle32(std::fabs(fr))};
}

// The SMPTE form of a time, written into a fixed buffer so that the clock thread formats without
// allocating. `t` must not be NaN.
void formatSMPTETime(double t, int fps, double frameTime, SMPTEBuffer& out)
{
    const SMPTEFields x = smpteFieldsOf(t, fps, frameTime);
    std::snprintf(out.data(), out.size(), "%02lld:%02lld:%02lld:%02d", static_cast<long long>(x.h),
                  static_cast<long long>(x.m), static_cast<long long>(x.s), x.f);
}

// Reads a leading decimal integer the way the show's strings have always been read: leading
// white space and a sign allowed, no digits gives 0, out-of-range values saturate.
template <typename Int>
Int readIntegerField(QStringView field)
{
    qsizetype i = 0;
    while (i < field.size() && field[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == u'-' || field[i] == u'+')) {
        negative = field[i] == u'-';
        ++i;
    }
    constexpr Int limit = std::numeric_limits<Int>::max();
    Int value = 0;
    bool saturated = false;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
        const Int digit = Int(field[i].unicode() - u'0');
        if (value > (limit - digit) / 10) {
            saturated = true;
        } else if (!saturated) {
            value = value * 10 + digit;
        }
    }
    if (saturated) {
        return negative ? std::numeric_limits<Int>::min() : limit;
    }
    return negative ? -value : value;
}

// Hours, minutes, seconds and frames: the first four fields, missing leading fields as 0.
// Allocates nothing: the cue list's tick compares times this way on the clock thread.
std::array<int32_t, 4> fourFields(QStringView smpte)
{
    std::array<QStringView, 4> parts;
    size_t n = 0;
    for (qsizetype from = 0; n < parts.size();) {
        const qsizetype colon = smpte.indexOf(u':', from);
        parts[n++] = smpte.mid(from, colon < 0 ? -1 : colon - from);
        if (colon < 0) {
            break;
        }
        from = colon + 1;
    }
    std::array<int32_t, 4> fields{};
    for (size_t i = 0; i < n; ++i) {
        fields[4 - n + i] = readIntegerField<int32_t>(parts[i]);
    }
    return fields;
}

// The clock's time as the network link's packets carry it, written into `buffer` (no allocation).
std::string_view linkTimeOf(const QVTClock& clock, SMPTEBuffer& buffer)
{
    const double t = clock.clockTime();
    if (std::isnan(t))
        return "00:00:00:00";
    formatSMPTETime(t, clock.framerate(), clock.frameTimeOfCurrentSMPTEFormat(), buffer);
    return buffer.data();
}

}  // namespace

std::shared_ptr<QVTClockTimeSource> QVTClockTimeSource::host()
{
    static const auto source = std::make_shared<HostTimeSource>();
    return source;
}

bool QVTClock::StateGuard::tryEnter()
{
    return !busy_.load(std::memory_order_relaxed) && !busy_.exchange(true, std::memory_order_acquire);
}

void QVTClock::StateGuard::enter()
{
    // Holders keep it for a few loads and stores: a short spin nearly always gets it.
    for (int attempt = 0; !tryEnter(); ++attempt) {
        RealTimeThread::cpuPause();
        if (attempt < kGuardSpins)
            continue;
        // Sleeping, not yielding, lets a preempted holder run even when the waiter is real-time.
        const timespec pause{0, 1000};
        nanosleep(&pause, nullptr);
    }
}

void QVTClock::StateGuard::leave()
{
    busy_.store(false, std::memory_order_release);
}

bool QVTClock::enterOrRetryOnClockThread(Message retry)
{
    // Without a clock thread the retry would run here at once, again and again: wait as others do.
    if (!RealTimeThread::currentRole() || !threadRuns_.load()) {
        // A request a real-time thread made before this one is made first: an operator's start
        // is not undone by a show's end that came before it.
        while (retriesPending_.load() > 0 && threadRuns_.load()) {
            const timespec pause{0, 100'000};
            nanosleep(&pause, nullptr);
        }
        clockStateGuard.enter();
        return true;
    }
    if (clockStateGuard.tryEnter())
        return true;
    // Held elsewhere, perhaps by the main thread preempted: a real-time thread does not wait for
    // it, and the clock thread tries again at its next turn (a turn on from its own).
    if (retry) {
        if (t_runningRetry)
            t_retryQueuedAgain = true;
        else
            retriesPending_.fetch_add(1);
        pushClockMessage(std::move(retry), true);
    }
    return false;
}

std::shared_ptr<QVTClock> QVTClock::initClock(std::shared_ptr<QVTClockTimeSource> timeSource)
{
    return std::shared_ptr<QVTClock>(new QVTClock(timeSource ? std::move(timeSource) : QVTClockTimeSource::host()));
}

QVTClock::QVTClock(std::shared_ptr<QVTClockTimeSource> timeSource)
    : timeSource_(std::move(timeSource)), notificationCenter_(std::make_unique<NotificationCenter>())
{
    tickNotification_.name = QString::fromLatin1(QVTClockNotification::TimeChanged);
    tickNotification_.object = this;
    QString time;
    time.reserve(qsizetype(std::tuple_size_v<SMPTEBuffer>));
    tickNotification_.userInfo.insert(tickNotification_.name, time);
    for (auto [notification, name] : {std::pair{&startedNotification_, QVTClockNotification::Started},
                                      std::pair{&stoppedNotification_, QVTClockNotification::Stopped}}) {
        notification->name = QString::fromLatin1(name);
        notification->object = this;
        notification->userInfo.insert(notification->name, notification->name);
    }
}

QVTClock::~QVTClock()
{
    endClockRenderer();
    delete completion_.handler;
    for (ClockMessage* node = messages_.exchange(nullptr); node;)
        FixedPool<ClockMessage>::giveBack(std::exchange(node, node->next));
    if (ltcInput_) ltcInput_->setDelegate(nullptr);
    for (MIDISource* source : {&mtcSource_, &mmcSource_, &mscSource_}) {
        for (const auto token : source->tokens) {
            source->center->removeObserver(token);
        }
    }
    if (ltcDecoder) {
        ltc_decoder_free(ltcDecoder);
    }
}

void QVTClock::runClockRenderer()
{
    if (threadShouldEnd_) {
        return;
    }
    KLOG_VERBOSE("runClockRenderer");
    threadShouldEnd_ = std::make_shared<std::atomic<bool>>(false);
    threadRuns_.store(true);
    thread_ = std::thread(&QVTClock::render, this, threadShouldEnd_);
}

void QVTClock::endClockRenderer()
{
    if (!thread_.joinable()) {
        return;
    }
    threadShouldEnd_->store(true);
    wake();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
    // Messages now run where they are sent, and no one waits for retries the thread left.
    threadRuns_.store(false);
}

void QVTClock::render(QVTClock* clock, std::shared_ptr<std::atomic<bool>> end)
{
    RealTimePriority::raiseCurrentThread("clock", kClockThreadPriority);
    clock->clockStateGuard.enter();
    clock->lasttime = clock->timeSource_->monotonicNanoseconds();
    clock->clockStateGuard.leave();
    pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
    t_clockOfThread = clock;
    RealTimeThread::markCurrent("clock");

    while (!end->load()) {
        clock->runCycle(clock->timeSource_->monotonicNanoseconds());
        if (!end->load())
            clock->runClockMessages(*end);
    }
}

void QVTClock::performOnClockThread(Message message)
{
    if (!threadRuns_.load()) {
        message();
        return;
    }
    pushClockMessage(std::move(message), false);
}

void QVTClock::pushClockMessage(Message message, bool retry)
{
    ClockMessage* node = FixedPool<ClockMessage>::take();
    node->message = std::move(message);
    node->retry = retry;
    node->next = messages_.load();
    while (!messages_.compare_exchange_weak(node->next, node)) {
    }
    wake();
}

void QVTClock::runClockMessages(const std::atomic<bool>& end)
{
    ClockMessage* newestFirst = messages_.exchange(nullptr);
    ClockMessage* oldestFirst = nullptr;
    while (newestFirst) {
        ClockMessage* node = newestFirst;
        newestFirst = node->next;
        node->next = oldestFirst;
        oldestFirst = node;
    }
    while (oldestFirst) {
        ClockMessage* node = std::exchange(oldestFirst, oldestFirst->next);
        if (!end.load()) {  // else the clock is gone: the rest are dropped unrun
            t_runningRetry = node->retry;
            t_retryQueuedAgain = false;
            node->message();
            t_runningRetry = false;
        }
        // Once ended the clock may be gone; endClockRenderer ends the waits for retries.
        if (node->retry && !end.load() && !t_retryQueuedAgain)
            retriesPending_.fetch_sub(1);
        // Freed on the main thread: the message and its captures were made there or elsewhere,
        // and this thread frees no memory.
        RealTimeThread::postToMain([node] { FixedPool<ClockMessage>::giveBack(node); });
    }
}

void QVTClock::runCycle(uint64_t now)
{
    if (isRunning_.load()) {
        if (!isMTCSlave_.load() && !isLTCSlave_.load()) {
            advanceInternalClock(now);
        } else {
            followTimecode(now);
        }
    } else if (clockStateGuard.tryEnter()) {
        if (!isRunning_.load()) {  // a start since the check has set its own lasttime
            lasttime = now;
        }
        clockStateGuard.leave();
    }
    waitForNextCycle(now);
    completeRequestedStop();
}

void QVTClock::waitForNextCycle(uint64_t now)
{
    // Read before the checks: a wake() after them changes it, and the wait returns at once.
    const uint32_t seen = wakeups_.load();
    const bool resting = !isRunning_.load() && !isMTCSlave_.load() && !isLTCSlave_.load() && !messages_.load() &&
                         timeSource_ == QVTClockTimeSource::host();
    if (!resting) {
        timeSource_->sleepUntil(now + kCyclePeriodNanoseconds);
        return;
    }
    const uint64_t deadline = now + kIdleCyclePeriodNanoseconds;
    const timespec until{time_t(deadline / 1'000'000'000u), long(deadline % 1'000'000'000u)};
    // Returns on a wake, at the deadline, or at once when the count moved since it was read.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeups_), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &until,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

void QVTClock::wake()
{
    wakeups_.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeups_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT32_MAX, nullptr,
            nullptr, 0);
}

void QVTClock::advanceInternalClock(uint64_t now)
{
    if (!clockStateGuard.tryEnter()) {
        return;  // lasttime stays: the next cycle's step covers this one's too
    }
    const uint64_t stored = lasttime;
    // Another thread set the time after this cycle took `now`: mirror, never a wrapped step.
    const uint64_t from = stored > now ? 2 * now - stored : stored;
    const double before = clockTime_.load();
    const double after = before + stepSeconds(now - from);
    clockTime_.store(after);
    lasttime = now;
    clockStateGuard.leave();

    if (stored > now) {
        KLOG_VERBOSE("error! now: {} lasttime : {}", now, stored);
    }
    if (timeSource_ == QVTClockTimeSource::host() && std::isfinite(after)) {
        const double intoFrame = after - frameStartOf(after, frameTimeOfCurrentSMPTEFormat());
        postingTickFrameHostTime = now - uint64_t(int64_t(std::llround(intoFrame * 1e9)));
    }
    postIfFrameChanged(before, after);
    postingTickFrameHostTime = 0;
}

uint64_t QVTClock::tickFrameHostTime()
{
    return postingTickFrameHostTime;
}

void QVTClock::followTimecode(uint64_t now)
{
    const double frameTime = frameTimeOfCurrentSMPTEFormat();
    const int32_t freeWheel = freeWheelFrames_.load();
    const bool connected = isConnectedToSlave_.load();

    if (!clockStateGuard.tryEnter()) {
        return;
    }
    // Unlike the internal clock's, this step is not mirrored: a time set after `now` gives 0.
    const float step = stepSeconds(now > lasttime ? now - lasttime : 0);
    lasttime = now;
    if (timecodeFrameArrived_.exchange(false))
        freewheeltimer = 0.0;
    freewheeltimer += step;
    const double silence = freewheeltimer;

    const bool endless = freeWheel == kEndlessFreeWheel && connected;
    const bool loseLock = !endless && connected && silence > freeWheel * frameTime;
    const bool jamSync = endless && silence > kJamSyncFrames * frameTime;
    const bool entersJamSync = jamSync && !isInJamSync_.load();
    double before = 0;
    double after = 0;
    if (jamSync) {
        // The clock stood still while those frames were missing: catch up once.
        before = clockTime_.load() + (entersJamSync ? kJamSyncFrames * frameTime : 0.0);
        after = before + step;
        clockTime_.store(after);
    }
    // The stop is asked under the guard this step holds: asked later, it could wait for a holder
    // on the main thread.
    Completion replaced;
    if (loseLock)
        requestStopHoldingGuard(Completion{Completion::Stop}, replaced);
    clockStateGuard.leave();
    release(replaced);

    if (loseLock) {
        isConnectedToSlave_.store(false);
        post(QVTClockNotification::SlaveStateChanged);
    }
    if (entersJamSync) {
        isInJamSync_.store(true);
        post(QVTClockNotification::SlaveStateChanged);
    }
    if (jamSync) {
        postIfFrameChanged(before, after);
    }
}

void QVTClock::completeRequestedStop()
{
    if (!shouldstop.load() || !clockStateGuard.tryEnter()) {
        return;  // nothing requested, or another thread is busy: the next cycle completes it
    }
    Completion completion;
    std::optional<uint64_t> restartedAt;
    if (shouldstop.load()) {
        shouldstop.store(false);
        completion = std::exchange(completion_, {});
        // A restart's new time is set under the guard this cycle already holds: entering it again
        // later could wait for a holder on the main thread.
        if (completion.kind == Completion::Restart)
            restartedAt = restartHoldingGuard(completion.restartSeconds);
        else
            isRunning_.store(false);
    }
    clockStateGuard.leave();
    runCompletion(completion, restartedAt);
}

uint64_t QVTClock::restartHoldingGuard(double seconds)
{
    shouldstop.store(false);
    lasttime = timeSource_->monotonicNanoseconds();
    clockTime_.store(seconds);
    isRunning_.store(true);
    return timeSource_ == QVTClockTimeSource::host() ? lasttime.load() : 0;
}

void QVTClock::runCompletion(Completion completion, std::optional<uint64_t> restartedAt)
{
    // The clock lives through its own part and the handler, which may let go of its last owner.
    std::shared_ptr<QVTClock> self;
    if (completion.kind != Completion::Handler) {
        self = weak_from_this().lock();
        if (!self) {
            KLOG_VERBOSE("!!! no self in clock, this is a problem!");
            release(completion);
            return;
        }
    }
    if (completion.kind == Completion::Stop) {
        SMPTEBuffer linkTime;
        networkLink().sendStopOnLocation(linkTimeOf(*this, linkTime), uint8_t(framerate()), 0);
        notificationCenter_->post(stoppedNotification_);
    } else if (completion.kind == Completion::Restart) {
        if (!restartedAt) {
            clockStateGuard.enter();
            restartedAt = restartHoldingGuard(completion.restartSeconds);
            clockStateGuard.leave();
        }
        SMPTEBuffer linkTime;
        networkLink().sendLocateOnLocation(linkTimeOf(*this, linkTime), uint8_t(framerate()), 0);
    }
    if (!completion.handler)
        return;
    // What a restart's handler starts runs from the host time the clock runs from, as a tick's
    // starts do from their frame's: its sound then ends where a later tick places its loop point
    // or follow-on, not a render cycle off it.
    if (restartedAt.value_or(0)) {
        postingTickFrameHostTime = *restartedAt;
        (*completion.handler)();
        postingTickFrameHostTime = 0;
    } else {
        (*completion.handler)();
    }
    release(completion);
}

void QVTClock::release(Completion completion)
{
    if (Callback* handler = completion.handler) {
        if (RealTimeThread::currentRole())
            RealTimeThread::postToMain([handler] { delete handler; });
        else
            delete handler;
    }
}

void QVTClock::postIfFrameChanged(double before, double after)
{
    if (std::isnan(before) || std::isnan(after)) {
        return;
    }
    const int fps = framerate();
    const double frameTime = frameTimeOfCurrentSMPTEFormat();
    SMPTEBuffer a;
    SMPTEBuffer b;
    formatSMPTETime(before, fps, frameTime, a);
    formatSMPTETime(after, fps, frameTime, b);
    if (std::strcmp(a.data(), b.data()) != 0) {
        QVariant& time = tickNotification_.userInfo.begin().value();
        *static_cast<QString*>(time.data()) = QLatin1String(b.data());
        notificationCenter_->post(tickNotification_);
    }
}

void QVTClock::post(const char* name, const QVariantMap& userInfo)
{
    notificationCenter_->post(QString::fromLatin1(name), this, userInfo);
}

void QVTClock::postWithClockSMPTETime(const char* name)
{
    post(name, {{QString::fromLatin1(name), clockSMPTETime()}});
}

// --- Transport ------------------------------------------------------------------------------

void QVTClock::startClock()
{
    startClockWithTicket(kAnyTicket);
}

void QVTClock::startClock(std::uint64_t ticket)
{
    startClockWithTicket(ticket);
}

bool QVTClock::cancelPendingStarts()
{
    startCancels_.fetch_add(1);
    clockStateGuard.enter();
    const bool running = isRunning_.load();
    clockStateGuard.leave();
    return running;
}

void QVTClock::startClockWithTicket(std::uint64_t ticket)
{
    const QString s = clockSMPTETime();
    SMPTEBuffer linkTime;
    const std::string_view sent = linkTimeOf(*this, linkTime);
    if (!enterOrRetryOnClockThread([this, ticket] { startClockWithTicket(ticket); }))
        return;
    if (ticket != kAnyTicket && startCancels_.load() != ticket) {
        clockStateGuard.leave();
        return;
    }
    const Completion cancelled = std::exchange(completion_, {});
    shouldstop.store(false);
    lasttime = timeSource_->monotonicNanoseconds();
    isRunning_.store(true);
    clockStateGuard.leave();
    wake();
    release(cancelled);

    networkLink().sendPlayOnLocation(sent, uint8_t(framerate()), 0);
    notificationCenter_->post(startedNotification_);
    if (!isMTCSlave_.load() && !isLTCSlave_.load()) {
        post(QVTClockNotification::TimeChanged, {{QString::fromLatin1(QVTClockNotification::TimeChanged), s}});
    }
}

void QVTClock::stopClockWithCompletedHandler(Callback handler)
{
    const Completion completion{Completion::Stop, 0.0, handler ? new Callback(std::move(handler)) : nullptr};
    const StopRequest request = requestStop(completion);
    if (request.accepted())
        return;
    if (!request.running) {
        KLOG_VERBOSE("stopClockWithCompletedHandler called but the clock is not running, fallback...");
    } else {
        KLOG_VERBOSE("!!! POSSIBLE ERROR - CLOCK ALREADY WAIT TO BE STOPPED! At least we will run the completed handler...");
    }
    runRefused(completion);
}

void QVTClock::restartClockFromTimeWithoutNotifyingManager(double seconds, Callback handler)
{
    const Completion completion{Completion::Restart, seconds, handler ? new Callback(std::move(handler)) : nullptr};
    if (!requestStop(completion).accepted()) {
        KLOG_VERBOSE("POSSIBLE ERROR: clock was stopped already, or it is not running when calling restartClockFromTime");
        runRefused(completion);
    }
}

void QVTClock::runRefused(Completion completion)
{
    // A refused stop still runs what was to follow it; a refused restart does not.
    if (completion.kind == Completion::Stop && completion.handler)
        (*completion.handler)();
    release(completion);
}

QVTClock::StopRequest QVTClock::requestStop(Completion completion)
{
    // Where the guard is busy on a real-time thread, answered as things stand now and asked again
    // at the clock thread's next turn; a stop refused then runs what was to follow it, as one
    // refused now would.
    const StopRequest asked{isRunning_.load(), shouldstop.load()};
    Message retry;
    if (asked.accepted())
        retry = [this, completion] {
            if (!requestStop(completion).accepted())
                runRefused(completion);
        };
    if (!enterOrRetryOnClockThread(std::move(retry)))
        return asked;
    Completion replaced;
    const StopRequest request = requestStopHoldingGuard(completion, replaced);
    clockStateGuard.leave();
    release(replaced);
    return request;
}

QVTClock::StopRequest QVTClock::requestStopHoldingGuard(Completion completion, Completion& replaced)
{
    const StopRequest request{isRunning_.load(), shouldstop.load()};
    if (request.accepted()) {
        replaced = std::exchange(completion_, completion);
        shouldstop.store(true);
    }
    return request;
}

void QVTClock::addStopCompletedHandler(Callback handler)
{
    const Completion completion{Completion::Handler, 0.0, handler ? new Callback(std::move(handler)) : nullptr};
    clockStateGuard.enter();
    const Completion replaced = std::exchange(completion_, completion);
    clockStateGuard.leave();
    release(replaced);
}

void QVTClock::doStopCompletedHandlerIfNeeded()
{
    clockStateGuard.enter();
    const Completion completion = std::exchange(completion_, {});
    clockStateGuard.leave();
    runCompletion(completion);
}

void QVTClock::setClockStartTime(double seconds, bool useOffset)
{
    // The clock thread's own setting needs no guard against its own step (as setClockTime).
    const bool elsewhere = !ownSetting(this);
    if (elsewhere && !enterOrRetryOnClockThread([this, seconds, useOffset] { setClockStartTime(seconds, useOffset); }))
        return;
    lasttime = timeSource_->monotonicNanoseconds();
    clockTime_.store(useOffset ? seconds + clockOffset_.load() : seconds);
    if (elsewhere)
        clockStateGuard.leave();
    SMPTEBuffer linkTime;
    networkLink().sendLocateOnLocation(linkTimeOf(*this, linkTime), uint8_t(framerate()), 0);
}

void QVTClock::setClockStartTime(double seconds)
{
    setClockStartTime(seconds, true);
}

void QVTClock::setClockStartTimeWithoutOffset(double seconds)
{
    setClockStartTime(seconds, false);
}

void QVTClock::locateClockToTime(double seconds)
{
    setClockStartTimeWithoutOffset(seconds);
    postWithClockSMPTETime(QVTClockNotification::ExtStartTimeSet);
}

void QVTClock::moveClockToFrameOfTime(double seconds)
{
    moveClockToFrameOfTimeFromDue(seconds, std::numeric_limits<double>::infinity());
}

void QVTClock::moveClockToFrameOfTimeFromDue(double seconds, double due)
{
    const double frameTime = frameTimeOfCurrentSMPTEFormat();
    const double target = frameStartOf(seconds, frameTime);
    // Only the clock thread steps the clock, and other threads only store a time whole: there
    // the move takes no guard, and a time stored meanwhile is the one moved. Elsewhere the
    // guard keeps the clock thread's step out; a real-time thread that finds it held has the
    // clock thread make the move at its next turn rather than wait.
    const bool elsewhere = !ownSetting(this);
    if (elsewhere && !enterOrRetryOnClockThread([this, seconds, due] { moveClockToFrameOfTimeFromDue(seconds, due); }))
        return;
    double ran = clockTime_.load();
    for (;;) {
        // A clock a hair before its frame (94 % through the one before counts as the next) keeps
        // that, except before the line's start.
        const double carried = ran >= due ? ran - due : ran - frameStartOf(ran, frameTime);
        if (clockTime_.compare_exchange_weak(ran, std::max(0.0, target + carried)))
            break;
    }
    if (elsewhere)
        clockStateGuard.leave();
    SMPTEBuffer linkTime;
    networkLink().sendLocateOnLocation(linkTimeOf(*this, linkTime), uint8_t(framerate()), 0);
}

QVTClock::TickFrameMovedBack::TickFrameMovedBack(double seconds) : saved_(postingTickFrameHostTime)
{
    const auto back = uint64_t(std::max<long long>(0, std::llround(seconds * 1e9)));
    if (saved_ > back)
        postingTickFrameHostTime = saved_ - back;
}

QVTClock::TickFrameMovedBack::~TickFrameMovedBack()
{
    postingTickFrameHostTime = saved_;
}

void QVTClock::handleNewTimeInSlaveMode(double seconds)
{
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main().async([weak = weak_from_this(), seconds] {
            if (const auto self = weak.lock()) {
                self->handleNewTimeInSlaveMode(seconds);
            }
        });
        return;
    }
    const QString n = smpteRepresentationOfTime(seconds);
    if (!smpteTimeIsLowerThanSMPTETime(n, maxClockSMPTETime())) {
        handleOverMaxClockSMPTETime();
        return;
    }
    if (isRunning_.load()) {
        if (smpteTimeIsConsecutiveToSMPTETime(n, clockSMPTETime())) {
            setClockTime(seconds);
            postWithClockSMPTETime(QVTClockNotification::TimeChanged);
        } else {
            KLOG_VERBOSE("MTC/LTC is broken, restart clock");
            // The completion runs only while the clock lives (the stop's wrapper holds it).
            stopClockWithCompletedHandler([this, seconds] {
                setClockStartTimeWithoutOffset(seconds + frameTimeOfCurrentSMPTEFormat());
                postWithClockSMPTETime(QVTClockNotification::ExtStartTimeSet);
            });
        }
        return;
    }
    if (smpteTimeIsEqualOrGreatThanSMPTETime(n, smpteRepresentationOfTime(clockOffset()))) {
        setClockStartTimeWithoutOffset(seconds);
        postWithClockSMPTETime(QVTClockNotification::ExtStartTimeSet);
        startClock();
        postWithClockSMPTETime(QVTClockNotification::TimeChanged);
    }
}

void QVTClock::handleOverMaxClockSMPTETime()
{
    const auto clamp = [this] {
        const QString max = maxClockSMPTETime();
        if (clockSMPTETime() == max) {
            return;
        }
        setClockStartTimeWithoutOffset(secondsForSMPTEString(max));
        KLOG_VERBOSE("handle max to: {}", clockSMPTETime().toStdString());
        postWithClockSMPTETime(QVTClockNotification::ExtStartTimeSet);
        postWithClockSMPTETime(QVTClockNotification::TimeChanged);
    };
    if (isRunning_.load()) {
        stopClockWithCompletedHandler(clamp);
    } else {
        clamp();
    }
}

// --- Conversions ----------------------------------------------------------------------------

double QVTClock::frameTimeOfCurrentSMPTEFormat() const
{
    switch (smpteFormat_.load()) {
    case QVTClockSMPTEFormat24:
        return 1.0 / 24;
    case QVTClockSMPTEFormat25:
        return 0.04;
    default:
        return 1.0 / 30;
    }
}

int QVTClock::framerate() const
{
    switch (smpteFormat_.load()) {
    case QVTClockSMPTEFormat24:
        return 24;
    case QVTClockSMPTEFormat25:
        return 25;
    default:
        return 30;
    }
}

QString QVTClock::clockSMPTETime() const
{
    return smpteRepresentationOfTime(clockTime_.load());
}

QString QVTClock::smpteRepresentationOfTime(double seconds) const
{
    if (std::isnan(seconds)) {
        KLOG_VERBOSE("smpteRepresentationOfTime with nan, fallback...");
        return QStringLiteral("00:00:00:00");
    }
    SMPTEBuffer buffer;
    formatSMPTETime(seconds, framerate(), frameTimeOfCurrentSMPTEFormat(), buffer);
    return QString::fromLatin1(buffer.data());
}

bool QVTClock::smpteRepresentationOfTimeIs(double seconds, const QString& smpte) const
{
    if (std::isnan(seconds))
        return smpte == smpteRepresentationOfTime(seconds);
    SMPTEBuffer buffer;
    formatSMPTETime(seconds, framerate(), frameTimeOfCurrentSMPTEFormat(), buffer);
    return smpte == QLatin1String(buffer.data());
}

namespace {

struct FrameFields {
    uint64_t h, m, s, f;
};

FrameFields fieldsOfFrames(uint64_t frames, uint64_t fps)
{
    const uint64_t h = frames / (fps * 3600);
    const uint64_t p = frames - h * fps * 3600;
    const uint64_t m = p / (fps * 60);
    const uint64_t q = p - m * fps * 60;
    const uint64_t s = q / fps;
    return {h, m, s, q - s * fps};
}

// The SMPTE form of a frame count, written into a fixed buffer (no allocation).
std::string_view formatFrames(uint64_t frames, uint64_t fps, SMPTEBuffer& out)
{
    const auto [h, m, s, f] = fieldsOfFrames(frames, fps);
    const int size = std::snprintf(out.data(), out.size(), "%02llu:%02llu:%02llu:%02llu",
                                   static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                                   static_cast<unsigned long long>(s), static_cast<unsigned long long>(f));
    return std::string_view(out.data(), std::min(size_t(size), out.size() - 1));
}

}  // namespace

QString QVTClock::smpteRepresentationOfFrames(uint64_t frames) const
{
    SMPTEBuffer buffer;
    const std::string_view text = smpteTextOfFrames(frames, buffer);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string_view QVTClock::smpteTextOfFrames(uint64_t frames, SMPTEText& out) const
{
    return formatFrames(frames, uint64_t(framerate()), out);
}

std::string_view QVTClock::clockSMPTEText(SMPTEText& out) const
{
    const double seconds = clockTime_.load();
    if (std::isnan(seconds))
        std::snprintf(out.data(), out.size(), "00:00:00:00");
    else
        formatSMPTETime(seconds, framerate(), frameTimeOfCurrentSMPTEFormat(), out);
    return std::string_view(out.data());
}

uint32_t QVTClock::clockFrame() const
{
    return smpteFrameNumberOfTime(clockTime_.load());
}

bool QVTClock::smpteRepresentationOfFramesIs(uint64_t frames, const QString& smpte) const
{
    SMPTEBuffer buffer;
    const std::string_view text = smpteTextOfFrames(frames, buffer);
    return smpte == QLatin1StringView(text.data(), qsizetype(text.size()));
}

double QVTClock::secondsForFrames(uint64_t frames) const
{
    // The fields as the string would be read back: each saturated to 32 bits.
    const auto [h, m, s, f] = fieldsOfFrames(frames, uint64_t(framerate()));
    const auto field = [](uint64_t v) { return int32_t(std::min<uint64_t>(v, uint64_t(INT32_MAX))); };
    return field(f) * frameTimeOfCurrentSMPTEFormat() +
           double(int64_t(field(s)) + int64_t(field(m)) * 60 + int64_t(field(h)) * 3600);
}

double QVTClock::secondsForSMPTEString(const QString& smpte) const
{
    if (smpte.isNull()) {
        return 0.0;
    }
    QStringView trimmed(smpte);
    while (trimmed.startsWith(u'-')) {
        trimmed = trimmed.mid(1);
    }
    while (trimmed.endsWith(u'-')) {
        trimmed.chop(1);
    }
    const auto [h, m, s, f] = fourFields(trimmed);
    return f * frameTimeOfCurrentSMPTEFormat() + double(int64_t(s) + int64_t(m) * 60 + int64_t(h) * 3600);
}

int64_t QVTClock::frameCountSMPTEString(const QString& smpte) const
{
    if (smpte.isEmpty()) {
        return 0;
    }
    // Field by field in place, with no list of parts: the clock thread counts at cue changes.
    const QStringView text(smpte);
    const qsizetype fields = text.count(u':') + 1;
    if (fields > 4) {
        return 0;
    }
    // Unsigned arithmetic wraps instead of overflowing on absurd fields.
    const uint64_t fps = uint64_t(framerate());
    const uint64_t unitFrames[4] = {1, fps, fps * 60, fps * 3600};  // frames, seconds, minutes, hours
    uint64_t count = 0;
    qsizetype from = 0;
    for (qsizetype i = 0; i < fields; ++i) {
        const qsizetype colon = text.indexOf(u':', from);
        const QStringView field = text.mid(from, colon < 0 ? -1 : colon - from);
        count += uint64_t(readIntegerField<int64_t>(field)) * unitFrames[fields - 1 - i];
        from = colon + 1;
    }
    return int64_t(count);
}

namespace {

uint32_t frameNumber32(const QString& smpte, uint32_t fps)
{
    const auto [h, m, s, f] = fourFields(smpte);
    return uint32_t(h) * fps * 3600 + uint32_t(m) * fps * 60 + uint32_t(s) * fps + uint32_t(f);
}

}  // namespace

bool QVTClock::smpteTimeIsConsecutiveToSMPTETime(const QString& a, const QString& b) const
{
    const uint32_t fa = frameNumber32(a, uint32_t(framerate()));
    const uint32_t fb = frameNumber32(b, uint32_t(framerate()));
    return fa == fb || fa == fb + 1;
}

bool QVTClock::smpteTimeIsEqualOrGreatThanSMPTETime(const QString& a, const QString& b) const
{
    return frameNumber32(a, uint32_t(framerate())) >= frameNumber32(b, uint32_t(framerate()));
}

bool QVTClock::smpteTimeIsLowerThanSMPTETime(const QString& a, const QString& b) const
{
    return frameNumber32(a, uint32_t(framerate())) < frameNumber32(b, uint32_t(framerate()));
}

bool QVTClock::smpteTimeIsEqualOrLowerThanSMPTETime(const QString& a, const QString& b) const
{
    return frameNumber32(a, uint32_t(framerate())) <= frameNumber32(b, uint32_t(framerate()));
}

uint32_t QVTClock::smpteFrameNumber(const QString& smpte) const
{
    return frameNumber32(smpte, uint32_t(framerate()));
}

uint32_t QVTClock::smpteFrameNumberOfTime(double seconds) const
{
    if (std::isnan(seconds))
        return 0;  // "00:00:00:00"
    const uint32_t fps = uint32_t(framerate());
    const SMPTEFields x = smpteFieldsOf(seconds, framerate(), frameTimeOfCurrentSMPTEFormat());
    return uint32_t(x.h) * fps * 3600 + uint32_t(x.m) * fps * 60 + uint32_t(x.s) * fps + uint32_t(x.f);
}

double QVTClock::delayInMs() const
{
    const int64_t ms = delay_.load();
    return ms == 0 ? 0.0 : double(float(ms) / 1000.0f);
}

// --- Properties -----------------------------------------------------------------------------

double QVTClock::clockTime() const { return clockTime_.load(); }

void QVTClock::setClockTime(double seconds)
{
    // As for a move: the clock thread's own store needs no guard against its own step.
    if (ownSetting(this)) {
        clockTime_.store(seconds);
        return;
    }
    if (!enterOrRetryOnClockThread([this, seconds] { setClockTime(seconds); }))
        return;
    clockTime_.store(seconds);
    clockStateGuard.leave();
}

double QVTClock::clockOffset() const { return clockOffset_.load(); }
void QVTClock::setClockOffset(double seconds) { clockOffset_.store(seconds); }
bool QVTClock::isRunning() const { return isRunning_.load(); }
void QVTClock::setIsRunning(bool running)
{
    isRunning_.store(running);
    wake();
}
bool QVTClock::isMTCSlave() const { return isMTCSlave_.load(); }
void QVTClock::setIsMTCSlave(bool slave)
{
    isMTCSlave_.store(slave);
    wake();
}
bool QVTClock::isLTCSlave() const { return isLTCSlave_.load(); }
void QVTClock::setIsLTCSlave(bool slave)
{
    isLTCSlave_.store(slave);
    wake();
}
bool QVTClock::isConnectedToSlave() const { return isConnectedToSlave_.load(); }
void QVTClock::setIsConnectedToSlave(bool connected) { isConnectedToSlave_.store(connected); }
bool QVTClock::isInJamSync() const { return isInJamSync_.load(); }
void QVTClock::setIsInJamSync(bool jamSync) { isInJamSync_.store(jamSync); }
int32_t QVTClock::freeWheelFrames() const { return freeWheelFrames_.load(); }
void QVTClock::setFreeWheelFrames(int32_t frames) { freeWheelFrames_.store(frames); }
int32_t QVTClock::smpteFormat() const { return smpteFormat_.load(); }
void QVTClock::setSmpteFormat(int32_t format) { smpteFormat_.store(format); }
int64_t QVTClock::delay() const { return delay_.load(); }
void QVTClock::setDelay(int64_t milliseconds) { delay_.store(milliseconds); }
NotificationCenter& QVTClock::notificationCenter() const { return *notificationCenter_; }

QString QVTClock::maxClockSMPTETime() const
{
    return maxClockSMPTETime_.load();
}

void QVTClock::setMaxClockSMPTETime(const QString& smpte)
{
    maxClockSMPTETime_.store(smpte);
}

// --- Slaving --------------------------------------------------------------------------------

namespace {

int intOf(const QVariantMap& info, const char* key)
{
    return info.value(QString::fromLatin1(key)).toInt();
}

// Device IDs 1 to 126 address one device: here, they name a cue.
bool deviceIDNamesACue(const QVariantMap& info)
{
    const auto it = info.find(QStringLiteral("deviceID"));
    return it != info.end() && it->toInt() >= 1 && it->toInt() <= 126;
}

// The 0-based index of the cue an MMC play names (device ID 1 is the first cue); -1 for none.
qlonglong cueOfMMCPlay(const QVariantMap& info)
{
    return deviceIDNamesACue(info) ? intOf(info, "deviceID") - 1 : -1;
}

// The 0-based index of the cue an MSC GO names (its cue number as it is); negative for none
// ("cueNum" -1).
qlonglong cueOfMSCGo(const QVariantMap& info)
{
    return info.value(QStringLiteral("cueNum"), -1).toLongLong();
}

}  // namespace

void QVTClock::followMIDISource(MIDISource& source, const QVTMIDIManager* manager, const QString& name,
                                std::initializer_list<std::pair<QString, MIDIHandler>> handlers, bool commands)
{
    std::lock_guard lock(sourcesMutex_);
    // The same source again (its node replaced as it came back): the observations stay, so no
    // message falls between their removal and new ones.
    if (manager == source.manager && name == source.name) {
        return;
    }
    for (const auto token : source.tokens) {
        source.center->removeObserver(token);
    }
    source.tokens.clear();
    source.center.reset();
    source.manager = manager;
    source.name = name;
    if (!manager || name.isEmpty()) {
        return;
    }
    QVTMIDIManager* shared = QVTMIDIManager::sharedManager();
    source.center = shared ? shared->midiKitNotificationCenter() : nullptr;
    if (!source.center) {
        KLOG_WARN("no MIDI manager: the MIDI source {} is not followed", name.toStdString());
        return;
    }
    for (const auto& [notification, handler] : handlers) {
        source.tokens.push_back(source.center->addObserver(
            this, notification, nullptr,
            [weak = weak_from_this(), handler = handler, commands, manager, name](const Notification& n) {
                if (!QVTMIDIManager::isSourceNamed(n.object, manager, name)) {
                    return;
                }
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                CommandPath path;
                if (commands) {
                    std::lock_guard pathLock(self->commandPathMutex_);
                    path = self->commandPath_;
                }
                if (!path) {
                    ((*self).*handler)(n.userInfo);
                    return;
                }
                QVTMachineCommand command = machineCommandOf(handler, n.userInfo);
                command.apply = [weak, handler, info = n.userInfo] {
                    if (const auto clock = weak.lock()) {
                        ((*clock).*handler)(info);
                    }
                };
                path(std::move(command));
            }));
    }
}

QVTMachineCommand QVTClock::machineCommandOf(MIDIHandler handler, const QVariantMap& userInfo)
{
    using Turn = QVTMachineCommand::Turn;
    QVTMachineCommand command;
    if (handler == &QVTClock::handleMMCStop || handler == &QVTClock::handleMSCStop) {
        command.turn = Turn::Stop;
    } else if (handler == &QVTClock::handleMSCResume) {
        command.turn = Turn::Play;
    } else if (handler == &QVTClock::handleMSCGo || handler == &QVTClock::handleMMCPlay) {
        const qlonglong cue = handler == &QVTClock::handleMSCGo ? cueOfMSCGo(userInfo) : cueOfMMCPlay(userInfo);
        command.turn = cue < 0 ? Turn::Play : Turn::Go;
        if (cue >= 0) {
            command.cue = cue;
        }
    }
    return command;
}

void QVTClock::setCommandPath(CommandPath path)
{
    std::lock_guard lock(commandPathMutex_);
    commandPath_ = std::move(path);
}

std::shared_ptr<QVTMIDINode> QVTClock::nodeOf(const MIDISource& source) const
{
    std::lock_guard lock(sourcesMutex_);
    return source.manager && !source.name.isEmpty() ? source.manager->sourceNodeNamed(source.name) : nullptr;
}

void QVTClock::setMtcSource(const QVTMIDIManager* manager, const QString& name)
{
    _lastsec.store(0);
    followMIDISource(mtcSource_, manager, name,
                     {{TonarilNotifications::kMTCQuarterFrameReceived, &QVTClock::receivedMTC},
                      {TonarilNotifications::kMTCFullFrameReceived, &QVTClock::receivedMTCFullframe}},
                     false);
}

void QVTClock::setMmcSource(const QVTMIDIManager* manager, const QString& name)
{
    followMIDISource(mmcSource_, manager, name,
                     {{TonarilNotifications::kMMCPlay, &QVTClock::handleMMCPlay},
                      {TonarilNotifications::kMMCStop, &QVTClock::handleMMCStop},
                      {TonarilNotifications::kMMCRewind, &QVTClock::handleMMCRewind},
                      {TonarilNotifications::kMMCLocate, &QVTClock::handleMMCLocate}},
                     true);
}

// ALL_OFF and RESTORE do nothing, so they are not observed.
void QVTClock::setMscSource(const QVTMIDIManager* manager, const QString& name)
{
    followMIDISource(mscSource_, manager, name,
                     {{TonarilNotifications::kMSCGo, &QVTClock::handleMSCGo},
                      {TonarilNotifications::kMSCStop, &QVTClock::handleMSCStop},
                      {TonarilNotifications::kMSCResume, &QVTClock::handleMSCResume},
                      {TonarilNotifications::kMSCReset, &QVTClock::handleMSCReset}},
                     true);
}

std::shared_ptr<QVTMIDINode> QVTClock::mtcSourceNode() const { return nodeOf(mtcSource_); }
std::shared_ptr<QVTMIDINode> QVTClock::mmcSourceNode() const { return nodeOf(mmcSource_); }
std::shared_ptr<QVTMIDINode> QVTClock::mscSourceNode() const { return nodeOf(mscSource_); }

void QVTClock::timecodeFrameArrived()
{
    timecodeFrameArrived_.store(true);
    if (isInJamSync_.exchange(false)) {
        post(QVTClockNotification::SlaveStateChanged);
    }
    if (!isConnectedToSlave_.exchange(true)) {
        post(QVTClockNotification::SlaveStateChanged);
    }
}

bool QVTClock::followsTimecode() const
{
    return isMTCSlave_.load() || isLTCSlave_.load();
}

void QVTClock::locateStoppingIfRunning(double seconds)
{
    const auto locate = [this, seconds] {
        setClockStartTimeWithoutOffset(seconds);
        postWithClockSMPTETime(QVTClockNotification::ExtStartTimeSet);
    };
    if (isRunning_.load()) {
        stopClockWithCompletedHandler([this, locate] {
            locate();
            startClock();
        });
    } else {
        locate();
    }
}

void QVTClock::jumpToItemAndPlay(qlonglong index)
{
    // Asked at once, in the command's turn: the GO stops a playing show itself, and a command
    // after this one must not be applied before it while a stop completes.
    post(QVTClockNotification::JumpToItem, {{QString::fromLatin1(QVTClockNotification::JumpToItem), index}});
}

void QVTClock::setSmpteFormatFromInput(int32_t format)
{
    if (smpteFormat_.exchange(format) != format) {
        post(QVTClockNotification::MTCFramerateChanged, {{QString::fromLatin1(QVTClockNotification::MTCFramerateChanged),
                                                          QString::fromLatin1(QVTClockNotification::MTCFramerateChanged)}});
    }
}

void QVTClock::receivedMTC(const QVariantMap& info)
{
    if (!isMTCSlave_.load() || info.isEmpty()) {
        return;
    }
    timecodeFrameArrived();
    const int d = intOf(info, "PACKETDATA");
    const auto setLow = [d](int32_t& field) { field = (field & ~0x0F) | (d & 0x0F); };
    const auto setHigh = [d](int32_t& field) { field = (field & 0x0F) | ((d << 4) & 0xF0); };
    switch (intOf(info, "PNUM")) {
    case 0: setLow(_f); return;
    case 1: setHigh(_f); return;
    case 2: setLow(_s); return;
    case 3: {
        setHigh(_s);
        // The seconds are complete before the minutes: a new minute still shows the old one.
        // A sequence starts on frame 0 or, at 25 frames a second, on frame 1 of the new minute.
        if (_f <= 1 && _s == 0 && _lastsec.load() == 59) {
            if (++_m == 60) {
                _m = 0;
                if (++_h > 23) {
                    _h = 0;
                }
            }
        }
        _lastsec.store(_s);
        if (!isRunning_.load()) {
            return;
        }
        // Four quarter frames, one frame, have passed since the sequence began.
        const double ft = frameTimeOfCurrentSMPTEFormat();
        handleNewTimeInSlaveMode(_f * ft + _s + _h * 3600 + _m * 60 + ft + delayInMs());
        return;
    }
    case 4: setLow(_m); return;
    case 5: setHigh(_m); return;
    case 6: setLow(_h); return;
    case 7: {
        _h = (_h & ~0x10) | ((d & 1) << 4);
        setSmpteFormatFromInput((d >> 1) & 3);
        // Eight quarter frames, two frames, have passed since the sequence began.
        _f += 2;
        handleNewTimeInSlaveMode(_f * frameTimeOfCurrentSMPTEFormat() + _s + _h * 3600 + _m * 60 + delayInMs());
        return;
    }
    default:
        return;
    }
}

void QVTClock::receivedMTCFullframe(const QVariantMap& info)
{
    if (!isMTCSlave_.load() || info.isEmpty()) {
        return;
    }
    const auto locate = [this, info] {
        if (isConnectedToSlave_.exchange(false)) {
            post(QVTClockNotification::SlaveStateChanged);
        }
        setSmpteFormatFromInput(intOf(info, "fm"));
        const int h = intOf(info, "HH");
        const int m = intOf(info, "mm");
        const int s = intOf(info, "ss");
        const int f = intOf(info, "ff");
        const QString smpte = QString::asprintf("%02d:%02d:%02d:%02d", h, m, s, f);
        if (!smpteTimeIsEqualOrGreatThanSMPTETime(smpte, smpteRepresentationOfTime(clockOffset()))) {
            setClockStartTimeWithoutOffset(clockOffset());
        } else if (smpteTimeIsLowerThanSMPTETime(smpte, maxClockSMPTETime())) {
            setClockStartTimeWithoutOffset(h * 3600 + m * 60 + s + f * frameTimeOfCurrentSMPTEFormat());
        } else {
            setClockStartTimeWithoutOffset(secondsForSMPTEString(maxClockSMPTETime()));
        }
        postWithClockSMPTETime(QVTClockNotification::ExtStartTimeSet);
    };
    if (isRunning_.load()) {
        stopClockWithCompletedHandler(locate);
    } else {
        locate();
    }
}

void QVTClock::handleMMCPlay(const QVariantMap& info)
{
    if (followsTimecode()) {
        return;
    }
    if (const qlonglong cue = cueOfMMCPlay(info); cue >= 0) {
        jumpToItemAndPlay(cue);
    } else if (!isRunning_.load()) {
        startClock();
    }
}

void QVTClock::handleMMCStop(const QVariantMap&)
{
    if (isRunning_.load() && !followsTimecode()) {
        stopClockWithCompletedHandler(nullptr);
    }
}

void QVTClock::handleMMCRewind(const QVariantMap&)
{
    post(QVTClockNotification::Rewinded, {{QString::fromLatin1(QVTClockNotification::Rewinded),
                                           QString::fromLatin1(QVTClockNotification::Rewinded)}});
}

void QVTClock::handleMMCLocate(const QVariantMap& info)
{
    if (info.isEmpty() || deviceIDNamesACue(info)) {
        return;
    }
    const double t = intOf(info, "HH") * 3600 + intOf(info, "mm") * 60 + intOf(info, "ss") +
                     intOf(info, "ff") * frameTimeOfCurrentSMPTEFormat();
    if (clockSMPTETime() == smpteRepresentationOfTime(t) && !(isMTCSlave_.load() && isRunning_.load())) {
        return;
    }
    if (t <= secondsForSMPTEString(maxClockSMPTETime())) {
        locateStoppingIfRunning(t);
    }
}

void QVTClock::handleMSCGo(const QVariantMap& info)
{
    if (followsTimecode()) {
        return;
    }
    if (const qlonglong cue = cueOfMSCGo(info); cue >= 0) {
        jumpToItemAndPlay(cue);
    } else if (!isRunning_.load()) {
        startClock();
    }
}

void QVTClock::handleMSCStop(const QVariantMap&)
{
    if (!followsTimecode() && isRunning_.load()) {
        stopClockWithCompletedHandler(nullptr);
    }
}

void QVTClock::handleMSCResume(const QVariantMap&)
{
    if (!followsTimecode() && !isRunning_.load()) {
        startClock();
    }
}

void QVTClock::handleMSCReset(const QVariantMap& info)
{
    if (isRunning_.load() && !followsTimecode()) {
        stopClockWithCompletedHandler([this, info] { handleMMCRewind(info); });
    } else {
        handleMMCRewind(info);
    }
}

bool QVTClock::setLtcInputSampleRate(double deviceSampleRate)
{
    std::lock_guard lock(ltcMutex_);
    if (ltcDecoder) {
        ltc_decoder_free(ltcDecoder);
        ltcDecoder = nullptr;
    }
    ltcFrameCount = 0;
    if (!(deviceSampleRate > 0)) {
        return false;
    }
    const int32_t apv = trunc32(deviceSampleRate / framerate());
    ltcDecoder = ltc_decoder_create(apv, kLTCQueueFrames);
    KLOG_VERBOSE("LTC decoder apv: {}", apv);
    return ltcDecoder != nullptr;
}

void QVTClock::setLtcInputNode(std::shared_ptr<QVTAudioInput> input)
{
    if (ltcInput_ && ltcInput_ != input) ltcInput_->setDelegate(nullptr);
    ltcInput_ = std::move(input);
    if (!setLtcInputSampleRate(ltcInput_ ? ltcInput_->deviceSampleRate() : 0.0) || !ltcInput_) return;
    ltcInput_->setDelegate([this](const float* samples) { handleLTCData(samples); });
}

void QVTClock::handleLTCData(const float* samples)
{
    if (!isLTCSlave_.load()) {
        return;
    }
    std::array<double, kLTCQueueFrames> times;
    size_t count = 0;
    {
        std::unique_lock lock(ltcMutex_, std::try_to_lock);
        if (!lock.owns_lock() || !ltcDecoder) {
            return;
        }
        // libltc only reads the samples.
        ltc_decoder_write_float(ltcDecoder, const_cast<float*>(samples), kLTCBlockSamples, ltc_off_t(ltcFrameCount));
        ltcFrameCount += kLTCBlockSamples;
        LTCFrameExt frame;
        const double ft = frameTimeOfCurrentSMPTEFormat();
        while (count < times.size() && ltc_decoder_read(ltcDecoder, &frame)) {
            SMPTETimecode time;
            ltc_frame_to_time(&time, &frame.ltc, LTC_USE_DATE);
            times[count++] = time.hours * 3600 + time.mins * 60 + time.secs + time.frame * ft;
        }
    }
    // Outside the decoder's lock: observers of these may take their time.
    for (size_t i = 0; i < count; ++i) {
        timecodeFrameArrived();
        handleNewTimeInSlaveMode(times[i]);
    }
}

KavioNMCManager& QVTClock::networkLink() const
{
    KavioNMCManager* link = networkLink_.load();
    return link ? *link : KavioNMCManager::sharedManager();
}

void QVTClock::setNetworkLink(KavioNMCManager* link)
{
    networkLink_.store(link);
}

void QVTClock::receivedNMCMessage(std::span<const uint8_t> bytes)
{
    if (followsTimecode()) {
        return;
    }
    std::string error;
    const std::optional<NMC_Packet> packet = NMC_Packet::fromBytes(bytes, &error);
    if (!packet) {
        KLOG_WARN("network-link packet dropped: {}", error);
        return;
    }
    if (networkLink().isKavioBackup()) {
        KLOG_VERBOSE("BACKUP packet.command: {}", int(packet->command));
        if (packet->command >= KavioNetworkLinkCommandSeek) {
            handleKavioBackupCommand(*packet);
        }
        return;
    }
    KLOG_VERBOSE("NO BACKUP packet.command: {}", int(packet->command));
    switch (packet->command) {
    case KavioNetworkLinkCommandStop:
        if (isRunning_.load()) {
            stopClockWithCompletedHandler([this, p = *packet] { handleNMCLocate(p); });
        } else {
            handleNMCLocate(*packet);
        }
        break;
    case KavioNetworkLinkCommandLocate:
        handleNMCLocate(*packet);
        break;
    case KavioNetworkLinkCommandPlay:
        if (!isRunning_.load()) {
            startClock();
        }
        break;
    default:
        break;
    }
}

namespace {

// The format code of a packet's frame rate (24, 25 or 30).
int32_t formatOfFramerate(uint8_t fps)
{
    return fps == 24 ? QVTClockSMPTEFormat24 : fps == 25 ? QVTClockSMPTEFormat25 : QVTClockSMPTEFormat30;
}

bool isLinkFramerate(uint8_t fps) { return fps == 24 || fps == 25 || fps == 30; }

}  // namespace

void QVTClock::handleNMCLocate(const NMC_Packet& packet)
{
    if (networkLink().isKavioBackup() || !isLinkFramerate(packet.fps)) {
        return;
    }
    if (packet.fps != framerate()) {
        setSmpteFormatFromInput(formatOfFramerate(packet.fps));
    }
    const auto& time = packet.smptetime;
    const double t = time.hours * 3600 + time.minutes * 60 + time.seconds + time.frames * frameTimeOfCurrentSMPTEFormat();
    if (clockSMPTETime() == smpteRepresentationOfTime(t)) {
        return;
    }
    if (t <= secondsForSMPTEString(maxClockSMPTETime())) {
        KLOG_VERBOSE("nmc time to locate: {} (command: {})", t, int(packet.command));
        locateStoppingIfRunning(t);
    }
}

void QVTClock::handleKavioBackupCommand(const NMC_Packet& packet)
{
    if (packet.fps != framerate() && isLinkFramerate(packet.fps)) {
        smpteFormat_.store(formatOfFramerate(packet.fps));
    }
    const int cue = packet.cue;
    const auto postValue = [this](const char* name, const QVariant& value) {
        post(name, {{QString::fromLatin1(name), value}});
    };
    switch (packet.command) {
    case KavioNetworkLinkCommandSeek:
        postValue(QVTClockNotification::SeekNMCCommand, QVariantList{cue, QString::fromStdString(packet.timeString())});
        break;
    case KavioNetworkLinkCommandRewindCue:
        postValue(QVTClockNotification::RewindNMCCommand, cue);
        break;
    case KavioNetworkLinkCommandGoto:
        postValue(QVTClockNotification::GotoNMCCommand, QVariantList{cue, int(packet.smptetime.seconds)});
        break;
    case KavioNetworkLinkCommandJumpToCue:
        postValue(QVTClockNotification::JumpNMCCommand, cue);
        break;
    case KavioNetworkLinkCommandJumpToCueAndPlay:
        postValue(QVTClockNotification::JumpAndPlayNMCCommand, cue);
        break;
    case KavioNetworkLinkCommandBackupStop:
        postValue(QVTClockNotification::StopNMCCommand, QVariantList{cue, QString::fromStdString(packet.timeString())});
        break;
    case KavioNetworkLinkCommandBackupPlay:
        postValue(QVTClockNotification::PlayNMCCommand, QVariantList{cue, QString::fromStdString(packet.timeString())});
        break;
    case KavioNetworkLinkCommandPanic:
        postValue(QVTClockNotification::PanicNMCCommand, cue);
        break;
    default:
        break;
    }
}
