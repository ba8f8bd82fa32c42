/*
 * Reads one set's history over a time range from the SQLite store and returns it as a slice of
 * cycles or buckets, with addresses, address changes, outages and gaps. Each StoreReader call
 * looks for the file first and then opens a new Reading, which checks the format before it reads
 * any table. Within a read the addresses are loaded and the tier is chosen before the cycles or
 * buckets, which depend on both. Database errors reach the caller as Error with the path in front,
 * while a missing file simply gives an empty result.
 */
#include <algorithm>
#include <map>

#include "monitor/HistoryStore.h"
#include "platform/WallClock.h"

namespace lunvestra {

namespace {

using namespace store;

// One cycle as seen by one set. A NULL state in the store means that the set was not probed in
// that cycle; `probed` keeps this, since the number in `state` could not tell it. spanMs is the
// most time the cycle may stand for.
struct RawRow {
    int64_t seq = 0;
    int64_t wallMs = 0;
    int64_t steadyMs = 0;
    int64_t run = 0;
    int64_t spanMs = 0;
    bool probed = false;
    int32_t state = 0;
    uint32_t rttUs = 0;
};

// An address that holds from cycle `seq`, or from the moment wallMs, until the next row's. Cycles
// are matched by number, buckets and changes by time.
struct AddressRow {
    int64_t seq = 0;
    int64_t wallMs = 0;
    SetAddress address;
};

// One opened store, meant for a single Read. The addresses are appended to a member that is not
// emptied, so a second Read on the same object would mix in those of the first.
class Reading {
public:
    Reading(const std::string& path, int64_t nowMs = 0)
        : path_(path), db_(Open(path)), nowMs_(nowMs)
    {
        // The writer holds the file for a moment only as its last connection closes; a window
        // that reads on its main thread waits no longer than that.
        db_.SetBusyTimeout(500);
        Check();
    }

    HistorySlice Read(int k, int64_t fromMs, int64_t toMs)
    {
        HistorySlice slice;
        slice.set = k;
        slice.fromMs = fromMs;
        slice.toMs = toMs;
        // The set number becomes part of column names further down, so it has to be checked before
        // any query is built. A reversed range gives an empty slice without gaps.
        if (k < 1 || k > SetCount || toMs < fromMs) {
            return slice;
        }
        // One read transaction for the whole slice: one snapshot while the writer goes on, and
        // one look at the journal's index instead of a lock and a look per statement.
        db_.Exec("BEGIN");
        LoadAddresses(k);
        slice.tier = ChooseTier(fromMs);
        if (slice.tier == HistoryTier::Cycles) {
            ReadCycles(k, fromMs, toMs, slice);
        } else {
            ReadBuckets(k, fromMs, toMs, slice);
        }
        ReadOutages(k, fromMs, toMs, slice);
        // Starts at 1, because the first address is what the set began with and no change; each
        // later one is paired with the address before it.
        for (size_t i = 1; i < addresses_.size(); ++i) {
            if (addresses_[i].wallMs >= fromMs && addresses_[i].wallMs <= toMs) {
                slice.changes.push_back(
                    {addresses_[i].wallMs, addresses_[i - 1].address, addresses_[i].address});
            }
        }
        db_.Exec("COMMIT");
        return slice;
    }

    std::optional<int64_t> LatestMs()
    {
        SqliteStatement latest = db_.Prepare("SELECT max(time_ms) FROM cycle");
        std::optional<int64_t> value;
        // max() over an empty table still returns one row, holding NULL, so a successful step
        // alone does not prove that there is a cycle.
        if (latest.Step() && !latest.IsNull(0)) {
            value = latest.Int(0);
        }
        return value;
    }

private:
    // The ordinary read-only mode comes first. The immutable mode is taken only after Readable has
    // found no journal content that would be missed.
    static SqliteDatabase Open(const std::string& path)
    {
        try {
            return SqliteDatabase(path, Readable(path) ? SqliteDatabase::Mode::ReadOnly
                                                       : SqliteDatabase::Mode::Immutable);
        } catch (const SqliteError& e) {
            throw Error(path + ": " + e.what());
        }
    }

