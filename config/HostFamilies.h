#pragma once

#include <array>
#include <string>
#include <vector>

#include "config/ConfigStore.h"
#include "config/SetCount.h"
#include "platform/IpAddress.h"
#include "platform/Resolver.h"

namespace lunvestra {

// Every set's "Family" key ("4", "6" or "any", in any letter case), which only a person writes:
// the first-run file, Preferences and every Save leave it as it is. Indexed 1..SetCount; a
// missing or empty value is Any. For each value that cannot be read, `unreadable` (when given)
// gets a line for standard error naming the file, the set, the value and the family taken (Any).
std::array<AddressFamily, SetCount + 1> ReadHostFamilies(
    ConfigStore& store, const std::string& appDir, std::vector<std::string>* unreadable = nullptr);
// The same in the use of `store` the caller opened on `path`, the file's path.
std::array<AddressFamily, SetCount + 1> HostFamiliesOf(
    ConfigStore& store, const std::string& path, std::vector<std::string>* unreadable = nullptr);

// How many ICMPv6 channels the enabled sets of the file ask for: `needed` for the sets that
// will be probed over IPv6 (an IPv6 address, or a name with Family=6), `possible` for those
// that may be (a name that is IPv4 first, and IPv6 only when it has no IPv4 address).
struct Ipv6Demand {
    int needed = 0;
    int possible = 0;
    friend bool operator==(const Ipv6Demand&, const Ipv6Demand&) = default;
};
Ipv6Demand ReadIpv6Demand(ConfigStore& store, const std::string& appDir,
                          const Resolver& resolver = SystemResolver());
// The same from values read already: every set's enabled flag (1 enabled), address text and
// family, indexed 1..SetCount.
Ipv6Demand Ipv6DemandOf(const std::array<int32_t, SetCount + 1>& enabled,
                        const std::array<std::string, SetCount + 1>& hosts,
                        const std::array<AddressFamily, SetCount + 1>& families,
                        const Resolver& resolver = SystemResolver());

}  // namespace lunvestra
