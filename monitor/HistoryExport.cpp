/*
 * Turns slices of stored history into CSV or JSON text, and parses the short range texts such as
 * "24h". FormatHistory and FormatOutages first build a list of rows that is the same for both
 * formats, each field being ready text with a flag for strings; Csv or Json then writes it out.
 * CSV rows carry no names, so the order of the Add calls must match the header passed along.
 * Durations are written in seconds and round trips in milliseconds, both with three decimals.
 */
#include "monitor/HistoryExport.h"

#include <cstdio>
#include <ctime>

#include "config/ValueText.h"
#include "monitor/CheckOutput.h"

namespace lunvestra {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: -1500 by 1000 gives -2,
// not -1. Moments before the epoch thus keep a remainder from 0 to 999.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string CsvField(std::string_view bytes)
{
    // The conversion comes first, so the search for characters that need quoting sees the text
    // that is written.
    const std::string text = DisplayText(bytes);
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// Microseconds as milliseconds with three decimals.
std::string Millis(uint64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    return text;
}

// The sign is written apart from the digits, since the whole part of -500 ms is 0 and would lose
// it; the result is "-0.500".
std::string Seconds(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "",
                  static_cast<long long>((ms < 0 ? -ms : ms) / 1000),
                  static_cast<long long>((ms < 0 ? -ms : ms) % 1000));
    return text;
}

// The address in effect at `ms` of a slice's cycles, or of its buckets: the one the slice began
// with, changed by each change up to then.
const SetAddress& AddressAt(const HistorySlice& slice, int64_t ms)
{
    // Static, so the returned reference stays valid when the slice has no address; otherwise it
    // points into the slice. The last matching change wins, which needs the changes oldest first.
    static const SetAddress none;
    const SetAddress* address = slice.addresses.empty() ? &none : &slice.addresses.front();
    for (const AddressChange& change : slice.changes) {
        if (change.wallMs <= ms) {
            address = &change.to;
        }
    }
    return *address;
}

// The mean per pair, cut to whole microseconds: a sum of 1000 over 3 pairs gives "0.333". Without
// pairs the field is empty and not 0, and Json makes it null.
std::string Jitter(const StoredBucket& b)
{
    return b.jitterPairs > 0 ? Millis(b.jitterSumUs / b.jitterPairs) : std::string();
}

// The two vectors run in parallel: text[i] describes fields[i]. Rows are filled through Add, which
// appends to both.
struct Row {
    std::vector<std::pair<const char*, std::string>> fields;  // name, CSV text
    std::vector<bool> text;                                   // which are JSON strings
};

void Add(Row& row, const char* name, std::string value, bool isText)
{
    row.fields.emplace_back(name, std::move(value));
    row.text.push_back(isText);
}

std::string Csv(const std::vector<Row>& rows, const std::string& header)
{
    std::string out = header + "\n";
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.fields.size(); ++i) {
            out += (i > 0 ? "," : "") +
                   (row.text[i] ? CsvField(row.fields[i].second) : row.fields[i].second);
        }
        out += "\n";
    }
    return out;
}

// `head` is inserted as it stands, so it must be empty or valid JSON members ending in a comma.
std::string Json(const std::vector<Row>& rows, const std::string& head, const char* list)
{
    std::string out = "{" + head + "\"" + list + "\":[";
    for (size_t r = 0; r < rows.size(); ++r) {
        out += r > 0 ? ",\n{" : "\n{";
        const Row& row = rows[r];
        for (size_t i = 0; i < row.fields.size(); ++i) {
            const std::string& value = row.fields[i].second;
            // An empty field becomes null when it is a number but stays an empty string when it is
            // text.
            out += (i > 0 ? "," : "") + JsonString(row.fields[i].first) + ":" +
                   (row.text[i]     ? JsonString(value)
                    : value.empty() ? "null"
                                    : value);
        }
        out += "}";
    }
    return out + "\n]}\n";
}

}  // namespace

std::optional<int64_t> ParseHistoryRange(std::string_view text)
{
    if (text.size() < 2 || text.size() > 12) {
        return std::nullopt;
    }
    int64_t unit = 0;
    switch (text.back()) {
        case 'm':
            unit = 60'000;
            break;
        case 'h':
            unit = 3'600'000;
            break;
        case 'd':
            unit = 86'400'000;
            break;
        case 'w':
            unit = 7 * 86'400'000LL;
            break;
        case 'y':
            unit = 365 * 86'400'000LL;
            break;
        default:
            return std::nullopt;
    }
    int64_t count = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // The limit is tested after every digit, so neither the count nor its product comes near
        // overflowing 64 bits. A hundred years are 3,153,600,000,000 ms: "100y" passes and "101y"
        // is refused.
        count = count * 10 + (c - '0');
        if (count * unit > 100 * 365 * 86'400'000LL) {
            return std::nullopt;
        }
    }
    // Leading zeros are accepted, so "007d" is seven days, but zeros alone name no range.
    if (count == 0) {
        return std::nullopt;
    }
    return count * unit;
}

