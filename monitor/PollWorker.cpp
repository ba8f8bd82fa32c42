#include "monitor/PollWorker.h"

namespace lunvestra {

PollWorker::PollWorker(Ticmp& probe, Threads& threads) : probe_(probe), threads_(threads) {}

PollWorker::~PollWorker()
{
    if (created_ && !joined_) {
        OpenGate(true);
        Wait();
    }
}

bool PollWorker::Create(void* stack)
{
    const int rc = threads_.Start(thread_, stack, kStackSize, &PollWorker::Run, this);
    created_ = rc == 0;
    startError_ = rc;
    return created_;
}

void PollWorker::Resume()
{
    if (created_) {
        OpenGate(false);
    }
}

void PollWorker::Wait()
{
    if (created_ && !joined_) {
        threads_.Join(thread_);
        joined_ = true;
    }
}

void PollWorker::OpenGate(bool cancel)
{
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        gateOpen_ = true;
        cancelled_ = cancel;
    }
    gate_.notify_one();
}

void* PollWorker::Run(void* self)
{
    static_cast<PollWorker*>(self)->Body();
    return nullptr;
}

void PollWorker::Body()
{
    {
        std::unique_lock<std::mutex> lock(gateMutex_);
        gate_.wait(lock, [this] { return gateOpen_; });
        if (cancelled_) {
            return;
        }
    }
    // A worker that cannot be lowered still probes at the normal priority.
    threads_.LowerCallingThread();
    try {
        reply_ = probe_.Ping();
        completed_ = true;
    } catch (...) {
        // Nothing may leave a thread body; the set shows as an unknown outcome instead.
    }
}

}  // namespace lunvestra
