/*
 * Runs Monitor's polling cycle against fake echo, resolver and thread facilities, and checks which
 * sets are probed, what state each ends in and which workers are started or joined. In the typical
 * path a test enables some sets, calls statshow with a refresh callback and a publication
 * callback, then reads States, the statuses, the history and what the fakes recorded. Probes run
 * on worker threads, so hooks that note them take a mutex, and sent addresses are compared without
 * regard to order. Workers outlive a cycle, so most checks on thread logs depend on when the log
 * was last cleared and whether workers already existed. The later tests drive Saves between cycles
 * and count real threads, descriptors and guard mappings, then check the report texts directly.
 */
#include "monitor/PollCycle.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigStore.h"
#include "fakes/FakeConsole.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeThreads.h"
#include "monitor/HookedEchoFacility.h"
#include "monitor/MonitorSettings.h"
#include "monitor/ThreadCount.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::Ip;

// The fixture registers an answer for this address only. The silent one gets no reply until a test
// registers one for it, as the recovery and history tests do.
const char* const kAnswering = "10.0.0.1";
const char* const kSilent = "10.0.0.2";

class PollCycleTest : public ::testing::Test {
protected:
    // The fake threads go in before any worker can be made, so each start and join of this monitor
    // shows up in their log. Both test names resolve, but only one leads to a host that answers.
    PollCycleTest()
    {
        monitor.SetThreads(threads);
        echo.Answer(Ip(kAnswering));
        resolver.AddName("answering.test", "answering.test", kAnswering);
        resolver.AddName("silent.test", "silent.test", kSilent);
    }

    // Setting the host name also makes a lookup due in the next cycle, even when the name is
    // unchanged. The timeout is in milliseconds, and k runs from 1 to SetCount, so slot 0 of the
    // arrays belongs to no set.
    void Enable(int k, const std::string& host, int timeout = 200)
    {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(host);
        monitor.icmp(k).TimeOut = timeout;
    }

    // One cycle, with the thread starts counted from 1 again.
    void Cycle()
    {
        // Clearing affects the log and the count of later starts. Workers already running keep the
        // number they were started with, which is why a second cycle can still be matched by
        // thread number while its log is empty.
        threads.Clear();
        monitor.statshow([] {}, [] {});
    }

    // The workers of the given sets fail to start with EAGAIN in the cycles to come. Only
    // enabled sets get a worker, in set order, so that is how the starts are numbered.
    void RefuseSets(const std::set<int>& sets)
    {
        // Turns set numbers into start numbers. With sets 1, 2, 3, 59 and 60 enabled and {3, 60}
        // refused, the starts to refuse are 3 and 5. This holds only if the sets are enabled
        // beforehand and none of them has a worker yet, since an existing worker uses up no start.
        // A refused set that is disabled is passed over.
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
        // The set of starts is captured by value because the function is called in later cycles,
        // after this one has returned. A result of 0 lets the thread start; any errno value stands
        // for a refusal.
        threads.refuse = [starts](int n) { return starts.count(n) != 0 ? EAGAIN : 0; };
    }

    // The order is that in which the workers happened to send, so it differs from run to run;
    // callers should compare the contents and not the sequence.
    std::vector<uint32_t> SentTo() const
    {
        std::vector<uint32_t> out;
        for (const auto& r : echo.Requests()) {
            out.push_back(r.address);
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse. The monitor comes last so that the
    // facilities handed to it exist before it does and are still there while it is being
    // destroyed.
    test::FakeEchoFacility echo;
    test::HookedEchoFacility hooked{echo};
    test::FakeResolver resolver;
    test::FakeThreads threads;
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
        // Each set is given an address that would answer, so an empty request list can only come
        // from the sets being disabled. A literal address that is due would also cost a reverse
        // lookup, so the lookup count is a real check too.
        monitor.icmp(k).SetHostName(kAnswering);
    }

    Cycle();

    EXPECT_TRUE(echo.Requests().empty());
    EXPECT_EQ(resolver.forwardLookups + resolver.reverseLookups, 0);
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(monitor.States[k], ssDisabled) << "set " << k;
    }
    EXPECT_EQ(threads.Log(), std::vector<std::string>{}) << "a thread was started";
}

