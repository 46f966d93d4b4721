#include "RealTimeCounts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_locks{0};
}  // namespace

void RealTimeCounts::countOnThisThread(bool on)
{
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

#ifdef KAVIO_TSAN_BUILD

bool RealTimeCounts::counted()
{
    return false;
}

#else

bool RealTimeCounts::counted()
{
    return true;
}

extern "C" {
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
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size)
{
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void free(void* pointer)
{
    if (t_counting && pointer) g_allocations.fetch_add(1, std::memory_order_relaxed);
    __libc_free(pointer);
}
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (t_counting) g_locks.fetch_add(1, std::memory_order_relaxed);
    MutexLock real = realMutexLock.load(std::memory_order_acquire);
    if (!real) {
        real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realMutexLock.store(real, std::memory_order_release);
    }
    return real(mutex);
}
}

#endif
