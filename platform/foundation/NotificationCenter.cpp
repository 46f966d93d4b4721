#include "NotificationCenter.h"

#include "DispatchQueue.h"
#include "RealTimeThread.h"

#include <QHash>

#include <atomic>
#include <utility>

// The observers of one name, in the order they were added.
struct NotificationCenter::Observers {
    explicit Observers(const QString& observed) : name(observed), hash(qHash(observed)) {}
    const QString name;
    const std::size_t hash;
    std::atomic<Entry*> head{nullptr};
    Entry* tail = nullptr;  // with the centre's lock only
};

struct NotificationCenter::Entry : std::enable_shared_from_this<Entry> {
    Token token;
    const void* observer;
    Observers* list;  // the list of its name
    void* object;
    Handler handler;
    DispatchQueue* queue;
    std::atomic<bool> removed{false};
    // The link posts follow; an unlinked entry keeps it, so a post standing on it walks on.
    std::atomic<Entry*> next{nullptr};
    Entry* previous = nullptr;  // with the centre's lock only
};

// The name lists by name, in open addressing. Cells are filled and never emptied: a post probing
// while a name is added finds either its list or an empty cell (a name first observed after the
// post began). At most half full, so a probe always ends.
struct NotificationCenter::NameTable {
    explicit NameTable(std::size_t capacity) : mask(capacity - 1), cells(new std::atomic<Observers*>[capacity]()) {}

    Observers* find(const QString& name, std::size_t hash) const
    {
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Observers* list = cells[i].load(std::memory_order_acquire);
            if (!list || (list->hash == hash && list->name == name))
                return list;
        }
    }
    // With the centre's lock only.
    void insert(Observers* list)
    {
        std::size_t i = list->hash & mask;
        while (cells[i].load(std::memory_order_relaxed))
            i = (i + 1) & mask;
        cells[i].store(list, std::memory_order_release);
        ++used;
    }
    bool hasRoomForOneMore() const { return 2 * (used + 1) <= mask + 1; }

    const std::size_t mask;  // capacity - 1, a power of two less one
    const std::unique_ptr<std::atomic<Observers*>[]> cells;
    std::size_t used = 0;
};

NotificationCenter::NotificationCenter()
    : everyName_(std::make_unique<Observers>(QString())), table_(std::make_unique<NameTable>(64))
{
    postTable_.store(table_.get());
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still post while static objects are torn down.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Observers& NotificationCenter::observersOf(const QString& name)
{
    if (name.isEmpty())
        return *everyName_;
    if (Observers* list = table_->find(name, qHash(name)))
        return *list;
    Observers* list = named_.emplace_back(std::make_unique<Observers>(name)).get();
    if (table_->hasRoomForOneMore()) {
        table_->insert(list);
        return *list;
    }
    // Posts may be reading the full table: they go on with it until it is freed as retired.
    auto grown = std::make_unique<NameTable>(2 * (table_->mask + 1));
    for (const auto& known : named_)
        grown->insert(known.get());
    postTable_.store(grown.get());
    retired_.tables.push_back(std::exchange(table_, std::move(grown)));
    return *list;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, const QString& name, void* object,
                                                          Handler handler, DispatchQueue* queue)
{
    auto entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->object = object;
    entry->handler = std::move(handler);
    entry->queue = queue;
    Retired freed;  // after the lock: a handler's captures may remove observers as they go
    std::lock_guard lock(mutex_);
    Observers& list = observersOf(name);
    entry->list = &list;
    entry->token = nextToken_.fetch_add(1);
    entry->previous = list.tail;
    // Linked complete: a post reads the entry's fields only once it can reach it.
    if (list.tail)
        list.tail->next.store(entry.get());
    else
        list.head.store(entry.get());
    list.tail = entry.get();
    linked_.emplace(entry->token, entry);
    freed = takeFreeable();
    return entry->token;
}

void NotificationCenter::unlink(Entry* entry)
{
    entry->removed = true;
    Observers& list = *entry->list;
    Entry* next = entry->next.load();
    if (entry->previous)
        entry->previous->next.store(next);
    else
        list.head.store(next);
    if (next)
        next->previous = entry->previous;
    else
        list.tail = entry->previous;
    const auto owned = linked_.find(entry->token);
    retired_.entries.push_back(std::move(owned->second));
    linked_.erase(owned);
}

NotificationCenter::Retired NotificationCenter::takeFreeable()
{
    // A post that starts after the unlinking cannot reach an unlinked entry nor an outgrown
    // table: with none running now, no post can stand on a retired one.
    Retired freeable;
    if (posting_.load() == 0)
        std::swap(freeable, retired_);
    hasRetired_.store(!retired_.entries.empty() || !retired_.tables.empty());
    return freeable;
}

template <typename Pred>
void NotificationCenter::removeWhere(Observers& list, Pred pred)
{
    for (Entry* e = list.head.load(); e;) {
        Entry* next = e->next.load();
        if (pred(*e))
            unlink(e);
        e = next;
    }
}

template <typename Pred>
void NotificationCenter::removeEverywhere(Pred pred)
{
    removeWhere(*everyName_, pred);
    for (const auto& list : named_)
        removeWhere(*list, pred);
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
    Retired freed;  // after the lock, as in addObserver
    std::lock_guard lock(mutex_);
    removeEverywhere([observer](const Entry& e) { return e.observer == observer; });
    freed = takeFreeable();
}

void NotificationCenter::removeObserver(const void* observer, const QString& name, void* object)
{
    const auto pred = [&](const Entry& e) { return e.observer == observer && (!object || e.object == object); };
    Retired freed;  // after the lock, as in addObserver
    std::lock_guard lock(mutex_);
    if (name.isEmpty())
        removeEverywhere(pred);
    else if (Observers* list = table_->find(name, qHash(name)))
        removeWhere(*list, pred);
    freed = takeFreeable();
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
    const auto due = [limit](const Entry* e) { return e && e->token < limit; };
    Entry* named = nullptr;
    if (!notification.name.isEmpty())
        if (const Observers* list = postTable_.load()->find(notification.name, qHash(notification.name)))
            named = list->head.load();
    Entry* every = everyName_->head.load();
    while (due(named) || due(every)) {
        // Of the two lists' next entries, the one added first.
        const bool fromNamed = due(named) && (!due(every) || named->token < every->token);
        Entry* const e = fromNamed ? named : every;
        if (!e->removed && (!e->object || e->object == notification.object)) {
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
        (fromNamed ? named : every) = e->next.load();
    }
}
