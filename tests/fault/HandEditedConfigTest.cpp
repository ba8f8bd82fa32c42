// Configuration files as an operator's editor (or a broken disk) may leave them: `setting` must
// give the values the file format defines, whatever else the file holds, and never crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "config/ConfigStore.h"
#include "config/Setting.h"
#include "monitor/HostSet.h"
#include "platform/IoError.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

// Each row of one table pairs the text of a configuration file with the checks its values must
// pass. The parameterized test writes that text into a fresh directory, runs `setting` against a
// sink that records what it is given, compares the number of deliveries, and then hands the record
// to the row's own checks. The number is the same for all rows: damaged text may change values,
// but must not drop or repeat a delivery. A separate test covers a path that cannot be read as a
// file, where the sink must stay untouched.
struct Reading {
    // No row expects -99, so a view or interval that was never delivered cannot pass for the 0
    // that stands for an unusable entry.
    int32_t view = -99;
    int32_t interval = -99;
    // Indexed by set number from 1, hence the extra element. The initial 0 equals the value of a
    // disabled set, so only `calls` reveals a missing delivery.
    int32_t enabled[SetCount + 1] = {};
    std::string host[SetCount + 1];
    int32_t timeout[SetCount + 1] = {};
    std::string caption[SetCount + 1];
    int calls = 0;
};

class ReadingSink : public SettingSink {
public:
    Reading r;
    void ApplyView(int32_t v) override { r.view = v, ++r.calls; }
    void SetEnabled(int k, int32_t e) override { r.enabled[k] = e, ++r.calls; }
    void SetTimerInterval(int32_t ms) override { r.interval = ms, ++r.calls; }
    void SetHostName(int k, const std::string& a) override { r.host[k] = a, ++r.calls; }
    void SetTimeOut(int k, int32_t ms) override { r.timeout[k] = ms, ++r.calls; }
    void SetCaption(int k, const std::string& c) override { r.caption[k] = c, ++r.calls; }
};

// Deterministic bytes of every value, line breaks and NULs included.
std::string Garbage(size_t size, uint32_t seed)
{
    // The standard fixes this generator's sequence for a given seed, so a failing row fails again
    // with the same bytes.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

std::string Repeat(const std::string& s, size_t times)
{
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += s;
    }
    return out;
}

// The header must start a line, so text placed in front of it has to end in a line break.
const std::string kSet7 = "[Set7]\nIP=127.0.0.7\nSet=1\nTimeOut=250\nCaption=seven\n";

