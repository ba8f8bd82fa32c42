#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "monitor/ICMP.h"
#include "platform/Threads.h"

namespace lunvestra {

// The worker of one enabled host set for one poll cycle. Its thread is created held at a start
// gate and probes only after Resume, at one nice step below the thread that resumed it.
class PollWorker {
public:
    // Small stacks: sixty default 8 MiB stacks make every cycle noticeably slower to start.
    static constexpr size_t kStackSize = 128 * 1024;

    PollWorker(Ticmp& probe, Threads& threads);
    // Lets a worker that was never resumed end without probing, and joins any thread left.
    ~PollWorker();
    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    // False when no thread could be created; the set is then not probed. The thread runs on
    // `stack` (kStackSize bytes) when given, else on a stack of glibc's own.
    bool Create(void* stack = nullptr);
    void Resume();
    void Wait();

    // True once the thread was created and its body ran to its end. Valid after Wait.
    bool Completed() const { return completed_; }
    // The system's error number when Create could not start the thread, else 0.
    int StartError() const { return startError_; }
    // The probe's reply record when its echo was answered, else nullptr. Valid after Wait.
    const EchoReply* Reply() const { return reply_; }

private:
    static void* Run(void* self);
    void Body();
    void OpenGate(bool cancel);

    Ticmp& probe_;
    Threads& threads_;
    Threads::Handle thread_{};
    bool created_ = false;
    bool joined_ = false;
    bool completed_ = false;
    int startError_ = 0;
    const EchoReply* reply_ = nullptr;

    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool gateOpen_ = false;
    bool cancelled_ = false;
};

}  // namespace lunvestra
