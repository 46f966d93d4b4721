/*
 * Puts each queue in one process-wide list and wraps each task in a check of closing_. The first
 * async call that finds an application object reopens the listed queues and installs the post
 * routine, which closes the queues and waits on each in turn.
 */
#include "Support/KavioApplicationBoundQueue.h"

#include <QCoreApplication>

#include <mutex>
#include <vector>

namespace {

// The queues live as long as the process (function statics): the list only grows.
std::mutex registryMutex;
std::vector<KavioApplicationBoundQueue*> queues;
bool registeredWithApplication = false;

}  // namespace

KavioApplicationBoundQueue::KavioApplicationBoundQueue(const char* label) : queue_(label)
{
    const std::lock_guard lock(registryMutex);
    queues.push_back(this);
}

void KavioApplicationBoundQueue::async(DispatchQueue::Task task)
{
    {
        const std::lock_guard lock(registryMutex);
        if (!registeredWithApplication && QCoreApplication::instance()) {
            registeredWithApplication = true;
            for (KavioApplicationBoundQueue* queue : queues)
                queue->closing_ = false;
            qAddPostRoutine(stopAllBeforeTheApplicationEnds);
        }
    }
    queue_.async([this, task = std::move(task)] {
        if (!closing_)
            task();
    });
}

void KavioApplicationBoundQueue::stopAllBeforeTheApplicationEnds()
{
    // A copy, so that the waits below run without registryMutex: a task still running may itself
    // call async, which needs that mutex, and the two would deadlock.
    std::vector<KavioApplicationBoundQueue*> all;
    {
        const std::lock_guard lock(registryMutex);
        all = queues;
        registeredWithApplication = false;  // a later application object registers again
    }
    for (KavioApplicationBoundQueue* queue : all) {
        queue->closing_ = true;
        // The empty task returns once those ahead of it are done; the ones that start after
        // closing_ is set skip their work.
        queue->queue_.sync([] {});
    }
}
