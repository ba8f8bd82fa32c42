#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Console.h"

namespace lunvestra::test {

// Standard output as a string, standard error as a list of lines, and an end that throws
// Exited with its status, so the test goes on after the code under test has ended "the
// process".
class FakeConsole : public Console {
public:
    struct Exited {
        int status;
        bool atOnce;
    };

    std::string programName = "lunvestra";
    std::string printed;
    int printError = 0;  // Print fails with this error number when set

    std::string ProgramName() override { return programName; }
    int Print(std::string_view text) override
    {
        if (printError != 0) {
            return printError;
        }
        printed += text;
        return 0;
    }
    void ErrorLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void End(int status, bool atOnce) override { throw Exited{status, atOnce}; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace lunvestra::test
