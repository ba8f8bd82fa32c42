/*
 * Checks the text that goes into and comes out of the history export: which range strings parse
 * and to how many milliseconds, how a wall time prints in a zone, and how awkward stored text
 * looks in CSV and JSON. The first two tests walk tables of cases; the third fills one ExportSet
 * by hand and compares whole outputs. The zone comes from the process-wide TZ variable, so tzset()
 * follows each change of it before a time is formatted.
 */
#include "monitor/HistoryExport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace lunvestra {
namespace {

TEST(HistoryExport, RangesAreANumberAndAUnit)
{
    struct Case {
        const char* text;
        int64_t ms;  // -1: refused
    };
    const Case cases[] = {
        {"90m", 90 * 60'000LL},
        {"24h", 24 * 3'600'000LL},
        {"7d", 7 * 86'400'000LL},
        {"2w", 14 * 86'400'000LL},
        {"1y", 365 * 86'400'000LL},
        {"100y", 100 * 365 * 86'400'000LL},
        {"0h", -1},
        {"h", -1},
        {"24", -1},
        {"-3d", -1},
        {"1.5h", -1},
        {"24H", -1},
        {"101y", -1},
        {"99999999999d", -1},
        {"", -1},
        {" 7d", -1},
    };
    for (const Case& c : cases) {
        // A refusal is an empty optional, which value_or folds into the table's -1. 100y passes
        // and 101y does not, so the ceiling is tested from both sides.
        const std::optional<int64_t> ms = ParseHistoryRange(c.text);
        EXPECT_EQ(ms.value_or(-1), c.ms) << "'" << c.text << "'";
    }
}

TEST(HistoryExport, TimesAreLocalWithTheirOffsetToTheMillisecond)
{
    const char* before = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate what getenv returned. The pointer
    // itself is later only tested for null, to tell an unset TZ from an empty one.
    const std::string saved = before ? before : "";
    struct Case {
        const char* zone;
        int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {"UTC", 1'797'998'400'123, "2026-12-23T04:00:00.123+00:00"},
        {"Asia/Kolkata", 1'797'998'400'000, "2026-12-23T09:30:00.000+05:30"},
        {"America/St_Johns", 1'797'998'400'999, "2026-12-23T00:30:00.999-03:30"},
        // Before the epoch, the millisecond still counts forward from its second.
        {"UTC", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(IsoTime(c.ms), c.text) << c.zone;
    }
    if (before) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(HistoryExport, TextFromFilesIsQuotedOrEscapedAndNeverBreaksARow)
{
    ExportSet set;
    set.set = 7;
    set.caption = "a,\"b\"\nc\x80";  // a line break, and a byte of Windows-1252 (the euro sign)
    set.slice.addresses.push_back({"db-1.example", ""});
    StoredCycle cycle;
    cycle.wallMs = 0;
    cycle.state = ssNoReply;
    set.slice.cycles.push_back(cycle);
    StoredOutage outage;
    outage.open = true;
    outage.cycles = 1;
    outage.address = {"x\ty", ""};
    set.slice.outages.push_back(outage);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // CSV doubles the quotes and keeps the line break raw inside the quoted field, while JSON
    // escapes both. Byte 0x80 comes out of either as the three UTF-8 bytes of the euro sign.
    EXPECT_EQ(FormatHistory({set}, ExportFormat::Csv),
              "time,set,caption,address,state,rtt_ms\n"
              "1970-01-01T00:00:00.000+00:00,7,\"a,\"\"b\"\"\nc\xE2\x82\xAC\",db-1.example,"
              "ssNoReply,\n");
    EXPECT_EQ(FormatOutages({set}, ExportFormat::Json),
              "{\"outages\":[\n{\"set\":7,\"caption\":\"a,\\\"b\\\"\\u000ac\xE2\x82\xAC\","
              "\"address\":\"x\\u0009y\",\"start\":\"1970-01-01T00:00:00.000+00:00\",\"end\":null,"
              "\"duration_s\":0.000,\"cycles\":1}\n]}\n");
}

}  // namespace
}  // namespace lunvestra
