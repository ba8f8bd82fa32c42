#pragma once

#include <string>
#include <string_view>

namespace lunvestra {

// The process's standard output and error and its end: where a program prints its report,
// where the engine says what nobody else is told, and how a program that cannot go on stops.
class Console {
public:
    virtual ~Console() = default;
    // The name the program was started under, without its directory.
    virtual std::string ProgramName() = 0;
    // `text` on standard output, flushed: 0, or the error number when not all of it got there.
    virtual int Print(std::string_view text) = 0;
    // `line` and a line end on standard error, flushed at once.
    virtual void ErrorLine(const std::string& line) = 0;
    // Ends the process with `status` as exit does: static objects are destroyed, stdio flushed.
    [[noreturn]] void Exit(int status);
    // Ends the process with `status` once standard output is flushed; nothing else runs.
    [[noreturn]] void ExitAtOnce(int status);

protected:
    // Ends the process as Exit or ExitAtOnce says; a fake may throw instead. The caller aborts
    // should it return.
    virtual void End(int status, bool atOnce) = 0;
};

Console& SystemConsole();

}  // namespace lunvestra
