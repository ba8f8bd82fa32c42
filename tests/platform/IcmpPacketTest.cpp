/*
 * Tests the ICMP encoder, the checksum and the reply matcher on byte vectors, without a socket.
 * The fixture builds a correct reply, optionally behind an IPv4 header as a raw socket delivers
 * it, and the tests then spoil one thing at a time and expect a refusal. Where a test first
 * asserts that the unspoiled packet is accepted, a later refusal can be put down to the change.
 */
#include "platform/IcmpPacket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace lunvestra {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives the address in network byte order, the form the matcher compares.
uint32_t Ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

TEST(InternetChecksumTest, KnownVectors)
{
    struct Case {
        Bytes data;
        uint16_t expected;
    };
    // The checksum is the complement of the one's complement sum of big-endian 16-bit words. In
    // the last case 0x0800 + 0x1234 + 0x0001 = 0x1a35, whose complement is 0xe5ca. No data sums to
    // 0, which gives 0xffff.
    const Case cases[] = {
        // RFC 1071 section 3: the sum of these words is 0xddf2.
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, static_cast<uint16_t>(~0xddf2)},
        // An odd length pads the last byte on the right.
        {{0x01}, static_cast<uint16_t>(~0x0100)},
        // Carries fold back in: 0xffff + 0x0001 = 0x0001 after folding.
        {{0xff, 0xff, 0x00, 0x01}, static_cast<uint16_t>(~0x0001)},
        {{}, 0xffff},
        // A classic echo request header, id 0x1234, seq 1, with its checksum field zero.
        {{0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01}, 0xe5ca},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InternetChecksum(c.data.data(), c.data.size()), c.expected);
    }
}

// This is the property a receiver relies on: summing a message together with its stored checksum
// gives 0xffff, whose complement is 0, so the field need not be cut out first.
TEST(InternetChecksumTest, MessageWithItsChecksumSumsToZero)
{
    Bytes packet(64);
    size_t length =
        EncodeEchoRequest(0xBEEF, 7, Bytes(56, 0xAA).data(), 56, packet.data(), packet.size());
    ASSERT_EQ(length, 64u);
    EXPECT_EQ(InternetChecksum(packet.data(), length), 0);
}

TEST(EchoHeaderTest, EncodeAndDecodeUseNetworkOrder)
{
    EchoHeader header;
    header.type = kIcmpEchoReply;
    header.code = 0;
    header.checksum = 0xA1B2;
    header.identifier = 0x1234;
    header.sequence = 0x0102;
    // The header is exactly eight bytes. Below, seven bytes are refused, and so is a null pointer
    // that comes with a sufficient length.
    Bytes out(8);
    header.Encode(out.data());
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0xA1, 0xB2, 0x12, 0x34, 0x01, 0x02}));

    EchoHeader back;
    ASSERT_TRUE(EchoHeader::Decode(out.data(), out.size(), back));
    EXPECT_EQ(back.type, kIcmpEchoReply);
    EXPECT_EQ(back.checksum, 0xA1B2);
    EXPECT_EQ(back.identifier, 0x1234);
    EXPECT_EQ(back.sequence, 0x0102);
    EXPECT_FALSE(EchoHeader::Decode(out.data(), 7, back));
    EXPECT_FALSE(EchoHeader::Decode(nullptr, 8, back));
}

TEST(EchoRequestTest, CarriesHeaderThenPayload)
{
    Bytes payload(56, 0xAA);
    Bytes out(100, 0);
    // 8 bytes of header and 56 of payload make 64. The buffer is larger and zeroed so that a write
    // past the request would show at index 64.
    size_t length =
        EncodeEchoRequest(0x1234, 1, payload.data(), payload.size(), out.data(), out.size());
    ASSERT_EQ(length, 64u);
    EXPECT_EQ(out[0], kIcmpEcho);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[4], 0x12);
    EXPECT_EQ(out[5], 0x34);
    EXPECT_EQ(out[6], 0x00);
    EXPECT_EQ(out[7], 0x01);
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 64), payload);
    EXPECT_EQ(out[64], 0) << "nothing written past the request";
}

