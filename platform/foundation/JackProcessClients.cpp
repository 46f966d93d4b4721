#include "JackProcessClients.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Registry {
    std::mutex guard;
    std::vector<JackProcessClients::Member*> members;
    std::uint64_t losses = 0;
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
    if (staleLeft || !open()) return false;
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
    std::lock_guard lock(r.guard);
    // A loss another member told already: this client is among the stale ones counted.
    if (open_ && openedAfterLoss_ < r.losses) return;
    ++r.losses;
    for (Member* m : r.members)
        if (m != this && m->open_) m->lost_();
}
