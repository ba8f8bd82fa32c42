#pragma once

#include <deque>
#include <string>

#include "platform/Clock.h"

namespace lunvestra::test {

// Fixed date and time texts. Texts queued in `script` are handed out first, one per call of
// either kind, so a test can tell which call came first; `calls` records the order ("D", "T").
class FakeClock : public Clock {
public:
    std::string date = "05.03.2001";
    std::string time = "14:07:09";
    std::deque<std::string> script;
    std::string calls;

    std::string DateText() override
    {
        calls += 'D';
        return Next(date);
    }
    std::string TimeText() override
    {
        calls += 'T';
        return Next(time);
    }

private:
    std::string Next(const std::string& fixed)
    {
        if (script.empty()) {
            return fixed;
        }
        std::string text = script.front();
        script.pop_front();
        return text;
    }
};

}  // namespace lunvestra::test
