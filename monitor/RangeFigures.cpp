/*
 * Turns the stored probe history of one set into summary figures and outage runs. FigureSlice
 * picks the path by tier: single cycles go through FigureCycles, which selects the median and p95
 * from the raw round trips, and consolidated buckets go through FigureBuckets, which weighs each
 * bucket's mean by its answers. Both end in Finish for the percentages, and it works out the
 * weighted ranks when it is given means. OutagesOf walks cycles separately, and like FigureCycles
 * it needs them in time order. Nothing here keeps state between calls.
 */
#include "monitor/RangeFigures.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "monitor/History.h"
#include "monitor/HostSet.h"

namespace lunvestra {

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;

// Whether a gap begins after `afterMs` and no later than `untilMs`.
bool GapBetween(const std::vector<StoredGap>& gaps, int64_t afterMs, int64_t untilMs)
{
    return std::any_of(gaps.begin(), gaps.end(), [&](const StoredGap& gap) {
        return gap.startMs > afterMs && gap.startMs <= untilMs;
    });
}

// Round trips with how many cycles each stands for, ascending: the value at or below which
// `percent` of the cycles lie, by nearest rank.
double NearestRank(const std::vector<std::pair<double, uint64_t>>& weighted, uint64_t total,
                   uint64_t percent)
{
    // The added 99 rounds the division up, so the rank is the smallest count that reaches
    // `percent`: 20 cycles at 95 give 1999 / 100 = 19. The floor of 1 keeps a small total from
    // asking for rank 0.
    const uint64_t rank = std::max<uint64_t>(1, (percent * total + 99) / 100);
    uint64_t seen = 0;
    for (const auto& [value, weight] : weighted) {
        seen += weight;
        if (seen >= rank) {
            return value;
        }
    }
    // Reached only if the weights add up to less than the rank. The list must not be empty, which
    // Finish checks first.
    return weighted.back().first;
}

// The median of `total` cycles: the middle one, or the mean of the middle two.
double Median(const std::vector<std::pair<double, uint64_t>>& weighted, uint64_t total)
{
    // Finds the value at a zero-based index as if each value were written out `weight` times. With
    // (100, 2) and (200, 2), index 1 gives 100 and index 2 gives 200, so the median is 150.
    const auto at = [&](uint64_t index) {
        uint64_t seen = 0;
        for (const auto& [value, weight] : weighted) {
            seen += weight;
            if (seen > index) {
                return value;
            }
        }
        return weighted.back().first;
    };
    return total % 2 == 1 ? at(total / 2) : (at(total / 2 - 1) + at(total / 2)) / 2;
}

// Each division runs only with a divisor above zero; otherwise the figure keeps its default of 0.
// An empty `weighted` leaves the median and p95 untouched, which FigureCycles uses to get the
// percentages alone.
void Finish(RangeFigures& f, std::vector<std::pair<double, uint64_t>>& weighted)
{
    if (f.coveredMs > 0) {
        f.availabilityPercent =
            100.0 * static_cast<double>(f.answeredMs) / static_cast<double>(f.coveredMs);
    }
    if (f.probed > 0) {
        f.lossPercent =
            100.0 * static_cast<double>(f.probed - f.answered) / static_cast<double>(f.probed);
    }
    if (f.answered == 0 || weighted.empty()) {
        return;
    }
    // Pairs sort by value first, the ascending order that both Median and NearestRank count
    // through.
    std::sort(weighted.begin(), weighted.end());
    f.medianRttUs = Median(weighted, f.answered);
    f.p95RttUs = NearestRank(weighted, f.answered, 95);
}

}  // namespace

// Month and year are fixed spans of 30 and 365 days, not calendar ones.
int64_t RangeMs(HistoryRange range)
{
    switch (range) {
        case HistoryRange::Hour:
            return kHourMs;
        case HistoryRange::SixHours:
            return 6 * kHourMs;
        case HistoryRange::Day:
            return kDayMs;
        case HistoryRange::Week:
            return 7 * kDayMs;
        case HistoryRange::Month:
            return 30 * kDayMs;
        case HistoryRange::Year:
            return 365 * kDayMs;
    }
    return kHourMs;
}

