/*
 * Checks how ReadNotifySettings turns the [Notify] entries Enabled and After into a NotifySettings
 * value, and what it says about entries it cannot use. A table of cases drives it: each section
 * text is written below a fixed [Settings] section, read through a ConfigStore, and compared with
 * the expected value and the exact list of messages. Missing or unusable entries take their
 * defaults, true and 1, one by one, so a bad entry does not disturb its neighbour.
 */
#include "config/NotifySettings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/FirstRun.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;
using test::WriteAll;

TEST(NotifySettings, FirstRunFileAndMissingFileGiveTheDefaults)
{
    TempDir dir;
    ConfigStore store;
    EXPECT_EQ(ReadNotifySettings(store, dir.path()), (NotifySettings{true, 1}));
    EXPECT_TRUE(dir.Names().empty()) << "a read creates no file";

    EnsureConfigFile(store, dir.path());
    const std::string before = test::ReadAll(dir / "lunvestra.ini");
    // The first-run file has no [Notify] section, so this read takes the same defaults as one
    // without a file.
    EXPECT_EQ(ReadNotifySettings(store, dir.path()), (NotifySettings{true, 1}));
    EXPECT_EQ(test::ReadAll(dir / "lunvestra.ini"), before) << "a read writes nothing back";
    EXPECT_FALSE(store.IsOpen());
}

// Cases that expect silence leave said out; its empty default then demands that nothing is
// reported.
struct Case {
    const char* section;
    NotifySettings expected;
    // The lines for standard error, "FILE" standing for the configuration file's path.
    std::vector<std::string> said = {};
};

// Names the case by its section text in test listings.
void PrintTo(const Case& c, std::ostream* out)
{
    std::string text = c.section;
    for (char& ch : text) {
        ch = ch == '\n' ? ' ' : ch;
    }
    *out << text;
}

class NotifySettingsValues : public ::testing::TestWithParam<Case> {};

TEST_P(NotifySettingsValues, ReadAsPeopleWriteThem)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", std::string("[Settings]\nView=60\n") + GetParam().section);
    ConfigStore store;
    std::vector<std::string> said;
    EXPECT_EQ(ReadNotifySettings(store, dir.path(), &said), GetParam().expected);
    std::vector<std::string> expected = GetParam().said;
    for (std::string& line : expected) {
        // The path is known only once the directory exists, so it goes in here. Each expected line
        // must contain FILE: without it find returns npos and replace throws std::out_of_range.
        line.replace(line.find("FILE"), 4, dir / "lunvestra.ini");
    }
    EXPECT_EQ(said, expected);
}

// A std::string rather than a literal, because the cases join it to literals with +.
const std::string EnabledForms =
    "is not one of 1/0, true/false, yes/no, on/off; it is taken as 1 (on)";

// After is held to 1..100: 0 and -5 give 1, 101 gives 100, and numbers too large for 32 bits go to
// the end their sign points to instead of counting as malformed. $FFFFFFFF has eight digits and
// reads as -1, hence 1, while the nine digits of 0x1FFFFFFFF give 100. Empty entries take the
// default without a message, and the numbers 2 and -1 both turn Enabled on.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifySettingsValues,
    ::testing::Values(
        Case{"[Notify]\nEnabled=0\nAfter=3\n", {false, 3}},
        Case{"[notify]\nenabled=2\nAFTER=0x0A\n", {true, 10}},
        Case{"[Notify]\nEnabled=-1\nAfter=$64\n", {true, 100}},
        Case{"[Notify]\nEnabled=no\n", {false, 1}},
        Case{"[Notify]\nEnabled=No\nAfter=7\n", {false, 7}},
        Case{"[Notify]\nEnabled=OFF\n", {false, 1}}, Case{"[Notify]\nEnabled=False\n", {false, 1}},
        Case{"[Notify]\nEnabled=0x0\n", {false, 1}},
        Case{"[Notify]\nEnabled=\"off\"\n", {false, 1}}, Case{"[Notify]\nEnabled=yEs\n", {true, 1}},
        Case{"[Notify]\nEnabled=TRUE\n", {true, 1}}, Case{"[Notify]\nEnabled=on\n", {true, 1}},
        Case{"[Notify]\nEnabled=\nAfter=\n", {true, 1}}, Case{"[Notify]\nAfter=0\n", {true, 1}},
        Case{"[Notify]\nAfter=-5\n", {true, 1}}, Case{"[Notify]\nAfter=101\n", {true, 100}},
        Case{"[Notify]\nAfter=2147483648\n", {true, 100}},
        Case{"[Notify]\nAfter=999999999999\n", {true, 100}},
        Case{"[Notify]\nAfter=+99999999999999999999999\n", {true, 100}},
        Case{"[Notify]\nAfter=-999999999999\n", {true, 1}},
        Case{"[Notify]\nAfter=0x1FFFFFFFF\n", {true, 100}},
        Case{"[Notify]\nAfter=$FFFFFFFF\n", {true, 1}},  // the file's hex: -1
        Case{"[Other]\nEnabled=0\nAfter=7\n", {true, 1}},
        Case{"[Notify]\nEnabled=nope\n",
             {true, 1},
             {"FILE: [Notify] Enabled \"nope\" " + EnabledForms}},
        Case{"[Notify]\nEnabled=no way\nAfter=3 cycles\n",
             {true, 1},
             {"FILE: [Notify] Enabled \"no way\" " + EnabledForms,
              "FILE: [Notify] After \"3 cycles\" is not a whole number; it is taken as 1"}},
        Case{"[Notify]\nEnabled=0\nAfter=--5\n",
             {false, 1},
             {"FILE: [Notify] After \"--5\" is not a whole number; it is taken as 1"}},
        Case{"[Notify]\nAfter=1e3\n",
             {true, 1},
             {"FILE: [Notify] After \"1e3\" is not a whole number; it is taken as 1"}},
        Case{"[Notify]\nAfter=0xG\n",
             {true, 1},
             {"FILE: [Notify] After \"0xG\" is not a whole number; it is taken as 1"}},
        // A terminal gets the value's text, never its control characters.
        Case{"[Notify]\nEnabled=\x1b[31mred\n",
             {true, 1},
             {"FILE: [Notify] Enabled \"?[31mred\" " + EnabledForms}}));

}  // namespace
}  // namespace lunvestra
