#pragma once
// The JACK MIDI backend, for studios that route MIDI through a JACK server (or PipeWire's).
// Sources and destinations are the MIDI ports of other JACK clients; the server's
// JACK_DEFAULT_SERVER applies. The process callback only moves bytes through lock-free ring
// buffers; read procs run on a reader thread of the backend.
//
// The backend follows its server: when the server goes it announces a set-up change (no
// endpoints listed), then tries every 0.1 s to open its client again; once a server answers, its
// own ports (the destination others send to among them) are back under their names and
// references, reconnected to the sources chosen for them as those appear, and a set-up change
// is announced.

#include "MIDIServices.h"

#include <chrono>

// True when a JACK server answers within `limit` (none is started for the question); a stopped or
// hung server that does not is logged once and counts as none.
bool jackServerRunning(std::chrono::milliseconds limit = std::chrono::seconds(3));
std::shared_ptr<MidiBackend> makeJackMidiBackend();
