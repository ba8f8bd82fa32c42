#include "monitor/PollCycle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeConsole.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "monitor/HookedEchoFacility.h"
#include "monitor/ThreadCount.h"

namespace lunvestra {
namespace {

using test::Ip;

const char* const kAnswering = "10.0.0.1";
const char* const kSilent = "10.0.0.2";

// Refuses to start the threads of chosen calls (counted from 1 per cycle), passes the others
// to pthread_create and remembers which threads it started.
class RefusingLauncher : public ThreadLauncher {
public:
    std::set<int> refuse;
    int calls = 0;
    std::set<pthread_t> started;
    int Launch(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
               void* arg) override
    {
        if (refuse.count(++calls) != 0) {
            return EAGAIN;
        }
        const int rc = ::pthread_create(thread, attr, body, arg);
        if (rc == 0) {
            started.insert(*thread);
        }
        return rc;
    }
};

class PollCycleTest : public ::testing::Test {
protected:
    // Sanitizer runtimes start a helper thread with the first thread the process makes; make
    // it here so thread counts compare like with like.
    static void SetUpTestSuite()
    {
        std::thread([] {}).join();
    }

    PollCycleTest()
    {
        echo.Answer(Ip(kAnswering));
        resolver.AddName("answering.test", "answering.test", kAnswering);
        resolver.AddName("silent.test", "silent.test", kSilent);
    }

    void Enable(int k, const std::string& host, int timeout = 200)
    {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(host);
        monitor.icmp(k).TimeOut = timeout;
    }

    void Cycle()
    {
        monitor.statshow([] {}, [] {});
    }

    // The launcher's call numbers of the given sets' workers: only enabled sets get one, in
    // set order.
    std::set<int> StartsOf(const std::set<int>& sets) const
    {
        std::set<int> starts;
        int start = 0;
        for (int k = 1; k <= SetCount; ++k) {
            if (monitor.SetEnabled[k] == 1) {
                ++start;
                if (sets.count(k) != 0) {
                    starts.insert(start);
                }
            }
        }
        return starts;
    }

    std::vector<uint32_t> SentTo() const
    {
        std::vector<uint32_t> out;
        for (const auto& r : echo.Requests()) {
            out.push_back(r.address);
        }
        return out;
    }

    test::FakeEchoFacility echo;
    test::HookedEchoFacility hooked{echo};
    test::FakeResolver resolver;
    Monitor monitor{hooked, resolver};
};

TEST_F(PollCycleTest, EveryProbeStartsFromTheStoredValues)
{
    for (int k = 1; k <= SetCount; ++k) {
        const Ticmp& probe = monitor.icmp(k);
        EXPECT_EQ(probe.Address(), 0xFFFFFFFFu) << k;
        EXPECT_EQ(probe.HostName(), "255.255.255.255") << k;
        EXPECT_EQ(probe.HostIP, "255.255.255.255") << k;
        EXPECT_EQ(probe.TimeOut, 3000) << k;
        EXPECT_EQ(probe.status, 0) << k;
        EXPECT_TRUE(probe.NeedsResolve()) << k;
    }
}

TEST_F(PollCycleTest, AllSetsDisabledSendsNothingAndLeavesNoThread)
{
    for (int k = 1; k <= SetCount; ++k) {
        monitor.icmp(k).SetHostName(kAnswering);
    }
    const int before = test::ThreadCount();

    Cycle();

    EXPECT_TRUE(echo.Requests().empty());
    EXPECT_EQ(resolver.forwardLookups + resolver.reverseLookups, 0);
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(monitor.States[k], ssDisabled) << "set " << k;
    }
    EXPECT_EQ(test::ThreadCountSettlingAt(before), before);
}

TEST_F(PollCycleTest, DisabledSetIsNeverProbedAndGetsNoThread)
{
    RefusingLauncher launcher;
    monitor.SetThreadLauncher(launcher);
    const std::set<int> enabled = {2, 5, 31, 60};
    for (int k = 1; k <= SetCount; ++k) {
        const std::string host = "10.0.1." + std::to_string(k);
        echo.Answer(Ip(host.c_str()));
        if (enabled.count(k) != 0) {
            Enable(k, host);
        } else {
            // Disabled, with an address that answers and a name that resolves.
            monitor.icmp(k).SetHostName(k % 2 == 0 ? host : "answering.test");
        }
    }
    std::mutex mutex;
    std::map<pthread_t, std::vector<uint32_t>> sentBy;
    hooked.before = [&](uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        sentBy[::pthread_self()].push_back(address);
    };

    for (int cycle = 1; cycle <= 2; ++cycle) {
        launcher.calls = 0;
        sentBy.clear();
        launcher.started.clear();
        Cycle();

        EXPECT_EQ(launcher.calls, static_cast<int>(enabled.size())) << "cycle " << cycle;
        // Each worker the launcher started sent exactly one echo, and to an enabled set.
        std::set<pthread_t> senders;
        std::multiset<uint32_t> sent;
        for (const auto& [thread, addresses] : sentBy) {
            senders.insert(thread);
            EXPECT_EQ(addresses.size(), 1u);
            sent.insert(addresses.begin(), addresses.end());
        }
        EXPECT_EQ(senders, launcher.started);
        std::multiset<uint32_t> expected;
        for (int k : enabled) {
            expected.insert(Ip(("10.0.1." + std::to_string(k)).c_str()));
        }
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(resolver.forwardLookups, 0) << "only disabled sets have names";
        for (int k = 1; k <= SetCount; ++k) {
            EXPECT_EQ(monitor.States[k], enabled.count(k) != 0 ? ssUp : ssDisabled) << k;
            EXPECT_EQ(monitor.icmp(k).status, 0) << k;
        }
    }
}

TEST_F(PollCycleTest, EachOutcomeGivesItsStateAndEveryStatusIsReset)
{
    Enable(1, kAnswering);
    Enable(2, kSilent);
    Enable(3, "no-such-host.invalid");
    monitor.icmp(4).SetHostName(kAnswering);  // disabled although its host answers
    Enable(5, "answering.test");
    Enable(60, "silent.test");

    Cycle();

    std::array<int32_t, SetCount + 1> expected{};
    expected.fill(ssDisabled);
    expected[1] = ssUp;
    expected[2] = ssNoReply;
    expected[3] = ssUnresolved;
    expected[5] = ssUp;
    expected[60] = ssNoReply;
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(monitor.States[k], expected[k]) << "set " << k;
        EXPECT_EQ(monitor.icmp(k).status, 0) << "set " << k;
    }
    std::multiset<uint32_t> sent;
    for (uint32_t a : SentTo()) {
        sent.insert(a);
    }
    EXPECT_EQ(sent,
              (std::multiset<uint32_t>{Ip(kAnswering), Ip(kAnswering), Ip(kSilent), Ip(kSilent)}));
}

