/*
 * Drives a HistoryRecorder from the test thread while its writer thread stores the cycles, and
 * checks what ends up in the SQLite file, in Health() and in the lines said. The usual path is to
 * set the options, start a run, hand cycles over, wait with Drain() and read the store through a
 * separate connection. Trouble comes in through the beforeWrite and open hooks, or from stores
 * that are really full, read-only, locked or damaged. What the hooks refer to is declared before
 * the recorder, so that it outlives it.
 */
#include "monitor/HistoryRecorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Precondition.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;

// 2026-12-23T04:00:00 UTC in milliseconds; the expected times below are offsets from it.
constexpr int64_t kT0 = 1'797'998'400'000;

// The same i gives the same record, so a test can work out again what it expects. Cycles lie 1 s
// apart but span 3 s each, so neighbours overlap and an unbroken series has no gap. Set k gets no
// reply when i + k is a multiple of seven: in cycle 2 that is set 5, in cycle 4 set 3. Slot 0
// stays ssDisabled, as sets count from 1.
CycleRecord CycleAt(int64_t i)
{
    CycleRecord c;
    c.wallMs = kT0 + i * 1000;
    c.steadyMs = i * 1000;
    c.spanMs = 3000;
    c.states.fill(ssDisabled);
    for (int k = 1; k <= SetCount; ++k) {
        c.states[k] = (i + k) % 7 == 0 ? ssNoReply : ssUp;
        c.rttUs[k] = c.states[k] == ssUp ? 1000 + k : 0;
        c.addresses[k] = {"host-" + std::to_string(k), "192.0.2." + std::to_string(k)};
    }
    return c;
}

int64_t StoredCycles(const std::string& path)
{
    // A connection of its own sees what the file holds, not what the recorder still has queued. A
    // cycle is one row however many sets it covers, so the count compares directly with the cycles
    // handed over.
    SqliteDatabase db(path, SqliteDatabase::Mode::ReadOnly);
    return db.Scalar("SELECT count(*) FROM cycle");
}

