#pragma once
// The JACK server runs its clients' cycles one after another and hands port buffers from one to
// the next through its own shared memory and pipes, which ThreadSanitizer cannot see. In a
// sanitized build every cycle of a client of this process takes and leaves one shared mark, so
// the sanitizer sees the order the server keeps. Elsewhere this costs nothing.
//
//     static int process(jack_nframes_t frames, void* arg) { JackCycleOrder cycle; ... }

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

class JackCycleOrder {
public:
    JackCycleOrder() { __tsan_acquire(&mark()); }
    ~JackCycleOrder() { __tsan_release(&mark()); }
    JackCycleOrder(const JackCycleOrder&) = delete;
    JackCycleOrder& operator=(const JackCycleOrder&) = delete;

private:
    static char& mark()
    {
        static char shared;
        return shared;
    }
};
#else
class JackCycleOrder {
public:
    JackCycleOrder() {}  // user-provided: a scope of it is not an unused variable
    JackCycleOrder(const JackCycleOrder&) = delete;
    JackCycleOrder& operator=(const JackCycleOrder&) = delete;
};
#endif
