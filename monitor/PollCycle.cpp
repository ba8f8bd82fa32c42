/*
 * Polls a numbered group of sets in cycles, running each enabled set's probe on a worker thread of
 * its own. A cycle first matches workers to the enabled flags, then hands every probe out, waits
 * once for all of them, and only then reads the probes. SettleCycle turns what it reads into
 * per-set results, which are recorded, passed to the cycle-end hook, reported where probing was
 * impossible, and finally published. Workers outlive the cycle that made them, so starting,
 * matching and stopping them belongs between cycles, when they are parked.
 */
#include "monitor/PollCycle.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/IoError.h"

namespace lunvestra {

namespace {

// Holds the flag at 1 for the guard's lifetime. The destructor lowers it on every way out of the
// scope, including an exception from a callback.
class CycleGuard {
public:
    explicit CycleGuard(int32_t& flag) : flag_(flag) { flag_ = 1; }
    ~CycleGuard() { flag_ = 0; }
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;

private:
    int32_t& flag_;
};

// "1-3, 7" for the sets 1, 2, 3 and 7, given in ascending order.
std::string Ranges(const std::vector<int>& sets)
{
    std::string text;
    for (size_t i = 0; i < sets.size();) {
        size_t j = i;
        // Extends j while the numbers stay consecutive: for 1, 2, 3, 7 the first pass stops at j =
        // 2 and writes "1-3", and the second starts at i = 3 and writes "7" alone.
        while (j + 1 < sets.size() && sets[j + 1] == sets[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(sets[i]);
        if (j > i) {
            text += "-" + std::to_string(sets[j]);
        }
        i = j + 1;
    }
    return text;
}

}  // namespace

// The values the main window's form stores for every probe, applied right after creation in
// their stored order; `setting` overwrites HostName and TimeOut before any cycle.
void ApplyStoredValues(Ticmp& probe)
{
    probe.SetAddress(0xFFFFFFFFu);
    probe.SetHostName("255.255.255.255");
    probe.TimeOut = 3000;
    probe.HostIP = "255.255.255.255";
    probe.EchoReplySize = 84;
    probe.EchoRequestSize = 56;
    probe.status = 0;
    probe.AlwaysResolve = false;
}

// Groups the sets by equal reason text. Clauses come out in the order of each reason's lowest set,
// because the sets are walked upwards and a new reason goes to the end.
std::string NotProbedReport(const std::array<std::string, SetCount + 1>& reasons)
{
    std::vector<std::pair<std::string, std::vector<int>>> byReason;
    for (int k = 1; k <= SetCount; ++k) {
        if (reasons[k].empty()) {
            continue;
        }
        auto it = std::find_if(byReason.begin(), byReason.end(),
                               [&](const auto& entry) { return entry.first == reasons[k]; });
        if (it == byReason.end()) {
            byReason.push_back({reasons[k], {}});
            // push_back may reallocate the vector and invalidate `it`, so it is taken afresh.
            it = byReason.end() - 1;
        }
        it->second.push_back(k);
    }
    std::string report;
    for (const auto& [reason, sets] : byReason) {
        report += (report.empty() ? "" : "; ") + std::string(sets.size() == 1 ? "set " : "sets ") +
                  Ranges(sets) + " could not be probed: " + reason;
    }
    return report;
}

std::string StartFailureReport(const std::array<int, SetCount + 1>& startErrors)
{
    std::array<std::string, SetCount + 1> reasons;
    for (int k = 1; k <= SetCount; ++k) {
        if (startErrors[k] != 0) {
            reasons[k] = SystemErrorText(startErrors[k]);
        }
    }
    return NotProbedReport(reasons);
}

// Later rules override earlier ones: the probe's status gives a state, an enabled set that was not
// handed over or did not complete becomes ssOther, and a disabled set becomes ssDisabled.
// `outcome` is const but holds references, so the caller's arrays are written. Reasons are only
// ever set here, never cleared, so the caller passes them in empty.
void SettleCycle(const std::array<int32_t, SetCount + 1>& enabled,
                 const std::array<Ticmp*, SetCount + 1>& probes,
                 const std::array<ProbeRun, SetCount + 1>& runs, const CycleOutcome& outcome)
{
    for (int k = 1; k <= SetCount; ++k) {
        const ProbeRun& run = runs[k];
        Ticmp* probe = probes[k];
        const int32_t status = probe != nullptr ? probe->status : 0;
        if (run.startError != 0) {
            outcome.notProbed[k] = SystemErrorText(run.startError);
        } else if (run.handed && status == 3) {
            outcome.notProbed[k] = probe->NotProbedReason;
        }
        SetState state = StateFromStatus(status);
        // Without a completed run the status says nothing about this cycle; a set whose worker
        // failed to start still has status 0 and must not be judged by it.
        if (enabled[k] == 1 && (!run.handed || !run.completed)) {
            state = ssOther;
        }
        if (enabled[k] == 0) {
            state = ssDisabled;
        }
        outcome.states[k] = state;
        outcome.roundTrips[k] =
            state == ssUp && run.reply != nullptr ? run.reply->RoundTripTime : 0;
        outcome.sendErrors[k] = state == ssNoReply && probe != nullptr ? probe->SendError : 0;
        // Reset only after the status and send error have been read, so the next cycle does not
        // start from this one's result.
        if (probe != nullptr) {
            probe->status = 0;
        }
    }
}

void Monitor::ReportNotProbed(const std::array<std::string, SetCount + 1>& reasons)
{
    std::string report = NotProbedReport(reasons);
    if (report == lastStartReport_) {
        return;
    }
    // An empty report is remembered too, so a failure that goes away and comes back is told again:
    // A, A, none, A gives two lines.
    lastStartReport_ = report;
    if (report.empty()) {
        return;
    }
    if (diagnostics_) {
        diagnostics_(report);
    } else {
        console_.ErrorLine(console_.ProgramName() + ": " + report);
    }
}

Monitor::Monitor(EchoFacility& echo, const Resolver& resolver, size_t historyCycles,
                 Console& console)
    : resolver_(resolver),
      console_(console),
      stacks_(SetCount, PollWorker::kStackSize),
      history_(historyCycles)
{
    // Slot 0 stays null because sets count from 1; icmp(0) must not be called.
    for (int k = 1; k <= SetCount; ++k) {
        probes_[k] = std::make_unique<Ticmp>(echo, resolver, console);
        ApplyStoredValues(*probes_[k]);
    }
}

Monitor::~Monitor()
{
    // Ends the workers while every member still exists. Left to member destruction, finish_ would
    // go before workers_, as it is declared after them.
    StopWorkers();
}

void Monitor::StartWorkers()
{
    monitoring_ = true;
    MatchWorkers(true);
}

void Monitor::ApplyEnabled()
{
    // Outside monitoring nothing is done here; a cycle makes the workers it needs itself.
    if (monitoring_) {
        MatchWorkers(true);
    }
}

void Monitor::StopWorkers()
{
    monitoring_ = false;
    for (auto& worker : workers_) {
        worker.reset();
    }
    // Forgets old start errors together with the workers they belonged to.
    startErrors_.fill(0);
}

int Monitor::Workers() const
{
    return static_cast<int>(std::count_if(workers_.begin(), workers_.end(),
                                          [](const auto& worker) { return worker != nullptr; }));
}

// A worker for every enabled set that has none, and with `endDisabled`, none for the others. A
// set whose worker could not be made is tried again the next time.
void Monitor::MatchWorkers(bool endDisabled)
{
    for (int k = 1; k <= SetCount; ++k) {
        if (SetEnabled[k] != 1) {
            if (endDisabled) {
                workers_[k].reset();
            }
            startErrors_[k] = 0;
        } else if (!workers_[k]) {
            auto worker = std::make_unique<PollWorker>(*probes_[k], *threads_);
            // Stacks count from 0 and sets from 1, so set 1 gets stack 0. The error is read while
            // the worker exists; one that failed to start is destroyed at the end of this block,
            // leaving the slot empty for another try.
            startErrors_[k] = worker->Create(stacks_.Stack(k - 1)) ? 0 : worker->StartError();
            if (startErrors_[k] == 0) {
                workers_[k] = std::move(worker);
            }
        }
    }
}

void Monitor::statshow(const std::function<void()>& enableRefresh,
                       const std::function<void()>& publish)
{
    CycleGuard guard(CycleInProgress);
    enableRefresh();
    // A set disabled since the last `setting` keeps its worker parked until ApplyEnabled.
    MatchWorkers(false);
    // The time the echoes go out.
    lastCycle_ = CycleTime{steadyClock_(), wallClock_()};
    std::array<std::string, SetCount + 1> notProbed;
    std::array<PollWorker*, SetCount + 1> probing{};
    uint32_t handed = 0;
    bool lookups = false;
    for (int k = 1; k <= SetCount; ++k) {
        // A set can be enabled without a worker when its start failed; it is left out of the
        // count, or the wait below would expect a finish that nobody signals.
        if (SetEnabled[k] == 1 && workers_[k]) {
            probing[k] = workers_[k].get();
            ++handed;
            lookups = lookups || probes_[k]->LookupDue();
        }
    }
    // Done once for the whole cycle, before any worker runs, and only when a probe about to be
    // handed out has a lookup due.
    if (lookups) {
        resolver_.Prepare();
    }
    // Every worker has its probe before any is waited for.
    finish_.Expect(handed);
    for (PollWorker* worker : probing) {
        if (worker != nullptr) {
            worker->Hand(finish_);
        }
    }
    // The finish orders every write a worker made to its probe before the reads below.
    finish_.Wait();
    std::array<Ticmp*, SetCount + 1> probes{};
    std::array<ProbeRun, SetCount + 1> runs{};
    for (int k = 1; k <= SetCount; ++k) {
        probes[k] = probes_[k].get();
        runs[k].startError = startErrors_[k];
        if (const PollWorker* worker = probing[k]) {
            runs[k].handed = true;
            runs[k].completed = worker->Completed();
            runs[k].reply = worker->Reply();
        }
    }
    SettleCycle(SetEnabled, probes, runs, CycleOutcome{States, RoundTrips, SendErrors, notProbed});
    history_.Record(lastCycle_, States, RoundTrips, SendErrors);
    if (cycleEnd_) {
        cycleEnd_(*this);
    }
    ReportNotProbed(notProbed);
    // Moved only after the report has read it, and before publish, so NotProbedReason gives this
    // cycle's reasons there.
    notProbed_ = std::move(notProbed);
    publish();
}

}  // namespace lunvestra
