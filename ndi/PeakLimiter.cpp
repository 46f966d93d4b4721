#include "PeakLimiter.h"

#include "AEUtilities/AEAudioTypes.h"

#include <algorithm>
#include <cmath>

PeakLimiter::PeakLimiter(double sampleRate)
    : release_(float(1.0 / (0.05 * (sampleRate > 0 ? sampleRate : 48000.0))))
{
}

template <typename Plane>
void PeakLimiter::run(Plane&& plane, uint32_t channels, uint32_t frames) {
    float gain = gain_;
    for (uint32_t f = 0; f < frames; ++f) {
        float peak = 0.0f;
        for (uint32_t c = 0; c < channels; ++c) peak = std::max(peak, std::abs(plane(c)[f]));
        if (peak * gain > kCeiling) gain = kCeiling / peak;
        if (gain == 1.0f) continue;
        for (uint32_t c = 0; c < channels; ++c) plane(c)[f] *= gain;
        gain = std::min(1.0f, gain + (1.0f - gain) * release_);
    }
    gain_ = gain;
}

void PeakLimiter::process(float* const* planes, uint32_t channels, uint32_t frames) {
    run([planes](uint32_t c) { return planes[c]; }, channels, frames);
}

void PeakLimiter::process(AudioBufferList& list, uint32_t channels, uint32_t frames) {
    run([&list](uint32_t c) { return static_cast<float*>(list.mBuffers[c].mData); },
        std::min(channels, list.mNumberBuffers), frames);
}
