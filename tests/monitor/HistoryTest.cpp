#include "monitor/History.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

// Counts every allocation of this test binary, so a test can show that recording allocates
// nothing.
namespace {
// Atomic because any thread may allocate. Its initial value is a constant, so the counter is ready
// even for allocations made while other globals are being constructed.
std::atomic<long> allocations{0};
}  // namespace

// Replaces the operator for the whole program. The array and nothrow forms call this one by
// default and so are counted too; over-aligned types use a separate operator and are not.
void* operator new(std::size_t size)
{
    ++allocations;
    // malloc may return null for a size of 0, which would be mistaken for exhausted memory, while
    // operator new must return a real pointer even then.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// GCC, with the sanitizers' instrumentation, pairs these frees with the operator new calls
// above and warns of a mismatch (a known false -Wmismatched-new-delete): the pairing is the
// replacement itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    // The memory came from malloc, so it has to go back through free. The sized form below needs
    // the same body, as the compiler may choose either one.
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace lunvestra {
namespace {

constexpr int kSet = 7;

// A hand-made sequence for set kSet, one letter per cycle: U answered (taking the next round
// trip), N no reply, R unresolved, O other, D disabled. Cycle i happens at 1000 * (i + 1) ms.
struct Sequence {
    std::string outcomes;
    // Holds one value per U, not one per cycle. The default lets a sequence without answers be
    // written as just its letters.
    std::vector<uint32_t> rtts = {};
};

int32_t StateOf(char letter)
{
    switch (letter) {
        case 'U':
            return ssUp;
        case 'N':
            return ssNoReply;
        case 'R':
            return ssUnresolved;
        case 'O':
            return ssOther;
        default:
            return ssDisabled;
    }
}

void Feed(CycleHistory& history, const Sequence& sequence, int64_t firstMs = 1000)
{
    // Advances only on a U, so it runs apart from the cycle index: in "UNU" the second value
    // belongs to the third cycle.
    size_t next = 0;
    for (size_t i = 0; i < sequence.outcomes.size(); ++i) {
        std::array<int32_t, SetCount + 1> states{};
        std::array<uint32_t, SetCount + 1> rtts{};
        // Every other set is disabled, so only kSet has anything to count.
        states.fill(ssDisabled);
        states[kSet] = StateOf(sequence.outcomes[i]);
        if (states[kSet] == ssUp) {
            // at() throws when a sequence has more U letters than round trips, which turns a slip
            // in a test table into a failure instead of a stray read.
            rtts[kSet] = sequence.rtts.at(next++);
        }
        // A later call can continue the timeline through firstMs; the letters themselves are
        // always one second apart.
        const int64_t ms = firstMs + 1000 * static_cast<int64_t>(i);
        history.Record({ms, ms}, states, rtts);
    }
}

TEST(HistoryFiguresTest, ExactOnHandMadeSequences)
{
    struct Case {
        const char* name;
        Sequence sequence;
        size_t probed, answered;
        double availability;
        size_t outages;
        uint64_t longest;
        // An end of 0 means that the longest outage is still going or that there was none; the
        // cycle count tells the two apart.
        int64_t longestSince, longestEnd;
        uint32_t min;
        double median;
        uint32_t p95, max;
    };
    // Descending on purpose, so the median and percentile come out right only if the values are
    // put in order first.
    std::vector<uint32_t> oneToTwenty;
    for (uint32_t v = 20; v >= 1; --v) {
        oneToTwenty.push_back(v);
    }
    // Nearest rank takes the value at position ceil(0.95 * n): for 20 values the 19th, which is
    // 19, and for 4 values the 4th, which is 40. The median of 1 to 20 is (10 + 11) / 2 = 10.5. An
    // outage ends at the time of the first cycle that is not a failure: in "NONU" the O at 2000
    // ends the one that began at 1000, and the N at 3000 starts a second.
    const Case cases[] = {
        {"nothing yet", {"", {}}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"always up", {"UUU", {30, 10, 20}}, 3, 3, 100, 0, 0, 0, 0, 10, 20, 30, 30},
        {"even count: mean of the middle two",
         {"UUUU", {10, 40, 20, 30}},
         4,
         4,
         100,
         0,
         0,
         0,
         0,
         10,
         25,
         40,
         40},
        {"p95 by nearest rank",
         {"UUUUUUUUUUUUUUUUUUUU", oneToTwenty},
         20,
         20,
         100,
         0,
         0,
         0,
         0,
         1,
         10.5,
         19,
         20},
        // Two outages of two cycles: the earlier is the longest, ended by the cycle at 4000.
        {"equal outages",
         {"UNNURNU", {42, 43, 44}},
         7,
         3,
         300.0 / 7,
         2,
         2,
         2000,
         4000,
         42,
         43,
         44,
         44},
        {"longest still going", {"NNUNNN", {5}}, 6, 1, 100.0 / 6, 2, 3, 4000, 0, 5, 5, 5, 5},
        {"other ends an outage and is not answered",
         {"NONU", {9}},
         4,
         1,
         25,
         2,
         1,
         1000,
         2000,
         9,
         9,
         9,
         9},
        {"disabled is not probed", {"DDUD", {7}}, 1, 1, 100, 0, 0, 0, 0, 7, 7, 7, 7},
        {"never probed", {"DDD", {}}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"never answered", {"RRN", {}}, 3, 0, 0, 1, 3, 1000, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CycleHistory history;
        Feed(history, c.sequence);
        const HistoryFigures f = Summarize(history, kSet);
        SCOPED_TRACE(c.name);
        // Counts the held cycles including disabled ones, unlike probed: "DDUD" gives 4 cycles but
        // 1 probed, and its availability is 100 because it is taken from the probed ones.
        EXPECT_EQ(f.cycles, c.sequence.outcomes.size());
        EXPECT_EQ(f.probed, c.probed);
        EXPECT_EQ(f.answered, c.answered);
        EXPECT_DOUBLE_EQ(f.availabilityPercent, c.availability);
        EXPECT_EQ(f.outages, c.outages);
        EXPECT_EQ(f.longestOutage.cycles, c.longest);
        EXPECT_EQ(f.longestOutage.sinceMs, c.longestSince);
        EXPECT_EQ(f.longestOutageEndMs, c.longestEnd);
        EXPECT_EQ(f.minRttUs, c.min);
        EXPECT_DOUBLE_EQ(f.medianRttUs, c.median);
        EXPECT_EQ(f.p95RttUs, c.p95);
        EXPECT_EQ(f.maxRttUs, c.max);
    }
}

// The 95th percentile is the nearest rank: the smallest value with at least 95 % of the values
// at or below it. The counts are the ones where rounding, truncating or a rank off by one
// would pick another value than the ceiling of 0.95 n.
TEST(HistoryFiguresTest, P95IsTheNearestRankForEveryCount)
{
    const struct {
        uint32_t count, p95;
    } cases[] = {{1, 1},   {2, 2},   {3, 3},   {10, 10}, {11, 11},  {19, 19},  {20, 19},
                 {21, 20}, {39, 38}, {41, 39}, {60, 57}, {100, 95}, {101, 96}, {1000, 950}};
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        // Answered in the order count..1, so the ring's order is not already sorted.
        Sequence sequence{std::string(c.count, 'U'), {}};
        for (uint32_t v = c.count; v >= 1; --v) {
            sequence.rtts.push_back(v);
        }
        CycleHistory history;
        Feed(history, sequence);
        EXPECT_EQ(Summarize(history, kSet).p95RttUs, c.p95);
    }
}

// Puts all figures into one string, so a single comparison covers them and a mismatch prints both
// sets in full. std::to_string gives a double six decimals, so smaller rounding differences don't
// count.
std::string Described(const HistoryFigures& f)
{
    return std::to_string(f.cycles) + " cycles, " + std::to_string(f.probed) + " probed, " +
           std::to_string(f.answered) + " answered (" + std::to_string(f.availabilityPercent) +
           " %), " + std::to_string(f.outages) + " outages, the longest " +
           std::to_string(f.longestOutage.cycles) + " from " +
           std::to_string(f.longestOutage.sinceMs) + " to " + std::to_string(f.longestOutageEndMs) +
           "; " + std::to_string(f.minRttUs) + " " + std::to_string(f.medianRttUs) + " " +
           std::to_string(f.p95RttUs) + " " + std::to_string(f.maxRttUs);
}

// The running figures are Summarize's at every moment, however the ring wraps, whether they
// are asked for every cycle, now and then, or after more than the ring's worth of cycles, and
// across Clear.
TEST(RunningFiguresTest, AlwaysWhatSummarizeFinds)
{
    struct Case {
        const char* name;
        size_t capacity;
        int followEvery;
        // Each character is a number in octal, not a digit to print: "\20" is 16. The string is
        // read by index for exactly five entries, so the zero weights don't cut it short.
        const char* weights;  // how often each outcome comes, in the order U N R O D
    };
    const Case cases[] = {
        {"short outages, asked every cycle", 12, 1, "\6\3\1\1\1"},
        {"long outages, asked every cycle", 40, 1, "\1\1\0\0\0"},
        {"a ring of one", 1, 1, "\2\2\1\1\1"},
        {"asked now and then", 25, 7, "\3\2\1\1\1"},
        {"asked after more than a ring", 10, 13, "\3\2\1\0\1"},
        {"mostly up, few round trips alike", 64, 1, "\20\1\0\0\0"},
    };
    for (const Case& c : cases) {
        // The seed comes from the case itself, for example 12 * 31 + 1 = 373, so a failure repeats
        // on the next run and each case has its own sequence.
        std::mt19937 random(static_cast<uint32_t>(c.capacity * 31 + c.followEvery));
        CycleHistory history(c.capacity);
        RunningFigures running(history, kSet);
        const char outcomes[] = "UNROD";
        std::vector<char> bag;
        for (int o = 0; o < 5; ++o) {
            // Puts each letter in as often as its weight: 6, 3, 1, 1, 1 make a bag of twelve in
            // which U is drawn half the time. A weight of 0 keeps the letter out.
            bag.insert(bag.end(), static_cast<size_t>(c.weights[o]), outcomes[o]);
        }
        std::array<int32_t, SetCount + 1> states{};
        std::array<uint32_t, SetCount + 1> rtts{};
        // Runs of one outcome, so that outages of every length come.
        char outcome = 'U';
        for (int cycle = 0; cycle < 1500; ++cycle) {
            // A new letter is drawn in about one cycle of four, and it may be the same one again.
            if (random() % 4 == 0) {
                outcome = bag[random() % bag.size()];
            }
            if (cycle == 700) {
                // The running figures are not told of this. They have to notice by the next
                // Follow, which for the case asked every 13 cycles comes at cycle 702, after three
                // new cycles.
                history.Clear();
            }
            states.fill(ssDisabled);
            states[kSet] = StateOf(outcome);
            // Filled in even when the outcome is a failure, so a round trip that wrongly entered
            // the figures would show.
            rtts[kSet] = static_cast<uint32_t>(random() % 50);  // many equal round trips
            const int64_t ms = 1000 * static_cast<int64_t>(cycle);
            history.Record({ms, ms}, states, rtts);
            // With a capacity of 10 and a question every 13 cycles, some cycles come and go
            // between two calls, so the running figures can't have seen them one by one.
            if (cycle % c.followEvery == 0) {
                ASSERT_EQ(Described(running.Follow()), Described(Summarize(history, kSet)))
                    << c.name << ", cycle " << cycle;
            }
        }
    }
}

TEST(CycleHistoryTest, SetsAreKeptApart)
{
    CycleHistory history;
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rtts{};
    for (int k = 1; k <= SetCount; ++k) {
        // Even sets answer and odd ones don't, so neighbours differ and a mix-up of sets shows at
        // once.
        states[k] = k % 2 == 0 ? ssUp : ssNoReply;
        rtts[k] = static_cast<uint32_t>(k * 100);  // only the answered ones count
    }
    history.Record({5000, 5000}, states, rtts);
    for (int k = 1; k <= SetCount; ++k) {
        const CycleSample sample = history.Sample(k, 0);
        EXPECT_EQ(sample.wallMs, 5000) << k;
        EXPECT_EQ(sample.state, states[k]) << k;
        EXPECT_EQ(sample.rttUs, k % 2 == 0 ? rtts[k] : 0u) << "a failed cycle has no round trip";
    }
}

TEST(CycleHistoryTest, RingKeepsTheLatestCyclesInOrder)
{
    CycleHistory history(4);
    // Six cycles go into four places: those at 1000 and 2000 drop out, and index 0 becomes the N
    // at 3000. Size counts what is held, Total everything recorded.
    Feed(history, {"UUNUUU", {1, 2, 3, 4, 5}});
    EXPECT_EQ(history.Size(), 4u);
    EXPECT_EQ(history.Total(), 6u);
    const int32_t expectedStates[] = {ssNoReply, ssUp, ssUp, ssUp};
    const uint32_t expectedRtts[] = {0, 3, 4, 5};
    for (size_t i = 0; i < 4; ++i) {
        const CycleSample sample = history.Sample(kSet, i);
        EXPECT_EQ(sample.wallMs, 3000 + 1000 * static_cast<int64_t>(i)) << i;
        EXPECT_EQ(sample.state, expectedStates[i]) << i;
        EXPECT_EQ(sample.rttUs, expectedRtts[i]) << i;
    }
    // The figures cover the held cycles only.
    const HistoryFigures f = Summarize(history, kSet);
    EXPECT_EQ(f.cycles, 4u);
    EXPECT_EQ(f.answered, 3u);
    // The round trips 1 and 2 left together with their cycles, so the smallest one held is 3.
    EXPECT_EQ(f.minRttUs, 3u);
}

TEST(CycleHistoryTest, RunsCountEveryCycleSinceClearEvenBeyondTheRing)
{
    CycleHistory history(3);
    // The ring holds only the cycles at 4000, 5000 and 6000, yet the failing run began at 2000.
    // Unresolved cycles count as failing too, which makes five.
    Feed(history, {"UNNRRN", {1}});
    // No reply since the first failed cycle, though it is no longer held.
    EXPECT_EQ(history.FailingRun(kSet).cycles, 5u);
    EXPECT_EQ(history.FailingRun(kSet).sinceMs, 2000);
    EXPECT_EQ(history.UnresolvedRun(kSet).cycles, 0u) << "the latest cycle resolved";

    // Continues at 7000. The failing run grows from 5 to 7, but the unresolved run starts afresh,
    // because the N at 6000 separates it from the earlier two.
    Feed(history, {"RR"}, 7000);
    EXPECT_EQ(history.FailingRun(kSet).cycles, 7u);
    EXPECT_EQ(history.UnresolvedRun(kSet).cycles, 2u);
    EXPECT_EQ(history.UnresolvedRun(kSet).sinceMs, 7000);

    Feed(history, {"U", {8}}, 9000);
    EXPECT_EQ(history.FailingRun(kSet).cycles, 0u);
    EXPECT_EQ(history.UnresolvedRun(kSet).cycles, 0u);

    Feed(history, {"OND"}, 10000);
    EXPECT_EQ(history.FailingRun(kSet).cycles, 0u) << "a disabled cycle ends the run";
    // The O at 20000 is no failure, so the run holds just the N at 21000.
    Feed(history, {"ON"}, 20000);
    EXPECT_EQ(history.FailingRun(kSet).cycles, 1u) << "so does another outcome";
    EXPECT_EQ(history.FailingRun(kSet).sinceMs, 21000);
}

TEST(CycleHistoryTest, ClearForgetsEverythingAndKeepsTheRing)
{
    CycleHistory history(5);
    Feed(history, {"NNN"});
    history.Clear();
    EXPECT_EQ(history.Size(), 0u);
    EXPECT_EQ(history.Total(), 0u);
    EXPECT_EQ(history.FailingRun(kSet).cycles, 0u);
    EXPECT_EQ(history.Capacity(), 5u);
    // Starts again at index 0, with nothing of the three earlier cycles in front.
    Feed(history, {"U", {4}}, 50'000);
    EXPECT_EQ(history.Size(), 1u);
    EXPECT_EQ(history.Sample(kSet, 0).wallMs, 50'000);
}

TEST(CycleHistoryTest, UnknownStatesAreOtherOutcomes)
{
    CycleHistory history;
    std::array<int32_t, SetCount + 1> states{};
    states.fill(ssDisabled);
    // Neither 9 nor -1 is a state with a meaning of its own here; both must be stored as ssOther
    // instead of being kept as they came.
    states[kSet] = 9;
    states[kSet + 1] = -1;
    history.Record({1, 1}, states, {});
    EXPECT_EQ(history.Sample(kSet, 0).state, ssOther);
    EXPECT_EQ(history.Sample(kSet + 1, 0).state, ssOther);
}

TEST(CycleHistoryTest, RecordingAllocatesNothingOnceTheRingsExist)
{
    CycleHistory history;
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rtts{};
    // Taken after the history is built, so the memory for its rings isn't counted.
    const long before = allocations;
    // Twice the capacity covers both the filling of the ring and a full round of overwriting. The
    // states alternate between failure and answer, so runs also begin and end on the way.
    for (size_t cycle = 0; cycle < 2 * CycleHistory::kCapacity; ++cycle) {
        states.fill(cycle % 3 == 0 ? ssNoReply : ssUp);
        const auto ms = static_cast<int64_t>(cycle);
        history.Record({ms, ms}, states, rtts);
    }
    EXPECT_EQ(allocations - before, 0);
    EXPECT_EQ(history.Size(), CycleHistory::kCapacity);
}

}  // namespace
}  // namespace lunvestra
