#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "monitor/HistoryExport.h"
#include "monitor/HistoryStore.h"
#include "platform/WallClock.h"
#include "support/Precondition.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::WriteAll;

struct CheckRun {
    // Keeps -1 if the fork failed or a signal ended the child.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `stdoutPath`: where the output goes instead of a file that is read back. `inChild` runs in
// the forked child just before the shell that starts the check.
CheckRun RunCheck(const std::string& args, const test::TempDir& scratch,
                  const std::string& stdoutPath = "", const std::function<void()>& inChild = {})
{
    const std::string out = stdoutPath.empty() ? scratch.path() + "out" : stdoutPath;
    const std::string err = scratch.path() + "err";
    // The shell splits the arguments, so callers quote paths themselves; "''" passes one empty
    // argument and "a b" passes two.
    std::string command =
        std::string("'") + LUNVESTRA_CHECK + "' " + args + " >'" + out + "' 2>'" + err + "'";
    // Empties the stdio buffers before the fork, so the child holds no copy of pending test output
    // that could be written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Whatever the hook restricts applies to the child alone; a seccomp filter stays in force
        // across exec and so reaches the check through the shell.
        if (inChild) {
            inChild();
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait before the child ends; only that case is retried.
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CheckRun run;
    if (pid > 0 && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    // A device given as the destination is not read back: /dev/full would deliver zero bytes
    // without end.
    run.out = stdoutPath.empty() ? ReadAll(out) : "";
    run.err = ReadAll(err);
    return run;
}

// All sixty sets have an address and logging on but Set=0, so a test that expects no probing and
// no log file really tests the switch.
std::string DisabledIni()
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= 60; ++k) {
        ini += "[Set" + std::to_string(k) + "]\nIp=127.0.0.1\nCaption=" + std::to_string(k) +
               ":\nTimeOut=3000\nLogging=1\nSet=0\n";
    }
    return ini;
}

// From here on the kernel refuses every new thread (EAGAIN) and still lets processes fork:
// clone3 is reported missing, so the C library falls back to clone, whose flags can be read.
void RefuseThreads()
{
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter first checks that the call
    // was made under the one it was built for.
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif
    // The last two numbers of a jump are the instructions to skip when the test holds and when it
    // does not. A plain fork through clone passes the clone test, loads the flags, finds
    // CLONE_THREAD clear and skips one, to ALLOW. With the flag set it falls into EAGAIN. Any
    // other call skips three from the clone test, also to ALLOW. Adding an instruction means
    // recounting these distances.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // low half: flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length counts instructions, not bytes: 11 here.
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // The kernel accepts a filter from an unprivileged process only after no_new_privs is set, so
    // the order matters. Status 126 tells the test that the filter is not in place, as opposed to
    // a result of the check.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        ::_exit(126);
    }
}

