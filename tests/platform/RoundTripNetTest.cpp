// Round-trip times measured for real: a responder of our own answers after a chosen delay.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/ICMP.h"
#include "monitor/PollCycle.h"
#include "platform/DelayedResponder.h"
#include "platform/LinuxEcho.h"
#include "platform/SocketKindTest.h"
#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"

namespace lunvestra {

namespace {

using test::DelayedResponder;

constexpr const char* kSlowHost = "127.0.0.40";
constexpr const char* kUnansweredHost = "127.0.0.41";
// The exact bounds on a round trip are the responder's hold and the length of the call. A
// timeout the right code never waits out shows that a call woke on its reply: it ends before
// half of it, which leaves seconds for a busy machine.
constexpr int32_t kNeverWaitedOutMs = 10'000;
constexpr int64_t kWokeEarlyUs = int64_t{kNeverWaitedOutMs} * 1000 / 2;

int64_t SteadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class RoundTripTest : public test::SocketKindTest {
protected:
    void SetUp() override
    {
        SocketKindTest::SetUp();
        if (HasFailure() || IsSkipped()) {
            return;
        }
        std::string why;
        LUNVESTRA_REQUIRE(test::IgnoreEchoInKernel(true, why), why);
        responder = std::make_unique<DelayedResponder>(kSlowHost, 20);
        LUNVESTRA_REQUIRE(responder->Ok(why), why);
    }
    void TearDown() override
    {
        responder.reset();
        std::string why;
        test::IgnoreEchoInKernel(false, why);
    }

    std::unique_ptr<DelayedResponder> responder;
};

INSTANTIATE_TEST_SUITE_P(Sockets, RoundTripTest,
                         testing::Values(IcmpSocketKind::Ping, IcmpSocketKind::Raw),
                         test::SocketKindName);

TEST_P(RoundTripTest, ReplyRecordCarriesTheResponderDelay)
{
    auto probe = Probe(kSlowHost, kNeverWaitedOutMs);
    for (int delayMs : {20, 50, 20}) {
        responder->SetDelayMs(delayMs);
        const int64_t before = SteadyUs();
        const EchoReply* reply = probe->Ping();
        const int64_t took = SteadyUs() - before;
        ASSERT_NE(reply, nullptr) << "delay " << delayMs;
        // Exact whatever the load: no shorter than the responder held the reply back, no
        // longer than the call.
        EXPECT_GE(reply->RoundTripTime, responder->LastHeldUs());
        EXPECT_LE(reply->RoundTripTime, took);
        const uint32_t delayUs = static_cast<uint32_t>(delayMs) * 1000;
        EXPECT_GE(reply->RoundTripTime, delayUs);
        EXPECT_LT(took, kWokeEarlyUs) << "woke on the reply, not at the timeout";
        EXPECT_EQ(reply->Address, probe->Address());
        EXPECT_EQ(probe->status, 0);
    }
    EXPECT_EQ(responder->Answered(), 3);
}

TEST_P(RoundTripTest, UnansweredEchoHasNoRecord)
{
    auto probe = Probe(kUnansweredHost, 300);
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1);
    EXPECT_EQ(responder->Answered(), 0);
}

TEST_P(RoundTripTest, PollCycleRecordsTheRoundTripOfAnsweredSetsOnly)
{
    Monitor monitor(facility);
    monitor.SetEnabled[1] = 1;
    monitor.icmp(1).SetHostName(kSlowHost);
    monitor.SetEnabled[2] = 1;
    monitor.icmp(2).SetHostName(kUnansweredHost);
    // The cycle waits this out for set 2: set 1's round trip ends seconds before it.
    const int32_t silentTimeoutMs = 3000;
    monitor.icmp(2).TimeOut = silentTimeoutMs;

    const int64_t before = SteadyUs();
    monitor.statshow([] {}, [] {});
    const int64_t took = SteadyUs() - before;

    const CycleHistory& history = monitor.History();
    ASSERT_EQ(history.Size(), 1u);
    const CycleSample answered = history.Sample(1, 0);
    EXPECT_EQ(answered.state, ssUp);
    EXPECT_GE(answered.rttUs, responder->LastHeldUs());
    EXPECT_GE(answered.rttUs, 20'000u);
    EXPECT_LE(answered.rttUs, took);
    EXPECT_LT(answered.rttUs, int64_t{silentTimeoutMs} * 1000) << "its own reply ended it";
    const CycleSample failed = history.Sample(2, 0);
    EXPECT_EQ(failed.state, ssNoReply);
    EXPECT_EQ(failed.rttUs, 0u);
    EXPECT_EQ(monitor.RoundTrips[2], 0u);
}

uint32_t Echo(LinuxEchoChannel& channel, const char* to, uint32_t timeoutMs, EchoReply& record)
{
    std::vector<uint8_t> payload(56, 0xAA), buffer(84, 0);
    EchoOptions options;
    options.ttl = 64;
    in_addr address{};
    inet_pton(AF_INET, to, &address);
    return channel.SendEcho(address.s_addr, payload.data(), 56, options, buffer.data(),
                            static_cast<uint32_t>(buffer.size()), timeoutMs, record);
}

// Two channels that share an identifier, as two programs' sockets may: the reply that the first
// one's request drew reaches the second too, which has not sent yet and whose first request
// carries the same sequence number.
TEST_P(RoundTripTest, ReplyQueuedBeforeTheRequestLeftIsNotItsAnswer)
{
    // The first channel's request is answered only after it gave up: a real late reply, with
    // the identifier and the sequence number the second channel's first request will carry.
    responder->SetDelayMs(150);
    const bool raw = GetParam() == IcmpSocketKind::Raw;
    const int type = raw ? SOCK_RAW : SOCK_DGRAM;
    const int firstFd = OpenIcmpSocket(type);
    ASSERT_GE(firstFd, 0) << std::strerror(-firstFd);
    LinuxEchoChannel first(firstFd, GetParam(), raw ? 4242 : 0);
    int secondFd = OpenIcmpSocket(type);
    ASSERT_GE(secondFd, 0) << std::strerror(-secondFd);
    std::unique_ptr<LinuxEchoChannel> second;
    if (raw) {
        // Every raw ICMP socket hears every echo reply.
        second = std::make_unique<LinuxEchoChannel>(secondFd, GetParam(), 4242);
    }
    EchoReply record;
    ASSERT_EQ(Echo(first, kSlowHost, 20, record), 0u);
    if (!raw) {
        // A ping socket bound to the identifier the kernel gave the first one takes its replies.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(first.Identifier());
        ASSERT_EQ(bind(secondFd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
            << std::strerror(errno);
        second = std::make_unique<LinuxEchoChannel>(secondFd, GetParam(), first.Identifier());
    }
    for (int i = 0; i < 400 && responder->Answered() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(responder->Answered(), 1);
    pollfd queued{secondFd, POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 2000), 1) << "the late reply never reached the second channel";

    ASSERT_EQ(Echo(*second, kSlowHost, 2000, record), 1u);
    EXPECT_EQ(second->LastSequence(), first.LastSequence());
    // The answer is the one its own request drew, held back as long as the first one's was.
    EXPECT_EQ(responder->Answered(), 2);
    EXPECT_GE(record.RoundTripTime, responder->LastHeldUs());
    EXPECT_GE(record.RoundTripTime, 150'000u);
}

}  // namespace
}  // namespace lunvestra
