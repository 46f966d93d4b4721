/*
 * Converts control-protocol datagrams to structures and back, and keeps the packet bookkeeping for
 * one side of a session. Incoming bytes go through parse, which checks the framing and splits a
 * reliable packet into commands whose payloads the read functions decode. Outgoing data runs the
 * other way, from the command builders to encode. These functions hold no state; ReliableLink
 * does, numbering what it sends, holding it until acknowledged and taking incoming packets only in
 * sequence. It sends nothing itself: its caller sends the bytes it returns.
 */
#include "SwitcherProtocol.h"

#include <algorithm>

namespace switcherwire {

namespace {

// Unchecked: the caller makes sure that at + 1 still lies inside the span.
uint16_t be16(std::span<const uint8_t> bytes, size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = uint8_t(value >> 8);
    out[at + 1] = uint8_t(value);
}

std::string text(std::span<const uint8_t> bytes)
{
    // A field filled to its last byte has no zero; the search then stops at the field's end, so a
    // four-letter short name is read whole.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return std::string(bytes.begin(), end);
}

void putText(std::vector<uint8_t>& out, size_t at, size_t size, const std::string& value)
{
    // Cuts at size bytes, not characters; a shorter value leaves the zeros the payload was created
    // with as padding.
    std::copy_n(value.begin(), std::min(size, value.size()), out.begin() + std::ptrdiff_t(at));
}

std::vector<uint8_t> headerBytes(const Header& header, size_t length)
{
    std::vector<uint8_t> out(length, 0);
    // A bare reliable packet of 12 bytes gives 0x01 << 11 | 12 = 0x080C; parse takes it apart with
    // the same shift and mask.
    put16(out, 0, uint16_t((header.flags & 0x1F) << 11 | (length & kMaxDatagram)));
    put16(out, 2, header.session);
    put16(out, 4, header.ackId);
    put16(out, 6, header.resendId);
    put16(out, 10, header.packetId);
    return out;
}

}  // namespace

std::optional<Datagram> parse(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    const uint16_t word = be16(bytes, 0);
    // Truncated or padded datagrams fail here, as does anything over 2047 bytes, which the 11-bit
    // length cannot express.
    if ((word & kMaxDatagram) != bytes.size())
        return std::nullopt;
    Datagram datagram;
    datagram.header.flags = uint8_t(word >> 11);
    datagram.header.session = be16(bytes, 2);
    datagram.header.ackId = be16(bytes, 4);
    datagram.header.resendId = be16(bytes, 6);
    datagram.header.packetId = be16(bytes, 10);
    const auto body = bytes.subspan(kHeaderSize);
    // Tested before kReliable because a hello's payload is not made of command blocks.
    if (datagram.header.flags & kHello) {
        if (body.size() < kHelloPayloadSize)
            return std::nullopt;
        datagram.hello.assign(body.begin(), body.begin() + kHelloPayloadSize);
        return datagram;
    }
    if (!(datagram.header.flags & kReliable))
        return datagram;
    for (size_t at = 0; at < body.size();) {
        if (body.size() - at < kCommandHeaderSize) {
            datagram.commandsCut = true;
            break;
        }
        const size_t length = be16(body, at);
        // A length under 8 must stop the loop: zero would never advance at. Comparing with the
        // remaining bytes by subtraction cannot wrap, since at is below body.size() here.
        if (length < kCommandHeaderSize || length > body.size() - at) {
            datagram.commandsCut = true;
            break;
        }
        Command command;
        // Two big-endian halves give the same value as fourCC: the bytes of "InCm" become
        // 0x496E436D.
        command.name = uint32_t(be16(body, at + 4)) << 16 | be16(body, at + 6);
        command.payload.assign(body.begin() + std::ptrdiff_t(at + kCommandHeaderSize),
                               body.begin() + std::ptrdiff_t(at + length));
        datagram.commands.push_back(std::move(command));
        at += length;
    }
    return datagram;
}

std::vector<uint8_t> encode(const Header& header, std::span<const Command> commands)
{
    size_t length = kHeaderSize;
    for (const Command& command : commands)
        length += kCommandHeaderSize + command.payload.size();
    // Checked before anything is written, so the 16-bit block lengths below cannot overflow. One
    // command with a 4-byte payload makes 12 + 8 + 4 = 24 bytes.
    if (length > kMaxDatagram)
        return {};
    std::vector<uint8_t> out = headerBytes(header, length);
    size_t at = kHeaderSize;
    for (const Command& command : commands) {
        put16(out, at, uint16_t(kCommandHeaderSize + command.payload.size()));
        put16(out, at + 4, uint16_t(command.name >> 16));
        put16(out, at + 6, uint16_t(command.name));
        std::copy(command.payload.begin(), command.payload.end(), out.begin() + std::ptrdiff_t(at + kCommandHeaderSize));
        at += kCommandHeaderSize + command.payload.size();
    }
    return out;
}

std::vector<uint8_t> encodeHello(const Header& header, uint8_t code)
{
    Header hello = header;
    hello.flags |= kHello;
    std::vector<uint8_t> out = headerBytes(hello, kHeaderSize + kHelloPayloadSize);
    if (code == kHelloConnect)
        put16(out, 8, kHelloConnectTag);
    out[kHeaderSize] = code;
    return out;
}

uint32_t portTypeCode(uint8_t type)
{
    // The cast is valid for each byte value because the enum has a fixed underlying type; types
    // without a case fall through to 0.
    switch (PortType(type)) {
    case PortType::External: return fourCC("extn");
    case PortType::Black: return fourCC("blak");
    case PortType::ColorBars: return fourCC("colb");
    case PortType::ColorGenerator: return fourCC("colg");
    case PortType::MediaPlayerFill: return fourCC("mpfl");
    case PortType::MediaPlayerKey: return fourCC("mpcu");
    case PortType::SuperSource: return fourCC("ssrc");
    case PortType::MixEffectOutput: return fourCC("meo ");
    case PortType::Auxiliary: return fourCC("aux ");
    case PortType::Mask: return fourCC("mask");
    }
    return 0;
}

std::optional<Version> readVersion(std::span<const uint8_t> payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    return Version{be16(payload, 0), be16(payload, 2)};
}

std::optional<std::string> readProductName(std::span<const uint8_t> payload)
{
    if (payload.size() < 44)
        return std::nullopt;
    return text(payload.first(44));
}

std::optional<uint8_t> readMixEffectCount(std::span<const uint8_t> payload)
{
    if (payload.empty())
        return std::nullopt;
    return payload[0];
}

std::optional<InputProperties> readInputProperties(std::span<const uint8_t> payload)
{
    if (payload.size() < 36)
        return std::nullopt;
    // Bytes 26-31 are skipped, and the bytes after the port type must be present although they are
    // not read.
    return InputProperties{be16(payload, 0), text(payload.subspan(2, 20)), text(payload.subspan(22, 4)), payload[32]};
}

std::optional<SourceOnBlock> readSourceOnBlock(std::span<const uint8_t> payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    return SourceOnBlock{payload[0], be16(payload, 2)};
}

std::optional<std::vector<Tally>> readTally(std::span<const uint8_t> payload)
{
    if (payload.size() < 2)
        return std::nullopt;
    const size_t count = be16(payload, 0);
    // The announced count is checked before the loop reads by it: two entries need 2 + 2 × 3 = 8
    // bytes. Bytes beyond the last entry are ignored.
    if (payload.size() - 2 < count * 3)
        return std::nullopt;
    std::vector<Tally> tally;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 2 + i * 3;
        tally.push_back({be16(payload, at), bool(payload[at + 2] & 1), bool(payload[at + 2] & 2)});
    }
    return tally;
}

