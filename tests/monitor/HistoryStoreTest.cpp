#include "monitor/HistoryStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;

constexpr int64_t kT0 = 1'797'998'400'000;  // 2026-12-23 04:00 UTC
constexpr int64_t kStep = 1000;

// Cycles by letter for the sets a test uses: U answered, N no reply, R unresolved, O other,
// '-' not probed. Cycle i is at kT0 + i * kStep.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override { Reopen(); }

    void Reopen()
    {
        writer.reset();
        db.reset();
        std::string notice;
        db = OpenStoreForWriting(SystemFileSystem(), path, kT0, notice);
        writer = std::make_unique<HistoryWriter>(*db);
    }

    // One cycle; `rtt` for the answered sets.
    void Cycle(int64_t i, const std::map<int, char>& outcomes, uint32_t rtt = 1500,
               int64_t span = 3000)
    {
        CycleRecord c;
        c.wallMs = kT0 + i * kStep;
        c.steadyMs = 5'000'000 + i * kStep;
        c.spanMs = span;
        for (int k = 1; k <= SetCount; ++k) {
            c.states[k] = ssDisabled;
            c.addresses[k] = addresses[k];
        }
        for (auto [k, letter] : outcomes) {
            c.states[k] = letter == 'U'   ? ssUp
                          : letter == 'N' ? ssNoReply
                          : letter == 'R' ? ssUnresolved
                          : letter == 'O' ? ssOther
                                          : ssDisabled;
            c.rttUs[k] = letter == 'U' ? rtt : 0;
        }
        writer->Cycle(c);
    }

    void Run(int64_t first, const std::string& letters, int k = 1)
    {
        writer->Begin();
        for (size_t i = 0; i < letters.size(); ++i) {
            Cycle(first + static_cast<int64_t>(i), {{k, letters[i]}}, 1000 + 10 * i);
        }
        writer->Commit();
    }

    void Stop(int64_t i)
    {
        writer->Begin();
        writer->StopRun(kT0 + i * kStep, 5'000'000 + i * kStep);
        writer->Commit();
    }

    HistorySlice Read(int k, int64_t from, int64_t to)
    {
        // Read while the fixture's writer is there: its run is live.
        return StoreReader(path, {}, [] { return INT64_MIN; })
            .Read(k, kT0 + from * kStep, kT0 + to * kStep);
    }

    std::string Sql(const std::string& query)
    {
        SqliteDatabase reader(path, SqliteDatabase::Mode::ReadOnly);
        return std::to_string(reader.Scalar(query, -1));
    }

    TempDir dir;
    std::string path = HistoryPath(dir.path());
    std::array<SetAddress, SetCount + 1> addresses{};
    std::unique_ptr<SqliteDatabase> db;
    std::unique_ptr<HistoryWriter> writer;
};

TEST_F(StoreFixture, EveryCycleOfAProbedSetReadsBackWithItsTimeStateRoundTripAndAddress)
{
    addresses[1] = {"db-1.example", "192.0.2.7"};
    Run(0, "UUNU");
    Stop(4);
    const HistorySlice slice = Read(1, 0, 4);
    ASSERT_EQ(slice.tier, HistoryTier::Cycles);
    ASSERT_EQ(slice.cycles.size(), 4u);
    EXPECT_EQ(slice.cycles[0].wallMs, kT0);
    EXPECT_EQ(slice.cycles[2].state, ssNoReply);
    EXPECT_EQ(slice.cycles[2].rttUs, 0u);
    EXPECT_EQ(slice.cycles[3].rttUs, 1030u);
    for (const StoredCycle& c : slice.cycles) {
        EXPECT_EQ(c.coveredMs, kStep);
        EXPECT_EQ(slice.addresses.at(c.address), addresses[1]);
    }
    EXPECT_TRUE(slice.gaps.empty());
    // A set never probed has no cycle, and its whole range is a gap.
    const HistorySlice other = Read(2, 0, 4);
    EXPECT_TRUE(other.cycles.empty());
    ASSERT_EQ(other.gaps.size(), 1u);
    EXPECT_EQ(Sql("SELECT count(*) FROM sample"), "4");
}

