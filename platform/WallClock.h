#pragma once

#include <cstdint>
#include <functional>

namespace lunvestra {

// The wall clock in milliseconds since the epoch; tests hand in their own.
using WallClockMs = std::function<int64_t()>;
int64_t SystemWallClockMs();
// A monotonic clock in milliseconds that also counts the time the machine slept, so that a
// suspend reads as the time it took and not as a clock set forward.
int64_t SystemSteadyMs();
// The monotonic clock (CLOCK_MONOTONIC) in microseconds, for how long a step took.
int64_t SystemMonotonicUs();

}  // namespace lunvestra
