/*
 * Replaces the C library's heap functions and pthread_mutex_lock with versions that call count()
 * and then do the real work. count() feeds two separate tallies: totals for threads that switched
 * countOnThisThread on, and a record with call stacks for threads marked through RealTimeThread's
 * handler. Each marked thread writes its own record without a lock, and markedThreadCounts()
 * copies the records out for a test to print with describe(). In a KAVIO_TSAN_BUILD nothing is
 * replaced, so just spin waits are counted.
 */
#include "RealTimeCounts.h"

#include "RealTimeSpinCount.h"
#include "RealTimeThread.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_locks{0};
std::atomic<long> g_spinWaits{0};

enum Kind : int { Allocation, Lock, Spin };

// The records of marked threads live in fixed storage: the counting runs inside malloc.
constexpr int kRecords = 32;
// Distinct stacks kept for each record; an event from a further new stack adds to `unplaced`
// instead.
constexpr int kSites = 256;
constexpr int kDepth = 48;
// The recording (place, count) and the interposed function stand on top of every stack.
constexpr int kOwnFrames = 3;

// `count` keeps changing after the site is published, so it is atomic; the other fields are
// written once, before that.
struct Site {
    std::atomic<long> count{0};
    Kind kind = Allocation;
    int depth = 0;
    void* frames[kDepth] = {};
};

// Written by its own thread only; read by others through the atomics (a site is complete once
// `sites` counts it).
struct Record {
    std::atomic<const char*> role{nullptr};
    std::atomic<long> tid{0};
    std::atomic<long> allocations{0}, locks{0}, spinWaits{0}, unplaced{0};
    std::atomic<int> sites{0};
    Site site[kSites];
};

Record g_records[kRecords];
// Grows with each marking and is never lowered, so slots are not reused: a thread marked twice
// takes two, and the count can pass kRecords.
std::atomic<int> g_recordCount{0};
thread_local Record* t_record = nullptr;
// Set while the recording runs, so that what it calls (the unwinder) is not counted in turn.
thread_local bool t_recording = false;

