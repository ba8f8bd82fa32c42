#include "platform/LinuxEcho.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <latch>
#include <ostream>
#include <thread>
#include <vector>

#include "monitor/ICMP.h"
#include "platform/IcmpPacket.h"
#include "platform/SocketKindTest.h"
#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"

namespace lunvestra {

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

uint32_t Ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Measured on the steady clock, so that a change of the system time cannot move a result. The cast
// cuts off fractions: a wait of at least 300 ms still reads as 300 or more.
long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Bounds on elapsed time prove a behaviour, never a speed: each lies seconds away from both
// the right outcome and the fault it catches, so a machine at a load average of 50 (or a
// sanitizer) cannot move a result across it.
// A timeout that the right code never waits out: ending before half of it means the wait
// woke on the reply or the error, not at the timeout.
constexpr int32_t kNeverWaitedOutMs = 30'000;
constexpr long kWokeEarlyMs = kNeverWaitedOutMs / 2;
// Two timeouts far apart: a wait that ends before the long one's timeout followed the short one.
constexpr int32_t kShortTimeoutMs = 300;
constexpr int32_t kLongTimeoutMs = 3000;

// Times are in nanoseconds, the result in milliseconds for poll. It rounds up, since rounding down
// would end the wait before the deadline: 1'000'001 ns left gives 2 ms. poll takes an int, hence
// the cap.
TEST(PollTimeoutTest, NeverEndsBeforeTheDeadline)
{
    struct Case {
        int64_t now, deadline;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5'000'000, 1'000'000, 0},  // passed
        {0, 1, 1},                  // a nanosecond left still waits a millisecond
        {0, 1'000'000, 1},
        {0, 1'000'001, 2},
        {1'000'000'000, 4'000'000'000, 3000},
        {0, int64_t{INT_MAX} * 1'000'000 * 4, INT_MAX},  // capped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PollTimeoutMs(c.now, c.deadline), c.expected) << c.now << " -> " << c.deadline;
    }
}

// A channel that has only the blocking call still works in two phases: nothing to poll, and its
// collection makes the call with what the start was given.
TEST(EchoChannelTest, TheDefaultPhasesMakeTheBlockingCall)
{
    class Blocking : public EchoChannel {
    public:
        uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                          const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                          uint32_t timeoutMs, EchoReply& record) override
        {
            calls.push_back({address, Bytes(data, data + size), options.ttl, timeoutMs});
            if (address == Ip("10.0.0.9")) {
                record.SendError = EPERM;
                return 0;
            }
            if (address != Ip("10.0.0.1")) {
                return 0;
            }
            std::memset(reply, 0x11, replySize);
            record.RoundTripTime = 42;
            return 1;
        }
        struct Call {
            uint32_t address;
            Bytes data;
            uint8_t ttl;
            uint32_t timeoutMs;
        };
        std::vector<Call> calls;
    } channel;
    const Bytes payload(56, 0xAA);
    EchoOptions options;
    options.ttl = 64;
    struct Case {
        const char* to;
        EchoProgress progress;
        int sendError;
    } cases[] = {
        {"10.0.0.1", EchoProgress::Answered, 0},
        {"10.0.0.2", EchoProgress::Over, 0},
        {"10.0.0.9", EchoProgress::Over, EPERM},
    };
    for (const Case& c : cases) {
        EchoReply record;
        Bytes buffer(84, 0);
        ASSERT_TRUE(channel.StartEcho(Ip(c.to), payload.data(), 56, options, 700, record));
        EXPECT_TRUE(channel.calls.empty()) << "the start sent already";
        EXPECT_EQ(channel.EchoDescriptor(), -1);
        EXPECT_EQ(channel.CollectEcho(buffer.data(), 84, record), c.progress) << c.to;
        ASSERT_EQ(channel.calls.size(), 1u);
        EXPECT_EQ(channel.calls[0].address, Ip(c.to));
        EXPECT_EQ(channel.calls[0].data, payload);
        EXPECT_EQ(channel.calls[0].ttl, 64);
        EXPECT_EQ(channel.calls[0].timeoutMs, 700u);
        EXPECT_EQ(record.SendError, c.sendError);
        EXPECT_EQ(record.RoundTripTime, c.progress == EchoProgress::Answered ? 42u : 0u);
        channel.calls.clear();
    }
    // Over IPv6 the channel without the IPv6 call reports it has no such family.
    EchoReply record;
    Bytes buffer(84, 0);
    ASSERT_TRUE(channel.StartEcho6(Ip6Address{}, payload.data(), 56, options, 700, record));
    EXPECT_EQ(channel.AwaitEcho(buffer.data(), 84, record), 0u);
    EXPECT_EQ(record.SendError, EAFNOSUPPORT);
    EXPECT_TRUE(channel.calls.empty());
}

