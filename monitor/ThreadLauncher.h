#pragma once

#include <pthread.h>

namespace lunvestra {

// Starts the poll cycle's worker threads, so a test can refuse chosen ones.
class ThreadLauncher {
public:
    virtual ~ThreadLauncher() = default;
    // pthread_create: 0, or the error number when no thread was started.
    virtual int Launch(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                       void* arg) = 0;
};

ThreadLauncher& SystemThreadLauncher();

}  // namespace lunvestra
