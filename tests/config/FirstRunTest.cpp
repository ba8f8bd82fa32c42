#include "config/FirstRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "config/TempDir.h"
#include "fakes/FakeFileSystem.h"
#include "platform/IoError.h"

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

TEST(FirstRunTest, OneUseOfTheStoreForSettingsAndOnePerSet)
{
    TempDir dir;
    FakeFileSystem fs;
    ConfigStore store(fs);
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(fs.CountOf(FsOp::Rename), 302);  // every write reached the file at once
    EXPECT_EQ(fs.CountOf(FsOp::Sync), 302);    // every temporary file was fsynced
    EXPECT_EQ(fs.CountOf(FsOp::SyncDir), 61);  // one directory fsync per Close
}

TEST(FirstRunTest, AnExistingFileCountsAsConfigured)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", "");
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"), "");

    WriteAll(dir / "lunvestra.ini", "[Set1]\nIp=10.0.0.1\n");
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"), "[Set1]\nIp=10.0.0.1\n");
}

TEST(FirstRunTest, AWriteErrorEndsTheStepAndKeepsWhatWasWritten)
{
    TempDir dir;
    FakeFileSystem fs;
    ConfigStore store(fs);
    fs.Fail(FsOp::Rename, ENOSPC).AfterCalls(6);  // the 7th write fails: Set1 "Set"
    std::string message;
    try {
        EnsureConfigFile(store, dir.path());
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Unable to write to " + dir.path() + "lunvestra.ini");
    EXPECT_EQ(ReadAll(dir / "lunvestra.ini"),
              "[Settings]\nView=60\nRefresh=10000\n"
              "[Set1]\nIp=0.0.0.0\nCaption=1:\nTimeOut=3000\nLogging=0\n");
    EXPECT_EQ(ListDir(dir.path()), "lunvestra.ini\n");
    EXPECT_EQ(fs.CountOf(FsOp::Rename), 7);  // nothing after the failed write
    EXPECT_FALSE(store.IsOpen()) << "the scope closes the store on the error";

    // The next start finds the file and leaves it as it is.
    fs.ClearFailures();
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(fs.CountOf(FsOp::Rename), 7);
}

// The benchmark of the brief: 302 atomic, fsynced rewrites of a growing file.
TEST(FirstRunTest, TimeOf302AtomicWrites)
{
    TempDir dir;
    ConfigStore store;
    auto start = std::chrono::steady_clock::now();
    EnsureConfigFile(store, dir.path());
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("EnsureConfigFile: %.1f ms for 302 writes in %s\n", ms.count(),
                dir.path().c_str());
    RecordProperty("EnsureConfigFileMs", std::to_string(ms.count()));
    EXPECT_LT(ms.count(), 5000.0);  // a generous ceiling: fsync speed is the disk's
}

}  // namespace
}  // namespace lunvestra
