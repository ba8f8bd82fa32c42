#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/CycleTime.h"
#include "monitor/HostSet.h"

namespace lunvestra {

// One set's outcome in one poll cycle.
struct CycleSample {
    int64_t wallMs = 0;    // the cycle's wall-clock time, milliseconds since the epoch
    int64_t steadyMs = 0;  // and its monotonic time, which no clock setting moves
    int32_t state = ssDisabled;
    uint32_t rttUs = 0;  // the round trip in microseconds; only for ssUp
    // For ssNoReply: the system's error number when the request could not be sent, else 0.
    int32_t sendError = 0;

    bool Answered() const { return state == ssUp; }
};

// A failed cycle: the host stayed silent or its name did not resolve.
bool IsFailure(int32_t state);

// Why a silent cycle had no reply, when its request could not be sent (`sendError`, errno):
// "the request could not be sent: Operation not permitted"; empty for 0.
std::string UnsentText(int32_t sendError);

// Consecutive cycles up to and including the latest one: the first one's time and how many.
// `cycles` is 0 when the latest cycle is not of the kind asked for.
struct Run {
    int64_t sinceMs = 0;
    uint64_t cycles = 0;
};

// The outcomes of the poll cycles since the last Clear, for every set: a ring of the latest
// `capacity` cycles in memory. All rings are allocated at construction, so recording a cycle
// allocates nothing and costs a few stores per set.
class CycleHistory {
public:
    static constexpr size_t kCapacity = 10'000;

    explicit CycleHistory(size_t capacity = kCapacity);

    // Forgets every cycle; keeps the memory.
    void Clear();
    // One cycle: every set's state and, for the sets that answered, the round trip (indexed by
    // set number, slot 0 unused).
    void Record(CycleTime time, const std::array<int32_t, SetCount + 1>& states,
                const std::array<uint32_t, SetCount + 1>& rttUs);
    // The same, with why the silent sets' requests could not be sent (errno; 0: they went out).
    void Record(CycleTime time, const std::array<int32_t, SetCount + 1>& states,
                const std::array<uint32_t, SetCount + 1>& rttUs,
                const std::array<int32_t, SetCount + 1>& sendErrors);

    size_t Capacity() const { return capacity_; }
    // Cycles held: the latest ones, at most Capacity().
    size_t Size() const { return size_; }
    // Cycles recorded since Clear, also those no longer held.
    uint64_t Total() const { return total_; }
    // How many times Clear ran: with Total() it tells whether anything changed.
    uint64_t Clears() const { return clears_; }
    // Held cycle i of set k, 0 being the oldest held and Size() - 1 the latest.
    CycleSample Sample(int k, size_t i) const;

    // The failed cycles (silent or unresolved) in a row up to the latest, counted over every
    // cycle since Clear: "no reply since". The time a set went down.
    Run FailingRun(int k) const { return failing_[k]; }
    // The unresolved cycles in a row up to the latest: "does not resolve since".
    Run UnresolvedRun(int k) const { return unresolved_[k]; }

private:
    size_t Slot(size_t i) const { return (head_ + capacity_ - size_ + i) % capacity_; }

    size_t capacity_;
    size_t head_ = 0;  // where the next cycle goes
    size_t size_ = 0;
    uint64_t total_ = 0;
    uint64_t clears_ = 0;
    // Shared by all sets: one moment per cycle.
    std::unique_ptr<int64_t[]> wallMs_;
    std::unique_ptr<int64_t[]> steadyMs_;
    std::array<std::unique_ptr<uint8_t[]>, SetCount + 1> states_;
    std::array<std::unique_ptr<uint32_t[]>, SetCount + 1> rttUs_;
    std::array<Run, SetCount + 1> failing_{};
    std::array<Run, SetCount + 1> unresolved_{};
};

// What an operator asks of one set's held cycles.
struct HistoryFigures {
    size_t cycles = 0;    // held cycles
    size_t probed = 0;    // of them, those in which the set was enabled
    size_t answered = 0;  // of them, those answered
    // answered / probed in percent; meaningful only when probed > 0.
    double availabilityPercent = 0;

    size_t outages = 0;  // runs of failed cycles among the held ones
    // The longest of them (the earliest of equals), and the time of the cycle that ended it;
    // endMs is 0 while it is still going on.
    Run longestOutage;
    int64_t longestOutageEndMs = 0;

    // Round trips of the answered cycles, in microseconds; meaningful only when answered > 0.
    // The median of an even count is the mean of the middle two; p95 is the nearest rank.
    uint32_t minRttUs = 0;
    double medianRttUs = 0;
    uint32_t p95RttUs = 0;
    uint32_t maxRttUs = 0;
};

HistoryFigures Summarize(const CycleHistory& history, int k);

// Summarize's figures for one set, kept up to date cycle by cycle: following the history costs
// the same however full its ring is, a few steps and one move within a sorted array per new
// cycle, where Summarize walks and sorts every held cycle. It keeps its own copy of what it
// needs of the held cycles (states, round trips in order, the runs of failed cycles), so it
// can drop the oldest cycle after the ring has overwritten it. Made once per window; its
// arrays are allocated at construction.
class RunningFigures {
public:
    RunningFigures(const CycleHistory& history, int k);

    // The figures of the history's held cycles now; only the cycles recorded since the last call
    // are worked in (all of them again after a Clear or when more than the ring's worth came).
    const HistoryFigures& Follow();

private:
    // A run of failed cycles, by cycle number since Clear.
    struct Outage {
        uint64_t start = 0;
        uint64_t length = 0;
    };

    void Restart();
    void Add(uint64_t cycle, const CycleSample& sample, bool keepOrder);
    void DropOldest();
    void Figure();
    Outage& Runs(size_t i) { return runs_[(runsHead_ + i) % runs_.size()]; }
    int64_t WallMs(uint64_t cycle) const;

    const CycleHistory& history_;
    int k_;
    uint64_t clears_ = 0;
    uint64_t next_ = 0;              // the number of the next cycle to take in
    uint64_t first_ = 0;             // the number of the oldest cycle held
    std::vector<uint8_t> states_;    // ring of the held cycles' states, by cycle number
    std::vector<uint32_t> rttUs_;    // and their round trips
    std::vector<uint32_t> ordered_;  // the answered cycles' round trips, ascending
    size_t probed_ = 0;
    // The runs of failed cycles among the held ones, oldest first; only the first can lose
    // cycles and only the last can gain them.
    std::vector<Outage> runs_;
    size_t runsHead_ = 0;
    size_t runCount_ = 0;
    // Ended runs other than the first, longest first, the earliest of equals ahead: the candidates
    // for the longest outage, as in a sliding window's maximum.
    std::vector<Outage> longest_;
    size_t longestHead_ = 0;
    size_t longestCount_ = 0;
    HistoryFigures figures_;
};

}  // namespace lunvestra
