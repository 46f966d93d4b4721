/*
 * Plays the switcher's end of the protocol over one loopback UDP socket. A thread started by the
 * constructor reads datagrams, answers the hello, sends the state dump once that answer is
 * acknowledged, then applies the client's commands and resends what stays unacknowledged. The
 * tests' calls and this thread share the session and the program state under one mutex; the
 * private helpers take no lock and rely on their caller holding it.
 */
#include "SimulatedSwitcher.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace switcherwire;
using Clock = std::chrono::steady_clock;

namespace {

// Paces both the repeated answer to a hello and the resends of reliable packets.
constexpr auto kResendAfter = std::chrono::milliseconds(200);
constexpr auto kKeepAlive = std::chrono::milliseconds(500);

}  // namespace

const std::vector<InputProperties>& SimulatedSwitcher::inputs()
{
    // The dump and the tally follow this order, and CorruptData damages the first entry.
    static const std::vector<InputProperties> list = {
        {1, "Camera 1", "CAM1", uint8_t(PortType::External)},
        {2, "Camera 2", "CAM2", uint8_t(PortType::External)},
        {3, "Camera 3", "CAM3", uint8_t(PortType::External)},
        {4, "Camera 4", "CAM4", uint8_t(PortType::External)},
        {1000, "Color Bars", "BARS", uint8_t(PortType::ColorBars)},
        {3010, "Media Player 1", "MP1", uint8_t(PortType::MediaPlayerFill)},
    };
    return list;
}

SimulatedSwitcher::SimulatedSwitcher()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    // Room for the acknowledgements a flood draws (flood()): the client's own packets among
    // them still arrive.
    const int receiveBuffer = 4 << 20;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The zeroed address asks for port 0, for which the system picks a free port; getsockname()
    // then tells which one.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) == 0)
        port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { run(); });
}

SimulatedSwitcher::~SimulatedSwitcher()
{
    // run() sees the flag after its poll of at most 10 ms. Joining comes before closing, so the
    // thread does not use a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::string SimulatedSwitcher::address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

void SimulatedSwitcher::setLossEvery(int n)
{
    std::lock_guard lock(mutex_);
    lossEvery_ = n;
}

// Going silent forgets the handshake, so a client needs a new hello once the switcher is back.
// run() keeps reading and recording the client's packets meanwhile.
void SimulatedSwitcher::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
    if (silent)
        connected_ = answered_ = false;
}

void SimulatedSwitcher::setFault(Fault fault)
{
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

// From program 1 and preview 2, taking 3 gives program 3 and preview 1: the former preview is
// lost, unlike in swap(). With no client connected the change waits for the next dump.
void SimulatedSwitcher::takeToProgram(uint16_t input)
{
    std::lock_guard lock(mutex_);
    preview_ = program_;
    program_ = input;
    if (connected_)
        sendState();
}

uint16_t SimulatedSwitcher::program() const
{
    std::lock_guard lock(mutex_);
    return program_;
}

uint16_t SimulatedSwitcher::preview() const
{
    std::lock_guard lock(mutex_);
    return preview_;
}

std::vector<std::string> SimulatedSwitcher::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

int SimulatedSwitcher::sessions() const
{
    std::lock_guard lock(mutex_);
    return sessions_;
}

std::vector<Clock::time_point> SimulatedSwitcher::clientPackets() const
{
    std::lock_guard lock(mutex_);
    return clientPackets_;
}

// Copies the datagram and the client's address under the lock but sends without it, so run() can
// go on receiving. A client must have said hello before, or there is no address to send to. The
// datagrams bypass sendRaw(), so the loss setting does not thin them.
long SimulatedSwitcher::flood(int threads, std::chrono::milliseconds duration)
{
    std::vector<uint8_t> datagram;
    sockaddr_in to{};
    {
        std::lock_guard lock(mutex_);
        datagram = encodeHello(Header{0, helloSession_, 0, 0, 0}, kHelloAccepted);
        to = client_;
    }
    const auto end = Clock::now() + duration;
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < threads; ++i)
        senders.emplace_back([&] {
            // Each thread counts for itself and adds its sum once at the end; a failed send counts
            // as 0.
            long mine = 0;
            while (Clock::now() < end)
                mine += ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
            sent += mine;
        });
    for (auto& sender : senders)
        sender.join();
    return sent;
}

void SimulatedSwitcher::run()
{
    std::vector<uint8_t> buffer(2048);
    while (!stop_) {
        // The 10 ms limit gets the timers below and stop_ looked at even when nothing arrives.
        pollfd fds{fd_, POLLIN, 0};
        (void)::poll(&fds, 1, 10);
        std::lock_guard lock(mutex_);
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0)
                break;
            // With lossEvery_ at 3, the datagrams 3, 6, 9 and so on vanish here as if the network
            // had lost them.
            if (lossEvery_ > 0 && ++received_ % lossEvery_ == 0)
                continue;
            const auto datagram = parse(std::span<const uint8_t>(buffer.data(), size_t(n)));
            if (!datagram)
                continue;
            // Recorded ahead of the silence check, so a test can see the client's resends while
            // nothing answers them.
            if (datagram->header.flags & kReliable)
                clientPackets_.push_back(Clock::now());
            if (!silent_)
                handle(*datagram, from);
        }
        if (silent_)
            continue;
        const auto now = Clock::now();
        // The answer to a hello is not among the packets link_ keeps, so its resend is timed here
        // until the acknowledgement clears answered_.
        if (answered_ && now - answeredAt_ >= kResendAfter) {
            sendRaw(encodeHello(Header{0, helloSession_, 0, 0, 0}, kHelloAccepted));
            answeredAt_ = now;
        }
        if (!connected_)
            continue;
        for (const auto& bytes : link_.due(now, kResendAfter))
            sendRaw(bytes);
        // An empty reliable packet, sent only on an idle link; while a packet is outstanding its
        // resends keep the link in use.
        if (link_.outstanding() == 0 && now - link_.lastSent() >= kKeepAlive)
            sendReliable({});
    }
}

