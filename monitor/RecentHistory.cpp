#include "monitor/RecentHistory.h"

#include <algorithm>
#include <utility>

#include "monitor/HostSet.h"
#include "monitor/RangeFigures.h"

namespace lunvestra {

RecentHistory::RecentHistory(const CycleHistory& history, std::function<int64_t()> now,
                             std::function<int64_t()> stoppedAt)
    : history_(history), now_(std::move(now)), stoppedAt_(std::move(stoppedAt))
{
}

HistorySlice RecentHistory::Read(int k, int64_t fromMs, int64_t toMs) const
{
    HistorySlice slice;
    slice.set = k;
    slice.fromMs = fromMs;
    slice.toMs = toMs;
    slice.tier = HistoryTier::Cycles;
    slice.addresses.emplace_back();
    const size_t n = history_.Size();
    if (n == 0) {
        slice.gaps.push_back({fromMs, toMs});
        return slice;
    }
    const CycleSample latest = history_.Sample(k, n - 1);
    const int64_t stopped = stoppedAt_();
    const int64_t endMs = std::max(latest.wallMs, stopped != 0 ? stopped : now_());
    // Where cycle i stands: as far back from the latest one as the monotonic clock says.
    const auto placed = [&](const CycleSample& s) {
        return latest.wallMs - (latest.steadyMs - s.steadyMs);
    };
    size_t first = 0;
    while (first < n && placed(history_.Sample(k, first)) < fromMs) {
        ++first;
    }
    if (first == n) {
        slice.gaps.push_back({fromMs, toMs});
        return slice;
    }
    const int64_t firstMs = placed(history_.Sample(k, first));
    if (first == 0 && firstMs > fromMs) {
        slice.gaps.push_back({fromMs, firstMs});
    }
    slice.cycles.reserve(n - first);
    for (size_t i = first; i < n; ++i) {
        const CycleSample s = history_.Sample(k, i);
        int64_t coveredMs =
            i + 1 < n ? history_.Sample(k, i + 1).steadyMs - s.steadyMs : endMs - latest.wallMs;
        // While monitoring goes on, the latest cycle stands until the next one is due, as long
        // as the one before it stood: a host just gone silent is not up all the time.
        if (i + 1 == n && stopped == 0 && n > 1) {
            coveredMs = std::max(coveredMs, s.steadyMs - history_.Sample(k, n - 2).steadyMs);
        }
        if (s.state == ssDisabled) {
            const int64_t at = placed(s);
            if (!slice.gaps.empty() && slice.gaps.back().endMs == at) {
                slice.gaps.back().endMs = at + coveredMs;
            } else {
                slice.gaps.push_back({at, at + coveredMs});
            }
            continue;
        }
        slice.cycles.push_back({s.wallMs, s.state, s.rttUs, coveredMs, 0, s.sendError});
    }
    if (stopped != 0 && stopped < toMs) {
        slice.gaps.push_back({std::max(stopped, fromMs), toMs});
    }
    slice.outages = OutagesOf(slice.cycles, slice.gaps, stopped == 0);
    return slice;
}

}  // namespace lunvestra
