#include "monitor/Publication.h"

#include <gtest/gtest.h>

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

std::array<int32_t, SetCount + 1> AllStates(int32_t state)
{
    std::array<int32_t, SetCount + 1> states{};
    states.fill(state);
    return states;
}

class PublicationTest : public ::testing::Test {
protected:
    PublicationTest() { WriteAll(LogPath(), kHeader); }

    std::string LogPath() const { return dir.path() + "lunvestra.log"; }
    void WriteIni(const std::map<int, std::string>& logging)
    {
        WriteAll(dir.path() + "lunvestra.ini", IniWithLogging(logging));
    }
    void Publish(const std::array<int32_t, SetCount + 1>& states)
    {
        stat(states, panel, store, log);
    }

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

TEST_F(PublicationTest, EachLineReadsDateThenTimeAndRotationTimeThenDate)
{
    WriteIni({{1, "1"}, {2, "1"}});
    auto states = AllStates(ssUp);
    states[1] = ssNoReply;
    states[2] = ssNoReply;
    clock.script = {"05.03.2001", "14:07:09", "05.03.2001", "14:07:10"};

    Publish(states);

    EXPECT_EQ(ReadAll(LogPath()), kHeader +
                                      "05.03.2001 14:07:09 1: is down\r\n"
                                      "05.03.2001 14:07:10 2: is down\r\n");
    EXPECT_EQ(clock.calls, "DTDTTD");
}

TEST_F(PublicationTest, ColourOfEachRowComesBeforeItsLineAndTheNextRow)
{
    WriteIni(LoggingEverywhere());
    std::array<int32_t, SetCount + 1> states{};
    for (int k = 1; k <= SetCount; ++k) {
        states[k] = (k * 7) % 6;  // 0..5: every state and one value outside them
    }
    const long long lineSize = std::string("05.03.2001 14:07:09 10: is down\r\n").size();

    Publish(states);

    ASSERT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    long long expectedSize = static_cast<long long>(kHeader.size());
    for (int k = 1; k <= SetCount; ++k) {
        const auto& paint = panel.paints[k - 1];
        EXPECT_EQ(paint.k, k);
        EXPECT_EQ(paint.color, StateColor(states[k])) << "set " << k;
        EXPECT_EQ(paint.logSize, expectedSize) << "set " << k;
        if (states[k] == ssNoReply || states[k] == ssUnresolved) {
            expectedSize += k < 10 ? lineSize - 1 : lineSize;
        }
    }
    EXPECT_EQ(static_cast<long long>(ReadAll(LogPath()).size()), expectedSize);
}

TEST_F(PublicationTest, OnlyLoggedFailuresWriteLinesButEveryRowIsColoured)
{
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

    EXPECT_EQ(ReadAll(LogPath()),
              kHeader + "05.03.2001 14:07:09 a  05.03.2001 14:07:09 fake is down b  is down\r\n");
}

TEST_F(PublicationTest, DeletedLogFailsBeforeAnyRowIsColoured)
{
    WriteIni(LoggingEverywhere());
    std::filesystem::remove(LogPath());
    const int descriptors = test::OpenDescriptors();

    try {
        Publish(AllStates(ssNoReply));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }

    EXPECT_TRUE(panel.paints.empty());
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_EQ(test::OpenDescriptors(), descriptors);
}

TEST_F(PublicationTest, FailedWriteStopsTheLinesButColoursTheRemainingRows)
{
    WriteIni(LoggingEverywhere());
    fs.Fail(FsOp::Write, ENOSPC).AfterCalls(2);
    const int descriptors = test::OpenDescriptors();

    try {
        Publish(AllStates(ssNoReply));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Disk full");
    }

    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    EXPECT_EQ(fs.CountOf(FsOp::Write), 3);
    EXPECT_EQ(fs.CountOf(FsOp::Close), 1);
    EXPECT_EQ(ReadAll(LogPath()), kHeader +
                                      "05.03.2001 14:07:09 1: is down\r\n"
                                      "05.03.2001 14:07:09 2: is down\r\n");
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(test::OpenDescriptors(), descriptors);

    // The next cycle runs as usual.
    fs.ClearFailures();
    panel.paints.clear();
    Publish(AllStates(ssUp));
    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
}

TEST_F(PublicationTest, FailedCloseIsReportedAfterEveryRowIsColoured)
{
    WriteIni(LoggingEverywhere());
    fs.Fail(FsOp::Close, EIO);

    try {
        Publish(AllStates(ssNoReply));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), ("I/O error " + std::to_string(EIO)).c_str());
    }
    EXPECT_EQ(panel.paints.size(), static_cast<size_t>(SetCount));
    EXPECT_FALSE(store.IsOpen());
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
        std::string before =
            kHeader + std::string(c.sizeAfterCycle - line.size() - kHeader.size(), 'z');
        WriteAll(LogPath(), before);
        std::filesystem::remove(dir.path() + "05032001140709.log");

        Publish(states);

        if (c.rotates) {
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
    prepare();
    OutageLog(dir, SystemFileSystem(), clock).EnsureExists();
    const int descriptors = test::OpenDescriptors();
    std::string error = "none";
    try {
        monitor.statshow([] {},
                         [&] {
                             OutageLog clocked(dir, SystemFileSystem(), clock);
                             stat(monitor.States, panel, store, clocked);
                         });
    } catch (const Error& e) {
        error = e.what();
    }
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
            test::Sandbox::MountTmpfs(sub, 8192);
            WriteAll(sub + "lunvestra.ini", IniWithLogging(LoggingEverywhere()));
        });
    });

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Disk full|60|0|closed|0");
}

TEST_F(PublicationTest, ReadOnlyDirectoryIsReportedBeforeAnyRowIsColoured)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    WriteIni(LoggingEverywhere());

    test::SandboxResult r = test::Sandbox::Run([&] {
        return CycleInSandbox(dir.path(), [&] { test::Sandbox::RemountReadOnly(dir.path()); });
    });

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "File access denied|0|0|closed|0");
}

}  // namespace
}  // namespace lunvestra