// Nanoseconds in, whole microseconds out, rounded down: 42'000 ns is 42. The last case is 5000
// seconds or 5'000'000'000 microseconds, which does not fit 32 bits and would wrap to 705'032'704.
TEST(RoundTripTest, MicrosecondsFromSendToReceipt)
{
    struct Case {
        int64_t sent, received;
        uint32_t expected;
    };
    const Case cases[] = {
        {1'000'000, 1'042'000, 42},
        {1'000'000, 1'000'999, 0},                       // under a microsecond
        {5'000'000, 4'000'000, 0},                       // a reply cannot precede its request
        {0, 20'000'000, 20'000},                         // 20 ms
        {0, int64_t{5000} * 1'000'000'000, UINT32_MAX},  // capped, not wrapped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundTripMicroseconds(c.sent, c.received), c.expected)
            << c.sent << " -> " << c.received;
    }
}

// Socket opening that fails as told, or opens for real.
struct ScriptedOpener {
    // Both results follow the opener's convention of a negative errno for failure. 0 is this
    // script's own sign for opening a real socket.
    int pingResult = -EACCES;
    int rawResult = -EPERM;  // 0: open a real raw socket
    std::vector<int> types;

    // The function keeps a pointer to this object, so the script must outlive the facility. In
    // return a test can change a result between two calls and read in types what was tried.
    IcmpSocketOpener Get()
    {
        return [this](int type) {
            types.push_back(type);
            int result = type == SOCK_DGRAM ? pingResult : rawResult;
            return result == 0 ? OpenIcmpSocket(type) : result;
        };
    }
};

// These three errors mean that ping sockets are closed to this process or unknown to the kernel,
// so a raw socket is worth a try. When it fails too, the reason must hold both errors and both
// ways to get the permission.
TEST(EchoFacilityTest, PermissionErrorsFallBackToRawAndNameBothReasonsAndTheRemedy)
{
    for (int pingError : {EACCES, EAFNOSUPPORT, EPROTONOSUPPORT}) {
        ScriptedOpener opener;
        opener.pingResult = -pingError;
        LinuxEchoFacility facility(opener.Get());
        std::string reason;
        EXPECT_EQ(facility.CreateChannel(reason), nullptr);
        EXPECT_EQ(opener.types, (std::vector<int>{SOCK_DGRAM, SOCK_RAW}));
        EXPECT_NE(reason.find(std::strerror(pingError)), std::string::npos) << reason;
        EXPECT_NE(reason.find(std::strerror(EPERM)), std::string::npos) << reason;
        EXPECT_NE(reason.find("sysctl -w net.ipv4.ping_group_range=\"0 2147483647\""),
                  std::string::npos)
            << reason;
        EXPECT_NE(reason.find("CAP_NET_RAW"), std::string::npos) << reason;
        EXPECT_NE(reason.find("setcap cap_net_raw+ep "), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << reason;
    }
}

// The facility remembers the refusal together with its reason. Three channels take four openings,
// one ping and three raw; the fourth channel adds a single raw one, which makes five, and its
// message can still quote the ping error from the start.
TEST(EchoFacilityTest, APingSocketRefusedOnceIsNotTriedAgain)
{
    for (int pingError : {EACCES, EAFNOSUPPORT, EPROTONOSUPPORT}) {
        ScriptedOpener opener;
        opener.pingResult = -pingError;
        opener.rawResult = 0;
        LinuxEchoFacility facility(opener.Get());
        std::string reason;
        for (int i = 0; i < 3; ++i) {
            auto channel = facility.CreateChannel(reason);
            ASSERT_NE(channel, nullptr) << reason;
            // A cast to a reference throws on a wrong type, so a different kind of channel fails
            // the test here.
            EXPECT_EQ(dynamic_cast<LinuxEchoChannel&>(*channel).Kind(), IcmpSocketKind::Raw);
        }
        EXPECT_EQ(opener.types, (std::vector<int>{SOCK_DGRAM, SOCK_RAW, SOCK_RAW, SOCK_RAW}));
        // A raw socket refused later still names both reasons.
        opener.rawResult = -EMFILE;
        EXPECT_EQ(facility.CreateChannel(reason), nullptr);
        EXPECT_EQ(opener.types.back(), SOCK_RAW);
        EXPECT_EQ(opener.types.size(), 5u);
        EXPECT_NE(reason.find(std::string("ping socket: ") + std::strerror(pingError)),
                  std::string::npos)
            << reason;
        EXPECT_NE(reason.find(std::string("raw socket: ") + std::strerror(EMFILE)),
                  std::string::npos)
            << reason;
    }
}

// Running out of descriptors says nothing about permissions, and a raw socket would need a
// descriptor as well. The type list proves that none was asked for.
TEST(EchoFacilityTest, OtherErrorsDoNotTryRaw)
{
    ScriptedOpener opener;
    opener.pingResult = -EMFILE;
    LinuxEchoFacility facility(opener.Get());
    std::string reason;
    EXPECT_EQ(facility.CreateChannel(reason), nullptr);
    EXPECT_EQ(opener.types, std::vector<int>{SOCK_DGRAM});
    EXPECT_NE(reason.find(std::strerror(EMFILE)), std::string::npos) << reason;
}

TEST(EchoFacilityTest, ProbeReportsTheReasonFatally)
{
    // In this style the child process starts the test program anew and runs only this test, so
    // threads left by earlier tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScriptedOpener opener;
            LinuxEchoFacility facility(opener.Get());
            Ticmp probe(facility);
        },
        testing::ExitedWithCode(1),
        "ICMPCreateFile failure: INVALID_HANDLE_VALUE\nCannot open an ICMP socket \\(ping "
        "socket: Permission denied; raw socket: Operation not permitted\\)\\. Allow");
}

// For tests that need the prepared network but choose the socket kind through their own opener.
class NamespaceTest : public testing::Test {
protected:
    // gtest calls this before each test of the fixture, so the preparation must bear being
    // repeated within one process.
    void SetUp() override
    {
        std::string why;
        LUNVESTRA_REQUIRE(test::PrepareTestNetwork(why), why);
    }
};

// A raw socket receives a copy of the ICMP traffic of its namespace, replies to other channels
// included. The identifier is what tells them apart, so two channels alive together must not share
// one.
TEST_F(NamespaceTest, RawChannelsGetDistinctNonZeroIdentifiers)
{
    ScriptedOpener opener;
    opener.rawResult = 0;
    LinuxEchoFacility facility(opener.Get());
    std::string reason;
    auto a = facility.CreateChannel(reason);
    auto b = facility.CreateChannel(reason);
    ASSERT_NE(a, nullptr) << reason;
    ASSERT_NE(b, nullptr) << reason;
    auto& first = dynamic_cast<LinuxEchoChannel&>(*a);
    auto& second = dynamic_cast<LinuxEchoChannel&>(*b);
    EXPECT_EQ(first.Kind(), IcmpSocketKind::Raw);
    EXPECT_NE(first.Identifier(), 0);
    EXPECT_NE(second.Identifier(), 0);
    EXPECT_NE(first.Identifier(), second.Identifier());
}

// Sends ICMP packets with a chosen source address, as another host or program would.
class Injector {
public:
    // Binding sets the source address of what is sent. A constructor cannot use ASSERT, so a
    // failure is kept for ok(), which the tests check before they send.
    explicit Injector(const char* source)
    {
        fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = Ip(source);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Injector()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return ok_; }

    // The kernel writes the IP header, so the bytes given are the ICMP message alone. The default
    // target is the address from which the loopback requests of these tests leave.
    void Send(const Bytes& icmp, const char* to = "127.0.0.1") const
    {
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_addr.s_addr = Ip(to);
        ssize_t n = sendto(fd_, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&dest),
                           sizeof dest);
        EXPECT_EQ(n, static_cast<ssize_t>(icmp.size())) << std::strerror(errno);
    }

    // Computes a valid checksum; a test that wants a wrong one has to spoil it afterwards.
    static Bytes Message(uint8_t type, uint16_t id, uint16_t seq, const Bytes& body)
    {
        Bytes message(EchoHeader::kSize + body.size());
        EncodeEchoMessage(type, id, seq, body.data(), body.size(), message.data(), message.size());
        return message;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Every test runs over both ways of sending: the ping socket and the raw socket.
class EchoPathTest : public test::SocketKindTest {
protected:
    // Opens a channel and gives it back as its concrete type, so that tests can read Kind,
    // Identifier and LastSequence. On failure it records the reason and returns null, which
    // callers must check.
    std::unique_ptr<LinuxEchoChannel> Open()
    {
        std::string reason;
        std::unique_ptr<EchoChannel> channel = facility.CreateChannel(reason);
        EXPECT_NE(channel, nullptr) << reason;
        auto* echo = dynamic_cast<LinuxEchoChannel*>(channel.get());
        EXPECT_NE(echo, nullptr);
        if (echo == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(echo->Kind(), GetParam());
        // Both pointers name one object. Ownership is let go here because otherwise channel would
        // delete what the caller receives.
        channel.release();
        return std::unique_ptr<LinuxEchoChannel>(echo);
    }

    // Sends one echo and returns the number of replies, 0 or 1. The buffer is 84 bytes although
    // the message takes 8 + 56 = 64, and it starts zeroed, so a test can see whether something was
    // written behind the message. It is copied to reply even when no answer came.
    static uint32_t Echo(LinuxEchoChannel& channel, const char* to, uint32_t timeoutMs,
                         Bytes* reply = nullptr, uint8_t fill = 0xAA, uint8_t ttl = 64)
    {
        Bytes payload(56, fill);
        Bytes buffer(84, 0);
        EchoOptions options;
        options.ttl = ttl;
        EchoReply record;
        uint32_t n = channel.SendEcho(Ip(to), payload.data(), 56, options, buffer.data(),
                                      static_cast<uint32_t>(buffer.size()), timeoutMs, record);
        if (reply != nullptr) {
            *reply = buffer;
        }
        return n;
    }

    // An echo to `to` while `from` sends `reply` every 20 ms: only a reply that arrives after
    // the request left can count, and a busy machine may send the request late.
    static uint32_t EchoWhileSending(LinuxEchoChannel& channel, const char* to, uint32_t timeoutMs,
                                     const Injector& from, const Bytes& reply)
    {
        // The sender loops until this is set, so it has to be set before the join. The reply's
        // sequence number must be worked out by the caller beforehand, as LastSequence() + 1.
        std::atomic<bool> done{false};
        std::thread sender([&] {
            while (!done) {
                from.Send(reply);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const uint32_t n = Echo(channel, to, timeoutMs);
        done = true;
        sender.join();
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Sockets, EchoPathTest,
                         testing::Values(IcmpSocketKind::Ping, IcmpSocketKind::Raw),
                         test::SocketKindName);

// Three rounds on one channel show that the sequence starts at 1 and grows by one, while the
// identifier in each reply is the one the channel reports.
TEST_P(EchoPathTest, LoopbackAnswersWithTheReplyToThisRequest)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    for (int round = 1; round <= 3; ++round) {
        Bytes reply;
        ASSERT_EQ(Echo(*channel, "127.0.0.1", 3000, &reply), 1u);
        EchoHeader header;
        ASSERT_TRUE(EchoHeader::Decode(reply.data(), reply.size(), header));
        EXPECT_EQ(header.type, kIcmpEchoReply);
        EXPECT_NE(channel->Identifier(), 0);
        EXPECT_EQ(header.identifier, channel->Identifier());
        EXPECT_EQ(header.sequence, channel->LastSequence());
        EXPECT_EQ(channel->LastSequence(), round);
        EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 64), Bytes(56, 0xAA));
        EXPECT_EQ(Bytes(reply.begin() + 64, reply.end()), Bytes(20, 0)) << "only the message";
    }
}

TEST_P(EchoPathTest, ReplyIsCutToTheCallersBuffer)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    Bytes payload(56, 0xAA);
    Bytes buffer(20, 0x55);
    EchoOptions options;
    options.ttl = 64;
    EchoReply record;
    // The channel is told 10 bytes although the buffer has 20. It still counts one reply but
    // stores only the 8 header bytes and 2 of payload, and the other ten keep their 0x55.
    ASSERT_EQ(channel->SendEcho(Ip("127.0.0.1"), payload.data(), 56, options, buffer.data(), 10,
                                3000, record),
              1u);
    EXPECT_EQ(record.DataSize, 10u);
    EXPECT_EQ(record.Address, Ip("127.0.0.1"));
    EXPECT_EQ(buffer[0], kIcmpEchoReply);
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.begin() + 10), Bytes(2, 0xAA));
    EXPECT_EQ(Bytes(buffer.begin() + 10, buffer.end()), Bytes(10, 0x55));
}

// The channel's last request as a sniffing socket saw it (IP header first), or nothing when
// none came within 3 s. A raw socket sees every ICMP packet the namespace takes in, our
// requests on loopback included.
Bytes SeenRequest(int sniffer, const LinuxEchoChannel& channel)
{
    auto start = Clock::now();
    while (MsSince(start) < 3000) {
        pollfd ready{sniffer, POLLIN, 0};
        poll(&ready, 1, 100);
        uint8_t packet[1500];
        ssize_t n;
        while ((n = recv(sniffer, packet, sizeof packet, 0)) > 0) {
            IcmpMessage icmp = LocateIcmp(packet, static_cast<size_t>(n), true);
            EchoHeader header;
            if (EchoHeader::Decode(icmp.data, icmp.length, header) && header.type == kIcmpEcho &&
                header.identifier == channel.Identifier() &&
                header.sequence == channel.LastSequence()) {
                return Bytes(packet, packet + n);
            }
        }
    }
    return {};
}

TEST_P(EchoPathTest, RequestCarriesTheTtlAndPayload)
{
    int sniffer = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    ASSERT_GE(sniffer, 0) << std::strerror(errno);
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    for (uint8_t ttl : {uint8_t{64}, uint8_t{5}}) {
        ASSERT_EQ(Echo(*channel, "127.0.0.1", 3000, nullptr, 0xAA, ttl), 1u);
        const Bytes packet = SeenRequest(sniffer, *channel);
        ASSERT_FALSE(packet.empty()) << "request with ttl " << int{ttl} << " not seen";
        IcmpMessage icmp = LocateIcmp(packet.data(), packet.size(), true);
        EXPECT_EQ(packet[8], ttl);
        EXPECT_EQ(Bytes(icmp.data + 8, icmp.data + icmp.length), Bytes(56, 0xAA));
        EXPECT_EQ(InternetChecksum(icmp.data, icmp.length), 0);
    }
    close(sniffer);
}

// A timeout of 0 still sends the one request, then takes only a reply that is already there:
// it neither skips the echo nor waits a default or unbounded time instead.
TEST_P(EchoPathTest, ZeroTimeoutSendsTheRequestAndWaitsForNothing)
{
    // The silent host's requests are dropped on input, before a raw socket would see them: a
    // packet socket on loopback sees them leave.
    int sniffer = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
    ASSERT_GE(sniffer, 0) << std::strerror(errno);
    sockaddr_ll loopback{};
    loopback.sll_family = AF_PACKET;
    loopback.sll_protocol = htons(ETH_P_IP);
    loopback.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    ASSERT_EQ(bind(sniffer, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0)
        << std::strerror(errno);
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(Echo(*channel, test::kSilentHost, 0), 0u);
    EXPECT_LT(MsSince(start), kLongTimeoutMs) << "a timeout of 0 waited";
    EXPECT_FALSE(SeenRequest(sniffer, *channel).empty()) << "no request went out";
    close(sniffer);
}

// Both waits must last at least their own timeout. The upper bound on the short one rules out a
// fixed wait that ignores the argument, and it leaves 2.7 seconds of slack for a busy machine.
TEST_P(EchoPathTest, SilentHostTimesOutNoEarlierThanTheTimeout)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(Echo(*channel, test::kSilentHost, kShortTimeoutMs), 0u);
    const long shortWait = MsSince(start);
    start = Clock::now();
    EXPECT_EQ(Echo(*channel, test::kSilentHost, kLongTimeoutMs), 0u);
    const long longWait = MsSince(start);
    EXPECT_GE(shortWait, kShortTimeoutMs);
    EXPECT_GE(longWait, kLongTimeoutMs);
    EXPECT_LT(shortWait, kLongTimeoutMs) << "gives up at the timeout it is given";
}

// The send itself fails for this host, so no reply can come. The call must return 0 on that error
// instead of sitting out the 30 seconds.
TEST_P(EchoPathTest, FailedSendIsNoReplyAtOnce)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(Echo(*channel, test::kUnreachableHost, kNeverWaitedOutMs), 0u);
    EXPECT_LT(MsSince(start), kWokeEarlyMs) << "ends on the error, not at the timeout";
    // The channel still works afterwards.
    EXPECT_EQ(Echo(*channel, "127.0.0.1", 3000), 1u);
}

