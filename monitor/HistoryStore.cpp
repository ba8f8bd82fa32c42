#include "monitor/HistoryStore.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "monitor/History.h"

namespace lunvestra {

namespace {

using namespace store;

std::string CycleColumns()
{
    std::string columns;
    for (int k = 1; k <= SetCount; ++k) {
        columns +=
            ", state_" + std::to_string(k) + " INTEGER, rtt_us_" + std::to_string(k) + " INTEGER";
    }
    return columns;
}

std::string SampleView()
{
    std::string view = "CREATE VIEW sample AS ";
    for (int k = 1; k <= SetCount; ++k) {
        const std::string n = std::to_string(k);
        view += (k > 1 ? " UNION ALL " : "") + std::string("SELECT seq, time_ms, run, ") + n +
                " AS set_no, state_" + n + " AS state, rtt_us_" + n +
                " AS rtt_us FROM cycle WHERE state_" + n + " IS NOT NULL";
    }
    return view + ";";
}

std::string Schema()
{
    std::string sql =
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
        "CREATE TABLE run(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL, stopped_ms "
        "INTEGER);"
        "CREATE TABLE cycle(slot INTEGER PRIMARY KEY, seq INTEGER NOT NULL, time_ms INTEGER NOT "
        "NULL, steady_ms INTEGER NOT NULL, run INTEGER NOT NULL, span_ms INTEGER NOT NULL" +
        CycleColumns() +
        ");"
        "CREATE INDEX cycle_time ON cycle(time_ms);"
        "CREATE INDEX cycle_seq ON cycle(seq);"
        "CREATE TABLE address(id INTEGER PRIMARY KEY, set_no INTEGER NOT NULL, seq INTEGER NOT "
        "NULL, time_ms INTEGER NOT NULL, address TEXT NOT NULL, probed TEXT NOT NULL);"
        "CREATE INDEX address_set ON address(set_no, id);"
        "CREATE TABLE outage(id INTEGER PRIMARY KEY, set_no INTEGER NOT NULL, start_ms INTEGER "
        "NOT NULL, end_ms INTEGER, duration_ms INTEGER NOT NULL, cycles INTEGER NOT NULL, "
        "address_id INTEGER NOT NULL);"
        "CREATE INDEX outage_set ON outage(set_no, id);";
    // The set is in the row's number, not in a column of its own: a million rows are two
    // megabytes smaller. The views name it.
    for (const TierTable& t : kTiers) {
        sql += std::string("CREATE TABLE ") + t.name +
               "_ring(id INTEGER PRIMARY KEY, start INTEGER NOT NULL, probed INTEGER NOT NULL, "
               "answered INTEGER NOT NULL, outages INTEGER NOT NULL, covered_ms INTEGER NOT NULL, "
               "answered_ms INTEGER NOT NULL, rtt_min_us INTEGER, rtt_mean_us INTEGER, rtt_max_us "
               "INTEGER, jitter_sum_us INTEGER NOT NULL, jitter_pairs INTEGER NOT NULL);"
               "CREATE VIEW " +
               t.name + " AS SELECT id / " + std::to_string(t.buckets) +
               " AS set_no, start, probed, answered, outages, covered_ms, answered_ms, rtt_min_us, "
               "rtt_mean_us, rtt_max_us, jitter_sum_us, jitter_pairs FROM " +
               t.name + "_ring;";
    }
    return sql + SampleView();
}

// "20270103-081500" of a wall-clock moment in local time.
std::string StampText(int64_t wallMs)
{
    const std::time_t t = static_cast<std::time_t>(FloorDiv(wallMs, 1000));
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Why an open file is no store of ours; empty when it is one this version reads.
std::string WhyNotOurs(SqliteDatabase& db)
{
    const int64_t application = db.Scalar("PRAGMA application_id");
    const int64_t version = db.Scalar("PRAGMA user_version");
    const int64_t tables = db.Scalar("SELECT count(*) FROM sqlite_schema");
    if (application == 0 && version == 0 && tables == 0) {
        return {};  // empty: a new store is made in it
    }
    if (application != kApplicationId) {
        return "is not a history store of this program";
    }
    if (version > kSchemaVersion || version < 1) {
        return "is of a history format this version does not know (" + std::to_string(version) +
               ")";
    }
    SqliteStatement check = db.Prepare("PRAGMA quick_check");
    std::string verdict = check.Step() ? check.Text(0) : std::string("no answer");
    check.Reset();
    if (verdict != "ok") {
        return "is damaged (" + verdict.substr(0, 120) + ")";
    }
    return {};
}

std::unique_ptr<SqliteDatabase> Connect(const std::string& path)
{
    auto db = std::make_unique<SqliteDatabase>(path, SqliteDatabase::Mode::Write);
    db->SetBusyTimeout(200);
    // The writer's pages stay in the operating system's cache anyway: a cache of 1 MiB instead
    // of SQLite's 2 writes a month of cycles as fast, and the program that runs for weeks keeps
    // the other MiB. At 512 KiB the writing was a third slower. Set before the check of an
    // existing store, which reads every page: a cache made smaller after it leaves the pages
    // it freed in the writer thread's heap.
    db->Exec("PRAGMA cache_size=-1024");
    return db;
}

bool IsBadFileFault(const SqliteError& e)
{
    return e.fault() == SqliteFault::NotADatabase;
}

void MoveAside(FileSystem& fs, const std::string& path, int64_t nowWall, std::string& target)
{
    const std::string base = path + ".bad-" + StampText(nowWall);
    for (int n = 1;; ++n) {
        target = n == 1 ? base : base + "-" + std::to_string(n);
        if (fs.Inspect(target).type != Entry::Missing ||
            fs.Inspect(target + "-wal").type != Entry::Missing) {
            continue;
        }
        try {
            fs.RenameNoReplace(path, target);
        } catch (const IoError& e) {
            if (e.errnum() == EEXIST && n < 100) {
                continue;
            }
            throw;
        }
        break;
    }
    // The journal belongs to the file moved; left here, it would be replayed into the new one.
    if (fs.Inspect(path + "-wal").type != Entry::Missing) {
        fs.RenameNoReplace(path + "-wal", target + "-wal");
    }
    if (fs.Inspect(path + "-shm").type != Entry::Missing) {
        fs.Remove(path + "-shm");
    }
}

}  // namespace

std::string HistoryPath(const std::string& dir)
{
    return dir + "lunvestra.db";
}

int64_t CycleSpanMs(int64_t intervalMs, int64_t longestTimeoutMs)
{
    const int64_t work = std::max<int64_t>(intervalMs, 0) + std::max<int64_t>(longestTimeoutMs, 0);
    return work + std::max<int64_t>(2000, work / 2);
}

std::unique_ptr<SqliteDatabase> OpenStoreForWriting(FileSystem& fs, const std::string& path,
                                                    int64_t nowWall, std::string& notice)
{
    notice.clear();
    std::string why;
    const Entry entry = fs.Inspect(path);
    if (entry.type == Entry::Link) {
        why = "is a symbolic link";
    } else if (entry.type != Entry::Missing && entry.type != Entry::Regular) {
        why = "is not a regular file";
    }
    // A journal or index that is a link would have the library write through it.
    for (const char* suffix : {"-wal", "-shm"}) {
        const Entry side = fs.Inspect(path + suffix);
        if (why.empty() && side.type != Entry::Missing && side.type != Entry::Regular) {
            why = std::string("has a ") + suffix + " file that is not a regular file";
        }
    }
    std::unique_ptr<SqliteDatabase> db;
    if (why.empty() && entry.type == Entry::Regular) {
        try {
            db = Connect(path);
            why = WhyNotOurs(*db);
        } catch (const SqliteError& e) {
            if (!IsBadFileFault(e)) {
                throw;
            }
            why = std::string("is damaged or no SQLite file (") + e.what() + ")";
        }
    }
    if (!why.empty()) {
        db.reset();
        std::string target;
        MoveAside(fs, path, nowWall, target);
        notice = path + " " + why + "; moved it to " + target + " and began a new history";
    }
    if (!db) {
        // Made here first, so that a directory that takes no file says why in the system's words
        // (the library would report only the last of its attempts).
        if (fs.Inspect(path).type == Entry::Missing) {
            fs.Create(path)->Close();
        }
        db = Connect(path);
    }
    // A file a killed run left empty, or a new one, gets the schema; WAL makes each commit one
    // append, readable by the check while this program writes.
    if (db->Scalar("PRAGMA journal_mode=WAL") == 0) {
        // The pragma answers with text; Scalar reads "wal" as 0, which is what is wanted. An
        // error (a lock held elsewhere) has thrown already.
    }
    db->Exec("PRAGMA synchronous=NORMAL");
    // The journal is copied into the file every megabyte or so and cut back to 2 MiB after, so
    // the two together stay within the store's budget.
    db->Exec("PRAGMA wal_autocheckpoint=256; PRAGMA journal_size_limit=2097152");
    // Looked at inside the write transaction: two openers of a new file make the schema once.
    db->Exec("BEGIN IMMEDIATE");
    try {
        if (db->Scalar("SELECT count(*) FROM sqlite_schema") == 0) {
            db->Exec(Schema() + "PRAGMA application_id=" + std::to_string(kApplicationId) +
                     ";PRAGMA user_version=" + std::to_string(kSchemaVersion) +
                     ";INSERT INTO meta VALUES('created_ms'," + std::to_string(nowWall) +
                     ");INSERT INTO meta VALUES('tiers_seq',0)");
        }
        db->Exec("COMMIT");
    } catch (...) {
        try {
            db->Exec("ROLLBACK");
        } catch (const std::exception&) {
            // The library rolled it back itself.
        }
        throw;
    }
    return db;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Rows of a per-set ring (outages, addresses) beyond its size are deleted once in so many.
constexpr int kTrimEvery = 32;

struct Bucket {
    int64_t start = -1;  // seconds since the epoch; -1: none held
    int64_t probed = 0;
    int64_t answered = 0;
    int64_t outages = 0;
    int64_t coveredMs = 0;
    int64_t answeredMs = 0;
    int64_t rttMin = 0;
    int64_t rttMax = 0;
    int64_t rttSum = 0;
    int64_t jitterSum = 0;
    int64_t jitterPairs = 0;
    bool dirty = false;
};

struct Track {
    bool hasAddress = false;
    SetAddress address;
    int64_t addressId = 0;  // its row in the address table
    int64_t outageId = 0;   // the open outage's row, 0 for none
    int64_t outageStartSteady = 0;
    int64_t outageCycles = 0;
    int outagesSinceTrim = 0;
    int addressesSinceTrim = 0;
    // Of the last cycle worked into the buckets, for the next one's jitter and outage count.
    bool prevFailed = false;
    bool prevAnswered = false;
    uint32_t prevRtt = 0;
};

struct Pending {
    int64_t seq = 0;
    int64_t run = 0;
    int64_t wallMs = 0;
    int64_t steadyMs = 0;
    int64_t spanMs = 0;
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rttUs{};
};

}  // namespace

struct HistoryWriter::State {
    explicit State(SqliteDatabase& database) : db(database) {}