    // False when the file can be read only as it stands: a directory the reader cannot write
    // takes no -shm index. With no journal beside it the file holds every committed cycle and
    // no writer is at work (a writer keeps its journal there).
    static bool Readable(const std::string& path)
    {
        SqliteDatabase db(path, SqliteDatabase::Mode::ReadOnly);
        try {
            // SQLite puts off reading the file until the first statement, so opening alone would
            // not show whether this mode works.
            db.Scalar("PRAGMA application_id");
            return true;
        } catch (const SqliteError& e) {
            // These two faults are taken as a sign of the directory; other ones go on to Open,
            // which reports them with the path.
            if (e.fault() != SqliteFault::ReadOnly && e.fault() != SqliteFault::CantOpen) {
                throw;
            }
            const std::optional<FileStamp> wal = SystemFileSystem().Stamp(path + "-wal");
            if (wal && wal->size > 0) {
                throw Error(path +
                            ": cannot be read from a directory this user cannot write "
                            "while its journal " +
                            path + "-wal holds cycles not yet in it (" + e.what() + ")");
            }
            return false;
        }
    }

    [[noreturn]] void Fail(const std::string& why) const { throw Error(path_ + ": " + why); }

    void Check()
    {
        try {
            // The identity is tested before the version, and both before any table is queried, so
            // a foreign database is refused with a clear message and not with an error about a
            // missing table.
            if (db_.Scalar("PRAGMA application_id") != kApplicationId) {
                Fail("not a history store of this program");
            }
            const int64_t version = db_.Scalar("PRAGMA user_version");
            if (version < 1 || version > kSchemaVersion) {
                Fail("a history format this version does not know (" + std::to_string(version) +
                     ")");
            }
            createdMs_ = db_.Scalar("SELECT value FROM meta WHERE key='created_ms'", 0);
        } catch (const SqliteError& e) {
            Fail(e.what());
        }
    }

    // AddressIndex and ReadBuckets stop searching at the first later entry, so they rely on the
    // order by id being the order in time as well.
    void LoadAddresses(int k)
    {
        SqliteStatement rows = db_.Prepare(
            "SELECT seq, time_ms, address, probed FROM address WHERE set_no=? ORDER BY id");
        rows.Bind(1, k);
        while (rows.Step()) {
            addresses_.push_back({rows.Int(0), rows.Int(1), {rows.Text(2), rows.Text(3)}});
        }
    }

    // Returns single cycles when they reach back to fromMs, and otherwise the first tier in kTiers
    // that does. As the first match wins, the order of that table decides which resolution is
    // preferred.
    HistoryTier ChooseTier(int64_t fromMs)
    {
        SqliteStatement oldest = db_.Prepare("SELECT seq, time_ms FROM cycle ORDER BY seq LIMIT 1");
        if (!oldest.Step()) {
            return HistoryTier::Cycles;
        }
        const int64_t oldestSeq = oldest.Int(0);
        const int64_t oldestMs = oldest.Int(1);
        oldest.Reset();
        // A lowest number of 1 or less means that the ring has not yet dropped a cycle, so the
        // single cycles are all there is, even for a range that starts earlier.
        if (oldestSeq <= 1 || oldestMs <= fromMs) {
            return HistoryTier::Cycles;
        }
        const int64_t latest = LatestMs().value_or(fromMs);
        for (const TierTable& shape : kTiers) {
            const int64_t stepMs = shape.stepSeconds * 1000;
            // The start of the oldest bucket the ring can still hold. With steps of 60 s, 10
            // buckets and the latest cycle in bucket 100, that is bucket 91, at 5,460,000 ms.
            const int64_t firstKept = (FloorDiv(latest, stepMs) - (shape.buckets - 1)) * stepMs;
            // A store created after that moment has not lost any bucket of this tier, so a coarser
            // one would add nothing.
            if (fromMs >= firstKept || createdMs_ >= firstKept) {
                return shape.tier;
            }
        }
        return HistoryTier::Hour;
    }