TEST_P(EchoPathTest, StrayPacketsAreIgnoredUntilTheDeadline)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(Echo(*channel, "127.0.0.1", 3000), 1u);  // a ping socket learns its id here
    Injector fromProbed(test::kSilentHost);
    Injector fromElsewhere("127.0.0.9");
    ASSERT_TRUE(fromProbed.ok() && fromElsewhere.ok()) << std::strerror(errno);

    const uint16_t id = channel->Identifier();
    // Sequences grow by one, so this is the number the coming request will carry. The cast wraps
    // 65536 to 0, as the 16-bit field does.
    const uint16_t next = static_cast<uint16_t>(channel->LastSequence() + 1);
    const Bytes data(56, 0xAA);
    // What an ICMP error quotes: the IP header of our request, then its first eight bytes.
    Bytes quoted(20, 0);
    quoted[0] = 0x45;
    // Total length of the quoted request: 20 bytes of IP header, 8 of ICMP header and 56 of
    // payload.
    quoted[3] = 84;
    quoted[8] = 64;
    quoted[9] = 1;
    uint32_t src = Ip("127.0.0.1"), dst = Ip(test::kSilentHost);
    std::memcpy(&quoted[12], &src, 4);
    std::memcpy(&quoted[16], &dst, 4);
    Bytes request = Injector::Message(kIcmpEcho, id, next, {});
    quoted.insert(quoted.end(), request.begin(), request.end());

    // The five packets are sent before the echo. Each resembles the awaited reply but differs in
    // sequence, source, identifier or type, and none of them may count or shorten the wait of 800
    // ms.
    fromProbed.Send(Injector::Message(kIcmpEchoReply, id, next - 1, data));  // late reply
    fromElsewhere.Send(Injector::Message(kIcmpEchoReply, id, next, data));   // wrong source
    fromProbed.Send(Injector::Message(kIcmpEchoReply, id + 1, next, data));  // other probe's
    fromProbed.Send(Injector::Message(kIcmpEcho, id, next, data));           // a request
    fromProbed.Send(Injector::Message(kIcmpDestinationUnreachable, 0, 0, quoted));
    auto start = Clock::now();
    EXPECT_EQ(Echo(*channel, test::kSilentHost, 800), 0u);
    EXPECT_GE(MsSince(start), 800);

    // The same way, the right packet does count: the injection itself works.
    uint16_t now = static_cast<uint16_t>(channel->LastSequence() + 1);
    // The silent request used up next, so the number is worked out afresh in now. The reply
    // repeats until the echo returns, and it must end a 30-second wait within 15.
    start = Clock::now();
    EXPECT_EQ(EchoWhileSending(*channel, test::kSilentHost, kNeverWaitedOutMs, fromProbed,
                               Injector::Message(kIcmpEchoReply, id, now, data)),
              1u);
    EXPECT_LT(MsSince(start), kWokeEarlyMs) << "woke on the reply, not at the timeout";
}

