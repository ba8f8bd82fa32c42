/*
 * Runs publication cycles against a real log and configuration file in a temporary directory and
 * checks which lines reach the log, which colours the rows take and which errors come out. A test
 * writes the flags with WriteIni, fills one state per set and calls Publish, then compares the log
 * byte for byte and looks at what the fakes recorded. The fake file system supplies call counts
 * and failures, the fake clock the rotation times, and the recording panel the captions and
 * paints. The last two tests drive a whole Monitor cycle inside a sandbox, where the disk is
 * really full or read-only.
 */
#include "monitor/Publication.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "fakes/FakeClock.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeFileSystem.h"
#include "fakes/FakeResolver.h"
#include "monitor/PollCycle.h"
#include "monitor/RecordingPanel.h"
#include "platform/IoError.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::FakeFileSystem;
using test::FsOp;
using test::ReadAll;
using test::WriteAll;

const std::string kHeader = "Logfile created: 05.03.2001 14:07:09\r\n";

// The "Logging" value per set; sets not named have no "Logging" key.
std::string IniWithLogging(const std::map<int, std::string>& logging)
{
    std::string ini = "[Settings]\r\nView=60\r\nRefresh=10000\r\n";
    for (int k = 1; k <= SetCount; ++k) {
        ini += "[Set" + std::to_string(k) + "]\r\nIp=0.0.0.0\r\n";
        // A set missing from the map gets a section without the key, which is a different case
        // from "0": both must leave the set unlogged, and the tests tell them apart.
        auto it = logging.find(k);
        if (it != logging.end()) {
            ini += "Logging=" + it->second + "\r\n";
        }
    }
    return ini;
}

std::map<int, std::string> LoggingEverywhere()
{
    std::map<int, std::string> all;
    for (int k = 1; k <= SetCount; ++k) {
        all[k] = "1";
    }
    return all;
}

// Sets are numbered from 1, so the array has one slot more than there are sets. Slot 0 is filled
// too, but the checks here start at 1.
std::array<int32_t, SetCount + 1> AllStates(int32_t state)
{
    std::array<int32_t, SetCount + 1> states{};
    states.fill(state);
    return states;
}

class PublicationTest : public ::testing::Test {
protected:
    // The log starts with its header already in place, so a test can expect kHeader plus its
    // lines. WriteAll does not go through `fs`, so this preparation adds nothing to the recorded
    // calls.
    PublicationTest() { WriteAll(LogPath(), kHeader); }

    std::string LogPath() const { return dir.path() + "lunvestra.log"; }
    void WriteIni(const std::map<int, std::string>& logging)
    {
        WriteAll(dir.path() + "lunvestra.ini", IniWithLogging(logging));
    }
    void Publish(const std::array<int32_t, SetCount + 1>& states)
    {
        stat(states, panel, store, log, kCycleMs);
    }

    // The cycle's moment.
    static constexpr int64_t kCycleMs = 983'801'229'500;

    // Order matters: `log` and `panel` are built from the directory's path, and `log` and `store`
    // from `fs` and `clock`, so these must be declared before them.
    test::TempDir dir;
    FakeFileSystem fs;
    test::FakeClock clock;
    OutageLog log{dir.path(), fs, clock};
    ConfigStore store{fs};
    test::RecordingPanel panel{LogPath()};
};

TEST_F(PublicationTest, OutageLinesAreDateTimeCaptionAndIsDown)
{
    WriteIni({{1, "1"}, {2, "1"}, {3, "1"}});
    // An empty caption leaves both spaces around it, hence the double space before "is down" in
    // the second expected line. The third caption shows that inner double spaces and non-ASCII
    // bytes pass through unchanged.
    panel.captions[2] = "";
    panel.captions[3] = "Main router  (rack 2) ü";
    auto states = AllStates(ssUp);
    states[1] = ssNoReply;
    states[2] = ssUnresolved;
    states[3] = ssNoReply;

    Publish(states);

    EXPECT_EQ(ReadAll(LogPath()), kHeader +
                                      "05.03.2001 14:07:09 1: is down\r\n"
                                      "05.03.2001 14:07:09  is down\r\n"
                                      "05.03.2001 14:07:09 Main router  (rack 2) ü is down\r\n");
    EXPECT_FALSE(store.IsOpen());
}

