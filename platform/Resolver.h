#pragma once

#include <cstdint>
#include <string>

namespace lunvestra {

// All ones: the parser's failure value, and also the address 255.255.255.255.
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// Address parsing and name lookups for IPv4. Addresses are in network byte order (first
// octet in the lowest-addressed byte). Every operation is safe to call from many threads.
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