    // The raw table is a ring by slot, and a slot may hold a cycle from another round. The row
    // counts only when its number is the one asked for; otherwise that cycle is gone or not yet
    // written.
    std::optional<RawRow> RowAt(SqliteStatement& bySlot, int64_t seq)
    {
        bySlot.Bind(1, Mod(seq, kRawCycles));
        std::optional<RawRow> row;
        if (bySlot.Step() && bySlot.Int(0) == seq) {
            row = ReadRow(bySlot);
        }
        // The values are copied out before the reset, which gives up the current row and readies
        // the statement for the next lookup.
        bySlot.Reset();
        return row;
    }

    // Fields are read by position, so the order must match `columns` in ReadCycles, which both of
    // its queries share.
    static RawRow ReadRow(const SqliteStatement& s)
    {
        RawRow row;
        row.seq = s.Int(0);
        row.wallMs = s.Int(1);
        row.steadyMs = s.Int(2);
        row.run = s.Int(3);
        row.spanMs = s.Int(4);
        row.probed = !s.IsNull(5);
        row.state = static_cast<int32_t>(s.Int(5));
        row.rttUs = static_cast<uint32_t>(s.Int(6));
        return row;
    }

    // Returns -1 when the run has no recorded stop. That answer is remembered too, so each run is
    // looked up once per Reading.
    int64_t RunStop(int64_t run)
    {
        auto it = runStops_.find(run);
        if (it != runStops_.end()) {
            return it->second;
        }
        SqliteStatement stop = db_.Prepare("SELECT stopped_ms FROM run WHERE id=?");
        stop.Bind(1, run);
        int64_t value = -1;
        if (stop.Step() && !stop.IsNull(0)) {
            value = stop.Int(0);
        }
        runStops_[run] = value;
        return value;
    }

    // The time `row` stands for: up to the next cycle of its run, at most its span.
    int64_t Covered(const RawRow& row, const std::optional<RawRow>& next, int64_t toMs)
    {
        // Within a run the monotonic clock gives the spacing, so setting the wall clock does not
        // distort it. The span is the cap: a cycle with a span of 2000 ms whose successor comes
        // 5000 ms later covers 2000 ms, and the rest can become a gap.
        if (next && next->run == row.run) {
            return std::clamp<int64_t>(next->steadyMs - row.steadyMs, 0, row.spanMs);
        }
        const int64_t stop = RunStop(row.run);
        // Monotonic times of different runs are not compared, so the last cycle of a finished run
        // is measured by wall clock up to the stop. If another run follows and no stop was
        // recorded, nothing tells how long the program went on, and the cycle covers 0.
        if (next || stop >= 0) {
            return stop >= 0 ? std::clamp<int64_t>(stop - row.wallMs, 0, row.spanMs) : 0;
        }
        // The latest cycle of a run still going on.
        return std::clamp<int64_t>(toMs - row.wallMs, 0, row.spanMs);
    }

    // Finds the last address that began no later than cycle `seq` and returns its place in the
    // slice, adding it on first use. The slice thus lists just the addresses its cycles refer to,
    // and `indices` maps positions in addresses_ to positions there.
    uint32_t AddressIndex(int64_t seq, HistorySlice& slice, std::map<size_t, uint32_t>& indices)
    {
        // Without stored addresses all cycles share one empty entry, so index 0 is still valid.
        if (addresses_.empty()) {
            if (slice.addresses.empty()) {
                slice.addresses.push_back({});
            }
            return 0;
        }
        size_t i = 0;
        while (i + 1 < addresses_.size() && addresses_[i + 1].seq <= seq) {
            ++i;
        }
        // The size is taken before the push, so it is the position the new entry is about to get.
        auto [it, added] = indices.try_emplace(i, static_cast<uint32_t>(slice.addresses.size()));
        if (added) {
            slice.addresses.push_back(addresses_[i].address);
        }
        return it->second;
    }

