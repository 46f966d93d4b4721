#pragma once
// Real-time scheduling for the show's threads (the clock, the render thread, the sound output),
// asked for the way the desktop grants it: directly where the process may (root, or a user with
// an rtprio limit), else from the system's real-time broker, RealtimeKit, over the system D-Bus,
// as the sound servers do for an ordinary user. Refused both ways, the thread runs at normal
// priority and the process logs one warning naming what was refused and how to grant it.
//
// Only the threads that ask run at real-time priority: a thread one of them starts (the log
// writer, a queue's worker, a library's helper) begins at normal priority.
//
// A real-time thread that runs past the soft RLIMIT_RTTIME without blocking gets SIGXCPU: the
// process drops that thread to normal priority and says so once in the log, and the show goes on.
// At the hard limit the kernel kills the process without a signal it could catch, so the soft
// limit is kept at half a finite hard one (the broker demands a hard limit of 200 ms by default).

namespace RealTimePriority {

// Puts the calling thread on SCHED_FIFO at `priority`, or at the highest priority the broker
// grants below it; `role` names the thread in the warning. Answers the priority obtained, 0 when
// none. Blocks for the broker's answer (at most about a second): call it as the thread starts,
// before its first cycle. May be called from any thread, at the same time too.
int raiseCurrentThread(const char* role, int priority);

// Keeps the calling thread's real-time priority to itself: a thread it starts from now on begins
// at normal priority. For a show thread a library raised (JACK raises its process threads without
// that); raiseCurrentThread does it already. Nothing on a thread at normal priority.
void keepToCurrentThread();

// Puts the calling thread back at normal priority when it inherited a real-time one. The
// program's helper threads made at their first use (a queue's worker, the delayed tasks', the log
// writer, the hand-off thread) call it as they start, whoever made them.
void lowerCurrentThread();

}  // namespace RealTimePriority
