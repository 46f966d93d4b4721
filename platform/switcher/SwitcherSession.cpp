/*
 * Runs a client session with one switcher over UDP on its own thread and keeps a copy of the state
 * the switcher reports. connect opens the socket, starts the thread and waits until the handshake
 * and state dump have succeeded or failed. The thread reads datagrams, applies their commands to
 * the copy and lets tick run the timers. Core's mutex guards the phase, the link and the copy,
 * which callers share with the thread; handlers run after it is released. Requests go out only
 * while connected and do not touch the copy, which follows the switcher's own reports.
 */
#include "SwitcherSession.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>

using namespace switcherwire;
using Clock = std::chrono::steady_clock;

namespace {

// The same values as the bmdSwitcherConnectToFailure constants, so 'cfnr' is 0x63666E72 here too.
constexpr uint32_t kNoAnswer = fourCC("cfnr");
constexpr uint32_t kIncompatible = fourCC("cfif");
constexpr uint32_t kCorrupt = fourCC("cfcd");
constexpr uint32_t kStateFailed = fourCC("cfss");
constexpr uint32_t kStateTimedOut = fourCC("cfst");
// The longest wait in poll, so the timers are checked about every 20 ms even when nothing arrives.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Datagrams read per pass: a peer sending faster than we read still leaves the timers and the
// events their turn after each handful.
constexpr int kDatagramsPerPass = 64;

}  // namespace

// Owned jointly by the session and its thread, so it outlives the session object when the thread
// has to be detached. The descriptors close with the last owner.
struct SwitcherSession::Core {
    // Moves forward only, from Handshake to Dump to Connected; Ended can follow each of them and
    // is final.
    enum class Phase { Handshake, Dump, Connected, Ended };

    int fd = -1;
    // An eventfd that close() writes to, so that poll returns at once.
    int wake = -1;
    Timing timing;
    mutable std::mutex mutex;
    std::condition_variable phaseChanged;
    Phase phase = Phase::Handshake;
    uint32_t failure = 0;
    bool closed = false;
    uint16_t helloSession = 0;
    ReliableLink link;
    Clock::time_point started, dumpStarted, lastHeard, lastHello;
    Handlers handlers;
    bool haveVersion = false;
    bool haveProductName = false;
    std::string productName;
    // Stays -1 until "_top" arrives, which tells a missing count from a switcher reporting zero
    // blocks.
    int mixEffectBlocks = -1;
    // Input ids in the order first reported, which the map, sorted by id, does not keep. Each id
    // here has an entry in inputs.
    std::vector<uint16_t> order;
    std::map<uint16_t, Input> inputs;
    std::optional<uint16_t> preview;

    using Events = std::vector<std::function<void()>>;

    ~Core()
    {
        if (fd >= 0)
            ::close(fd);
        if (wake >= 0)
            ::close(wake);
    }

    void sendBytes(const std::vector<uint8_t>& bytes) const
    {
        // A failed send is treated like a datagram lost on the way: reliable packets stay in the
        // link and are resent. MSG_DONTWAIT keeps a full socket buffer from blocking while the
        // mutex is held.
        if (!bytes.empty())
            (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    }

    // Caller holds the mutex.
    void end(uint32_t reason)
    {
        // The first reason stands; later calls change nothing.
        if (phase == Phase::Ended)
            return;
        failure = reason;
        phase = Phase::Ended;
        phaseChanged.notify_all();
    }

    void run()
    {
        // One byte more than the largest valid datagram: an oversized one is cut to 2048 bytes,
        // which its length field cannot match, so parse refuses it.
        std::vector<uint8_t> buffer(2048);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            (void)::poll(fds, 2, int(kPollInterval.count()));
            Events events;
            {
                std::lock_guard lock(mutex);
                if (closed)
                    return;
                for (int taken = 0; taken < kDatagramsPerPass;) {
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        break;  // drained, or an ICMP error of an unanswered send
                    ++taken;
                    receive(std::span<const uint8_t>(buffer.data(), size_t(n)), events);
                }
                tick(Clock::now(), events);
            }
            // Called without the mutex, because a handler may call the session's own methods,
            // which lock it. The events hold copies of the handlers, so one collected before
            // setHandlers still calls the old handler.
            for (const auto& event : events)
                event();
            std::lock_guard lock(mutex);
            // Checked after the events so that the disconnected handler still runs before the
            // thread ends.
            if (phase == Phase::Ended || closed)
                return;
        }
    }

