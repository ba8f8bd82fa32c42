/*
 * Drives Ticmp against a scripted echo facility and resolver that count and record what they are
 * asked. Writing a host name, address or family only marks the probe as unresolved; the next Ping
 * looks the host up, sends one echo and returns the reply or null. A null comes with status 1 for
 * no reply, 2 for a host that does not resolve and 3 for an echo that IPv6 could not carry here. A
 * reply leaves status alone, so tests set it back to 0 before a Ping whose outcome they want to
 * read.
 */
#include "monitor/ICMP.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "fakes/FakeConsole.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"

namespace lunvestra {
namespace {

using test::FakeEchoFacility;
using test::FakeResolver;
using test::Ip;

class TicmpTest : public testing::Test {
protected:
    void SetUp() override
    {
        resolver.AddName("alias-a", "pinghost-a.test", "127.0.0.5");
        // The official name needs an entry of its own: after a Ping it has replaced the alias in
        // HostName, and a later lookup asks for it instead.
        resolver.AddName("pinghost-a.test", "pinghost-a.test", "127.0.0.5");
        resolver.AddReverse("127.0.0.5", "pinghost-a.test");
        echo.Answer(Ip("127.0.0.5"));
        // Creating the probe already opens its IPv4 channel on the facility.
        probe = std::make_unique<Ticmp>(echo, resolver);
    }

    int Lookups() const { return resolver.forwardLookups + resolver.reverseLookups; }

    FakeEchoFacility echo;
    FakeResolver resolver;
    std::unique_ptr<Ticmp> probe;
};

TEST_F(TicmpTest, CreationValues)
{
    // All ones stands for "no IPv4 address", here and after a failed lookup.
    EXPECT_EQ(probe->Address(), 0xFFFFFFFFu);
    EXPECT_EQ(probe->HostName(), "");
    EXPECT_EQ(probe->HostIP, "");
    EXPECT_EQ(probe->TimeOut, 3000);
    EXPECT_EQ(probe->EchoRequestSize, 56);
    EXPECT_EQ(probe->EchoReplySize, 84);
    EXPECT_EQ(probe->status, 0);
    EXPECT_FALSE(probe->AlwaysResolve);
    EXPECT_TRUE(probe->NeedsResolve());
    EXPECT_EQ(echo.channelsOpened, 1);
    EXPECT_EQ(Lookups(), 0);
    EXPECT_TRUE(echo.Requests().empty());
}

TEST_F(TicmpTest, WritingHostNameForgetsTheResolutionWithoutLookingUp)
{
    probe->SetHostName("alias-a");
    ASSERT_NE(probe->Ping(), nullptr);
    ASSERT_FALSE(probe->NeedsResolve());

    probe->SetHostName("other-host");
    EXPECT_TRUE(probe->NeedsResolve());
    EXPECT_EQ(probe->HostName(), "other-host");
    EXPECT_EQ(probe->HostIP, "");
    EXPECT_EQ(probe->Address(), 0xFFFFFFFFu);
    // Still the one lookup of the Ping above; writing the name made none.
    EXPECT_EQ(resolver.forwardLookups, 1);
}

TEST_F(TicmpTest, WritingAddressGivesItsDottedTextAndResolvesItAnew)
{
    probe->SetAddress(Ip("127.0.0.5"));
    EXPECT_EQ(probe->Address(), Ip("127.0.0.5"));
    EXPECT_EQ(probe->HostName(), "127.0.0.5");
    EXPECT_EQ(probe->HostIP, "127.0.0.5");
    // The address is known, but its name is not: the next Ping still has a reverse lookup to do.
    EXPECT_TRUE(probe->NeedsResolve());
    EXPECT_EQ(Lookups(), 0);

    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(resolver.reverseLookups, 1);
    EXPECT_EQ(probe->HostName(), "pinghost-a.test");

    // All ones reads "255.255.255.255", which the parser cannot tell from its failure value.
    probe->SetAddress(0xFFFFFFFFu);
    EXPECT_EQ(probe->HostName(), "255.255.255.255");
    EXPECT_EQ(probe->Ping(), nullptr);
    // Since the text counts as unparsed, it goes to the forward lookup as if it were a name, and
    // the resolver has no entry for it. The reverse count stays at the one from the first address.
    EXPECT_EQ(resolver.forwardLookups, 1);
    EXPECT_EQ(resolver.reverseLookups, 1);
    EXPECT_EQ(probe->status, 2);
}

TEST_F(TicmpTest, DottedAddressWithReverseNameIsResolvedOnce)
{
    probe->SetHostName("127.0.0.5");
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(probe->HostName(), "pinghost-a.test");
    EXPECT_EQ(probe->HostIP, "127.0.0.5");
    EXPECT_EQ(probe->Address(), Ip("127.0.0.5"));
    EXPECT_FALSE(probe->NeedsResolve());
    EXPECT_EQ(probe->status, 0);

    // HostName now holds a name rather than the dotted text, yet the resolution stands, so these
    // Pings send echoes without any lookup.
    probe->Ping();
    probe->Ping();
    EXPECT_EQ(resolver.reverseLookups, 1);
    EXPECT_EQ(resolver.forwardLookups, 0);
    auto requests = echo.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.address, Ip("127.0.0.5"));
    }
}

