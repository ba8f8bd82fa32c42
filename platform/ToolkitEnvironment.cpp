#include "platform/ToolkitEnvironment.h"

#include <iterator>

namespace lunvestra {

namespace {

// Qt 6's variables that name code to load or files to read.
constexpr const char* kUnsafeVariables[] = {
    // Directories plugins are loaded from.
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    // Plugins chosen by name: platform theme, style, input method, generic input plugins and
    // the platform integrations' own.
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",
    "QT_IM_MODULES",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_XCB_GL_INTEGRATION",
    "QT_QPA_EGLFS_INTEGRATION",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    // Libraries loaded by path or on request.
    "QT_VULKAN_LIB",
    "QT_LOAD_TESTABILITY",
    // Modules loaded beneath the toolkit, by GTK for the gtk3 platform theme and by the GL
    // loaders, which heed these whenever the user and group ids are unchanged, as they are
    // under a file capability.
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME",
    // The sounds' modules: libcanberra builds a module's path from its driver's name, and
    // ALSA's library loads the plugins its configuration files name, from its plugin
    // directory.
    "CANBERRA_DRIVER",
    "CANBERRA_DEVICE",
    "ALSA_CONFIG_PATH",
    "ALSA_CONFIG_DIR",
    "ALSA_PLUGIN_DIR",
    // Fontconfig's configuration, which names further files and directories for it and FreeType
    // to parse: the file, the directory it is looked for in and a root put before every path.
    "FONTCONFIG_FILE",
    "FONTCONFIG_PATH",
    "FONTCONFIG_SYSROOT",
    // Files and devices read.
    "QT_LOGGING_CONF",
    "QT_QPA_FONTDIR",
    "QT_QPA_EGLFS_KMS_CONFIG",
    "QT_QPA_KMS_CONFIG",
    "QT_QPA_EVDEV_KEYBOARD_PARAMETERS",
    "QT_QPA_EVDEV_MOUSE_PARAMETERS",
    "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS",
    "QT_QPA_EVDEV_TABLET_PARAMETERS",
};

// "name:option=value;other" to "name;other": options such as offscreen's configfile= name
// files, while the names pick among the installed platform plugins only.
std::string PlatformNamesOnly(const std::string& value)
{
    std::string names;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::string entry = value.substr(start, end - start);
        if (start > 0) {
            names += ';';
        }
        names += entry.substr(0, entry.find(':'));
        start = end + 1;
    }
    return names;
}

}  // namespace

std::vector<std::string> ToolkitUnsafeVariables()
{
    return {std::begin(kUnsafeVariables), std::end(kUnsafeVariables)};
}

std::vector<std::string> ScrubToolkitInputs(ProcessCalls& calls, int& argc, char** argv)
{
    std::vector<std::string> removed;
    if (!calls.StartedSecure()) {
        return removed;
    }
    for (const char* name : kUnsafeVariables) {
        if (calls.GetEnvironment(name) != nullptr) {
            calls.UnsetEnvironment(name);
            removed.emplace_back(name);
        }
    }
    if (const char* platform = calls.GetEnvironment("QT_QPA_PLATFORM")) {
        const std::string value = platform;
        const std::string names = PlatformNamesOnly(value);
        if (names != value) {
            calls.SetEnvironment("QT_QPA_PLATFORM", names);
            removed.emplace_back("the options in QT_QPA_PLATFORM");
        }
    }
    if (argc > 1) {
        removed.emplace_back(argc == 2
                                 ? "the command-line argument"
                                 : "the " + std::to_string(argc - 1) + " command-line arguments");
        argc = 1;
        argv[1] = nullptr;
    }
    return removed;
}

std::string ToolkitScrubNotice(const std::vector<std::string>& removed)
{
    if (removed.empty()) {
        return {};
    }
    std::string list;
    for (size_t i = 0; i < removed.size(); ++i) {
        if (i > 0) {
            list += i + 1 == removed.size() ? " and " : ", ";
        }
        list += removed[i];
    }
    return "lunvestra: started with raised privileges, so the toolkit ignores " + list + ".";
}

}  // namespace lunvestra