    // Caller holds the mutex.
    void tick(Clock::time_point now, Events& events)
    {
        switch (phase) {
        case Phase::Handshake:
            if (now - started >= timing.noAnswer) {
                end(kNoAnswer);
            } else if (now - lastHello >= timing.helloInterval) {
                // Each repeated hello carries the same session number, so a late answer to an
                // earlier one is still accepted.
                sendBytes(encodeHello(Header{0, helloSession, 0, 0, 0}, kHelloConnect));
                lastHello = now;
            }
            return;
        case Phase::Dump:
            // Counted from the switcher's first hello answer; arriving packets do not extend it.
            if (now - dumpStarted >= timing.stateDump) {
                end(kStateTimedOut);
                return;
            }
            break;
        case Phase::Connected:
            if (now - lastHeard >= timing.silence) {
                // Losing an established session is not a failure to connect, hence reason 0.
                end(0);
                if (handlers.disconnected)
                    events.push_back(handlers.disconnected);
                return;
            }
            // Waiting packets are already being resent and call for an answer, so a keep-alive
            // goes out only when none are left. It is itself reliable, and its acknowledgement
            // renews lastHeard.
            if (link.outstanding() == 0 && now - link.lastSent() >= timing.keepAlive)
                sendBytes(link.send({}, now));
            break;
        case Phase::Ended:
            return;
        }
        for (const auto& bytes : link.due(now, timing.resendAfter))
            sendBytes(bytes);
    }

    // Caller holds the mutex.
    void receive(std::span<const uint8_t> bytes, Events& events)
    {
        const auto datagram = parse(bytes);
        if (!datagram || phase == Phase::Ended)
            return;
        const Header& header = datagram->header;
        if (header.flags & kHello) {
            // Reading hello[0] is valid because parse refuses a hello with fewer than eight bytes.
            if (header.session != helloSession || datagram->hello[0] != kHelloAccepted)
                return;
            // The answer, perhaps again because our acknowledgement was lost.
            sendBytes(encode(Header{kAck, helloSession, 0, 0, 0}));
            // A repeated answer is only acknowledged again; it must not restart the dump's time
            // limit.
            if (phase == Phase::Handshake) {
                phase = Phase::Dump;
                dumpStarted = lastHeard = Clock::now();
            }
            return;
        }
        if (phase == Phase::Handshake)
            return;
        // Packet 1 brings the session id the switcher assigned; until then 0 means none. A packet
        // that overtakes it is dropped below, unacknowledged, and has to come again.
        if (phase == Phase::Dump && link.session() == 0 && (header.flags & kReliable) && header.packetId == 1)
            link.setSession(header.session);
        if (header.session != link.session() || link.session() == 0)
            return;
        lastHeard = Clock::now();
        if (header.flags & kAck)
            link.acknowledged(header.ackId);
        if (header.flags & kRequestResend)
            link.resendRequested(header.resendId);
        if (!(header.flags & kReliable))
            return;
        // Only a packet in sequence has its commands applied. If 7 arrives after 5, it is dropped
        // and 6 is asked for; a repeat is acknowledged again without being applied twice.
        switch (link.receive(header.packetId)) {
        case ReliableLink::Arrival::Gap:
            sendBytes(link.resendRequestBytes());
            return;
        case ReliableLink::Arrival::Repeat:
            sendBytes(link.ackBytes());
            return;
        case ReliableLink::Arrival::Next:
            sendBytes(link.ackBytes());
            break;
        }
        for (const Command& command : datagram->commands) {
            apply(command, events);
            if (phase == Phase::Ended)
                return;
        }
    }

    // Caller holds the mutex. A malformed command ends the attempt while the state is read and is
    // skipped afterwards.
    void apply(const Command& command, Events& events)
    {
        // Taken once, before a command changes the phase.
        const bool dump = phase == Phase::Dump;
        const auto malformed = [&] {
            if (dump)
                end(kCorrupt);
        };
        switch (command.name) {
        case fourCC("_ver"):
            if (const auto version = readVersion(command.payload)) {
                haveVersion = true;
                if (version->major != kProtocolMajor)
                    end(kIncompatible);
            } else {
                malformed();
            }
            return;
        case fourCC("_pin"):
            if (const auto name = readProductName(command.payload)) {
                productName = *name;
                haveProductName = true;
            } else {
                malformed();
            }
            return;
        case fourCC("_top"):
            if (const auto count = readMixEffectCount(command.payload))
                mixEffectBlocks = *count;
            else
                malformed();
            return;
        case fourCC("InPr"):
            if (const auto properties = readInputProperties(command.payload)) {
                // A later report replaces the properties but keeps the input's place in the order
                // and its tally.
                if (!inputs.contains(properties->id))
                    order.push_back(properties->id);
                inputs[properties->id].properties = *properties;
            } else {
                malformed();
            }
            return;
        case fourCC("PrvI"):
            if (const auto source = readSourceOnBlock(command.payload)) {
                if (source->block == 0)
                    preview = source->input;
            } else {
                malformed();
            }
            return;
        case fourCC("TlSr"):
            if (const auto tally = readTally(command.payload)) {
                for (const Tally& entry : *tally) {
                    const auto it = inputs.find(entry.input);
                    // Inputs no "InPr" has named are skipped rather than created, so inputs holds
                    // no entry without an id in order.
                    if (it == inputs.end())
                        continue;
                    const bool changed = it->second.program != entry.program;
                    it->second.program = entry.program;
                    it->second.preview = entry.preview;
                    // Nothing is raised during the dump, since connect has not returned yet. An
                    // input on program in the dump raises its first event when a later tally
                    // clears that bit. Preview changes raise none.
                    if (changed && !dump && handlers.programTallyChanged)
                        events.push_back([handler = handlers.programTallyChanged, id = entry.input] { handler(id); });
                }
            } else {
                malformed();
            }
            return;
        case fourCC("InCm"):
            if (!dump)
                return;
            // The dump must have brought a version, a product name and a block count, even zero;
            // inputs and a preview source are not required.
            if (!haveVersion || !haveProductName || mixEffectBlocks < 0) {
                end(kStateFailed);
                return;
            }
            phase = Phase::Connected;
            phaseChanged.notify_all();
            return;
        default:
            return;  // what we do not follow ("PrgI" included: tally says what is on program)
        }
    }

