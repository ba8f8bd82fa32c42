#pragma once

#include <string>

namespace lunvestra {

// The directory of the running executable, ending with "/"; the configuration file and the
// log are named by appending their file names to it.
class TAppPath {
public:
    std::string GetAppDir() const;
};

std::string GetAppDir();

// The configuration file of an application directory.
inline std::string ConfigPath(const std::string& appDir)
{
    return appDir + "lunvestra.ini";
}

}  // namespace lunvestra