    SqliteDatabase& db;
    std::optional<SqliteStatement> insertCycle;
    std::optional<SqliteStatement> insertAddress;
    std::optional<SqliteStatement> trimAddress;
    std::optional<SqliteStatement> insertOutage;
    std::optional<SqliteStatement> updateOutage;
    std::optional<SqliteStatement> closeOutage;
    std::optional<SqliteStatement> trimOutage;
    std::array<std::optional<SqliteStatement>, 3> loadBucket;
    std::array<std::optional<SqliteStatement>, 3> saveBucket;
    std::optional<SqliteStatement> saveTiersSeq;

    int64_t lastSeq = 0;
    int64_t run = 0;
    // The run this writer's program has open, to go on with over a new connection; 0: none.
    int64_t resume = 0;
    bool resumed = false;
    int64_t finalizedSeq = 0;
    std::optional<Pending> pending;
    std::array<Track, SetCount + 1> tracks{};
    std::array<std::array<Bucket, SetCount + 1>, 3> buckets{};
    bool evicted = false;

    void Prepare()
    {
        std::string insert = "INSERT OR REPLACE INTO cycle VALUES(?,?,?,?,?,?";
        for (int k = 1; k <= SetCount; ++k) {
            insert += ",?,?";
        }
        insertCycle.emplace(db.Prepare(insert + ")"));
        insertAddress.emplace(db.Prepare(
            "INSERT INTO address(set_no, seq, time_ms, address, probed) VALUES(?,?,?,?,?)"));
        trimAddress.emplace(
            db.Prepare("DELETE FROM address WHERE set_no=?1 AND id <= (SELECT id FROM address "
                       "WHERE set_no=?1 ORDER BY id DESC LIMIT 1 OFFSET " +
                       std::to_string(kAddressesPerSet) +
                       ") AND id NOT IN (SELECT address_id FROM outage WHERE set_no=?1)"));
        insertOutage.emplace(
            db.Prepare("INSERT INTO outage(set_no, start_ms, end_ms, duration_ms, cycles, "
                       "address_id) VALUES(?,?,NULL,0,1,?)"));
        updateOutage.emplace(db.Prepare("UPDATE outage SET duration_ms=?, cycles=? WHERE id=?"));
        closeOutage.emplace(
            db.Prepare("UPDATE outage SET end_ms=?, duration_ms=?, cycles=? WHERE id=?"));
        trimOutage.emplace(
            db.Prepare("DELETE FROM outage WHERE set_no=?1 AND id <= (SELECT id FROM outage "
                       "WHERE set_no=?1 ORDER BY id DESC LIMIT 1 OFFSET " +
                       std::to_string(kOutagesPerSet) + ")"));
        for (size_t t = 0; t < kTiers.size(); ++t) {
            const std::string name = kTiers[t].name;
            loadBucket[t].emplace(db.Prepare(
                "SELECT probed, answered, outages, covered_ms, answered_ms, "
                "rtt_min_us, rtt_mean_us, rtt_max_us, jitter_sum_us, jitter_pairs FROM " +
                name + "_ring WHERE id=? AND start=?"));
            saveBucket[t].emplace(db.Prepare("INSERT OR REPLACE INTO " + name +
                                             "_ring VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"));
        }
        saveTiersSeq.emplace(db.Prepare("UPDATE meta SET value=? WHERE key='tiers_seq'"));
    }

