#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigStore.h"

namespace lunvestra {

// What the operator asked of desktop notifications: the "[Notify]" section, which only a
// person writes; the first-run file has none.
struct NotifySettings {
    static constexpr int32_t MinAfter = 1;
    static constexpr int32_t MaxAfter = 100;
    bool enabled = true;
    int32_t after = 1;  // consecutive cycles a change must hold before it is told
    friend bool operator==(const NotifySettings&, const NotifySettings&) = default;
};

// Reads "Enabled" (boolean, default true) and "After" (integer, default 1, brought into
// 1..100) from appDir's configuration file with the file's value rules.
NotifySettings ReadNotifySettings(ConfigStore& store, const std::string& appDir);

}  // namespace lunvestra
