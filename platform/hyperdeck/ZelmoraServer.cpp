#include "ZelmoraServer.h"

#include "ArrivalOrder.h"
#include "Log.h"
#include "ZelmoraDelegate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <tuple>
#include <vector>

using namespace zelmora;
using Clock = std::chrono::steady_clock;

namespace {

std::string text(const QString& s) { return s.toStdString(); }
std::string boolText(bool b) { return b ? "true" : "false"; }

// A command read, with the time its read arrived.
struct Received {
    Parsed parsed;
    ArrivalOrder::Time arrived;
};

// A reply a connection is owed, in its order: an action's, sent once its actions are done, or a
// question's, answered once every reply before it has gone out (so it tells the state those
// commands left).
struct Owed {
    std::optional<Request> question;
    std::string reply;
    bool waiting = false;  // the action's `done` has not come yet
    std::uint64_t id = 0;  // what `done` names it by
};

struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    sockaddr_in peer{};
    CommandReader reader;
    std::deque<Received> queued;  // read, not yet handed on: they wait for their turn in the arrival order
    std::deque<Owed> owed;        // handed on, not yet answered
    std::string out;
    std::optional<Clock::time_point> midCommandSince;
    Clock::time_point lastHeard = Clock::now();
    Clock::time_point lastCommand = Clock::now();  // a whole command last came (or it opened)
    bool commanded = false;                        // a whole command came at all
    std::optional<std::chrono::seconds> watchdog;  // the silence the client asked to be closed after
    bool closeWhenSent = false;
    bool gone = false;  // the peer is gone: what it sent is still carried out, nothing is answered
    Clock::time_point closeBy;  // once closeWhenSent: closed then, its replies taken or not
    Clock::time_point lastWritten = Clock::now();  // replies last moved on (or none waited)
    bool notifyTransport = false, notifySlot = false, notifyRemote = false, notifyConfiguration = false;
    Fields lastTransport;  // what this client last heard, for its notifications
    Connection(int f, std::uint64_t i, sockaddr_in from, std::size_t maxLine) : fd(f), id(i), peer(from), reader(maxLine) {}
    // It will send nothing more: closed once its replies are out, or after `grace` without
    // them, so a client that never reads them cannot keep its slot.
    void closeAfterReplies(Clock::duration grace)
    {
        if (closeWhenSent)
            return;
        closeWhenSent = true;
        closeBy = Clock::now() + grace;
    }
    bool finished() const { return closeWhenSent && out.empty() && owed.empty() && queued.empty(); }
};

// Connections whose actions are done, handed from whichever thread runs the barrier's `done` to
// the server's thread. Outlives the thread: a late `done` finds the event descriptor gone.
struct Completions {
    struct Done {
        std::uint64_t connection, owed;
        bool inEffect;
    };
    std::mutex mutex;
    int fd = -1;
    std::vector<Done> done;

    void complete(std::uint64_t connection, std::uint64_t owed, bool inEffect)
    {
        std::lock_guard lock(mutex);
        if (fd < 0)
            return;
        done.push_back({connection, owed, inEffect});
        const std::uint64_t one = 1;
        (void)::write(fd, &one, sizeof one);
    }
    std::vector<Done> take()
    {
        std::lock_guard lock(mutex);
        std::uint64_t count = 0;
        (void)::read(fd, &count, sizeof count);
        return std::exchange(done, {});
    }
    void close()
    {
        std::lock_guard lock(mutex);
        ::close(fd);
        fd = -1;
    }
};

// The clip a "play" with single clip and loop made loop: a deck then reports both flags, while
// the cue list tells a looping cue from one that pauses at its end. Read by the server's thread,
// written by the actions wherever the action path runs them.
struct LoopingClip {
    std::mutex mutex;
    std::optional<std::string> clip;

    std::optional<std::string> get()
    {
        std::lock_guard lock(mutex);
        return clip;
    }
    void set(std::optional<std::string> value)
    {
        std::lock_guard lock(mutex);
        clip = std::move(value);
    }
};