TEST_F(PollCycleTest, DisabledSetIsNeverProbedAndGetsNoThread)
{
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
    std::map<int, std::vector<uint32_t>> sentBy;  // thread number -> addresses
    // Runs on the worker that is about to send, so Current() names that worker, and the mutex
    // guards the map against the others.
    hooked.before = [&](uint32_t address) {
        std::lock_guard<std::mutex> lock(mutex);
        sentBy[test::FakeThreads::Current()].push_back(address);
    };
    // Thread n probes the n-th enabled set, once per cycle; all are made in the first cycle,
    // before the first is handed its probe, and live on until the workers are stopped.
    std::map<int, std::vector<uint32_t>> expected;
    std::vector<std::string> starts;
    std::vector<std::string> joins;
    for (int k : enabled) {
        const int n = static_cast<int>(expected.size()) + 1;
        expected[n] = {Ip(("10.0.1." + std::to_string(k)).c_str())};
        starts.push_back("start " + std::to_string(n));
        joins.push_back("join " + std::to_string(n));
    }

    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        sentBy.clear();
        Cycle();

        // The second cycle has to find the workers of the first one: its log is empty, yet the
        // same thread numbers send to the same addresses.
        EXPECT_EQ(threads.Log(), cycle == 1 ? starts : std::vector<std::string>{});
        EXPECT_EQ(sentBy, expected);
        // The enabled sets hold literal addresses, while the odd disabled ones hold a name. A
        // single forward lookup would therefore mean that a disabled set had been resolved.
        EXPECT_EQ(resolver.forwardLookups, 0) << "only disabled sets have names";
        for (int k = 1; k <= SetCount; ++k) {
            EXPECT_EQ(monitor.States[k], enabled.count(k) != 0 ? ssUp : ssDisabled) << k;
            EXPECT_EQ(monitor.icmp(k).status, 0) << k;
        }
        EXPECT_EQ(monitor.Workers(), static_cast<int>(enabled.size()));
    }
    // Emptied first so that the log holds nothing but the joins, which come in set order.
    threads.Clear();
    monitor.StopWorkers();
    EXPECT_EQ(threads.Log(), joins);
    EXPECT_EQ(monitor.Workers(), 0);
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

    // Everything starts out as disabled and only the five enabled sets are overwritten. Set 4
    // keeps the filled value, and so proves that an answering host does not matter when the set is
    // off.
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
    // Four requests are expected from five enabled sets: 1 and 5 reach the answering address, 2
    // and 60 the silent one, and 3 sends nothing because its name has no address. A multiset keeps
    // the duplicates but ignores the order of the workers.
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
    // Both clocks read the local variables by reference, so assigning to those below moves the
    // monitor's time without any waiting.
    monitor.SetWallClock([&] { return now; });
    monitor.SetSteadyClock([&] { return steady; });

    size_t heldAtPublication = 0;
    // The size is read inside the publication callback, because reading it after statshow returns
    // could not tell whether the cycle was recorded before or after publication.
    monitor.statshow([] {}, [&] { heldAtPublication = monitor.History().Size(); });
    EXPECT_EQ(heldAtPublication, 1u);
    EXPECT_EQ(monitor.LastCycleTime().wallMs, 111'000);
    // The wall clock is set back between the cycles; the monotonic one goes on.
    now = 22'000;
    steady = 6'000;
    // Set 3 answers from now on with a delay of 2 ms, so its history holds a failed cycle followed
    // by a good one.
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
    // Round trips are in microseconds, so the 4 ms answer of set 2 is 4000. Zero stands both for
    // set 1, whose reply comes without delay, and for sets with no reply, so the state has to be
    // read along with it. Cycle 0 is the older one.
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
    // RoundTrips holds the latest cycle only, and one good cycle is enough to bring the failing
    // run of set 3 back to zero.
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

    // Nothing is set on the monitor between the two cycles. Set 2 can only come up if a name that
    // failed to resolve stays due and is looked up again in the next cycle.
    echo.Answer(Ip(kSilent));
    resolver.AddName("later.test", "later.test", kAnswering);
    Cycle();

    EXPECT_EQ(monitor.States[1], ssUp);
    EXPECT_EQ(monitor.States[2], ssUp);
}

