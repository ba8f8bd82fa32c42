/*
 * Starts, joins and lowers threads through pthreads and the nice calls. Start hands back the new
 * thread's id as a plain integer, which Join turns back into a pthread_t. The class holds no
 * state, so one shared instance is enough.
 */
#include "platform/Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace lunvestra {

namespace {

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(Threads::Handle));

class PosixThreads : public Threads {
public:
    int Start(Handle& thread, void* stack, size_t stackSize, Body body, void* arg) override
    {
        pthread_attr_t attr;
        if (int rc = ::pthread_attr_init(&attr); rc != 0) {
            return rc;
        }
        // A stack that pthreads refuses, such as one below its minimum size, falls back to one the
        // library allocates.
        if (stack == nullptr || ::pthread_attr_setstack(&attr, stack, stackSize) != 0) {
            ::pthread_attr_setstacksize(&attr, stackSize);
        }
        pthread_t id{};
        const int rc = ::pthread_create(&id, &attr, body, arg);
        ::pthread_attr_destroy(&attr);
        if (rc == 0) {
            thread = static_cast<Handle>(id);
        }
        return rc;
    }

    void Join(Handle thread) override { ::pthread_join(static_cast<pthread_t>(thread), nullptr); }

    // Linux keeps a nice value per thread, so this lowers only the calling thread.
    void LowerCallingThread() override
    {
        const id_t self = static_cast<id_t>(::gettid());
        // -1 is also a valid nice value, so only errno tells it from a failure: a thread at -1
        // goes on to 0.
        errno = 0;
        int current = ::getpriority(PRIO_PROCESS, self);
        if (current == -1 && errno != 0) {
            return;
        }
        ::setpriority(PRIO_PROCESS, self, current + 1);
    }
};

}  // namespace

Threads& SystemThreads()
{
    static PosixThreads threads;
    return threads;
}

}  // namespace lunvestra
