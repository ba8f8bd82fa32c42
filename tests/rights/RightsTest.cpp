// The built programs as an operator sets them up on a machine without ping sockets: a copy with
// the file capability cap_net_raw+ep, run by an unprivileged user (nobody) in a private network
// namespace whose net.ipv4.ping_group_range refuses ping sockets to everyone. Also the start
// with descriptors 0 to 2 closed. Needs real root, as CI has, to make the copies, the
// namespaces and the change of user.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

constexpr uid_t kNobody = 65534;
const std::string kNoPingSockets = "1 0";
const std::string kNobodysGroupMayPing = "65534 65534";

// A directory under /tmp (which allows file capabilities here) that nobody may enter and write
// in, as the program's own directory must be writable for its files.
class ProgramDir {
public:
    ProgramDir()
    {
        std::string pattern = "/tmp/lunvestra-rights-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern + "/";
        // Only root may hand it over; the tests need root and say so before they use it.
        if (::chmod(pattern.c_str(), 0755) != 0 || ::chown(pattern.c_str(), kNobody, kNobody)) {
            path_ = pattern + "/";
        }
    }
    ~ProgramDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Copies `program` into `dir` as `name` (owned by root, so nobody cannot change it), with the
// file capability when asked. Returns the copy's path. Every program nobody starts is such a
// copy: the build tree may lie where nobody cannot enter, such as under a home of mode 0700.
std::string Install(const std::string& program, const ProgramDir& dir, const std::string& name,
                    bool capability)
{
    const std::string copy = dir / name;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    if (capability) {
        const std::string command = "setcap cap_net_raw+ep '" + copy + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("setcap failed on " + copy);
        }
    }
    return copy;
}

// A configuration with set 1 on 127.0.0.1 and, when given, set 2 on a silent address.
void WriteIni(const ProgramDir& dir, const std::string& silent = {})
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= 60; ++k) {
        const bool used = k == 1 || (k == 2 && !silent.empty());
        ini += "[Set" + std::to_string(k) + "]\nIp=" +
               (k == 1           ? "127.0.0.1"
                : k == 2 && used ? silent
                                 : "0.0.0.0") +
               "\nCaption=" + std::to_string(k) +
               ":\nTimeOut=3000\nLogging=0\nSet=" + (used ? "1" : "0") + "\n";
    }
    WriteAll(dir / "lunvestra.ini", ini);
}

// One start of a program in a fresh network namespace with lo up.
struct Start {
    explicit Start(std::string program_, std::vector<std::string> args_ = {})
        : program(std::move(program_)), args(std::move(args_))
    {
    }
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=value, added to the test's environment
    std::string pingRange = kNoPingSockets;
    bool asNobody = true;
    std::string silent;          // an address whose echo requests are dropped
    bool closeStandard = false;  // started with descriptors 0, 1 and 2 closed
    int stackKiB = 0;            // ulimit -s, when not 0
    std::string out = "/dev/null";
    std::string err = "/dev/null";
};

// Starts it; every step ends in exec, so the process id is the program's once it runs.
pid_t Launch(const Start& s)
{
    std::string inner = "ip link set lo up && sysctl -qw net.ipv4.ping_group_range=\"$1\"";
    if (!s.silent.empty()) {
        inner +=
            " && nft add table inet t && nft add chain inet t input "
            "'{ type filter hook input priority 0; policy accept; }' && nft add rule inet t "
            "input ip daddr " +
            s.silent + " icmp type echo-request drop";
    }
    if (s.stackKiB != 0) {
        inner += " && ulimit -s " + std::to_string(s.stackKiB);
    }
    inner += " && shift && exec \"$@\"";
    if (s.closeStandard) {
        inner += " <&- >&- 2>&-";
    }
    std::vector<std::string> argv = {"unshare", "-n", "--", "sh", "-c", inner, "sh", s.pingRange};
    if (s.asNobody) {
        argv.insert(argv.end(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    argv.push_back("env");
    argv.insert(argv.end(), s.env.begin(), s.env.end());
    argv.push_back(s.program);
    argv.insert(argv.end(), s.args.begin(), s.args.end());

    std::vector<char*> pointers;
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    return pid;
}

// Waits for the end of a started process; its exit status, or -1 when a signal ended it.
int Finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid)
{
    kill(pid, SIGKILL);
    Finish(pid);
}

bool StillRuns(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

std::string LinkOf(const std::string& path)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// Waits until process `pid` runs `program` and `ready` holds, or it has ended; no timing is
// asserted, the deadline only keeps a broken start from hanging the suite.
bool WaitFor(pid_t pid, const std::string& program, const std::function<bool()>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!StillRuns(pid)) {
            return false;
        }
        if (LinkOf("/proc/" + std::to_string(pid) + "/exe") == program && ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// "CapEff=... CapPrm=... CapInh=... CapAmb=... NoNewPrivs=..." for every thread of `pid`.
std::vector<std::string> RightsOfEveryThread(pid_t pid)
{
    std::vector<std::string> threads;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "status");
        std::map<std::string, std::string> fields;
        std::string line;
        while (std::getline(in, line)) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::istringstream value(line.substr(colon + 1));
                value >> fields[line.substr(0, colon)];
            }
        }
        if (fields.count("CapEff") == 0) {
            continue;  // the thread ended meanwhile
        }
        threads.push_back("CapEff=" + fields["CapEff"] + " CapPrm=" + fields["CapPrm"] +
                          " CapInh=" + fields["CapInh"] + " CapAmb=" + fields["CapAmb"] +
                          " NoNewPrivs=" + fields["NoNewPrivs"]);
    }
    return threads;
}

