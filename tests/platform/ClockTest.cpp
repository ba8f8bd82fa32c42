// The real clock and the real locale texts, read as the program reads them: a locale chosen
// through the environment and setlocale(LC_ALL, ""), a fixed time zone. What is expected is
// worked out here by hand from the seconds since the epoch, so a text in the wrong zone, of the
// wrong locale category or in a format of our own would show.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "monitor/OutageLog.h"
#include "support/Precondition.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::WriteAll;

// Half an hour off the hour, so that neither UTC nor a whole-hour mistake passes.
constexpr const char* kZone = "<+0530>-5:30";
constexpr time_t kZoneOffset = 5 * 3600 + 30 * 60;

struct Fields {
    int year, month, day, hour, minute, second;
};

Fields LocalFields(time_t t)
{
    std::tm utc{};
    const time_t shifted = t + kZoneOffset;
    gmtime_r(&shifted, &utc);
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}

// Three two-digit-or-wider fields joined by a separator, as the locales below write them.
std::string Format(const char* format, int a, int b, int c)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    char text[64];
    std::snprintf(text, sizeof text, format, a, b, c);
#pragma GCC diagnostic pop
    return text;
}

struct Case {
    const char* locale;  // compiled from the system's sources unless it is "C"
    std::function<std::string(const Fields&)> date;
    std::function<std::string(const Fields&)> time;
    std::function<std::string(const Fields&)> rotatedName;
};

const Case kCases[] = {
    {"de_DE.UTF-8",
     [](const Fields& f) { return Format("%02d.%02d.%04d", f.day, f.month, f.year); },
     [](const Fields& f) { return Format("%02d:%02d:%02d", f.hour, f.minute, f.second); },
     [](const Fields& f) {
         return Format("%02d%02d%04d", f.day, f.month, f.year) +
                Format("%02d%02d%02d", f.hour, f.minute, f.second) + ".log";
     }},
    {"en_US.UTF-8",
     [](const Fields& f) { return Format("%02d/%02d/%04d", f.month, f.day, f.year); },
     [](const Fields& f) {
         const int hour = f.hour % 12 == 0 ? 12 : f.hour % 12;
         return Format("%02d:%02d:%02d", hour, f.minute, f.second) + (f.hour < 12 ? " AM" : " PM");
     },
     [](const Fields& f) {
         const int hour = f.hour % 12 == 0 ? 12 : f.hour % 12;
         return Format("%02d%02d%04d", f.month, f.day, f.year) +
                Format("%02d%02d%02d", hour, f.minute, f.second) + (f.hour < 12 ? " AM" : " PM") +
                ".log";
     }},
    {"C", [](const Fields& f) { return Format("%02d/%02d/%02d", f.month, f.day, f.year % 100); },
     [](const Fields& f) { return Format("%02d:%02d:%02d", f.hour, f.minute, f.second); },
     [](const Fields& f) {
         return Format("%02d%02d%02d", f.month, f.day, f.year % 100) +
                Format("%02d%02d%02d", f.hour, f.minute, f.second) + ".log";
     }},
};

class SystemClockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { locales = new test::TempDir; }
    static void TearDownTestSuite()
    {
        delete locales;
        locales = nullptr;
    }
    void SetUp() override
    {
        setenv("TZ", kZone, 1);
        tzset();
        setenv("LOCPATH", locales->path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("LC_ALL");
        unsetenv("LOCPATH");
        unsetenv("TZ");
        tzset();
        std::setlocale(LC_ALL, "C");
    }

    // Compiles `name` (e.g. "de_DE.UTF-8") into the private locale directory, once.
    static bool Compile(const std::string& name, std::string& why)
    {
        const std::string compiled = locales->path() + name + "/LC_TIME";
        if (std::filesystem::exists(compiled)) {
            return true;
        }
        const std::string source = name.substr(0, name.find('.'));
        const std::string command = "localedef -c -i " + source + " -f UTF-8 '" + locales->path() +
                                    name + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(compiled)) {
            why = "localedef could not compile " + name + " (Debian package locales)";
            return false;
        }
        return true;
    }

    // Selects the locale as the program does at start.
    bool Select(const std::string& name, std::string& why)
    {
        if (name != "C" && !Compile(name, why)) {
            return false;
        }
        setenv("LC_ALL", name.c_str(), 1);
        if (std::setlocale(LC_ALL, "") == nullptr) {
            why = "setlocale refused " + name;
            return false;
        }
        return true;
    }

    // What `text(t)` gives for every second from `from` to `to`.
    static std::set<std::string> Window(time_t from, time_t to,
                                        const std::function<std::string(const Fields&)>& text)
    {
        std::set<std::string> texts;
        for (time_t t = from; t <= to; ++t) {
            texts.insert(text(LocalFields(t)));
        }
        return texts;
    }

    static test::TempDir* locales;
};

test::TempDir* SystemClockTest::locales = nullptr;

// The texts themselves and the time of day, then as the log writes them: the header of a new
// log after a rotation and the rotated copy's name.
TEST_F(SystemClockTest, TextsFollowTheLocaleAndTheZoneIntoTheHeaderAndTheRotatedName)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.locale);
        std::string why;
        LUNVESTRA_REQUIRE(Select(c.locale, why), why);

        time_t from = std::time(nullptr);
        const std::string date = SystemClock().DateText();
        const std::string time = SystemClock().TimeText();
        time_t to = std::time(nullptr);
        EXPECT_EQ(Window(from, to, c.date).count(date), 1u) << date;
        EXPECT_EQ(Window(from, to, c.time).count(time), 1u) << time;
        // The time of day keeps one form in every locale; a time before the epoch is one too.
        for (time_t t : {time_t{0}, time_t{-1}, time_t{13 * 3600 + 4 * 60 + 5}, from}) {
            const Fields f = LocalFields(t);
            EXPECT_EQ(SystemClock().TimeOfDayText(t),
                      Format("%02d:%02d:%02d", f.hour, f.minute, f.second))
                << t;
        }
        // The texts of a given moment, as the outage lines of a cycle carry its moment.
        for (time_t t : {time_t{0}, time_t{13 * 3600 + 4 * 60 + 5}, from - 86'400 * 40}) {
            EXPECT_EQ(SystemClock().DateTextAt(t), c.date(LocalFields(t))) << t;
            EXPECT_EQ(SystemClock().TimeTextAt(t), c.time(LocalFields(t))) << t;
        }

        test::TempDir dir;
        OutageLog log(dir.path());
        WriteAll(log.Path(), std::string(OutageLog::kRotateAbove + 1, 'x'));
        from = std::time(nullptr);
        log.RotateIfLarge();
        to = std::time(nullptr);
        const auto header = [&](const Fields& f) {
            return "Logfile created: " + c.date(f) + " " + c.time(f) + "\r\n";
        };
        EXPECT_EQ(Window(from, to, header).count(ReadAll(log.Path())), 1u) << ReadAll(log.Path());
        const std::vector<std::string> names = dir.Names();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(Window(from, to, c.rotatedName).count(names[0]), 1u) << names[0];
        EXPECT_EQ(names[1], "lunvestra.log");
    }
}

}  // namespace
}  // namespace lunvestra