TEST_P(EchoPathTest, ReplyWithABadChecksumDoesNotCount)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(Echo(*channel, "127.0.0.1", 3000), 1u);  // a ping socket learns its id here
    Injector fromProbed(test::kSilentHost);
    ASSERT_TRUE(fromProbed.ok()) << std::strerror(errno);
    const uint16_t id = channel->Identifier();
    const Bytes data(56, 0xAA);
    auto forged = [&](uint16_t seq) {
        Bytes reply = Injector::Message(kIcmpEchoReply, id, seq, data);
        // Flips bits in the upper checksum byte only, so type, identifier, sequence and payload
        // would all match.
        reply[2] ^= 0x5A;  // everything right but the checksum
        return reply;
    };

    // One waits in the queue before the request goes out, one arrives during the wait.
    const uint16_t next = static_cast<uint16_t>(channel->LastSequence() + 1);
    fromProbed.Send(forged(next));
    // Sends 100 ms into a wait of 600. Until the join only EXPECT is used, because leaving the
    // test with the thread still joinable would end the whole program.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fromProbed.Send(forged(next));
    });
    EXPECT_EQ(Echo(*channel, test::kSilentHost, 600), 0u);
    late.join();

    // The same reply with its checksum intact does count: the forgery itself reaches us.
    const uint16_t now = static_cast<uint16_t>(channel->LastSequence() + 1);
    // Sent under a new sequence number, since the forged replies belonged to the request that has
    // timed out.
    EXPECT_EQ(EchoWhileSending(*channel, test::kSilentHost, 5000, fromProbed,
                               Injector::Message(kIcmpEchoReply, id, now, data)),
              1u);
}

