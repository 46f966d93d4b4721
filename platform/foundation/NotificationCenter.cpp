#include "NotificationCenter.h"

#include "DispatchQueue.h"
#include "RealTimeThread.h"

#include <atomic>

struct NotificationCenter::Entry : std::enable_shared_from_this<Entry> {
    Token token;
    const void* observer;
    QString name;
    void* object;
    Handler handler;
    DispatchQueue* queue;
    std::atomic<bool> removed{false};
    // The link posts follow; an unlinked entry keeps it, so a post standing on it walks on.
    std::atomic<Entry*> next{nullptr};
    Entry* previous = nullptr;  // with the centre's lock only

    bool matches(const Notification& n) const
    {
        return (name.isEmpty() || name == n.name) && (!object || object == n.object);
    }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still post while static objects are torn down.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, const QString& name, void* object,
                                                          Handler handler, DispatchQueue* queue)
{
    auto entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->name = name;
    entry->object = object;
    entry->handler = std::move(handler);
    entry->queue = queue;
    Retired freed;  // after the lock: a handler's captures may remove observers as they go
    std::lock_guard lock(mutex_);
    entry->token = nextToken_.fetch_add(1);
    entry->previous = tail_;
    // Linked complete: a post reads the entry's fields only once it can reach it.
    if (tail_)
        tail_->next.store(entry.get());
    else
        head_.store(entry.get());
    tail_ = entry.get();
    linked_.emplace(entry->token, entry);
    freed = takeFreeable();
    return entry->token;
}

void NotificationCenter::unlink(Entry* entry)
{
    entry->removed = true;
    Entry* next = entry->next.load();
    if (entry->previous)
        entry->previous->next.store(next);
    else
        head_.store(next);
    if (next)
        next->previous = entry->previous;
    else
        tail_ = entry->previous;
    const auto owned = linked_.find(entry->token);
    retired_.push_back(std::move(owned->second));
    linked_.erase(owned);
}

NotificationCenter::Retired NotificationCenter::takeFreeable()
{
    // A post that starts after the unlinking cannot reach an unlinked entry: with none running
    // now, no post can stand on a retired one.
    Retired freeable;
    if (posting_.load() == 0)
        freeable.swap(retired_);
    hasRetired_.store(!retired_.empty());
    return freeable;
}

template <typename Pred>
void NotificationCenter::removeWhere(Pred pred)
{
    Retired freed;  // after the lock, as in addObserver
    std::lock_guard lock(mutex_);
    for (Entry* e = head_.load(); e;) {
        Entry* next = e->next.load();
        if (pred(*e))
            unlink(e);
        e = next;
    }
    freed = takeFreeable();
}

void NotificationCenter::removeObserver(Token token)
{
    Retired freed;  // after the lock, as in addObserver
    std::lock_guard lock(mutex_);
    const auto owned = linked_.find(token);
    if (owned == linked_.end())
        return;
    unlink(owned->second.get());
    freed = takeFreeable();
}

void NotificationCenter::removeObserver(const void* observer)
{
    if (!observer) {
        return;
    }
    removeWhere([observer](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const QString& name, void* object)
{
    removeWhere([&](const Entry& e) {
        return e.observer == observer && (name.isEmpty() || e.name == name) && (!object || e.object == object);
    });
}

void NotificationCenter::post(const QString& name, void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification)
{
    // Deliver to the observers added before the post began: handlers may add or remove observers
    // meanwhile, and an unlinked entry stays alive until no post runs.
    posting_.fetch_add(1);
    struct Leave {
        NotificationCenter& center;
        ~Leave()
        {
            if (center.posting_.fetch_sub(1) == 1 && center.hasRetired_.load() && !RealTimeThread::currentRole()) {
                Retired freed;
                std::lock_guard lock(center.mutex_);
                freed = center.takeFreeable();
            }
        }
    } leave{*this};
    const Token limit = nextToken_.load();
    for (Entry* e = head_.load(); e && e->token < limit; e = e->next.load()) {
        if (e->removed || !e->matches(notification)) {
            continue;
        }
        if (e->queue) {
            e->queue->async([e = e->shared_from_this(), notification] {
                if (!e->removed) {
                    e->handler(notification);
                }
            });
        } else {
            e->handler(notification);
        }
    }
}
