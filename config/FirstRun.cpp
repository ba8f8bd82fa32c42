#include "config/FirstRun.h"

#include "config/AppPath.h"
#include "config/IniFile.h"
#include "config/IniValue.h"
#include "config/SetCount.h"

namespace lunvestra {

void EnsureConfigFile(ConfigStore& store, const std::string& appDir)
{
    const std::string path = ConfigPath(appDir);
    FileSystem& fs = store.fileSystem();
    IniFile file(fs, path);
    if (file.Exists()) {
        return;
    }
    // The entries are laid out in memory, in their order, and published by one atomic
    // replacement: a first run that fails part-way leaves no half-written file that later starts
    // would take as configured, and 302 durable rewrites of a growing file cost far more.
    std::string text;
    auto put = [&text](const std::string& section, const char* key, const std::string& value) {
        text = ini::Set(text, section, key, value);
    };
    put("Settings", "View", FormatIniInteger(60));
    put("Settings", "Refresh", FormatIniInteger(10000));
    for (int k = 1; k <= SetCount; ++k) {
        const std::string section = "Set" + std::to_string(k);
        put(section, "Ip", "0.0.0.0");
        put(section, "Caption", std::to_string(k) + ":");
        put(section, "TimeOut", FormatIniInteger(3000));
        put(section, "Logging", FormatIniBool(false));
        put(section, "Set", FormatIniBool(false));
    }
    // Another copy starting at the same time may have written it meanwhile; its file stands.
    const std::string dir = file.CreateWhole(text);
    if (!dir.empty()) {
        try {
            fs.SyncDir(dir);
        } catch (...) {
            // The file itself is complete and fsynced; only the rename's durability is at stake.
        }
    }
}

}  // namespace lunvestra
