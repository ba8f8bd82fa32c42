// history-windows CYCLES: ten History windows open on a full history ring (sixty sets, 10,000
// cycles), then CYCLES cycles; for each, one line "REFRESH PAINT" in milliseconds: what the
// cycle costs more for the ten windows (each window's refresh, as the main window runs it after
// every cycle) and the painting that follows in the event loop. On Qt's offscreen platform.
//
// It uses only what every build of the window has, so scripts/run-bench compiles it against an
// earlier commit's libraries too, for the before figures.
#include <QApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "monitor/History.h"
#include "monitor/Transitions.h"
#include "ui/history/HistoryWindow.h"
#if __has_include("monitor/RecentHistory.h")
#include "monitor/RecentHistory.h"
#define LUNVESTRA_RECENT_HISTORY 1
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

}  // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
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
    for (int k = 1; k <= kWindows; ++k) {
        windows.push_back(Open(k, history));
        windows.back()->Refresh(QStringLiteral("set %1").arg(k));
        windows.back()->show();
    }
    QCoreApplication::processEvents();
    for (int i = 0; i < kWarmUp + cycles; ++i, ++cycle) {
        Cycle(history, cycle);
        const auto start = std::chrono::steady_clock::now();
        for (auto& window : windows) {
            window->Refresh(QStringLiteral("set %1").arg(window->Set()));
        }
        const auto refreshed = std::chrono::steady_clock::now();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto painted = std::chrono::steady_clock::now();
        if (i >= kWarmUp) {
            std::printf("%.4f %.4f\n", Ms(refreshed - start), Ms(painted - refreshed));
        }
    }
    return 0;
}
