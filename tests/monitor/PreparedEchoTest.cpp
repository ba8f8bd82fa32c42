/*
 * Checks that echo channels can be opened ahead of the probes that use them, so that the process
 * can give up its capabilities in between. A source hands out numbered channels,
 * PreparedEchoFacility takes them when it is built, and the probes of a Monitor built on it
 * afterwards receive them in turn. The source and the process calls write to one log, which is how
 * a test sees which came first.
 */
#include "platform/PreparedEcho.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/FakeProcessCalls.h"
#include "fakes/FakeResolver.h"
#include "monitor/PollCycle.h"
#include "platform/IoError.h"

namespace lunvestra {
namespace {

using test::FakeProcessCalls;

// Channels numbered from 1 in the order they are opened; each answers every echo with its own
// number as the round-trip time, so a probe shows which channel it holds. Refuses to open
// the channel numbered `refuseFrom` and every later one.
class NumberedEchoFacility : public EchoFacility {
public:
    explicit NumberedEchoFacility(std::vector<std::string>& log) : log_(log) {}

    int refuseFrom = 0;  // 0: never
    int opened = 0;

    std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) override
    {
        const int number = ++attempts_;
        log_.push_back("open " + std::to_string(number));
        // The attempt is numbered and logged before it is refused, so it counts in the log but not
        // in opened: with refuseFrom at 7, seven attempts give seven lines and six channels.
        if (refuseFrom != 0 && number >= refuseFrom) {
            reason = "refused channel " + std::to_string(number);
            return nullptr;
        }
        ++opened;
        return std::make_unique<Channel>(number);
    }

private:
    class Channel : public EchoChannel {
    public:
        explicit Channel(int number) : number_(number) {}
        uint32_t SendEcho(uint32_t address, const uint8_t*, uint16_t, const EchoOptions&, uint8_t*,
                          uint32_t, uint32_t, EchoReply& record) override
        {
            record = EchoReply{address, static_cast<uint32_t>(number_), 0};
            return 1;
        }

    private:
        int number_;
    };

    std::vector<std::string>& log_;
    int attempts_ = 0;
};

int ChannelNumber(Ticmp& probe)
{
    probe.SetHostName("127.0.0.1");
    const EchoReply* reply = probe.Ping();
    // A result of -1 means no reply; it matches no channel, as their numbers start at 1.
    return reply ? static_cast<int>(reply->RoundTripTime) : -1;
}

class PreparedEchoTest : public testing::Test {
protected:
    std::vector<std::string> log;
    NumberedEchoFacility source{log};
    test::FakeResolver resolver;
};

TEST_F(PreparedEchoTest, EveryProbeTakesTheChannelOpenedForItInSetOrder)
{
    PreparedEchoFacility prepared(source, SetCount);
    ASSERT_EQ(source.opened, SetCount);
    EXPECT_EQ(prepared.Remaining(), static_cast<size_t>(SetCount));

    Monitor monitor(prepared, resolver);

    // If the prepared channels had run short, the source would have been asked again and the count
    // would be above SetCount.
    EXPECT_EQ(source.opened, SetCount) << "a probe opened a channel of its own";
    EXPECT_EQ(prepared.Remaining(), 0u);
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(ChannelNumber(monitor.icmp(k)), k) << "set " << k;
    }
}

TEST_F(PreparedEchoTest, ARefusalStopsOpeningAndReachesTheProbeWhoseChannelItWas)
{
    source.refuseFrom = 7;
    PreparedEchoFacility prepared(source, SetCount);
    EXPECT_EQ(log.size(), 7u) << "opening went on after the refusal";
    EXPECT_EQ(prepared.Remaining(), 6u);

    // Probes 1 to 6 are built on their channels; the seventh reports the refusal it would have
    // met opening its own, and the program ends there.
    EXPECT_EXIT(Monitor(prepared, resolver), testing::ExitedWithCode(1),
                "ICMP ERROR: ICMPCreateFile failure: INVALID_HANDLE_VALUE\nrefused channel 7");
}

TEST_F(PreparedEchoTest, ARefusalIsReportedOnceAndThenTheSourceIsAskedAgain)
{
    source.refuseFrom = 3;
    PreparedEchoFacility prepared(source, 5);
    std::string reason;
    EXPECT_NE(prepared.CreateChannel(reason), nullptr);
    EXPECT_NE(prepared.CreateChannel(reason), nullptr);
    EXPECT_EQ(prepared.CreateChannel(reason), nullptr);
    EXPECT_EQ(reason, "refused channel 3");

    // The first three calls used up two channels and the stored refusal. The fourth goes to the
    // source, which now agrees, so opened ends at 2 + 1 = 3.
    source.refuseFrom = 0;
    EXPECT_NE(prepared.CreateChannel(reason), nullptr);
    EXPECT_EQ(source.opened, 3);
}

TEST_F(PreparedEchoTest, CapabilitiesGoOnlyOnceEveryChannelIsOpen)
{
    FakeProcessCalls calls(&log);
    calls.BeFileCapability();

    std::unique_ptr<PreparedEchoFacility> prepared =
        OpenChannelsThenDropCapabilities(calls, source, SetCount);

    ASSERT_EQ(prepared->Remaining(), static_cast<size_t>(SetCount));
    EXPECT_EQ(calls.sets, CapabilitySets{});
    EXPECT_TRUE(calls.noNewPrivileges);
    // Having more entries than channels shows that process calls were logged too. As the first
    // SetCount entries are all opens, these calls came later.
    ASSERT_GT(log.size(), static_cast<size_t>(SetCount));
    for (int i = 0; i < SetCount; ++i) {
        EXPECT_EQ(log[i], "open " + std::to_string(i + 1));
    }
}

TEST_F(PreparedEchoTest, CapabilitiesGoEvenWhenAChannelWasRefused)
{
    FakeProcessCalls calls(&log);
    calls.BeFileCapability();
    // Even the first channel is refused here. That is no error at this point: the capabilities
    // still go, and no channel is left to hand out.
    source.refuseFrom = 1;

    std::unique_ptr<PreparedEchoFacility> prepared =
        OpenChannelsThenDropCapabilities(calls, source, SetCount);

    EXPECT_EQ(prepared->Remaining(), 0u);
    EXPECT_EQ(calls.sets, CapabilitySets{});
    EXPECT_TRUE(calls.noNewPrivileges);
}

TEST_F(PreparedEchoTest, ACapabilityThatCannotBeDroppedIsAnError)
{
    FakeProcessCalls calls(&log);
    calls.BeFileCapability();
    calls.Refuse("SetCapabilities", EPERM);

    // A failed drop must throw rather than return a facility, since the program would otherwise go
    // on with capabilities it was to lose.
    EXPECT_THROW(OpenChannelsThenDropCapabilities(calls, source, SetCount), Error);
}

}  // namespace
}  // namespace lunvestra