// `file` is a function so that the large texts are built only when their test runs. `name` becomes
// part of the test's name, so it must be unique and hold no spaces or punctuation.
struct HandEdit {
    const char* name;
    std::function<std::string()> file;
    std::function<void(const Reading&)> check;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// instead of dumping the struct's bytes.
void PrintTo(const HandEdit& edit, std::ostream* os)
{
    *os << edit.name;
}

void ExpectSet7(const Reading& r)
{
    EXPECT_EQ(r.enabled[7], 1);
    EXPECT_EQ(r.host[7], "127.0.0.7");
    EXPECT_EQ(r.timeout[7], 250);
    EXPECT_EQ(r.caption[7], "seven");
}

// Pass 0 as `except` to check all sets, since the loop starts at 1.
void ExpectNothingElse(const Reading& r, int except)
{
    for (int k = 1; k <= SetCount; ++k) {
        if (k == except) {
            continue;
        }
        EXPECT_EQ(r.enabled[k], 0) << "set " << k;
        EXPECT_EQ(r.host[k], "") << "set " << k;
        EXPECT_EQ(r.timeout[k], 3000) << "set " << k;  // no "TimeOut" key
        EXPECT_EQ(r.caption[k], "") << "set " << k;
    }
}

const HandEdit kEdits[] = {
    {"OneMebibyteOfTextAroundTheEntries",
     [] {
         // 17000 lines of 60 bytes make 1,020,000 and 1000 comment lines of 34 bytes add 34,000,
         // just over the 1,048,576 of a mebibyte.
         return "[Settings]\nView=30\nRefresh=5000\n" +
                Repeat("a line of prose without an equals sign, kept and never read\n", 17000) +
                kSet7 + Repeat("; a comment = with an equals sign\n", 1000);
     },
     [](const Reading& r) {
         EXPECT_EQ(r.view, 30);
         EXPECT_EQ(r.interval, 5000);
         ExpectSet7(r);
         ExpectNothingElse(r, 7);
     }},
    {"BinaryGarbageBeforeTheEntries", [] { return Garbage(256 * 1024, 20261222) + "\n" + kSet7; },
     [](const Reading& r) {
         ExpectSet7(r);
         EXPECT_EQ(r.enabled[1], 0);
     }},
    {"BinaryGarbageAlone", [] { return Garbage(64 * 1024, 7); },
     [](const Reading& r) {
         EXPECT_EQ(r.view, 0);
         EXPECT_EQ(r.interval, 0);
         ExpectNothingElse(r, 0);
     }},
    {"RepeatedSettingsSectionOnlyTheFirstCounts",
     [] { return "[Settings]\nView=30\n[Set1]\nSet=1\n[Settings]\nView=60\nRefresh=7000\n"; },
     [](const Reading& r) {
         EXPECT_EQ(r.view, 30);
         EXPECT_EQ(r.interval, 0) << "Refresh of the second Settings section was read";
         EXPECT_EQ(r.enabled[1], 1);
     }},
    {"RepeatedKeyOnlyTheFirstCounts",
     [] { return "[Settings]\nRefresh=1000\nrefresh=2000\nREFRESH=3000\n"; },
     [](const Reading& r) { EXPECT_EQ(r.interval, 1000); }},
    {"KeysAndSectionsInMixedCase",
     [] {
         // Both hexadecimal prefixes occur here: 0x2710 is 10000, and $FA is 15 * 16 + 10 = 250.
         return "[sEtTiNgS]\nvIeW=30\nrEfReSh=0x2710\n[SET2]\nip=host-two\nCAPTION=Two\n"
                "timeout=$FA\nSET=-1\n[set1]\nIP=127.0.0.1\n";
     },
     [](const Reading& r) {
         EXPECT_EQ(r.view, 30);
         EXPECT_EQ(r.interval, 10000);
         EXPECT_EQ(r.host[1], "127.0.0.1");
         EXPECT_EQ(r.host[2], "host-two");
         EXPECT_EQ(r.caption[2], "Two");
         EXPECT_EQ(r.timeout[2], 250);
         // The -1 in the text counts as true and arrives as 1, not as written.
         EXPECT_EQ(r.enabled[2], 1);
     }},
    {"CaptionOf3000CharactersReadsAsItsFirst2047",
     [] { return "[Set3]\nCaption=" + std::string(2000, 'c') + std::string(1000, 'd') + "\n"; },
     [](const Reading& r) {
         // The cut falls 47 characters into the run of d, so keeping the wrong end or another
         // length would show.
         EXPECT_EQ(r.caption[3], std::string(2000, 'c') + std::string(47, 'd'));
     }},
    {"CaptionOfOneMebibyteOnOneLine",
     [] { return "[Set3]\nCaption=" + std::string(1 << 20, 'x') + "\r\nSet=1\r\n"; },
     [](const Reading& r) {
         EXPECT_EQ(r.caption[3], std::string(2047, 'x'));
         // The cut shortens the value only: the line after the long one is still found, and its
         // carriage return is not taken as part of the number.
         EXPECT_EQ(r.enabled[3], 1);
     }},
    {"TimeOutOfMinusOneReachesTheProbeUnchanged",
     [] { return "[Set4]\nTimeOut=-1\n[Set5]\nTimeOut=FFFFFFFF\n[Set6]\nTimeOut=xFFFFFFFF\n"; },
     [](const Reading& r) {
         EXPECT_EQ(r.timeout[4], -1);
         // A key with unusable text gives 0, unlike a missing key, which gives 3000.
         EXPECT_EQ(r.timeout[5], 0) << "hexadecimal digits need their prefix";
         // Eight F digits set all 32 bits, which read as a signed integer are -1.
         EXPECT_EQ(r.timeout[6], -1);
     }},
    {"RefreshOfZero", [] { return "[Settings]\nRefresh=0\nView=60\n"; },
     [](const Reading& r) {
         EXPECT_EQ(r.interval, 0);
         EXPECT_EQ(r.view, 60);
     }},
    {"RefreshOfTheLargestInteger", [] { return "[Settings]\nRefresh=2147483647\n"; },
     [](const Reading& r) { EXPECT_EQ(r.interval, 2147483647); }},
    {"RefreshOneBeyondTheLargestIntegerIsTheDefault",
     [] { return "[Settings]\nRefresh=2147483648\nView=-2147483649\n"; },
     [](const Reading& r) {
         // 2147483648 must not wrap round to a negative interval, nor -2147483649 to a positive
         // view.
         EXPECT_EQ(r.interval, 0);
         EXPECT_EQ(r.view, 0);
     }},
    {"NulBytesInsideValuesAndNames",
     [] {
         // An octal escape takes at most three digits, so \0009 is a NUL followed by the character
         // 9.
         static const char text[] = "[Set8]\nCaption=ab\0cd\nSet=1\0\n[Set\0009]\nSet=1\n";
         // The explicit length keeps the text beyond its first NUL; the 1 taken off is the
         // literal's own terminator.
         return std::string(text, sizeof text - 1);
     },
     [](const Reading& r) {
         EXPECT_EQ(r.caption[8], std::string("ab\0cd", 5));
         EXPECT_EQ(r.enabled[8], 0) << "\"1\\0\" is not an integer";
         // The NUL makes the header name a different section, so set 9 keeps its default.
         EXPECT_EQ(r.enabled[9], 0);
     }},
    {"OnlyCarriageReturnsAsLineEnds", [] { return "[Settings]\rView=30\rRefresh=1000\r"; },
     [](const Reading& r) {
         // One line: a section header whose name runs to the last "]".
         EXPECT_EQ(r.view, 0);
         EXPECT_EQ(r.interval, 0);
     }},
};

class HandEditedConfigTest : public ::testing::TestWithParam<HandEdit> {};

TEST_P(HandEditedConfigTest, SettingGivesTheDefinedReading)
{
    test::TempDir dir;
    test::WriteAll(dir.path() + "lunvestra.ini", GetParam().file());
    ConfigStore store;
    ReadingSink sink;
    setting(store, dir.path(), sink);
    EXPECT_FALSE(store.IsOpen());
    // One view, sixty enabled flags, one interval, and sixty each of host names, timeouts and
    // captions: 242 in all.
    EXPECT_EQ(sink.r.calls, 1 + 60 + 1 + 3 * 60);
    GetParam().check(sink.r);
}

INSTANTIATE_TEST_SUITE_P(Files, HandEditedConfigTest, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<HandEdit>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// A directory where the file should be is no missing file: `setting` reports it and delivers
// nothing, rather than sixty disabled sets that would read as "all is well".
TEST(HandEditedConfigPathTest, DirectoryInPlaceOfTheFileIsAReadError)
{
    test::TempDir dir;
    const std::string path = dir.path() + "lunvestra.ini";
    // Without the directory, `setting` would meet a missing file, which is a different case.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    ConfigStore store;
    ReadingSink sink;
    try {
        setting(store, dir.path(), sink);
        // This failure does not end the test, so the checks after the handler still run.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to read " + path + ": Is a directory");
    }
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(sink.r.calls, 0);
}

}  // namespace
}  // namespace lunvestra