    void ReadCycles(int k, int64_t fromMs, int64_t toMs, HistorySlice& slice)
    {
        // Column names cannot be bound as parameters, so the number is joined into the text; Read
        // has already limited it to 1 to SetCount.
        const std::string n = std::to_string(k);
        const std::string columns =
            "seq, time_ms, steady_ms, run, span_ms, state_" + n + ", rtt_us_" + n;
        SqliteStatement inRange = db_.Prepare(
            "SELECT " + columns + " FROM cycle WHERE time_ms BETWEEN ? AND ? ORDER BY seq");
        SqliteStatement bySlot = db_.Prepare("SELECT " + columns + " FROM cycle WHERE slot=?");
        inRange.Bind(1, fromMs).Bind(2, toMs);
        std::vector<RawRow> rows;
        while (inRange.Step()) {
            rows.push_back(ReadRow(inRange));
        }
        inRange.Reset();

        std::map<size_t, uint32_t> indices;
        // The moment up to which the range is accounted for; what lies between it and the next
        // probed cycle is a gap. A cycle at 1000 covering 2000 ms moves it to 3000, and with the
        // next one at 5000 the gap runs from 3000 to 5000.
        int64_t cursor = fromMs;
        if (!rows.empty()) {
            // The cycle before the range may stand for its first moments.
            std::optional<RawRow> before = RowAt(bySlot, rows.front().seq - 1);
            if (before && before->probed) {
                cursor = std::max(cursor, before->wallMs + Covered(*before, rows.front(), toMs));
            }
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const RawRow& row = rows[i];
            // The cursor stays where it is, so time in which the set was off becomes part of a
            // gap. The skipped row still serves as the successor that limits the cycle before it.
            if (!row.probed) {
                continue;
            }
            std::optional<RawRow> next;
            // The successor may lie outside the range, after its end or because the wall clock was
            // set, so it is looked up by number when the next row is not the one.
            if (i + 1 < rows.size() && rows[i + 1].seq == row.seq + 1) {
                next = rows[i + 1];
            } else {
                next = RowAt(bySlot, row.seq + 1);
            }
            StoredCycle cycle;
            cycle.wallMs = row.wallMs;
            cycle.state = row.state;
            cycle.rttUs = row.rttUs;
            cycle.coveredMs = Covered(row, next, toMs);
            cycle.address = AddressIndex(row.seq, slice, indices);
            slice.cycles.push_back(cycle);
            if (row.wallMs > cursor) {
                slice.gaps.push_back({cursor, row.wallMs});
            }
            cursor = std::max(cursor, row.wallMs + cycle.coveredMs);
        }
        // Without any probed cycle the cursor is normally still at fromMs, and the whole range is
        // one gap.
        if (cursor < toMs) {
            slice.gaps.push_back({cursor, toMs});
        }
    }

