// The output's audio of each frame, and the settings of a DeckLink output's card.
#include "Outputs/KavioDecklinkOutput.h"
#include "Outputs/KavioVideoOutputObject.h"

#include "DispatchQueue.h"
#include "Log.h"
#include "QVTAudioStreamer.h"
#include "QVTNDISender.h"
#include "RealTimePost.h"
#include "UserDefaults.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

// At 48 kHz this is 3.2 seconds, so a long stall between two passes cannot make a single pull grow
// without limit.
constexpr std::uint32_t kMaxAudioFrames = 153600;
constexpr double kSampleRate = 48000;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The rate holds frames per second as timeValue over timeScale: 60000 over 1001 is about 59.94 a
// second, which gives about 0.01668 s here. audioFramesForThisFrame turns down a rate with a part
// at or below zero before it divides.
double frameDuration(const GpuTime& rate)
{
    return 1.0 / (double(rate.timeValue) / double(rate.timeScale));
}

std::uint32_t clampFrames(double frames)
{
    // Negated on purpose: NaN compares false, so it gives 0 here too instead of reaching the
    // integer conversion, which is undefined for it.
    if (!(frames > 0))
        return 0;
    return std::uint32_t(std::min(frames, double(kMaxAudioFrames)));
}

}  // namespace

// Swaps a NaN for one frame's duration at the current rate, so the count worked out from it is one
// frame's worth, 960 samples at 50 frames a second, and not 0.
void KavioVideoOutputObject::checkElapsedTimeForNaN()
{
    if (!std::isnan(elapsedtime_.load()))
        return;
    const double duration = frameDuration(framerate());
    elapsedtime_.store(duration);
    KLOG_WARN("error, elapsedtime was NaN, now it is {:f}", duration);
}

// Gives the 48 kHz sample count of one frame, by kind: NDI from a running frame number, DeckLink
// from the nominal rate with a fixed cadence, the others from the clock time since the last call.
// It moves that state on as it goes, so call it once a frame; a second call would use up the next
// frame's share.
std::uint32_t KavioVideoOutputObject::audioFramesForThisFrame(std::int32_t kind, const GpuTime& rate)
{
    if (rate.timeValue <= 0 || rate.timeScale <= 0)
        return 0;
    if (kind == KavioVideoOutputTypeNDI) {
        // The exact share of frame n: what 48 kHz owes up to frame n + 1 minus what it owed up to
        // frame n, so the fraction of a 1001 rate is carried and nothing drifts over a show.
        elapsedtime_.store(now());
        checkElapsedTimeForNaN();
        const std::uint64_t n = ndiAudioFrames_.fetch_add(1);
        // At 60000 over 1001 the totals owed are 0, 800, 1601, 2402, 3203 and 4004, so the first
        // five frames take 800, 801, 801, 801 and 801. The product is made in 128 bits and divided
        // last, so a large frame number does not overflow it.
        const auto owed = [&](std::uint64_t frames) {
            return std::uint64_t((unsigned __int128)frames * 48000u * std::uint64_t(rate.timeScale)
                                 / std::uint64_t(rate.timeValue));
        };
        return clampFrames(double(owed(n + 1) - owed(n)));
    }
    if (kind == KavioVideoOutputTypeDeckLink) {
        checkElapsedTimeForNaN();
        const float perSecond = float(rate.timeValue) / float(rate.timeScale);
        std::uint32_t frames = clampFrames(kSampleRate * 1.0 / double(perSecond));
        elapsedtime_.store(now());
        if (rate.timeScale == 1001) {
            // Ten frames at 60000 over 1001 owe 8008 samples, which nine of 800 and one of 808
            // make up; at 30000 over 1001, nine of 1601 and one of 1607 make 16016. The counter
            // runs from 0 to 9 and the tenth frame carries the remainder.
            if (rate.timeValue == 60000 || rate.timeValue == 30000) {
                const std::uint32_t place = framecounter_.load();
                const bool tenth = place == 9;
                framecounter_.store(tenth ? 0 : place + 1);
                if (rate.timeValue == 60000)
                    frames = tenth ? 808 : 800;
                else
                    frames = tenth ? 1607 : 1601;
            } else if (rate.timeValue == 24000) {
                // 48000 times 1001 over 24000 is exactly 2002, so this rate needs no cadence.
                frames = 2002;
            }
        }
        return frames;
    }
    const double last = elapsedtime_.load();
    const double at = now();
    // Zero marks a fresh start, as orderFront, orderOut and holdPicture store it: the first pass
    // then takes one frame's length, not the whole reading of the clock.
    const double elapsed = last != 0 ? at - last : frameDuration(rate);
    // The difference passes through the member so that the NaN check can mend it; the time of this
    // call replaces it below, ready for the next difference.
    elapsedtime_.store(elapsed);
    checkElapsedTimeForNaN();
    const double frames = std::abs(elapsedtime_.load()) * kSampleRate;
    elapsedtime_.store(at);
    return frames < 1 ? 0 : clampFrames(frames);
}

