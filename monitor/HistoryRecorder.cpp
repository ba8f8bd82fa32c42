#include "monitor/HistoryRecorder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "monitor/PollCycle.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/WallClock.h"

namespace lunvestra {

namespace {

struct Item {
    enum Kind { Start, Stop, Cycle } kind = Cycle;
    bool afterMissed = false;  // cycles before this one found the queue full
    int64_t wallMs = 0;
    int64_t steadyMs = 0;
    CycleRecord cycle;
};

// Why the store cannot be written, in the words the operator reads.
std::string Describe(const std::exception& e)
{
    const auto* sqlite = dynamic_cast<const SqliteError*>(&e);
    if (sqlite == nullptr) {
        return ReasonOf(e);
    }
    const std::string text = sqlite->what();
    switch (sqlite->fault()) {
        case SqliteFault::Busy:
            return "another process holds it locked (" + text + ")";
        case SqliteFault::Full:
            return "the disk is full (" + text + ")";
        case SqliteFault::ReadOnly:
            return "it cannot be written (" + text + ")";
        case SqliteFault::CantOpen:
            return "it cannot be opened or made (" + text + ")";
        default:
            return text;
    }
}

}  // namespace

struct HistoryRecorder::Shared {
    explicit Shared(Options o)
        : options(std::move(o)), ring(std::max<size_t>(options.queueCycles, 2))
    {
        spare.reserve(kSpares);
    }

    // Written items kept for the next hand-overs. Only a disk that fell behind needs more; an
    // item is some 4 KiB (sixty sets' addresses), so a queue made whole would hold 17 MiB for
    // the two or three cycles that wait on a disk that keeps up.
    static constexpr size_t kSpares = 16;

    Options options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable idle;
    // The queue's slots; a slot holds an item only from its hand-over until it is written.
    std::vector<std::unique_ptr<Item>> ring;
    std::vector<std::unique_ptr<Item>> spare;
    size_t head = 0;
    size_t count = 0;
    bool busy = false;  // the writer holds items it has not yet given back
    bool stopping = false;
    bool finished = false;
    bool missedNext = false;
    uint64_t dropped = 0;
    std::function<void()> written;
    StoreHealth health;

    // The writer thread's own.
    std::unique_ptr<SqliteDatabase> db;
    std::unique_ptr<HistoryWriter> writer;
    bool runOpen = false;      // a run began and has not stopped, as the store was told
    bool needRestart = false;  // the connection is new while a run was open
    int64_t ownRun = 0;        // the run of runOpen, as the store numbers it
    std::string lastSaid;

    Item* Claim()
    {
        if (count == ring.size()) {
            ++dropped;
            missedNext = true;
            return nullptr;
        }
        std::unique_ptr<Item>& slot = ring[(head + count) % ring.size()];
        if (slot) {
            // Left by a writer that ended without the store.
        } else if (!spare.empty()) {
            slot = std::move(spare.back());
            spare.pop_back();
        } else {
            slot = std::make_unique<Item>();
        }
        slot->afterMissed = missedNext;
        missedNext = false;
        return slot.get();
    }

    // Under the lock: the first n items are written. Their items go back to the spares, and
    // what is beyond those into `surplus`, to be freed once the lock is let go.
    void Release(size_t n, std::vector<std::unique_ptr<Item>>& surplus)
    {
        for (size_t i = 0; i < n; ++i) {
            std::unique_ptr<Item>& slot = ring[(head + i) % ring.size()];
            if (spare.size() < kSpares) {
                spare.push_back(std::move(slot));
            } else {
                surplus.push_back(std::move(slot));
            }
        }
        head = (head + n) % ring.size();
        count -= n;
    }

    void Say(const std::string& line)
    {
        if (options.say) {
            options.say(line);
        }
    }

    // Under the lock; what is to be said, once the lock is let go (a standard error that
    // blocks must not hold up the cycles' hand-over).
    std::string Failed(const std::string& why)
    {
        health.kept = false;
        health.reason = "history is not being kept: " + options.path + ": " + why;
        if (why == lastSaid) {
            return {};
        }
        lastSaid = why;
        return health.reason;
    }

    void Open()
    {
        std::string notice;
        db = options.open(notice);
        // A connection lost while monitoring went on continues the same run.
        writer = std::make_unique<HistoryWriter>(*db, runOpen ? ownRun : 0);
        needRestart = runOpen && !writer->Resumed();
        if (!notice.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                health.notice = notice;
            }
            Say(notice);
        }
    }