    // ---- buckets

    int64_t RowId(size_t t, int k, int64_t start) const
    {
        const int64_t slot = Mod(FloorDiv(start, kTiers[t].stepSeconds), kTiers[t].buckets);
        return k * kTiers[t].buckets + slot;
    }

    void Save(size_t t, int k, Bucket& b)
    {
        SqliteStatement& s = *saveBucket[t];
        s.Bind(1, RowId(t, k, b.start)).Bind(2, b.start).Bind(3, b.probed);
        s.Bind(4, b.answered).Bind(5, b.outages).Bind(6, b.coveredMs).Bind(7, b.answeredMs);
        if (b.answered > 0) {
            s.Bind(8, b.rttMin)
                .Bind(9, (b.rttSum + b.answered / 2) / b.answered)
                .Bind(10, b.rttMax);
        } else {
            s.BindNull(8).BindNull(9).BindNull(10);
        }
        s.Bind(11, b.jitterSum).Bind(12, b.jitterPairs);
        s.Run();
        b.dirty = false;
    }

    Bucket& Open(size_t t, int k, int64_t wallMs)
    {
        const int64_t step = kTiers[t].stepSeconds;
        const int64_t start = FloorDiv(FloorDiv(wallMs, 1000), step) * step;
        Bucket& b = buckets[t][k];
        if (b.start == start) {
            return b;
        }
        if (b.dirty) {
            Save(t, k, b);
            evicted = true;
        }
        b = Bucket{};
        b.start = start;
        SqliteStatement& load = *loadBucket[t];
        load.Bind(1, RowId(t, k, start)).Bind(2, start);
        if (load.Step()) {
            b.probed = load.Int(0);
            b.answered = load.Int(1);
            b.outages = load.Int(2);
            b.coveredMs = load.Int(3);
            b.answeredMs = load.Int(4);
            b.rttMin = load.Int(5);
            b.rttSum = load.Int(6) * b.answered;
            b.rttMax = load.Int(7);
            b.jitterSum = load.Int(8);
            b.jitterPairs = load.Int(9);
        }
        load.Reset();
        return b;
    }