const std::string kNoRights =
    "CapEff=0000000000000000 CapPrm=0000000000000000 "
    "CapInh=0000000000000000 CapAmb=0000000000000000 NoNewPrivs=1";

// Raw sockets open in the network namespace of `pid`, all of them its own here.
int RawSockets(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/raw");
    int lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lines;
    }
    return lines > 0 ? lines - 1 : 0;
}

// Whether the main thread of `pid` waits in poll, as an event loop with nothing to do does.
bool WaitsInPoll(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

class RightsTest : public testing::Test {
protected:
    void SetUp() override
    {
        LUNVESTRA_REQUIRE(geteuid() == 0,
                          "real root, to set file capabilities and start programs as nobody");
        for (const char* tool : {"setcap", "setpriv", "unshare", "ip", "sysctl", "nft"}) {
            const std::string command = std::string("command -v ") + tool + " >/dev/null";
            LUNVESTRA_REQUIRE(std::system(command.c_str()) == 0, std::string(tool) + " missing");
        }
    }

    // A start of the window program on Qt's offscreen platform, its errors kept.
    Start WindowStart(const std::string& program)
    {
        Start run{program};
        run.env = {"QT_QPA_PLATFORM=offscreen"};
        run.err = scratch / "err";
        return run;
    }

    // Whether the window program started as `pid` came up: its log is created once the window
    // and its sixty probes exist.
    bool WindowUp(pid_t pid, const std::string& program)
    {
        return WaitFor(pid, program, [this] { return fs::exists(dir / "lunvestra.log"); });
    }

    ProgramDir dir;
    test::TempDir scratch;
};

TEST_F(RightsTest, CheckWithTheCapabilityProbesAsNobodyAndNoThreadKeepsAnyRight)
{
    WriteIni(dir, "127.0.0.2");
    const std::string plain = Install(LUNVESTRA_CHECK, dir, "plain-check", false);
    const std::string check = Install(LUNVESTRA_CHECK, dir, "lunvestra-check", true);

    // Without the capability nobody gets no ICMP socket at all here.
    Start refused{plain, {dir / ""}};
    refused.err = scratch / "refused.err";
    EXPECT_EQ(Finish(Launch(refused)), 2);
    EXPECT_NE(ReadAll(refused.err).find("ICMP ERROR"), std::string::npos) << ReadAll(refused.err);

    Start run{check, {dir / ""}};
    run.silent = "127.0.0.2";
    run.out = scratch / "out";
    run.err = scratch / "err";
    const pid_t pid = Launch(run);
    // While the check waits for the silent set's reply, every thread there is shows what it
    // holds.
    const bool waiting = WaitFor(pid, check, [&] { return WaitsInPoll(pid); });
    const std::vector<std::string> rights = RightsOfEveryThread(pid);
    const int raw = RawSockets(pid);
    const int status = Finish(pid);
    ASSERT_TRUE(waiting) << ReadAll(run.err);

    // Addresses need no thread: the check probes on its own.
    ASSERT_EQ(rights.size(), 1u);
    for (const std::string& thread : rights) {
        EXPECT_EQ(thread, kNoRights);
    }
    EXPECT_EQ(raw, 2) << "one raw socket for each enabled set";
    EXPECT_EQ(status, 1) << ReadAll(run.err);
    const std::string out = ReadAll(run.out);
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
              "1\tssUp\t127.0.0.1\t1:\n2\tssNoReply\t127.0.0.2\t2:\n");
}

