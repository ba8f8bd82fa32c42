#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/EchoFacility.h"
#include "platform/IcmpPacket.h"

namespace lunvestra {

enum class IcmpSocketKind { Ping, Raw };

// Opens an ICMP socket of `type`: SOCK_DGRAM for a ping socket, SOCK_RAW for a raw one.
// Returns the descriptor, or the negated errno.
using IcmpSocketOpener = std::function<int(int type)>;
int OpenIcmpSocket(int type);
// The same for ICMPv6.
int OpenIcmp6Socket(int type);

// Microseconds from `sentNs` to `receivedNs` (one clock): 0 when the reply seems to precede the
// request, capped to what the reply record holds.
uint32_t RoundTripMicroseconds(int64_t sentNs, int64_t receivedNs);

// Everything one channel owns; buffers are allocated once so that an echo allocates nothing.
struct EchoSocketState {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::Ping;
    // For a ping socket the kernel picks it at the first send; 0 until then.
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    int ttl = -1;  // last value given to IP_TTL; -1 = the system's default
    int tos = 0;
    std::unique_ptr<uint8_t[]> buffer;  // for the request, then for what arrives
    size_t bufferSize = 0;
    // A raw socket is connected to the address it probes, so that only that host's packets
    // reach it.
    bool connected = false;
    // A raw socket's type filter lets the echo replies through once it has a peer.
    bool hearing = false;
    uint32_t peer = 0;
    // An ICMPv6 channel, with the IPv6 peer a raw socket is connected to.
    bool ipv6 = false;
    Ip6Address peer6;
};

class LinuxEchoChannel final : public EchoChannel {
public:
    LinuxEchoChannel(int fd, IcmpSocketKind kind, uint16_t identifier, bool ipv6 = false);
    ~LinuxEchoChannel() override;
    LinuxEchoChannel(const LinuxEchoChannel&) = delete;
    LinuxEchoChannel& operator=(const LinuxEchoChannel&) = delete;

    // `reply` receives the echo reply's ICMP message (header and data), as much as fits.
    // The IP options' flags are not supported and are ignored.
    uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                      const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                      uint32_t timeoutMs, EchoReply& record) override;
    uint32_t SendEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                       const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                       uint32_t timeoutMs, EchoReply& record) override;
    bool StartEcho(uint32_t address, const uint8_t* data, uint16_t size, const EchoOptions& options,
                   uint32_t timeoutMs, EchoReply& record) override;
    bool StartEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                    const EchoOptions& options, uint32_t timeoutMs, EchoReply& record) override;
    int EchoDescriptor() const override { return state_.fd; }
    int64_t EchoDeadline() const override { return deadline_; }
    EchoProgress CollectEcho(uint8_t* reply, uint32_t replySize, EchoReply& record) override;
    bool Privileged() const override { return state_.kind == IcmpSocketKind::Raw; }

    IcmpSocketKind Kind() const { return state_.kind; }
    bool Ipv6() const { return state_.ipv6; }
    uint16_t Identifier() const { return state_.identifier; }
    // The sequence number of the latest request; the next one carries this plus one.
    uint16_t LastSequence() const { return state_.sequence; }

private:
    EchoSocketState state_;
    // The echo started last: when its wait ends, when it left, and what its reply must be.
    int64_t deadline_ = 0;
    int64_t sent_ = 0;
    EchoReplyMatcher matcher_;
    Echo6ReplyMatcher matcher6_;
};

// A ping socket when the user's group may open one, else a raw socket filtered to the
// channel's own echo replies; for IPv4 and for IPv6 alike.
class LinuxEchoFacility final : public EchoFacility {
public:
    explicit LinuxEchoFacility(IcmpSocketOpener open = OpenIcmpSocket,
                               IcmpSocketOpener open6 = OpenIcmp6Socket);
    std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) override;
    std::unique_ptr<EchoChannel> CreateChannel6(std::string& reason) override;

private:
    IcmpSocketOpener open_;
    IcmpSocketOpener open6_;
    // The error that refused a ping socket, once one did; 0 before. One per family.
    std::atomic<int> pingRefused_{0};
    std::atomic<int> ping6Refused_{0};
};

}  // namespace lunvestra
