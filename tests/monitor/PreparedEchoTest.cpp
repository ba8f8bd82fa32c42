#include "platform/PreparedEcho.h"

#include <gtest/gtest.h>

#include <array>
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

    // ICMPv6 channels: raw ones (privileged6) or ping sockets; logged as "open6".
    bool privileged6 = false;
    bool refuse6 = false;
    std::string refusal6 = "no IPv6 channel";
    int opened6 = 0;
    std::unique_ptr<EchoChannel> CreateChannel6(std::string& reason) override
    {
        log_.push_back("open6");
        if (refuse6) {
            reason = refusal6;
            return nullptr;
        }
        ++opened6;
        auto channel = std::make_unique<Channel>(100 + opened6);
        channel->privileged = privileged6;
        return channel;
    }

private:
    class Channel : public EchoChannel {
    public:
        explicit Channel(int number) : number_(number) {}
        bool privileged = false;
        bool Privileged() const override { return privileged; }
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

TEST_F(PreparedEchoTest, Ipv6ChannelsAreOpenedForTheSetsThatNeedThemBeforeCapabilitiesGo)
{
    struct Case {
        bool privileged;
        int needed, possible;
        size_t kept;  // IPv6 channels handed out later without asking the source
    } cases[] = {
        {false, 0, 0, 0},
        {true, 0, 0, 0},  // an IPv4-only configuration opens no IPv6 socket
        {false, 3, 0, 3},
        {false, 3, 5, 3},  // a ping socket can be had later, for a name that needs one
        {false, 0, 5, 0},  // one was opened to see that, and closed again
        {true, 3, 5, 8},   // a raw socket cannot: every set that may need one gets one now
        {true, 0, 2, 2},
    };
    for (const Case& c : cases) {
        log.clear();
        NumberedEchoFacility facility{log};
        facility.privileged6 = c.privileged;
        FakeProcessCalls calls(&log);
        calls.BeFileCapability();
        std::unique_ptr<PreparedEchoFacility> prepared =
            OpenChannelsThenDropCapabilities(calls, facility, SetCount, c.needed, c.possible);
        const std::string what = std::string(c.privileged ? "raw" : "ping") + " " +
                                 std::to_string(c.needed) + "+" + std::to_string(c.possible);
        EXPECT_EQ(prepared->Remaining6(), c.kept) << what;
        EXPECT_EQ(prepared->Remaining(), static_cast<size_t>(SetCount)) << what;
        EXPECT_EQ(calls.sets, CapabilitySets{}) << what;
        // Every socket is opened before the first call that gives up a capability.
        bool rightsCalled = false;
        for (const std::string& line : log) {
            const bool open = line.rfind("open", 0) == 0;
            EXPECT_FALSE(open && rightsCalled) << what << ": " << line << " after the rights";
            rightsCalled = rightsCalled || !open;
        }
        EXPECT_LE(facility.opened6, c.needed + c.possible + (c.needed == 0 ? 1 : 0)) << what;
    }
}

TEST_F(PreparedEchoTest, Ipv6ChannelsGoToTheProbesThatAskAndThenComeFromTheSource)
{
    source.privileged6 = true;
    PreparedEchoFacility prepared(source, 2, 1, 0);
    std::string reason;
    auto first = prepared.CreateChannel6(reason);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(source.opened6, 1);
    EXPECT_EQ(prepared.Remaining6(), 0u);
    source.refuse6 = true;
    auto second = prepared.CreateChannel6(reason);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(reason, "no IPv6 channel") << "no right was given up: the source's reason holds";
}

// An IPv6 set added while the program runs needs an ICMPv6 socket that only the right given up
// at start-up could open: what the sets then say is that, and the one thing that helps.
TEST_F(PreparedEchoTest, AnIpv6SetAddedAfterTheRightWentIsToldToRestartTheProgram)
{
    const std::string refused =
        "Cannot open an ICMPv6 socket (ping socket: Permission denied; raw socket: Operation not "
        "permitted). Allow your group in net.ipv4.ping_group_range, or give the program "
        "CAP_NET_RAW, e.g. setcap cap_net_raw+ep /opt/lunvestra.";
    const std::string restart =
        "ICMPv6 sockets need CAP_NET_RAW here, and the program gave that right up at start-up "
        "once it had opened them for the IPv6 sets it had then. Restart the program to probe "
        "IPv6 sets added or changed since.";
    struct Case {
        const char* rights;
        std::string refusal;
        std::string told;
    };
    const Case cases[] = {
        {"root", refused, restart},
        {"file capability", refused, restart},
        {"none", refused, refused},  // setcap is the advice that helps
        {"root", "IPv6 is not available here (Address family not supported by protocol)",
         "IPv6 is not available here (Address family not supported by protocol)"},
        {"root", "Cannot open an ICMPv6 socket: Too many open files.",
         "Cannot open an ICMPv6 socket: Too many open files."},
    };
    for (const Case& c : cases) {
        NumberedEchoFacility facility{log};
        facility.privileged6 = true;
        FakeProcessCalls calls(&log);
        if (std::string(c.rights) == "root") {
            calls.BeRoot();
        } else if (std::string(c.rights) == "file capability") {
            calls.BeFileCapability();
        }
        std::unique_ptr<PreparedEchoFacility> prepared =
            OpenChannelsThenDropCapabilities(calls, facility, SetCount, 1, 0);
        std::string reason;
        ASSERT_NE(prepared->CreateChannel6(reason), nullptr) << "the set of start-up";
        facility.refuse6 = true;
        facility.refusal6 = c.refusal;
        ASSERT_EQ(prepared->CreateChannel6(reason), nullptr);
        EXPECT_EQ(reason, c.told) << c.rights << ": " << c.refusal;
    }

    // The same words fit one set and several.
    std::array<std::string, SetCount + 1> reasons;
    reasons[4] = restart;
    EXPECT_EQ(NotProbedReport(reasons), "set 4 could not be probed: " + restart);
    reasons[5] = restart;
    EXPECT_EQ(NotProbedReport(reasons), "sets 4-5 could not be probed: " + restart);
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
