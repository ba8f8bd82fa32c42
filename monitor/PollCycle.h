#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "monitor/History.h"
#include "monitor/HostSet.h"
#include "monitor/ICMP.h"
#include "monitor/PollWorker.h"
#include "monitor/WorkerStacks.h"
#include "platform/Console.h"
#include "platform/Threads.h"
#include "platform/WallClock.h"

namespace lunvestra {

// How one set's probe went in a cycle, whoever ran it.
struct ProbeRun {
    // The set was given to a thread that probes it, or probed on the cycle's own.
    bool handed = false;
    // Its Ping ran to its end; with the reply record when it was answered.
    bool completed = false;
    const EchoReply* reply = nullptr;
    // The system's error number when the set could not be given to a thread.
    int startError = 0;
};

// A cycle's outcome, indexed by set number.
struct CycleOutcome {
    std::array<int32_t, SetCount + 1>& states;
    std::array<uint32_t, SetCount + 1>& roundTrips;
    std::array<int32_t, SetCount + 1>& sendErrors;
    std::array<std::string, SetCount + 1>& notProbed;
};

// Turns the probes' outcomes into the sets' states, round trips, send errors and reasons for
// not probing, and sets every probe's status back to 0. `probes[k]` may be nullptr for a set
// that is not enabled.
void SettleCycle(const std::array<int32_t, SetCount + 1>& enabled,
                 const std::array<Ticmp*, SetCount + 1>& probes,
                 const std::array<ProbeRun, SetCount + 1>& runs, const CycleOutcome& outcome);

// The values the main window's form stores for every probe, applied right after creation in
// their stored order; `setting` overwrites HostName and TimeOut before any cycle.
void ApplyStoredValues(Ticmp& probe);

// The engine side of the main window's monitor: the sixty probes, the enabled flags, the
// states of the last cycle and the cycle guard. Arrays are indexed by set number 1..SetCount.
class Monitor {
public:
    // `historyCycles`: how many cycles History() holds; a program that runs one cycle needs
    // one. `console` ends the program when a probe cannot be set up and hears the diagnostics
    // nobody else takes.
    explicit Monitor(EchoFacility& echo = SystemEchoFacility(),
                     const Resolver& resolver = SystemResolver(),
                     size_t historyCycles = CycleHistory::kCapacity,
                     Console& console = SystemConsole());
    // Ends every worker.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    Ticmp& icmp(int k) { return *probes_[k]; }
    const Ticmp& icmp(int k) const { return *probes_[k]; }

    std::array<int32_t, SetCount + 1> SetEnabled{};
    std::array<int32_t, SetCount + 1> States{};
    // The last cycle's round trips in microseconds, for the sets that answered (ssUp); 0 for
    // the others.
    std::array<uint32_t, SetCount + 1> RoundTrips{};
    // The last cycle's sets that got no reply because their request could not be sent: the
    // system's error number (a firewall's EPERM, no route); 0 for the others.
    std::array<int32_t, SetCount + 1> SendErrors{};
    // Why the last cycle could not probe set k (a worker that did not start, no IPv6 here);
    // empty for the sets it probed.
    const std::string& NotProbedReason(int k) const { return notProbed_[k]; }
    int32_t CycleInProgress = 0;

    // Every cycle's outcome since the last Clear, recorded before publication.
    CycleHistory& History() { return history_; }
    const CycleHistory& History() const { return history_; }
    // The clocks a cycle reads its moment from, once, as its echoes go out.
    void SetWallClock(WallClockMs clock) { wallClock_ = std::move(clock); }
    void SetSteadyClock(WallClockMs clock) { steadyClock_ = std::move(clock); }
    // The wall clock now, as the cycles read it.
    int64_t WallNow() const { return wallClock_(); }
    // The moment of the latest cycle: what every text about that cycle tells.
    CycleTime LastCycleTime() const { return lastCycle_; }
    // The moment now, on the same clocks.
    CycleTime Now() const { return CycleTime{steadyClock_(), wallClock_()}; }

    // One poll cycle. `enableRefresh` runs as its second step, `publish` after every worker
    // has finished the cycle and the cycle is recorded in History(); CycleInProgress is lowered
    // even when `publish` throws.
    // Every enabled set's probe runs on a worker of its own, made for the set when it has none
    // (a cycle outside StartWorkers and StopWorkers makes them too, and they stay until
    // StopWorkers); a set disabled since keeps its worker parked until ApplyEnabled. A set whose
    // worker could not be made, or whose probe failed unexpectedly, ends the cycle as ssOther;
    // the other sets are probed as usual.
    void statshow(const std::function<void()>& enableRefresh, const std::function<void()>& publish);

    // Runs at the end of every cycle, once its states, round trips and History() are in place
    // and before `publish`: the history store takes the cycle there.
    void SetCycleEnd(std::function<void(const Monitor&)> hook) { cycleEnd_ = std::move(hook); }

    // Monitoring's workers: StartWorkers makes one for every enabled set, and until StopWorkers
    // ends them all, ApplyEnabled (after every `setting`) makes the workers of sets it finds
    // newly enabled and ends those of sets it finds disabled. Between cycles they wait parked.
    // Only between cycles.
    void StartWorkers();
    void ApplyEnabled();
    void StopWorkers();
    // The workers that exist now.
    int Workers() const;

    // Where the workers' threads come from. Only while no worker exists.
    void SetThreads(Threads& threads) { threads_ = &threads; }

    // Where the cycle says which enabled sets it could not probe (their workers did not start,
    // or their host is an IPv6 one and the machine has no IPv6) and why: one line, said again
    // only when it changes. The console's standard error, after the program's name, unless
    // replaced.
    using Diagnostics = std::function<void(const std::string& line)>;
    void SetDiagnostics(Diagnostics sink) { diagnostics_ = std::move(sink); }

private:
    void ReportNotProbed(const std::array<std::string, SetCount + 1>& reasons);
    void MatchWorkers(bool endDisabled);

    std::array<std::unique_ptr<Ticmp>, SetCount + 1> probes_;
    const Resolver& resolver_;
    Console& console_;
    Threads* threads_ = &SystemThreads();
    WorkerStacks stacks_;
    // The worker of set k, or none: disabled, not yet made, or it could not be made
    // (startErrors_[k] then holds the system's reason).
    std::array<std::unique_ptr<PollWorker>, SetCount + 1> workers_;
    std::array<int, SetCount + 1> startErrors_{};
    CycleFinish finish_;
    bool monitoring_ = false;
    CycleHistory history_;
    WallClockMs wallClock_ = SystemWallClockMs;
    WallClockMs steadyClock_ = SystemSteadyMs;
    CycleTime lastCycle_;
    Diagnostics diagnostics_;
    std::string lastStartReport_;
    std::array<std::string, SetCount + 1> notProbed_;
    std::function<void(const Monitor&)> cycleEnd_;
};

// "set 4 could not be probed: <reason>", "sets 1-3, 7 could not be probed: <reason>", one
// clause per distinct reason joined by "; "; empty when every error is 0. Indexed 1..SetCount.
std::string StartFailureReport(const std::array<int, SetCount + 1>& startErrors);
// The same for reasons in words; empty reasons are left out.
std::string NotProbedReport(const std::array<std::string, SetCount + 1>& reasons);

}  // namespace lunvestra
