#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace lunvestra {

// The directory of the running executable, ending with "/"; the configuration file and the
// log are named by appending their file names to it.
class TAppPath {
public:
    explicit TAppPath(FileSystem& fs = SystemFileSystem()) : fs_(&fs) {}
    std::string GetAppDir() const;

private:
    FileSystem* fs_;
};

std::string GetAppDir();

// The configuration file of an application directory.
inline std::string ConfigPath(const std::string& appDir)
{
    return appDir + "lunvestra.ini";
}

}  // namespace lunvestra
