#include "monitor/CheckOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "config/ValueText.h"
#include "monitor/Publication.h"
#include "platform/IoError.h"

namespace lunvestra {

namespace {

// The states a probed set can be in; a disabled set is not reported as a series.
constexpr int32_t kProbedStates[] = {ssUp, ssNoReply, ssUnresolved, ssOther};

// Microseconds as seconds in plain decimal, exact and independent of any locale.
std::string Seconds(uint64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(us / 1'000'000),
                  static_cast<unsigned long long>(us % 1'000'000));
    return text;
}

// Milliseconds since the epoch as seconds with three decimals.
std::string EpochSeconds(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(ms) / 1000),
                  static_cast<long long>(std::llabs(ms) % 1000));
    return text;
}

// The labels that name a set: number, caption and address as written.
std::string SetLabels(int k, const CheckSet& set)
{
    return "set=\"" + std::to_string(k) + "\",caption=\"" + EscapeLabelValue(set.caption) +
           "\",address=\"" + EscapeLabelValue(set.address) + "\"";
}

void Family(std::string& out, const char* name, const char* type, const char* help,
            const char* unit = nullptr)
{
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
    if (unit != nullptr) {
        out += std::string("# UNIT ") + name + " " + unit + "\n";
    }
}

std::string FormatTabs(const CheckReport& report)
{
    std::string out;
    for (int k = 1; k <= SetCount; ++k) {
        const CheckSet& set = report.sets[k];
        if (report.onlyEnabled && !set.enabled) {
            continue;
        }
        // Blanks in place of tabs and line ends keep one set to one line of four fields.
        out += std::to_string(k) + "\t" + SetStateName(set.state) + "\t" +
               BlankControls(set.probed) + "\t" + BlankControls(DisplayText(set.caption)) + "\n";
    }
    return out;
}

std::string FormatOpenMetrics(const CheckReport& report)
{
    std::string out;
    Family(out, "lunvestra_up", "gauge",
           "Whether the set's host answered its echo request in this cycle (1) or not (0).");
    for (int k = 1; k <= SetCount; ++k) {
        const CheckSet& set = report.sets[k];
        if (set.enabled) {
            out +=
                "lunvestra_up{" + SetLabels(k, set) + "} " + (set.state == ssUp ? "1" : "0") + "\n";
        }
    }
    Family(out, "lunvestra_state", "gauge",
           "The set's state in this cycle: 1 for the state it is in, 0 for the others.");
    for (int k = 1; k <= SetCount; ++k) {
        const CheckSet& set = report.sets[k];
        if (!set.enabled) {
            continue;
        }
        for (int32_t state : kProbedStates) {
            out += "lunvestra_state{" + SetLabels(k, set) + ",state=\"" + SetStateName(state) +
                   "\"} " + (set.state == state ? "1" : "0") + "\n";
        }
    }
    Family(out, "lunvestra_rtt_seconds", "gauge",
           "Round-trip time of the set's echo in this cycle, for the sets that answered.",
           "seconds");
    for (int k = 1; k <= SetCount; ++k) {
        const CheckSet& set = report.sets[k];
        if (set.enabled && set.state == ssUp) {
            out += "lunvestra_rtt_seconds{" + SetLabels(k, set) + "} " + Seconds(set.rttUs) + "\n";
        }
    }
    Family(out, "lunvestra_cycle_duration_seconds", "gauge",
           "How long the poll cycle of this check took.", "seconds");
    out += "lunvestra_cycle_duration_seconds " + Seconds(report.cycleUs) + "\n";
    Family(out, "lunvestra_cycle_timestamp_seconds", "gauge",
           "When the poll cycle of this check sent its echoes, in seconds since the epoch.",
           "seconds");
    out += "lunvestra_cycle_timestamp_seconds " + EpochSeconds(report.cycleWallMs) + "\n";
    out += "# EOF\n";
    return out;
}