// Raw ICMPv6 sockets come from the capability too: opened before it goes, for the sets that
// need them and no others.
TEST_F(RightsTest, CheckWithTheCapabilityProbesIpv6AsNobodyWithRawSocketsOnlyForIpv6Sets)
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    const char* hosts[] = {"127.0.0.1", "127.0.0.2", "::1", "0:0::1"};
    for (int k = 1; k <= 60; ++k) {
        const bool used = k <= 4;
        ini += "[Set" + std::to_string(k) + "]\nIp=" + (used ? hosts[k - 1] : "0.0.0.0") +
               "\nCaption=" + std::to_string(k) + ":\nTimeOut=3000\nSet=" + (used ? "1" : "0") +
               "\n";
    }
    WriteAll(dir / "lunvestra.ini", ini);
    const std::string check = Install(LUNVESTRA_CHECK, dir, "lunvestra-check", true);

    Start run{check, {dir / ""}};
    run.silent = "127.0.0.2";
    run.out = scratch / "out";
    run.err = scratch / "err";
    const pid_t pid = Launch(run);
    const bool waiting = WaitFor(pid, check, [&] { return WaitsInPoll(pid); });
    const std::vector<std::string> rights = RightsOfEveryThread(pid);
    std::ifstream raw6("/proc/" + std::to_string(pid) + "/net/raw6");
    int raw6Lines = 0;
    for (std::string line; std::getline(raw6, line);) {
        ++raw6Lines;
    }
    const int status = Finish(pid);
    ASSERT_TRUE(waiting) << ReadAll(run.err);
    for (const std::string& thread : rights) {
        EXPECT_EQ(thread, kNoRights);
    }
    EXPECT_EQ(raw6Lines - 1, 2) << "one raw ICMPv6 socket for each of the two IPv6 sets";
    EXPECT_EQ(status, 1) << ReadAll(run.err);
    const std::string expected =
        "1\tssUp\t127.0.0.1\t1:\n2\tssNoReply\t127.0.0.2\t2:\n3\tssUp\t::1\t3:\n4\tssUp\t::1\t4:\n";
    EXPECT_EQ(ReadAll(run.out).substr(0, expected.size()), expected);
    EXPECT_EQ(ReadAll(run.err), "");
}

TEST_F(RightsTest, WindowProgramWithTheCapabilityKeepsNoRightInAnyThread)
{
    const std::string program = Install(LUNVESTRA_PROGRAM, dir, "lunvestra", true);
    Start run = WindowStart(program);
    const pid_t pid = Launch(run);
    const bool started = WindowUp(pid, program);
    const std::vector<std::string> rights = RightsOfEveryThread(pid);
    const int raw = RawSockets(pid);
    Stop(pid);
    ASSERT_TRUE(started) << ReadAll(run.err);

    ASSERT_FALSE(rights.empty());
    for (const std::string& thread : rights) {
        EXPECT_EQ(thread, kNoRights);
    }
    // Its probes hold the raw sockets it opened with the capability.
    EXPECT_EQ(raw, 60);
    EXPECT_EQ(ReadAll(run.err).find("lunvestra: started with raised privileges"), std::string::npos)
        << "nothing of the toolkit's was set, so nothing is to be said";
}

// The window program opens its raw ICMPv6 sockets with the capability too, from the file as it
// stands at start: one per enabled IPv6 set, and one per name that may turn out IPv6-only.
TEST_F(RightsTest, WindowProgramOpensRawIcmpv6SocketsOnlyForTheSetsThatMayNeedThem)
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    const char* hosts[] = {"127.0.0.1", "::1", "fd00::2", "localhost", "fd00::9"};
    const char* enabled[] = {"1", "1", "1", "1", "0"};
    for (int k = 1; k <= 60; ++k) {
        ini += "[Set" + std::to_string(k) + "]\nIp=" + (k <= 5 ? hosts[k - 1] : "0.0.0.0") +
               "\nCaption=" + std::to_string(k) +
               ":\nTimeOut=3000\nSet=" + (k <= 5 ? enabled[k - 1] : "0") + "\n";
    }
    WriteAll(dir / "lunvestra.ini", ini);
    const std::string program = Install(LUNVESTRA_PROGRAM, dir, "lunvestra", true);
    Start run = WindowStart(program);
    const pid_t pid = Launch(run);
    const bool started = WindowUp(pid, program);
    const std::vector<std::string> rights = RightsOfEveryThread(pid);
    const int raw = RawSockets(pid);
    std::ifstream raw6("/proc/" + std::to_string(pid) + "/net/raw6");
    int raw6Lines = 0;
    for (std::string line; std::getline(raw6, line);) {
        ++raw6Lines;
    }
    Stop(pid);
    ASSERT_TRUE(started) << ReadAll(run.err);
    for (const std::string& thread : rights) {
        EXPECT_EQ(thread, kNoRights);
    }
    EXPECT_EQ(raw, 60);
    EXPECT_EQ(raw6Lines - 1, 3) << "::1, fd00::2 and the name; not the disabled set's";
}