// The channel's buffer fits its own request's reply: a larger request makes it grow, and a
// datagram too long for it is never taken, whole or cut, for the reply.
TEST_P(EchoPathTest, BufferFitsTheRequestAndRefusesLongerReplies)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    EchoOptions options;
    options.ttl = 64;
    // Small, large, small: the buffer must grow for the second request and still serve the third
    // correctly.
    for (uint16_t size : {uint16_t{56}, uint16_t{8000}, uint16_t{56}}) {
        Bytes payload(size, 0xAA);
        Bytes buffer(EchoHeader::kSize + size, 0);
        EchoReply record;
        ASSERT_EQ(channel->SendEcho(Ip("127.0.0.1"), payload.data(), size, options, buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), 3000, record),
                  1u)
            << size << " bytes";
        EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.end()), payload) << size << " bytes";
    }

    Injector fromProbed(test::kSilentHost);
    ASSERT_TRUE(fromProbed.ok()) << std::strerror(errno);
    const uint16_t next = static_cast<uint16_t>(channel->LastSequence() + 1);
    // Source, type, identifier, sequence and checksum are those of a valid reply. Only the 20000
    // bytes of payload, against the 56 the request sends, make it one to refuse.
    fromProbed.Send(
        Injector::Message(kIcmpEchoReply, channel->Identifier(), next, Bytes(20000, 0xAA)));
    auto start = Clock::now();
    EXPECT_EQ(Echo(*channel, test::kSilentHost, 800), 0u);
    EXPECT_GE(MsSince(start), 800);
}

