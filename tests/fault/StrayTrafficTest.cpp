// Echo traffic that is not ours, sent by another process in the namespace while real poll cycles
// run, must never change a set's state: a silent host stays ssNoReply, an answering one ssUp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fault/FaultNetwork.h"
#include "monitor/PollCycle.h"
#include "platform/IcmpPacket.h"
#include "support/NetNamespace.h"

namespace lunvestra {
namespace {

constexpr int kCycles = 8;
constexpr int kSilentTimeoutMs = 150;
constexpr int kAnsweringTimeoutMs = 2000;
// A probe sends one request per cycle, starting at sequence 1.
constexpr uint16_t kHighestProbeSequence = kCycles + 2;

uint32_t Ip(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

std::string Host(int last)
{
    return "127.0.0." + std::to_string(last);
}

// Sets 1..40 answer (127.0.0.1 .. 127.0.0.40), sets 41..60 are silent (127.0.0.41 .. .60).
constexpr int kFirstSilent = 41;

std::vector<std::string> SilentHosts()
{
    std::vector<std::string> hosts;
    for (int k = kFirstSilent; k <= SetCount; ++k) {
        hosts.push_back(Host(k));
    }
    return hosts;
}

// One IPv4 datagram carrying an ICMP echo message; source and destination as given.
size_t BuildDatagram(uint8_t* out, size_t outSize, uint32_t source, uint32_t destination,
                     uint8_t type, uint16_t identifier, uint16_t sequence)
{
    uint8_t payload[56];
    std::memset(payload, 0xAA, sizeof payload);
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_ICMP;
    ip.saddr = source;
    ip.daddr = destination;  // total length and header checksum are the kernel's (IP_HDRINCL)
    std::memcpy(out, &ip, sizeof ip);
    size_t icmp = EncodeEchoMessage(type, identifier, sequence, payload, sizeof payload,
                                    out + sizeof ip, outSize - sizeof ip);
    return icmp == 0 ? 0 : sizeof ip + icmp;
}

// The stray sender, in a forked child: until the parent closes `stop`, or a bound of packets or
// seconds is reached, it forges echo requests and replies around every probed address. It
// never forges the one thing a real reply is: an echo reply from the probed address with the
// probe's identifier and its current sequence. Writes how many datagrams went out to `report`.
[[noreturn]] void StraySender(int stop, int report, std::vector<int> probeIds)
{
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    long sent = 0;
    if (fd >= 0) {
        std::set<int> probes(probeIds.begin(), probeIds.end());
        const uint32_t local = Ip("127.0.0.1");
        const uint32_t stranger = Ip("127.0.0.250");  // probed by no set
        uint8_t packet[128];
        auto send = [&](uint32_t src, uint32_t dst, uint8_t type, uint16_t id, uint16_t seq) {
            size_t n = BuildDatagram(packet, sizeof packet, src, dst, type, id, seq);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = dst;
            if (n != 0 && sendto(fd, packet, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                              static_cast<ssize_t>(n)) {
                ++sent;
            }
        };
        uint16_t foreign = 1;
        auto nextForeignId = [&] {
            do {
                ++foreign;
            } while (foreign == 0 || probes.count(foreign) != 0);
            return foreign;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (uint32_t round = 0; round < 20000; ++round) {
            pollfd p{stop, POLLIN, 0};
            if (poll(&p, 1, 0) != 0 || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            const uint16_t plausibleSeq = static_cast<uint16_t>(1 + round % kHighestProbeSequence);
            const uint16_t strangeSeq = static_cast<uint16_t>(1000 + round % 60000);
            const uint16_t probeId = static_cast<uint16_t>(probeIds[round % probeIds.size()]);
            for (int k = 1; k <= SetCount; ++k) {
                const uint32_t probed = Ip(Host(k));
                // A probe's own identifier with a sequence it never sent, from its host.
                send(probed, local, kIcmpEchoReply, probeId, strangeSeq);
                // Another identifier with a sequence the probes do send, from its host.
                send(probed, local, kIcmpEchoReply, nextForeignId(), plausibleSeq);
                // Identifier and sequence right, but from a host that no set probes.
                send(stranger, local, kIcmpEchoReply, probeId, plausibleSeq);
                // Requests to the host; an answering one replies to our foreign identifier.
                send(local, probed, kIcmpEcho, nextForeignId(), strangeSeq);
                // Requests in the host's name: the kernel's reply leaves from 127.0.0.1, carrying
                // a probe's identifier and a plausible sequence to the probed address.
                send(probed, local, kIcmpEcho, probeId, plausibleSeq);
            }
            usleep(500);
        }
        close(fd);
    }
    ssize_t ignored = write(report, &sent, sizeof sent);
    (void)ignored;
    _exit(fd >= 0 ? 0 : 1);
}

class StrayTrafficTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string why;
        bool ready = test::PrepareFaultNetwork(SilentHosts(), why) &&
                     test::NetNamespace::SetPingGroupRange(GetParam(), why);
        LUNVESTRA_REQUIRE(ready, why);
    }
    bool PingSockets() const { return std::string(GetParam()) == "0 0"; }
};

TEST_P(StrayTrafficTest, ForgedEchoTrafficChangesNoState)
{
    const int rawBefore = test::RawSocketCount();
    Monitor monitor;
    for (int k = 1; k <= SetCount; ++k) {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(Host(k));
        monitor.icmp(k).TimeOut = k < kFirstSilent ? kAnsweringTimeoutMs : kSilentTimeoutMs;
    }
    // One cycle first: a ping socket gets its identifier at its first send.
    monitor.statshow([] {}, [] {});

    std::vector<int> ids;
    if (PingSockets()) {
        ids = test::PingSocketIdentifiers();
        ASSERT_EQ(ids.size(), static_cast<size_t>(SetCount)) << "not on the ping-socket path";
    } else {
        ASSERT_EQ(test::RawSocketCount() - rawBefore, SetCount) << "not on the raw-socket path";
        ASSERT_TRUE(test::PingSocketIdentifiers().empty());
        // Raw channels number themselves upwards from the process id.
        for (int i = 0; i < 2 * SetCount; ++i) {
            ids.push_back(static_cast<uint16_t>(getpid() + i));
        }
        ids.erase(std::remove(ids.begin(), ids.end(), 0), ids.end());
    }

    int stop[2], report[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t sender = fork();
    ASSERT_GE(sender, 0) << std::strerror(errno);
    if (sender == 0) {
        close(stop[1]);
        close(report[0]);
        StraySender(stop[0], report[1], ids);
    }
    close(stop[0]);
    close(report[1]);

    for (int cycle = 2; cycle <= kCycles; ++cycle) {
        monitor.statshow([] {}, [] {});
        for (int k = 1; k <= SetCount; ++k) {
            const int32_t want = k < kFirstSilent ? ssUp : ssNoReply;
            EXPECT_EQ(monitor.States[k], want) << "set " << k << " in cycle " << cycle;
        }
    }

    close(stop[1]);
    long sent = 0;
    ssize_t got = read(report[0], &sent, sizeof sent);
    close(report[0]);
    int status = 0;
    waitpid(sender, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof sent));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sender had no raw socket";
    // Five forged datagrams per set and round, for the whole time the cycles ran.
    EXPECT_GT(sent, 5 * SetCount * 10) << "too little stray traffic to prove anything";
}

INSTANTIATE_TEST_SUITE_P(Sockets, StrayTrafficTest, ::testing::Values("0 0", "1 0"),
                         [](const ::testing::TestParamInfo<const char*>& testInfo) {
                             return std::string(testInfo.param) == "0 0" ? "PingSocket"
                                                                         : "RawSocket";
                         });

}  // namespace
}  // namespace lunvestra
