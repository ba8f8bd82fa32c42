#include "platform/LinuxEcho.h"

#include <linux/icmp.h>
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
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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
void FilterToEchoReplies(int fd)
{
    icmp_filter filter{~(1u << kIcmpEchoReply)};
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

bool SendRequest(EchoSocketState& state, uint32_t address, const uint8_t* data, uint16_t size)
{
    // A ping socket writes its own identifier and checksum over ours.
    size_t length = EncodeEchoRequest(state.identifier, state.sequence, data, size,
                                      state.buffer.get(), state.bufferSize);
    if (length == 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    ssize_t sent = sendto(state.fd, state.buffer.get(), length, 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(length)) {
        return false;
    }
    if (state.kind == IcmpSocketKind::Ping && state.identifier == 0) {
        // The kernel bound the socket to a free identifier (its "port") at this first send.
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (getsockname(state.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
            return false;
        }
        state.identifier = ntohs(local.sin_port);
    }
    return true;
}

// Reads every queued datagram; true as soon as one matches, with `copied` bytes of it in
// `reply`.
bool DrainForReply(EchoSocketState& state, const EchoReplyMatcher& matcher, uint8_t* reply,
                   uint32_t replySize, uint32_t& copied)
{
    for (;;) {
        sockaddr_in from{};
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
        if ((message.msg_flags & MSG_TRUNC) != 0 || message.msg_namelen < sizeof from ||
            from.sin_family != AF_INET) {
            continue;
        }
        IcmpMessage icmp;
        if (matcher.Matches(state.buffer.get(), static_cast<size_t>(n), from.sin_addr.s_addr,
                            icmp)) {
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

uint32_t RoundTripMicroseconds(int64_t sentNs, int64_t receivedNs)
{
    if (receivedNs <= sentNs) {
        return 0;
    }
    const int64_t us = (receivedNs - sentNs) / 1000;
    return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

int PollTimeoutMs(int64_t nowNs, int64_t deadlineNs)
{
    if (nowNs >= deadlineNs) {
        return 0;
    }
    int64_t remaining = (deadlineNs - nowNs + 999'999) / 1'000'000;
    return remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
}

LinuxEchoChannel::LinuxEchoChannel(int fd, IcmpSocketKind kind, uint16_t identifier)
{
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
    int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
    ++state_.sequence;
    FitBuffer(state_, size);
    FollowPeer(state_, address);
    // Empty the queue before sending: stray echo traffic that piled up since the last echo would
    // fill the receive buffer, and the kernel would drop the real reply. Nothing queued now can
    // be this request's answer, however well it matches: a reply that came before the request
    // left belongs to someone else's request (another program's socket with the same
    // identifier, a late answer to an earlier one) or was forged.
    Discard(state_);
    // A request that cannot go out is no reply, at once.
    if (!ApplyOptions(state_, options)) {
        return 0;
    }
    const int64_t sent = NowNs();
    if (!SendRequest(state_, address, data, size)) {
        return 0;
    }
    uint32_t copied = 0;
    const auto answered = [&](int64_t receivedNs) {
        record.Address = address;
        record.RoundTripTime = RoundTripMicroseconds(sent, receivedNs);
        record.DataSize = copied;
        return 1u;
    };
    EchoReplyMatcher matcher;
    matcher.source = address;
    matcher.identifier = state_.identifier;
    matcher.sequence = state_.sequence;
    matcher.withIpHeader = state_.kind == IcmpSocketKind::Raw;

    for (;;) {
        pollfd ready{state_.fd, POLLIN, 0};
        int wait = PollTimeoutMs(NowNs(), deadline);
        // The kernel may end the poll of a thread below normal priority, as the workers are,
        // up to 0.5 % of its timeout late: 5 ms on a second. Waking that much early lets the
        // next round wait out the short rest, whose slack is tiny.
        wait -= wait / 200;
        int n = poll(&ready, 1, wait);
        if (n < 0 && errno != EINTR) {
            return 0;
        }
        // poll is never restarted after a signal: the next round recomputes the wait.
        if (n > 0 && DrainForReply(state_, matcher, reply, replySize, copied)) {
            return answered(NowNs());
        }
        if (NowNs() >= deadline) {
            return 0;
        }
    }
}

LinuxEchoFacility::LinuxEchoFacility(IcmpSocketOpener open) : open_(std::move(open)) {}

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
    FilterToEchoReplies(fd);
    return std::make_unique<LinuxEchoChannel>(fd, IcmpSocketKind::Raw, identifier);
}

EchoFacility& SystemEchoFacility()
{
    static LinuxEchoFacility facility;
    return facility;
}

}  // namespace lunvestra
