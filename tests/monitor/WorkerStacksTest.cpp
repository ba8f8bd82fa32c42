/*
 * Checks how a set of worker stacks is laid out in memory and given back: first against a fake
 * that records the map calls as text, where the list must match in content and order, then against
 * real memory in a death test. The fake is declared before the stacks, so it outlives them and
 * also records what their destructor does. Where kOwnStacks is false there is nothing to lay out,
 * and the tests return early.
 */
#include "monitor/WorkerStacks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/FakeMemoryMaps.h"

namespace lunvestra {
namespace {

using test::FakeMemoryMaps;
using Calls = std::vector<std::string>;

TEST(WorkerStacksTest, EveryWorkerGetsItsOwnWholeStackAboveItsGuardPage)
{
    struct Case {
        size_t page;
        size_t size;
        int count;
        size_t rounded;
    } cases[] = {
        {4096, 128 * 1024, 60, 128 * 1024},
        {16384, 128 * 1024, 3, 128 * 1024},
        {4096, 100000, 2, 102400},  // a part of a page is a whole page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + ", size " + std::to_string(c.size));
        FakeMemoryMaps maps;
        maps.pageSize = c.page;
        std::optional<WorkerStacks> stacks;
        stacks.emplace(c.count, c.size, maps);
        if (!kOwnStacks) {
            EXPECT_EQ(stacks->Stack(0), nullptr) << "sanitized builds use glibc's stacks";
            EXPECT_EQ(maps.calls, Calls{});
            return;
        }
        // A slot is one guard page with one stack above it, as stacks grow down. For page 4096 and
        // size 100000 the stack rounds up to 102400 bytes, the slot is 106496, and two workers
        // share a single mapping of 212992.
        const size_t slot = c.rounded + c.page;
        Calls expected = {"map " + std::to_string(slot * c.count)};
        for (int k = 0; k < c.count; ++k) {
            expected.push_back("markers " + std::to_string(slot * k) + " " +
                               std::to_string(c.page));
            ASSERT_NE(stacks->Stack(k), nullptr);
            EXPECT_EQ(maps.Offset(stacks->Stack(k)), slot * k + c.page) << k;
        }
        EXPECT_EQ(maps.calls, expected);
        EXPECT_EQ(stacks->Size(), c.rounded);
        EXPECT_EQ(stacks->Stack(c.count), nullptr);
        EXPECT_EQ(stacks->Stack(-1), nullptr);

        // Destruction must add exactly one call, which unmaps all slots together from offset 0.
        stacks.reset();
        EXPECT_EQ(maps.calls.back(), "unmap 0 " + std::to_string(slot * c.count));
        EXPECT_EQ(maps.calls.size(), expected.size() + 1);
    }
}

// Three stacks of two pages: slots of 12288 bytes, one mapping of 36864.
TEST(WorkerStacksTest, GuardsFallBackToProtectionAndWithoutGuardsTheStacksGoBack)
{
    if (!kOwnStacks) {
        return;
    }
    struct Case {
        const char* what;
        bool refuseMap;
        bool markers;
        // Number of protect calls the fake lets succeed. With 1, the second guard fails, the third
        // is not tried, and the whole mapping is given back, so even the worker whose guard worked
        // gets no stack.
        int protectionsThatWork;
        Calls calls;  // from the start to the end of the stacks' life
        bool stacks;
    } cases[] = {
        {"no guard markers",
         false,
         false,
         3,
         {"map 36864", "markers 0 4096", "protect 0 4096", "protect 12288 4096",
          "protect 24576 4096", "unmap 0 36864"},
         true},
        {"a guard that cannot be made",
         false,
         false,
         1,
         {"map 36864", "markers 0 4096", "protect 0 4096", "protect 12288 4096", "unmap 0 36864"},
         false},
        {"no mapping", true, true, 3, {"map 36864"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMemoryMaps maps;
        maps.refuseMap = c.refuseMap;
        maps.markers = c.markers;
        maps.protectionsThatWork = c.protectionsThatWork;
        {
            // The inner block ends the stacks' life before the calls are compared, so that the
            // unmap is in the list.
            WorkerStacks stacks(3, 8192, maps);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(stacks.Stack(k) != nullptr, c.stacks) << k;
            }
        }
        EXPECT_EQ(maps.calls, c.calls);
    }
}

TEST(WorkerStacksTest, OverflowingAStackHitsItsGuardPage)
{
    if (!kOwnStacks) {
        return;
    }
    WorkerStacks stacks(2, 128 * 1024);
    // The byte just below stack 1 is the last byte of its guard page. The pointer is volatile so
    // that the compiler keeps a store nobody reads.
    EXPECT_DEATH(
        {
            volatile char* below = static_cast<char*>(stacks.Stack(1)) - 1;
            *below = 1;
        },
        "");
}

}  // namespace
}  // namespace lunvestra