TEST_F(TicmpTest, PingReturnsTheEchoReplyRecordWithItsRoundTrip)
{
    echo.Answer(Ip("127.0.0.5"), 3);
    probe->SetHostName("127.0.0.5");
    const EchoReply* reply = probe->Ping();
    ASSERT_NE(reply, nullptr);
    // The 3 given to Answer comes back as 3000: RoundTripTime counts in thousandths of the fake's
    // unit.
    EXPECT_EQ(reply->RoundTripTime, 3000u);
    EXPECT_EQ(reply->Address, Ip("127.0.0.5"));
    EXPECT_EQ(reply->DataSize, 84u);

    echo.Answer(Ip("127.0.0.5"), 0);
    reply = probe->Ping();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->RoundTripTime, 0u) << "the record of this reply, not the last one";
}

TEST_F(TicmpTest, DottedAddressWithoutReverseNameIsStillProbed)
{
    struct Case {
        bool answers;
        int32_t status;
    };
    for (Case c : {Case{true, 0}, Case{false, 1}}) {
        // A facility for each case, so that one case's answer and request count do not reach the
        // other.
        FakeEchoFacility facility;
        if (c.answers) {
            facility.Answer(Ip("127.0.0.9"));
        }
        Ticmp p(facility, resolver);
        p.SetHostName("127.0.0.9");
        EXPECT_EQ(p.Ping() != nullptr, c.answers);
        // The placeholder takes the place of the typed address in HostName, while HostIP keeps the
        // address. As the probe counts as resolved, the placeholder is not looked up at the next
        // Ping.
        EXPECT_EQ(p.HostName(), "Name unavailable");
        EXPECT_EQ(p.HostIP, "127.0.0.9");
        EXPECT_FALSE(p.NeedsResolve());
        EXPECT_EQ(p.status, c.status);
        ASSERT_EQ(facility.Requests().size(), 1u);
        EXPECT_EQ(facility.Requests()[0].address, Ip("127.0.0.9"));
    }
}

TEST_F(TicmpTest, HostNameTakesOfficialNameAndFirstAddress)
{
    probe->SetHostName("alias-a");
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(probe->HostName(), "pinghost-a.test");
    EXPECT_EQ(probe->HostIP, "127.0.0.5");
    EXPECT_EQ(probe->Address(), Ip("127.0.0.5"));
    EXPECT_FALSE(probe->NeedsResolve());
    // The second Ping reuses the address found by the first: two echoes, one lookup.
    probe->Ping();
    EXPECT_EQ(resolver.forwardLookups, 1);
    EXPECT_EQ(resolver.reverseLookups, 0);
    EXPECT_EQ(echo.Requests().size(), 2u);
}

