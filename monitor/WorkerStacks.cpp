#include "monitor/WorkerStacks.h"

#include <sys/mman.h>
#include <unistd.h>

namespace lunvestra {

namespace {

// MADV_GUARD_INSTALL, which this C library's headers do not name yet.
constexpr int kMadvGuardInstall = 102;

}  // namespace

WorkerStacks::WorkerStacks(int count, size_t size) : count_(count)
{
    if (!kOwnStacks) {
        return;
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_ = (size + page - 1) / page * page;
    slot_ = size_ + page;
    length_ = slot_ * static_cast<size_t>(count_);
    void* base = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
        return;
    }
    base_ = static_cast<char*>(base);
    // Guard markers (Linux 6.13 and later) cost a page-table entry; a guard made with mprotect
    // splits the mapping in two, sixty times over, which is most of a monitor's start.
    bool markers = true;
    for (int k = 0; k < count_; ++k) {
        char* guard = base_ + slot_ * static_cast<size_t>(k);
        markers = markers && ::madvise(guard, page, kMadvGuardInstall) == 0;
        if (!markers && ::mprotect(guard, page, PROT_NONE) != 0) {
            ::munmap(base_, length_);
            base_ = nullptr;
            return;
        }
    }
}

WorkerStacks::~WorkerStacks()
{
    if (base_ != nullptr) {
        ::munmap(base_, length_);
    }
}

void* WorkerStacks::Stack(int k) const
{
    if (base_ == nullptr || k < 0 || k >= count_) {
        return nullptr;
    }
    return base_ + slot_ * static_cast<size_t>(k) + (slot_ - size_);
}

}  // namespace lunvestra
