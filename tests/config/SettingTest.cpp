/*
 * Runs setting() on a lunvestra.ini in a temporary directory and checks what reaches its sink. A
 * test writes the file itself, lets EnsureConfigFile create it, or leaves the directory empty.
 * RecordingSink keeps the calls as text, for checks of order and number, and the latest value per
 * set, for checks of how an entry was read. It can also look at the store during a call or throw
 * from one, to show when the store is open.
 */
#include "config/Setting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/FirstRun.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;
using test::WriteAll;

// Records every call in order, as text, and the values per set.
class RecordingSink : public SettingSink {
public:
    std::vector<std::string> calls;
    // Starts at a number that no test expects, so a call that never came differs from a delivered
    // 0.
    int32_t view = -99;
    int32_t interval = -99;
    // Sets count from 1 to 60 and index these arrays directly, so element 0 stays unused.
    int32_t enabled[61] = {};
    std::string host[61];
    int32_t timeout[61] = {};
    std::string caption[61];
    ConfigStore* store = nullptr;  // when set, each call records whether the store is open
    std::vector<bool> openAtCall;
    std::string throwAt;  // a call name that throws

    void ApplyView(int32_t v) override
    {
        Note("ApplyView(" + std::to_string(v) + ")");
        view = v;
    }
    void SetEnabled(int k, int32_t e) override
    {
        Note("SetEnabled(" + std::to_string(k) + "," + std::to_string(e) + ")");
        enabled[k] = e;
    }
    void SetTimerInterval(int32_t ms) override
    {
        Note("SetTimerInterval(" + std::to_string(ms) + ")");
        interval = ms;
    }
    void SetHostName(int k, const std::string& a) override
    {
        Note("SetHostName(" + std::to_string(k) + "," + a + ")");
        host[k] = a;
    }
    void SetTimeOut(int k, int32_t ms) override
    {
        Note("SetTimeOut(" + std::to_string(k) + "," + std::to_string(ms) + ")");
        timeout[k] = ms;
    }
    void SetCaption(int k, const std::string& c) override
    {
        Note("SetCaption(" + std::to_string(k) + "," + c + ")");
        caption[k] = c;
    }

private:
    // Runs before the setter stores its value, so a call that throws is listed in calls but leaves
    // the value field as it was.
    void Note(const std::string& call)
    {
        calls.push_back(call);
        if (store) {
            openAtCall.push_back(store->IsOpen());
        }
        // Matches the start of the call text: "SetEnabled(30" hits "SetEnabled(30,0)", while
        // "SetEnabled(3" would already hit set 3. An empty text would match every call, hence the
        // first check.
        if (!throwAt.empty() && call.rfind(throwAt, 0) == 0) {
            throw std::runtime_error("sink failed");
        }
    }
};

TEST(SettingTest, DeliversTheFirstRunFileInItsOrder)
{
    TempDir dir;
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    RecordingSink sink;
    setting(store, dir.path(), sink);

    std::vector<std::string> expected = {"ApplyView(60)"};
    // The enabled flags of all sets come before the interval; host, timeout and caption then
    // follow set by set, not kind by kind.
    for (int k = 1; k <= 60; ++k) {
        expected.push_back("SetEnabled(" + std::to_string(k) + ",0)");
    }
    expected.push_back("SetTimerInterval(10000)");
    for (int k = 1; k <= 60; ++k) {
        const std::string n = std::to_string(k);
        expected.push_back("SetHostName(" + n + ",0.0.0.0)");
        expected.push_back("SetTimeOut(" + n + ",3000)");
        expected.push_back("SetCaption(" + n + "," + n + ":)");
    }
    EXPECT_EQ(sink.calls, expected);
    EXPECT_FALSE(store.IsOpen());
}

TEST(SettingTest, AFileWithoutSettingsGivesViewAndIntervalZero)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", "[Set1]\nIp=10.0.0.1\n");
    ConfigStore store;
    RecordingSink sink;
    setting(store, dir.path(), sink);
    EXPECT_EQ(sink.view, 0);
    EXPECT_EQ(sink.interval, 0);
    EXPECT_EQ(sink.host[1], "10.0.0.1");
    EXPECT_EQ(sink.host[2], "");
    EXPECT_EQ(sink.timeout[2], 3000);  // no "TimeOut" key: as a fresh file's set
    EXPECT_EQ(sink.caption[2], "");
    EXPECT_EQ(sink.enabled[2], 0);
}

TEST(SettingTest, AMissingFileGivesEveryDefault)
{
    TempDir dir;
    ConfigStore store;
    RecordingSink sink;
    setting(store, dir.path(), sink);
    // One view, 60 flags, one interval and 60 * 3 = 180 host, timeout and caption calls make 242.
    // Zeros and empty texts equal the sink's starting values, so this count is what shows that
    // those calls were made.
    EXPECT_EQ(sink.calls.size(), 1u + 60u + 1u + 180u);
    EXPECT_EQ(sink.view, 0);
    EXPECT_EQ(sink.interval, 0);
    for (int k = 1; k <= 60; ++k) {
        EXPECT_EQ(sink.enabled[k], 0);
        EXPECT_EQ(sink.host[k], "");
        EXPECT_EQ(sink.timeout[k], 3000);
        EXPECT_EQ(sink.caption[k], "");
    }
}

