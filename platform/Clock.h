#pragma once

#include <ctime>
#include <string>

namespace lunvestra {

// Wall-clock texts in the user's locale: the short date form and the long time form.
// Each call reads the clock afresh.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::string DateText() = 0;
    virtual std::string TimeText() = 0;
    // The same texts of a given moment, such as the one a poll cycle took.
    virtual std::string DateTextAt(std::time_t wall) = 0;
    virtual std::string TimeTextAt(std::time_t wall) = 0;
    // The local time of day at `wall` as HH:MM:SS in every locale, or "??:??:??" when there is
    // no local time for it.
    virtual std::string TimeOfDayText(std::time_t wall) = 0;
};

// strftime "%x" / "%X" of the local time under LC_TIME (setlocale(LC_ALL, "") is the
// program's business at start); the time of day in the zone TZ names.
Clock& SystemClock();

}  // namespace lunvestra
