/*
 * Tests how TransitionTracker turns the set states of successive cycles into notices, a lamp
 * colour and a tooltip. The fixture starts a tracker with all sets disabled; each test then feeds
 * it cycles written as short strings of state letters and compares the summaries that come back.
 * The tracker carries its memory from cycle to cycle, so the order and number of Cycle calls fix
 * every time and duration expected. Notification ids flow back through DeliverAll, and without
 * that call no later notice can replace an earlier one. The last tests check the text helpers on
 * their own.
 */
#include "monitor/Transitions.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fakes/FakeClock.h"

namespace lunvestra {
namespace {

// Index 0 is a filler so that the index equals the set number; sets from 7 on get their number and
// a colon as caption.
const char* const Names[] = {"", "alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};

// Drives a tracker through cycles; cycle i is published at i * 10 s (wall clock from midnight
// UTC on a clock in UTC, monotonic time from 0), so texts and durations are exact.
class Tracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        tracker.SetClock(clock);
        for (int k = 1; k <= SetCount; ++k) {
            reports[k].state = ssDisabled;
            reports[k].caption = k < 7 ? Names[k] : std::to_string(k) + ":";
            reports[k].address = "127.0.0." + std::to_string(k);
        }
        tracker.Start();
    }

    // `states` gives sets 1, 2, ... in order: 'u' up, 'n' no reply, 'r' unresolved, 'o' other,
    // '-' disabled. Returns the summaries of the notices due, and keeps the notices.
    std::vector<std::string> Cycle(const std::string& states)
    {
        // Sets beyond the end of the string keep the state of the cycle before, which is disabled
        // unless a test has set them.
        for (size_t i = 0; i < states.size(); ++i) {
            reports[i + 1].state = states[i] == 'u'   ? ssUp
                                   : states[i] == 'n' ? ssNoReply
                                   : states[i] == 'r' ? ssUnresolved
                                   : states[i] == 'o' ? ssOther
                                                      : ssDisabled;
        }
        // Raised before use, so the first cycle is 1 and is published at 10 s, or 00:00:10.
        ++cycle;
        last = tracker.Cycle(reports, CycleTime{cycle * 10000, cycle * 10000});
        std::vector<std::string> summaries;
        for (const Notice& n : last) {
            summaries.push_back(n.summary);
        }
        return summaries;
    }

    // The service answers every notice of the last cycle with ids 100, 101, ...
    void DeliverAll()
    {
        for (const Notice& n : last) {
            // Kept by serial, so a test can later look up which id a certain notice received.
            ids[n.serial] = nextId;
            tracker.Delivered(n.serial, nextId++);
        }
    }

