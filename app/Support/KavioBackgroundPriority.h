#pragma once
// The preparing a show's open leaves behind (every cue's thumbnail and waveform) runs at a low
// scheduling priority: on a busy machine the interface, the outputs and the sound come first.
// Not the lowest: at nice 19 a compiler or a few decoding movies held a small show's thumbnails
// back for tens of seconds; at nice 10 such work still takes about a tenth of a shared core.

// Lowers the calling thread to nice 10, once per thread; threads it starts afterwards (a
// decoder's) inherit it. Call it from the thread itself, first thing in its work.
void KavioRunAtBackgroundPriority();
