// File work on the real file system (a fresh directory under TMPDIR or /tmp): the first-run
// configuration, `setting` over it, one publication with sixty failed logged sets, and one
// rotation of a log just over the limit. Prints one markdown table row per measurement.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "config/ConfigStore.h"
#include "config/FirstRun.h"
#include "config/Setting.h"
#include "monitor/OutageLog.h"
#include "monitor/Publication.h"

namespace lunvestra::bench {
namespace {

// Appends the index straight to `base`, so a base ending in "first" with i = 3 gives
// ".../first3/". The trailing slash matters because callers join file names by plain
// concatenation. A directory that already exists is kept with its contents.
std::string FreshDir(const std::string& base, int i)
{
    std::string dir = base + std::to_string(i) + "/";
    std::filesystem::create_directories(dir);
    return dir;
}

// Discards LED changes, so the timed publication includes no drawing.
class NoPanel : public IndicatorPanel {
public:
    void SetLedColor(int, Color) override {}
    std::string Caption(int k) const override { return std::to_string(k) + ":"; }
};

// The result is judged on the median alone, not the p95, and `target` is only printed text. A
// `limitMs` of 0 or less means no goal: the row then shows "-".
void Verdict(const std::string& name, const std::vector<double>& samples, double limitMs,
             const std::string& target)
{
    Summary s = Summarize(samples);
    Row(name, s, "", nullptr, target, limitMs <= 0 ? "-" : s.median <= limitMs ? "met" : "MISSED");
}

}  // namespace
}  // namespace lunvestra::bench

int main()
{
    using namespace lunvestra;
    using namespace lunvestra::bench;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The process id keeps concurrent runs apart.
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/lunvestra-bench-files-" +
                             std::to_string(getpid()) + "/";
    std::filesystem::create_directories(base);
    Header();

    {
        std::vector<double> samples;
        for (int i = 0; i < 30; ++i) {
            // Each run gets its own empty directory and store, both made before the clock starts,
            // so no run finds the file an earlier one wrote.
            const std::string dir = FreshDir(base + "first", i);
            ConfigStore store;
            auto start = bench::Clock::now();
            EnsureConfigFile(store, dir);
            samples.push_back(MsSince(start));
        }
        Verdict("EnsureConfigFile in an empty directory (302 entries)", samples, 50, "< 50 ms");
    }

    const std::string app = FreshDir(base + "app", 0);
    {
        ConfigStore store;
        // Done outside the timing, so that all 200 calls below find the file in place.
        EnsureConfigFile(store, app);
        std::vector<double> samples = Time(200, [&] {
            IgnoringSettingSink sink;
            setting(store, app, sink);
        });
        Verdict("setting on the first-run file", samples, 5, "< 5 ms");
    }

    {
        // Replaces the first-run file. The stream closes at the end of this block, which flushes
        // the text before the publication is timed.
        std::ofstream ini(app + "lunvestra.ini", std::ios::binary | std::ios::trunc);
        ini << "[Settings]\r\nView=60\r\nRefresh=10000\r\n";
        for (int k = 1; k <= SetCount; ++k) {
            ini << "[Set" << k << "]\r\nIp=10.0.0." << k << "\r\nCaption=" << k
                << ":\r\nTimeOut=3000\r\nLogging=1\r\nSet=1\r\n";
        }
    }
    OutageLog log(app);
    log.EnsureExists();
    {
        // Sets count from 1, hence the extra element; slot 0 is filled too.
        std::array<int32_t, SetCount + 1> states{};
        states.fill(ssNoReply);
        ConfigStore store;
        NoPanel panel;
        std::vector<double> samples =
            Time(200, [&] { lunvestra::stat(states, panel, store, log, 0); });
        Verdict("stat: one publication, 60 failed logged sets", samples, 10, "< 10 ms");
    }

    {
        std::vector<double> samples;
        // One byte over the limit, the smallest size above it.
        const std::string full(OutageLog::kRotateAbove + 1, 'x');
        for (int i = 0; i < 20; ++i) {
            // Clears whatever the previous rotation left, so each run starts from the full log
            // alone.
            std::filesystem::remove_all(app);
            std::filesystem::create_directories(app);
            {
                // The inner block closes the file before the clock starts, keeping the write out
                // of the sample.
                std::ofstream out(log.Path(), std::ios::binary | std::ios::trunc);
                out << full;
            }
            auto start = bench::Clock::now();
            log.RotateIfLarge();
            samples.push_back(MsSince(start));
            // Checked after the sample is taken; a log still at its full size ends the program
            // without a row.
            if (std::filesystem::file_size(log.Path()) >= full.size()) {
                std::fprintf(stderr, "file-bench: the log was not rotated\n");
                return 1;
            }
        }
        Verdict("rotation of a 2,000,001-byte log", samples, 0, "-");
    }

    std::filesystem::remove_all(base);
    return 0;
}