// One log line per interval for what clients can make happen thousands of times a second.
struct RateLimitedLog {
    std::optional<Clock::time_point> last;
    std::size_t count = 0;
    // Counts one more; when a line is due, answers how many came since the last line, this one
    // among them.
    std::optional<std::size_t> due(std::chrono::milliseconds interval)
    {
        ++count;
        const auto now = Clock::now();
        if (last && now - *last < interval)
            return std::nullopt;
        last = now;
        return std::exchange(count, 0);
    }
};

std::string addressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void enableKeepAlive(int fd)
{
    // A peer that vanished (unplugged, crashed, powered off) is noticed within about a minute.
    const int on = 1, idle = 30, interval = 10, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

bool actsOnDelegate(Command command)
{
    return command == Command::Play || command == Command::Stop || command == Command::Goto;
}

// A play's "single clip" and "loop", decided when its turn comes: they read the clip and the
// mode that the commands before it left.
void playWithModes(ZelmoraDelegate& d, const Request& r, LoopingClip& looping)
{
    if (r.singleClip)
        *r.singleClip ? d.hyperdeck_makePauseAtEndOnAllItems() : d.hyperdeck_makePauseAtEndOffAllItems();
    if (r.loop) {
        const bool single = r.singleClip ? *r.singleClip : d.hyperdeck_isSingleClip() == QLatin1String("true");
        if (single)
            *r.loop ? d.hyperdeck_makeLoopOnCurrentItem() : d.hyperdeck_makeLoopOffCurrentItem();
        else
            *r.loop ? d.hyperdeck_makeLoopOnPlaylist() : d.hyperdeck_makeLoopOffPlaylist();
        // "loop: false" ends the clip's loop an earlier play began as well, or the cue would go
        // on looping while reported as not; without single clip it does not pause at its end
        // either.
        const std::string clip = text(d.hyperdeck_clipID());
        if (!*r.loop && !single && looping.get() == clip) {
            d.hyperdeck_makeLoopOffCurrentItem();
            d.hyperdeck_makePauseAtEndOffAllItems();
        }
        looping.set(single && *r.loop ? std::optional(clip) : std::nullopt);
    } else if (r.singleClip) {
        looping.set(std::nullopt);
    }
    d.hyperdeck_startPlayback();
}

// A goto to another clip ends the loop a play gave the clip it leaves, as a deck's loop of a
// single clip ends with that clip: it would loop unreported when the show came back to it.
void gotoClipLeavingLoop(ZelmoraDelegate& d, std::uint64_t clipID, LoopingClip& looping)
{
    const auto clip = looping.get();
    if (clip && *clip != std::to_string(clipID)) {
        if (*clip == text(d.hyperdeck_clipID()))
            d.hyperdeck_makeLoopOffCurrentItem();
        looping.set(std::nullopt);
    }
    d.hyperdeck_gotoClip(clipID);
}

}  // namespace

// The thread's state: the connections and the cached clip list.
struct ZelmoraServer::Loop {
    Loop(ZelmoraServer& s, std::shared_ptr<Completions> c) : server(s), completions(std::move(c)) {}
    ZelmoraServer& server;
    std::shared_ptr<Completions> completions;
    std::shared_ptr<LoopingClip> loopingClip = std::make_shared<LoopingClip>();
    std::list<Connection> connections;
    // Commands are answered in their turn among the other network controllers'.
    ArrivalOrder::Reader order;
    std::uint64_t nextConnectionID = 1;
    std::uint64_t nextOwedID = 1;
    std::int32_t clipCount = 0;
    std::vector<std::string> clipLines;
    Clock::time_point nextNotifyCheck = Clock::now();
    RateLimitedLog refusals, givenWay;

