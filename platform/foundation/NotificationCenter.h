#pragma once
// Named notifications with an object and a user-info map, delivered synchronously on the
// posting thread (or, for observers that ask for it, asynchronously on a queue).
//
// Posting takes no lock and, for synchronous observers, allocates nothing: the master clock posts
// every frame from its real-time thread. Observers sit in one linked list per name (and one for
// those of every name) that posts walk without a lock: a post visits only the observers of its
// name and of every name, thousands of others in a long show costing it nothing. Adding one links
// it at the end of its list, removing one unlinks it, each in constant time. The lists are found
// through a table of names that only grows; a post reads it without a lock, and a table outgrown
// is freed like an unlinked observer. An unlinked observer (and with it its handler) is freed once
// no post is running, by the next change or the last post to end, never on a real-time thread.
//
// There is the process-wide defaultCenter(); components that talk on their own channel (the
// master clock, the MIDI manager, the lighting manager) own a private NotificationCenter.

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class DispatchQueue;

struct Notification {
    QString name;
    void* object = nullptr;  // identity of the sender; never owned
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;  // 0 is never a valid token

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Registers a handler for notifications named `name` (empty: every name) posted with
    // `object` (nullptr: any object). `observer` is an owner tag for removeObserver(observer);
    // it may be nullptr. With a queue, the handler runs asynchronously there (for the main
    // queue: the observe-on-main variant); without one, synchronously inside post().
    Token addObserver(const void* observer, const QString& name, void* object, Handler handler,
                      DispatchQueue* queue = nullptr);

    // Removing is safe at any time, also from inside a handler during a post (itself or
    // another): a removed handler is not called again once removeObserver has returned,
    // except for a call already running on another thread at that moment.
    void removeObserver(Token token);
    void removeObserver(const void* observer);  // every registration of that owner
    void removeObserver(const void* observer, const QString& name, void* object);

    void post(const QString& name, void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

    struct Entry;

private:
    struct Observers;
    struct NameTable;
    // Unlinked entries and outgrown tables a running post may still read.
    struct Retired {
        std::vector<std::shared_ptr<Entry>> entries;
        std::vector<std::unique_ptr<NameTable>> tables;
    };
    template <typename Pred>
    void removeWhere(Observers& list, Pred pred);
    template <typename Pred>
    void removeEverywhere(Pred pred);
    // With mutex_ held: the list of `name`, made on its first observer.
    Observers& observersOf(const QString& name);
    // With mutex_ held: takes `entry` out of the list posts walk; it stays readable (and keeps its
    // link onwards) until no post that may stand on it runs.
    void unlink(Entry* entry);
    // With mutex_ held: what no post can read any more, for the caller to free once it let go of
    // the lock.
    Retired takeFreeable();

    std::mutex mutex_;  // adding and removing only; posts never take it
    std::unique_ptr<Observers> everyName_;  // observers of every name
    std::vector<std::unique_ptr<Observers>> named_;  // one per name ever observed, kept till the end
    std::unique_ptr<NameTable> table_;  // finds named_'s lists by name; changed with mutex_ held
    std::atomic<NameTable*> postTable_{nullptr};  // table_ as posts read it
    std::unordered_map<Token, std::shared_ptr<Entry>> linked_;  // owns the linked entries
    std::atomic<int> posting_{0};  // posts running now, on any thread
    Retired retired_;
    std::atomic<bool> hasRetired_{false};
    // Tokens rise in each list's order: a post delivers to the entries added before it began, and
    // merging its two lists by token keeps the order they were added in.
    std::atomic<Token> nextToken_{1};
};
