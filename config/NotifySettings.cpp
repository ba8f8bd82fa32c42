#include "config/NotifySettings.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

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

// A sound theme's name as the freedesktop sound naming has them, or an absolute path: a name
// is looked up under the theme's directories, so it may not climb out of them.
bool SoundValue(std::string_view text)
{
    if (text.front() == '/') {
        return text.find('\0') == std::string_view::npos;
    }
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    };
    return text.front() != '.' && std::all_of(text.begin(), text.end(), allowed);
}

// Names an unreadable value of `section` for standard error: the file, the key, the value, the
// forms it may take and what is taken instead ("taken as 1", "left out, ...").
class Unreadable {
public:
    Unreadable(std::string path, const char* section, std::vector<std::string>* lines)
        : path_(std::move(path)), section_(section), lines_(lines)
    {
    }
    void operator()(const char* key, const std::string& value, const char* forms,
                    const std::string& instead) const
    {
        if (lines_ != nullptr) {
            lines_->push_back(path_ + ": [" + section_ + "] " + key + " \"" + PrintableText(value) +
                              "\" is not " + forms + "; it is " + instead);
        }
    }

private:
    std::string path_;
    const char* section_;
    std::vector<std::string>* lines_;
};

// The section's "Enabled": as written, or `on` when missing, empty or unreadable.
bool ReadEnabled(ConfigStore& store, const char* section, const Unreadable& unread)
{
    // An absent value reads as empty, and an empty one as the default.
    const std::string enabled = store.ReadString(section, "Enabled", "");
    if (enabled.empty()) {
        return true;
    }
    if (const std::optional<bool> on = ReadSwitch(enabled)) {
        return *on;
    }
    unread("Enabled", enabled, "one of 1/0, true/false, yes/no, on/off", "taken as 1 (on)");
    return true;
}

}  // namespace

SoundSettings ReadSoundSettings(ConfigStore& store, const std::string& appDir,
                                std::vector<std::string>* unreadable)
{
    const std::string path = ConfigPath(appDir);
    StoreScope scope(store, path);
    SoundSettings settings;
    const Unreadable unread(path, "Sound", unreadable);
    settings.enabled = ReadEnabled(store, "Sound", unread);
    // No value of the file holds a line end: it stands for a key not written.
    const std::string absent = "\n";
    for (auto [key, sound] : {std::pair{"Down", &settings.down}, std::pair{"Up", &settings.up}}) {
        const std::string value = store.ReadString("Sound", key, absent);
        if (value == absent) {
            continue;
        }
        if (value.empty() || SoundValue(value)) {
            *sound = value;
        } else {
            unread(key, value, "a sound name or an absolute path", "taken as " + *sound);
        }
    }
    return settings;
}

NotifySettings ReadNotifySettings(ConfigStore& store, const std::string& appDir,
                                  std::vector<std::string>* unreadable)
{
    const std::string path = ConfigPath(appDir);
    StoreScope scope(store, path);
    NotifySettings settings;
    std::vector<std::pair<const char*, std::string>> unreadables;
    const Unreadable unread(path, "Notify", unreadable);
    settings.enabled = ReadEnabled(store, "Notify", unread);
    // "After" is both thresholds' default; each is read on its own, so that one unreadable
    // value leaves the others as written.
    const auto cycles = [&](const char* key) -> std::optional<int32_t> {
        const std::string value = store.ReadString("Notify", key, "");
        if (value.empty()) {
            return std::nullopt;
        }
        const std::optional<int32_t> read = ReadAfter(value);
        if (!read) {
            unreadables.push_back({key, value});
        }
        return read;
    };
    const std::optional<int32_t> after = cycles("After");
    const std::optional<int32_t> afterDown = cycles("AfterDown");
    const std::optional<int32_t> afterUp = cycles("AfterUp");
    settings.afterDown = afterDown.value_or(after.value_or(NotifySettings::DefaultAfterDown));
    settings.afterUp = afterUp.value_or(after.value_or(NotifySettings::DefaultAfterUp));
    for (const auto& [key, value] : unreadables) {
        const std::string_view name = key;
        std::string taken;
        if (name == "After") {
            taken = "left out, so a down is told after " + std::to_string(settings.afterDown) +
                    " cycles and a return after " + std::to_string(settings.afterUp);
        } else {
            taken = "taken as " +
                    std::to_string(name == "AfterDown" ? settings.afterDown : settings.afterUp);
        }
        unread(key, value, "a whole number", taken);
    }
    return settings;
}

}  // namespace lunvestra
