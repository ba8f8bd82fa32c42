// history-paint [SETS]: every range of a full store drawn at 1920 pixels. A store whose rings
// have all gone round is written through the real writer into a temporary directory: SETS sets
// (default 4) over 400 days, one cycle every ten minutes up to two days ago (which fills the
// ten-minute and the hour buckets), then one a minute (the minute buckets), then one a second
// for the last six hours, which fills the ring of every cycle (21,600) as a 1 s Refresh does.
// Set 1 is down for a while every 61 hours and for one minute in the last hour. Then a History
// window 1920 pixels wide on Qt's offscreen platform takes each range in turn, 20 times: the read
// through the store's reader, the figures, the outage list, the layout and the painting of the
// plot, timed from the choice of the range to the end of the plot's paint. One row per range.
// The window reads as the program's do: through the kept history (the store, and this run's
// cycles in memory, here none), on the reader thread where the build has one, the choice timed
// then until the answer is painted; a second figure per range is what the GUI thread spent.
//
// It uses only what every build of the window since the kept history has, so it compiles
// against an earlier commit's libraries too, for the before figures.
#include <time.h>
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchSupport.h"
#include "monitor/History.h"
#include "monitor/HistoryStore.h"
#include "monitor/HostSet.h"
#include "monitor/KeptHistory.h"
#include "monitor/RangeFigures.h"
#include "monitor/RecentHistory.h"
#include "platform/FileSystem.h"
#include "platform/Sqlite.h"
#include "ui/history/HistoryWindow.h"
#include "ui/history/RttPlot.h"
#if __has_include("ui/history/HistoryReads.h")
#include "ui/history/HistoryReads.h"
#define LUNVESTRA_HISTORY_READS 1
#endif

using namespace lunvestra;
using namespace lunvestra::bench;

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;
constexpr int kRuns = 20;

// The CPU time of the calling thread in milliseconds.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The kept history over `store` as the build at hand makes it.
template <class Store>
std::unique_ptr<KeptHistory> KeptOver(const std::shared_ptr<Store>& store,
                                      const HistorySource& recent)
{
    if constexpr (std::is_constructible_v<KeptHistory, std::shared_ptr<const HistorySource>,
                                          const HistorySource&>) {
        return std::make_unique<KeptHistory>(store, recent);
    } else {
        return std::make_unique<KeptHistory>(*store, recent);
    }
}

void Fill(const std::string& path, int sets, int64_t nowMs)
{
    std::string notice;
    const int64_t firstMs = nowMs - 400 * kDayMs;
    const int64_t minutesFromMs = nowMs - 2 * kDayMs;
    const int64_t secondsFromMs = nowMs - 6 * kHourMs;
    auto db = OpenStoreForWriting(SystemFileSystem(), path, firstMs, notice);
    HistoryWriter writer(*db);
    CycleRecord cycle;
    for (int k = 1; k <= sets; ++k) {
        cycle.addresses[k] = {"10.0.0." + std::to_string(k), "10.0.0." + std::to_string(k)};
    }
    writer.Begin();
    writer.StartRun(firstMs);
    int64_t n = 0;
    for (int64_t t = firstMs; t < nowMs; ++n) {
        const int64_t stepMs = t < minutesFromMs   ? 10 * kMinuteMs
                               : t < secondsFromMs ? kMinuteMs
                                                   : 1'000;
        cycle.wallMs = t;
        cycle.steadyMs = t - firstMs;
        cycle.spanMs = CycleSpanMs(stepMs, 1'000);
        for (int k = 1; k <= sets; ++k) {
            const bool down =
                k == 1 && ((t - firstMs) % (61 * kHourMs) < 5 * kMinuteMs ||
                           (t > nowMs - 30 * kMinuteMs && t < nowMs - 29 * kMinuteMs));
            cycle.states[k] = down ? ssNoReply : ssUp;
            cycle.rttUs[k] = down ? 0 : static_cast<uint32_t>(200 + (n * 7919 + k * 104729) % 4800);
        }
        writer.Cycle(cycle);
        if (n % 2000 == 1999) {
            writer.Commit();
            writer.Begin();
        }
        t += stepMs;
    }
    writer.Commit();
}

}  // namespace

