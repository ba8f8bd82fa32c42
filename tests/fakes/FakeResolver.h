#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/Resolver.h"

namespace lunvestra::test {

// Dotted text to network-order address for building fixtures.
inline uint32_t Ip(const char* dotted)
{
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
        names_[name] = {official, Ip(address)};
    }
    void AddReverse(const char* address, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reverse_[Ip(address)] = name;
    }

    uint32_t ParseAddress(const std::string& text) const override
    {
        in_addr a{};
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
        lookupsBeforePrepare = forwardLookups + reverseLookups;
    }

    mutable std::atomic<int> forwardLookups{0};
    mutable std::atomic<int> reverseLookups{0};
    mutable std::atomic<int> prepares{0};
    mutable std::atomic<int> lookupsBeforePrepare{-1};

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, uint32_t>> names_;
    std::map<uint32_t, std::string> reverse_;
};

}  // namespace lunvestra::test
