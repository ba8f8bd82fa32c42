/*
 * Implements the MemoryMaps interface with one Linux call per method, reporting failure as nullptr
 * or false.
 */
#include "platform/MemoryMaps.h"

#include <sys/mman.h>
#include <unistd.h>

namespace lunvestra {

namespace {

// MADV_GUARD_INSTALL, which this C library's headers do not name yet.
constexpr int kMadvGuardInstall = 102;

class LinuxMemoryMaps : public MemoryMaps {
public:
    size_t PageSize() override { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }
    void* MapStacks(size_t length) override
    {
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        // MAP_FAILED is not a null pointer, so a caller testing for null would otherwise miss the
        // failure.
        return base == MAP_FAILED ? nullptr : base;
    }
    bool InstallGuardMarkers(void* at, size_t length) override
    {
        // A kernel that does not know this advice value fails the call, so the caller sees false
        // and can use ProtectNone instead.
        return ::madvise(at, length, kMadvGuardInstall) == 0;
    }
    bool ProtectNone(void* at, size_t length) override
    {
        return ::mprotect(at, length, PROT_NONE) == 0;
    }
    void Unmap(void* at, size_t length) override { ::munmap(at, length); }
};

}  // namespace

MemoryMaps& SystemMemoryMaps()
{
    static LinuxMemoryMaps maps;
    return maps;
}

}  // namespace lunvestra
