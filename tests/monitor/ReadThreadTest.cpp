// The reader thread of the History windows and the two halves of a read of the kept history,
// on a real store. Also run under ThreadSanitizer.
#include "monitor/ReadThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/StalledHistorySource.h"
#include "monitor/History.h"
#include "monitor/HistoryStore.h"
#include "monitor/KeptHistory.h"
#include "monitor/RecentHistory.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::StalledHistorySource;
using test::TempDir;

constexpr int64_t kT0 = 1'797'998'400'000;

// What the reads did, in the order they ran, and where.
struct Log {
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Ran()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
};

// Stands for a disk that does not answer until Open().
class Gate {
public:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool WaitForOne()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Threads the process has; the first thread started may bring one of the sanitizer's own, so
// one is started and joined first.
size_t ThreadsOfThisProcess()
{
    static const bool warm = [] {
        std::thread([] {}).join();
        return true;
    }();
    static_cast<void>(warm);
    size_t n = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// The thread count comes back to `count` within ten seconds: an ended thread leaves the process
// a moment after it said it ended.
bool ThreadsComeBackTo(size_t count)
{
    for (int i = 0; i < 1000; ++i) {
        if (ThreadsOfThisProcess() == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ReadThread, ReadsRunInTurnOnAThreadOfTheirOwnAndANewerOneTakesTheWaitingOnesPlace)
{
    Log log;
    Gate disk;
    ReadThread reads;
    EXPECT_FALSE(reads.Running());
    reads.Ask(1, [&] {
        disk.Pass();
        log.Add("1: first");
    });
    ASSERT_TRUE(disk.WaitForOne());
    EXPECT_TRUE(reads.Running());
    // While the first read waits on the disk, window 1 asks twice more and window 2 once: the
    // second request of window 1 is dropped for the third, which keeps its turn before window 2.
    reads.Ask(1, [&] { log.Add("1: second"); });
    reads.Ask(2, [&] { log.Add("2: first"); });
    reads.Ask(1, [&] { log.Add("1: third"); });
    EXPECT_EQ(reads.Pending(), size_t{3});
    EXPECT_FALSE(reads.Idle(0));
    disk.Open();
    ASSERT_TRUE(reads.Idle(10'000));
    EXPECT_EQ(reads.Pending(), size_t{0});
    EXPECT_EQ(log.Ran(), (std::vector<std::string>{"1: first", "1: third", "2: first"}));
    for (const std::thread::id& id : log.Threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, log.Threads().front());
    }
}

TEST(ReadThread, AnAskerThatIsGoneLosesItsWaitingReadWhileTheOneInFlightRunsOn)
{
    Log log;
    Gate disk;
    ReadThread reads;
    auto held = std::make_shared<int>(7);
    reads.Ask(1, [&] {
        disk.Pass();
        log.Add("1: in flight");
    });
    ASSERT_TRUE(disk.WaitForOne());
    reads.Ask(1, [&, held] { log.Add("1: waiting"); });
    reads.Ask(2, [&] { log.Add("2: waiting"); });
    EXPECT_EQ(held.use_count(), 2);
    reads.Forget(1);
    // What the dropped read held is let go at once.
    EXPECT_EQ(held.use_count(), 1);
    reads.Forget(3);
    disk.Open();
    ASSERT_TRUE(reads.Idle(10'000));
    EXPECT_EQ(log.Ran(), (std::vector<std::string>{"1: in flight", "2: waiting"}));
}

TEST(ReadThread, EndingDropsWhatWaitsAndItsThreadEnds)
{
    const size_t before = ThreadsOfThisProcess();
    Log log;
    Gate disk;
    std::thread answer;
    {
        ReadThread reads;
        reads.Ask(1, [&] {
            disk.Pass();
            log.Add("1: in flight");
        });
        ASSERT_TRUE(disk.WaitForOne());
        reads.Ask(2, [&] { log.Add("2: waiting"); });
        // The disk answers while the end waits for it.
        answer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            disk.Open();
        });
    }
    answer.join();
    EXPECT_EQ(log.Ran(), std::vector<std::string>{"1: in flight"});
    EXPECT_TRUE(ThreadsComeBackTo(before)) << before << " then " << ThreadsOfThisProcess();
    // Never started, it leaves nothing to wait for.
    {
        ReadThread unused;
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST(ReadThread, AReadLeftBehindByAnEndThatCouldNotWaitFinishesOnItsOwnShare)
{
    const size_t before = ThreadsOfThisProcess();
    auto disk = std::make_shared<Gate>();
    auto log = std::make_shared<Log>();
    {
        ReadThread reads(50);
        reads.Ask(1, [disk, log] {
            disk->Pass();
            log->Add("left behind");
        });
        ASSERT_TRUE(disk->WaitForOne());
    }
    // The end gave up on the disk; the read finishes after it, on what it holds.
    disk->Open();
    EXPECT_TRUE(ThreadsComeBackTo(before)) << before << " then " << ThreadsOfThisProcess();
    EXPECT_EQ(log->Ran(), std::vector<std::string>{"left behind"});
}

// A store with set 1's cycles 0..n-1 of one run, a second apart, all answered in 1 ms.
void WriteStore(const std::string& path, int n)
{
    std::string notice;
    std::unique_ptr<SqliteDatabase> db = OpenStoreForWriting(SystemFileSystem(), path, kT0, notice);
    HistoryWriter writer(*db);
    writer.Begin();
    writer.StartRun(kT0);
    for (int i = 0; i < n; ++i) {
        CycleRecord c;
        c.wallMs = kT0 + i * 1000;
        c.steadyMs = i * 1000;
        c.spanMs = 3000;
        c.states.fill(ssDisabled);
        c.states[1] = i + 1 == n ? ssNoReply : ssUp;
        c.rttUs[1] = i + 1 == n ? 0 : 1000;
        c.addresses[1] = {"127.0.0.1", "127.0.0.1"};
        writer.Cycle(c);
    }
    writer.Commit();
}

// The cycles held in memory: the same as the store's, the last one's request refused.
void Remember(CycleHistory& history, int from, int to)
{
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rtts{};
    std::array<int32_t, SetCount + 1> errors{};
    states.fill(ssDisabled);
    for (int i = from; i < to; ++i) {
        states[1] = i + 1 == to ? ssNoReply : ssUp;
        rtts[1] = i + 1 == to ? 0 : 1000;
        errors[1] = i + 1 == to ? 1 : 0;
        history.Record({i * 1000LL, kT0 + i * 1000LL}, states, rtts, errors);
    }
}

struct Kept {
    explicit Kept(int stored)
    {
        WriteStore(path, stored);
        store = std::make_shared<StalledHistorySource>(std::make_shared<StoreReader>(
            path, [this] { return health.load() ? StoreHealth{} : NotKept(); },
            [] { return kT0 + 10'000; }));
    }
    static StoreHealth NotKept() { return {false, "history is not being kept: /x: Disk full", ""}; }

    TempDir dir;
    std::string path = HistoryPath(dir.path());
    std::atomic<bool> health{true};
    std::shared_ptr<StalledHistorySource> store;
    CycleHistory history;
    RecentHistory recent{history, [] { return kT0 + 10'000; }, [] { return int64_t{0}; }};
};

TEST(KeptHistory, TheStoresHalfRunsOnAnotherThreadWhileCyclesGoIntoMemoryAndMemoryIsJoinedAfter)
{
    // The store has a cycle more than memory had when the read began.
    Kept kept(11);
    Remember(kept.history, 0, 10);
    auto history = std::make_unique<KeptHistory>(kept.store, kept.recent);
    std::function<StoreAnswer()> fetch = history->Fetch(1, kT0, kT0 + 10'000, kT0 + 10'000);
    ASSERT_TRUE(fetch);
    StoreAnswer answer;
    std::thread reader([&] { answer = fetch(); });
    const std::thread::id readerId = reader.get_id();
    ASSERT_TRUE(kept.store->WaitBegun(1));
    // Memory moves on while the store's half waits: it touches none of it.
    const HistorySlice held = history->Held(1, kT0, kT0 + 10'000);
    EXPECT_EQ(held.cycles.size(), size_t{10});
    Remember(kept.history, 10, 11);
    kept.store->Release();
    reader.join();
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(answer.slice.cycles.size(), size_t{11});
    EXPECT_EQ(kept.store->Threads().front(), readerId);

    // Joined: the store's cycles, with the reason memory holds for the latest one.
    HistorySlice joined = history->Join(1, kT0, kT0 + 10'000, answer);
    EXPECT_EQ(joined.cycles.size(), size_t{11});
    EXPECT_EQ(joined.cycles.back().state, ssNoReply);
    EXPECT_EQ(joined.cycles.back().sendError, 1);
    EXPECT_TRUE(history->Health().kept);

    // A fetch holds its own share of the store: it may run after the history is gone.
    fetch = history->Fetch(1, kT0, kT0 + 10'000, kT0 + 10'000);
    history.reset();
    EXPECT_EQ(fetch().slice.cycles.size(), size_t{11});
}

TEST(KeptHistory, AStoreThatKeepsNothingOrCannotBeReadIsAnsweredFromMemoryAndSaysWhy)
{
    Kept kept(10);
    kept.store->Release();
    Remember(kept.history, 5, 8);
    const KeptHistory history(kept.store, kept.recent);

    // Keeping nothing: nothing to fetch, and memory answers.
    kept.health = false;
    EXPECT_FALSE(history.Fetch(1, kT0, kT0 + 10'000, kT0 + 10'000));
    EXPECT_EQ(history.Join(1, kT0, kT0 + 10'000, std::nullopt).cycles.size(), size_t{3});
    EXPECT_EQ(history.Health().reason, "history is not being kept: /x: Disk full");

    // Kept but not readable: memory, and the store's words.
    kept.health = true;
    StoreAnswer failed;
    failed.error = kept.path + ": database disk image is malformed";
    EXPECT_EQ(history.Join(1, kT0, kT0 + 10'000, failed).cycles.size(), size_t{3});
    EXPECT_FALSE(history.Health().kept);
    EXPECT_EQ(history.Health().reason,
              "history cannot be read: " + kept.path + ": database disk image is malformed");

    // Read again: the store's ten cycles, and nothing more to say.
    std::function<StoreAnswer()> fetch = history.Fetch(1, kT0, kT0 + 10'000, kT0 + 10'000);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(history.Join(1, kT0, kT0 + 10'000, fetch()).cycles.size(), size_t{10});
    EXPECT_TRUE(history.Health().kept);
    // The one-step read says the same.
    EXPECT_EQ(history.Read(1, kT0, kT0 + 10'000).cycles.size(), size_t{10});
}

}  // namespace
}  // namespace lunvestra
