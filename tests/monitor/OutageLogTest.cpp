/*
 * Checks how the outage log is created, appended to and rotated, using real files in a temporary
 * directory. The fake file system injects errors into chosen operations and counts calls, while
 * the fake clock supplies fixed texts and records the order in which they are read. A test usually
 * prepares the log file, makes one or more calls on the log and then compares file names and exact
 * bytes. Injected failures stay in force until ClearFailures, so tests that go on to a successful
 * step clear them first.
 */
#include "monitor/OutageLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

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

// The header that a log gets from the fake clock's unscripted date and time. It is 38 bytes long
// with its line end, which the torn-write cases below build on.
const std::string kHeader = "Logfile created: 05.03.2001 14:07:09\r\n";

class OutageLogTest : public ::testing::Test {
protected:
    std::string LogPath() const { return dir.path() + "lunvestra.log"; }

    // A log of exactly `size` bytes: a header line and filler lines.
    std::string FillLog(uint64_t size)
    {
        // Sizes below the 38 bytes of this header are not allowed, because the unsigned
        // subtraction further down would wrap. For 2,000,001 bytes the loop adds 55,554 lines of
        // 36 bytes, and 19 filler characters make up the rest.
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
    // Declared last because members are initialised in declaration order and this one is built
    // from the three above.
    OutageLog log{dir.path(), fs, clock};
};

TEST_F(OutageLogTest, MissingLogIsCreatedWithItsHeaderLine)
{
    log.EnsureExists();

    EXPECT_EQ(ReadAll(LogPath()), kHeader);
    // The recorded letters stand for one date read followed by one time read.
    EXPECT_EQ(clock.calls, "DT");
}

TEST_F(OutageLogTest, ExistingLogIsLeftUntouchedAtStartUp)
{
    // Neither an empty file nor one without a header line counts as missing, so no header is added
    // to them.
    for (const std::string content : {"", "05.03.2001 14:07:09 1: is down\r\n"}) {
        WriteAll(LogPath(), content);
        log.EnsureExists();
        EXPECT_EQ(ReadAll(LogPath()), content);
    }
    // Equal content alone would not reveal that the file had been opened for writing, so the calls
    // are counted as well.
    EXPECT_EQ(fs.CountOf(FsOp::Create) + fs.CountOf(FsOp::OpenAppend), 0);
}

TEST_F(OutageLogTest, LogThatCannotBeCreatedRaisesTheSystemsTextAndItsPath)
{
    OutageLog missingDir(dir.path() + "gone/", fs, clock);
    try {
        missingDir.EnsureExists();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.what(), "File not found: " + dir.path() + "gone/lunvestra.log");
    }

    // A header that does not fit leaves no log behind rather than one without it.
    for (uint64_t through : {0, 10}) {
        // Zero bytes stands for a write that fails at once, ten for a header torn partway through
        // its 38 bytes. The file exists by then in both cases and has to be removed again.
        fs.Fail(FsOp::Write, ENOSPC).AfterBytes(through);
        try {
            log.EnsureExists();
            FAIL() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(e.what(), "Disk full: " + LogPath());
        }
        EXPECT_TRUE(dir.Names().empty()) << through;
        fs.ClearFailures();
    }
    // The same object succeeds once the failure is gone, so a failed creation leaves no state that
    // blocks the next one.
    log.EnsureExists();
    EXPECT_EQ(ReadAll(LogPath()), kHeader);
}

TEST_F(OutageLogTest, RotatedNameKeepsOnlyCharactersAFileNameCanHold)
{
    // Dots, slashes, colons and control characters are dropped, while spaces and hyphens stay. In
    // the last row "5.3.2001." becomes "532001" and "14. 07.09" becomes "14 0709", and the two are
    // joined without a separator.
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
    // The limit itself still fits: 2,000,000 bytes stay in place and one byte more rotates.
    struct Case {
        uint64_t size;
        bool rotates;
    } cases[] = {{0, false}, {2000000, false}, {2000001, true}, {2500000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A fresh directory for each case, because the fixed clock gives each rotation the same
        // name and a second one in a shared directory would get a numbered suffix.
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
    // The first pair names the rotated file, time before date, and the second pair fills the new
    // header, date before time. The day changes between the pairs, so a header that reused the
    // first reading would show up.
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
    // A rotated name without the log's directory in front would be resolved against this directory
    // and land here.
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    std::string full = FillLog(2000001);

    log.RotateIfLarge();
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary directory goes away.
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    EXPECT_TRUE(elsewhere.Names().empty());
    EXPECT_EQ(ReadAll(dir.path() + "05032001140709.log"), full);
}

TEST_F(OutageLogTest, TakenRotatedNameIsNeverOverwritten)
{
    // With the plain name and the "-2" name both taken, the search has to go on to "-3".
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
        EXPECT_EQ(e.what(), "File access denied: " + LogPath());
    }

    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.log"});
    EXPECT_EQ(ReadAll(LogPath()), full);
    // The new log is started after the rename has succeeded, so a failed rename must not reach the
    // creation step.
    EXPECT_EQ(fs.CountOf(FsOp::Create), 0);
}

TEST_F(OutageLogTest, HeaderOfTheNewLogIsWrittenWholeOrTheLogIsNotLeftBehind)
{
    const std::string full = FillLog(2000001);
    // The rename is already done when the header fails after 10 of its 38 bytes. The rotated copy
    // therefore stays, and the torn new log is removed.
    fs.Fail(FsOp::Write, ENOSPC).AfterBytes(10);

    try {
        log.RotateIfLarge();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.what(), "Disk full: " + LogPath());
    }

    EXPECT_EQ(dir.Names(), std::vector<std::string>{"05032001140709.log"});
    EXPECT_EQ(ReadAll(dir.path() + "05032001140709.log"), full);
    // The next cycle finds no log and starts one, header first.
    fs.ClearFailures();
    // Opening creates the missing log together with its header, so AppendLine can add its line
    // directly after it.
    auto file = log.OpenForAppend();
    log.AppendLine(*file, "05.03.2001 14:07:09 1: is down");
    log.Close(*file);
    EXPECT_EQ(ReadAll(LogPath()), kHeader + "05.03.2001 14:07:09 1: is down\r\n");
}

