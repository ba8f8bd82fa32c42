// ICMPv6 echo on real sockets in a private network namespace: ::1 and ULAs on loopback, silent
// ones, forged and late replies, a namespace with IPv6 switched off, and IPv4 beside it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip6.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/ICMP.h"
#include "monitor/PollCycle.h"
#include "platform/IcmpPacket.h"
#include "platform/LinuxEcho.h"
#include "platform/SocketKindTest.h"
#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"

namespace lunvestra {

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A timeout the right code never waits out, and one short enough to wait out often; see
// LinuxEchoTest for why these bounds hold on a busy machine.
constexpr uint32_t kNeverWaitedOutMs = 30'000;
constexpr long kWokeEarlyMs = kNeverWaitedOutMs / 2;

long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

Ip6Address V6(const char* text)
{
    Ip6Address address;
    std::string zone;
    EXPECT_TRUE(ParseIp6Text(text, address, zone)) << text;
    return address;
}

// ICMPv6 packets from a chosen source, IPv6 header and all, so that even the checksum (which
// the kernel fills in on every ICMPv6 socket) can be wrong.
class Injector6 {
public:
    explicit Injector6(const char* source) : source_(V6(source))
    {
        fd_ = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    }
    ~Injector6()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }

    // An echo message of `type` to ::1, with its checksum broken when asked.
    void Send(uint8_t type, uint16_t id, uint16_t seq, bool badChecksum = false) const
    {
        const Ip6Address to = V6("::1");
        Bytes icmp(8 + 56, 0xAA);
        EncodeEchoMessage(type, id, seq, icmp.data() + 8, 56, icmp.data(), icmp.size());
        icmp[2] = icmp[3] = 0;
        // The checksum over the pseudo-header: both addresses, the length, the next header.
        Bytes pseudo(source_.bytes.begin(), source_.bytes.end());
        pseudo.insert(pseudo.end(), to.bytes.begin(), to.bytes.end());
        const uint32_t length = static_cast<uint32_t>(icmp.size());
        pseudo.insert(pseudo.end(), {0, 0, static_cast<uint8_t>(length >> 8),
                                     static_cast<uint8_t>(length & 0xFF), 0, 0, 0, 58});
        pseudo.insert(pseudo.end(), icmp.begin(), icmp.end());
        uint16_t sum = InternetChecksum(pseudo.data(), pseudo.size());
        if (badChecksum) {
            sum ^= 0x5A5A;
        }
        icmp[2] = static_cast<uint8_t>(sum >> 8);
        icmp[3] = static_cast<uint8_t>(sum & 0xFF);

        ip6_hdr header{};
        header.ip6_flow = htonl(6u << 28);
        header.ip6_plen = htons(static_cast<uint16_t>(icmp.size()));
        header.ip6_nxt = IPPROTO_ICMPV6;
        header.ip6_hops = 64;
        std::memcpy(&header.ip6_src, source_.bytes.data(), 16);
        std::memcpy(&header.ip6_dst, to.bytes.data(), 16);
        Bytes packet(sizeof header);
        std::memcpy(packet.data(), &header, sizeof header);
        packet.insert(packet.end(), icmp.begin(), icmp.end());
        sockaddr_in6 dest{};
        dest.sin6_family = AF_INET6;
        std::memcpy(&dest.sin6_addr, to.bytes.data(), 16);
        const ssize_t n = sendto(fd_, packet.data(), packet.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
        EXPECT_EQ(n, static_cast<ssize_t>(packet.size())) << std::strerror(errno);
    }

private:
    Ip6Address source_;
    int fd_ = -1;
};

class Icmp6Test : public test::SocketKindTest {
protected:
    std::unique_ptr<LinuxEchoChannel> Open()
    {
        std::string reason;
        std::unique_ptr<EchoChannel> channel = facility.CreateChannel6(reason);
        EXPECT_NE(channel, nullptr) << reason;
        auto* echo = dynamic_cast<LinuxEchoChannel*>(channel.get());
        if (echo == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(echo->Kind(), GetParam());
        EXPECT_TRUE(echo->Ipv6());
        EXPECT_EQ(echo->Privileged(), GetParam() == IcmpSocketKind::Raw);
        channel.release();
        return std::unique_ptr<LinuxEchoChannel>(echo);
    }

    static uint32_t Echo(LinuxEchoChannel& channel, const char* to, uint32_t timeoutMs,
                         Bytes* reply = nullptr, EchoReply* out = nullptr)
    {
        Bytes payload(56, 0xAA);
        Bytes buffer(84, 0);
        EchoOptions options;
        options.ttl = 64;
        EchoReply record;
        const uint32_t n =
            channel.SendEcho6(V6(to), payload.data(), 56, options, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), timeoutMs, record);
        if (reply != nullptr) {
            *reply = buffer;
        }
        if (out != nullptr) {
            *out = record;
        }
        return n;
    }