const char* RangeName(HistoryRange range)
{
    switch (range) {
        case HistoryRange::Hour:
            return "Last hour";
        case HistoryRange::SixHours:
            return "Last 6 hours";
        case HistoryRange::Day:
            return "Last day";
        case HistoryRange::Week:
            return "Last week";
        case HistoryRange::Month:
            return "Last month";
        case HistoryRange::Year:
            return "Last year";
    }
    return "";
}

// Relies on kHistoryRanges running from shortest to longest, so the first fit is the tightest. A
// span of exactly one hour still gives Hour; one of seven hours gives Day.
HistoryRange RangeCovering(int64_t spanMs)
{
    for (HistoryRange range : kHistoryRanges) {
        if (RangeMs(range) >= spanMs) {
            return range;
        }
    }
    return HistoryRange::Year;
}

RangeFigures FigureSlice(const HistorySlice& slice)
{
    RangeFigures f = slice.tier == HistoryTier::Cycles ? FigureCycles(slice.cycles, slice.gaps)
                                                       : FigureBuckets(slice.buckets);
    // Set after the call, because both functions start from a fresh RangeFigures whose tier is the
    // default.
    f.tier = slice.tier;
    return f;
}

RangeFigures FigureCycles(const std::vector<StoredCycle>& cycles,
                          const std::vector<StoredGap>& gaps)
{
    RangeFigures f;
    std::vector<uint32_t> rtts;
    rtts.reserve(cycles.size());
    uint64_t jitterSumUs = 0;
    const StoredCycle* previous = nullptr;
    for (const StoredCycle& c : cycles) {
        // A disabled cycle counts neither as probed nor as covered time, and clearing `previous`
        // keeps the answers on either side of it from making a jitter pair.
        if (c.state == ssDisabled) {
            previous = nullptr;
            continue;
        }
        ++f.probed;
        f.coveredMs += c.coveredMs;
        if (c.state == ssUp) {
            ++f.answered;
            f.answeredMs += c.coveredMs;
            // The first answer replaces the initial 0, which std::min would otherwise keep for
            // good.
            f.minRttUs = f.answered == 1 ? c.rttUs : std::min(f.minRttUs, c.rttUs);
            f.maxRttUs = std::max(f.maxRttUs, c.rttUs);
            rtts.push_back(c.rttUs);
            // An unanswered cycle becomes `previous` too, so answer, silence, answer makes no
            // pair.
            if (previous != nullptr && previous->state == ssUp &&
                !GapBetween(gaps, previous->wallMs, c.wallMs)) {
                // Widened to signed 64 bits before subtracting, since the unsigned difference
                // would wrap when the round trip gets shorter.
                jitterSumUs +=
                    static_cast<uint64_t>(std::llabs(int64_t{c.rttUs} - int64_t{previous->rttUs}));
                ++f.jitterPairs;
            }
        }
        previous = &c;
    }
    if (f.jitterPairs > 0) {
        f.jitterUs = static_cast<double>(jitterSumUs) / static_cast<double>(f.jitterPairs);
    }
    std::vector<std::pair<double, uint64_t>> none;
    Finish(f, none);
    if (rtts.empty()) {
        return f;
    }
    // Selection, not a sort: a range of every cycle holds tens of thousands of them.
    const size_t n = rtts.size();
    // Puts the i-th smallest round trip at index i with nothing larger before it. It reorders
    // `rtts`, so whatever relies on one partition must be read before the next call.
    const auto at = [&](size_t i) {
        std::nth_element(rtts.begin(), rtts.begin() + static_cast<std::ptrdiff_t>(i), rtts.end());
        return rtts[i];
    };
    const uint32_t upper = at(n / 2);
    // For an even count the lower middle is the largest of the first half, which holds only while
    // the partition around n / 2 stands, hence before p95. For 10, 20, 30, 40 the upper is 30 and
    // the lower 20, giving 25.
    f.medianRttUs = n % 2 == 1
                        ? upper
                        : (static_cast<double>(*std::max_element(
                               rtts.begin(), rtts.begin() + static_cast<std::ptrdiff_t>(n / 2))) +
                           upper) /
                              2;
    // The same rounded-up rank as NearestRank, less one for a zero-based index: 20 answers give
    // index 18, a single one gives index 0.
    f.p95RttUs = at((95 * n + 99) / 100 - 1);
    return f;
}

