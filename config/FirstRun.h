#pragma once

#include <string>

#include "config/ConfigStore.h"

namespace lunvestra {

// Writes the first-run configuration (view, refresh and sixty disabled sets, 302 entries) into
// appDir + "lunvestra.ini" unless that file exists.
void EnsureConfigFile(ConfigStore& store, const std::string& appDir);

}  // namespace lunvestra
