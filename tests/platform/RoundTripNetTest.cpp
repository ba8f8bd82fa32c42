// Round-trip times measured for real: a responder of our own answers after a chosen delay.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "monitor/ICMP.h"
#include "monitor/PollCycle.h"
#include "platform/DelayedResponder.h"
#include "platform/LinuxEcho.h"
#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"

namespace lunvestra {

void PrintTo(IcmpSocketKind kind, std::ostream* out)
{
    *out << (kind == IcmpSocketKind::Ping ? "ping socket" : "raw socket");
}

namespace {

using test::DelayedResponder;

constexpr const char* kSlowHost = "127.0.0.40";
constexpr const char* kUnansweredHost = "127.0.0.41";
// A correctness bound, not a benchmark: far below the timeout and far above loopback's 0.1 ms,
// with room for a machine busy enough to wake the receiving thread late. The exact bounds are
// the responder's hold and the length of the call.
constexpr uint32_t kSlackUs = 50'000;

int64_t SteadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class RoundTripTest : public testing::TestWithParam<IcmpSocketKind> {
protected:
    void SetUp() override
    {
        std::string why;
        LUNVESTRA_REQUIRE(test::PrepareTestNetwork(why), why);
        LUNVESTRA_REQUIRE(test::UseSocketKind(GetParam() == IcmpSocketKind::Ping, why), why);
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

    std::unique_ptr<Ticmp> Probe(const std::string& host, int32_t timeout)
    {
        auto probe = std::make_unique<Ticmp>(facility);
        probe->SetHostName(host);
        probe->TimeOut = timeout;
        return probe;
    }

    LinuxEchoFacility facility;
    std::unique_ptr<DelayedResponder> responder;
};

INSTANTIATE_TEST_SUITE_P(Sockets, RoundTripTest,
                         testing::Values(IcmpSocketKind::Ping, IcmpSocketKind::Raw),
                         [](const testing::TestParamInfo<IcmpSocketKind>& info) {
                             return info.param == IcmpSocketKind::Ping ? "Ping" : "Raw";
                         });

TEST_P(RoundTripTest, ReplyRecordCarriesTheResponderDelay)
{
    auto probe = Probe(kSlowHost, 2000);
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
        EXPECT_LT(reply->RoundTripTime, responder->LastHeldUs() + kSlackUs);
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
    monitor.icmp(2).TimeOut = 300;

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
    EXPECT_LT(answered.rttUs, responder->LastHeldUs() + kSlackUs);
    const CycleSample failed = history.Sample(2, 0);
    EXPECT_EQ(failed.state, ssNoReply);
    EXPECT_EQ(failed.rttUs, 0u);
    EXPECT_EQ(monitor.RoundTrips[2], 0u);
}

}  // namespace
}  // namespace lunvestra