    void FlushTiers()
    {
        for (size_t t = 0; t < kTiers.size(); ++t) {
            for (int k = 1; k <= SetCount; ++k) {
                if (buckets[t][k].dirty) {
                    Save(t, k, buckets[t][k]);
                }
            }
        }
        saveTiersSeq->Bind(1, finalizedSeq).Run();
        evicted = false;
    }

    // Works a cycle into the buckets, now that the time it stands for is known.
    void Finalize(const Pending& p, int64_t coveredMs)
    {
        for (int k = 1; k <= SetCount; ++k) {
            Track& track = tracks[k];
            const int32_t state = p.states[k];
            if (state == ssDisabled) {
                track.prevFailed = track.prevAnswered = false;
                continue;
            }
            const bool failed = IsFailure(state);
            const bool answered = state == ssUp;
            const int64_t rtt = p.rttUs[k];
            for (size_t t = 0; t < kTiers.size(); ++t) {
                Bucket& b = Open(t, k, p.wallMs);
                ++b.probed;
                b.coveredMs += coveredMs;
                if (answered) {
                    b.rttMin = b.answered == 0 ? rtt : std::min(b.rttMin, rtt);
                    b.rttMax = b.answered == 0 ? rtt : std::max(b.rttMax, rtt);
                    ++b.answered;
                    b.answeredMs += coveredMs;
                    b.rttSum += rtt;
                    if (track.prevAnswered) {
                        b.jitterSum +=
                            rtt > track.prevRtt ? rtt - track.prevRtt : track.prevRtt - rtt;
                        ++b.jitterPairs;
                    }
                }
                if (failed && !track.prevFailed) {
                    ++b.outages;
                }
                b.dirty = true;
            }
            track.prevFailed = failed;
            track.prevAnswered = answered;
            track.prevRtt = static_cast<uint32_t>(rtt);
        }
        finalizedSeq = p.seq;
        if (evicted) {
            FlushTiers();
        }
    }

