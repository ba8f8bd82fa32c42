#include "monitor/OneShotCycle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/FakeConsole.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeThreads.h"
#include "monitor/PollCycle.h"

namespace lunvestra {
namespace {

using test::Ip;

// One set as a file gives it.
struct SetSpec {
    int k;
    std::string host;
    int32_t timeout = 200;
    AddressFamily family = AddressFamily::Any;
    bool enabled = true;
};

// The same sets probed by the window's cycle and by the one-shot cycle, each over its own
// probes on one fake network.
class OneShotCycleTest : public ::testing::Test {
protected:
    OneShotCycleTest()
    {
        echo.Answer(Ip("10.0.0.1"), 3);
        echo.Answer(Ip("10.0.0.4"));
        echo.RefuseSend(Ip("10.0.0.3"), EPERM);
        echo.Answer6("fd00::2", 2);
        echo.RefuseSend6("fd00::7", EADDRNOTAVAIL);
        resolver.AddName("answering.test", "answering.test", "10.0.0.1");
        resolver.AddName("silent.test", "silent.test", "10.0.0.2");
        resolver.AddName6("v6only.test", "v6only.test", "fd00::2");
        resolver.AddReverse("10.0.0.1", "one.test");
        monitor.SetThreads(windowThreads);
        monitor.SetDiagnostics([](const std::string&) {});
    }

    // Applies the sets to both; `names`: whether addresses are named by a reverse lookup.
    void Apply(const std::vector<SetSpec>& sets, bool names)
    {
        for (int k = 1; k <= SetCount; ++k) {
            monitor.icmp(k).NameAddresses = names;
        }
        for (const SetSpec& s : sets) {
            monitor.SetEnabled[s.k] = s.enabled ? 1 : 0;
            monitor.icmp(s.k).SetHostName(s.host);
            monitor.icmp(s.k).TimeOut = s.timeout;
            monitor.icmp(s.k).SetFamily(s.family);
            enabled[s.k] = s.enabled ? 1 : 0;
            owned[s.k] = std::make_unique<Ticmp>(echo, resolver, console);
            probes[s.k] = owned[s.k].get();
            probes[s.k]->NameAddresses = names;
            probes[s.k]->SetHostName(s.host);
            probes[s.k]->TimeOut = s.timeout;
            probes[s.k]->SetFamily(s.family);
        }
    }

    // Both cycles, then every outcome of the one compared with the other's.
    void ExpectSameOutcomes()
    {
        monitor.statshow([] {}, [] {});
        cycle.Run(enabled, probes);
        for (int k = 1; k <= SetCount; ++k) {
            SCOPED_TRACE("set " + std::to_string(k));
            EXPECT_EQ(cycle.States[k], monitor.States[k]);
            EXPECT_EQ(cycle.RoundTrips[k], monitor.RoundTrips[k]);
            EXPECT_EQ(cycle.SendErrors[k], monitor.SendErrors[k]);
            EXPECT_EQ(cycle.NotProbed[k], monitor.NotProbedReason(k));
            if (probes[k] != nullptr) {
                EXPECT_EQ(probes[k]->HostIP, monitor.icmp(k).HostIP);
                EXPECT_EQ(probes[k]->HostName(), monitor.icmp(k).HostName());
                EXPECT_EQ(probes[k]->status, 0);
            }
        }
    }

