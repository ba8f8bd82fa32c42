// Poll-cycle benchmarks in a private network namespace, loopback only:
//  - steady state: sixty answering sets, one real cycle (sixty workers, probes, mapping, reset)
//    against the floor's cycle in the same process and fping over the same sixty addresses as
//    a whole process, on both socket kinds;
//  - one-shot: lunvestra-check as a whole process against fping -d (the same work), plain fping
//    and the floor program, on both socket kinds, all taken in turn;
//  - timeout-bound: ten of the sixty hosts silent with TimeOut 1000;
//  - families: the steady cycle over sixty IPv4 hosts, thirty IPv4 and thirty IPv6 hosts, and
//    sixty IPv6 hosts (ULAs on loopback), taken in turn, on both socket kinds.
// Prints one markdown table row per measurement.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/Floor.h"
#include "fault/FaultNetwork.h"
#include "monitor/PollCycle.h"
#include "support/NetNamespace.h"

namespace lunvestra::bench {
namespace {

constexpr int kSteadyRuns = 200;
constexpr int kOneShotRuns = 100;
constexpr int kTimeoutRuns = 20;
constexpr int kFirstSilent = 51;

void Enable(Monitor& monitor, int timeoutMs)
{
    for (int k = 1; k <= SetCount; ++k) {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(Host(k));
        monitor.icmp(k).TimeOut = timeoutMs;
    }
}

int SetsUp(const Monitor& monitor)
{
    int up = 0;
    for (int k = 1; k <= SetCount; ++k) {
        up += monitor.States[k] == ssUp;
    }
    return up;
}

void* Nothing(void*)
{
    return nullptr;
}

// Sixty bare threads created and joined: the floor under any cycle that starts sixty workers.
// With `ownStacks`, the threads run on stacks the caller allocated once: glibc then leaves them
// alone at thread exit, where it otherwise madvises the unused part of its own stacks away
// (a TLB shootdown across every CPU the process runs on).
double SixtyThreads(size_t stackBytes, char* ownStacks = nullptr)
{
    pthread_attr_t attrs[SetCount];
    for (int i = 0; i < SetCount; ++i) {
        pthread_attr_init(&attrs[i]);
        if (ownStacks != nullptr) {
            pthread_attr_setstack(&attrs[i], ownStacks + static_cast<size_t>(i) * stackBytes,
                                  stackBytes);
        } else if (stackBytes != 0) {
            pthread_attr_setstacksize(&attrs[i], stackBytes);
        }
    }
    pthread_t threads[SetCount];
    auto start = Clock::now();
    for (int i = 0; i < SetCount; ++i) {
        pthread_create(&threads[i], &attrs[i], Nothing, nullptr);
    }
    for (pthread_t& t : threads) {
        pthread_join(t, nullptr);
    }
    double ms = MsSince(start);
    for (pthread_attr_t& attr : attrs) {
        pthread_attr_destroy(&attr);
    }
    return ms;
}

const char* KindName(const std::string& range)
{
    return range == "0 0" ? "ping socket" : "raw socket";
}

void SteadyState(const std::string& range)
{
    Monitor monitor;
    Enable(monitor, 3000);
    Floor floor;
    floor.UseLoopbackSets(3000);
    std::string why;
    if (!floor.OpenSockets(why)) {
        Fatal(why);
    }
    for (int i = 0; i < 3; ++i) {
        monitor.statshow([] {}, [] {});  // the first cycle resolves; later ones do not
        floor.Cycle();
    }
    if (SetsUp(monitor) != SetCount || !floor.AllUp()) {
        Fatal("not every host answered before timing");
    }
    const std::vector<std::string> fping = FpingCommand(SetCount, false);
    std::vector<double> cycles, floors, peers;
    int wrong = 0;
    for (int i = 0; i < kSteadyRuns; ++i) {
        auto start = Clock::now();
        monitor.statshow([] {}, [] {});
        cycles.push_back(MsSince(start));
        wrong += SetsUp(monitor) != SetCount;
        start = Clock::now();
        floor.Cycle();
        floors.push_back(MsSince(start));
        wrong += !floor.AllUp();
        start = Clock::now();
        wrong += RunProcess(fping) != 0;
        peers.push_back(MsSince(start));
    }
    if (wrong != 0) {
        Fatal("a host did not answer while timing");
    }
    Summary c = Summarize(cycles), f = Summarize(floors), p = Summarize(peers);
    const std::string kind = KindName(range);
    const double toPeer = PairedRatio(cycles, peers);
    Row("steady cycle, 60 sets, " + kind, c, "fping -c1 -i0 -t3000", &p, "median <= 0.5 x fping",
        toPeer <= 0.5 ? "met" : "MISSED", toPeer);
    char excess[64];
    std::snprintf(excess, sizeof excess, "%+.3f ms", c.median - f.median);
    Row("steady cycle, 60 sets, " + kind, c, "floor cycle, same process", &f,
        "median <= floor + 0.1 ms",
        std::string(c.median <= f.median + 0.1 ? "met" : "MISSED") + " (" + excess + ")",
        PairedRatio(cycles, floors));
}

// The ULA of set k in the families benchmark: fd00::1:1 to fd00::1:3c, on loopback.
std::string Host6(int k)
{
    char text[32];
    std::snprintf(text, sizeof text, "fd00::1:%x", k);
    return text;
}

void AddUlas()
{
    std::string script = "true";
    for (int k = 1; k <= SetCount; ++k) {
        script += " && ip -6 addr add " + Host6(k) + "/128 dev lo nodad";
    }
    std::string why;
    if (!test::NetNamespace::Run(script, why)) {
        Fatal(why);
    }
}

// An IPv6 echo costs what an IPv4 one does: three cycles of sixty sets each, taken in turn.
void Families(const std::string& range)
{
    Monitor v4, mixed, v6;
    for (Monitor* monitor : {&v4, &mixed, &v6}) {
        for (int k = 1; k <= SetCount; ++k) {
            const bool ipv6 = monitor == &v6 || (monitor == &mixed && k % 2 == 0);
            monitor->SetEnabled[k] = 1;
            monitor->icmp(k).SetHostName(ipv6 ? Host6(k) : Host(k));
            monitor->icmp(k).TimeOut = 3000;
        }
        for (int i = 0; i < 3; ++i) {
            monitor->statshow([] {}, [] {});  // the first cycle resolves and opens the channels
        }
        if (SetsUp(*monitor) != SetCount) {
            Fatal("not every host answered before timing");
        }
    }
    std::vector<double> v4s, mixeds, v6s;
    int wrong = 0;
    for (int i = 0; i < kSteadyRuns; ++i) {
        for (auto [monitor, samples] :
             {std::pair{&v4, &v4s}, std::pair{&mixed, &mixeds}, std::pair{&v6, &v6s}}) {
            auto start = Clock::now();
            monitor->statshow([] {}, [] {});
            samples->push_back(MsSince(start));
            wrong += SetsUp(*monitor) != SetCount;
        }
    }
    if (wrong != 0) {
        Fatal("a host did not answer while timing");
    }
    const Summary four = Summarize(v4s), half = Summarize(mixeds), six = Summarize(v6s);
    const std::string kind = KindName(range);
    const double mixedRatio = PairedRatio(mixeds, v4s);
    const double sixRatio = PairedRatio(v6s, v4s);
    Row("steady cycle, 30 IPv4 + 30 IPv6 sets, " + kind, half, "60 IPv4 sets", &four,
        "median <= 1.1 x IPv4", mixedRatio <= 1.1 ? "met" : "MISSED", mixedRatio);
    Row("steady cycle, 60 IPv6 sets, " + kind, six, "60 IPv4 sets", &four, "median <= 1.1 x IPv4",
        sixRatio <= 1.1 ? "met" : "MISSED", sixRatio);
}

std::string WriteCheckConfig()
{
    std::string dir = "/tmp/lunvestra-bench-check-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(dir);
    std::ofstream ini(dir + "lunvestra.ini", std::ios::binary);
    ini << "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= SetCount; ++k) {
        ini << "[Set" << k << "]\nIp=" << Host(k) << "\nCaption=" << k
            << ":\nTimeOut=3000\nLogging=0\nSet=1\n";
    }
    return dir;
}

// Every command of a run in turn, the socket kind switched between them: each ratio compares
// runs taken moments apart.
// `before`: another build of lunvestra-check, taken in turn with the rest, for a before and
// after comparison from one run; none when empty.
void OneShot(const std::string& before)
{
    const std::string dir = WriteCheckConfig();
    const std::vector<std::string> check = {LUNVESTRA_CHECK, dir};
    const std::vector<std::string> earlier = {before, dir};
    std::vector<double> beforePing, beforeRaw;
    const std::vector<std::string> floor = {LUNVESTRA_FLOOR, dir};
    const std::vector<std::string> fpingD = FpingCommand(SetCount, true);
    const std::vector<std::string> fping = FpingCommand(SetCount, false);
    std::vector<double> checkPing, checkRaw, floorPing, floorRaw, fpingDs, fpings;
    int wrong = 0;
    auto timed = [&](const std::vector<std::string>& command, std::vector<double>& samples) {
        auto start = Clock::now();
        wrong += RunProcess(command) != 0;
        samples.push_back(MsSince(start));
    };
    std::string why;
    for (int i = 0; i < kOneShotRuns; ++i) {
        if (!test::NetNamespace::SetPingGroupRange("0 0", why)) {
            Fatal(why);
        }
        timed(check, checkPing);
        if (!before.empty()) {
            timed(earlier, beforePing);
        }
        timed(fpingD, fpingDs);
        timed(fping, fpings);
        timed(floor, floorPing);
        if (!test::NetNamespace::SetPingGroupRange("1 0", why)) {
            Fatal(why);
        }
        timed(check, checkRaw);
        if (!before.empty()) {
            timed(earlier, beforeRaw);
        }
        timed(floor, floorRaw);
    }
    std::filesystem::remove_all(dir);
    if (wrong != 0) {
        Fatal("lunvestra-check, the floor or fping reported a host down");
    }
    Summary cp = Summarize(checkPing), cr = Summarize(checkRaw), fp = Summarize(floorPing),
            fr = Summarize(floorRaw), d = Summarize(fpingDs), f = Summarize(fpings);
    const std::string ping = "one-shot lunvestra-check process, ping socket";
    const std::string raw = "one-shot lunvestra-check process, raw socket";
    const double toFpingD = PairedRatio(checkPing, fpingDs);
    Row(ping, cp, "fping -d process (the same work)", &d, "median <= 1.0 x fping -d",
        toFpingD <= 1.0 ? "met" : "MISSED", toFpingD);
    Row(ping, cp, "fping process (no name lookups)", &f, "-", "-", PairedRatio(checkPing, fpings));
    Row(ping, cp, "floor program, ping socket", &fp, "-", "-", PairedRatio(checkPing, floorPing));
    Row("one-shot floor program, ping socket", fp, "fping -d process", &d, "-", "-",
        PairedRatio(floorPing, fpingDs));
    const double rawToPing = PairedRatio(checkRaw, checkPing);
    Row(raw, cr, "lunvestra-check, ping socket", &cp, "median <= 1.2 x ping socket",
        rawToPing <= 1.2 ? "met" : "MISSED", rawToPing);
    Row(raw, cr, "floor program, raw socket", &fr, "-", "-", PairedRatio(checkRaw, floorRaw));
    if (before.empty()) {
        return;
    }
    Summary bp = Summarize(beforePing), br = Summarize(beforeRaw);
    const std::string was = "before: " + before + ", ";
    Row(was + "ping socket", bp, "fping -d process", &d, "-", "-",
        PairedRatio(beforePing, fpingDs));
    Row(was + "ping socket", bp, "fping process", &f, "-", "-", PairedRatio(beforePing, fpings));
    Row(was + "ping socket", bp, "floor program, ping socket", &fp, "-", "-",
        PairedRatio(beforePing, floorPing));
    Row(was + "raw socket", br, "lunvestra-check before, ping socket", &bp, "-", "-",
        PairedRatio(beforeRaw, beforePing));
    Row(was + "raw socket", br, "floor program, raw socket", &fr, "-", "-",
        PairedRatio(beforeRaw, floorRaw));
    Row(ping + " (now)", cp, "the same, before", &bp, "-", "-", PairedRatio(checkPing, beforePing));
    Row(raw + " (now)", cr, "the same, before", &br, "-", "-", PairedRatio(checkRaw, beforeRaw));
}

void TimeoutBound()
{
    std::vector<std::string> silent;
    for (int k = kFirstSilent; k <= SetCount; ++k) {
        silent.push_back(Host(k));
    }
    std::string why;
    if (!test::NetNamespace::DropEchoTo(silent, why)) {
        Fatal(why);
    }
    Monitor monitor;
    Enable(monitor, 1000);
    monitor.statshow([] {}, [] {});
    std::vector<double> excess;
    for (int i = 0; i < kTimeoutRuns; ++i) {
        auto start = Clock::now();
        monitor.statshow([] {}, [] {});
        excess.push_back(MsSince(start) - 1000.0);
        if (SetsUp(monitor) != kFirstSilent - 1 || monitor.States[SetCount] != ssNoReply) {
            Fatal("unexpected states in the timeout-bound cycle");
        }
    }
    test::NetNamespace::DropEchoTo({}, why);
    Summary s = Summarize(excess);
    Row("timeout-bound cycle, 10 of 60 silent, TimeOut 1000: excess over 1000 ms", s, "", nullptr,
        "median excess <= 5 ms", s.median <= 5.0 ? "met" : "MISSED");
}

// The same cycle with every set disabled: sixty workers that probe nothing, so what is left is
// the cost of starting, resuming and joining them.
void DisabledCycle()
{
    Monitor monitor;
    monitor.statshow([] {}, [] {});
    std::vector<double> cycles = Time(kSteadyRuns, [&] { monitor.statshow([] {}, [] {}); });
    Row("cycle, 60 disabled sets (workers only, no probe)", Summarize(cycles), "", nullptr, "-",
        "-");
}

void Threads()
{
    constexpr size_t kSmall = 128 * 1024;
    std::vector<char> own(SetCount * kSmall);
    std::vector<double> big, small, mine;
    for (int i = 0; i < kSteadyRuns; ++i) {
        big.push_back(SixtyThreads(0));
        small.push_back(SixtyThreads(kSmall));
        mine.push_back(SixtyThreads(kSmall, own.data()));
    }
    Summary b = Summarize(big), s = Summarize(small), m = Summarize(mine);
    Row("reference: 60 bare threads, default 8 MiB stacks, create+join", b, "", nullptr, "-", "-");
    Row("reference: 60 bare threads, 128 KiB stacks, create+join", s, "", nullptr, "-", "-");
    Row("reference: 60 bare threads, 128 KiB stacks allocated once by the caller", m, "", nullptr,
        "-", "-");
}

}  // namespace
}  // namespace lunvestra::bench

