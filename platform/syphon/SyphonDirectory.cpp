/*
 * Mirrors the PipeWire registry into a list that other threads can query. Registry callbacks on
 * the connection's loop thread record clients, use those records to describe matching nodes, and
 * drop entries when their globals go. The mutex guards only the list; the client maps and `listed`
 * rely on the loop's own lock. Construction adds the listener, waits one round trip for the
 * initial listing, then lets later arrivals be announced through the main queue.
 */
#include "SyphonDirectory.h"

#include "SyphonPipeWire.h"
#include "SyphonServer.h"

#include "DispatchQueue.h"
#include "NotificationCenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <mutex>
#include <utility>
#include <vector>

struct SyphonDirectory::Impl {
    SyphonDirectory* owner = nullptr;
    SyphonConnection connection{"kavio-syphondirectory"};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};

    mutable std::mutex lock;
    std::vector<std::pair<std::uint32_t, QVariantMap>> servers;  // by global id, oldest first
    std::map<std::uint32_t, QString> clientApps;                  // loop thread: client id -> application
    std::map<std::uint32_t, long> clientPids;                     // loop thread: client id -> process
    bool listed = false;  // loop thread: the nodes present at the start are not announced


    // `name` is captured as a bare pointer and read later on the main queue, so it must outlive
    // the call, as the class's constants do.
    void post(const char* name, QVariantMap description)
    {
        void* object = owner;
        DispatchQueue::main().async([name, object, description = std::move(description)] {
            NotificationCenter::defaultCenter().post(QString::fromUtf8(name), object, description);
        });
    }
};

namespace {

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto* impl = static_cast<SyphonDirectory::Impl*>(data);
    if (!props)
        return;
    // Streams leave the application's name to their client, which the daemon lists first.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        if (const char* app = spa_dict_lookup(props, PW_KEY_APP_NAME))
            impl->clientApps[id] = QString::fromUtf8(app);
        // The daemon's own record of the peer's process, else what the client says.
        const char* pid = spa_dict_lookup(props, PW_KEY_SEC_PID);
        if (!pid)
            pid = spa_dict_lookup(props, PW_KEY_APP_PROCESS_ID);
        if (pid)
            impl->clientPids[id] = std::strtol(pid, nullptr, 10);
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
        return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (!name || !isSharedVideoSource(mediaClass))
        return;
    const char* app = spa_dict_lookup(props, PW_KEY_APP_NAME);
    const char* client = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
    // This program's own outputs are never a source of its cues: reading one is a feedback loop.
    const auto owner = client ? impl->clientPids.find(std::uint32_t(std::strtoul(client, nullptr, 10)))
                              : impl->clientPids.end();
    // Both tests must hold: a node of this process without the prefix stays listed, and so does a
    // prefixed node of another process. A node whose process is not on record is kept too.
    if (owner != impl->clientPids.end() && owner->second == long(::getpid()) &&
        std::strncmp(name, kSyphonProgramOutputPrefix, std::strlen(kSyphonProgramOutputPrefix)) == 0)
        return;
    QString appName = QString::fromUtf8(app ? app : "");
    // The node's own application name wins; for a client not on record, indexing the map inserts
    // and returns an empty string.
    if (appName.isEmpty() && client)
        appName = impl->clientApps[std::uint32_t(std::strtoul(client, nullptr, 10))];
    const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
    QVariantMap description{{SyphonDirectory::kNameKey, QString::fromUtf8(name)},
                            {SyphonDirectory::kAppNameKey, appName},
                            {SyphonDirectory::kUUIDKey, QString::fromUtf8(serial ? serial : "")}};
    {
        std::lock_guard guard(impl->lock);
        impl->servers.emplace_back(id, description);
    }
    if (impl->listed)
        impl->post(SyphonDirectory::kAnnounceNotification, std::move(description));
}