TEST_F(PollCycleTest, EveryCycleIsRecordedBeforePublicationWithTimeStatesAndRoundTrips)
{
    echo.Answer(Ip("10.0.0.3"), 4);
    Enable(1, kAnswering);
    Enable(2, "10.0.0.3");
    Enable(3, kSilent);
    int64_t now = 111'000;
    int64_t steady = 5'000;
    monitor.SetWallClock([&] { return now; });
    monitor.SetSteadyClock([&] { return steady; });

    size_t heldAtPublication = 0;
    monitor.statshow([] {}, [&] { heldAtPublication = monitor.History().Size(); });
    EXPECT_EQ(heldAtPublication, 1u);
    EXPECT_EQ(monitor.LastCycleTime().wallMs, 111'000);
    // The wall clock is set back between the cycles; the monotonic one goes on.
    now = 22'000;
    steady = 6'000;
    echo.Answer(Ip(kSilent), 2);
    Cycle();

    const CycleHistory& history = monitor.History();
    ASSERT_EQ(history.Size(), 2u);
    struct Expected {
        int k;
        size_t cycle;
        int32_t state;
        uint32_t rttUs;
    };
    const Expected expected[] = {
        {1, 0, ssUp, 0},       {2, 0, ssUp, 4000}, {3, 0, ssNoReply, 0},
        {4, 0, ssDisabled, 0}, {3, 1, ssUp, 2000}, {2, 1, ssUp, 4000},
    };
    for (const Expected& e : expected) {
        const CycleSample sample = history.Sample(e.k, e.cycle);
        EXPECT_EQ(sample.wallMs, e.cycle == 0 ? 111'000 : 22'000);
        EXPECT_EQ(sample.steadyMs, e.cycle == 0 ? 5'000 : 6'000);
        EXPECT_EQ(sample.state, e.state) << "set " << e.k << " cycle " << e.cycle;
        EXPECT_EQ(sample.rttUs, e.rttUs) << "set " << e.k << " cycle " << e.cycle;
    }
    EXPECT_EQ(monitor.LastCycleTime().wallMs, 22'000);
    EXPECT_EQ(monitor.LastCycleTime().steadyMs, 6'000);
    EXPECT_EQ(monitor.RoundTrips[3], 2000u);
    EXPECT_EQ(history.FailingRun(3).cycles, 0u);
}

TEST_F(PollCycleTest, SetThatFailedIsUpOnceItsHostAnswers)
{
    Enable(1, kSilent);
    Enable(2, "later.test");
    Cycle();
    ASSERT_EQ(monitor.States[1], ssNoReply);
    ASSERT_EQ(monitor.States[2], ssUnresolved);

    echo.Answer(Ip(kSilent));
    resolver.AddName("later.test", "later.test", kAnswering);
    Cycle();

    EXPECT_EQ(monitor.States[1], ssUp);
    EXPECT_EQ(monitor.States[2], ssUp);
}

TEST_F(PollCycleTest, DisabledSetIsNoLongerProbed)
{
    Enable(7, kAnswering);
    Cycle();
    ASSERT_EQ(monitor.States[7], ssUp);
    ASSERT_EQ(echo.Requests().size(), 1u);

    monitor.SetEnabled[7] = 0;
    Cycle();

    EXPECT_EQ(monitor.States[7], ssDisabled);
    EXPECT_EQ(echo.Requests().size(), 1u);
}

TEST_F(PollCycleTest, StatusOutsideTheOutcomeCodesIsOtherUnlessDisabled)
{
    // A reply leaves the status as it was, so a stray value survives the probe.
    Enable(1, kAnswering);
    monitor.icmp(1).status = 7;
    monitor.icmp(2).status = -1;  // disabled

    Cycle();

    EXPECT_EQ(monitor.States[1], ssOther);
    EXPECT_EQ(monitor.States[2], ssDisabled);
    EXPECT_EQ(monitor.icmp(1).status, 0);
    EXPECT_EQ(monitor.icmp(2).status, 0);
}

TEST_F(PollCycleTest, RefreshIsEnabledBeforeProbingAndPublicationFollowsEveryWorker)
{
    for (int k = 1; k <= SetCount; ++k) {
        Enable(k, k % 2 == 0 ? kAnswering : kSilent, 50);
    }
    bool refreshEnabled = false;
    std::mutex mutex;
    int sentBeforeRefresh = 0;
    int finished = 0;
    hooked.before = [&](uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!refreshEnabled) {
            ++sentBeforeRefresh;
        }
    };
    hooked.after = [&](uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
    };
    int finishedAtPublish = -1;
    int32_t flagAtPublish = -1;
    std::array<int32_t, SetCount + 1> statesAtPublish{};

    monitor.statshow(
        [&] {
            EXPECT_EQ(monitor.CycleInProgress, 1);
            refreshEnabled = true;
        },
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            finishedAtPublish = finished;
            flagAtPublish = monitor.CycleInProgress;
            statesAtPublish = monitor.States;
        });

    EXPECT_EQ(sentBeforeRefresh, 0);
    EXPECT_EQ(finishedAtPublish, SetCount);
    EXPECT_EQ(flagAtPublish, 1);
    EXPECT_EQ(monitor.CycleInProgress, 0);
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(statesAtPublish[k], k % 2 == 0 ? ssUp : ssNoReply) << "set " << k;
    }
}