// Preferences keeps blanks at the ends of a value by writing it in quotes; they are no part of
// the host, and the probe reaches it all the same.
TEST_F(TicmpTest, BlanksAroundANameOrAddressAreLeftOutWhenItResolves)
{
    for (const char* host : {" alias-a", "alias-a\t", " \t127.0.0.5  ", "\t127.0.0.5"}) {
        SCOPED_TRACE(std::string("host \"") + host + "\"");
        Ticmp p(echo, resolver);
        p.SetHostName(host);
        EXPECT_NE(p.Ping(), nullptr);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.HostIP, "127.0.0.5");
        EXPECT_EQ(p.HostName(), "pinghost-a.test");
    }
    // With the blanks left out nothing remains, and an empty host does not resolve.
    Ticmp blank(echo, resolver);
    blank.SetHostName(" \t ");
    EXPECT_EQ(blank.Ping(), nullptr);
    EXPECT_EQ(blank.status, 2);
}

TEST_F(TicmpTest, UnresolvableNameSendsNothingAndRetriesNextTime)
{
    // Also after an earlier success: the failed lookup must not keep the old address.
    probe->SetHostName("alias-a");
    ASSERT_NE(probe->Ping(), nullptr);
    probe->SetHostName("no-such-host");
    for (int ping = 1; ping <= 2; ++ping) {
        // Cleared each round, so that the 2 below is set by this Ping and not left from the one
        // before.
        probe->status = 0;
        EXPECT_EQ(probe->Ping(), nullptr);
        EXPECT_EQ(probe->status, 2);
        EXPECT_EQ(probe->Address(), 0xFFFFFFFFu);
        EXPECT_EQ(probe->HostName(), "no-such-host");
        EXPECT_EQ(probe->HostIP, "");
        EXPECT_TRUE(probe->NeedsResolve());
        // One lookup for alias-a, then one for each failed Ping: 2 after the first, 3 after the
        // second. A failure is not remembered as an answer.
        EXPECT_EQ(resolver.forwardLookups, 1 + ping);
    }
    // The single echo is the one to alias-a.
    EXPECT_EQ(echo.Requests().size(), 1u);
}

TEST_F(TicmpTest, TextsTheParserRefusesGoToTheForwardLookup)
{
    // With an entry under this text the lookup succeeds, which shows that the parser's refusal
    // alone does not make a host unresolvable.
    resolver.AddName("255.255.255.255", "broadcast.test", "127.0.0.5");
    for (const char* text : {"255.255.255.255", ""}) {
        int before = resolver.forwardLookups;
        probe->SetHostName(text);
        probe->Ping();
        EXPECT_EQ(resolver.forwardLookups, before + 1) << '"' << text << '"';
        EXPECT_EQ(resolver.reverseLookups, 0) << '"' << text << '"';
    }
    EXPECT_EQ(probe->status, 2);  // "" has no entry
}

TEST_F(TicmpTest, ZeroAddressTakesTheReverseBranchAndIsProbed)
{
    // Zero parses as a real address, distinct from the all-ones failure value. Code that took 0
    // for "no address" would send this text to the forward lookup.
    probe->SetHostName("0.0.0.0");
    probe->Ping();
    EXPECT_EQ(probe->Address(), 0u);
    EXPECT_EQ(resolver.reverseLookups, 1);
    EXPECT_EQ(resolver.forwardLookups, 0);
    EXPECT_EQ(probe->HostName(), "Name unavailable");
    EXPECT_EQ(probe->HostIP, "0.0.0.0");
    ASSERT_EQ(echo.Requests().size(), 1u);
    EXPECT_EQ(echo.Requests()[0].address, 0u);
    EXPECT_EQ(probe->status, 1);
}

