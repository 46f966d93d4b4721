#include "Audio/AudioAnalyzer.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

std::shared_ptr<AudioAnalyzer> AudioAnalyzer::initWithFile(const QString& path, DispatchQueue& queue,
                                                           CompletedHandler completed)
{
    const bool mixdown = UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("shouldUseStereoDownmix"));
    return initWithFile(path, mixdown, queue, std::move(completed));
}

std::shared_ptr<AudioAnalyzer> AudioAnalyzer::initWithFile(const QString& path, bool shouldmixdown,
                                                           DispatchQueue& queue, CompletedHandler completed)
{
    std::shared_ptr<AudioAnalyzer> analyzer(new AudioAnalyzer());
    queue.async([analyzer, path, shouldmixdown, completed = std::move(completed)] {
        analyzer->run(path, shouldmixdown);
        if (completed)
            completed(*analyzer);
    });
    return analyzer;
}

namespace {

// At most this many stretches a channel: 8 MB of peaks, whatever the file's length.
constexpr int64_t kMaxStretches = int64_t(1) << 21;
// Stretches of at most 1/480 s: finer than any waveform bucket.
constexpr int kStretchesPerSecond = 480;

}  // namespace

void AudioAnalyzer::run(const QString& path, bool shouldmixdown)
{
    int32_t error = 0;
    try {
        error = AudioReader::readAudioRef(
            path, this, shouldmixdown, [this](const AudioReaderFormat& format) { begin(format); },
            [this](const float* const* channels, long frames) { take(channels, frames); });
    } catch (const std::bad_alloc&) {
        KLOG_ERROR("error: not enough memory to analyse {}", path.toStdString());
        sumsOfSquares_.clear();
        peaks_.clear();
        error = 1;
    }
    if (error > 0)
        hadError_.store(true, std::memory_order_release);
    if (!isCancelled())
        isReady_.store(true, std::memory_order_release);
}

void AudioAnalyzer::begin(const AudioReaderFormat& format)
{
    channelByteLength_ = format.length;
    frequency_ = format.sampleRate;
    stretchFrames_ = std::max<int64_t>({1, int64_t(format.sampleRate) / kStretchesPerSecond,
                                        (format.length + kMaxStretches - 1) / kMaxStretches});
    const size_t stretches = size_t((format.length + stretchFrames_ - 1) / stretchFrames_);
    sumsOfSquares_.assign(size_t(format.channels), 0.0);
    peaks_.assign(size_t(format.channels), std::vector<float>(stretches, 0.0f));
}

void AudioAnalyzer::take(const float* const* channels, long frames)
{
    // Never past the length the format gave (a track may run a little longer).
    frames = long(std::min<int64_t>(frames, channelByteLength_ - position_));
    for (size_t c = 0; c < sumsOfSquares_.size(); ++c) {
        std::vector<float>& peaks = peaks_[c];
        const float* sample = channels[c];
        for (long f = 0; f < frames;) {
            // One stretch (or the part of it in this block) at a time, its squares summed in
            // four lanes: one alone makes every addition wait for the one before.
            const int64_t at = position_ + f;
            const size_t stretch = size_t(at / stretchFrames_);
            const long run = long(std::min<int64_t>(frames - f, (int64_t(stretch) + 1) * stretchFrames_ - at));
            float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            float highest = peaks[stretch];
            long i = 0;
            for (; i + 4 <= run; i += 4)
                for (long k = 0; k < 4; ++k) {
                    const float value = sample[f + i + k];
                    sums[k] += value * value;
                    highest = std::max(highest, value);
                }
            for (; i < run; ++i) {
                sums[0] += sample[f + i] * sample[f + i];
                highest = std::max(highest, sample[f + i]);
            }
            sumsOfSquares_[c] += double((sums[0] + sums[1]) + (sums[2] + sums[3]));
            peaks[stretch] = highest;
            f += run;
        }
    }
    position_ += frames;
}

float AudioAnalyzer::rmsOnChannels(const QList<int>& list) const
{
    float overall = -std::numeric_limits<float>::infinity();
    if (!isReady())
        return overall;
    const qsizetype count = std::min<qsizetype>(list.size(), qsizetype(sumsOfSquares_.size()));
    for (qsizetype i = 0; i < count; ++i) {
        if (list[i] == -1) {
            KLOG_VERBOSE("channel {:<2}  (skipped)", i);
            continue;
        }
        const double meanSquare = sumsOfSquares_[size_t(i)] / double(channelByteLength_);
        const float level = 20.0f * std::log10(float(std::sqrt(meanSquare))) + 3.0f;
        KLOG_VERBOSE("channel {:<2}  RMS={:6.2f} dBFS", i, level);
        if (level > overall)  // a NaN level (no frames) never wins
            overall = level;
    }
    KLOG_VERBOSE("overall     RMS={:6.2f} dBFS", overall);
    return overall;
}

float AudioAnalyzer::targetVolumeWithDBFS(float dbfs)
{
    if (!std::isfinite(dbfs))
        return 1.0f;
    return std::pow(10.0f, (kTargetDBFS - dbfs) / 20.0f);
}

AudioAnalyzerResult AudioAnalyzer::analyzeChannel(uint32_t channel, float bucketDuration) const
{
    AudioAnalyzerResult result;
    if (!isReady() || channel >= peaks_.size() || !(frequency_ > 0))
        return result;
    const double samplesPerBucket = double(bucketDuration) * frequency_;
    if (!(samplesPerBucket >= 1.0) || !std::isfinite(samplesPerBucket))
        return result;
    const double buckets = std::trunc(double(channelByteLength_) / samplesPerBucket);
    if (buckets < 1.0 || buckets > double(std::numeric_limits<uint32_t>::max()))
        return result;
    result.peaks.assign(size_t(buckets), 0.0f);
    const std::vector<float>& peaks = peaks_[channel];
    for (uint32_t i = 0; i < result.length(); ++i) {
        const int64_t first = int64_t(float(double(i) * samplesPerBucket));
        const double end = std::min(double(first) + samplesPerBucket, double(channelByteLength_));
        const size_t from = size_t(first / stretchFrames_);
        const size_t to = std::min(peaks.size(), size_t(std::ceil(end / double(stretchFrames_))));
        float highest = 0.0f;
        for (size_t s = from; s < to; ++s)
            highest = std::max(highest, peaks[s]);
        result.peaks[i] = highest;
    }
    return result;
}

void AudioAnalyzer::normalize(float* values, uint32_t length, float minimum, float maximum)
{
    const float range = maximum - minimum;
    for (uint32_t i = 0; i < length; ++i)
        values[i] = (values[i] - minimum) / range;
}

void AudioAnalyzer::normalize(float* values, uint32_t length)
{
    if (length == 0)
        return;
    const auto [low, high] = std::minmax_element(values, values + length);
    normalize(values, length, *low, *high);
}