    // An echo to the forged host while `send` injects every 20 ms.
    static uint32_t EchoWhileInjecting(LinuxEchoChannel& channel, uint32_t timeoutMs,
                                       const std::function<void()>& send)
    {
        std::atomic<bool> done{false};
        std::thread sender([&] {
            while (!done) {
                send();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const uint32_t n = Echo(channel, test::kForgedUla, timeoutMs);
        done = true;
        sender.join();
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Sockets, Icmp6Test,
                         testing::Values(IcmpSocketKind::Ping, IcmpSocketKind::Raw),
                         test::SocketKindName);

TEST_P(Icmp6Test, LoopbackAndUlasAnswerWithTheReplyToThisRequest)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    for (const char* host : {"::1", test::kUla, "fd00::1:1e"}) {
        for (int round = 1; round <= 2; ++round) {
            Bytes reply;
            EchoReply record;
            ASSERT_EQ(Echo(*channel, host, 3000, &reply, &record), 1u) << host;
            EchoHeader header;
            ASSERT_TRUE(EchoHeader::Decode(reply.data(), reply.size(), header));
            EXPECT_EQ(header.type, kIcmp6EchoReply);
            EXPECT_NE(channel->Identifier(), 0);
            EXPECT_EQ(header.identifier, channel->Identifier());
            EXPECT_EQ(header.sequence, channel->LastSequence());
            EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 64), Bytes(56, 0xAA));
            EXPECT_EQ(record.DataSize, 64u) << "the message, no IP header";
            EXPECT_EQ(record.SendError, 0);
        }
    }
    EXPECT_EQ(channel->LastSequence(), 6);
}

TEST_P(Icmp6Test, ASilentHostTimesOutAndTheChannelStaysUsable)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    const auto start = Clock::now();
    EchoReply record;
    EXPECT_EQ(Echo(*channel, test::kSilentUla, 300, nullptr, &record), 0u);
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(record.SendError, 0) << "it went out";
    EXPECT_EQ(Echo(*channel, "::1", 3000), 1u);
}

TEST_P(Icmp6Test, ForgedAndLateRepliesDoNotCountAndTheRightOneDoes)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(Echo(*channel, "::1", 3000), 1u);  // a ping socket learns its identifier here
    Injector6 fromProbed(test::kForgedUla);
    Injector6 fromElsewhere(test::kOtherUla);
    ASSERT_TRUE(fromProbed.ok() && fromElsewhere.ok()) << std::strerror(errno);
    const uint16_t id = channel->Identifier();

