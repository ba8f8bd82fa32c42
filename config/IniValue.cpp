/*
 * Turns INI value text into 32-bit integers and booleans, and back into text. ParseIniInteger does
 * all the parsing and signals failure with an empty optional; the two readers that take a default
 * go through it and fall back only on that signal. Nothing is kept between calls.
 */
#include "config/IniValue.h"

namespace lunvestra {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<int32_t> ParseIniInteger(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
    }
    if (i == s.size()) {
        return std::nullopt;
    }

    // Doubles as the flag for the notation: npos means that no prefix was found and the text is
    // read as decimal.
    size_t hexStart = std::string_view::npos;
    if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
        hexStart = i + 1;
    } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hexStart = i + 2;
    }

    if (hexStart != std::string_view::npos) {
        // A prefix alone, such as "0x", fails instead of reading as 0.
        if (hexStart == s.size()) {
            return std::nullopt;
        }
        uint64_t v = 0;
        for (size_t j = hexStart; j < s.size(); ++j) {
            int d = HexDigit(s[j]);
            if (d < 0) {
                return std::nullopt;
            }
            v = (v << 4) | static_cast<uint64_t>(d);
            // Checked after each digit, so v has at most 32 bits before the next shift and cannot
            // overflow however long the text is. Leading zeros do no harm.
            if (v > 0xFFFFFFFFull) {
                return std::nullopt;
            }
        }
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }

    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) {
        return std::nullopt;
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v > limit) {
            return std::nullopt;
        }
    }
    // Negated in 64 bits, because 2147483648 does not fit an int32_t before its sign is applied.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
}

int32_t IniIntegerOr(std::string_view text, int32_t def)
{
    std::optional<int32_t> v = ParseIniInteger(text);
    return v ? *v : def;
}

bool IniBoolOr(std::string_view text, bool def)
{
    return IniIntegerOr(text, def ? 1 : 0) != 0;
}

std::string FormatIniInteger(int32_t value)
{
    return std::to_string(value);
}

std::string FormatIniBool(bool value)
{
    return value ? "1" : "0";
}

}  // namespace lunvestra
