#include "monitor/RangeFigures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "monitor/History.h"
#include "monitor/HostSet.h"
#include "monitor/RecentHistory.h"

namespace lunvestra {
namespace {

constexpr int64_t kT0 = 1'800'000'000'000;

// Cycles from a pattern, one letter a cycle: U answered (10 s, round trip from `rtts` in ms in
// turn), N silent (13 s: its timeout longer), R unresolved (10 s), D disabled (10 s), each
// standing until the next.
std::vector<StoredCycle> Pattern(const std::string& pattern, const std::vector<uint32_t>& rtts = {})
{
    std::vector<StoredCycle> cycles;
    int64_t t = kT0;
    size_t answered = 0;
    for (char c : pattern) {
        StoredCycle cycle;
        cycle.wallMs = t;
        cycle.coveredMs = c == 'N' ? 13'000 : 10'000;
        cycle.state = c == 'U' ? ssUp : c == 'N' ? ssNoReply : c == 'R' ? ssUnresolved : ssDisabled;
        if (c == 'U') {
            cycle.rttUs = rtts.empty() ? 1000 : rtts[answered++ % rtts.size()] * 1000;
        }
        cycles.push_back(cycle);
        t += cycle.coveredMs;
    }
    return cycles;
}

TEST(RangeFiguresTest, AvailabilityIsWeightedByTimeBesideTheCountOfCycles)
{
    struct Case {
        const char* pattern;
        uint64_t probed, answered;
        int64_t coveredMs, answeredMs;
        double availability, loss;
    } const cases[] = {
        {"UUU", 3, 3, 30'000, 30'000, 100, 0},
        {"NNN", 3, 0, 39'000, 0, 0, 100},
        // Counted, the flapping host is up half the time; it is up 20 of 46 s.
        {"UNUN", 4, 2, 46'000, 20'000, 100.0 * 20 / 46, 50},
        {"UUUUUUUUUUUNNN", 14, 11, 149'000, 110'000, 100.0 * 110 / 149, 100.0 * 3 / 14},
        // Disabled cycles are not monitored: neither up nor down, and no time of either.
        {"UDDN", 2, 1, 23'000, 10'000, 100.0 * 10 / 23, 50},
        {"URU", 3, 2, 30'000, 20'000, 100.0 * 20 / 30, 100.0 / 3},
    };
    for (const Case& c : cases) {
        const RangeFigures f = FigureCycles(Pattern(c.pattern), {});
        EXPECT_EQ(f.probed, c.probed) << c.pattern;
        EXPECT_EQ(f.answered, c.answered) << c.pattern;
        EXPECT_EQ(f.coveredMs, c.coveredMs) << c.pattern;
        EXPECT_EQ(f.answeredMs, c.answeredMs) << c.pattern;
        EXPECT_DOUBLE_EQ(f.availabilityPercent, c.availability) << c.pattern;
        EXPECT_DOUBLE_EQ(f.lossPercent, c.loss) << c.pattern;
    }
}

TEST(RangeFiguresTest, RoundTripMedianP95AndJitter)
{
    struct Case {
        const char* pattern;
        std::vector<uint32_t> rttsMs;
        uint32_t minUs, maxUs;
        double medianUs, p95Us, jitterUs;
        uint64_t pairs;
    } const cases[] = {
        {"U", {7}, 7000, 7000, 7000, 7000, 0, 0},
        {"UUU", {10, 12, 9}, 9000, 12000, 10000, 12000, 2500, 2},
        {"UUUU", {4, 1, 3, 2}, 1000, 4000, 2500, 4000, 2000, 3},
        // A failed cycle between two answers makes no pair.
        {"UUNUU", {10, 12, 20, 18}, 10000, 20000, 15000, 20000, 2000, 2},
        // Twenty answers of 1 to 20 ms: p95 is the 19th by nearest rank.
        {"UUUUUUUUUUUUUUUUUUUU",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         1000,
         20000,
         10500,
         19000,
         1000,
         19},
        {"NNR", {}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const RangeFigures f = FigureCycles(Pattern(c.pattern, c.rttsMs), {});
        EXPECT_EQ(f.minRttUs, c.minUs) << c.pattern;
        EXPECT_EQ(f.maxRttUs, c.maxUs) << c.pattern;
        EXPECT_DOUBLE_EQ(f.medianRttUs, c.medianUs) << c.pattern;
        EXPECT_DOUBLE_EQ(f.p95RttUs, c.p95Us) << c.pattern;
        EXPECT_DOUBLE_EQ(f.jitterUs, c.jitterUs) << c.pattern;
        EXPECT_EQ(f.jitterPairs, c.pairs) << c.pattern;
    }
}

TEST(RangeFiguresTest, AGapPartsTheCyclesAroundIt)
{
    std::vector<StoredCycle> cycles = Pattern("UU", {10, 30});
    // Monitoring stopped a second after the first cycle, and started again for the second.
    cycles[0].coveredMs = 1'000;
    const std::vector<StoredGap> gaps = {{kT0 + 1'000, kT0 + 10'000}};
    const RangeFigures f = FigureCycles(cycles, gaps);
    EXPECT_EQ(f.jitterPairs, 0u);
    EXPECT_EQ(f.coveredMs, 11'000);
    EXPECT_DOUBLE_EQ(f.availabilityPercent, 100);
}

TEST(RangeFiguresTest, ConsolidatedBucketsAddUpAndTheirMeansGiveTheMedian)
{
    const std::vector<StoredBucket> buckets = {
        // startMs, endMs, probed, answered, outagesBegun, coveredMs, answeredMs, min, mean, max,
        // jitter sum, pairs
        {kT0, kT0 + 600'000, 60, 60, 0, 600'000, 600'000, 8'000, 10'000, 14'000, 59'000, 59},
        {kT0 + 600'000, kT0 + 1'200'000, 60, 30, 2, 630'000, 300'000, 20'000, 30'000, 50'000,
         29'000, 29},
        // A bucket in which nothing answered weighs in availability only.
        {kT0 + 1'200'000, kT0 + 1'800'000, 10, 0, 1, 130'000, 0, 0, 0, 0, 0, 0},
    };
    const RangeFigures f = FigureBuckets(buckets);
    EXPECT_EQ(f.probed, 130u);
    EXPECT_EQ(f.answered, 90u);
    EXPECT_EQ(f.coveredMs, 1'360'000);
    EXPECT_EQ(f.answeredMs, 900'000);
    EXPECT_DOUBLE_EQ(f.availabilityPercent, 100.0 * 900 / 1360);
    EXPECT_DOUBLE_EQ(f.lossPercent, 100.0 * 40 / 130);
    EXPECT_EQ(f.minRttUs, 8'000u);
    EXPECT_EQ(f.maxRttUs, 50'000u);
    // 60 cycles at a mean of 10 ms and 30 at 30 ms: the 45th and 46th are 10 ms, the 86th 30 ms.
    EXPECT_DOUBLE_EQ(f.medianRttUs, 10'000);
    EXPECT_DOUBLE_EQ(f.p95RttUs, 30'000);
    EXPECT_DOUBLE_EQ(f.jitterUs, 1'000);
    EXPECT_EQ(f.jitterPairs, 88u);

    HistorySlice slice;
    slice.tier = HistoryTier::TenMinutes;
    slice.buckets = buckets;
    EXPECT_EQ(FigureSlice(slice).tier, HistoryTier::TenMinutes);
    EXPECT_EQ(FigureSlice(slice).answered, 90u);
}

TEST(RangeFiguresTest, OutagesRunFromTheirFirstFailedCycleToWhatEndedThem)
{
    struct Case {
        const char* pattern;
        bool goesOn;
        // start, end, open, duration, cycles; times as offsets from the first cycle
        std::vector<StoredOutage> expected;
    } const cases[] = {
        {"UUU", true, {}},
        {"UNNU", true, {{10'000, 36'000, false, 26'000, 2, {}}}},
        // Unresolved cycles are failures too, and one run with the silent ones.
        {"NRUN",
         false,
         {{0, 23'000, false, 23'000, 2, {}}, {33'000, 46'000, false, 13'000, 1, {}}}},
        // Still going on: it lasts up to the latest cycle.
        {"UNNN", true, {{10'000, 0, true, 26'000, 3, {}}}},
        {"N", true, {{0, 0, true, 0, 1, {}}}},
    };
    for (const Case& c : cases) {
        const std::vector<StoredOutage> found = OutagesOf(Pattern(c.pattern), {}, c.goesOn);
        ASSERT_EQ(found.size(), c.expected.size()) << c.pattern;
        for (size_t i = 0; i < found.size(); ++i) {
            const StoredOutage& e = c.expected[i];
            EXPECT_EQ(found[i].startMs, kT0 + e.startMs) << c.pattern << " " << i;
            EXPECT_EQ(found[i].endMs, e.open ? 0 : kT0 + e.endMs) << c.pattern << " " << i;
            EXPECT_EQ(found[i].open, e.open) << c.pattern << " " << i;
            EXPECT_EQ(found[i].durationMs, e.durationMs) << c.pattern << " " << i;
            EXPECT_EQ(found[i].cycles, e.cycles) << c.pattern << " " << i;
        }
    }

    // Monitoring stopped during an outage: it ends where its last cycle's time ran out, and is
    // not going on, whatever comes after the gap.
    std::vector<StoredCycle> cycles = Pattern("UNNN");
    cycles[3].coveredMs = 2'000;
    cycles.push_back({kT0 + 100'000, ssNoReply, 0, 13'000, 0});
    const std::vector<StoredGap> gaps = {{kT0 + 38'000, kT0 + 100'000}};
    const std::vector<StoredOutage> parted = OutagesOf(cycles, gaps, true);
    ASSERT_EQ(parted.size(), 2u);
    EXPECT_EQ(parted[0].endMs, kT0 + 38'000);
    EXPECT_FALSE(parted[0].open);
    EXPECT_EQ(parted[0].cycles, 3u);
    EXPECT_TRUE(parted[1].open);
    EXPECT_EQ(parted[1].startMs, kT0 + 100'000);
}

TEST(RangeFiguresTest, RangesAndTheirNames)
{
    EXPECT_STREQ(RangeName(HistoryRange::Hour), "Last hour");
    EXPECT_STREQ(RangeName(HistoryRange::SixHours), "Last 6 hours");
    EXPECT_STREQ(RangeName(HistoryRange::Year), "Last year");
    EXPECT_EQ(RangeMs(HistoryRange::Day), 86'400'000);
    EXPECT_EQ(RangeCovering(0), HistoryRange::Hour);
    EXPECT_EQ(RangeCovering(3'600'000), HistoryRange::Hour);
    EXPECT_EQ(RangeCovering(3'600'001), HistoryRange::SixHours);
    EXPECT_EQ(RangeCovering(8 * 86'400'000LL), HistoryRange::Month);
    EXPECT_EQ(RangeCovering(900 * 86'400'000LL), HistoryRange::Year);
}

// The cycles since Start read as a store is read: ten seconds apart on the monotonic clock.
class RecentFixture {
public:
    // One letter a cycle as in Pattern; `wall` shifts cycle i's wall clock.
    explicit RecentFixture(
        const std::string& pattern,
        const std::function<int64_t(size_t)>& wall = [](size_t) { return 0; })
    {
        for (size_t i = 0; i < pattern.size(); ++i) {
            std::array<int32_t, SetCount + 1> states{};
            std::array<uint32_t, SetCount + 1> rtts{};
            states.fill(ssDisabled);
            states[1] = pattern[i] == 'U' ? ssUp : pattern[i] == 'N' ? ssNoReply : ssDisabled;
            rtts[1] = 1000;
            history.Record({10'000 * static_cast<int64_t>(i),
                            kT0 + 10'000 * static_cast<int64_t>(i) + wall(i)},
                           states, rtts);
        }
    }
    HistorySlice Read(int64_t fromMs, int64_t toMs) const
    {
        return RecentHistory(
                   history, [this] { return now; }, [this] { return stoppedAt; })
            .Read(1, fromMs, toMs);
    }

    CycleHistory history{100};
    int64_t now = 0;
    int64_t stoppedAt = 0;
};

std::string Gaps(const HistorySlice& slice)
{
    std::string text;
    for (const StoredGap& g : slice.gaps) {
        text += (text.empty() ? "" : " ") + std::to_string((g.startMs - kT0) / 1000) + ".." +
                std::to_string((g.endMs - kT0) / 1000);
    }
    return text;
}

TEST(RecentHistoryTest, CyclesStandUntilTheNextAndWhatWasNotMonitoredIsAGap)
{
    struct Case {
        const char* name;
        const char* pattern;
        int64_t nowS, stoppedS;  // seconds after the first cycle; stopped 0: monitoring goes on
        int64_t fromS, toS;
        std::vector<int64_t> coveredS;
        const char* gaps;
        size_t outages;
        bool open;
    } const cases[] = {
        // Before the first cycle the set was not monitored; the latest stands until the next
        // is due.
        {"going on", "UUN", 21, 0, -60, 21, {10, 10, 10}, "-60..0", 1, true},
        // Stopped: the latest stands until the Stop, the rest of the range is a gap.
        {"stopped", "UUN", 40, 25, 0, 40, {10, 10, 5}, "25..40", 1, false},
        // Disabled cycles are gaps, not outages.
        {"disabled between", "UDDU", 31, 0, 0, 31, {10, 10}, "10..30", 0, false},
        // Only the cycles that stand within the range.
        {"range within", "UUUUU", 41, 0, 15, 41, {10, 10, 10}, "", 0, false},
    };
    for (const Case& c : cases) {
        RecentFixture f(c.pattern);
        f.now = kT0 + c.nowS * 1000;
        f.stoppedAt = c.stoppedS == 0 ? 0 : kT0 + c.stoppedS * 1000;
        const HistorySlice slice = f.Read(kT0 + c.fromS * 1000, kT0 + c.toS * 1000);
        std::vector<int64_t> covered;
        for (const StoredCycle& cycle : slice.cycles) {
            covered.push_back(cycle.coveredMs / 1000);
        }
        EXPECT_EQ(covered, c.coveredS) << c.name;
        EXPECT_EQ(Gaps(slice), c.gaps) << c.name;
        ASSERT_EQ(slice.outages.size(), c.outages) << c.name;
        if (c.outages > 0) {
            EXPECT_EQ(slice.outages.back().open, c.open) << c.name;
        }
    }
}

// A clock set back an hour among the cycles: they are taken by their places back from the latest
// one, so the range still holds all of them, in order, with their own wall-clock moments.
TEST(RecentHistoryTest, AClockSetBackKeepsEveryCycleOfTheRange)
{
    RecentFixture f("UUUU", [](size_t i) { return i >= 2 ? -3'600'000 : 0; });
    const int64_t latest = kT0 + 30'000 - 3'600'000;
    f.now = latest;
    const HistorySlice slice = f.Read(latest - 3'600'000, latest);
    ASSERT_EQ(slice.cycles.size(), 4u);
    EXPECT_EQ(slice.cycles[0].wallMs, kT0);
    EXPECT_EQ(slice.cycles[3].wallMs, latest);
    EXPECT_EQ(slice.cycles[1].coveredMs, 10'000);
    // Before the first cycle, placed thirty seconds before the latest: not monitored.
    EXPECT_EQ(Gaps(slice), "-7170..-3600");
}

}  // namespace
}  // namespace lunvestra
