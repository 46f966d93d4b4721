#pragma once
// The spin waits of the real-time threads (RealTimeThread.h): each RealTimeThread::cpuPause() on
// a marked thread is a wait for another thread (a lock or a slot tried again, a holder awaited),
// counted here and handed to the spin handler, so the test suites see every such wait.

namespace RealTimeThread {

// How many cpuPause() calls marked threads made in this process.
long spinWaitCount();
// Called on the marked thread at each such pause. Set it before the threads start.
using SpinHandler = void (*)();
void setSpinHandler(SpinHandler handler);

}  // namespace RealTimeThread
