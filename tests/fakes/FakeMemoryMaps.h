#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/MemoryMaps.h"

namespace lunvestra::test {

// One mapping of plain memory at a time, a kernel with or without guard markers, and a
// protection that can fail. Records every call, addresses as offsets into the mapping:
// "map 36864", "markers 0 4096", "protect 12288 4096", "unmap 0 36864".
class FakeMemoryMaps : public MemoryMaps {
public:
    size_t pageSize = 4096;
    bool refuseMap = false;
    bool markers = true;
    int protectionsThatWork = INT_MAX;
    std::vector<std::string> calls;

    size_t PageSize() override { return pageSize; }
    void* MapStacks(size_t length) override
    {
        calls.push_back("map " + std::to_string(length));
        if (refuseMap) {
            return nullptr;
        }
        memory_.assign(length, 0);
        return memory_.data();
    }
    bool InstallGuardMarkers(void* at, size_t length) override
    {
        calls.push_back("markers " + Where(at, length));
        return markers;
    }
    bool ProtectNone(void* at, size_t length) override
    {
        calls.push_back("protect " + Where(at, length));
        return protectionsThatWork-- > 0;
    }
    void Unmap(void* at, size_t length) override { calls.push_back("unmap " + Where(at, length)); }

    // Where `at` lies in the mapping.
    size_t Offset(const void* at) const
    {
        return static_cast<size_t>(static_cast<const char*>(at) - memory_.data());
    }

private:
    std::string Where(const void* at, size_t length) const
    {
        return std::to_string(Offset(at)) + " " + std::to_string(length);
    }

    std::vector<char> memory_;
};

}  // namespace lunvestra::test