TEST_F(OutageLogTest, MissingLogIsCreatedAnewWithItsHeaderWhenAppendedTo)
{
    auto file = log.OpenForAppend();
    log.AppendLine(*file, "line");
    log.Close(*file);
    EXPECT_EQ(ReadAll(LogPath()), kHeader + "line\r\n");

    // Rotation measures a log that went missing as a new one.
    std::filesystem::remove(LogPath());
    log.RotateIfLarge();
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.log"});
    EXPECT_EQ(ReadAll(LogPath()), kHeader);
}

TEST_F(OutageLogTest, FailedAppendCutsTheLogBackToWholeLines)
{
    WriteAll(LogPath(), kHeader);
    struct Case {
        const char* what;
        uint64_t through;  // bytes of the line that reach the file
        bool truncateFails;
    } cases[] = {
        {"nothing written", 0, false},
        {"line torn after ten bytes", 10, false},
        {"all but its line end", 28, false},
        {"torn, and the cut fails too", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(LogPath(), kHeader);
        fs.Fail(FsOp::Write, ENOSPC).AfterBytes(c.through);
        if (c.truncateFails) {
            // With the cut failing as well, the torn bytes stay in the file, yet the error raised
            // is still that of the write, not that of the truncation.
            fs.Fail(FsOp::Truncate, EIO);
        }
        auto file = log.OpenForAppend();
        try {
            log.AppendLine(*file, "05.03.2001 14:07:09 1: is down");
            FAIL() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(e.what(), "Disk full: " + LogPath());
        }
        log.Close(*file);
        if (c.truncateFails) {
            // For ten bytes written this is 38 + 10 = 48.
            EXPECT_EQ(ReadAll(LogPath()).size(), kHeader.size() + c.through);
        } else {
            EXPECT_EQ(ReadAll(LogPath()), kHeader);
        }
        fs.ClearFailures();
    }
}

TEST_F(OutageLogTest, AnythingButARegularFileIsRefusedWithoutBlocking)
{
    // Without the refusal a FIFO blocks the open for good; end the test instead of hanging.
    alarm(60);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    // The links are judged by what they point to: these two lead to devices and are refused,
    // whereas a link to a regular file is accepted in the test below.
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"link to /dev/full",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); }},
        {"link to /dev/zero",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This removes a link itself and not its target, so the devices are left alone.
        std::filesystem::remove_all(LogPath());
        c.make(LogPath());
        // Step 0 opens for appending and step 1 rotates; both must refuse with the same text.
        for (int step = 0; step < 2; ++step) {
            try {
                if (step == 0) {
                    log.OpenForAppend();
                } else {
                    log.RotateIfLarge();
                }
                FAIL() << "no error";
            } catch (const IoError& e) {
                EXPECT_EQ(e.what(), "Not a regular file: " + LogPath());
            }
        }
        // Start-up leaves whatever stands there alone.
        log.EnsureExists();
    }
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
    EXPECT_EQ(fs.CountOf(FsOp::Create), 0);
}

TEST_F(OutageLogTest, LinkToARegularFileIsAppendedThrough)
{
    WriteAll(dir.path() + "real.log", kHeader);
    std::filesystem::create_symlink(dir.path() + "real.log", LogPath());
    auto file = log.OpenForAppend();
    log.AppendLine(*file, "x");
    log.Close(*file);
    // Read under the target's own name, which shows that the line went through the link rather
    // than into a new file replacing it.
    EXPECT_EQ(ReadAll(dir.path() + "real.log"), kHeader + "x\r\n");
}

}  // namespace
}  // namespace lunvestra
