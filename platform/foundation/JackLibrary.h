#pragma once
// libjack, loaded by the first JACK use (the MIDI side's server probe, a JACK audio or MIDI
// client) rather than at the program's start: with its own dependencies it maps a database
// library, and most machines reach MIDI and sound through ALSA and PulseAudio. Code of ours calls
// JACK through the table libjack() answers, never by name, so no binary of ours names libjack.
//
// The first call loads the library and resolves every function of the list at once, so a later
// call, on JACK's real-time thread too, never waits for the dynamic loader: a client's callbacks
// run only after the client was opened through the table. A library that cannot be loaded is a
// broken installation: the program says so and ends, as the loader would have at its start.

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

// Every JACK function the program calls.
#define KAVIO_JACK_FUNCTIONS(F)                \
    F(jack_activate)                           \
    F(jack_client_close)                       \
    F(jack_client_open)                        \
    F(jack_connect)                            \
    F(jack_deactivate)                         \
    F(jack_disconnect)                         \
    F(jack_frames_to_time)                     \
    F(jack_free)                               \
    F(jack_get_buffer_size)                    \
    F(jack_get_client_name)                    \
    F(jack_get_cycle_times)                    \
    F(jack_get_ports)                          \
    F(jack_get_property)                       \
    F(jack_get_sample_rate)                    \
    F(jack_get_time)                           \
    F(jack_last_frame_time)                    \
    F(jack_midi_clear_buffer)                  \
    F(jack_midi_event_get)                     \
    F(jack_midi_event_reserve)                 \
    F(jack_midi_get_event_count)               \
    F(jack_on_shutdown)                        \
    F(jack_port_by_id)                         \
    F(jack_port_by_name)                       \
    F(jack_port_flags)                         \
    F(jack_port_get_aliases)                   \
    F(jack_port_get_all_connections)           \
    F(jack_port_get_buffer)                    \
    F(jack_port_get_latency_range)             \
    F(jack_port_is_mine)                       \
    F(jack_port_name)                          \
    F(jack_port_name_size)                     \
    F(jack_port_register)                      \
    F(jack_port_short_name)                    \
    F(jack_port_type)                          \
    F(jack_port_unregister)                    \
    F(jack_port_uuid)                          \
    F(jack_remove_property)                    \
    F(jack_ringbuffer_create)                  \
    F(jack_ringbuffer_free)                    \
    F(jack_ringbuffer_peek)                    \
    F(jack_ringbuffer_read)                    \
    F(jack_ringbuffer_read_advance)            \
    F(jack_ringbuffer_read_space)              \
    F(jack_ringbuffer_write)                   \
    F(jack_ringbuffer_write_space)             \
    F(jack_set_client_registration_callback)   \
    F(jack_set_error_function)                 \
    F(jack_set_info_function)                  \
    F(jack_set_port_connect_callback)          \
    F(jack_set_port_registration_callback)     \
    F(jack_set_port_rename_callback)           \
    F(jack_set_process_callback)               \
    F(jack_set_property)                       \
    F(jack_set_xrun_callback)

namespace JackLibrary {

struct Functions {
#define KAVIO_JACK_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    KAVIO_JACK_FUNCTIONS(KAVIO_JACK_FUNCTION_POINTER)
#undef KAVIO_JACK_FUNCTION_POINTER
};

// Loads the library at the first call (see above). Any thread.
const Functions& functions();

}  // namespace JackLibrary

inline const JackLibrary::Functions& libjack() { return JackLibrary::functions(); }
