#pragma once

#include <cstdint>

#include "config/SetCount.h"

namespace lunvestra {

enum SetState : int32_t {
    ssUp = 0,
    ssNoReply = 1,
    ssUnresolved = 2,
    ssOther = 3,
    ssDisabled = 4,
};

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color clLime{0, 255, 0};
inline constexpr Color clRed{255, 0, 0};
inline constexpr Color clGray{128, 128, 128};
inline constexpr Color clYellow{255, 255, 0};
inline constexpr Color clSilver{192, 192, 192};
inline constexpr Color clWhite{255, 255, 255};
inline constexpr Color clBlack{0, 0, 0};

// The indicator colour of a state: lime for 0, red for 1 and 2, grey for 4, yellow otherwise.
Color StateColor(int32_t state);

// "ssUp", "ssNoReply", "ssUnresolved", "ssDisabled", and "ssOther" for any other value.
const char* SetStateName(int32_t state);

// A probe status mapped to a state: 0 up, 1 no reply, 2 unresolved, anything else other.
SetState StateFromStatus(int32_t status);

}  // namespace lunvestra
