#pragma once
// Reads the whole audio of a file for loudness and waveform analysis, a block at a time: the
// reader hands each block on and keeps none, so a long file costs no more memory than a short
// one. Samples are 32-bit floats (full scale 1.0), one array per channel, at the track's own
// rate. Used on the waveform queue; one call at a time per delegate.

#include <QString>

#include <cstdint>
#include <functional>

class AudioReaderDelegate {
public:
    virtual ~AudioReaderDelegate() = default;
    // Asked before each block: true ends the reading. Any thread.
    virtual bool isCancelled() const = 0;
};

struct AudioReaderFormat {
    int channels = 0;
    int64_t length = 0;     // frames per channel: trunc(duration x rate)
    double sampleRate = 0;  // the track's rate, a whole number
};

class AudioReader {
public:
    // Frames read per block, between two cancellation checks.
    static constexpr long kBlockFrames = 16384;

    // Called once, before any block, with the format of what follows.
    using Begin = std::function<void(const AudioReaderFormat&)>;
    // One block: `frames` frames of each of the format's channels. The frames run from the start
    // in order; frames the track does not reach are not handed on.
    using Block = std::function<void(const float* const* channels, long frames)>;

    // The first audio track of `path`, mixed down to stereo with `shouldmixdown`, else with its
    // own channels. Answers 1 when the file has no readable audio or failed while reading (what
    // was read before the failure was handed on), else 0. Never throws.
    static int32_t readAudioRef(const QString& path, const AudioReaderDelegate* delegate, bool shouldmixdown,
                                const Begin& begin, const Block& block);
};
