#pragma once

#include <string>

namespace lunvestra {

// The process's standard error and its end: where the engine says what nobody else is told,
// and how a program that cannot go on stops.
class Console {
public:
    virtual ~Console() = default;
    // The name the program was started under, without its directory.
    virtual std::string ProgramName() = 0;
    // `line` and a line end on standard error, flushed at once.
    virtual void ErrorLine(const std::string& line) = 0;
    // Ends the process with `status` through End; aborts should End ever return.
    [[noreturn]] void Exit(int status);

protected:
    // Ends the process with `status`, as exit does; a fake may throw instead.
    virtual void End(int status) = 0;
};

Console& SystemConsole();

}  // namespace lunvestra