TEST_F(StoreFixture, OutagesEndAtTheFirstGoodCycleOrAtStopAndAreReadWithTheirLength)
{
    Run(0, "UNNRUN");
    {
        const HistorySlice open = Read(1, 0, 6);
        ASSERT_EQ(open.outages.size(), 2u);
        EXPECT_FALSE(open.outages[0].open);
        EXPECT_EQ(open.outages[0].startMs, kT0 + kStep);
        EXPECT_EQ(open.outages[0].endMs, kT0 + 4 * kStep);
        EXPECT_EQ(open.outages[0].durationMs, 3 * kStep);
        EXPECT_EQ(open.outages[0].cycles, 3u);
        EXPECT_TRUE(open.outages[1].open);
    }
    Stop(6);
    const HistorySlice stopped = Read(1, 0, 10);
    ASSERT_EQ(stopped.outages.size(), 2u);
    EXPECT_FALSE(stopped.outages[1].open);
    EXPECT_EQ(stopped.outages[1].endMs, kT0 + 6 * kStep);
    // Outside the range, no outage.
    EXPECT_TRUE(Read(1, 7, 10).outages.empty());
}

TEST_F(StoreFixture, StoppedTimeIsAGapAndNeverAnOutage)
{
    Run(0, "UUN");
    Stop(3);
    writer->Begin();
    writer->StartRun(kT0 + 100 * kStep);
    writer->Commit();
    Run(100, "NUU");
    Stop(103);
    const HistorySlice slice = Read(1, 0, 103);
    ASSERT_EQ(slice.cycles.size(), 6u);
    ASSERT_EQ(slice.gaps.size(), 1u);
    EXPECT_EQ(slice.gaps[0].startMs, kT0 + 3 * kStep);
    EXPECT_EQ(slice.gaps[0].endMs, kT0 + 100 * kStep);
    // The failure before the Stop and the one after the Start are two outages of a cycle each.
    ASSERT_EQ(slice.outages.size(), 2u);
    EXPECT_EQ(slice.outages[0].cycles, 1u);
    EXPECT_EQ(slice.outages[0].endMs, kT0 + 3 * kStep);
    EXPECT_EQ(slice.outages[1].startMs, kT0 + 100 * kStep);
}

TEST_F(StoreFixture, AnAddressChangeIsRecordedWhereItHappenedAndSplitsAnOutage)
{
    addresses[1] = {"old.example", "192.0.2.1"};
    Run(0, "UNN");
    addresses[1] = {"new.example", "192.0.2.2"};
    Run(3, "NNU");
    Stop(6);
    const HistorySlice slice = Read(1, 0, 6);
    ASSERT_EQ(slice.changes.size(), 1u);
    EXPECT_EQ(slice.changes[0].wallMs, kT0 + 3 * kStep);
    EXPECT_EQ(slice.changes[0].from.written, "old.example");
    EXPECT_EQ(slice.changes[0].to.written, "new.example");
    EXPECT_EQ(slice.addresses.at(slice.cycles[2].address).written, "old.example");
    EXPECT_EQ(slice.addresses.at(slice.cycles[3].address).written, "new.example");
    ASSERT_EQ(slice.outages.size(), 2u);
    EXPECT_EQ(slice.outages[0].address.written, "old.example");
    EXPECT_EQ(slice.outages[0].cycles, 2u);
    EXPECT_EQ(slice.outages[1].address.written, "new.example");
    EXPECT_EQ(slice.outages[1].cycles, 2u);
}