// What the recorder said, line by line, from its writer thread.
struct Said {
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        // Returns a copy made under the lock, since the writer may add a line while the test looks
        // at them.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// A disk that stops answering until the test lets it go on.
struct Stall {
    // Runs on the writer thread as beforeWrite. It counts and notifies before it waits, so
    // AwaitWriter learns that the writer has arrived, and the wait gives up the mutex, so Release
    // can get in. After Release it returns at once for each later write.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stalled) {
            ++waits;
            changed.notify_all();
            changed.wait(lock, [this] { return !stalled; });
        }
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stalled = false;
        changed.notify_all();
    }
    void AwaitWriter()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // waits never goes down, so this returns at once when the writer got here first, and no
        // wake-up can be missed.
        changed.wait(lock, [this] { return waits > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = true;
    int waits = 0;
};

TEST(HistoryRecorder, CyclesHandedOverWhileTheDiskStallsAreAllWrittenAfter)
{
    TempDir dir;
    Stall stall;
    Said said;
    HistoryRecorder::Options options;
    options.path = HistoryPath(dir.path());
    options.beforeWrite = [&] { stall.Hold(); };
    options.say = [&](const std::string& line) { said.Add(line); };
    HistoryRecorder recorder(options);
    recorder.StartRun(kT0);
    // StartRun alone brings the writer to a write, so it is already held before the first cycle is
    // handed over.
    stall.AwaitWriter();
    // The writer is held inside its write: every hand-over still returns, and the stall is on
    // when the last has.
    for (int64_t i = 0; i < 600; ++i) {
        recorder.Cycle(CycleAt(i));
    }
    // Still one: the same write has been held all along. A stall is no failure, so the health
    // stays kept.
    EXPECT_EQ(stall.waits, 1);
    EXPECT_TRUE(recorder.Health().kept);
    stall.Release();
    ASSERT_TRUE(recorder.Drain(60'000));
    EXPECT_EQ(recorder.Dropped(), 0u);
    EXPECT_EQ(StoredCycles(options.path), 600);
    EXPECT_TRUE(said.Lines().empty());
    const HistorySlice slice = StoreReader(options.path).Read(3, kT0, kT0 + 600'000);
    EXPECT_EQ(slice.cycles.size(), 600u);
}

TEST(HistoryRecorder, AFullQueueKeepsWhatItHeldAndTheRestIsAGap)
{
    TempDir dir;
    Stall stall;
    HistoryRecorder::Options options;
    options.path = HistoryPath(dir.path());
    options.queueCycles = 10;
    options.beforeWrite = [&] { stall.Hold(); };
    options.say = [](const std::string&) {};
    HistoryRecorder recorder(options);
    recorder.StartRun(kT0);
    stall.AwaitWriter();
    for (int64_t i = 0; i < 30; ++i) {
        recorder.Cycle(CycleAt(i));
    }
    // Nine of the thirty get in, one fewer than queueCycles, and 30 - 9 = 21 are dropped. The
    // newcomers are the ones turned away: cycles 0 to 8 stay, 9 to 29 are lost.
    EXPECT_EQ(recorder.Dropped(), 21u);
    stall.Release();
    // Emptying the queue first makes room, so none of the five later cycles is dropped.
    ASSERT_TRUE(recorder.Drain(60'000));
    // Cycles 30 and on come after the lost ones.
    for (int64_t i = 30; i < 35; ++i) {
        recorder.Cycle(CycleAt(i));
    }
    ASSERT_TRUE(recorder.Drain(60'000));
    EXPECT_EQ(StoredCycles(options.path), 9 + 5);
    // The range ends exactly on cycle 34, which is expected among the 14, so the end is inclusive.
    const HistorySlice slice = StoreReader(options.path).Read(1, kT0, kT0 + 34'000);
    ASSERT_EQ(slice.cycles.size(), 14u);
    // The 21 missing cycles are a gap, once the last kept one's span has passed.
    ASSERT_EQ(slice.gaps.size(), 1u);
    // Cycle 8 is the last one kept. It starts at 8 s and spans 3 s, so the gap opens at 11 s and
    // closes where cycle 30 starts.
    EXPECT_EQ(slice.gaps[0].startMs, kT0 + 8'000 + 3'000);
    EXPECT_EQ(slice.gaps[0].endMs, kT0 + 30'000);
}

// The queue's items are used again once written, also after a stall made more of them than
// it keeps: every stored cycle is the one handed over, none carries an earlier one's address,
// state or kind.
TEST(HistoryRecorder, ItemsUsedAgainCarryOnlyTheirOwnCycle)
{
    TempDir dir;
    Stall stall;
    HistoryRecorder::Options options;
    options.path = HistoryPath(dir.path());
    options.beforeWrite = [&] { stall.Hold(); };
    options.say = [](const std::string&) {};
    HistoryRecorder recorder(options);
    // The fields of set 5 change at different paces, so a leftover from another cycle shows: cycle
    // 9 has host-0 and no reply, cycle 10 has host-1 and a round trip of 2010 us.
    const auto cycleAt = [](int64_t i) {
        CycleRecord c = CycleAt(i);
        c.states[5] = i % 3 == 0 ? ssNoReply : ssUp;
        c.rttUs[5] = c.states[5] == ssUp ? static_cast<uint32_t>(2000 + i) : 0;
        c.addresses[5] = {"host-" + std::to_string(i / 10), "192.0.2." + std::to_string(i / 10)};
        return c;
    };
    recorder.StartRun(kT0);
    stall.AwaitWriter();
    for (int64_t i = 0; i < 50; ++i) {
        recorder.Cycle(cycleAt(i));
    }
    stall.Release();
    ASSERT_TRUE(recorder.Drain(60'000));
    // The stop cuts the span of cycle 49 short. That span alone would run to 52 s, but the gap
    // checked at the end starts at 49.5 s.
    recorder.StopRun(kT0 + 49'500, 49'500);
    // A second run after a pause: its items are those the first one's cycles left.
    recorder.StartRun(kT0 + 60'000);
    for (int64_t i = 60; i < 100; ++i) {
        recorder.Cycle(cycleAt(i));
        // Draining only at cycles 63, 70 and so on up to 98 lets items be used again both after
        // the queue was emptied and while others may still wait in it.
        if (i % 7 == 0) {
            ASSERT_TRUE(recorder.Drain(60'000));
        }
    }
    ASSERT_TRUE(recorder.Drain(60'000));
    EXPECT_EQ(recorder.Dropped(), 0u);

    const HistorySlice slice = StoreReader(options.path).Read(5, kT0, kT0 + 100'000);
    ASSERT_EQ(slice.cycles.size(), 90u);
    for (size_t n = 0; n < slice.cycles.size(); ++n) {
        // Cycles 50 to 59 were never made, so stored index 50 is cycle 60 and index 89 is cycle
        // 99.
        const int64_t i = n < 50 ? static_cast<int64_t>(n) : static_cast<int64_t>(n) + 10;
        const CycleRecord want = cycleAt(i);
        const StoredCycle& got = slice.cycles[n];
        EXPECT_EQ(got.wallMs, want.wallMs) << i;
        EXPECT_EQ(got.state, want.states[5]) << i;
        EXPECT_EQ(got.rttUs, want.rttUs[5]) << i;
        // The stored address is an index into the slice's address list. It has to be in range
        // before the next line uses it.
        ASSERT_LT(got.address, slice.addresses.size()) << i;
        EXPECT_EQ(slice.addresses[got.address], want.addresses[5]) << i;
    }
    // The pause between the two runs, and nothing else, is a gap.
    ASSERT_EQ(slice.gaps.size(), 1u);
    EXPECT_EQ(slice.gaps[0].startMs, kT0 + 49'500);
    EXPECT_EQ(slice.gaps[0].endMs, kT0 + 60'000);
}

TEST(HistoryRecorder, AStoreThatCannotBeWrittenIsSaidOnceAndWhatWaitedIsWrittenWhenItCan)
{
    TempDir dir;
    Said said;
    std::atomic<int> refusals{5};
    HistoryRecorder::Options options;
    options.path = HistoryPath(dir.path());
    options.retryMs = 10;
    options.say = [&](const std::string& line) { said.Add(line); };
    options.open = [&](std::string& notice) -> std::unique_ptr<SqliteDatabase> {
        // fetch_sub returns the value from before the subtraction: five calls see 5, 4, 3, 2 and 1
        // and are refused, the sixth sees 0 and opens the store. The counter is atomic because the
        // test thread polls it below while the recorder's attempts count it down.
        if (refusals.fetch_sub(1) > 0) {
            throw SqliteError(SqliteFault::Full, 13, "database or disk is full");
        }
        return OpenStoreForWriting(SystemFileSystem(), options.path, kT0, notice);
    };
    HistoryRecorder recorder(options);
    recorder.StartRun(kT0);
    recorder.Cycle(CycleAt(0));
    ASSERT_TRUE(recorder.Drain(60'000));
    for (int64_t i = 1; i < 5; ++i) {
        recorder.Cycle(CycleAt(i));
    }
    // Health() also says kept before any failure has been met, so waiting for that alone could end
    // too early. The five refusals have to be used up first.
    while (refusals.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Drained once the store took everything.
    for (int tries = 0; tries < 6000 && !recorder.Health().kept; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(recorder.Drain(60'000));
    EXPECT_TRUE(recorder.Health().kept);
    EXPECT_EQ(StoredCycles(options.path), 5);
    const std::vector<std::string> lines = said.Lines();
    // Five refusals give one line and the recovery another: a line marks a change of state, not an
    // attempt.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "history is not being kept: " + options.path +
                            ": the disk is full (database or disk is full)");
    EXPECT_EQ(lines[1], "history is being kept again in " + options.path);
}

// The recorder over real file systems the test process alone sees, in a forked child.
class RealFaults : public ::testing::Test {
protected:
    void SetUp() override { LUNVESTRA_REQUIRE_SANDBOX(); }

    // In the child: hands cycles over until Health() says `until` (kept or not), at most 20 s
    // of cycles; returns how many went in.
    static int64_t CyclesUntil(HistoryRecorder& recorder, bool kept, int64_t& i)
    {
        const int64_t first = i;
        while (recorder.Health().kept != kept) {
            // i belongs to the caller and runs on from call to call, so no cycle time is handed
            // over twice and its last value is the number of cycles handed over.
            recorder.Cycle(CycleAt(i++));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (i - first > 4000) {
                // Thrown, not asserted: a gtest failure recorded in the forked child would not
                // reach the parent's results.
                throw std::runtime_error("health never became " +
                                         std::string(kept ? "kept" : "not kept"));
            }
        }
        return i - first;
    }
};

TEST_F(RealFaults, AFullDiskStopsTheHistoryAndItResumesWhenThereIsRoomAgain)
{
    TempDir dir;
    const test::SandboxResult r = test::Sandbox::Run([&] {
        constexpr uint64_t size = 2 * 1024 * 1024;
        test::Sandbox::MountTmpfs(dir.path(), size);
        const std::string filler = dir / "filler";
        // Leaves at most 384 KiB of the 2 MiB for the store, so the disk fills up within the limit
        // of CyclesUntil. Removing the filler later gives the other 1664 KiB back.
        test::WriteAll(filler, std::string(size - 384 * 1024, 'f'));
        Said said;
        HistoryRecorder::Options options;
        options.path = HistoryPath(dir.path());
        options.retryMs = 20;
        options.say = [&](const std::string& line) { said.Add(line); };
        std::string reason;
        int64_t i = 0;
        {
            HistoryRecorder recorder(options);
            recorder.StartRun(kT0);
            CyclesUntil(recorder, false, i);
            reason = recorder.Health().reason;
            std::filesystem::remove(filler);
            CyclesUntil(recorder, true, i);
            if (!recorder.Drain(30'000)) {
                throw std::runtime_error("never drained");
            }
            if (recorder.Dropped() != 0) {
                throw std::runtime_error("cycles dropped");
            }
        }
        // The recorder has gone out of scope here, so the file and the lines said no longer change
        // while they are inspected.
        SqliteDatabase db(options.path, SqliteDatabase::Mode::ReadOnly);
        SqliteStatement check = db.Prepare("PRAGMA integrity_check");
        check.Step();
        // The child hands back a single string, so the results are stacked in lines: the reason,
        // the "ok" of the integrity check, 1 if the rows number exactly i, then what was said.
        std::string text = reason + "\n" + check.Text(0) + "\n" +
                           std::to_string(db.Scalar("SELECT count(*) FROM cycle") == i);
        for (const std::string& line : said.Lines()) {
            text += "\n" + line;
        }
        return text;
    });
    ASSERT_TRUE(r.ok) << r.error;
    const std::string path = HistoryPath(dir.path());
    const std::string full = "history is not being kept: " + path + ": the disk is full";
    // rfind at position 0 can match only at the start, where the health reason stands. The
    // expected text ends at "the disk is full" and leaves open what follows it.
    EXPECT_EQ(r.value.rfind(full, 0), 0u) << r.value;
    EXPECT_NE(r.value.find("\nok\n1\n" + full), std::string::npos) << r.value;
    EXPECT_NE(r.value.find("\nhistory is being kept again in " + path), std::string::npos)
        << r.value;
    // Said once, however many cycles found the disk full.
    size_t lines = 0;
    // Starting at 1 skips the reason at position 0, so only the lines said are counted.
    for (size_t at = r.value.find(full, 1); at != std::string::npos;
         at = r.value.find(full, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << r.value;
}

TEST_F(RealFaults, AReadOnlyDirectoryKeepsNoHistoryAndSaysWhyOnce)
{
    TempDir dir;
    const test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::RemountReadOnly(dir.path());
        Said said;
        HistoryRecorder::Options options;
        options.path = HistoryPath(dir.path());
        options.retryMs = 10;
        options.say = [&](const std::string& line) { said.Add(line); };
        HistoryRecorder recorder(options);
        recorder.StartRun(kT0);
        int64_t i = 0;
        CyclesUntil(recorder, false, i);
        // Many more cycles and retries: nothing more is said, and every hand-over returned.
        for (int n = 0; n < 50; ++n) {
            recorder.Cycle(CycleAt(i++));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::string text = recorder.Health().reason;
        for (const std::string& line : said.Lines()) {
            text += "\n" + line;
        }
        return text;
    });
    ASSERT_TRUE(r.ok) << r.error;
    const std::string reason =
        "history is not being kept: " + HistoryPath(dir.path()) + ": Read-only file system";
    // The first copy is the health reason, the second the one line said. Equality rules out a
    // further line, although cycles went on for at least 50 x 2 = 100 ms with a retry time of 10
    // ms.
    EXPECT_EQ(r.value, reason + "\n" + reason);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// Another process holds the store: the sqlite3 tool with an exclusive transaction open.
TEST_F(RealFaults, AStoreAnotherProcessHoldsLockedIsWaitedForAndNothingIsLost)
{
    LUNVESTRA_REQUIRE(std::system("command -v sqlite3 >/dev/null") == 0, "the sqlite3 tool");
    TempDir dir;
    Said said;
    HistoryRecorder::Options options;
    options.path = HistoryPath(dir.path());
    options.retryMs = 20;
    options.say = [&](const std::string& line) { said.Add(line); };
    {
        std::string notice;
        // Makes the store and closes it again, so the tool finds a meta table to insert into and
        // the recorder meets a store that already exists.
        OpenStoreForWriting(SystemFileSystem(), options.path, kT0, notice);
    }
    // The holder reads its commands from a pipe; closing it ends the transaction and the tool.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child must close its copy of the write end. While that stayed open, the tool would never
    // see the end of its input, even after the test closed its own copy.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(pipeFds[0], 0);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execlp("sqlite3", "sqlite3", options.path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // There is no COMMIT: when its input ends the tool exits and SQLite rolls the insert back,
    // which the count of 'held' rows at the end checks.
    const std::string lock = "BEGIN EXCLUSIVE; INSERT INTO meta VALUES('held', 1);\n";
    ASSERT_EQ(::write(pipeFds[1], lock.data(), lock.size()), static_cast<ssize_t>(lock.size()));
    // Held once a reader of our own finds it busy.
    for (int tries = 0;; ++tries) {
        ASSERT_LT(tries, 500) << "the sqlite3 tool never took the lock";
        // BEGIN IMMEDIATE asks for the write lock without changing anything and ROLLBACK gives it
        // back, so a probe that comes too early leaves no trace. Busy means the tool has its lock;
        // any other error is a real failure and is passed on.
        SqliteDatabase probe(options.path, SqliteDatabase::Mode::Write);
        try {
            probe.Exec("BEGIN IMMEDIATE; ROLLBACK");
        } catch (const SqliteError& e) {
            if (e.fault() == SqliteFault::Busy) {
                break;
            }
            throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int64_t i = 0;
    {
        HistoryRecorder recorder(options);
        recorder.StartRun(kT0);
        while (recorder.Health().kept) {
            recorder.Cycle(CycleAt(i++));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_LT(i, 4000) << "the lock was never met";
        }
        EXPECT_NE(recorder.Health().reason.find(": another process holds it locked ("),
                  std::string::npos)
            << recorder.Health().reason;
        ::close(pipeFds[1]);
        // Once the tool has exited its lock is gone, so from here the recovery depends only on the
        // recorder trying again.
        int status = 0;
        ::waitpid(holder, &status, 0);
        while (!recorder.Health().kept) {
            recorder.Cycle(CycleAt(i++));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // i goes on from the first loop, so 8000 bounds both loops together.
            ASSERT_LT(i, 8000) << "the store was never taken again";
        }
        ASSERT_TRUE(recorder.Drain(60'000));
        EXPECT_EQ(recorder.Dropped(), 0u);
    }
    // Every cycle handed over is there, and the holder's transaction never was.
    EXPECT_EQ(StoredCycles(options.path), i);
    SqliteDatabase db(options.path, SqliteDatabase::Mode::ReadOnly);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM meta WHERE key='held'"), 0);
    const std::vector<std::string> lines = said.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "history is being kept again in " + options.path);
}

TEST(HistoryRecorder, AFileThatIsNoStoreIsMovedAsideSaidOnceAndShownInTheHealth)
{
    TempDir dir;
    Said said;
    HistoryRecorder::Options options;
    options.path = HistoryPath(dir.path());
    options.say = [&](const std::string& line) { said.Add(line); };
    test::WriteAll(options.path, "my notes, not a database");
    {
        HistoryRecorder recorder(options);
        recorder.StartRun(kT0);
        recorder.Cycle(CycleAt(0));
        ASSERT_TRUE(recorder.Drain(60'000));
        EXPECT_TRUE(recorder.Health().kept);
        // Replacing the file is a notice and not a failure: history is kept, and the one line said
        // is the same text that Health() goes on showing.
        ASSERT_EQ(said.Lines().size(), 1u);
        EXPECT_EQ(recorder.Health().notice, said.Lines()[0]);
        EXPECT_NE(said.Lines()[0].find(options.path + " is damaged or no SQLite file"),
                  std::string::npos)
            << said.Lines()[0];
    }
    const std::vector<std::string> names = dir.Names();
    // Two files remain once the recorder is gone: a new store under the expected name, and the old
    // file under another name with its bytes unchanged.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "lunvestra.db");
    EXPECT_EQ(test::ReadAll(dir / names[1]), "my notes, not a database");
    EXPECT_EQ(StoredCycles(options.path), 1);
}

}  // namespace
}  // namespace lunvestra