TEST_F(PollCycleTest, TheResolverIsPreparedBeforeEveryCycleWithALookupDue)
{
    monitor.icmp(3).SetHostName("pinghost.test");  // disabled: never looked up
    Cycle();
    EXPECT_EQ(resolver.prepares, 0) << "no lookup was due";

    resolver.AddName("pinghost.test", "pinghost.test", kAnswering);
    Enable(3, "pinghost.test");
    Enable(4, kAnswering);
    Cycle();
    EXPECT_EQ(resolver.prepares, 1);
    // This value is the number of lookups already made when the resolver was last prepared. Zero
    // here means that preparation came ahead of both lookups of this cycle.
    EXPECT_EQ(resolver.lookupsBeforePrepare, 0) << "prepared after a lookup had begun";
    // Set 3 has a name and costs the forward lookup; set 4 has a literal address and costs the
    // reverse one.
    EXPECT_EQ(resolver.forwardLookups, 1);
    EXPECT_EQ(resolver.reverseLookups, 1);

    Cycle();  // both resolved: nothing to look up
    EXPECT_EQ(resolver.prepares, 1);

    monitor.icmp(4).SetHostName(kAnswering);  // as every `setting` does
    Cycle();
    EXPECT_EQ(resolver.prepares, 2);
    // The two lookups counted are those of the earlier cycle, one forward and one reverse. A 3
    // would mean that the new lookup of set 4 had begun before the resolver was prepared.
    EXPECT_EQ(resolver.lookupsBeforePrepare, 2);
    EXPECT_EQ(monitor.States[3], ssUp);
    EXPECT_EQ(monitor.States[4], ssUp);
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
    // Set 1 is enabled and ends as ssOther because 7 matches no outcome. For set 2 the disabled
    // state wins over its stray value. Both statuses are back at 0 afterwards, so neither value
    // can leak into the next cycle.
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
        // Odd sets are silent and even ones answer, so publication has to wait for workers that
        // finish at different times. The short timeout keeps the test quick.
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
    // Starting at -1 makes the checks fail if the publication callback is not run at all.
    int finishedAtPublish = -1;
    int32_t flagAtPublish = -1;
    std::array<int32_t, SetCount + 1> statesAtPublish{};

    monitor.statshow(
        [&] {
            EXPECT_EQ(monitor.CycleInProgress, 1);
            refreshEnabled = true;
        },
        [&] {
            // Everything is copied at the moment of publication. The same values read after
            // statshow returns would not show whether the states were complete when they were
            // published.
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
    // The exception has to come through statshow to the caller, with the flag lowered and the
    // status reset on the way out. The cycle after it shows that the workers can still be used.
    EXPECT_THROW(monitor.statshow([] {}, [] { throw std::runtime_error("File not found"); }),
                 std::runtime_error);
    EXPECT_EQ(monitor.CycleInProgress, 0);
    EXPECT_EQ(monitor.icmp(1).status, 0);

    Cycle();
    EXPECT_EQ(monitor.States[1], ssUp);
}

TEST_F(PollCycleTest, SilentSetsWaitInParallel)
{
    // Makes a silent host take up its timeout in real time. The lower bound on the elapsed time
    // confirms it; without that, the upper bound would pass even if nobody had waited.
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
    std::mutex mutex;
    int startsAtFirstSend = -1;
    std::set<int> senders;
    std::set<int> sentUnlowered;
    hooked.before = [&](uint32_t) {
        const int self = test::FakeThreads::Current();
        const bool lowered = threads.Lowered().count(self) != 0;
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first send records the count. If workers were set probing as soon as each was
        // made, the value could be below SetCount.
        if (startsAtFirstSend < 0) {
            startsAtFirstSend = threads.Starts();
        }
        senders.insert(self);
        if (!lowered) {
            sentUnlowered.insert(self);
        }
    };

    Cycle();

    EXPECT_EQ(startsAtFirstSend, SetCount);
    EXPECT_EQ(senders.size(), static_cast<size_t>(SetCount));
    // Current() gives 0 on a thread that the fake did not start, so 0 among the senders would mean
    // that the caller's thread had done a probe itself.
    EXPECT_EQ(senders.count(0), 0u) << "a probe ran on a thread that is no worker";
    EXPECT_EQ(sentUnlowered, std::set<int>{}) << "probed before lowering its priority";
    EXPECT_EQ(threads.Lowered().count(0), 0u) << "the main thread lowered itself";
}

TEST_F(PollCycleTest, SetWhoseWorkerCannotStartIsOtherAndTheRestAreProbed)
{
    for (int k = 1; k <= 3; ++k) {
        Enable(k, kAnswering);
    }
    monitor.icmp(4).SetHostName(kAnswering);  // disabled
    Enable(60, kSilent);
    Enable(59, kSilent);
    // Five sets are enabled, and their starts are numbered by set and not by the order of the
    // Enable calls: 1, 2, 3, then 59 as start 4 and 60 as start 5. Starts 3 and 5 are refused.
    RefuseSets({3, 60});

    Cycle();

    EXPECT_EQ(monitor.States[1], ssUp);
    EXPECT_EQ(monitor.States[2], ssUp);
    EXPECT_EQ(monitor.States[3], ssOther);
    EXPECT_EQ(monitor.States[4], ssDisabled);
    EXPECT_EQ(monitor.States[59], ssNoReply);
    EXPECT_EQ(monitor.States[60], ssOther);
    // Sets 1, 2 and 59 send one request each. The log below still lists five starts, because a
    // refused attempt is logged as well.
    EXPECT_EQ(echo.Requests().size(), 3u);
    EXPECT_EQ(threads.Log(),
              (std::vector<std::string>{"start 1", "start 2", "start 3", "start 4", "start 5"}));

    // The next cycle makes the two missing workers again, and only those.
    threads.refuse = nullptr;
    Cycle();
    // The count began again at 1, so these two starts are those of sets 3 and 60. The other three
    // workers were kept.
    EXPECT_EQ(threads.Log(), (std::vector<std::string>{"start 1", "start 2"}));
    EXPECT_EQ(monitor.States[3], ssUp);
    EXPECT_EQ(monitor.States[60], ssNoReply);
    EXPECT_EQ(monitor.Workers(), 5);

    // Every thread that started is waited for.
    threads.Clear();
    monitor.StopWorkers();
    EXPECT_EQ(threads.Log().size(), 5u);
    EXPECT_EQ(monitor.Workers(), 0);
}

TEST_F(PollCycleTest, SetsThatCouldNotBeProbedAreNamedOnceWithTheSystemsReason)
{
    std::vector<std::string> said;
    monitor.SetDiagnostics([&](const std::string& line) { said.push_back(line); });
    for (int k = 1; k <= 10; ++k) {
        Enable(k, kAnswering);
    }
    monitor.SetEnabled[4] = 0;  // not probed anyway: nothing to say about it
    // Set 4 is off and gets no start to refuse, so it breaks the run: 2 and 3 join into a range,
    // and 5 stands alone.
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
        // Workers made afresh, as at a Start after a Stop, so that the refusals hit them.
        monitor.StopWorkers();
        // Has to follow StopWorkers, since its numbering assumes that every enabled set is about
        // to be started. For {2, 3, 5} with set 4 off, the refused starts are 2, 3 and 4.
        RefuseSets(step.refuse);
        const size_t before = said.size();
        Cycle();
        // Only the lines added by this step are compared. An empty list therefore checks that a
        // repeated trouble, or a clean cycle, says nothing.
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
    // A separate monitor with no diagnostics function set, so its report takes the default way to
    // the console, where the program's name is put in front. It gets its own threads, which refuse
    // every start.
    Monitor quiet{hooked, resolver, 1, console};
    test::FakeThreads refusing;
    refusing.refuse = [](int) { return EAGAIN; };
    quiet.SetThreads(refusing);
    quiet.SetEnabled[9] = 1;
    quiet.icmp(9).SetHostName(kAnswering);

    quiet.statshow([] {}, [] {});

    EXPECT_EQ(quiet.States[9], ssOther);
    EXPECT_EQ(console.Lines(),
              std::vector<std::string>{
                  "lunvestra-check: set 9 could not be probed: Resource temporarily unavailable"});
}

TEST_F(PollCycleTest, WithoutIpv6OnlyTheIpv6SetsAreYellowAndStandardErrorHearsWhyOnce)
{
    std::vector<std::string> said;
    monitor.SetDiagnostics([&](const std::string& line) { said.push_back(line); });
    // This text is expected back word for word as the reason in the report.
    echo.refuse6With = "IPv6 is not available here (Address family not supported by protocol)";
    for (int k = 1; k <= 4; ++k) {
        Enable(k, kAnswering);
    }
    for (int k = 5; k <= 8; ++k) {
        Enable(k, "fd00::" + std::to_string(k));
    }
    // Two cycles with the same trouble have to produce a single line, and the IPv4 sets stay up in
    // both.
    Cycle();
    Cycle();
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(monitor.States[k], k <= 4 ? ssUp : ssOther) << k;
    }
    EXPECT_EQ(said, std::vector<std::string>{"sets 5-8 could not be probed: " + echo.refuse6With});
    // Samples are numbered from the oldest, so Size() - 1 is the latest cycle. The history has to
    // keep the failure of an IPv6 set just as States does.
    const CycleSample latest = monitor.History().Sample(6, monitor.History().Size() - 1);
    EXPECT_EQ(latest.state, ssOther);
}

TEST_F(PollCycleTest, ThirtyIpv4AndThirtyIpv6SetsAreProbedInOneCycle)
{
    for (int k = 1; k <= SetCount; ++k) {
        if (k % 2 == 1) {
            Enable(k, kAnswering);
        } else {
            const std::string host = "fd00::" + std::to_string(k);
            echo.Answer6(host, 1);
            Enable(k, host);
        }
    }
    // Replaces the answering address that the loop gave to set 60 with one that has no answer
    // registered, so one IPv6 set times out among those that reply.
    Enable(60, "fd00::dead");  // silent
    Cycle();
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(monitor.States[k], k == 60 ? ssNoReply : ssUp) << k;
        // A literal address has to appear as HostIP in the text form it was entered in, for either
        // family and also when the host stays silent.
        EXPECT_EQ(monitor.icmp(k).HostIP, k % 2 == 1 ? std::string(kAnswering)
                                          : k == 60  ? std::string("fd00::dead")
                                                     : "fd00::" + std::to_string(k))
            << k;
    }
    EXPECT_EQ(monitor.RoundTrips[2], 1000u);
    EXPECT_EQ(echo.channels6Opened, 30) << "one IPv6 channel per IPv6 set";
}

