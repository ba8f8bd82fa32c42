#include "config/NotifySettings.h"

#include <algorithm>

#include "config/AppPath.h"
#include "config/StoreScope.h"

namespace lunvestra {

NotifySettings ReadNotifySettings(ConfigStore& store, const std::string& appDir)
{
    StoreScope scope(store, ConfigPath(appDir));
    NotifySettings settings;
    settings.enabled = store.ReadBool("Notify", "Enabled", settings.enabled);
    settings.after = std::clamp(store.ReadInteger("Notify", "After", settings.after),
                                NotifySettings::MinAfter, NotifySettings::MaxAfter);
    return settings;
}

}  // namespace lunvestra
