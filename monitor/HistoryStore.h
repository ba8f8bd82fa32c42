#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/HostSet.h"
#include "monitor/StoredHistory.h"
#include "platform/FileSystem.h"
#include "platform/Sqlite.h"

namespace lunvestra {

// lunvestra.db: every cycle of every probed set in a ring of kRawCycles rows (one row per cycle,
// two columns per set), and per set three rings of consolidated buckets, updated in place by
// slot, so the file stops growing once each ring has gone round once. doc/history.md describes
// the tables for people who query them.
namespace store {
inline constexpr int64_t kSchemaVersion = 1;
inline constexpr int64_t kApplicationId = 0x4C4E5653;  // "LNVS"
inline constexpr int64_t kRawCycles = 21'600;
inline constexpr int64_t kMinuteBuckets = 2 * 24 * 60;     // 2 days
inline constexpr int64_t kTenMinuteBuckets = 31 * 24 * 6;  // 31 days
inline constexpr int64_t kHourBuckets = 400 * 24;          // 400 days
inline constexpr int64_t kOutagesPerSet = 512;
inline constexpr int64_t kAddressesPerSet = 256;
inline constexpr int64_t kRuns = 10'000;
// Rows of a tier table are numbered set * (its buckets) + slot, the slot being the bucket's
// number since the epoch modulo its buckets: one set's buckets lie together, read in one sweep.

// The consolidated tiers, finest first, as the writer fills and the reader reads them.
struct TierTable {
    HistoryTier tier;
    const char* name;
    int64_t stepSeconds;
    int64_t buckets;
};
inline constexpr std::array<TierTable, 3> kTiers{{
    {HistoryTier::Minute, "minute", 60, kMinuteBuckets},
    {HistoryTier::TenMinutes, "ten_minute", 600, kTenMinuteBuckets},
    {HistoryTier::Hour, "hour", 3600, kHourBuckets},
}};

// Division and remainder rounded toward minus infinity, so times before the epoch (a clock set
// far back) fall into their own buckets and slots, never slot -1.
inline int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline int64_t Mod(int64_t a, int64_t b)
{
    const int64_t m = a % b;
    return m < 0 ? m + b : m;
}
}  // namespace store

// "lunvestra.db" in `dir` (ending with "/").
std::string HistoryPath(const std::string& dir);

// One poll cycle as the store takes it. Indexed by set number, slot 0 unused.
struct CycleRecord {
    int64_t wallMs = 0;
    int64_t steadyMs = 0;
    // The longest this cycle can stand for: the next cycle coming later than this is a gap.
    int64_t spanMs = 0;
    std::array<int32_t, SetCount + 1> states{};  // ssDisabled: not probed, not stored
    std::array<uint32_t, SetCount + 1> rttUs{};
    std::array<SetAddress, SetCount + 1> addresses{};
};

// The time a cycle may stand for before the next one counts as a gap: the interval, the longest
// echo timeout of the cycle, and room for a slow cycle or a busy machine.
int64_t CycleSpanMs(int64_t intervalMs, int64_t longestTimeoutMs);

// Opens the store at `path` for writing, or makes a new one. A file there that is not a store of
// this program's (not SQLite, truncated, damaged, another schema or a newer one, a symbolic link,
// anything but a regular file) is never written: it is moved aside to
// "<path>.bad-YYYYMMDD-HHMMSS" (its -wal file with it) and `notice` tells where. `nowWall` names
// the moved file, in local time. Throws SqliteError when the store cannot be opened or made (a
// read-only directory, a full disk, another process holding it locked), IoError when the file
// cannot be moved aside.
std::unique_ptr<SqliteDatabase> OpenStoreForWriting(FileSystem& fs, const std::string& path,
                                                    int64_t nowWall, std::string& notice);

// Writes cycles into an open store. Made once per connection: it recovers what a killed run
// left (its open outages and run closed, the buckets it had not yet written rebuilt from its
// cycles). Every call belongs in a transaction between Begin and Commit; on an exception the
// caller rolls back (Rollback) and makes a new writer over a new connection, passing the run it
// had open: that run goes on, its open outages with it, when it is still the store's newest and
// open (no other program wrote in between); else it is closed like a killed one (Resumed()).
class HistoryWriter {
public:
    explicit HistoryWriter(SqliteDatabase& db, int64_t resumeRun = 0);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void Begin();
    void Commit();
    void Rollback() noexcept;

    // Monitoring starts: cycles from here on are one run, and what lies before is a gap.
    void StartRun(int64_t wallMs);
    void Cycle(const CycleRecord& cycle);
    // Monitoring stops (or the program ends) at this moment.
    void StopRun(int64_t wallMs, int64_t steadyMs);
    // Cycles that never reached the store went by: the open outages end where last seen.
    void Missed();

    // The run cycles go into now, 0 for none yet.
    int64_t RunId() const;
    bool Resumed() const;
    // The number of the last cycle written, 0 for none.
    int64_t LastSeq() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Reads a store; opened anew for every read, read-only, so the writer and other programs go on.
class StoreReader : public HistorySource {
public:
    // `health`: what Health() says; a reader of its own reports the file as kept.
    // `wallClock`: the moment of a read, against which a run no program writes any more reads
    // as ended; the system's clock by default.
    explicit StoreReader(std::string path, std::function<StoreHealth()> health = {},
                         std::function<int64_t()> wallClock = {});

    HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const override;
    // Touches nothing but the file: safe on any thread while the reader lives.
    HistorySlice ReadAt(int k, int64_t fromMs, int64_t toMs, int64_t nowMs) const override;
    StoreHealth Health() const override;
    // False when there is no store at the path (nothing was ever kept).
    bool Exists() const;
    // The sets' captions are not in the store; the latest cycle's moment is.
    std::optional<int64_t> LatestMs() const;

private:
    std::string path_;
    std::function<StoreHealth()> health_;
    std::function<int64_t()> wallClock_;
};

}  // namespace lunvestra
