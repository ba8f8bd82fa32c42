#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace lunvestra {

// "lunvestra.log" in the application directory: header line, outage lines, rotation.
class OutageLog {
public:
    static constexpr uint64_t kRotateAbove = 2000000;

    OutageLog(std::string appDir, FileSystem& fs = SystemFileSystem(), Clock& clock = SystemClock());

    const std::string& AppDir() const { return appDir_; }
    std::string Path() const { return appDir_ + "lunvestra.log"; }

    void EnsureExists();
    void RotateIfLarge();

    FileSystem& Files() { return fs_; }
    Clock& TheClock() { return clock_; }

private:
    std::string appDir_;
    FileSystem& fs_;
    Clock& clock_;
};

}  // namespace lunvestra
