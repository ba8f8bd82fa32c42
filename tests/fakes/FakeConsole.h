#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Console.h"

namespace lunvestra::test {

// Standard error as a list of lines, and an exit that throws Exited with its status, so the
// test goes on after the code under test has ended "the process".
class FakeConsole : public Console {
public:
    struct Exited {
        int status;
    };

    std::string programName = "lunvestra";

    std::string ProgramName() override { return programName; }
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
    void End(int status) override { throw Exited{status}; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace lunvestra::test
