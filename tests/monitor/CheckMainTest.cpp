#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::WriteAll;

struct CheckRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `stdoutPath`: where the output goes instead of a file that is read back.
CheckRun RunCheck(const std::string& args, const test::TempDir& scratch,
                  const std::string& stdoutPath = "")
{
    const std::string out = stdoutPath.empty() ? scratch.path() + "out" : stdoutPath;
    const std::string err = scratch.path() + "err";
    std::string command =
        std::string("'") + LUNVESTRA_CHECK + "' " + args + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    CheckRun run;
    if (status != -1 && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = stdoutPath.empty() ? ReadAll(out) : "";
    run.err = ReadAll(err);
    return run;
}

std::string DisabledIni()
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= 60; ++k) {
        ini += "[Set" + std::to_string(k) + "]\nIp=127.0.0.1\nCaption=" + std::to_string(k) +
               ":\nTimeOut=3000\nLogging=1\nSet=0\n";
    }
    return ini;
}

TEST(CheckMainTest, MissingConfigurationIsAnErrorNamingThePathAndCreatesNothing)
{
    test::TempDir dir;
    test::TempDir scratch;

    CheckRun run = RunCheck("'" + dir.path() + "'", scratch);

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(dir.path() + "lunvestra.ini"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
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
        expected += std::to_string(k) + "\tssDisabled\t\t" + std::to_string(k) + ":\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.ini"});
    EXPECT_EQ(ReadAll(dir.path() + "lunvestra.ini"), DisabledIni());
}

TEST(CheckMainTest, OutputThatCannotBeWrittenIsAnError)
{
    test::TempDir dir;
    test::TempDir scratch;
    WriteAll(dir.path() + "lunvestra.ini", DisabledIni());

    CheckRun run = RunCheck("'" + dir.path() + "'", scratch, "/dev/full");

    EXPECT_EQ(run.exitCode, 2) << "a report nobody can read must not pass for all well";
    EXPECT_NE(run.err.find("Disk full"), std::string::npos) << run.err;
}

TEST(CheckMainTest, MoreThanOneArgumentIsAnError)
{
    test::TempDir scratch;
    CheckRun run = RunCheck("a b", scratch);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage"), std::string::npos);
}

TEST(CheckMainTest, HelpAndVersionAnswerOnStandardOutputAndSucceed)
{
    test::TempDir scratch;
    for (const char* option : {"--help", "-h"}) {
        CheckRun run = RunCheck(option, scratch);
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(run.out.rfind("Usage: lunvestra-check [DIR]\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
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
        const std::string command =
            std::string("'") + LUNVESTRA_CHECK + "' " + option + " >/dev/full 2>/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 2) << option;
    }
}

}  // namespace
}  // namespace lunvestra
