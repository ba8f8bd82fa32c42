// The system's memory calls for the workers' stacks: the mapping is writable all through, and a
// guard page, made either way, ends a process that touches it.
#include "platform/MemoryMaps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace lunvestra {
namespace {

TEST(SystemMemoryMapsTest, MappingIsWritableAndAGuardPageEndsWhoeverTouchesIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryMaps& maps = SystemMemoryMaps();
    const size_t page = maps.PageSize();
    ASSERT_EQ(page, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    const size_t length = 4 * page;
    auto* base = static_cast<char*>(maps.MapStacks(length));
    ASSERT_NE(base, nullptr);
    std::memset(base, 0x5A, length);

    ASSERT_TRUE(maps.ProtectNone(base, page));
    EXPECT_DEATH(
        {
            volatile char* guard = base + page - 1;
            *guard = 1;
        },
        "");
    // Guard markers only where the kernel has them (Linux 6.13 and later).
    if (maps.InstallGuardMarkers(base + 2 * page, page)) {
        EXPECT_DEATH(
            {
                volatile char* guard = base + 2 * page;
                *guard = 1;
            },
            "");
    }
    base[page] = 1;  // the pages between the guards stay writable
    base[3 * page] = 1;
    maps.Unmap(base, length);
}

}  // namespace
}  // namespace lunvestra