// Floor division takes the second at or before the moment, so -1 ms becomes second -1 with ".999".
// The text is empty when the system cannot convert the time.
std::string IsoTime(int64_t wallMs)
{
    const std::time_t t = static_cast<std::time_t>(FloorDiv(wallMs, 1000));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    char date[40];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Seconds east of UTC. The sign is split off before dividing: -12600 gives 210 minutes and so
    // "-03:30".
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03lld%c%02ld:%02ld", date,
                  static_cast<long long>(wallMs - FloorDiv(wallMs, 1000) * 1000),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string FormatHistory(const std::vector<ExportSet>& sets, ExportFormat format)
{
    HistoryTier tier = HistoryTier::Cycles;
    for (const ExportSet& set : sets) {
        // The slices share one tier, so whichever set comes last may name it. Without sets the
        // header is the one for single cycles.
        tier = set.slice.tier;
    }
    std::vector<Row> rows;
    for (const ExportSet& set : sets) {
        const HistorySlice& slice = set.slice;
        for (const StoredCycle& c : slice.cycles) {
            Row row;
            Add(row, "time", IsoTime(c.wallMs), true);
            Add(row, "set", std::to_string(set.set), false);
            Add(row, "caption", set.caption, true);
            // An index outside the table yields an empty address instead of a read past its end.
            Add(row, "address",
                c.address < slice.addresses.size() ? slice.addresses[c.address].written : "", true);
            Add(row, "state", SetStateName(c.state), true);
            // Not marked as text, so a cycle without a reply shows null in JSON and an empty field
            // in CSV.
            Add(row, "rtt_ms", c.state == ssUp ? Millis(c.rttUs) : "", false);
            rows.push_back(std::move(row));
        }
        for (const StoredBucket& b : slice.buckets) {
            Row row;
            Add(row, "time", IsoTime(b.startMs), true);
            Add(row, "set", std::to_string(set.set), false);
            Add(row, "caption", set.caption, true);
            Add(row, "address", AddressAt(slice, b.startMs).written, true);
            Add(row, "state", "", true);
            Add(row, "rtt_ms", b.answered > 0 ? Millis(b.rttMeanUs) : "", false);
            // From here on the fields follow kBucketColumns; a column added, moved or removed
            // there needs the same change here.
            Add(row, "tier", TierName(slice.tier), true);
            Add(row, "end", IsoTime(b.endMs), true);
            Add(row, "probed", std::to_string(b.probed), false);
            Add(row, "answered", std::to_string(b.answered), false);
            Add(row, "outages_begun", std::to_string(b.outagesBegun), false);
            Add(row, "covered_s", Seconds(b.coveredMs), false);
            Add(row, "answered_s", Seconds(b.answeredMs), false);
            // Without an answered cycle there is no smallest or largest round trip, and an empty
            // field cannot be mistaken for 0 ms.
            Add(row, "rtt_min_ms", b.answered > 0 ? Millis(b.rttMinUs) : "", false);
            Add(row, "rtt_max_ms", b.answered > 0 ? Millis(b.rttMaxUs) : "", false);
            Add(row, "jitter_ms", Jitter(b), false);
            rows.push_back(std::move(row));
        }
    }
    std::string header = "time,set,caption,address,state,rtt_ms";
    if (tier != HistoryTier::Cycles) {
        header += std::string(",") + kBucketColumns;
    }
    if (format == ExportFormat::Csv) {
        return Csv(rows, header);
    }
    // JSON names the fields in every row and needs no header, so the tier is told once at the top,
    // even when there are no rows.
    return Json(rows, "\"tier\":" + JsonString(TierName(tier)) + ",", "rows");
}

std::string FormatOutages(const std::vector<ExportSet>& sets, ExportFormat format)
{
    std::vector<Row> rows;
    for (const ExportSet& set : sets) {
        for (const StoredOutage& o : set.slice.outages) {
            Row row;
            Add(row, "set", std::to_string(set.set), false);
            Add(row, "caption", set.caption, true);
            Add(row, "address", o.address.written, true);
            Add(row, "start", IsoTime(o.startMs), true);
            // JSON says null while it lasts, CSV leaves it empty.
            Add(row, "end", o.open ? "" : IsoTime(o.endMs), !o.open);
            Add(row, "duration_s", Seconds(o.durationMs), false);
            Add(row, "cycles", std::to_string(o.cycles), false);
            rows.push_back(std::move(row));
        }
    }
    if (format == ExportFormat::Csv) {
        return Csv(rows, "set,caption,address,start,end,duration_s,cycles");
    }
    // With no outages this is still a complete object holding an empty array.
    return Json(rows, "", "outages");
}

}  // namespace lunvestra
