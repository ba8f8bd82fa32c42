#include "monitor/PollWorker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace lunvestra {

namespace {

// Linux keeps a nice value per thread, so this lowers only the calling worker.
void LowerOwnPriority()
{
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, self);
    if (current == -1 && errno != 0) {
        return;
    }
    // A worker that cannot be lowered still probes at the normal priority.
    ::setpriority(PRIO_PROCESS, self, current + 1);
}

}  // namespace

PollWorker::PollWorker(Ticmp& probe) : probe_(probe) {}

PollWorker::~PollWorker()
{
    if (created_ && !joined_) {
        OpenGate(true);
        Wait();
    }
}

bool PollWorker::Create(ThreadLauncher& launcher, void* stack)
{
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) {
        startError_ = rc;
        return false;
    }
    if (stack == nullptr || ::pthread_attr_setstack(&attr, stack, kStackSize) != 0) {
        ::pthread_attr_setstacksize(&attr, kStackSize);
    }
    int rc = launcher.Launch(&thread_, &attr, &PollWorker::Run, this);
    ::pthread_attr_destroy(&attr);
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
        ::pthread_join(thread_, nullptr);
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
    LowerOwnPriority();
    try {
        reply_ = probe_.Ping();
        completed_ = true;
    } catch (...) {
        // Nothing may leave a thread body; the set shows as an unknown outcome instead.
    }
}

}  // namespace lunvestra
