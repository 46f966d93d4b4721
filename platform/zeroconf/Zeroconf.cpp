#include "Zeroconf.h"

#include "DispatchQueue.h"
#include "Log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <tuple>
#include <string>

namespace {

constexpr auto kBusRetryInterval = std::chrono::seconds(10);

// Every Avahi call from outside the poll thread happens under the poll lock; callbacks run on
// the poll thread with that lock held, so they never take it and hand results to queue_.
//
// The daemon may be down at launch, restart or go for good: the client is made so that it waits
// for the daemon (AVAHI_CLIENT_NO_FAIL), and what was asked for (services to publish, types to
// browse) is kept apart from the daemon's objects, which are dropped when the daemon goes and
// made again each time it runs. Without the system bus itself the client is tried again every
// kBusRetryInterval.
class AvahiZeroconf final : public Zeroconf {
public:
    AvahiZeroconf()
    {
        queue_.emplace("com.dalvek.zeroconf");
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            KLOG_WARN("Zeroconf is not available (no poll object): network services are neither "
                      "published nor discovered");
            return;
        }
        connectClient();
        avahi_threaded_poll_start(poll_);
    }

    ~AvahiZeroconf() override
    {
        if (!poll_)
            return;
        avahi_threaded_poll_stop(poll_);
        // No callback runs now; a reconnection already queued runs before the queue ends.
        queue_.reset();
        dropDaemonObjects();
        published_.clear();
        if (client_)
            avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
    }

    Token publish(const QString& name, const QString& type, int port, const TxtRecords& txt = {}) override
    {
        if (!poll_)
            return 0;
        avahi_threaded_poll_lock(poll_);
        auto entry = std::make_unique<Published>();
        entry->name = name.toStdString();
        entry->type = type.toStdString();
        entry->port = port;
        for (const auto& [key, value] : txt)
            entry->txt = avahi_string_list_add_pair(entry->txt, key.toUtf8().constData(),
                                                    value.toUtf8().constData());
        const Token token = nextToken_++;
        // Announced now when the daemon runs, else as soon as it does.
        if (isRunning())
            announce(*entry);
        published_[token] = std::move(entry);
        avahi_threaded_poll_unlock(poll_);
        return token;
    }

    void withdraw(Token token) override
    {
        if (!poll_)
            return;
        avahi_threaded_poll_lock(poll_);
        published_.erase(token);
        avahi_threaded_poll_unlock(poll_);
    }

    void browse(const QString& type, BrowseHandler handler) override
    {
        if (!poll_)
            return;
        avahi_threaded_poll_lock(poll_);
        const std::string key = type.toStdString();
        if (!browses_.contains(key)) {
            auto b = std::make_unique<Browse>();
            b->owner = this;
            b->type = key;
            b->handler = std::move(handler);
            if (isRunning())
                startBrowsing(*b);
            browses_[key] = std::move(b);
        }
        avahi_threaded_poll_unlock(poll_);
    }

private:
    struct Published {
        AvahiEntryGroup* group = nullptr;  // while the daemon runs
        std::string name;
        std::string type;
        int port = 0;
        AvahiStringList* txt = nullptr;
        void dropGroup()
        {
            if (group)
                avahi_entry_group_free(group);
            group = nullptr;
        }
        ~Published()
        {
            dropGroup();
            avahi_string_list_free(txt);
        }
    };

    // One followed service type: its browser (while the daemon runs), handler and services.
    struct Found {
        Service service;
        bool stale = false;  // seen before the daemon went; not yet seen again
    };
    struct Browse {
        AvahiZeroconf* owner = nullptr;
        std::string type;
        AvahiServiceBrowser* browser = nullptr;
        BrowseHandler handler;
        std::map<std::tuple<std::string, int, int>, Found> found;  // name, interface, protocol
        int resolving = 0;
        bool allForNow = false;
    };

    bool isRunning() const { return client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING; }

