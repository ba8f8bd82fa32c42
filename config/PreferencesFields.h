#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigStore.h"

namespace lunvestra {

// The values the Preferences dialog shows for one set, as its fields hold them: texts in UTF-8
// and the state of its radio buttons and check boxes.
struct PreferencesFields {
    bool view60 = false;
    bool view30 = false;
    std::string refreshSeconds;
    std::string address;
    std::string caption;
    std::string timeOutSeconds;
    bool logging = false;
    bool enabled = false;
    friend bool operator==(const PreferencesFields&, const PreferencesFields&) = default;
};

// Seconds as the dialog takes them (the file's integer rule) to the file's milliseconds.
// Throws Error("'<text>' is not a valid integer value"), and Error("'<text>' seconds is out of
// range") when the milliseconds would leave the signed 32-bit range.
int32_t SecondsToMs(const std::string& text);

// Moves one set's values between the configuration file and the dialog's fields. It remembers
// the bytes the shown set's address and caption were read as, so that a save writes back what
// nobody edited byte for byte, also when those bytes are not UTF-8.
class PreferencesMapping {
public:
    // Set p's fields from appDir's file: "View" 60 selects 60 and anything else 30; "Refresh"
    // and "TimeOut" in whole seconds, toward zero.
    PreferencesFields Read(ConfigStore& store, const std::string& appDir, int p);

    // Writes `fields` as set p's in the file, in the dialog's order: "View", "Refresh", then
    // "IP", "Caption", "TimeOut", "Logging" and "Set" of "Set"p. A number that does not parse,
    // or a write that fails, throws and leaves the writes before it in the file.
    void Write(ConfigStore& store, const std::string& appDir, int p,
               const PreferencesFields& fields) const;

private:
    int shownSet_ = 0;
    std::string shownAddress_;
    std::string shownCaption_;
};

}  // namespace lunvestra