TEST_F(StoreFixture, AWriterOverAKilledRunsStoreClosesItsOutageAndRebuildsItsBuckets)
{
    // 150 cycles: the first two minutes' buckets were written, the third's only in memory.
    std::string letters(150, 'U');
    letters[140] = letters[141] = 'N';
    letters.back() = 'N';
    Run(0, letters);
    // What a kill leaves: the committed transactions, nothing of the writer's memory.
    Reopen();
    writer->Begin();
    writer->StartRun(kT0 + 1000 * kStep);
    writer->Commit();
    EXPECT_EQ(Sql("SELECT count(*) FROM run WHERE stopped_ms IS NULL"), "1");
    EXPECT_EQ(Sql("SELECT stopped_ms FROM run WHERE id=1"), std::to_string(kT0 + 149 * kStep));
    EXPECT_EQ(Sql("SELECT count(*) FROM outage WHERE end_ms IS NULL"), "0");
    EXPECT_EQ(Sql("SELECT sum(probed) FROM minute WHERE set_no=1"), "150");
    EXPECT_EQ(Sql("SELECT sum(answered) FROM hour WHERE set_no=1"), "147");
    EXPECT_EQ(Sql("SELECT sum(outages) FROM ten_minute WHERE set_no=1"), "2");
    // The last cycle's time was never seen to end.
    EXPECT_EQ(Sql("SELECT sum(covered_ms) FROM minute WHERE set_no=1"),
              std::to_string(149 * kStep));
}

TEST_F(StoreFixture, AKilledRunsOutageReadsAsEndedAtItsLastCycleOnceNoProgramWritesIt)
{
    // Set 1 fails from cycle 3 on; the writer is killed after cycle 5 (span 3000 ms), and no
    // program opens the store again.
    Run(0, "UUUNNN");
    writer.reset();
    db.reset();
    const int64_t last = kT0 + 5 * kStep;
    const auto outagesAt = [&](int64_t now) {
        return StoreReader(path, {}, [now] { return now; }).Read(1, kT0, kT0 + 10 * kStep).outages;
    };
    // Within the last cycle's span a writer may still add the next one: going on.
    std::vector<StoredOutage> read = outagesAt(last + 3000);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].open);
    // Past it, the run is no program's: the outage ended with its last stored cycle.
    read = outagesAt(last + 3001);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].open);
    EXPECT_EQ(read[0].startMs, kT0 + 3 * kStep);
    EXPECT_EQ(read[0].endMs, last);
    EXPECT_EQ(read[0].cycles, 3u);
    // The file is as the killed writer left it: a later writer still recovers it.
    EXPECT_EQ(Sql("SELECT count(*) FROM outage WHERE end_ms IS NULL"), "1");
}