    struct Forgery {
        const char* what;
        std::function<void(uint16_t next)> send;
    } forgeries[] = {
        {"the previous request's reply, late",
         [&](uint16_t next) {
             fromProbed.Send(kIcmp6EchoReply, id, static_cast<uint16_t>(next - 1));
         }},
        {"from another address",
         [&](uint16_t next) { fromElsewhere.Send(kIcmp6EchoReply, id, next); }},
        {"another probe's identifier",
         [&](uint16_t next) {
             fromProbed.Send(kIcmp6EchoReply, static_cast<uint16_t>(id + 1), next);
         }},
        {"a request, not a reply",
         [&](uint16_t next) { fromProbed.Send(kIcmp6EchoRequest, id, next); }},
        {"a bad checksum",
         [&](uint16_t next) { fromProbed.Send(kIcmp6EchoReply, id, next, true); }},
    };
    for (const Forgery& forgery : forgeries) {
        const uint16_t next = static_cast<uint16_t>(channel->LastSequence() + 1);
        // One waits in the queue before the request goes out, the others arrive during the wait.
        forgery.send(next);
        const auto start = Clock::now();
        EXPECT_EQ(EchoWhileInjecting(*channel, 500, [&] { forgery.send(next); }), 0u)
            << forgery.what;
        EXPECT_GE(MsSince(start), 500) << forgery.what;
    }

    // A reply sent before its request left is no answer to it, however well it matches.
    const uint16_t early = static_cast<uint16_t>(channel->LastSequence() + 1);
    fromProbed.Send(kIcmp6EchoReply, id, early);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Echo(*channel, test::kForgedUla, 300), 0u) << "an early reply";

    // The same injection with everything right counts, and wakes the wait at once.
    const uint16_t now = static_cast<uint16_t>(channel->LastSequence() + 1);
    const auto start = Clock::now();
    EXPECT_EQ(EchoWhileInjecting(*channel, kNeverWaitedOutMs,
                                 [&] { fromProbed.Send(kIcmp6EchoReply, id, now); }),
              1u);
    EXPECT_LT(MsSince(start), kWokeEarlyMs);
}

TEST_P(Icmp6Test, ProbesShowTheStandardFormAndReachIpv6OnlyNames)
{
    struct Case {
        const char* host;
        int32_t status;
        const char* probed;
        const char* name;
    } cases[] = {
        {"::1", 0, "::1", nullptr},
        {"FD00:0000::2", 0, "fd00::2", nullptr},
        {"0:0:0:0:0:0:0:1", 0, "::1", nullptr},
        {"v6only.test", 0, "fd00::6", "v6only.test"},
        {"dual.test", 0, "127.0.0.10", "dual.test"},  // IPv4 first
        {test::kSilentUla, 1, "fd00::3", nullptr},
        {"fd00::zz", 2, "", nullptr},
        // A zone on an address that needs none: the kernel sends as without it, and the reply
        // comes without one.
        {"::1%lo", 0, "::1%lo", nullptr},
        {"fd00::2%1", 0, "fd00::2%1", nullptr},
    };
    for (const Case& c : cases) {
        auto probe = Probe(c.host, 500);
        probe->Ping();
        EXPECT_EQ(probe->status, c.status) << c.host;
        EXPECT_EQ(probe->HostIP, c.probed) << c.host;
        if (c.name != nullptr) {
            EXPECT_EQ(probe->HostName(), c.name) << c.host;
        }
    }
    auto pinned = Probe("dual.test");
    pinned->SetFamily(AddressFamily::V6);
    EXPECT_NE(pinned->Ping(), nullptr);
    EXPECT_EQ(pinned->HostIP, "fd00::2");
    pinned->SetHostName("v6only.test");
    pinned->SetFamily(AddressFamily::V4);
    EXPECT_EQ(pinned->Ping(), nullptr);
    EXPECT_EQ(pinned->status, 2);
}

// Long enough that a reply whose worker a loaded machine wakes late still counts, and the
// bound between one round of timeouts and two stays seconds from either.
constexpr int32_t kSixtyTimeoutMs = 4000;

