// A thousand real poll cycles with publication into a real log: nothing may accumulate
// (descriptors, threads, memory) and every failing logged set writes exactly one line a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "config/ConfigStore.h"
#include "fault/FaultNetwork.h"
#include "monitor/OutageLog.h"
#include "monitor/PollCycle.h"
#include "monitor/Publication.h"
#include "monitor/ThreadCount.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 100;
constexpr int kSilentTimeoutMs = 30;
constexpr int kAnsweringTimeoutMs = 2000;
// Sets 1..36 answer, 37..48 are silent, 49..60 name hosts that do not resolve.
constexpr int kFirstSilent = 37;
constexpr int kFirstUnresolvable = 49;
constexpr int kFailingSets = SetCount - kFirstSilent + 1;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory in quarantine; only a gross leak shows through it.
constexpr long kResidentGrowthKiB = 256 * 1024;
#else
constexpr long kResidentGrowthKiB = 4 * 1024;
#endif

std::string Host(int k)
{
    if (k >= kFirstUnresolvable) {
        return "unresolvable-" + std::to_string(k) + ".invalid";
    }
    return "127.0.0." + std::to_string(k);
}

SetState Expected(int k)
{
    return k >= kFirstUnresolvable ? ssUnresolved : k >= kFirstSilent ? ssNoReply : ssUp;
}

// Rows that keep only their latest colour, so the panel itself grows nothing.
class LatestColours : public IndicatorPanel {
public:
    void SetLedColor(int k, Color color) override { colours[k] = color; }
    std::string Caption(int k) const override { return "Set " + std::to_string(k); }
    std::array<Color, SetCount + 1> colours{};
};

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::string> silent;
        for (int k = kFirstSilent; k < kFirstUnresolvable; ++k) {
            silent.push_back(Host(k));
        }
        std::string why;
        LUNVESTRA_REQUIRE(test::PrepareFaultNetwork(silent, why), why);
    }
};

TEST_F(SoakTest, ThousandCyclesLeakNothingAndLogOneLinePerFailurePerCycle)
{
    test::TempDir dir;
    {
        std::string ini;
        for (int k = 1; k <= SetCount; ++k) {
            ini += "[Set" + std::to_string(k) + "]\nLogging=1\n";
        }
        test::WriteAll(dir.path() + "lunvestra.ini", ini);
    }
    OutageLog log(dir.path());
    log.EnsureExists();
    ConfigStore store;
    LatestColours panel;

    const int threadsBefore = test::ThreadCount();
    Monitor monitor;
    for (int k = 1; k <= SetCount; ++k) {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(Host(k));
        monitor.icmp(k).TimeOut = k < kFirstSilent ? kAnsweringTimeoutMs : kSilentTimeoutMs;
    }
    const int descriptorsBefore = OpenDescriptors();

    int wrongStates = 0;
    std::string firstWrong;
    long residentAfterWarmUp = 0;
    int cycles = 0;
    // However long a busy machine makes the cycles take: the soak counts, it does not time.
    while (cycles < kCycles) {
        monitor.statshow(
            [] {},
            [&] { stat(monitor.States, panel, store, log, monitor.LastCycleTime().wallMs); });
        ++cycles;
        for (int k = 1; k <= SetCount; ++k) {
            if (monitor.States[k] != Expected(k) || monitor.icmp(k).status != 0) {
                if (wrongStates++ == 0) {
                    firstWrong = "set " + std::to_string(k) + " in cycle " +
                                 std::to_string(cycles) + ": " + SetStateName(monitor.States[k]);
                }
            }
        }
        if (cycles == kWarmUpCycles) {
            residentAfterWarmUp = test::ResidentKiB();
        }
    }

    ASSERT_EQ(cycles, kCycles);
    EXPECT_EQ(wrongStates, 0) << "first: " << firstWrong;
    EXPECT_EQ(monitor.CycleInProgress, 0);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_LE(OpenDescriptors(), descriptorsBefore);
    // One worker per set while monitoring runs, none after.
    EXPECT_EQ(test::ThreadCountSettlingAt(threadsBefore + SetCount), threadsBefore + SetCount);
    monitor.StopWorkers();
    EXPECT_LE(test::ThreadCountSettlingAt(threadsBefore), threadsBefore);
    const long growth = test::ResidentKiB() - residentAfterWarmUp;
    EXPECT_LE(growth, kResidentGrowthKiB) << "resident memory grew by " << growth << " KiB";

    const std::string text = test::ReadAll(log.Path());
    size_t lines = 0, outages = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string_view line(text.data() + pos, end - pos);
        ++lines;
        if (line.size() > 8 && line.substr(line.size() - 8) == " is down") {
            ++outages;
        }
        pos = end + 2;
    }
    EXPECT_EQ(outages, static_cast<size_t>(kCycles * kFailingSets));
    EXPECT_EQ(lines, outages + 1) << "the header line and the outage lines, nothing else";
    // Nothing was rotated: the log stayed below the limit.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"lunvestra.ini", "lunvestra.log"}));
}

}  // namespace
}  // namespace lunvestra
