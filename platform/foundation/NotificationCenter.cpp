#include "NotificationCenter.h"

#include "DispatchQueue.h"
#include "RealTimeThread.h"

#include <algorithm>
#include <atomic>

struct NotificationCenter::Entry {
    Token token;
    const void* observer;
    QString name;
    void* object;
    Handler handler;
    DispatchQueue* queue;
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const
    {
        return (name.isEmpty() || name == n.name) && (!object || object == n.object);
    }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter()
{
    delete published_.load();
}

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
    entry->token = nextToken_++;
    entries_.push_back(entry);
    freed = publish();
    return entry->token;
}

NotificationCenter::Retired NotificationCenter::publish()
{
    const Entries* replaced = published_.exchange(new Entries(entries_));
    if (replaced)
        retired_.emplace_back(replaced);
    return takeFreeable();
}

NotificationCenter::Retired NotificationCenter::takeFreeable()
{
    // A post that starts after the exchange reads the new list: with none running now, no post
    // can hold a retired one.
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
    auto it = std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        if (!pred(*e)) {
            return false;
        }
        e->removed = true;
        return true;
    });
    if (it == entries_.end())
        return;
    entries_.erase(it, entries_.end());
    freed = publish();
}

void NotificationCenter::removeObserver(Token token)
{
    removeWhere([token](const Entry& e) { return e.token == token; });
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
    // Deliver from the list published when the post began: handlers may add or remove observers
    // meanwhile, and the list stays alive until no post runs.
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
    const Entries* targets = published_.load();
    if (!targets) {
        return;
    }
    for (const auto& e : *targets) {
        if (e->removed || !e->matches(notification)) {
            continue;
        }
        if (e->queue) {
            e->queue->async([e, notification] {
                if (!e->removed) {
                    e->handler(notification);
                }
            });
        } else {
            e->handler(notification);
        }
    }
}