TEST(CheckMainTest, SetsWhoseWorkersCannotStartAreNamedOnStandardErrorWithTheReason)
{
    test::TempDir dir;
    test::TempDir scratch;
    std::string ini = DisabledIni();
    // Only a host name's lookup needs a thread of its own; with none to be had, nothing is
    // looked up or sent.
    for (int k : {2, 3}) {
        const std::string section = "[Set" + std::to_string(k) + "]\n";
        const size_t at = ini.find("Set=0\n", ini.find(section));
        ini.replace(at, 6, "Set=1\n");
        const size_t ip = ini.find("Ip=127.0.0.1\n", ini.find(section));
        ini.replace(ip, 13, "Ip=set-" + std::to_string(k) + ".invalid\n");
    }
    WriteAll(dir.path() + "lunvestra.ini", ini);

    CheckRun run = RunCheck("'" + dir.path() + "'", scratch, "", RefuseThreads);

    ASSERT_NE(run.exitCode, 126) << "no seccomp filter";
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err,
              "lunvestra-check: sets 2-3 could not be probed: Resource temporarily unavailable\n");
    for (const char* line : {"\n2\tssOther\t", "\n3\tssOther\t", "\n4\tssDisabled\t"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
}

TEST(CheckMainTest, MissingConfigurationIsAnErrorNamingThePathAndCreatesNothing)
{
    test::TempDir dir;
    test::TempDir scratch;

    CheckRun run = RunCheck("'" + dir.path() + "'", scratch);

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(dir.path() + "lunvestra.ini"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // The check must not write a default configuration in place of the missing one.
    EXPECT_TRUE(dir.Names().empty());
}

TEST(CheckMainTest, AllSetsDisabledPrintSixtyDisabledLinesAndSucceed)
{
    test::TempDir dir;
    test::TempDir scratch;
    WriteAll(dir.path() + "lunvestra.ini", DisabledIni());

    // Without the trailing separator, which the tool adds itself.
    std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
    CheckRun run = RunCheck("'" + noSlash + "'", scratch);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string expected;
    for (int k = 1; k <= 60; ++k) {
        // Number, state, address and caption, separated by tabs: set 2 gives "2", "ssDisabled", an
        // empty address and "2:". The address stays empty although the configuration has one.
        expected += std::to_string(k) + "\tssDisabled\t\t" + std::to_string(k) + ":\n";
    }
    EXPECT_EQ(run.out, expected);
    // Every set has Logging=1, yet neither a log nor any other file appears, and the configuration
    // keeps its bytes.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.ini"});
    EXPECT_EQ(ReadAll(dir.path() + "lunvestra.ini"), DisabledIni());
}

TEST(CheckMainTest, OutputThatCannotBeWrittenIsAnError)
{
    test::TempDir dir;
    test::TempDir scratch;
    WriteAll(dir.path() + "lunvestra.ini", DisabledIni());

    // Every write to /dev/full fails with ENOSPC, even though opening it succeeds.
    CheckRun run = RunCheck("'" + dir.path() + "'", scratch, "/dev/full");

    EXPECT_EQ(run.exitCode, 2) << "a report nobody can read must not pass for all well";
    EXPECT_NE(run.err.find("Disk full"), std::string::npos) << run.err;
}

// A configuration the check cannot read is an error (status 2) naming the file and the system's
// reason; it must never pass for sixty disabled sets, which would report all well.
TEST(CheckMainTest, UnreadableConfigurationIsAnErrorWithTheSystemsReason)
{
    struct Case {
        const char* name;
        // Runs in the test process before the check starts, so its effect must be on disk and not
        // on the process.
        std::function<void(const std::string& app)> prepare;
        const char* reason;
    } cases[] = {
        {"directory that may not be entered",
         [](const std::string& app) {
             // The file has to exist before the mode is taken away, since afterwards an ordinary
             // user could no longer create it.
             WriteAll(app + "lunvestra.ini", DisabledIni());
             ::chmod(app.c_str(), 0);
         },
         "Permission denied"},
        {"file that may not be read",
         [](const std::string& app) {
             WriteAll(app + "lunvestra.ini", DisabledIni());
             ::chmod((app + "lunvestra.ini").c_str(), 0);
         },
         "Permission denied"},
        {"directory in place of the file",
         [](const std::string& app) { ::mkdir((app + "lunvestra.ini").c_str(), 0755); },
         "Is a directory"},
        {"FIFO in place of the file",
         [](const std::string& app) { ::mkfifo((app + "lunvestra.ini").c_str(), 0644); },
         "Not a regular file"},
    };
    // The FIFO has no writer, so a check that simply opened it for reading would wait forever
    // instead of reporting it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TempDir scratch;
        // The cases change the mode of this subdirectory, not of the TempDir itself, and it is set
        // back to 0755 once the check has run.
        const std::string app = dir / "app/";
        ASSERT_EQ(::mkdir(app.c_str(), 0755), 0);
        c.prepare(app);
        // Root passes permission checks unless it gives up the capabilities for that.
        CheckRun run = RunCheck("'" + app + "'", scratch, "", &test::Sandbox::DropFileOverrides);
        ::chmod(app.c_str(), 0755);
        EXPECT_EQ(run.exitCode, 2);
        // The whole of standard error is compared, so an additional message fails the test too.
        EXPECT_EQ(run.err,
                  "lunvestra-check: Unable to read " + app + "lunvestra.ini: " + c.reason + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(CheckMainTest, AnEmptyDirectoryArgumentIsAUsageError)
{
    test::TempDir scratch;
    // The shell turns the two quotes into an argument of length zero, which is different from
    // giving no argument.
    CheckRun run = RunCheck("''", scratch);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(CheckMainTest, MoreThanOneArgumentIsAnError)
{
    test::TempDir scratch;
    CheckRun run = RunCheck("a b", scratch);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage"), std::string::npos);
}

TEST(CheckMainTest, BadOptionsAreErrorsNamingWhatIsWrong)
{
    test::TempDir scratch;
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--format=xml", "unknown format 'xml'"},
        {"--format", "usage"},
        {"-o", "usage"},
        {"-o ''", "-o needs a file name"},
        {"--frobnicate", "usage"},
        {"-x", "usage"},
        {"--history=5x", "unknown range '5x'"},
        {"--outages=0d", "unknown range '0d'"},
        {"--history --set=61", "no set '61'"},
        {"--history --set=", "no set ''"},
        {"--history --format=tsv", "unknown format 'tsv' for the history"},
        {"--set=3", "--set goes with --history"},
        {"--history --outages", "go alone"},
        {"--retries=-1", "--retries needs a number from 0 to 100, not '-1'"},
        {"--retries=101", "not '101'"},
        {"--retries=2x", "not '2x'"},
        {"--retries=", "not ''"},
        {"--retries", "usage"},
        {"--history --retries=1", "go with a probe"},
        {"--outages --enabled", "go with a probe"},
    };
    for (const Case& c : cases) {
        CheckRun run = RunCheck(c.args, scratch);
        EXPECT_EQ(run.exitCode, 2) << c.args;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

TEST(CheckMainTest, HelpAndVersionAnswerOnStandardOutputAndSucceed)
{
    test::TempDir scratch;
    for (const char* option : {"--help", "-h"}) {
        CheckRun run = RunCheck(option, scratch);
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(
            run.out.rfind(
                "Usage: lunvestra-check [--format=tsv|openmetrics|json] [--retries=N] [--enabled] "
                "[-o FILE]\n",
                0),
            0u)
            << run.out;
        for (const char* named :
             {"--version", "--format=openmetrics", "--format=json", "-o, --output=FILE",
              "atomically", "--history[=RANGE]", "--outages[=RANGE]", "--set=K", "--format=csv",
              "time,set,caption,address,state,rtt_ms", "outages_begun", "jitter_ms",
              // -o writes the history too, and its usage says so.
              "--history[=RANGE] [--set=K] [--format=csv|json] [-o FILE] [DIR]",
              "--outages[=RANGE] [--set=K] [--format=csv|json] [-o FILE] [DIR]"}) {
            EXPECT_NE(run.out.find(named), std::string::npos) << named << " in " << run.out;
        }
        EXPECT_EQ(run.err, "") << option;
    }
    CheckRun run = RunCheck("--version", scratch);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Lunvestra 1.0.0\n");
    EXPECT_EQ(run.err, "");
}

TEST(CheckMainTest, AnAnswerThatCannotBeWrittenFails)
{
    for (const char* option : {"--help", "--version"}) {
        // Only the exit status matters here, so the error text is discarded instead of going
        // through RunCheck.
        const std::string command =
            std::string("'") + LUNVESTRA_CHECK + "' " + option + " >/dev/full 2>/dev/null";
        const int status = std::system(command.c_str());
        // WEXITSTATUS has a meaning only after a normal exit, so this must stop the test first.
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 2) << option;
    }
}

// Exit status and standard error of a check whose report goes to `output`, run from a child that
// has already made what the case needs.
std::string ExitAndError(const std::string& output, const std::string& app, const std::string& err)
{
    const std::string command = std::string("'") + LUNVESTRA_CHECK + "' --format=openmetrics -o '" +
                                output + "' '" + app + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // The status, one blank, then standard error: a run without messages gives "0 ", which the
    // tests compare literally. A run ended by a signal shows as -1.
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + ReadAll(err);
}

// What is at `path`, seen without following a link.
std::string WhatIs(const std::string& path)
{
    struct stat st {};
    // Any failure of lstat counts as nothing there, such as a parent directory that does not
    // exist.
    if (::lstat(path.c_str(), &st) != 0) {
        return "nothing";
    }
    if (S_ISCHR(st.st_mode)) {
        return "device " + std::to_string(major(st.st_rdev)) + "," +
               std::to_string(minor(st.st_rdev));
    }
    if (S_ISREG(st.st_mode)) {
        const std::string text = ReadAll(path);
        // Six characters are just the length of the closing "# EOF" line, so a whole report shows
        // its end marker. A shorter file is used in full instead of letting the subtraction wrap.
        return "file ending " + text.substr(text.size() < 6 ? 0 : text.size() - 6);
    }
    return S_ISFIFO(st.st_mode) ? "FIFO" : S_ISDIR(st.st_mode) ? "directory" : "other";
}

// -o replaces the name itself: a planted link gives way to the report and the file it named is
// untouched; a device (run by root, a rename would put a regular file where /dev/null was), a
// FIFO, a directory and a missing directory fail with status 2 and stay as they are. The device
// nodes are the test's own, in a tmpfs only its mount namespace sees.
TEST(CheckMainTest, OutputReplacesALinkAndRefusesDevicesFifosAndDirectories)
{
    LUNVESTRA_REQUIRE(geteuid() == 0, "root, to make device nodes in a private tmpfs");
    test::TempDir app;
    test::TempDir scratch;
    WriteAll(app / "lunvestra.ini", DisabledIni());
    const std::string dir = scratch / "textfiles";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);

    // Mounts and nodes are made in a child process, so its mount namespace and the tmpfs go away
    // when it ends. Findings come back as one string, and the expectations are checked in the
    // parent.
    test::SandboxResult r = test::Sandbox::RunInChild([&] {
        // The order matters: first a mount namespace of its own, then private propagation for
        // everything under the root, and only then the tmpfs. Otherwise the mount could spread to
        // the namespace the test was started from.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
            throw std::runtime_error(std::string("private tmpfs: ") + std::strerror(errno));
        }
        const std::string d = dir + "/";
        // 1,3 and 1,7 are the numbers of Linux's null and full devices. The link's target is
        // relative, so it means the victim in the same directory.
        if (::mknod((d + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod((d + "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
            ::mkfifo((d + "fifo").c_str(), 0644) != 0 || ::mkdir((d + "dir").c_str(), 0755) != 0 ||
            ::symlink("victim", (d + "link").c_str()) != 0) {
            throw std::runtime_error(std::string("nodes: ") + std::strerror(errno));
        }
        WriteAll(d + "victim", "precious\n");
        std::string seen;
        // The last name lies in a directory that is never created.
        for (const char* name : {"link", "null", "full", "fifo", "dir", "gone/out.prom"}) {
            // The error file lies outside the tmpfs and is reused; ExitAndError reads it before
            // the next run overwrites it.
            seen += std::string(name) + ": " + ExitAndError(d + name, app.path(), scratch / "err");
            // Looks at the name after the run, which shows whether the node was kept or replaced.
            seen += "  " + WhatIs(d + name) + "\n";
        }
        // The final listing also shows that neither the refused runs nor the successful one left a
        // temporary file.
        return seen + "victim: " + ReadAll(d + "victim") + test::ListDir(d);
    });
    ASSERT_TRUE(r.ok) << r.error;
    const std::string d = dir + "/";
    // The three blanks after "link: 0" are the one that follows the status, with no error text
    // after it, and the two before the finding. In the failed cases the message ends the line
    // first, so the finding starts a new one.
    EXPECT_EQ(r.value,
              "link: 0   file ending # EOF\n\n"
              "null: 2 lunvestra-check: Cannot write " +
                  d +
                  "null: Not a regular file\n"
                  "  device 1,3\n"
                  "full: 2 lunvestra-check: Cannot write " +
                  d +
                  "full: Not a regular file\n"
                  "  device 1,7\n"
                  "fifo: 2 lunvestra-check: Cannot write " +
                  d +
                  "fifo: Not a regular file\n"
                  "  FIFO\n"
                  "dir: 2 lunvestra-check: Cannot write " +
                  d +
                  "dir: Is a directory\n"
                  "  directory\n"
                  "gone/out.prom: 2 lunvestra-check: Cannot write " +
                  d +
                  "gone/out.prom: "
                  "directory " +
                  d +
                  "gone: No such file or directory\n"
                  "  nothing\n"
                  "victim: precious\n"
                  "dir\nfifo\nfull\nlink\nnull\nvictim\n");
}

TEST(CheckMainTest, OutputTakesANameAsLongAsTheDirectoryTakes)
{
    test::TempDir app;
    test::TempDir out;
    test::TempDir scratch;
    WriteAll(app / "lunvestra.ini", DisabledIni());
    const std::string name = std::string(235, 'm') + ".prom";
    EXPECT_EQ(ExitAndError(out / name, app.path(), scratch / "err"), "0 ");
    EXPECT_EQ(WhatIs(out / name), "file ending # EOF\n");
    EXPECT_EQ(out.Names(), std::vector<std::string>{name});
}

// Starts the check with its report going to `output`, its standard error to /dev/null.
pid_t StartCheckInto(const std::string& output, const std::string& app)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The check is executed directly, without a shell, so the returned process id is its own
        // and SIGKILL hits the program that writes the report.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(LUNVESTRA_CHECK, LUNVESTRA_CHECK, "--format=openmetrics", "-o", output.c_str(),
                app.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Runs killed at any point never leave a part of a report under the name, and what they leave
// behind goes with the next run once it is a minute old.
TEST(CheckMainTest, KilledOutputRunsLeaveAWholeReportOrNoneAndTheNextRunClearsUp)
{
    test::TempDir app;
    test::TempDir out;
    WriteAll(app / "lunvestra.ini", DisabledIni());
    const std::string report = out / "lunvestra.prom";

    // The kills spread over one whole run, however long it takes on this machine.
    const auto start = std::chrono::steady_clock::now();
    // An undisturbed run, timed to scale the kills. It must succeed, as otherwise its duration
    // says nothing about a full run.
    const pid_t first = StartCheckInto(report, app.path());
    ASSERT_GT(first, 0);
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto run = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // Starts the rounds without a report, so one that is found later came from a killed run.
    ASSERT_EQ(::unlink(report.c_str()), 0);

    // A fixed seed gives the same sequence of numbers each time; where the kills land still
    // depends on the machine's timing.
    std::mt19937 random(20261222);
    int whole = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = StartCheckInto(report, app.path());
        ASSERT_GT(pid, 0);
        // Waits from 0 to one and a half times the measured run. With 2000 us the remainder is
        // taken by 3001, giving 0 to 3000 us, so kills can fall before, during and after the
        // writing.
        std::this_thread::sleep_for(
            std::chrono::microseconds(random() % (run.count() * 3 / 2 + 1)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The process has been reaped by now, so the name can no longer change under the test.
        // Finding no report is a valid result.
        if (std::filesystem::exists(report)) {
            const std::string text = ReadAll(report);
            ASSERT_GE(text.size(), 6u);
            // The end marker is the last thing in a report, so its presence shows that the text
            // was not cut off.
            EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n")
                << "a part of a report, round " << round;
            ++whole;
            ::unlink(report.c_str());
        }
    }
    // Each report was removed in its round, so what is still listed are files that killed runs
    // could not clean up.
    const size_t left = out.Names().size();
    // What a run killed between creating its temporary file and the rename leaves, a minute on.
    WriteAll(out / ".lunvestra.prom.lunvestra-K1lled", "lunvestra_up{set=\"1\"");
    // Moves both times of every leftover back by 120 seconds, past the one-minute limit, so the
    // test need not wait for it.
    for (const std::string& name : out.Names()) {
        const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, (out / name).c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
    test::TempDir scratch;
    // "0 " stands for success with nothing on standard error, so clearing up leftovers is silent.
    EXPECT_EQ(ExitAndError(report, app.path(), scratch / "err"), "0 ");
    // Only the new report is left; the planted file and all real leftovers are gone.
    EXPECT_EQ(out.Names(), std::vector<std::string>{"lunvestra.prom"});
    // For information only: the counts vary with timing and decide nothing.
    std::printf(
        "of 40 runs killed within %lld us, %d had put their report in place and %zu left "
        "a temporary file\n",
        static_cast<long long>(run.count() * 3 / 2), whole, left);
}

// A store written through the writer: set 1 ("db, primary") answering every 10 s over the last
// `cycles` cycles up to a minute ago, but silent for cycles 3-5 and from cycle 2 from the end.
std::string HistoryFixture(const test::TempDir& dir, int64_t cycles, int64_t stepMs)
{
    WriteAll(dir / "lunvestra.ini", "[Set1]\nIP=db-1.example\nCaption=db, \"primary\"\nSet=1\n");
    std::string notice;
    // The last cycle within its span of the check's read: a writer is still at work on it.
    const int64_t end = SystemWallClockMs() - 5'000;
    auto db = OpenStoreForWriting(SystemFileSystem(), HistoryPath(dir.path()), end, notice);
    HistoryWriter writer(*db);
    writer.Begin();
    for (int64_t i = 0; i < cycles; ++i) {
        CycleRecord c;
        c.wallMs = end - (cycles - 1 - i) * stepMs;
        c.steadyMs = i * stepMs;
        c.spanMs = stepMs * 2;
        c.states.fill(ssDisabled);
        const bool silent = (i >= 3 && i <= 5) || i >= cycles - 2;
        c.states[1] = silent ? ssNoReply : ssUp;
        c.rttUs[1] = silent ? 0 : 1500;
        c.addresses[1] = {"db-1.example", "192.0.2.1"};
        writer.Cycle(c);
    }
    writer.Commit();
    return std::to_string(end);
}

// The check with `options` on the files in `dir`, where its output and errors are kept too.
CheckRun RunCheckOn(const test::TempDir& dir, const std::string& options)
{
    return RunCheck(options + " '" + dir.path() + "'", dir);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', at)) {
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

TEST(CheckHistoryTest, EveryStoredCycleOfTheRangeIsACsvRowInLocalTimeWithItsOffset)
{
    test::TempDir dir;
    HistoryFixture(dir, 30, 10'000);
    CheckRun run = RunCheckOn(dir, "--history=1h");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 31u) << run.out;
    EXPECT_EQ(lines[0], "time,set,caption,address,state,rtt_ms");
    EXPECT_NE(lines[1].find(",1,\"db, \"\"primary\"\"\",db-1.example,ssUp,1.500"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[4].find(",ssNoReply,"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[4].back(), ',');
    // An offset of its own, in the zone the reader lives in.
    CheckRun india = RunCheck("--history=1h --set=1 '" + dir.path() + "'", dir, "",
                              [] { ::setenv("TZ", "Asia/Kolkata", 1); });
    ASSERT_EQ(india.exitCode, 0) << india.err;
    const std::string first = Lines(india.out).at(1);
    EXPECT_EQ(first.substr(23, 7), "+05:30,") << first;
    // A range that ends before the cycles holds none of them.
    CheckRun none = RunCheckOn(dir, "--history=90m --set=2");
    EXPECT_EQ(none.out, "time,set,caption,address,state,rtt_ms\n");
}

TEST(CheckHistoryTest, OutagesAreOneRowEachAndTheOneStillGoingOnHasNoEnd)
{
    test::TempDir dir;
    HistoryFixture(dir, 30, 10'000);
    CheckRun run = RunCheckOn(dir, "--outages=1h");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "set,caption,address,start,end,duration_s,cycles");
    // Up to the cycle that answered again.
    EXPECT_NE(lines[1].find(",30.000,3"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",,10.000,2"), std::string::npos) << lines[2];
    CheckRun json = RunCheckOn(dir, "--outages=1h --format=json");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"end\":null,\"duration_s\":10.000,\"cycles\":2"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"caption\":\"db, \\\"primary\\\"\""), std::string::npos) << json.out;
}

TEST(CheckHistoryTest, AStoreInADirectoryTheUserCannotWriteIsRead)
{
    test::TempDir dir;
    const std::string store = dir.path() + "store/";
    ASSERT_EQ(::mkdir(store.c_str(), 0755), 0);
    test::TempDir storeDir;  // only for HistoryFixture's files, moved below
    HistoryFixture(storeDir, 30, 10'000);
    std::filesystem::copy(storeDir.path(), store, std::filesystem::copy_options::recursive);
    ASSERT_FALSE(std::filesystem::exists(store + "lunvestra.db-wal"));
    const std::string check = dir.path() + "lunvestra-check";
    std::filesystem::copy_file(LUNVESTRA_CHECK, check);
    ::chmod(dir.path().c_str(), 0755);
    std::string as;
    if (::getuid() == 0) {
        // Root writes everywhere: the check runs as an unprivileged user over root's files.
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    } else {
        ::chmod(store.c_str(), 0555);
    }
    const std::string command = as + "'" + check + "' --outages=1h '" + store + "' >'" +
                                storeDir.path() + "out' 2>'" + storeDir.path() + "err'";
    const int status = std::system(command.c_str());
    ::chmod(store.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(storeDir.path() + "err");
    const std::vector<std::string> lines = Lines(ReadAll(storeDir.path() + "out"));
    ASSERT_EQ(lines.size(), 3u) << ReadAll(storeDir.path() + "out");
    EXPECT_NE(lines[1].find(",30.000,3"), std::string::npos) << lines[1];
    // Nothing was made beside the store.
    EXPECT_FALSE(std::filesystem::exists(store + "lunvestra.db-shm"));
}

TEST(CheckHistoryTest, ARangeBeyondTheRingOfCyclesComesInMinuteBucketsWithTheirFigures)
{
    test::TempDir dir;
    // Seven hours at a cycle a second: the ring holds six.
    HistoryFixture(dir, 7 * 3600, 1000);
    CheckRun run = RunCheckOn(dir, "--history=7h --format=csv");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 7u * 60);
    EXPECT_EQ(lines[0], std::string("time,set,caption,address,state,rtt_ms,") + kBucketColumns);
    // A whole minute in the middle: 60 probed and answered, a second each.
    const std::string& middle = lines[lines.size() / 2];
    EXPECT_NE(middle.find(",db-1.example,,1.500,1-minute,"), std::string::npos) << middle;
    EXPECT_NE(middle.find(",60,60,0,60.000,60.000,1.500,1.500,0.000"), std::string::npos) << middle;
    CheckRun json = RunCheckOn(dir, "--history=7h --format=json");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"tier\":\"1-minute\",\"rows\":[\n{\"time\":", 0), 0u);
}

TEST(CheckHistoryTest, AStoreThatCannotBeReadIsAnErrorNamingIt)
{
    test::TempDir dir;
    WriteAll(dir / "lunvestra.ini", "[Set1]\nSet=1\n");
    const std::string path = dir / "lunvestra.db";
    CheckRun missing = RunCheckOn(dir, "--history");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err,
              "lunvestra-check: " + path + ": no history is kept here (no such file)\n");
    WriteAll(path, std::string(4096, 'x'));
    CheckRun garbage = RunCheckOn(dir, "--outages");
    EXPECT_EQ(garbage.exitCode, 2);
    EXPECT_EQ(garbage.err.rfind("lunvestra-check: " + path + ": ", 0), 0u) << garbage.err;
    EXPECT_EQ(garbage.out, "");
    // Read, never moved aside: only the program that writes the store does that.
    EXPECT_EQ(ReadAll(path), std::string(4096, 'x'));
}

}  // namespace
}  // namespace lunvestra
