#pragma once
// The last stage before sound leaves the program, on the audio device and on the NDI and SDI
// streams alike: cue gains up to +6 dB can sum above full scale, which the device or the stream
// would clip. Peaks above the ceiling are turned down at once, across all channels alike; the
// gain then comes back to unity over about 50 ms, so a steady loud tone plays as a clean,
// slightly quieter tone instead of a clipped one. Sound within full scale passes untouched.
//
// Threads: one stream's thread at a time; no allocation, no lock.

#include <cstdint>

struct AudioBufferList;

class PeakLimiter {
public:
    static constexpr float kCeiling = 1.0f;

    explicit PeakLimiter(double sampleRate);
    // `frames` frames of `channels` planes, in place.
    void process(float* const* planes, uint32_t channels, uint32_t frames);
    // The first `channels` buffers of a non-interleaved float list, in place.
    void process(AudioBufferList& list, uint32_t channels, uint32_t frames);

private:
    template <typename Plane>
    void run(Plane&& plane, uint32_t channels, uint32_t frames);

    float release_;  // share of the way back to unity per frame
    float gain_ = 1.0f;
};