std::optional<uint8_t> readBlock(std::span<const uint8_t> payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    return payload[0];
}

Command versionCommand(Version version)
{
    Command command{fourCC("_ver"), std::vector<uint8_t>(4)};
    put16(command.payload, 0, version.major);
    put16(command.payload, 2, version.minor);
    return command;
}

Command productNameCommand(const std::string& name)
{
    Command command{fourCC("_pin"), std::vector<uint8_t>(44)};
    // Writes at most 43 of the 44 bytes, so the name always ends with a zero. The input names
    // below may fill their fields completely.
    putText(command.payload, 0, 43, name);
    return command;
}

Command mixEffectCountCommand(uint8_t count)
{
    std::vector<uint8_t> topology(kTopologySize);
    topology[0] = count;
    return Command{fourCC("_top"), std::move(topology)};
}

Command inputPropertiesCommand(const InputProperties& input)
{
    Command command{fourCC("InPr"), std::vector<uint8_t>(36)};
    put16(command.payload, 0, input.id);
    putText(command.payload, 2, 20, input.longName);
    putText(command.payload, 22, 4, input.shortName);
    command.payload[32] = input.portType;
    return command;
}

Command sourceOnBlockCommand(uint32_t name, SourceOnBlock source)
{
    Command command{name, std::vector<uint8_t>(4)};
    command.payload[0] = source.block;
    put16(command.payload, 2, source.input);
    return command;
}