void KavioVideoOutputObject::handleAudioOutput()
{
    audioOutputCount_.fetch_add(1, std::memory_order_relaxed);
    // Kind, channel counts and frame count are fixed here and copied into the pull, so a setting
    // changed before the queue runs it does not alter the size of this frame's block.
    const std::int32_t kind = videoOutputType();
    const std::int32_t channels = audiochannels_.load();
    const std::int32_t cardChannels = outputchannels_.load();
    const std::uint32_t frames = audioFramesForThisFrame(kind, framerate());
    lastAudioFrames_.store(frames);
    if (frames == 0)
        return;
    // Posted: the pull and the send run on the output's queue, in order, while the pass goes on.
    const auto pull = [weak = weak_from_this(), kind, channels, cardChannels, frames] {
        const auto self = weak.lock();
        if (!self)
            return;
        const auto streamer = self->audiostreamer_;
        if (!streamer)
            return;
        // Audio with nowhere to go is still pulled, then freed here, so the streamer is asked for
        // the same number of frames whether or not the output plays them.
        auto discard = [&](std::int32_t count) { std::free(streamer->audioDataWithNumberOfFrames(std::int32_t(frames), count)); };
        if (kind == KavioVideoOutputTypeNDI) {
            const auto sender = self->ndiSender();
            if (sender && self->isFullscreen() && streamer->isEnabled())
                sender->sendAudioNumberOfSamples(frames, channels);  // pulls from the streamer
            else
                discard(channels);
        } else if (kind == KavioVideoOutputTypeDeckLink) {
            // Looked up when the pull runs, not when it was queued: if the sink or its device has
            // gone by then, the audio is discarded.
            const auto sink = self->decklinkOutput();
            const auto device = sink ? sink->outputDevice() : nullptr;
            if (device && self->isFullscreen() && streamer->isEnabled()) {
                // The device frees the block once played.
                if (int16_t* block = streamer->interleaved16AudioDataWithNumberOfFrames(std::int32_t(frames), cardChannels))
                    device->playback16bitAudioBuffer(block, frames, {});
            } else {
                discard(cardChannels);
            }
        } else {
            discard(channels);
        }
    };
    // Queueing takes the queue's lock, which the main thread may hold: the render thread hands
    // that to the hand-off thread.
    RealTimeThread::handOff([weak = weak_from_this(), pull] {
        if (const auto self = weak.lock())
            self->queue->async(pull);
    });
}

// --- DeckLink settings -----------------------------------------------------------------------

void KavioVideoOutputObject::setDecklinkOutputDevice(std::shared_ptr<decklink::DeckLinkDevice> device)
{
    if (auto sink = decklinkOutput())
        sink->setOutputDevice(std::move(device));
}