// The handler has to exist although it does nothing: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt poll.
void IgnoreSignal(int) {}

TEST_P(EchoPathTest, SignalsDoNotShortenTheWait)
{
    // The disposition holds for the whole process, so the previous one is kept and put back at the
    // end.
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: poll returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    auto channel = Open();
    ASSERT_NE(channel, nullptr);

    std::atomic<bool> done{false};
    // Starts at a value no echo returns, so that 0 afterwards can only come from the waiter.
    uint32_t replies = 99;
    long elapsed = 0;
    std::thread waiter([&] {
        auto start = Clock::now();
        replies = Echo(*channel, test::kSilentHost, 1000);
        elapsed = MsSince(start);
        done = true;
    });
    // A wait that starts over at each signal would never end while they come: they stop long
    // after the timeout, so such a wait ends only then.
    const auto begin = Clock::now();
    // Interrupts the wait about every 20 ms. The waiter is not joined until after the loop, so its
    // handle stays valid even if it finishes between the test of done and the signal.
    while (!done && MsSince(begin) < kNeverWaitedOutMs) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    // Read after the join, which makes the waiter's plain variables visible here. The wait must
    // last its full 1000 ms and yet end well before the signals would have stopped.
    EXPECT_EQ(replies, 0u);
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, kWokeEarlyMs) << "the signals lengthened the wait";
}

// Whether 127.0.0.k is one of the silent hosts.
bool SilentAmongSixty(int k)
{
    const std::string ip = "127.0.0." + std::to_string(k);
    return ip == test::kSilentHost || ip == test::kSilentAmongSixty;
}

// The reply in `buffer` answers set k's request on `channel`, whose payload was k's bytes.
void ExpectOwnReply(const Bytes& buffer, const LinuxEchoChannel& channel, int k)
{
    EchoHeader header;
    ASSERT_TRUE(EchoHeader::Decode(buffer.data(), buffer.size(), header)) << k;
    EXPECT_EQ(header.identifier, channel.Identifier()) << k;
    EXPECT_EQ(header.sequence, channel.LastSequence()) << k;
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.begin() + 64), Bytes(56, static_cast<uint8_t>(k)))
        << "set " << k << " got another set's reply";
}