    // Under the poll lock (or before the poll thread runs).
    void connectClient()
    {
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &AvahiZeroconf::clientCallback, this, &error);
        if (client_)
            return;
        if (!reportedNoBus_)
            KLOG_WARN("Zeroconf is not available ({}): network services are published and discovered once "
                      "it is",
                      avahi_strerror(error));
        reportedNoBus_ = true;
        queue_->asyncAfter(kBusRetryInterval, [this] {
            avahi_threaded_poll_lock(poll_);
            if (!client_)
                connectClient();
            avahi_threaded_poll_unlock(poll_);
        });
    }

    void announce(Published& p)
    {
        if (!p.group)
            p.group = avahi_entry_group_new(client_, &AvahiZeroconf::groupCallback, &p);
        if (!p.group || !registerService(p))
            KLOG_WARN("cannot publish {} {} on port {}: {}", p.name, p.type, p.port,
                      avahi_strerror(avahi_client_errno(client_)));
    }

    void startBrowsing(Browse& b)
    {
        // What was found before stays until the new browser has had its say.
        for (auto& [key, f] : b.found)
            f.stale = true;
        b.resolving = 0;
        b.allForNow = false;
        b.browser = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, b.type.c_str(),
                                              nullptr, AvahiLookupFlags(0), &AvahiZeroconf::browseCallback, &b);
        if (!b.browser)
            KLOG_WARN("cannot browse {}: {}", b.type, avahi_strerror(avahi_client_errno(client_)));
    }

    // The daemon's objects die with its connection; what was asked for stays.
    void dropDaemonObjects()
    {
        for (auto& [token, p] : published_)
            p->dropGroup();
        for (auto& [type, b] : browses_) {
            if (b->browser)
                avahi_service_browser_free(b->browser);
            b->browser = nullptr;
            b->resolving = 0;
        }
    }

    // Once the new browser listed what is there now and every resolution ended, services not
    // seen again are gone.
    void dropStale(Browse& b)
    {
        if (!b.allForNow || b.resolving > 0)
            return;
        const auto before = b.found.size();
        std::erase_if(b.found, [](const auto& entry) { return entry.second.stale; });
        if (b.found.size() != before)
            reportServices(b);
    }

    // Adds the service to its (empty) group and commits it, taking a free name on collision.
    static bool registerService(Published& p)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            int r = avahi_entry_group_add_service_strlst(p.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         AvahiPublishFlags(0), p.name.c_str(),
                                                         p.type.c_str(), nullptr, nullptr,
                                                         uint16_t(p.port), p.txt);
            if (r == AVAHI_ERR_COLLISION) {
                renameService(p);
                continue;
            }
            return r >= 0 && avahi_entry_group_commit(p.group) >= 0;
        }
        return false;
    }

    static void renameService(Published& p)
    {
        char* alternative = avahi_alternative_service_name(p.name.c_str());
        p.name = alternative;
        avahi_free(alternative);
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* p = static_cast<Published*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            renameService(*p);
            avahi_entry_group_reset(group);
            registerService(*p);
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            KLOG_WARN("publishing {} failed: {}", p->name,
                      avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        }
    }

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<AvahiZeroconf*>(userdata);
        self->client_ = client;  // also while avahi_client_new() has not returned yet
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            KLOG_INFO("zeroconf daemon running: publishing {} service(s), browsing {} type(s)",
                      self->published_.size(), self->browses_.size());
            for (auto& [token, p] : self->published_) {
                // After a host-name collision groups come back empty; after a restart they are new.
                if (!p->group || avahi_entry_group_is_empty(p->group))
                    self->announce(*p);
            }
            for (auto& [type, b] : self->browses_)
                if (!b->browser)
                    self->startBrowsing(*b);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            for (auto& [token, p] : self->published_)
                if (p->group)
                    avahi_entry_group_reset(p->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            KLOG_WARN("zeroconf daemon not running: services are published and found again when it is");
            self->dropDaemonObjects();
            break;
        case AVAHI_CLIENT_FAILURE:
            self->dropDaemonObjects();
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The bus connection itself went: a new client waits for bus and daemon.
                KLOG_WARN("zeroconf: lost the system bus; connecting again");
                avahi_client_free(client);
                self->client_ = nullptr;
                self->connectClient();
            } else {
                KLOG_WARN("zeroconf client failed: {}", avahi_strerror(avahi_client_errno(client)));
            }
            break;
        }
    }

    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags,
                               void* userdata)
    {
        auto* self = static_cast<Browse*>(userdata);
        if (browser != self->browser)
            return;  // a browser of a connection that is gone
        if (event == AVAHI_BROWSER_NEW) {
            AvahiClient* client = avahi_service_browser_get_client(browser);
            // Each protocol's announcement resolves to an address of that family.
            if (avahi_service_resolver_new(client, interface, protocol, name, type, domain,
                                           protocol, AvahiLookupFlags(0),
                                           &AvahiZeroconf::resolveCallback, self))
                ++self->resolving;
            else
                KLOG_DEBUG("cannot resolve {}: {}", name,
                           avahi_strerror(avahi_client_errno(client)));
        } else if (event == AVAHI_BROWSER_REMOVE) {
            if (self->found.erase({name, interface, protocol}) > 0)
                self->owner->reportServices(*self);
        } else if (event == AVAHI_BROWSER_ALL_FOR_NOW) {
            self->allForNow = true;
            self->owner->dropStale(*self);
        } else if (event == AVAHI_BROWSER_FAILURE) {
            AvahiClient* client = avahi_service_browser_get_client(browser);
            KLOG_WARN("zeroconf browsing failed: {}", avahi_strerror(avahi_client_errno(client)));
        }
    }

    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char*, const char*, const char*, const AvahiAddress* address,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                void* userdata)
    {
        auto* self = static_cast<Browse*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            Service service{QString::fromUtf8(name), {}, int(port)};
            const int family = address->proto == AVAHI_PROTO_INET6 ? AF_INET6 : AF_INET;
            service.addresses.push_back({family, QString::fromUtf8(text)});
            if (family == AF_INET)
                service.host = QString::fromUtf8(text);
            service.txt = txtRecords(txt);
            self->found[{name, interface, protocol}] = Found{std::move(service), false};
            self->owner->reportServices(*self);
        }
        avahi_service_resolver_free(resolver);
        if (self->resolving > 0)
            --self->resolving;
        self->owner->dropStale(*self);
    }

    static TxtRecords txtRecords(AvahiStringList* list)
    {
        TxtRecords records;
        for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
                records.emplace_back(QString::fromUtf8(key), value ? QString::fromUtf8(value) : QString());
                avahi_free(key);
                avahi_free(value);
            }
        }
        return records;
    }

    // One entry per service name, even when it is seen on several interfaces and protocols:
    // its addresses gathered without repeats, the host the first IPv4 one.
    void reportServices(const Browse& browse)
    {
        std::vector<Service> list;
        std::map<QString, size_t> index;
        for (const auto& [key, entry] : browse.found) {
            const Service& service = entry.service;
            const auto [it, added] = index.try_emplace(service.name, list.size());
            if (added) {
                list.push_back(service);
                continue;
            }
            Service& merged = list[it->second];
            for (const Address& a : service.addresses) {
                if (std::find(merged.addresses.begin(), merged.addresses.end(), a) == merged.addresses.end())
                    merged.addresses.push_back(a);
            }
            if (merged.host.isEmpty())
                merged.host = service.host;
        }
        queue_->async([handler = browse.handler, list] { handler(list); });
    }

    std::optional<DispatchQueue> queue_;  // ended first when the object goes
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool reportedNoBus_ = false;
    std::map<Token, std::unique_ptr<Published>> published_;
    Token nextToken_ = 1;
    std::map<std::string, std::unique_ptr<Browse>> browses_;  // by service type
};

}  // namespace

std::shared_ptr<Zeroconf> Zeroconf::system()
{
    // Made once and kept for the process: the OSC kit's single instances hold it until exit.
    static const std::shared_ptr<Zeroconf> instance = std::make_shared<AvahiZeroconf>();
    return instance;
}
