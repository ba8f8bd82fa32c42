#pragma once

#include <string>

namespace lunvestra {
class ConfigStore;
}

// What the Preferences dialog needs of the window that opens it: the store and the directory of
// the configuration file it edits, and `setting`, which applies the whole file once a Save has
// written it.
class PreferencesHost {
public:
    virtual ~PreferencesHost() = default;

    virtual lunvestra::ConfigStore& Store() = 0;
    virtual const std::string& AppDir() const = 0;
    virtual void setting() = 0;
};
