#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/HostSet.h"
#include "monitor/StoredHistory.h"

namespace lunvestra {

// lunvestra-check --history and --outages: the stored history printed as CSV or JSON.
enum class ExportFormat { Csv, Json };

// "90m", "24h", "7d", "2w", "1y" (a year of 365 days) in milliseconds; nullopt for anything
// else, a zero or a range past a hundred years.
std::optional<int64_t> ParseHistoryRange(std::string_view text);

// A moment as ISO 8601 in local time with its UTC offset, to the millisecond:
// "2027-01-03T09:15:02.125+01:00".
std::string IsoTime(int64_t wallMs);

// What the export says of each set besides the store: its caption from lunvestra.ini.
struct ExportSet {
    int set = 0;
    std::string caption;
    HistorySlice slice;
};

// The columns rows of the consolidated tiers carry after time,set,caption,address,state,rtt_ms
// (rtt_ms is then the mean and state is empty).
inline constexpr const char* kBucketColumns =
    "tier,end,probed,answered,outages_begun,covered_s,answered_s,rtt_min_ms,rtt_max_ms,"
    "jitter_ms";

// Every row of the slices, set by set, oldest first. All slices come from one tier.
std::string FormatHistory(const std::vector<ExportSet>& sets, ExportFormat format);
// One row per outage: set, caption, address, start, end (empty while it lasts), duration in
// seconds, cycles.
std::string FormatOutages(const std::vector<ExportSet>& sets, ExportFormat format);

}  // namespace lunvestra