TEST_F(TicmpTest, ReplyLeavesStatusAsItWas)
{
    probe->SetHostName("alias-a");
    // Even an earlier failure's 1 or 2 survives a reply, so a caller that wants the outcome of one
    // Ping has to clear status first.
    for (int32_t before : {0, 1, 2}) {
        probe->status = before;
        EXPECT_NE(probe->Ping(), nullptr);
        EXPECT_EQ(probe->status, before);
    }
    echo.Answer(Ip("127.0.0.5"), 1000000);  // now slower than any timeout: no reply
    probe->status = 0;
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1);
}

TEST_F(TicmpTest, RequestCarriesPayloadTtlAndTimeOut)
{
    probe->SetHostName("alias-a");
    probe->TimeOut = 1234;
    probe->Ping();
    auto requests = echo.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    // The payload has the length given by EchoRequestSize, each byte 0xAA.
    EXPECT_EQ(request.payload, std::vector<uint8_t>(56, 0xAA));
    EXPECT_EQ(request.ttl, 64);
    EXPECT_EQ(request.timeoutMs, 1234u);
}

TEST_F(TicmpTest, NegativeTimeOutWaitsNotAtAll)
{
    probe->SetHostName("alias-a");
    // The facility takes an unsigned timeout, where a plain conversion would turn -1 into
    // 4294967295 ms. Negative values are cut to 0 instead, down to INT_MIN, which cannot be
    // negated in 32 bits.
    for (int32_t timeout : {-1, -3000, INT_MIN}) {
        probe->TimeOut = timeout;
        probe->Ping();
        EXPECT_EQ(echo.Requests().back().timeoutMs, 0u) << timeout;
    }
}

TEST_F(TicmpTest, AlwaysResolveLooksUpWhatHostNameHoldsEveryTime)
{
    probe->AlwaysResolve = true;
    probe->SetHostName("alias-a");
    probe->Ping();
    probe->Ping();
    // The first lookup asks for "alias-a", the second for "pinghost-a.test", which the first one
    // put into HostName.
    EXPECT_EQ(resolver.forwardLookups, 2);
    EXPECT_EQ(probe->HostName(), "pinghost-a.test");
    EXPECT_EQ(probe->status, 0);
}

// IPv6 hosts: literals, names that only have IPv6 addresses, and the Family key.
class TicmpIpv6Test : public TicmpTest {
protected:
    void SetUp() override
    {
        // The base sets up the IPv4 entries and makes the probe. What is added to the fakes
        // afterwards still counts, because the probe asks them only when it Pings.
        TicmpTest::SetUp();
        resolver.AddName6("v6only.test", "v6only.test", "fd00::6");
        resolver.AddName6("dual.test", "dual.test", "fd00::7");
        // The name has a different address in each family, so HostIP alone tells which family was
        // chosen.
        resolver.AddName("dual.test", "dual.test", "127.0.0.7");
        resolver.AddReverse6("fd00::2", "ula-two.test");
        echo.Answer6("fd00::2");
        echo.Answer6("fd00::6");
        echo.Answer6("fd00::7");
        echo.Answer(Ip("127.0.0.7"));
    }

    Ip6Address V6(const char* text) const { return FakeEchoFacility::Parse6(text); }
};

TEST_F(TicmpIpv6Test, AnIpv6AddressInAnyFormIsProbedOverIpv6AndShownInTheStandardForm)
{
    // Three spellings of one address: short, written out in capitals, and with leading zeros
    // between blanks. All must lead to the same probed address and the same text in HostIP.
    for (const char* text : {"fd00::2", "FD00:0:0:0:0:0:0:2", " fd00:0000::0002 "}) {
        probe->SetHostName(text);
        ASSERT_NE(probe->Ping(), nullptr) << text;
        EXPECT_EQ(probe->status, 0) << text;
        EXPECT_TRUE(probe->ProbesIpv6());
        EXPECT_EQ(probe->HostIP, "fd00::2") << text;
        EXPECT_EQ(probe->HostName(), "ula-two.test") << "the reverse name, as for IPv4";
        EXPECT_EQ(probe->Address(), 0xFFFFFFFFu) << "no IPv4 address is probed";
    }
    const auto requests = echo.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_TRUE(request.ipv6);
        EXPECT_EQ(request.address6, V6("fd00::2"));
        EXPECT_EQ(request.payload, std::vector<uint8_t>(56, 0xAA)) << "the same request";
        EXPECT_EQ(request.ttl, 64);
    }
    EXPECT_EQ(echo.channels6Opened, 1) << "one IPv6 channel, opened at the first IPv6 echo";
    EXPECT_EQ(echo.channelsOpened, 1);

    // This address has neither an answer nor a reverse name, so it meets both outcomes at once:
    // status 1 and the placeholder name.
    probe->SetHostName("fd00::99");
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1) << "a silent IPv6 host is no reply";
    EXPECT_EQ(probe->HostName(), "Name unavailable");
    EXPECT_EQ(probe->HostIP, "fd00::99");
}

