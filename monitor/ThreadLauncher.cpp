/*
 * Forwards thread starts to pthread_create behind a replaceable interface and returns its result
 * unchanged.
 */
#include "monitor/ThreadLauncher.h"

namespace lunvestra {

namespace {

class PosixThreadLauncher : public ThreadLauncher {
public:
    int Launch(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
               void* arg) override
    {
        return ::pthread_create(thread, attr, body, arg);
    }
};

}  // namespace

ThreadLauncher& SystemThreadLauncher()
{
    // Built on first use, then shared by every caller.
    static PosixThreadLauncher launcher;
    return launcher;
}

}  // namespace lunvestra