    void ReadBuckets(int k, int64_t fromMs, int64_t toMs, HistorySlice& slice)
    {
        // Used unchecked below, so kTiers needs an entry for whichever consolidated tier
        // ChooseTier returns, including the Hour it falls back to.
        const TierTable* shape = nullptr;
        for (const TierTable& s : kTiers) {
            if (s.tier == slice.tier) {
                shape = &s;
            }
        }
        // Steps and bucket starts are in seconds, while the slice and its gaps use milliseconds.
        const int64_t step = shape->stepSeconds;
        // The address the range begins with; the changes tell the rest.
        if (!addresses_.empty()) {
            size_t i = 0;
            while (i + 1 < addresses_.size() && addresses_[i + 1].wallMs <= fromMs) {
                ++i;
            }
            slice.addresses.push_back(addresses_[i].address);
        }
        SqliteStatement load = db_.Prepare(
            std::string("SELECT start, probed, answered, outages, covered_ms, answered_ms, "
                        "rtt_min_us, rtt_mean_us, rtt_max_us, jitter_sum_us, jitter_pairs FROM ") +
            shape->name + "_ring WHERE id BETWEEN ? AND ?");
        // Only the buckets the ring can still hold: none older than its length before the
        // latest cycle.
        const int64_t latest = FloorDiv(LatestMs().value_or(toMs), 1000);
        const int64_t oldest = (FloorDiv(latest, step) - (shape->buckets - 1)) * step;
        // Rounded down to a bucket's start, so a bucket that the range enters halfway is included:
        // with steps of 60 s, a range from 130 s begins with the bucket at 120 s.
        const int64_t first = std::max(FloorDiv(FloorDiv(fromMs, 1000), step) * step, oldest);
        const int64_t last = FloorDiv(FloorDiv(toMs, 1000), step) * step;
        std::vector<StoredBucket> buckets;
        if (first <= last) {
            // Each set owns a block of ids, one per slot, starting at k times the ring's length.
            // With 10 buckets per ring, 4 wanted from slot 8 on are read as slots 8 to 9 and then
            // 0 to 1.
            const int64_t count = std::min((last - first) / step + 1, shape->buckets);
            const int64_t slot = Mod(FloorDiv(first, step), shape->buckets);
            const int64_t base = k * shape->buckets;
            // The slots from the first one on, and from 0 where the ring wraps.
            const std::array<std::pair<int64_t, int64_t>, 2> sweeps{{
                {base + slot, base + std::min(slot + count, shape->buckets) - 1},
                {base, base + slot + count - shape->buckets - 1},
            }};
            for (const auto& [lo, hi] : sweeps) {
                // When the ring does not wrap, the second sweep ends before it starts: 4 buckets
                // from slot 2 of 10 would end 5 below the base.
                if (hi < lo) {
                    continue;
                }
                load.Bind(1, lo).Bind(2, hi);
                while (load.Step()) {
                    const int64_t start = load.Int(0);
                    if (start < first || start > last || load.Int(1) <= 0) {
                        continue;  // an older round of the ring, or nothing probed
                    }
                    StoredBucket b;
                    b.startMs = start * 1000;
                    b.endMs = (start + step) * 1000;
                    b.probed = static_cast<uint32_t>(load.Int(1));
                    b.answered = static_cast<uint32_t>(load.Int(2));
                    b.outagesBegun = static_cast<uint32_t>(load.Int(3));
                    b.coveredMs = load.Int(4);
                    b.answeredMs = load.Int(5);
                    b.rttMinUs = static_cast<uint32_t>(load.Int(6));
                    b.rttMeanUs = static_cast<uint32_t>(load.Int(7));
                    b.rttMaxUs = static_cast<uint32_t>(load.Int(8));
                    b.jitterSumUs = static_cast<uint64_t>(load.Int(9));
                    b.jitterPairs = static_cast<uint32_t>(load.Int(10));
                    buckets.push_back(b);
                }
                load.Reset();
            }
        }
        // The ids follow the slots and the query asks for no order, but the search for gaps needs
        // ascending starts.
        std::sort(buckets.begin(), buckets.end(), [](const StoredBucket& a, const StoredBucket& b) {
            return a.startMs < b.startMs;
        });
        int64_t cursor = fromMs;
        // Gaps are found by whole buckets: one with a single probe closes its full span, and holes
        // within it are not listed.
        for (const StoredBucket& b : buckets) {
            if (b.startMs > cursor) {
                slice.gaps.push_back({cursor, b.startMs});
            }
            cursor = std::max(cursor, b.endMs);
        }
        slice.buckets = std::move(buckets);
        if (cursor < toMs) {
            slice.gaps.push_back({cursor, toMs});
        }
    }

    // Selects every outage that overlaps the range, also one that began before it. An open outage
    // has no end, so its start plus its duration takes that place. The outer join keeps outages
    // whose address row is missing, with empty texts.
    void ReadOutages(int k, int64_t fromMs, int64_t toMs, HistorySlice& slice)
    {
        SqliteStatement rows = db_.Prepare(
            "SELECT o.start_ms, o.end_ms, o.duration_ms, o.cycles, coalesce(a.address, ''), "
            "coalesce(a.probed, '') FROM outage o LEFT JOIN address a ON a.id = o.address_id "
            "WHERE o.set_no=?1 AND o.start_ms <= ?3 AND coalesce(o.end_ms, o.start_ms + "
            "o.duration_ms) >= ?2 ORDER BY o.start_ms, o.id");
        rows.Bind(1, k).Bind(2, fromMs).Bind(3, toMs);
        while (rows.Step()) {
            StoredOutage outage;
            outage.startMs = rows.Int(0);
            outage.open = rows.IsNull(1);
            outage.endMs = outage.open ? 0 : rows.Int(1);
            outage.durationMs = rows.Int(2);
            outage.cycles = static_cast<uint64_t>(rows.Int(3));
            outage.address = {rows.Text(4), rows.Text(5)};
            // A run no program writes any more (killed, its store not yet opened again) ends
            // where its last stored cycle left its outages.
            if (outage.open && !Live()) {
                outage.open = false;
                outage.endMs = outage.startMs + outage.durationMs;
            }
            slice.outages.push_back(outage);
        }
    }