    // Writes items [first, first + n) of the ring; false when the store could not take them.
    bool Write(size_t first, size_t n)
    {
        const bool runWas = runOpen;
        const bool restartWas = needRestart;
        try {
            if (!writer) {
                Open();
            }
            if (options.beforeWrite) {
                options.beforeWrite();
            }
            writer->Begin();
            for (size_t i = 0; i < n; ++i) {
                const Item& item = *ring[(first + i) % ring.size()];
                if (item.afterMissed) {
                    writer->Missed();
                }
                switch (item.kind) {
                    case Item::Start:
                        writer->StartRun(item.wallMs);
                        runOpen = true;
                        needRestart = false;
                        break;
                    case Item::Stop:
                        writer->StopRun(item.wallMs, item.steadyMs);
                        runOpen = false;
                        break;
                    case Item::Cycle:
                        // What a lost connection's recovery closed goes on as a new run.
                        if (needRestart) {
                            writer->StartRun(item.cycle.wallMs);
                            needRestart = false;
                        }
                        writer->Cycle(item.cycle);
                        break;
                }
            }
            writer->Commit();
            ownRun = runOpen ? writer->RunId() : 0;
        } catch (const std::exception& e) {
            if (writer) {
                writer->Rollback();
            }
            writer.reset();
            db.reset();
            runOpen = runWas;
            needRestart = restartWas;
            std::string line;
            {
                std::lock_guard<std::mutex> lock(mutex);
                line = Failed(Describe(e));
            }
            if (!line.empty()) {
                Say(line);
            }
            return false;
        }
        bool resumed = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            resumed = !health.kept;
            health.kept = true;
            health.reason.clear();
            lastSaid.clear();
            if (written) {
                written();
            }
        }
        if (resumed) {
            Say("history is being kept again in " + options.path);
        }
        return true;
    }

    void Run()
    {
        // Opened as the program starts, not at the first cycle: the store and the recovery of a
        // killed run are done before monitoring begins, so a Start's run and first cycles are
        // one short commit each. A store that cannot be opened now is tried again, and said, at
        // the first write.
        try {
            Open();
        } catch (const std::exception&) {
            writer.reset();
            db.reset();
        }
        std::vector<std::unique_ptr<Item>> surplus;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!surplus.empty()) {
                lock.unlock();
                surplus.clear();
                lock.lock();
            }
            wake.wait(lock, [this] { return count > 0 || stopping; });
            if (count == 0) {
                break;
            }
            // Many items in one transaction when the disk fell behind, but not so many that the
            // journal outgrows its limit.
            const size_t n = std::min<size_t>(count, 200);
            const size_t first = head;
            busy = true;
            lock.unlock();
            const bool done = Write(first, n);
            lock.lock();
            busy = false;
            if (done) {
                Release(n, surplus);
                idle.notify_all();
                continue;
            }
            idle.notify_all();
            if (stopping) {
                // Ending, and the store takes nothing: what waits is not kept.
                count = 0;
                break;
            }
            wake.wait_for(lock, std::chrono::milliseconds(options.retryMs),
                          [this] { return stopping; });
        }
        // Closed before the end is told: the last connection's close checkpoints the journal,
        // and whoever reads the file next finds it whole.
        lock.unlock();
        writer.reset();
        db.reset();
        lock.lock();
        finished = true;
        idle.notify_all();
    }
};

HistoryRecorder::HistoryRecorder(Options options)
{
    if (!options.wallClock) {
        options.wallClock = SystemWallClockMs;
    }
    if (!options.say) {
        options.say = [](const std::string& line) {
            SystemConsole().ErrorLine(SystemConsole().ProgramName() + ": " + line);
        };
    }
    if (!options.open) {
        options.open = [path = options.path, clock = options.wallClock](std::string& notice) {
            return OpenStoreForWriting(SystemFileSystem(), path, clock(), notice);
        };
    }
    shared_ = std::make_shared<Shared>(std::move(options));
    std::thread([shared = shared_] { shared->Run(); }).detach();
}

HistoryRecorder::~HistoryRecorder()
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    // The thread holds its own share of the state: left behind on a disk that hangs, it finishes
    // (or ends with the process) without touching what this object owned.
    shared_->idle.wait_for(lock, std::chrono::seconds(10), [this] { return shared_->finished; });
}

void HistoryRecorder::StartRun(int64_t wallMs)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        Item* item = shared_->Claim();
        if (item == nullptr) {
            return;
        }
        item->kind = Item::Start;
        item->wallMs = wallMs;
        ++shared_->count;
    }
    shared_->wake.notify_one();
}

void HistoryRecorder::StopRun(int64_t wallMs, int64_t steadyMs)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        Item* item = shared_->Claim();
        if (item == nullptr) {
            return;
        }
        item->kind = Item::Stop;
        item->wallMs = wallMs;
        item->steadyMs = steadyMs;
        ++shared_->count;
    }
    shared_->wake.notify_one();
}

void HistoryRecorder::Cycle(const Monitor& monitor,
                            const std::array<std::string, SetCount + 1>& written, int64_t spanMs)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        Item* item = shared_->Claim();
        if (item == nullptr) {
            return;
        }
        item->kind = Item::Cycle;
        CycleRecord& c = item->cycle;
        c.wallMs = monitor.LastCycleTime().wallMs;
        c.steadyMs = monitor.LastCycleTime().steadyMs;
        c.spanMs = spanMs;
        c.states = monitor.States;
        c.rttUs = monitor.RoundTrips;
        // Assigned into the slot's strings, whose buffers the earlier cycles left.
        for (int k = 1; k <= SetCount; ++k) {
            c.addresses[k].written = written[k];
            c.addresses[k].probed = monitor.icmp(k).HostIP;
        }
        ++shared_->count;
    }
    shared_->wake.notify_one();
}

void HistoryRecorder::Cycle(const CycleRecord& cycle)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        Item* item = shared_->Claim();
        if (item == nullptr) {
            return;
        }
        item->kind = Item::Cycle;
        item->cycle = cycle;
        ++shared_->count;
    }
    shared_->wake.notify_one();
}

StoreHealth HistoryRecorder::Health() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->health;
}

bool HistoryRecorder::Drain(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Done when nothing waits, or when what waits is held back by a store that refuses it.
    return shared_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return (shared_->count == 0 && !shared_->busy) ||
               (!shared_->busy && !shared_->health.kept) || shared_->finished;
    });
}

void HistoryRecorder::SetWritten(std::function<void()> written)
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->written = std::move(written);
}

uint64_t HistoryRecorder::Dropped() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->dropped;
}

}  // namespace lunvestra