int main(int argc, char** argv)
{
    const int sets = argc > 1 ? std::atoi(argv[1]) : 4;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
                                      ("history-paint-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = HistoryPath(dir.string() + "/");
    const int64_t nowMs = 1'800'000'000'000;
    const auto filling = Clock::now();
    Fill(path, sets, nowMs);
    const double fillMs = MsSince(filling);

    const auto store = std::make_shared<StoreReader>(path);
    const StoreReader& reader = *store;
    const CycleHistory none;
    const RecentHistory recent(
        none, [nowMs] { return nowMs; }, [] { return int64_t{0}; });
    const std::unique_ptr<KeptHistory> kept = KeptOver(store, recent);
#ifdef LUNVESTRA_HISTORY_READS
    HistoryReads thread;
    HistoryWindow window(1, *kept, thread, [nowMs] { return nowMs; });
    // Until the answer of the reader thread is shown, the GUI thread waiting without spinning;
    // the plot is then painted once, as before.
    const auto answered = [&] {
        thread.Thread().Idle(10'000);
        QCoreApplication::sendPostedEvents(&thread, QEvent::MetaCall);
    };
#else
    HistoryWindow window(1, *kept, [nowMs] { return nowMs; });
    const auto answered = [] {};
#endif
    window.resize(1920, 1000);
    window.Refresh(QStringLiteral("one"));
    window.show();
    answered();
    QCoreApplication::processEvents();
    std::printf(
        "| benchmark | runs | median ms | p95 ms | peer | peer median ms | peer p95 ms | "
        "ratio | target | result |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::vector<double>> samples(std::size(kHistoryRanges));
    std::vector<std::vector<double>> gui(std::size(kHistoryRanges));
    std::vector<HistorySlice> slices(std::size(kHistoryRanges));
    for (int run = 0; run < kRuns; ++run) {
        for (size_t r = 0; r < std::size(kHistoryRanges); ++r) {
            const auto start = Clock::now();
            const double cpu = ThreadCpuMs();
            window.SetRange(kHistoryRanges[r]);
            answered();
            window.Plot()->repaint();
            gui[r].push_back(ThreadCpuMs() - cpu);
            samples[r].push_back(MsSince(start));
            slices[r] = window.Plot()->Slice();
        }
    }
    // The store's part alone: the same reads without the window.
    std::vector<std::vector<double>> reads(std::size(kHistoryRanges));
    for (int run = 0; run < kRuns; ++run) {
        for (size_t r = 0; r < std::size(kHistoryRanges); ++r) {
            const int64_t fromMs = nowMs - RangeMs(kHistoryRanges[r]);
            reads[r].push_back(Time(1, [&] { reader.Read(1, fromMs, nowMs); })[0]);
        }
    }
    for (size_t r = 0; r < std::size(kHistoryRanges); ++r) {
        const HistorySlice& slice = slices[r];
        const Summary s = Summarize(samples[r]);
        const std::string name = std::string("History window, ") + RangeName(kHistoryRanges[r]) +
                                 " of a full store (" + TierName(slice.tier) + ", " +
                                 std::to_string(slice.cycles.size() + slice.buckets.size()) +
                                 " rows), 1920 px";
        Row(name, s, "", nullptr, "<= 50 ms", s.median <= 50 && s.p95 <= 50 ? "met" : "MISSED");
        Row(std::string("  of which the GUI thread's CPU, ") + RangeName(kHistoryRanges[r]),
            Summarize(gui[r]), "", nullptr, "-", "-");
        Row(std::string("  of which the store's read, ") + RangeName(kHistoryRanges[r]),
            Summarize(reads[r]), "", nullptr, "-", "-");
    }
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    std::printf("\nStore of %d sets written in %.0f ms, %ju bytes.\n", sets, fillMs,
                static_cast<uintmax_t>(size));
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
