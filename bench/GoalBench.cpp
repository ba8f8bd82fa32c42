// The cost goals, each measured now and, given another build (`goal-bench BEFORE_DIR`), before,
// or only the check's (`goal-bench --check-only [BEFORE_DIR]`),
// in one run inside one private network namespace (loopback only):
//  - lunvestra-check as a whole process against plain fping on the same hosts (one echo each:
//    `fping -q -c1 -i0 -t3000`), wall and CPU time, for 1, 10, 30 and 60 enabled sets, on a
//    quiet machine and with ten extra busy processes;
//  - the window's cycle (window-cycle: the engine's cycle and the window's publication), wall
//    and CPU time, for 1, 10, 30 and 60 enabled sets, its CPU against one whole fping -d run over
//    the same hosts;
//  - the worker pool over 10,000 cycles with sets enabled and disabled in between: threads,
//    descriptors and mappings left behind, counted from /proc;
//  - ten History windows open on a full ring (history-windows): what each cycle costs more for
//    their refresh, and the painting that follows.
// Prints one row of the goals table per measurement, with the load average of the moment.
//
// To add a goal: write a function that measures it and calls GoalRow, and call it from main.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "fault/FaultNetwork.h"
#include "monitor/HostSet.h"
#include "monitor/PollCycle.h"
#include "support/NetNamespace.h"

