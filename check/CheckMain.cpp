// lunvestra-check [--format=...] [-o FILE] [DIR]: one poll cycle over DIR/lunvestra.ini,
// reported as tab-separated lines, OpenMetrics text or JSON.
#include <getopt.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/AppPath.h"
#include "config/ConfigStore.h"
#include "config/HostFamilies.h"
#include "config/IniFile.h"
#include "config/Setting.h"
#include "monitor/CheckOutput.h"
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

constexpr int kAllUp = 0;
constexpr int kSomeDown = 1;
constexpr int kFailed = 2;

class CheckSink : public SettingSink {
public:
    explicit CheckSink(Monitor& monitor) : monitor_(monitor) {}

    void ApplyView(int32_t) override {}
    void SetEnabled(int k, int32_t enabled) override { monitor_.SetEnabled[k] = enabled; }
    void SetTimerInterval(int32_t) override {}
    void SetHostName(int k, const std::string& address) override
    {
        monitor_.icmp(k).SetHostName(address);
        addresses[k] = address;
    }
    void SetTimeOut(int k, int32_t ms) override { monitor_.icmp(k).TimeOut = ms; }
    void SetCaption(int k, const std::string& caption) override { captions[k] = caption; }

    std::array<std::string, SetCount + 1> captions;
    std::array<std::string, SetCount + 1> addresses;

private:
    Monitor& monitor_;
};

constexpr char kUsage[] = "usage: lunvestra-check [--format=tsv|openmetrics|json] [-o FILE] [DIR]";

constexpr char kHelp[] =
    "Usage: lunvestra-check [--format=tsv|openmetrics|json] [-o FILE] [DIR]\n"
    "Runs one poll cycle over DIR/lunvestra.ini (default: the directory of this program's\n"
    "executable) and prints one line per set: number, state, probed address and caption,\n"
    "separated by tabs. Writes no file unless -o is given.\n"
    "\n"
    "      --format=tsv          the tab-separated lines (the default)\n"
    "      --format=openmetrics  an OpenMetrics / Prometheus text exposition of the enabled\n"
    "                            sets: lunvestra_up, lunvestra_state, lunvestra_rtt_seconds\n"
    "                            and lunvestra_cycle_duration_seconds\n"
    "      --format=json         one JSON document with every set\n"
    "  -o, --output=FILE         write FILE instead of standard output, replacing it\n"
    "                            atomically (for node_exporter's textfile collector)\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "\n"
    "Exit status: 0 when every enabled set answered, 1 when one did not, 2 on an error.\n";

// Prints an answer to --help or --version; a failed write must not pass as the answer.
int Answer(const char* text)
{
    if (int errnum = SystemConsole().Print(text); errnum != 0) {
        throw IoError(errnum);
    }
    return kAllUp;
}

struct Options {
    CheckFormat format = CheckFormat::Tabs;
    std::string output;  // empty: standard output
    std::string dir;
    bool hasDir = false;
    bool help = false;
    bool version = false;
};

// False after printing why to standard error.
bool ParseOptions(int argc, char** argv, Options& options)
{
    const option longOptions[] = {
        {"format", required_argument, nullptr, 'f'},
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":ho:", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'f':
                if (!ParseCheckFormat(optarg, options.format)) {
                    SystemConsole().ErrorLine("lunvestra-check: unknown format '" +
                                              std::string(optarg) + "' (tsv, openmetrics or json)");
                    return false;
                }
                break;
            case 'o':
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
    if (argc - optind > 1) {
        SystemConsole().ErrorLine(kUsage);
        return false;
    }
    if (argc - optind == 1) {
        options.dir = argv[optind];
        options.hasDir = true;
    }
    return true;
}

int Check(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return kFailed;
    }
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

    // Every socket while the check may still hold CAP_NET_RAW; nothing after this needs it.
    ConfigStore store;
    const Ipv6Demand ipv6 = ReadIpv6Demand(store, dir);
    std::unique_ptr<PreparedEchoFacility> echo = OpenChannelsThenDropCapabilities(
        SystemProcessCalls(), SystemEchoFacility(), SetCount, ipv6.needed, ipv6.possible);
    Monitor monitor(*echo, SystemResolver(), 1);
    CheckSink sink(monitor);
    setting(store, dir, sink);
    std::vector<std::string> unreadable;
    const std::array<AddressFamily, SetCount + 1> families =
        ReadHostFamilies(store, dir, &unreadable);
    for (int k = 1; k <= SetCount; ++k) {
        monitor.icmp(k).SetFamily(families[k]);
    }
    for (const std::string& line : unreadable) {
        SystemConsole().ErrorLine("lunvestra-check: " + line);
    }

    const int64_t startUs = SystemMonotonicUs();
    monitor.statshow([] {}, [] {});
    const int64_t tookUs = SystemMonotonicUs() - startUs;

    int result = kAllUp;
    CheckReport report;
    report.cycleWallMs = monitor.LastCycleTime().wallMs;
    report.cycleUs = static_cast<uint64_t>(tookUs);
    for (int k = 1; k <= SetCount; ++k) {
        CheckSet& set = report.sets[k];
        set.enabled = monitor.SetEnabled[k] != 0;
        set.state = monitor.States[k];
        set.caption = sink.captions[k];
        set.address = sink.addresses[k];
        set.probed = monitor.icmp(k).HostIP;
        set.rttUs = monitor.RoundTrips[k];
        set.sendError = monitor.SendErrors[k];
        if (set.enabled && set.state != ssUp) {
            result = kSomeDown;
        }
    }
    const std::string text = FormatCheck(report, options.format);
    if (!options.output.empty()) {
        WriteFileAtomically(SystemFileSystem(), options.output, text);
    } else if (int errnum = SystemConsole().Print(text); errnum != 0) {
        throw IoError(errnum);
    }
    // All is said and written: the sixty probes' teardown would only give back to the kernel
    // what the end of the process gives back anyway.
    SystemConsole().ExitAtOnce(result);
}

}  // namespace
}  // namespace lunvestra

int main(int argc, char** argv)
{
    // Sixty threads that each look a name up at the same moment would otherwise each map an
    // arena of their own, and serialise on the kernel's memory-map lock doing it.
    lunvestra::SystemProcessCalls().LimitMallocArenas(1);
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
