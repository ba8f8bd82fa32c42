/*
 * Probes real sockets inside a network namespace set up for the tests, first through the window's
 * Monitor, then through OneShotCycle, and finally through the check program run as a separate
 * process. The fixture has to enter the namespace and prepare its hosts before a test body runs.
 * Timing tests bound the elapsed time from both sides to tell parallel waiting from waiting in
 * turn. Packet loss and refused sends are produced with nft tables, which outlive a single command
 * and are therefore deleted before they are created again. The check program gets its sets from an
 * ini file in a temporary directory and is judged by exit code and output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "monitor/OneShotCycle.h"
#include "monitor/PollCycle.h"
#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::WriteAll;

class PollCycleNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // The network is prepared only once the namespace has been entered. The reason for a
        // failure therefore comes from one of two places: `why` if the preparation failed, Why()
        // if the namespace was not entered.
        bool ready = test::NetNamespace::Entered() && test::PrepareTestNetwork(why);
        LUNVESTRA_REQUIRE(ready, test::NetNamespace::Entered() ? why : test::NetNamespace::Why());
    }
};

TEST_F(PollCycleNetTest, RealProbesGiveEachSetItsStateInAboutTheLargestTimeout)
{
    Monitor monitor;
    // Only this turns a set on. Set 5 is given a host without it and has to stay ssDisabled
    // although its address would answer.
    auto enable = [&](int k, const std::string& host, int timeout) {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName(host);
        monitor.icmp(k).TimeOut = timeout;
    };
    enable(1, "127.0.0.1", 2000);
    enable(2, test::kSilentHost, 600);
    enable(3, "no-such-host.invalid", 600);
    enable(4, "alias-a", 2000);
    monitor.icmp(5).SetHostName("127.0.0.1");  // disabled
    enable(6, test::kUnreachableHost, 600);
    const int silentFrom = 20;
    const int silentTo = 29;
    for (int k = silentFrom; k <= silentTo; ++k) {
        enable(k, test::kSilentAmongSixty, 600);
    }

    auto start = std::chrono::steady_clock::now();
    monitor.statshow([] {}, [] {});
    auto elapsed = std::chrono::steady_clock::now() - start;

    // Index 0 is unused, so that an index is the set's number.
    std::array<int32_t, SetCount + 1> expected{};
    expected.fill(ssDisabled);
    expected[1] = ssUp;
    expected[2] = ssNoReply;
    expected[3] = ssUnresolved;
    expected[4] = ssUp;
    expected[6] = ssNoReply;
    for (int k = silentFrom; k <= silentTo; ++k) {
        expected[k] = ssNoReply;
    }
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(monitor.States[k], expected[k]) << "set " << k;
        EXPECT_EQ(monitor.icmp(k).status, 0) << "set " << k;
    }
    // The name was looked up and the address it stands for was stored, not the name itself.
    EXPECT_EQ(monitor.icmp(4).HostIP, "127.0.0.5");
    // A silent set must be given its full timeout before it counts as ssNoReply.
    EXPECT_GE(elapsed, std::chrono::milliseconds(600));
    // Eleven silent sets of 600 ms one after another would take at least 6.6 s; anything below
    // that proves they waited side by side, however busy the machine (or a sanitizer) makes it.
    EXPECT_LT(elapsed, std::chrono::milliseconds(6600));
}

// The one-shot cycle on real sockets gives what the window's cycle gives for the same sets,
// sent from one thread and waited for in one poll.
TEST_F(PollCycleNetTest, OneShotCycleGivesTheWindowsOutcomes)
{
    std::string why;
    // A request to 127.0.0.40 is refused on output: the send fails with EPERM.
    ASSERT_TRUE(test::NetNamespace::Run(
        "nft delete table inet lunvestra_out 2>/dev/null; nft add table inet lunvestra_out && "
        "nft add chain inet lunvestra_out output "
        "'{ type filter hook output priority 0; policy accept; }' && "
        "nft add rule inet lunvestra_out output ip daddr 127.0.0.40 drop",
        why))
        << why;
    // A state of -1 skips the fixed expectation, and the two cycles are then only compared with
    // each other. For the refused send the state is still ssNoReply; what sets it apart is the
    // error number checked at the end.
    struct Case {
        const char* host;
        int32_t timeout;
        int32_t state;
    } cases[] = {
        {"127.0.0.1", 2000, ssUp},
        {test::kSilentHost, 300, ssNoReply},
        {"no-such-host.invalid", 300, ssUnresolved},
        {"127.0.0.40", 2000, ssNoReply},
        {"::1", 2000, ssUp},
        {test::kUla, 2000, ssUp},
        {test::kSilentUla, 300, ssNoReply},
        {"127.0.0.1", 2000, ssUp},  // the same address as set 1
        {"127.0.0.7", 0, -1},       // TimeOut 0: whatever the window's cycle gives
        {"alias-a", 2000, ssUp},
        {"v6only.test", 2000, ssUp},
        {test::kUnreachableHost, 300, ssNoReply},
    };
    Monitor monitor;
    std::array<int32_t, SetCount + 1> enabled{};
    std::array<std::unique_ptr<Ticmp>, SetCount + 1> owned;
    std::array<Ticmp*, SetCount + 1> probes{};
    int k = 0;
    for (const Case& c : cases) {
        ++k;
        enabled[k] = 1;
        monitor.SetEnabled[k] = 1;
        owned[k] = std::make_unique<Ticmp>();
        probes[k] = owned[k].get();
        // Each cycle has its own probe for the set, and both must get identical settings or the
        // comparison below means nothing.
        for (Ticmp* probe : {&monitor.icmp(k), probes[k]}) {
            probe->NameAddresses = false;
            probe->SetHostName(c.host);
            probe->TimeOut = c.timeout;
        }
    }
    monitor.statshow([] {}, [] {});
    OneShotCycle cycle;
    cycle.Run(enabled, probes);
    k = 0;
    for (const Case& c : cases) {
        ++k;
        SCOPED_TRACE(std::string("set ") + std::to_string(k) + ", " + c.host);
        if (c.state >= 0) {
            EXPECT_EQ(monitor.States[k], c.state);
        }
        EXPECT_EQ(cycle.States[k], monitor.States[k]);
        EXPECT_EQ(cycle.SendErrors[k], monitor.SendErrors[k]);
        // Real round trips differ from one request to the next, so only whether there was one can
        // be compared.
        EXPECT_EQ(cycle.RoundTrips[k] > 0, monitor.RoundTrips[k] > 0);
        EXPECT_EQ(cycle.NotProbed[k], monitor.NotProbedReason(k));
        EXPECT_EQ(probes[k]->HostIP, monitor.icmp(k).HostIP);
    }
    // The fourth case is the address whose requests the output rule drops.
    EXPECT_EQ(cycle.SendErrors[4], EPERM);
    // Twelve cases fill sets 1 to 12, so set 13 is the first one left disabled.
    EXPECT_EQ(cycle.States[13], ssDisabled);
    ASSERT_TRUE(test::NetNamespace::Run("nft delete table inet lunvestra_out", why)) << why;
}

// Bounds that lie seconds away from both the right behaviour and the fault: the silent sets
// wait side by side, and sets that answer end the wait long before their timeout.
TEST_F(PollCycleNetTest, OneShotCycleWaitsForAllSetsAtOnceAndWakesOnTheReplies)
{
    constexpr int kSilent = 20;
    constexpr int32_t kSilentTimeoutMs = 1500;
    // Far longer than any run should take: if an answering set were waited out, the elapsed time
    // would show it at once.
    constexpr int32_t kNeverWaitedOutMs = 60'000;
    std::array<int32_t, SetCount + 1> enabled{};
    std::array<std::unique_ptr<Ticmp>, SetCount + 1> owned;
    std::array<Ticmp*, SetCount + 1> probes{};
    for (int k = 1; k <= SetCount; ++k) {
        enabled[k] = 1;
        owned[k] = std::make_unique<Ticmp>();
        probes[k] = owned[k].get();
        probes[k]->NameAddresses = false;
        probes[k]->SetHostName(k <= kSilent ? test::kSilentAmongSixty
                                            : "127.0.1." + std::to_string(k));
        probes[k]->TimeOut = k <= kSilent ? kSilentTimeoutMs : kNeverWaitedOutMs;
    }
    OneShotCycle cycle;
    auto start = std::chrono::steady_clock::now();
    cycle.Run(enabled, probes);
    auto elapsed = std::chrono::steady_clock::now() - start;
    for (int k = 1; k <= SetCount; ++k) {
        EXPECT_EQ(cycle.States[k], k <= kSilent ? ssNoReply : ssUp) << "set " << k;
    }
    // Less than one silent timeout would mean that the cycle gave up on those sets early.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kSilentTimeoutMs));
    // One after the other the silent sets would take 30 s; waiting for an answering set's
    // timeout, 60 s.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kSilent * kSilentTimeoutMs / 2));

    // Only answering sets: the cycle ends on the last reply.
    for (int k = 1; k <= kSilent; ++k) {
        // With the silent sets out, nothing is left that needs to run into its timeout. The same
        // probes and the same cycle object are used again.
        enabled[k] = 0;
    }
    start = std::chrono::steady_clock::now();
    cycle.Run(enabled, probes);
    elapsed = std::chrono::steady_clock::now() - start;
    for (int k = kSilent + 1; k <= SetCount; ++k) {
        EXPECT_EQ(cycle.States[k], ssUp) << "set " << k;
    }
    EXPECT_LT(elapsed, std::chrono::milliseconds(kNeverWaitedOutMs / 2));
}

struct CheckRun {
    // Stays -1 if the command could not be started or did not exit normally, so it cannot be
    // mistaken for an exit code of the check program.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the check program on the directory through the shell and collects what it printed from two
// files written into that same directory. The path is quoted and must end in a slash, since file
// names are appended directly. The options are not quoted, so a text such as "--enabled
// --retries=3" arrives as two arguments.
CheckRun RunCheck(const test::TempDir& dir, const std::string& options = "")
{
    std::string command = std::string("'") + LUNVESTRA_CHECK + "' " + options + " '" + dir.path() +
                          "' >'" + dir.path() + "out' 2>'" + dir.path() + "err'";
    int status = std::system(command.c_str());
    CheckRun run;
    if (status != -1 && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadAll(dir.path() + "out");
    run.err = ReadAll(dir.path() + "err");
    return run;
}

// Builds an ini file with a section for each set. Set 1 is enabled on loopback, set 2 only if an
// address is given, and the rest are disabled; with an empty argument set 2 is written like those.
std::string Ini(const std::string& set2Address)
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= SetCount; ++k) {
        std::string section = "[Set" + std::to_string(k) + "]\n";
        if (k == 1) {
            ini += section + "Ip=127.0.0.1\nCaption=Loopback\nTimeOut=2000\nLogging=1\nSet=1\n";
        } else if (k == 2 && !set2Address.empty()) {
            ini += section + "Ip=" + set2Address + "\nCaption=Second\nTimeOut=500\nSet=1\n";
        } else {
            ini += section + "Ip=0.0.0.0\nCaption=" + std::to_string(k) +
                   ":\nTimeOut=3000\nLogging=0\nSet=0\n";
        }
    }
    return ini;
}

TEST_F(PollCycleNetTest, CheckToolSucceedsWhenEveryEnabledSetAnswers)
{
    test::TempDir dir;
    WriteAll(dir.path() + "lunvestra.ini", Ini(""));

    CheckRun run = RunCheck(dir);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Compares the first line including its line break. Output without a line break gives an empty
    // text here and fails.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "1\tssUp\t127.0.0.1\tLoopback\n");
    // The leading line break ties the match to the start of a line; without it the line of set 12
    // would match as well. A disabled set has an empty address field.
    EXPECT_NE(run.out.find("\n2\tssDisabled\t\t2:\n"), std::string::npos) << run.out;
    // Set 1 has Logging=1 in the ini file, yet a run of the check program must not leave a log
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "lunvestra.log"));
}

TEST_F(PollCycleNetTest, CheckToolFailsWhenAnEnabledSetIsSilent)
{
    test::TempDir dir;
    WriteAll(dir.path() + "lunvestra.ini", Ini(test::kSilentHost));

    CheckRun run = RunCheck(dir);

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("\n2\tssNoReply\t127.0.0.2\tSecond\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1\tssUp\t127.0.0.1\tLoopback\n"), std::string::npos) << run.out;
}

// 127.0.0.4 loses its first `lost` echo requests, then answers.
bool LoseFirstEchoes(int lost, std::string& why)
{
    // An echo request of the check is 84 bytes on the wire.
    return test::NetNamespace::Run(
        "nft delete table inet lunvestra_retry 2>/dev/null; "
        "nft add table inet lunvestra_retry && "
        "nft add chain inet lunvestra_retry input "
        "'{ type filter hook input priority -1; policy accept; }' && "
        "nft add rule inet lunvestra_retry input ip daddr 127.0.0.4 icmp type echo-request "
        "quota until " +
            std::to_string(84 * lost) + " bytes drop",
        why);
}

TEST_F(PollCycleNetTest, CheckToolAsksASetThatDidNotAnswerAgainUpToItsRetries)
{
    test::TempDir dir;
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= SetCount; ++k) {
        // Set 3 is enabled and silent, which keeps the exit code at 1 in each of the cases
        // whatever set 2 does. The sets after it have the same host but are disabled.
        const char* host = k == 1 ? "127.0.0.1" : k == 2 ? "127.0.0.4" : test::kSilentHost;
        ini += "[Set" + std::to_string(k) + "]\nIp=" + host + "\nCaption=" + std::to_string(k) +
               ":\nTimeOut=300\nLogging=0\nSet=" + (k <= 3 ? "1" : "0") + "\n";
    }
    WriteAll(dir.path() + "lunvestra.ini", ini);
    struct Case {
        int lost;
        const char* options;
        const char* set2;
    } cases[] = {
        {1, "", "ssNoReply"},       {1, "--retries=1", "ssUp"}, {2, "--retries=1", "ssNoReply"},
        {2, "--retries=2", "ssUp"}, {0, "--retries=5", "ssUp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + " lost, " + c.options);
        std::string why;
        // The table is made anew for each case, which resets its count of dropped bytes; otherwise
        // the quota used up by one case would let the next one's requests through.
        ASSERT_TRUE(LoseFirstEchoes(c.lost, why)) << why;
        CheckRun run = RunCheck(dir, c.options);
        EXPECT_EQ(run.exitCode, 1) << "set 3 never answers: " << run.err;
        // A set that does not answer is a result, not an error: it shows in the exit code and in
        // its line, and nothing goes to the error output.
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("1\tssUp\t127.0.0.1\t1:\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n2\t" + std::string(c.set2) + "\t127.0.0.4\t2:\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\n3\tssNoReply\t127.0.0.2\t3:\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n60\tssDisabled\t"), std::string::npos) << run.out;
    }

    // The same run with the disabled sets left out of the lines; a set that answers at the
    // last try makes the run a success.
    ini.replace(ini.find("[Set3]\nIp=127.0.0.2"), std::string("[Set3]\nIp=127.0.0.2").size(),
                "[Set3]\nIp=127.0.0.1");
    WriteAll(dir.path() + "lunvestra.ini", ini);
    std::string why;
    // Three lost requests against three retries leave exactly the fourth and last try to be
    // answered.
    ASSERT_TRUE(LoseFirstEchoes(3, why)) << why;
    CheckRun run = RunCheck(dir, "--enabled --retries=3");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The whole output is compared, so a line for a disabled set, or a second line for a set that
    // was asked again, would fail here.
    EXPECT_EQ(run.out, "1\tssUp\t127.0.0.1\t1:\n2\tssUp\t127.0.0.4\t2:\n3\tssUp\t127.0.0.1\t3:\n");
}

}  // namespace
}  // namespace lunvestra