TEST_F(TicmpIpv6Test, WithoutNamingAddressesNoAddressIsLookedUpInReverseAndNamesStillAre)
{
    // Only the reverse lookup of addresses is switched off. An address then keeps its own text as
    // HostName, while a name is still replaced by its official one.
    probe->NameAddresses = false;
    struct Case {
        const char* host;
        const char* hostIp;
        const char* name;  // HostName() after the Ping
        int forward;       // forward lookups it takes
    } cases[] = {
        {"127.0.0.5", "127.0.0.5", "127.0.0.5", 0},
        {"fd00::2", "fd00::2", "fd00::2", 0},
        {"alias-a", "127.0.0.5", "pinghost-a.test", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The probe and resolver are shared by all cases, so each one counts its lookups from
        // here.
        const int forward = resolver.forwardLookups;
        probe->SetHostName(c.host);
        ASSERT_NE(probe->Ping(), nullptr);
        EXPECT_EQ(probe->HostIP, c.hostIp);
        EXPECT_EQ(probe->HostName(), c.name);
        EXPECT_FALSE(probe->NeedsResolve());
        EXPECT_EQ(resolver.forwardLookups - forward, c.forward);
    }
    EXPECT_EQ(resolver.reverseLookups, 0);
    EXPECT_EQ(echo.Requests().size(), 3u);
}

TEST_F(TicmpIpv6Test, AnIpv4SetNeverOpensAnIpv6Channel)
{
    probe->SetHostName("alias-a");
    ASSERT_NE(probe->Ping(), nullptr);
    probe->SetHostName("127.0.0.5");
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(echo.channels6Opened, 0);
    EXPECT_EQ(resolver.forwardLookups6, 0) << "a name with an IPv4 address asks for no other";
}

TEST_F(TicmpIpv6Test, MalformedIpv6TextDoesNotResolveWithoutALookup)
{
    // In turn: digits that are not hexadecimal, nine groups where eight are the limit, a zone mark
    // with no zone after it, and an embedded IPv4 part of three numbers. Unlike a refused dotted
    // text, none of these is tried as a name.
    for (const char* text : {"fd00::zz", "1:2:3:4:5:6:7:8:9", "fd00::2%", "::1.2.3"}) {
        probe->SetHostName(text);
        EXPECT_EQ(probe->Ping(), nullptr) << text;
        EXPECT_EQ(probe->status, 2) << text;
        EXPECT_EQ(probe->HostIP, "") << text;
        EXPECT_TRUE(probe->NeedsResolve()) << "tried again at the next Ping";
        probe->status = 0;
    }
    EXPECT_EQ(Lookups(), 0);
    EXPECT_TRUE(echo.Requests().empty());
}

TEST_F(TicmpIpv6Test, NamesAreIpv4FirstAndIpv6OnlyNamesAreProbedOverIpv6)
{
    probe->SetHostName("dual.test");
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_FALSE(probe->ProbesIpv6()) << "a name with an IPv4 address probes it, as before";
    EXPECT_EQ(probe->HostIP, "127.0.0.7");

    probe->SetHostName("v6only.test");
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_TRUE(probe->ProbesIpv6());
    EXPECT_EQ(probe->HostIP, "fd00::6");
    EXPECT_EQ(probe->HostName(), "v6only.test");
    // The IPv4 address of the previous host must not linger once an IPv6 one is probed.
    EXPECT_EQ(probe->Address(), 0xFFFFFFFFu);

    // Known in neither family, so the IPv6 lookup that follows the IPv4 one fails too.
    probe->SetHostName("nowhere.test");
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 2);
}