    std::shared_ptr<ZelmoraDelegate> delegate()
    {
        std::lock_guard lock(server.delegateMutex_);
        return server.delegate_.lock();
    }
    ActionBarrier actionBarrier()
    {
        std::lock_guard lock(server.delegateMutex_);
        return server.actionBarrier_;
    }
    // Runs `action` with the delegate in its turn on the action path (at once without one).
    void act(std::function<void(ZelmoraDelegate&)> action)
    {
        std::weak_ptr<ZelmoraDelegate> weakDelegate;
        ActionPath path;
        {
            std::lock_guard lock(server.delegateMutex_);
            weakDelegate = server.delegate_;
            path = server.actionPath_;
        }
        auto run = [weakDelegate, action = std::move(action)] {
            if (const auto d = weakDelegate.lock())
                action(*d);
        };
        if (path)
            path(std::move(run));
        else
            run();
    }

    void refreshClipsIfStale()
    {
        if (!server.playlistStale_.exchange(false))
            return;
        clipLines.clear();
        clipCount = 0;
        if (const auto d = delegate()) {
            clipCount = d->hyperdeck_clipCount();
            for (const QString& line : d->hyperdeck_clipsInfo())
                clipLines.push_back(text(line));
        }
    }

    Fields transportFields()
    {
        const auto d = delegate();
        if (!d)
            return {{"status", "stopped"}, {"speed", "0"}, {"slot id", "1"}, {"clip id", "none"}, {"single clip", "false"},
                    {"display timecode", "00:00:00:00"}, {"timecode", "00:00:00:00"}, {"video format", "none"},
                    {"loop", "false"}};
        const std::string timecode = text(d->hyperdeck_displayTimecode());
        const std::string clipID = text(d->hyperdeck_clipID());
        const bool loops = loopingClip->get() == clipID;
        return {{"status", text(d->hyperdeck_playbackStatus())},
                {"speed", std::to_string(d->hyperdeck_playbackSpeed())},
                {"slot id", std::to_string(d->hyperdeck_slotID())},
                {"clip id", clipID},
                {"single clip", loops ? "true" : text(d->hyperdeck_isSingleClip())},
                {"display timecode", timecode},
                {"timecode", timecode},
                {"video format", text(d->hyperdeck_videoFormat())},
                {"loop", loops ? "true" : text(d->hyperdeck_isLooping())}};
    }