TEST_P(Icmp6Test, ThirtyIpv4AndThirtyIpv6SetsInOneCycle)
{
    Monitor monitor(facility, SystemResolver(), 1);
    for (int k = 1; k <= SetCount; ++k) {
        char host[32];
        if (k <= 30) {
            std::snprintf(host, sizeof host, "127.0.1.%d", k);
        } else {
            std::snprintf(host, sizeof host, "fd00::1:%x", k - 30);
        }
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(host);
        monitor.icmp(k).TimeOut = kSixtyTimeoutMs;
    }
    monitor.icmp(15).SetHostName(test::kSilentHost);
    monitor.icmp(45).SetHostName(test::kSilentUla);
    std::vector<std::string> said;
    monitor.SetDiagnostics([&](const std::string& line) { said.push_back(line); });
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto start = Clock::now();
        monitor.statshow([] {}, [] {});
        // Every silent set waits at once: two rounds of timeouts would take twice the timeout.
        EXPECT_LT(MsSince(start), kSixtyTimeoutMs * 3 / 2) << "the sixty echoes wait in parallel";
        for (int k = 1; k <= SetCount; ++k) {
            EXPECT_EQ(monitor.States[k], k == 15 || k == 45 ? ssNoReply : ssUp) << k;
            EXPECT_EQ(monitor.RoundTrips[k] > 0, monitor.States[k] == ssUp) << k;
        }
    }
    EXPECT_EQ(monitor.icmp(31).HostIP, "fd00::1:1");
    EXPECT_EQ(monitor.icmp(60).HostIP, "fd00::1:1e");
    EXPECT_TRUE(said.empty());
}

TEST_P(Icmp6Test, AFirewallsRefusalIsNoReplyWithItsReasonAtOnce)
{
    std::string why;
    // An output drop refuses the send itself on a raw socket (EPERM); the ping socket of IPv6
    // loses the request in silence, which is all it can report.
    ASSERT_TRUE(test::NetNamespace::Run(
        "nft add table inet lunvestra_out && nft add chain inet lunvestra_out output "
        "'{ type filter hook output priority 0; policy accept; }' && nft add rule inet "
        "lunvestra_out output ip6 daddr fd00::1:5 drop && nft add rule inet lunvestra_out output "
        "ip daddr 127.0.1.5 drop",
        why))
        << why;
    auto v6 = Probe("fd00::1:5", 2000);
    auto v4 = Probe("127.0.1.5", static_cast<int32_t>(kNeverWaitedOutMs));
    auto start = Clock::now();
    EXPECT_EQ(v4->Ping(), nullptr);
    EXPECT_LT(MsSince(start), kWokeEarlyMs) << "ends on the error, not at the timeout";
    EXPECT_EQ(v4->status, 1);
    EXPECT_EQ(v4->SendError, EPERM);
    EXPECT_EQ(v6->Ping(), nullptr);
    EXPECT_EQ(v6->status, 1);
    EXPECT_EQ(v6->SendError, GetParam() == IcmpSocketKind::Raw ? EPERM : 0);
    test::NetNamespace::Run("nft delete table inet lunvestra_out", why);
    EXPECT_NE(v4->Ping(), nullptr);
    EXPECT_EQ(v4->SendError, 0);
}

