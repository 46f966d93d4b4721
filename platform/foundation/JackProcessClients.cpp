#include "JackProcessClients.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Registry {
    std::mutex guard;
    std::vector<JackProcessClients::Member*> members;
    std::uint64_t losses = 0;
    // A client opened while the server's socket took connections: the socket tells where the
    // server is (a JACK of another layout has none, and only opening a client tells there).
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
    // Held through the open: no other client may be closed or opened meanwhile.
    std::lock_guard lock(r.guard);
    const bool staleLeft = std::any_of(r.members.begin(), r.members.end(), [&](const Member* m) {
        return m != this && m->open_ && m->openedAfterLoss_ < r.losses;
    });
    if (staleLeft || (r.socketSeen && !serverListening()) || !open()) return false;
    open_ = true;
    openedAfterLoss_ = r.losses;
    r.socketSeen = serverListening();
    return true;
}

void JackProcessClients::Member::closed() {
    std::lock_guard lock(registry().guard);
    open_ = false;
}

void JackProcessClients::Member::lost() {
    Registry& r = registry();
    std::lock_guard lock(r.guard);
    // A loss another member told already: this client is among the stale ones counted.
    if (open_ && openedAfterLoss_ < r.losses) return;
    ++r.losses;
    for (Member* m : r.members)
        if (m != this && m->open_) m->lost_();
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
