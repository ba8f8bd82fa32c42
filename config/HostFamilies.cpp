/*
 * Reads each set's address family from the configuration and works out how many enabled sets need,
 * or may need, IPv6. The functions that take an application directory open the store themselves
 * and pass on to ones that work within an open use or on values already read. The arrays have
 * SetCount + 1 elements so that the set number is the index; element 0 is not a set.
 */
#include "config/HostFamilies.h"

#include "config/AppPath.h"
#include "config/StoreScope.h"
#include "config/ValueText.h"

namespace lunvestra {

namespace {

std::string Section(int k)
{
    return "Set" + std::to_string(k);
}

std::string WithoutBlanksAround(const std::string& text)
{
    // Once a non-blank is found, the search from the end must succeed too, so the length is valid:
    // "  a b " gives begin 2 and last 4, hence 3 characters, "a b".
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::array<AddressFamily, SetCount + 1> ReadHostFamilies(ConfigStore& store,
                                                         const std::string& appDir,
                                                         std::vector<std::string>* unreadable)
{
    const std::string path = ConfigPath(appDir);
    StoreScope scope(store, path);
    return HostFamiliesOf(store, path, unreadable);
}

std::array<AddressFamily, SetCount + 1> HostFamiliesOf(ConfigStore& store, const std::string& path,
                                                       std::vector<std::string>* unreadable)
{
    std::array<AddressFamily, SetCount + 1> families{};
    // Filled explicitly, so sets without the key are Any whatever the enumeration's zero value is.
    families.fill(AddressFamily::Any);
    for (int k = 1; k <= SetCount; ++k) {
        const std::string value = store.ReadString(Section(k), "Family", "");
        // The empty test comes first, so a missing or empty key is not reported as unreadable.
        if (value.empty() || ParseAddressFamily(value, families[k])) {
            continue;
        }
        if (unreadable != nullptr) {
            unreadable->push_back(path + ": [" + Section(k) + "] Family \"" + PrintableText(value) +
                                  "\" is not 4, 6 or any; it is taken as any");
        }
    }
    return families;
}

Ipv6Demand ReadIpv6Demand(ConfigStore& store, const std::string& appDir, const Resolver& resolver)
{
    // This call ends its own use of the store before the scope below opens, so the two do not
    // nest.
    const std::array<AddressFamily, SetCount + 1> families = ReadHostFamilies(store, appDir);
    StoreScope scope(store, ConfigPath(appDir));
    std::array<int32_t, SetCount + 1> enabled{};
    std::array<std::string, SetCount + 1> hosts;
    for (int k = 1; k <= SetCount; ++k) {
        // Stored as 1 or 0 because Ipv6DemandOf takes exactly 1 as enabled. A disabled set's host
        // stays empty and is never looked at.
        enabled[k] = store.ReadBool(Section(k), "Set", false) ? 1 : 0;
        if (enabled[k] == 1) {
            hosts[k] = store.ReadString(Section(k), "IP", "");
        }
    }
    return Ipv6DemandOf(enabled, hosts, families, resolver);
}

Ipv6Demand Ipv6DemandOf(const std::array<int32_t, SetCount + 1>& enabled,
                        const std::array<std::string, SetCount + 1>& hosts,
                        const std::array<AddressFamily, SetCount + 1>& families,
                        const Resolver& resolver)
{
    Ipv6Demand demand;
    for (int k = 1; k <= SetCount; ++k) {
        // Family V4 rules a set out even when its host is an IPv6 address.
        if (enabled[k] != 1 || families[k] == AddressFamily::V4) {
            continue;
        }
        const std::string host = WithoutBlanksAround(hosts[k]);
        if (LooksLikeIp6(host)) {
            Ip6Address address;
            std::string zone;
            uint32_t v4 = 0;
            // An IPv4-mapped address adds nothing, and neither does text that looks like IPv6 but
            // does not parse; it is not then tried as a name.
            if (ParseIp6Text(host, address, zone) && !IsV4Mapped(address, v4)) {
                ++demand.needed;
            }
        } else if (host.empty() || resolver.ParseAddress(host) != kInaddrNone) {
            continue;
        } else if (families[k] == AddressFamily::V6) {
            ++demand.needed;
        } else {
            // A name with family Any. One enabled set with a plain IPv6 address, one name with
            // family V6 and one name with Any give needed 2 and possible 1.
            ++demand.possible;
        }
    }
    return demand;
}

}  // namespace lunvestra