namespace lunvestra::bench {
namespace {

constexpr int kProcessRuns = 100;
constexpr int kWindowBatches = 10;
constexpr int kWindowCycles = 40;
constexpr int kBusyProcesses = 10;
constexpr int kHistoryBatches = 5;
constexpr int kHistoryCycles = 40;

// A configuration whose first `enabled` sets answer on loopback, the rest disabled, with
// `logging` on for all; `fillerLines` entries of a section of notes make a large file.
std::string WriteConfig(const std::string& name, int enabled, bool logging, int fillerLines = 0)
{
    std::string dir = "/tmp/lunvestra-goal-bench-" + std::to_string(getpid()) + "-" + name + "/";
    std::filesystem::create_directories(dir);
    std::ofstream ini(dir + "lunvestra.ini", std::ios::binary);
    ini << "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= SetCount; ++k) {
        const bool on = k <= enabled;
        ini << "[Set" << k << "]\nIp=" << (on ? Host(k) : "0.0.0.0") << "\nCaption=" << k
            << ":\nTimeOut=3000\nLogging=" << (logging ? 1 : 0) << "\nSet=" << (on ? 1 : 0) << "\n";
    }
    if (fillerLines > 0) {
        ini << "[Notes]\n";
        for (int i = 0; i < fillerLines; ++i) {
            ini << "Note" << i << "=the quick brown fox jumps over the dog\n";
        }
    }
    return dir;
}

// Lines that make a configuration file of about 13 MB, under the 16 MiB the store reads.
constexpr int kLargeFileLines = 265'000;

struct Series {
    std::vector<double> wall, cpu;
};

int wrongRuns = 0;

// One whole-process run: wall time from spawn to reaping, and the child's CPU time.
void Run(const std::vector<std::string>& argv, Series& into)
{
    auto start = Clock::now();
    pid_t pid = SpawnQuiet(argv);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        ++wrongRuns;
    }
    into.wall.push_back(MsSince(start));
    into.cpu.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

// Busy processes that keep the machine's run queue about `count` longer while they live.
class Load {
public:
    explicit Load(int count)
    {
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;) {
                    spins = spins + 1;
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
        // Long enough for the run queue to fill; the load average lags behind it.
        usleep(500'000);
    }
    ~Load()
    {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The check of this build and of the earlier one, then plain fping, taken in turn.
struct CheckRun {
    Series now, before, peer;
};

CheckRun MeasureCheck(const std::string& dir, int enabled, const std::string& check,
                      const std::string& earlier)
{
    std::vector<std::string> fping = FpingCommand(enabled, false);
    fping.insert(fping.begin() + 1, "-q");
    CheckRun run;
    for (int i = 0; i < kProcessRuns; ++i) {
        Run({check, dir}, run.now);
        if (!earlier.empty()) {
            Run({earlier, dir}, run.before);
        }
        Run(fping, run.peer);
    }
    if (wrongRuns != 0) {
        Fatal("lunvestra-check or fping reported a host down or failed");
    }
    return run;
}

std::string Sets(int n)
{
    return std::to_string(n) + (n == 1 ? " enabled set" : " enabled sets");
}

void CheckRows(int enabled, const CheckRun& run, bool loaded, double wallTarget, double cpuTarget)
{
    const std::string peer =
        "fping -q -c1 -i0 -t3000, " + std::to_string(enabled) + (enabled == 1 ? " host" : " hosts");
    const std::string what = "check, " + Sets(enabled) + (loaded ? ", load +10" : "");
    const bool before = !run.before.wall.empty();
    GoalRow(what + ", wall", Summarize(run.now.wall),
            before ? std::optional(Summarize(run.before.wall)) : std::nullopt, peer,
            Summarize(run.peer.wall), PairedRatio(run.now.wall, run.peer.wall),
            before ? PairedRatio(run.before.wall, run.peer.wall) : -1, wallTarget);
    if (!loaded) {
        GoalRow(what + ", CPU", Summarize(run.now.cpu),
                before ? std::optional(Summarize(run.before.cpu)) : std::nullopt, peer + ", CPU",
                Summarize(run.peer.cpu), PairedRatio(run.now.cpu, run.peer.cpu),
                before ? PairedRatio(run.before.cpu, run.peer.cpu) : -1, cpuTarget);
    }
}

// What one process of a batch printed: lines "A B" (A into wall, B into cpu), then, from
// window-cycle, "maxrss" and its peak resident size.
struct Batch : Series {
    double maxRssKiB = 0;
};

// The lines of one process of `command` that prints `lines` of them.
Batch PairBatch(const std::string& program, const std::string& command, int lines)
{
    Batch batch;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        Fatal("cannot run " + program);
    }
    double wall = 0, cpu = 0;
    while (std::fscanf(out, "%lf %lf", &wall, &cpu) == 2) {
        batch.wall.push_back(wall);
        batch.cpu.push_back(cpu);
    }
    if (std::fscanf(out, "maxrss %lf", &batch.maxRssKiB) != 1) {
        batch.maxRssKiB = 0;
    }
    if (pclose(out) != 0 || batch.wall.size() != static_cast<size_t>(lines)) {
        Fatal(program + " failed or a host did not answer");
    }
    return batch;
}

// `cycles` cycles of one window-cycle process over `dir`.
Batch WindowBatch(const std::string& program, const std::string& dir, int cycles)
{
    return PairBatch(program, program + " " + dir + " " + std::to_string(cycles), cycles);
}

void Append(Batch& to, const Batch& from)
{
    to.wall.insert(to.wall.end(), from.wall.begin(), from.wall.end());
    to.cpu.insert(to.cpu.end(), from.cpu.begin(), from.cpu.end());
    to.maxRssKiB = std::max(to.maxRssKiB, from.maxRssKiB);
}

// Processes of both builds in turn; each row's figures are medians over every cycle.
// `enabled` > 0: each cycle's CPU time is paired with one whole fping -d process over the same
// hosts, run after the batch (a batch of fping runs per batch of cycles, the i-th with the i-th),
// and `cpuTarget` is a ratio to it; else `cpuTarget` is in milliseconds.
void WindowRows(const std::string& what, const std::string& dir, const std::string& program,
                const std::string& earlier, double wallTargetMs, double cpuTarget,
                bool large = false, int enabled = 0)
{
    // A large file costs the earlier build about half a second per cycle.
    const int batches = large ? 3 : kWindowBatches;
    const int cycles = large ? 5 : kWindowCycles;
    Batch now, before;
    Series peer;
    const std::vector<std::string> fping = FpingCommand(enabled, true);
    for (int i = 0; i < batches; ++i) {
        Append(now, WindowBatch(program, dir, cycles));
        if (!earlier.empty()) {
            Append(before, WindowBatch(earlier, dir, cycles));
        }
        for (int run = 0; enabled > 0 && run < cycles; ++run) {
            Run(fping, peer);
        }
    }
    if (wrongRuns != 0) {
        Fatal("fping -d reported a host down or failed");
    }
    const bool hasBefore = !before.wall.empty();
    GoalRow(what + ", wall", Summarize(now.wall),
            hasBefore ? std::optional(Summarize(before.wall)) : std::nullopt, "", std::nullopt, -1,
            -1, wallTargetMs);
    if (enabled > 0) {
        GoalRow(what + ", CPU per cycle, all threads", Summarize(now.cpu),
                hasBefore ? std::optional(Summarize(before.cpu)) : std::nullopt,
                "one fping -d process, " + std::to_string(enabled) + " hosts, CPU",
                Summarize(peer.cpu), PairedRatio(now.cpu, peer.cpu),
                hasBefore ? PairedRatio(before.cpu, peer.cpu) : -1, cpuTarget);
    } else {
        GoalRow(what + ", CPU", Summarize(now.cpu),
                hasBefore ? std::optional(Summarize(before.cpu)) : std::nullopt, "", std::nullopt,
                -1, -1, cpuTarget);
    }
    if (large) {
        std::printf(
            "| %s, peak resident memory of the process, KiB | %d | %.0f | %s | - | - | - | - | - "
            "| - | %s |\n",
            what.c_str(), batches, now.maxRssKiB,
            hasBefore ? std::to_string(static_cast<long>(before.maxRssKiB)).c_str() : "-",
            LoadAverage().c_str());
    }
}

int ProcEntries(const char* dir)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

int Mappings()
{
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        ++n;
    }
    return n;
}

// The worker pool in this process, on real sockets: 10,000 cycles of sets on loopback, with
// every tenth cycle a Save's change of a fifth of the sets or so (the workers made and ended
// as ApplyEnabled does after `setting`), then Stop. Rows: what is left of threads, descriptors
// and mappings against before Start (target 0 each), and the cycles' wall time.
void PoolRows()
{
    constexpr int kCycles = 10'000;
    Monitor monitor;
    for (int k = 1; k <= SetCount; ++k) {
        monitor.icmp(k).SetHostName(Host(k));
        monitor.icmp(k).TimeOut = 3000;
        monitor.SetEnabled[k] = 1;
    }
    // Every worker once, and every lookup done, before counting.
    monitor.StartWorkers();
    monitor.statshow([] {}, [] {});
    monitor.StopWorkers();
    usleep(200'000);
    const int threads = ProcEntries("/proc/self/task");
    const int descriptors = ProcEntries("/proc/self/fd");
    const int mappings = Mappings();

    std::vector<double> wall;
    uint32_t seed = 12345;
    int wrong = 0;
    monitor.StartWorkers();
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        if (cycle % 10 == 0) {
            for (int k = 1; k <= SetCount; ++k) {
                seed = seed * 1103515245u + 12345u;
                monitor.SetEnabled[k] = (seed >> 16) % 5 == 0 ? 1 : 0;
            }
            monitor.ApplyEnabled();
        }
        const auto start = Clock::now();
        monitor.statshow([] {}, [] {});
        wall.push_back(MsSince(start));
        for (int k = 1; k <= SetCount; ++k) {
            wrong += monitor.States[k] != (monitor.SetEnabled[k] == 1 ? ssUp : ssDisabled) ? 1 : 0;
        }
    }
    monitor.StopWorkers();
    usleep(200'000);
    if (wrong != 0) {
        Fatal("the pool's cycles gave " + std::to_string(wrong) + " wrong states");
    }
    const auto left = [](const std::string& what, int after, int before) {
        std::printf(
            "| worker pool, 10,000 cycles with Saves between: %s left behind | 1 | %d | - | - "
            "| - | - | - | 0 | %s | %s |\n",
            what.c_str(), after - before, after - before == 0 ? "met" : "MISSED",
            LoadAverage().c_str());
    };
    left("threads", ProcEntries("/proc/self/task"), threads);
    left("descriptors", ProcEntries("/proc/self/fd"), descriptors);
    left("mappings (stacks)", Mappings(), mappings);
    GoalRow("worker pool, 10,000 cycles with Saves between: a cycle of about 12 sets, wall",
            Summarize(wall), std::nullopt, "", std::nullopt, -1, -1, -1);
}

// Processes of both builds in turn: the ten windows' refresh per cycle (target 1 ms), and the
// painting after it.
[[maybe_unused]] void HistoryRows(const std::string& program, const std::string& earlier)
{
    const auto batch = [](const std::string& p) {
        // Qt's offscreen platform says what it cannot do on standard error.
        return PairBatch(p, p + " " + std::to_string(kHistoryCycles) + " 2>/dev/null",
                         kHistoryCycles);
    };
    const bool hasEarlier = !earlier.empty() && std::filesystem::exists(earlier);
    Batch now, before;
    for (int i = 0; i < kHistoryBatches; ++i) {
        Append(now, batch(program));
        if (hasEarlier) {
            Append(before, batch(earlier));
        }
    }
    const auto then = [&](const std::vector<double>& samples) {
        return hasEarlier ? std::optional(Summarize(samples)) : std::nullopt;
    };
    GoalRow("ten History windows open, extra per cycle", Summarize(now.wall), then(before.wall), "",
            std::nullopt, -1, -1, 1.0);
    GoalRow("ten History windows open, painting after each cycle", Summarize(now.cpu),
            then(before.cpu), "", std::nullopt, -1, -1, -1);
}

}  // namespace
}  // namespace lunvestra::bench

int main(int argc, char** argv)
{
    using namespace lunvestra;
    using namespace lunvestra::bench;
    // Before any thread exists.
    if (!test::NetNamespace::Enter()) {
        Fatal("no private network namespace: " + test::NetNamespace::Why());
    }
    std::string why;
    if (!test::PrepareFaultNetwork({}, why) || !test::NetNamespace::SetPingGroupRange("0 0", why)) {
        Fatal(why);
    }
    // `--check-only [BEFORE_DIR]`: the check's rows alone.
    const bool checkOnly = argc > 1 && std::string(argv[1]) == "--check-only";
    if (checkOnly) {
        --argc;
        ++argv;
    }
    const std::string before = argc > 1 ? argv[1] : "";
    const std::string earlierCheck = before.empty() ? "" : before + "/lunvestra-check";
    std::string earlierWindow = before.empty() ? "" : before + "/window-cycle";
    if (!earlierWindow.empty() && !std::filesystem::exists(earlierWindow)) {
        earlierWindow.clear();
    }
    // Written ahead, so that every file has settled before it is first read: the store takes a
    // file changed in the last two seconds for one that may change again unseen.
    std::vector<std::string> dirs;
    auto config = [&](const std::string& name, int enabled, bool logging, int filler = 0) {
        dirs.push_back(WriteConfig(name, enabled, logging, filler));
        return dirs.back();
    };
    const int counts[] = {1, 10, 30, 60};
    std::string checkDirs[4], windowDirs[4];
    for (int i = 0; i < 4; ++i) {
        checkDirs[i] = config("check-" + std::to_string(counts[i]), counts[i], false);
        windowDirs[i] = config("window-" + std::to_string(counts[i]), counts[i], true);
    }
    const std::string largeDir = config("window-large", 10, true, kLargeFileLines);
    sleep(3);

    GoalHeader();
    for (int i = 0; i < 4; ++i) {
        const int enabled = counts[i];
        const CheckRun run = MeasureCheck(checkDirs[i], enabled, LUNVESTRA_CHECK, earlierCheck);
        CheckRows(enabled, run, false,
                  enabled == 1    ? 1.5
                  : enabled == 60 ? 1.0
                                  : -1,
                  enabled == 60 ? 2.0 : -1);
    }
    {
        Load load(kBusyProcesses);
        const CheckRun run = MeasureCheck(checkDirs[3], 60, LUNVESTRA_CHECK, earlierCheck);
        CheckRows(60, run, true, 1.2, -1);
    }
    if (checkOnly) {
        for (const std::string& dir : dirs) {
            std::filesystem::remove_all(dir);
        }
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        const int enabled = counts[i];
        WindowRows("window cycle, " + Sets(enabled), windowDirs[i], LUNVESTRA_WINDOW_CYCLE,
                   earlierWindow, -1,
                   enabled == 10   ? 0.3
                   : enabled == 60 ? 1.0
                                   : -1,
                   false, enabled);
    }
    WindowRows("window cycle, 10 enabled sets, 13 MB lunvestra.ini", largeDir,
               LUNVESTRA_WINDOW_CYCLE, earlierWindow, -1, -1, true);
    for (const std::string& dir : dirs) {
        std::filesystem::remove_all(dir);
    }
    PoolRows();
#ifdef LUNVESTRA_HISTORY_WINDOWS
    HistoryRows(LUNVESTRA_HISTORY_WINDOWS, before.empty() ? "" : before + "/history-windows");
#endif
    return 0;
}
