// history-bench [DAYS]: the history store's size after DAYS (365) simulated days of a cycle a
// second for sixty sets written through the store's own writer, the time a cycle's commit
// takes on the full store, the hand-over of a cycle to the recorder, and the reads of a set's
// range from each tier. Prints rows of bench/README.md's goals table, then rows of its results
// table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/HistoryRecorder.h"
#include "monitor/HistoryStore.h"
#include "monitor/PollCycle.h"

using namespace lunvestra;

namespace {

constexpr int64_t kT0 = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Figures f;
    if (v.empty()) {
        return f;
    }
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    f.p95 = v[std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1)];
    return f;
}

uint64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Sixty sets much as an operator's: most answer in a few milliseconds, now and then one is
// silent for a while, set 60 flaps every cycle (its outages fill their ring) and set 59's
// address changes every day.
class Simulation {
public:
    Simulation()
    {
        for (int k = 1; k <= SetCount; ++k) {
            addresses_[k] = {"host-" + std::to_string(k) + ".example.org",
                             "192.0.2." + std::to_string(k)};
        }
    }

    CycleRecord Next(int64_t i)
    {
        CycleRecord c;
        c.wallMs = kT0 + i * 1000;
        c.steadyMs = i * 1000;
        c.spanMs = CycleSpanMs(1000, 3000);
        if (i % 86'400 == 0) {
            addresses_[59].written = "host-59-" + std::to_string(i / 86'400) + ".example.org";
        }
        for (int k = 1; k <= SetCount; ++k) {
            const uint64_t r = Random();
            if (down_[k] > 0) {
                --down_[k];
            } else if (r % 5000 == 0) {
                down_[k] = 1 + static_cast<int>((r >> 20) % 600);
            }
            const bool silent = down_[k] > 0 || (k == 60 && i % 2 == 1);
            c.states[k] = silent ? ssNoReply : ssUp;
            // A few hundred microseconds to tens of milliseconds, most of them short.
            const uint32_t spread = static_cast<uint32_t>((r >> 32) % 1000);
            c.rttUs[k] = silent ? 0 : 200 + spread * spread / 20 + static_cast<uint32_t>(k) * 10;
        }
        c.addresses = addresses_;
        return c;
    }

private:
    uint64_t Random()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    uint64_t state_ = 0x9E3779B97F4A7C15ull;
    std::array<int, SetCount + 1> down_{};
    std::array<SetAddress, SetCount + 1> addresses_{};
};

}  // namespace