TEST_F(PollCycleTest, ARequestThatCouldNotBeSentKeepsNoReplyAndTheHistoryKeepsWhy)
{
    Enable(1, kSilent);
    Enable(2, kAnswering);
    Enable(3, "silent.test");
    // Sending to this address now fails with EPERM. The set still ends as ssNoReply; the reason is
    // kept beside the state and does not change it.
    echo.RefuseSend(Ip(kSilent), EPERM);
    Cycle();
    EXPECT_EQ(monitor.States[1], ssNoReply);
    EXPECT_EQ(monitor.SendErrors[1], EPERM);
    EXPECT_EQ(monitor.SendErrors[2], 0);
    const CycleHistory& history = monitor.History();
    EXPECT_EQ(history.Sample(1, 0).sendError, EPERM);
    EXPECT_EQ(history.Sample(1, 0).rttUs, 0u);
    EXPECT_EQ(history.Sample(2, 0).sendError, 0);
    EXPECT_EQ(history.FailingRun(1).cycles, 1u) << "a failed cycle like any other";
    EXPECT_EQ(UnsentText(history.Sample(1, 0).sendError),
              "the request could not be sent: Operation not permitted");

    // The firewall lets it through again: silence now has no such reason.
    echo.RefuseSend(Ip(kSilent), 0);
    Cycle();
    EXPECT_EQ(monitor.States[1], ssNoReply);
    EXPECT_EQ(monitor.SendErrors[1], 0);
    EXPECT_EQ(history.Sample(1, 1).sendError, 0);
    EXPECT_EQ(history.Sample(1, 0).sendError, EPERM) << "the earlier cycle keeps its reason";
}