TEST_P(EchoPathTest, SixtyChannelsInSixtyThreadsNeverCrossTalk)
{
    constexpr int kSets = 60;
    // Two sets are silent: one after the other they would wait twice this.
    constexpr int32_t kTimeoutMs = 2500;
    std::vector<std::unique_ptr<LinuxEchoChannel>> channels;
    for (int k = 1; k <= kSets; ++k) {
        channels.push_back(Open());
        ASSERT_NE(channels.back(), nullptr);
    }
    for (int round = 1; round <= 3; ++round) {
        std::vector<uint32_t> replies(kSets + 1);
        std::vector<Bytes> buffers(kSets + 1);
        std::latch start(kSets);
        std::vector<std::thread> threads;
        auto begin = Clock::now();
        for (int k = 1; k <= kSets; ++k) {
            threads.emplace_back([&, k] {
                std::string ip = "127.0.0." + std::to_string(k);
                start.arrive_and_wait();
                // Each set's payload differs, so a reply shows whose request it answers.
                replies[k] = Echo(*channels[k - 1], ip.c_str(), kTimeoutMs, &buffers[k],
                                  static_cast<uint8_t>(k));
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_LT(MsSince(begin), 2 * kTimeoutMs) << "sets wait in parallel";
        for (int k = 1; k <= kSets; ++k) {
            if (SilentAmongSixty(k)) {
                EXPECT_EQ(replies[k], 0u) << "silent set " << k << " got a reply";
                continue;
            }
            ASSERT_EQ(replies[k], 1u) << "set " << k << " round " << round;
            ExpectOwnReply(buffers[k], *channels[k - 1], k);
        }
    }
}

// Sixty channels started from one thread and waited for in one poll over all of them: each gets
// its own reply, the silent ones none, and the wait ends on the last reply and the short
// deadlines, not on the silent set's long one.
TEST_P(EchoPathTest, SixtyChannelsStartedTogetherAreCollectedFromOneWait)
{
    constexpr int kSets = 60;
    std::vector<std::unique_ptr<LinuxEchoChannel>> channels;
    for (int k = 1; k <= kSets; ++k) {
        channels.push_back(Open());
        ASSERT_NE(channels.back(), nullptr);
    }
    std::vector<Bytes> payloads(kSets + 1), buffers(kSets + 1, Bytes(84, 0));
    std::vector<EchoReply> records(kSets + 1);
    std::vector<EchoProgress> progress(kSets + 1, EchoProgress::Waiting);
    EchoOptions options;
    options.ttl = 64;
    const auto begin = Clock::now();
    for (int k = 1; k <= kSets; ++k) {
        payloads[k] = Bytes(56, static_cast<uint8_t>(k));
        const std::string ip = "127.0.0." + std::to_string(k);
        // One silent set waits long, the other briefly.
        const uint32_t timeout = k == 2 ? kShortTimeoutMs : kNeverWaitedOutMs;
        ASSERT_TRUE(channels[k - 1]->StartEcho(Ip(ip.c_str()), payloads[k].data(), 56, options,
                                               timeout, records[k]))
            << k << ": " << std::strerror(records[k].SendError);
        EXPECT_EQ(channels[k - 1]->EchoDescriptor() >= 0, true);
    }
    EchoWait wait;
    int pending = kSets;
    // Until every answering set has its reply and the short deadline has passed.
    while (pending > 1) {
        wait.Clear();
        std::vector<int> waiting;
        int64_t deadline = INT64_MAX;
        for (int k = 1; k <= kSets; ++k) {
            if (progress[k] == EchoProgress::Waiting) {
                wait.Add(channels[k - 1]->EchoDescriptor());
                waiting.push_back(k);
                deadline = std::min(deadline, channels[k - 1]->EchoDeadline());
            }
        }
        ASSERT_GE(wait.Wait(deadline), 0) << std::strerror(errno);
        for (size_t i = 0; i < waiting.size(); ++i) {
            const int k = waiting[i];
            if (wait.Ready(i) || MonotonicNs() >= channels[k - 1]->EchoDeadline()) {
                progress[k] = channels[k - 1]->CollectEcho(
                    buffers[k].data(), static_cast<uint32_t>(buffers[k].size()), records[k]);
                pending -= progress[k] == EchoProgress::Waiting ? 0 : 1;
            }
        }
        ASSERT_LT(MsSince(begin), kWokeEarlyMs) << "the wait did not end on the replies";
    }
    EXPECT_GE(MsSince(begin), kShortTimeoutMs);
    for (int k = 1; k <= kSets; ++k) {
        if (SilentAmongSixty(k)) {
            EXPECT_EQ(progress[k], k == 2 ? EchoProgress::Over : EchoProgress::Waiting) << k;
            continue;
        }
        ASSERT_EQ(progress[k], EchoProgress::Answered) << "set " << k;
        EXPECT_EQ(records[k].Address, Ip(("127.0.0." + std::to_string(k)).c_str()));
        EXPECT_EQ(records[k].DataSize, 64u) << "the echo header and the payload";
        ExpectOwnReply(buffers[k], *channels[k - 1], k);
    }
}

// A channel opened beside others that echo hears none of their replies before its own first
// echo, whose reply it then gets: sixty channels opened together and sent from in turn must not
// each take the replies to all the sends before theirs.
TEST_P(EchoPathTest, AChannelHearsNothingBeforeItsFirstEcho)
{
    auto waiting = Open();
    auto busy = Open();
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(busy, nullptr);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Echo(*busy, "127.0.0.1", 3000), 1u);
    }
    uint8_t packet[1500];
    EXPECT_LT(recv(waiting->EchoDescriptor(), packet, sizeof packet, MSG_PEEK | MSG_DONTWAIT), 0)
        << "another channel's replies reached it";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(Echo(*waiting, "127.0.0.1", 3000), 1u);
}

// The first phase alone reports a request that cannot go out, at once, with the system's reason,
// and leaves nothing to collect; the channel works on afterwards.
TEST_P(EchoPathTest, StartReportsARefusedSendAndTheChannelGoesOn)
{
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    Bytes payload(56, 0xAA), buffer(84, 0);
    EchoOptions options;
    options.ttl = 64;
    EchoReply record;
    EXPECT_FALSE(channel->StartEcho(Ip(test::kUnreachableHost), payload.data(), 56, options,
                                    kNeverWaitedOutMs, record));
    EXPECT_NE(record.SendError, 0);
    record = EchoReply{};
    ASSERT_TRUE(channel->StartEcho(Ip("127.0.0.1"), payload.data(), 56, options, kNeverWaitedOutMs,
                                   record));
    const auto start = Clock::now();
    EXPECT_EQ(channel->AwaitEcho(buffer.data(), 84, record), 1u);
    EXPECT_LT(MsSince(start), kWokeEarlyMs) << "the wait did not wake on the reply";
    EXPECT_EQ(record.SendError, 0);
}

// The probe is given an address but must also report the name found for it, here localhost.
TEST_P(EchoPathTest, ProbeOfLoopbackIsAnswered)
{
    auto probe = Probe("127.0.0.1");
    EXPECT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 0);
    EXPECT_EQ(probe->HostName(), "localhost");
    EXPECT_EQ(probe->HostIP, "127.0.0.1");
}