// The lines of one cycle tell the one moment the cycle took, as the History, the tooltips and the
// notifications do, however long the cycle's file work takes; the rotated name reads the clock.
TEST_F(PublicationTest, EveryLineOfACycleCarriesItsOneMomentAndRotationReadsTimeThenDate)
{
    WriteIni({{1, "1"}, {2, "1"}});
    auto states = AllStates(ssUp);
    states[1] = ssNoReply;
    states[2] = ssNoReply;
    clock.script = {"05.03.2001", "14:07:09", "14:07:10", "05.03.2001"};

    Publish(states);

    EXPECT_EQ(ReadAll(LogPath()), kHeader +
                                      "05.03.2001 14:07:09 1: is down\r\n"
                                      "05.03.2001 14:07:09 2: is down\r\n");
    // Two lines are due, yet date and time are formatted once (d, t) and shared. T and D are the
    // present time and date for the rotated name, read in that order even though this log is far
    // too small to rotate.
    EXPECT_EQ(clock.calls, "dtTD");
    EXPECT_EQ(clock.moments, (std::vector<std::time_t>{983'801'229, 983'801'229}));

    // No line due: the moment is not even formatted, nor the log measured for rotation.
    clock.calls.clear();
    Publish(AllStates(ssUp));
    EXPECT_EQ(clock.calls, "");
}

TEST_F(PublicationTest, EveryRowIsColouredBeforeAnyFileIsTouched)
{
    WriteIni(LoggingEverywhere());
    std::array<int32_t, SetCount + 1> states{};
    for (int k = 1; k <= SetCount; ++k) {
        // As 7 leaves 1 when divided by 6, this equals k % 6: set 1 gets 1, set 5 gets 5, set 6
        // gets 0. Neighbouring rows therefore differ, and a colour given to the wrong row shows
        // up.
        states[k] = (k * 7) % 6;  // 0..5: every state and one value outside them
    }
    // What the file side had done by the time each row took its colour.
    struct Watching : test::RecordingPanel {
        Watching(std::string path, FakeFileSystem& fs, ConfigStore& store)
            : RecordingPanel(std::move(path)), fs_(fs), store_(store)
        {
        }
        void SetLedColor(int k, Color color) override
        {
            // The base class records the paint and the log's size first. Then both vectors gain
            // one entry per paint, so entry k - 1 belongs to set k as long as rows are painted in
            // order, which the loop below checks.
            RecordingPanel::SetLedColor(k, color);
            fileCalls.push_back(fs_.Calls().size());
            storeOpen.push_back(store_.IsOpen());
        }
        std::vector<size_t> fileCalls;
        std::vector<bool> storeOpen;
        FakeFileSystem& fs_;
        ConfigStore& store_;
    } watching(LogPath(), fs, store);

    stat(states, watching, store, log, kCycleMs);

    ASSERT_EQ(watching.paints.size(), static_cast<size_t>(SetCount));
    std::string expected = kHeader;
    for (int k = 1; k <= SetCount; ++k) {
        const auto& paint = watching.paints[k - 1];
        EXPECT_EQ(paint.k, k);
        EXPECT_EQ(paint.color, StateColor(states[k])) << "set " << k;
        EXPECT_EQ(paint.logSize, static_cast<long long>(kHeader.size())) << "set " << k;
        // Zero calls at every row, not just at the first, proves that painting is finished before
        // the configuration or the log is opened. A file error can then no longer leave rows in
        // their old colours.
        EXPECT_EQ(watching.fileCalls[k - 1], 0u) << "set " << k;
        EXPECT_FALSE(watching.storeOpen[k - 1]) << "set " << k;
        if (states[k] == ssNoReply || states[k] == ssUnresolved) {
            expected += "05.03.2001 14:07:09 " + std::to_string(k) + ": is down\r\n";
        }
    }
    EXPECT_EQ(ReadAll(LogPath()), expected);
}

