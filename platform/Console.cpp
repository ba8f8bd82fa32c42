/*
 * Gives access to the program's name, output, error lines and exit through one shared object; Exit
 * and ExitAtOnce differ only in the flag they pass to End.
 */
#include "platform/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lunvestra {

namespace {

class ProcessConsole : public Console {
public:
    std::string ProgramName() override { return program_invocation_short_name; }
    int Print(std::string_view text) override
    {
        // Cleared so that an older error is not reported; a failure that leaves errno at 0 returns
        // EIO.
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            return errno != 0 ? errno : EIO;
        }
        return 0;
    }
    void ErrorLine(const std::string& line) override
    {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

protected:
    void End(int status, bool atOnce) override
    {
        if (atOnce) {
            // _Exit need not flush stdio buffers, so pending output is written first.
            std::fflush(stdout);
            std::_Exit(status);
        }
        std::exit(status);
    }
};

}  // namespace

void Console::Exit(int status)
{
    End(status, false);
    // Reached only when an End override returns.
    std::abort();
}

void Console::ExitAtOnce(int status)
{
    End(status, true);
    std::abort();
}

Console& SystemConsole()
{
    static ProcessConsole console;
    return console;
}

}  // namespace lunvestra
