#pragma once

#include <cstddef>
#include <cstdint>

namespace lunvestra {

// Threads as the poll cycle uses them: started on a stack the caller mapped, lowered one nice
// step, joined.
class Threads {
public:
    using Body = void* (*)(void*);
    // Names a started thread until it is joined.
    using Handle = uint64_t;

    virtual ~Threads() = default;
    // Runs body(arg) on a new thread: on `stack` (`stackSize` bytes) when given and usable, else
    // on a stack of that size of the C library's own. 0, or the error number when no thread was
    // started.
    virtual int Start(Handle& thread, void* stack, size_t stackSize, Body body, void* arg) = 0;
    // Waits until the thread has ended; everything it wrote is then seen by the caller.
    virtual void Join(Handle thread) = 0;
    // One nice step below the calling thread's priority; a thread that cannot be lowered keeps
    // its own.
    virtual void LowerCallingThread() = 0;
};

Threads& SystemThreads();

}  // namespace lunvestra
