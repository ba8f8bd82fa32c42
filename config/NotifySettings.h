#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigStore.h"

namespace lunvestra {

// What the operator asked of desktop notifications: the "[Notify]" section, which only a
// person writes; the first-run file has none.
struct NotifySettings {
    static constexpr int32_t MinAfter = 1;
    static constexpr int32_t MaxAfter = 100;
    static constexpr int32_t DefaultAfterDown = 3;
    static constexpr int32_t DefaultAfterUp = 1;
    bool enabled = true;
    // The consecutive failed cycles before a silent set is told, and the answered ones before
    // its return is.
    int32_t afterDown = DefaultAfterDown;
    int32_t afterUp = DefaultAfterUp;
    friend bool operator==(const NotifySettings&, const NotifySettings&) = default;
};

// Reads the section from appDir's configuration file as people write it. "Enabled" (default
// true) takes 1/0, true/false, yes/no and on/off in any case, and the file's integers (nonzero
// is true). "AfterDown" and "AfterUp" take the file's integers, each defaulting to "After" when
// that is written, else to 3 and 1; a value outside 1 to 100 is taken as the nearer end, also
// one too large for any integer. A missing or empty value takes its default silently; for each
// value that cannot be read, `unreadable` (when given) gets a line for standard error naming
// the file, the key, the value and what is taken instead.
NotifySettings ReadNotifySettings(ConfigStore& store, const std::string& appDir,
                                  std::vector<std::string>* unreadable = nullptr);

// What the operator asked of the sounds on a down and a return: the "[Sound]" section, which
// only a person writes.
struct SoundSettings {
    bool enabled = true;
    // A sound theme's name or an absolute path of a sound file; empty for none.
    std::string down = "network-connectivity-lost";
    std::string up = "network-connectivity-established";
    friend bool operator==(const SoundSettings&, const SoundSettings&) = default;
};

// Reads the section as ReadNotifySettings reads "[Notify]": "Enabled" (default true) with the
// same words; "Down" and "Up" as written when a sound name (letters, digits, "-", "_" and
// ".", not starting with ".") or an absolute path, empty when written empty, else their
// defaults, named in `unreadable`.
SoundSettings ReadSoundSettings(ConfigStore& store, const std::string& appDir,
                                std::vector<std::string>* unreadable = nullptr);

}  // namespace lunvestra
