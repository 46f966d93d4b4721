#pragma once
// A serial queue for work done with Qt off the main thread (decoding pictures, drawing
// thumbnails). None of it may run once the application object is gone: the queue would go on
// during the process's exit, on Qt objects being torn down, and hang or crash the quit. Qt's
// post routines run first in the application's destructor: there every such queue drops what
// is still queued and waits for the task under way. A later application object takes tasks
// again.
//
// Threads: async from any thread.

#include "DispatchQueue.h"

#include <atomic>

class KavioApplicationBoundQueue {
public:
    explicit KavioApplicationBoundQueue(const char* label);
    KavioApplicationBoundQueue(const KavioApplicationBoundQueue&) = delete;
    KavioApplicationBoundQueue& operator=(const KavioApplicationBoundQueue&) = delete;

    void async(DispatchQueue::Task task);

private:
    static void stopAllBeforeTheApplicationEnds();

    DispatchQueue queue_;
    std::atomic<bool> closing_{false};
};
