/*
 * Checks how the [Notify] and [Sound] sections are read: the values people may write, the
 * fallbacks for missing or bad ones, and the lines reported about them. Both sections are tested
 * from tables whose rows hold a section text, the expected settings and the expected messages.
 * ExpectRead runs one row: it writes the text to a new file, calls the reader it was given and
 * compares both results. Reading must also leave the configuration file as it was, or absent.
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
    // The members are enabled, the cycles before a down is told and the cycles before a return is
    // told.
    EXPECT_EQ(ReadNotifySettings(store, dir.path()), (NotifySettings{true, 3, 1}));
    EXPECT_TRUE(dir.Names().empty()) << "a read creates no file";

    EnsureConfigFile(store, dir.path());
    const std::string before = test::ReadAll(dir / "lunvestra.ini");
    // The first-run file holds just [Settings] and the sets, with no [Notify] section, so the same
    // defaults apply.
    EXPECT_EQ(ReadNotifySettings(store, dir.path()), (NotifySettings{true, 3, 1}));
    EXPECT_EQ(test::ReadAll(dir / "lunvestra.ini"), before) << "a read writes nothing back";
    EXPECT_FALSE(store.IsOpen());
}

// A row that leaves out the messages expects an empty list, so it also asserts that the reader
// stays silent.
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
        // Section texts span several lines; turning newlines into blanks keeps a case on one line
        // of the listing.
        ch = ch == '\n' ? ' ' : ch;
    }
    *out << text;
}

// Writes the case's section into a file, reads it back with `read` and compares what it gives
// and what it says.
template <typename C, typename Reader>
void ExpectRead(const C& c, Reader read)
{
    TempDir dir;
    // The section under test follows a [Settings] section, so an empty text gives a file that
    // lacks the tested section altogether.
    WriteAll(dir / "lunvestra.ini", std::string("[Settings]\nView=60\n") + c.section);
    ConfigStore store;
    std::vector<std::string> said;
    EXPECT_EQ(read(store, dir.path(), &said), c.expected);
    std::vector<std::string> expected = c.said;
    for (std::string& line : expected) {
        // The path is known only once the TempDir exists, so it is filled in here. An expected
        // line must contain FILE: without it find returns npos and replace throws
        // std::out_of_range.
        line.replace(line.find("FILE"), 4, dir / "lunvestra.ini");
    }
    EXPECT_EQ(said, expected);
}

class NotifySettingsValues : public ::testing::TestWithParam<Case> {};

TEST_P(NotifySettingsValues, ReadAsPeopleWriteThem)
{
    // The reader goes in as a function pointer, which carries no default arguments, so ExpectRead
    // has to pass all three.
    ExpectRead(GetParam(), &ReadNotifySettings);
}

// Tail of the message for an unreadable Enabled, which falls back to on, not off.
const std::string EnabledForms =
    "is not one of 1/0, true/false, yes/no, on/off; it is taken as 1 (on)";

// Stops in mid-sentence because the fallback differs: a bad After is left out, while a bad
// AfterDown or AfterUp is taken as a stated number.
const std::string NotWhole = "is not a whole number; it is ";

// Thresholds are held to 1 to 100, however large the number: 0 and -5 give 1, while 101,
// 2147483648 and the 33-bit 0x1FFFFFFFF give 100. Hexadecimal of 32 bits is signed, so $FFFFFFFF
// is -1 and gives 1. A specific key beats After wherever it stands: AfterDown=7 with After=2 gives
// 7 and 2. A bad specific key falls back to a good After, so After=5 with AfterDown=0xG gives 5. A
// bad After counts as absent, and its message names the thresholds that result, 3 and 2 when
// AfterUp=2 is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifySettingsValues,
    ::testing::Values(
        Case{"[Notify]\nEnabled=0\nAfter=3\n", {false, 3, 3}},
        Case{"[notify]\nenabled=2\nAFTER=0x0A\n", {true, 10, 10}},
        Case{"[Notify]\nEnabled=-1\nAfter=$64\n", {true, 100, 100}},
        Case{"[Notify]\nEnabled=no\n", {false, 3, 1}},
        Case{"[Notify]\nEnabled=No\nAfter=7\n", {false, 7, 7}},
        Case{"[Notify]\nEnabled=OFF\n", {false, 3, 1}},
        Case{"[Notify]\nEnabled=False\n", {false, 3, 1}},
        Case{"[Notify]\nEnabled=0x0\n", {false, 3, 1}},
        Case{"[Notify]\nEnabled=\"off\"\n", {false, 3, 1}},
        Case{"[Notify]\nEnabled=yEs\n", {true, 3, 1}},
        Case{"[Notify]\nEnabled=TRUE\n", {true, 3, 1}},
        Case{"[Notify]\nEnabled=on\n", {true, 3, 1}},
        Case{"[Notify]\nEnabled=\nAfter=\n", {true, 3, 1}},
        Case{"[Notify]\nAfter=0\n", {true, 1, 1}}, Case{"[Notify]\nAfter=-5\n", {true, 1, 1}},
        Case{"[Notify]\nAfter=101\n", {true, 100, 100}},
        Case{"[Notify]\nAfter=2147483648\n", {true, 100, 100}},
        Case{"[Notify]\nAfter=999999999999\n", {true, 100, 100}},
        Case{"[Notify]\nAfter=+99999999999999999999999\n", {true, 100, 100}},
        Case{"[Notify]\nAfter=-999999999999\n", {true, 1, 1}},
        Case{"[Notify]\nAfter=0x1FFFFFFFF\n", {true, 100, 100}},
        Case{"[Notify]\nAfter=$FFFFFFFF\n", {true, 1, 1}},  // the file's hex: -1
        Case{"[Other]\nEnabled=0\nAfter=7\n", {true, 3, 1}},
        // The two thresholds: each defaults to After when that is written, else to 3 and 1.
        Case{"[Notify]\nAfterDown=5\n", {true, 5, 1}}, Case{"[Notify]\nAfterUp=4\n", {true, 3, 4}},
        Case{"[Notify]\nAfter=2\nAfterUp=6\n", {true, 2, 6}},
        Case{"[Notify]\nAfterDown=7\nAfter=2\n", {true, 7, 2}},
        Case{"[Notify]\nafterdown=0\nAFTERUP=1000\n", {true, 1, 100}},
        Case{"[Notify]\nAfterDown=\nAfterUp=\nAfter=4\n", {true, 4, 4}},
        Case{"[Notify]\nEnabled=nope\n",
             {true, 3, 1},
             {"FILE: [Notify] Enabled \"nope\" " + EnabledForms}},
        Case{"[Notify]\nEnabled=no way\nAfter=3 cycles\n",
             {true, 3, 1},
             {"FILE: [Notify] Enabled \"no way\" " + EnabledForms,
              "FILE: [Notify] After \"3 cycles\" " + NotWhole +
                  "left out, so a down is told after 3 cycles and a return after 1"}},
        Case{"[Notify]\nEnabled=0\nAfter=--5\nAfterUp=2\n",
             {false, 3, 2},
             {"FILE: [Notify] After \"--5\" " + NotWhole +
              "left out, so a down is told after 3 cycles and a return after 2"}},
        Case{"[Notify]\nAfter=1e3\n",
             {true, 3, 1},
             {"FILE: [Notify] After \"1e3\" " + NotWhole +
              "left out, so a down is told after 3 cycles and a return after 1"}},
        Case{"[Notify]\nAfter=5\nAfterDown=0xG\nAfterUp=two\n",
             {true, 5, 5},
             {"FILE: [Notify] AfterDown \"0xG\" " + NotWhole + "taken as 5",
              "FILE: [Notify] AfterUp \"two\" " + NotWhole + "taken as 5"}},
        Case{"[Notify]\nAfterDown=soon\n",
             {true, 3, 1},
             {"FILE: [Notify] AfterDown \"soon\" " + NotWhole + "taken as 3"}},
        // A terminal gets the value's text, never its control characters.
        Case{"[Notify]\nEnabled=\x1b[31mred\n",
             {true, 3, 1},
             {"FILE: [Notify] Enabled \"?[31mred\" " + EnabledForms}}));

// Uses the same member names as Case, which is what lets the ExpectRead template take either type.
struct SoundCase {
    const char* section;
    SoundSettings expected;
    std::vector<std::string> said = {};
};

void PrintTo(const SoundCase& c, std::ostream* out)
{
    // Only the section text is printed, so the expected settings of the temporary Case can stay
    // empty.
    PrintTo(Case{c.section, {}}, out);
}

class SoundSettingsValues : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundSettingsValues, ReadAsPeopleWriteThem)
{
    // Same procedure as for [Notify], with the other reader.
    ExpectRead(GetParam(), &ReadSoundSettings);
}

// The defaults: sound on, with one name for a down and one for a return.
const SoundSettings Theme{true, "network-connectivity-lost", "network-connectivity-established"};

// An absent key and an empty one differ: without Up the default name is used, while "Up=" gives an
// empty name and no message. An absolute path is taken as it stands, and so is a bare name with an
// extension. A relative path with a slash, a leading dot or a blank inside is refused, and the
// default name takes its place with one line per key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSettingsValues,
    ::testing::Values(
        SoundCase{"", Theme}, SoundCase{"[Sound]\n", Theme},
        SoundCase{"[Sound]\nEnabled=off\n",
                  {false, "network-connectivity-lost", "network-connectivity-established"}},
        SoundCase{"[sound]\ndown=bell\nUP=complete\n", {true, "bell", "complete"}},
        SoundCase{"[Sound]\nDown=/home/op/sounds/siren.oga\nUp=\n",
                  {true, "/home/op/sounds/siren.oga", ""}},
        SoundCase{"[Sound]\nDown=\nUp=\n", {true, "", ""}},
        SoundCase{"[Sound]\nDown=dialog-warning.oga\n",
                  {true, "dialog-warning.oga", "network-connectivity-established"}},
        // A name is looked up in the theme's directories: it may not climb out of them.
        SoundCase{"[Sound]\nDown=../../../etc/passwd\nUp=sounds/complete\n",
                  Theme,
                  {"FILE: [Sound] Down \"../../../etc/passwd\" is not a sound name or an absolute "
                   "path; it is taken as network-connectivity-lost",
                   "FILE: [Sound] Up \"sounds/complete\" is not a sound name or an absolute path; "
                   "it is taken as network-connectivity-established"}},
        SoundCase{"[Sound]\nEnabled=loud\nDown=.hidden\nUp=a b\n",
                  Theme,
                  {"FILE: [Sound] Enabled \"loud\" is not one of 1/0, true/false, yes/no, on/off; "
                   "it is taken as 1 (on)",
                   "FILE: [Sound] Down \".hidden\" is not a sound name or an absolute path; it is "
                   "taken as network-connectivity-lost",
                   "FILE: [Sound] Up \"a b\" is not a sound name or an absolute path; it is taken "
                   "as network-connectivity-established"}}));

}  // namespace
}  // namespace lunvestra
