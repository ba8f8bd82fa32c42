#pragma once

#include <cstdint>

namespace lunvestra {

// The moment of one poll cycle, read once as its echoes go out, and the one every text about
// the cycle tells: a monotonic time for spacing and durations (it never steps), the wall clock
// for what is shown.
struct CycleTime {
    int64_t steadyMs = 0;
    int64_t wallMs = 0;  // milliseconds since the epoch
};

}  // namespace lunvestra
