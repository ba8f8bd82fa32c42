#include "config/IniValue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lunvestra {
namespace {

struct IntCase {
    const char* text;
    std::optional<int32_t> expected;  // nullopt: not an integer, the default is taken
};

// The documented examples of the value encodings and the edges of the rule.
const IntCase kIntCases[] = {
    {"10000", 10000},
    {"0x2710", 10000},
    {"0X2710", 10000},
    {"$2710", 10000},
    {"x2710", 10000},
    {"X2710", 10000},
    {"0xabcDEF", 0xABCDEF},
    {"2710 ms", std::nullopt},  // a unit after the number
    {"10000ms", std::nullopt},
    {"0x2710 ms", std::nullopt},
    {"10 000", std::nullopt},  // a blank between the digits
    {"0x27 10", std::nullopt},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},  // beyond the signed 32-bit range
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$FFFFFFFF", -1},  // eight F digits: the two's-complement pattern
    {"0xffffffff", -1},
    {"0x80000000", INT32_MIN},
    {"0x7FFFFFFF", 2147483647},
    {"0x100000000", std::nullopt},  // more than 32 bits
    {"0x00000000FF", 255},          // leading zeros do not count against the width
    {"-1", -1},
    {"+7", 7},
    {"2", 2},
    {"0", 0},
    {"1", 1},
    {"-0", 0},
    {"007", 7},
    {"   42", 42},  // leading blanks
    {"\t42", 42},
    {"  -3000", -3000},
    {"42 ", std::nullopt},  // nothing may follow the digits
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"x", std::nullopt},
    {"- 1", std::nullopt},
    {"+-1", std::nullopt},
    {"-0x10", std::nullopt},  // a sign with a hexadecimal prefix is not of the form
    {"$-10", std::nullopt},
    {"0xG1", std::nullopt},
    {"1e3", std::nullopt},
    {"3.5", std::nullopt},
    {"abc", std::nullopt},
    {"true", std::nullopt},
    {"0.0.0.0", std::nullopt},
    {"\xEF\xBC\x91", std::nullopt},  // a full-width digit is no digit
};

TEST(IniValueTest, IntegerRuleTable)
{
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(ParseIniInteger(c.text), c.expected);
        EXPECT_EQ(IniIntegerOr(c.text, 12345), c.expected ? *c.expected : 12345);
    }
}

TEST(IniValueTest, TheDefaultIsTheCallersOwn)
{
    EXPECT_EQ(IniIntegerOr("garbage", 0), 0);
    EXPECT_EQ(IniIntegerOr("garbage", -7), -7);
    EXPECT_EQ(IniIntegerOr("", 3000), 3000);
}

struct BoolCase {
    const char* text;
    bool withDefaultFalse;
    bool withDefaultTrue;
};

const BoolCase kBoolCases[] = {
    {"1", true, true},    {"0", false, false},   {"2", true, true},   {"-1", true, true},
    {"0x10", true, true}, {"$0", false, false},  {"x", false, true},  {"", false, true},
    {"yes", false, true}, {"true", false, true}, {"1 ", false, true}, {" 1", true, true},
};

TEST(IniValueTest, BooleanRuleTable)
{
    for (const BoolCase& c : kBoolCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(IniBoolOr(c.text, false), c.withDefaultFalse);
        EXPECT_EQ(IniBoolOr(c.text, true), c.withDefaultTrue);
    }
}

TEST(IniValueTest, FormatsAreReadBack)
{
    EXPECT_EQ(FormatIniInteger(10000), "10000");
    EXPECT_EQ(FormatIniInteger(-1), "-1");
    EXPECT_EQ(FormatIniInteger(INT32_MIN), "-2147483648");
    EXPECT_EQ(FormatIniInteger(0), "0");
    EXPECT_EQ(FormatIniBool(true), "1");
    EXPECT_EQ(FormatIniBool(false), "0");
    for (int32_t v : {0, 1, -1, 3000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(ParseIniInteger(FormatIniInteger(v)), v);
    }
}

}  // namespace
}  // namespace lunvestra