TEST_F(TicmpIpv6Test, FamilyPinsASetToOneFamily)
{
    struct Case {
        AddressFamily family;
        const char* host;
        int32_t status;
        const char* probed;
    };
    // A literal address of the other family does not resolve, just like a name that has no address
    // in the pinned family. An empty last field means that HostIP stays empty.
    const Case cases[] = {
        {AddressFamily::V6, "dual.test", 0, "fd00::7"},
        {AddressFamily::V4, "dual.test", 0, "127.0.0.7"},
        {AddressFamily::V4, "v6only.test", 2, ""},
        {AddressFamily::V4, "fd00::2", 2, ""},
        {AddressFamily::V6, "127.0.0.5", 2, ""},
        {AddressFamily::V6, "alias-a", 2, ""},
        {AddressFamily::V6, "fd00::2", 0, "fd00::2"},
        {AddressFamily::Any, "dual.test", 0, "127.0.0.7"},
    };
    for (const Case& c : cases) {
        probe->SetHostName(c.host);
        // The family stays with the probe when the host changes, so each case sets it, including
        // Any at the end.
        probe->SetFamily(c.family);
        probe->Ping();
        EXPECT_EQ(probe->status, c.status)
            << c.host << " with Family=" << AddressFamilyText(c.family);
        EXPECT_EQ(probe->HostIP, c.probed)
            << c.host << " with Family=" << AddressFamilyText(c.family);
        // Needed between cases: "alias-a" pinned to V6 leaves 2, and the reply to "fd00::2" after
        // it would not clear that.
        probe->status = 0;
    }
}

TEST_F(TicmpIpv6Test, ChangingTheFamilyResolvesAgain)
{
    probe->SetHostName("dual.test");
    ASSERT_NE(probe->Ping(), nullptr);
    ASSERT_FALSE(probe->NeedsResolve());
    // Any is what a new probe starts with, so this write is no change and the resolution is kept.
    probe->SetFamily(AddressFamily::Any);
    EXPECT_FALSE(probe->NeedsResolve()) << "the same family changes nothing";
    probe->SetFamily(AddressFamily::V6);
    EXPECT_TRUE(probe->NeedsResolve());
    // The official name the lookup gave is looked up again in the new family.
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(probe->HostIP, "fd00::7");
}

TEST_F(TicmpIpv6Test, AnIpv4MappedAddressIsProbedOverIpv4)
{
    probe->SetHostName("::ffff:127.0.0.5");
    ASSERT_NE(probe->Ping(), nullptr);
    EXPECT_FALSE(probe->ProbesIpv6());
    EXPECT_EQ(probe->Address(), Ip("127.0.0.5"));
    EXPECT_EQ(probe->HostIP, "127.0.0.5");
    EXPECT_EQ(probe->HostName(), "pinghost-a.test");
    EXPECT_EQ(echo.channels6Opened, 0);
}

TEST_F(TicmpIpv6Test, WithoutIpv6TheSetIsNotProbedAndSaysWhy)
{
    // With this text set, the facility refuses to open an IPv6 channel, and the probe passes the
    // text on unchanged as its reason.
    echo.refuse6With = "IPv6 is not available here (Address family not supported by protocol)";
    probe->SetHostName("fd00::2");
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 3);
    EXPECT_EQ(probe->NotProbedReason, echo.refuse6With);
    EXPECT_EQ(probe->HostIP, "fd00::2") << "resolved all the same";

    // IPv6 switched off in the namespace: no address to send from.
    echo.refuse6With.clear();
    // Now the channel opens and the send itself fails. EADDRNOTAVAIL counts as IPv6 missing on
    // this machine and gives 3, while the ENETUNREACH of the next test stays an ordinary failed
    // echo with 1.
    echo.RefuseSend6("fd00::2", EADDRNOTAVAIL);
    probe->status = 0;
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 3);
    EXPECT_NE(probe->NotProbedReason.find("IPv6 is not available here"), std::string::npos)
        << probe->NotProbedReason;

    // The IPv4 side is untouched.
    probe->SetHostName("alias-a");
    probe->status = 0;
    EXPECT_NE(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 0);
}