TEST_P(EchoPathTest, ProbeOfSilentHostIsNoReplyAfterItsTimeOut)
{
    auto probe = Probe(test::kSilentHost, kShortTimeoutMs);
    auto start = Clock::now();
    EXPECT_EQ(probe->Ping(), nullptr);
    const long shortWait = MsSince(start);
    EXPECT_EQ(probe->status, 1);
    // The same probe is used again with only TimeOut changed, which shows that the value is read
    // at each Ping and not fixed when the probe is set up.
    probe->TimeOut = kLongTimeoutMs;
    start = Clock::now();
    EXPECT_EQ(probe->Ping(), nullptr);
    const long longWait = MsSince(start);
    EXPECT_EQ(probe->status, 1);
    EXPECT_GE(shortWait, kShortTimeoutMs);
    EXPECT_GE(longWait, kLongTimeoutMs);
    EXPECT_LT(shortWait, kLongTimeoutMs) << "gives up at its own TimeOut";
}

// The top-level domain invalid is reserved and never resolves. Status 2 sets this outcome apart
// from 1, a host that was found but did not answer, and Address() then holds kInaddrNone.
TEST_P(EchoPathTest, ProbeOfUnknownNameIsUnresolved)
{
    auto probe = Probe("no-such-host.invalid", kNeverWaitedOutMs);
    auto start = Clock::now();
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 2);
    EXPECT_EQ(probe->Address(), kInaddrNone);
    EXPECT_LT(MsSince(start), kWokeEarlyMs) << "nothing waits for an echo";
}

// For the probe a failed send has the same status as silence, 1. Only the time taken differs.
TEST_P(EchoPathTest, ProbeWithoutRouteIsNoReplyAtOnce)
{
    auto probe = Probe(test::kUnreachableHost, kNeverWaitedOutMs);
    auto start = Clock::now();
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1);
    EXPECT_LT(MsSince(start), kWokeEarlyMs) << "ends on the error, not at the timeout";
}

TEST_P(EchoPathTest, ProbeUsesTheHostsFile)
{
    struct Case {
        const char* host;
        const char* name;
        const char* ip;
    };
    // An alias is reported under its main name, and an address under the name the hosts file gives
    // it. An address without a name still counts as answered: status stays 0 and only the name
    // text says that none was found.
    const Case cases[] = {
        {"multi.test", "multi.test", "127.0.0.6"},  // the first of three addresses
        {"alias-a", "pinghost-a.test", "127.0.0.5"},
        {"127.0.0.5", "pinghost-a.test", "127.0.0.5"},
        {"127.0.0.9", "Name unavailable", "127.0.0.9"},
    };
    for (const Case& c : cases) {
        // A fresh probe for each case, so that no name or address is left over from the one
        // before.
        auto probe = Probe(c.host);
        EXPECT_NE(probe->Ping(), nullptr) << c.host;
        EXPECT_EQ(probe->status, 0) << c.host;
        EXPECT_EQ(probe->HostName(), c.name) << c.host;
        EXPECT_EQ(probe->HostIP, c.ip) << c.host;
        EXPECT_EQ(probe->Address(), Ip(c.ip)) << c.host;
    }
}

// The same crowd one level higher: each thread drives a whole probe with its lookup, echo and
// status. Outcomes are read after all joins, and exactly the silent addresses may end with 1.
TEST_P(EchoPathTest, SixtyProbesInSixtyThreadsEachGetTheirOwnOutcome)
{
    constexpr int kSets = 60;
    std::vector<std::unique_ptr<Ticmp>> probes;
    for (int k = 1; k <= kSets; ++k) {
        probes.push_back(Probe("127.0.0." + std::to_string(k), 1500));
    }
    std::vector<std::thread> threads;
    for (int k = 1; k <= kSets; ++k) {
        threads.emplace_back([&, k] { probes[k - 1]->Ping(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int k = 1; k <= kSets; ++k) {
        std::string ip = "127.0.0." + std::to_string(k);
        bool silent = ip == test::kSilentHost || ip == test::kSilentAmongSixty;
        EXPECT_EQ(probes[k - 1]->status, silent ? 1 : 0) << ip;
    }
}

}  // namespace
}  // namespace lunvestra
