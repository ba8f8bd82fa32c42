#include "monitor/PollCycle.h"

#include "monitor/PollWorker.h"

namespace lunvestra {

namespace {

class CycleGuard {
public:
    explicit CycleGuard(int32_t& flag) : flag_(flag) { flag_ = 1; }
    ~CycleGuard() { flag_ = 0; }
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;

private:
    int32_t& flag_;
};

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

}  // namespace

Monitor::Monitor(EchoFacility& echo, const Resolver& resolver)
    : stacks_(SetCount, PollWorker::kStackSize)
{
    for (int k = 1; k <= SetCount; ++k) {
        probes_[k] = std::make_unique<Ticmp>(echo, resolver);
        ApplyStoredValues(*probes_[k]);
    }
}

void Monitor::statshow(const std::function<void()>& enableRefresh,
                       const std::function<void()>& publish)
{
    CycleGuard guard(CycleInProgress);
    enableRefresh();
    // The time the echoes go out.
    const int64_t wallMs = wallClock_();
    {
        std::array<std::unique_ptr<PollWorker>, SetCount + 1> workers;
        for (int k = 1; k <= SetCount; ++k) {
            workers[k] = std::make_unique<PollWorker>(*probes_[k], SetEnabled[k]);
            workers[k]->Create(*launcher_, stacks_.Stack(k - 1));
        }
        for (int k = 1; k <= SetCount; ++k) {
            workers[k]->Resume();
        }
        // pthread_join orders every write a worker made to its probe before the reads below.
        for (int k = 1; k <= SetCount; ++k) {
            workers[k]->Wait();
        }
        for (int k = 1; k <= SetCount; ++k) {
            SetState state = StateFromStatus(probes_[k]->status);
            if (!workers[k]->Completed()) {
                state = ssOther;
            }
            if (SetEnabled[k] == 0) {
                state = ssDisabled;
            }
            States[k] = state;
            const EchoReply* reply = workers[k]->Reply();
            RoundTrips[k] = state == ssUp && reply != nullptr ? reply->RoundTripTime : 0;
            probes_[k]->status = 0;
        }
    }
    history_.Record(wallMs, States, RoundTrips);
    publish();
}

}  // namespace lunvestra
