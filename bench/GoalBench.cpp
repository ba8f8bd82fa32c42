// The cost goals, each measured now and, given another build (`goal-bench BEFORE_DIR`), before,
// in one run inside one private network namespace (loopback only):
//  - lunvestra-check as a whole process against fping -d on the same hosts (one echo and one
//    reverse lookup each), wall and CPU time, for 1, 10, 30 and 60 enabled sets, on a quiet
//    machine and with ten extra busy processes;
//  - the window's cycle (window-cycle: the engine's cycle and the window's publication), wall
//    and CPU time, for 1, 10, 30 and 60 enabled sets;
//  - ten History windows open on a full ring (history-windows): what each cycle costs more for
//    their refresh, and the painting that follows.
// Prints one row of the goals table per measurement, with the load average of the moment.
//
// To add a goal: write a function that measures it and calls GoalRow, and call it from main.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
#include "support/NetNamespace.h"

namespace lunvestra::bench {
namespace {

constexpr int kProcessRuns = 100;
constexpr int kWindowBatches = 10;
constexpr int kWindowCycles = 40;
constexpr int kBusyProcesses = 10;
constexpr int kHistoryBatches = 5;
constexpr int kHistoryCycles = 40;

void Fatal(const std::string& why)
{
    std::fprintf(stderr, "goal-bench: %s\n", why.c_str());
    std::exit(1);
}

// A configuration whose first `enabled` sets answer on loopback; the rest are disabled.
std::string WriteConfig(int enabled)
{
    std::string dir = "/tmp/lunvestra-goal-bench-" + std::to_string(getpid()) + "-" +
                      std::to_string(enabled) + "/";
    std::filesystem::create_directories(dir);
    std::ofstream ini(dir + "lunvestra.ini", std::ios::binary);
    ini << "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= SetCount; ++k) {
        const bool on = k <= enabled;
        ini << "[Set" << k << "]\nIp=" << (on ? Host(k) : "0.0.0.0") << "\nCaption=" << k
            << ":\nTimeOut=3000\nLogging=0\nSet=" << (on ? 1 : 0) << "\n";
    }
    return dir;
}

std::vector<std::string> FpingD(int hosts)
{
    std::vector<std::string> argv = {kFping, "-c1", "-i0", "-t3000", "-d"};
    for (int k = 1; k <= hosts; ++k) {
        argv.push_back(Host(k));
    }
    return argv;
}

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

// The check of this build and of the earlier one, then fping -d, taken in turn.
struct CheckRun {
    Series now, before, peer;
};

CheckRun MeasureCheck(int enabled, const std::string& check, const std::string& earlier)
{
    const std::string dir = WriteConfig(enabled);
    const std::vector<std::string> fping = FpingD(enabled);
    CheckRun run;
    for (int i = 0; i < kProcessRuns; ++i) {
        Run({check, dir}, run.now);
        if (!earlier.empty()) {
            Run({earlier, dir}, run.before);
        }
        Run(fping, run.peer);
    }
    std::filesystem::remove_all(dir);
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
        "fping -d, " + std::to_string(enabled) + (enabled == 1 ? " host" : " hosts");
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

// The lines "A B" of one process of `command` that prints `lines` of them: A into wall, B into
// cpu.
Series PairBatch(const std::string& program, const std::string& command, int lines)
{
    Series batch;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        Fatal("cannot run " + program);
    }
    double wall = 0, cpu = 0;
    while (std::fscanf(out, "%lf %lf", &wall, &cpu) == 2) {
        batch.wall.push_back(wall);
        batch.cpu.push_back(cpu);
    }
    if (pclose(out) != 0 || batch.wall.size() != static_cast<size_t>(lines)) {
        Fatal(program + " failed or a host did not answer");
    }
    return batch;
}

// Cycles of one window-cycle process: wall and CPU times.
Series WindowBatch(const std::string& program, int enabled)
{
    return PairBatch(program,
                     program + " " + std::to_string(enabled) + " " + std::to_string(kWindowCycles),
                     kWindowCycles);
}

void Append(Series& to, const Series& from)
{
    to.wall.insert(to.wall.end(), from.wall.begin(), from.wall.end());
    to.cpu.insert(to.cpu.end(), from.cpu.begin(), from.cpu.end());
}

// Batches of both builds in turn; each row's figures are medians over every cycle.
void WindowRows(int enabled, const std::string& program, const std::string& earlier,
                double wallTargetMs, double cpuTargetMs)
{
    Series now, before;
    for (int i = 0; i < kWindowBatches; ++i) {
        Append(now, WindowBatch(program, enabled));
        if (!earlier.empty()) {
            Append(before, WindowBatch(earlier, enabled));
        }
    }
    const bool hasBefore = !before.wall.empty();
    const std::string what = "window cycle, " + Sets(enabled);
    GoalRow(what + ", wall", Summarize(now.wall),
            hasBefore ? std::optional(Summarize(before.wall)) : std::nullopt, "", std::nullopt, -1,
            -1, wallTargetMs);
    GoalRow(what + ", CPU", Summarize(now.cpu),
            hasBefore ? std::optional(Summarize(before.cpu)) : std::nullopt, "", std::nullopt, -1,
            -1, cpuTargetMs);
}

// Processes of both builds in turn: the ten windows' refresh per cycle (target 1 ms), and the
// painting after it.
void HistoryRows(const std::string& program, const std::string& earlier)
{
    const auto batch = [](const std::string& p) {
        // Qt's offscreen platform says what it cannot do on standard error.
        return PairBatch(p, p + " " + std::to_string(kHistoryCycles) + " 2>/dev/null",
                         kHistoryCycles);
    };
    const bool hasEarlier = !earlier.empty() && std::filesystem::exists(earlier);
    Series now, before;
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
    const std::string before = argc > 1 ? argv[1] : "";
    const std::string earlierCheck = before.empty() ? "" : before + "/lunvestra-check";
    const std::string earlierWindow = before.empty() ? "" : before + "/window-cycle";
    GoalHeader();
    for (int enabled : {1, 10, 30, 60}) {
        const CheckRun run = MeasureCheck(enabled, LUNVESTRA_CHECK, earlierCheck);
        CheckRows(enabled, run, false,
                  enabled == 1    ? 1.5
                  : enabled == 60 ? 0.85
                                  : -1,
                  enabled == 60 ? 2.0 : -1);
    }
    {
        Load load(kBusyProcesses);
        const CheckRun run = MeasureCheck(60, LUNVESTRA_CHECK, earlierCheck);
        CheckRows(60, run, true, 1.0, -1);
    }
    for (int enabled : {1, 10, 30, 60}) {
        WindowRows(enabled, LUNVESTRA_WINDOW_CYCLE, earlierWindow, enabled == 10 ? 0.5 : -1,
                   enabled == 60 ? 2.0 : -1);
    }
    HistoryRows(LUNVESTRA_HISTORY_WINDOWS, before.empty() ? "" : before + "/history-windows");
    return 0;
}
