#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/HostSet.h"
#include "platform/FileSystem.h"

namespace lunvestra {

// What lunvestra-check reports: tab-separated lines (the default), an OpenMetrics / Prometheus
// text exposition, or one JSON document.
enum class CheckFormat { Tabs, OpenMetrics, Json };

// "tsv", "openmetrics" or "json"; false for anything else.
bool ParseCheckFormat(std::string_view name, CheckFormat& format);

// One set after the check's cycle.
struct CheckSet {
    bool enabled = false;
    int32_t state = ssDisabled;
    std::string caption;
    std::string address;    // as written in the configuration file
    std::string probed;     // the address probed (dotted, or IPv6 in RFC 5952 form), or empty
    uint32_t rttUs = 0;     // only for ssUp
    int32_t sendError = 0;  // for ssNoReply: why the request could not be sent (errno), or 0
};

struct CheckReport {
    std::array<CheckSet, SetCount + 1> sets;  // slot 0 unused
    uint64_t cycleUs = 0;                     // how long the poll cycle took, its retries included
    int64_t cycleWallMs = 0;   // the cycle's moment, as its echoes went out: ms since the epoch
    bool onlyEnabled = false;  // the tab-separated lines leave the disabled sets out
};

std::string FormatCheck(const CheckReport& report, CheckFormat format);

// Captions and addresses are the configuration's bytes, reported as the window shows them: as
// UTF-8 when they are UTF-8, else as Windows-1252 (see DisplayText), so every output names a
// set alike.
// A label value of the text exposition, without the quotes: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(std::string_view text);
// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// Replaces `path` itself with `content` so that a reader sees the old file or the new one, never
// a part: a temporary file in the same directory, written, synced and renamed over it. A symbolic
// link at `path` is replaced, never followed; a directory, device, FIFO or socket there is refused
// and left as it is. A new file gets mode 0644, a regular one keeps its mode. Temporary files of
// `path` that a killed run of this user left, unchanged for a minute, are removed. Throws Error
// naming the file and the reason in the system's words, and for a missing directory the first
// directory on the way that is missing; the temporary file is then gone.
void WriteFileAtomically(FileSystem& fs, const std::string& path, const std::string& content);

}  // namespace lunvestra
