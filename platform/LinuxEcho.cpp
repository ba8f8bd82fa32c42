#include "platform/LinuxEcho.h"

#include <fcntl.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/IcmpPacket.h"
#include "platform/IoError.h"

namespace lunvestra {

namespace {

// An echo reply here is at most an IP header with options, the echo header and the payload
// (56 bytes in this system): a KiB holds it with room to spare. A larger request makes the
// channel grow its buffer to fit.
constexpr size_t kBufferSize = 1024;
constexpr size_t kMaxIpHeaderSize = 60;

// One buffer serves both ways: a request is built and sent before any reply is read into it.
// It holds a request of `size` bytes and the longest reply to it.
void FitBuffer(EchoSocketState& state, uint16_t size)
{
    const size_t needed = kMaxIpHeaderSize + EchoHeader::kSize + size;
    if (needed <= state.bufferSize) {
        return;
    }
    state.buffer = std::make_unique_for_overwrite<uint8_t[]>(needed);
    state.bufferSize = needed;
}

int64_t NowNs()
{
    return MonotonicNs();
}

std::string ProgramPath()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("<program>");
}

// Unique within the process while fewer than 65535 channels are open; starting from the
// process id keeps two instances of the program apart most of the time.
uint16_t NextRawIdentifier()
{
    static std::atomic<uint16_t> next{static_cast<uint16_t>(getpid())};
    uint16_t id = 0;
    while (id == 0) {
        id = next.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

// Every raw ICMP socket is handed every ICMP packet of the host, our own requests on loopback
// included. Two cheap socket options narrow that to the echo replies of the probed host: a type
// filter, set once, and a connection to the probed address, which the kernel then requires as
// the source of every packet it hands the socket. (A BPF program per socket would narrow it to
// the channel's identifier too, but the kernel compiles one for every socket, which costs more
// than the sixty probes' start.) The matcher alone decides what is a reply either way.
// Until its first echo a socket has no peer and would hear every host's replies: sixty sockets
// opened together and sent from in turn would each take the replies to all the sends before
// theirs. So a socket hears nothing until its first echo picks its peer.
void FilterToEchoReplies(int fd, bool any)
{
    icmp_filter filter{any ? ~(1u << kIcmpEchoReply) : ~0u};
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

void FollowPeer(EchoSocketState& state, uint32_t address)
{
    if (state.kind != IcmpSocketKind::Raw || (state.connected && state.peer == address)) {
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    // A connect that fails changes nothing: the kernel refuses it for the reasons it refuses to
    // send there (no route, a broadcast address), so that echo goes unanswered either way, and
    // the next one tries again. Never disconnect with AF_UNSPEC: that takes a raw socket out of
    // the kernel's table, and it would hear nothing from then on.
    state.connected = connect(state.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    state.peer = address;
    if (!state.hearing) {
        FilterToEchoReplies(state.fd, true);
        state.hearing = true;
    }
}

bool ApplyOptions(EchoSocketState& state, const EchoOptions& options)
{
    // IP_TTL refuses 0; -1 restores the default.
    int ttl = options.ttl == 0 ? -1 : options.ttl;
    if (ttl != state.ttl) {
        if (setsockopt(state.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
            return false;
        }
        state.ttl = ttl;
    }
    int tos = options.tos;
    if (tos != state.tos) {
        if (setsockopt(state.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) {
            return false;
        }
        state.tos = tos;
    }
    return true;
}

// Whether the request left whole; errno tells why not. A ping socket learns its identifier.
bool Sent(EchoSocketState& state, ssize_t sent, size_t length)
{
    if (sent < 0) {
        return false;
    }
    if (sent != static_cast<ssize_t>(length)) {
        errno = EMSGSIZE;
        return false;
    }
    if (state.kind == IcmpSocketKind::Ping && state.identifier == 0) {
        // The kernel bound the socket to a free identifier (its "port") at this first send.
        sockaddr_in6 local{};  // room for either family; the port lies at the same place
        socklen_t localLength = sizeof local;
        if (getsockname(state.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
            return false;
        }
        state.identifier = ntohs(local.sin6_port);
    }
    return true;
}

bool SendRequest(EchoSocketState& state, uint32_t address, const uint8_t* data, uint16_t size)
{
    // A ping socket writes its own identifier and checksum over ours.
    size_t length = EncodeEchoRequest(state.identifier, state.sequence, data, size,
                                      state.buffer.get(), state.bufferSize);
    if (length == 0) {
        errno = EMSGSIZE;
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    ssize_t sent = sendto(state.fd, state.buffer.get(), length, 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return Sent(state, sent, length);
}

// As for IPv4, a socket hears nothing until its first echo.
void FilterToEcho6Replies(int fd, bool any)
{
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    if (any) {
        ICMP6_FILTER_SETPASS(kIcmp6EchoReply, &filter);
    }
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
}

// Whether the namespace has IPv6 switched off (net.ipv6.conf.all.disable_ipv6): a send then
// fails with EADDRNOTAVAIL, or with ENETUNREACH on a socket connected before, like a send to a
// host without a route.
bool Ipv6SwitchedOff()
{
    const int fd = open("/proc/sys/net/ipv6/conf/all/disable_ipv6", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char value = '0';
    const bool read1 = read(fd, &value, 1) == 1;
    close(fd);
    return read1 && value == '1';
}

sockaddr_in6 SocketAddress6(const Ip6Address& address)
{
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, address.bytes.data(), address.bytes.size());
    to.sin6_scope_id = address.scope;
    return to;
}

void FollowPeer6(EchoSocketState& state, const Ip6Address& address)
{
    if (state.kind != IcmpSocketKind::Raw || (state.connected && state.peer6 == address)) {
        return;
    }
    // As for IPv4: only the peer's packets reach a connected raw socket.
    const sockaddr_in6 peer = SocketAddress6(address);
    state.connected = connect(state.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    state.peer6 = address;
    if (!state.hearing) {
        FilterToEcho6Replies(state.fd, true);
        state.hearing = true;
    }
}

bool ApplyOptions6(EchoSocketState& state, const EchoOptions& options)
{
    int hops = options.ttl == 0 ? -1 : options.ttl;
    if (hops != state.ttl) {
        if (setsockopt(state.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0) {
            return false;
        }
        state.ttl = hops;
    }
    int traffic = options.tos;
    if (traffic != state.tos) {
        if (setsockopt(state.fd, IPPROTO_IPV6, IPV6_TCLASS, &traffic, sizeof traffic) != 0) {
            return false;
        }
        state.tos = traffic;
    }
    return true;
}

bool SendRequest6(EchoSocketState& state, const Ip6Address& address, const uint8_t* data,
                  uint16_t size)
{
    size_t length = EncodeEchoMessage(kIcmp6EchoRequest, state.identifier, state.sequence, data,
                                      size, state.buffer.get(), state.bufferSize);
    if (length == 0) {
        errno = EMSGSIZE;
        return false;
    }
    // The ICMPv6 checksum covers the source address, which the kernel chooses: it fills it in
    // on both socket kinds.
    state.buffer[2] = 0;
    state.buffer[3] = 0;
    const sockaddr_in6 to = SocketAddress6(address);
    ssize_t sent = sendto(state.fd, state.buffer.get(), length, 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return Sent(state, sent, length);
}

// Reads every queued datagram; true as soon as `matches` (given the datagram, its length and
// its sender) accepts one, with `copied` bytes of its ICMP message in `reply`.
template <typename Matches>
bool DrainForReply(EchoSocketState& state, const Matches& matches, uint8_t* reply,
                   uint32_t replySize, uint32_t& copied)
{
    for (;;) {
        sockaddr_storage from{};
        iovec data{state.buffer.get(), state.bufferSize};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        ssize_t n = recvmsg(state.fd, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // EAGAIN: nothing more queued. Anything else was a pending socket error, now
            // cleared; the wait goes on either way.
            return false;
        }
        // The buffer fits the longest reply to this channel's request, so a datagram cut short
        // is someone else's, and half a datagram must not be decoded as a whole one.
        const socklen_t fromSize = state.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if ((message.msg_flags & MSG_TRUNC) != 0 || message.msg_namelen < fromSize ||
            from.ss_family != (state.ipv6 ? AF_INET6 : AF_INET)) {
            continue;
        }
        IcmpMessage icmp;
        if (matches(state.buffer.get(), static_cast<size_t>(n), from, icmp)) {
            copied = icmp.length < replySize ? static_cast<uint32_t>(icmp.length) : replySize;
            if (copied > 0) {
                std::memcpy(reply, icmp.data, copied);
            }
            return true;
        }
    }
}

// Reads and drops every datagram queued on the socket.
void Discard(EchoSocketState& state)
{
    for (;;) {
        if (recv(state.fd, state.buffer.get(), state.bufferSize, MSG_DONTWAIT) >= 0) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        }
        // EINTR: read on. Anything else was a pending socket error, which the kernel cleared
        // as it reported it; what is queued behind it goes too.
    }
}

}  // namespace

int OpenIcmpSocket(int type)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    return fd >= 0 ? fd : -errno;
}

int OpenIcmp6Socket(int type)
{
    int fd = socket(AF_INET6, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
    return fd >= 0 ? fd : -errno;
}

uint32_t RoundTripMicroseconds(int64_t sentNs, int64_t receivedNs)
{
    if (receivedNs <= sentNs) {
        return 0;
    }
    const int64_t us = (receivedNs - sentNs) / 1000;
    return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

LinuxEchoChannel::LinuxEchoChannel(int fd, IcmpSocketKind kind, uint16_t identifier, bool ipv6)
{
    state_.ipv6 = ipv6;
    state_.fd = fd;
    state_.kind = kind;
    state_.identifier = identifier;
    // Not zeroed: only the bytes of each datagram are ever read.
    state_.buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    state_.bufferSize = kBufferSize;
}

LinuxEchoChannel::~LinuxEchoChannel()
{
    if (state_.fd >= 0) {
        close(state_.fd);
    }
}

uint32_t LinuxEchoChannel::SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                                    const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                                    uint32_t timeoutMs, EchoReply& record)
{
    return StartEcho(address, data, size, options, timeoutMs, record)
               ? AwaitEcho(reply, replySize, record)
               : 0;
}

uint32_t LinuxEchoChannel::SendEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                                     const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                                     uint32_t timeoutMs, EchoReply& record)
{
    return StartEcho6(address, data, size, options, timeoutMs, record)
               ? AwaitEcho(reply, replySize, record)
               : 0;
}

bool LinuxEchoChannel::StartEcho(uint32_t address, const uint8_t* data, uint16_t size,
                                 const EchoOptions& options, uint32_t timeoutMs, EchoReply& record)
{
    if (state_.ipv6) {
        record.SendError = EAFNOSUPPORT;
        return false;
    }
    deadline_ = NowNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
    ++state_.sequence;
    FitBuffer(state_, size);
    FollowPeer(state_, address);
    // Empty the queue before sending: stray echo traffic that piled up since the last echo would
    // fill the receive buffer, and the kernel would drop the real reply. Nothing queued now can
    // be this request's answer, however well it matches: a reply that came before the request
    // left belongs to someone else's request (another program's socket with the same
    // identifier, a late answer to an earlier one) or was forged.
    Discard(state_);
    // A request that cannot go out is no reply, at once; the record says why.
    if (!ApplyOptions(state_, options)) {
        record.SendError = errno;
        return false;
    }
    sent_ = NowNs();
    if (!SendRequest(state_, address, data, size)) {
        record.SendError = errno;
        return false;
    }
    matcher_ = EchoReplyMatcher{};
    matcher_.source = address;
    matcher_.identifier = state_.identifier;
    matcher_.sequence = state_.sequence;
    matcher_.withIpHeader = state_.kind == IcmpSocketKind::Raw;
    return true;
}

bool LinuxEchoChannel::StartEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                                  const EchoOptions& options, uint32_t timeoutMs, EchoReply& record)
{
    if (!state_.ipv6) {
        record.SendError = EAFNOSUPPORT;
        return false;
    }
    // The same steps as over IPv4, each for the reason given there.
    deadline_ = NowNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
    ++state_.sequence;
    FitBuffer(state_, size);
    FollowPeer6(state_, address);
    Discard(state_);
    if (!ApplyOptions6(state_, options)) {
        record.SendError = errno;
        return false;
    }
    sent_ = NowNs();
    if (!SendRequest6(state_, address, data, size)) {
        record.SendError = errno;
        // Either way nothing can be sent over IPv6 from here: said as the fresh socket's error.
        if ((errno == ENETUNREACH || errno == EADDRNOTAVAIL) && Ipv6SwitchedOff()) {
            record.SendError = EADDRNOTAVAIL;
        }
        return false;
    }
    matcher6_ = Echo6ReplyMatcher{};
    std::memcpy(matcher6_.source, address.bytes.data(), sizeof matcher6_.source);
    matcher6_.scope = address.scope;
    matcher6_.identifier = state_.identifier;
    matcher6_.sequence = state_.sequence;
    return true;
}

EchoProgress LinuxEchoChannel::CollectEcho(uint8_t* reply, uint32_t replySize, EchoReply& record)
{
    uint32_t copied = 0;
    bool answered = false;
    if (state_.ipv6) {
        const auto matches = [this](const uint8_t* packet, size_t length,
                                    const sockaddr_storage& from, IcmpMessage& icmp) {
            sockaddr_in6 sender{};
            std::memcpy(&sender, &from, sizeof sender);
            return matcher6_.Matches(packet, length, sender.sin6_addr.s6_addr, sender.sin6_scope_id,
                                     icmp);
        };
        answered = DrainForReply(state_, matches, reply, replySize, copied);
    } else {
        const auto matches = [this](const uint8_t* packet, size_t length,
                                    const sockaddr_storage& from, IcmpMessage& icmp) {
            sockaddr_in sender{};
            std::memcpy(&sender, &from, sizeof sender);
            return matcher_.Matches(packet, length, sender.sin_addr.s_addr, icmp);
        };
        answered = DrainForReply(state_, matches, reply, replySize, copied);
    }
    const int64_t now = NowNs();
    if (!answered) {
        return now >= deadline_ ? EchoProgress::Over : EchoProgress::Waiting;
    }
    record.Address = state_.ipv6 ? 0 : matcher_.source;
    record.RoundTripTime = RoundTripMicroseconds(sent_, now);
    record.DataSize = copied;
    return EchoProgress::Answered;
}

LinuxEchoFacility::LinuxEchoFacility(IcmpSocketOpener open, IcmpSocketOpener open6)
    : open_(std::move(open)), open6_(std::move(open6))
{
}

std::unique_ptr<EchoChannel> LinuxEchoFacility::CreateChannel(std::string& reason)
{
    // Whether ping sockets may be opened does not change while the process runs: once refused,
    // the other channels go straight to raw sockets.
    int pingError = pingRefused_.load(std::memory_order_relaxed);
    int fd = -1;
    if (pingError == 0) {
        fd = open_(SOCK_DGRAM);
        if (fd >= 0) {
            return std::make_unique<LinuxEchoChannel>(fd, IcmpSocketKind::Ping, 0);
        }
        pingError = -fd;
        switch (pingError) {
            case EACCES:           // the group is outside net.ipv4.ping_group_range
            case EAFNOSUPPORT:     // a kernel without ping sockets
            case EPROTONOSUPPORT:  // likewise, on older kernels
                pingRefused_.store(pingError, std::memory_order_relaxed);
                break;
            default:
                reason = "Cannot open an ICMP socket: " + SystemErrorText(pingError) + ".";
                return nullptr;
        }
    }
    fd = open_(SOCK_RAW);
    if (fd < 0) {
        reason = "Cannot open an ICMP socket (ping socket: " + SystemErrorText(pingError) +
                 "; raw socket: " + SystemErrorText(-fd) +
                 "). Allow your group in net.ipv4.ping_group_range, e.g. sysctl -w "
                 "net.ipv4.ping_group_range=\"0 2147483647\", or give the program CAP_NET_RAW, "
                 "e.g. setcap cap_net_raw+ep " +
                 ProgramPath() + ".";
        return nullptr;
    }
    uint16_t identifier = NextRawIdentifier();
    FilterToEchoReplies(fd, false);
    return std::make_unique<LinuxEchoChannel>(fd, IcmpSocketKind::Raw, identifier);
}

std::unique_ptr<EchoChannel> LinuxEchoFacility::CreateChannel6(std::string& reason)
{
    const std::string noIpv6 = "IPv6 is not available here (";
    int pingError = ping6Refused_.load(std::memory_order_relaxed);
    int fd = -1;
    if (pingError == 0) {
        fd = open6_(SOCK_DGRAM);
        if (fd >= 0) {
            return std::make_unique<LinuxEchoChannel>(fd, IcmpSocketKind::Ping, 0, true);
        }
        pingError = -fd;
        switch (pingError) {
            case EACCES:           // the group is outside net.ipv4.ping_group_range, which
                                   // rules ICMPv6 ping sockets too
            case EAFNOSUPPORT:     // no IPv6 at all, or a kernel without ping sockets
            case EPROTONOSUPPORT:  // likewise, on older kernels
                ping6Refused_.store(pingError, std::memory_order_relaxed);
                break;
            default:
                reason = "Cannot open an ICMPv6 socket: " + SystemErrorText(pingError) + ".";
                return nullptr;
        }
    }
    fd = open6_(SOCK_RAW);
    if (fd < 0) {
        if (-fd == EAFNOSUPPORT) {
            // The kernel has no IPv6 (ipv6.disable=1, or no module).
            reason = noIpv6 + SystemErrorText(EAFNOSUPPORT) + ")";
        } else {
            reason = "Cannot open an ICMPv6 socket (ping socket: " + SystemErrorText(pingError) +
                     "; raw socket: " + SystemErrorText(-fd) +
                     "). Allow your group in net.ipv4.ping_group_range, or give the program "
                     "CAP_NET_RAW, e.g. setcap cap_net_raw+ep " +
                     ProgramPath() + ".";
        }
        return nullptr;
    }
    FilterToEcho6Replies(fd, false);
    return std::make_unique<LinuxEchoChannel>(fd, IcmpSocketKind::Raw, NextRawIdentifier(), true);
}

EchoFacility& SystemEchoFacility()
{
    static LinuxEchoFacility facility;
    return facility;
}

}  // namespace lunvestra
