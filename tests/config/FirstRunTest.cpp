/*
 * Checks that EnsureConfigFile writes a complete lunvestra.ini into a directory that has none and
 * leaves an existing one untouched. The tests work in a TempDir of their own and compare the raw
 * file text, so key order, spelling and line ends all count. Where file operations must be counted
 * or made to fail, the ConfigStore is built on a FakeFileSystem. ExpectedFirstRunText is the
 * shared reference for a whole file.
 */
#include "config/FirstRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "fakes/FakeFileSystem.h"
#include "platform/IoError.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::FakeFileSystem;
using test::FsOp;
using test::ListDir;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The first-run file as EnsureConfigFile writes it: 61 sections, 302 entries, in order.
std::string ExpectedFirstRunText()
{
    std::string text = "[Settings]\nView=60\nRefresh=10000\n";
    // Sixty sets of five keys plus the two keys of [Settings] give 2 + 60 * 5 = 302 entries.
    for (int k = 1; k <= 60; ++k) {
        text += "[Set" + std::to_string(k) + "]\n";
        text += "Ip=0.0.0.0\n";
        text += "Caption=" + std::to_string(k) + ":\n";
        text += "TimeOut=3000\nLogging=0\nSet=0\n";
    }
    return text;
}

TEST(FirstRunTest, WritesThe302EntriesInOrder)
{
    TempDir dir;
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    const std::string text = ReadAll(dir / "lunvestra.ini");
    EXPECT_EQ(text, ExpectedFirstRunText());
    int entries = 0;
    int sections = 0;
    // A line is classed by its first character. The text ends in a newline, so nothing after the
    // last one is counted; a blank line in the middle would count as an entry and break the 302.
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || text[i - 1] == '\n') {
            sections += text[i] == '[' ? 1 : 0;
            entries += text[i] != '[' ? 1 : 0;
        }
    }
    EXPECT_EQ(sections, 61);
    EXPECT_EQ(entries, 302);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(ListDir(dir.path()), "lunvestra.ini\n");
}

TEST(FirstRunTest, PublishesTheWholeFileInOneDurableReplacement)
{
    TempDir dir;
    FakeFileSystem fs;
    ConfigStore store(fs);
    EnsureConfigFile(store, dir.path());
    // One rename for the whole file: publishing entry by entry would show up here as a count far
    // above 1.
    EXPECT_EQ(fs.CountOf(FsOp::Rename), 1);
    EXPECT_EQ(fs.CountOf(FsOp::Sync), 1);
    EXPECT_EQ(fs.CountOf(FsOp::SyncDir), 1);
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"), ExpectedFirstRunText());
}

TEST(FirstRunTest, AnExistingFileCountsAsConfigured)
{
    TempDir dir;
    // Existence decides, not content: even an empty file is not filled up with defaults.
    WriteAll(dir / "lunvestra.ini", "");
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"), "");

    WriteAll(dir / "lunvestra.ini", "[Set1]\nIp=10.0.0.1\n");
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"), "[Set1]\nIp=10.0.0.1\n");
}

// A first run writes under the writers' lock: a temporary file another copy is writing this
// moment stays, one a killed writer left a minute ago goes.
TEST(FirstRunTest, AFirstRunLeavesAnotherWritersFreshTemporaryAlone)
{
    TempDir dir;
    WriteAll(dir / ".lunvestra.ini.lunvestra-Fresh1", "[Set1]\nIp=10.0.0.2\n");
    WriteAll(dir / ".lunvestra.ini.lunvestra-Old123", "[Set1]\nIp=");
    // 61 seconds is just past the one-minute age that marks a temporary file as abandoned; the
    // other file was written just now and stays under it.
    const timespec old[2] = {{::time(nullptr) - 61, 0}, {::time(nullptr) - 61, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ".lunvestra.ini.lunvestra-Old123").c_str(), old, 0), 0);
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{".lunvestra.ini.lunvestra-Fresh1", "lunvestra.ini"}));
    EXPECT_EQ(ReadAll(dir / ".lunvestra.ini.lunvestra-Fresh1"), "[Set1]\nIp=10.0.0.2\n");
}

// A first run cut short must not leave a partial file that later starts take as configured.
TEST(FirstRunTest, AFailedFirstRunLeavesNoFileAndTheNextStartWritesItWhole)
{
    TempDir dir;
    FakeFileSystem fs;
    ConfigStore store(fs);
    for (FsOp op : {FsOp::Write, FsOp::Sync, FsOp::Rename}) {
        // Drops the failure of the previous round, so that one operation fails per round.
        fs.ClearFailures();
        fs.Fail(op, ENOSPC);
        // Stays empty if nothing is thrown, so the comparison below also fails when an error goes
        // unreported.
        std::string message;
        try {
            EnsureConfigFile(store, dir.path());
        } catch (const Error& e) {
            message = e.what();
        }
        EXPECT_EQ(message,
                  "Unable to write to " + dir.path() + "lunvestra.ini: No space left on device");
        EXPECT_EQ(ListDir(dir.path()), "") << "no file and no temporary file left";
        EXPECT_FALSE(store.IsOpen());
    }

    // The same store is used again, so the three failures must not have left it unable to write.
    fs.ClearFailures();
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"), ExpectedFirstRunText());
}

}  // namespace
}  // namespace lunvestra
