#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace lunvestra {

// One thread for reads that may wait on a disk (the History windows' reads of the store), so that
// the thread that asks never does. Reads run one at a time, in the order asked; each asker has at
// most one read waiting, and a newer one takes its place, so a slow disk builds no queue of stale
// reads. A read, once begun, runs to its end; it hands its result on itself.
class ReadThread {
public:
    // Who asked: any number that stays the same for one asker, such as its address.
    using Asker = uintptr_t;

    // The thread starts with the first read.
    explicit ReadThread(int patienceMs = 10'000);
    // Drops the reads that wait and gives the one in flight `patienceMs` to end. A disk that does
    // not answer by then is left to the thread, which ends after it without touching this object:
    // a read holds its own share of what it uses.
    ~ReadThread();
    ReadThread(const ReadThread&) = delete;
    ReadThread& operator=(const ReadThread&) = delete;

    void Ask(Asker asker, std::function<void()> read);
    // Drops the read of `asker` that waits, if any; one in flight runs on.
    void Forget(Asker asker);

    // Reads waiting or in flight.
    size_t Pending() const;
    // Waits until no read waits or runs; false on timeout.
    bool Idle(int timeoutMs) const;
    // Whether the thread is running (it started and has not ended).
    bool Running() const;

    struct Shared;

private:
    int patienceMs_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lunvestra
