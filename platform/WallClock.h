#pragma once

#include <cstdint>
#include <functional>

namespace lunvestra {

// The wall clock in milliseconds since the epoch; tests hand in their own.
using WallClockMs = std::function<int64_t()>;
int64_t SystemWallClockMs();

}  // namespace lunvestra