// Clients and nodes share one id space, so the id is erased from both maps without knowing its
// type; a stale entry would be inherited once the daemon reuses the id. An id with no list entry
// ends without a notification.
void onGlobalRemove(void* data, uint32_t id)
{
    auto* impl = static_cast<SyphonDirectory::Impl*>(data);
    impl->clientApps.erase(id);
    impl->clientPids.erase(id);
    QVariantMap description;
    {
        std::lock_guard guard(impl->lock);
        auto it = std::find_if(impl->servers.begin(), impl->servers.end(), [id](const auto& s) { return s.first == id; });
        if (it == impl->servers.end())
            return;
        // Moved out before the erase destroys the element, so the notification can still carry the
        // description.
        description = std::move(it->second);
        impl->servers.erase(it);
    }
    impl->post(SyphonDirectory::kRetireNotification, std::move(description));
}

pw_registry_events registryEvents()
{
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    events.global_remove = onGlobalRemove;
    return events;
}
const pw_registry_events kRegistryEvents = registryEvents();

}  // namespace

SyphonDirectory& SyphonDirectory::sharedDirectory()
{
    static SyphonDirectory* directory = new SyphonDirectory();  // lives for the process
    return *directory;
}

SyphonDirectory::SyphonDirectory()
    : impl_(std::make_unique<Impl>())
{
    Impl& d = *impl_;
    d.owner = this;
    if (!d.connection.connected())
        return;
    pw_thread_loop_lock(d.connection.loop);
    d.registry = pw_core_get_registry(d.connection.core, PW_VERSION_REGISTRY, 0);
    // Added under the same lock as the registry request, so the loop thread cannot dispatch the
    // first globals before the listener is there.
    if (d.registry)
        pw_registry_add_listener(d.registry, &d.registryListener, &kRegistryEvents, &d);
    pw_thread_loop_unlock(d.connection.loop);
    // The daemon answers in order, so once this sync is answered the present globals have been
    // delivered. The wait is bounded, and `listed` is set even when it runs out.
    d.connection.roundTrip();
    pw_thread_loop_lock(d.connection.loop);
    d.listed = true;
    pw_thread_loop_unlock(d.connection.loop);
}

// The hook goes first, under the loop's lock, because the connection's thread runs on until
// `impl_` is destroyed, and the maps and list the callbacks use are destroyed before the
// connection.
SyphonDirectory::~SyphonDirectory()
{
    Impl& d = *impl_;
    if (!d.connection.connected() || !d.registry)
        return;
    pw_thread_loop_lock(d.connection.loop);
    spa_hook_remove(&d.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d.registry));
    pw_thread_loop_unlock(d.connection.loop);
}

bool SyphonDirectory::isConnected() const
{
    return impl_->connection.connected();
}

QVariantList SyphonDirectory::servers() const
{
    std::lock_guard guard(impl_->lock);
    QVariantList list;
    for (const auto& server : impl_->servers)
        list << server.second;
    return list;
}

QVariantList SyphonDirectory::serversMatchingName(const QString& name, const QString& appName) const
{
    QVariantList matches;
    for (const QVariant& server : servers()) {
        const QVariantMap description = server.toMap();
        if ((name.isEmpty() || description.value(kNameKey).toString() == name) &&
            (appName.isEmpty() || description.value(kAppNameKey).toString() == appName))
            matches << description;
    }
    return matches;
}

// Tries names against a fresh snapshot each time, whatever the application: with "Show" and "Show
// (2)" listed, it returns "Show (3)". Nothing is reserved, so another program may still take the
// result. An empty name matches every server, so it gets a suffix as soon as one is listed.
QString SyphonDirectory::unusedName(const QString& name) const
{
    QString unused = name;
    for (int n = 2; !serversMatchingName(unused, QString()).isEmpty(); ++n)
        unused = QStringLiteral("%1 (%2)").arg(name).arg(n);
    return unused;
}

QString SyphonDirectory::displayName(const QVariantMap& description)
{
    return QStringLiteral("%1 - %2").arg(description.value(kAppNameKey).toString(), description.value(kNameKey).toString());
}
