#include "monitor/WorkerStacks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace lunvestra {
namespace {

TEST(WorkerStacksTest, EveryWorkerGetsItsOwnWholeStack)
{
    WorkerStacks stacks(60, 128 * 1024);
    if (!kOwnStacks) {
        EXPECT_EQ(stacks.Stack(0), nullptr) << "sanitized builds use glibc's stacks";
        return;
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(stacks.Size(), 128u * 1024);
    std::set<uintptr_t> bases;
    for (int k = 0; k < 60; ++k) {
        auto* base = static_cast<char*>(stacks.Stack(k));
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % page, 0u);
        std::memset(base, 0x5A, stacks.Size());  // all of it is writable
        bases.insert(reinterpret_cast<uintptr_t>(base));
    }
    EXPECT_EQ(bases.size(), 60u);
    for (auto it = std::next(bases.begin()); it != bases.end(); ++it) {
        EXPECT_GE(*it - *std::prev(it), stacks.Size() + page) << "a guard page between stacks";
    }
    EXPECT_EQ(stacks.Stack(60), nullptr);
}

TEST(WorkerStacksTest, OverflowingAStackHitsItsGuardPage)
{
    if (!kOwnStacks) {
        return;
    }
    WorkerStacks stacks(2, 128 * 1024);
    EXPECT_DEATH(
        {
            volatile char* below = static_cast<char*>(stacks.Stack(1)) - 1;
            *below = 1;
        },
        "");
}

}  // namespace
}  // namespace lunvestra
