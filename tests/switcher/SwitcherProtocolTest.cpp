/*
 * Checks the wire format and the reliable link in memory, without a socket. Encoded datagrams go
 * through parse() and have to come back as written, damaged ones have to be dropped or cut, and
 * the link is driven with chosen packet ids and times instead of by waiting.
 */
#include "SwitcherProtocol.h"

#include <gtest/gtest.h>

using namespace switcherwire;

namespace {

using Bytes = std::vector<uint8_t>;

// Packet id 7 is what the round trip below expects to read back.
Bytes reliable(const std::vector<Command>& commands)
{
    return encode(Header{kReliable, 0x8001, 0, 0, 7}, commands);
}

}  // namespace

TEST(SwitcherProtocol, GoodDatagramsReadBackAsWritten)
{
    // The header goes in with no flags: encodeHello() sets kHello itself.
    const auto hello = parse(encodeHello(Header{0, 0x1234, 0, 0, 0}, kHelloConnect));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->header.flags, kHello);
    EXPECT_EQ(hello->header.session, 0x1234);
    EXPECT_EQ(hello->hello, Bytes({kHelloConnect, 0, 0, 0, 0, 0, 0, 0}));
    // Bytes 8-9 of the client's hello as switchers are greeted; zero in their answer.
    const Bytes connect = encodeHello(Header{0, 0x53AB, 0, 0, 0}, kHelloConnect);
    // 0x14 is the length, 20: twelve header bytes and eight of payload. The session 0x53AB follows
    // with its high byte first.
    EXPECT_EQ(Bytes(connect.begin(), connect.begin() + 12),
              Bytes({0x10, 0x14, 0x53, 0xAB, 0, 0, 0, 0, 0x00, 0x3A, 0, 0}));
    const Bytes accepted = encodeHello(Header{0, 0x53AB, 0, 0, 0}, kHelloAccepted);
    EXPECT_EQ(accepted[8], 0);
    EXPECT_EQ(accepted[9], 0);

    // Two flags in one header, with the highest packet id in one of its fields, all have to come
    // back unchanged.
    const Header ack{kAck | kRequestResend, 0x8001, 0x7FFF, 42, 0};
    const auto parsedAck = parse(encode(ack));
    ASSERT_TRUE(parsedAck);
    EXPECT_EQ(parsedAck->header, ack);
    EXPECT_TRUE(parsedAck->commands.empty());

    const std::vector<Command> commands = {productNameCommand("Studio"), sourceOnBlockCommand(fourCC("PrgI"), {0, 3010}),
                                           initCompleteCommand()};
    const auto packet = parse(reliable(commands));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header.packetId, 7);
    EXPECT_EQ(packet->commands, commands);
    EXPECT_FALSE(packet->commandsCut);
}

