/*
 * Turns moments of wall-clock time into local-time text with localtime_r and strftime, behind one
 * process-wide object that keeps no state between calls.
 */
#include "platform/Clock.h"

#include <ctime>

namespace lunvestra {

namespace {

// Every format passed here is one of LocalClock's literals below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string FormatAt(std::time_t wall, const char* format)
{
    std::tm local{};
    localtime_r(&wall, &local);
    char buffer[128];
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified;
    // building the string from n gives an empty text instead.
    size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}
#pragma GCC diagnostic pop

class LocalClock : public Clock {
public:
    std::string DateText() override { return FormatAt(std::time(nullptr), "%x"); }
    std::string TimeText() override { return FormatAt(std::time(nullptr), "%X"); }
    std::string DateTextAt(std::time_t wall) override { return FormatAt(wall, "%x"); }
    std::string TimeTextAt(std::time_t wall) override { return FormatAt(wall, "%X"); }
    std::string TimeOfDayText(std::time_t wall) override
    {
        std::tm local{};
        if (!localtime_r(&wall, &local)) {
            return "??:??:??";
        }
        // HH:MM:SS and its terminator take 9 bytes.
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        return text;
    }
};

}  // namespace

Clock& SystemClock()
{
    // Built on the first call, which C++ makes exactly once even when threads race.
    static LocalClock clock;
    return clock;
}

}  // namespace lunvestra
