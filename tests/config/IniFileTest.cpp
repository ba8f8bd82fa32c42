/*
 * Pins down how the ini functions read and edit configuration text held in a string. Set takes the
 * old text and returns the new one, so tests can chain writes and compare the outcome byte for
 * byte. Reads go through the helper Get, which asks both Find and an Index built from the same
 * text; a change to the parsing rules therefore has to reach both. Truncate is checked apart from
 * them, as a limit on byte length.
 */
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include <string>

namespace lunvestra {
namespace {

using ini::Find;
using ini::Set;

// The entry as a walk of the text finds it; the store's index of the text must agree.
std::string Get(const std::string& text, const char* section, const char* key)
{
    auto v = Find(text, section, key);
    const ini::Index index(text);
    EXPECT_EQ(index.Find(section, key), v)
        << "index and walk differ for [" << section << "] " << key;
    // An absent entry and an empty one stay distinct: the first becomes "<missing>", while "k="
    // gives an empty string.
    return v ? std::string(*v) : std::string("<missing>");
}

TEST(IniFileTest, ReadsEntriesOfTheirSection)
{
    const std::string text = "[Settings]\nView=60\nRefresh=10000\n[Set1]\nIp=1.2.3.4\n";
    EXPECT_EQ(Get(text, "Settings", "View"), "60");
    EXPECT_EQ(Get(text, "Settings", "Refresh"), "10000");
    EXPECT_EQ(Get(text, "Set1", "Ip"), "1.2.3.4");
    EXPECT_EQ(Get(text, "Set1", "View"), "<missing>");
    EXPECT_EQ(Get(text, "Set2", "Ip"), "<missing>");
    EXPECT_EQ(Get("", "Settings", "View"), "<missing>");
}

TEST(IniFileTest, NamesCompareWithoutCaseByAsciiRules)
{
    const std::string text = "[set2]\nIp=10.0.0.2\n[SET1]\nIP=10.0.0.1\n";
    EXPECT_EQ(Get(text, "Set2", "IP"), "10.0.0.2");
    EXPECT_EQ(Get(text, "SET2", "ip"), "10.0.0.2");
    EXPECT_EQ(Get(text, "Set1", "Ip"), "10.0.0.1");
    // Only ASCII letters fold: the Turkish dotless i and a Latin-1 letter do not.
    EXPECT_EQ(Get("[\xC3\x84]\nk=v\n", "\xC3\xA4", "k"), "<missing>");
    EXPECT_EQ(Get("[S]\nIp=v\n", "S", "\xC4\xB1p"), "<missing>");
}

TEST(IniFileTest, TrimsBlanksAroundNamesAndValues)
{
    // Blanks are trimmed from the names passed in as well as from the text; those inside a value
    // stay, as in "x y".
    const std::string text = "  [ Set1 ]  \n  Ip  =  1.2.3.4 \t\n\tCaption=\t x y \n";
    EXPECT_EQ(Get(text, "Set1", "Ip"), "1.2.3.4");
    EXPECT_EQ(Get(text, "Set1", "Caption"), "x y");
    EXPECT_EQ(Get(text, " set1 ", " ip "), "1.2.3.4");
}

TEST(IniFileTest, OnePairOfWrappingQuotesIsTakenOff)
{
    // Blanks outside the quotes are trimmed first, then one pair comes off, so the blanks inside "
    // padded " survive. Four quotes leave two, and a quote without a partner at the other end is
    // part of the value. The key ends at the first equals sign, which makes "a=b" a whole value.
    EXPECT_EQ(Get("[S]\nk=\"quoted\"\n", "S", "k"), "quoted");
    EXPECT_EQ(Get("[S]\nk= \" padded \" \n", "S", "k"), " padded ");
    EXPECT_EQ(Get("[S]\nk=\"\"\"\"\n", "S", "k"), "\"\"");
    EXPECT_EQ(Get("[S]\nk=\"half\n", "S", "k"), "\"half");
    EXPECT_EQ(Get("[S]\nk=a \"b\" c\n", "S", "k"), "a \"b\" c");
    EXPECT_EQ(Get("[S]\nk=a=b\n", "S", "k"), "a=b");
}

// Reads trim blanks, so values that carry blanks at their ends, or quotes around themselves,
// must be written so that they read back the same.
TEST(IniFileTest, EveryValueReadsBackAsWritten)
{
    struct Case {
        const char* value;
        const char* stored;
    };
    // Quotes are added where a plain read would lose something: at outer blanks, and around a
    // value already wrapped, whose own pair would otherwise be taken off. A lone quote is no pair
    // and is stored bare.
    const Case cases[] = {
        {"plain", "k=plain\n"},
        {"", "k=\n"},
        {" leading", "k=\" leading\"\n"},
        {"trailing\t", "k=\"trailing\t\"\n"},
        {"  ", "k=\"  \"\n"},
        {"\"wrapped\"", "k=\"\"wrapped\"\"\n"},
        {"\"", "k=\"\n"},
        {"in \"the\" middle", "k=in \"the\" middle\n"},
    };
    for (const Case& c : cases) {
        const std::string text = Set("", "S", "k", c.value);
        EXPECT_EQ(text, std::string("[S]\n") + c.stored) << c.value;
        EXPECT_EQ(Get(text, "S", "k"), c.value) << c.value;
        EXPECT_EQ(Set(text, "S", "k", c.value), text) << "rewriting the same value changes nothing";
    }
}

TEST(IniFileTest, CommentsAndStrayLinesAreNoEntries)
{
    // The first k stands before any section header, so it belongs to none and must not be returned
    // for S.
    const std::string text = "k=before\n[S]\n;k=comment\nno equals sign\nk=real\n";
    EXPECT_EQ(Get(text, "S", "k"), "real");
    EXPECT_EQ(Get(text, "S", ";k"), "<missing>");
}

TEST(IniFileTest, DuplicatesReadTheFirstAndWritesReplaceTheFirst)
{
    const std::string text = "[S]\nk=one\nK=two\n[s]\nk=three\nother=4\n";
    EXPECT_EQ(Get(text, "S", "k"), "one");
    // As in Windows, only the first section of a name is looked at.
    EXPECT_EQ(Get(text, "S", "other"), "<missing>");
    // K matches the first k. That line keeps its old spelling and the duplicates stay, yet a later
    // read gets the new value.
    EXPECT_EQ(Set(text, "S", "K", "new"), "[S]\nk=new\nK=two\n[s]\nk=three\nother=4\n");
}

TEST(IniFileTest, WriteReplacesInPlaceAndKeepsEveryOtherByte)
{
    const std::string text =
        "; Lunvestra configuration\r\n"
        "\r\n"
        "[Settings]\r\n"
        "View = 60   ; trailing\r\n"
        "Unknown=keep me\r\n"
        "\r\n"
        "  ; indented comment\r\n"
        "[Set1]\r\n"
        "Ip=0.0.0.0\r\n"
        "Caption=1:\r\n";
    const std::string expected =
        "; Lunvestra configuration\r\n"
        "\r\n"
        "[Settings]\r\n"
        "View = 30\r\n"
        "Unknown=keep me\r\n"
        "\r\n"
        "  ; indented comment\r\n"
        "[Set1]\r\n"
        "Ip=0.0.0.0\r\n"
        "Caption=1:\r\n";
    // The value runs to the end of the line, so "60   ; trailing" is replaced as one piece,
    // comment included. The spelling of View, the blanks around its equals sign and the CRLF stay.
    EXPECT_EQ(Set(text, "settings", "VIEW", "30"), expected);
}

TEST(IniFileTest, WriteOfADifferentlyCasedKeyLeavesOneEntry)
{
    const std::string text = "[Set2]\nIp=1.1.1.1\nCaption=2:\n";
    const std::string after = Set(text, "SET2", "IP", "2.2.2.2");
    EXPECT_EQ(after, "[Set2]\nIp=2.2.2.2\nCaption=2:\n");
    EXPECT_EQ(Get(after, "Set2", "Ip"), "2.2.2.2");
    EXPECT_EQ(Get(after, "Set2", "IP"), "2.2.2.2");
}

TEST(IniFileTest, NewKeyGoesAfterTheLastEntryOfItsSection)
{
    // The blank line and the comment above [B] stay with B, so z lands directly below x. Section A
    // in the second call has no entries, and the key follows its header.
    const std::string text = "[A]\nx=1\n\n; about B\n[B]\ny=2\n";
    EXPECT_EQ(Set(text, "a", "z", "3"), "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n");
    EXPECT_EQ(Set("[A]\n\n[B]\n", "A", "z", "3"), "[A]\nz=3\n\n[B]\n");
}

TEST(IniFileTest, NewSectionGoesAtTheEnd)
{
    EXPECT_EQ(Set("", "Settings", "View", "60"), "[Settings]\nView=60\n");
    EXPECT_EQ(Set("[A]\nx=1\n", "B", "y", "2"), "[A]\nx=1\n[B]\ny=2\n");
    // A last line without its line ending gets one; CRLF files get CRLF lines.
    EXPECT_EQ(Set("[A]\r\nx=1", "B", "y", "2"), "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    EXPECT_EQ(Set("[A]\r\nx=1", "A", "y", "2"), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST(IniFileTest, ByteOrderMarkIsKept)
{
    // The three mark bytes stand before '[', so a parser that did not skip them would miss the
    // first section.
    const std::string text = "\xEF\xBB\xBF[S]\nk=1\n";
    EXPECT_EQ(Get(text, "S", "k"), "1");
    EXPECT_EQ(Set(text, "S", "k", "2"), "\xEF\xBB\xBF[S]\nk=2\n");
}

TEST(IniFileTest, LineBreaksCannotInjectEntries)
{
    std::string text = Set("", "Set1", "Caption", "x\n[Settings]\nView=30");
    EXPECT_EQ(text, "[Set1]\nCaption=x [Settings] View=30\n");
    EXPECT_EQ(Get(text, "Settings", "View"), "<missing>");
    EXPECT_EQ(Get(text, "Set1", "Caption"), "x [Settings] View=30");

    // Each break character becomes one blank, so "\r\n" in the section name leaves two. Lookups
    // treat the names they are given the same way, which is why the raw name below still finds the
    // entry.
    text = Set(text, "Set1\r\n[Evil", "Ip\nView", "1\r2");
    EXPECT_EQ(text, "[Set1]\nCaption=x [Settings] View=30\n[Set1  [Evil]\nIp View=1 2\n");
    EXPECT_EQ(Get(text, "Set1\r\n[Evil", "Ip\nView"), "1 2");
}

TEST(IniFileTest, WhatIsWrittenReadsBack)
{
    std::string text;
    // The values all go through one entry, so each write also has to replace what the previous one
    // left, including the doubled quotes stored for "q".
    for (const char* v : {"0.0.0.0", "host.example", "", "-1", "a=b", "\"q\"", "caf\xC3\xA9"}) {
        text = Set(text, "Set7", "Caption", v);
        EXPECT_EQ(Get(text, "Set7", "Caption"), v);
    }
}

TEST(IniFileTest, TruncatesAt2047BytesWithoutSplittingUtf8)
{
    std::string ascii(3000, 'a');
    EXPECT_EQ(ini::Truncate(ascii).size(), 2047u);
    EXPECT_EQ(ini::Truncate("short"), "short");

    // 2046 ASCII bytes then a two-byte sequence: byte 2047 would split it.
    std::string two = std::string(2046, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(ini::Truncate(two), std::string(2046, 'a'));
    // A four-byte sequence starting at 2045: 2045..2048 - cut before it.
    std::string four = std::string(2045, 'a') + "\xF0\x9F\x98\x80" + "zz";
    EXPECT_EQ(ini::Truncate(four), std::string(2045, 'a'));
    // A two-byte sequence ending exactly at 2047 stays whole.
    std::string fits = std::string(2045, 'a') + "\xC3\xA9" + "zz";
    EXPECT_EQ(ini::Truncate(fits), std::string(2045, 'a') + "\xC3\xA9");
    // Three-byte characters throughout: 682 whole ones (2046 bytes).
    std::string euro;
    for (int i = 0; i < 1000; ++i) {
        euro += "\xE2\x82\xAC";
    }
    // One more character would end at byte 2049, past the limit, so the result stays a byte short
    // of 2047.
    EXPECT_EQ(ini::Truncate(euro), euro.substr(0, 2046));
}

}  // namespace
}  // namespace lunvestra