TEST(SwitcherProtocol, MalformedDatagramsAreDroppedOrCutAtTheBadBlock)
{
    const Bytes good = reliable({mixEffectCountCommand(1), initCompleteCommand()});
    Bytes longer = good;
    longer.push_back(0);
    Bytes blockTooLong = good;
    // The index passes the 12-byte datagram header, the first block's 8-byte header and its
    // payload, then takes the low byte of the second block's length.
    blockTooLong[12 + 8 + kTopologySize + 1] = 0xFF;  // the second block's length runs past the end
    Bytes blockTooShort = good;
    blockTooShort[12 + 8 + kTopologySize + 1] = 4;  // shorter than a block header
    Bytes helloCut = encodeHello(Header{}, kHelloConnect);
    // The length field is lowered to match the 16 bytes left, so the missing payload is the only
    // thing wrong.
    helloCut.resize(16);
    helloCut[1] = 16;
    struct Case {
        const char* what;
        Bytes bytes;
        bool dropped;
        size_t commands;
    };
    // A wrong overall length or a damaged hello loses the whole datagram; a bad block loses itself
    // and what follows, so the one block before it still counts.
    const std::vector<Case> cases = {
        {"empty", {}, true, 0},
        {"short of a header", Bytes(good.begin(), good.begin() + 11), true, 0},
        {"length field past the end", Bytes(good.begin(), good.end() - 1), true, 0},
        {"length field short of the end", longer, true, 0},
        {"hello without its payload", helloCut, true, 0},
        {"block running past the end", blockTooLong, false, 1},
        {"block shorter than its header", blockTooShort, false, 1},
        {"unknown block skipped by length", reliable({emptyCommand(fourCC("Zzzz")), mixEffectCountCommand(2)}), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto datagram = parse(c.bytes);
        ASSERT_EQ(!datagram, c.dropped);
        if (datagram) {
            EXPECT_EQ(datagram->commands.size(), c.commands);
            // The text is compared through std::string, as two plain pointers would compare
            // addresses. Only the case with the unknown block consists of whole blocks, so only
            // there nothing is cut.
            EXPECT_EQ(datagram->commandsCut, c.what != std::string("unknown block skipped by length"));
        }
    }
    // The count after the unknown block is still readable, so the skip landed exactly on the next
    // block.
    EXPECT_EQ(readMixEffectCount(parse(cases.back().bytes)->commands[1].payload), 2);
}

TEST(SwitcherProtocol, CommandPayloadsReadBackAndShortOnesAreRefused)
{
    const InputProperties camera{3010, "Media Player 1", "MP1", uint8_t(PortType::MediaPlayerFill)};
    EXPECT_EQ(readInputProperties(inputPropertiesCommand(camera).payload), camera);
    EXPECT_EQ(readProductName(productNameCommand("Studio 4K").payload), "Studio 4K");
    const auto version = readVersion(versionCommand({2, 30}).payload);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 2);
    EXPECT_EQ(version->minor, 30);
    const std::vector<Tally> tally = {{1, true, false}, {2, false, true}, {3, true, true}};
    EXPECT_EQ(readTally(tallyCommand(tally).payload), tally);
    EXPECT_EQ(readBlock(blockCommand(fourCC("DCut"), 0).payload), 0);

    // A long name filling its field is cut at the field; a zero byte ends it earlier.
    auto full = inputPropertiesCommand({1, std::string(30, 'x'), "ABCDEFG", 0});
    // Thirty characters are cut to the 20 of the long name's field, and seven to the 4 of the
    // short name's.
    EXPECT_EQ(readInputProperties(full.payload)->longName, std::string(20, 'x'));
    EXPECT_EQ(readInputProperties(full.payload)->shortName, "ABCD");
    // The long name starts at byte 2, after the id, so a zero at byte 5 leaves three characters.
    full.payload[5] = 0;
    EXPECT_EQ(readInputProperties(full.payload)->longName, "xxx");

    auto tallyOverrun = tallyCommand(tally);
    tallyOverrun.payload[1] = 4;  // four entries announced, three present
    EXPECT_FALSE(readTally(tallyOverrun.payload));
    // Payloads too short for their reader give no value at all, not a partly filled one.
    EXPECT_FALSE(readVersion(Bytes(3)));
    EXPECT_FALSE(readProductName(Bytes(43)));
    EXPECT_FALSE(readMixEffectCount({}));
    EXPECT_FALSE(readInputProperties(Bytes(35)));
    EXPECT_FALSE(readSourceOnBlock(Bytes(3)));
    EXPECT_FALSE(readTally(Bytes(1)));
    EXPECT_FALSE(readBlock(Bytes(2)));

    EXPECT_EQ(portTypeCode(uint8_t(PortType::External)), fourCC("extn"));
    EXPECT_EQ(portTypeCode(uint8_t(PortType::MediaPlayerFill)), fourCC("mpfl"));
    // A port type without a code gives 0.
    EXPECT_EQ(portTypeCode(77), 0u);
    // The first character lands in the highest byte: "s" is 0x73.
    EXPECT_EQ(fourCC("sedi"), 0x73656469u);
}

