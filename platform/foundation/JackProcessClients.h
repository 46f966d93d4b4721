#pragma once
// The JACK clients of this process. libjack, asked to open a client once the server has died,
// first closes and deletes every other client the process still holds: their handles dangle, and
// the next call through one ends the program. The program holds two, sound's and MIDI's, each
// following the server on its own thread. So a backend that lost the server opens its client
// again only once no client opened before the loss is left in the process, and a loss one backend
// notices is told to every other whose client is open, so each closes its old client soon.
//
// Every jack_client_open, one that fails for want of a server too, joins JACK's metadata database
// under /dev/shm, shared by every JACK server and client of the user: each server removes it when
// it exits and the next joiner creates it again, and a process that joins it while another
// creates it dies in the database library (SIGBUS). So once a client of the process has seen its
// server take connections on its request socket, a backend waiting for a lost server opens again
// only when that socket takes them again, which a server does only after creating the database.
//
// libjack's open waits for ever for a server that is stopped or hung: the opens take turns, and
// nothing else here waits for one in progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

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
        // loss is still open in the process, or the server's socket, seen when a client opened,
        // takes no connection: false then, and the backend tries again later. Waits for another
        // member's open in progress.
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

    // Whether a JACK server of the name libjack uses for this process (JACK_DEFAULT_SERVER, else
    // "default") takes connections on its request socket, where a JACK 2 server keeps it; asked
    // without libjack. False also under a JACK that keeps no such socket. Any thread.
    static bool serverListening();

    // Whether a JACK server answers a client's open within `limit`, asked on a thread of its own
    // (none is started for the question); nothing when no answer came in time, the server stopped
    // or hung, or another open of the process hangs. For a choice that must not wait for libjack.
    static std::optional<bool> serverAnswers(std::chrono::milliseconds limit);

private:
    // Whether a member other than `asking` holds a client opened before the last loss. The
    // registry's lock held.
    static bool staleClientLeft(const Member& asking);
};
