#pragma once

#include <cstdint>
#include <vector>

#include "monitor/StoredHistory.h"

namespace lunvestra {

// The ranges a History window offers, each ending now.
enum class HistoryRange { Hour, SixHours, Day, Week, Month, Year };
inline constexpr HistoryRange kHistoryRanges[] = {HistoryRange::Hour,  HistoryRange::SixHours,
                                                  HistoryRange::Day,   HistoryRange::Week,
                                                  HistoryRange::Month, HistoryRange::Year};
int64_t RangeMs(HistoryRange range);
// "Last hour", "Last 6 hours", "Last day", "Last week", "Last month", "Last year".
const char* RangeName(HistoryRange range);
// The shortest range that reaches back `spanMs`; the year when none does.
HistoryRange RangeCovering(int64_t spanMs);

// What an operator reads off one set over a range.
struct RangeFigures {
    HistoryTier tier = HistoryTier::Cycles;
    uint64_t probed = 0;     // cycles in which the set was probed
    uint64_t answered = 0;   // of them, those answered
    int64_t coveredMs = 0;   // the time the probed cycles stood for
    int64_t answeredMs = 0;  // of it, the time of the answered ones
    // answeredMs of coveredMs in percent: each cycle weighs the time until the next, so a silent
    // cycle, which lasts its timeout longer, is not outweighed by quick answers. Meaningful only
    // when coveredMs > 0.
    double availabilityPercent = 0;
    // Unanswered cycles of the probed ones in percent; meaningful only when probed > 0.
    double lossPercent = 0;
    // Round trips in microseconds, meaningful only when answered > 0. The median of an even
    // count is the mean of the middle two, p95 the nearest rank. Where cycles are consolidated,
    // both are taken over the buckets' means, each counting as many times as it answered.
    uint32_t minRttUs = 0;
    double medianRttUs = 0;
    double p95RttUs = 0;
    uint32_t maxRttUs = 0;
    // The mean absolute difference of the round trips of successive answered cycles; meaningful
    // only when jitterPairs > 0.
    double jitterUs = 0;
    uint64_t jitterPairs = 0;
};

// The figures of a slice, from its cycles or from its buckets.
RangeFigures FigureSlice(const HistorySlice& slice);
// From single cycles: a gap between two cycles (one starting after the first and before the
// second) parts them, so they make no pair for the jitter.
RangeFigures FigureCycles(const std::vector<StoredCycle>& cycles,
                          const std::vector<StoredGap>& gaps);
RangeFigures FigureBuckets(const std::vector<StoredBucket>& buckets);

// The runs of failed cycles among `cycles`, oldest first, each ended by the first cycle that is
// not a failure or by a gap (where the last failed cycle's time runs out). The latest run is
// open when `goesOn` (the cycles are monitoring's latest) and nothing ended it; an open run lasts
// up to the latest cycle.
std::vector<StoredOutage> OutagesOf(const std::vector<StoredCycle>& cycles,
                                    const std::vector<StoredGap>& gaps, bool goesOn);

}  // namespace lunvestra
