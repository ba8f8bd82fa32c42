#include "config/FirstRun.h"

#include "config/StoreScope.h"

namespace lunvestra {

namespace {

constexpr int kSetCount = 60;
const char* const kFileName = "lunvestra.ini";

}  // namespace

void EnsureConfigFile(ConfigStore& store, const std::string& appDir)
{
    const std::string path = appDir + kFileName;
    if (store.fileSystem().Exists(path)) {
        return;
    }
    {
        StoreScope scope(store, path);
        store.WriteInteger("Settings", "View", 60);
        store.WriteInteger("Settings", "Refresh", 10000);
    }
    for (int k = 1; k <= kSetCount; ++k) {
        StoreScope scope(store, path);
        const std::string section = "Set" + std::to_string(k);
        store.WriteString(section, "Ip", "0.0.0.0");
        store.WriteString(section, "Caption", std::to_string(k) + ":");
        store.WriteInteger(section, "TimeOut", 3000);
        store.WriteBool(section, "Logging", false);
        store.WriteBool(section, "Set", false);
    }
}

}  // namespace lunvestra