std::string FormatJson(const CheckReport& report)
{
    std::string out = "{\n  \"cycle_duration_seconds\": " + Seconds(report.cycleUs) +
                      ",\n  \"cycle_timestamp_seconds\": " + EpochSeconds(report.cycleWallMs) +
                      ",\n  \"sets\": [\n";
    for (int k = 1; k <= SetCount; ++k) {
        const CheckSet& set = report.sets[k];
        out += "    {\"number\": " + std::to_string(k) +
               ", \"enabled\": " + (set.enabled ? "true" : "false") +
               ", \"caption\": " + JsonString(set.caption) +
               ", \"address\": " + JsonString(set.address) + ", \"probed_address\": " +
               (set.probed.empty() ? std::string("null") : JsonString(set.probed)) +
               ", \"state\": \"" + SetStateName(set.state) + "\", \"rtt_seconds\": " +
               (set.state == ssUp ? Seconds(set.rttUs) : std::string("null")) +
               ", \"send_error\": " +
               (set.state == ssNoReply && set.sendError != 0
                    ? JsonString(SystemErrorText(set.sendError))
                    : std::string("null")) +
               "}" + (k < SetCount ? ",\n" : "\n");
    }
    out += "  ]\n}\n";
    return out;
}

}  // namespace

bool ParseCheckFormat(std::string_view name, CheckFormat& format)
{
    if (name == "tsv") {
        format = CheckFormat::Tabs;
    } else if (name == "openmetrics") {
        format = CheckFormat::OpenMetrics;
    } else if (name == "json") {
        format = CheckFormat::Json;
    } else {
        return false;
    }
    return true;
}

std::string FormatCheck(const CheckReport& report, CheckFormat format)
{
    switch (format) {
        case CheckFormat::OpenMetrics:
            return FormatOpenMetrics(report);
        case CheckFormat::Json:
            return FormatJson(report);
        case CheckFormat::Tabs:
            break;
    }
    return FormatTabs(report);
}

std::string EscapeLabelValue(std::string_view text)
{
    std::string out;
    for (char c : DisplayText(text)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : DisplayText(text)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

// The first directory on the way to `dir` that is missing or no directory, without its
// trailing "/"; empty when every one is there.
std::string FirstMissingDirectory(FileSystem& fs, const std::string& dir)
{
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        const std::string step = dir.substr(0, slash);
        // With the "/", a link that leads to a directory counts as that directory.
        if (fs.Inspect(step + "/").type != Entry::Directory) {
            return step;
        }
    }
    return std::string();
}

}  // namespace

void WriteFileAtomically(FileSystem& fs, const std::string& path, const std::string& content)
{
    const std::string dir = DirOf(path);
    try {
        // The name itself is replaced, as mv replaces it: a symbolic link there gives way to the
        // new file and is never followed, so a link planted in a shared directory cannot turn
        // the write onto another file.
        FileAttributes attributes;
        switch (fs.Inspect(path).type) {
            case Entry::Regular:
                attributes = fs.Attributes(path).value_or(FileAttributes{});
                break;
            case Entry::Directory:
                throw IoError(EISDIR);
            case Entry::Other:
                // A device, a FIFO or a socket stays as it is: a rename would put a regular file
                // in the place of /dev/null for a check run by root.
                throw IoError(kNotRegularFile, "Not a regular file");
            case Entry::Missing:
            case Entry::Link:
                break;
        }
        const std::string namePrefix = TempNamePrefix(path, fs.NameMax(dir));
        ReplaceFile(fs, dir + namePrefix, attributes, path, content);
        fs.SyncDir(dir);
        // The report is in place; what an earlier run left waits for the next one if need be.
        RemoveStaleTemporaries(fs, dir, namePrefix);
    } catch (const IoError& e) {
        std::string where;
        if (e.errnum() == ENOENT || e.errnum() == ENOTDIR) {
            try {
                const std::string missing = FirstMissingDirectory(fs, dir);
                if (!missing.empty()) {
                    where = "directory " + missing + ": ";
                }
            } catch (const std::exception&) {
            }
        }
        throw Error("Cannot write " + path + ": " + where + e.reason());
    } catch (const std::exception& e) {
        throw Error("Cannot write " + path + ": " + ReasonOf(e));
    }
}

}  // namespace lunvestra
