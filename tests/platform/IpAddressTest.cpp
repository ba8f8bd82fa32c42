/*
 * Pins down how IPv6 text is parsed, written back and told apart from other text, mostly through
 * tables of input and expected result. Formatted chains the parser to the writer, so one table row
 * checks both; the other tests look at single outcomes, such as the scope behind a zone or the
 * IPv4 address inside a mapped one. The tests share no state and work on literal text alone.
 */
#include "platform/IpAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace lunvestra {
namespace {

// Turns a refusal into a marker that no address could be written as, so valid and malformed inputs
// fit in one table.
std::string Formatted(const std::string& text)
{
    Ip6Address address;
    std::string zone;
    if (!ParseIp6Text(text, address, zone)) {
        return "(not an address)";
    }
    return Ip6Text(address, zone);
}

TEST(IpAddressTest, EveryTextFormReadsAsTheAddressAndIsWrittenInTheStandardForm)
{
    struct Case {
        const char* text;
        const char* standard;
    };
    // In the 64:ff9b row the dotted tail becomes two hex fields: 192.0 is c000, and 2.1 is 0201,
    // written 201 without its leading zero.
    const Case cases[] = {
        {"fd00::2", "fd00::2"},
        {"FD00:0000:0000:0000:0000:0000:0000:0002", "fd00::2"},  // full, upper case
        {"fd00:0:0:0:0:0:0:2", "fd00::2"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"::", "::"},
        {"1::", "1::"},
        {"2001:db8::7", "2001:db8::7"},
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},  // the first longest
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},                      // the longest run
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},                  // one zero field stays
        {"2001:db8::0:1", "2001:db8::1"},
        {"::2:3", "::2:3"},  // no dotted tail: only IPv4-mapped addresses get one
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},  // an embedded IPv4 tail
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},     // IPv4-mapped keeps it
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"fe80::1%lo", "fe80::1%lo"},
        {"fe80::1%2", "fe80::1%2"},
        // Malformed: what a typo or a paste gives.
        {"fd00::zz", "(not an address)"},
        {"1:2:3:4:5:6:7:8:9", "(not an address)"},
        {"1::2::3", "(not an address)"},
        {"12345::1", "(not an address)"},
        {"fd00::2%", "(not an address)"},
        {"fd00::2%a%b", "(not an address)"},
        {"::1.2.3", "(not an address)"},
        {"fd00::2 ", "(not an address)"},
        {"[fd00::2]", "(not an address)"},
        {"", "(not an address)"},
    };
    for (const Case& c : cases) {
        // The quotes around the input make a trailing space or an empty string visible in a
        // failure message.
        EXPECT_EQ(Formatted(c.text), c.standard) << '"' << c.text << '"';
    }
}

TEST(IpAddressTest, ANumericZoneIsTheScopeAndANamedOneWaitsForTheSystem)
{
    Ip6Address address;
    std::string zone;
    ASSERT_TRUE(ParseIp6Text("fe80::1%7", address, zone));
    EXPECT_EQ(address.scope, 7u);
    EXPECT_EQ(zone, "7");
    // Reuses the address that still holds scope 7, so a named zone must reset the scope, not
    // merely leave it unset.
    ASSERT_TRUE(ParseIp6Text("fe80::1%eth0", address, zone));
    EXPECT_EQ(address.scope, 0u) << "an interface's index is the resolver's to find";
    EXPECT_EQ(zone, "eth0");
    // The number does not fit in 32 bits; it must be refused, neither wrapped nor taken for an
    // interface name.
    EXPECT_FALSE(ParseIp6Text("fe80::1%99999999999", address, zone));
}

TEST(IpAddressTest, OnlyIpv4MappedAddressesNameIpv4Hosts)
{
    Ip6Address address;
    std::string zone;
    uint32_t v4 = 0;
    ASSERT_TRUE(ParseIp6Text("::ffff:127.0.0.9", address, zone));
    ASSERT_TRUE(IsV4Mapped(address, v4));
    // Looking at the bytes in memory shows network order, first octet first, whatever the host's
    // endianness.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&v4);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 9);
    for (const char* other : {"::127.0.0.9", "64:ff9b::127.0.0.9", "::ffff:0:127.0.0.9", "::1"}) {
        ASSERT_TRUE(ParseIp6Text(other, address, zone)) << other;
        EXPECT_FALSE(IsV4Mapped(address, v4)) << other;
    }
}

TEST(IpAddressTest, FamilyKeyValues)
{
    struct Case {
        const char* text;
        bool valid;
        AddressFamily family;
    };
    const Case cases[] = {
        {"4", true, AddressFamily::V4},    {"6", true, AddressFamily::V6},
        {"any", true, AddressFamily::Any}, {"ANY", true, AddressFamily::Any},
        {" 6 ", true, AddressFamily::V6},  {"ipv6", false, AddressFamily::Any},
        {"46", false, AddressFamily::Any}, {"0", false, AddressFamily::Any},
        {"", false, AddressFamily::Any},   {"6;", false, AddressFamily::Any},
    };
    for (const Case& c : cases) {
        // Set afresh for each row, so a refused text such as "46" must not leave V4 behind from
        // its first digit.
        AddressFamily family = AddressFamily::Any;
        EXPECT_EQ(ParseAddressFamily(c.text, family), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(family, c.family) << '"' << c.text << '"';
    }
    EXPECT_STREQ(AddressFamilyText(AddressFamily::V6), "6");
}

TEST(IpAddressTest, AnAddressAsWrittenIsShownInTheStandardFormOnlyWhenItIsAnIpv6One)
{
    EXPECT_EQ(StandardAddressText("FD00:0::0002"), "fd00::2");
    EXPECT_EQ(StandardAddressText(" fd00:0:0::2 "), "fd00::2");
    EXPECT_EQ(StandardAddressText("fe80::0001%eth0"), "fe80::1%eth0");
    for (const char* other : {"host.example", "127.000.0.1", "fd00::zz", " 10.0.0.1", ""}) {
        EXPECT_EQ(StandardAddressText(other), other);
    }
}

TEST(IpAddressTest, OnlyTextWithAColonIsTakenForAnIpv6Address)
{
    // The colon alone decides: this text counts as IPv6 here although ParseIp6Text refuses it.
    EXPECT_TRUE(LooksLikeIp6("fd00::zz"));
    EXPECT_TRUE(LooksLikeIp6("::1"));
    EXPECT_FALSE(LooksLikeIp6("host.example"));
    EXPECT_FALSE(LooksLikeIp6("127.0.0.1"));
}

}  // namespace
}  // namespace lunvestra
