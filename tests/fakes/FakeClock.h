#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace lunvestra::test {

// Fixed date and time texts. Texts queued in `script` are handed out first, one per call of
// either kind, so a test can tell which call came first; `calls` records the order ("D", "T",
// and "d", "t" for a given moment).
// Times of day are those of a zone `utcOffset` seconds east of UTC, worked out by hand.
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

    // The texts of a given moment: the same texts, the calls as "d" and "t", the moments kept.
    std::vector<std::time_t> moments;
    std::string DateTextAt(std::time_t wall) override
    {
        calls += 'd';
        moments.push_back(wall);
        return Next(date);
    }
    std::string TimeTextAt(std::time_t wall) override
    {
        calls += 't';
        moments.push_back(wall);
        return Next(time);
    }

    std::time_t utcOffset = 0;
    std::string TimeOfDayText(std::time_t wall) override
    {
        const std::time_t day = 24 * 3600;
        const std::time_t second = ((wall + utcOffset) % day + day) % day;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(second / 3600),
                      static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
        return text;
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
