#pragma once
// Counts the allocations (malloc, calloc, realloc, free) and mutex locks (pthread_mutex_lock)
// made by threads that ask for it, for the checks that a real-time thread does neither; and the
// spin waits of real-time threads (each RealTimeThread::cpuPause(): a lock or a slot tried again). A test
// program that links kavio_realtime_counts interposes those functions for the whole process: it
// is a process of its own. ThreadSanitizer interposes them itself: its builds (KAVIO_TSAN_BUILD) leave
// ours out, and counted() answers false there; spin waits are counted in every build.
//
// Besides, every thread that marks itself real-time (RealTimeThread::markCurrent) is counted from
// its mark on, in a record of its own with the distinct call stacks of its first offences, so a
// test of a whole program can tell which thread did what and where.

#include <cstddef>
#include <string>
#include <vector>

namespace RealTimeCounts {

// Whether the calling thread's calls are counted from now on.
void countOnThisThread(bool on);
long allocations();
long locks();
// Spin waits of the threads counted (countOnThisThread) that are marked real-time.
long spinWaits();
// False when nothing is counted in this build.
bool counted();

// One call stack a real-time thread allocated or locked on, and how often it did.
struct Offence {
    const char* kind = "";  // "allocation", "lock" or "spin wait"
    long count = 0;
    std::string stack;      // one frame a line, the innermost first
};

// What one marked thread did from its mark on (up to now, for a thread still running).
struct ThreadCounts {
    std::string role;
    long tid = 0;  // its kernel thread id
    long allocations = 0, locks = 0, spinWaits = 0;
    std::vector<Offence> offences;  // its first distinct stacks, most frequent first
    long unplaced = 0;              // offences past those, counted without a stack
    // The counts and the `stacks` most frequent stacks, for a failure message.
    std::string describe(std::size_t stacks = 12) const;
};

// How many threads marked themselves so far: threads started later have records from here on.
std::size_t markedThreads();
// The records of the threads marked from the `from`th on.
std::vector<ThreadCounts> markedThreadCounts(std::size_t from = 0);

}  // namespace RealTimeCounts
