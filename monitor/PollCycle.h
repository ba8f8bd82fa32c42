#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "monitor/HostSet.h"
#include "monitor/ICMP.h"
#include "monitor/ThreadLauncher.h"
#include "monitor/WorkerStacks.h"

namespace lunvestra {

// The engine side of the main window's monitor: the sixty probes, the enabled flags, the
// states of the last cycle and the cycle guard. Arrays are indexed by set number 1..SetCount.
class Monitor {
public:
    explicit Monitor(EchoFacility& echo = SystemEchoFacility(),
                     const Resolver& resolver = SystemResolver());

    Ticmp& icmp(int k) { return *probes_[k]; }

    std::array<int32_t, SetCount + 1> SetEnabled{};
    std::array<int32_t, SetCount + 1> States{};
    int32_t CycleInProgress = 0;

    // One poll cycle. `enableRefresh` runs as its second step, `publish` after the workers
    // have been freed; CycleInProgress is lowered even when `publish` throws.
    // A set whose worker could not be started, or whose probe failed unexpectedly, ends the
    // cycle as ssOther; the other sets are probed as usual.
    void statshow(const std::function<void()>& enableRefresh, const std::function<void()>& publish);

    void SetThreadLauncher(ThreadLauncher& launcher) { launcher_ = &launcher; }

private:
    std::array<std::unique_ptr<Ticmp>, SetCount + 1> probes_;
    ThreadLauncher* launcher_ = &SystemThreadLauncher();
    WorkerStacks stacks_;
};

}  // namespace lunvestra
