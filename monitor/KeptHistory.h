#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "monitor/StoredHistory.h"

namespace lunvestra {

// What the History windows read: the store while it keeps history, and the cycles held in memory
// since the last Start while it does not (a full disk, a read-only directory, a store locked by
// another process), so a window always shows this run. Health() is the store's; a store that
// cannot be read says so there too.
//
// Read in halves (StagedHistory), only the store's half leaves the owner's thread: memory is
// written there by every cycle and read there only.
class KeptHistory : public StagedHistory {
public:
    // `store` is shared with the fetches in flight, which may outlive this object.
    KeptHistory(std::shared_ptr<const HistorySource> store, const HistorySource& recent)
        : store_(std::move(store)), recent_(recent)
    {
    }

    HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const override;
    StoreHealth Health() const override;

    std::function<StoreAnswer()> Fetch(int k, int64_t fromMs, int64_t toMs,
                                       int64_t nowMs) const override;
    HistorySlice Join(int k, int64_t fromMs, int64_t toMs,
                      std::optional<StoreAnswer> answer) const override;
    HistorySlice Held(int k, int64_t fromMs, int64_t toMs) const override;

private:
    std::shared_ptr<const HistorySource> store_;
    const HistorySource& recent_;
    mutable std::mutex mutex_;
    mutable std::string readError_;
};

}  // namespace lunvestra