// A result of 0 means that the request did not fit. With 56 bytes of payload 63 is one byte short;
// without payload, where a null pointer is allowed, the limit is the header's 8 bytes.
TEST(EchoRequestTest, RefusesABufferTooSmall)
{
    Bytes payload(56, 0xAA);
    Bytes out(63);
    EXPECT_EQ(EncodeEchoRequest(1, 1, payload.data(), payload.size(), out.data(), out.size()), 0u);
    EXPECT_EQ(EncodeEchoRequest(1, 1, nullptr, 0, out.data(), 7), 0u);
    EXPECT_EQ(EncodeEchoRequest(1, 1, nullptr, 0, out.data(), 8), 8u);
}

// Builds what the sockets deliver: an ICMP message, with an IPv4 header for raw sockets.
class ReplyFixture : public testing::Test {
protected:
    static constexpr uint16_t kId = 0x4242;
    static constexpr uint16_t kSeq = 9;

    // Encodes with a valid checksum, so a test that changes a byte afterwards makes the checksum
    // wrong too.
    static Bytes Icmp(uint8_t type, uint16_t id, uint16_t seq, size_t payload = 56)
    {
        const Bytes data(payload, 0xAA);
        Bytes message(EchoHeader::kSize + payload);
        EncodeEchoMessage(type, id, seq, data.data(), data.size(), message.data(), message.size());
        return message;
    }

    // The header length is given in 32-bit words: 5 is the plain 20 bytes, 7 adds 8 bytes of
    // options. Source address and IP header checksum stay zero, as the matcher is given the sender
    // separately.
    static Bytes WithIp(const Bytes& icmp, uint8_t ihlWords = 5, int totalAdjust = 0)
    {
        Bytes packet(ihlWords * 4u, 0);
        packet[0] = static_cast<uint8_t>(0x40 | ihlWords);
        // A negative totalAdjust wraps when converted to size_t, but the sum still comes out
        // right: 20 + 64 - 57 = 27.
        size_t total = packet.size() + icmp.size() + totalAdjust;
        packet[2] = static_cast<uint8_t>(total >> 8);
        packet[3] = static_cast<uint8_t>(total & 0xFF);
        packet[8] = 64;
        packet[9] = 1;  // ICMP
        packet.insert(packet.end(), icmp.begin(), icmp.end());
        return packet;
    }

    EchoReplyMatcher Matcher(bool raw) const
    {
        EchoReplyMatcher m;
        m.source = Ip("127.0.0.7");
        m.identifier = kId;
        m.sequence = kSeq;
        m.withIpHeader = raw;
        return m;
    }

    // Source, identifier, sequence and socket kind must all fit for true; the located message is
    // dropped.
    bool Accepts(const Bytes& packet, bool raw, const char* from = "127.0.0.7") const
    {
        IcmpMessage reply;
        return Matcher(raw).Matches(packet.data(), packet.size(), Ip(from), reply);
    }
};

TEST_F(ReplyFixture, AcceptsTheMatchingReplyOnBothSocketKinds)
{
    Bytes icmp = Icmp(kIcmpEchoReply, kId, kSeq);
    IcmpMessage reply;
    ASSERT_TRUE(Matcher(false).Matches(icmp.data(), icmp.size(), Ip("127.0.0.7"), reply));
    // The result points into the caller's packet and is no copy, so the packet must outlive it. On
    // the raw path it starts after the IP header, at byte 20 here and at byte 28 with options.
    EXPECT_EQ(reply.data, icmp.data());
    EXPECT_EQ(reply.length, icmp.size());

    Bytes raw = WithIp(icmp);
    ASSERT_TRUE(Matcher(true).Matches(raw.data(), raw.size(), Ip("127.0.0.7"), reply));
    EXPECT_EQ(reply.data, raw.data() + 20);
    EXPECT_EQ(reply.length, icmp.size());

    // IP options move the ICMP message further in.
    Bytes withOptions = WithIp(icmp, 7);
    ASSERT_TRUE(
        Matcher(true).Matches(withOptions.data(), withOptions.size(), Ip("127.0.0.7"), reply));
    EXPECT_EQ(reply.data, withOptions.data() + 28);
}