TEST_F(PublicationTest, OnlyLoggedFailuresWriteLinesButEveryRowIsColoured)
{
    // Each case takes the next set number, starting at 1, so all of them run in a single cycle.
    // The flag counts as a number: "-1" is nonzero and logs, "yes" is no number and does not. Sets
    // beyond the last case stay up and have no key.
    struct Case {
        int32_t state;
        const char* logging;  // nullptr: no key
        bool line;
    } cases[] = {
        {ssNoReply, "1", true},  {ssUnresolved, "1", true},  {ssUp, "1", false},
        {ssOther, "1", false},   {ssDisabled, "1", false},   {7, "1", false},
        {ssNoReply, "0", false}, {ssUnresolved, "0", false}, {ssNoReply, nullptr, false},
        {ssNoReply, "-1", true}, {ssNoReply, "yes", false},
    };
    std::map<int, std::string> logging;
    auto states = AllStates(ssUp);
    std::string expected = kHeader;
    int k = 0;
    for (const Case& c : cases) {
        ++k;
        states[k] = c.state;
        if (c.logging) {
            logging[k] = c.logging;
        }
        if (c.line) {
            expected += "05.03.2001 14:07:09 " + std::to_string(k) + ": is down\r\n";
        }
    }
    WriteIni(logging);

    Publish(states);

    EXPECT_EQ(ReadAll(LogPath()), expected);
    ASSERT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    for (int i = 1; i <= SetCount; ++i) {
        EXPECT_EQ(panel.paints[i - 1].color, StateColor(states[i])) << "set " << i;
    }
}

TEST_F(PublicationTest, MissingConfigurationFileLogsNothing)
{
    // No configuration was written, so every set is silent but none has a flag. A missing file
    // counts as "not logged" and raises no error, unlike one that exists and cannot be read.
    Publish(AllStates(ssNoReply));

    EXPECT_EQ(ReadAll(LogPath()), kHeader);
    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
}

TEST_F(PublicationTest, ControlCharactersInACaptionCannotForgeLines)
{
    WriteIni({{1, "1"}});
    panel.captions[1] = "a\r\n05.03.2001 14:07:09 fake is down\tb\x7f";
    auto states = AllStates(ssUp);
    states[1] = ssNoReply;

    Publish(states);

    // Each control character becomes one space: CR and LF give the two after "a", the tab gives
    // one, and 0x7f gives one that stands beside the separator before "is down". The forged text
    // stays inside a single line.
    EXPECT_EQ(ReadAll(LogPath()),
              kHeader + "05.03.2001 14:07:09 a  05.03.2001 14:07:09 fake is down b  is down\r\n");
}

TEST_F(PublicationTest, LogMovedOrDeletedBetweenCyclesIsCreatedAnewWithItsHeader)
{
    WriteIni({{1, "1"}});
    auto states = AllStates(ssUp);
    states[1] = ssNoReply;
    const std::string line = "05.03.2001 14:07:09 1: is down\r\n";
    Publish(states);
    ASSERT_EQ(ReadAll(LogPath()), kHeader + line);

    // Another program takes the log away between two cycles.
    const std::string moved = dir.path() + "archive.log";
    // The second cycle must open the log by its path again. Had it kept the first cycle's
    // descriptor, its line would have followed the file into archive.log.
    ASSERT_EQ(::rename(LogPath().c_str(), moved.c_str()), 0);
    panel.paints.clear();
    Publish(states);
    EXPECT_EQ(ReadAll(moved), kHeader + line);
    EXPECT_EQ(ReadAll(LogPath()), kHeader + line);
    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));

    // A cycle with no line due leaves the log alone, gone or not; the next line brings it back.
    ASSERT_EQ(::unlink(LogPath().c_str()), 0);
    const int descriptors = test::OpenDescriptors();
    panel.paints.clear();
    states[1] = ssUp;
    Publish(states);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    EXPECT_EQ(panel.paints[0].color, clLime);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(test::OpenDescriptors(), descriptors);
    states[1] = ssNoReply;
    Publish(states);
    EXPECT_EQ(ReadAll(LogPath()), kHeader + line);
}

TEST_F(PublicationTest, TheLogIsOpenedOnlyForALineAndMeasuredOnlyAfterOne)
{
    struct Case {
        const char* what;
        std::map<int, std::string> logging;
        int32_t state;  // of every set
        bool line;
    } cases[] = {
        {"every set up and logged", LoggingEverywhere(), ssUp, false},
        {"every set down, none logged", {}, ssNoReply, false},
        {"every set disabled and logged", LoggingEverywhere(), ssDisabled, false},
        {"every set down and logged", LoggingEverywhere(), ssNoReply, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.logging);
        fs.ClearCalls();
        Publish(AllStates(c.state));
        int logCalls = 0;
        for (const auto& call : fs.Calls()) {
            // Only calls on the log's path are counted, because reading the configuration may make
            // calls of its own.
            logCalls += call.path == LogPath() ? 1 : 0;
        }
        if (c.line) {
            // One open for the lines, one for the size.
            EXPECT_EQ(fs.CountOf(FsOp::OpenAppend), 2);
        } else {
            EXPECT_EQ(logCalls, 0) << "the log was touched without a line";
        }
    }
}