    void ForgetContext()
    {
        for (Track& track : tracks) {
            track.prevFailed = track.prevAnswered = false;
        }
    }

    // The pending cycle stands for the time up to `steadyMs` (a cycle of the same run, or the
    // run's end), at most its span.
    void FinalizePending(std::optional<int64_t> steadyMs)
    {
        if (!pending) {
            return;
        }
        int64_t covered = 0;
        if (steadyMs) {
            covered = std::clamp<int64_t>(*steadyMs - pending->steadyMs, 0, pending->spanMs);
        }
        const Pending p = *pending;
        pending.reset();
        Finalize(p, covered);
        if (covered < (steadyMs ? *steadyMs - p.steadyMs : 1)) {
            ForgetContext();
        }
    }

    // ---- outages

    void CloseOutage(int k, int64_t endWall, int64_t endSteady)
    {
        Track& track = tracks[k];
        if (track.outageId == 0) {
            return;
        }
        closeOutage->Bind(1, endWall)
            .Bind(2, std::max<int64_t>(0, endSteady - track.outageStartSteady))
            .Bind(3, track.outageCycles)
            .Bind(4, track.outageId)
            .Run();
        track.outageId = 0;
    }

    // Outages whose end was not seen end with their last failed cycle.
    void CloseOutagesAsSeen()
    {
        for (int k = 1; k <= SetCount; ++k) {
            Track& track = tracks[k];
            if (track.outageId != 0) {
                db.Exec("UPDATE outage SET end_ms = start_ms + duration_ms WHERE id = " +
                        std::to_string(track.outageId));
                track.outageId = 0;
            }
        }
    }

