#include "config/AppPath.h"

namespace lunvestra {

std::string TAppPath::GetAppDir() const
{
    std::string exe = fs_->ExecutablePath();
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