    // Whether the newest run is still being written: open, and its last cycle not older than
    // that cycle's span, within which a writing program stores the next one.
    bool Live()
    {
        // Worked out at the first open outage and kept for the others. A last cycle at 10,000 with
        // a span of 3,000 counts as live until 13,000. In an empty store the step fails first, and
        // the answer is no.
        if (!live_) {
            SqliteStatement last = db_.Prepare(
                "SELECT c.time_ms + c.span_ms, r.stopped_ms FROM cycle c LEFT JOIN run r ON r.id "
                "= c.run ORDER BY c.seq DESC LIMIT 1");
            live_ = last.Step() && last.IsNull(1) && last.Int(0) >= nowMs_;
        }
        return *live_;
    }

    std::string path_;
    SqliteDatabase db_;
    int64_t createdMs_ = 0;
    std::vector<AddressRow> addresses_;
    // Stop times by run id, filled as RunStop is asked; -1 stands for no recorded stop.
    std::map<int64_t, int64_t> runStops_;
    // Matters only to Live, so a Reading made just for LatestMs can leave it at 0.
    int64_t nowMs_ = 0;
    std::optional<bool> live_;
};

}  // namespace

// Both functions may be empty: a missing clock is replaced by the system's here, and a missing
// health function makes Health return a default value.
StoreReader::StoreReader(std::string path, std::function<StoreHealth()> health,
                         std::function<int64_t()> wallClock)
    : path_(std::move(path)), health_(std::move(health)), wallClock_(std::move(wallClock))
{
    if (!wallClock_) {
        wallClock_ = SystemWallClockMs;
    }
}

// A symbolic link is an error and not a missing file, so the caller does not mistake it for a
// store that has yet to be created.
bool StoreReader::Exists() const
{
    const Entry entry = SystemFileSystem().Inspect(path_);
    if (entry.type == Entry::Link) {
        throw Error(path_ + ": is a symbolic link; history is read from no other file");
    }
    return entry.type != Entry::Missing;
}

HistorySlice StoreReader::Read(int k, int64_t fromMs, int64_t toMs) const
{
    return ReadAt(k, fromMs, toMs, wallClock_());
}

// `nowMs` decides whether an open outage counts as still going on; it does not limit the range.
HistorySlice StoreReader::ReadAt(int k, int64_t fromMs, int64_t toMs, int64_t nowMs) const
{
    if (!Exists()) {
        HistorySlice slice;
        slice.set = k;
        slice.fromMs = fromMs;
        slice.toMs = toMs;
        // Without a store the whole range is unobserved and so one gap; a range without length has
        // none.
        if (toMs > fromMs) {
            slice.gaps.push_back({fromMs, toMs});
        }
        return slice;
    }
    try {
        return Reading(path_, nowMs).Read(k, fromMs, toMs);
    } catch (const SqliteError& e) {
        throw Error(path_ + ": " + e.what());
    }
}

std::optional<int64_t> StoreReader::LatestMs() const
{
    if (!Exists()) {
        return std::nullopt;
    }
    try {
        return Reading(path_).LatestMs();
    } catch (const SqliteError& e) {
        throw Error(path_ + ": " + e.what());
    }
}

// Passes on what the function given at construction reports; the file itself is not looked at.
StoreHealth StoreReader::Health() const
{
    return health_ ? health_() : StoreHealth{};
}

}  // namespace lunvestra
