#include "monitor/PollWorker.h"

#include "platform/Parking.h"

namespace lunvestra {

void CycleFinish::Arrive()
{
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Unpark(left_);
    }
}

void CycleFinish::Wait() const
{
    for (uint32_t left = left_.load(std::memory_order_acquire); left != 0;
         left = left_.load(std::memory_order_acquire)) {
        ParkWhile(left_, left);
    }
}

PollWorker::PollWorker(Ticmp& probe, Threads& threads) : probe_(probe), threads_(threads) {}

PollWorker::~PollWorker()
{
    if (created_) {
        ending_ = true;
        Turn();
        threads_.Join(thread_);
    }
}

bool PollWorker::Create(void* stack)
{
    const int rc = threads_.Start(thread_, stack, kStackSize, &PollWorker::Run, this);
    created_ = rc == 0;
    startError_ = rc;
    return created_;
}

void PollWorker::Hand(CycleFinish& finish)
{
    finish_ = &finish;
    Turn();
}

// The release orders what the caller wrote before (the probe's settings, the finish, the end)
// before the worker's reads after it sees the new turn.
void PollWorker::Turn()
{
    turns_.fetch_add(1, std::memory_order_release);
    Unpark(turns_);
}

void* PollWorker::Run(void* self)
{
    static_cast<PollWorker*>(self)->Body();
    return nullptr;
}

void PollWorker::Body()
{
    // A worker that cannot be lowered still probes at the normal priority.
    threads_.LowerCallingThread();
    uint32_t seen = 0;
    for (;;) {
        uint32_t turn = turns_.load(std::memory_order_acquire);
        while (turn == seen) {
            ParkWhile(turns_, seen);
            turn = turns_.load(std::memory_order_acquire);
        }
        seen = turn;
        if (ending_) {
            return;
        }
        completed_ = false;
        reply_ = nullptr;
        try {
            reply_ = probe_.Ping();
            completed_ = true;
        } catch (...) {
            // Nothing may leave a thread body; the set shows as an unknown outcome instead.
        }
        finish_->Arrive();
    }
}

}  // namespace lunvestra
