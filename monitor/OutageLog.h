#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/IoError.h"

namespace lunvestra {

// "lunvestra.log" in the application directory: header line, outage lines, rotation.
// Every error it raises is an IoError whose text ends with ": " and the log's path.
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

    // The log open for appending. A log that another program moved or deleted is created anew
    // with its header line first; anything but a regular file in its place is refused.
    std::unique_ptr<OutFile> OpenForAppend();
    // Appends `line` and its line end. When the write fails the log is cut back to its size
    // before it, so it only ever holds whole lines.
    void AppendLine(OutFile& file, const std::string& line);
    void Close(OutFile& file);

    // Above kRotateAbove bytes the log moves beside itself under a name made from the date and
    // time texts, and a new log with a header line takes its place. A name already taken gets
    // "-2", "-3", ... before ".log"; when no rename succeeds the full log stays and the error
    // goes to the caller.
    void RotateIfLarge();

    // The date text followed by the time text without ".", ":", "/" or control characters,
    // and ".log".
    static std::string RotatedName(const std::string& date, const std::string& time);

    Clock& TheClock() { return clock_; }

private:
    // A new log holding its header line whole, or no new log at all. False when another
    // program created the log first.
    bool CreateWithHeader();
    [[noreturn]] void Raise(const IoError& e) const;

    std::string appDir_;
    FileSystem& fs_;
    Clock& clock_;
};

}  // namespace lunvestra
