#pragma once

#include <cstdint>
#include <functional>

#include "monitor/History.h"
#include "monitor/StoredHistory.h"

namespace lunvestra {

// The cycles held in memory since the last Start, read as a store is: what a History window shows
// where no store answers. Every cycle stands for the time until the next on the monotonic clock,
// the latest one until now while monitoring goes on (at least until the next one is due),
// or until monitoring stopped; before the
// first held cycle and after a Stop, the set was not monitored (a gap), as it was not while it
// was disabled.
class RecentHistory : public HistorySource {
public:
    // `now` is the wall clock; `stoppedAt` the moment monitoring stopped, 0 while it runs.
    RecentHistory(const CycleHistory& history, std::function<int64_t()> now,
                  std::function<int64_t()> stoppedAt);

    // The held cycles that stand within [fromMs, toMs], placed back from the latest one by their
    // monotonic times, so a clock set back keeps every cycle of the range in it.
    HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const override;
    StoreHealth Health() const override { return {}; }

private:
    const CycleHistory& history_;
    std::function<int64_t()> now_;
    std::function<int64_t()> stoppedAt_;
};

}  // namespace lunvestra