// The payload alone fills kMaxDatagram, leaving no room for the headers. encode() answers with no
// bytes, which the simulator's sendRaw() takes as nothing to send.
TEST(SwitcherProtocol, OversizedPacketsAreNotWritten)
{
    EXPECT_TRUE(encode(Header{kReliable}, std::vector<Command>{Command{fourCC("Big!"), Bytes(kMaxDatagram)}}).empty());
}

TEST(SwitcherReliableLink, TakesPacketsInOrderAndAsksForGaps)
{
    ReliableLink link;
    EXPECT_EQ(link.receive(1), ReliableLink::Arrival::Next);
    // Packet 3 is not taken while 2 is missing: the link asks for 2, and after 2 arrives it
    // acknowledges 2, not 3.
    EXPECT_EQ(link.receive(3), ReliableLink::Arrival::Gap);
    EXPECT_EQ(parse(link.resendRequestBytes())->header.resendId, 2);
    EXPECT_EQ(link.receive(1), ReliableLink::Arrival::Repeat);
    EXPECT_EQ(link.receive(2), ReliableLink::Arrival::Next);
    EXPECT_EQ(parse(link.ackBytes())->header.ackId, 2);

    // Ids are 15 bits: the highest is followed by 0, and order holds across the wrap.
    EXPECT_EQ(nextPacketId(kMaxPacketId), 0);
    EXPECT_EQ(nextPacketId(0), 1);
    EXPECT_TRUE(isAfter(0, kMaxPacketId));
    EXPECT_TRUE(isAfter(1, kMaxPacketId));
    EXPECT_FALSE(isAfter(kMaxPacketId, 0));
    EXPECT_FALSE(isAfter(5, 5));
    // An id counts as later when it is less than half the range of 0x8000 ahead: 0x3FFF is after
    // 0, 0x4000 no longer is.
    EXPECT_TRUE(isAfter(0x4000 - 1, 0));
    EXPECT_FALSE(isAfter(0x4000, 0));

    // A link sending and taking packets across the wrap.
    ReliableLink sender, receiver;
    std::vector<uint16_t> ids;
    // Ids start at 1, so the step kMaxPacketId - 1 sends the highest id and the last two steps
    // send 0 and 1. Only the ids at both ends are kept for the comparison.
    for (int i = 0; i < kMaxPacketId + 2; ++i) {
        const auto packet = parse(sender.send({}, ReliableLink::Clock::now()));
        ASSERT_TRUE(packet);
        sender.acknowledged(packet->header.packetId);
        if (i < 2 || i >= kMaxPacketId - 1)
            ids.push_back(packet->header.packetId);
        ASSERT_EQ(receiver.receive(packet->header.packetId), ReliableLink::Arrival::Next) << i;
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, kMaxPacketId, 0, 1}));
    EXPECT_EQ(sender.outstanding(), 0u);
}

TEST(SwitcherReliableLink, ResendsWhatStaysUnacknowledged)
{
    using namespace std::chrono_literals;
    ReliableLink link;
    link.setSession(0x8003);
    const auto start = ReliableLink::Clock::now();
    // These get the ids 1, 2 and 3, all sent at the same moment.
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(link.send({}, start).empty());
    EXPECT_TRUE(link.due(start + 100ms, 200ms).empty());
    link.acknowledged(1);
    // With 1 acknowledged, 2 and 3 are due after 250 ms. Resending restarts their interval, so at
    // 300 ms, 50 ms later, nothing is due.
    const auto due = link.due(start + 250ms, 200ms);
    ASSERT_EQ(due.size(), 2u);
    const auto resent = parse(due[0]);
    EXPECT_EQ(resent->header.packetId, 2);
    EXPECT_EQ(resent->header.session, 0x8003);
    EXPECT_TRUE(resent->header.flags & kResent);
    EXPECT_TRUE(link.due(start + 300ms, 200ms).empty());
    // A request makes packet 3 due at once, without waiting for the interval to pass.
    link.resendRequested(3);
    EXPECT_EQ(link.due(start + 300ms, 200ms).size(), 1u);
    // Acknowledging 3 covers 2 as well, so nothing stays outstanding.
    link.acknowledged(3);
    EXPECT_EQ(link.outstanding(), 0u);
}
