/*
 * Checks how held probe cycles become a drawable plot: colours, axis scales, time labels, outage
 * bands and marks for clock steps. The layout tests build a synthetic history with Cycles, turn it
 * into a PlotLayout with Laid, and compare the resulting columns, steps and labels, the last
 * mostly as one line of text from Labels. Wall clock and monotonic clock are fed in separately, so
 * a test can make the wall clock jump while the cycles stay evenly spaced. Times and zone offsets
 * are passed in too, which keeps the expected label texts independent of the machine's own clock
 * and zone.
 */
#include "monitor/PlotLayout.h"

#include "monitor/RecentHistory.h"

#include "monitor/Transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lunvestra {
namespace {

// The one set that gets outcomes in these histories. Cycles records the other sets as disabled,
// and Laid reads this one back.
constexpr int kSet = 3;
constexpr int kWidth = 600;
// Six labels of this width fit into 600 pixels, which is why the expected label rows below hold
// five to seven entries.
constexpr int kLabelPixels = 90;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;
// 2026-03-03 08:00:00 UTC and 2026-12-22 08:45:00 UTC.
constexpr int64_t kMarchMs = 1'772'524'800'000;
constexpr int64_t kDecemberMs = 1'797'929'100'000;

// An offset function answers in seconds east of UTC, not milliseconds: the summer time test
// returns 7200 and 3600 and expects a step of one hour.
int32_t Utc(int64_t)
{
    return 0;
}

// `count` cycles `apartMs` apart on the monotonic clock; `wall` gives cycle i's wall clock and
// `state` its outcome (answered in 1 ms + i us).
CycleHistory Cycles(
    size_t count, const std::function<int64_t(size_t)>& wall,
    const std::function<int32_t(size_t)>& state = [](size_t) { return ssUp; },
    int64_t apartMs = 10'000)
{
    // One slot per recorded cycle, so the tests can count on the first cycle still being held when
    // the last is recorded.
    CycleHistory history(count);
    for (size_t i = 0; i < count; ++i) {
        std::array<int32_t, SetCount + 1> states{};
        std::array<uint32_t, SetCount + 1> rtts{};
        states.fill(ssDisabled);
        states[kSet] = state(i);
        // A round trip that grows by 1 us per cycle identifies the cycle it came from: 1000 is
        // cycle 0 and 6999 is cycle 5999. It is filled in for failed cycles as well, so a test on
        // failures must go by the state.
        rtts[kSet] = 1000 + static_cast<uint32_t>(i);
        history.Record({5'000'000 + apartMs * static_cast<int64_t>(i), wall(i)}, states, rtts);
    }
    return history;
}

// The held cycles as the History window reads them, over a range from the first to the last.
PlotLayout Laid(const CycleHistory& history, const UtcOffset& offset = Utc)
{
    // With an empty history both ends stay 0, and the layout has to cope with a range of no
    // length.
    int64_t fromMs = 0;
    int64_t toMs = 0;
    if (history.Size() > 0) {
        const CycleSample first = history.Sample(kSet, 0);
        const CycleSample last = history.Sample(kSet, history.Size() - 1);
        toMs = last.wallMs;
        // The length comes from the monotonic clock. Subtracting the wall clocks instead would
        // stretch the range by 294 days in the test whose clock jumps from March to December.
        fromMs = toMs - (last.steadyMs - first.steadyMs);
    }
    // Both clock functions return the end of the range, so the reading does not depend on when the
    // test runs.
    const RecentHistory recent(
        history, [toMs] { return toMs; }, [toMs] { return toMs; });
    PlotLayout layout;
    LayOut(layout, recent.Read(kSet, fromMs, toMs), kWidth, kLabelPixels, 5, offset);
    return layout;
}

// Joins the labels with blanks as "time" or "time/date", so that one comparison covers their
// order, their texts and which of them carry a date.
std::string Labels(const PlotLayout& layout)
{
    std::string text;
    for (const TimeLabel& label : layout.labels) {
        text +=
            (text.empty() ? "" : " ") + label.time + (label.date.empty() ? "" : "/" + label.date);
    }
    return text;
}

// Labels stand left to right with room for their text, and inside the plot.
void ExpectReadableLabels(const PlotLayout& layout)
{
    // No label at all passes here; tests that need labels check for them separately.
    for (size_t i = 0; i < layout.labels.size(); ++i) {
        EXPECT_GE(layout.labels[i].x, 0);
        EXPECT_LT(layout.labels[i].x, kWidth);
        if (i > 0) {
            // Neighbours may be up to two pixels closer than the label width, so 88 pixels is the
            // least that passes.
            EXPECT_GE(layout.labels[i].x - layout.labels[i - 1].x, kLabelPixels - 2)
                << Labels(layout);
        }
    }
}

// The ratio compares relative luminances, each raised by 0.05: white on black gives 1.05 / 0.05 =
// 21. The lighter colour goes on top whichever argument it is, so swapping the two changes
// nothing, and equal colours give 1.
TEST(PlotColoursTest, ContrastAsTheGuidelinesMeasureIt)
{
    struct Case {
        Color a, b;
        double ratio;
    };
    const Case cases[] = {
        {clBlack, clWhite, 21.0},
        {clWhite, clBlack, 21.0},
        {clGray, clGray, 1.0},
        {{118, 118, 118}, clWhite, 4.54},
        {{0, 90, 200}, {30, 30, 30}, 2.62},  // the old curve on a dark theme's base
        {clRed, clWhite, 4.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.05)
            << int{c.a.red} << "," << int{c.a.green} << "," << int{c.a.blue};
    }
}

TEST(PlotColoursTest, WithContrastKeepsWhatStandsOutAndMovesTheRestJustFarEnough)
{
    struct Case {
        const char* name;
        Color colour, background;
        bool kept;
    };
    const Case cases[] = {
        {"dark text on white", {20, 20, 20}, clWhite, true},
        {"blue line on a dark base", {0, 90, 200}, {30, 30, 30}, false},
        {"mid grey on white", {160, 160, 160}, clWhite, false},
        {"mid grey on black", {80, 80, 80}, clBlack, false},
        {"the background itself", {200, 200, 200}, {200, 200, 200}, false},
        {"red on a middle grey", clRed, clGray, false},
    };
    for (const Case& c : cases) {
        // The colour and its background may start out identical, with a ratio of 1, and must still
        // end at 3 or more.
        const Color result = WithContrast(c.colour, c.background, 3.0);
        EXPECT_GE(ContrastRatio(result, c.background), 3.0) << c.name;
        // A colour that already has enough contrast must come back unchanged to the last
        // component, not merely similar.
        EXPECT_EQ(result == c.colour, c.kept) << c.name;
        if (!c.kept) {
            // Just far enough: not already the end of the way, unless only it will do.
            EXPECT_LT(ContrastRatio(result, c.background), 3.5) << c.name;
        }
    }
}

TEST(PlotScaleTest, NiceStepsAndValueAxes)
{
    // A raw step is rounded up to 1, 2 or 5 times a power of ten: 1.1 becomes 2, 2.5 becomes 5 and
    // 7 becomes 10. A value that is already round, such as 1, stays.
    const std::pair<double, double> steps[] = {{0.0007, 0.001}, {0.3, 0.5}, {1, 1},   {1.1, 2},
                                               {2.5, 5},        {7, 10},    {12, 20}, {4400, 5000}};
    for (auto [raw, nice] : steps) {
        EXPECT_DOUBLE_EQ(NiceStep(raw), nice) << raw;
    }
    struct Scale {
        uint32_t maxUs;
        double step, top;
    };
    // The axis leaves a tenth of headroom before it is divided by the number of steps. For 10 ms
    // that is 11 / 5 = 2.2, rounded up to a step of 5, and three such steps are needed to cover
    // 11, so the top is 15. A maximum of 0 still gets a step of 0.001 ms, which keeps the top
    // above zero for later divisions.
    const Scale scales[] = {{0, 0.001, 0.001}, {10'000, 5, 15}, {20'000, 5, 25}, {42, 0.01, 0.05}};
    for (const Scale& s : scales) {
        const ValueScale v = ValueScaleFor(s.maxUs, 5);
        EXPECT_DOUBLE_EQ(v.stepMs, s.step) << s.maxUs;
        EXPECT_DOUBLE_EQ(v.topMs, s.top) << s.maxUs;
    }
    // A plot 101 rows high has 100 rows above its bottom one, so the top value lands on 100 and 10
    // of 25 ms on 40.
    EXPECT_EQ(RowsAbove(0, 25, 101), 0);
    EXPECT_EQ(RowsAbove(25, 25, 101), 100);
    EXPECT_EQ(RowsAbove(10, 25, 101), 40);
}

TEST(PlotScaleTest, TimeStepIsTheFirstRoundStepWithRoomForItsLabels)
{
    struct Case {
        int64_t spanMs;
        int labels;
        int64_t step;
    };
    // The span divided by the labels is the least step allowed: 10,000 / 6 is about 1,667 and goes
    // up to 2,000, while 10,000 / 10 is exactly 1,000 and is kept. Room for no label must not
    // divide by zero; a day then gets a step of one day.
    const Case cases[] = {
        {10'000, 6, 2'000},
        {10'000, 10, 1'000},
        {600'000, 6, 120'000},
        {kDayMs, 8, 3 * kHourMs},
        {kDayMs, 0, kDayMs},
        {30 * kDayMs, 6, 7 * kDayMs},
        {100 * 7 * kDayMs, 5, 21 * 7 * kDayMs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeStep(c.spanMs, c.labels), c.step) << c.spanMs << " / " << c.labels;
    }
}

TEST(PlotTextTest, LocalTimesDatesAndSteps)
{
    EXPECT_EQ(LocalTimeText(1'000'000'000'000, true), "01:46:40");
    EXPECT_EQ(LocalTimeText(1'000'000'000'000, false), "01:46");
    EXPECT_EQ(LocalDateText(1'000'000'000'000), "2001-09-09");
    // One second before the epoch belongs to the previous day, so negative times have to be
    // rounded down rather than towards zero.
    EXPECT_EQ(LocalTimeText(-1000, true), "23:59:59");
    EXPECT_EQ(LocalDateText(-1000), "1969-12-31");
    EXPECT_EQ(LocalDateText(kDecemberMs), "2026-12-22");
    EXPECT_EQ(ClockStepText(-(3 * 60'000 + 5'000)), "clock set back " + DurationText(185'000));
    EXPECT_EQ(ClockStepText(kHourMs), "clock set forward " + DurationText(kHourMs));
    // The two dates lie 294 days and 45 minutes apart; in a text that counts days, minutes are
    // dropped and so are zero hours. At 47 hours the wording is still that of DurationText.
    EXPECT_EQ(ClockStepText(kDecemberMs - kMarchMs), "clock set forward 294 days");
    EXPECT_EQ(ClockStepText(-(3 * kDayMs + 5 * kHourMs + 59'000)), "clock set back 3 days 5 h");
    EXPECT_EQ(ClockStepText(47 * kHourMs), "clock set forward " + DurationText(47 * kHourMs));
}

TEST(PlotLayoutTest, WhatThePlotSaysInPlaceOfACurve)
{
    struct Case {
        const char* name;
        // The number of cycles the layout should report, not the number recorded, which is 30 in
        // each case.
        size_t count;
        int32_t state;
        bool probed, answered;
    };
    const Case cases[] = {
        {"never answered", 30, ssNoReply, true, false},
        {"never resolved", 30, ssUnresolved, true, false},
        {"other outcomes only", 30, ssOther, true, false},
        // Not monitored: no cycle of the set, a gap.
        {"disabled all along", 0, ssDisabled, false, false},
        {"answered", 30, ssUp, true, true},
    };
    for (const Case& c : cases) {
        // The lambda for the state refers to the loop variable, which is fine because Cycles calls
        // it before returning.
        const PlotLayout layout = Laid(Cycles(
            30, [](size_t i) { return kMarchMs + 10'000 * static_cast<int64_t>(i); },
            [&](size_t) { return c.state; }));
        EXPECT_EQ(layout.cycles, c.count) << c.name;
        EXPECT_EQ(layout.probed, c.probed) << c.name;
        EXPECT_EQ(layout.answered, c.answered) << c.name;
        EXPECT_FALSE(layout.labels.empty()) << c.name;
    }
    // Nothing held: the range is one gap, its times still labelled.
    const PlotLayout empty = Laid(CycleHistory(4));
    EXPECT_EQ(empty.cycles, 0u);
    EXPECT_TRUE(std::none_of(empty.columns.begin(), empty.columns.end(),
                             [](const PlotColumn& c) { return c.covered || c.failed; }));
    EXPECT_FALSE(empty.labels.empty());
}

TEST(PlotLayoutTest, ReducesToOneMarkPerColumnWithFailuresCoveringTheirTime)
{
    // 6,000 cycles, the middle thousand failed, on 600 columns.
    const CycleHistory history = Cycles(
        6000, [](size_t i) { return kMarchMs + 10'000 * static_cast<int64_t>(i); },
        [](size_t i) { return i >= 2000 && i < 3000 ? ssNoReply : ssUp; });
    const PlotLayout layout = Laid(history);
    ASSERT_EQ(layout.columns.size(), static_cast<size_t>(kWidth));
    int failed = 0;
    for (const PlotColumn& c : layout.columns) {
        failed += c.failed ? 1 : 0;
        if (c.answered) {
            EXPECT_LE(c.minUs, c.maxUs);
        }
    }
    // A thousand of 6,000 cycles is a sixth of the width, 100 columns. Two columns of slack allow
    // for the edges, where failed and answered cycles can share a column.
    EXPECT_NEAR(failed, kWidth / 6, 2);
    // Column 250 stands for about cycle 2,500, the middle of the failed stretch, so no answered
    // cycle reaches it.
    EXPECT_TRUE(layout.columns[250].failed && !layout.columns[250].answered);
    // Column 0 holds cycles 0..5, column 599 the last ones.
    EXPECT_EQ(layout.columns[0].minUs, 1000u);
    EXPECT_EQ(layout.columns[kWidth - 1].maxUs, 1000u + 5999);
    EXPECT_DOUBLE_EQ(layout.value.topMs, 8);  // 7 ms and a tenth, in steps of 2
    EXPECT_TRUE(layout.steps.empty());
}

TEST(PlotLayoutTest, AFewCyclesGetTenSecondsWithSecondsOnTheLabels)
{
    // A single cycle gives a range of no length, which is widened to ten seconds around it:
    // 01:46:35 to 01:46:45, with a label at each even second.
    const PlotLayout layout = Laid(Cycles(1, [](size_t) { return int64_t{1'000'000'000'000}; }));
    EXPECT_TRUE(layout.seconds);
    EXPECT_FALSE(layout.dates);
    EXPECT_EQ(layout.columns.size(), static_cast<size_t>(kWidth));
    // The one cycle stands in the middle.
    EXPECT_TRUE(layout.columns[kWidth / 2].answered || layout.columns[kWidth / 2 - 1].answered);
    EXPECT_EQ(Labels(layout), "01:46:36 01:46:38 01:46:40 01:46:42 01:46:44");
    ExpectReadableLabels(layout);
}

TEST(PlotLayoutTest, DatesOnlyWhenTheSpanPassesMidnightOrExceedsADay)
{
    struct Case {
        const char* name;
        int64_t firstMs;
        size_t count;  // ten seconds apart
        bool dates;
    };
    // 360 cycles span 3,590 seconds, just under an hour. The second case starts at 23:30 and so
    // passes midnight; the third has one cycle more than 17,280 so that its span is exactly 48
    // hours.
    const Case cases[] = {
        {"a morning", kMarchMs, 360, false},
        {"across midnight", kMarchMs + 15 * kHourMs + 30 * 60'000, 360, true},
        {"two days", kMarchMs, 2 * 8640 + 1, true},
    };
    for (const Case& c : cases) {
        const PlotLayout layout = Laid(Cycles(
            c.count, [&](size_t i) { return c.firstMs + 10'000 * static_cast<int64_t>(i); }));
        EXPECT_EQ(layout.dates, c.dates) << c.name << ": " << Labels(layout);
        size_t dated = 0;
        for (const TimeLabel& label : layout.labels) {
            dated += label.date.empty() ? 0 : 1;
        }
        if (c.dates) {
            // The first label, and each one that starts a new day.
            EXPECT_FALSE(layout.labels.front().date.empty()) << c.name;
            EXPECT_GE(dated, 2u) << c.name << ": " << Labels(layout);
            // A date on each label would satisfy the lower bound above, so this one makes sure
            // that labels within the same day go without.
            EXPECT_LT(dated, layout.labels.size()) << c.name << ": " << Labels(layout);
        } else {
            EXPECT_EQ(dated, 0u) << c.name;
        }
        ExpectReadableLabels(layout);
    }
    const PlotLayout midnight = Laid(Cycles(360, [](size_t i) {
        return kMarchMs + 15 * kHourMs + 30 * 60'000 + 10'000 * static_cast<int64_t>(i);
    }));
    EXPECT_EQ(Labels(midnight), "23:30/2026-03-03 23:40 23:50 00:00/2026-03-04 00:10 00:20");
}

// A wrong clock set right: the wall clock stood in March and jumps to December between two
// cycles, with one failed cycle right after it.
TEST(PlotLayoutTest, AClockSetRightIsMarkedAndSqueezesNothing)
{
    // Cycle 299 is at 08:49:50 in March and cycle 300 at 09:35 in December, although only ten
    // seconds of monotonic time lie between them.
    const auto wall = [](size_t i) {
        const int64_t t = 10'000 * static_cast<int64_t>(i);
        return i < 300 ? kMarchMs + t : kDecemberMs + t;
    };
    const PlotLayout layout =
        Laid(Cycles(600, wall, [](size_t i) { return i == 300 ? ssNoReply : ssUp; }));
    ASSERT_EQ(layout.steps.size(), 1u);
    EXPECT_NEAR(layout.steps[0].x, kWidth / 2, 2);
    // The ten seconds that really passed between the two cycles are not part of the change.
    EXPECT_EQ(layout.steps[0].changeMs, kDecemberMs - kMarchMs);
    int failed = 0;
    for (const PlotColumn& c : layout.columns) {
        failed += c.failed ? 1 : 0;
    }
    // One cycle of 600: the narrowest band that can be seen, not a fifth of the width.
    EXPECT_EQ(failed, PlotLayout::kMinBandColumns);
    EXPECT_TRUE(layout.dates);
    // Labels restart on round times of the new clock: the first quarter hour after 09:35 is 09:45,
    // and it carries the new date.
    EXPECT_EQ(Labels(layout), "08:00/2026-03-03 08:15 08:30 08:45 09:45/2026-12-22 10:00 10:15");
    ExpectReadableLabels(layout);
}

TEST(PlotLayoutTest, StepsBackAndForthAndDriftThatIsNoStep)
{
    struct Case {
        const char* name;
        std::function<int64_t(size_t)> wall;
        std::vector<int64_t> changes;
    };
    // The cases below capture this by reference, so it has to be declared before them and outlive
    // them.
    const auto at = [](size_t i) { return kMarchMs + 10'000 * static_cast<int64_t>(i); };
    const Case cases[] = {
        {"steady", at, {}},
        {"slewed half a millisecond per cycle",
         [&](size_t i) { return at(i) + static_cast<int64_t>(i) / 2; },
         {}},
        {"NTP stepped back by 2 s",
         [&](size_t i) { return at(i) - (i >= 100 ? 2000 : 0); },
         {-2000}},
        {"set forward an hour, then back",
         [&](size_t i) { return at(i) + (i >= 100 && i < 200 ? kHourMs : 0); },
         {kHourMs, -kHourMs}},
    };
    const auto changesOf = [](const PlotLayout& layout) {
        std::vector<int64_t> changes;
        for (const ClockStep& step : layout.steps) {
            changes.push_back(step.changeMs);
        }
        return changes;
    };
    for (const Case& c : cases) {
        const PlotLayout layout = Laid(Cycles(300, c.wall));
        EXPECT_EQ(changesOf(layout), c.changes) << c.name;
        ExpectReadableLabels(layout);
    }
    // Three weeks of cycles ten minutes apart, the wall clock slewed 50 ms a cycle: two and a
    // half minutes in all, and never a step.
    const PlotLayout slewed = Laid(Cycles(
        3000, [](size_t i) { return kMarchMs + 600'050 * static_cast<int64_t>(i); },
        [](size_t) { return ssUp; }, 600'000));
    EXPECT_EQ(changesOf(slewed), std::vector<int64_t>{});
    ExpectReadableLabels(slewed);
}

// The local clock steps at a change to or from summer time although the wall clock does not.
TEST(PlotLayoutTest, ASummerTimeChangeIsAStepOfTheLocalClock)
{
    const int64_t changeMs = kMarchMs + 30 * 60'000;  // 08:30 UTC
    // Cycle 180 is the first at or after the change: 180 times ten seconds is 08:30 UTC, when
    // local time falls from 10:30 to 09:30.
    const auto zone = [&](int64_t wallMs) { return wallMs < changeMs ? 7200 : 3600; };
    const PlotLayout layout = Laid(
        Cycles(360, [](size_t i) { return kMarchMs + 10'000 * static_cast<int64_t>(i); }), zone);
    ASSERT_EQ(layout.steps.size(), 1u);
    EXPECT_EQ(layout.steps[0].changeMs, -kHourMs);
    EXPECT_NEAR(layout.steps[0].x, kWidth * 180 / 359, 2);
    // 10:00-10:30 in summer time, then 09:30-10:00 again in winter time.
    EXPECT_EQ(Labels(layout), "10:00 10:10 10:20 09:30 09:40 09:50");
    ExpectReadableLabels(layout);
}

}  // namespace
}  // namespace lunvestra
