/*
 * Builds a NotifySettings from the struct's defaults and overwrites only the fields whose text
 * could be read. ReadNotifySettings fetches both values as plain strings, so that it can tell an
 * empty value from an unreadable one. ReadSwitch and ReadAfter interpret them, and an empty
 * optional from either leads to a report line whose value has passed through Printable.
 */
#include "config/NotifySettings.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "config/AppPath.h"
#include "config/IniValue.h"
#include "config/StoreScope.h"
#include "config/ValueText.h"

namespace lunvestra {

namespace {

bool SameLetters(std::string_view text, std::string_view lower)
{
    // With both ends given, std::equal also compares the lengths, so "tru" does not match "true".
    // Only the first text is folded to lower case; the second must already be in it. The folding
    // covers ASCII letters and does not depend on the locale.
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::optional<bool> ReadSwitch(std::string_view text)
{
    for (std::string_view on : {"true", "yes", "on"}) {
        if (SameLetters(text, on)) {
            return true;
        }
    }
    for (std::string_view off : {"false", "no", "off"}) {
        if (SameLetters(text, off)) {
            return false;
        }
    }
    if (const std::optional<int32_t> number = ParseIniInteger(text)) {
        return *number != 0;
    }
    return std::nullopt;
}

// An integer of the file's form, or one of that form whose digits run past 32 bits, brought
// into 1..100.
std::optional<int32_t> ReadAfter(std::string_view text)
{
    if (const std::optional<int32_t> number = ParseIniInteger(text)) {
        // For example, "0" and "-5" become 1, and "250" becomes 100.
        return std::clamp(*number, NotifySettings::MinAfter, NotifySettings::MaxAfter);
    }
    const auto all = [](std::string_view digits, auto isDigit) {
        return !digits.empty() && std::all_of(digits.begin(), digits.end(), isDigit);
    };
    const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto hex = [&decimal](char c) {
        return decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // ParseIniInteger has already refused the text, so a prefix followed by nothing but
    // hexadecimal digits can only be a value past 32 bits: "0x100000000" gives 100. A bare prefix
    // is kept out by the emptiness test in `all`.
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.substr(0, prefix.size()) == prefix && all(text.substr(prefix.size()), hex)) {
            return NotifySettings::MaxAfter;
        }
    }
    const bool negative = !text.empty() && text.front() == '-';
    // The same reasoning for decimal digits once a sign is taken off: "99999999999" gives 100 and
    // "-99999999999" gives 1. A lone sign leaves no digits and stays unreadable.
    const std::string_view digits =
        !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
    if (all(digits, decimal)) {
        return negative ? NotifySettings::MinAfter : NotifySettings::MaxAfter;
    }
    return std::nullopt;
}

// The value as the window would show it, with control characters as "?", so that a line on a
// terminal shows what the file holds and nothing else.
std::string Printable(const std::string& bytes)
{
    std::string text = DisplayText(bytes);
    // Working byte by byte cannot break a character, since the bytes of a multi-byte UTF-8
    // sequence are all 0x80 or above. Without the unsigned cast, a signed char would make them
    // negative and they would pass for control characters.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

NotifySettings ReadNotifySettings(ConfigStore& store, const std::string& appDir,
                                  std::vector<std::string>* unreadable)
{
    const std::string path = ConfigPath(appDir);
    StoreScope scope(store, path);
    NotifySettings settings;
    // Only reports. The field keeps its default because the calling branch assigns nothing, so
    // `taken` must describe that default.
    const auto unread = [&](const char* key, const std::string& value, const char* forms,
                            const std::string& taken) {
        if (unreadable != nullptr) {
            unreadable->push_back(path + ": [Notify] " + key + " \"" + Printable(value) +
                                  "\" is not " + forms + "; it is taken as " + taken);
        }
    };
    // An absent value reads as empty, and an empty one as the default.
    const std::string enabled = store.ReadString("Notify", "Enabled", "");
    if (!enabled.empty()) {
        if (const std::optional<bool> on = ReadSwitch(enabled)) {
            settings.enabled = *on;
        } else {
            unread("Enabled", enabled, "one of 1/0, true/false, yes/no, on/off", "1 (on)");
        }
    }
    const std::string after = store.ReadString("Notify", "After", "");
    if (!after.empty()) {
        if (const std::optional<int32_t> cycles = ReadAfter(after)) {
            settings.after = *cycles;
        } else {
            // settings.after has not been assigned on this path, so the line names the default
            // itself.
            unread("After", after, "a whole number", std::to_string(settings.after));
        }
    }
    return settings;
}

}  // namespace lunvestra