TEST_F(TicmpIpv6Test, ARequestThatCouldNotBeSentIsNoReplyWithTheReason)
{
    echo.RefuseSend(Ip("127.0.0.5"), EPERM);
    // SendError holds the errno of the refused send, for either family, and tells apart two cases
    // that share status 1: not sent, and sent without an answer.
    echo.RefuseSend6("fd00::2", ENETUNREACH);
    probe->SetHostName("127.0.0.5");
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1) << "the state stays: the echo failed";
    EXPECT_EQ(probe->SendError, EPERM);

    probe->SetHostName("fd00::2");
    probe->status = 0;
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1);
    EXPECT_EQ(probe->SendError, ENETUNREACH);

    // A request that went out and met silence has no such reason.
    probe->SetHostName("fd00::99");
    probe->status = 0;
    EXPECT_EQ(probe->Ping(), nullptr);
    EXPECT_EQ(probe->status, 1);
    // The ENETUNREACH of the previous Ping must be gone, or this silence would be given the wrong
    // reason.
    EXPECT_EQ(probe->SendError, 0);
}

// No probe is made in this fixture, since making one is what fails: each test first scripts the
// refusal and then constructs the probe itself.
class TicmpFailTest : public testing::Test {
protected:
    // In this style the child process runs the test program anew up to the death statement,
    // instead of going on from a bare fork, which is risky once other threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    FakeEchoFacility echo;
    FakeResolver resolver;
};

TEST_F(TicmpFailTest, RefusedChannelIsFatalWithTheReason)
{
    echo.refuseWith = "no ICMP here";
    // The handler is set inside the statement, so it exists only in the child process, and the
    // next test still finds none set. The handler returns, so the exit with code 1 comes from
    // Ticmp. The closing $ in the pattern would fail if "survived" were printed after the box.
    EXPECT_EXIT(
        {
            Ticmp::SetFailHandler([](const std::string& message) {
                std::fprintf(stderr, "[box]%s[/box]", message.c_str());
            });
            Ticmp probe(echo, resolver);
            std::fprintf(stderr, "survived");
        },
        testing::ExitedWithCode(1),
        "^\\[box\\]ICMPCreateFile failure: INVALID_HANDLE_VALUE\nno ICMP here\\[/box\\]$");
}

TEST_F(TicmpFailTest, RefusedChannelWithoutAHandlerIsReportedThenEndsWithStatusOne)
{
    echo.refuseWith = "no ICMP here";
    test::FakeConsole console;
    // The fake console throws Exited where a real one would end the process, so this path is
    // checked in the test's own process. The exception leaves the constructor, so no probe exists
    // afterwards.
    try {
        Ticmp probe(echo, resolver, console);
        ADD_FAILURE() << "the probe was made";
    } catch (const test::FakeConsole::Exited& exited) {
        EXPECT_EQ(exited.status, 1);
    }
    EXPECT_EQ(console.Lines(),
              std::vector<std::string>{"ICMP ERROR: ICMPCreateFile failure: INVALID_HANDLE_VALUE\n"
                                       "no ICMP here"});
}

TEST_F(TicmpFailTest, DefaultReportGoesToStandardError)
{
    // Called directly, with neither a handler nor a console given, so the message has to reach the
    // real standard error of the child process.
    EXPECT_EXIT(Ticmp::Fail("Something broke"), testing::ExitedWithCode(1),
                "ICMP ERROR.*Something broke");
}

}  // namespace
}  // namespace lunvestra
