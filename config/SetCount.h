#pragma once

namespace lunvestra {

// Host sets are numbered 1 to SetCount; every array indexed by set number has SetCount + 1
// slots and leaves slot 0 unused. The configuration file holds one section per set.
inline constexpr int SetCount = 60;

}  // namespace lunvestra
