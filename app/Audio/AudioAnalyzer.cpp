/*
 * Measures the loudness and peaks of a file in one streaming pass. The queued job calls run, which
 * gives the reader two callbacks: begin sizes the per-channel arrays from the format, then take
 * folds in each block and moves position_ on. run sets isReady_ last, and rmsOnChannels and
 * analyzeChannel test it before touching the arrays, so they read only finished numbers.
 * BucketGrid is the arithmetic shared by writing and reading: both must place a bucket on the same
 * frames.
 */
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
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    std::shared_ptr<AudioAnalyzer> analyzer(new AudioAnalyzer());
    queue.async([analyzer, path, shouldmixdown, completed = std::move(completed)] {
        analyzer->run(path, shouldmixdown);
        // The handler gets no outcome as an argument: it has to ask hadError() and isReady().
        if (completed)
            completed(*analyzer);
    });
    return analyzer;
}

namespace {

// The buckets of `rate` a second over `frequency` frames a second, in whole frames: bucket i
// starts at trunc(i x frequency / rate) and holds ceil(frequency / rate) frames, so neighbours
// share a frame where the bucket length is not whole (275.625 frames at 160 a second of 44.1 kHz).
struct BucketGrid {
    int64_t frequency;
    int64_t rate;

    // Multiplying before dividing keeps rounding from adding up: at 160 a second of 44.1 kHz,
    // buckets 1, 2 and 3 start at frames 275, 551 and 826, each truncated on its own.
    int64_t first(int64_t bucket) const { return bucket * frequency / rate; }
    int64_t width() const { return (frequency + rate - 1) / rate; }
    // Whole buckets in `frames`.
    int64_t count(int64_t frames) const { return frames * rate / frequency; }
    // The first bucket holding frame `frame` (the one before it may end there too).
    int64_t firstReaching(int64_t frame) const { return std::max<int64_t>(0, frame * rate / frequency - 1); }
};

// The range is half open and indexes `samples`. `peak` is the value so far, so the result never
// falls below it, and an empty range gives it back unchanged.
float peakOf(const float* samples, int64_t from, int64_t to, float peak)
{
    // Eight lanes the compiler keeps in one vector register: one running peak would compare
    // a sample at a time.
    float lanes[8] = {peak, peak, peak, peak, peak, peak, peak, peak};
    int64_t s = from;
    for (; s + 8 <= to; s += 8)
        for (int k = 0; k < 8; ++k)
            lanes[k] = lanes[k] < samples[s + k] ? samples[s + k] : lanes[k];
    for (; s < to; ++s)
        lanes[0] = std::max(lanes[0], samples[s]);
    for (int k = 1; k < 8; ++k)
        lanes[0] = std::max(lanes[0], lanes[k]);
    return lanes[0];
}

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
    // Stored before isReady_, so a thread that sees the analyzer ready also sees the error. A
    // failed file still becomes ready; after a shortage of memory the arrays are empty and the
    // questions give their empty answers.
    if (error > 0)
        hadError_.store(true, std::memory_order_release);
    // A cancelled reading never becomes ready, which keeps its partial sums from being taken for
    // the level of the whole file.
    if (!isCancelled())
        isReady_.store(true, std::memory_order_release);
}

void AudioAnalyzer::begin(const AudioReaderFormat& format)
{
    channelByteLength_ = format.length;
    frequency_ = format.sampleRate;
    // The bucket grid works in integers and needs a whole rate; analyzeChannel uses the double for
    // durations off the grid.
    wholeFrequency_ = std::llround(format.sampleRate);
    BucketPeaks empty;
    // A rest shorter than one bucket gets no value. One second at 44.1 kHz gives 160 + 100 + 60 +
    // 30 = 350 values per channel, all starting at 0.
    if (wholeFrequency_ > 0)
        for (size_t k = 0; k < kWaveformBucketsPerSecond.size(); ++k)
            empty[k].assign(size_t(BucketGrid{wholeFrequency_, kWaveformBucketsPerSecond[k]}.count(format.length)), 0.0f);
    sumsOfSquares_.assign(size_t(format.channels), 0.0);
    peaks_.assign(size_t(format.channels), empty);
}

