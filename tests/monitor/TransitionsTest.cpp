#include "monitor/Transitions.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fakes/FakeClock.h"

namespace lunvestra {
namespace {

const char* const Names[] = {"", "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};

// Drives a tracker through cycles; cycle i is published at i * 10 s (wall clock from midnight
// UTC on a clock in UTC, monotonic time from 0), so texts and durations are exact.
class Tracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        tracker.SetClock(clock);
        // Every change told at once, unless a test says otherwise.
        tracker.SetSettings({true, 1, 1});
        for (int k = 1; k <= SetCount; ++k) {
            reports[k].state = ssDisabled;
            reports[k].caption = k < 8 ? Names[k] : std::to_string(k) + ":";
            reports[k].address = "127.0.0." + std::to_string(k);
        }
        tracker.Start();
    }

    // `states` gives sets 1, 2, ... in order: 'u' up, 'n' no reply, 'r' unresolved, 'o' other,
    // '-' disabled. Returns what is told (Told()), and keeps the notices and the cue.
    std::vector<std::string> Cycle(const std::string& states)
    {
        for (size_t i = 0; i < states.size(); ++i) {
            reports[i + 1].state = states[i] == 'u'   ? ssUp
                                   : states[i] == 'n' ? ssNoReply
                                   : states[i] == 'r' ? ssUnresolved
                                   : states[i] == 'o' ? ssOther
                                                      : ssDisabled;
        }
        ++cycle;
        const Alerts alerts = tracker.Cycle(reports, CycleTime{cycle * 10000, cycle * 10000});
        cue = alerts.cue;
        return Told(alerts.notices);
    }

    // Each notice as its summary, "SUMMARY <- EARLIER" when it takes the place of the earlier
    // one with that summary, or "close EARLIER".
    std::vector<std::string> Told(const std::vector<Notice>& notices)
    {
        last = notices;
        std::vector<std::string> texts;
        for (const Notice& n : notices) {
            const std::string earlier = n.replaces != 0 ? summaries.at(n.replaces) : "";
            if (n.close) {
                texts.push_back("close " + earlier);
                continue;
            }
            EXPECT_EQ(summaries.count(n.serial), 0u) << "serials are new: " << n.summary;
            summaries[n.serial] = n.summary;
            texts.push_back(n.summary + (earlier.empty() ? "" : " <- " + earlier));
        }
        return texts;
    }

