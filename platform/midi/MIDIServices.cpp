/*
 * Keeps what the MIDI backends share: the host clock, the delivery of set-up notifications and the
 * choice of a backend. A change reported by a backend becomes one task on the main queue, which
 * calls the client's notify proc; disposing of the client takes that proc away before the client
 * is closed. The choice may be started early on its own thread, and chooseDefault then waits for
 * that answer instead of asking again.
 */
#include "MIDIServices.h"

#include "AlsaMidiBackend.h"
#include "InProcessMidiBackend.h"
#include "JackMidiBackend.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

MidiTimeStamp midiHostTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
    return MidiTimeStamp(now.tv_sec) * 1000000000ull + MidiTimeStamp(now.tv_nsec);
}

struct MidiBackend::NotifyState {
    // Recursive: held while the notify proc runs, which may reach the backend again.
    std::recursive_mutex mutex;
    MidiNotifyProc proc = nullptr;
    void* refCon = nullptr;
    // Lock-free, so a backend's own callback threads never wait on the main thread.
    std::atomic<bool> pending{false};
};

MidiBackend::~MidiBackend() = default;

MidiStatus MidiBackend::clientCreate(const std::string& name, MidiNotifyProc notifyProc, void* refCon,
                                     MidiClientRef* outClient) {
    MidiStatus status = openClient(name, outClient);
    if (status != kMidiNoError) return status;
    // The state is published only after the client has opened, so a failed open leaves the earlier
    // one in place.
    auto state = std::make_shared<NotifyState>();
    state->proc = notifyProc;
    state->refCon = refCon;
    std::lock_guard lock(notifyGuard_);
    notify_ = state;
    return kMidiNoError;
}

std::shared_ptr<MidiBackend::NotifyState> MidiBackend::notifyState() const {
    std::lock_guard lock(notifyGuard_);
    return notify_;
}

MidiStatus MidiBackend::clientDispose(MidiClientRef client) {
    // Taking the mutex waits for a proc running on the main queue; a task that runs later finds
    // null and calls nothing.
    if (auto state = notifyState()) {
        std::lock_guard lock(state->mutex);
        state->proc = nullptr;
    }
    closeClient(client);
    return kMidiNoError;
}

void MidiBackend::announceSetupChanged() {
    auto state = notifyState();
    if (!state) return;
    if (state->pending.exchange(true)) return;
    // The weak pointer lets a task that outlives the backend end without a call.
    DispatchQueue::main().async([weak = std::weak_ptr<NotifyState>(state)] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        // Cleared before the call, so a change reported while the proc runs schedules another
        // notification.
        state->pending = false;
        if (state->proc) state->proc(MidiNotification{kMidiMsgSetupChanged}, state->refCon);
    });
}

namespace {

enum class MidiSystem { Alsa, Jack, None };

// Which MIDI system the machine offers, found on a thread of its own (the JACK question waits for
// the server, up to jackServerRunning's limit, and loads libjack).
std::shared_future<MidiSystem> findMidiSystem() {
    // A future made from a promise does not wait in its destructor, so an answer nobody takes
    // holds nothing up.
    std::promise<MidiSystem> found;
    std::shared_future<MidiSystem> answer = found.get_future().share();
    std::thread([found = std::move(found)]() mutable {
        found.set_value(alsaSequencerAvailable() ? MidiSystem::Alsa
                        : jackServerRunning()     ? MidiSystem::Jack
                                                  : MidiSystem::None);
    }).detach();
    return answer;
}

std::mutex earlyFindingMutex;
std::optional<std::shared_future<MidiSystem>> earlyFinding;  // begun, not yet taken by a choice

}  // namespace

void MidiBackend::beginChoosingDefault() {
    std::lock_guard lock(earlyFindingMutex);
    if (!earlyFinding) earlyFinding = findMidiSystem();
}

std::shared_ptr<MidiBackend> MidiBackend::chooseDefault() {
    std::shared_future<MidiSystem> finding;
    {
        std::lock_guard lock(earlyFindingMutex);
        finding = earlyFinding ? *std::exchange(earlyFinding, std::nullopt) : findMidiSystem();
    }
    switch (finding.get()) {
    case MidiSystem::Alsa:
        KLOG_INFO("MIDI through the ALSA sequencer");
        return makeAlsaMidiBackend();
    case MidiSystem::Jack:
        KLOG_INFO("MIDI through JACK");
        return makeJackMidiBackend();
    case MidiSystem::None:
        break;
    }
    KLOG_WARN("no ALSA sequencer and no JACK server: MIDI runs without sources or destinations");
    return std::make_shared<InProcessMidiBackend>();
}
