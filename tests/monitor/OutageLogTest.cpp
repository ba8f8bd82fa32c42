#include "monitor/OutageLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fakes/FakeClock.h"
#include "fakes/FakeFileSystem.h"
#include "platform/IoError.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::FakeFileSystem;
using test::FsOp;
using test::ReadAll;
using test::WriteAll;

const std::string kHeader = "Logfile created: 05.03.2001 14:07:09\r\n";

class OutageLogTest : public ::testing::Test {
protected:
    std::string LogPath() const { return dir.path() + "lunvestra.log"; }

    // A log of exactly `size` bytes: a header line and filler lines.
    std::string FillLog(uint64_t size)
    {
        std::string content = "Logfile created: 01.01.2001 00:00:00\r\n";
        const std::string line = "01.01.2001 00:00:01 filler is down\r\n";
        while (content.size() + line.size() <= size) {
            content += line;
        }
        content += std::string(size - content.size(), 'x');
        WriteAll(LogPath(), content);
        return content;
    }

    test::TempDir dir;
    FakeFileSystem fs;
    test::FakeClock clock;
    OutageLog log{dir.path(), fs, clock};
};

TEST_F(OutageLogTest, MissingLogIsCreatedWithItsHeaderLine)
{
    log.EnsureExists();

    EXPECT_EQ(ReadAll(LogPath()), kHeader);
    EXPECT_EQ(clock.calls, "DT");
}

TEST_F(OutageLogTest, ExistingLogIsLeftUntouchedAtStartUp)
{
    for (const std::string content : {"", "05.03.2001 14:07:09 1: is down\r\n"}) {
        WriteAll(LogPath(), content);
        log.EnsureExists();
        EXPECT_EQ(ReadAll(LogPath()), content);
    }
    EXPECT_EQ(fs.CountOf(FsOp::Create) + fs.CountOf(FsOp::OpenAppend), 0);
}

TEST_F(OutageLogTest, LogThatCannotBeCreatedRaisesTheSystemsText)
{
    OutageLog missingDir(dir.path() + "gone/", fs, clock);
    try {
        missingDir.EnsureExists();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }

    fs.Fail(FsOp::Write, ENOSPC);
    EXPECT_THROW(log.EnsureExists(), IoError);
}

TEST_F(OutageLogTest, RotatedNameKeepsOnlyCharactersAFileNameCanHold)
{
    struct Case {
        const char* date;
        const char* time;
        const char* name;
    } cases[] = {
        {"05.03.2001", "14:07:09", "05032001140709.log"},
        {"03/05/01", "02:07:09 PM", "030501020709 PM.log"},
        {"2001-03-05", "14:07:09", "2001-03-05140709.log"},
        {"05.03.\t2001\n", "14:07:09\r\x7f", "05032001140709.log"},
        {"5.3.2001.", "14. 07.09", "53200114 0709.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutageLog::RotatedName(c.date, c.time), c.name) << c.date << "|" << c.time;
    }
}

TEST_F(OutageLogTest, RotatesOnlyAboveTwoMillionBytes)
{
    struct Case {
        uint64_t size;
        bool rotates;
    } cases[] = {{0, false}, {2000000, false}, {2000001, true}, {2500000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        test::TempDir caseDir;
        OutageLog caseLog(caseDir.path(), fs, clock);
        const std::string path = caseDir.path() + "lunvestra.log";
        WriteAll(path, std::string(c.size, 'y'));

        caseLog.RotateIfLarge();

        if (c.rotates) {
            EXPECT_EQ(caseDir.Names(),
                      (std::vector<std::string>{"05032001140709.log", "lunvestra.log"}));
            EXPECT_EQ(ReadAll(caseDir.path() + "05032001140709.log"), std::string(c.size, 'y'));
            EXPECT_EQ(ReadAll(path), kHeader);
        } else {
            EXPECT_EQ(caseDir.Names(), std::vector<std::string>{"lunvestra.log"});
            EXPECT_EQ(ReadAll(path).size(), c.size);
        }
    }
}

TEST_F(OutageLogTest, RotationReadsTimeBeforeDateAndHeaderFreshly)
{
    FillLog(2000001);
    clock.script = {"14:07:09", "05.03.2001", "06.03.2001", "00:00:01"};

    log.RotateIfLarge();

    EXPECT_EQ(clock.calls, "TDDT");
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "05032001140709.log"));
    EXPECT_EQ(ReadAll(LogPath()), "Logfile created: 06.03.2001 00:00:01\r\n");
}

TEST_F(OutageLogTest, RotatedCopyLandsBesideTheLogNotInTheWorkingDirectory)
{
    test::TempDir elsewhere;
    const std::string previous = std::filesystem::current_path();
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    std::string full = FillLog(2000001);

    log.RotateIfLarge();
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    EXPECT_TRUE(elsewhere.Names().empty());
    EXPECT_EQ(ReadAll(dir.path() + "05032001140709.log"), full);
}

TEST_F(OutageLogTest, TakenRotatedNameIsNeverOverwritten)
{
    WriteAll(dir.path() + "05032001140709.log", "first");
    WriteAll(dir.path() + "05032001140709-2.log", "second");
    std::string full = FillLog(2000001);

    log.RotateIfLarge();

    EXPECT_EQ(ReadAll(dir.path() + "05032001140709.log"), "first");
    EXPECT_EQ(ReadAll(dir.path() + "05032001140709-2.log"), "second");
    EXPECT_EQ(ReadAll(dir.path() + "05032001140709-3.log"), full);
    EXPECT_EQ(ReadAll(LogPath()), kHeader);
}

TEST_F(OutageLogTest, FailedRenameKeepsTheFullLogAndCreatesNoNewOne)
{
    std::string full = FillLog(2000001);
    fs.Fail(FsOp::RenameNoReplace, EACCES);

    try {
        log.RotateIfLarge();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }

    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.log"});
    EXPECT_EQ(ReadAll(LogPath()), full);
    EXPECT_EQ(fs.CountOf(FsOp::Create), 0);
}

TEST_F(OutageLogTest, MissingLogIsReportedByRotation)
{
    try {
        log.RotateIfLarge();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace lunvestra
