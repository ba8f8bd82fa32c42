#pragma once

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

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

// Keeps every loaded library whose file name starts with `prefix` mapped until the process ends,
// whoever else closes it.
inline void KeepLoaded(std::string_view prefix)
{
    struct Search {
        std::string_view prefix;
        std::vector<std::string> paths;
    } search{prefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Search& s = *static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const size_t slash = path.rfind('/');
            const std::string_view name =
                slash == std::string_view::npos ? path : path.substr(slash + 1);
            if (name.starts_with(s.prefix)) {
                s.paths.emplace_back(path);
            }
            return 0;
        },
        &search);
    // Not from within the walk: it holds the loader's lock, which dlopen takes too.
    for (const std::string& path : search.paths) {
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace lunvestra
