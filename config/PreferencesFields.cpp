/*
 * Turns the millisecond values of the configuration file into seconds text for a form and back,
 * and holds the form's unsaved edits for several sets at once. Each set keeps what was read beside
 * what is shown, and a difference between the two is what makes an edit pending; the view and
 * refresh fields are shared by all sets and tracked the same way. Show takes in the fields of the
 * set being left before it loads the next, and Save writes the pending sets and makes the written
 * state the new baseline.
 */
#include "config/PreferencesFields.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "config/AppPath.h"
#include "config/IniValue.h"
#include "config/Setting.h"
#include "config/StoreScope.h"
#include "config/ValueText.h"
#include "platform/IoError.h"

namespace lunvestra {

namespace {

std::string SetSection(int p)
{
    return "Set" + std::to_string(p);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal seconds in milliseconds, rounded half away from zero: optional leading blanks, an
// optional sign, digits with one "." among or beside them, nothing after. nullopt when the text
// is not of that form; beyond the 32-bit range when the seconds are (the caller checks).
std::optional<int64_t> DecimalMs(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) {
        return std::nullopt;
    }
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    // Text without a point is refused here because SecondsToMs has already tried it as a whole
    // number.
    const size_t point = text.find('.', i);
    if (point == std::string::npos) {
        return std::nullopt;
    }
    const std::string whole = text.substr(i, point - i);
    const std::string fraction = text.substr(point + 1);
    // A lone "." is refused, while ".5" gives 500 and "5." gives 5000.
    if (whole.empty() && fraction.empty()) {
        return std::nullopt;
    }
    // A second point or a trailing blank ends up in the fraction and is refused here.
    for (const std::string* part : {&whole, &fraction}) {
        for (char c : *part) {
            if (!IsDigit(c)) {
                return std::nullopt;
            }
        }
    }
    // More than this many seconds is out of range however it is written.
    constexpr int64_t kBeyond = int64_t{INT32_MAX} / 1000 + 1;
    // Capping at kBeyond (2147484) at each digit keeps a long run of digits from overflowing, and
    // 2147484000 ms still fails the caller's range check.
    int64_t seconds = 0;
    for (char c : whole) {
        seconds = std::min(seconds * 10 + (c - '0'), kBeyond);
    }
    int64_t ms = seconds * 1000;
    // The first three digits weigh 100, 10 and 1 and the fourth only rounds: "1.2345" gives 1234,
    // then 1235. The sign comes last, so "-1.2345" gives -1235.
    int64_t scale = 100;
    for (size_t d = 0; d < fraction.size() && d < 3; ++d, scale /= 10) {
        ms += (fraction[d] - '0') * scale;
    }
    if (fraction.size() > 3 && fraction[3] >= '5') {
        ++ms;
    }
    return negative ? -ms : ms;
}

}  // namespace

// Whole numbers go through the INI parser first, so its hexadecimal forms work too: "$10" is 16
// seconds, 16000 ms. Throws Error when the text has neither form or the result does not fit in 32
// bits; "2147483.647" is the largest that fits.
int32_t SecondsToMs(const std::string& text)
{
    std::optional<int64_t> ms;
    if (const std::optional<int32_t> seconds = ParseIniInteger(text)) {
        ms = int64_t{*seconds} * 1000;
    } else {
        ms = DecimalMs(text);
    }
    if (!ms) {
        throw Error("'" + text + "' is not a valid integer value");
    }
    if (*ms < INT32_MIN || *ms > INT32_MAX) {
        throw Error("'" + text + "' seconds is out of range");
    }
    return static_cast<int32_t>(*ms);
}

std::string MsToSeconds(int32_t ms)
{
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000);
    }
    const int64_t magnitude = std::llabs(int64_t{ms});
    // Adding 1000 and dropping the leading 1 keeps the inner zeros: 50 gives "1050", then "050",
    // then "05", so -50 reads "-0.05". The sign is added by hand because the whole part may be 0.
    std::string fraction = std::to_string(magnitude % 1000 + 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return (ms < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

// Compares the text itself, so typing the old value back clears the edit, while "1.50" over "1.5"
// counts as one.
bool PreferencesMapping::SetEdits::Pending() const
{
    return now.address != read.address || now.caption != read.caption ||
           now.timeOutSeconds != read.timeOutSeconds || now.logging != read.logging ||
           now.enabled != read.enabled;
}

void PreferencesMapping::Discard()
{
    // With shown_ back at 0, the next Show ignores the fields it is handed, so discarded edits
    // cannot return.
    sets_.clear();
    shown_ = 0;
    globalsRead_ = false;
    globalsAsRead_ = PreferencesFields();
    globals_ = PreferencesFields();
    refreshMs_ = 0;
}

// Returns the fields of set p with the shared ones laid over them. Whatever has pending edits is
// kept as edited; the rest is read afresh from the store.
PreferencesFields PreferencesMapping::Show(ConfigStore& store, const std::string& appDir, int p,
                                           const PreferencesFields& shown)
{
    if (shown_ != 0) {
        Edit(shown);
        const auto left = sets_.find(shown_);
        if (shown_ != p && left != sets_.end() && !left->second.Pending()) {
            sets_.erase(left);  // read again when it is shown again
        }
    }
    shown_ = p;

    const bool globalsPending = GlobalsPending();
    const auto kept = sets_.find(p);
    const bool setPending = kept != sets_.end() && kept->second.Pending();
    if (!globalsPending || !setPending) {
        StoreScope scope(store, ConfigPath(appDir));
        if (!globalsPending) {
            PreferencesFields globals;
            // Any View other than 60 is shown as 30.
            globals.view60 = store.ReadInteger("Settings", "View", 0) == 60;
            globals.view30 = !globals.view60;
            refreshMs_ = store.ReadInteger("Settings", "Refresh", 0);
            globals.refreshSeconds = MsToSeconds(refreshMs_);
            globalsAsRead_ = globals_ = globals;
            globalsRead_ = true;
        }
        if (!setPending) {
            const std::string section = SetSection(p);
            SetEdits set;
            // The stored bytes are kept beside their display text, so that WriteSet can write an
            // untouched field back exactly.
            set.addressBytes = store.ReadString(section, "IP", "");
            set.captionBytes = store.ReadString(section, "Caption", "");
            set.timeOutMs = ReadTimeOut(store, section);
            set.read.address = DisplayText(set.addressBytes);
            set.read.caption = DisplayText(set.captionBytes);
            set.read.timeOutSeconds = MsToSeconds(set.timeOutMs);
            set.read.logging = store.ReadBool(section, "Logging", false);
            set.read.enabled = store.ReadBool(section, "Set", false);
            set.now = set.read;
            sets_[p] = set;
        }
    }

    PreferencesFields fields = sets_[p].now;
    // The set's own copy of the shared fields may be unset or date from an earlier edit, so
    // globals_ decides.
    fields.view60 = globals_.view60;
    fields.view30 = globals_.view30;
    fields.refreshSeconds = globals_.refreshSeconds;
    return fields;
}

void PreferencesMapping::Edit(const PreferencesFields& fields)
{
    globals_.view60 = fields.view60;
    globals_.view30 = fields.view30;
    globals_.refreshSeconds = fields.refreshSeconds;
    const auto shown = sets_.find(shown_);
    if (shown != sets_.end()) {
        // This copies the shared fields too, but SetEdits::Pending does not compare them.
        shown->second.now = fields;
    }
}

bool PreferencesMapping::GlobalsPending() const
{
    // Before the first read there is no baseline to compare with, so nothing counts as pending and
    // Show loads the values.
    return globalsRead_ &&
           (globals_.view60 != globalsAsRead_.view60 || globals_.view30 != globalsAsRead_.view30 ||
            globals_.refreshSeconds != globalsAsRead_.refreshSeconds);
}

bool PreferencesMapping::Pending() const
{
    if (GlobalsPending()) {
        return true;
    }
    for (const auto& [k, set] : sets_) {
        if (set.Pending()) {
            return true;
        }
    }
    return false;
}

// The shown set is written even without edits, the others only when pending. While a set is being
// written, failedSet holds its number, so the caller can tell which one threw; 0 means that all
// went through. Sets finished before a throw are no longer pending.
void PreferencesMapping::Save(ConfigStore& store, const std::string& appDir,
                              const PreferencesFields& fields, int* failedSet)
{
    Edit(fields);
    for (auto& [k, set] : sets_) {
        if (k == shown_ || set.Pending()) {
            if (failedSet) {
                *failedSet = k;
            }
            WriteSet(store, appDir, k, set);
        }
    }
    if (failedSet) {
        *failedSet = 0;
    }
}

// Writes the shared values along with set k. The baselines move only after the last write, so a
// throw on the way leaves the edits pending.
void PreferencesMapping::WriteSet(ConfigStore& store, const std::string& appDir, int k,
                                  SetEdits& set)
{
    const std::string section = SetSection(k);
    StoreScope scope(store, ConfigPath(appDir));
    if (globals_.view60) {
        store.WriteInteger("Settings", "View", 60);
    }
    if (globals_.view30) {
        store.WriteInteger("Settings", "View", 30);
    }
    // Only edited text is parsed, and so only that can throw here; otherwise the number last read
    // or written goes back.
    const int32_t refreshMs = globals_.refreshSeconds == globalsAsRead_.refreshSeconds
                                  ? refreshMs_
                                  : SecondsToMs(globals_.refreshSeconds);
    store.WriteInteger("Settings", "Refresh", refreshMs);
    const std::string address =
        set.now.address == set.read.address ? set.addressBytes : set.now.address;
    store.WriteString(section, "IP", address);
    const std::string caption =
        set.now.caption == set.read.caption ? set.captionBytes : set.now.caption;
    store.WriteString(section, "Caption", caption);
    const int32_t timeOutMs = set.now.timeOutSeconds == set.read.timeOutSeconds
                                  ? set.timeOutMs
                                  : SecondsToMs(set.now.timeOutSeconds);
    store.WriteInteger(section, "TimeOut", timeOutMs);
    store.WriteBool(section, "Logging", set.now.logging);
    store.WriteBool(section, "Set", set.now.enabled);

    // The file now holds what the fields show.
    set.read = set.now;
    set.addressBytes = address;
    set.captionBytes = caption;
    set.timeOutMs = timeOutMs;
    // When one Save writes several sets, the later ones find the refresh text unchanged and reuse
    // refreshMs_.
    globalsAsRead_ = globals_;
    refreshMs_ = refreshMs;
}

}  // namespace lunvestra