    void CloseAllOutages(int64_t endWall, int64_t endSteady)
    {
        for (int k = 1; k <= SetCount; ++k) {
            CloseOutage(k, endWall, endSteady);
        }
    }

    void Outage(int k, const CycleRecord& c)
    {
        Track& track = tracks[k];
        if (!IsFailure(c.states[k])) {
            CloseOutage(k, c.wallMs, c.steadyMs);
            return;
        }
        if (track.outageId != 0) {
            ++track.outageCycles;
            updateOutage->Bind(1, std::max<int64_t>(0, c.steadyMs - track.outageStartSteady))
                .Bind(2, track.outageCycles)
                .Bind(3, track.outageId)
                .Run();
            return;
        }
        insertOutage->Bind(1, k).Bind(2, c.wallMs).Bind(3, track.addressId).Run();
        track.outageId = db.LastInsertRowId();
        track.outageStartSteady = c.steadyMs;
        track.outageCycles = 1;
        // Trimmed now and then: the ring holds a few more than its size between two trims.
        if (++track.outagesSinceTrim >= kTrimEvery) {
            track.outagesSinceTrim = 0;
            trimOutage->Bind(1, k).Run();
        }
    }

    void Address(int k, const CycleRecord& c, int64_t seq)
    {
        Track& track = tracks[k];
        const SetAddress& address = c.addresses[k];
        if (track.hasAddress && track.address == address) {
            return;
        }
        // Two hosts' failures are two outages.
        if (track.hasAddress && track.address.written != address.written) {
            CloseOutage(k, c.wallMs, c.steadyMs);
        }
        insertAddress->Bind(1, k)
            .Bind(2, seq)
            .Bind(3, c.wallMs)
            .BindText(4, address.written)
            .BindText(5, address.probed)
            .Run();
        track.addressId = db.LastInsertRowId();
        if (++track.addressesSinceTrim >= kTrimEvery) {
            track.addressesSinceTrim = 0;
            trimAddress->Bind(1, k).Run();
        }
        track.address = address;
        track.hasAddress = true;
    }

    // ---- recovery

