// history-windows CYCLES: ten History windows open on a full history ring (sixty sets, 10,000
// cycles), then CYCLES cycles; for each, one line "REFRESH PAINT" in milliseconds: what the
// cycle costs more for the ten windows (each window's refresh, as the main window runs it after
// every cycle) and the painting that follows in the event loop. On Qt's offscreen platform.
//
// history-windows CYCLES store: the same, with the windows over a store that holds the ring too
// (written first into a temporary directory, each cycle added before it is timed), read through
// the kept history as the program's windows read it, on the reader thread where the build has
// one. PAINT then runs until every window has shown its answer, and a third figure, GUI, is the
// CPU time the GUI thread spent in REFRESH and PAINT: a read on another thread is not in it.
//
// It uses only what every build of the window has, so scripts/run-bench compiles it against an
// earlier commit's libraries too, for the before figures.
#include <time.h>
#include <unistd.h>
#include <QApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "monitor/History.h"
#include "monitor/Transitions.h"
#include "ui/history/HistoryWindow.h"
#if __has_include("monitor/RecentHistory.h")
#include "monitor/RecentHistory.h"
#define LUNVESTRA_RECENT_HISTORY 1
#endif
#if __has_include("monitor/KeptHistory.h")
#include "monitor/HistoryStore.h"
#include "monitor/KeptHistory.h"
#include "platform/FileSystem.h"
#define LUNVESTRA_KEPT_HISTORY 1
#endif
#if __has_include("ui/history/HistoryReads.h")
#include "ui/history/HistoryReads.h"
#define LUNVESTRA_HISTORY_READS 1
#endif

