/*
 * Feeds the configuration to a SettingSink, handing each value on as soon as it is read. The sink
 * is therefore called while the store is open, and an error midway leaves it with the values
 * delivered so far.
 */
#include "config/Setting.h"

#include "config/AppPath.h"
#include "config/SetCount.h"
#include "config/StoreScope.h"

namespace lunvestra {

int32_t ReadTimeOut(ConfigStore& store, const std::string& section)
{
    // Asking for the key first keeps an absent one (3000) apart from a malformed one (0), which a
    // single default could not do.
    if (!store.ValueExists(section, "TimeOut")) {
        return kMissingTimeOut;
    }
    return store.ReadInteger(section, "TimeOut", 0);
}

void setting(ConfigStore& store, const std::string& appDir, SettingSink& sink)
{
    const std::string path = ConfigPath(appDir);
    {
        // The inner block closes the store before the second scope opens it again.
        StoreScope scope(store, path);
        sink.ApplyView(store.ReadInteger("Settings", "View", 0));
    }
    StoreScope scope(store, path);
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

}  // namespace lunvestra
