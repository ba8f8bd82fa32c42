#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lunvestra {

// The one parser for the INI file's integer and boolean values.
//
// Integer: optional leading blanks (space, tab); then either an optional "+" or "-" followed by
// decimal digits whose value lies in the signed 32-bit range, or a hexadecimal prefix ("$", "x",
// "X", "0x", "0X") followed by hexadecimal digits of either case whose value fits in 32 bits,
// taken as a two's-complement bit pattern ("FFFFFFFF" is -1). Nothing may follow the digits.
// A sign before a hexadecimal prefix is not of this form.
std::optional<int32_t> ParseIniInteger(std::string_view text);

// The integer, or `def` when the text is not of the form above (missing, empty, garbage).
int32_t IniIntegerOr(std::string_view text, int32_t def);

// Parses as an integer with 1 or 0 standing in for `def`; nonzero is true.
bool IniBoolOr(std::string_view text, bool def);

// Signed decimal text: "-" before a negative value, no blanks, no leading zeros.
std::string FormatIniInteger(int32_t value);
std::string FormatIniBool(bool value);  // "1" or "0"

}  // namespace lunvestra
