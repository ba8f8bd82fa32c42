#pragma once

#include <mutex>
#include <string>

#include "monitor/StoredHistory.h"

namespace lunvestra {

// What the History windows read: the store while it keeps history, and the cycles held in memory
// since the last Start while it does not (a full disk, a read-only directory, a store locked by
// another process), so a window always shows this run. Health() is the store's; a store that
// cannot be read says so there too.
class KeptHistory : public HistorySource {
public:
    KeptHistory(const HistorySource& store, const HistorySource& recent)
        : store_(store), recent_(recent)
    {
    }

    HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const override;
    StoreHealth Health() const override;

private:
    const HistorySource& store_;
    const HistorySource& recent_;
    mutable std::mutex mutex_;
    mutable std::string readError_;
};

}  // namespace lunvestra
