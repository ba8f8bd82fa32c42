#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lunvestra {

// What the history store (lunvestra.db) tells of one set over a range of time: the reading side,
// shared by the History window and lunvestra-check.
//
// For the History window: ask a HistorySource for Read(k, fromMs, toMs) whenever the range or the
// set changes, and after each cycle for the latest range; it answers from the finest tier that
// holds the whole range (every cycle, else one-minute, ten-minute or one-hour buckets), so the
// figures below the plot come from `cycles` or from `buckets`, never both. Outages, gaps and
// address changes come with every answer and need no computing. Health() says whether history
// is being kept and, when not, why, in words to show as plain text. Every text here (addresses,
// reasons) comes from a file: show it as plain text, never as markup or a path. Tests give the
// window a FakeHistorySource (tests/fakes/FakeHistorySource.h) filled with exactly what it should
// draw.

// Where an answer's rows come from.
enum class HistoryTier {
    Cycles,      // every cycle
    Minute,      // one-minute buckets
    TenMinutes,  // ten-minute buckets
    Hour,        // one-hour buckets
};

// "every cycle", "1-minute", "10-minute", "1-hour".
const char* TierName(HistoryTier tier);
// The length of a tier's buckets in milliseconds; 0 for Cycles.
int64_t TierStepMs(HistoryTier tier);

// A set's address as configured and as the cycle probed it (the dotted address; empty when the
// name did not resolve).
struct SetAddress {
    std::string written;
    std::string probed;

    bool operator==(const SetAddress&) const = default;
};

// One set's outcome in one stored cycle.
struct StoredCycle {
    int64_t wallMs = 0;  // the cycle's moment: milliseconds since the epoch, as the clock said
    int32_t state = 0;   // SetState: ssUp, ssNoReply, ssUnresolved, ssOther
    uint32_t rttUs = 0;  // the round trip in microseconds; 0 without a reply
    // Until the next cycle, or less where a gap follows: the time this cycle stands for when
    // availability is weighted by time. 0 for the last cycle of a run that ended unseen.
    int64_t coveredMs = 0;
    uint32_t address = 0;  // index into HistorySlice::addresses
    // For ssNoReply: the system's error number when the request could not be sent at all (a
    // firewall's EPERM, no route), else 0. Kept with the cycles held in memory; a store that
    // does not keep it reads 0.
    int32_t sendError = 0;
};

// One set's figures over one bucket of a consolidated tier. Seconds are kept in milliseconds.
struct StoredBucket {
    int64_t startMs = 0;  // the bucket's span in wall-clock time, [startMs, endMs)
    int64_t endMs = 0;
    uint32_t probed = 0;    // cycles in which the set was probed
    uint32_t answered = 0;  // of them, those answered
    uint32_t outagesBegun = 0;
    int64_t coveredMs = 0;   // the time the probed cycles stood for
    int64_t answeredMs = 0;  // of it, the time of the answered ones
    // Round trips of the answered cycles in microseconds; meaningful only when answered > 0.
    uint32_t rttMinUs = 0;
    uint32_t rttMeanUs = 0;
    uint32_t rttMaxUs = 0;
    // Jitter: the mean absolute difference of successive round trips is jitterSumUs / jitterPairs
    // (pairs of consecutive answered cycles); meaningful only when jitterPairs > 0.
    uint64_t jitterSumUs = 0;
    uint32_t jitterPairs = 0;
};

// A run of failed cycles (no reply or unresolved) of one set. It ends at the first cycle that is
// not a failure, at a gap (monitoring stopped, the program ended, the set was disabled) or where
// the set's address changed.
struct StoredOutage {
    int64_t startMs = 0;     // the first failed cycle's moment
    int64_t endMs = 0;       // where it ended; meaningful only when !open
    bool open = false;       // still going on at the latest cycle
    int64_t durationMs = 0;  // up to its end, or up to the latest cycle while open
    uint64_t cycles = 0;     // failed cycles
    SetAddress address;      // the address it happened to
};

// Time in which the set was not monitored: the program did not run, monitoring was stopped, the
// set was disabled, or cycles were not kept. Never an outage, and never counted in availability.
struct StoredGap {
    int64_t startMs = 0;
    int64_t endMs = 0;
};

// The set's address changed at the cycle of `wallMs`: "address changed to <to.written>".
struct AddressChange {
    int64_t wallMs = 0;
    SetAddress from;
    SetAddress to;
};

// One set over [fromMs, toMs], oldest first throughout.
struct HistorySlice {
    int set = 0;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    HistoryTier tier = HistoryTier::Cycles;
    std::vector<StoredCycle> cycles;    // tier Cycles only
    std::vector<StoredBucket> buckets;  // the other tiers only; buckets with no cycle left out
    // What StoredCycle::address indexes; with buckets, the address at fromMs (the changes tell
    // the rest).
    std::vector<SetAddress> addresses;
    std::vector<StoredOutage> outages;  // those that overlap the range
    std::vector<StoredGap> gaps;        // clipped to the range
    std::vector<AddressChange> changes;
};

// Whether history is being kept. `reason` says why not, and `notice` tells of a file that was
// moved aside; both in words to show as they are.
struct StoreHealth {
    bool kept = true;
    std::string reason;  // e.g. "history is not being kept: /x/lunvestra.db: Disk full"
    std::string notice;  // e.g. "/x/lunvestra.db was not a history store; moved to ..."

    bool operator==(const StoreHealth&) const = default;
};

// The reading API the History window and the check use.
class HistorySource {
public:
    virtual ~HistorySource() = default;
    // Set k (1..60) over [fromMs, toMs] in wall-clock milliseconds. Throws Error naming the file
    // and the reason when the store cannot be read; an empty or missing store gives an empty
    // slice.
    virtual HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const = 0;
    // As Read, with `nowMs` the moment of the read, against which a run no program writes any
    // more reads as ended: for a reader on another thread than the clock the source was given.
    virtual HistorySlice ReadAt(int k, int64_t fromMs, int64_t toMs, int64_t nowMs) const
    {
        static_cast<void>(nowMs);
        return Read(k, fromMs, toMs);
    }
    virtual StoreHealth Health() const = 0;
};

// What the store's half of a staged read brought back: its slice, or why it could not be read.
struct StoreAnswer {
    HistorySlice slice;
    std::string error;  // empty: `slice` is the store's answer
};

// A history whose reads may wait on a disk (an NFS home that stalls, a USB disk spinning up, a
// store another process holds locked), read in two halves so that the thread that shows it never
// waits: Fetch, on the thread that asks, gives the store's half, which may run on any thread and
// holds its own share of everything it touches; Join, back on the asking thread, adds what memory
// holds. Until the answer is there, Held tells what memory has.
class StagedHistory : public HistorySource {
public:
    // The store's half of a read of set k over [fromMs, toMs] at the moment `nowMs`; empty when
    // the store keeps nothing now, and Join alone answers.
    virtual std::function<StoreAnswer()> Fetch(int k, int64_t fromMs, int64_t toMs,
                                               int64_t nowMs) const = 0;
    // The history over the range from the store's answer (none for a fetch that was empty)
    // and memory.
    virtual HistorySlice Join(int k, int64_t fromMs, int64_t toMs,
                              std::optional<StoreAnswer> answer) const = 0;
    // What memory holds of the range, without the store.
    virtual HistorySlice Held(int k, int64_t fromMs, int64_t toMs) const = 0;
};

}  // namespace lunvestra