    using Texts = std::vector<std::string>;
    test::FakeClock clock;
    TransitionTracker tracker;
    SetReports reports{};
    std::vector<Notice> last;
    Alerts::Cue cue = Alerts::Cue::None;
    std::map<uint64_t, std::string> summaries;
    int64_t cycle = 0;
};

TEST_F(Tracker, FirstCycleAfterStartIsTheBaselineAndTellsNothing)
{
    EXPECT_EQ(Cycle("nru"), Texts{});
    EXPECT_EQ(Cycle("nru"), Texts{}) << "no change, nothing told";
    EXPECT_EQ(Cycle("unn"), Texts{"3: charlie is down"})
        << "a set down at the baseline was never told down, so its return is not told either";
    EXPECT_EQ(cue, Alerts::Cue::Down);
    EXPECT_EQ(Cycle("nnu"),
              (Texts{"1: alpha is down", "3: charlie is up again <- 3: charlie is down"}))
        << "downs come first; once back, a set is told of as any other";
    EXPECT_EQ(Cycle("unu"), Texts{"1: alpha is up again <- 1: alpha is down"});
    EXPECT_EQ(Cycle("uuu"), Texts{}) << "set 2 was down since the baseline: nothing told";
    EXPECT_EQ(cue, Alerts::Cue::None) << "nor sounded";
    EXPECT_EQ(tracker.LampColor(), clLime);
}

// A set told down only when a mute ends is told back as well.
TEST_F(Tracker, ADownAtTheBaselineToldWhenAMuteEndsIsToldBack)
{
    Cycle("nu");
    tracker.Mute(3600);
    const Alerts alerts = tracker.Unmute();
    EXPECT_EQ(Told(alerts.notices), Texts{"1: alpha is down"});
    EXPECT_EQ(Cycle("uu"), Texts{"1: alpha is up again <- 1: alpha is down"});
    EXPECT_EQ(last[0].body, "127.0.0.1 answered after 10 s down")
        << "a set down at the baseline counts its outage from that cycle";
}

TEST_F(Tracker, DownThenUpAgainTakesThePlaceOfTheDownNotice)
{
    Cycle("uu");
    ASSERT_EQ(Cycle("un"), Texts{"2: bravo is down"});
    EXPECT_EQ(last[0].body, "127.0.0.2 has not answered since 00:00:20");
    EXPECT_EQ(last[0].urgency, Notice::Critical);
    EXPECT_TRUE(last[0].down);
    EXPECT_EQ(cue, Alerts::Cue::Down);
    EXPECT_EQ(Cycle("un"), Texts{});
    EXPECT_EQ(cue, Alerts::Cue::None) << "a quiet cycle calls for no sound";
    ASSERT_EQ(Cycle("uu"), Texts{"2: bravo is up again <- 2: bravo is down"});
    EXPECT_EQ(last[0].body, "127.0.0.2 answered after 20 s down");
    EXPECT_EQ(last[0].urgency, Notice::Normal);
    EXPECT_FALSE(last[0].down);
    EXPECT_EQ(cue, Alerts::Cue::Up);

    // The next outage takes the place of the up notice, which it makes untrue.
    ASSERT_EQ(Cycle("ur"), Texts{"2: bravo is down <- 2: bravo is up again"});
    EXPECT_EQ(last[0].body, "127.0.0.2 does not resolve since 00:00:50");
}

// At every moment the notices shown say what the lamps show: one set down, four more in the
// next cycle, then all back, leaves one notice of their return and nothing of the outage.
TEST_F(Tracker, NoNoticeOutlivesTheTruth)
{
    Cycle("uuuuuu");
    EXPECT_EQ(Cycle("uuuuun"), Texts{"6: foxtrot is down"});
    ASSERT_EQ(Cycle("nnnnun"), Texts{"4 sets are down"});
    EXPECT_EQ(Cycle("uuuuuu"),
              (Texts{"close 6: foxtrot is down", "5 sets are up again <- 4 sets are down"}));
    EXPECT_EQ(last[1].body, "1: alpha, 2: bravo, 3: charlie and 2 more");
    EXPECT_EQ(last[1].sets, (std::vector<int>{1, 2, 3, 4, 6}));
    EXPECT_EQ(cue, Alerts::Cue::Up) << "one sound for the cycle";
}

TEST_F(Tracker, ANoticeToldOfInPartIsBroughtUpToDateInItsPlace)
{
    Cycle("uuuuuu");
    ASSERT_EQ(Cycle("nnnnnu"), Texts{"5 sets are down"});
    EXPECT_EQ(last[0].body, "1: alpha, 2: bravo, 3: charlie and 2 more");
    EXPECT_EQ(last[0].urgency, Notice::Critical);
    EXPECT_EQ(last[0].sets, (std::vector<int>{1, 2, 3, 4, 5}));

    ASSERT_EQ(Cycle("unnnnu"),
              (Texts{"4 sets are down <- 5 sets are down", "1: alpha is up again"}));
    EXPECT_TRUE(last[0].revision);
    EXPECT_TRUE(last[0].down);
    EXPECT_EQ(last[0].body, "2: bravo, 3: charlie, 4: delta and 1 more");
    EXPECT_FALSE(last[1].revision);
    EXPECT_EQ(cue, Alerts::Cue::Up);
    ASSERT_EQ(Cycle("uunnnu"),
              (Texts{"3 sets are down <- 4 sets are down", "2: bravo is up again"}));
    ASSERT_EQ(Cycle("uuunnu"),
              (Texts{"2 sets are down <- 3 sets are down", "3: charlie is up again"}));
    ASSERT_EQ(Cycle("uuuunu"),
              (Texts{"5: echo is down <- 2 sets are down", "4: delta is up again"}));
    EXPECT_EQ(last[0].body, "127.0.0.5 has not answered since 00:00:20");
    // Set 1 down again takes the place of its own up notice; the last of the group back
    // takes the place of what is left of the group.
    ASSERT_EQ(Cycle("nuuuuu"), (Texts{"1: alpha is down <- 1: alpha is up again",
                                      "5: echo is up again <- 5: echo is down"}));
    EXPECT_EQ(cue, Alerts::Cue::Down) << "a down and an up in one cycle sound as a down";
}

TEST_F(Tracker, AnUpNoticeToldOfInPartIsBroughtUpToDateToo)
{
    Cycle("uuuuuu");
    ASSERT_EQ(Cycle("nnnnnn"), (Texts{"6 sets are down"}));
    ASSERT_EQ(Cycle("uuuuuu"), (Texts{"6 sets are up again <- 6 sets are down"}));
    ASSERT_EQ(Cycle("nuuuuu"),
              (Texts{"5 sets are up again <- 6 sets are up again", "1: alpha is down"}));
    EXPECT_FALSE(last[0].down);
    EXPECT_TRUE(last[0].revision);
    EXPECT_EQ(last[0].body, "2: bravo, 3: charlie, 4: delta and 2 more");
}

TEST_F(Tracker, ASetSwitchedOffIsNoLongerToldOf)
{
    Cycle("uuuuu");
    ASSERT_EQ(Cycle("nnnnn"), Texts{"5 sets are down"});
    EXPECT_EQ(Cycle("-nnnn"), Texts{"4 sets are down <- 5 sets are down"});
    EXPECT_EQ(cue, Alerts::Cue::None);
    // The update is dropped on its way when it is still waiting: the return takes its place.
    EXPECT_EQ(Cycle("-u---"), (Texts{"2: bravo is down <- 4 sets are down",
                                     "2: bravo is up again <- 2: bravo is down"}));
}

TEST_F(Tracker, StopClosesEveryDownNoticeStillShown)
{
    Cycle("uuuuuuu");
    ASSERT_EQ(Cycle("unnnnuu"), Texts{"4 sets are down"});
    ASSERT_EQ(Cycle("unnnnnu"), Texts{"6: foxtrot is down"});
    ASSERT_EQ(Cycle("uunnnnn"), (Texts{"7: golf is down", "3 sets are down <- 4 sets are down",
                                       "2: bravo is up again"}));
    EXPECT_EQ(Told(tracker.Stop()), (Texts{"close 3 sets are down", "close 6: foxtrot is down",
                                           "close 7: golf is down"}));
    EXPECT_EQ(Told(tracker.Stop()), Texts{}) << "closed once";
    tracker.Start();
    Cycle("uunnnnn");
    EXPECT_EQ(Cycle("uuunnnn"), Texts{}) << "set 3 was down at the new baseline: no news";
    EXPECT_EQ(Cycle("unnnnnn"),
              (Texts{"2: bravo is down <- 2: bravo is up again", "3: charlie is down"}))
        << "the up notice from before Stop was true until set 2 went down";
}

TEST_F(Tracker, AChangeIsToldOnceItHeldForAfterCyclesAndCountsFromItsFirstCycle)
{
    tracker.SetSettings({true, 3, 3});
    Cycle("u");
    EXPECT_EQ(Cycle("n"), Texts{});
    EXPECT_EQ(Cycle("n"), Texts{});
    ASSERT_EQ(Cycle("n"), Texts{"1: alpha is down"});
    EXPECT_EQ(last[0].body, "127.0.0.1 has not answered since 00:00:20");
    // A short answer inside the outage is a flap: the outage goes on from its first cycle.
    EXPECT_EQ(Cycle("u"), Texts{});
    EXPECT_EQ(Cycle("n"), Texts{});
    EXPECT_EQ(Cycle("u"), Texts{});
    EXPECT_EQ(Cycle("u"), Texts{});
    ASSERT_EQ(Cycle("u"), Texts{"1: alpha is up again <- 1: alpha is down"});
    EXPECT_EQ(last[0].body, "127.0.0.1 answered after 50 s down");
}

// One set through a run of cycles under each pair of thresholds: the cycles (from 1) after
// which its down and its return are told.
struct ThresholdCase {
    int32_t afterDown;
    int32_t afterUp;
    const char* states;  // cycle 0 is the baseline
    const char* told;    // per cycle: 'D' down told, 'U' up told, '.' nothing
};

class Thresholds : public Tracker, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(Thresholds, DownAndUpAreToldAfterTheirOwnCounts)
{
    const ThresholdCase& c = GetParam();
    tracker.SetSettings({true, c.afterDown, c.afterUp});
    std::string told;
    for (const char* state = c.states; *state != '\0'; ++state) {
        const Texts texts = Cycle(std::string(1, *state));
        const std::string summary =
            texts.empty() ? "" : texts.front().substr(0, texts.front().find(" <- "));
        told += texts.empty() ? '.' : summary.ends_with("is down") ? 'D' : 'U';
        EXPECT_LE(texts.size(), 1u);
    }
    EXPECT_EQ(told, c.told) << c.afterDown << "/" << c.afterUp << " " << c.states;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Thresholds,
    ::testing::Values(
        // The defaults: three failed cycles, one answer.
        ThresholdCase{3, 1, "unnnnu", "...D.U"}, ThresholdCase{3, 1, "unnunnnu", "......DU"},
        ThresholdCase{3, 1, "unnrnu", "...D.U"},      // unresolved counts as down
        ThresholdCase{3, 1, "unnonnnu", "......DU"},  // another outcome breaks the run
        ThresholdCase{3, 1, "nnnnnu", "......"},      // down at the baseline: taken as it is
        ThresholdCase{3, 1, "nnunnnu", ".....DU"},    // and told once down again
        ThresholdCase{1, 1, "ununun", ".DUDUD"}, ThresholdCase{1, 3, "unuunuuu", ".D.....U"},
        ThresholdCase{2, 2, "unnuunnnuu", "..D.U.D..U"},
        ThresholdCase{2, 2, "ununununun", ".........."},
        ThresholdCase{5, 2, "unnnnnuuun", ".....D.U.."},
        ThresholdCase{100, 1, "unnnnnnnnn", ".........."}));

// A host at a fifth of its echoes lost, as the default thresholds tell it: four failures in
// a row are rare, so the notices are few, while one threshold of 1 tells every lost echo.
TEST_F(Tracker, TheDefaultThresholdsDoNotFloodOnALossyLink)
{
    uint32_t state = 12345;
    std::string states = "u";
    for (int i = 0; i < 1200; ++i) {
        state = state * 1103515245u + 12345u;
        states += (state >> 16) % 5 == 0 ? 'n' : 'u';
    }
    const auto count = [&](NotifySettings settings) {
        tracker.Stop();
        tracker.Start();
        tracker.SetSettings(settings);
        size_t told = 0;
        for (char c : states) {
            told += Cycle(std::string(1, c)).size();
        }
        return told;
    };
    const size_t eager = count({true, 1, 1});
    const size_t defaults = count(NotifySettings{});
    EXPECT_GT(eager, 300u);
    EXPECT_LT(defaults, eager / 10) << "1/1: " << eager << " notices, 3/1: " << defaults;
}

TEST_F(Tracker, FlappingShorterThanAfterIsNeverTold)
{
    tracker.SetSettings({true, 2, 2});
    Cycle("uu");
    for (const char* states : {"nu", "un", "nu", "ur", "ou", "nu", "uo"}) {
        EXPECT_EQ(Cycle(states), Texts{}) << states;
    }
    EXPECT_EQ(Cycle("nu"), Texts{});
    EXPECT_EQ(Cycle("nu"), Texts{"1: alpha is down"});
}

TEST_F(Tracker, OtherOutcomesAndDisabledSetsAreNeitherUpNorDown)
{
    // Set 1 shows only other outcomes at first, set 2 is disabled: both are taken as they are
    // when first seen up or down.
    Cycle("o-u");
    EXPECT_EQ(Cycle("n-u"), Texts{});
    EXPECT_EQ(Cycle("nuu"), Texts{});
    EXPECT_EQ(Cycle("unu"), Texts{"2: bravo is down"}) << "set 1's down was never told";
    // Between up and down an other outcome changes nothing told.
    EXPECT_EQ(Cycle("oou"), Texts{});
    EXPECT_EQ(Cycle("uou"), Texts{});
    EXPECT_EQ(Cycle("uuu"), Texts{"2: bravo is up again <- 2: bravo is down"});
}

TEST_F(Tracker, MoreThanThreeChangesOfOneKindMakeOneNotification)
{
    Cycle("uuuuuu");
    EXPECT_EQ(Cycle("nnnuuu"),
              (Texts{"1: alpha is down", "2: bravo is down", "3: charlie is down"}))
        << "three are told one by one";
    EXPECT_EQ(Cycle("uuuuuu"), (Texts{"1: alpha is up again <- 1: alpha is down",
                                      "2: bravo is up again <- 2: bravo is down",
                                      "3: charlie is up again <- 3: charlie is down"}));
    ASSERT_EQ(Cycle("nnnnnu"), (Texts{"close 1: alpha is up again", "close 2: bravo is up again",
                                      "5 sets are down <- 3: charlie is up again"}));
    EXPECT_EQ(last[2].body, "1: alpha, 2: bravo, 3: charlie and 2 more");
    EXPECT_EQ(last[2].urgency, Notice::Critical);
    EXPECT_EQ(last[2].sets, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(Tracker, DownsAndUpsInOneCycleAreGroupedApart)
{
    Cycle("uuuuuu");
    Cycle("uuuunn");
    ASSERT_EQ(Cycle("nnnnuu"), (Texts{"4 sets are down", "5: echo is up again <- 5: echo is down",
                                      "6: foxtrot is up again <- 6: foxtrot is down"}));
}

TEST_F(Tracker, SwitchedOffToldNothingButTheTrayAndTheSoundStillKnow)
{
    tracker.SetSettings({false, 1, 1});
    Cycle("uu");
    EXPECT_EQ(Cycle("nu"), Texts{});
    EXPECT_EQ(cue, Alerts::Cue::Down) << "sounds have a switch of their own";
    EXPECT_EQ(tracker.LampColor(), clRed);
    EXPECT_EQ(tracker.ToolTip(),
              "Lunvestra: 1 up, 1 down\n1: alpha (127.0.0.1), down since 00:00:20");
}

TEST_F(Tracker, SwitchedOffWhileANoticeShowsItIsClosedOnceUntrue)
{
    Cycle("uuuu");
    ASSERT_EQ(Cycle("nnnn"), Texts{"4 sets are down"});
    tracker.SetSettings({false, 1, 1});
    EXPECT_EQ(Cycle("unnn"), Texts{"close 4 sets are down"}) << "not brought up to date";
    EXPECT_EQ(Cycle("uuuu"), Texts{});
}

// A mute closes what is shown and tells nothing, sounds nothing; its end tells once what is
// down then, in one notice.
TEST_F(Tracker, AMuteHoldsEverythingBackAndItsEndTellsWhatIsDown)
{
    clock.utcOffset = 3600;
    Cycle("uuuuu");
    ASSERT_EQ(Cycle("nuuuu"), Texts{"1: alpha is down"});
    EXPECT_EQ(Told(tracker.Mute(14 * 3600 + 4 * 60 + 59)), Texts{"close 1: alpha is down"});
    EXPECT_TRUE(tracker.Muted());
    EXPECT_EQ(tracker.ToolTip(),
              "Lunvestra: 4 up, 1 down\nalerts muted until 15:04\n"
              "1: alpha (127.0.0.1), down since 01:00:20");
    EXPECT_EQ(Cycle("unnuu"), Texts{});
    EXPECT_EQ(cue, Alerts::Cue::None);
    EXPECT_EQ(Cycle("uunnn"), Texts{});
    EXPECT_EQ(tracker.LampColor(), clRed) << "the lamp goes on";

    const Alerts end = tracker.Unmute();
    EXPECT_EQ(Told(end.notices), Texts{"3 sets are down"});
    EXPECT_EQ(last[0].body, "3: charlie, 4: delta, 5: echo");
    EXPECT_EQ(end.cue, Alerts::Cue::Down);
    EXPECT_FALSE(tracker.Muted());
    EXPECT_EQ(tracker.ToolTip().find("muted"), std::string::npos);
    EXPECT_EQ(Cycle("uuunn"),
              (Texts{"2 sets are down <- 3 sets are down", "3: charlie is up again"}));

    EXPECT_EQ(Told(tracker.Unmute().notices), Texts{}) << "not muted";
    tracker.Mute(0);
    EXPECT_EQ(Cycle("uuuuu"), Texts{});
    EXPECT_EQ(Told(tracker.Unmute().notices), Texts{}) << "nothing down at the end: nothing told";
    tracker.Mute(0);
    tracker.Stop();
    EXPECT_EQ(tracker.ToolTip(), "Lunvestra: stopped\nalerts muted until 01:00");
    EXPECT_EQ(Told(tracker.Unmute().notices), Texts{}) << "stopped: nothing is down";
}

TEST_F(Tracker, TimesOfDayAreTheTrackersClocks)
{
    // The offset is 19800 s, so cycle 2 at 00:00:20 UTC reads 05:30:20.
    clock.utcOffset = 5 * 3600 + 30 * 60;
    Cycle("uu");
    EXPECT_EQ(Cycle("un"), Texts{"2: bravo is down"});
    EXPECT_EQ(last[0].body, "127.0.0.2 has not answered since 05:30:20");
    EXPECT_EQ(tracker.ToolTip(),
              "Lunvestra: 1 up, 1 down\n2: bravo (127.0.0.2), down since 05:30:20");
}

TEST_F(Tracker, StopAndStartSetANewBaseline)
{
    Cycle("uu");
    tracker.Stop();
    tracker.Start();
    EXPECT_EQ(Cycle("nu"), Texts{}) << "a change across Stop and Start is a new baseline";
    EXPECT_EQ(Cycle("uu"), Texts{}) << "and its down was never told, so neither is its end";
    EXPECT_EQ(Cycle("nu"), Texts{"1: alpha is down"});
}

TEST_F(Tracker, LampShowsTheWorstStateOfTheEnabledSets)
{
    EXPECT_EQ(tracker.LampColor(), clGray) << "monitoring, but no cycle yet";
    struct Row {
        const char* states;
        Color lamp;
    };
    // The rows rank the colours: red for any set down or unresolved, then yellow for another
    // outcome, then lime. Grey means that no set is enabled.
    for (const Row& row : {Row{"---", clGray}, Row{"u--", clLime}, Row{"uuo", clYellow},
                           Row{"uor", clRed}, Row{"n--", clRed}, Row{"-o-", clYellow}}) {
        Cycle(row.states);
        EXPECT_EQ(tracker.LampColor(), row.lamp) << row.states;
    }
    tracker.Stop();
    EXPECT_EQ(tracker.LampColor(), clGray);
    TransitionTracker fresh;
    EXPECT_EQ(fresh.LampColor(), clGray);
}

TEST_F(Tracker, ToolTipCountsTheNonZeroPartsAndListsTenDownSets)
{
    EXPECT_EQ(tracker.ToolTip(), "Lunvestra: waiting for the first cycle");
    Cycle("---");
    EXPECT_EQ(tracker.ToolTip(), "Lunvestra: no set enabled");
    Cycle("uuo");
    EXPECT_EQ(tracker.ToolTip(), "Lunvestra: 2 up, 1 other");
    Cycle("uun");
    EXPECT_EQ(tracker.ToolTip(),
              "Lunvestra: 2 up, 1 down\n3: charlie (127.0.0.3), down since 00:00:30");

    tracker.SetSettings({true, 5, 5});
    std::string states(12, 'n');
    states += "uo";
    Cycle(states);
    const std::string tip = tracker.ToolTip();
    EXPECT_EQ(tip.substr(0, tip.find('\n')), "Lunvestra: 1 up, 12 down, 1 other");
    EXPECT_NE(tip.find("\n1: alpha (127.0.0.1), down since 00:00:40\n"), std::string::npos) << tip;
    EXPECT_NE(tip.find("\n3: charlie (127.0.0.3), down since 00:00:30\n"), std::string::npos)
        << "set 3 was already down in the cycle before\n"
        << tip;
    EXPECT_NE(tip.find("\n10: 10: (127.0.0.10), down since 00:00:40\nand 2 more"),
              std::string::npos)
        << tip;
    EXPECT_EQ(tip.find("11: 11:"), std::string::npos) << tip;

    tracker.Stop();
    EXPECT_EQ(tracker.ToolTip(), "Lunvestra: stopped");
    EXPECT_EQ(TransitionTracker().ToolTip(), "Lunvestra: stopped");
}

// Durations are cut, not rounded, to whole seconds and show at most two units. Seconds are dropped
// once there are hours, so 2 h 3 min 59 s gives "2 h 3 min", and zero parts are left out, so 49 h
// 30 s gives "49 h". The largest value checks that the arithmetic does not overflow.
TEST(TransitionTexts, Durations)
{
    constexpr int64_t s = 1000;
    constexpr int64_t min = 60 * s;
    constexpr int64_t h = 60 * min;
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "0 s"},
        {999, "0 s"},
        {18 * s, "18 s"},
        {min - 1, "59 s"},
        {min, "1 min"},
        {4 * min + 5 * s, "4 min 5 s"},
        {4 * min + 5 * s + 999, "4 min 5 s"},
        {h - 1, "59 min 59 s"},
        {h, "1 h"},
        {2 * h + 3 * min + 59 * s, "2 h 3 min"},
        {90 * min, "1 h 30 min"},
        {49 * h + 30 * s, "49 h"},
        {-5, "0 s"},  // a clock that went back gives no negative time
        {std::numeric_limits<int64_t>::max(), "2562047788015 h 12 min"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
    }
}

TEST(TransitionTexts, ClockTimesAndStates)
{
    test::FakeClock utc;
    // ClockText takes seconds, here 47045, whereas the cycle times above are in milliseconds.
    EXPECT_EQ(ClockText(13 * 3600 + 4 * 60 + 5, utc), "13:04:05");
    // Wrapped in std::string so that the text is compared; two C strings would be compared by
    // pointer.
    EXPECT_EQ(std::string(StateWords(ssNoReply)), "no reply");
    EXPECT_EQ(std::string(StateWords(ssUp)), "up");
}

}  // namespace
}  // namespace lunvestra
