#pragma once
// ZelmoraServer: the HyperDeck-protocol server. It listens on TCP (kDefaultPort, 9993, on every
// IPv4 interface unless told otherwise), greets each connection with the banner, reads its
// commands with the protocol's reader (ZelmoraProtocol.h, which also says which command asks
// which delegate question) and answers them from its delegate. Clients that asked for transport
// notifications get the transport fields whose answers changed, checked every notifyInterval.
//
// Refused: connections beyond maxConnections ("120 connection rejected", then closed; logged at
// most once per refusalLogInterval, with the count refused since), unless a connection gives
// way to the newcomer: one whose client sits in the middle of its first command, or of a later
// one for trickleGivesWayAfter, or sent no whole command for quietGivesWayAfter, with nothing of
// its own waiting on the server (a command read, a reply owed). Trickling ones go first, then
// those of the address holding the most slots, then the one quiet longest; it is reset, logged
// as the refusal is. So clients that trickle and connect again whenever closed cannot lock
// controllers out, from any address, while one that sends whole commands keeps its slot.
// Refused too: lines over maxLineLength or
// not UTF-8 ("100 syntax error"). A connection's commands wait, unread, while its unsent replies
// reach maxPendingOutput (checked before each command, so they pass it by one reply at most) or
// it is owed maxOwedReplies replies. Closed: a connection that leaves a command unfinished (a
// half line, an open block) for halfLineTimeout while the server reads it, or its replies at the
// cap unread for as long; one silent for idleTimeout, or for the shorter period its "watchdog"
// asked for (a longer one is answered but held to idleTimeout: no client keeps a slot longer
// than the server allows); one that said "quit" or shut its sending side, once its replies are
// sent or halfLineTimeout after, read or not; and one whose peer is gone (reset, or TCP
// keep-alive), once what it sent before has been handed on.
//
// Commands are handed on in the order they arrived, across connections and in their turn among
// the other network controllers' commands (ArrivalOrder.h): one that arrived earlier on another
// controller's socket is handed on first, however late this thread wakes. A command that makes
// the delegate act (play, stop, goto) is handed to the delegate at once, where the program puts
// it on its ordered path; then the action barrier, when one is set, says when its actions are
// done, and only then does its reply go out. A connection's replies keep its commands' order: a
// question after an action (transport info after a goto) is answered once that action's reply
// has gone, from the state it left. Actions whose decisions read the delegate's state (a play
// with single clip or loop) go through the action path, when one is set, so they decide in their
// turn. The thread never waits for the barrier or the path: other connections are answered
// meanwhile.
//
// Threads: one thread of its own, from start() to stop(), runs the sockets and every delegate
// call, one at a time, but the actions the action path carries elsewhere. setDelegate, start, stop and refreshPlaylist may be called from any thread
// but the server's own (start and stop: not concurrently with each other). The delegate is held
// weakly; without one the server answers from nothing (no clips, "stopped", "none").
//
// Transport info answers from the delegate, but for one thing a deck reports that the cue list
// cannot: after a play that loops a single clip, "single clip" and "loop" read true while that
// clip is current (the cue list's answers are of a cue that pauses at its end, and of the list's
// Loop button). A later play with either parameter ends it, and so does a goto to another clip.
//
// The clip list (clip count and lines) is read from the delegate when a command needs it and it
// is stale: at start, and after each refreshPlaylist(), which only marks it (cheap, any thread,
// never waits for the server).

#include "ZelmoraProtocol.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ZelmoraDelegate;

class ZelmoraServer {
public:
    struct Options {
        std::uint16_t port = zelmora::kDefaultPort;  // 0: a free port (tests), see port()
        std::string bindAddress;                     // IPv4 text; empty: every interface
        std::size_t maxLineLength = zelmora::kDefaultMaxLineLength;
        std::size_t maxConnections = 8;
        std::size_t maxPendingOutput = 1 << 20;
        std::size_t maxOwedReplies = 16384;
        std::chrono::milliseconds halfLineTimeout{10000};
        std::chrono::milliseconds idleTimeout{60000};
        std::chrono::milliseconds trickleGivesWayAfter{1000};
        std::chrono::milliseconds quietGivesWayAfter{10000};
        std::chrono::milliseconds refusalLogInterval{10000};  // also for connections giving way
        std::chrono::milliseconds notifyInterval{100};
        QString model = QStringLiteral("Kavio");     // the banner's and device info's model
    };

    // The process-wide server, made on first use: the default options, but the port from
    // KAVIO_HYPERDECK_PORT when set (0: a free one; the program's tests run it so).
    static ZelmoraServer& sharedServer();

    ZelmoraServer();
    explicit ZelmoraServer(Options options);
    ~ZelmoraServer();  // stops
    ZelmoraServer(const ZelmoraServer&) = delete;
    ZelmoraServer& operator=(const ZelmoraServer&) = delete;

    void setDelegate(std::weak_ptr<ZelmoraDelegate> delegate);
    // Called on the server's thread after a command made the delegate act; it must not wait, and
    // must call `done` (once, any thread, also after stop) when the actions asked so far have been
    // carried out, e.g. from the end of the queue the delegate posts them to, with whether they
    // are in effect. The command's reply goes out then: "200 ok" when in effect, else "108
    // internal error" (the program refused the command, or it did not take effect in time).
    // Empty: none, replies go out at once (the default).
    using ActionBarrier = std::function<void(std::function<void(bool inEffect)> done)>;
    void setActionBarrier(ActionBarrier barrier);
    // Runs an action in its turn among the program's commands, on whatever thread that path
    // takes it to; it must not wait. Empty: actions run at once on the server's thread (the
    // default).
    using ActionPath = std::function<void(std::function<void()> action)>;
    void setActionPath(ActionPath path);

    // Listens and starts the thread; true when listening (also when it already was). False,
    // logged, when the port cannot be had.
    bool start();
    // Closes the port and every connection and ends the thread; no delegate call runs once this
    // returns. Nothing when stopped.
    void stop();
    bool isRunning() const { return running_.load(); }
    // The port listened on (the one the system chose for port 0); 0 while stopped.
    std::uint16_t port() const { return boundPort_.load(); }
    // Connections open now. Any thread.
    std::size_t connectionCount() const { return connectionCount_.load(); }

    // The clip list changed: it is read again when next needed.
    void refreshPlaylist() { playlistStale_.store(true); }

private:
    struct Loop;
    void run(int listenFd, int wakeFd);

    const Options options_;
    std::mutex delegateMutex_;
    std::weak_ptr<ZelmoraDelegate> delegate_;
    ActionBarrier actionBarrier_;
    ActionPath actionPath_;
    std::atomic<bool> running_{false};
    std::atomic<bool> playlistStale_{true};
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<std::size_t> connectionCount_{0};
    int wakeFd_ = -1;
    std::thread thread_;
};