    // Runs on the caller's thread and locks because ReliableLink is not thread-safe. Outside
    // Connected the command is dropped without notice.
    void send(const Command& command)
    {
        std::lock_guard lock(mutex);
        if (phase == Phase::Connected)
            sendBytes(link.send(std::span<const Command>(&command, 1), Clock::now()));
    }
};

SwitcherSession::SwitcherSession(std::shared_ptr<Core> core) : core_(std::move(core))
{
    // Captures the Core rather than this, so the loop never touches the session object.
    thread_ = std::thread([core = core_] { core->run(); });
}

std::shared_ptr<SwitcherSession> SwitcherSession::connect(const std::string& host, uint16_t port, const Timing& timing,
                                                          uint32_t* failure)
{
    *failure = kNoAnswer;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Takes dotted IPv4 only. A host name is not resolved and fails as 'cfnr', the reason set
    // above for each early return.
    if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
        return nullptr;
    auto core = std::make_shared<Core>();
    core->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    core->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A connected socket: the system drops datagrams of any other host or port.
    if (core->fd < 0 || core->wake < 0 || ::connect(core->fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return nullptr;
    core->timing = timing;
    // Ranges from 1 to 0x7FFF, never 0.
    core->helloSession = uint16_t(std::random_device()() % 0x7FFF + 1);
    core->started = Clock::now();
    // Dated back one interval so that the first tick sends a hello straight away.
    core->lastHello = core->started - timing.helloInterval;
    // Starts the thread, so the fields it reads without waiting for connect must be set before
    // this.
    auto session = std::make_shared<SwitcherSession>(core);
    std::unique_lock lock(core->mutex);
    // Needs no timeout of its own: the limits in tick end the handshake and the dump. The
    // condition is tested before waiting, so a change that came earlier is not missed.
    core->phaseChanged.wait(lock, [&] { return core->phase == Core::Phase::Connected || core->phase == Core::Phase::Ended; });
    if (core->phase == Core::Phase::Connected) {
        *failure = 0;
        return session;
    }
    *failure = core->failure;
    // close locks this mutex again and joins a thread that needs it, so holding it here would
    // deadlock.
    lock.unlock();
    session->close();
    return nullptr;
}

SwitcherSession::~SwitcherSession()
{
    close();
}

// Replaces both handlers together. Changes applied before this call raise no event later, so they
// have to be read from the state.
void SwitcherSession::setHandlers(Handlers handlers)
{
    std::lock_guard lock(core_->mutex);
    core_->handlers = std::move(handlers);
}

void SwitcherSession::close()
{
    {
        std::lock_guard lock(core_->mutex);
        core_->closed = true;
        // Also releases whatever the handlers captured.
        core_->handlers = {};
    }
    const uint64_t one = 1;
    (void)::write(core_->wake, &one, sizeof one);
    if (!thread_.joinable())
        return;
    // A thread cannot join itself, so a close from within a handler detaches it. The loop then
    // sees closed and returns, with its own reference keeping the Core alive. Called from another
    // thread, close returns only after the last handler has finished.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

std::string SwitcherSession::productName() const
{
    std::lock_guard lock(core_->mutex);
    return core_->productName;
}

int SwitcherSession::mixEffectBlocks() const
{
    std::lock_guard lock(core_->mutex);
    return core_->mixEffectBlocks;
}

std::vector<SwitcherSession::Input> SwitcherSession::inputs() const
{
    std::lock_guard lock(core_->mutex);
    std::vector<Input> out;
    for (const uint16_t id : core_->order)
        out.push_back(core_->inputs.at(id));
    return out;
}

std::optional<SwitcherSession::Input> SwitcherSession::input(uint16_t id) const
{
    std::lock_guard lock(core_->mutex);
    const auto it = core_->inputs.find(id);
    return it == core_->inputs.end() ? std::nullopt : std::optional<Input>(it->second);
}

std::optional<uint16_t> SwitcherSession::previewInput() const
{
    std::lock_guard lock(core_->mutex);
    return core_->preview;
}

// previewInput keeps giving the old input until the switcher reports the change with "PrvI".
void SwitcherSession::setPreviewInput(uint16_t input)
{
    core_->send(sourceOnBlockCommand(fourCC("CPvI"), SourceOnBlock{0, input}));
}

void SwitcherSession::performCut()
{
    core_->send(blockCommand(fourCC("DCut"), 0));
}

void SwitcherSession::performAuto()
{
    core_->send(blockCommand(fourCC("DAut"), 0));
}