    void Recover()
    {
        lastSeq = db.Scalar("SELECT max(seq) FROM cycle", 0);
        run = db.Scalar("SELECT max(id) FROM run", 0);
        // Still the newest run and open: no other program wrote the store in between.
        resumed = resume != 0 && resume == run &&
                  db.Scalar("SELECT count(*) FROM run WHERE id = " + std::to_string(run) +
                                " AND stopped_ms IS NULL",
                            0) == 1;
        finalizedSeq = db.Scalar("SELECT value FROM meta WHERE key='tiers_seq'", 0);
        {
            SqliteStatement latest = db.Prepare(
                "SELECT set_no, address, probed, id FROM address WHERE id IN (SELECT max(id) FROM "
                "address GROUP BY set_no)");
            while (latest.Step()) {
                const int64_t k = latest.Int(0);
                if (k >= 1 && k <= SetCount) {
                    tracks[k].hasAddress = true;
                    tracks[k].address = {latest.Text(1), latest.Text(2)};
                    tracks[k].addressId = latest.Int(3);
                }
            }
        }
        if (finalizedSeq < lastSeq) {
            // The buckets hold every cycle up to finalizedSeq: the ones after it are worked in
            // again from their rows, the first as the context of the next.
            std::string columns = "seq, run, time_ms, steady_ms, span_ms";
            for (int k = 1; k <= SetCount; ++k) {
                columns += ", state_" + std::to_string(k) + ", rtt_us_" + std::to_string(k);
            }
            SqliteStatement rows =
                db.Prepare("SELECT " + columns + " FROM cycle WHERE seq >= ? ORDER BY seq");
            rows.Bind(1, finalizedSeq);
            bool first = true;
            while (rows.Step()) {
                Pending p;
                p.seq = rows.Int(0);
                p.run = rows.Int(1);
                p.wallMs = rows.Int(2);
                p.steadyMs = rows.Int(3);
                p.spanMs = rows.Int(4);
                for (int k = 1; k <= SetCount; ++k) {
                    p.states[k] = rows.IsNull(4 + 2 * k - 1)
                                      ? ssDisabled
                                      : static_cast<int32_t>(rows.Int(3 + 2 * k));
                    p.rttUs[k] = static_cast<uint32_t>(rows.Int(4 + 2 * k));
                }
                if (first && p.seq == finalizedSeq) {
                    first = false;
                    for (int k = 1; k <= SetCount; ++k) {
                        tracks[k].prevFailed = p.states[k] != ssDisabled && IsFailure(p.states[k]);
                        tracks[k].prevAnswered = p.states[k] == ssUp;
                        tracks[k].prevRtt = p.rttUs[k];
                    }
                    pending = p;
                    pending->seq = -1;  // context only
                    continue;
                }
                first = false;
                if (pending && pending->seq == -1) {
                    if (pending->run != p.run) {
                        ForgetContext();
                    }
                    pending.reset();
                }
                if (pending) {
                    FinalizePending(pending->run == p.run ? std::optional<int64_t>(p.steadyMs)
                                                          : std::nullopt);
                }
                pending = p;
            }
            rows.Reset();
            if (pending && pending->seq == -1) {
                pending.reset();
            }
            // The killed run's last cycle: how long it stood is not known. A run that goes on
            // keeps it for its next cycle to tell.
            if (!resumed) {
                FinalizePending(std::nullopt);
            }
            FlushTiers();
        }
        if (resumed) {
            ResumeOutages();
            return;
        }
        db.Exec(
            "UPDATE outage SET end_ms = start_ms + duration_ms WHERE end_ms IS NULL;"
            "UPDATE run SET stopped_ms = coalesce((SELECT max(time_ms) FROM cycle WHERE "
            "cycle.run = run.id), started_ms) WHERE stopped_ms IS NULL;");
        ForgetContext();
    }

