/*
 * Answers forward and reverse host lookups from memory, so a test needs no name server. The Add
 * methods turn address text into binary once, and the lookups then search by exact name or binary
 * address. Forward and reverse tables are independent: adding a name gives its address no reverse
 * name, and IPv4 entries never answer IPv6 lookups. One mutex guards all four tables, so threads
 * may look up while a test adds entries; the counters are atomics updated outside it.
 */
#pragma once

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/Resolver.h"

namespace lunvestra::test {

// Dotted text to network-order address for building fixtures.
inline uint32_t Ip(const char* dotted)
{
    // Zeroed first because the result of inet_pton is not checked: malformed text leaves it
    // untouched and yields 0.0.0.0.
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// A resolver with fixed tables. Dotted quads parse as addresses; names and reverse names come
// from the tables. Counts the lookups it serves.
class FakeResolver : public Resolver {
public:
    void AddName(const std::string& name, const std::string& official, const char* address)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Adding the same name again replaces its entry, so a name has at most one IPv4 address.
        names_[name] = {official, Ip(address)};
    }
    void AddReverse(const char* address, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reverse_[Ip(address)] = name;
    }
    // A name's IPv6 address; a name may have both kinds.
    void AddName6(const std::string& name, const std::string& official, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Ip6Address parsed;
        std::string zone;
        ParseIp6Text(address, parsed, zone);
        names6_[name] = {official, parsed};
    }
    void AddReverse6(const std::string& address, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Ip6Address parsed;
        std::string zone;
        ParseIp6Text(address, parsed, zone);
        // The key is the 16 address bytes alone; a zone in the text is parsed but dropped.
        reverse6_[parsed.bytes] = name;
    }

    bool LookupName6(const std::string& name, std::string& official,
                     Ip6Address& address) const override
    {
        // Counted before the search, so a miss counts too.
        ++forwardLookups6;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = names6_.find(name);
        if (it == names6_.end()) {
            return false;
        }
        // The outputs are written only on a hit; after false the caller's values are unchanged.
        official = it->second.first;
        address = it->second.second;
        return true;
    }

    bool LookupAddress6(const Ip6Address& address, std::string& name) const override
    {
        ++reverseLookups;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = reverse6_.find(address.bytes);
        if (it == reverse6_.end()) {
            return false;
        }
        name = it->second;
        return true;
    }

    uint32_t ParseAddress(const std::string& text) const override
    {
        in_addr a{};
        // Unlike inet_pton in Ip(), inet_aton also takes short forms: "10.1" gives 10.0.0.1.
        if (inet_aton(text.c_str(), &a) == 0) {
            return kInaddrNone;
        }
        return a.s_addr;
    }

    bool LookupName(const std::string& name, std::string& official,
                    uint32_t& address) const override
    {
        ++forwardLookups;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = names_.find(name);
        if (it == names_.end()) {
            return false;
        }
        official = it->second.first;
        address = it->second.second;
        return true;
    }

    bool LookupAddress(uint32_t address, std::string& name) const override
    {
        ++reverseLookups;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = reverse_.find(address);
        if (it == reverse_.end()) {
            return false;
        }
        name = it->second;
        return true;
    }

    // Counts the calls, and the lookups served before the last one.
    void Prepare() const override
    {
        ++prepares;
        // The two counters are read one after the other without the lock, so the sum is exact only
        // while no lookup runs.
        lookupsBeforePrepare = forwardLookups + reverseLookups;
    }

    mutable std::atomic<int> forwardLookups{0};
    mutable std::atomic<int> forwardLookups6{0};
    // Shared by the IPv4 and IPv6 reverse lookups.
    mutable std::atomic<int> reverseLookups{0};
    mutable std::atomic<int> prepares{0};
    // Stays -1 until Prepare() runs, which tells "never prepared" from "prepared before any
    // lookup" (0).
    mutable std::atomic<int> lookupsBeforePrepare{-1};

private:
    // Mutable, like the counters, because the lookups are const.
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, uint32_t>> names_;
    std::map<uint32_t, std::string> reverse_;
    std::map<std::string, std::pair<std::string, Ip6Address>> names6_;
    std::map<std::array<uint8_t, 16>, std::string> reverse6_;
};

}  // namespace lunvestra::test
