// lunvestra-check [--format=...] [-o FILE] [DIR]: one poll cycle over DIR/lunvestra.ini,
// reported as tab-separated lines, OpenMetrics text or JSON; or, with --history or --outages,
// what DIR/lunvestra.db kept, as CSV or JSON.
#include <getopt.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/AppPath.h"
#include "config/ConfigStore.h"
#include "config/HostFamilies.h"
#include "config/IniFile.h"
#include "config/Setting.h"
#include "config/StoreScope.h"
#include "monitor/CheckOutput.h"
#include "monitor/HistoryExport.h"
#include "monitor/HistoryStore.h"
#include "monitor/OneShotCycle.h"
#include "monitor/PollCycle.h"
#include "monitor/Publication.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/IoError.h"
#include "platform/PreparedEcho.h"
#include "platform/ProcessRights.h"
#include "platform/WallClock.h"

namespace lunvestra {
namespace {

// These are the program's exit statuses. The history modes, --help and --version also end with
// kAllUp, so it stands for plain success there, while kFailed keeps an error apart from a host
// that is merely down.
constexpr int kAllUp = 0;
constexpr int kSomeDown = 1;
constexpr int kFailed = 2;

// The short text goes to standard error when the command line cannot be used; kHelp below is the
// answer to --help on standard output. The limits in both texts are literals, so a change to
// kMaxRetries or SetCount must be carried over by hand.
constexpr char kUsage[] =
    "usage: lunvestra-check [--format=tsv|openmetrics|json] [--retries=N] [--enabled] [-o FILE] "
    "[DIR]\n"
    "       lunvestra-check --history[=RANGE] | --outages[=RANGE] [--set=K] [--format=csv|json] "
    "[-o FILE] [DIR]";

constexpr char kHelp[] =
    "Usage: lunvestra-check [--format=tsv|openmetrics|json] [--retries=N] [--enabled] [-o FILE]\n"
    "                       [DIR]\n"
    "Runs one poll cycle over DIR/lunvestra.ini (default: the directory of this program's\n"
    "executable) and prints one line per set: number, state, probed address and caption,\n"
    "separated by tabs. Writes no file unless -o is given.\n"
    "\n"
    "      --format=tsv          the tab-separated lines (the default)\n"
    "      --format=openmetrics  an OpenMetrics / Prometheus text exposition of the enabled\n"
    "                            sets: lunvestra_up, lunvestra_state, lunvestra_rtt_seconds\n"
    "                            and lunvestra_cycle_duration_seconds\n"
    "      --format=json         one JSON document with every set\n"
    "      --retries=N           ask a set that did not answer again, up to N more times\n"
    "                            (0 to 100, default 0); its last answer counts\n"
    "      --enabled             leave the disabled sets out of the tab-separated lines\n"
    "  -o, --output=FILE         write FILE instead of standard output, replacing it\n"
    "                            atomically (for node_exporter's textfile collector)\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "\n"
    "\n"
    "Usage: lunvestra-check --history[=RANGE] [--set=K] [--format=csv|json] [-o FILE] [DIR]\n"
    "       lunvestra-check --outages[=RANGE] [--set=K] [--format=csv|json] [-o FILE] [DIR]\n"
    "Prints what DIR/lunvestra.db kept instead of probing: every set that was probed in the\n"
    "RANGE up to now (90m, 24h, 7d, 2w, 1y; 24h when not given), or set K alone.\n"
    "\n"
    "      --history[=RANGE]     the cycles of the range, from the finest tier that holds it:\n"
    "                            every cycle, else 1-minute, 10-minute or 1-hour buckets.\n"
    "                            CSV columns: time,set,caption,address,state,rtt_ms; bucket\n"
    "                            rows have the bucket's start as time, no state, the mean\n"
    "                            round trip as rtt_ms, and further columns: tier, end,\n"
    "                            probed, answered, outages_begun, covered_s, answered_s,\n"
    "                            rtt_min_ms, rtt_max_ms, jitter_ms\n"
    "      --outages[=RANGE]     one row per outage of the range: set, caption, address,\n"
    "                            start, end (empty while it lasts), duration_s, cycles\n"
    "      --set=K               set K (1-60) only\n"
    "      --format=csv          comma-separated values with a header line (the default)\n"
    "      --format=json         one JSON document with the same fields\n"
    "Times are ISO 8601 in local time with their UTC offset; rtt_ms is empty without a reply.\n"
    "\n"
    "Exit status: 0 when every enabled set answered, 1 when one did not, 2 on an error;\n"
    "with --history or --outages 0, or 2 when the store cannot be read.\n";

// Prints an answer to --help or --version; a failed write must not pass as the answer.
int Answer(const char* text)
{
    // Print gives back an errno value, 0 on success. Throwing it takes the failure to main, which
    // reports it and ends with kFailed.
    if (int errnum = SystemConsole().Print(text); errnum != 0) {
        throw IoError(errnum);
    }
    return kAllUp;
}

// The defaults describe a run without arguments: a probe of every set, without retries, printed as
// tab-separated lines.
struct Options {
    CheckFormat format = CheckFormat::Tabs;
    // The name is kept as typed because the names that are valid depend on the mode, and --history
    // may follow --format on the command line. Only a probe turns it into `format`; the history
    // modes compare the text itself.
    std::string formatName;
    // Probe also means that neither --history nor --outages has been seen yet, which is how
    // ParseOptions notices a second one.
    enum Mode { Probe, History, Outages } mode = Probe;
    // One day: 24 times 3,600,000 ms is 86,400,000 ms.
    int64_t rangeMs = 24 * 3'600'000;
    int set = 0;  // 0: every set
    int retries = 0;
    bool enabledOnly = false;
    std::string output;  // empty: standard output
    std::string dir;
    // Tells a DIR that was not given from one given as an empty string; `dir` is empty in both
    // cases, but Check uses the program's own directory for the first and refuses the second.
    bool hasDir = false;
    bool help = false;
    bool version = false;
};

constexpr int kMaxRetries = 100;

// A whole number from 0 to kMaxRetries, digits only.
bool ParseRetries(const std::string& text, int& retries)
{
    // Three digits hold every permitted number and keep the sum below 1000, so it cannot overflow.
    // Leading zeros count as digits: "007" is 7, but "0100" is refused for its length.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    int value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        value = value * 10 + (digit - '0');
    }
    // Stored even when the number is over the limit, as with 250, so a caller must not use
    // `retries` after a false result.
    retries = value;
    return value <= kMaxRetries;
}

// False after printing why to standard error.
bool ParseOptions(int argc, char** argv, Options& options)
{
    // The letters are the codes the switch below tests. Only h and o are also short options,
    // because the string ":ho:" lists no others; -f or -s on the command line ends in the default
    // case.
    const option longOptions[] = {
        {"format", required_argument, nullptr, 'f'},  {"history", optional_argument, nullptr, 'H'},
        {"outages", optional_argument, nullptr, 'O'}, {"set", required_argument, nullptr, 's'},
        {"output", required_argument, nullptr, 'o'},  {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},       {"retries", required_argument, nullptr, 'r'},
        {"enabled", no_argument, nullptr, 'e'},       {nullptr, 0, nullptr, 0},
    };
    // With opterr at 0 getopt prints no message of its own. An unknown option or a missing
    // argument comes back as '?' or ':', and the default case answers both with the usage text.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":ho:", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'f':
                options.formatName = optarg;
                break;
            case 'H':
            case 'O':
                // Refuses the same option given twice as well as the two together, since the mode
                // has left Probe after the first.
                if (options.mode != Options::Probe) {
                    SystemConsole().ErrorLine("lunvestra-check: --history and --outages go alone");
                    return false;
                }
                options.mode = c == 'H' ? Options::History : Options::Outages;
                // An optional argument is taken only when joined by an equals sign. With
                // "--history 7d" optarg is null, the range stays at 24 hours and "7d" is left over
                // as DIR.
                if (optarg != nullptr) {
                    const std::optional<int64_t> range = ParseHistoryRange(optarg);
                    if (!range) {
                        SystemConsole().ErrorLine(
                            "lunvestra-check: unknown range '" + std::string(optarg) +
                            "' (a number and m, h, d, w or y: 90m, 24h, 7d, 1y)");
                        return false;
                    }
                    options.rangeMs = *range;
                }
                break;
            case 's': {
                const std::string text = optarg;
                // The value is tested against SetCount before each multiplication, so a long run
                // of digits cannot overflow. With 60 sets, "600" goes 6, 60, 600 and fails the
                // range test after the loop; "6000" turns to -1 at its fourth digit, as any other
                // character does at once.
                int value = 0;
                for (char digit : text) {
                    value = (digit >= '0' && digit <= '9' && value <= SetCount)
                                ? value * 10 + (digit - '0')
                                : -1;
                    if (value < 0) {
                        break;
                    }
                }
                if (text.empty() || value < 1 || value > SetCount) {
                    SystemConsole().ErrorLine("lunvestra-check: no set '" + text + "' (1 to " +
                                              std::to_string(SetCount) + ")");
                    return false;
                }
                options.set = value;
                break;
            }
            case 'r':
                if (!ParseRetries(optarg, options.retries)) {
                    SystemConsole().ErrorLine(
                        "lunvestra-check: --retries needs a number from 0 to " +
                        std::to_string(kMaxRetries) + ", not '" + std::string(optarg) + "'");
                    return false;
                }
                break;
            case 'e':
                options.enabledOnly = true;
                break;
            case 'o':
                // An empty name would be the same as no -o in Options, and the report would go to
                // standard output unnoticed.
                if (*optarg == '\0') {
                    SystemConsole().ErrorLine("lunvestra-check: -o needs a file name");
                    return false;
                }
                options.output = optarg;
                break;
            case 'h':
                options.help = true;
                break;
            case 'v':
                options.version = true;
                break;
            default:
                SystemConsole().ErrorLine(kUsage);
                return false;
        }
    }
    // After the loop optind stands at the first argument that is not an option; at most one, DIR,
    // may remain.
    if (argc - optind > 1) {
        SystemConsole().ErrorLine(kUsage);
        return false;
    }
    // Options that depend on the mode are checked only after the whole line is read, so their
    // order does not matter: "--set=3 --history" is as good as the reverse.
    if (options.mode == Options::Probe) {
        if (options.set != 0) {
            SystemConsole().ErrorLine("lunvestra-check: --set goes with --history or --outages");
            return false;
        }
        // An empty name skips the parsing and leaves `format` at Tabs.
        if (!options.formatName.empty() && !ParseCheckFormat(options.formatName, options.format)) {
            SystemConsole().ErrorLine("lunvestra-check: unknown format '" + options.formatName +
                                      "' (tsv, openmetrics or json)");
            return false;
        }
    } else if (options.retries != 0 || options.enabledOnly) {
        // An explicit --retries=0 does not get here, because it leaves the same value as no option
        // at all.
        SystemConsole().ErrorLine(
            "lunvestra-check: --retries and --enabled go with a probe, not the history");
        return false;
    } else if (!options.formatName.empty() && options.formatName != "csv" &&
               options.formatName != "json") {
        SystemConsole().ErrorLine("lunvestra-check: unknown format '" + options.formatName +
                                  "' for the history (csv or json)");
        return false;
    }
    if (argc - optind == 1) {
        options.dir = argv[optind];
        options.hasDir = true;
    }
    return true;
}

