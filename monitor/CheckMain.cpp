// lunvestra-check [DIR]: one poll cycle over DIR/lunvestra.ini, one line per set.
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/AppPath.h"
#include "config/ConfigStore.h"
#include "config/Setting.h"
#include "monitor/PollCycle.h"
#include "monitor/Publication.h"
#include "platform/FileSystem.h"
#include "platform/IoError.h"
#include "platform/PreparedEcho.h"
#include "platform/ProcessRights.h"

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
    }
    void SetTimeOut(int k, int32_t ms) override { monitor_.icmp(k).TimeOut = ms; }
    void SetCaption(int k, const std::string& caption) override { captions[k] = caption; }

    std::array<std::string, SetCount + 1> captions;

private:
    Monitor& monitor_;
};

constexpr char kUsage[] = "usage: lunvestra-check [DIR]\n";

constexpr char kHelp[] =
    "Usage: lunvestra-check [DIR]\n"
    "Runs one poll cycle over DIR/lunvestra.ini (default: the directory of this program's\n"
    "executable) and prints one line per set: number, state, probed address and caption,\n"
    "separated by tabs. Writes no file.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every enabled set answered, 1 when one did not, 2 on an error.\n";

// Prints an answer to --help or --version; a failed write must not pass as the answer.
int Answer(const char* text)
{
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        throw IoError(errno);
    }
    return kAllUp;
}

int Check(int argc, char** argv)
{
    if (argc > 2) {
        std::fputs(kUsage, stderr);
        return kFailed;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return Answer(kHelp);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return Answer("Lunvestra " LUNVESTRA_VERSION "\n");
    }
    std::string dir = argc == 2 ? argv[1] : GetAppDir();
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    const std::string ini = ConfigPath(dir);
    // A missing file would read as sixty disabled sets and report all well.
    if (!SystemFileSystem().Exists(ini)) {
        throw Error("Configuration file not found: " + ini);
    }

    // The probe's fatal report would otherwise end the process with status 0, which reads as
    // "every host is up" to whoever runs this check.
    Ticmp::SetFailHandler([](const std::string& message) {
        std::fprintf(stderr, "ICMP ERROR: %s\n", message.c_str());
        std::fflush(stdout);
        std::_Exit(kFailed);
    });

    // Every socket while the check may still hold CAP_NET_RAW; nothing after this needs it.
    std::unique_ptr<PreparedEchoFacility> echo =
        OpenChannelsThenDropCapabilities(SystemProcessCalls(), SystemEchoFacility(), SetCount);
    Monitor monitor(*echo);
    CheckSink sink(monitor);
    ConfigStore store;
    setting(store, dir, sink);

    int result = kAllUp;
    monitor.statshow([] {},
                     [&] {
                         for (int k = 1; k <= SetCount; ++k) {
                             const int32_t state = monitor.States[k];
                             if (monitor.SetEnabled[k] != 0 && state != ssUp) {
                                 result = kSomeDown;
                             }
                             // Blanks in place of tabs and line ends keep one set to one line of
                             // four fields.
                             std::printf("%d\t%s\t%s\t%s\n", k, SetStateName(state),
                                         BlankControls(monitor.icmp(k).HostIP).c_str(),
                                         BlankControls(sink.captions[k]).c_str());
                         }
                     });
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        throw IoError(errno != 0 ? errno : EIO);
    }
    // All is said and written: the sixty probes' teardown would only give back to the kernel
    // what the end of the process gives back anyway.
    std::_Exit(result);
}

}  // namespace
}  // namespace lunvestra

int main(int argc, char** argv)
{
    // Sixty threads that each look a name up at the same moment would otherwise each map an
    // arena of their own, and serialise on the kernel's memory-map lock doing it.
    mallopt(M_ARENA_MAX, 1);
    // No setlocale: nothing printed here depends on the locale (the messages are the system's
    // own texts), and loading one is a good part of the start-up.
    try {
        // A socket or file opened on a closed descriptor 1 would take the report's lines.
        lunvestra::EnsureStandardDescriptors(lunvestra::SystemProcessCalls());
        return lunvestra::Check(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lunvestra-check: %s\n", e.what());
        return lunvestra::kFailed;
    }
}
