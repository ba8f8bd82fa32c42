#pragma once

#include <cstdint>
#include <string>

namespace lunvestra {

// What an indicator row tells assistive technology: its name, "Set 2 bravo: no reply", which
// holds the state in words. A screen reader reads a row's name and description together and
// announces a change of either, so the state is in the name alone.
struct RowWords {
    std::string name;
    friend bool operator==(const RowWords&, const RowWords&) = default;
};

// Row k's words for set k with `caption` (UTF-8) and `state` from its last cycle; an empty
// caption or the first-run one ("7:") is left out: "Set 7: disabled".
// `showsCycle` tells whether the rows show the last cycle's states: not before the first cycle,
// nor after Stop greyed them; a row then says "not monitored", except a disabled set's, whose
// grey still tells the truth.
RowWords DescribeRow(int k, const std::string& caption, int32_t state, bool showsCycle);

}  // namespace lunvestra