// What lunvestra.ini says of the sets, as `setting` reads it.
class FileSettings : public IgnoringSettingSink {
public:
    void SetEnabled(int k, int32_t value) override { enabled[k] = value; }
    void SetHostName(int k, const std::string& address) override { addresses[k] = address; }
    void SetTimeOut(int k, int32_t ms) override { timeouts[k] = ms; }
    void SetCaption(int k, const std::string& caption) override { captions[k] = caption; }

    // The arrays are indexed by set number from 1 to SetCount, and entry 0 is unused. A set for
    // which no setter is called stays at zero and empty strings, which Check takes as disabled.
    std::array<int32_t, SetCount + 1> enabled{};
    std::array<std::string, SetCount + 1> addresses;
    std::array<int32_t, SetCount + 1> timeouts{};
    std::array<std::string, SetCount + 1> captions;
};

// Reads each wanted set over one common range, formats them all into one text and only then writes
// it, so a failed read leaves no partial output. A range without any data is still a success;
// failures leave as exceptions for main.
int PrintHistory(const Options& options, const std::string& dir)
{
    // Nothing here needs a right beyond the user's: the store is only read.
    DropCapabilities(SystemProcessCalls());
    const std::string path = HistoryPath(dir);
    StoreReader reader(path);
    if (!reader.Exists()) {
        throw Error(path + ": no history is kept here (no such file)");
    }
    FileSettings captions;
    try {
        // A missing lunvestra.ini passes without a word and leaves the captions empty. Only a file
        // that is there but cannot be used is mentioned on standard error.
        if (IniFile(SystemFileSystem(), ConfigPath(dir)).Exists()) {
            ConfigStore store;
            setting(store, dir, captions);
        }
    } catch (const Error& e) {
        // The history is there without the captions; it is printed all the same.
        SystemConsole().ErrorLine(std::string("lunvestra-check: no captions: ") + e.what());
    }
    // The clock is read once, before the loop, so every set covers the same span. With the default
    // range and a clock at 1,700,000,000,000 the span starts at 1,699,913,600,000.
    const int64_t toMs = SystemWallClockMs();
    const int64_t fromMs = toMs - options.rangeMs;
    std::vector<ExportSet> sets;
    for (int k = 1; k <= SetCount; ++k) {
        if (options.set != 0 && k != options.set) {
            continue;
        }
        ExportSet set{k, captions.captions[k], reader.Read(k, fromMs, toMs)};
        // A set never probed in the range says nothing, unless it was asked for.
        if (options.set == 0 && set.slice.cycles.empty() && set.slice.buckets.empty() &&
            set.slice.outages.empty()) {
            continue;
        }
        sets.push_back(std::move(set));
    }
    // ParseOptions let only an empty name, "csv" or "json" through, so whatever is not "json" here
    // means CSV.
    const ExportFormat format =
        options.formatName == "json" ? ExportFormat::Json : ExportFormat::Csv;
    const std::string text = options.mode == Options::History ? FormatHistory(sets, format)
                                                              : FormatOutages(sets, format);
    if (!options.output.empty()) {
        WriteFileAtomically(SystemFileSystem(), options.output, text);
    } else if (int errnum = SystemConsole().Print(text); errnum != 0) {
        throw IoError(errnum);
    }
    return kAllUp;
}