TEST_F(StoreFixture, LongRangesComeFromTheFinestTierThatHoldsThemWithEveryCycleCounted)
{
    // Three days at a cycle every 5 s of set 5: two answered (2 ms, then 4 ms), one silent.
    // The ring of cycles then holds the last 30 hours.
    constexpr int64_t step = 5000;
    const int64_t cycles = 3 * 24 * 3600 / 5;
    writer->Begin();
    for (int64_t i = 0; i < cycles; ++i) {
        CycleRecord c;
        c.wallMs = kT0 + i * step;
        c.steadyMs = i * step;
        c.spanMs = 8000;
        c.states.fill(ssDisabled);
        c.states[5] = (i % 3 == 2) ? ssNoReply : ssUp;
        c.rttUs[5] = (i % 3 == 0) ? 2000 : 4000;
        writer->Cycle(c);
    }
    writer->StopRun(kT0 + cycles * step, cycles * step);
    writer->Commit();
    const int64_t end = kT0 + cycles * step;
    EXPECT_EQ(StoreReader(path).Read(5, end - 24 * 3'600'000, end).tier, HistoryTier::Cycles);
    const HistorySlice days = StoreReader(path).Read(5, kT0, end - 1);
    ASSERT_EQ(days.tier, HistoryTier::TenMinutes);
    ASSERT_EQ(days.buckets.size(), static_cast<size_t>(3 * 24 * 6));
    uint64_t probed = 0;
    uint64_t answered = 0;
    uint64_t outages = 0;
    for (const StoredBucket& b : days.buckets) {
        probed += b.probed;
        answered += b.answered;
        outages += b.outagesBegun;
        EXPECT_EQ(b.endMs - b.startMs, 600'000);
        EXPECT_EQ(b.coveredMs, int64_t{b.probed} * step);
        EXPECT_EQ(b.answeredMs, int64_t{b.answered} * step);
        EXPECT_EQ(b.rttMinUs, 2000u);
        EXPECT_EQ(b.rttMeanUs, 3000u);
        EXPECT_EQ(b.rttMaxUs, 4000u);
    }
    EXPECT_EQ(probed, static_cast<uint64_t>(cycles));
    EXPECT_EQ(answered, static_cast<uint64_t>(cycles * 2 / 3));
    EXPECT_EQ(outages, static_cast<uint64_t>(cycles / 3));
    EXPECT_TRUE(days.gaps.empty());
    // The store keeps the latest outages of each set, and not many more.
    EXPECT_GE(days.outages.size(), static_cast<size_t>(store::kOutagesPerSet));
    EXPECT_LT(days.outages.size(), static_cast<size_t>(store::kOutagesPerSet) + 64);
    EXPECT_EQ(days.outages.back().startMs, end - step);
    // Beyond the ring of cycles and within two days: minute buckets, with one pair 2 ms apart
    // in every three cycles for the jitter.
    const HistorySlice minute = StoreReader(path).Read(5, end - 36 * 3'600'000, end - 1);
    ASSERT_EQ(minute.tier, HistoryTier::Minute);
    EXPECT_EQ(minute.buckets.size(), 36u * 60);
    uint64_t pairs = 0;
    uint64_t jitter = 0;
    for (const StoredBucket& b : minute.buckets) {
        pairs += b.jitterPairs;
        jitter += b.jitterSumUs;
    }
    EXPECT_EQ(pairs, 36u * 3600 / 15);
    EXPECT_EQ(jitter, pairs * 2000);
    // A year of a store three days old: the ten-minute buckets still hold all it has.
    EXPECT_EQ(StoreReader(path).Read(5, end - 365LL * 24 * 3'600'000, end).tier,
              HistoryTier::TenMinutes);
}

TEST_F(StoreFixture, AClockSetBackKeepsTheCyclesInTheirOrderAndEveryOneCounted)
{
    // Ten cycles a second apart on the monotonic clock; the wall clock goes back an hour and a
    // half after the fifth, into a bucket of every tier that was written already.
    writer->Begin();
    for (int64_t i = 0; i < 10; ++i) {
        CycleRecord c;
        c.wallMs = kT0 + 7'200'000 + i * kStep - (i >= 5 ? 5'400'000 : 0);
        c.steadyMs = i * kStep;
        c.spanMs = 3000;
        c.states.fill(ssDisabled);
        c.states[1] = ssUp;
        c.rttUs[1] = 1000;
        writer->Cycle(c);
    }
    writer->StopRun(kT0 + 1'800'000 + 10 * kStep, 10 * kStep);
    writer->Commit();
    const HistorySlice slice = StoreReader(path).Read(1, kT0, kT0 + 8'000'000);
    ASSERT_EQ(slice.cycles.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        // In the order they ran, each standing for the second until the next.
        EXPECT_EQ(slice.cycles[i].wallMs,
                  kT0 + 7'200'000 + static_cast<int64_t>(i) * kStep - (i >= 5 ? 5'400'000 : 0));
        EXPECT_EQ(slice.cycles[i].coveredMs, kStep);
    }
    EXPECT_EQ(Sql("SELECT sum(probed) FROM minute WHERE set_no=1"), "10");
    EXPECT_EQ(Sql("SELECT sum(covered_ms) FROM hour WHERE set_no=1"), "10000");
}

// The files a store must never take for its own, each moved aside whole.
TEST(StoreFiles, WhatIsNoStoreOfOursIsMovedAsideAndANewOneBegins)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"garbage", [](const std::string& p) { test::WriteAll(p, std::string(5000, 'x')); },
         "no SQLite file"},
        {"another program's database",
         [](const std::string& p) {
             SqliteDatabase other(p, SqliteDatabase::Mode::Create);
             other.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
         },
         "not a history store of this program"},
        {"a newer format",
         [](const std::string& p) {
             std::string notice;
             OpenStoreForWriting(SystemFileSystem(), p, kT0, notice)
                 ->Exec("PRAGMA user_version=99");
         },
         "does not know (99)"},
        {"truncated",
         [](const std::string& p) {
             std::string notice;
             {
                 auto db = OpenStoreForWriting(SystemFileSystem(), p, kT0, notice);
                 db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
             }
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
         },
         "damaged"},
        {"a symbolic link",
         [](const std::string& p) {
             test::WriteAll(p + ".elsewhere", "someone's file");
             std::filesystem::create_symlink(p + ".elsewhere", p);
         },
         "is a symbolic link"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = HistoryPath(dir.path());
        c.make(path);
        const bool wasLink = std::filesystem::is_symlink(path);
        std::string before;
        if (std::filesystem::is_regular_file(path) && !wasLink) {
            before = test::ReadAll(path);
        }
        std::string notice;
        auto db = OpenStoreForWriting(SystemFileSystem(), path, kT0, notice);
        EXPECT_NE(notice.find(c.why), std::string::npos) << notice;
        const std::string moved = path + ".bad-";
        std::string aside;
        for (const std::string& name : dir.Names()) {
            if (name.rfind("lunvestra.db.bad-", 0) == 0 && name.find("-wal") == std::string::npos) {
                aside = dir / name;
            }
        }
        ASSERT_FALSE(aside.empty()) << notice;
        EXPECT_NE(notice.find(aside), std::string::npos);
        EXPECT_EQ(aside.size(), moved.size() + 15);  // YYYYMMDD-HHMMSS
        if (wasLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(aside));
            EXPECT_EQ(test::ReadAll(path + ".elsewhere"), "someone's file");
        } else if (!before.empty()) {
            EXPECT_EQ(test::ReadAll(aside), before);
        }
        // The new store takes cycles.
        HistoryWriter writer(*db);
        writer.Begin();
        CycleRecord cycle;
        cycle.states.fill(ssDisabled);
        cycle.states[1] = ssUp;
        writer.Cycle(cycle);
        writer.Commit();
        EXPECT_EQ(writer.LastSeq(), 1);
    }
}

