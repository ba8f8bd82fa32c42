#pragma once

#include <string>

#include "config/ConfigStore.h"

namespace lunvestra {

// One use of the store: sets the path and opens it; closes it when the scope ends, also when an
// error cuts the use short, so no error leaves the store open.
class StoreScope {
public:
    StoreScope(ConfigStore& store, const std::string& path) : store_(store)
    {
        store_.INIFile = path;
        store_.Open();
    }
    ~StoreScope() { store_.Close(); }
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;

private:
    ConfigStore& store_;
};

}  // namespace lunvestra
