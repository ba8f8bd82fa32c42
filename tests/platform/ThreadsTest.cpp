// The system's threads as the poll cycle starts them: on a stack of the caller's or of the C
// library's, lowered one nice step each on its own, joined.
#include "platform/Threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "support/Precondition.h"

namespace lunvestra {
namespace {

int OwnNice()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(errno, 0);
    return nice;
}

struct Seen {
    uintptr_t local = 0;
    int niceBefore = 0;
    int niceAfter = 0;
    bool lower = false;
};

void* Look(void* arg)
{
    auto& seen = *static_cast<Seen*>(arg);
    // The frame, not a local: AddressSanitizer may keep locals on a stack of its own.
    seen.local = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    seen.niceBefore = OwnNice();
    if (seen.lower) {
        SystemThreads().LowerCallingThread();
    }
    seen.niceAfter = OwnNice();
    return nullptr;
}

TEST(SystemThreadsTest, ThreadRunsOnTheStackItIsGivenAndIsJoined)
{
    constexpr size_t kSize = 1024 * 1024;  // room for a sanitizer's own stack use
    void* stack = std::aligned_alloc(4096, kSize);
    ASSERT_NE(stack, nullptr);
    Seen seen;
    Threads::Handle thread{};
    ASSERT_EQ(SystemThreads().Start(thread, stack, kSize, &Look, &seen), 0);
    SystemThreads().Join(thread);
    const auto base = reinterpret_cast<uintptr_t>(stack);
    EXPECT_GE(seen.local, base);
    EXPECT_LT(seen.local, base + kSize);
    std::free(stack);

    Seen own;
    ASSERT_EQ(SystemThreads().Start(thread, nullptr, kSize, &Look, &own), 0);
    SystemThreads().Join(thread);
    EXPECT_NE(own.local, 0u) << "the thread ran on a stack of the C library's";
}

TEST(SystemThreadsTest, LoweringTakesOneNiceStepFromTheCallingThreadAlone)
{
    const int mainNice = OwnNice();
    LUNVESTRA_REQUIRE(mainNice < 19, "a priority above the lowest");
    Seen lowered;
    lowered.lower = true;
    Seen other;
    Threads::Handle a{};
    Threads::Handle b{};
    ASSERT_EQ(SystemThreads().Start(a, nullptr, 256 * 1024, &Look, &lowered), 0);
    SystemThreads().Join(a);
    ASSERT_EQ(SystemThreads().Start(b, nullptr, 256 * 1024, &Look, &other), 0);
    SystemThreads().Join(b);

    EXPECT_EQ(lowered.niceBefore, mainNice);
    EXPECT_EQ(lowered.niceAfter, mainNice + 1);
    EXPECT_EQ(other.niceAfter, mainNice) << "a later thread starts at the creator's priority";
    EXPECT_EQ(OwnNice(), mainNice);
}

}  // namespace
}  // namespace lunvestra