void AudioAnalyzer::take(const float* const* channels, long frames)
{
    // Never past the length the format gave (a track may run a little longer).
    frames = long(std::min<int64_t>(frames, channelByteLength_ - position_));
    // One past the block's last frame, counted from the start of the file like position_.
    const int64_t end = position_ + frames;
    for (size_t c = 0; c < sumsOfSquares_.size(); ++c) {
        const float* sample = channels[c];
        // Squares summed in four lanes: one alone makes every addition wait for the one before.
        float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        long i = 0;
        for (; i + 4 <= frames; i += 4)
            for (long k = 0; k < 4; ++k)
                sums[k] += sample[i + k] * sample[i + k];
        for (; i < frames; ++i)
            sums[0] += sample[i] * sample[i];
        // The float lanes live for one block only, at most 4096 squares each for a block of 16384
        // frames. The running total is a double, so quiet samples late in a long file still count.
        sumsOfSquares_[c] += double((sums[0] + sums[1]) + (sums[2] + sums[3]));

        // Each bucket that reaches into this block takes the block's part of it.
        for (size_t k = 0; k < kWaveformBucketsPerSecond.size(); ++k) {
            const BucketGrid grid{wholeFrequency_, kWaveformBucketsPerSecond[k]};
            std::vector<float>& peaks = peaks_[c][k];
            // Example at 160 a second of 44.1 kHz, block starting at frame 16384: the search
            // begins at bucket 58, whose last frame is 16261, so from < to drops it. Bucket 59
            // (frames 16261 to 16536) spans both blocks and goes on from the peak the first block
            // left in it.
            for (int64_t b = grid.firstReaching(position_); b < int64_t(peaks.size()) && grid.first(b) < end; ++b) {
                const int64_t from = std::max(grid.first(b), position_);
                const int64_t to = std::min(grid.first(b) + grid.width(), end);
                if (from < to)
                    peaks[size_t(b)] = peakOf(sample, from - position_, to - position_, peaks[size_t(b)]);
            }
        }
    }
    // Moved only after the last channel, since all channels measure the same frames from the old
    // position.
    position_ = end;
}

float AudioAnalyzer::rmsOnChannels(const QList<int>& list) const
{
    float overall = -std::numeric_limits<float>::infinity();
    if (!isReady())
        return overall;
    // The position in the list picks the channel; the entry matters only when it is -1. With two
    // channels, {3, -1, 1} measures channel 0, skips channel 1 and ignores the third entry.
    const qsizetype count = std::min<qsizetype>(list.size(), qsizetype(sumsOfSquares_.size()));
    for (qsizetype i = 0; i < count; ++i) {
        if (list[i] == -1) {
            KLOG_VERBOSE("channel {:<2}  (skipped)", i);
            continue;
        }
        // Divided by the length from the format, not by the frames taken, so a track that ends
        // early is averaged with silence for the rest.
        const double meanSquare = sumsOfSquares_[size_t(i)] / double(channelByteLength_);
        // A full-scale sine has an RMS of 0.7071, or -3.01 dB, and so comes out at about 0. A
        // silent channel gives minus infinity and cannot raise the result.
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
    // A level of -24 needs 6 dB more: 10^(6 / 20), a gain of about 2.0.
    return std::pow(10.0f, (kTargetDBFS - dbfs) / 20.0f);
}

AudioAnalyzerResult AudioAnalyzer::analyzeChannel(uint32_t channel, float bucketDuration) const
{
    AudioAnalyzerResult result;
    if (!isReady() || channel >= peaks_.size() || !(frequency_ > 0))
        return result;
    const double samplesPerBucket = double(bucketDuration) * frequency_;
    // Written as a negation so that a NaN duration is turned away too.
    if (!(samplesPerBucket >= 1.0) || !std::isfinite(samplesPerBucket))
        return result;
    const double buckets = std::trunc(double(channelByteLength_) / samplesPerBucket);
    if (buckets < 1.0 || buckets > double(std::numeric_limits<uint32_t>::max()))
        return result;
    const BucketPeaks& kept = peaks_[channel];
    // A duration of 1/160 s arrives as the float nearest it: the rate is what was meant.
    const double perSecond = 1.0 / double(bucketDuration);
    for (size_t k = 0; k < kWaveformBucketsPerSecond.size(); ++k)
        if (std::abs(perSecond - kWaveformBucketsPerSecond[k]) < 1e-3) {
            // The kept peaks are returned whole, with the length begin gave them, so the rounding
            // of the float duration cannot add or lose a bucket.
            result.peaks = kept[k];
            return result;
        }
    const BucketGrid finest{wholeFrequency_, kWaveformBucketsPerSecond[0]};
    const std::vector<float>& fine = kept[0];
    result.peaks.assign(size_t(buckets), 0.0f);
    const auto width = int64_t(std::ceil(samplesPerBucket));
    for (uint32_t i = 0; i < result.length(); ++i) {
        const auto first = int64_t(std::trunc(double(i) * samplesPerBucket));
        float highest = 0.0f;
        // With buckets of 0.25 s at 44.1 kHz, bucket 1 covers frames 11025 to 22049. The search
        // starts at fine bucket 39, which ends just before 11025 and is passed over, and takes the
        // highest of 40 to 79.
        for (int64_t b = finest.firstReaching(first); b < int64_t(fine.size()) && finest.first(b) < first + width; ++b)
            if (finest.first(b) + finest.width() > first)
                highest = std::max(highest, fine[size_t(b)]);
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
    // An empty range has no smallest or largest element to dereference.
    if (length == 0)
        return;
    const auto [low, high] = std::minmax_element(values, values + length);
    // The range goes in by value because the loop overwrites the very elements that low and high
    // point to. {0.2, 0.6, 1.0} becomes {0, 0.5, 1}.
    normalize(values, length, *low, *high);
}
