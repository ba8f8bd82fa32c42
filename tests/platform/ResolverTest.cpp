/*
 * Checks the system resolver's address parsing, its lookups in both directions and the formatting
 * of addresses as dotted text. The parsing and formatting tests need no set-up, while the lookup
 * tests share a fixture that first puts a fixed hosts table in place, so the names and addresses
 * they expect come from there. Expected addresses are built by Ip in network byte order, the form
 * the resolver is compared in.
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
        // Values no lookup would produce, to show that a failure writes to neither output.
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
    // Slot 0 stays unused so that k is the index. Each thread writes only its own slots and the
    // vectors are never resized meanwhile, so no lock is needed.
    std::vector<std::string> official(kThreads + 1), reverse(kThreads + 1);
    std::vector<uint32_t> address(kThreads + 1);
    std::vector<std::string> dotted(kThreads + 1);
    std::vector<std::thread> threads;
    for (int k = 1; k <= kThreads; ++k) {
        // k is copied because the loop changes it while earlier threads still run.
        threads.emplace_back([&, k] {
            std::string ip = "127.0.1." + std::to_string(k);
            for (int round = 0; round < 5; ++round) {
                resolver.LookupName("host-" + std::to_string(k) + ".test", official[k], address[k]);
                resolver.LookupAddress(resolver.ParseAddress(ip), reverse[k]);
                dotted[k] = DottedText(address[k]);
            }
        });
    }
    // The results may be read only after every join.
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

}  // namespace
}  // namespace lunvestra
