/*
 * Probes files on worker threads that are started on demand, and posts each result to the main
 * queue. The mutex guards the queue, the idle count and the stop flag; a worker holds it except
 * while it reads a file and posts the result.
 */
#include "Controller/KavioMovieProber.h"

#include "DispatchQueue.h"

#include <pthread.h>

#include <algorithm>

KavioMovieProber::KavioMovieProber(int threads) : maxThreads_(std::size_t(std::max(1, threads))) {}

KavioMovieProber::~KavioMovieProber()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    // Joined with the mutex released, since a waking worker must take it to see `stopping_`.
    for (std::thread& thread : threads_)
        thread.join();
}

void KavioMovieProber::probe(const QString& path, Delivery deliver)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({path, std::move(deliver)});
        // A waiting worker spares a new thread. A new thread counts as idle once it reaches its
        // wait, so early calls in quick succession may each start one, up to the limit.
        if (idle_ == 0 && threads_.size() < maxThreads_)
            threads_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

void KavioMovieProber::work()
{
    pthread_setname_np(pthread_self(), "kaviomovieprobe");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        KavioMovieProbe probe;
        probe.asset = MediaAsset::open(job.path.toStdString(), &probe.error);
        if (probe.asset && probe.asset->hasAudio())
            probe.sound = KavioAudioPlayer::readFileFacts(job.path, probe.asset.get());
        // The message carries the delivery, path and result but not `this`, so it can run after
        // the prober is gone.
        DispatchQueue::main().async(
            [deliver = std::move(job.deliver), path = job.path, probe = std::move(probe)]() mutable {
                deliver(path, std::move(probe));
            });
        lock.lock();
    }
}