TEST(StoreFiles, AStoreOfOursIsKeptAndItsCyclesGoOnNumbering)
{
    TempDir dir;
    const std::string path = HistoryPath(dir.path());
    for (int round = 1; round <= 2; ++round) {
        std::string notice;
        auto db = OpenStoreForWriting(SystemFileSystem(), path, kT0, notice);
        EXPECT_EQ(notice, "");
        HistoryWriter writer(*db);
        writer.Begin();
        CycleRecord cycle;
        cycle.states.fill(ssDisabled);
        writer.Cycle(cycle);
        writer.Commit();
        EXPECT_EQ(writer.LastSeq(), round);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"lunvestra.db"}));
}

TEST(StoreFiles, AReaderOfAFileThatIsNoStoreSaysSoAndNamesIt)
{
    TempDir dir;
    const std::string path = HistoryPath(dir.path());
    EXPECT_TRUE(StoreReader(path).Read(1, 0, 1000).cycles.empty());
    test::WriteAll(path, std::string(5000, 'x'));
    try {
        StoreReader(path).Read(1, 0, 1000);
        FAIL() << "read garbage";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": "), std::string::npos) << e.what();
    }
    // The reader never moves or changes what it reads.
    EXPECT_EQ(test::ReadAll(path), std::string(5000, 'x'));
}

}  // namespace
}  // namespace lunvestra
