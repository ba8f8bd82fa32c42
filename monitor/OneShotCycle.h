#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/SetCount.h"
#include "monitor/ICMP.h"
#include "monitor/PollCycle.h"
#include "platform/Resolver.h"
#include "platform/Threads.h"

namespace lunvestra {

// One poll cycle on the calling thread, for a program that runs a cycle and ends: every enabled
// set's echo goes out before any reply is waited for, then one wait over all their channels
// lasts until each has its reply or its own deadline. Host names, whose lookups block, are
// looked up first, all at once, on a thread each; addresses need none. The outcomes are the
// ones the window's cycle gives for the same probes (SettleCycle).
class OneShotCycle {
public:
    // Lookup threads get stacks of this size.
    static constexpr size_t kLookupStackSize = PollWorker::kStackSize;

    explicit OneShotCycle(const Resolver& resolver = SystemResolver(),
                          Threads& threads = SystemThreads());

    // Probes set k when enabled[k] is 1 and probes[k] is given; a set without a probe is
    // disabled here. Fills the arrays below.
    void Run(const std::array<int32_t, SetCount + 1>& enabled,
             const std::array<Ticmp*, SetCount + 1>& probes);

    std::array<int32_t, SetCount + 1> States{};
    // For the sets that answered (ssUp), in microseconds; 0 for the others.
    std::array<uint32_t, SetCount + 1> RoundTrips{};
    // For the sets whose request could not be sent (ssNoReply), the system's error number.
    std::array<int32_t, SetCount + 1> SendErrors{};
    // Why a set could not be probed (no thread for its lookup, no IPv6 here); empty otherwise.
    std::array<std::string, SetCount + 1> NotProbed;

private:
    struct Lookup {
        Ticmp* probe = nullptr;
        bool resolved = false;
        bool completed = false;
        Threads::Handle thread{};
    };
    static void* LookUp(void* lookup);

    const Resolver& resolver_;
    Threads& threads_;
};

}  // namespace lunvestra
