#pragma once

#include <cstddef>

#include "platform/MemoryMaps.h"

namespace lunvestra {

// Sanitizer runtimes keep large per-thread state on a thread's stack; under them the workers
// take stacks of glibc's own, sized by the runtime.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kOwnStacks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kOwnStacks = false;
#else
inline constexpr bool kOwnStacks = true;
#endif
#else
inline constexpr bool kOwnStacks = true;
#endif

// Stacks for the poll cycle's workers, mapped once and reused by every cycle. Threads that
// bring their own stack skip glibc's stack cache, whose trimming of freed stacks (madvise at
// thread exit) costs more than the sixty probes themselves. Each stack has a guard page below it.
class WorkerStacks {
public:
    WorkerStacks(int count, size_t size, MemoryMaps& maps = SystemMemoryMaps());
    ~WorkerStacks();
    WorkerStacks(const WorkerStacks&) = delete;
    WorkerStacks& operator=(const WorkerStacks&) = delete;

    // The lowest usable address of stack k (0-based), or nullptr when the mapping failed and
    // workers fall back to stacks of glibc's own.
    void* Stack(int k) const;
    size_t Size() const { return size_; }

private:
    MemoryMaps& maps_;
    int count_;
    size_t size_;
    size_t slot_ = 0;
    char* base_ = nullptr;
    size_t length_ = 0;
};

}  // namespace lunvestra