int main(int argc, char** argv)
{
    const int64_t days = argc > 1 ? std::atoll(argv[1]) : 365;
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/lunvestra-history-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dir += "/";
    const std::string path = HistoryPath(dir);

    // ---- a simulated year, in transactions of 200 cycles (as the writer commits what waited
    // after the disk fell behind)
    uint64_t largest = 0;
    const auto yearStart = std::chrono::steady_clock::now();
    Simulation simulation;
    const int64_t cycles = days * 86'400;
    {
        std::string notice;
        auto db = OpenStoreForWriting(SystemFileSystem(), path, kT0, notice);
        HistoryWriter writer(*db);
        writer.Begin();
        writer.StartRun(kT0);
        for (int64_t i = 0; i < cycles; ++i) {
            writer.Cycle(simulation.Next(i));
            if (i % 200 == 199) {
                writer.Commit();
                if (i % 86'400 == 86'399) {
                    largest = std::max(largest, FileSize(path) + FileSize(path + "-wal"));
                    std::fprintf(stderr, "day %lld: %.1f MiB\n",
                                 static_cast<long long>(i / 86'400 + 1),
                                 static_cast<double>(FileSize(path)) / 1048576);
                }
                writer.Begin();
            }
        }
        writer.Commit();
    }
    const double yearSeconds = Ms(std::chrono::steady_clock::now() - yearStart) / 1000;
    const uint64_t size = FileSize(path);
    largest = std::max(largest, size);
    const double mib = static_cast<double>(largest) / 1048576;
    if (argc > 2 && std::string(argv[2]) == "size") {
        std::printf("%.1f MiB, %.1f s\n", mib, yearSeconds);
        return 0;
    }
    std::printf(
        "| history store: largest file (with its journal) over %lld simulated days at a cycle "
        "a second, sixty sets, MiB | 1 | %.1f | - | - | - | - | - | <= 64 MiB | %s | %s |\n",
        static_cast<long long>(days), mib, mib <= 64 ? "met" : "MISSED", LoadAverage().c_str());

    // ---- a cycle's own commit on the full store, as the writer makes it while it keeps up
    std::vector<double> commits;
    {
        std::string notice;
        auto db = OpenStoreForWriting(SystemFileSystem(), path, kT0, notice);
        HistoryWriter writer(*db);
        for (int64_t i = cycles; i < cycles + 2000; ++i) {
            const CycleRecord c = simulation.Next(i);
            const auto t = std::chrono::steady_clock::now();
            writer.Begin();
            writer.Cycle(c);
            writer.Commit();
            commits.push_back(Ms(std::chrono::steady_clock::now() - t));
        }
    }

    // ---- the hand-over: what the cycle itself spends on the history, at sixty sets
    std::vector<double> handovers;
    {
        Monitor monitor;
        std::array<std::string, SetCount + 1> written;
        for (int k = 1; k <= SetCount; ++k) {
            monitor.SetEnabled[k] = 1;
            monitor.States[k] = ssUp;
            monitor.RoundTrips[k] = 1000 + k;
            monitor.icmp(k).HostIP = "192.0.2." + std::to_string(k);
            written[k] = "host-" + std::to_string(k) + ".example.org";
        }
        HistoryRecorder::Options options;
        options.path = path;
        HistoryRecorder recorder(options);
        recorder.StartRun(kT0);
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 100; ++i) {
                const auto t = std::chrono::steady_clock::now();
                recorder.Cycle(monitor, written, 4000);
                handovers.push_back(Ms(std::chrono::steady_clock::now() - t));
            }
            recorder.Drain(60'000);
        }
    }
    const Figures handover = Of(handovers);
    std::printf(
        "| history store: a cycle handed over to the writer, sixty sets | %zu | %.4f (%.4f) | - "
        "| - | - | - | - | <= 0.1 ms | %s | %s |\n",
        handovers.size(), handover.median, handover.p95, handover.p95 <= 0.1 ? "met" : "MISSED",
        LoadAverage().c_str());

    // ---- results rows
    const Figures commit = Of(commits);
    std::printf(
        "| history store: a simulated year written (%lld cycles, sixty sets), s | 1 | %.1f | - "
        "| - | - | - | - | - |\n",
        static_cast<long long>(cycles), yearSeconds);
    std::printf(
        "| history store: one cycle committed on the full store (WAL, synchronous=NORMAL) | "
        "%zu | %.3f (%.3f) | - | - | - | - | - | - |\n",
        commits.size(), commit.median, commit.p95);
    const int64_t end = kT0 + (cycles + 2000) * 1000;
    struct Range {
        const char* name;
        int64_t ms;
    };
    for (const Range& range :
         {Range{"1 hour", 3'600'000}, Range{"6 hours", 21'600'000}, Range{"1 day", 86'400'000},
          Range{"1 week", 7 * 86'400'000LL}, Range{"1 month", 31 * 86'400'000LL},
          Range{"1 year", 365 * 86'400'000LL}}) {
        std::vector<double> reads;
        const char* tier = "";
        size_t rows = 0;
        for (int i = 0; i < 20; ++i) {
            const auto t = std::chrono::steady_clock::now();
            const HistorySlice slice = StoreReader(path).Read(30, end - range.ms, end);
            reads.push_back(Ms(std::chrono::steady_clock::now() - t));
            tier = TierName(slice.tier);
            rows = slice.cycles.size() + slice.buckets.size();
        }
        const Figures read = Of(reads);
        std::printf(
            "| history store: one set's %s read (%s, %zu rows) | %zu | %.3f (%.3f) | - | - "
            "| - | - | - | - |\n",
            range.name, tier, rows, reads.size(), read.median, read.p95);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return mib <= 64 ? 0 : 1;
}