TEST_F(PublicationTest, FailedWriteStopsTheLinesButColoursEveryRow)
{
    WriteIni(LoggingEverywhere());
    const std::string line1 = "05.03.2001 14:07:09 1: is down\r\n";
    const std::string line2 = "05.03.2001 14:07:09 2: is down\r\n";
    struct Case {
        const char* what;
        uint64_t through;  // bytes that reach the file before the disk is full
    } cases[] = {
        {"at a line's start", line1.size() + line2.size()},
        {"in the middle of a line", line1.size() + line2.size() + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left its lines in the log and its calls in the counters, so both are
        // reset to make the numbers below hold for one case.
        WriteAll(LogPath(), kHeader);
        fs.ClearCalls();
        fs.Fail(FsOp::Write, ENOSPC).AfterBytes(c.through);
        panel.paints.clear();
        const int descriptors = test::OpenDescriptors();

        try {
            Publish(AllStates(ssNoReply));
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), "Disk full: " + LogPath());
        }

        EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
        // Every line is a write of its own: two succeed, the third fails, and the remaining sets
        // are not tried.
        EXPECT_EQ(fs.CountOf(FsOp::Write), 3);
        EXPECT_EQ(fs.CountOf(FsOp::Close), 1);
        // The same content is expected in both cases, so the 12 bytes of the broken third line
        // must be taken out again. The log ends on a complete line.
        EXPECT_EQ(ReadAll(LogPath()), kHeader + line1 + line2);
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(test::OpenDescriptors(), descriptors);

        // The next cycle runs as usual.
        fs.ClearFailures();
        panel.paints.clear();
        Publish(AllStates(ssUp));
        EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    }
}

TEST_F(PublicationTest, FailedCloseIsReportedAfterEveryRowIsColoured)
{
    WriteIni(LoggingEverywhere());
    fs.Fail(FsOp::Close, EIO);

    try {
        Publish(AllStates(ssNoReply));
        FAIL() << "no error";
    } catch (const Error& e) {
        // A full disk has wording of its own, while EIO is reported by its number. The path names
        // the log, so the user knows which file failed.
        EXPECT_EQ(e.what(), "I/O error " + std::to_string(EIO) + ": " + LogPath());
    }
    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    EXPECT_FALSE(store.IsOpen());
}

TEST_F(PublicationTest, ConfigurationThatCannotBeReadIsReportedAfterEveryRowIsColoured)
{
    // Another program put a directory where the configuration file was.
    const std::string ini = dir.path() + "lunvestra.ini";
    // A directory can be opened for reading on Linux, but reading it fails with EISDIR, which
    // gives the "Is a directory" in the message.
    std::filesystem::create_directory(ini);
    const int descriptors = test::OpenDescriptors();

    try {
        Publish(AllStates(ssNoReply));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), "Unable to read " + ini + ": Is a directory");
    }

    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    EXPECT_EQ(panel.paints[0].color, clRed);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(ReadAll(LogPath()), kHeader);
    EXPECT_EQ(test::OpenDescriptors(), descriptors);

    // With the file back, the next cycle reads its flags and logs.
    std::filesystem::remove(ini);
    WriteIni({{1, "1"}});
    Publish(AllStates(ssNoReply));
    EXPECT_EQ(ReadAll(LogPath()), kHeader + "05.03.2001 14:07:09 1: is down\r\n");
}

