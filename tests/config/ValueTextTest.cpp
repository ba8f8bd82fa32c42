/*
 * Checks how the bytes of a stored value become text to show and how edited text becomes bytes to
 * store. IsUtf8 tells the two encodings apart, DisplayText converts what is not UTF-8, and
 * StoredValue chooses between the old bytes and the edited text.
 */
#include "config/ValueText.h"

#include <gtest/gtest.h>

#include <string>

namespace lunvestra {
namespace {

TEST(ValueTextTest, Utf8IsWellFormedUtf8Only)
{
    const struct {
        const char* bytes;
        bool utf8;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"Caf\xE9", false},           // Latin-1
        {"\x80", false},              // a continuation byte alone
        {"\xC3", false},              // cut short
        {"\xE2\x82", false},          // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong
        {"\xF0\x80\x80\xAF", false},  // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3\x28", false},  // a lead byte without its continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUtf8(c.bytes), c.utf8) << c.bytes;
    }
}

TEST(ValueTextTest, TextThatIsNotUtf8ShowsAsWindows1252)
{
    EXPECT_EQ(DisplayText("Caf\xC3\xA9"), "Caf\xC3\xA9");  // UTF-8 stays as it is
    EXPECT_EQ(DisplayText("Caf\xE9"), "Caf\xC3\xA9");      // é
    EXPECT_EQ(DisplayText("\x80 5"), "\xE2\x82\xAC 5");    // €
    EXPECT_EQ(DisplayText("\x93quoted\x94"), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
    EXPECT_EQ(DisplayText("\x9F\xFF"), "\xC5\xB8\xC3\xBF");  // Ÿ ÿ
    EXPECT_EQ(DisplayText("\x81\x8D\x8F\x90\x9D"),
              "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");  // undefined: the C1 controls
    EXPECT_EQ(DisplayText("a\xA0z"), "a\xC2\xA0z");
    // The explicit length of 3 keeps the leading zero byte; as a plain literal the text would end
    // there and be empty.
    EXPECT_TRUE(IsUtf8(DisplayText(std::string("\x00\xE9\x80", 3))));
}

TEST(ValueTextTest, AnUneditedValueKeepsItsBytesAndAnEditedOneIsUtf8)
{
    // The second argument is the text as shown. It equals DisplayText of the stored bytes here, so
    // the single byte E9 survives; in the next case the added " 2" makes it an edit, and the whole
    // value is stored as UTF-8.
    EXPECT_EQ(StoredValue("Caf\xE9", "Caf\xC3\xA9"), "Caf\xE9");
    EXPECT_EQ(StoredValue("Caf\xE9", "Caf\xC3\xA9 2"), "Caf\xC3\xA9 2");
    EXPECT_EQ(StoredValue("Caf\xC3\xA9", "Caf\xC3\xA9"), "Caf\xC3\xA9");
    EXPECT_EQ(StoredValue("", "new"), "new");
    EXPECT_EQ(StoredValue("old", ""), "");
}

}  // namespace
}  // namespace lunvestra
