#pragma once
// Counts the allocations (malloc, calloc, realloc, free) and mutex locks (pthread_mutex_lock)
// made by threads that ask for it, for the checks that a real-time thread does neither. A test
// program that links kavio_realtime_counts interposes those functions for the whole process: it
// is a process of its own. ThreadSanitizer interposes them itself: its builds (KAVIO_TSAN_BUILD) leave
// ours out, and counted() answers false there.

namespace RealTimeCounts {

// Whether the calling thread's calls are counted from now on.
void countOnThisThread(bool on);
long allocations();
long locks();
// False when nothing is counted in this build.
bool counted();

}  // namespace RealTimeCounts
