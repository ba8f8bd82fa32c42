#include "monitor/History.h"

#include <algorithm>
#include <vector>

namespace lunvestra {

bool IsFailure(int32_t state)
{
    return state == ssNoReply || state == ssUnresolved;
}

namespace {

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

}  // namespace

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

void CycleHistory::Clear()
{
    head_ = 0;
    size_ = 0;
    total_ = 0;
    failing_.fill(Run{});
    unresolved_.fill(Run{});
}

void CycleHistory::Record(CycleTime time, const std::array<int32_t, SetCount + 1>& states,
                          const std::array<uint32_t, SetCount + 1>& rttUs)
{
    const int64_t wallMs = time.wallMs;
    wallMs_[head_] = wallMs;
    steadyMs_[head_] = time.steadyMs;
    for (int k = 1; k <= SetCount; ++k) {
        const int32_t state = states[k];
        // Any value outside the five states is an "other" outcome, as its colour says.
        states_[k][head_] =
            static_cast<uint8_t>(state >= ssUp && state <= ssDisabled ? state : ssOther);
        rttUs_[k][head_] = state == ssUp ? rttUs[k] : 0;
        Extend(failing_[k], IsFailure(state), wallMs);
        Extend(unresolved_[k], state == ssUnresolved, wallMs);
    }
    head_ = (head_ + 1) % capacity_;
    if (size_ < capacity_) {
        ++size_;
    }
    ++total_;
}

CycleSample CycleHistory::Sample(int k, size_t i) const
{
    const size_t slot = Slot(i);
    CycleSample sample;
    sample.wallMs = wallMs_[slot];
    sample.steadyMs = steadyMs_[slot];
    sample.state = states_[k][slot];
    sample.rttUs = rttUs_[k][slot];
    return sample;
}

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
    if (figures.probed > 0) {
        figures.availabilityPercent =
            100.0 * static_cast<double>(figures.answered) / static_cast<double>(figures.probed);
    }
    if (!rtts.empty()) {
        std::sort(rtts.begin(), rtts.end());
        const size_t n = rtts.size();
        figures.minRttUs = rtts.front();
        figures.maxRttUs = rtts.back();
        figures.medianRttUs =
            n % 2 == 1 ? rtts[n / 2] : (static_cast<double>(rtts[n / 2 - 1]) + rtts[n / 2]) / 2;
        // Nearest rank: the smallest value with at least 95 % of the values at or below it.
        const size_t rank = (95 * n + 99) / 100;
        figures.p95RttUs = rtts[rank - 1];
    }
    return figures;
}

}  // namespace lunvestra