// Finds the site with the same kind and stack or appends a new one. It stays out of line, as
// count() does, because kOwnFrames relies on both having a frame of their own.
__attribute__((noinline)) void place(Record& record, Kind kind)
{
    void* frames[kDepth];
    const int depth = backtrace(frames, kDepth);
    const int known = record.sites.load(std::memory_order_relaxed);
    for (int i = 0; i < known; ++i) {
        Site& site = record.site[i];
        // Equal depths come first, so that the comparison covers the same number of frames on both
        // sides.
        if (site.kind == kind && site.depth == depth &&
            std::equal(frames + kOwnFrames, frames + depth, site.frames + kOwnFrames)) {
            site.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    if (known == kSites) {
        record.unplaced.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Site& site = record.site[known];
    site.kind = kind;
    site.depth = depth;
    std::copy(frames, frames + depth, site.frames);
    site.count.store(1, std::memory_order_relaxed);
    // Published last, with release order: a reader that sees the new number also sees the kind,
    // depth and frames stored above.
    record.sites.store(known + 1, std::memory_order_release);
}

std::atomic<long>& totalOf(Kind kind)
{
    return kind == Lock ? g_locks : kind == Spin ? g_spinWaits : g_allocations;
}

std::atomic<long>& countOf(Record& record, Kind kind)
{
    return kind == Lock ? record.locks : kind == Spin ? record.spinWaits : record.allocations;
}

__attribute__((noinline)) void count(Kind kind)
{
    if (t_counting)
        totalOf(kind).fetch_add(1, std::memory_order_relaxed);
    // Without the t_recording check, an allocation made by backtrace() would come back here and
    // record itself in turn.
    Record* record = t_record;
    if (!record || t_recording)
        return;
    t_recording = true;
    // Counted before it is placed, so the record's total also holds events that find no free site.
    countOf(*record, kind).fetch_add(1, std::memory_order_relaxed);
    place(*record, kind);
    t_recording = false;
}

// The spin handler's frame stands where the interposed function's would.
__attribute__((noinline)) void countSpin()
{
    count(Spin);
}

void markRecord(const char* role)
{
    // A null role ends the marking; what the record has gathered stays readable.
    if (!role) {
        t_record = nullptr;
        return;
    }
    const int index = g_recordCount.fetch_add(1);
    if (index >= kRecords)
        return;  // counted by countOnThisThread only
    // The unwinder loads itself at its first use: before the counting starts.
    t_recording = true;
    void* warm[kDepth];
    backtrace(warm, kDepth);
    t_recording = false;
    g_records[index].tid.store(long(syscall(SYS_gettid)));
    g_records[index].role.store(role);
    // Set last, so that nothing done while preparing the record is counted in it.
    t_record = &g_records[index];
}

// The comma expression registers both handlers during static initialisation, so no test has to
// call a set-up function.
const bool g_markHandlerSet =
    (RealTimeThread::setMarkHandler(&markRecord), RealTimeThread::setSpinHandler(&countSpin), true);

// Gives symbol and offset, else file and offset, else the bare address: 0x1024 in a function that
// starts at 0x1000 ends in "+0x24". A plain C name does not demangle and is printed as it stands.
std::string frameName(void* address)
{
    char line[512];
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::snprintf(line, sizeof line, "%s+0x%lx", status == 0 ? demangled : info.dli_sname,
                      static_cast<unsigned long>(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr)));
        std::free(demangled);
    } else if (info.dli_fname) {
        std::snprintf(line, sizeof line, "%s+0x%lx", info.dli_fname,
                      static_cast<unsigned long>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    } else {
        std::snprintf(line, sizeof line, "%p", address);
    }
    return line;
}
}  // namespace

void RealTimeCounts::countOnThisThread(bool on)
{
    // Affects the calling thread alone. The totals are never set back to zero, so a test compares
    // values from before and after.
    t_counting = on;
}

long RealTimeCounts::allocations()
{
    return g_allocations.load();
}

long RealTimeCounts::locks()
{
    return g_locks.load();
}

long RealTimeCounts::spinWaits()
{
    return g_spinWaits.load();
}

std::size_t RealTimeCounts::markedThreads()
{
    // Includes threads that got no record: after 40 markings this gives 40, while
    // markedThreadCounts() stops at 32. Taken before a test starts its threads, it serves as
    // `from` to leave out earlier ones.
    return std::size_t(g_recordCount.load());
}

std::vector<RealTimeCounts::ThreadCounts> RealTimeCounts::markedThreadCounts(std::size_t from)
{
    (void)g_markHandlerSet;
    std::vector<ThreadCounts> threads;
    const std::size_t to = std::min<std::size_t>(markedThreads(), kRecords);
    for (std::size_t i = from; i < to; ++i) {
        const Record& record = g_records[i];
        ThreadCounts counts;
        const char* role = record.role.load();
        // A slot is counted before its role is stored, so a thread in the middle of markRecord()
        // shows up without one.
        counts.role = role ? role : "(starting)";
        counts.tid = record.tid.load();
        counts.allocations = record.allocations.load();
        counts.locks = record.locks.load();
        counts.spinWaits = record.spinWaits.load();
        counts.unplaced = record.unplaced.load();
        // Pairs with the release store in place(). The thread may still be running, so the sums
        // and the stacks can differ by a few events.
        const int sites = record.sites.load(std::memory_order_acquire);
        for (int s = 0; s < sites; ++s) {
            const Site& site = record.site[s];
            Offence offence;
            offence.kind = site.kind == Lock ? "lock" : site.kind == Spin ? "spin wait" : "allocation";
            offence.count = site.count.load();
            for (int f = kOwnFrames; f < site.depth; ++f)
                offence.stack += "    " + frameName(site.frames[f]) + "\n";
            counts.offences.push_back(std::move(offence));
        }
        // Most frequent first; stacks with equal counts stay in the order they were first seen.
        std::stable_sort(counts.offences.begin(), counts.offences.end(),
                         [](const Offence& a, const Offence& b) { return a.count > b.count; });
        threads.push_back(std::move(counts));
    }
    return threads;
}

std::string RealTimeCounts::ThreadCounts::describe(std::size_t stacks) const
{
    std::string text = "the " + role + " thread: " + std::to_string(allocations) + " allocations, " +
                       std::to_string(locks) + " locks, " + std::to_string(spinWaits) + " spin waits";
    if (unplaced)
        text += " (" + std::to_string(unplaced) + " of them past the stacks below)";
    text += "\n";
    // With 5 offences and `stacks` 3, three are printed and the last line says "2 stacks more".
    for (std::size_t i = 0; i < std::min(stacks, offences.size()); ++i)
        text += "  " + std::to_string(offences[i].count) + " x " + offences[i].kind + " at\n" + offences[i].stack;
    if (offences.size() > stacks)
        text += "  and " + std::to_string(offences.size() - stacks) + " stacks more\n";
    return text;
}

#ifdef KAVIO_TSAN_BUILD

bool RealTimeCounts::counted()
{
    // The sanitizer intercepts these functions itself. Allocation and lock counts stay 0 here,
    // which says nothing about the code under test.
    return false;
}

#else

bool RealTimeCounts::counted()
{
    return true;
}

extern "C" {
// glibc's own entry points: looking malloc up with dlsym could allocate and so call back into the
// replacement.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
using MutexLock = int (*)(pthread_mutex_t*);
// Resolved at the first lock (long before any counting): locks may come before static
// initialisers have run.
std::atomic<MutexLock> realMutexLock{nullptr};
}  // namespace

extern "C" {
void* malloc(size_t size)
{
    count(Allocation);
    return __libc_malloc(size);
}
void* calloc(size_t count_, size_t size)
{
    count(Allocation);
    return __libc_calloc(count_, size);
}
void* realloc(void* pointer, size_t size)
{
    count(Allocation);
    return __libc_realloc(pointer, size);
}
void free(void* pointer)
{
    // A release is counted as an allocation, so a malloc and its free make 2; freeing null does no
    // heap work and is left out.
    if (pointer)
        count(Allocation);
    __libc_free(pointer);
}
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // Counted whether or not the mutex is contended.
    count(Lock);
    MutexLock real = realMutexLock.load(std::memory_order_acquire);
    // Two threads may both get here first; they look up the same function, so either store will
    // do.
    if (!real) {
        real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realMutexLock.store(real, std::memory_order_release);
    }
    return real(mutex);
}
}

#endif