TEST_F(ReplyFixture, RejectsEveryOtherPacket)
{
    Bytes good = Icmp(kIcmpEchoReply, kId, kSeq);
    // A destination unreachable quoting our own request: IP header and the request's header.
    Bytes quoted = WithIp(Icmp(kIcmpEcho, kId, kSeq, 0));
    Bytes unreachable = Icmp(kIcmpDestinationUnreachable, 0, 0, 0);
    unreachable.insert(unreachable.end(), quoted.begin(), quoted.end());
    Bytes badCode = good;
    badCode[1] = 1;

    struct Case {
        const char* what;
        Bytes icmp;
        const char* from;
    };
    const Case cases[] = {
        {"foreign identifier", Icmp(kIcmpEchoReply, kId + 1, kSeq), "127.0.0.7"},
        {"earlier sequence", Icmp(kIcmpEchoReply, kId, kSeq - 1), "127.0.0.7"},
        {"wrong source", good, "127.0.0.8"},
        {"our own echo request", Icmp(kIcmpEcho, kId, kSeq), "127.0.0.7"},
        {"unreachable quoting our request", unreachable, "127.0.0.7"},
        {"non-zero code", badCode, "127.0.0.7"},
        {"header cut short", Bytes(good.begin(), good.begin() + 7), "127.0.0.7"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Accepts(c.icmp, false, c.from)) << c.what << " (ping socket)";
        // The same message behind a valid IP header, so that both ways of reading a packet meet
        // the same refusals.
        EXPECT_FALSE(Accepts(WithIp(c.icmp), true, c.from)) << c.what << " (raw socket)";
    }
}

// Raw sockets only: Linux hands them ICMP packets before it has verified the ICMP checksum, so the
// matcher has to do it.
TEST_F(ReplyFixture, RawRepliesWithABadChecksumAreRejected)
{
    const Bytes good = Icmp(kIcmpEchoReply, kId, kSeq);
    ASSERT_TRUE(Accepts(WithIp(good), true));

    Bytes checksumOff = good;
    checksumOff[3] ^= 0x01;
    Bytes checksumZero = good;
    checksumZero[2] = checksumZero[3] = 0;
    Bytes payloadFlipped = good;
    payloadFlipped[40] ^= 0x10;
    Bytes lastByteChanged = good;
    // The payload is filled with 0xAA, so this changes the last word by just one.
    lastByteChanged.back() = 0xAB;
    Bytes oddLengthCut(good.begin(), good.end() - 1);  // the sender's checksum covered one more

    struct Case {
        const char* what;
        Bytes icmp;
    };
    const Case cases[] = {
        {"checksum off by one", checksumOff},        {"checksum left zero", checksumZero},
        {"a payload bit flipped", payloadFlipped},   {"the last byte changed", lastByteChanged},
        {"a byte missing at the end", oddLengthCut},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Accepts(WithIp(c.icmp), true)) << c.what;
    }
}

TEST_F(ReplyFixture, RawPacketsWithBadIpHeadersAreRejected)
{
    Bytes good = WithIp(Icmp(kIcmpEchoReply, kId, kSeq));
    ASSERT_TRUE(Accepts(good, true));

    Bytes shortIhl = good;
    shortIhl[0] = 0x44;  // 16-byte header: below the minimum
    // No payload here, which makes the packet 20 + 8 = 28 bytes long.
    Bytes hugeIhl = WithIp(Icmp(kIcmpEchoReply, kId, kSeq, 0), 5);
    hugeIhl[0] = 0x4F;  // 60 bytes of header in a 28-byte packet
    Bytes version6 = good;
    // Keeps the header length of 5 words, so that the version alone is wrong.
    version6[0] = 0x65;
    Bytes notIcmp = good;
    notIcmp[9] = 17;
    // The first claims 85 bytes where 84 were received; the second claims 27, one less than the 20
    // + 8 that the two headers need.
    Bytes longerThanReceived = WithIp(Icmp(kIcmpEchoReply, kId, kSeq), 5, 1);
    Bytes totalBelowHeaders = WithIp(Icmp(kIcmpEchoReply, kId, kSeq), 5, -57);

    struct Case {
        const char* what;
        Bytes packet;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than an IP header", Bytes(good.begin(), good.begin() + 19)},
        {"IP header only", Bytes(good.begin(), good.begin() + 20)},
        {"ICMP header cut short", Bytes(good.begin(), good.begin() + 27)},
        {"header length below 20", shortIhl},
        {"header length beyond the packet", hugeIhl},
        {"not IPv4", version6},
        {"not ICMP", notIcmp},
        {"total length beyond what was received", longerThanReceived},
        {"total length too small for an ICMP header", totalBelowHeaders},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Accepts(c.packet, true)) << c.what;
    }
    // A ping socket's datagram has no IP header; reading it as one must not accept it.
    EXPECT_FALSE(Accepts(Icmp(kIcmpEchoReply, kId, kSeq), true));
}

}  // namespace
}  // namespace lunvestra
