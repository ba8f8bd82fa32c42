/*
 * A table of rows, each with the exact words DescribeRow must give for a set's number, caption,
 * state and whether a cycle is shown. One parameterized test runs the whole table.
 */
#include "monitor/RowWords.h"

#include <gtest/gtest.h>

#include <ostream>

#include "monitor/HostSet.h"

namespace lunvestra {
namespace {

struct Case {
    int k;
    const char* caption;
    int32_t state;
    bool showsCycle;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its expected
// words instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class RowWordsCases : public ::testing::TestWithParam<Case> {};

TEST_P(RowWordsCases, NameTheSetAndTellTheStateTheRowShows)
{
    const Case& c = GetParam();
    EXPECT_EQ(DescribeRow(c.k, c.caption, c.state, c.showsCycle), (RowWords{c.name}));
}

// A caption that is just the set's own number and a colon adds nothing and is left out, so set 7
// with "7:" reads "Set 7". Set 8 with the same caption keeps it, and the state's own colon
// follows: "Set 8 7::".
INSTANTIATE_TEST_SUITE_P(
    Cases, RowWordsCases,
    ::testing::Values(Case{1, "alpha", ssUp, true, "Set 1 alpha: up"},
                      Case{2, "bravo", ssNoReply, true, "Set 2 bravo: no reply"},
                      Case{4, "x", ssUnresolved, true, "Set 4 x: address does not resolve"},
                      Case{5, "y", ssOther, true, "Set 5 y: other outcome"},
                      Case{6, "z", ssDisabled, true, "Set 6 z: disabled"},
                      Case{60, "", ssUp, true, "Set 60: up"},
                      Case{7, "7:", ssDisabled, true, "Set 7: disabled"},
                      Case{8, "7:", ssDisabled, true, "Set 8 7:: disabled"},
                      // Before the first cycle and after Stop the rows are grey: only a disabled
                      // set's grey still tells its state.
                      Case{1, "alpha", ssUp, false, "Set 1 alpha: not monitored"},
                      Case{2, "bravo", ssNoReply, false, "Set 2 bravo: not monitored"},
                      Case{6, "z", ssDisabled, false, "Set 6 z: disabled"},
                      Case{7, "a <b>", 99, true, "Set 7 a <b>: other outcome"}),
    [](const auto& testInfo) {
        // Test names must be unique and hold no spaces or punctuation, so they are built from
        // numbers.
        return "Set" + std::to_string(testInfo.param.k) + "State" +
               std::to_string(testInfo.param.state) +
               (testInfo.param.showsCycle ? "Shown" : "Grey");
    });

}  // namespace
}  // namespace lunvestra