    using Texts = std::vector<std::string>;
    test::FakeClock clock;
    TransitionTracker tracker;
    SetReports reports{};
    std::vector<Notice> last;
    std::map<uint64_t, uint32_t> ids;
    uint32_t nextId = 100;
    int64_t cycle = 0;
};

TEST_F(Tracker, FirstCycleAfterStartIsTheBaselineAndTellsNothing)
{
    EXPECT_EQ(Cycle("nru"), Texts{});
    EXPECT_EQ(Cycle("nru"), Texts{}) << "no change, nothing told";
    // Sets 1 and 2 were down from the baseline at 10 s and set 1 answers at 30 s, which makes 20
    // s. Set 2 only goes from unresolved to no reply; it stays down, so nothing is told of it.
    EXPECT_EQ(Cycle("unn"), (Texts{"3: charlie is down", "1: alpha is up again"}))
        << "downs come first";
    EXPECT_EQ(last[1].body, "127.0.0.1 answered after 20 s down")
        << "a set down at the baseline counts its outage from that cycle";
}

TEST_F(Tracker, DownThenUpAgainReplacesTheDownNotification)
{
    Cycle("uu");
    ASSERT_EQ(Cycle("un"), Texts{"2: bravo is down"});
    EXPECT_EQ(last[0].body, "127.0.0.2 has not answered since 00:00:20");
    EXPECT_EQ(last[0].urgency, Notice::Critical);
    EXPECT_TRUE(last[0].down);
    EXPECT_EQ(last[0].replacesId, 0u);
    DeliverAll();
    Cycle("un");
    ASSERT_EQ(Cycle("uu"), Texts{"2: bravo is up again"});
    // Down in cycle 2 at 20 s, up in cycle 4 at 40 s.
    EXPECT_EQ(last[0].body, "127.0.0.2 answered after 20 s down");
    EXPECT_EQ(last[0].urgency, Notice::Normal);
    EXPECT_FALSE(last[0].down);
    EXPECT_EQ(last[0].replacesId, 100u);

    // The next outage is a new notification: the old id was used up.
    ASSERT_EQ(Cycle("ur"), Texts{"2: bravo is down"});
    EXPECT_EQ(last[0].body, "127.0.0.2 does not resolve since 00:00:50");
    EXPECT_EQ(last[0].replacesId, 0u);
    ASSERT_EQ(Cycle("uu"), Texts{"2: bravo is up again"});
    EXPECT_EQ(last[0].replacesId, 0u) << "its down notification has no id yet";
}

TEST_F(Tracker, AChangeIsToldOnceItHeldForAfterCyclesAndCountsFromItsFirstCycle)
{
    // A change must hold for three cycles in a row before it is told.
    tracker.SetSettings({true, 3});
    Cycle("u");
    EXPECT_EQ(Cycle("n"), Texts{});
    EXPECT_EQ(Cycle("n"), Texts{});
    ASSERT_EQ(Cycle("n"), Texts{"1: alpha is down"});
    // Told in cycle 4, but dated from cycle 2, the first without an answer.
    EXPECT_EQ(last[0].body, "127.0.0.1 has not answered since 00:00:20");
    // A short answer inside the outage is a flap: the outage goes on from its first cycle.
    EXPECT_EQ(Cycle("u"), Texts{});
    EXPECT_EQ(Cycle("n"), Texts{});
    EXPECT_EQ(Cycle("u"), Texts{});
    EXPECT_EQ(Cycle("u"), Texts{});
    ASSERT_EQ(Cycle("u"), Texts{"1: alpha is up again"});
    // The single answer in cycle 5 does not end the outage. The lasting recovery starts in cycle 7
    // at 70 s and is told in cycle 9, so the outage ran from 20 s to 70 s.
    EXPECT_EQ(last[0].body, "127.0.0.1 answered after 50 s down");
}

TEST_F(Tracker, FlappingShorterThanAfterIsNeverTold)
{
    tracker.SetSettings({true, 2});
    Cycle("uu");
    // In no two neighbouring rows is the same set down, so neither reaches the two cycles needed.
    // The last row brings set 1 up, and the two cycles after the loop then make a full run.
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
    // This is the first up or down state seen for set 1, so it becomes its baseline without a
    // notice; the next cycle does the same for set 2.
    EXPECT_EQ(Cycle("n-u"), Texts{});
    EXPECT_EQ(Cycle("nuu"), Texts{});
    EXPECT_EQ(Cycle("unu"), (Texts{"2: bravo is down", "1: alpha is up again"}));
    // Between up and down an other outcome changes nothing told.
    EXPECT_EQ(Cycle("oou"), Texts{});
    EXPECT_EQ(Cycle("uou"), Texts{});
    EXPECT_EQ(Cycle("uuu"), Texts{"2: bravo is up again"});
}

TEST_F(Tracker, MoreThanThreeChangesOfOneKindMakeOneNotification)
{
    Cycle("uuuuuu");
    EXPECT_EQ(Cycle("nnnuuu"),
              (Texts{"1: alpha is down", "2: bravo is down", "3: charlie is down"}))
        << "three are told one by one";
    Cycle("uuuuuu");
    ASSERT_EQ(Cycle("nnnnnu"), Texts{"5 sets are down"});
    // The body names three sets and counts the rest: 5 - 3 = 2.
    EXPECT_EQ(last[0].body, "1: alpha, 2: bravo, 3: charlie and 2 more");
    EXPECT_EQ(last[0].urgency, Notice::Critical);
    EXPECT_EQ(last[0].sets, (std::vector<int>{1, 2, 3, 4, 5}));
    DeliverAll();
    const uint32_t groupId = ids[last[0].serial];

    // Coming back one by one does not take away a notification that is still partly true.
    ASSERT_EQ(Cycle("unnnnu"), Texts{"1: alpha is up again"});
    EXPECT_EQ(last[0].replacesId, 0u);
    // Only the four sets that changed in this cycle are counted; alpha was told in the cycle
    // before.
    ASSERT_EQ(Cycle("uuuuuu"), Texts{"4 sets are up again"});
    EXPECT_EQ(last[0].body, "2: bravo, 3: charlie, 4: delta and 1 more");
    EXPECT_EQ(last[0].replacesId, groupId) << "the last of the group back replaces it";
}

// The limit of three applies to each kind by itself: four downs are joined, while the two ups stay
// single although six sets changed.
TEST_F(Tracker, DownsAndUpsInOneCycleAreGroupedApart)
{
    Cycle("uuuunn");
    ASSERT_EQ(Cycle("nnnnuu"),
              (Texts{"4 sets are down", "5: echo is up again", "6: foxtrot is up again"}));
}

TEST_F(Tracker, SwitchedOffToldNothingButTheTrayStillKnows)
{
    tracker.SetSettings({false, 1});
    Cycle("uu");
    // Switching notices off silences the result of Cycle only; the tracker still follows the
    // states for the lamp and tooltip.
    EXPECT_EQ(Cycle("nu"), Texts{});
    EXPECT_EQ(tracker.LampColor(), clRed);
    EXPECT_EQ(tracker.ToolTip(),
              "Lunvestra: 1 up, 1 down\n1: alpha (127.0.0.1), down since 00:00:20");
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
    // The new baseline records set 1 as down, so its recovery is told although its going down was
    // not.
    EXPECT_EQ(Cycle("uu"), Texts{"1: alpha is up again"});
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

    // With a hold of five cycles no notice is due yet, but the tooltip lists the sets in their
    // first cycle down.
    tracker.SetSettings({true, 5});
    // Fourteen sets: 1 to 12 down, 13 up and 14 with another outcome. Ten down sets are listed and
    // 12 - 10 = 2 remain for the last line.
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
    // A tracker that was never started reads the same as a stopped one.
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
