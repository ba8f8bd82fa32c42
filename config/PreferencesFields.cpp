/*
 * Carries one set's values, and the shared view and refresh settings, between the configuration
 * store and the texts and switches of a dialog. Read also remembers the set number and the raw
 * address and caption bytes, which a later Write of the same set compares with the fields. Times
 * are milliseconds in the store and whole seconds in the fields.
 */
#include "config/PreferencesFields.h"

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

}  // namespace

int32_t SecondsToMs(const std::string& text)
{
    const std::optional<int32_t> seconds = ParseIniInteger(text);
    if (!seconds) {
        throw Error("'" + text + "' is not a valid integer value");
    }
    // Multiplied in 64 bits so that the range test sees the true product: 2147483 seconds still
    // fits, 2147484 does not.
    const int64_t ms = int64_t{*seconds} * 1000;
    if (ms < INT32_MIN || ms > INT32_MAX) {
        throw Error("'" + text + "' seconds is out of range");
    }
    return static_cast<int32_t>(ms);
}

PreferencesFields PreferencesMapping::Read(ConfigStore& store, const std::string& appDir, int p)
{
    const std::string section = SetSection(p);
    StoreScope scope(store, ConfigPath(appDir));
    PreferencesFields fields;
    fields.view60 = store.ReadInteger("Settings", "View", 0) == 60;
    fields.view30 = !fields.view60;
    fields.refreshSeconds = std::to_string(store.ReadInteger("Settings", "Refresh", 0) / 1000);
    const std::string address = store.ReadString(section, "IP", "");
    const std::string caption = store.ReadString(section, "Caption", "");
    fields.address = DisplayText(address);
    fields.caption = DisplayText(caption);
    // Integer division drops the fraction, so 1500 ms shows as "1". An absent key shows as "3",
    // from ReadTimeOut's 3000.
    fields.timeOutSeconds = std::to_string(ReadTimeOut(store, section) / 1000);
    fields.logging = store.ReadBool(section, "Logging", false);
    fields.enabled = store.ReadBool(section, "Set", false);
    // Remembered only after every read is done, so a read that throws leaves the previous set's
    // number and bytes together.
    shownSet_ = p;
    shownAddress_ = address;
    shownCaption_ = caption;
    return fields;
}

void PreferencesMapping::Write(ConfigStore& store, const std::string& appDir, int p,
                               const PreferencesFields& fields) const
{
    const std::string section = SetSection(p);
    const auto stored = [&](const std::string& read, const std::string& shown) {
        // The remembered bytes belong to the set last read. For another set an empty string stands
        // in, and StoredValue then yields the shown text. The initial 0 matches no set, as
        // numbering starts at 1.
        return StoredValue(p == shownSet_ ? read : std::string(), shown);
    };

    StoreScope scope(store, ConfigPath(appDir));
    // With neither button set, the stored view stays as it is; with both, 30 is written last and
    // wins.
    if (fields.view60) {
        store.WriteInteger("Settings", "View", 60);
    }
    if (fields.view30) {
        store.WriteInteger("Settings", "View", 30);
    }
    store.WriteInteger("Settings", "Refresh", SecondsToMs(fields.refreshSeconds));
    store.WriteString(section, "IP", stored(shownAddress_, fields.address));
    store.WriteString(section, "Caption", stored(shownCaption_, fields.caption));
    store.WriteInteger(section, "TimeOut", SecondsToMs(fields.timeOutSeconds));
    store.WriteBool(section, "Logging", fields.logging);
    store.WriteBool(section, "Set", fields.enabled);
}

}  // namespace lunvestra