// Switched off for the namespace: the IPv6 sets alone cannot be probed, once said why, and the
// IPv4 sets go on as before. Switched on again at the end, addresses and all.
TEST_P(Icmp6Test, WithIpv6SwitchedOffOnlyTheIpv6SetsAreYellow)
{
    std::string why;
    Monitor monitor(facility, SystemResolver(), 1);
    for (int k = 1; k <= 4; ++k) {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).TimeOut = kSixtyTimeoutMs;
    }
    monitor.icmp(1).SetHostName("127.0.0.1");
    monitor.icmp(2).SetHostName("::1");
    monitor.icmp(3).SetHostName(test::kUla);
    monitor.icmp(4).SetHostName("v6only.test");
    std::vector<std::string> said;
    monitor.SetDiagnostics([&](const std::string& line) { said.push_back(line); });
    monitor.statshow([] {}, [] {});
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(monitor.States[k], ssUp) << k << " before";
    }

    ASSERT_TRUE(
        test::NetNamespace::Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                                "net.ipv6.conf.lo.disable_ipv6=1",
                                why))
        << why;
    for (int cycle = 0; cycle < 2; ++cycle) {
        monitor.statshow([] {}, [] {});
        EXPECT_EQ(monitor.States[1], ssUp);
        for (int k = 2; k <= 4; ++k) {
            EXPECT_EQ(monitor.States[k], ssOther) << k;
        }
    }
    ASSERT_EQ(said.size(), 1u) << "said once";
    EXPECT_EQ(said[0],
              "sets 2-4 could not be probed: IPv6 is not available here (Cannot assign requested "
              "address: no IPv6 address to send from)");

    ASSERT_TRUE(
        test::NetNamespace::Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=0 "
                                "net.ipv6.conf.lo.disable_ipv6=0",
                                why))
        << why;
    // Switching IPv6 off took the addresses away; the namespace gets them back.
    test::NetNamespace::Run("ip -6 addr add fd00::2/128 dev lo nodad", why);
    test::NetNamespace::Run("ip -6 addr add fd00::6/128 dev lo nodad", why);
    for (int attempt = 0; attempt < 50; ++attempt) {
        monitor.statshow([] {}, [] {});
        if (monitor.States[2] == ssUp && monitor.States[3] == ssUp) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(monitor.States[2], ssUp);
    EXPECT_EQ(monitor.States[3], ssUp);
}

TEST(Icmp6FacilityTest, AMachineWithoutIpv6SaysSoAndLeavesIpv4Alone)
{
    std::vector<int> types6;
    LinuxEchoFacility facility(OpenIcmpSocket, [&types6](int type) {
        types6.push_back(type);
        return -EAFNOSUPPORT;
    });
    std::string reason;
    EXPECT_EQ(facility.CreateChannel6(reason), nullptr);
    EXPECT_EQ(reason, "IPv6 is not available here (Address family not supported by protocol)");
    EXPECT_EQ(types6, (std::vector<int>{SOCK_DGRAM, SOCK_RAW}));

    // Refused ping and raw sockets name both reasons and the remedy, as for IPv4.
    LinuxEchoFacility refusing(OpenIcmpSocket,
                               [](int type) { return type == SOCK_DGRAM ? -EACCES : -EPERM; });
    EXPECT_EQ(refusing.CreateChannel6(reason), nullptr);
    EXPECT_NE(reason.find("ping socket: Permission denied; raw socket: Operation not permitted"),
              std::string::npos)
        << reason;
    EXPECT_NE(reason.find("net.ipv4.ping_group_range"), std::string::npos) << reason;
    EXPECT_NE(reason.find("CAP_NET_RAW"), std::string::npos) << reason;
}

TEST(Icmp6FacilityTest, ChannelsOfOneFamilySendNothingOfTheOther)
{
    std::string why;
    LUNVESTRA_REQUIRE(test::PrepareTestNetwork(why), why);
    LinuxEchoFacility facility;
    std::string reason;
    auto v4 = facility.CreateChannel(reason);
    auto v6 = facility.CreateChannel6(reason);
    ASSERT_TRUE(v4 && v6) << reason;
    Bytes payload(56, 0xAA), buffer(84, 0);
    EchoReply record;
    EXPECT_EQ(v4->SendEcho6(V6("::1"), payload.data(), 56, {}, buffer.data(), 84, 100, record), 0u);
    EXPECT_EQ(record.SendError, EAFNOSUPPORT);
    record = {};
    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    EXPECT_EQ(v6->SendEcho(loopback.s_addr, payload.data(), 56, {}, buffer.data(), 84, 100, record),
              0u);
    EXPECT_EQ(record.SendError, EAFNOSUPPORT);
}

}  // namespace
}  // namespace lunvestra