TEST_F(PublicationTest, LineThatCrossesTheLimitGoesIntoTheRotatedCopy)
{
    WriteIni({{1, "1"}});
    const std::string line = "05.03.2001 14:07:09 1: is down\r\n";
    auto states = AllStates(ssUp);
    states[1] = ssNoReply;
    struct Case {
        uint64_t sizeAfterCycle;
        bool rotates;
    } cases[] = {{2000000, false}, {2000001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeAfterCycle);
        // The filler is sized so that the log reaches sizeAfterCycle once the line is added. For
        // 2,000,000 that is 2,000,000 - 32 for the line - 38 for the header = 1,999,930 bytes.
        // Exactly 2,000,000 bytes stay; one more rotates.
        std::string before =
            kHeader + std::string(c.sizeAfterCycle - line.size() - kHeader.size(), 'z');
        WriteAll(LogPath(), before);
        std::filesystem::remove(dir.path() + "05032001140709.log");

        Publish(states);

        if (c.rotates) {
            // The line is written before the log is measured, so it travels with the old content,
            // and the new log holds only a header.
            EXPECT_EQ(ReadAll(dir.path() + "05032001140709.log"), before + line);
            EXPECT_EQ(ReadAll(LogPath()), kHeader);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.path() + "05032001140709.log"));
            EXPECT_EQ(ReadAll(LogPath()), before + line);
        }
    }
}

// Runs one poll cycle of sixty silent, logged sets publishing into `dir` after `prepare` has
// arranged the file system; reports what the parent checks.
std::string CycleInSandbox(const std::string& dir, const std::function<void()>& prepare)
{
    test::FakeEchoFacility echo;
    test::FakeResolver resolver;
    Monitor monitor(echo, resolver);
    for (int k = 1; k <= SetCount; ++k) {
        monitor.SetEnabled[k] = 1;
        monitor.icmp(k).SetHostName("10.0.0.2");
        monitor.icmp(k).TimeOut = 10;
    }
    test::FakeClock clock;
    ConfigStore store;
    test::RecordingPanel panel;
    for (int k = 1; k <= SetCount; ++k) {
        panel.captions[k] = std::string(100, 'c');
    }
    // Must run before the log is created and the descriptors are counted: a file system mounted
    // later would hide the log. In the read-only case the fixture's constructor has already made
    // the log, so EnsureExists has nothing to create.
    prepare();
    OutageLog(dir, SystemFileSystem(), clock).EnsureExists();
    const int descriptors = test::OpenDescriptors();
    std::string error = "none";
    try {
        monitor.statshow([] {},
                         [&] {
                             OutageLog clocked(dir, SystemFileSystem(), clock);
                             stat(monitor.States, panel, store, clocked,
                                  monitor.LastCycleTime().wallMs);
                         });
    } catch (const Error& e) {
        error = e.what();
    }
    // The fields are the error, the rows painted, the cycle flag, the store's state and the
    // descriptors gained. A good ending after an error reads "|60|0|closed|0": the flag is reset
    // although the publishing callback threw.
    return error + "|" + std::to_string(panel.paints.size()) + "|" +
           std::to_string(monitor.CycleInProgress) + "|" + (store.IsOpen() ? "open" : "closed") +
           "|" + std::to_string(test::OpenDescriptors() - descriptors);
}

TEST_F(PublicationTest, FullDiskIsReportedAndTheCycleStillEndsCleanly)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string sub = dir.path() + "small/";
    std::filesystem::create_directory(sub);

    test::SandboxResult r = test::Sandbox::Run([&] {
        return CycleInSandbox(sub, [&] {
            // Tmpfs hands out whole pages. With 4,096-byte pages there are two: the configuration,
            // under 2,000 bytes, takes one and leaves one for a log that needs two. The
            // configuration is written after mounting, as the mount hides what the directory held.
            test::Sandbox::MountTmpfs(sub, 8192);
            WriteAll(sub + "lunvestra.ini", IniWithLogging(LoggingEverywhere()));
        });
    });

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Disk full: " + sub + "lunvestra.log|60|0|closed|0");
}

TEST_F(PublicationTest, ReadOnlyDirectoryIsReportedAfterEveryRowIsColoured)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    // Written before the sandbox makes the directory read-only, since nothing can be written there
    // afterwards. The flags can still be read, so the cycle gets as far as opening the log and
    // fails there.
    WriteIni(LoggingEverywhere());

    test::SandboxResult r = test::Sandbox::Run([&] {
        return CycleInSandbox(dir.path(), [&] { test::Sandbox::RemountReadOnly(dir.path()); });
    });

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "File access denied: " + LogPath() + "|60|0|closed|0");
}

}  // namespace
}  // namespace lunvestra
