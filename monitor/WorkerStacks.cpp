#include "monitor/WorkerStacks.h"

namespace lunvestra {

WorkerStacks::WorkerStacks(int count, size_t size, MemoryMaps& maps) : maps_(maps), count_(count)
{
    if (!kOwnStacks) {
        return;
    }
    const size_t page = maps_.PageSize();
    size_ = (size + page - 1) / page * page;
    slot_ = size_ + page;
    length_ = slot_ * static_cast<size_t>(count_);
    void* base = maps_.MapStacks(length_);
    if (base == nullptr) {
        return;
    }
    base_ = static_cast<char*>(base);
    // Guard markers (Linux 6.13 and later) cost a page-table entry; a guard made with mprotect
    // splits the mapping in two, sixty times over, which is most of a monitor's start.
    bool markers = true;
    for (int k = 0; k < count_; ++k) {
        char* guard = base_ + slot_ * static_cast<size_t>(k);
        markers = markers && maps_.InstallGuardMarkers(guard, page);
        if (!markers && !maps_.ProtectNone(guard, page)) {
            maps_.Unmap(base_, length_);
            base_ = nullptr;
            return;
        }
    }
}

WorkerStacks::~WorkerStacks()
{
    if (base_ != nullptr) {
        maps_.Unmap(base_, length_);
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
