#pragma once

#include <functional>
#include <string>

namespace lunvestra {
class ConfigStore;
}

// What the Preferences dialog needs of the window that opens it: the store and the directory of
// the configuration file it edits, and what applies the whole file once a Save has written it
// (the main window's `setting`). Both references outlive the dialog.
struct PreferencesHost {
    lunvestra::ConfigStore& store;
    const std::string& appDir;
    std::function<void()> apply;
};
