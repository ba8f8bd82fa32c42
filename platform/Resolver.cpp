#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace lunvestra {

namespace {

// The first address of `family` that getaddrinfo gives for `name`, with its official name.
// AF_UNSPEC asks for both families in one lookup, which waits no longer than one does, and
// takes the first IPv4 address when there is one, else the first IPv6 address.
bool LookupFirst(const std::string& name, int family, std::string& officialName,
                 HostAddress& address)
{
    addrinfo hints{};
    hints.ai_family = family;
    // One entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    // No AI_ADDRCONFIG: on a host with only loopback it refuses even 127.0.0.1. No AI_V4MAPPED:
    // an IPv4 host is probed over IPv4 or not at all.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    const addrinfo* chosen = nullptr;
    for (const addrinfo* entry = found; entry != nullptr && chosen == nullptr;
         entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            chosen = entry;
        }
    }
    for (const addrinfo* entry = found; entry != nullptr && chosen == nullptr;
         entry = entry->ai_next) {
        if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            chosen = entry;
        }
    }
    if (chosen != nullptr) {
        if (chosen->ai_family == AF_INET) {
            sockaddr_in first{};
            std::memcpy(&first, chosen->ai_addr, sizeof first);
            address.ipv6 = false;
            address.v4 = first.sin_addr.s_addr;
        } else {
            sockaddr_in6 first{};
            std::memcpy(&first, chosen->ai_addr, sizeof first);
            address.ipv6 = true;
            address.v6 = Ip6Address{};
            std::memcpy(address.v6.bytes.data(), &first.sin6_addr, address.v6.bytes.size());
            address.v6.scope = first.sin6_scope_id;
        }
        // The official name comes with the first entry only.
        officialName = found->ai_canonname != nullptr ? found->ai_canonname : name;
    }
    freeaddrinfo(found);
    return chosen != nullptr;
}

// The name getnameinfo finds for the address in `peer`. Every failure, a temporary one included,
// means there is no name.
template <typename Peer>
bool NameOf(const Peer& peer, std::string& name)
{
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0) {
        return false;
    }
    name = host;
    return true;
}

// The first address of one family, as that family's field of the answer holds it.
template <typename Address>
bool LookupFirstOf(const std::string& name, int family, Address HostAddress::*field,
                   std::string& officialName, Address& address)
{
    HostAddress host;
    if (!LookupFirst(name, family, officialName, host)) {
        return false;
    }
    address = host.*field;
    return true;
}

// Only the reentrant calls: up to sixty probes resolve at the same time.
class PosixResolver : public Resolver {
public:
    uint32_t ParseAddress(const std::string& text) const override
    {
        in_addr parsed{};
        if (inet_aton(text.c_str(), &parsed) == 0) {
            return kInaddrNone;
        }
        return parsed.s_addr;
    }

    bool LookupName(const std::string& name, std::string& officialName,
                    uint32_t& address) const override
    {
        return LookupFirstOf(name, AF_INET, &HostAddress::v4, officialName, address);
    }

    bool LookupName6(const std::string& name, std::string& officialName,
                     Ip6Address& address) const override
    {
        return LookupFirstOf(name, AF_INET6, &HostAddress::v6, officialName, address);
    }

    bool LookupHost(const std::string& name, AddressFamily family, std::string& officialName,
                    HostAddress& address) const override
    {
        const int asked = family == AddressFamily::V4   ? AF_INET
                          : family == AddressFamily::V6 ? AF_INET6
                                                        : AF_UNSPEC;
        return LookupFirst(name, asked, officialName, address);
    }

    bool ParseAddress6(const std::string& text, Ip6Address& address,
                       std::string& zone) const override
    {
        if (!ParseIp6Text(text, address, zone)) {
            return false;
        }
        if (!zone.empty() && address.scope == 0) {
            address.scope = if_nametoindex(zone.c_str());
            if (address.scope == 0) {
                return false;
            }
        }
        return true;
    }

    bool LookupAddress6(const Ip6Address& address, std::string& name) const override
    {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        std::memcpy(&peer.sin6_addr, address.bytes.data(), address.bytes.size());
        peer.sin6_scope_id = address.scope;
        return NameOf(peer, name);
    }

    bool LookupAddress(uint32_t address, std::string& name) const override
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = address;
        return NameOf(peer, name);
    }

    void Prepare() const override
    {
        // Opening the host table's enumeration makes the C library read nsswitch.conf and
        // resolv.conf, under the locks that sixty first lookups would otherwise wait on one
        // after the other; it looks nothing up.
        sethostent(0);
        endhostent();
    }
};

}  // namespace

bool Resolver::ParseAddress6(const std::string& text, Ip6Address& address, std::string& zone) const
{
    // Only numeric zones without the system's interface names.
    return ParseIp6Text(text, address, zone) && (zone.empty() || address.scope != 0);
}

bool Resolver::LookupName6(const std::string&, std::string&, Ip6Address&) const
{
    return false;
}

bool Resolver::LookupAddress6(const Ip6Address&, std::string&) const
{
    return false;
}

bool Resolver::LookupHost(const std::string& name, AddressFamily family, std::string& officialName,
                          HostAddress& address) const
{
    if (family != AddressFamily::V6 && LookupName(name, officialName, address.v4)) {
        address.ipv6 = false;
        return true;
    }
    if (family != AddressFamily::V4 && LookupName6(name, officialName, address.v6)) {
        address.ipv6 = true;
        return true;
    }
    return false;
}

std::string DottedText(uint32_t address)
{
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) {
        return std::string();
    }
    return text;
}

const Resolver& SystemResolver()
{
    static const PosixResolver resolver;
    return resolver;
}

}  // namespace lunvestra
