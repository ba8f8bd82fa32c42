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

struct SecondsCase {
    const char* text;
    int32_t ms;
    const char* error;  // nullptr when the text converts
};

void PrintTo(const SecondsCase& c, std::ostream* out)
{
    *out << "'" << c.text << "'";
}

class SecondsToMilliseconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsToMilliseconds, FollowTheIntegerRuleAndNeverWrap)
{
    const SecondsCase& c = GetParam();
    if (!c.error) {
        EXPECT_EQ(SecondsToMs(c.text), c.ms) << c.text;
        return;
    }
    try {
        SecondsToMs(c.text);
        ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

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
                      SecondsCase{"1.5", 0, "'1.5' is not a valid integer value"},
                      SecondsCase{"7 ", 0, "'7 ' is not a valid integer value"},
                      SecondsCase{"2147483648", 0, "'2147483648' is not a valid integer value"},
                      SecondsCase{"ten", 0, "'ten' is not a valid integer value"}),
    [](const auto& testInfo) { return "Case" + std::to_string(testInfo.index); });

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
    EXPECT_EQ(mapping.Read(store, dir.path(), 3), GetParam().fields);
    EXPECT_FALSE(store.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTheFields,
    ::testing::Values(
        ReadCase{"view60",
                 "[Settings]\nView=60\nRefresh=10000\n[Set3]\nIP=127.0.0.3\nCaption=three\n"
                 "TimeOut=3000\nLogging=1\nSet=1\n",
                 {true, false, "10", "127.0.0.3", "three", "3", true, true}},
        ReadCase{"secondsTowardZero",
                 "[Settings]\nView=30\nRefresh=1500\n[Set3]\nTimeOut=999\n",
                 {false, true, "1", "", "", "0", false, false}},
        ReadCase{"negativeTowardZero",
                 "[Settings]\nRefresh=-1500\n[Set3]\nTimeOut=-2999\n",
                 {false, true, "-1", "", "", "-2", false, false}},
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
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 1 && line.front() == '[') {
            section = line.substr(1, line.size() - 2);
        } else if (!line.empty()) {
            lines.push_back(section + "/" + line);
        }
        start = end + 1;
    }
    return lines;
}

const PreferencesFields kEdited{false, true, "5", "127.0.0.9", "nine", "2", true, false};

TEST(WritingTheFields, WritesEveryFieldInTheDialogsOrder)
{
    TempDir dir;
    ConfigStore store;
    PreferencesMapping mapping;
    mapping.Write(store, dir.path(), 9, kEdited);
    EXPECT_EQ(Entries(dir),
              (std::vector<std::string>{"Settings/View=30", "Settings/Refresh=5000",
                                        "Set9/IP=127.0.0.9", "Set9/Caption=nine",
                                        "Set9/TimeOut=2000", "Set9/Logging=1", "Set9/Set=0"}))
        << "booleans as the file writes them";
    EXPECT_FALSE(store.IsOpen());
}

TEST(WritingTheFields, ABadNumberStopsAtItsFieldAndKeepsTheWritesBefore)
{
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
    hugeTimeOut.timeOutSeconds = "3000000";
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
        try {
            mapping.Write(store, dir.path(), 9, c.fields);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(Entries(dir), c.entries) << c.error;
        EXPECT_FALSE(store.IsOpen());
    }
}

TEST(WritingTheFields, WhatNobodyEditedKeepsItsBytes)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", "[Set3]\nIP=h\xF6st\nCaption=Ger\xE4t\nTimeOut=1000\n");
    ConfigStore store;
    PreferencesMapping mapping;
    PreferencesFields fields = mapping.Read(store, dir.path(), 3);
    fields.caption = "Ger\xC3\xA4t 2";  // edited: written as the UTF-8 shown
    mapping.Write(store, dir.path(), 3, fields);
    {
        StoreScope scope(store, dir / "lunvestra.ini");
        EXPECT_EQ(store.ReadString("Set3", "IP", ""), "h\xF6st");
        EXPECT_EQ(store.ReadString("Set3", "Caption", ""), "Ger\xC3\xA4t 2");
    }

    // The bytes read belong to set 3: set 4 with the same texts gets them as shown.
    mapping.Read(store, dir.path(), 3);
    fields = mapping.Read(store, dir.path(), 3);
    mapping.Write(store, dir.path(), 4, fields);
    StoreScope scope(store, dir / "lunvestra.ini");
    EXPECT_EQ(store.ReadString("Set4", "IP", ""), "h\xC3\xB6st");
}

}  // namespace
}  // namespace lunvestra