    // The open outages are the resumed run's own (every earlier run's were closed when it
    // began): they go on, timed from the run's last stored cycle, which they lasted up to.
    void ResumeOutages()
    {
        const int64_t lastSteady =
            db.Scalar("SELECT steady_ms FROM cycle WHERE seq = " + std::to_string(lastSeq) +
                          " AND run = " + std::to_string(run),
                      0);
        SqliteStatement open =
            db.Prepare("SELECT set_no, id, duration_ms, cycles FROM outage WHERE end_ms IS NULL");
        while (open.Step()) {
            const int64_t k = open.Int(0);
            if (k >= 1 && k <= SetCount) {
                Track& track = tracks[k];
                track.outageId = open.Int(1);
                track.outageStartSteady = lastSteady - open.Int(2);
                track.outageCycles = open.Int(3);
            }
        }
        open.Reset();
    }
};

HistoryWriter::HistoryWriter(SqliteDatabase& db, int64_t resumeRun)
    : s_(std::make_unique<State>(db))
{
    s_->resume = resumeRun;
    s_->Prepare();
    db.Exec("BEGIN IMMEDIATE");
    try {
        s_->Recover();
        db.Exec("COMMIT");
    } catch (...) {
        Rollback();
        throw;
    }
}

HistoryWriter::~HistoryWriter() = default;

void HistoryWriter::Begin()
{
    s_->db.Exec("BEGIN IMMEDIATE");
}

void HistoryWriter::Commit()
{
    s_->db.Exec("COMMIT");
}

void HistoryWriter::Rollback() noexcept
{
    try {
        s_->db.Exec("ROLLBACK");
    } catch (const std::exception&) {
        // No transaction was open, or the library rolled it back itself.
    }
}

int64_t HistoryWriter::RunId() const
{
    return s_->run;
}

bool HistoryWriter::Resumed() const
{
    return s_->resumed;
}

int64_t HistoryWriter::LastSeq() const
{
    return s_->lastSeq;
}

void HistoryWriter::StartRun(int64_t wallMs)
{
    State& s = *s_;
    s.FinalizePending(std::nullopt);
    s.CloseOutagesAsSeen();
    s.ForgetContext();
    SqliteStatement insert = s.db.Prepare("INSERT INTO run(started_ms) VALUES(?)");
    insert.Bind(1, wallMs).Run();
    s.run = s.db.LastInsertRowId();
    SqliteStatement trim = s.db.Prepare("DELETE FROM run WHERE id <= ?");
    trim.Bind(1, s.run - kRuns).Run();
}

void HistoryWriter::StopRun(int64_t wallMs, int64_t steadyMs)
{
    State& s = *s_;
    if (s.run == 0) {
        return;
    }
    s.FinalizePending(steadyMs);
    s.CloseAllOutages(wallMs, steadyMs);
    s.ForgetContext();
    s.FlushTiers();
    SqliteStatement stop = s.db.Prepare("UPDATE run SET stopped_ms=? WHERE id=?");
    stop.Bind(1, wallMs).Bind(2, s.run).Run();
}

void HistoryWriter::Missed()
{
    // The cycle before the lost ones stands for its span, as a reader of the cycles sees it: the
    // next cycle's lateness makes the rest a gap.
    s_->CloseOutagesAsSeen();
}

void HistoryWriter::Cycle(const CycleRecord& c)
{
    State& s = *s_;
    if (s.run == 0) {
        StartRun(c.wallMs);
    }
    const int64_t seq = s.lastSeq + 1;
    SqliteStatement& insert = *s.insertCycle;
    insert.Bind(1, seq % kRawCycles)
        .Bind(2, seq)
        .Bind(3, c.wallMs)
        .Bind(4, c.steadyMs)
        .Bind(5, s.run)
        .Bind(6, c.spanMs);
    for (int k = 1; k <= SetCount; ++k) {
        if (c.states[k] == ssDisabled) {
            insert.BindNull(5 + 2 * k).BindNull(6 + 2 * k);
        } else {
            insert.Bind(5 + 2 * k, c.states[k]);
            if (c.states[k] == ssUp) {
                insert.Bind(6 + 2 * k, c.rttUs[k]);
            } else {
                insert.BindNull(6 + 2 * k);
            }
        }
    }
    insert.Run();
    s.lastSeq = seq;
    for (int k = 1; k <= SetCount; ++k) {
        if (c.states[k] == ssDisabled) {
            // A set taken out of monitoring: its outage ends where it was last seen.
            if (s.tracks[k].outageId != 0) {
                s.CloseOutage(k, c.wallMs, c.steadyMs);
            }
            continue;
        }
        s.Address(k, c, seq);
        s.Outage(k, c);
    }
    if (s.pending && s.pending->run == s.run) {
        s.FinalizePending(c.steadyMs);
    } else {
        s.FinalizePending(std::nullopt);
    }
    Pending p;
    p.seq = seq;
    p.run = s.run;
    p.wallMs = c.wallMs;
    p.steadyMs = c.steadyMs;
    p.spanMs = c.spanMs;
    p.states = c.states;
    p.rttUs = c.rttUs;
    s.pending = p;
}

}  // namespace lunvestra
