/*
 * Moves a function onto a freshly mapped stack with ucontext and comes back when it returns.
 * RunWithStackOfAtLeast prepares a Switch in its own frame, publishes it through the global
 * current and swaps contexts; Trampoline picks it up, stores the result there and returns into the
 * saved caller context. The mapping is released only after that return.
 */
#include "platform/MainStack.h"

#include <pthread.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define LUNVESTRA_ASAN_FIBERS 1
#endif

namespace lunvestra {

namespace {

struct Switch {
    const std::function<int()>* body = nullptr;
    int result = 0;
    ucontext_t caller{};
    ucontext_t callee{};
#ifdef LUNVESTRA_ASAN_FIBERS
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
#endif
};

// Carries the Switch into Trampoline, since makecontext can portably pass int arguments only; it
// must be set before swapcontext.
Switch* current = nullptr;

void Trampoline()
{
    Switch& s = *current;
#ifdef LUNVESTRA_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &s.callerBottom, &s.callerSize);
#endif
    try {
        s.result = (*s.body)();
    } catch (...) {
        // No frame below this one could catch the exception, so unwinding cannot reach the
        // caller's stack.
        std::terminate();
    }
#ifdef LUNVESTRA_ASAN_FIBERS
    // This stack is done with: back to the caller's for good.
    __sanitizer_start_switch_fiber(nullptr, s.callerBottom, s.callerSize);
#endif
    // Returning resumes s.caller through uc_link.
}

}  // namespace

int RunWithStackOfAtLeast(size_t size, const std::function<int()>& body, MemoryMaps& maps)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= size) {
        return body();
    }
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        pthread_attr_setstacksize(&threads, size);
        pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }

    const size_t guard = maps.PageSize();
    void* mapping = maps.MapStacks(guard + size);
    if (mapping == nullptr) {
        return body();  // the small stack may still do; nothing better is at hand
    }
    maps.ProtectNone(mapping, guard);
    // Stacks grow downwards here, so the guard sits at the low end: with 4096-byte pages the
    // usable stack starts 4096 bytes into the mapping.
    char* bottom = static_cast<char*>(mapping) + guard;

    Switch s;
    s.body = &body;
    if (getcontext(&s.callee) != 0) {
        maps.Unmap(mapping, guard + size);
        return body();
    }
    s.callee.uc_stack.ss_sp = bottom;
    s.callee.uc_stack.ss_size = size;
    s.callee.uc_link = &s.caller;
    makecontext(&s.callee, Trampoline, 0);
    // Saved and put back afterwards, so that a body may itself call this function.
    Switch* outer = current;
    current = &s;
#ifdef LUNVESTRA_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&s.fakeStack, bottom, size);
#endif
    swapcontext(&s.caller, &s.callee);
#ifdef LUNVESTRA_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(s.fakeStack, nullptr, nullptr);
#endif
    current = outer;
    maps.Unmap(mapping, guard + size);
    return s.result;
}

}  // namespace lunvestra
