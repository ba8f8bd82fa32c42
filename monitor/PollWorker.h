#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "monitor/ICMP.h"
#include "platform/Threads.h"

namespace lunvestra {

// Counts the workers of one cycle down to none; the main thread waits for the last. Only the
// last worker to finish wakes it, so a cycle costs the main thread one wake-up, not one per set.
class CycleFinish {
public:
    void Expect(uint32_t workers) { left_.store(workers, std::memory_order_relaxed); }
    // A worker's last step of its cycle: everything it wrote before is seen after Wait.
    void Arrive();
    void Wait() const;

private:
    std::atomic<uint32_t> left_{0};
};

// The worker of one enabled host set while monitoring runs: a thread made once, one nice step
// below the thread that made it, parked between cycles and handed its set's probe once per
// cycle. It ends when its set is disabled or monitoring stops.
class PollWorker {
public:
    // Small stacks: sixty default 8 MiB stacks make starting a monitor noticeably slower.
    static constexpr size_t kStackSize = 128 * 1024;

    PollWorker(Ticmp& probe, Threads& threads);
    // Ends the thread (waiting for a probe it was handed) and joins it.
    ~PollWorker();
    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    // False when no thread could be made; the set is then not probed. The thread runs on
    // `stack` (kStackSize bytes) when given, else on a stack of glibc's own.
    bool Create(void* stack = nullptr);
    // The system's error number when Create could not make the thread, else 0.
    int StartError() const { return startError_; }

    // Hands the probe over for one cycle; `finish` hears when its Ping is over. Only between
    // cycles, from the thread that made the worker.
    void Hand(CycleFinish& finish);
    // True when the last cycle's Ping ran to its end. Valid once that cycle's finish is waited.
    bool Completed() const { return completed_; }
    // The probe's reply record when its echo was answered, else nullptr. Valid as Completed.
    const EchoReply* Reply() const { return reply_; }

private:
    static void* Run(void* self);
    void Body();
    void Turn();

    Ticmp& probe_;
    Threads& threads_;
    Threads::Handle thread_{};
    bool created_ = false;
    int startError_ = 0;
    bool completed_ = false;
    const EchoReply* reply_ = nullptr;

    // Goes up by one for every cycle handed over and once more to end the thread.
    std::atomic<uint32_t> turns_{0};
    bool ending_ = false;
    CycleFinish* finish_ = nullptr;
};

}  // namespace lunvestra
