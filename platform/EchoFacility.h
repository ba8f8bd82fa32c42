#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/IpAddress.h"

namespace lunvestra {

// IP options sent with every echo request.
struct EchoOptions {
    uint8_t ttl = 0;
    uint8_t tos = 0;
    uint8_t flags = 0;
};

// What an echo call reports about the reply it counted, where the platform's echo reply
// record carries it: who answered and how long the round trip took.
struct EchoReply {
    uint32_t Address = 0;  // the replying host, network byte order
    // From just before the request went out to the reply's arrival, on the monotonic clock,
    // in microseconds.
    uint32_t RoundTripTime = 0;
    // Bytes of the reply's ICMP message stored in the caller's buffer.
    uint32_t DataSize = 0;
    // Without a reply: the system's error number when the request could not be sent at all (a
    // firewall's EPERM, no route), 0 when it went out and nothing came back.
    int SendError = 0;
};

// One probe's private ICMP channel. Used by one thread at a time.
class EchoChannel {
public:
    virtual ~EchoChannel() = default;

    // Sends one echo request carrying `data` to `address` (network order) and waits at most
    // `timeoutMs` on the monotonic clock for the matching reply. Returns the number of replies
    // stored in `reply` (0 or 1) and, for a reply, fills `record`. A request that cannot be
    // sent counts as no reply. Must not allocate.
    virtual uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                              const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                              uint32_t timeoutMs, EchoReply& record) = 0;

    // The same over ICMPv6, on a channel the facility opened with CreateChannel6; `options`'
    // ttl is the hop limit. A channel of the other family sends nothing and reports EAFNOSUPPORT.
    virtual uint32_t SendEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                               const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                               uint32_t timeoutMs, EchoReply& record);

    // True when the channel rests on a right the process gives up after start-up (a raw socket
    // needs CAP_NET_RAW), so that another like it could not be opened later.
    virtual bool Privileged() const { return false; }
};

// Opens echo channels; stands where the platform's ICMP library would.
class EchoFacility {
public:
    virtual ~EchoFacility() = default;

    // A new channel, or nullptr with `reason` telling why and what to do about it.
    virtual std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) = 0;

    // A new ICMPv6 channel, or nullptr with `reason`. Safe to call from many threads. Without
    // IPv6 on the machine (no such address family) `reason` says so.
    virtual std::unique_ptr<EchoChannel> CreateChannel6(std::string& reason);
};

// Linux ICMP and ICMPv6 sockets: an unprivileged ping socket, else a raw socket.
EchoFacility& SystemEchoFacility();

}  // namespace lunvestra