TEST(NotProbedReportTest, GroupsSetsByReasonInWords)
{
    std::array<std::string, SetCount + 1> reasons;
    reasons[31] = reasons[32] = reasons[40] = "IPv6 is not available here (x)";
    // Assigned last but expected first: the groups are ordered by their lowest set, and 2 comes
    // before 31.
    reasons[2] = "Resource temporarily unavailable";
    EXPECT_EQ(NotProbedReport(reasons),
              "set 2 could not be probed: Resource temporarily unavailable; sets 31-32, 40 could "
              "not be probed: IPv6 is not available here (x)");
}

// What a Save leaves behind for the monitor: the file written with `enabled` sets on (each on
// an answering host), then `setting` and ApplyEnabled, as the main window runs them.
class Saves {
public:
    explicit Saves(Monitor& monitor) : monitor_(monitor), settings_(monitor) {}

    void Save(const std::set<int>& enabled)
    {
        {
            // The stream lives in a block of its own so that it is closed, and the text written
            // out, before `setting` reads the file. Truncating drops what an earlier Save left.
            std::ofstream ini(dir_ / "lunvestra.ini", std::ios::trunc);
            ini << "[Settings]\nView=60\nRefresh=1000\n";
            for (int k = 1; k <= SetCount; ++k) {
                // count() on a std::set is 0 or 1, which serves directly as the Set= value.
                ini << "[Set" << k << "]\nIp=" << kAnswering << "\nCaption=" << k
                    << ":\nTimeOut=200\nLogging=0\nSet=" << enabled.count(k) << "\n";
            }
        }
        // `setting` has to come first: it brings the stored values into the monitor, and
        // ApplyEnabled then starts or joins workers to match them.
        setting(store_, dir_.path(), settings_);
        monitor_.ApplyEnabled();
    }

private:
    Monitor& monitor_;
    MonitorSettings settings_;
    test::TempDir dir_;
    ConfigStore store_;
};

