/*
 * Checks two changes to a process's rights: putting closed standard descriptors on /dev/null, and
 * giving up capabilities for good. Most tests use FakeProcessCalls, which holds the descriptor and
 * capability state, logs the calls and can be told to refuse one with a chosen errno. One test of
 * each kind goes to the real kernel through SystemProcessCalls, inside InChild, since the test
 * process could not take such changes back. The child sends its findings as text, and the parent
 * compares them.
 */
#include "platform/ProcessRights.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fakes/FakeProcessCalls.h"
#include "platform/IoError.h"

namespace lunvestra {
namespace {

using test::FakeProcessCalls;

// Runs `body` in a forked child, whose process-wide changes the test process never sees; the
// text it returns comes back through a pipe ("" means it ran to its end).
std::string InChild(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        std::string result;
        // An exception that left this block would unwind into the child's copy of the test runner,
        // which would then carry on with the tests a second time.
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        const char* p = result.data();
        size_t left = result.size();
        // A pipe may take fewer bytes than offered, so the loop goes on from where the last write
        // stopped.
        while (left > 0) {
            const ssize_t n = write(channel[1], p, left);
            if (n <= 0) {
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Skips exit handlers and the flushing of stdio buffers copied by fork, so output the
        // parent had pending is not printed twice.
        _exit(0);
    }
    // The read loop ends only when every write end is closed, and that includes the parent's own
    // copy.
    close(channel[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reading comes before waitpid: a child with more text than the pipe holds would block in
    // write and never exit.
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash or a signal turns into text that no test expects, so it shows up as a failed
    // comparison.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child did not exit cleanly: " + text;
    }
    return text;
}

// The "Name:\tvalue" lines of /proc/self/status.
std::map<std::string, std::string> OwnStatus()
{
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Skips the tab after the colon: "NoNewPrivs:\t1" is stored as "1", and a field
            // without a value as "".
            const size_t value = line.find_first_not_of(" \t", colon + 1);
            fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    return fields;
}

// Gives "" when the link cannot be read. readlink adds no terminating null, so the length comes
// from its result.
std::string LinkOf(const std::string& path)
{
    char target[256];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// ---- Standard descriptors

struct ClosedCase {
    const char* name;
    // Serves as input and as expectation: just these descriptors must end up on the null device.
    std::set<int> closed;
    // gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }
};

class StandardDescriptorsTest : public testing::TestWithParam<ClosedCase> {};

TEST_P(StandardDescriptorsTest, EveryClosedOneGetsTheNullDeviceAndOpenOnesAreLeftAlone)
{
    FakeProcessCalls calls;
    // A new fake has 0, 1 and 2 open.
    for (int fd : GetParam().closed) {
        calls.open.erase(fd);
    }
    calls.open.insert(5);  // something inherited above them stays as it is

    EnsureStandardDescriptors(calls);

    EXPECT_EQ(calls.open, (std::set<int>{0, 1, 2, 5}));
    // Equality also catches an open descriptor that was replaced without need.
    EXPECT_EQ(calls.nullDevice, GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardDescriptorsTest,
                         testing::Values(ClosedCase{"none", {}}, ClosedCase{"input", {0}},
                                         ClosedCase{"output", {1}}, ClosedCase{"error", {2}},
                                         ClosedCase{"outputAndError", {1, 2}},
                                         ClosedCase{"all", {0, 1, 2}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(StandardDescriptors, ADescriptorOpenedElsewhereIsMovedIntoPlace)
{
    FakeProcessCalls calls;
    calls.open.erase(1);
    calls.openNullAbove = 7;

    EnsureStandardDescriptors(calls);

    // An open normally returns the lowest free number, which would be 1. Here the fake returns
    // another, so the device has to be duplicated onto 1 and the spare closed; a spare left open
    // would show up in this set.
    EXPECT_EQ(calls.open, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(calls.nullDevice, std::set<int>{1});
}

TEST(StandardDescriptors, ANullDeviceThatCannotOpenIsAnErrorNamingTheDescriptor)
{
    FakeProcessCalls calls;
    calls.open.erase(2);
    calls.Refuse("OpenNullDevice", ENOENT);

    try {
        EnsureStandardDescriptors(calls);
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot open /dev/null for descriptor 2: No such file or directory");
    }
}

TEST(StandardDescriptors, RealProcessWithAllThreeClosedGetsThemOnTheNullDevice)
{
    const std::string result = InChild([] {
        // The pipe back to the parent lies above these three as long as the test process itself
        // has them open.
        close(0);
        close(1);
        close(2);
        EnsureStandardDescriptors(SystemProcessCalls());
        // A new socket takes the lowest free number. Had 0 stayed closed, the socket would become
        // standard input.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        std::string text;
        for (int k = 0; k <= 2; ++k) {
            // O_ACCMODE keeps only the access mode, so other status flags cannot upset the
            // comparison.
            text += LinkOf("/proc/self/fd/" + std::to_string(k)) + " " +
                    std::to_string(fcntl(k, F_GETFL) & O_ACCMODE) + "\n";
        }
        return text + (fd > 2 ? "socket above" : "socket at " + std::to_string(fd));
    });
    const std::string rw = std::to_string(O_RDWR);
    EXPECT_EQ(result,
              "/dev/null " + rw + "\n/dev/null " + rw + "\n/dev/null " + rw + "\nsocket above");
}

// ---- Capabilities

TEST(DropCapabilities, RootLosesEverySetTheBoundingSetAndTheWayBack)
{
    FakeProcessCalls calls;
    calls.BeRoot();
    // The ambient bit and the keep flag are set first, so that finding them cleared means
    // something.
    calls.ambient = FakeProcessCalls::Bit(FakeProcessCalls::kNetRaw);
    calls.keepCapabilities = true;

    DropCapabilities(calls);

    EXPECT_EQ(calls.sets, CapabilitySets{});
    EXPECT_EQ(calls.bounding, 0u);
    EXPECT_EQ(calls.ambient, 0u);
    EXPECT_FALSE(calls.keepCapabilities);
    EXPECT_TRUE(calls.noNewPrivileges);
    // The bounding set shrinks while CAP_SETPCAP is still effective, and stops at the kernel's
    // last capability.
    const std::vector<std::string>& log = calls.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "DropBoundingCapability 40"), 1);
    // Capability 41 may still be tried, as a probe that finds the end; 42 would mean the loop went
    // on after a refusal.
    EXPECT_EQ(std::count(log.begin(), log.end(), "DropBoundingCapability 42"), 0);
    const auto setcaps = std::find(log.begin(), log.end(), "SetCapabilities");
    ASSERT_NE(setcaps, log.end());
    // Relies on the assertion above: if SetCapabilities were missing, setcaps would be end() and
    // any found entry would compare as earlier.
    EXPECT_LT(std::find(log.begin(), log.end(), "DropBoundingCapability 40"), setcaps);
    EXPECT_EQ(log.back(), "SetNoNewPrivileges");
}

TEST(DropCapabilities, AFileCapabilityIsDroppedAndTheBoundingSetItMayNotTouchStays)
{
    FakeProcessCalls calls;
    calls.BeFileCapability();
    const uint64_t bounding = calls.bounding;

    DropCapabilities(calls);

    EXPECT_EQ(calls.sets, CapabilitySets{});
    EXPECT_EQ(calls.bounding, bounding);
    EXPECT_TRUE(calls.noNewPrivileges);
    // One refused attempt tells that the rest would be refused too.
    const std::vector<std::string>& log = calls.log;
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& s) { return s.rfind("DropBounding", 0) == 0; }),
              1);
}

TEST(DropCapabilities, AKernelWithoutAmbientCapabilitiesIsNoError)
{
    FakeProcessCalls calls;
    calls.BeFileCapability();
    // EINVAL is how a kernel answers a prctl option it does not know. The same call refused with
    // EPERM is an error in the table below.
    calls.Refuse("ClearAmbientCapabilities", EINVAL);

    DropCapabilities(calls);

    EXPECT_EQ(calls.sets, CapabilitySets{});
    EXPECT_TRUE(calls.noNewPrivileges);
}

struct RefusalCase {
    const char* name;
    // The name by which the fake knows the call; errnum supplies the system text that ends the
    // message.
    const char* call;
    int errnum;
    const char* message;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class DropRefusedTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(DropRefusedTest, EveryFailedStepIsAnErrorNamingIt)
{
    FakeProcessCalls calls;
    // Root may shrink the bounding set, so the run passes through every step and can meet each
    // refusal.
    calls.BeRoot();
    calls.Refuse(GetParam().call, GetParam().errnum);

    try {
        DropCapabilities(calls);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// EFAULT for the bounding set is neither of the kernel's ordinary answers there, EPERM without
// CAP_SETPCAP and EINVAL past the last capability, which end the loop without an error.
INSTANTIATE_TEST_SUITE_P(
    Steps, DropRefusedTest,
    testing::Values(
        RefusalCase{"bounding", "DropBoundingCapability", EFAULT,
                    "Cannot drop capabilities: bounding set: Bad address"},
        RefusalCase{"ambient", "ClearAmbientCapabilities", EPERM,
                    "Cannot drop capabilities: ambient set: Operation not permitted"},
        RefusalCase{"keepCaps", "ClearKeepCapabilities", EPERM,
                    "Cannot drop capabilities: keep-capabilities flag: Operation not permitted"},
        RefusalCase{"capset", "SetCapabilities", EPERM,
                    "Cannot drop capabilities: capset: Operation not permitted"},
        RefusalCase{"capget", "GetCapabilities", EFAULT,
                    "Cannot drop capabilities: capget: Bad address"},
        RefusalCase{"noNewPrivs", "SetNoNewPrivileges", EINVAL,
                    "Cannot drop capabilities: no-new-privileges: Invalid argument"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DropCapabilities, ACapsetThatLeavesCapabilitiesBehindIsAnError)
{
    FakeProcessCalls calls;
    calls.BeFileCapability();
    // The call reports success and changes nothing, so only reading the sets back can reveal it.
    // That check comes before no-new-privileges is set.
    calls.capsetTakesEffect = false;

    EXPECT_THROW(DropCapabilities(calls), Error);
    EXPECT_FALSE(calls.noNewPrivileges);
}

TEST(DropCapabilities, RealProcessEndsWithNoCapabilityAndNoWayToGainOne)
{
    const std::string result = InChild([] {
        const std::map<std::string, std::string> before = OwnStatus();
        DropCapabilities(SystemProcessCalls());
        std::map<std::string, std::string> after = OwnStatus();
        std::string text;
        for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapAmb", "NoNewPrivs"}) {
            // A field the kernel does not list reads as "" and fails the comparison.
            text += std::string(field) + "=" + after[field] + "\n";
        }
        // CAP_SETPCAP (bit 8) is what shrinking the bounding set takes.
        const bool couldShrink = (std::stoull(before.at("CapEff"), nullptr, 16) >> 8 & 1) != 0;
        // Without that right the bounding set stays as the machine had it, so no fixed value could
        // be expected. For example, an effective set of 0x2000 shifted by 8 is 0x20, whose lowest
        // bit is 0, and the line is left out.
        if (couldShrink) {
            text += "CapBnd=" + after["CapBnd"] + "\n";
        }
        // Nothing is gained by trying again after the drop.
        const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        text += raw >= 0 ? "raw socket opened" : "raw socket refused";
        return text;
    });
    const std::string zero = "0000000000000000";
    std::string expected = "CapInh=" + zero + "\nCapPrm=" + zero + "\nCapEff=" + zero +
                           "\nCapAmb=" + zero + "\nNoNewPrivs=1\n";
    // The text itself tells the parent whether the child could shrink the set.
    if (result.find("CapBnd=") != std::string::npos) {
        expected += "CapBnd=" + zero + "\n";
    }
    EXPECT_EQ(result, expected + "raw socket refused");
}

}  // namespace
}  // namespace lunvestra
