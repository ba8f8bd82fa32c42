#include "monitor/WorkerStacks.h"

#include <sys/mman.h>
#include <unistd.h>

namespace lunvestra {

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
    for (int k = 0; k < count_; ++k) {
        if (::mprotect(base_ + slot_ * static_cast<size_t>(k), page, PROT_NONE) != 0) {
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
