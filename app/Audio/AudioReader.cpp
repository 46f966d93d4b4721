/*
 * Opens a file's audio as planar floats and pushes it through two callbacks: begin once, after the
 * format has passed its checks, then block for each stretch read. Everything runs inside the one
 * call, on the caller's thread.
 */
#include "Audio/AudioReader.h"

#include "AudioSampleReader.h"
#include "Log.h"

#include <vector>

int32_t AudioReader::readAudioRef(const QString& path, const AudioReaderDelegate* delegate, bool shouldmixdown,
                                  const Begin& begin, const Block& block)
{
    AudioReadFormat format;
    format.samples = AudioReadFormat::Samples::PlanarFloat32;
    format.sampleRate = 0;
    format.stereoDownmix = shouldmixdown;
    MediaError openError;
    const std::unique_ptr<AudioSampleReader> reader = AudioSampleReader::open(path.toStdString(), format, &openError);
    if (!reader) {
        // No audio track or an unreadable file: nothing to measure, which the caller must know.
        KLOG_ERROR("error: {}", openError.message);
        return 1;
    }
    AudioReaderFormat read;
    read.channels = reader->channelCount();
    read.sampleRate = reader->sampleRate();
    read.length = reader->lengthInFrames();
    // A length of 0 passes: begin is still called, no block follows and the answer is 0.
    if (read.channels <= 0 || read.sampleRate <= 0 || read.length < 0) {
        KLOG_ERROR("error: no audio format in {}", path.toStdString());
        return 1;
    }
    begin(read);
    // The same buffers serve every block, so a callback must use the samples before it returns.
    std::vector<std::vector<float>> planes(size_t(read.channels), std::vector<float>(size_t(kBlockFrames)));
    std::vector<float*> channels;
    for (std::vector<float>& plane : planes)
        channels.push_back(plane.data());
    int64_t position = 0;
    while (position < read.length) {
        // Cancelling also answers 0; the caller has to ask the delegate to tell it from a full
        // reading.
        if (delegate && delegate->isCancelled())
            break;
        // The last request shrinks to what is left: 40000 frames are asked for as 16384, 16384 and
        // 7232.
        const long wanted = long(std::min<int64_t>(kBlockFrames, read.length - position));
        const long got = reader->read(channels.data(), wanted);
        if (got <= 0) {
            if (reader->error()) {
                KLOG_ERROR("AVAssetReaderStatusFailed: {}", path.toStdString());
                return 1;
            }
            break;  // the track ended early: the rest counts as silence
        }
        block(channels.data(), got);
        position += got;
    }
    return 0;
}