namespace {

constexpr int kWindows = 10;
constexpr int kWarmUp = 5;

using States = std::array<int32_t, lunvestra::SetCount + 1>;
using RoundTrips = std::array<uint32_t, lunvestra::SetCount + 1>;

// The cycle's moment as the build at hand records it.
template <class History>
void Record(History& history, int64_t cycle, const States& states, const RoundTrips& rtts)
{
    const int64_t wallMs = 1'700'000'000'000 + 10'000 * cycle;
    if constexpr (requires { history.Record(lunvestra::CycleTime{}, states, rtts); }) {
        history.Record(lunvestra::CycleTime{10'000 * cycle, wallMs}, states, rtts);
    } else {
        history.Record(wallMs, states, rtts);
    }
}

// Mostly answered in 0.1 to 5 ms; now and then an outage of a few cycles.
void Cycle(lunvestra::CycleHistory& history, int64_t cycle)
{
    States states{};
    RoundTrips rtts{};
    for (int k = 1; k <= lunvestra::SetCount; ++k) {
        const bool down = (cycle / 7 + k) % 97 == 0;
        states[k] = down ? lunvestra::ssNoReply : lunvestra::ssUp;
        rtts[k] = static_cast<uint32_t>(100 + (cycle * 7919 + k * 104729) % 4900);
    }
    Record(history, cycle, states, rtts);
}

// A window as the build at hand makes one, showing every held cycle.
std::unique_ptr<HistoryWindow> Open(int k, const lunvestra::CycleHistory& history)
{
#ifdef LUNVESTRA_RECENT_HISTORY
    static const lunvestra::RecentHistory recent(
        history, [&history] { return history.Sample(1, history.Size() - 1).wallMs; },
        [] { return int64_t{0}; });
    auto window = std::make_unique<HistoryWindow>(
        k, recent, [&history] { return history.Sample(1, history.Size() - 1).wallMs; });
    window->SetRange(lunvestra::HistoryRange::Week);
    return window;
#else
    return std::make_unique<HistoryWindow>(k, history);
#endif
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

#ifdef LUNVESTRA_KEPT_HISTORY
// The ring's cycles in a store, as the program's writer keeps them.
class Store {
public:
    Store()
    {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
               ("history-windows-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = lunvestra::HistoryPath(dir_.string() + "/");
        std::string notice;
        db_ = lunvestra::OpenStoreForWriting(lunvestra::SystemFileSystem(), path_, 0, notice);
        writer_ = std::make_unique<lunvestra::HistoryWriter>(*db_);
        writer_->Begin();
        writer_->StartRun(Moment(0));
        writer_->Commit();
    }
    ~Store()
    {
        writer_.reset();
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static int64_t Moment(int64_t cycle) { return 1'700'000'000'000 + 10'000 * cycle; }
    // Cycles [from, to) of the history's latest ones, as Cycle made them.
    void Write(const lunvestra::CycleHistory& history, int64_t from, int64_t to)
    {
        writer_->Begin();
        for (int64_t cycle = from; cycle < to; ++cycle) {
            const size_t i = history.Size() - static_cast<size_t>(to - cycle);
            lunvestra::CycleRecord record;
            record.wallMs = Moment(cycle);
            record.steadyMs = 10'000 * cycle;
            record.spanMs = lunvestra::CycleSpanMs(10'000, 1'000);
            for (int k = 1; k <= lunvestra::SetCount; ++k) {
                const lunvestra::CycleSample sample = history.Sample(k, i);
                record.states[k] = sample.state;
                record.rttUs[k] = sample.rttUs;
                record.addresses[k] = {"10.0.0." + std::to_string(k),
                                       "10.0.0." + std::to_string(k)};
            }
            writer_->Cycle(record);
        }
        writer_->Commit();
    }
    const std::string& Path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
    std::unique_ptr<lunvestra::SqliteDatabase> db_;
    std::unique_ptr<lunvestra::HistoryWriter> writer_;
};

// The kept history over `store` as the build at hand makes it.
std::unique_ptr<lunvestra::KeptHistory> KeptOver(
    const std::shared_ptr<lunvestra::StoreReader>& store, const lunvestra::HistorySource& recent)
{
    if constexpr (std::is_constructible_v<lunvestra::KeptHistory,
                                          std::shared_ptr<const lunvestra::HistorySource>,
                                          const lunvestra::HistorySource&>) {
        return std::make_unique<lunvestra::KeptHistory>(store, recent);
    } else {
        return std::make_unique<lunvestra::KeptHistory>(*store, recent);
    }
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    const bool stored = argc > 2 && std::strcmp(argv[2], "store") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    lunvestra::CycleHistory history;
    int64_t cycle = 0;
    for (; cycle < static_cast<int64_t>(history.Capacity()); ++cycle) {
        Cycle(history, cycle);
    }
    std::vector<std::unique_ptr<HistoryWindow>> windows;
    // Between the refreshes and the painting, until the answers are shown.
    std::function<void()> answered = [] {};
#ifdef LUNVESTRA_KEPT_HISTORY
    std::unique_ptr<Store> store;
    std::shared_ptr<lunvestra::StoreReader> reader;
    std::unique_ptr<lunvestra::RecentHistory> recent;
    std::unique_ptr<lunvestra::KeptHistory> kept;
#ifdef LUNVESTRA_HISTORY_READS
    HistoryReads reads;
#endif
    if (stored) {
        store = std::make_unique<Store>();
        store->Write(history, 0, cycle);
        const auto now = [&history] { return history.Sample(1, history.Size() - 1).wallMs; };
        reader = std::make_shared<lunvestra::StoreReader>(store->Path());
        recent =
            std::make_unique<lunvestra::RecentHistory>(history, now, [] { return int64_t{0}; });
        kept = KeptOver(reader, *recent);
        for (int k = 1; k <= kWindows; ++k) {
#ifdef LUNVESTRA_HISTORY_READS
            windows.push_back(std::make_unique<HistoryWindow>(k, *kept, reads, now));
            answered = [&reads] {
                reads.Thread().Idle(10'000);
                QCoreApplication::sendPostedEvents(&reads, QEvent::MetaCall);
            };
#else
            windows.push_back(std::make_unique<HistoryWindow>(k, *kept, now));
#endif
            windows.back()->SetRange(lunvestra::HistoryRange::Week);
        }
    }
#endif
    if (stored && windows.empty()) {
        std::fprintf(stderr, "history-windows: this build has no kept history to read\n");
        return 1;
    }
    for (int k = 1; windows.size() < kWindows; ++k) {
        windows.push_back(Open(k, history));
    }
    // The windows open: timed in store mode from their show to their painted answers.
    const auto opening = std::chrono::steady_clock::now();
    const double openingCpu = ThreadCpuMs();
    for (auto& window : windows) {
        window->Refresh(QStringLiteral("set %1").arg(window->Set()));
        window->show();
    }
    QCoreApplication::processEvents();
    answered();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (stored) {
        std::fprintf(stderr, "open %.4f %.4f\n", Ms(std::chrono::steady_clock::now() - opening),
                     ThreadCpuMs() - openingCpu);
    }
    for (int i = 0; i < kWarmUp + cycles; ++i, ++cycle) {
        Cycle(history, cycle);
#ifdef LUNVESTRA_KEPT_HISTORY
        if (store) {
            store->Write(history, cycle, cycle + 1);
        }
#endif
        const auto start = std::chrono::steady_clock::now();
        const double cpu = ThreadCpuMs();
        for (auto& window : windows) {
            window->Refresh(QStringLiteral("set %1").arg(window->Set()));
        }
        const auto refreshed = std::chrono::steady_clock::now();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        answered();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto painted = std::chrono::steady_clock::now();
        if (i >= kWarmUp) {
            if (stored) {
                std::printf("%.4f %.4f %.4f\n", Ms(refreshed - start), Ms(painted - refreshed),
                            ThreadCpuMs() - cpu);
            } else {
                std::printf("%.4f %.4f\n", Ms(refreshed - start), Ms(painted - refreshed));
            }
        }
    }
    return 0;
}
