/*
 * Checks how the system resolver parses address text and looks up names and addresses in both
 * directions, for IPv4 and IPv6. The parse tests stand alone, while the lookup tests first call
 * PrepareTestNetwork, since their expected answers depend on the names it provides. IPv4 addresses
 * are held as uint32_t in network byte order, and Ip() makes the expected ones through inet_pton,
 * independently of the resolver under test.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"

namespace lunvestra {
namespace {

// Takes only the full four-part form. inet_pton rejects short forms such as "127.1" and leaves the
// zeroed address as it was, so a mistyped literal would give 0.
uint32_t Ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

TEST(ResolverParseTest, FollowsInetAddr)
{
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"127.0.0.1", Ip("127.0.0.1")},
        {"127.1", Ip("127.0.0.1")},
        {"0x7f.1", Ip("127.0.0.1")},
        {"1", Ip("0.0.0.1")},
        {"0.0.0.0", 0},
        {"255.255.255.255", kInaddrNone},
        {"", kInaddrNone},
        {"localhost", kInaddrNone},
        {"256.1.1.1", kInaddrNone},
        {"1.2.3.4.5", kInaddrNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemResolver().ParseAddress(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ResolverParseTest, DottedText)
{
    EXPECT_EQ(DottedText(Ip("127.0.0.1")), "127.0.0.1");
    EXPECT_EQ(DottedText(0), "0.0.0.0");
    EXPECT_EQ(DottedText(kInaddrNone), "255.255.255.255");
    EXPECT_EQ(DottedText(Ip("10.20.30.40")), "10.20.30.40");
}

class ResolverLookupTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        LUNVESTRA_REQUIRE(test::PrepareTestNetwork(why), why);
    }
    const Resolver& resolver = SystemResolver();
};

TEST_F(ResolverLookupTest, NameGivesOfficialNameAndFirstAddress)
{
    std::string official;
    uint32_t address = 0;
    // The name asked for is an alias; official must receive the canonical name, not an echo of the
    // question.
    ASSERT_TRUE(resolver.LookupName("alias-a", official, address));
    EXPECT_EQ(official, "pinghost-a.test");
    EXPECT_EQ(address, Ip("127.0.0.5"));

    ASSERT_TRUE(resolver.LookupName("multi.test", official, address));
    EXPECT_EQ(official, "multi.test");
    EXPECT_EQ(address, Ip("127.0.0.6"));
}

TEST_F(ResolverLookupTest, UnknownNamesFail)
{
    for (const char* name : {"no-such-host.invalid", "no-such-host", ""}) {
        // Recognisable starting values show that a failed lookup writes to neither output.
        std::string official = "untouched";
        uint32_t address = 7;
        EXPECT_FALSE(resolver.LookupName(name, official, address)) << '"' << name << '"';
        EXPECT_EQ(official, "untouched");
        EXPECT_EQ(address, 7u);
    }
}

TEST_F(ResolverLookupTest, AddressGivesItsNameOnlyWhenOneExists)
{
    std::string name;
    ASSERT_TRUE(resolver.LookupAddress(Ip("127.0.0.5"), name));
    EXPECT_EQ(name, "pinghost-a.test");
    // getnameinfo would fall back to the dotted text without NI_NAMEREQD.
    name = "untouched";
    EXPECT_FALSE(resolver.LookupAddress(Ip("127.0.0.9"), name));
    EXPECT_EQ(name, "untouched");
}

TEST_F(ResolverLookupTest, SixtyThreadsEachGetTheirOwnAnswers)
{
    constexpr int kThreads = 60;
    // Slot 0 stays unused so that k matches host-k and 127.0.1.k. The vectors get their full size
    // before any thread starts, and each thread writes only its own elements, so no lock is
    // needed.
    std::vector<std::string> official(kThreads + 1), reverse(kThreads + 1);
    std::vector<uint32_t> address(kThreads + 1);
    std::vector<std::string> dotted(kThreads + 1);
    std::vector<std::thread> threads;
    for (int k = 1; k <= kThreads; ++k) {
        // k is copied because the loop changes it while threads run; the vectors are taken by
        // reference and outlive the threads through the joins below.
        threads.emplace_back([&, k] {
            std::string ip = "127.0.1." + std::to_string(k);
            for (int round = 0; round < 5; ++round) {
                // Results are not checked here. A lookup that fails in every round leaves the slot
                // empty or 0, which the comparisons after the joins catch.
                resolver.LookupName("host-" + std::to_string(k) + ".test", official[k], address[k]);
                resolver.LookupAddress(resolver.ParseAddress(ip), reverse[k]);
                dotted[k] = DottedText(address[k]);
            }
        });
    }
    // Joining makes the threads' writes visible here, so the slots may be read without a lock.
    for (auto& t : threads) {
        t.join();
    }
    for (int k = 1; k <= kThreads; ++k) {
        std::string ip = "127.0.1." + std::to_string(k);
        std::string name = "host-" + std::to_string(k) + ".test";
        EXPECT_EQ(official[k], name);
        EXPECT_EQ(address[k], Ip(ip.c_str()));
        EXPECT_EQ(reverse[k], name);
        EXPECT_EQ(dotted[k], ip);
    }
}

TEST_F(ResolverLookupTest, NamesAreIpv4FirstAndIpv6OnlyNamesGiveTheirIpv6Address)
{
    struct Case {
        const char* name;
        AddressFamily family;
        bool found;
        const char* address;  // dotted or IPv6, in the standard form
    } cases[] = {
        {"dual.test", AddressFamily::Any, true, "127.0.0.10"},
        {"dual.test", AddressFamily::V4, true, "127.0.0.10"},
        {"dual.test", AddressFamily::V6, true, "fd00::2"},
        {"v6only.test", AddressFamily::Any, true, "fd00::6"},
        {"v6only.test", AddressFamily::V6, true, "fd00::6"},
        {"v6only.test", AddressFamily::V4, false, ""},
        {"multi.test", AddressFamily::Any, true, "127.0.0.6"},  // the first, as before
        {"pinghost-a.test", AddressFamily::V6, false, ""},
        {"no-such-host.invalid", AddressFamily::Any, false, ""},
    };
    for (const Case& c : cases) {
        std::string official;
        HostAddress found;
        const bool ok = resolver.LookupHost(c.name, c.family, official, found);
        const std::string what = std::string(c.name) + " Family=" + AddressFamilyText(c.family);
        ASSERT_EQ(ok, c.found) << what;
        if (ok) {
            // The ipv6 flag tells which of v4 and v6 holds the answer.
            EXPECT_EQ(found.ipv6 ? Ip6Text(found.v6) : DottedText(found.v4), c.address) << what;
            EXPECT_EQ(official, c.name) << what;
        }
    }
}

TEST_F(ResolverLookupTest, ZonesNameAnInterfaceAndIpv6AddressesHaveTheirReverseNames)
{
    Ip6Address address;
    std::string zone;
    ASSERT_TRUE(resolver.ParseAddress6("fe80::1%lo", address, zone));
    EXPECT_EQ(zone, "lo");
    // The scope is the interface's index, which the parser has to find from the zone's name.
    EXPECT_EQ(address.scope, 1u) << "lo is the namespace's first interface";
    // The address part is valid, but an unknown interface fails the whole parse.
    EXPECT_FALSE(resolver.ParseAddress6("fe80::1%no-such-if", address, zone));
    EXPECT_FALSE(resolver.ParseAddress6("fd00::zz", address, zone));
    // Hex digits may be in either case; the reverse lookup below works on the parsed bytes.
    ASSERT_TRUE(resolver.ParseAddress6("FD00::6", address, zone));
    std::string name;
    EXPECT_TRUE(resolver.LookupAddress6(address, name));
    EXPECT_EQ(name, "v6only.test");
    ASSERT_TRUE(resolver.ParseAddress6("fd00::9", address, zone));
    EXPECT_FALSE(resolver.LookupAddress6(address, name)) << "no name, and no server to ask";
}

}  // namespace
}  // namespace lunvestra
