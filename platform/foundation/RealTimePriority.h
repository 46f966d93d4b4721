#pragma once
// Real-time scheduling for the show's threads (the clock, the render thread, the sound output),
// asked for the way the desktop grants it: directly where the process may (root, or a user with
// an rtprio limit), else from the system's real-time broker, RealtimeKit, over the system D-Bus,
// as the sound servers do for an ordinary user. Refused both ways, the thread runs at normal
// priority and the process logs one warning naming what was refused and how to grant it.

namespace RealTimePriority {

// Puts the calling thread on SCHED_FIFO at `priority`, or at the highest priority the broker
// grants below it; `role` names the thread in the warning. Answers the priority obtained, 0 when
// none. Blocks for the broker's answer (at most about a second): call it as the thread starts,
// before its first cycle.
int raiseCurrentThread(const char* role, int priority);

}  // namespace RealTimePriority
