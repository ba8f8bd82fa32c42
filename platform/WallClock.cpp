/*
 * Reads three kernel clocks and folds each one's seconds and nanoseconds into a single 64-bit
 * count.
 */
#include "platform/WallClock.h"

#include <time.h>

namespace lunvestra {

int64_t SystemWallClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The division drops the part below a millisecond: 2 s and 1,999,999 ns give 2001.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int64_t SystemSteadyMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int64_t SystemMonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace lunvestra
