#pragma once

#include <dlfcn.h>

#include <string>

namespace lunvestra {

// A library loaded when first needed rather than at start (RTLD_NOW | RTLD_LOCAL), or nullptr
// with the loader's reason in `missing`.
inline void* OpenSharedLibrary(const char* name, std::string& missing)
{
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        missing = why != nullptr ? why : std::string(name) + " cannot be loaded";
    }
    return library;
}

// `function` := the library's `name`; false with the loader's reason in `missing` when it has
// none.
template <typename Function>
bool FindSymbol(void* library, const char* name, Function& function, std::string& missing)
{
    dlerror();
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        const char* why = dlerror();
        missing = why != nullptr ? why : std::string(name) + " not found";
        return false;
    }
    return true;
}

}  // namespace lunvestra