    std::string answer(Connection& c, const Request& r)
    {
        const auto d = delegate();
        switch (r.command) {
        case Command::Ping:
            return statusReply(ReplyCode::Ok);
        case Command::Quit:
            return statusReply(ReplyCode::Ok);
        case Command::DeviceInfo:
            return blockReply(ReplyCode::DeviceInfo, {{"protocol version", kProtocolVersion},
                                                      {"model", text(server.options_.model)},
                                                      {"slot count", "1"}});
        case Command::SlotInfo: {
            const std::int32_t slot = d ? d->hyperdeck_slotID() : 1;
            if (r.slotID && *r.slotID != std::uint64_t(slot))
                return statusReply(ReplyCode::OutOfRange);
            return blockReply(ReplyCode::SlotInfo, {{"slot id", std::to_string(slot)},
                                                    {"status", "mounted"},
                                                    {"video format", d ? text(d->hyperdeck_videoFormat()) : "none"}});
        }
        case Command::TransportInfo:
            return blockReply(ReplyCode::TransportInfo, transportFields());
        case Command::ClipsCount:
            refreshClipsIfStale();
            return blockReply(ReplyCode::ClipsCount, {{"clip count", std::to_string(clipCount)}});
        case Command::ClipsGet: {
            refreshClipsIfStale();
            const std::uint64_t first = r.clipID.value_or(1);
            if (first < 1 || (r.clipID && first > clipLines.size()))
                return statusReply(ReplyCode::OutOfRange);
            const std::uint64_t available = clipLines.size() - std::min<std::uint64_t>(first - 1, clipLines.size());
            const std::uint64_t n = std::min(available, r.count.value_or(available));
            const auto begin = clipLines.begin() + std::ptrdiff_t(first - 1);
            return blockReply(ReplyCode::ClipsInfo, {{"clip count", std::to_string(n)}},
                              std::vector<std::string>(begin, begin + std::ptrdiff_t(n)));
        }
        // Actions are handed on at once, in arrival order; what decides by the delegate's
        // state takes the action path, to decide in its turn.
        case Command::Play:
            if (d && (r.singleClip || r.loop))
                act([r, looping = loopingClip](ZelmoraDelegate& delegate) { playWithModes(delegate, r, *looping); });
            else if (d)
                d->hyperdeck_startPlayback();
            return statusReply(ReplyCode::Ok);
        case Command::Stop:
            if (d)
                d->hyperdeck_stopPlayback();
            return statusReply(ReplyCode::Ok);
        case Command::Goto:
            if (r.clipID) {
                refreshClipsIfStale();
                if (*r.clipID < 1 || *r.clipID > std::uint64_t(std::max(clipCount, 0)))
                    return statusReply(ReplyCode::OutOfRange);
                if (d && loopingClip->get())
                    act([id = *r.clipID, looping = loopingClip](ZelmoraDelegate& delegate) {
                        gotoClipLeavingLoop(delegate, id, *looping);
                    });
                else if (d)
                    d->hyperdeck_gotoClip(*r.clipID);
            } else if (d) {
                d->hyperdeck_gotoWithTimecode(QString::fromStdString(*r.timecode));
            }
            return statusReply(ReplyCode::Ok);
        case Command::Notify:
            if (!r.notifyTransport && !r.notifySlot && !r.notifyRemote && !r.notifyConfiguration)
                return blockReply(ReplyCode::Notify, {{"transport", boolText(c.notifyTransport)},
                                                      {"slot", boolText(c.notifySlot)},
                                                      {"remote", boolText(c.notifyRemote)},
                                                      {"configuration", boolText(c.notifyConfiguration)}});
            if (r.notifyTransport) {
                c.notifyTransport = *r.notifyTransport;
                if (c.notifyTransport)
                    c.lastTransport = transportFields();  // later changes only
            }
            c.notifySlot = r.notifySlot.value_or(c.notifySlot);
            c.notifyRemote = r.notifyRemote.value_or(c.notifyRemote);
            c.notifyConfiguration = r.notifyConfiguration.value_or(c.notifyConfiguration);
            return statusReply(ReplyCode::Ok);
        case Command::Watchdog:
            if (*r.period == 0)
                c.watchdog.reset();
            else
                c.watchdog = std::chrono::seconds(std::min<std::uint64_t>(*r.period, 24 * 3600));
            return statusReply(ReplyCode::Ok);
        }
        return statusReply(ReplyCode::SyntaxError);
    }

