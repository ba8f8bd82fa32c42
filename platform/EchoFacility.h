#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/IpAddress.h"

struct pollfd;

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

// How far the echo started last on a channel has come.
enum class EchoProgress { Waiting, Answered, Over };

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

    // SendEcho and SendEcho6 in their two phases, for one thread that waits for the replies of
    // many channels at once; the blocking calls are these phases with a wait between them.
    // StartEcho sends the request: true when it went out and its reply is to be collected,
    // false (record.SendError saying why) when it could not be sent, which is no reply at once.
    // `data` must stay valid until the echo is collected. Must not allocate.
    virtual bool StartEcho(uint32_t address, const uint8_t* data, uint16_t size,
                           const EchoOptions& options, uint32_t timeoutMs, EchoReply& record);
    virtual bool StartEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                            const EchoOptions& options, uint32_t timeoutMs, EchoReply& record);
    // A descriptor that becomes readable when something arrives for the echo started last, or
    // -1 when the channel has none: CollectEcho then waits by itself.
    virtual int EchoDescriptor() const { return -1; }
    // When the wait for that reply ends, in nanoseconds on MonotonicNs's clock.
    virtual int64_t EchoDeadline() const { return 0; }
    // Reads what has arrived for the echo started last and looks for its reply: Answered, with
    // `reply` and `record` filled as SendEcho fills them; Waiting while its deadline has not
    // passed; Over after. Must not allocate.
    virtual EchoProgress CollectEcho(uint8_t* reply, uint32_t replySize, EchoReply& record);

    // Waits for the reply to the echo started last, until its deadline: the blocking end of
    // SendEcho. The number of replies stored in `reply` (0 or 1).
    uint32_t AwaitEcho(uint8_t* reply, uint32_t replySize, EchoReply& record);

    // True when the channel rests on a right the process gives up after start-up (a raw socket
    // needs CAP_NET_RAW), so that another like it could not be opened later.
    virtual bool Privileged() const { return false; }

private:
    // What the default StartEcho keeps for the default CollectEcho, which makes the blocking
    // call with it.
    struct Started {
        bool ipv6 = false;
        uint32_t address = 0;
        Ip6Address address6;
        const uint8_t* data = nullptr;
        uint16_t size = 0;
        EchoOptions options;
        uint32_t timeoutMs = 0;
    };
    Started started_;
};

// Nanoseconds on the monotonic clock that the channels' deadlines are read from.
int64_t MonotonicNs();

// The poll() wait from `nowNs` to `deadlineNs` (one clock): rounded up so that the wait never
// ends before the deadline, 0 once it has passed, and capped to what poll accepts.
int PollTimeoutMs(int64_t nowNs, int64_t deadlineNs);

// Descriptors that one thread waits on together, each for something to read.
class EchoWait {
public:
    EchoWait();
    ~EchoWait();
    EchoWait(const EchoWait&) = delete;
    EchoWait& operator=(const EchoWait&) = delete;

    void Clear();
    void Reserve(size_t count);
    // Its index, for Ready.
    size_t Add(int descriptor);
    size_t Size() const;
    // One poll() until a descriptor has something to read (or a pending error) or the clock
    // reaches `deadlineNs`: how many have, 0 at the deadline or after a signal, -1 (with
    // errno) when the wait itself failed.
    int Wait(int64_t deadlineNs);
    bool Ready(size_t index) const;

private:
    std::vector<pollfd> descriptors_;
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
