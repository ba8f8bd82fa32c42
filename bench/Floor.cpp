/*
 * Runs a poll cycle on little more than bare system calls, as a lower bound to measure against.
 * Sets come from an ini file or from loopback addresses, and each gets one ICMP socket; both must
 * be in place before the first cycle. A cycle starts one thread per set, which resolves the host
 * if that is still to be done, sends one echo request and waits for its reply. Each thread touches
 * only its own set, and the cycle joins them before it returns, so results are read without a
 * lock. Sockets, resolved addresses and thread stacks are kept from cycle to cycle.
 */
#include "bench/Floor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <semaphore>
#include <string_view>

#include "platform/IcmpPacket.h"

namespace lunvestra::bench {

namespace {

// Has to hold Echo's 4096-byte buffer as well as whatever the resolver calls in Resolve need.
constexpr size_t kStackSize = 128 * 1024;
constexpr size_t kPayload = 56;
constexpr size_t kBuffer = 4096;

// The monotonic clock keeps a change of the wall clock from moving a deadline.
int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A raw ICMP socket receives copies of other sockets' ICMP traffic too; this filter drops them in
// the kernel, so a thread is not woken for another set's reply. The first instruction loads the IP
// header length: a first byte of 0x45 gives 20, so the ICMP type is read at offset 20 and the
// identifier at 24. Only type 0, echo reply, with this identifier passes. The kernel loads the
// half-word in host order, so the identifier needs no swapping.
void AttachFilter(int fd, uint16_t identifier)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// A set that fails here keeps `resolved` false, so the next cycle tries again; one that succeeds
// is not looked up again.
void Resolve(Floor::Set& set)
{
    in_addr parsed{};
    // inet_aton also takes short forms: "127.1" counts as 127.0.0.1. The all-ones address is left
    // to the lookup below.
    if (inet_aton(set.host.c_str(), &parsed) != 0 && parsed.s_addr != 0xFFFFFFFFu) {
        set.address = parsed.s_addr;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr = parsed;
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes the call fail when there is no name, where it would otherwise return
        // the digits. A missing name does not stop the set from being probed.
        set.name = getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof peer, host, sizeof host,
                               nullptr, 0, NI_NAMEREQD) == 0
                       ? host
                       : "Name unavailable";
        set.resolved = true;
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(set.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        set.unresolved = true;
        return;
    }
    sockaddr_in first{};
    std::memcpy(&first, found->ai_addr, sizeof first);
    set.address = first.sin_addr.s_addr;
    set.name = found->ai_canonname != nullptr ? found->ai_canonname : set.host;
    freeaddrinfo(found);
    set.resolved = true;
}

bool Echo(Floor::Set& set)
{
    uint8_t payload[kPayload];
    std::memset(payload, 0xAA, kPayload);
    uint8_t request[EchoHeader::kSize + kPayload];
    // A new number for each request lets the matcher tell a late reply to an earlier cycle, still
    // queued on the same socket, from the current one.
    ++set.sequence;
    EncodeEchoRequest(set.identifier, set.sequence, payload, kPayload, request, sizeof request);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = set.address;
    // Taken before sending, so the time spent in sendto counts against the timeout.
    const int64_t deadline = NowNs() + int64_t{set.timeoutMs} * 1'000'000;
    if (sendto(set.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(sizeof request)) {
        return false;
    }
    // On a ping socket the kernel picks the identifier and reports it as the local port. It is
    // bound by the first send, so this must come after sendto; later cycles reuse the value.
    if (!set.raw && set.identifier == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(set.fd, reinterpret_cast<sockaddr*>(&local), &length);
        set.identifier = ntohs(local.sin_port);
    }
    EchoReplyMatcher matcher;
    matcher.source = set.address;
    matcher.identifier = set.identifier;
    matcher.sequence = set.sequence;
    // Raw sockets deliver the IP header in front of the ICMP message, ping sockets do not.
    matcher.withIpHeader = set.raw;
    uint8_t buffer[kBuffer];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: a raw socket then tells a datagram's whole length; a ping socket's replies
        // to this request always fit.
        ssize_t n = recvfrom(set.fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            const int64_t left = deadline - NowNs();
            if (left <= 0) {
                return false;
            }
            pollfd ready{set.fd, POLLIN, 0};
            // Rounded up to whole milliseconds: 400,000 ns left gives 1. Rounding down would give
            // 0 and turn the last fraction of a millisecond into a busy loop.
            poll(&ready, 1, static_cast<int>((left + 999'999) / 1'000'000));
            continue;
        }
        IcmpMessage reply;
        // With MSG_TRUNC, n can exceed what was stored, so longer datagrams are skipped before the
        // matcher reads n bytes.
        if (static_cast<size_t>(n) <= sizeof buffer &&
            matcher.Matches(buffer, static_cast<size_t>(n), from.sin_addr.s_addr, reply)) {
            return true;
        }
    }
}

// Lives in Cycle's frame while its thread uses it, so Cycle must not return before the join.
struct Worker {
    Floor::Set* set = nullptr;
    std::binary_semaphore gate{0};
    pthread_t thread{};
    bool started = false;
};

// Lines are split at '\n', so the '\r' of a CRLF file is still at the end. Leading spaces stay.
// The result points into the caller's text.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

Floor::Floor()
{
    void* block = mmap(nullptr, kStackSize * kSets, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // Without the block, Cycle falls back to the default thread stacks.
    stacks_ = block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

Floor::~Floor()
{
    for (int k = 1; k <= kSets; ++k) {
        if (sets_[k].fd >= 0) {
            close(sets_[k].fd);
        }
    }
    if (stacks_ != nullptr) {
        munmap(stacks_, kStackSize * kSets);
    }
}

bool Floor::ReadConfig(const std::string& path, std::string& why)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text(256 * 1024, '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    text.resize(static_cast<size_t>(n));
    std::string_view rest(text);
    Set* current = nullptr;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "[Set12]" gives 12, as atoi stops at the bracket. "[Settings]" passes this test too, but
        // "tings]" converts to 0, which is out of range, so the keys below it are ignored.
        if (line.size() > 5 && line.substr(0, 4) == "[Set" && line.back() == ']') {
            int k = std::atoi(std::string(line.substr(4)).c_str());
            current = k >= 1 && k <= kSets ? &sets_[k] : nullptr;
            continue;
        }
        size_t equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "Ip") {
            current->host = value;
        } else if (key == "Caption") {
            current->caption = value;
        } else if (key == "TimeOut") {
            current->timeoutMs = std::atoi(std::string(value).c_str());
        } else if (key == "Set") {
            current->enabled = value == "1";
        }
    }
    return true;
}

void Floor::UseLoopbackSets(int timeoutMs)
{
    for (int k = 1; k <= kSets; ++k) {
        sets_[k].host = "127.0.0." + std::to_string(k);
        sets_[k].timeoutMs = timeoutMs;
        sets_[k].enabled = true;
    }
}

bool Floor::OpenSockets(std::string& why)
{
    // Shared by all Floor objects of the process, so their raw sockets draw from one run of
    // identifiers.
    static uint16_t next = static_cast<uint16_t>(getpid());
    for (int k = 1; k <= kSets; ++k) {
        Set& set = sets_[k];
        // The ping socket needs no privilege but is refused when the process's group lies outside
        // the kernel's ping group range; then a raw socket is tried. Sockets opened before a
        // failure are left to the destructor.
        set.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
        if (set.fd < 0) {
            set.fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
            if (set.fd < 0) {
                why = std::string("ICMP socket: ") + std::strerror(errno);
                return false;
            }
            set.raw = true;
            // Skips 0 on wrap-around: 65535 is followed by 1.
            set.identifier = ++next == 0 ? ++next : next;
            AttachFilter(set.fd, set.identifier);
        }
        int ttl = 64;
        setsockopt(set.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    return true;
}

// Disabled sets do not count, so the answer is true when none is enabled.
bool Floor::AllUp() const
{
    for (int k = 1; k <= kSets; ++k) {
        if (sets_[k].enabled && !sets_[k].up) {
            return false;
        }
    }
    return true;
}

void* Floor::Run(void* arg)
{
    Worker& worker = *static_cast<Worker*>(arg);
    worker.gate.acquire();
    // One step below normal, as a poll cycle's workers run.
    const id_t self = static_cast<id_t>(gettid());
    // On Linux a thread id here changes that thread alone, not the whole process.
    setpriority(PRIO_PROCESS, self, getpriority(PRIO_PROCESS, self) + 1);
    Set& set = *worker.set;
    if (set.enabled) {
        if (!set.resolved) {
            Resolve(set);
        }
        // An unresolved host counts as down without a packet being sent.
        set.up = set.resolved && Echo(set);
    }
    return nullptr;
}

// Threads are created first, released together and then joined, so no probe starts while others
// are still being created.
void Floor::Cycle()
{
    Worker workers[kSets + 1];
    for (int k = 1; k <= kSets; ++k) {
        workers[k].set = &sets_[k];
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (stacks_ != nullptr) {
            // Set 1 gets offset 0, set 2 offset 131,072. Reusing the slices is sound only because
            // the previous cycle joined its threads.
            pthread_attr_setstack(&attr, stacks_ + static_cast<size_t>(k - 1) * kStackSize,
                                  kStackSize);
        }
        workers[k].started = pthread_create(&workers[k].thread, &attr, Run, &workers[k]) == 0;
        pthread_attr_destroy(&attr);
    }
    for (int k = 1; k <= kSets; ++k) {
        workers[k].gate.release();
    }
    for (int k = 1; k <= kSets; ++k) {
        // A thread that was not created has no valid id to join.
        if (workers[k].started) {
            pthread_join(workers[k].thread, nullptr);
        }
    }
}

}  // namespace lunvestra::bench
