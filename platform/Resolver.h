#pragma once

#include <cstdint>
#include <string>

#include "platform/IpAddress.h"

namespace lunvestra {

// All ones: the parser's failure value, and also the address 255.255.255.255.
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// An address found for a host: IPv4 (`v4`, network byte order) or IPv6 (`v6`).
struct HostAddress {
    bool ipv6 = false;
    uint32_t v4 = 0xFFFFFFFFu;
    Ip6Address v6;
};

// Address parsing and name lookups for IPv4 and IPv6. Addresses are in network byte order
// (first octet in the lowest-addressed byte). Every operation is safe to call from many threads.
class Resolver {
public:
    virtual ~Resolver() = default;

    // inet_addr semantics: the address, or kInaddrNone when the text is not one.
    virtual uint32_t ParseAddress(const std::string& text) const = 0;

    // Forward lookup: the official name and the first IPv4 address. False when none.
    virtual bool LookupName(const std::string& name, std::string& officialName,
                            uint32_t& address) const = 0;

    // Reverse lookup: the name that must exist for the address. False when none.
    virtual bool LookupAddress(uint32_t address, std::string& name) const = 0;

    // An IPv6 address in any text form, with an optional "%zone" that is an interface's name or
    // index; `zone` receives the zone as written. False when the text is not one (or names no
    // interface).
    virtual bool ParseAddress6(const std::string& text, Ip6Address& address,
                               std::string& zone) const;

    // Forward lookup of the first IPv6 address of a name; never a v4-mapped one.
    virtual bool LookupName6(const std::string& name, std::string& officialName,
                             Ip6Address& address) const;

    // Reverse lookup of an IPv6 address. False when it has no name.
    virtual bool LookupAddress6(const Ip6Address& address, std::string& name) const;

    // The forward lookup of a host set of `family`: IPv4 only, IPv6 only, or (Any) the name's
    // first IPv4 address, and its first IPv6 one only when it has no IPv4 address at all.
    virtual bool LookupHost(const std::string& name, AddressFamily family,
                            std::string& officialName, HostAddress& address) const;

    // Loads what all lookups share (the name service's and the resolver's configuration) ahead
    // of lookups that start together on many threads, so they do not queue behind the first of
    // them while it loads it. Called on one thread, while no lookup runs.
    virtual void Prepare() const {}
};

// Dotted decimal text of a network-order address; thread-safe.
std::string DottedText(uint32_t address);

// The system's resolver (inet_aton, getaddrinfo, getnameinfo).
const Resolver& SystemResolver();

}  // namespace lunvestra
