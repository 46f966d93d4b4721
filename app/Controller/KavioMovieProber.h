#pragma once
// Reads what movie files hold off the main thread while a show loads: each file's headers
// (MediaAsset) and, where it has sound, its first audio track as the cue's sound player reads it.
// A probe decodes a first picture and takes tens of milliseconds per file; a few worker threads
// probe the files of a long show side by side while the main thread goes on painting and
// creating the cues whose files are done.
//
// Threads: probe() and the destructor on the main thread; each result comes back to the main
// queue as a message, in no particular order. The workers touch nothing but their own queue of
// paths and the files.

#include "Audio/KavioAudioPlayer.h"
#include "MediaAsset.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What a movie file was found to hold, as the cue's load uses it.
struct KavioMovieProbe {
    std::shared_ptr<const MediaAsset> asset;  // nullptr when the file does not open
    MediaError error;                         // why it did not
    // The sound player's reading of the first audio track; empty without an asset with sound,
    // or when the track cannot be read (the player then says so as it would).
    std::optional<KavioAudioPlayer::FileFacts> sound;
};

class KavioMovieProber {
public:
    // At most `threads` workers, started when there is work; at least one.
    explicit KavioMovieProber(int threads);
    // Drops what is queued and waits for the probes under way (a file each).
    ~KavioMovieProber();
    KavioMovieProber(const KavioMovieProber&) = delete;
    KavioMovieProber& operator=(const KavioMovieProber&) = delete;

    using Delivery = std::function<void(const QString& path, KavioMovieProbe probe)>;
    // Queues a probe of `path` behind those queued already; `deliver` runs on the main queue
    // with the result.
    void probe(const QString& path, Delivery deliver);

private:
    struct Job {
        QString path;
        Delivery deliver;
    };
    void work();

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