// Deals with the command line, then either hands over to PrintHistory or probes: settings are
// read, sockets opened, rights dropped, the cycle and its retries run, and the report written. The
// probing path ends the process itself; the return value serves the other paths, and exceptions go
// to main.
int Check(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return kFailed;
    }
    // Help comes before version when both are given, and neither answer needs DIR or any file in
    // it. A faulty option elsewhere on the line has already ended the run by now.
    if (options.help) {
        return Answer(kHelp);
    }
    if (options.version) {
        return Answer("Lunvestra " LUNVESTRA_VERSION "\n");
    }
    // An empty argument would name the root directory's file.
    if (options.hasDir && options.dir.empty()) {
        SystemConsole().ErrorLine(kUsage);
        return kFailed;
    }
    std::string dir = options.hasDir ? options.dir : GetAppDir();
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    const std::string ini = ConfigPath(dir);
    // Branches off before the test for lunvestra.ini, because the history can be printed without
    // that file.
    if (options.mode != Options::Probe) {
        return PrintHistory(options, dir);
    }
    // A missing file would read as sixty disabled sets and report all well. Any other reason
    // not to reach it is reported in the system's words.
    if (!IniFile(SystemFileSystem(), ini).Exists()) {
        throw Error("Configuration file not found: " + ini);
    }

    // The probe's fatal report would otherwise end the process with status 0, which reads as
    // "every host is up" to whoever runs this check.
    Ticmp::SetFailHandler([](const std::string& message) {
        SystemConsole().ErrorLine("ICMP ERROR: " + message);
        SystemConsole().ExitAtOnce(kFailed);
    });

    // One read of the file for everything the check takes from it.
    ConfigStore store;
    FileSettings file;
    std::vector<std::string> unreadable;
    std::array<AddressFamily, SetCount + 1> families{};
    {
        // The scope must span both calls below, as they share the one read; it ends with this
        // block, before any socket is opened.
        StoreScope scope(store, ini);
        ApplySettingsOf(store, file);
        // Entries it cannot use are gathered in `unreadable` rather than ending the check; they
        // are printed further down, once the rights are dropped.
        families = HostFamiliesOf(store, ini, &unreadable);
    }
    int enabledSets = 0;
    for (int k = 1; k <= SetCount; ++k) {
        // Counts by the same test, a value of exactly 1, that decides below which sets get a
        // probe. The two must stay alike, because this count is what the channels are opened for.
        enabledSets += file.enabled[k] == 1 ? 1 : 0;
    }
    // Every socket while the check may still hold CAP_NET_RAW, and only those the enabled sets
    // need; nothing after this needs the right.
    const Ipv6Demand ipv6 = Ipv6DemandOf(file.enabled, file.addresses, families);
    // Declared before the probes that are built on it, so when an exception unwinds this function
    // the probes are destroyed first.
    std::unique_ptr<PreparedEchoFacility> echo = OpenChannelsThenDropCapabilities(
        SystemProcessCalls(), SystemEchoFacility(), enabledSets, ipv6.needed, ipv6.possible);
    // `owned` keeps the probes alive, while `probes` is the plain pointer view that the cycle
    // takes. A null entry marks a set without a probe, and the report loop at the end relies on
    // that too.
    std::array<std::unique_ptr<Ticmp>, SetCount + 1> owned;
    std::array<Ticmp*, SetCount + 1> probes{};
    for (int k = 1; k <= SetCount; ++k) {
        if (file.enabled[k] != 1) {
            continue;
        }
        owned[k] = std::make_unique<Ticmp>(*echo, SystemResolver(), SystemConsole());
        Ticmp& probe = *owned[k];
        // Comes before the assignments from the file, so that the file's address, timeout and
        // family are the last word.
        ApplyStoredValues(probe);
        probe.SetHostName(file.addresses[k]);
        probe.TimeOut = file.timeouts[k];
        probe.SetFamily(families[k]);
        // The report gives the probed address, never a name for it.
        probe.NameAddresses = false;
        probes[k] = &probe;
    }
    for (const std::string& line : unreadable) {
        SystemConsole().ErrorLine("lunvestra-check: " + line);
    }

    // The sets that could not be probed, said again only when that changes, as the window says
    // them.
    std::string lastNotProbed;
    OneShotCycle cycle;
    const auto run = [&](const std::array<int32_t, SetCount + 1>& sets) {
        cycle.Run(sets, probes);
        const std::string notProbed = NotProbedReport(cycle.NotProbed);
        // If four runs report A, A, nothing and A, the text is printed for the first and the
        // fourth: an empty report is not printed but is remembered, so the same trouble coming
        // back is said again.
        if (notProbed != lastNotProbed && !notProbed.empty()) {
            SystemConsole().ErrorLine(SystemConsole().ProgramName() + ": " + notProbed);
        }
        lastNotProbed = notProbed;
    };
    // The duration is measured on the monotonic clock, which a change of the system time does not
    // disturb; the wall clock below only dates the report, at the start of the first cycle.
    const int64_t startUs = SystemMonotonicUs();
    CheckReport report;
    report.cycleWallMs = SystemWallClockMs();
    report.onlyEnabled = options.enabledOnly;
    run(file.enabled);
    // Copies one set's outcome out of the cycle. The report has to hold its own copy, because a
    // retry runs the same cycle object again for only some of the sets.
    const auto take = [&](int k) {
        CheckSet& set = report.sets[k];
        set.state = cycle.States[k];
        set.rttUs = cycle.RoundTrips[k];
        set.sendError = cycle.SendErrors[k];
    };
    for (int k = 1; k <= SetCount; ++k) {
        take(k);
    }
    // Each retry is a cycle of the sets still without a reply alone.
    for (int retry = 0; retry < options.retries; ++retry) {
        std::array<int32_t, SetCount + 1> again{};
        bool any = false;
        for (int k = 1; k <= SetCount; ++k) {
            // Only a set without a reply is asked again; one that failed in another way keeps its
            // first result. If sets 3 and 7 are silent and 3 answers the first retry, the second
            // retry asks 7 alone.
            again[k] = file.enabled[k] == 1 && report.sets[k].state == ssNoReply ? 1 : 0;
            any = any || again[k] == 1;
        }
        // Ends the retries early once no set is left to ask, instead of running empty cycles up to
        // the limit.
        if (!any) {
            break;
        }
        run(again);
        for (int k = 1; k <= SetCount; ++k) {
            if (again[k] == 1) {
                // Taken only for the sets just asked, so an answer from an earlier round is not
                // overwritten.
                take(k);
            }
        }
    }
    // Covers the first cycle and all retries together, in microseconds.
    report.cycleUs = static_cast<uint64_t>(SystemMonotonicUs() - startUs);

    int result = kAllUp;
    // Joins the settings to the outcomes and settles the exit status: one enabled set that is not
    // up is enough for kSomeDown. The loop passes over all sets whatever --enabled says, since
    // that option only reaches the formatter.
    for (int k = 1; k <= SetCount; ++k) {
        CheckSet& set = report.sets[k];
        set.enabled = file.enabled[k] != 0;
        set.caption = file.captions[k];
        set.address = file.addresses[k];
        set.probed = probes[k] != nullptr ? probes[k]->HostIP : std::string();
        if (set.enabled && set.state != ssUp) {
            result = kSomeDown;
        }
    }
    const std::string text = FormatCheck(report, options.format);
    if (!options.output.empty()) {
        WriteFileAtomically(SystemFileSystem(), options.output, text);
    } else if (int errnum = SystemConsole().Print(text); errnum != 0) {
        // Thrown before the exit below, so a report that could not be written ends with kFailed
        // and not with the hosts' result.
        throw IoError(errnum);
    }
    // All is said and written: the probes' teardown would only give back to the kernel
    // what the end of the process gives back anyway.
    SystemConsole().ExitAtOnce(result);
}

}  // namespace
}  // namespace lunvestra

// Turns every standard exception from Check into one line on standard error and status 2, so a
// caller can tell a failed check from status 1, a set that is down.
int main(int argc, char** argv)
{
    // No setlocale: nothing printed here depends on the locale (the messages are the system's
    // own texts), and loading one is a good part of the start-up.
    try {
        // A socket or file opened on a closed descriptor 1 would take the report's lines.
        lunvestra::EnsureStandardDescriptors(lunvestra::SystemProcessCalls());
        return lunvestra::Check(argc, argv);
    } catch (const std::exception& e) {
        lunvestra::SystemConsole().ErrorLine(std::string("lunvestra-check: ") + e.what());
        return lunvestra::kFailed;
    }
}