// The threads of this process with no worker: counted after a first thread has come and gone,
// which starts any thread a runtime keeps beside the program's (ThreadSanitizer's own).
int IdleThreads()
{
    std::thread([] {}).join();
    return test::ThreadCountSettlingAt(test::ThreadCount());
}

TEST_F(PollCycleTest, SavesWhileMonitoringKeepExactlyOneWorkerPerEnabledSet)
{
    // Taken before any worker exists, as every later thread count is this number plus one per
    // enabled set.
    const int idle = IdleThreads();
    Saves saves(monitor);
    std::mutex mutex;
    std::map<int, int> probedBy;  // thread number -> echoes it sent, this cycle
    hooked.before = [&](uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        ++probedBy[test::FakeThreads::Current()];
    };
    // Threads are numbered in the order they were made, over the whole test.
    const auto since = [&](size_t from) {
        const std::vector<std::string> log = threads.Log();
        return std::vector<std::string>(log.begin() + static_cast<ptrdiff_t>(from), log.end());
    };
    saves.Save({1, 2, 3});
    EXPECT_EQ(monitor.Workers(), 0) << "a Save before Start made workers";
    monitor.StartWorkers();
    EXPECT_EQ(threads.Log(), (std::vector<std::string>{"start 1", "start 2", "start 3"}));

    struct Step {
        std::set<int> enabled;
        std::vector<std::string> log;  // what the Save did to the workers, in set order
    } steps[] = {
        {{2, 3, 4, 60}, {"join 1", "start 4", "start 5"}},
        {{2, 3, 4, 60}, {}},  // nothing changed: the same workers go on
        {{}, {"join 2", "join 3", "join 4", "join 5"}},
        {{7}, {"start 6"}},
        {{}, {"join 6"}},
        {{1, 60}, {"start 7", "start 8"}},
    };
    // Round 0 checks the state left by StartWorkers without a Save, so step i is found at steps[i
    // - 1].
    for (size_t i = 0; i <= std::size(steps); ++i) {
        SCOPED_TRACE("after Save " + std::to_string(i));
        const std::set<int> enabled = i == 0 ? std::set<int>{1, 2, 3} : steps[i - 1].enabled;
        if (i > 0) {
            const size_t before = threads.Log().size();
            saves.Save(enabled);
            EXPECT_EQ(since(before), steps[i - 1].log);
        }
        EXPECT_EQ(monitor.Workers(), static_cast<int>(enabled.size()));
        // The process's own thread count is checked beside the fake's log, so a worker that was
        // logged as joined but still runs would show up here.
        EXPECT_EQ(test::ThreadCountSettlingAt(idle + static_cast<int>(enabled.size())),
                  idle + static_cast<int>(enabled.size()));

        probedBy.clear();
        const size_t before = threads.Log().size();
        // Called directly and not through Cycle(), which would clear the log and restart the
        // numbering.
        monitor.statshow([] {}, [] {});
        EXPECT_EQ(since(before), std::vector<std::string>{}) << "a cycle made or ended a worker";
        // Together with the count of 1 per thread below, this shows that each enabled set was
        // probed once and by a thread of its own.
        EXPECT_EQ(probedBy.size(), enabled.size()) << "not one thread per enabled set";
        EXPECT_EQ(probedBy.count(0), 0u) << "a probe ran on a thread that is no worker";
        for (const auto& [thread, echoes] : probedBy) {
            EXPECT_EQ(echoes, 1) << "thread " << thread << " probed more than once";
        }
        for (int k = 1; k <= SetCount; ++k) {
            EXPECT_EQ(monitor.States[k], enabled.count(k) != 0 ? ssUp : ssDisabled) << k;
        }
    }

    const size_t before = threads.Log().size();
    monitor.StopWorkers();
    EXPECT_EQ(since(before), (std::vector<std::string>{"join 7", "join 8"}));
    EXPECT_EQ(monitor.Workers(), 0);
    EXPECT_EQ(test::ThreadCountSettlingAt(idle), idle);
    // After StopWorkers a Save still stores its values, but ApplyEnabled must not make workers
    // until they are started again.
    saves.Save({8});
    EXPECT_EQ(monitor.Workers(), 0) << "a Save after Stop made a worker";
}