TEST_F(PollCycleTest, FailingPublicationStillLowersTheCycleFlag)
{
    Enable(1, kAnswering);
    EXPECT_THROW(monitor.statshow([] {}, [] { throw std::runtime_error("File not found"); }),
                 std::runtime_error);
    EXPECT_EQ(monitor.CycleInProgress, 0);
    EXPECT_EQ(monitor.icmp(1).status, 0);

    Cycle();
    EXPECT_EQ(monitor.States[1], ssUp);
}

TEST_F(PollCycleTest, SilentSetsWaitInParallel)
{
    echo.waitOutTimeouts = true;
    const int silentSets = SetCount;
    const int timeoutMs = 2000;
    for (int k = 1; k <= silentSets; ++k) {
        Enable(k, kSilent, timeoutMs);
    }

    auto start = std::chrono::steady_clock::now();
    Cycle();
    auto elapsed = std::chrono::steady_clock::now() - start;

    for (int k = 1; k <= silentSets; ++k) {
        EXPECT_EQ(monitor.States[k], ssNoReply);
    }
    EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs));
    // Sets waiting in turns, any number at a time short of all sixty, would take two timeouts at
    // least; all at once take one, which leaves a whole timeout for a busy machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * timeoutMs));
}

TEST_F(PollCycleTest, AllWorkersExistBeforeAnyProbesAndRunOneNiceStepLower)
{
    for (int k = 1; k <= SetCount; ++k) {
        Enable(k, kAnswering);
    }
    errno = 0;
    const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_EQ(errno, 0);
    if (mainNice >= 19) {
        GTEST_SKIP() << "already at the lowest priority";
    }
    const int before = test::ThreadCount();
    std::mutex mutex;
    int threadsAtFirstSend = -1;
    std::vector<int> niceValues;
    hooked.before = [&](uint32_t) {
        int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        std::lock_guard<std::mutex> lock(mutex);
        if (threadsAtFirstSend < 0) {
            threadsAtFirstSend = test::ThreadCount();
        }
        niceValues.push_back(nice);
    };

    Cycle();

    EXPECT_GE(threadsAtFirstSend, before + SetCount);
    EXPECT_EQ(niceValues, std::vector<int>(SetCount, mainNice + 1));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), mainNice);
    EXPECT_EQ(test::ThreadCountSettlingAt(before), before);
}

