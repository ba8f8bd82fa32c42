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

    OutageLog(std::string appDir, FileSystem& fs = SystemFileSystem(),
              Clock& clock = SystemClock());

    const std::string& AppDir() const { return appDir_; }
    std::string Path() const { return appDir_ + "lunvestra.log"; }

    // Creates the log with its header line when it is missing; an existing log, even an empty
    // one, is left as it is.
    void EnsureExists();
    // Above kRotateAbove bytes the log moves beside itself under a name made from the date and
    // time texts, and a new log with a header line takes its place. A name already taken gets
    // "-2", "-3", ... before ".log"; when no rename succeeds the full log stays and the error
    // goes to the caller.
    void RotateIfLarge();

    // The date text followed by the time text without ".", ":", "/" or control characters,
    // and ".log".
    static std::string RotatedName(const std::string& date, const std::string& time);

    FileSystem& Files() { return fs_; }
    Clock& TheClock() { return clock_; }

private:
    void CreateWithHeader();

    std::string appDir_;
    FileSystem& fs_;
    Clock& clock_;
};

}  // namespace lunvestra