    void read(Connection& c)
    {
        const ssize_t n = receive(c);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            peerGone(c);
            return;
        }
        if (n == 0) {
            // The client is done sending: what it asked for is still answered, a half command
            // is dropped.
            c.closeAfterReplies(server.options_.halfLineTimeout);
            c.midCommandSince.reset();
            return;
        }
        followHalfCommand(c);
    }

    // One read of the connection's socket, its commands queued; answers what recv() did.
    ssize_t receive(Connection& c)
    {
        char buffer[4096];
        ArrivalOrder::Time arrived = 0;
        const ssize_t n = order.receive(c.fd, buffer, sizeof buffer, arrived);
        if (n <= 0)
            return n;
        c.lastHeard = Clock::now();
        for (Parsed& p : c.reader.feed(std::string_view(buffer, std::size_t(n)))) {
            c.queued.push_back({std::move(p), arrived});
            c.lastCommand = c.lastHeard;
            c.commanded = true;
        }
        return n;
    }

    // The peer reset the connection or vanished: what it sent before is still carried out (a
    // controller that sends and closes at once loses no command; the kernel hands over what it
    // received before the reset), nothing is answered.
    void peerGone(Connection& c)
    {
        if (!c.gone && !c.closeWhenSent)
            while (receive(c) > 0) {
            }
        c.gone = true;
        c.out.clear();
        c.closeAfterReplies(server.options_.halfLineTimeout);
        c.midCommandSince.reset();
    }

    // The connection whose next command that can be answered now arrived first; none: none can.
    Connection* earliestReady()
    {
        Connection* earliest = nullptr;
        for (auto& c : connections)
            if (isReady(c) && (!earliest || c.queued.front().arrived < earliest->queued.front().arrived))
                earliest = &c;
        return earliest;
    }

    // Hands on the commands of every connection in the order they arrived, each in its turn
    // among the other network controllers' commands: an action goes to the delegate at once,
    // and every reply waits for the ones before it on its connection. A connection stops taking
    // commands while its unsent replies reach the cap or it is owed the most replies allowed.
    void serve()
    {
        while (Connection* ready = earliestReady()) {
            Connection& c = *ready;
            const ArrivalOrder::Time arrived = c.queued.front().arrived;
            order.hold(arrived);
            order.waitForEarlier(arrived);
            const Parsed p = std::move(c.queued.front().parsed);
            c.queued.pop_front();
            if (!p.request) {
                owe(c, {std::nullopt, statusReply(p.error)});
                continue;
            }
            const Request& r = *p.request;
            if (r.command == Command::Quit) {
                // Nothing after it is taken.
                c.queued.clear();
                c.closeAfterReplies(server.options_.halfLineTimeout);
            }
            if (!actsOnDelegate(r.command)) {
                owe(c, {r, {}});
                continue;
            }
            std::string reply = answer(c, r);
            // A refused command (a clip out of range) made nothing act.
            const ActionBarrier barrier = reply == statusReply(ReplyCode::Ok) ? actionBarrier() : ActionBarrier();
            if (!barrier) {
                owe(c, {std::nullopt, std::move(reply)});
                continue;
            }
            // The reply says the command is in effect: it waits for the barrier.
            const std::uint64_t id = nextOwedID++;
            c.owed.push_back({std::nullopt, std::move(reply), true, id});
            barrier([completions = completions, connection = c.id, id](bool inEffect) {
                completions->complete(connection, id, inEffect);
            });
        }
        order.hold(std::nullopt);
    }

    // A reply, after those the connection is owed.
    void owe(Connection& c, Owed owed)
    {
        c.owed.push_back(std::move(owed));
        sendOwed(c);
    }

    // The replies whose turn has come: up to the first whose actions are not done.
    void sendOwed(Connection& c)
    {
        while (!c.owed.empty() && !c.owed.front().waiting) {
            const Owed owed = std::move(c.owed.front());
            c.owed.pop_front();
            if (c.out.empty())
                c.lastWritten = Clock::now();
            c.out += owed.question ? answer(c, *owed.question) : owed.reply;
        }
    }

    // The sockets read next: those of connections that take commands now.
    void nameSockets()
    {
        std::vector<int> fds;
        for (const auto& c : connections)
            if (wantsInput(c))
                fds.push_back(c.fd);
        order.setSockets(std::move(fds));
    }

    void actionsDone()
    {
        const auto now = Clock::now();
        for (const auto& done : completions->take())
            for (auto& c : connections) {
                if (c.id != done.connection)
                    continue;
                for (Owed& owed : c.owed) {
                    if (owed.id != done.owed)
                        continue;
                    owed.waiting = false;
                    // Not in effect (refused, or not done in time): never answered as done.
                    if (!done.inEffect)
                        owed.reply = statusReply(ReplyCode::InternalError);
                }
                c.lastHeard = now;  // the wait was the server's, not the client's silence
                sendOwed(c);
            }
    }

    void logRefusal()
    {
        // A client reconnecting in a loop is refused thousands of times a second: one line per
        // interval says so without filling the disk.
        if (const auto count = refusals.due(server.options_.refusalLogInterval))
            KLOG_WARN("HyperDeck connection refused: {} connections open ({} refused since the last report)",
                      connections.size(), *count);
    }

    // A watchdog may shorten the idle limit, never lengthen it: a silent client cannot hold a slot
    // longer than the server allows any.
    std::chrono::milliseconds idleLimit(const Connection& c) const
    {
        const auto limit = server.options_.idleTimeout;
        return c.watchdog ? std::min<std::chrono::milliseconds>(*c.watchdog, limit) : limit;
    }
    // Idle: nothing heard for its limit, while nothing of its own waits on the server.
    std::optional<Clock::time_point> idleDeadline(const Connection& c) const
    {
        if (!c.owed.empty() || !c.queued.empty() || c.closeWhenSent)
            return std::nullopt;
        return c.lastHeard + idleLimit(c);
    }

    void write(Connection& c)
    {
        if (c.gone)
            c.out.clear();
        while (!c.out.empty()) {
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    peerGone(c);
                return;
            }
            c.out.erase(0, std::size_t(n));
            c.lastWritten = Clock::now();
        }
    }

    // Replies at the cap that the client has not taken for halfLineTimeout: it reads no more.
    std::optional<Clock::time_point> unreadDeadline(const Connection& c) const
    {
        if (c.out.size() < server.options_.maxPendingOutput)
            return std::nullopt;
        return c.lastWritten + server.options_.halfLineTimeout;
    }

    // In the middle of a command while the server reads it: of its first one, or of a later one
    // for trickleGivesWayAfter (a client that sends whole commands is mid-line for moments only).
    // A fresh trickler gives way at once, or tricklers that connect again the moment they are
    // closed would take every slot that comes free before a controller's next try.
    bool trickling(const Connection& c, Clock::time_point now) const
    {
        return c.midCommandSince && (!c.commanded || now - *c.midCommandSince >= server.options_.trickleGivesWayAfter);
    }
    // Trickling, or no whole command for quietGivesWayAfter, and nothing of its own waiting on
    // the server: a command read and not handed on, or a reply owed.
    bool givesWay(const Connection& c, Clock::time_point now) const
    {
        return c.queued.empty() && c.owed.empty() &&
               (trickling(c, now) || now - c.lastCommand >= server.options_.quietGivesWayAfter);
    }
    // The connection a newcomer takes the slot of: of those that give way, a trickling one first,
    // then one of the address holding the most slots (one address cannot keep the others out),
    // then the one quiet longest. end(): none gives way.
    std::list<Connection>::iterator givingWay(Clock::time_point now)
    {
        const auto slotsOf = [this](const Connection& c) {
            return std::count_if(connections.begin(), connections.end(),
                                 [&](const Connection& o) { return o.peer.sin_addr.s_addr == c.peer.sin_addr.s_addr; });
        };
        const auto rank = [&](const Connection& c) { return std::tuple(!trickling(c, now), -slotsOf(c), c.lastCommand); };
        auto chosen = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (givesWay(*it, now) && (chosen == connections.end() || rank(*it) < rank(*chosen)))
                chosen = it;
        return chosen;
    }
    // Closes a connection that gives way, so that clients connecting again whenever closed cannot
    // lock the controllers out; false when none does.
    bool makeRoom()
    {
        const auto now = Clock::now();
        const auto leaving = givingWay(now);
        if (leaving == connections.end())
            return false;
        if (const auto count = givenWay.due(server.options_.refusalLogInterval)) {
            const bool trickles = trickling(*leaving, now);
            const std::chrono::duration<double> since = now - (trickles ? *leaving->midCommandSince : leaving->lastCommand);
            KLOG_WARN("HyperDeck connection from {} gave way to a newcomer: {} for {:.1f} s ({} gave way since the last report)",
                      addressText(leaving->peer), trickles ? "in the middle of a command" : "no whole command",
                      since.count(), *count);
        }
        const int fd = leaving->fd;
        connections.erase(leaving);
        nameSockets();  // unnamed before it is closed
        // Reset rather than closed: connections given up by the thousand leave no lingering
        // state here.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        return true;
    }

    void accept(int listenFd)
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (connections.size() >= server.options_.maxConnections && !makeRoom()) {
            const std::string refusal = statusReply(ReplyCode::ConnectionRejected);
            (void)::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            ::close(fd);
            logRefusal();
            return;
        }
        enableKeepAlive(fd);
        ArrivalOrder::stampArrivals(fd);
        auto& c = connections.emplace_back(fd, nextConnectionID++, peer, server.options_.maxLineLength);
        c.out = banner(text(server.options_.model));
        server.connectionCount_.store(connections.size());
    }

    void notifyChanges()
    {
        const auto now = Clock::now();
        if (now < nextNotifyCheck)
            return;
        nextNotifyCheck = now + server.options_.notifyInterval;
        if (std::none_of(connections.begin(), connections.end(), [](const Connection& c) { return c.notifyTransport; }))
            return;
        const Fields current = transportFields();
        for (auto& c : connections) {
            if (!c.notifyTransport || c.closeWhenSent)
                continue;
            Fields changed;
            for (std::size_t i = 0; i < current.size(); ++i)
                if (i >= c.lastTransport.size() || c.lastTransport[i] != current[i])
                    changed.push_back(current[i]);
            if (!changed.empty())
                c.out += blockReply(ReplyCode::AsyncTransportInfo, changed);
            c.lastTransport = current;
        }
    }

    // It takes commands now: its unsent replies below the cap, and fewer replies owed than allowed.
    bool takesCommands(const Connection& c) const
    {
        return c.out.size() < server.options_.maxPendingOutput && c.owed.size() < server.options_.maxOwedReplies;
    }
    // Commands read that can be handed on now (also those of a client that is gone: what it sent
    // before it left is carried out).
    bool isReady(const Connection& c) const { return !c.queued.empty() && takesCommands(c); }
    // Its socket is read: all it sent before is handed on, and it takes commands.
    bool wantsInput(const Connection& c) const { return !c.closeWhenSent && c.queued.empty() && takesCommands(c); }
    // A half command counts against its client only while the server reads it: not while the
    // reading waits for the server.
    void followHalfCommand(Connection& c) const
    {
        if (!wantsInput(c) || !c.reader.isMidCommand())
            c.midCommandSince.reset();
        else if (!c.midCommandSince)
            c.midCommandSince = Clock::now();
    }

    // How long poll may sleep: until the next notification check or deadline; not at all while a
    // connection has commands to answer.
    int pollTimeout() const
    {
        if (std::any_of(connections.begin(), connections.end(), [this](const Connection& c) { return isReady(c); }))
            return 0;
        std::optional<Clock::time_point> wake;
        const auto earliest = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
        if (std::any_of(connections.begin(), connections.end(), [](const Connection& c) { return c.notifyTransport; }))
            earliest(nextNotifyCheck);
        for (const auto& c : connections) {
            if (c.midCommandSince)
                earliest(*c.midCommandSince + server.options_.halfLineTimeout);
            if (const auto idle = idleDeadline(c))
                earliest(*idle);
            if (const auto unread = unreadDeadline(c))
                earliest(*unread);
            if (c.closeWhenSent && !c.finished())
                earliest(c.closeBy);
        }
        if (!wake)
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
        return int(std::clamp<long long>(ms, 0, 60000));
    }

    void closeFinished()
    {
        const auto now = Clock::now();
        std::vector<int> closing;
        for (auto it = connections.begin(); it != connections.end();) {
            const bool stalled = it->midCommandSince && now - *it->midCommandSince >= server.options_.halfLineTimeout;
            const auto unread = unreadDeadline(*it);
            const bool flooded = unread && now >= *unread;
            const auto idle = idleDeadline(*it);
            const bool silent = !stalled && idle && now >= *idle;
            const bool lingering = it->closeWhenSent && !it->finished() && now >= it->closeBy;
            if (stalled || flooded || lingering)
                KLOG_WARN("HyperDeck connection closed: {}", stalled ? "unfinished command"
                                                             : flooded ? "replies not read"
                                                                       : "replies not read after it stopped sending");
            else if (silent)
                KLOG_INFO("HyperDeck connection closed: nothing heard for {} s",
                          std::chrono::duration_cast<std::chrono::seconds>(idleLimit(*it)).count());
            if (stalled || flooded || silent || lingering || it->finished()) {
                closing.push_back(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        server.connectionCount_.store(connections.size());
        for (auto& c : connections)
            followHalfCommand(c);
        nameSockets();
        for (const int fd : closing)
            ::close(fd);
    }
};

ZelmoraServer& ZelmoraServer::sharedServer()
{
    static ZelmoraServer server([] {
        Options options;
        bool ok = false;
        const int port = qEnvironmentVariableIntValue("KAVIO_HYPERDECK_PORT", &ok);
        if (ok && port >= 0 && port <= 65535)
            options.port = std::uint16_t(port);
        return options;
    }());
    return server;
}

ZelmoraServer::ZelmoraServer() : ZelmoraServer(Options()) {}

ZelmoraServer::ZelmoraServer(Options options) : options_(std::move(options)) {}

ZelmoraServer::~ZelmoraServer() { stop(); }

void ZelmoraServer::setDelegate(std::weak_ptr<ZelmoraDelegate> delegate)
{
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
    playlistStale_.store(true);
}

void ZelmoraServer::setActionBarrier(ActionBarrier barrier)
{
    std::lock_guard lock(delegateMutex_);
    actionBarrier_ = std::move(barrier);
}

void ZelmoraServer::setActionPath(ActionPath path)
{
    std::lock_guard lock(delegateMutex_);
    actionPath_ = std::move(path);
}

bool ZelmoraServer::start()
{
    if (running_.load())
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLOG_ERROR("HyperDeck server: no socket: {}", std::strerror(errno));
        return false;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!options_.bindAddress.empty() && ::inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1) {
        KLOG_ERROR("HyperDeck server: bad address {}", options_.bindAddress);
        ::close(fd);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        KLOG_ERROR("HyperDeck server: cannot listen on port {}: {}", options_.port, std::strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        KLOG_ERROR("HyperDeck server: no eventfd: {}", std::strerror(errno));
        ::close(fd);
        return false;
    }
    boundPort_.store(ntohs(address.sin_port));
    playlistStale_.store(true);
    running_.store(true);
    thread_ = std::thread([this, fd] { run(fd, wakeFd_); });
    KLOG_INFO("HyperDeck server listening on port {}", port());
    return true;
}

void ZelmoraServer::stop()
{
    if (!running_.load())
        return;
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    boundPort_.store(0);
    connectionCount_.store(0);
    running_.store(false);
    KLOG_INFO("HyperDeck server stopped");
}

void ZelmoraServer::run(int listenFd, int wakeFd)
{
    auto completions = std::make_shared<Completions>();
    completions->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (completions->fd < 0)
        KLOG_ERROR("HyperDeck server: no eventfd: {}", std::strerror(errno));
    Loop loop(*this, completions);
    std::vector<pollfd> fds;
    while (true) {
        fds.assign({{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {completions->fd, POLLIN, 0}});
        for (const auto& c : loop.connections)
            fds.push_back({c.fd, short((loop.wantsInput(c) ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), loop.pollTimeout()) < 0 && errno != EINTR) {
            KLOG_ERROR("HyperDeck server: poll failed: {}", std::strerror(errno));
            break;
        }
        if (fds[0].revents)
            break;
        std::size_t i = 3;
        for (auto& c : loop.connections) {
            const short events = fds[i++].revents;
            if (!(events & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (loop.wantsInput(c))
                loop.read(c);
            else if (events & (POLLHUP | POLLERR))
                loop.peerGone(c);
        }
        if (fds[2].revents & POLLIN)
            loop.actionsDone();
        if (fds[1].revents & POLLIN)
            loop.accept(listenFd);
        loop.serve();
        loop.notifyChanges();
        for (auto& c : loop.connections)
            loop.write(c);
        loop.closeFinished();
    }
    loop.order.setSockets({});
    for (const auto& c : loop.connections)
        ::close(c.fd);
    ::close(listenFd);
    completions->close();
}