RangeFigures FigureBuckets(const std::vector<StoredBucket>& buckets)
{
    RangeFigures f;
    std::vector<std::pair<double, uint64_t>> means;
    uint64_t jitterSumUs = 0;
    for (const StoredBucket& b : buckets) {
        f.probed += b.probed;
        f.coveredMs += b.coveredMs;
        f.answeredMs += b.answeredMs;
        // Jitter is added before the check for answers, as sums and pair counts rather than
        // averages, so each pair weighs the same whichever bucket it is in.
        jitterSumUs += b.jitterSumUs;
        f.jitterPairs += b.jitterPairs;
        if (b.answered == 0) {
            continue;
        }
        // Tests `f.answered` before this bucket is added to it, so the first bucket with answers
        // sets the minimum.
        f.minRttUs = f.answered == 0 ? b.rttMinUs : std::min(f.minRttUs, b.rttMinUs);
        f.maxRttUs = std::max(f.maxRttUs, b.rttMaxUs);
        f.answered += b.answered;
        means.emplace_back(b.rttMeanUs, b.answered);
    }
    if (f.jitterPairs > 0) {
        f.jitterUs = static_cast<double>(jitterSumUs) / static_cast<double>(f.jitterPairs);
    }
    Finish(f, means);
    return f;
}

std::vector<StoredOutage> OutagesOf(const std::vector<StoredCycle>& cycles,
                                    const std::vector<StoredGap>& gaps, bool goesOn)
{
    std::vector<StoredOutage> outages;
    // Points into `outages`. A new entry is pushed only while this is null, so growth of the
    // vector cannot leave it dangling.
    StoredOutage* run = nullptr;
    const StoredCycle* last = nullptr;  // the run's latest failed cycle
    const auto endAt = [&](int64_t endMs) {
        run->endMs = endMs;
        run->durationMs = endMs - run->startMs;
        run = nullptr;
    };
    for (const StoredCycle& c : cycles) {
        // Checked before the cycle's own state, so a failure after a gap starts a second outage.
        // Failures at 0 and 1000 covering 1000 each, a gap at 1500 and a failure at 5000 give one
        // outage from 0 to 2000 and another from 5000.
        if (run != nullptr && GapBetween(gaps, last->wallMs, c.wallMs)) {
            endAt(last->wallMs + last->coveredMs);
        }
        if (IsFailure(c.state)) {
            if (run == nullptr) {
                outages.push_back({c.wallMs, 0, false, 0, 0, {}});
                run = &outages.back();
            }
            ++run->cycles;
            last = &c;
        } else if (run != nullptr) {
            endAt(c.wallMs);
        }
    }
    if (run != nullptr) {
        const bool gapAfter = std::any_of(
            gaps.begin(), gaps.end(), [&](const StoredGap& g) { return g.startMs > last->wallMs; });
        // An open run keeps its endMs of 0, and its duration reaches only to the start of the
        // latest failed cycle, so a run of one cycle lasts 0.
        if (goesOn && !gapAfter) {
            run->open = true;
            run->durationMs = last->wallMs - run->startMs;
        } else {
            endAt(last->wallMs + last->coveredMs);
        }
    }
    return outages;
}

}  // namespace lunvestra
