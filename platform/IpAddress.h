#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lunvestra {

// An IPv6 address in network byte order, with the interface index of its zone (0: none), which
// only link-local addresses need.
struct Ip6Address {
    std::array<uint8_t, 16> bytes{};
    uint32_t scope = 0;
    friend bool operator==(const Ip6Address&, const Ip6Address&) = default;
};

// Which addresses a host set may be probed at: its "Family" key. Any takes an IPv4 address
// first and an IPv6 one only for a name without IPv4 addresses, so that a set probes what it
// probed before IPv6 was known to the program.
enum class AddressFamily : uint8_t { Any, V4, V6 };

// "4", "6" or "any" in any letter case, blanks around allowed; false for anything else.
bool ParseAddressFamily(std::string_view text, AddressFamily& family);
// "4", "6" or "any".
const char* AddressFamilyText(AddressFamily family);

// Whether the text is written as an IPv6 address would be: a host name never holds a colon.
bool LooksLikeIp6(std::string_view text);

// An IPv6 address in any of its text forms (full, compressed, with a dotted IPv4 tail),
// optionally followed by "%" and a zone. `zone` receives the zone's text, empty without one;
// a numeric zone is also stored as the scope. False for anything that is not an address.
bool ParseIp6Text(std::string_view text, Ip6Address& address, std::string& zone);

// True for ::ffff:a.b.c.d, which names an IPv4 host; `v4` receives its address in network byte
// order.
bool IsV4Mapped(const Ip6Address& address, uint32_t& v4);

// The address's RFC 5952 text: lower case, no leading zeros, the longest run of two or more zero
// fields (the first of equals) as "::", IPv4-mapped addresses with a dotted tail. `zone`, when
// not empty, follows after "%".
std::string Ip6Text(const Ip6Address& address, std::string_view zone = {});

// An address as written, for people to read: an IPv6 address (blanks around it allowed) in its
// standard form, anything else (a name, a dotted address, malformed text) unchanged.
std::string StandardAddressText(std::string_view written);

}  // namespace lunvestra
