#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "monitor/HistoryStore.h"
#include "monitor/HostSet.h"
#include "monitor/StoredHistory.h"
#include "platform/Sqlite.h"

namespace lunvestra {

class Monitor;

// Keeps the window's cycles in lunvestra.db without ever making a cycle wait for the disk: the
// cycle hands its outcome over into a bounded queue, and a writer thread of its own commits what
// is queued, one transaction at a time. The queue holds memory for what waits (and a few spares),
// not for its whole length. A store that cannot be written (a full disk, a read-only directory,
// another process holding it locked) leaves monitoring as it is: the reason is said once, Health()
// tells it, and the writer tries again every few seconds, writing what waited meanwhile. Only when
// the queue is full are cycles not kept; they are then a gap in the history.
class HistoryRecorder {
public:
    struct Options {
        std::string path;
        // Cycles that can wait for the disk: at one a second, over an hour.
        size_t queueCycles = 4096;
        int retryMs = 5000;
        // Where "history is not being kept ..." and its return are said, once each time.
        std::function<void(const std::string& line)> say;
        // Opens or makes the store; OpenStoreForWriting on the system's files by default.
        std::function<std::unique_ptr<SqliteDatabase>(std::string& notice)> open;
        // Runs on the writer thread before each transaction; tests stall the disk with it.
        std::function<void()> beforeWrite;
        std::function<int64_t()> wallClock;
    };

    explicit HistoryRecorder(Options options);
    // Writes what is queued and ends the writer; a disk that does not answer for long is left to
    // finish without the program.
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // Monitoring starts or stops; the time between two runs is a gap.
    void StartRun(int64_t wallMs);
    void StopRun(int64_t wallMs, int64_t steadyMs);
    // The monitor's latest cycle: its moment, states and round trips, each set's probed address
    // and, from `written`, its configured one. `spanMs`: see CycleSpanMs.
    void Cycle(const Monitor& monitor, const std::array<std::string, SetCount + 1>& written,
               int64_t spanMs);
    void Cycle(const CycleRecord& cycle);

    // Whether history is being kept, and why not; safe from any thread.
    StoreHealth Health() const;
    // Waits until everything handed over is written or could not be; false on timeout.
    bool Drain(int timeoutMs) const;
    // Cycles that found the queue full.
    uint64_t Dropped() const;
    // Runs on the writer thread after each commit, so a reader can look again; empty: nothing.
    void SetWritten(std::function<void()> written);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace lunvestra
