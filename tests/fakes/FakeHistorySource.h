#pragma once

#include <array>
#include <stdexcept>

#include "monitor/HostSet.h"
#include "monitor/StoredHistory.h"
#include "platform/IoError.h"

namespace lunvestra::test {

// A history store that answers with exactly what a test put in: each set's slice whatever the
// range asked for (with the range filled in), the health as set, or an error when `failure` is
// not empty. Counts the reads, so a test sees whether a window asked again.
class FakeHistorySource : public HistorySource {
public:
    HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const override
    {
        ++reads;
        lastFromMs = fromMs;
        lastToMs = toMs;
        if (!failure.empty()) {
            throw Error(failure);
        }
        HistorySlice slice = slices.at(k);
        slice.set = k;
        slice.fromMs = fromMs;
        slice.toMs = toMs;
        return slice;
    }
    StoreHealth Health() const override { return health; }

    std::array<HistorySlice, SetCount + 1> slices{};
    StoreHealth health;
    std::string failure;
    mutable int reads = 0;
    mutable int64_t lastFromMs = 0;
    mutable int64_t lastToMs = 0;
};

}  // namespace lunvestra::test
