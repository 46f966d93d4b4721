#pragma once
// The JACK clients of this process. libjack, asked to open a client once the server has died,
// first closes and deletes every other client the process still holds: their handles dangle, and
// the next call through one ends the program. The program holds two, sound's and MIDI's, each
// following the server on its own thread. So a backend that lost the server opens its client
// again only once no client opened before the loss is left in the process, and a loss one backend
// notices is told to every other whose client is open, so each closes its old client soon.

#include <cstdint>
#include <functional>

class JackProcessClients {
public:
    // One a backend, for its life. `lost` wakes the backend's watcher to close its client as a
    // lost one; it runs on the thread of the backend that noticed, with the registry's lock held:
    // it only sets flags and wakes.
    class Member {
    public:
        explicit Member(std::function<void()> lost);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

        // Runs `open` (true when it opened the client) unless a client opened before the last
        // loss is still open in the process: false then, and the backend tries again later.
        bool open(const std::function<bool()>& open);
        // The backend closed its client.
        void closed();
        // The backend found its server gone: every other open client is told.
        void lost();

    private:
        friend class JackProcessClients;
        std::function<void()> lost_;
        bool open_ = false;
        std::uint64_t openedAfterLoss_ = 0;  // the losses counted when the client opened
    };
};