    test::FakeEchoFacility echo;
    test::FakeResolver resolver;
    test::FakeConsole console;
    test::FakeThreads windowThreads;
    test::FakeThreads threads;
    Monitor monitor{echo, resolver, 1, console};
    OneShotCycle cycle{resolver, threads};
    std::array<int32_t, SetCount + 1> enabled{};
    std::array<std::unique_ptr<Ticmp>, SetCount + 1> owned;
    std::array<Ticmp*, SetCount + 1> probes{};
};

const std::vector<SetSpec> kTable = {
    {1, "10.0.0.1"},                                   // answers after 3 ms
    {2, "10.0.0.2", 40},                               // silent, short timeout
    {3, "no-such-host.test"},                          // does not resolve
    {4, "answering.test"},                             // a name that answers
    {5, "10.0.0.3"},                                   // the send is refused (EPERM)
    {6, "fd00::2"},                                    // IPv6, answers after 2 ms
    {7, "fd00::7"},                                    // IPv6, no address to send from
    {8, "10.0.0.1"},                                   // the same address as set 1
    {9, "10.0.0.2", 0},                                // silent, TimeOut 0
    {10, "10.0.0.4", -5},                              // a negative TimeOut, answered at once
    {11, "10.0.0.1", 200, AddressFamily::Any, false},  // disabled
    {12, ""},                                          // no address at all
    {13, "answering.test", 200, AddressFamily::V6},    // a name without IPv6 address
    {14, "v6only.test"},                               // a name with only an IPv6 address
    {15, "silent.test", 30},                           // a name that stays silent
    {16, " 10.0.0.4 "},                                // blanks around an address
    {17, "255.255.255.255"},                           // the parser's failure value goes to lookup
    {18, "fd00::2", 200, AddressFamily::V4},           // IPv6 text on an IPv4-only set
    {19, "::ffff:10.0.0.1"},                           // an IPv4 host written the IPv6 way
    {20, "silent.test", 200, AddressFamily::Any, false},  // a disabled name
};

TEST_F(OneShotCycleTest, OutcomesEqualTheWindowCyclesForEveryKindOfSet)
{
    for (bool names : {false, true}) {
        SCOPED_TRACE(names ? "addresses named" : "addresses as given");
        Apply(kTable, names);
        ExpectSameOutcomes();
        // The second cycle reuses what the first resolved, in both.
        ExpectSameOutcomes();
    }
    EXPECT_EQ(cycle.States[1], ssUp);
    EXPECT_EQ(cycle.RoundTrips[1], 3000u);
    EXPECT_EQ(cycle.States[2], ssNoReply);
    EXPECT_EQ(cycle.States[3], ssUnresolved);
    EXPECT_EQ(cycle.SendErrors[5], EPERM);
    EXPECT_EQ(cycle.States[7], ssOther);
    EXPECT_NE(cycle.NotProbed[7].find("IPv6 is not available here"), std::string::npos);
    EXPECT_EQ(cycle.States[11], ssDisabled);
    EXPECT_EQ(cycle.States[14], ssUp);
    EXPECT_EQ(cycle.RoundTrips[14], 2000u);
}

TEST_F(OneShotCycleTest, WithoutIpv6OrThreadsTheSetsAffectedShowAsOtherAndSayWhy)
{
    echo.refuse6With = "no IPv6 for this test";
    Apply(kTable, false);
    // The one-shot cycle needs threads only for lookups; the window's cycle has a worker for
    // every set, started in set order: its workers of the sets with names are refused.
    std::set<int> nameStarts;
    int start = 0;
    for (int k = 1; k <= SetCount; ++k) {
        if (enabled[k] == 1) {
            ++start;
            if (probes[k]->ResolveBlocks()) {
                nameStarts.insert(start);
            }
        }
    }
    windowThreads.refuse = [nameStarts](int n) { return nameStarts.count(n) != 0 ? EAGAIN : 0; };
    threads.refuse = [](int) { return EAGAIN; };
    ExpectSameOutcomes();
    EXPECT_EQ(cycle.States[6], ssOther);
    EXPECT_EQ(cycle.NotProbed[6], "no IPv6 for this test");
    EXPECT_EQ(cycle.States[4], ssOther);
    EXPECT_EQ(cycle.NotProbed[4], "Resource temporarily unavailable");
    EXPECT_EQ(cycle.States[1], ssUp) << "an address needs no thread";
    // No request went out for a set whose lookup had no thread: 10.0.0.2 heard sets 2 and 9
    // of each cycle, not set 15, whose name gives that address.
    int toSilent = 0;
    for (const auto& request : echo.Requests()) {
        toSilent += request.address == Ip("10.0.0.2") ? 1 : 0;
    }
    EXPECT_EQ(toSilent, 4);
}

TEST_F(OneShotCycleTest, AddressesAreProbedWithoutAThreadAndEachNameOnItsOwn)
{
    std::vector<SetSpec> sets = {{1, "10.0.0.1"},
                                 {2, "answering.test"},
                                 {3, "10.0.0.4"},
                                 {4, "silent.test", 20},
                                 {5, "no-such-host.test"}};
    Apply(sets, false);
    cycle.Run(enabled, probes);
    EXPECT_EQ(threads.Log(), (std::vector<std::string>{"start 1", "start 2", "start 3", "join 1",
                                                       "join 2", "join 3"}))
        << "a thread per name, every one joined before any echo";
    EXPECT_EQ(resolver.prepares, 1);
    EXPECT_EQ(resolver.reverseLookups, 0);

    // Resolved names are not looked up again, and then no thread is made.
    threads.Clear();
    cycle.Run(enabled, probes);
    EXPECT_EQ(threads.Log(), (std::vector<std::string>{"start 1", "join 1"}))
        << "only the name that did not resolve";
    EXPECT_EQ(cycle.States[2], ssUp);
    EXPECT_EQ(cycle.States[4], ssNoReply);
    EXPECT_EQ(cycle.States[5], ssUnresolved);
}

// Lookups that each wait until all of them are under way: one after the other, none would
// see the others and each would wait out the long deadline.
class GatheringResolver : public test::FakeResolver {
public:
    explicit GatheringResolver(int expected) : expected_(expected) {}

    bool LookupName(const std::string& name, std::string& official,
                    uint32_t& address) const override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++inFlight_;
        most = std::max(most, inFlight_);
        gathered_.notify_all();
        gathered_.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight_ >= expected_; });
        lock.unlock();
        official = name;
        address = Ip("10.0.0.1");
        return true;
    }

    mutable int most = 0;

private:
    const int expected_;
    mutable std::mutex mutex_;
    mutable std::condition_variable gathered_;
    mutable int inFlight_ = 0;
};

TEST_F(OneShotCycleTest, NamesAreLookedUpAllAtOnce)
{
    constexpr int kNames = 12;
    GatheringResolver gathering(kNames);
    OneShotCycle names(gathering, threads);
    std::array<int32_t, SetCount + 1> on{};
    std::array<std::unique_ptr<Ticmp>, SetCount + 1> mine;
    std::array<Ticmp*, SetCount + 1> those{};
    for (int k = 1; k <= kNames; ++k) {
        on[k] = 1;
        mine[k] = std::make_unique<Ticmp>(echo, gathering, console);
        mine[k]->NameAddresses = false;
        mine[k]->SetHostName("name-" + std::to_string(k) + ".test");
        those[k] = mine[k].get();
    }
    names.Run(on, those);
    EXPECT_EQ(gathering.most, kNames);
    for (int k = 1; k <= kNames; ++k) {
        EXPECT_EQ(names.States[k], ssUp) << k;
    }
}

}  // namespace
}  // namespace lunvestra
