#pragma once
// The preparing a show's open leaves behind (every cue's thumbnail and waveform) runs at the
// lowest scheduling priority: on a busy machine it waits for the interface, the outputs and the
// sound rather than sharing the cores with them.

// Lowers the calling thread to the lowest priority (nice 19), once per thread; threads it starts
// afterwards (a decoder's) inherit it. Call it from the thread itself, first thing in its work.
void KavioRunAtBackgroundPriority();
