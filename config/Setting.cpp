/*
 * Pushes each configuration value into the sink as soon as it is read, in one fixed order, and
 * keeps nothing itself. One entry point opens the store twice, first for the view and then for the
 * rest; the other makes the same reads inside a use its caller has already opened. If a read
 * throws, the sink keeps what it was given before.
 */
#include "config/Setting.h"

#include "config/AppPath.h"
#include "config/SetCount.h"
#include "config/StoreScope.h"

namespace lunvestra {

int32_t ReadTimeOut(ConfigStore& store, const std::string& section)
{
    // ReadInteger's default alone could not tell an absent key from a malformed one.
    if (!store.ValueExists(section, "TimeOut")) {
        return kMissingTimeOut;
    }
    return store.ReadInteger(section, "TimeOut", 0);
}

namespace {

// Everything but the view, from the use the caller opened.
void ReadSets(ConfigStore& store, SettingSink& sink)
{
    for (int k = 1; k <= SetCount; ++k) {
        const std::string section = "Set" + std::to_string(k);
        sink.SetEnabled(k, store.ReadBool(section, "Set", false) ? 1 : 0);
    }
    sink.SetTimerInterval(store.ReadInteger("Settings", "Refresh", 0));
    for (int k = 1; k <= SetCount; ++k) {
        const std::string section = "Set" + std::to_string(k);
        sink.SetHostName(k, store.ReadString(section, k == 1 ? "Ip" : "IP", ""));
        sink.SetTimeOut(k, ReadTimeOut(store, section));
        sink.SetCaption(k, store.ReadString(section, "Caption", ""));
    }
}

}  // namespace

void setting(ConfigStore& store, const std::string& appDir, SettingSink& sink)
{
    const std::string path = ConfigPath(appDir);
    {
        // This block closes the store before the second scope opens it again.
        StoreScope scope(store, path);
        sink.ApplyView(store.ReadInteger("Settings", "View", 0));
    }
    StoreScope scope(store, path);
    ReadSets(store, sink);
}

void ApplySettingsOf(ConfigStore& store, SettingSink& sink)
{
    sink.ApplyView(store.ReadInteger("Settings", "View", 0));
    ReadSets(store, sink);
}

}  // namespace lunvestra
