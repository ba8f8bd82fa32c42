/*
 * Checks the mapping between the text fields of the preferences dialog and the entries of
 * lunvestra.ini. SecondsToMs and MsToSeconds convert between the seconds shown and the
 * milliseconds stored. PreferencesMapping::Show takes the fields of the set being left, returns
 * those of the set asked for and keeps edits in memory; Save takes the fields of the set now shown
 * and writes what is pending. Save is given no set number, so the tests call Show first. They pass
 * {} to Show when there are no edited fields to hand over.
 */
#include "config/PreferencesFields.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/StoreScope.h"
#include "platform/IoError.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;
using test::WriteAll;

// When error is set, ms is not looked at; those rows carry 0 as a filler.
struct SecondsCase {
    const char* text;
    int32_t ms;
    const char* error;  // nullptr when the text converts
};

// The quotes make leading and trailing blanks visible, which some rows differ by.
void PrintTo(const SecondsCase& c, std::ostream* out)
{
    *out << "'" << c.text << "'";
}

class SecondsToMilliseconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsToMilliseconds, FollowTheIntegerRuleTakeDecimalsAndNeverWrap)
{
    const SecondsCase& c = GetParam();
    if (!c.error) {
        EXPECT_EQ(SecondsToMs(c.text), c.ms) << c.text;
        return;
    }
    try {
        SecondsToMs(c.text);
        // Reached only if nothing was thrown. It records a failure without throwing, so the
        // handler below does not swallow it.
        ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

// Halves round away from zero: 0.0005 is 0.5 ms and gives 1, 0.0004999 gives 0, and -1.2345 gives
// -1235. The range is checked after rounding, so 2147483.6475 becomes 2147483648 and is refused,
// one above the largest 32-bit value. Two messages exist for large whole numbers: 2147483647 is a
// valid integer whose milliseconds overflow, while 2147483648 is not a valid integer to begin
// with. Hexadecimal takes no decimals, and blanks may lead but not follow. The cases are named by
// index because GoogleTest names cannot hold the dots, signs and blanks of the texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsToMilliseconds,
    ::testing::Values(SecondsCase{"10", 10000, nullptr}, SecondsCase{"0", 0, nullptr},
                      SecondsCase{"-2", -2000, nullptr}, SecondsCase{"$A", 10000, nullptr},
                      SecondsCase{"0x10", 16000, nullptr}, SecondsCase{"  7", 7000, nullptr},
                      SecondsCase{"2147483", 2147483000, nullptr},
                      SecondsCase{"-2147483", -2147483000, nullptr},
                      SecondsCase{"2147484", 0, "'2147484' seconds is out of range"},
                      SecondsCase{"-2147484", 0, "'-2147484' seconds is out of range"},
                      SecondsCase{"2147483647", 0, "'2147483647' seconds is out of range"},
                      SecondsCase{"", 0, "'' is not a valid integer value"},
                      SecondsCase{"1.5", 1500, nullptr}, SecondsCase{"0.5", 500, nullptr},
                      SecondsCase{".25", 250, nullptr}, SecondsCase{"3.", 3000, nullptr},
                      SecondsCase{"-0.001", -1, nullptr}, SecondsCase{" +2.125", 2125, nullptr},
                      SecondsCase{"0.0005", 1, nullptr}, SecondsCase{"0.0004999", 0, nullptr},
                      SecondsCase{"-1.2345", -1235, nullptr},
                      SecondsCase{"2147483.647", 2147483647, nullptr},
                      SecondsCase{"-2147483.648", -2147483647 - 1, nullptr},
                      SecondsCase{"2147483.6475", 0, "'2147483.6475' seconds is out of range"},
                      SecondsCase{"2147483.648", 0, "'2147483.648' seconds is out of range"},
                      SecondsCase{"99999999999999999999.5", 0,
                                  "'99999999999999999999.5' seconds is out of range"},
                      SecondsCase{".", 0, "'.' is not a valid integer value"},
                      SecondsCase{"1.5 ", 0, "'1.5 ' is not a valid integer value"},
                      SecondsCase{"1.2.3", 0, "'1.2.3' is not a valid integer value"},
                      SecondsCase{"1,5", 0, "'1,5' is not a valid integer value"},
                      SecondsCase{"$A.5", 0, "'$A.5' is not a valid integer value"},
                      SecondsCase{"1e3", 0, "'1e3' is not a valid integer value"},
                      SecondsCase{"7 ", 0, "'7 ' is not a valid integer value"},
                      SecondsCase{"2147483648", 0, "'2147483648' is not a valid integer value"},
                      SecondsCase{"ten", 0, "'ten' is not a valid integer value"}),
    [](const auto& testInfo) { return "Case" + std::to_string(testInfo.index); });

// Whole seconds as before; anything else as the decimal seconds it is, which read back the same.
TEST(MillisecondsToSeconds, ShowWholeSecondsAsIntegersAndTheRestAsDecimals)
{
    // Decimals carry no trailing zeros: 1250 shows as 1.25, but 1005 needs all three places. The
    // smallest value is written as a subtraction because the literal 2147483648 does not fit a
    // 32-bit int.
    const std::pair<int32_t, const char*> cases[] = {
        {3000, "3"},
        {0, "0"},
        {-2000, "-2"},
        {500, "0.5"},
        {1500, "1.5"},
        {1250, "1.25"},
        {1005, "1.005"},
        {999, "0.999"},
        {-1, "-0.001"},
        {-1500, "-1.5"},
        {2147483647, "2147483.647"},
        {-2147483647 - 1, "-2147483.648"},
        {2147483000, "2147483"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(MsToSeconds(ms), text) << ms;
        // The round trip matters at both ends of the range too: the text shown for the smallest
        // and the largest value must not be refused as out of range.
        EXPECT_EQ(SecondsToMs(text), ms) << text;
    }
}

// The name is used as the GoogleTest case name, so it may hold only letters, digits and
// underscores.
struct ReadCase {
    const char* name;
    const char* file;
    PreferencesFields fields;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadingTheFields : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingTheFields, ShowSetThreeAsTheDialogDoes)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", GetParam().file);
    ConfigStore store;
    PreferencesMapping mapping;
    // Set 3 is shown first, so {} stands for no earlier fields; the checks below make sure that it
    // is not mistaken for an edit.
    EXPECT_EQ(mapping.Show(store, dir.path(), 3, {}), GetParam().fields);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(mapping.Pending());
}

// The fields run view60, view30, refresh, address, caption, time-out, logging, enabled. A View
// other than 60, or none, selects view30. An absent TimeOut shows 3, from 3000 ms, but an
// unreadable one such as "x" shows 0; an absent Refresh shows 0 as well. Hexadecimal is read as
// milliseconds: 0x2710 is 10000 and shows 10, $1F4 is 500 and shows 0.5. In the last case the
// single bytes E4 and F6 are shown as the UTF-8 pairs C3 A4 and C3 B6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTheFields,
    ::testing::Values(
        ReadCase{"view60",
                 "[Settings]\nView=60\nRefresh=10000\n[Set3]\nIP=127.0.0.3\nCaption=three\n"
                 "TimeOut=3000\nLogging=1\nSet=1\n",
                 {true, false, "10", "127.0.0.3", "three", "3", true, true}},
        ReadCase{"decimalSeconds",
                 "[Settings]\nView=30\nRefresh=1500\n[Set3]\nTimeOut=999\n",
                 {false, true, "1.5", "", "", "0.999", false, false}},
        ReadCase{"negativeDecimalSeconds",
                 "[Settings]\nRefresh=-1500\n[Set3]\nTimeOut=-2999\n",
                 {false, true, "-1.5", "", "", "-2.999", false, false}},
        ReadCase{"hexadecimalMilliseconds",
                 "[Settings]\nRefresh=0x2710\n[Set3]\nTimeOut=$1F4\n",
                 {false, true, "10", "", "", "0.5", false, false}},
        ReadCase{"otherViewIs30",
                 "[Settings]\nView=45\n[Set3]\nLogging=0\nSet=0\n",
                 {false, true, "0", "", "", "3", false, false}},
        ReadCase{"missingFile", "", {false, true, "0", "", "", "3", false, false}},
        ReadCase{"windows1252",
                 "[Set3]\nCaption=Ger\xE4t\nIP=h\xF6st\nTimeOut=x\n",
                 {false, true, "0", "h\xC3\xB6st", "Ger\xC3\xA4t", "0", false, false}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Every entry of the file, in order, as "section/key=value" lines.
std::vector<std::string> Entries(const TempDir& dir)
{
    std::vector<std::string> lines;
    std::string section;
    std::string text = test::ReadAll(dir / "lunvestra.ini");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        // Takes off a carriage return, so files with either kind of line end give the same list.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 1 && line.front() == '[') {
            // Drops both brackets: "[Set9]" has 6 characters, so 4 are taken from index 1, giving
            // "Set9".
            section = line.substr(1, line.size() - 2);
        } else if (!line.empty()) {
            lines.push_back(section + "/" + line);
        }
        // Steps over the newline. After a last line without one, start ends up past the size and
        // the loop stops.
        start = end + 1;
    }
    return lines;
}

// Differs from the defaults of a missing file in its texts and in logging, and is valid
// throughout, so the tests below can spoil one field at a time.
const PreferencesFields kEdited{false, true, "5", "127.0.0.9", "nine", "2", true, false};

TEST(WritingTheFields, WritesEveryFieldInTheDialogsOrder)
{
    TempDir dir;
    ConfigStore store;
    PreferencesMapping mapping;
    // Makes set 9 the shown set, which decides the section that Save writes to.
    mapping.Show(store, dir.path(), 9, {});
    mapping.Save(store, dir.path(), kEdited);
    // The seconds 5 and 2 arrive as 5000 and 2000 ms. The two view flags become the single entry
    // View=30.
    EXPECT_EQ(Entries(dir),
              (std::vector<std::string>{"Settings/View=30", "Settings/Refresh=5000",
                                        "Set9/IP=127.0.0.9", "Set9/Caption=nine",
                                        "Set9/TimeOut=2000", "Set9/Logging=1", "Set9/Set=0"}))
        << "booleans as the file writes them";
    EXPECT_FALSE(store.IsOpen());
}

TEST(WritingTheFields, ABadNumberStopsAtItsFieldAndKeepsTheWritesBefore)
{
    // The entries are those expected on disk after the failure, which pins down the field at which
    // Save stopped.
    struct Case {
        PreferencesFields fields;
        const char* error;
        std::vector<std::string> entries;
    };
    PreferencesFields badRefresh = kEdited;
    badRefresh.refreshSeconds = "x";
    PreferencesFields emptyTimeOut = kEdited;
    emptyTimeOut.timeOutSeconds = "";
    PreferencesFields hugeTimeOut = kEdited;
    // 3000000 seconds are 3000000000 ms, above the 32-bit limit of 2147483647.
    hugeTimeOut.timeOutSeconds = "3000000";
    // The longer the entry list, the later the bad field: Refresh comes right after View, TimeOut
    // only after the address and caption of the set.
    const Case cases[] = {
        {badRefresh, "'x' is not a valid integer value", {"Settings/View=30"}},
        {emptyTimeOut,
         "'' is not a valid integer value",
         {"Settings/View=30", "Settings/Refresh=5000", "Set9/IP=127.0.0.9", "Set9/Caption=nine"}},
        {hugeTimeOut,
         "'3000000' seconds is out of range",
         {"Settings/View=30", "Settings/Refresh=5000", "Set9/IP=127.0.0.9", "Set9/Caption=nine"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ConfigStore store;
        PreferencesMapping mapping;
        mapping.Show(store, dir.path(), 9, {});
        // No set has the number -1, so the 9 checked below must have been stored by Save.
        int failedSet = -1;
        try {
            mapping.Save(store, dir.path(), c.fields, &failedSet);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(failedSet, 9);
        EXPECT_TRUE(mapping.Pending()) << "the edits wait for the next Save";
        // Save does not roll back: what was written before the bad field stays in the file.
        EXPECT_EQ(Entries(dir), c.entries) << c.error;
        EXPECT_FALSE(store.IsOpen());
    }
}

TEST(WritingTheFields, WhatNobodyEditedKeepsItsBytes)
{
    TempDir dir;
    // The accented letters are single Windows-1252 bytes, which are not valid UTF-8 here.
    WriteAll(dir / "lunvestra.ini", "[Set3]\nIP=h\xF6st\nCaption=Ger\xE4t\nTimeOut=1000\n");
    ConfigStore store;
    PreferencesMapping mapping;
    PreferencesFields fields = mapping.Show(store, dir.path(), 3, {});
    fields.caption = "Ger\xC3\xA4t 2";  // edited: written as the UTF-8 shown
    mapping.Save(store, dir.path(), fields);
    {
        // The inner block ends this scope before the same store goes back to the mapping below.
        StoreScope scope(store, dir / "lunvestra.ini");
        // The address was shown as UTF-8 but not edited, so the original byte F6 must come back,
        // not the shown pair C3 B6.
        EXPECT_EQ(store.ReadString("Set3", "IP", ""), "h\xF6st");
        EXPECT_EQ(store.ReadString("Set3", "Caption", ""), "Ger\xC3\xA4t 2");
    }

    // The bytes read belong to set 3: set 4 given the same texts gets them as shown.
    mapping.Discard();
    fields = mapping.Show(store, dir.path(), 3, {});
    // Set 4 becomes the shown set while fields still holds the texts of set 3. The Save below
    // therefore stores those texts as an edit of set 4.
    mapping.Show(store, dir.path(), 4, fields);
    mapping.Save(store, dir.path(), fields);
    StoreScope scope(store, dir / "lunvestra.ini");
    // Set 4 never held the byte F6, so the text is stored as the UTF-8 it was given in.
    EXPECT_EQ(store.ReadString("Set4", "IP", ""), "h\xC3\xB6st");
}

// What was not edited keeps its milliseconds, whatever they show as; what was edited is
// stored to the millisecond.
TEST(WritingTheFields, UntouchedNumbersKeepTheirMillisecondsAndEditedOnesAreStoredExactly)
{
    struct Case {
        // One stored text serves both keys. Refresh is never typed in this test, so it shows that
        // editing one number leaves the other alone.
        const char* stored;        // "Refresh" and "TimeOut" of set 1
        const char* typedTimeOut;  // nullptr: left as shown
        const char* refresh;
        const char* timeOut;
    };
    // Untouched values keep their amount but not their spelling: 0x1F4 comes back as 500. Typing
    // the same 1.5 that was shown changes nothing, 0.75 gives 750, and 1.0005 is 1000.5 ms, which
    // rounds to 1001.
    const Case cases[] = {
        {"500", nullptr, "500", "500"},     {"1500", nullptr, "1500", "1500"},
        {"999", nullptr, "999", "999"},     {"0x1F4", nullptr, "500", "500"},
        {"3000", nullptr, "3000", "3000"},  {"1500", "1.5", "1500", "1500"},
        {"1500", "0.75", "1500", "750"},    {"1500", "2", "1500", "2000"},
        {"1500", "1.0005", "1500", "1001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + (c.typedTimeOut ? c.typedTimeOut : "-"));
        TempDir dir;
        WriteAll(dir / "lunvestra.ini", std::string("[Settings]\nView=60\nRefresh=") + c.stored +
                                            "\n[Set1]\nTimeOut=" + c.stored + "\n");
        ConfigStore store;
        PreferencesMapping mapping;
        PreferencesFields fields = mapping.Show(store, dir.path(), 1, {});
        if (c.typedTimeOut) {
            // Rows with nullptr skip this, so Save gets back exactly what Show returned.
            fields.timeOutSeconds = c.typedTimeOut;
        }
        mapping.Save(store, dir.path(), fields);
        StoreScope scope(store, dir / "lunvestra.ini");
        EXPECT_EQ(store.ReadString("Settings", "Refresh", ""), c.refresh);
        EXPECT_EQ(store.ReadString("Set1", "TimeOut", ""), c.timeOut);
    }
}

// Sets 1 and 3 edited one after the other, then Save on set 2: every set with pending edits and
// the shown one are written, in set order, each whole, as a Save of that set alone writes it.
TEST(PendingEdits, MovingKeepsThemAndSaveWritesEverySetInOrder)
{
    TempDir dir;
    ConfigStore store;
    PreferencesMapping mapping;
    PreferencesFields one = mapping.Show(store, dir.path(), 1, {});
    one.caption = "one";
    one.refreshSeconds = "7";
    // Passing the fields of set 1 is what hands its edits to the mapping; without them the caption
    // "one" would be lost on the move.
    PreferencesFields three = mapping.Show(store, dir.path(), 3, one);
    // Refresh belongs to [Settings], not to a set, so an edit made while set 1 was shown appears
    // in set 3.
    EXPECT_EQ(three.refreshSeconds, "7") << "the global fields stay as edited";
    EXPECT_TRUE(mapping.Pending());
    three.address = "127.0.0.3";
    three.enabled = true;
    PreferencesFields two = mapping.Show(store, dir.path(), 2, three);
    // Goes back to set 1 while its caption exists only in memory, so the text must come from the
    // pending edits.
    const PreferencesFields back = mapping.Show(store, dir.path(), 1, two);
    EXPECT_EQ(back.caption, "one");
    two = mapping.Show(store, dir.path(), 2, back);
    EXPECT_EQ(test::ListDir(dir.path()), "") << "nothing is written before Save";

    mapping.Save(store, dir.path(), two);
    EXPECT_FALSE(mapping.Pending());
    // Sets were visited as 1, 3, 2, 1, 2 but are written as 1, 2, 3. Set 2 has no edits and is
    // written because it is the one shown. The [Settings] entries appear once, not per set, and
    // View=30 is the default for a missing file.
    EXPECT_EQ(Entries(dir),
              (std::vector<std::string>{
                  "Settings/View=30", "Settings/Refresh=7000", "Set1/IP=", "Set1/Caption=one",
                  "Set1/TimeOut=3000", "Set1/Logging=0", "Set1/Set=0", "Set2/IP=", "Set2/Caption=",
                  "Set2/TimeOut=3000", "Set2/Logging=0", "Set2/Set=0", "Set3/IP=127.0.0.3",
                  "Set3/Caption=", "Set3/TimeOut=3000", "Set3/Logging=0", "Set3/Set=1"}));
}

// A bad field in set 3 while set 5 is shown: set 1 is saved, set 3 stops at that field as its
// own Save would, set 5 waits; every edit not saved stays pending.
TEST(PendingEdits, ABadFieldStopsTheSaveAtItsSetAndKeepsWhatWasNotSaved)
{
    TempDir dir;
    ConfigStore store;
    PreferencesMapping mapping;
    PreferencesFields fields = mapping.Show(store, dir.path(), 1, {});
    fields.caption = "one";
    fields = mapping.Show(store, dir.path(), 3, fields);
    fields.caption = "three";
    // Not a number. Moving on to set 5 must still work, because the text is converted at Save and
    // not when it is handed over.
    fields.timeOutSeconds = "soon";
    fields = mapping.Show(store, dir.path(), 5, fields);
    fields.caption = "five";
    int failedSet = 0;
    try {
        mapping.Save(store, dir.path(), fields, &failedSet);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'soon' is not a valid integer value");
    }
    EXPECT_EQ(failedSet, 3);
    // Set 3 ends at its caption, since its time-out is the bad field. Nothing of set 5 is there,
    // although it was the set shown.
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{
                                "Settings/View=30", "Settings/Refresh=0",
                                "Set1/IP=", "Set1/Caption=one", "Set1/TimeOut=3000",
                                "Set1/Logging=0", "Set1/Set=0", "Set3/IP=", "Set3/Caption=three"}));
    EXPECT_TRUE(mapping.Pending());
    // The bad text itself is kept, so the user can go back to set 3 and correct it rather than
    // type the edits again.
    PreferencesFields three = mapping.Show(store, dir.path(), 3, fields);
    EXPECT_EQ(three.timeOutSeconds, "soon");
    // Set 5 was never reached by the failed Save; its caption must survive the move to set 3 and
    // back.
    const PreferencesFields five = mapping.Show(store, dir.path(), 5, three);
    EXPECT_EQ(five.caption, "five");

    // Mended, the next Save writes sets 3 and 5 (set 1 is saved already).
    three = mapping.Show(store, dir.path(), 3, five);
    three.timeOutSeconds = "4";
    // Set 3 is shown this time, yet set 5 must be written too, as one of the pending sets.
    mapping.Save(store, dir.path(), three);
    EXPECT_FALSE(mapping.Pending());
    StoreScope scope(store, dir / "lunvestra.ini");
    EXPECT_EQ(store.ReadString("Set3", "TimeOut", ""), "4000");
    EXPECT_EQ(store.ReadString("Set5", "Caption", ""), "five");
}

TEST(PendingEdits, ARevertedEditIsNoneAndDiscardForgetsThemAll)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", "[Settings]\nView=60\n[Set1]\nCaption=One\n");
    ConfigStore store;
    PreferencesMapping mapping;
    PreferencesFields fields = mapping.Show(store, dir.path(), 1, {});
    fields.caption = "Uno";
    // Edit hands over the fields of the shown set without moving to another.
    mapping.Edit(fields);
    EXPECT_TRUE(mapping.Pending());
    fields.caption = "One";
    mapping.Edit(fields);
    // Pending compares with the values read, not with whether something was ever typed: "One" is
    // what the file holds, so the earlier edit no longer counts.
    EXPECT_FALSE(mapping.Pending());

    fields.caption = "Uno";
    // The two view flags are separate fields, so both are switched to keep exactly one of them
    // set.
    fields.view60 = false;
    fields.view30 = true;
    // Moving to set 2 leaves one edit of a set and one of the global view pending, so that Discard
    // has both kinds to forget.
    mapping.Show(store, dir.path(), 2, fields);
    EXPECT_TRUE(mapping.Pending());
    mapping.Discard();
    EXPECT_FALSE(mapping.Pending());
    // With the edits gone, the caption and the view must come from the file again.
    fields = mapping.Show(store, dir.path(), 1, {});
    EXPECT_EQ(fields.caption, "One");
    EXPECT_TRUE(fields.view60);
    // Nothing in this test calls Save, so the file must still match the text written at the start.
    EXPECT_EQ(test::ReadAll(dir / "lunvestra.ini"), "[Settings]\nView=60\n[Set1]\nCaption=One\n");
}

}  // namespace
}  // namespace lunvestra
