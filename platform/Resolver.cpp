#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace lunvestra {

namespace {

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
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // One entry per address instead of one per socket type.
        hints.ai_socktype = SOCK_DGRAM;
        // No AI_ADDRCONFIG: on a host with only loopback it refuses even 127.0.0.1.
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            return false;
        }
        bool ok = false;
        if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in first{};
            std::memcpy(&first, found->ai_addr, sizeof first);
            address = first.sin_addr.s_addr;
            officialName = found->ai_canonname != nullptr ? found->ai_canonname : name;
            ok = true;
        }
        freeaddrinfo(found);
        return ok;
    }

    bool LookupAddress(uint32_t address, std::string& name) const override
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = address;
        char host[NI_MAXHOST];
        // Every failure, a temporary one included, means there is no name.
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host,
                        nullptr, 0, NI_NAMEREQD) != 0) {
            return false;
        }
        name = host;
        return true;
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
