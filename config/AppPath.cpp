#include "config/AppPath.h"

#include <unistd.h>

#include <vector>

namespace lunvestra {

namespace {

std::string ExecutablePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string TAppPath::GetAppDir() const
{
    std::string exe = ExecutablePath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return "./";  // the platform reported no path: the working directory
    }
    return exe.substr(0, slash + 1);
}

std::string GetAppDir()
{
    return TAppPath().GetAppDir();
}

}  // namespace lunvestra
