#include "platform/IcmpPacket.h"

#include <cstring>

namespace lunvestra {

namespace {

// Combining single bytes works on any host byte order and at unaligned addresses: 0x12 0x34 gives
// 0x1234.
uint16_t Load16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void Store16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

constexpr size_t kIpHeaderMin = 20;
constexpr uint8_t kIpProtocolIcmp = 1;

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        sum += Load16(data + i);
    }
    // An odd last byte is the high half of a zero-padded word: 01 02 03 sums to 0x0102 + 0x0300 =
    // 0x0402, giving 0xFBFD.
    if (i < length) {
        sum += static_cast<uint32_t>(data[i]) << 8;
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void EchoHeader::Encode(uint8_t* out) const
{
    out[0] = type;
    out[1] = code;
    Store16(out + 2, checksum);
    Store16(out + 4, identifier);
    Store16(out + 6, sequence);
}

bool EchoHeader::Decode(const uint8_t* in, size_t length, EchoHeader& header)
{
    if (in == nullptr || length < kSize) {
        return false;
    }
    header.type = in[0];
    header.code = in[1];
    header.checksum = Load16(in + 2);
    header.identifier = Load16(in + 4);
    header.sequence = Load16(in + 6);
    return true;
}

size_t EncodeEchoMessage(uint8_t type, uint16_t identifier, uint16_t sequence,
                         const uint8_t* payload, size_t payloadSize, uint8_t* out, size_t outSize)
{
    // Subtracting after the first test cannot wrap, whereas adding the header size to a huge
    // payloadSize could.
    if (outSize < EchoHeader::kSize || payloadSize > outSize - EchoHeader::kSize) {
        return 0;
    }
    EchoHeader header;
    header.type = type;
    header.identifier = identifier;
    header.sequence = sequence;
    // The checksum field is still 0 here, as the sum below requires; the second Encode fills it
    // in.
    header.Encode(out);
    if (payloadSize > 0) {
        std::memcpy(out + EchoHeader::kSize, payload, payloadSize);
    }
    size_t length = EchoHeader::kSize + payloadSize;
    header.checksum = InternetChecksum(out, length);
    header.Encode(out);
    return length;
}

IcmpMessage LocateIcmp(const uint8_t* packet, size_t length, bool withIpHeader)
{
    if (packet == nullptr) {
        return {};
    }
    if (!withIpHeader) {
        if (length < EchoHeader::kSize) {
            return {};
        }
        return {packet, length};
    }
    if (length < kIpHeaderMin || (packet[0] >> 4) != 4 || packet[9] != kIpProtocolIcmp) {
        return {};
    }
    // The low nibble counts 4-byte words: 0x45 means 20 bytes, 0x46 means 24.
    size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
    size_t totalLength = Load16(packet + 2);
    if (headerLength < kIpHeaderMin || totalLength > length ||
        totalLength < headerLength + EchoHeader::kSize) {
        return {};
    }
    return {packet + headerLength, totalLength - headerLength};
}

bool EchoReplyMatcher::Matches(const uint8_t* packet, size_t length, uint32_t from,
                               IcmpMessage& reply) const
{
    if (from != source) {
        return false;
    }
    IcmpMessage message = LocateIcmp(packet, length, withIpHeader);
    EchoHeader header;
    // When LocateIcmp finds nothing, data is null and Decode refuses it.
    if (!EchoHeader::Decode(message.data, message.length, header)) {
        return false;
    }
    if (header.type != kIcmpEchoReply || header.code != 0 || header.identifier != identifier ||
        header.sequence != sequence) {
        return false;
    }
    // A ping socket gets only replies the kernel has checked; a raw socket gets a copy of every
    // packet before that check, so a corrupted or forged reply would count as an answer.
    if (withIpHeader && InternetChecksum(message.data, message.length) != 0) {
        return false;
    }
    reply = message;
    return true;
}

bool Echo6ReplyMatcher::Matches(const uint8_t* packet, size_t length, const uint8_t* from,
                                uint32_t fromScope, IcmpMessage& reply) const
{
    // The kernel keeps a zone only for addresses that need one (link-local unicast, and
    // interface- and link-local multicast): it sends to "fd00::2%eth0" or "::1%lo" as to the
    // address alone, and their replies come without a zone.
    const bool zoned = (source[0] == 0xfe && (source[1] & 0xc0) == 0x80) ||
                       (source[0] == 0xff && ((source[1] & 0x0f) == 1 || (source[1] & 0x0f) == 2));
    if (std::memcmp(from, source, sizeof source) != 0 ||
        (zoned && scope != 0 && fromScope != scope)) {
        return false;
    }
    EchoHeader header;
    if (!EchoHeader::Decode(packet, length, header)) {
        return false;
    }
    if (header.type != kIcmp6EchoReply || header.code != 0 || header.identifier != identifier ||
        header.sequence != sequence) {
        return false;
    }
    reply = {packet, length};
    return true;
}

}  // namespace lunvestra