void SimulatedSwitcher::handle(const Datagram& datagram, const sockaddr_in& from)
{
    const Header& header = datagram.header;
    if (header.flags & kHello) {
        if (datagram.hello[0] != kHelloConnect)
            return;
        // A new client, or the same one again after a loss of our answer.
        if (header.session != helloSession_ || connected_) {
            // A client repeating its hello before the handshake completes skips this and keeps its
            // session number. A hello on a connected session starts over with the next one; the
            // first is 0x8001.
            helloSession_ = header.session;
            ++nextSession_;
            connected_ = false;
        }
        client_ = from;
        answered_ = true;
        answeredAt_ = Clock::now();
        // Packet ids and unacknowledged packets of an earlier session must not carry over into the
        // new one.
        link_ = ReliableLink();
        link_.setSession(nextSession_);
        sendRaw(encodeHello(Header{0, helloSession_, 0, 0, 0}, kHelloAccepted));
        return;
    }
    // This acknowledgement still carries the session id the client chose; the dump is the first to
    // use the switcher's own.
    if (answered_ && header.session == helloSession_ && (header.flags & kAck)) {
        answered_ = false;
        connected_ = true;
        ++sessions_;
        std::vector<Command> head;
        head.push_back(versionCommand({uint16_t(fault_ == Fault::WrongVersion ? 1 : kProtocolMajor), 30}));
        if (fault_ != Fault::NoProductName)
            head.push_back(productNameCommand("Simulated Switcher 4K"));
        head.push_back(mixEffectCountCommand(fault_ == Fault::NoMixEffectBlock ? 0 : 1));
        sendReliable(head);
        std::vector<Command> properties;
        for (const InputProperties& input : inputs())
            properties.push_back(inputPropertiesCommand(input));
        // Ten bytes are too few for an input's properties, so the client's reader refuses them.
        if (fault_ == Fault::CorruptData)
            properties.front().payload.resize(10);
        sendReliable(properties);
        sendState();
        if (fault_ != Fault::IncompleteDump)
            sendReliable({initCompleteCommand()});
        return;
    }
    if (!connected_ || header.session != link_.session())
        return;
    // One datagram can acknowledge, request a resend and bring commands, so the flags are tested
    // one after the other.
    if (header.flags & kAck)
        link_.acknowledged(header.ackId);
    if (header.flags & kRequestResend)
        link_.resendRequested(header.resendId);
    if (!(header.flags & kReliable))
        return;
    // Commands are applied for Next alone: after a gap they wait for the resend, and a repeated
    // cut does not swap twice. A repeat is acknowledged again because the first acknowledgement
    // may have been lost.
    switch (link_.receive(header.packetId)) {
    case ReliableLink::Arrival::Gap:
        sendRaw(link_.resendRequestBytes());
        return;
    case ReliableLink::Arrival::Repeat:
        sendRaw(link_.ackBytes());
        return;
    case ReliableLink::Arrival::Next:
        sendRaw(link_.ackBytes());
        for (const Command& command : datagram.commands)
            apply(command);
        return;
    }
}

void SimulatedSwitcher::apply(const Command& command)
{
    if (command.name == fourCC("CPvI")) {
        if (const auto source = readSourceOnBlock(command.payload)) {
            commands_.push_back("CPvI " + std::to_string(source->input));
            preview_ = source->input;
            sendState();
        }
    } else if (command.name == fourCC("DCut") || command.name == fourCC("DAut")) {
        commands_.push_back(command.name == fourCC("DCut") ? "DCut" : "DAut");
        swap();
    }
}

void SimulatedSwitcher::swap()
{
    std::swap(program_, preview_);
    sendState();
}

// Program, preview and tally travel in one packet, so the client gets them together. An input on
// both program and preview has both flags set.
void SimulatedSwitcher::sendState()
{
    std::vector<Tally> tally;
    for (const InputProperties& input : inputs())
        tally.push_back({input.id, input.id == program_, input.id == preview_});
    sendReliable({sourceOnBlockCommand(fourCC("PrgI"), {0, program_}), sourceOnBlockCommand(fourCC("PrvI"), {0, preview_}),
                  tallyCommand(tally)});
}

// The link keeps the packet until it is acknowledged, so one that sendRaw() drops goes out again
// through due().
void SimulatedSwitcher::sendReliable(const std::vector<Command>& commands)
{
    sendRaw(link_.send(commands, Clock::now()));
}

void SimulatedSwitcher::sendRaw(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || (lossEvery_ > 0 && ++sent_ % lossEvery_ == 0))
        return;
    (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
}
