#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace lunvestra::bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kFping = "/usr/bin/fping";

// Ends a benchmark that cannot go on, saying why after its name.
[[noreturn]] inline void Fatal(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

// The loopback address of set k in the benchmarks' configurations.
inline std::string Host(int k)
{
    return "127.0.0." + std::to_string(k);
}

// fping once over the hosts of sets 1..hosts; with `lookups` it also looks up every address's
// name (-d), as the check does.
inline std::vector<std::string> FpingCommand(int hosts, bool lookups)
{
    std::vector<std::string> argv = {kFping, "-c1", "-i0", "-t3000"};
    if (lookups) {
        argv.push_back("-d");
    }
    for (int k = 1; k <= hosts; ++k) {
        argv.push_back(Host(k));
    }
    return argv;
}

inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
    size_t n = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Nearest-rank percentiles over the samples.
inline Summary Summarize(std::vector<double> samples)
{
    Summary s;
    s.n = samples.size();
    if (samples.empty()) {
        return s;
    }
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double p) {
        size_t i = static_cast<size_t>(p * static_cast<double>(samples.size()) + 0.999999);
        return samples[std::min(samples.size(), std::max<size_t>(i, 1)) - 1];
    };
    s.median = samples.size() % 2
                   ? samples[samples.size() / 2]
                   : (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    s.p95 = rank(0.95);
    s.max = samples.back();
    return s;
}

// Milliseconds of each of `runs` calls of `body`.
inline std::vector<double> Time(int runs, const std::function<void()>& body)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        samples.push_back(MsSince(start));
    }
    return samples;
}

// Starts a program, its output thrown away; its process id, or -1.
inline pid_t SpawnQuiet(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program as a whole process, its output thrown away; its exit status, or -1.
inline int RunProcess(const std::vector<std::string>& argv)
{
    pid_t pid = SpawnQuiet(argv);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The median of the run-by-run ratios of two series measured in turn (a[i] right before or
// after b[i]): unlike a ratio of medians it stays fair while the machine's speed drifts.
inline double PairedRatio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (b[i] > 0) {
            ratios.push_back(a[i] / b[i]);
        }
    }
    return Summarize(ratios).median;
}

// One row of the results table: "| name | n | median | p95 | peer | peer median | peer p95 |
// ratio | target | verdict |". Times in milliseconds. `ratio` < 0: median / peer median.
inline void Row(const std::string& name, const Summary& s, const std::string& peer,
                const Summary* p, const std::string& target, const std::string& verdict,
                double ratio = -1)
{
    std::printf("| %s | %zu | %.3f | %.3f | %s | ", name.c_str(), s.n, s.median, s.p95,
                peer.empty() ? "-" : peer.c_str());
    if (p != nullptr) {
        std::printf("%.3f | %.3f | %.2f | ", p->median, p->p95,
                    ratio >= 0 ? ratio : s.median / p->median);
    } else {
        std::printf("- | - | - | ");
    }
    std::printf("%s | %s |\n", target.c_str(), verdict.c_str());
    std::fflush(stdout);
}

inline void Header()
{
    std::printf(
        "| benchmark | runs | median ms | p95 ms | peer | peer median ms | peer p95 ms | "
        "ratio | target | result |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAverage()
{
    char text[64] = "";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        double a = 0, b = 0, c = 0;
        if (std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3) {
            std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
        }
        std::fclose(f);
    }
    return text;
}

// The goals table: every row is measured now and, where an earlier build was given, before,
// in the same run; a ratio is the median of the run-by-run ratios to the peer taken in turn.
inline void GoalHeader()
{
    std::printf(
        "| goal | runs | now: median (p95) ms | before: median (p95) ms | peer | peer: median "
        "(p95) ms | ratio now | ratio before | target | result | load average |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
}

// One goal. With a peer the target bounds the ratio now (`ratioNow`, `ratioBefore`: < 0 for
// none); without one it bounds the median now, in milliseconds. A target < 0: none.
inline void GoalRow(const std::string& name, const Summary& now,
                    const std::optional<Summary>& before, const std::string& peer,
                    const std::optional<Summary>& peerSummary, double ratioNow, double ratioBefore,
                    double target)
{
    auto figures = [](const std::optional<Summary>& s) {
        char text[64] = "-";
        if (s) {
            std::snprintf(text, sizeof text, "%.3f (%.3f)", s->median, s->p95);
        }
        return std::string(text);
    };
    auto ratio = [](double r) {
        char text[32] = "-";
        if (r >= 0) {
            std::snprintf(text, sizeof text, "%.2f", r);
        }
        return std::string(text);
    };
    std::string goal = "-", verdict = "-";
    if (target >= 0) {
        char text[64];
        const bool relative = peerSummary.has_value();
        std::snprintf(text, sizeof text, relative ? "<= %.2f x peer" : "<= %.3f ms", target);
        goal = text;
        verdict = (relative ? ratioNow : now.median) <= target ? "met" : "MISSED";
    }
    std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(), now.n,
                figures(now).c_str(), figures(before).c_str(), peer.empty() ? "-" : peer.c_str(),
                figures(peerSummary).c_str(), ratio(ratioNow).c_str(), ratio(ratioBefore).c_str(),
                goal.c_str(), verdict.c_str(), LoadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace lunvestra::bench