TEST(SettingTest, ValuesReachTheSinkAsRead)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini",
             "[Settings]\nView=30\nRefresh=0x2710\n"
             "[Set1]\nIP=10.0.0.1\nTimeOut=-1\nSet=2\nCaption=Gateway\n"
             "[set2]\nIp=10.0.0.2\nSet=-1\n"
             "[Set3]\nSet=x\n"
             "[Set4]\nSet=\n"
             "[Set5]\nCaption=no set entry\n"
             "[Set6]\nSet=1\nTimeOut=3000 ms\n"
             "[Set7]\nSet=0\nTimeOut=$BB8\n");
    ConfigStore store;
    RecordingSink sink;
    setting(store, dir.path(), sink);
    EXPECT_EQ(sink.view, 30);
    // 0x2710 is 2 * 4096 + 7 * 256 + 16 = 10000.
    EXPECT_EQ(sink.interval, 10000);
    EXPECT_EQ(sink.host[1], "10.0.0.1");  // "Ip" asked, "IP" written
    EXPECT_EQ(sink.host[2], "10.0.0.2");  // "IP" asked, "Ip" written, section "set2"
    EXPECT_EQ(sink.timeout[1], -1);       // unchanged, without bounds
    EXPECT_EQ(sink.caption[1], "Gateway");
    EXPECT_EQ(sink.enabled[1], 1);  // 2 enables
    EXPECT_EQ(sink.enabled[2], 1);  // -1 enables
    EXPECT_EQ(sink.enabled[3], 0);  // not an integer
    EXPECT_EQ(sink.enabled[4], 0);  // empty
    EXPECT_EQ(sink.enabled[5], 0);  // missing
    EXPECT_EQ(sink.enabled[6], 1);
    EXPECT_EQ(sink.timeout[6], 0);  // a unit after the number: the default
    EXPECT_EQ(sink.enabled[7], 0);
    // $BB8 is 11 * 256 + 11 * 16 + 8 = 3000. Unreadable text gives 0, as in set 6, so this is not
    // the 3000 of a missing key.
    EXPECT_EQ(sink.timeout[7], 3000);
}

// Without the key a set waits as long as a fresh file's set; a key that is there keeps the
// integer reading, so an empty or malformed value is no wait at all.
TEST(SettingTest, AMissingTimeOutIsThreeSecondsAndAPresentOneReadsAsWritten)
{
    const struct {
        const char* line;
        int32_t timeout;
    } cases[] = {
        {"", 3000},           {"TimeOut=250\n", 250}, {"timeout=$FA\n", 250}, {"TimeOut=\n", 0},
        {"TimeOut=3 s\n", 0}, {"TimeOut=0\n", 0},     {"TimeOut=-1\n", -1},
    };
    TempDir dir;
    std::string ini;
    int k = 0;
    for (const auto& c : cases) {
        // The first case becomes [Set1], the second [Set2] and so on; the check below relies on
        // the same order, with k reset. $FA is 15 * 16 + 10 = 250.
        ini += "[Set" + std::to_string(++k) + "]\nIp=10.0.0.1\n" + c.line;
    }
    WriteAll(dir / "lunvestra.ini", ini);
    ConfigStore store;
    RecordingSink sink;
    setting(store, dir.path(), sink);
    k = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(sink.timeout[++k], c.timeout) << "\"" << c.line << "\"";
    }
}

TEST(SettingTest, ReadsInTwoUsesOfTheStore)
{
    TempDir dir;
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    RecordingSink sink;
    // Has to be set before setting() runs, or openAtCall stays empty and the loop below checks
    // nothing.
    sink.store = &store;
    setting(store, dir.path(), sink);
    for (bool open : sink.openAtCall) {
        EXPECT_TRUE(open);
    }
    EXPECT_EQ(store.INIFile, dir.path() + "lunvestra.ini");
    EXPECT_FALSE(store.IsOpen());
}

TEST(SettingTest, AnErrorDoesNotLeaveTheStoreOpen)
{
    TempDir dir;
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    // Throws at the first call, halfway through the flags and at the last call. The rounds share
    // one store, so one left open would carry over into the next.
    for (const char* at : {"ApplyView", "SetEnabled(30", "SetCaption(60"}) {
        SCOPED_TRACE(at);
        RecordingSink sink;
        sink.throwAt = at;
        EXPECT_THROW(setting(store, dir.path(), sink), std::runtime_error);
        EXPECT_FALSE(store.IsOpen());
    }
}

}  // namespace
}  // namespace lunvestra
