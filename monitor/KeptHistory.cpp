#include "monitor/KeptHistory.h"

#include <exception>

namespace lunvestra {

HistorySlice KeptHistory::Read(int k, int64_t fromMs, int64_t toMs) const
{
    if (store_.Health().kept) {
        try {
            HistorySlice slice = store_.Read(k, fromMs, toMs);
            // The store keeps no reason for a request that could not be sent; memory holds
            // the latest cycle's, which the window tells.
            if (!slice.cycles.empty()) {
                StoredCycle& last = slice.cycles.back();
                const HistorySlice held = recent_.Read(k, last.wallMs, last.wallMs);
                if (!held.cycles.empty() && held.cycles.back().wallMs == last.wallMs) {
                    last.sendError = held.cycles.back().sendError;
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            readError_.clear();
            return slice;
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            readError_ = e.what();
        }
    }
    return recent_.Read(k, fromMs, toMs);
}

StoreHealth KeptHistory::Health() const
{
    StoreHealth health = store_.Health();
    std::lock_guard<std::mutex> lock(mutex_);
    if (health.kept && !readError_.empty()) {
        health.kept = false;
        health.reason = "history cannot be read: " + readError_;
    }
    return health;
}

}  // namespace lunvestra
