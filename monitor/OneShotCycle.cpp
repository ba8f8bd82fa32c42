/*
 * Runs one cycle in phases: blocking lookups on threads, then all sends, then one shared wait,
 * then SettleCycle with what was gathered. Arrays are indexed by set from 1 to SetCount, and
 * `pending` lists the echoes still out. An exception from a probe leaves only that set's run
 * without `completed`, and the other sets go on.
 */
#include "monitor/OneShotCycle.h"

#include <algorithm>
#include <vector>

#include "platform/EchoFacility.h"

namespace lunvestra {

OneShotCycle::OneShotCycle(const Resolver& resolver, Threads& threads)
    : resolver_(resolver), threads_(threads)
{
}

// The thread body. Its Lookup lives in Run's frame, which is valid because Run joins each started
// thread before going on. `completed` is set last, so it stays false when Resolve throws.
void* OneShotCycle::LookUp(void* lookup)
{
    auto& self = *static_cast<Lookup*>(lookup);
    try {
        self.resolved = self.probe->Resolve();
        self.completed = true;
    } catch (...) {
        // Nothing may leave a thread body; the set shows as an unknown outcome instead.
    }
    return nullptr;
}

void OneShotCycle::Run(const std::array<int32_t, SetCount + 1>& enabled,
                       const std::array<Ticmp*, SetCount + 1>& probes)
{
    std::array<int32_t, SetCount + 1> probed{};
    std::array<ProbeRun, SetCount + 1> runs{};
    std::array<Lookup, SetCount + 1> lookups{};
    std::array<bool, SetCount + 1> started{};
    bool anyLookup = false;
    for (int k = 1; k <= SetCount; ++k) {
        probed[k] = enabled[k] == 1 && probes[k] != nullptr ? 1 : 0;
        if (probed[k] == 1 && probes[k]->ResolveBlocks()) {
            lookups[k].probe = probes[k];
            anyLookup = true;
        }
    }
    // Runs once, before the first lookup thread starts, and is skipped when no lookup would block.
    if (anyLookup) {
        resolver_.Prepare();
    }
    for (int k = 1; k <= SetCount; ++k) {
        Lookup& lookup = lookups[k];
        if (lookup.probe != nullptr) {
            runs[k].startError =
                threads_.Start(lookup.thread, nullptr, kLookupStackSize, &LookUp, &lookup);
            // Only a thread that started may be joined; a start error also keeps the set out of
            // the sending loop below.
            started[k] = runs[k].startError == 0;
        }
    }
    // The joins order each lookup's writes to its probe before the reads below.
    for (int k = 1; k <= SetCount; ++k) {
        if (started[k]) {
            threads_.Join(lookups[k].thread);
        }
    }

    // Every echo goes out before any reply is waited for.
    struct Pending {
        int set;
        EchoChannel* channel;
    };
    std::vector<Pending> pending;
    // Each set adds at most one entry, so push_back does not have to allocate after an echo has
    // gone out.
    pending.reserve(SetCount);
    const auto finish = [&](int k, bool answered) {
        try {
            runs[k].reply = probes[k]->FinishPing(answered);
            runs[k].completed = true;
        } catch (...) {
        }
    };
    for (int k = 1; k <= SetCount; ++k) {
        if (probed[k] != 1 || runs[k].startError != 0) {
            continue;
        }
        runs[k].handed = true;
        // The lookup threw, so there is no result to send by; the run stays handed but not
        // completed.
        if (lookups[k].probe != nullptr && !lookups[k].completed) {
            continue;
        }
        try {
            // Passes on the lookup's result, since the plain StartPing would look the name up
            // again with AlwaysResolve.
            EchoChannel* channel = lookups[k].probe != nullptr
                                       ? probes[k]->StartPing(lookups[k].resolved)
                                       : probes[k]->StartPing();
            // The probe ended without an echo to wait for and holds its own status, so the run is
            // complete without a reply.
            if (channel == nullptr) {
                runs[k].completed = true;
            } else {
                pending.push_back({k, channel});
            }
        } catch (...) {
        }
    }
    // A channel without a descriptor waits by itself: one after the other, while the others'
    // replies queue on their sockets.
    std::erase_if(pending, [&](const Pending& p) {
        if (p.channel->EchoDescriptor() >= 0) {
            return false;
        }
        bool answered = false;
        try {
            answered = probes[p.set]->CollectPing() == EchoProgress::Answered;
        } catch (...) {
            return true;
        }
        finish(p.set, answered);
        return true;
    });
    EchoWait wait;
    wait.Reserve(pending.size());
    while (!pending.empty()) {
        // Rebuilt each round in the order of `pending`, because Ready(i) below must speak of
        // pending[i].
        wait.Clear();
        int64_t deadline = pending.front().channel->EchoDeadline();
        for (const Pending& p : pending) {
            wait.Add(p.channel->EchoDescriptor());
            // The earliest deadline ends the wait: with echoes due in 1 s and 3 s it returns after
            // 1 s at the latest, the first is finished and the second waits another round.
            deadline = std::min(deadline, p.channel->EchoDeadline());
        }
        // A wait that fails ends every echo still waiting without a reply, as one channel's
        // own wait would.
        const bool failed = wait.Wait(deadline) < 0;
        const int64_t now = MonotonicNs();
        size_t kept = 0;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Pending p = pending[i];
            EchoProgress progress = EchoProgress::Waiting;
            if (wait.Ready(i) && !failed) {
                try {
                    progress = probes[p.set]->CollectPing();
                } catch (...) {
                    // Leaves the entry out of the kept ones without finishing it, so its run stays
                    // not completed.
                    continue;
                }
            }
            // Comes after the collecting, so a reply already on the socket counts even when the
            // deadline has passed by now.
            if (progress == EchoProgress::Waiting && (failed || now >= p.channel->EchoDeadline())) {
                progress = EchoProgress::Over;
            }
            if (progress == EchoProgress::Waiting) {
                // Packs the waiting entries to the front. `kept` is never above i, so no unread
                // entry is overwritten: if the second of three finishes, the third moves to index
                // 1 and the size becomes 2.
                pending[kept++] = p;
            } else {
                finish(p.set, progress == EchoProgress::Answered);
            }
        }
        pending.resize(kept);
    }

    // Clears the reasons of an earlier Run on the same object.
    NotProbed = {};
    SettleCycle(probed, probes, runs, CycleOutcome{States, RoundTrips, SendErrors, NotProbed});
}

}  // namespace lunvestra