int main(int argc, char** argv)
{
    using namespace lunvestra;
    // Before any thread exists.
    if (!test::NetNamespace::Enter()) {
        bench::Fatal("no private network namespace: " + test::NetNamespace::Why());
    }
    std::string why;
    if (!test::PrepareFaultNetwork({}, why)) {
        bench::Fatal(why);
    }
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "profile") {
        // Cycles alone, for perf record; nothing is printed.
        if (!test::NetNamespace::SetPingGroupRange(argc > 2 ? argv[2] : "0 0", why)) {
            bench::Fatal(why);
        }
        Monitor monitor;
        bench::Enable(monitor, 3000);
        for (int i = 0; i < 2000; ++i) {
            monitor.statshow([] {}, [] {});
        }
        return 0;
    }
    bench::Header();
    for (const std::string range : {"0 0", "1 0"}) {
        if (!test::NetNamespace::SetPingGroupRange(range, why)) {
            bench::Fatal(why);
        }
        if (only.empty() || only == "steady") {
            bench::SteadyState(range);
        }
        if (only.empty() || only == "families") {
            if (range == "0 0") {
                bench::AddUlas();
            }
            bench::Families(range);
        }
    }
    if (only.empty() || only == "oneshot") {
        // cycle-bench oneshot BEFORE: also another build of the check, for a before and after.
        bench::OneShot(only == "oneshot" && argc > 2 ? argv[2] : "");
    }
    if (!test::NetNamespace::SetPingGroupRange("0 0", why)) {
        bench::Fatal(why);
    }
    if (only.empty() || only == "timeout") {
        bench::TimeoutBound();
    }
    if (only.empty() || only == "threads") {
        bench::DisabledCycle();
        bench::Threads();
    }
    return 0;
}