TEST_F(RightsTest, AStylePluginSlippedInThroughTheEnvironmentNeverGetsARawSocket)
{
    fs::create_directories(dir / "plugins/styles");
    fs::copy_file(LUNVESTRA_TRAP_PLUGIN, dir / "plugins/styles/liblunvestratrap.so");
    const std::string report = dir / "trap-report";
    const std::vector<std::string> trap = {
        "QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=" + (dir / "plugins"),
        "QT_STYLE_OVERRIDE=lunvestratrap", "LUNVESTRA_TRAP_REPORT=" + report};

    // A plain copy, on ping sockets, loads the plugin as any Qt program would; it runs with the
    // user's own rights and finds no raw socket to take.
    {
        const std::string plain = Install(LUNVESTRA_PROGRAM, dir, "plain-lunvestra", false);
        Start run{plain};
        run.env = trap;
        run.pingRange = kNobodysGroupMayPing;
        run.err = scratch / "plain.err";
        const pid_t pid = Launch(run);
        const bool loaded = WindowUp(pid, plain);
        Stop(pid);
        ASSERT_TRUE(loaded) << ReadAll(run.err);
        EXPECT_EQ(ReadAll(report),
                  "loaded: raw socket refused (Operation not permitted); 0 raw sockets of the "
                  "program\ncreated: raw socket refused (Operation not permitted); 0 raw sockets "
                  "of the program\n");
        fs::remove(report);
        fs::remove(dir / "lunvestra.log");
    }

    // With the capability the program holds sixty raw sockets, and the toolkit never sees
    // the plugin.
    const std::string program = Install(LUNVESTRA_PROGRAM, dir, "lunvestra", true);
    Start run{program, {"-style", "lunvestratrap"}};
    run.env = trap;
    run.err = scratch / "err";
    const pid_t pid = Launch(run);
    const bool started = WindowUp(pid, program);
    const int raw = RawSockets(pid);
    Stop(pid);
    ASSERT_TRUE(started) << ReadAll(run.err);

    EXPECT_EQ(raw, 60);
    EXPECT_FALSE(fs::exists(report)) << ReadAll(report);
    EXPECT_NE(ReadAll(run.err).find("lunvestra: started with raised privileges, so the toolkit "
                                    "ignores QT_PLUGIN_PATH, QT_STYLE_OVERRIDE and the 2 "
                                    "command-line arguments.\n"),
              std::string::npos)
        << ReadAll(run.err);
}

TEST_F(RightsTest, ClosedStandardDescriptorsStartOnTheNullDevice)
{
    WriteIni(dir);
    // The check's report would otherwise go to whatever it opened first, an ICMP socket.
    Start check{Install(LUNVESTRA_CHECK, dir, "lunvestra-check", false), {dir / ""}};
    check.pingRange = kNobodysGroupMayPing;
    check.closeStandard = true;
    EXPECT_EQ(Finish(Launch(check)), 0);

    const std::string program = Install(LUNVESTRA_PROGRAM, dir, "lunvestra", false);
    Start run{program};
    run.pingRange = kNobodysGroupMayPing;
    run.closeStandard = true;
    run.env = {"QT_QPA_PLATFORM=offscreen"};
    const pid_t pid = Launch(run);
    const bool started = WindowUp(pid, program);
    std::vector<std::string> standard;
    for (int fd = 0; fd <= 2; ++fd) {
        standard.push_back(LinkOf("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)));
    }
    Stop(pid);
    ASSERT_TRUE(started);
    EXPECT_EQ(standard, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST_F(RightsTest, BothProgramsStartAndRunWithA64KiBStackLimit)
{
    WriteIni(dir, "127.0.0.2");
    Start check{Install(LUNVESTRA_CHECK, dir, "lunvestra-check", false), {dir / ""}};
    check.pingRange = kNobodysGroupMayPing;
    check.silent = "127.0.0.2";
    check.stackKiB = 64;
    check.out = scratch / "check.out";
    check.err = scratch / "check.err";
    EXPECT_EQ(Finish(Launch(check)), 1) << ReadAll(check.err);
    const std::string out = ReadAll(check.out);
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
              "1\tssUp\t127.0.0.1\t1:\n2\tssNoReply\t127.0.0.2\t2:\n");

    const std::string program = Install(LUNVESTRA_PROGRAM, dir, "lunvestra", false);
    Start run = WindowStart(program);
    run.pingRange = kNobodysGroupMayPing;
    run.stackKiB = 64;
    const pid_t pid = Launch(run);
    // Past its start-up, which reads the configuration and builds the window, it waits in its
    // event loop.
    const bool running = WaitFor(
        pid, program, [&] { return fs::exists(dir / "lunvestra.log") && WaitsInPoll(pid); });
    Stop(pid);
    EXPECT_TRUE(running) << ReadAll(run.err);
}

}  // namespace
}  // namespace lunvestra
