/*
 * Keeps the latest poll cycles of every set in rings and derives availability, round-trip and
 * outage figures from them. Recording fills one slot across all columns, updates the current runs
 * of failures and then moves the head; readers go through Sample, which turns an age into a slot.
 * Summarize walks all held cycles at once, while RunningFigures compares cycle numbers and clear
 * counts with the history, takes in what is new and drops what left the window. Both end in
 * FromOrdered, which needs the round trips ascending. RunningFigures refers to the history it
 * follows, so the history must outlive it.
 */
#include "monitor/History.h"

#include <algorithm>
#include <vector>

#include "platform/IoError.h"

namespace lunvestra {

std::string UnsentText(int32_t sendError)
{
    if (sendError == 0) {
        return std::string();
    }
    return "the request could not be sent: " + SystemErrorText(sendError);
}

// Disabled and other outcomes are no failures, so a disabled cycle ends an outage just as a reply
// does.
bool IsFailure(int32_t state)
{
    return state == ssNoReply || state == ssUnresolved;
}

namespace {

// Lengthens the run by one cycle or resets it. A count of 0 marks that no run is going on, so the
// next cycle that holds sets the start time. Counting here and not over the ring lets a run grow
// longer than the capacity.
void Extend(Run& run, bool holds, int64_t wallMs)
{
    if (!holds) {
        run = Run{};
        return;
    }
    if (run.cycles == 0) {
        run.sinceMs = wallMs;
    }
    ++run.cycles;
}

// The availability and the round-trip figures from the answered cycles' round trips, ascending.
void FromOrdered(HistoryFigures& figures, const std::vector<uint32_t>& rtts)
{
    // With every cycle disabled the percentage stays 0 instead of dividing by zero; 199 answered
    // of 200 probed give 99.5.
    if (figures.probed > 0) {
        figures.availabilityPercent =
            100.0 * static_cast<double>(figures.answered) / static_cast<double>(figures.probed);
    }
    if (rtts.empty()) {
        return;
    }
    const size_t n = rtts.size();
    figures.minRttUs = rtts.front();
    figures.maxRttUs = rtts.back();
    // The cast comes before the addition, so two large round trips cannot overflow 32 bits. For
    // 10, 20, 31 and 40 the middle two give 25.5.
    figures.medianRttUs =
        n % 2 == 1 ? rtts[n / 2] : (static_cast<double>(rtts[n / 2 - 1]) + rtts[n / 2]) / 2;
    // Nearest rank: the smallest value with at least 95 % of the values at or below it.
    const size_t rank = (95 * n + 99) / 100;
    // The rank is rounded up and counts from 1: 20 values give rank 19 and index 18, a single
    // value gives rank 1 and index 0.
    figures.p95RttUs = rtts[rank - 1];
}

}  // namespace

// A capacity of 0 becomes 1, because the slot arithmetic takes remainders by it.
CycleHistory::CycleHistory(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity)
{
    // Not zeroed: only recorded slots are read, and untouched pages cost no memory.
    wallMs_ = std::make_unique_for_overwrite<int64_t[]>(capacity_);
    steadyMs_ = std::make_unique_for_overwrite<int64_t[]>(capacity_);
    for (int k = 1; k <= SetCount; ++k) {
        states_[k] = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
        rttUs_[k] = std::make_unique_for_overwrite<uint32_t[]>(capacity_);
    }
}

// The old values stay in the arrays but are out of reach once size_ is 0. The clear count lets a
// follower notice the change even when the new total has grown back to the old one.
void CycleHistory::Clear()
{
    head_ = 0;
    size_ = 0;
    total_ = 0;
    ++clears_;
    failing_.fill(Run{});
    unresolved_.fill(Run{});
}

void CycleHistory::Record(CycleTime time, const std::array<int32_t, SetCount + 1>& states,
                          const std::array<uint32_t, SetCount + 1>& rttUs)
{
    Record(time, states, rttUs, std::array<int32_t, SetCount + 1>{});
}

void CycleHistory::Record(CycleTime time, const std::array<int32_t, SetCount + 1>& states,
                          const std::array<uint32_t, SetCount + 1>& rttUs,
                          const std::array<int32_t, SetCount + 1>& sendErrors)
{
    const int64_t wallMs = time.wallMs;
    wallMs_[head_] = wallMs;
    steadyMs_[head_] = time.steadyMs;
    for (int k = 1; k <= SetCount; ++k) {
        const int32_t state = states[k];
        // Any value outside the five states is an "other" outcome, as its colour says.
        states_[k][head_] =
            static_cast<uint8_t>(state >= ssUp && state <= ssDisabled ? state : ssOther);
        // A silent cycle has no round trip: its slot keeps why the request was not sent.
        rttUs_[k][head_] = state == ssUp ? rttUs[k]
                           : state == ssNoReply && sendErrors[k] > 0
                               ? static_cast<uint32_t>(sendErrors[k])
                               : 0;
        // An unresolved cycle extends both runs, so the unresolved run is at most as long as the
        // failing one.
        Extend(failing_[k], IsFailure(state), wallMs);
        Extend(unresolved_[k], state == ssUnresolved, wallMs);
    }
    // The slot is complete in every column before the head moves. In a full ring the head now
    // points at the oldest cycle, which the next call overwrites, while total_ goes on counting.
    head_ = (head_ + 1) % capacity_;
    if (size_ < capacity_) {
        ++size_;
    }
    ++total_;
}

CycleSample CycleHistory::Sample(int k, size_t i) const
{
    // With capacity 5, three cycles held and the head at 3, i = 0 gives (3 + 5 - 3 + 0) % 5 = 0.
    // The index is not checked and must be below Size().
    const size_t slot = Slot(i);
    CycleSample sample;
    sample.wallMs = wallMs_[slot];
    sample.steadyMs = steadyMs_[slot];
    sample.state = states_[k][slot];
    // The column holds either a round trip or an error number, and the state tells which, so one
    // cannot be taken for the other.
    if (sample.state == ssNoReply) {
        sample.sendError = static_cast<int32_t>(rttUs_[k][slot]);
    } else {
        sample.rttUs = rttUs_[k][slot];
    }
    return sample;
}

// One pass from the oldest cycle to the latest. An outage that began before the oldest held cycle
// counts from that cycle on, so its start and length are those of the held part.
HistoryFigures Summarize(const CycleHistory& history, int k)
{
    HistoryFigures figures;
    figures.cycles = history.Size();
    std::vector<uint32_t> rtts;
    rtts.reserve(figures.cycles);
    Run outage;
    bool outageIsLongest = false;
    for (size_t i = 0; i < figures.cycles; ++i) {
        const CycleSample sample = history.Sample(k, i);
        if (sample.state != ssDisabled) {
            ++figures.probed;
        }
        if (sample.Answered()) {
            ++figures.answered;
            rtts.push_back(sample.rttUs);
        }
        if (IsFailure(sample.state)) {
            if (outage.cycles == 0) {
                outage.sinceMs = sample.wallMs;
                ++figures.outages;
            }
            ++outage.cycles;
            // Strictly greater keeps the earliest of equally long outages. While the record run
            // grows it is copied again each cycle, with an end of 0 until some other outcome
            // follows.
            if (outage.cycles > figures.longestOutage.cycles) {
                figures.longestOutage = outage;
                figures.longestOutageEndMs = 0;
                outageIsLongest = true;
            }
            continue;
        }
        if (outageIsLongest) {
            figures.longestOutageEndMs = sample.wallMs;
        }
        outageIsLongest = false;
        outage = Run{};
    }
    std::sort(rtts.begin(), rtts.end());
    FromOrdered(figures, rtts);
    return figures;
}

// Two runs of failures have at least one other cycle between them, so the run arrays need just
// half the capacity plus one: 5 cycles hold at most 3 runs, and 5 / 2 + 1 is 3.
RunningFigures::RunningFigures(const CycleHistory& history, int k)
    : history_(history),
      k_(k),
      states_(history.Capacity()),
      rttUs_(history.Capacity()),
      runs_(history.Capacity() / 2 + 1),
      longest_(history.Capacity() / 2 + 1)
{
    ordered_.reserve(history.Capacity());
    Restart();
}

const HistoryFigures& RunningFigures::Follow()
{
    const uint64_t total = history_.Total();
    // The unsigned difference means something only once total < next_ is ruled out. Exactly one
    // ring's worth of new cycles needs no restart: with capacity 10, next_ at 100 and a total of
    // 110, cycle 100 is still held.
    if (history_.Clears() != clears_ || total < next_ || total - next_ > states_.size()) {
        Restart();
        return figures_;
    }
    if (total == next_) {
        return figures_;
    }
    const uint64_t held = total - history_.Size();
    while (next_ < total) {
        // In a full window the new cycle maps to the slot of the oldest one, so DropOldest must
        // read that slot before Add overwrites it.
        if (next_ - first_ == states_.size()) {
            DropOldest();
        }
        Add(next_, history_.Sample(k_, static_cast<size_t>(next_ - held)), true);
    }
    Figure();
    return figures_;
}

// Round trips are appended unsorted and sorted once at the end, which is cheaper than an insertion
// per cycle. The heads of both run rings may stay where they are, since counts of 0 make the rings
// empty.
void RunningFigures::Restart()
{
    clears_ = history_.Clears();
    first_ = next_ = history_.Total() - history_.Size();
    ordered_.clear();
    probed_ = 0;
    runCount_ = 0;
    longestCount_ = 0;
    for (size_t i = 0; i < history_.Size(); ++i) {
        Add(next_, history_.Sample(k_, i), false);
    }
    std::sort(ordered_.begin(), ordered_.end());
    Figure();
}

void RunningFigures::Add(uint64_t cycle, const CycleSample& sample, bool keepOrder)
{
    const size_t slot = static_cast<size_t>(cycle % states_.size());
    states_[slot] = static_cast<uint8_t>(sample.state);
    rttUs_[slot] = sample.rttUs;
    next_ = cycle + 1;
    if (sample.state != ssDisabled) {
        ++probed_;
    }
    if (sample.Answered()) {
        ordered_.insert(keepOrder ? std::upper_bound(ordered_.begin(), ordered_.end(), sample.rttUs)
                                  : ordered_.end(),
                        sample.rttUs);
    }
    // A run starting at 7 with length 3 covers 7 to 9 and so reaches cycle 10. A failure then
    // extends it; any other outcome ends it, and later cycles no longer find it adjacent.
    const bool lastRunReachesThis =
        runCount_ > 0 && Runs(runCount_ - 1).start + Runs(runCount_ - 1).length == cycle;
    if (IsFailure(sample.state)) {
        if (lastRunReachesThis) {
            ++Runs(runCount_ - 1).length;
        } else {
            Runs(runCount_++) = {cycle, 1};
        }
        return;
    }
    if (lastRunReachesThis && runCount_ > 1) {
        // The run has ended: its length is final until it becomes the oldest run.
        const Outage ended = Runs(runCount_ - 1);
        // A shorter candidate before this one leaves the window sooner and can no longer win.
        // Equal ones stay, so the earliest is in front: 5, 2 followed by an ended run of 3 becomes
        // 5, 3.
        while (longestCount_ > 0 &&
               longest_[(longestHead_ + longestCount_ - 1) % longest_.size()].length <
                   ended.length) {
            --longestCount_;
        }
        longest_[(longestHead_ + longestCount_++) % longest_.size()] = ended;
    }
}

void RunningFigures::DropOldest()
{
    const size_t slot = static_cast<size_t>(first_ % states_.size());
    const int32_t state = states_[slot];
    ++first_;
    if (state != ssDisabled) {
        --probed_;
    }
    if (state == ssUp) {
        // The value is in the array, because Add inserted it with this cycle; among equal values
        // it does not matter which one goes.
        ordered_.erase(std::lower_bound(ordered_.begin(), ordered_.end(), rttUs_[slot]));
    }
    if (!IsFailure(state)) {
        return;
    }
    Outage& oldest = Runs(0);
    ++oldest.start;
    if (--oldest.length > 0) {
        return;
    }
    runsHead_ = (runsHead_ + 1) % runs_.size();
    --runCount_;
    // The next run is the oldest now and may lose cycles itself: no longer a fixed candidate.
    if (runCount_ > 0 && longestCount_ > 0 && longest_[longestHead_].start == Runs(0).start) {
        longestHead_ = (longestHead_ + 1) % longest_.size();
        --longestCount_;
    }
}

// Times are not copied but looked up, so the cycle must still be held by the history. Once Follow
// has caught up, its window is the history's held range.
int64_t RunningFigures::WallMs(uint64_t cycle) const
{
    const uint64_t held = history_.Total() - history_.Size();
    return history_.Sample(k_, static_cast<size_t>(cycle - held)).wallMs;
}

void RunningFigures::Figure()
{
    HistoryFigures& f = figures_;
    f = HistoryFigures{};
    f.cycles = static_cast<size_t>(next_ - first_);
    f.probed = probed_;
    f.answered = ordered_.size();
    f.outages = runCount_;
    // The longest run, the earliest of equals: the oldest run, the longest ended one after it,
    // and the latest while it goes on, in that order.
    const Outage* best = nullptr;
    const auto consider = [&best](const Outage& run) {
        if (best == nullptr || run.length > best->length) {
            best = &run;
        }
    };
    if (runCount_ > 0) {
        consider(Runs(0));
    }
    if (longestCount_ > 0) {
        consider(longest_[longestHead_]);
    }
    // The array has at least one entry, so the reference is valid even without runs; lastGoesOn is
    // false then.
    const Outage& last = Runs(runCount_ == 0 ? 0 : runCount_ - 1);
    const bool lastGoesOn = runCount_ > 0 && last.start + last.length == next_;
    if (runCount_ > 1 && lastGoesOn) {
        consider(last);
    }
    if (best != nullptr) {
        f.longestOutage = {WallMs(best->start), best->length};
        // The cycle right after the run ended it. A run that reaches next_ has no such cycle yet.
        f.longestOutageEndMs =
            best->start + best->length == next_ ? 0 : WallMs(best->start + best->length);
    }
    FromOrdered(f, ordered_);
}

}  // namespace lunvestra
