#include "JackProcessClients.h"

#include "JackLibrary.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Registry {
    // Held through a client's open (libjack's may hang) and while a loss is counted; before `guard`.
    std::mutex openGuard;
    // The members and their state: never held through libjack's open, so a backend made or let go
    // waits for no open.
    std::mutex guard;
    std::vector<JackProcessClients::Member*> members;
    std::uint64_t losses = 0;  // both locks to write
    // A client opened while the server's socket took connections: the socket tells where the
    // server is (a JACK of another layout has none, and only opening a client tells there).
    // openGuard.
    bool socketSeen = false;
};

// Never destroyed: a backend's watcher may still follow the server while the process exits.
Registry& registry() {
    static Registry* const shared = new Registry;
    return *shared;
}

}  // namespace

JackProcessClients::Member::Member(std::function<void()> lost) : lost_(std::move(lost)) {
    Registry& r = registry();
    std::lock_guard lock(r.guard);
    r.members.push_back(this);
}

JackProcessClients::Member::~Member() {
    Registry& r = registry();
    std::lock_guard lock(r.guard);
    std::erase(r.members, this);
}

bool JackProcessClients::Member::open(const std::function<bool()>& open) {
    Registry& r = registry();
    // No other client opens, and no loss is counted, meanwhile.
    std::lock_guard opening(r.openGuard);
    {
        std::lock_guard lock(r.guard);
        if (staleClientLeft(*this)) return false;
    }
    if ((r.socketSeen && !serverListening()) || !open()) return false;
    r.socketSeen = serverListening();
    std::lock_guard lock(r.guard);
    open_ = true;
    openedAfterLoss_ = r.losses;
    return true;
}

void JackProcessClients::Member::closed() {
    std::lock_guard lock(registry().guard);
    open_ = false;
}

void JackProcessClients::Member::lost() {
    Registry& r = registry();
    // A loss is counted between opens: a client opening now counts it as before its open.
    std::lock_guard opening(r.openGuard);
    std::lock_guard lock(r.guard);
    // A loss another member told already: this client is among the stale ones counted.
    if (open_ && openedAfterLoss_ < r.losses) return;
    ++r.losses;
    for (Member* m : r.members)
        if (m != this && m->open_) m->lost_();
}

bool JackProcessClients::staleClientLeft(const Member& asking) {
    const Registry& r = registry();
    return std::any_of(r.members.begin(), r.members.end(), [&](const Member* m) {
        return m != &asking && m->open_ && m->openedAfterLoss_ < r.losses;
    });
}

bool JackProcessClients::serverListening() {
    // libjack's own naming of a server's request socket: "/dev/shm/jack_<server>_<uid>_0", the
    // uid left out for a server shared between users.
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    std::string server = named ? named : "default";
    std::replace_if(server.begin(), server.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
    const std::string path = "/dev/shm/jack_" + server + "_" +
                             (std::getenv("JACK_PROMISCUOUS_SERVER") ? "" : std::to_string(getuid()) + "_") + "0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A full backlog (EAGAIN) is a server there, busy; the server drops a connection that asks
    // nothing, as it does libjack's own server checks.
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(fd);
    return listening;
}

std::optional<bool> JackProcessClients::serverAnswers(std::chrono::milliseconds limit) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        std::optional<bool> running;
    };
    const auto answer = std::make_shared<Answer>();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::thread([answer, deadline] {
        // A client like the others: opened while a lost client is left, it would take that one along.
        Member probe{[] {}};
        jack_client_t* client = nullptr;
        bool running = false;
        for (;;) {
            running = probe.open([&] {
                jack_status_t status{};
                return (client = libjack().jack_client_open("kavio-probe", JackNoStartServer, &status)) != nullptr;
            });
            // A backend closing the client a stopped server left it waits for the server, which
            // answers once that client is closed.
            bool stale;
            {
                std::lock_guard lock(registry().guard);
                stale = staleClientLeft(probe);
            }
            if (running || !stale || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (running) {
            libjack().jack_client_close(client);
            probe.closed();
        }
        std::lock_guard lock(answer->mutex);
        answer->running = running;
        answer->given.notify_all();
    }).detach();
    std::unique_lock lock(answer->mutex);
    answer->given.wait_for(lock, limit, [&] { return answer->running.has_value(); });
    return answer->running;
}