// A tally alone in its datagram can hold up to 675 inputs: 12 + 8 + 2 + 675 × 3 = 2047 bytes. With
// more, encode returns nothing.
Command tallyCommand(std::span<const Tally> tally)
{
    Command command{fourCC("TlSr"), std::vector<uint8_t>(2 + tally.size() * 3)};
    put16(command.payload, 0, uint16_t(tally.size()));
    for (size_t i = 0; i < tally.size(); ++i) {
        put16(command.payload, 2 + i * 3, tally[i].input);
        command.payload[4 + i * 3] = uint8_t((tally[i].program ? 1 : 0) | (tally[i].preview ? 2 : 0));
    }
    return command;
}

Command blockCommand(uint32_t name, uint8_t block)
{
    return Command{name, {block, 0, 0, 0}};
}

Command emptyCommand(uint32_t name)
{
    return Command{name, {}};
}

Command initCompleteCommand()
{
    // A block must carry a payload: readers take blocks while more than a header is left.
    return Command{fourCC("InCm"), std::vector<uint8_t>(4)};
}

uint16_t nextPacketId(uint16_t id)
{
    return uint16_t((id + 1) % (kMaxPacketId + 1));
}

bool isAfter(uint16_t a, uint16_t b)
{
    constexpr int kIds = kMaxPacketId + 1;
    // For 15-bit ids the added kIds keeps the sum positive. Across the wrap, 1 against 0x7FFE
    // gives distance 3 and counts as after; the reverse gives 32765, over half the range, and does
    // not.
    const int distance = (int(a) - int(b) + kIds) % kIds;
    return distance != 0 && distance < kIds / 2;
}

}  // namespace switcherwire

namespace switcherwire {

std::vector<uint8_t> ReliableLink::send(std::span<const Command> commands, Clock::time_point now)
{
    const uint16_t id = nextPacketId(lastId_);
    std::vector<uint8_t> bytes = encode(Header{kReliable, session_, 0, 0, id}, commands);
    if (bytes.empty())
        return bytes;
    // The id is used up only once encoding has succeeded; otherwise an oversized packet would
    // leave a gap the peer could never get filled.
    lastId_ = id;
    outstanding_.push_back({id, bytes, now});
    if (outstanding_.size() > kMaxOutstanding)
        outstanding_.pop_front();
    lastSent_ = now;
    return bytes;
}

ReliableLink::Arrival ReliableLink::receive(uint16_t packetId)
{
    // Only the direct successor moves lastReceived_. After 5, packet 6 is Next, 8 is a Gap and 5
    // is a Repeat.
    if (packetId == nextPacketId(lastReceived_)) {
        lastReceived_ = packetId;
        return Arrival::Next;
    }
    return isAfter(packetId, lastReceived_) ? Arrival::Gap : Arrival::Repeat;
}

std::vector<uint8_t> ReliableLink::ackBytes() const
{
    // Carries no kReliable flag, so it takes no packet id and is not itself kept for resending.
    return encode(Header{kAck, session_, lastReceived_, 0, 0});
}

std::vector<uint8_t> ReliableLink::resendRequestBytes() const
{
    return encode(Header{kRequestResend, session_, 0, nextPacketId(lastReceived_), 0});
}

void ReliableLink::acknowledged(uint16_t ackId)
{
    // Ids are queued in sending order, so the front is the oldest. With 4, 5 and 6 waiting, an
    // acknowledgement of 5 leaves 6; a late one for 3 removes nothing.
    while (!outstanding_.empty() && !isAfter(outstanding_.front().id, ackId))
        outstanding_.pop_front();
}

void ReliableLink::resendRequested(uint16_t packetId)
{
    for (Pending& pending : outstanding_) {
        // Matches packetId itself and later ids. Nothing is sent here: the clock's epoch as
        // sending time makes the packet overdue for the next call of due.
        if (!isAfter(packetId, pending.id))
            pending.sentAt = Clock::time_point{};
    }
}

std::vector<std::vector<uint8_t>> ReliableLink::due(Clock::time_point now, Clock::duration after)
{
    std::vector<std::vector<uint8_t>> out;
    for (Pending& pending : outstanding_) {
        if (now - pending.sentAt < after)
            continue;
        // The flags are the top five bits of byte 0, so kResent goes in as 0x04 << 3 = 0x20 and
        // 0x08 becomes 0x28. The length bits and the packet id stay as they were.
        pending.bytes[0] |= uint8_t(kResent << 3);
        pending.sentAt = now;
        out.push_back(pending.bytes);
    }
    if (!out.empty())
        lastSent_ = now;
    return out;
}

}  // namespace switcherwire