// The entries of a directory of /proc/self.
int ProcEntries(const char* dir)
{
    int n = 0;
    // Listing /proc/self/fd opens a descriptor that is itself listed. Both counts in the test
    // include it, so it cancels out when they are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

// Mappings that no one may touch: the guard below every thread stack of the C library's (and of
// the workers' own stacks where guard markers are missing).
int GuardMappings()
{
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        // A line begins with the address range, then a space and four permission characters.
        // "---p" is a private mapping with no read, write or execute right.
        const size_t perms = line.find(' ') + 1;
        n += line.compare(perms, 4, "---p") == 0 ? 1 : 0;
    }
    return n;
}

TEST_F(PollCycleTest, TenThousandCyclesWithSavesBetweenLeaveNoThreadStackOrDescriptor)
{
    // Arenas the allocator adds when threads meet in malloc are no stack; one keeps the
    // mappings countable.
    mallopt(M_ARENA_MAX, 1);
    const int idle = IdleThreads();
    for (int k = 1; k <= SetCount; ++k) {
        Enable(k, kAnswering);
    }
    // Every worker once, so that anything made once per process (a stack cache, the
    // sanitizers' own) is there before counting.
    monitor.StartWorkers();
    Cycle();
    monitor.StopWorkers();
    // An assertion, since a thread left over here would spoil the two baselines taken next.
    ASSERT_EQ(test::ThreadCountSettlingAt(idle), idle);
    const int descriptors = ProcEntries("/proc/self/fd");
    const int guards = GuardMappings();

    monitor.StartWorkers();
    // A fixed seed makes each run go through the same changes, so a failure at a given cycle can
    // be repeated. The unsigned arithmetic wraps modulo 2^32 by definition.
    uint32_t seed = 12345;
    int expected = SetCount;
    for (int cycle = 1; cycle <= 10'000; ++cycle) {
        if (cycle % 10 == 0) {
            // A Save between the cycles: a changing fifth of the sets or so, some of them kept.
            expected = 0;
            for (int k = 1; k <= SetCount; ++k) {
                seed = seed * 1103515245u + 12345u;
                // The upper bits are used because the low bits of such a generator repeat after
                // short periods. One value in five enables a set, so about 12 of the 60 are on
                // after a Save.
                monitor.SetEnabled[k] = (seed >> 16) % 5 == 0 ? 1 : 0;
                expected += monitor.SetEnabled[k];
            }
            monitor.ApplyEnabled();
            ASSERT_EQ(monitor.Workers(), expected) << "cycle " << cycle;
        }
        monitor.statshow([] {}, [] {});
        for (int k = 1; k <= SetCount; ++k) {
            // Asserts so that the test stops at the first wrong state and does not report up to
            // 600,000 of them.
            ASSERT_EQ(monitor.States[k], monitor.SetEnabled[k] == 1 ? ssUp : ssDisabled)
                << "set " << k << ", cycle " << cycle;
        }
    }
    // The last Save fell on cycle 10,000, so `expected` still holds the number of workers now
    // running.
    EXPECT_EQ(test::ThreadCountSettlingAt(idle + expected), idle + expected);
    monitor.StopWorkers();

    EXPECT_EQ(test::ThreadCountSettlingAt(idle), idle);
    EXPECT_EQ(ProcEntries("/proc/self/fd"), descriptors);
    // The sanitizers' runtimes map guards of their own for the threads they have seen.
    if (kOwnStacks) {
        EXPECT_EQ(GuardMappings(), guards);
    }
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
        // Zero means that the set's worker started, so only the sets listed in the case carry an
        // error.
        std::array<int, SetCount + 1> errors{};
        for (auto [k, e] : c.failures) {
            errors[k] = e;
        }
        EXPECT_EQ(StartFailureReport(errors), c.report);
    }
}

}  // namespace
}  // namespace lunvestra