void KavioVideoOutputObject::setDecklinkFormat(std::uint32_t displayMode)
{
    const auto sink = decklinkOutput();
    const auto device = sink ? sink->outputDevice() : nullptr;
    if (!device)
        return;
    // Only a mode the card lists can be set; with an unknown one nothing is asked of the card.
    for (const auto& format : device->playbackVideoFormatDescriptions()) {
        if (format.displayMode != displayMode)
            continue;
        device->setPlaybackActiveVideoFormatDescription(format, [weak = weak_from_this(), displayMode](const std::string& error) {
            auto output = weak.lock();
            if (!output)
                return;
            // A refused video format leaves the audio format as it was; an accepted one has it
            // chosen again.
            if (!error.empty()) {
                KLOG_ERROR("error {}, could not set Decklink format to {}", error, displayMode);
                return;
            }
            KLOG_INFO("video format set to: {:#010x}", displayMode);
            output->setProperDecklinkAudioFormat();
        });
    }
}

void KavioVideoOutputObject::setProperDecklinkAudioFormat()
{
    const auto sink = decklinkOutput();
    const auto device = sink ? sink->outputDevice() : nullptr;
    if (!device)
        return;
    const auto formats = device->playbackAudioFormatDescriptions();
    if (!formats.empty()) {
        decklink::AudioFormatDescription chosen = formats.back();
        // The first format with enough channels wins, else the last listed: from 2, 8 and 16
        // channels, 4 wanted gives 8 and 32 wanted gives 16.
        for (const auto& format : formats)
            if (format.channels >= audiochannels_.load()) {
                chosen = format;
                break;
            }
        device->setPlaybackActiveAudioFormatDescription(chosen, [weak = weak_from_this(), chosen](const std::string& error) {
            auto output = weak.lock();
            if (!output)
                return;
            output->queue->sync([&] { output->outputchannels_.store(chosen.channels); });
            KLOG_INFO("audio {} chs, format set to: {} Hz {} bit", chosen.channels, chosen.sampleRate, chosen.bitsPerSample);
            if (!error.empty())
                KLOG_ERROR("audio error: {}", error);
        });
    }
    // The ten-frame cadence of the 1001 rates starts again at its first place.
    framecounter_.store(0);
}

void KavioVideoOutputObject::setDecklinkKeyer(const QString& keyer)
{
    const auto sink = decklinkOutput();
    const auto device = sink ? sink->outputDevice() : nullptr;
    if (!device)
        return;
    // A word other than these two, an empty one included, means no keying.
    const decklink::KeyingMode mode = keyer == "Internal"   ? decklink::KeyingMode::Internal
                                      : keyer == "External" ? decklink::KeyingMode::External
                                                            : decklink::KeyingMode::None;
    device->setPlaybackActiveKeyingMode(mode, 1.0, [weak = weak_from_this(), mode, keyer](const std::string& error) {
        auto output = weak.lock();
        if (!output)
            return;
        if (mode == decklink::KeyingMode::None)
            output->setConvertToYUV(true);  // without a key the card takes YUV, accepted or not
        if (!error.empty()) {
            KLOG_ERROR("could not set keying mode: {}", error);
            return;
        }
        if (mode != decklink::KeyingMode::None)
            output->setConvertToYUV(false);
        // Stored only after the card has accepted the mode, so a refused one leaves the earlier
        // word for saveData to write.
        output->decklinkkeyer_.store(keyer);
    });
}

void KavioVideoOutputObject::audioChannelsChanged()
{
    // Without the key the channel count stays as it is, but the card's format is still chosen
    // again.
    auto& defaults = UserDefaults::standardUserDefaults();
    if (defaults.hasKey("audioChannels")) {
        const auto channels = std::int32_t(defaults.integerForKey("audioChannels"));
        queue->sync([&] { audiochannels_.store(channels); });
    }
    setProperDecklinkAudioFormat();
}
