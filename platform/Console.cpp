#include "platform/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lunvestra {

namespace {

class ProcessConsole : public Console {
public:
    std::string ProgramName() override { return program_invocation_short_name; }
    void ErrorLine(const std::string& line) override
    {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

protected:
    void End(int status) override { std::exit(status); }
};

}  // namespace

void Console::Exit(int status)
{
    End(status);
    std::abort();
}

Console& SystemConsole()
{
    static ProcessConsole console;
    return console;
}

}  // namespace lunvestra
