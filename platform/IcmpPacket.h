#pragma once

#include <cstddef>
#include <cstdint>

namespace lunvestra {

inline constexpr uint8_t kIcmpEchoReply = 0;
inline constexpr uint8_t kIcmpDestinationUnreachable = 3;
inline constexpr uint8_t kIcmpEcho = 8;
inline constexpr uint8_t kIcmp6EchoRequest = 128;
inline constexpr uint8_t kIcmp6EchoReply = 129;

// RFC 1071 Internet checksum of `length` bytes, ready to store in network byte order.
uint16_t InternetChecksum(const uint8_t* data, size_t length);

// The eight-byte ICMP echo header. Fields are kept in host byte order; Encode and Decode do
// the conversion, so tests can work with plain byte vectors.
struct EchoHeader {
    static constexpr size_t kSize = 8;

    uint8_t type = kIcmpEcho;
    uint8_t code = 0;
    uint16_t checksum = 0;
    uint16_t identifier = 0;
    uint16_t sequence = 0;

    void Encode(uint8_t* out) const;
    // False when fewer than kSize bytes are given.
    static bool Decode(const uint8_t* in, size_t length, EchoHeader& header);
};

// Writes an ICMP message of `type` with code 0 (header with checksum, then the payload) into
// `out`. Returns its length, or 0 when it does not fit in `outSize` bytes.
size_t EncodeEchoMessage(uint8_t type, uint16_t identifier, uint16_t sequence,
                         const uint8_t* payload, size_t payloadSize, uint8_t* out, size_t outSize);

// EncodeEchoMessage of an echo request.
inline size_t EncodeEchoRequest(uint16_t identifier, uint16_t sequence, const uint8_t* payload,
                                size_t payloadSize, uint8_t* out, size_t outSize)
{
    return EncodeEchoMessage(kIcmpEcho, identifier, sequence, payload, payloadSize, out, outSize);
}

// The ICMP message inside a received datagram. Raw sockets deliver the IPv4 header first, ping
// sockets do not. Null when the datagram is too short for what its own headers claim.
struct IcmpMessage {
    const uint8_t* data = nullptr;
    size_t length = 0;
};
IcmpMessage LocateIcmp(const uint8_t* packet, size_t length, bool withIpHeader);

// Decides whether a received datagram is the reply one echo call waits for: an echo reply from
// the probed address carrying the channel's identifier and the call's sequence number, and on a
// raw socket a valid ICMP checksum.
struct EchoReplyMatcher {
    uint32_t source = 0;  // network byte order
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    bool withIpHeader = false;

    // `from` is the sender's address (network byte order) as the socket reported it. On a
    // match, `reply` is the ICMP message.
    bool Matches(const uint8_t* packet, size_t length, uint32_t from, IcmpMessage& reply) const;
};

// The same for ICMPv6, which both socket kinds deliver without the IPv6 header and only after
// the kernel checked the checksum (it covers the addresses, which only the kernel knows for
// sure): an echo reply from the probed address, and from its zone for a link-local one.
struct Echo6ReplyMatcher {
    uint8_t source[16] = {};
    uint32_t scope = 0;  // 0: any
    uint16_t identifier = 0;
    uint16_t sequence = 0;

    bool Matches(const uint8_t* packet, size_t length, const uint8_t* from, uint32_t fromScope,
                 IcmpMessage& reply) const;
};

}  // namespace lunvestra
