#pragma once

#include <cstddef>

namespace lunvestra {

// The memory calls of the workers' stacks: the page size, one mapping for all of them, a guard
// page below each, and the unmapping.
class MemoryMaps {
public:
    virtual ~MemoryMaps() = default;
    virtual size_t PageSize() = 0;
    // A private, writable mapping of `length` bytes meant for thread stacks, whose pages are
    // only taken as they are touched; nullptr when there is none.
    virtual void* MapStacks(size_t length) = 0;
    // Turns the pages at `at` into guard pages with the kernel's guard markers (Linux 6.13 and
    // later), which leave the mapping whole; false where the kernel has none.
    virtual bool InstallGuardMarkers(void* at, size_t length) = 0;
    // Takes every access from the pages at `at`; false when the kernel refuses.
    virtual bool ProtectNone(void* at, size_t length) = 0;
    virtual void Unmap(void* at, size_t length) = 0;
};

MemoryMaps& SystemMemoryMaps();

}  // namespace lunvestra
