#pragma once
// Private to the frame-sharing layer: one PipeWire connection on a loop thread of its own.

#include <pipewire/pipewire.h>

#include <cstring>
#include <string>

// Whether a node of that media class publishes video others may read: programs' own sources
// ("Video/Source") and the streams of stock GStreamer and other producers ("Stream/Output/Video").
inline bool isSharedVideoSource(const char* mediaClass)
{
    return mediaClass &&
           (std::strcmp(mediaClass, "Video/Source") == 0 || std::strcmp(mediaClass, "Stream/Output/Video") == 0);
}

// The core's events with only `done` (the answer to a sync) listened to.
pw_core_events coreDoneEvents(void (*done)(void* data, uint32_t id, int seq));

struct SyphonConnection {
    // Starts a loop thread and connects to the session's daemon; `connected()` tells whether it
    // answered. The loop is locked only around calls into PipeWire.
    explicit SyphonConnection(const char* loopName);
    ~SyphonConnection();
    SyphonConnection(const SyphonConnection&) = delete;
    SyphonConnection& operator=(const SyphonConnection&) = delete;

    bool connected() const { return core != nullptr; }
    // Waits (up to a few seconds) until the daemon has handled everything sent so far.
    void roundTrip();

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    int pendingSeq = -1;
    bool synced = false;
};
