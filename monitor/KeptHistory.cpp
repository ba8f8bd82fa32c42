/*
 * Reads history from the store while that is healthy, and from the cycles in memory otherwise.
 * Fetch packs the store's half into a function for another thread, and Join takes its answer,
 * completes it from memory or falls back to memory. Read does both halves in one call. Join notes
 * the outcome of each store read under mutex_, and Health reports the last error until a read
 * succeeds.
 */
#include "monitor/KeptHistory.h"

#include <exception>
#include <utility>

namespace lunvestra {

namespace {

// Turns an exception into error text. Join takes an empty error as success, so a failure must
// leave some words.
template <class Reading>
StoreAnswer Answer(const Reading& read)
{
    StoreAnswer answer;
    try {
        answer.slice = read();
    } catch (const std::exception& e) {
        answer.error = e.what();
        // An exception with no words still tells that the read failed.
        if (answer.error.empty()) {
            answer.error = "the store could not be read";
        }
    }
    return answer;
}

}  // namespace

HistorySlice KeptHistory::Read(int k, int64_t fromMs, int64_t toMs) const
{
    if (!store_->Health().kept) {
        return Join(k, fromMs, toMs, std::nullopt);
    }
    return Join(k, fromMs, toMs, Answer([&] { return store_->Read(k, fromMs, toMs); }));
}

std::function<StoreAnswer()> KeptHistory::Fetch(int k, int64_t fromMs, int64_t toMs,
                                                int64_t nowMs) const
{
    if (!store_->Health().kept) {
        return {};
    }
    // Captures a copy of store_ and not `this`, so the function stays valid after the KeptHistory
    // is gone.
    return [store = store_, k, fromMs, toMs, nowMs] {
        return Answer([&] { return store->ReadAt(k, fromMs, toMs, nowMs); });
    };
}

HistorySlice KeptHistory::Join(int k, int64_t fromMs, int64_t toMs,
                               std::optional<StoreAnswer> answer) const
{
    if (answer && answer->error.empty()) {
        HistorySlice slice = std::move(answer->slice);
        // The store keeps no reason for a request that could not be sent; memory holds the
        // latest cycle's, which the window tells.
        if (!slice.cycles.empty()) {
            StoredCycle& last = slice.cycles.back();
            const HistorySlice held = recent_.Read(k, last.wallMs, last.wallMs);
            // Memory may no longer or not yet hold that very cycle; then the stored one stays
            // unchanged.
            if (!held.cycles.empty() && held.cycles.back().wallMs == last.wallMs) {
                last.sendError = held.cycles.back().sendError;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        readError_.clear();
        return slice;
    }
    // Without an answer the store was not asked, so the last read error stands.
    if (answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        readError_ = answer->error;
    }
    return recent_.Read(k, fromMs, toMs);
}

HistorySlice KeptHistory::Held(int k, int64_t fromMs, int64_t toMs) const
{
    return recent_.Read(k, fromMs, toMs);
}

StoreHealth KeptHistory::Health() const
{
    StoreHealth health = store_->Health();
    std::lock_guard<std::mutex> lock(mutex_);
    // A store that already reports itself as not kept keeps its own reason.
    if (health.kept && !readError_.empty()) {
        health.kept = false;
        health.reason = "history cannot be read: " + readError_;
    }
    return health;
}

}  // namespace lunvestra
