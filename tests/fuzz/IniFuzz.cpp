// Fuzz target over the INI text engine and the integer/boolean value parser.
//
// Input layout: up to five fields separated by the byte 0xFF: the file's text, a section name, a
// key, a value and a second value. Missing fields are empty. A violated rule aborts with a
// message, which libFuzzer (or the corpus replay) reports as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniFile.h"
#include "config/IniValue.h"

namespace {

using namespace lunvestra;

[[noreturn]] void Violated(const char* rule, std::string_view detail)
{
    std::fprintf(stderr, "rule violated: %s\n  %.*s\n", rule, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)       \
    do {                               \
        if (!(cond)) {                 \
            Violated(#cond, (detail)); \
        }                              \
    } while (false)

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string SwapCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The integer rule written out independently of the parser: leading blanks, then a signed
// decimal in the 32-bit range or a hexadecimal prefix with digits that fit in 32 bits.
std::optional<int32_t> ReferenceInteger(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) {
        ++i;
    }
    s.remove_prefix(i);
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string_view digits;
    if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X") {
        digits = s.substr(2);
    } else if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        digits = s.substr(1);
    } else {
        bool negative = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        if (s.empty()) {
            return std::nullopt;
        }
        __int128 v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            v = v * 10 + (c - '0');
            if (v > (static_cast<__int128>(1) << 40)) {
                return std::nullopt;  // far outside either bound already
            }
        }
        if (negative) {
            v = -v;
        }
        if (v < INT32_MIN || v > INT32_MAX) {
            return std::nullopt;
        }
        return static_cast<int32_t>(v);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t v = 0;
    for (char c : digits) {
        int d = hexValue(c);
        if (d < 0) {
            return std::nullopt;
        }
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

void CheckValueParser(std::string_view text)
{
    const std::optional<int32_t> got = ParseIniInteger(text);
    const std::optional<int32_t> want = ReferenceInteger(text);
    FUZZ_CHECK(got == want, text);
    FUZZ_CHECK(IniIntegerOr(text, 77) == (want ? *want : 77), text);
    FUZZ_CHECK(IniBoolOr(text, true) == (want ? *want != 0 : true), text);
    FUZZ_CHECK(IniBoolOr(text, false) == (want ? *want != 0 : false), text);
    if (got) {
        const std::string written = FormatIniInteger(*got);
        FUZZ_CHECK(ParseIniInteger(written) == got, written);
        FUZZ_CHECK(FormatIniInteger(*ParseIniInteger(written)) == written, written);
    }
}

void CheckTruncate(std::string_view value)
{
    const std::string_view cut = ini::Truncate(value);
    FUZZ_CHECK(cut.size() <= ini::kMaxValueBytes, value.substr(0, 64));
    FUZZ_CHECK(value.substr(0, cut.size()) == cut, value.substr(0, 64));
    if (value.size() <= ini::kMaxValueBytes) {
        FUZZ_CHECK(cut.size() == value.size(), value.substr(0, 64));
    } else {
        // Only an incomplete multi-byte sequence at the cut may be given up.
        FUZZ_CHECK(cut.size() + 3 >= ini::kMaxValueBytes, value.substr(0, 64));
    }
}

// Keys that an entry line can carry at all: no "=", something left after trimming, and not
// starting like a comment or a section header.
bool UsableKey(std::string_view key)
{
    const std::string clean = ini::Sanitize(key);
    const std::string_view k = Trim(clean);
    return !k.empty() && k.find('=') == std::string_view::npos && k[0] != ';' && k[0] != '[';
}

std::string Expected(std::string_view value)
{
    return ini::Sanitize(value);
}

// Written without quotes, so a rewrite changes the text by the difference of the values only.
bool WrittenBare(const std::string& v)
{
    const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    return Trim(v).size() == v.size() && !quoted;
}

std::string Quote(std::string_view text, std::string_view section, std::string_view key)
{
    std::string out = "section [";
    out.append(section).append("] key [").append(key).append("] text [");
    out.append(text.substr(0, 200)).append("]");
    return out;
}

void CheckEngine(std::string_view text, std::string_view section, std::string_view key,
                 std::string_view value, std::string_view value2)
{
    // Whatever the bytes, reading never crashes and never yields more than the entry's line.
    (void)ini::Find(text, section, key);
    (void)ini::NamesEqual(section, key);
    // The index of a text finds what a walk of it finds.
    const ini::Index index{std::string(text)};
    FUZZ_CHECK(index.Find(section, key) == ini::Find(text, section, key),
               Quote(text, section, key));
    // Any section name works: its header's "]" is found from the end of the line.
    if (!UsableKey(key)) {
        (void)ini::Set(text, section, key, value);
        return;
    }

    const std::string written = ini::Set(text, section, key, value);
    const std::string detail = Quote(text, section, key);
    const ini::Index writtenIndex{written};
    FUZZ_CHECK(writtenIndex.Find(SwapCase(section), key) == ini::Find(written, section, key),
               detail);

    // What is written reads back the same, under any letter case of the names.
    const std::optional<std::string_view> back = ini::Find(written, section, key);
    FUZZ_CHECK(back.has_value(), detail);
    FUZZ_CHECK(*back == Expected(value), detail);
    const std::optional<std::string_view> swapped =
        ini::Find(written, SwapCase(section), SwapCase(key));
    FUZZ_CHECK(swapped == back, detail);
    FUZZ_CHECK(ini::NamesEqual(key, SwapCase(key)), detail);

    // The read cap applies to what was written as to anything else.
    CheckTruncate(*back);

    // One entry per key: a second write replaces the first in place, so the text changes by the
    // difference of the two values only, and the second value is what reads back.
    const std::string rewritten = ini::Set(written, SwapCase(section), SwapCase(key), value2);
    FUZZ_CHECK(
        ini::Find(rewritten, section, key) == std::optional<std::string_view>(Expected(value2)),
        detail);
    const std::string sanitized1 = ini::Sanitize(value);
    const std::string sanitized2 = ini::Sanitize(value2);
    if (WrittenBare(sanitized1) && WrittenBare(sanitized2)) {
        FUZZ_CHECK(rewritten.size() + sanitized1.size() == written.size() + sanitized2.size(),
                   detail);
        // Writing the value that is already there changes nothing.
        FUZZ_CHECK(ini::Set(rewritten, section, key, value2) == rewritten, detail);
    }

    // Other entries of the file read as before: probe the names the text itself holds.
    size_t pos = 0;
    std::string currentSection;
    bool sawSection = false;
    int probes = 0;
    while (pos < text.size() && probes < 32) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string_view t = Trim(line);
        if (!t.empty() && t[0] == '[' && t.rfind(']') != 0 &&
            t.rfind(']') != std::string_view::npos) {
            currentSection = std::string(Trim(t.substr(1, t.rfind(']') - 1)));
            sawSection = true;
            continue;
        }
        size_t eq = line.find('=');
        if (!sawSection || eq == std::string_view::npos || t.empty() || t[0] == ';' ||
            t[0] == '[') {
            continue;
        }
        std::string_view otherKey = Trim(line.substr(0, eq));
        // A name holding a CR cannot be asked for: Find turns it into a blank, as Set would.
        if (currentSection.find('\r') != std::string::npos ||
            otherKey.find('\r') != std::string_view::npos) {
            continue;
        }
        if (ini::NamesEqual(currentSection, ini::Sanitize(section)) &&
            ini::NamesEqual(otherKey, ini::Sanitize(key))) {
            continue;
        }
        ++probes;
        const std::optional<std::string_view> before = ini::Find(text, currentSection, otherKey);
        const std::optional<std::string_view> after = ini::Find(written, currentSection, otherKey);
        FUZZ_CHECK(before == after, "other section [" + currentSection + "] key [" +
                                        std::string(otherKey) + "] after write of " + detail);
    }
}

std::vector<std::string_view> Fields(const uint8_t* data, size_t size)
{
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> fields;
    while (fields.size() < 4) {
        size_t sep = all.find('\xFF');
        if (sep == std::string_view::npos) {
            break;
        }
        fields.push_back(all.substr(0, sep));
        all.remove_prefix(sep + 1);
    }
    fields.push_back(all);
    fields.resize(5);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> f = Fields(data, size);
    CheckValueParser(f[3]);
    CheckValueParser(f[4]);
    CheckTruncate(f[0]);
    CheckTruncate(f[3]);
    CheckEngine(f[0], f[1], f[2], f[3], f[4]);
    return 0;
}
