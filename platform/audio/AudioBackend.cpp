/*
 * Picks one audio backend for the process and supplies the device numbering and event delivery
 * that backends inherit. The first call to shared() tries candidates through make() and keeps the
 * result, which later calls return until setShared() replaces it. Three separate mutexes guard the
 * shared backend, the handler and the uid table.
 */
#include "AudioBackend.h"

#include "Log.h"
#include "NullAudioBackend.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

std::vector<std::string> distinctDeviceTitles(const std::vector<AudioDeviceInfo>& devices) {
    std::vector<std::string> titles;
    for (const AudioDeviceInfo& device : devices) {
        const auto sameName = [&device](const AudioDeviceInfo& other) { return other.name == device.name; };
        // The count includes the device itself, so 1 means unique: two devices named "Out" with
        // uids "a" and "b" give "Out (a)" and "Out (b)".
        titles.push_back(std::count_if(devices.begin(), devices.end(), sameName) > 1
                             ? device.name + " (" + device.uid + ")"
                             : device.name);
    }
    return titles;
}

AudioStream::~AudioStream() = default;
AudioBackend::~AudioBackend() = default;

bool AudioBackend::deviceInfo(AudioDeviceID id, AudioDeviceInfo* info) const {
    if (id == 0) return false;
    for (const AudioDeviceInfo& device : devices())
        if (device.id == id) {
            // A null `info` turns the call into a presence test; on failure `info` is left
            // untouched.
            if (info) *info = device;
            return true;
        }
    return false;
}

void AudioBackend::setEventHandler(std::function<void(AudioBackendEvent)> handler) {
    std::lock_guard lock(handlerGuard_);
    handler_ = handler ? std::make_shared<std::function<void(AudioBackendEvent)>>(std::move(handler)) : nullptr;
}

void AudioBackend::postEvent(AudioBackendEvent event) {
    std::shared_ptr<std::function<void(AudioBackendEvent)>> handler;
    {
        std::lock_guard lock(handlerGuard_);
        // The copy keeps the handler alive and lets it run unlocked, so it may call
        // setEventHandler() itself. A handler just replaced can therefore still be finishing a
        // call.
        handler = handler_;
    }
    if (handler) (*handler)(event);
}

AudioDeviceID AudioBackend::idForUid(const std::string& uid) {
    std::lock_guard lock(idGuard_);
    // The first uid gets 1, a second gets 2, and asking for the first again returns 1 without
    // using up a number.
    auto [it, inserted] = ids_.try_emplace(uid, nextId_);
    if (inserted) ++nextId_;
    return it->second;
}

namespace {

std::mutex sharedGuard;
std::shared_ptr<AudioBackend> sharedBackend;

}  // namespace

std::shared_ptr<AudioBackend> AudioBackend::make(const std::string& name) {
    if (name == "pulse") return makePulseAudioBackend();
    if (name == "jack") return makeJackAudioBackend();
    if (name == "null") return std::make_shared<NullAudioBackend>();
    return nullptr;
}

std::shared_ptr<AudioBackend> AudioBackend::shared() {
    // Held while servers are probed, so simultaneous first callers wait and get the same backend.
    std::lock_guard lock(sharedGuard);
    if (sharedBackend) return sharedBackend;
    const char* wanted = std::getenv("KAVIO_AUDIO_BACKEND");
    if (wanted && *wanted) {
        sharedBackend = make(wanted);
        if (!sharedBackend) KLOG_WARN("audio backend \"{}\" is not available, looking for a server", wanted);
    }
    for (const char* candidate : {"pulse", "jack"}) {
        if (sharedBackend) break;
        // The one asked for was asked already (JACK's question may take seconds).
        if (!wanted || candidate != std::string_view(wanted)) sharedBackend = make(candidate);
    }
    if (!sharedBackend) {
        KLOG_WARN("no audio server answers: audio plays nowhere (null backend)");
        sharedBackend = std::make_shared<NullAudioBackend>(NullAudioBackend::Server::None);
    }
    KLOG_INFO("audio backend: {}", sharedBackend->name());
    return sharedBackend;
}

void AudioBackend::setShared(std::shared_ptr<AudioBackend> backend) {
    std::lock_guard lock(sharedGuard);
    // Earlier holders keep their backend; null makes the next shared() choose again.
    sharedBackend = std::move(backend);
}