TEST_F(PollCycleTest, SetWhoseWorkerCannotStartIsOtherAndTheRestAreProbed)
{
    RefusingLauncher launcher;
    monitor.SetThreadLauncher(launcher);
    for (int k = 1; k <= 3; ++k) {
        Enable(k, kAnswering);
    }
    monitor.icmp(4).SetHostName(kAnswering);  // disabled
    Enable(60, kSilent);
    Enable(59, kSilent);
    launcher.refuse = StartsOf({3, 60});
    const int before = test::ThreadCount();

    Cycle();

    EXPECT_EQ(monitor.States[1], ssUp);
    EXPECT_EQ(monitor.States[2], ssUp);
    EXPECT_EQ(monitor.States[3], ssOther);
    EXPECT_EQ(monitor.States[4], ssDisabled);
    EXPECT_EQ(monitor.States[59], ssNoReply);
    EXPECT_EQ(monitor.States[60], ssOther);
    EXPECT_EQ(echo.Requests().size(), 3u);
    EXPECT_EQ(launcher.calls, 5);
    EXPECT_EQ(test::ThreadCountSettlingAt(before), before);
}

TEST_F(PollCycleTest, SetsThatCouldNotBeProbedAreNamedOnceWithTheSystemsReason)
{
    RefusingLauncher launcher;
    monitor.SetThreadLauncher(launcher);
    std::vector<std::string> said;
    monitor.SetDiagnostics([&](const std::string& line) { said.push_back(line); });
    for (int k = 1; k <= 10; ++k) {
        Enable(k, kAnswering);
    }
    monitor.SetEnabled[4] = 0;  // not probed anyway: nothing to say about it
    const std::string again = "sets 2-3, 5 could not be probed: Resource temporarily unavailable";
    struct Step {
        std::set<int> refuse;
        std::vector<std::string> newLines;
    } steps[] = {
        {{2, 3, 4, 5}, {again}},
        {{2, 3, 4, 5}, {}},  // the same trouble is not repeated every cycle
        {{7}, {"set 7 could not be probed: Resource temporarily unavailable"}},
        {{}, {}},
        {{2, 3, 5}, {again}},  // back after a clean cycle: said again
    };
    for (const Step& step : steps) {
        launcher.refuse = StartsOf(step.refuse);
        launcher.calls = 0;
        const size_t before = said.size();
        Cycle();
        EXPECT_EQ(std::vector<std::string>(said.begin() + before, said.end()), step.newLines);
        for (int k = 1; k <= 10; ++k) {
            EXPECT_EQ(monitor.States[k], k == 4                      ? ssDisabled
                                         : step.refuse.count(k) != 0 ? ssOther
                                                                     : ssUp);
        }
    }
}

TEST_F(PollCycleTest, SetsThatCouldNotBeProbedGoToStandardErrorAfterTheProgramsName)
{
    test::FakeConsole console;
    console.programName = "lunvestra-check";
    Monitor quiet{hooked, resolver, 1, console};
    RefusingLauncher launcher;
    launcher.refuse = {1};
    quiet.SetThreadLauncher(launcher);
    quiet.SetEnabled[9] = 1;
    quiet.icmp(9).SetHostName(kAnswering);

    quiet.statshow([] {}, [] {});

    EXPECT_EQ(quiet.States[9], ssOther);
    EXPECT_EQ(console.Lines(),
              std::vector<std::string>{
                  "lunvestra-check: set 9 could not be probed: Resource temporarily unavailable"});
}

TEST(StartFailureReportTest, GroupsSetsByReasonInSetOrder)
{
    struct Case {
        std::vector<std::pair<int, int>> failures;  // set, errno
        const char* report;
    } cases[] = {
        {{}, ""},
        {{{60, EAGAIN}}, "set 60 could not be probed: Resource temporarily unavailable"},
        {{{1, EAGAIN}, {2, EAGAIN}, {3, EAGAIN}, {7, EAGAIN}, {9, EAGAIN}, {10, EAGAIN}},
         "sets 1-3, 7, 9-10 could not be probed: Resource temporarily unavailable"},
        {{{1, EPERM}, {2, EAGAIN}, {3, EPERM}},
         "sets 1, 3 could not be probed: Operation not permitted; set 2 could not be probed: "
         "Resource temporarily unavailable"},
    };
    for (const Case& c : cases) {
        std::array<int, SetCount + 1> errors{};
        for (auto [k, e] : c.failures) {
            errors[k] = e;
        }
        EXPECT_EQ(StartFailureReport(errors), c.report);
    }
}

}  // namespace
}  // namespace lunvestra
